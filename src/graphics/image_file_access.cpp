/*
 * Routes the image code's file work through a table of three function pointers, so a host can
 * replace the plain disk versions. ImageFile_SetAccess fills g_access, and the other ImageFile_
 * functions forward to whatever it holds at that moment. The table starts out as the plain set and
 * every slot always has a function, which is why the forwarders call without a null check.
 */
#include "zarnith/graphics/image_file_access.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

bool PlainSavePath(char* out, int outSize, const char* name) {
    if (!out || outSize <= 0 || !name || !*name) return false;
    std::size_t length = std::strlen(name);
    // The terminator needs a byte too: with outSize 8, a name of seven characters fits and one of
    // eight is refused.
    if (length >= static_cast<std::size_t>(outSize)) return false;
    std::memcpy(out, name, length + 1);
    return true;
}

void PlainCreateParentDirectories(const char* path) {
    if (!path) return;
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
}

// Writes beside the target and renames over it, so a failed write never leaves a torn file.
bool PlainWriteWholeFile(const char* path, const void* data, std::size_t size) {
    if (!path || (!data && size)) return false;
    std::string temp = std::string(path) + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    // fclose runs even after a short write, and its result counts because buffered bytes may fail
    // to reach the disk only here.
    ok = (std::fclose(f) == 0) && ok;
    if (ok) ok = std::rename(temp.c_str(), path) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

const SImageFileAccess kPlainAccess{PlainSavePath, PlainCreateParentDirectories, PlainWriteWholeFile};
SImageFileAccess g_access = kPlainAccess;

}  // namespace

void ImageFile_SetAccess(const SImageFileAccess* access) {
    // Starting from the plain set means a null table restores the defaults, and a null member
    // falls back to its default, not to an earlier override.
    g_access = kPlainAccess;
    if (!access) return;
    if (access->getSavePath) g_access.getSavePath = access->getSavePath;
    if (access->createParentDirectories) g_access.createParentDirectories = access->createParentDirectories;
    if (access->writeWholeFile) g_access.writeWholeFile = access->writeWholeFile;
}

bool ImageFile_GetSavePath(char* out, int outSize, const char* name) { return g_access.getSavePath(out, outSize, name); }
void ImageFile_CreateParentDirectories(const char* path) { g_access.createParentDirectories(path); }
bool ImageFile_WriteWholeFile(const char* path, const void* data, std::size_t size) {
    return g_access.writeWholeFile(path, data, size);
}
