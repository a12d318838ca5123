#include "zarnith/platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

void* SharedLibrary_Open(const char* path, std::string* error) {
    if (!path || !*path) {
        if (error) *error = "empty path";
        return nullptr;
    }
    dlerror();
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library && error) {
        const char* text = dlerror();
        *error = text ? text : "?";
    }
    return library;
}

void* SharedLibrary_Symbol(void* library, const char* name) {
    if (!library || !name) return nullptr;
    return dlsym(library, name);
}

void SharedLibrary_Close(void* library) {
    if (library) dlclose(library);
}

}  // namespace platform
