// Folder and file helpers on already mapped paths, the temporary folder and the environment.
// Texts returned as "new" are memory-manager blocks the caller frees with MemoryManager::Free.
#pragma once

bool FileM_DirectoryExists(const char* path);
// An existing regular file (not a folder or a device).
bool File_ExistsUTF8(const char* path);
bool FileM_CreateDirectory(const char* path);
// Creates a folder and its missing parents; true on success or when it exists. One trailing
// separator is removed from the caller's text.
bool FileM_CreateDirectoryTree(char* path);
// Deletes a folder with everything in it, never following symbolic links.
bool FileM_DeleteDirectoryTree(const char* path);
// Renames or moves a file or folder; 0 on success. An existing target is never replaced.
int FileM_Rename(const char* oldPath, const char* newPath);
char* FileM_GetCurrentDirectory();
// The temporary folder: the environment variable "temp", else "tmp", else the system's.
void FileM_InitTempDirectory();
char* FileM_GetTempDirectory();
// A new copy of an environment variable's value, or null when it is not set.
char* Env_GetVariable(const char* name);
