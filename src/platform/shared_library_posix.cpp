/*
 * Wraps dlopen so that a table of function pointers is either filled completely or left null.
 * SharedLibrary_Bind opens the library, resolves the symbols in order and undoes everything at the
 * first one missing. After success the library stays loaded, because the slots point into it.
 */
#include "zarnith/platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

void* SharedLibrary_Open(const char* path, std::string* error) {
    if (!path || !*path) {
        if (error) *error = "empty path";
        return nullptr;
    }
    // Clears an older error, so the text read after a failed dlopen belongs to this call.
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

bool SharedLibrary_Bind(const char* soname, const SSharedLibrarySymbol* symbols, std::size_t count,
                        std::string* error) {
    for (std::size_t i = 0; i < count; ++i) *symbols[i].slot = nullptr;
    std::string why;
    void* library = SharedLibrary_Open(soname, &why);
    if (!library) {
        if (error) *error = std::string(soname ? soname : "") + " was not found (" + why + ")";
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        *symbols[i].slot = SharedLibrary_Symbol(library, symbols[i].name);
        if (*symbols[i].slot) continue;
        if (error) *error = std::string(soname) + " has no " + symbols[i].name;
        // Slots already filled would dangle after the close, so they are cleared first.
        for (std::size_t j = 0; j < count; ++j) *symbols[j].slot = nullptr;
        SharedLibrary_Close(library);
        return false;
    }
    return true;
}

}  // namespace platform
