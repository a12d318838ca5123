// The game window's settings, carried to the window the display set-up made or was given.
#include <algorithm>

#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/platform/gpu/desktop.h"
#include "zarnith/platform/gpu/desktop_window.h"
#include "zarnith/render_backend/backend_device.h"

using namespace platform::gpu;

// Passes window, cursor and display calls to the platform layer, using the window held in
// g_D3DDeviceState. Size, full-screen and keep-position requests touch no window here; they only
// store fields in that shared state.
bool GR_D3D_GetWindowRects(SWindowRects* out) {
    SWindowFrame f;
    if (!GetGameWindowFrame(g_D3DDeviceState.window, &f)) return false;
    *out = SWindowRects{f.clientX, f.clientY, f.clientW, f.clientH, f.outerX, f.outerY, f.outerW, f.outerH};
    return true;
}

void GR_D3D_SetWindowCaption(const char* utf8) { SetGameWindowTitle(g_D3DDeviceState.window, utf8); }
void GR_D3D_MoveWindowClient(int x, int y) { MoveGameWindowClient(g_D3DDeviceState.window, x, y); }
void GR_D3D_BringWindowToFront() { BringGameWindowToFront(g_D3DDeviceState.window); }
bool GR_D3D_WindowHasFocus() { return WindowHasKeyboardFocus(g_D3DDeviceState.window); }
void GR_D3D_SetCursorShape(int index) { SetMouseCursorShape(index); }

// Zero also stands for a failed query, so a caller can't tell it from a real coordinate of 0.
int GR_D3D_GetCursorX() {
    int x = 0, y = 0;
    return GetGlobalMouse(&x, &y) ? x : 0;
}

int GR_D3D_GetCursorY() {
    int x = 0, y = 0;
    return GetGlobalMouse(&x, &y) ? y : 0;
}

void GR_D3D_SetCursorPos(int x, int y) {
    // Without keyboard focus the request is dropped, leaving the pointer alone while the user
    // works in another window.
    if (GR_D3D_WindowHasFocus()) SetGlobalMouse(x, y);
}

void GR_D3D_RequestWindowSize(int width, int height) {
    g_D3DDeviceState.pendingW = width;
    g_D3DDeviceState.pendingH = height;
}

void GR_D3D_RequestFullScreen(bool on) {
    SD3DDeviceState& d = g_D3DDeviceState;
    // Only the off-to-on change saves the size; a repeated request for full screen keeps the one
    // already remembered.
    if (on && !d.fullScreenWanted) d.rememberedW = d.windowW, d.rememberedH = d.windowH;
    d.fullScreenWanted = on;
}

void GR_D3D_KeepWindowPosition() { g_D3DDeviceState.keepPosition = true; }
bool GR_D3D_FullScreenInForce() { return g_D3DDeviceState.fullScreenInForce; }

// The caller's array needs four ints per display allowed: with three displays and maxDisplays 2,
// eight ints are written and 2 is returned.
int GR_D3D_GetDisplayRects(int* rects, int maxDisplays) {
    const std::vector<Rect> found = DisplayRects();
    const int n = std::min(int(found.size()), maxDisplays);
    for (int i = 0; i < n; ++i) {
        rects[i * 4 + 0] = found[std::size_t(i)].left;
        rects[i * 4 + 1] = found[std::size_t(i)].top;
        rects[i * 4 + 2] = found[std::size_t(i)].right;
        rects[i * 4 + 3] = found[std::size_t(i)].bottom;
    }
    return n;
}
