// Where a GL context comes from: EGL on Mesa's surfaceless platform (no display), or SDL2 with
// a hidden window that carries the context until a swap chain gives it the game window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;

namespace platform::gpu {

class CGlHost {
public:
    virtual ~CGlHost() = default;
    virtual bool Headless() const = 0;
    virtual bool MakeCurrent() = 0;
    // Windowed: draw into this SDL window from now on (null: back to the hidden one).
    virtual bool AttachWindow(void* window) = 0;
    virtual void Swap(int interval) = 0;
    virtual void DrawableSize(int* width, int* height) = 0;
    // Windowed: the window's pixels as the display shows them, RGBA rows top first; false where
    // the display cannot hand them back.
    virtual bool ReadWindow(std::vector<std::uint8_t>* rgba, int* width, int* height) { return false; }
    // Windowed: whether the display may show the current window's alpha (a compositor can make
    // such a window see-through); true where that cannot be told.
    virtual bool WindowShowsAlpha() { return true; }
};

// Every GL window of the process is made here with one pixel format, so that the context made
// on the hidden window draws into the game window too: eight bits a channel with alpha, a 24-bit
// depth and an 8-bit stencil, which lets the window's own buffer stand in for a back-buffer
// texture and its depth partner; SDL's default format where the display has no such one.
SDL_Window* CreateGlWindow(const char* title, int x, int y, int width, int height, std::uint32_t flags);

// Loads `gl` from the new context before returning. Null with a reason on failure.
std::unique_ptr<CGlHost> CreateEglHost(std::string* error);
std::unique_ptr<CGlHost> CreateSdlHost(std::string* error);

}  // namespace platform::gpu
