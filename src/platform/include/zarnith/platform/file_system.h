// The file-system calls the runtime needs, in one narrow layer. Paths are UTF-8 with "/" as the
// separator; higher layers map game file names before they reach this point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

enum class ePathKind {
    kMissing,
    kFile,       // a regular file
    kDirectory,
    kLink,       // only reported when links are not followed
    kOther,      // devices, pipes, sockets
};

// What the path names; with followLinks false a symbolic link reports kLink.
ePathKind Path_GetKind(const char* path, bool followLinks);

// Whether the owner may write the file or folder (followed through links); false when missing.
bool Path_IsOwnerWritable(const char* path);
// Whether both paths name one existing file (the same device and file number, links followed).
bool Path_SameFile(const char* a, const char* b);

// The process's current folder, without a trailing separator except for "/". False when it
// cannot be read or does not fit.
bool Directory_GetCurrent(char* out, std::size_t outSize);
// Makes path the process's current folder; false when it cannot be entered.
bool Directory_SetCurrent(const char* path);

// The value of an environment variable, or null when unset. The pointer is only valid until the
// environment changes: callers copy it.
const char* Env_Get(const char* name);

// The system's folder for temporary files ($TMPDIR when absolute, else "/tmp"), without a
// trailing separator. False when it does not fit.
bool Temp_GetSystemDirectory(char* out, std::size_t outSize);

// Opens a file with a C stdio mode. Anything that is not a regular file (a folder, a device, a
// pipe) is refused with null, so that a read never blocks on a pipe or "reads" a folder.
std::FILE* File_Open(const char* path, const char* mode);

// The size of an open file in bytes, or -1.
std::int64_t File_GetSize(std::FILE* file);

// Replaces the file at path with the given bytes so that a reader sees either the old content or
// the new, never a mix: the bytes go to a new file in the same folder, which is flushed to disk
// and then renamed over the old one. Every write and the close are checked; on failure the
// temporary file is removed and the old file is untouched.
bool File_WriteReplace(const char* path, const void* data, std::size_t size);

bool File_Delete(const char* path);

// Creates one folder; false when it could not be created (also when something exists there).
bool Directory_Create(const char* path);

// Deletes a folder and everything in it. Symbolic links inside are removed as links; their
// targets are never entered. A path that is itself a link, or not a folder, gives false. Stops
// at the first entry that cannot be deleted.
bool Directory_DeleteTree(const char* path);

// Renames a file or folder. Refuses (false) when something already exists at the new path.
bool Path_RenameNoReplace(const char* from, const char* to);

}  // namespace platform
