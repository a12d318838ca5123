// The recording back end: every GR_D3D_* entry point (zarnith/graphics/gr_d3d.h) appends a line
// to the call log and keeps what it was handed, so graphics-core tests check what reached the
// back end without a GPU. It behaves as if a device were always there.
//
// Call lines are the entry point's name without the "GR_D3D_" prefix followed by its arguments,
// separated by single spaces: integers in decimal, floats with %g ("SetRenderState 6 5",
// "SetPointLight 1 0 0 5 10 255", "SetMatrix 2"). Matrices themselves are in `matrices`.
// The vertex batch is kept for real: AllocVerts joins requests with the same type, texture and
// kind (a stride, or a vertex format's id) while no render state is dirty, and every flush of a
// non-empty batch adds to `draws`, as does every draw of a frozen vertex buffer.
// Texture creations hand out real `STexture` records with the sizes the real back end would give;
// like it, a texture made empty and not as a render target keeps a CPU copy (written by the core,
// the glyph cache for one), while pixel data handed over is not kept. The render-target stack only
// counts its level.
// Only calls the core makes are logged: unlike the real back end, the matrix setters do not flush
// the render states first, so a log shows the core's calls without the back end's own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/shader_program.h"

struct SD3DVertexBuffer;
struct STexture;

struct SRecordedLight {
    std::int32_t kind = 0;         // 0 directional, 1 point
    float vector[3] = {};          // direction or position as given
    float range = 0.0f;            // as given to the point-light setter
    std::uint32_t colour = 0;      // colour word as given
    std::uint8_t enabled = 0;
};

// One draw the batch made, with the vertices as written (fans as given), or one draw of a frozen
// vertex buffer from its device copy.
struct SRecordedDraw {
    int type = 0;                       // PrimitiveType
    const STexture* texture = nullptr;  // as handed to AllocVerts or DrawVertexBuffer
    std::uint32_t kind = 0;             // stride or format id
    int count = 0;                      // vertices
    std::vector<std::uint8_t> bytes;    // count x stride (what the device copy holds of them)
    bool frozen = false;                // drawn from a device vertex buffer
};

// A window the tests describe: with `exists` false the back end behaves as headless.
struct SRecordedWindow {
    bool exists = false;
    int client[4] = {};                 // x, y, w, h on the screen
    int outer[4] = {};                  // the same with the frame
    bool focus = false;                 // what GR_D3D_WindowHasFocus answers
    std::string caption;                // last caption handed
    int cursorShape = -1;               // last cursor-table index handed
    int cursorX = 0, cursorY = 0;       // the system cursor, on the screen
    int requestedW = -1, requestedH = -1;  // last size request
    bool fullScreen = false;            // last full-screen request
    bool keepPosition = false;
    bool fullScreenInForce = false;     // what GR_D3D_FullScreenInForce answers
    std::vector<int> displays;          // left, top, right, bottom per display
    int antialias = 0;
    bool vsync = false;
};

struct SRecordingBackend {
    bool hasDevice = true;                   // what GR_D3D_HasDevice answers
    bool refuseTextures = false;             // GR_D3D_CreateTexture answers null (a device out of memory)
    int backBufferW = 1024, backBufferH = 768;  // sizes the display answers with
    std::vector<SRecordedDraw> draws;        // batch draws, in order
    std::vector<std::uint8_t> staging;       // the open batch
    int batchType = -1;                      // open batch's type; -1 none
    const STexture* batchTexture = nullptr;
    std::uint32_t batchKind = 0;
    std::uint32_t batchStride = 0;           // bytes per vertex of batchKind
    // Device copies of frozen vertex buffers, by record: the bytes uploaded.
    std::map<const SD3DVertexBuffer*, std::vector<std::uint8_t>> vertexBuffers;
    bool batchClosed = true;
    int viewport[4] = {};                    // last viewport handed
    int textures = 0;                        // textures made and not freed
    int targetLevel = 0;                     // render-target stack level pushes and pops reached
    std::int64_t vsyncWait = 0;              // what GR_D3D_GetVSyncWaitTime answers
    float refreshRate = 0.0f;                // what GR_D3D_GetRefreshRate answers (0: not known)
    bool sleepTimingForced = false;          // what GR_D3D_SleepTimingForced answers
    int frameTextureBinds = 0;               // SetTexture calls since the overlay's reset
    int frameDraws = 0;                      // batch draws since the overlay's reset
    // Told every call line as it is logged, so a test can interleave it with its own log.
    std::function<void(const std::string&)> listener;

    std::vector<std::string> calls;          // every entry point called, in order
    std::uint32_t renderStates[36] = {};     // last value handed per render state id
    std::uint32_t samplerStates[8][10] = {}; // last value handed per stage and sampler id
    std::uint32_t savedRenderStates[36] = {};     // the one-level save area
    std::uint32_t savedSamplerStates[8][10] = {};
    SMatrix44 matrices[5] = {};              // view, projection, world and the two products
    SRecordedLight lights[8];
    std::uint32_t ambient = 0;               // colour word last given
    SRecordedWindow window;
    // Compiled game shaders (GR_D3D_CompileShader), their tables as the real back end builds them.
    std::vector<std::unique_ptr<SShaderProgram>> shaders;
    // The bytes last handed to GR_D3D_SetShaderConstants, by uniform handle.
    std::map<int, std::vector<std::uint8_t>> constants;
    // What GR_D3D_ReadPixels reads back per texture: its whole area, rows top to bottom, 4 bytes a
    // pixel. A texture without an entry reads back nothing, as a device that cannot read would.
    std::map<const STexture*, std::vector<std::uint8_t>> readback;

    // Forgets everything: empty log, all zero.
    void Clear() { *this = SRecordingBackend(); }
    // The log as one text, a line per call: handy in test failure messages.
    std::string Text() const;
};
extern SRecordingBackend g_Recording;
