// The whole-file layer of the sandbox: existence tests, whole-file reads and writes, deletion.
#include "zarnith/files/load_save.h"

#include <atomic>
#include <cstring>

#include "files_text.h"
#include "zarnith/files/file_manager.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/job_manager.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/platform/file_system.h"

namespace {

constexpr std::size_t kPathMax = 2048;
// Sizes are signed 32-bit counts with room for the terminating zero.
constexpr std::int64_t kMaxFileSize = 0x7FFFFFFE;

}  // namespace

std::FILE* LoadSave_OpenFile(const char* path, const char* mode) { return platform::File_Open(path, mode); }

// A file counts as existing only when it can be opened for reading.
bool LoadSave_FileExists(const char* path) {
    std::FILE* file = LoadSave_OpenFile(path, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

bool LoadSave_BundleFileExists(const char* name) {
    char path[kPathMax];
    LoadSave_GetBundlePath(path, sizeof(path), name);
    // The mapping leaves an empty path for a name it refuses, so that is tested before any file is
    // touched.
    return *path && LoadSave_FileExists(path);
}

bool LoadSave_SaveFileExists(const char* name) {
    char path[kPathMax];
    LoadSave_GetSavePath(path, sizeof(path), name);
    return *path && LoadSave_FileExists(path);
}

// Gives the whole file in a block from MemoryManager with a zero byte after the data. An empty
// file gives a one-byte block, so null means failure. On failure *sizeOut is left as it was, so
// callers should set it beforehand or test the block first.
void* LoadSave_ReadFile(const char* path, std::int32_t* sizeOut) {
    std::FILE* file = LoadSave_OpenFile(path, "rb");
    if (!file) return nullptr;
    // The buffer must be set before any other operation on the stream, so this stays ahead of the
    // size query.
    std::setvbuf(file, nullptr, _IOFBF, 32768);
    std::int64_t size = platform::File_GetSize(file);
    if (size < 0 || size > kMaxFileSize) {
        if (size > kMaxFileSize) Console_Main().Output("Error! file '%s' is too large to read.\n", path);
        std::fclose(file);
        return nullptr;
    }
    auto* data = static_cast<unsigned char*>(MemoryManager::Alloc(static_cast<std::size_t>(size) + 1, __FILE__, __LINE__, false));
    if (!data) {
        std::fclose(file);
        return nullptr;
    }
    std::size_t got = size ? std::fread(data, 1, static_cast<std::size_t>(size), file) : 0;
    // The error flag belongs to the stream and must be read before fclose.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        MemoryManager::Free(data);
        return nullptr;
    }
    // A file that shrank while being read gives what was there.
    data[got] = 0;
    if (sizeOut) *sizeOut = static_cast<std::int32_t>(got);
    return data;
}

void* LoadSave_ReadBundleFile(const char* name, std::int32_t* sizeOut) {
    char path[kPathMax];
    LoadSave_GetBundlePath(path, sizeof(path), name);
    return *path ? LoadSave_ReadFile(path, sizeOut) : nullptr;
}

void* LoadSave_ReadSaveFile(const char* name, std::int32_t* sizeOut) {
    char path[kPathMax];
    LoadSave_GetSavePath(path, sizeof(path), name);
    return *path ? LoadSave_ReadFile(path, sizeOut) : nullptr;
}

// A length of 0 is accepted even with null data. The parent folders are made from the mapped path,
// not from the name, so mapping has to come first.
bool LoadSave_WriteSaveFile(const char* name, const void* data, std::int64_t length) {
    if (length < 0 || (length > 0 && !data)) return false;
    char path[kPathMax];
    LoadSave_GetSavePath(path, sizeof(path), name);
    if (!*path) return false;
    LoadSave_CreateParentDirectories(path);
    return platform::File_WriteReplace(path, data, static_cast<std::size_t>(length));
}

bool LoadSave_DeleteSaveFile(const char* name) {
    char path[kPathMax];
    LoadSave_GetSavePath(path, sizeof(path), name);
    return *path && platform::File_Delete(path);
}

void LoadSave_CreateParentDirectories(const char* path) {
    char folder[kPathMax];
    if (!path || !Files_CopyInto(folder, sizeof(folder), path)) return;
    char* cut = std::strrchr(folder, '\\');
    char* slash = std::strrchr(folder, '/');
    // Takes whichever separator comes last: "/save/a/b.txt" is cut to "/save/a". A path without a
    // separator needs no folder.
    if (!cut || (slash && slash > cut)) cut = slash;
    if (!cut) return;
    // The parent of "/name" is the root itself, which always exists.
    if (cut == folder) return;
    *cut = '\0';
    FileM_CreateDirectoryTree(folder);
}

// Asynchronous bundle reads.

namespace {

// Once queued, the job and its path belong to RunBundleRead, which frees both. If queuing fails,
// the function that made them frees them instead.
struct SBundleReadJob {
    char* path;
    TLoadSaveReadCallback callback;
    void* user;
};

// The runtime's job workers; -1 (no workers) before start-up has made them.
std::int64_t JobWorkerQueue(TLoadSaveJobFunction job, void* data) {
    // The global is read once, so the test and the call use the same pointer.
    JobManager* manager = g_pJobManager;
    return manager ? manager->AddJob(job, data) : -1;
}

// Null selects JobWorkerQueue, which LoadSave_ReadBundleFileAsync puts in at each call.
std::atomic<TLoadSaveJobQueue> g_jobQueue{nullptr};

// Runs wherever the queue runs its jobs, and so does the callback. The block is not freed here: it
// passes to the callback, which gets null and 0 when the read failed.
void RunBundleRead(void* data) {
    auto* job = static_cast<SBundleReadJob*>(data);
    std::int32_t size = 0;
    void* block = LoadSave_ReadFile(job->path, &size);
    job->callback(block, block ? size : 0, job->user);
    MemoryManager::Free(job->path);
    MemoryManager::Free(job);
}

}  // namespace

void LoadSave_SetJobQueue(TLoadSaveJobQueue queue) { g_jobQueue = queue; }

// The name is mapped before queuing, so the job reads what it meant at the time of the call. A
// refused name is queued with its empty path, so its outcome goes to the callback and not into the
// return value.
bool LoadSave_ReadBundleFileAsync(const char* name, TLoadSaveReadCallback callback, void* user) {
    if (!name || !callback) return false;
    char path[kPathMax];
    LoadSave_GetBundlePath(path, sizeof(path), name);
    auto* job = static_cast<SBundleReadJob*>(MemoryManager::Alloc(sizeof(SBundleReadJob), __FILE__, __LINE__, true));
    if (!job) return false;
    job->path = MemoryManager_Strdup(path);
    job->callback = callback;
    job->user = user;
    TLoadSaveJobQueue queue = g_jobQueue.load();
    if (!queue) queue = JobWorkerQueue;
    // After a successful call the job may already have run and been freed, so it must not be
    // touched again.
    if (!job->path || queue(RunBundleRead, job) < 0) {
        MemoryManager::Free(job->path);
        MemoryManager::Free(job);
        return false;
    }
    return true;
}
