#include <SDL2/SDL.h>

#include "gl_api.h"
#include "gl_host.h"

namespace platform::gpu {
namespace {

void* SdlLookup(const char* name) { return SDL_GL_GetProcAddress(name); }

class SdlHost final : public GlHost {
public:
    ~SdlHost() override {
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
        m_hidden = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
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
        m_window = target;
        return true;
    }
    void Swap(int interval) override {
        if (interval != m_interval) {
            SDL_GL_SetSwapInterval(interval);
            m_interval = interval;
        }
        SDL_GL_SwapWindow(m_window);
    }
    void DrawableSize(int* width, int* height) override { SDL_GL_GetDrawableSize(m_window, width, height); }

private:
    bool m_videoStarted = false;
    SDL_Window* m_hidden = nullptr;
    SDL_Window* m_window = nullptr;
    SDL_GLContext m_context = nullptr;
    int m_interval = -1;
};

}  // namespace

std::unique_ptr<GlHost> CreateSdlHost(std::string* error) {
    auto host = std::make_unique<SdlHost>();
    if (!host->Init(error)) return nullptr;
    return host;
}

}  // namespace platform::gpu
