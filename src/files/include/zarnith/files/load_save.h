// The file sandbox: every file name that game code hands to the runtime is mapped into the
// bundle (read only, beside the game-data file) or the save area (per game, receives every
// write) before the file system sees it, plus the whole-file layer the rest of the runtime uses.
// Paths are UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Allow-lists through which a game may reach files outside both places: the read list widens the
// bundle mapping, the write list the save mapping. Entries are normalised when added; a folder
// entry admits the paths below it, a file entry one path (compared ignoring ASCII letter case).
// The lists are locked: extension threads add to them.
struct SFileAllowEntry {
    SFileAllowEntry* next;
    char* path;
    int isDirectory;
};
struct SFileAllowList;
SFileAllowList* FileAllowList_Read();
SFileAllowList* FileAllowList_Write();
// Prepends an entry; returns its stored (normalised) path, or null when the path is unusable.
const char* FileAllowList_Add(SFileAllowList* list, const char* path, bool isDirectory);
bool FileAllowList_HasPrefix(SFileAllowList* list, const char* path);
bool FileAllowList_Contains(SFileAllowList* list, const char* path);
// Drops every entry (shutdown and tests).
void FileAllowList_Clear(SFileAllowList* list);

// Mapping. The result goes to out (empty text when refused or when it does not fit).
// -1 for a null name (the save mapping also for an empty one), else 0.
int LoadSave_GetBundlePath(char* out, std::size_t outSize, const char* name);
int LoadSave_GetSavePath(char* out, std::size_t outSize, const char* name);

bool LoadSave_FileExists(const char* path);
bool LoadSave_BundleFileExists(const char* name);
bool LoadSave_SaveFileExists(const char* name);

// The whole file in a new memory-manager block with one zero byte after the data; null when it
// cannot be read (the size is then left untouched). Files of 2 GiB or more are refused.
void* LoadSave_ReadFile(const char* path, std::int32_t* sizeOut);
void* LoadSave_ReadBundleFile(const char* name, std::int32_t* sizeOut);
void* LoadSave_ReadSaveFile(const char* name, std::int32_t* sizeOut);

// Reads a bundle file on a job worker and calls back there with the block (owned by the
// callback; null and size 0 when it could not be read). False when the name or the callback is
// null or the job cannot be queued. The name is mapped on the calling thread.
using TLoadSaveReadCallback = void (*)(void* data, std::int32_t size, void* user);
bool LoadSave_ReadBundleFileAsync(const char* name, TLoadSaveReadCallback callback, void* user);

// Where asynchronous reads are queued: by default the job workers. Returns a job id or -1.
using TLoadSaveJobFunction = void (*)(void* data);
using TLoadSaveJobQueue = std::int64_t (*)(TLoadSaveJobFunction job, void* data);
void LoadSave_SetJobQueue(TLoadSaveJobQueue queue);  // null restores the default

// Writes the bytes as the whole content of the save-area file, creating missing folders first.
// The old file is replaced only once the new content is completely on disk.
bool LoadSave_WriteSaveFile(const char* name, const void* data, std::int64_t length);
bool LoadSave_DeleteSaveFile(const char* name);
// Opens an already mapped path; anything but a regular file is refused.
std::FILE* LoadSave_OpenFile(const char* path, const char* mode);
void LoadSave_CreateParentDirectories(const char* path);
