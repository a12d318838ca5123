#include "zarnith/platform/gpu/desktop_window.h"

#include <SDL2/SDL.h>

namespace platform::gpu {

namespace {

bool VideoUp() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }
SDL_Window* Sdl(TWindowHandle window) { return VideoUp() ? static_cast<SDL_Window*>(window) : nullptr; }

// System cursors are made once per shape and kept: SDL wants them alive while shown.
SDL_Cursor* g_cursors[15] = {};

}  // namespace

bool GetGameWindowFrame(TWindowHandle window, SWindowFrame* out) {
    SDL_Window* w = Sdl(window);
    if (!w) return false;
    SDL_GetWindowPosition(w, &out->clientX, &out->clientY);
    SDL_GetWindowSize(w, &out->clientW, &out->clientH);
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    out->outerX = out->clientX - left;
    out->outerY = out->clientY - top;
    out->outerW = out->clientW + left + right;
    out->outerH = out->clientH + top + bottom;
    return true;
}

void SetGameWindowTitle(TWindowHandle window, const char* utf8) {
    if (SDL_Window* w = Sdl(window)) SDL_SetWindowTitle(w, utf8 ? utf8 : "");
}

void MoveGameWindowClient(TWindowHandle window, int x, int y) {
    if (SDL_Window* w = Sdl(window)) SDL_SetWindowPosition(w, x, y);
}

void BringGameWindowToFront(TWindowHandle window) {
    SDL_Window* w = Sdl(window);
    if (!w) return;
    SDL_ShowWindow(w);
    if (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w);
    SDL_RaiseWindow(w);
    // A raise only asks the window manager for the focus, and a desktop without one (or one that
    // refuses the request) leaves it where it was: the focus is taken as well.
    SDL_SetWindowInputFocus(w);
}

void SetMouseCursorShape(int shape) {
    if (!VideoUp() || shape < 0 || shape > kCursorSizeAll) return;
    if (shape == kCursorNone) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    // SDL has no up-arrow or help cursor; the arrow stands in for both.
    static const SDL_SystemCursor kSystem[15] = {
        SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,
        SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_SIZENWSE,  SDL_SYSTEM_CURSOR_SIZEWE,
        SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_WAIT,     SDL_SYSTEM_CURSOR_HAND,      SDL_SYSTEM_CURSOR_NO,
        SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW,   SDL_SYSTEM_CURSOR_SIZEALL,
    };
    if (!g_cursors[shape]) g_cursors[shape] = SDL_CreateSystemCursor(kSystem[shape]);
    if (g_cursors[shape]) SDL_SetCursor(g_cursors[shape]);
    SDL_ShowCursor(SDL_ENABLE);
}

bool GetGlobalMouse(int* x, int* y) {
    if (!VideoUp()) return false;
    SDL_GetGlobalMouseState(x, y);
    return true;
}

void SetGlobalMouse(int x, int y) {
    if (VideoUp()) SDL_WarpMouseGlobal(x, y);
}

std::vector<Rect> DisplayRects() {
    std::vector<Rect> rects;
    if (!VideoUp()) return rects;
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(i, &r) == 0) rects.push_back(Rect{r.x, r.y, r.x + r.w, r.y + r.h});
    }
    return rects;
}

}  // namespace platform::gpu
