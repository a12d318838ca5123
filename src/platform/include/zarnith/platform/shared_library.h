// Native shared libraries the game loads by path (extensions and "external_define").
#pragma once

#include <string>

namespace platform {

// Opens the library at `path` with every symbol bound at once; null on failure, with the
// loader's own explanation in `error` (when given). The path is used as given: a folder of the
// library's own dependencies comes from its run path, never from the current directory.
void* SharedLibrary_Open(const char* path, std::string* error);
// The address of an exported symbol, null when the library has none of that name.
void* SharedLibrary_Symbol(void* library, const char* name);
void SharedLibrary_Close(void* library);

}  // namespace platform
