/*
 * Creates a desktop GL core context through EGL with no window or surface behind it. CreateEglHost
 * builds a host and runs its Init, which takes the shared display, creates a context, makes it
 * current and then loads the GL entry points. The display outlives each host, while the context
 * belongs to one host and goes with it. The window calls are stubs, as there is nothing to show.
 */
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "gl_api.h"
#include "gl_host.h"

namespace platform::gpu {
namespace {

// One EGL display for the process, initialised by the first headless device and kept: ending
// it would unload the driver, and a device made again after a reset would load it anew.
EGLDisplay g_display = EGL_NO_DISPLAY;

EGLDisplay AcquireDisplay(std::string* error) {
    if (g_display == EGL_NO_DISPLAY) {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) {
            *error = "EGL has no eglGetPlatformDisplayEXT";
            return EGL_NO_DISPLAY;
        }
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
            *error = "no surfaceless EGL display (is libegl-mesa0 installed?)";
            return EGL_NO_DISPLAY;
        }
        // Stored only once eglInitialize has succeeded, so a failed attempt leaves the global
        // empty and the next call tries again.
        g_display = display;
    }
    return g_display;
}

void* EglLookup(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

class CEglHost final : public CGlHost {
public:
    ~CEglHost() override {
        if (m_context != EGL_NO_CONTEXT) {
            // EGL defers destroying a context that is still current, so it is unbound first.
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(m_display, m_context);
        }
    }

    bool Init(std::string* error) {
        m_display = AcquireDisplay(error);
        if (m_display == EGL_NO_DISPLAY) return false;
        // EGL's default API is OpenGL ES, and eglCreateContext follows the API bound on this
        // thread, so this must come first.
        if (!eglBindAPI(EGL_OPENGL_API)) {
            *error = "EGL cannot bind the desktop GL API";
            return false;
        }
        // Tried from newest to oldest, stopping at the first success: a driver limited to 4.2
        // refuses 4.6, 4.5 and 4.3, then accepts the 4.1 request.
        static const EGLint kVersions[][2] = {{4, 6}, {4, 5}, {4, 3}, {4, 1}, {3, 3}};
        for (const auto& v : kVersions) {
            const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, v[0], EGL_CONTEXT_MINOR_VERSION, v[1],
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
            m_context = eglCreateContext(m_display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
            if (m_context != EGL_NO_CONTEXT) break;
        }
        if (m_context == EGL_NO_CONTEXT) {
            *error = "EGL cannot create a GL 3.3+ core context";
            return false;
        }
        if (!MakeCurrent()) {
            *error = "EGL cannot make the context current without a surface";
            return false;
        }
        // LoadGl returns null on success, otherwise the name of the missing entry point.
        if (const char* missing = LoadGl(EglLookup)) {
            *error = std::string("GL entry point missing: ") + missing;
            return false;
        }
        return true;
    }

    bool Headless() const override { return true; }
    bool MakeCurrent() override {
        return eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) == EGL_TRUE;
    }
    bool AttachWindow(void*) override { return true; }
    void Swap(int) override {}
    void DrawableSize(int* width, int* height) override { *width = *height = 0; }

private:
    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLContext m_context = EGL_NO_CONTEXT;
};

}  // namespace

std::unique_ptr<CGlHost> CreateEglHost(std::string* error) {
    auto host = std::make_unique<CEglHost>();
    // On failure the host is destroyed here, and its destructor releases any context Init had
    // already created.
    if (!host->Init(error)) return nullptr;
    return host;
}

}  // namespace platform::gpu
