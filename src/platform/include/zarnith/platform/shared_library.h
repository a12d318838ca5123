// Native shared libraries the game loads by path (extensions and "external_define").
#pragma once

#include <cstddef>
#include <mutex>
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
struct SSharedLibrarySymbol {
    const char* name;
    void** slot;
};
// Opens a system library by its soname (the loader's own search) and fills every slot. When the
// library or any of the functions is missing, nothing stays open, every slot is null and `error`
// says what was not found. The library stays loaded for the life of the program otherwise.
bool SharedLibrary_Bind(const char* soname, const SSharedLibrarySymbol* symbols, std::size_t count,
                        std::string* error);

// The two uses of a list of library functions written once as an X-macro, LIST(X):
//   struct Api { LIST(ZARNITH_LIBRARY_FIELD) };   a pointer per function, under its own name;
//   const SSharedLibrarySymbol rows[] = {LIST(ZARNITH_LIBRARY_SLOT)};   the rows that bind them,
//   for such a table named `api` in scope.
#define ZARNITH_LIBRARY_FIELD(name) decltype(&::name) name = nullptr;
#define ZARNITH_LIBRARY_SLOT(name) {#name, reinterpret_cast<void**>(&api.name)},

// A table of library functions bound on first use, from any thread: the bind runs once, and
// again only after Forget.
struct SSharedLibraryOnce {
    std::mutex lock;                    // guards the rest
    bool tried = false;                 // a bind was attempted
    bool bound = false;                 // it found every library and function
    std::string error;                  // what was missing when it did not
    const char* testSoname = nullptr;   // tests: a library's name to use instead of the real one

    // Runs bind(std::string* error) -> bool the first time, then onFailure(error) when it failed;
    // returns whether the table is bound.
    template <typename Bind, typename OnFailure>
    bool Ensure(Bind bind, OnFailure onFailure) {
        std::lock_guard<std::mutex> hold(lock);
        if (!tried) {
            tried = true;
            bound = bind(&error);
            if (bound)
                error.clear();
            else
                onFailure(error);
        }
        return bound;
    }
    // Tests: the next Ensure binds again, with soname (null: the real one) for the library the
    // test names.
    void Forget(const char* soname) {
        std::lock_guard<std::mutex> hold(lock);
        testSoname = soname;
        tried = bound = false;
    }
};

}  // namespace platform
