// Folder and file helpers on mapped paths, the temporary folder and the environment.
#include "zarnith/files/file_manager.h"

#include <cstring>

#include "files_text.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/mutex.h"
#include "zarnith/platform/file_system.h"

namespace {

constexpr std::size_t kPathMax = 2048;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A local static is created on first use, so the lock is ready even for calls made during
// start-up.
Mutex& TempLock() {
    static Mutex lock("TempDirectory");
    return lock;
}
// Owned here; read or replaced only under TempLock.
char* g_tempDirectory = nullptr;

}  // namespace

bool FileM_DirectoryExists(const char* path) {
    return platform::Path_GetKind(path, true) == platform::ePathKind::kDirectory;
}

bool File_ExistsUTF8(const char* path) { return platform::Path_GetKind(path, true) == platform::ePathKind::kFile; }

bool FileM_CreateDirectory(const char* path) { return platform::Directory_Create(path); }

// Creates a folder after its missing parents, by calling itself on the parent. "/a/b" first asks
// for "/a", which asks for "/", where the recursion ends. The path must be writable, since a
// trailing separator is cut off in the caller's own text.
bool FileM_CreateDirectoryTree(char* path) {
    if (!path || !*path) return false;
    std::size_t len = std::strlen(path);
    if (len >= 2 && IsSeparator(path[len - 1])) path[--len] = '\0';
    if (std::strcmp(path, "/") == 0 || FileM_DirectoryExists(path)) return true;

    char parent[kPathMax];
    if (!Files_CopyInto(parent, sizeof(parent), path)) return false;
    char* cut = nullptr;
    for (char* p = parent; *p; ++p) {
        if (IsSeparator(*p)) cut = p;
    }
    if (cut) {
        // "/name" has the root as its parent.
        if (cut == parent) cut[1] = '\0';
        else *cut = '\0';
        // A parent equal to the path itself would recurse without end.
        if (std::strcmp(parent, path) != 0 && !FileM_CreateDirectoryTree(parent)) return false;
    }
    // Someone else may have made it meanwhile; that is success too.
    return FileM_CreateDirectory(path) || FileM_DirectoryExists(path);
}

bool FileM_DeleteDirectoryTree(const char* path) { return platform::Directory_DeleteTree(path); }

// Returns 0 on success and 1 on failure, the reverse of the bool helpers here.
int FileM_Rename(const char* oldPath, const char* newPath) {
    return platform::Path_RenameNoReplace(oldPath, newPath) ? 0 : 1;
}

char* FileM_GetCurrentDirectory() {
    char cwd[kPathMax];
    if (!platform::Directory_GetCurrent(cwd, sizeof(cwd))) cwd[0] = '\0';
    return MemoryManager_Strdup(cwd);
}

// Takes "temp", then "tmp", then the system's folder. The text is copied because value may point
// into the local array.
void FileM_InitTempDirectory() {
    const char* value = platform::Env_Get("temp");
    if (!value) value = platform::Env_Get("tmp");
    char system[kPathMax];
    if (!value) {
        if (!platform::Temp_GetSystemDirectory(system, sizeof(system))) system[0] = '\0';
        value = system;
    }
    char* copy = MemoryManager_Strdup(value);
    CMutexGuard guard(TempLock());
    MemoryManager::Free(g_tempDirectory);
    g_tempDirectory = copy;
}

// Gives out a copy made under the lock, as FileM_InitTempDirectory may free the stored text at any
// later time.
char* FileM_GetTempDirectory() {
    CMutexGuard guard(TempLock());
    return MemoryManager_Strdup(g_tempDirectory ? g_tempDirectory : "");
}

char* Env_GetVariable(const char* name) { return MemoryManager_Strdup(platform::Env_Get(name)); }
