/*
 * Lists the names that match a wildcard pattern in the save area and the bundle, and reports file
 * attributes from the same two places. A search gathers one folder's matching names, sorts them,
 * filters them by attributes and adds them to the caller's list, which drops repeats. The save
 * area is asked first in both cases.
 */
#include "zarnith/files/file_find.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "files_text.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/platform/file_system.h"
#include "zarnith/platform/folder_entries.h"

namespace {

constexpr std::size_t kPathMax = 2048;

// A result of 0 stands for a missing path, which File_GetAttributes uses to move on to the bundle.
// Hidden means a name starting with a dot, so name must be the last part of the path alone.
int AttributesOf(const char* path, const char* name) {
    platform::ePathKind kind = platform::Path_GetKind(path, true);
    if (kind == platform::ePathKind::kMissing) return 0;
    int bits = kind == platform::ePathKind::kDirectory ? kFileAttrDirectory : kFileAttrArchive;
    if (name[0] == '.') bits |= kFileAttrHidden;
    if (!platform::Path_IsOwnerWritable(path)) bits |= kFileAttrReadOnly;
    return bits & kFileAttrMask;
}

// Folders pass only when the mask asks for them. Files pass when they share a bit with the rest of
// the mask, or when no other bit is set: a mask of just kFileAttrDirectory lets folders and all
// files through.
bool Passes(int attributes, int mask) {
    if (attributes & kFileAttrDirectory) return (mask & kFileAttrDirectory) != 0;
    int wanted = mask & ~kFileAttrDirectory;
    return wanted == 0 || (attributes & wanted) != 0;
}

struct SFolderScan {
    const char* folder;           // the folder being listed, ending in "/"
    const char* pattern;          // the name part of the pattern
    std::vector<std::string> names;
};

void CollectEntry(const platform::SFolderEntry& entry, void* user) {
    auto* scan = static_cast<SFolderScan*>(user);
    if (fnmatch(scan->pattern, entry.name, FNM_CASEFOLD) == 0) scan->names.emplace_back(entry.name);
}

void Search(SFileFindList* list, const char* pattern, int mask) {
    if (!pattern || !*pattern) return;
    const char* slash = std::strrchr(pattern, '/');
    if (!slash || !slash[1]) return;
    std::string folder(pattern, static_cast<std::size_t>(slash - pattern) + 1);
    // "*.*" also finds names without a dot, as game code written for it expects.
    std::string name = std::strcmp(slash + 1, "*.*") == 0 ? std::string("*") : std::string(slash + 1);
    // The scan only points at the text of folder and name, so both strings must outlive the
    // listing.
    SFolderScan scan{folder.c_str(), name.c_str(), {}};
    if (!platform::Folder_ForEachEntry(folder.c_str(), CollectEntry, &scan)) return;
    // The folder's order is arbitrary: listing by name keeps every run alike.
    std::sort(scan.names.begin(), scan.names.end());
    for (const std::string& entry : scan.names) {
        std::string path = folder + entry;
        if (Passes(AttributesOf(path.c_str(), entry.c_str()), mask)) list->AddUnique(entry.c_str());
    }
}

}  // namespace

void SFileFindList::AddUnique(const char* name) {
    if (!name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
    if (listed.count(name)) return;
    // Room doubles from 16 to 32, 64 and so on, so long listings reallocate rarely.
    if (count == capacity) {
        std::int32_t grown = capacity ? capacity * 2 : 16;
        names = static_cast<char**>(MemoryManager::ReAlloc(names, sizeof(char*) * static_cast<std::size_t>(grown), __FILE__, __LINE__));
        capacity = grown;
    }
    names[count] = MemoryManager_Strdup(name);
    listed.insert(names[count++]);
}

void SFileFindList::Clear() {
    for (std::int32_t i = 0; i < count; ++i) MemoryManager::Free(names[i]);
    MemoryManager::Free(names);
    names = nullptr;
    listed.clear();
    index = count = capacity = 0;
}

// Sorting is per search: all save area names come before those found only in the bundle.
void File_FindAll(SFileFindList* list, const char* savePattern, const char* bundlePattern, double mask) {
    int bits = static_cast<int>(mask);
    Search(list, savePattern, bits);
    Search(list, bundlePattern, bits);
}

int File_GetAttributes(const char* name) {
    char path[kPathMax];
    LoadSave_GetSavePath(path, sizeof(path), name);
    const char* base = name ? name : "";
    // Leaves base after the last separator of either kind: "cfg/.keys" gives ".keys", which counts
    // as hidden.
    for (const char* p = base; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    int bits = *path ? AttributesOf(path, base) : 0;
    if (bits) return bits;
    LoadSave_GetBundlePath(path, sizeof(path), name);
    return *path ? AttributesOf(path, base) : 0;
}
