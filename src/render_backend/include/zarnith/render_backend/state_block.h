// The back end's own copy of what the pipeline needs from the core's fixed-function model: the
// five-matrix block, the render-state block the device objects are built from, its one-level
// save area and the eight lights. The setters (declared in zarnith/graphics/gr_d3d.h) only store
// values and raise dirty-group bits; the state flush before each draw (state_objects.h) rebuilds
// what the bits name.
#pragma once

#include <cstdint>

#include "zarnith/graphics/math/matrix.h"

// Dirty groups, one bit each: what the next state flush rebuilds or refills.
constexpr std::uint32_t kD3DDirtyMatrices = 0x1;
constexpr std::uint32_t kD3DDirtyBlend = 0x2;
constexpr std::uint32_t kD3DDirtyDepthStencil = 0x4;
constexpr std::uint32_t kD3DDirtyRasterizer = 0x8;
constexpr std::uint32_t kD3DDirtySampler0 = 0x10;  // << stage
constexpr std::uint32_t kD3DDirtySamplers = 0xFF0;
constexpr std::uint32_t kD3DDirtyPixelConstants = 0x1000;
constexpr std::uint32_t kD3DDirtyVertexConstants = 0x2000;
constexpr std::uint32_t kD3DDirtyLights = 0x4000;
constexpr std::uint32_t kD3DDirtyAllStates = 0x3FFE;  // every group but matrices and lights
constexpr std::uint32_t kD3DDirtyAll = 0x7FFF;

// Values keep the core's numbering (older blend factors, compare functions, stencil operations);
// the state flush maps them. Field order is the documented one.
struct SD3DRenderStateBlock {
    std::int32_t srcBlend = 5;             // blend
    std::int32_t destBlend = 6;            // blend
    std::int32_t srcBlendAlpha = 5;        // blend
    std::int32_t destBlendAlpha = 6;       // blend
    std::int32_t colourWriteMask = 15;     // blend
    std::uint8_t blendEnable = 1;          // blend
    std::uint8_t depthTest = 0;            // depth-stencil
    std::int32_t depthFunc = 4;            // depth-stencil
    std::uint8_t depthWrite = 0;           // depth-stencil
    std::uint8_t lighting = 1;             // vertex constants
    std::int32_t cullMode = 2;             // rasterizer
    std::int32_t fillMode = 3;             // rasterizer
    std::int32_t magFilter[8] = {1, 1, 1, 1, 1, 1, 1, 1};  // per sampler stage
    std::int32_t minFilter[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    std::int32_t mipFilter[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    std::int32_t addressU[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    std::int32_t addressV[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    float minMip[8] = {};
    float maxMip[8] = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 3.4028235e38f,
                       3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    float mipBias[8] = {};
    std::int32_t maxAniso[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    std::uint8_t alphaTest = 0;            // pixel constants
    std::int32_t alphaRef = 0;             // pixel constants
    std::uint8_t fogEnable = 0;            // pixel and vertex constants
    std::uint32_t fogColour = 0xFFFFFFFF;  // pixel constants
    float fogStart = 0.0f;                 // vertex constants
    float fogEnd = 1.0f;                   // vertex constants
    std::uint8_t stencilEnable = 0;        // depth-stencil, as the rest
    std::int32_t stencilRef = 0;
    std::int32_t stencilReadMask = -1;
    std::int32_t stencilWriteMask = -1;
    std::int32_t stencilFunc = 8;
    std::int32_t stencilFail = 1;
    std::int32_t stencilDepthFail = 1;
    std::int32_t stencilPass = 1;
};

struct SD3DLight {
    float colour[4] = {0, 0, 0, 1};  // red, green, blue of the colour word / 255; alpha 1
    float vector[3] = {};            // direction (directional) or position (point)
    float range = 0.0f;              // point range; kept when the light is made directional
    std::int32_t kind = 0;           // 0 directional, 1 point
    std::uint8_t enabled = 0;
};

struct SD3DBackendState {
    // View, projection, world, world.view, world.view.projection: the block a user shader gets
    // as "zn_Matrices". All zero until graphics initialisation sets them.
    SMatrix44 matrices[5] = {};
    SD3DRenderStateBlock block;  // what the device objects are built from
    SD3DRenderStateBlock saved;  // one-level save area
    std::uint8_t lightingMirror = 1;  // read by the draw call to pick the lit built-in shader
    SD3DLight lights[8];
    float ambient[4] = {0, 0, 0, 1};
    // Game data of major version 2 or more: depth writes change only through their own state.
    // Older data ties them to the depth test. Set from the game header at start-up.
    bool layerModel = false;
};
extern SD3DBackendState g_D3DState;
