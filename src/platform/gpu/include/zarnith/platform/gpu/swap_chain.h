// Adapter, outputs and the swap chain. Headless, the swap chain is an off-screen target whose
// last presented image can be read back and there are no outputs. On a display it shows its
// buffer in an SDL window made with RequiredWindowFlags(), turned the right way up.
#pragma once

#include <cstdint>
#include <vector>

#include "zarnith/platform/gpu/gpu_device.h"

namespace platform::gpu {

// An SDL_Window* on a display; ignored (may be null) headless.
using TWindowHandle = void*;

// SDL window flags the game window must be created with for a swap chain to show in it.
std::uint32_t RequiredWindowFlags();

// The game window on a display: a shown SDL window of that client size, centred, made with
// RequiredWindowFlags(). Null when SelectBackend() is headless or no window can be made.
TWindowHandle CreateGameWindow(const char* title, int width, int height);
void DestroyGameWindow(TWindowHandle window);
// Whether the game window has the keyboard focus; true while there is none (headless).
bool GameWindowInFront();
// The main window: made hidden (so that its frame can be measured before it is sized), then
// shown at its client size, centred. Null when SelectBackend() is headless or it cannot be made.
enum eMainWindowStyle : unsigned { kWindowBorderless = 1, kWindowResizable = 2 };
TWindowHandle CreateHiddenGameWindow(const char* title, int width, int height, unsigned style);
void ShowGameWindow(TWindowHandle window, int width, int height);
// The first display's area less the system's bars; false without video.
bool UsableScreenSize(int* width, int* height);
// The frame above plus below the client area (0 when the system does not tell).
int GameWindowFrameHeight(TWindowHandle window);
// Client-size limits; 0 or less: none.
void SetGameWindowLimits(TWindowHandle window, int minW, int minH, int maxW, int maxH);
void MinimiseGameWindow(TWindowHandle window);
void RestoreGameWindow(TWindowHandle window);
// Gives the window that client size; centred on its display, or keeping its top-left corner.
void ResizeGameWindow(TWindowHandle window, int width, int height, bool centre);

struct SAdapterDesc {
    char description[128];
    std::uint32_t vendorId;
    std::uint32_t deviceId;
    std::uint64_t dedicatedVideoMemory;
};

struct SOutputDesc {
    char deviceName[32];
    Rect desktopCoordinates;
    bool attachedToDesktop;
    float refreshRateHz;  // 0 when the display does not say
    float dpiX, dpiY;     // pixels per inch; 0 when the display does not say
};

class Output : public Object {
public:
    Result GetDesc(SOutputDesc* desc);
    // Blocks until the display's next vertical blank. Displays reached through SDL do not tell
    // when that is, so the wait ends on the next whole refresh period of a steady clock.
    Result WaitForVBlank();
    // Which display this is; the same display answers the same number while it is connected.
    int DisplayIndex() const { return m_display; }

private:
    friend class Adapter;
    friend class SwapChain;
    explicit Output(int displayIndex) : m_display(displayIndex) {}
    int m_display;
};

class CFactory;

class Adapter : public Object {
public:
    Result GetDesc(SAdapterDesc* desc);
    // kErrorNotFound past the last output; headless there is none.
    Result EnumOutputs(std::uint32_t index, Output** out);
    Result GetFactory(CFactory** out);

private:
    friend class Device;
    explicit Adapter(SDeviceCore* core);
    ~Adapter() override;
    SDeviceCore* m_core;
};

enum eSwapEffect : std::uint32_t { kSwapEffectDiscard = 0 };
constexpr std::uint32_t kUsageRenderTargetOutput = 0x20;
constexpr std::uint32_t kSwapChainFlagAllowModeSwitch = 0x2;
constexpr std::uint32_t kWindowAssociationNoAltEnter = 0x2;

struct SSwapChainDesc {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refreshNumerator = 0;
    std::uint32_t refreshDenominator = 1;
    std::uint32_t format = kFormatB8G8R8A8Unorm;
    SSampleDesc sampleDesc;
    std::uint32_t bufferUsage = kUsageRenderTargetOutput;
    std::uint32_t bufferCount = 1;
    TWindowHandle outputWindow = nullptr;
    bool windowed = true;
    std::uint32_t swapEffect = kSwapEffectDiscard;
    std::uint32_t flags = 0;
};

class SwapChain;

class CFactory : public Object {
public:
    Result CreateSwapChain(Device* device, const SSwapChainDesc* desc, SwapChain** out);
    // Nothing to do here: SDL has no key combination of its own that switches modes.
    Result MakeWindowAssociation(TWindowHandle window, std::uint32_t flags);

private:
    friend class Adapter;
    explicit CFactory(SDeviceCore* core);
    ~CFactory() override;
    SDeviceCore* m_core;
};

struct SSwapChainCore;

class SwapChain : public Object {
public:
    Result GetBuffer(std::uint32_t index, CTexture2D** out);
    // Fails with kErrorInvalidCall while a reference to the buffer (or a view of it) is held.
    // A width or height of 0 takes the window's.
    Result ResizeBuffers(std::uint32_t count, std::uint32_t width, std::uint32_t height, std::uint32_t format,
                         std::uint32_t flags);
    Result SetFullscreenState(bool fullscreen, Output* target);
    // Shows the buffer. syncInterval 0 does not wait, 1 waits for the vertical blank (windowed).
    Result Present(std::uint32_t syncInterval, std::uint32_t flags);
    // Shows `source` in place of the buffer, as if it had been copied there first: a renderer
    // that draws its frame into a texture of its own presents it without that copy. The source is
    // a single-sampled texture of the chain's size and bytes per pixel; kInvalidArg otherwise.
    Result PresentFrom(CTexture2D* source, std::uint32_t syncInterval, std::uint32_t flags);
    // Lets the window's own back buffer stand in for `colour` (of the chain's size) and its
    // depth-stencil partner (may be null), so that presenting colour with PresentFrom needs no
    // copy: a frame that begins with a clear of the whole colour texture is drawn straight into
    // the window, and the textures' storage is read back from it only when something reads them.
    // kErrorUnsupported where the window cannot hold them (headless, a size or format that
    // differs, a window without alpha, depth or stencil bits): presents then copy as before.
    // Null colour ends it, bringing the storage up to date.
    Result DrawInPlace(CTexture2D* colour, CTexture2D* depthStencil);
    Result GetContainingOutput(Output** out);

    // Read-back of the last presented image as rows of RGBA bytes, top row first: headless a
    // copy kept at each present, on a display the window's front buffer (no copy per frame).
    // Fails with kErrorInvalidCall before the first present.
    Result ReadPresentedImage(std::vector<std::uint8_t>* rgba, std::uint32_t* width, std::uint32_t* height);

private:
    friend class CFactory;
    SwapChain() = default;
    ~SwapChain() override;
    SSwapChainCore* m_core = nullptr;
};

}  // namespace platform::gpu
