// What the core knows of the display for game code: the adapter the back end runs on, the
// screen's DPI, and the application surface's switches. The back end fills the adapter record
// when it makes its device; until then it reads as an empty description and zeros.
#pragma once

#include <cstdint>
#include <string>

struct SAdapterInfo {
    std::string description;                   // the adapter's name (UTF-8)
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::uint32_t subsysId = 0;
    std::uint32_t revision = 0;
    std::uint64_t dedicatedVideoMemory = 0;    // bytes
    std::uint64_t dedicatedSystemMemory = 0;
    std::uint64_t sharedSystemMemory = 0;
    void* device = nullptr;                    // the back end's device, context and swap chain
    void* context = nullptr;
    void* swapChain = nullptr;
    void* window = nullptr;                    // the game window (an SDL window); null headless
    float dpiX = 96.0f;                        // logical pixels per inch of the screen; 96
    float dpiY = 96.0f;                        //   when the display does not say
    std::int32_t multisampleMask = 0;          // supported multisample levels: bits 2, 4, 8, 16
};
extern SAdapterInfo g_AdapterInfo;

// The screen's DPI as game code sees it.
inline double Display_GetDPIX() { return g_AdapterInfo.dpiX; }
inline double Display_GetDPIY() { return g_AdapterInfo.dpiY; }

struct SApplicationSurface {
    bool enabled = true;         // the game draws to the surface, which is then drawn scaled
    bool inUse = true;           // `enabled` as the room drawing copied it at the start of this frame
    bool drawEnabled = true;     // the surface is drawn to the window at the end of the frame
    int id = int(0xFEEEDEAD);    // its surface id, kept by the room drawing; 0xFEEEDEAD none
    int width = 0;               // the size reported for it
    int height = 0;
    int requestedWidth = 0;      // size asked for by a script resize, applied before the next frame
    int requestedHeight = 0;
    bool resizePending = false;
    int rememberedWidth = -1;    // size to restore when the surface is enabled again
    int rememberedHeight = -1;
};
extern SApplicationSurface g_ApplicationSurface;

// Drawing settings that game code reads and writes as variables.
struct SDrawSettings {
    std::int32_t fontTexturePageSize = 1024;  // largest glyph-cache page side of fonts added at run time
};
extern SDrawSettings g_DrawSettings;
