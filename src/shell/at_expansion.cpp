#include "zarnith/shell/at_expansion.h"

#include <cstring>

#include "zarnith/platform/folder_entries.h"

bool AtName_Split(const char* name, std::vector<std::string>* parts) {
    parts->clear();
    if (!name || !std::strchr(name, '@')) return false;
    const char* start = name;
    for (;;) {
        const char* at = std::strchr(start, '@');
        std::string part = at ? std::string(start, static_cast<std::size_t>(at - start)) : std::string(start);
        // A leading, trailing or doubled '@' gives an empty piece, and "." or ".." would not name
        // a real subfolder. One bad piece rejects the whole name: "a@@b" returns false with parts
        // empty.
        if (part.empty() || part == "." || part == "..") {
            parts->clear();
            return false;
        }
        parts->push_back(std::move(part));
        if (!at) return true;
        start = at + 1;
    }
}

namespace {

void CollectCandidate(const platform::SFolderEntry& entry, void* user) {
    // Hidden files (a leading dot), read-only files, folders, links and devices stay as they are.
    if (entry.kind != platform::ePathKind::kFile || !entry.ownerWritable || entry.name[0] == '.') return;
    if (!std::strchr(entry.name, '@')) return;
    static_cast<std::vector<std::string>*>(user)->push_back(entry.name);
}

}  // namespace

int Folders_ExpandAtNames(const char* folder) {
    // Listed first, moved afterwards: moving while the folder is read could list a name twice.
    std::vector<std::string> names;
    if (!platform::Folder_ForEachEntry(folder, CollectCandidate, &names)) return 0;
    int moved = 0;
    std::vector<std::string> parts;
    std::vector<const char*> segments;
    for (const std::string& name : names) {
        if (!AtName_Split(name.c_str(), &parts)) continue;
        // The pointers refer to the strings in parts, so they hold only until the next split.
        segments.clear();
        for (const std::string& part : parts) segments.push_back(part.c_str());
        if (platform::Folder_MoveIntoSubfolders(folder, name.c_str(), segments.data(),
                                                static_cast<int>(segments.size()))) {
            ++moved;
        }
    }
    return moved;
}
