#include <SDL2/SDL.h>

#include "gl_api.h"
#include "gl_host.h"

// After our headers: X11's macros (None, Bool...) would break them.
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform::gpu {
namespace {

// Whether the GL windows of this process ask for the full pixel format (see CreateGlWindow).
struct SWindowFormatRecord {
    bool chosen = false;  // a window was made: later ones ask for what it got
    bool full = false;    // eight bits a channel with alpha, no depth or stencil (false: SDL's default format)
};
SWindowFormatRecord g_windowFormat;

// The full format has no depth or stencil: depth partners keep their own storage (window_target.cpp),
// and a depth buffer in the window would hold Mesa's software rasteriser off its fast 2D path.
void RequestWindowFormat(bool full) {
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, full ? 8 : 3);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, full ? 8 : 3);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, full ? 8 : 2);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, full ? 8 : 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, full ? 0 : 16);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

void* SdlLookup(const char* name) { return SDL_GL_GetProcAddress(name); }

class CSdlHost final : public CGlHost {
public:
    ~CSdlHost() override {
        if (m_context) {
            SDL_GL_MakeCurrent(nullptr, nullptr);
            SDL_GL_DeleteContext(m_context);
        }
        if (m_hidden) SDL_DestroyWindow(m_hidden);
        if (m_videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool Init(std::string* error) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            *error = std::string("SDL video: ") + SDL_GetError();
            return false;
        }
        m_videoStarted = true;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        m_hidden = CreateGlWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!m_hidden) {
            *error = std::string("SDL window: ") + SDL_GetError();
            return false;
        }
        m_context = SDL_GL_CreateContext(m_hidden);
        if (!m_context) {
            *error = std::string("SDL GL 3.3 core context: ") + SDL_GetError();
            return false;
        }
        m_window = m_hidden;
        if (!MakeCurrent()) {
            *error = std::string("SDL make current: ") + SDL_GetError();
            return false;
        }
        if (const char* missing = LoadGl(SdlLookup)) {
            *error = std::string("GL entry point missing: ") + missing;
            return false;
        }
        return true;
    }

    bool Headless() const override { return false; }
    bool MakeCurrent() override { return SDL_GL_MakeCurrent(m_window, m_context) == 0; }
    bool AttachWindow(void* window) override {
        SDL_Window* target = window ? static_cast<SDL_Window*>(window) : m_hidden;
        if (SDL_GL_MakeCurrent(target, m_context) != 0) return false;
        if (target != m_window) m_showsAlpha = -1;
        m_window = target;
        return true;
    }
    bool WindowShowsAlpha() override {
        if (m_showsAlpha < 0) m_showsAlpha = ShowsAlpha(m_window) ? 1 : 0;
        return m_showsAlpha != 0;
    }
    void Swap(int interval) override {
        if (interval != m_interval) {
            SDL_GL_SetSwapInterval(interval);
            m_interval = interval;
        }
        SDL_GL_SwapWindow(m_window);
    }
    void DrawableSize(int* width, int* height) override { SDL_GL_GetDrawableSize(m_window, width, height); }
    bool ReadWindow(std::vector<std::uint8_t>* rgba, int* width, int* height) override {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!m_window || !SDL_GetWindowWMInfo(m_window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
        int w = 0, h = 0;
        DrawableSize(&w, &h);
        if (w <= 0 || h <= 0) return false;
        Display* display = info.info.x11.display;
        XSync(display, False);  // the last swap's image has reached the server
        XImage* image = XGetImage(display, info.info.x11.window, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (!image) return false;
        const bool trueColour = image->red_mask && image->green_mask && image->blue_mask;
        if (trueColour) {
            rgba->resize(std::size_t(w) * std::size_t(h) * 4);
            const auto channel = [](unsigned long pixel, unsigned long mask) {
                const unsigned long low = mask & (~mask + 1);  // the mask's lowest bit
                return std::uint8_t((pixel & mask) / low * 255 / (mask / low));
            };
            std::uint8_t* out = rgba->data();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x, out += 4) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    out[0] = channel(pixel, image->red_mask);
                    out[1] = channel(pixel, image->green_mask);
                    out[2] = channel(pixel, image->blue_mask);
                    out[3] = 255;
                }
            *width = w;
            *height = h;
        }
        XDestroyImage(image);
        return trueColour;
    }

private:
    // An X window whose visual has no bits beyond its colour channels keeps no alpha on screen,
    // whatever its GL buffer holds.
    static bool ShowsAlpha(SDL_Window* window) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) || !attributes.visual)
            return true;
        const Visual* v = attributes.visual;
        const int colourBits = __builtin_popcountl(v->red_mask | v->green_mask | v->blue_mask);
        return attributes.depth > colourBits;
    }

    bool m_videoStarted = false;
    SDL_Window* m_hidden = nullptr;
    SDL_Window* m_window = nullptr;
    SDL_GLContext m_context = nullptr;
    int m_interval = -1;
    int m_showsAlpha = -1;  // WindowShowsAlpha of m_window: -1 not asked yet, else 0 or 1
};

}  // namespace

SDL_Window* CreateGlWindow(const char* title, int x, int y, int width, int height, std::uint32_t flags) {
    if (!g_windowFormat.chosen || g_windowFormat.full) {
        RequestWindowFormat(true);
        if (SDL_Window* window = SDL_CreateWindow(title, x, y, width, height, flags)) {
            g_windowFormat = {true, true};
            return window;
        }
    }
    RequestWindowFormat(false);
    SDL_Window* window = SDL_CreateWindow(title, x, y, width, height, flags);
    if (window) g_windowFormat = {true, false};
    return window;
}

std::unique_ptr<CGlHost> CreateSdlHost(std::string* error) {
    auto host = std::make_unique<CSdlHost>();
    if (!host->Init(error)) return nullptr;
    return host;
}

}  // namespace platform::gpu
