/*
 * Fills one shared table of GL function pointers through a lookup the caller supplies, and answers
 * extension queries through that same table, so a successful load has to come first.
 */
#include "gl_api.h"

#include <cstring>

namespace platform::gpu {

SGlApi gl;

const char* LoadGl(TGlProcLookup lookup) {
    gl = SGlApi{};
// The row named Enable, for instance, stores the result of lookup("glEnable") in gl.Enable.
#define ZN_GL_LOAD(type, name) gl.name = reinterpret_cast<type>(lookup("gl" #name));
    ZN_GL_REQUIRED(ZN_GL_LOAD)
    ZN_GL_OPTIONAL(ZN_GL_LOAD)
#undef ZN_GL_LOAD
#define ZN_GL_CHECK(type, name) \
    if (!gl.name) return "gl" #name;
    ZN_GL_REQUIRED(ZN_GL_CHECK)
#undef ZN_GL_CHECK
    return nullptr;
}

bool GlHasExtension(const char* name) {
    GLint count = 0;
    gl.GetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const char* ext = reinterpret_cast<const char*>(gl.GetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (ext && std::strcmp(ext, name) == 0) return true;
    }
    return false;
}

}  // namespace platform::gpu
