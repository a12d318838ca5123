/*
 * Keeps two lists of allowed files and folders, one for reading and one for writing, and tests
 * paths against them. Added and queried paths pass through the same normalisation, so they can be
 * compared as full paths. Each list has its own lock, held while its entries are linked, walked or
 * freed.
 */
#include <cstring>

#include "files_text.h"
#include "zarnith/files/load_save.h"
#include "zarnith/files/path_normalise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/mutex.h"
#include "zarnith/platform/file_system.h"

struct SFileAllowList {
    explicit SFileAllowList(const char* name) : lock(name) {}
    SFileAllowEntry* head = nullptr;
    Mutex lock;
};

namespace {

constexpr std::size_t kPathMax = 2048;

// Entries and queries are compared as full normalised paths, so "/g/x/../y" cannot pass for a
// path inside "/g/x".
bool FullPath(const char* path, char* out) {
    if (!path || !*path) return false;
    char cwd[kPathMax];
    if (!platform::Directory_GetCurrent(cwd, sizeof(cwd))) cwd[0] = '\0';
    return Path_Normalise(out, kPathMax, cwd[0] ? cwd : "/", path);
}

// Folds only A to Z; other bytes, UTF-8 sequences included, must be equal.
bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

// A folder entry admits what Path_MatchFolder places in it; a file entry admits only that one
// path, and only when filesToo is set. A path that cannot be normalised matches nothing.
bool Matches(SFileAllowList* list, const char* path, bool filesToo) {
    char full[kPathMax];
    if (!list || !FullPath(path, full)) return false;
    CMutexGuard guard(list->lock);
    for (SFileAllowEntry* e = list->head; e; e = e->next) {
        if (e->isDirectory) {
            if (Path_MatchFolder(full, e->path) >= 0) return true;
        } else if (filesToo && EqualsIgnoringAsciiCase(full, e->path)) {
            return true;
        }
    }
    return false;
}

}  // namespace

SFileAllowList* FileAllowList_Read() {
    static SFileAllowList list("FileReadAllowList");
    return &list;
}

SFileAllowList* FileAllowList_Write() {
    static SFileAllowList list("FileWriteAllowList");
    return &list;
}

// Puts a new entry at the head without looking for duplicates. The returned text belongs to the
// list and is valid until FileAllowList_Clear.
const char* FileAllowList_Add(SFileAllowList* list, const char* path, bool isDirectory) {
    char full[kPathMax];
    if (!list || !FullPath(path, full)) return nullptr;
    // The entry is built completely before the lock is taken, so other threads see it only when
    // finished.
    auto* entry = static_cast<SFileAllowEntry*>(MemoryManager::Alloc(sizeof(SFileAllowEntry), __FILE__, __LINE__, true));
    if (!entry) return nullptr;
    entry->path = MemoryManager_Strdup(full);
    entry->isDirectory = isDirectory ? 1 : 0;
    CMutexGuard guard(list->lock);
    entry->next = list->head;
    list->head = entry;
    return entry->path;
}

bool FileAllowList_HasPrefix(SFileAllowList* list, const char* path) { return Matches(list, path, false); }
bool FileAllowList_Contains(SFileAllowList* list, const char* path) { return Matches(list, path, true); }

void FileAllowList_Clear(SFileAllowList* list) {
    if (!list) return;
    CMutexGuard guard(list->lock);
    SFileAllowEntry* e = list->head;
    list->head = nullptr;
    while (e) {
        // next is read first, because the entry's memory is gone after Free.
        SFileAllowEntry* next = e->next;
        MemoryManager::Free(e->path);
        MemoryManager::Free(e);
        e = next;
    }
}
