// The one vertex batch every drawer fills, the ring of dynamic vertex buffers it is drawn from,
// the built-in shader pairs with their fixed input layouts, and the draw shared with script
// vertex buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "zarnith/platform/gpu/gpu_device.h"

#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/shader_program.h"
#include "zarnith/graphics/vertex_buffer_record.h"

struct STexture;

// The input layouts of one built-in vertex shader for vertex formats, by format id; a failed pair
// is kept as null so it is not tried again.
struct SD3DLayoutCache {
    struct Entry {
        std::int32_t key;
        platform::gpu::CInputLayout* layout;
    };
    std::vector<Entry> entries;
    std::int32_t lastHit = -1;  // the entry the last search found; -1 none
};

struct SVertexBatch {
    std::int32_t type = -1;           // PrimitiveType of the open batch; -1 none open
    STexture* texture = nullptr;      // null: the default texture
    std::uint32_t kind = 0;           // as requested (stride or format id)
    std::int32_t stride = 0;          // bytes per vertex resolved from kind
    bool closed = true;               // the next request starts a new batch
    std::uint8_t* staging = nullptr;  // CPU staging array
    std::int32_t capacityBytes = 0;   // size of staging
    std::int32_t capacityVerts = 0;   // capacityBytes / stride
    std::int32_t count = 0;           // vertices reserved in the open batch

    // Dynamic ring and the frame it is reused by.
    SD3DVertexBuffer* ringFirst = nullptr;  // creation order
    SD3DVertexBuffer* ringCurrent = nullptr;
    std::int32_t ringCount = 0;
    std::uint64_t frame = 1;                // back-end frame number, advanced by the frame end

    // Built-in pairs (colour, textured, normal, lit) and the 16-, 24- and 36-byte layouts. Each
    // shader is compiled when a draw first needs it (GR_D3D_BuiltinVertexShader...).
    std::uint32_t builtinsTried = 0;  // bits of the built-in shaders made or tried since the device came
    platform::gpu::CVertexShader* vertexShaders[4] = {};
    platform::gpu::CPixelShader* pixelShaders[4] = {};
    platform::gpu::CPixelShader* plainPixelShaders[4] = {};  // the same without alpha test and fog
    platform::gpu::CPixelShader* untintedPixelShader = nullptr;  // the textured plain one without the colour
    bool drawUntinted = false;  // while the batch draws: its vertices are all opaque white
    platform::gpu::CInputLayout* layouts[3] = {};
    SD3DLayoutCache formatLayouts[4];  // per built-in vertex shader
};
extern SVertexBatch g_VertexBatch;

// Bytes per vertex of a kind: the stride itself, or the format's for a vertex-format id (0 for
// one that names no format, or a format without elements).
std::int32_t GR_D3D_ResolveStride(std::uint32_t kind);
// The built-in shaders of a pair (0..3, as eBuiltinPair), made by the device on the first request
// after it was created; null when that failed (the failure is reported once).
platform::gpu::CVertexShader* GR_D3D_BuiltinVertexShader(int pair);
platform::gpu::CPixelShader* GR_D3D_BuiltinPixelShader(int pair);
platform::gpu::CPixelShader* GR_D3D_BuiltinPlainPixelShader(int pair);
platform::gpu::CPixelShader* GR_D3D_BuiltinUntintedPixelShader();
// Binds buffer, topology, layout and shaders, applies the states and draws.
void GR_D3D_Draw(int type, int count, int offset, std::uint32_t kind, platform::gpu::Buffer* buffer);
// Whether every six of the `count` vertices of the 24-byte kind (u, v, colour, x, y, z) that make
// an upright quad on the screen sample its texture (texW x texH texels; 1 x 1 samples alike
// everywhere) one texel a pixel with every pixel centre at least 1/64 texel off a texel edge,
// through `wvp` (row vectors) and the viewport (x, y, w, h). Such quads come out the same whether
// a rasteriser shades them as rectangles or as triangles; others may differ by a texel where a
// pixel centre meets a texel edge, as rounding then decides.
bool GR_D3D_QuadsAwayFromTexelEdges(const std::uint8_t* vertices, int count, int texW, int texH, const SMatrix44& wvp,
                                    const int viewport[4]);
void GR_D3D_CreateBuiltinLayouts();
// Device reset and shutdown: ring, shaders, layouts and layout caches; the staging array stays.
void GR_D3D_ReleaseBatch();
// The frame end: forget the open batch, advance the frame number.
void GR_D3D_EndBatchFrame();
// The input layout that feeds a vertex shader from a vertex kind (a format id, or the stride 16,
// 24 or 36), made on first use and kept in the cache; null when the kind cannot feed the shader
// ("Could not generate input layout ..." when the device refuses the pairing). The shader's inputs
// are read only when the layout is made; null takes them from the vertex shader's signature.
platform::gpu::CInputLayout* GR_D3D_GetInputLayout(std::int32_t key, SD3DLayoutCache& cache,
                                                  const std::vector<SShaderInput>* inputs,
                                                  const platform::gpu::SShaderCode& vertexShader);
void GR_D3D_ReleaseLayoutCache(SD3DLayoutCache& cache);

// Pacing (present.cpp): the clock it reads and the sleep it takes, replaceable by tests.
struct SD3DPacing {
    std::int64_t (*now)() = nullptr;           // microseconds; null: the monotonic clock
    void (*sleep)(std::int64_t micros) = nullptr;  // null: the OS sleep
    bool frameOpen = false;                   // between begin and end frame
    std::int32_t targetFrameRate = 60;        // set every frame by the main loop
    std::int32_t vblanksPerFrame = 0;         // 0: not paced by vertical blanks
    std::int32_t windowChangeCountdown = 0;   // the main loop's; 1: neither pace nor present
    float refreshRate = 60.0f;                // Hz used for pacing
    float compositorRate = 60.0f;             // last rate of the desktop compositor
    bool sleepTimingChosen = false;           // the game asked for sleep timing
    bool sleepTimingForced = false;           // vsync timing failed
    std::int64_t lastFrameTime = -1;          // end of the last pacing call; -1 none yet
    std::int64_t previousFrameTime = -1;
    std::int64_t timingError = 0;             // kept within one refresh period either way
    std::int64_t ring[60] = {};               // last vertical-blank waits
    std::int32_t ringWrite = 0;
    std::int32_t ringRead = 0;
    std::int32_t lateCount = 0;               // waits in the ring over 1.1 refresh periods
    int lastDisplay = -1;                     // display the window was on at the last present
    std::int64_t vsyncWaitTime = 0;           // the last present's pacing time
    std::int64_t lastSleep = 0;               // the sleep the last pacing call asked for
    std::uint64_t frames = 0;                 // frames begun
};
extern SD3DPacing g_D3DPacing;
void GR_D3D_ClearSleepTimingForced();
// Adds one vertical-blank wait to the ring; true when it made vsync timing give up.
bool GR_D3D_RecordVBlankWait(std::int64_t wait, float refreshPeriod);
// The rate the present settles on from the compositor's and the display mode's figures (0: none).
float GR_D3D_PickRefreshRate(float current, float compositor, float modeRate);
// The display the window is on at a present: on another one than before, vsync timing is tried
// again with a fresh ring of waits.
void GR_D3D_NoteDisplay(int display);

// What the back end did in the current frame, for the debug overlay. Its one reset is
// GR_D3D_ResetFrameCounters, which the graphics frame calls as each frame begins (present.cpp).
struct SD3DFrameStats {
    std::int32_t textureBinds = 0;   // sampler-stage binds, the default texture's included
    std::int32_t drawCalls = 0;      // draws of the batch and of script vertex buffers
    std::int32_t verticesDrawn = 0;  // vertices the batch drew
};
extern SD3DFrameStats g_D3DFrameStats;
