// How the image writer reaches files. The file sandbox installs its own save-area mapping at
// start-up with ImageFile_SetAccess; until then names are used as plain paths.
#pragma once

#include <cstddef>

struct SImageFileAccess {
    // Maps a game file name into the save area; false when the name is refused.
    bool (*getSavePath)(char* out, int outSize, const char* name);
    // Creates the folders above a path.
    void (*createParentDirectories)(const char* path);
    // Writes a whole file; false on any failure, leaving an existing file as it was.
    bool (*writeWholeFile)(const char* path, const void* data, std::size_t size);
};

// Null restores the plain-path defaults. Call before any image is written.
void ImageFile_SetAccess(const SImageFileAccess* access);

bool ImageFile_GetSavePath(char* out, int outSize, const char* name);
void ImageFile_CreateParentDirectories(const char* path);
bool ImageFile_WriteWholeFile(const char* path, const void* data, std::size_t size);
