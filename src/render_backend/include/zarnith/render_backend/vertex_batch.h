// The one vertex batch every drawer fills, the ring of dynamic vertex buffers it is drawn from,
// the built-in shader pairs with their fixed input layouts, and the draw shared with script
// vertex buffers.
#pragma once

#include <cstdint>

#include "zarnith/platform/gpu/device.h"

struct STexture;

// One GPU vertex buffer: a ring entry of the batch (or, later, a frozen script vertex buffer).
struct SD3DVertexBuffer {
    SD3DVertexBuffer* next = nullptr;           // next ring entry, in creation order
    std::uint32_t flags = 0;                    // bit 1 (2): dynamic, CPU-writable
    platform::gpu::Buffer* buffer = nullptr;
    std::uint32_t kind = 0;                     // vertex kind it was made for
    std::int32_t stride = 0;                    // bytes per vertex
    std::int32_t used = 0;                      // bytes written in the current frame
    std::int32_t size = 0;                      // byte size
    std::uint64_t lastFrame = 0;                // back-end frame of the last write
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

    // Counters for the debug overlay.
    std::int32_t drawCalls = 0;          // batch and vertex-buffer draws; reset per frame by the overlay
    std::int32_t reservations = 0;       // AllocVerts calls; reset per frame by the overlay
    std::int32_t verticesDrawn = 0;      // reset by the frame end

    // Built-in pairs (colour, textured, normal, lit) and the 16-, 24- and 36-byte layouts.
    platform::gpu::VertexShader* vertexShaders[4] = {};
    platform::gpu::PixelShader* pixelShaders[4] = {};
    platform::gpu::PixelShader* plainPixelShaders[4] = {};  // the same without alpha test and fog
    platform::gpu::InputLayout* layouts[3] = {};
};
extern SVertexBatch g_VertexBatch;

// Bytes per vertex of a kind: the stride itself, or 0 for a vertex-format id that names no format
// (vertex formats are not read yet, so every format id is unknown for now).
std::int32_t GR_D3D_ResolveStride(std::uint32_t kind);
// Binds buffer, topology, layout and shaders, applies the states and draws.
void GR_D3D_Draw(int type, int count, int offset, std::uint32_t kind, platform::gpu::Buffer* buffer);
void GR_D3D_CreateBuiltinLayouts();
// Device reset and shutdown: ring, shaders and layouts; the staging array stays.
void GR_D3D_ReleaseBatch();
// The frame end: forget the open batch, advance the frame number.
void GR_D3D_EndBatchFrame();
// Script vertex buffers on the device. Creation refuses (false, with the vertex-format message)
// a kind that names no layout; otherwise failures are reported, not returned. Flags bit 1 (2):
// dynamic and CPU-writable.
bool GR_D3D_CreateVertexBuffer(SD3DVertexBuffer* record, std::uint32_t kind, int count, std::uint32_t flags);
void GR_D3D_UploadVertexBuffer(SD3DVertexBuffer* record, const void* data, int length);
void GR_D3D_DrawVertexBuffer(int type, int count, int offset, std::uint32_t kind, STexture* texture,
                             SD3DVertexBuffer* record);
void GR_D3D_ReleaseVertexBuffer(SD3DVertexBuffer* record);
bool GR_D3D_CanDrawFrozen(int type);  // fans go through the batch
bool GR_D3D_FrozenBufferValid();
bool GR_D3D_CanDrawFormat(std::uint32_t usage);  // position and colour present
constexpr std::int32_t kVertexChunkBytes = 0x90000;
int GR_D3D_GetVertexChunkBytes();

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
