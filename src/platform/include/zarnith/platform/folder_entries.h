// Listing a folder and moving a file into sub-folders of it without ever following a symbolic
// link: what the start-up renaming of "@" names needs from the file system.
#pragma once

#include "zarnith/platform/file_system.h"

namespace platform {

struct SFolderEntry {
    const char* name;
    ePathKind kind;       // links are reported as kLink, never followed
    bool ownerWritable;  // the owner may write it (a file without it counts as read-only)
};

using TFolderEntryFn = void (*)(const SFolderEntry& entry, void* user);

// Calls fn for every entry of the folder except "." and "..". False when the folder cannot be
// opened (a folder that is itself a link is opened; only its entries are not followed).
bool Folder_ForEachEntry(const char* folder, TFolderEntryFn fn, void* user);

// Moves the regular file `name` of `folder` to folder/segments[0]/.../segments[count - 1]:
// the first count - 1 segments are folders, created when missing, and the last is the new file
// name. Every step is taken relative to the folder opened before it, so no link is ever
// followed: an existing segment that is a link or not a folder stops the move, the source must
// be a regular file (not a link), and an existing target is never replaced. Folders created
// before a failure stay. Segments must be plain names (no "/", not "." or ".."); the caller
// checks that. True when the file was moved.
bool Folder_MoveIntoSubfolders(const char* folder, const char* name, const char* const* segments, int count);

}  // namespace platform
