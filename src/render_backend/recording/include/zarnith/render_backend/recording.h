// The recording back end: every GR_D3D_* entry point (zarnith/graphics/gr_d3d.h) appends a line
// to the call log and keeps what it was handed, so graphics-core tests check what reached the
// back end without a GPU. It behaves as if a device were always there.
//
// Call lines are the entry point's name without the "GR_D3D_" prefix followed by its arguments,
// separated by single spaces: integers in decimal, floats with %g ("SetRenderState 6 5",
// "SetPointLight 1 0 0 5 10 255", "SetMatrix 2"). Matrices themselves are in `matrices`.
// Only calls the core makes are logged: unlike the real back end, the matrix setters do not flush
// the render states first, so a log shows the core's calls without the back end's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/graphics/matrix.h"

struct SRecordedLight {
    std::int32_t kind = 0;         // 0 directional, 1 point
    float vector[3] = {};          // direction or position as given
    float range = 0.0f;            // as given to the point-light setter
    std::uint32_t colour = 0;      // colour word as given
    std::uint8_t enabled = 0;
};

struct SRecordingBackend {
    std::vector<std::string> calls;          // every entry point called, in order
    std::uint32_t renderStates[36] = {};     // last value handed per render state id
    std::uint32_t samplerStates[8][10] = {}; // last value handed per stage and sampler id
    std::uint32_t savedRenderStates[36] = {};     // the one-level save area
    std::uint32_t savedSamplerStates[8][10] = {};
    SMatrix44 matrices[5] = {};              // view, projection, world and the two products
    SRecordedLight lights[8];
    std::uint32_t ambient = 0;               // colour word last given

    // Forgets everything: empty log, all zero.
    void Clear() { *this = SRecordingBackend(); }
    // The log as one text, a line per call: handy in test failure messages.
    std::string Text() const;
};
extern SRecordingBackend g_Recording;
