// Native shared libraries the game loads by path (extensions and "external_define").
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Opens the library at `path` with every symbol bound at once; null on failure, with the
// loader's own explanation in `error` (when given). The path is used as given: a folder of the
// library's own dependencies comes from its run path, never from the current directory.
void* SharedLibrary_Open(const char* path, std::string* error);
// The address of an exported symbol, null when the library has none of that name.
void* SharedLibrary_Symbol(void* library, const char* name);
void SharedLibrary_Close(void* library);

// A function a system library must export, and the pointer its address goes to.
struct SharedLibrarySymbol {
    const char* name;
    void** slot;
};
// Opens a system library by its soname (the loader's own search) and fills every slot. When the
// library or any of the functions is missing, nothing stays open, every slot is null and `error`
// says what was not found. The library stays loaded for the life of the program otherwise.
bool SharedLibrary_Bind(const char* soname, const SharedLibrarySymbol* symbols, std::size_t count,
                        std::string* error);

}  // namespace platform
