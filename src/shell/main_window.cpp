/*
 * Creates the game window from the header's size and style flags, and reacts to its resize, focus,
 * close and Alt+Enter input. The shared state is g_MainWindow, which is reset at each creation and
 * keeps the window pointer, focus and last applied size limits. User resizes and refused full
 * screens are not applied on the spot: they start a countdown in g_GraphicsFrame, and while it
 * runs further resizes are ignored.
 */
#include "zarnith/shell/main_window.h"

#include "zarnith/foundation/console.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/library/platform_builtins.h"
#include "zarnith/platform/dialogs/desktop_dialogs.h"
#include "zarnith/platform/gpu/gpu_device.h"
#include "zarnith/platform/gpu/desktop_window.h"
#include "zarnith/platform/gpu/swap_chain.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/options.h"

SMainWindow g_MainWindow;

namespace {

constexpr int kWindowChangeFrames = 10;

// The user sized the window: the change keeps it where the user left it instead of centring it.
void RequestClientSize() {
    GR_D3D_KeepWindowPosition();
    const int w = Window_GetClientWidth(), h = Window_GetClientHeight();
    // A client area with a zero side is no usable size, so -1 by -1 is requested in its place.
    if (w != 0 && h != 0) GR_D3D_RequestWindowSize(w, h);
    else GR_D3D_RequestWindowSize(-1, -1);
    g_GraphicsFrame.windowChangeCountdown = kWindowChangeFrames;
}

// The first size after creation is the creation's own; minimised and full-screen sizes and those
// during a change already running are not requests.
void OnResize(const SWindowInput& in) {
    // For a Resize, the key field carries a state rather than a key; any nonzero value means the
    // size is not to be followed.
    if (in.key != 0 || Window_GetFullscreen()) return;
    SMainWindow& m = g_MainWindow;
    // Sizes turned away above do not use up this flag, so the first one that gets here is still
    // the one ignored.
    if (m.ignoreFirstSize) {
        m.ignoreFirstSize = false;
        return;
    }
    if (g_GraphicsFrame.windowChangeCountdown > 0) return;
    RequestClientSize();
}

// The focus going to another program pauses the game for a step; going to one of our own
// dialogs does not. A full screen that was asked for and is not in force (the output refused it)
// is tried again.
void OnFocus(const SWindowInput& in) {
    SMainWindow& m = g_MainWindow;
    m.focus = in.key != 0;
    if (!m.focus && !platform::dialogs::DialogTookFocus()) g_PlatformPause.pending = true;
    if (Window_GetFullscreen()) {
        if (m.focus) platform::gpu::RestoreGameWindow(m.window);
        else platform::gpu::MinimiseGameWindow(m.window);
        if (!GR_D3D_FullScreenInForce()) {
            MAIN_CONSOLE("Trying to reset display as we're not in fullscreen\n");
            g_GraphicsFrame.windowChangeCountdown = kWindowChangeFrames;
        }
    }
}

}  // namespace

// Width is limited first, then height, and each step only shrinks. With the aspect flag, 2048 by
// 2304 on a 1024 by 600 screen with a 24 pixel frame becomes 1024 by 1152, then 512 by 576.
// Without the flag each side is simply cut to its limit. A borderless window has no frame to
// subtract.
void MainWindow_FitToScreen(int* width, int* height, std::uint32_t flags, int screenW, int screenH,
                            int frameHeight) {
    int w = *width, h = *height;
    const bool keepShape = (flags & kHeaderKeepAspect) != 0;
    if (w > screenW) {
        if (keepShape) h = static_cast<int>(static_cast<float>(h) * (static_cast<float>(screenW) / static_cast<float>(w)));
        w = screenW;
    }
    const int usable = screenH - ((flags & kHeaderBorderless) ? 0 : frameHeight);
    if (h > usable) {
        if (keepShape) w = static_cast<int>((static_cast<float>(usable) / static_cast<float>(h)) * static_cast<float>(w));
        h = usable;
    }
    *width = w;
    *height = h;
}

// Returns true even when no window was made; m.window is null then, and clientW and clientH still
// hold the header's size.
bool CreateMainWindow() {
    SMainWindow& m = g_MainWindow;
    m = SMainWindow{};
    const std::uint32_t flags = g_GameHeader.flags;
    int w = g_GameHeader.windowWidth, h = g_GameHeader.windowHeight;
    unsigned style = 0;
    // A full-screen game gets the borderless style as well, and either flag takes precedence over
    // the resizable one.
    if (flags & (kHeaderBorderless | kHeaderFullScreen)) style |= platform::gpu::kWindowBorderless;
    else if (flags & kHeaderResizable) style |= platform::gpu::kWindowResizable;
    if (!g_GameWindow.hasCaption) Window_SetCaption(g_GameHeader.displayName.c_str());
    DEBUG_CONSOLE("CreateWindowEx\n");
    // Created hidden because the fit needs the frame height of an existing window; it is shown
    // only once its final size is known.
    m.window = platform::gpu::CreateHiddenGameWindow(Window_GetCaption(), w, h, style);
    int screenW = 0, screenH = 0;
    if (m.window && platform::gpu::UsableScreenSize(&screenW, &screenH))
        MainWindow_FitToScreen(&w, &h, flags, screenW, screenH, platform::gpu::GameWindowFrameHeight(m.window));
    m.clientW = w;
    m.clientH = h;
    if (!m.window) {
        if (platform::gpu::SelectBackend() == platform::gpu::Backend::kWindow)
            SECOND_CONSOLE("Failed to create mainwindow\n");
        return true;
    }
    platform::gpu::ShowGameWindow(m.window, w, h);
    GR_D3D_SetWindowCaption(Window_GetCaption());
    const bool cursor = (flags & kHeaderShowCursor) && g_GameOptions.Get(eOption_ShowCursor);
    platform::gpu::SetMouseCursorShape(cursor ? platform::gpu::kCursorArrow : platform::gpu::kCursorNone);
    m.focus = true;
    return true;
}

void DestroyMainWindow() {
    SMainWindow& m = g_MainWindow;
    if (m.window) platform::gpu::DestroyGameWindow(m.window);
    // Clearing the pointer makes a second call do nothing and keeps MainWindow_ApplyLimits away
    // from the destroyed window.
    m.window = nullptr;
}

void MainWindow_ApplyLimits() {
    SMainWindow& m = g_MainWindow;
    const SGameWindow& g = g_GameWindow;
    const std::int32_t limits[4] = {g.minWidth, g.minHeight, g.maxWidth, g.maxHeight};
    bool same = true;
    for (int i = 0; i < 4; ++i) same = same && limits[i] == m.limits[i];
    // Called at every message pump, so the platform is reached only on a change. Without a window
    // the limits are not recorded, which leaves them to be applied once one exists.
    if (same || !m.window) return;
    for (int i = 0; i < 4; ++i) m.limits[i] = limits[i];
    platform::gpu::SetGameWindowLimits(m.window, limits[0], limits[1], limits[2], limits[3]);
}

// True means the input is used up; on false, ProcessMessages passes it on to the input module.
bool MainWindow_HandleInput(const SWindowInput& in) {
    switch (in.kind) {
    case eWindowInput::Resize: OnResize(in); return true;
    case eWindowInput::Focus: OnFocus(in); return false;  // the input module clears its keys too
    case eWindowInput::Close:
        SECOND_CONSOLE("###game_end###254\n");
        Run_PostQuit();
        return true;
    case eWindowInput::AltEnter:
        if (g_GameOptions.Get(eOption_AltEnterFullscreen)) Window_SetFullscreen(!Window_GetFullscreen());
        return true;
    default: return false;
    }
}
