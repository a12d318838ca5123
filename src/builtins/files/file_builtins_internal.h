// Internal: what the file, file-system and ini builtins share.
#pragma once

#include <cstddef>

inline constexpr std::size_t kFilePathMax = 2048;

// Maps a game file name as the lookups do: into the save area when the file is there, else into
// the bundle when it is there. False (and empty text) when it is in neither.
bool File_LookUp(const char* name, char* out, std::size_t outSize);

// Registrars and shut-down steps of the groups, called in order by File_InitFunctions and
// File_ShutDown.
void FileHandles_InitFunctions();
void FileHandles_ShutDown();
void FileSystem_InitFunctions();
void FileSystem_ShutDown();
void Ini_InitFunctions();
void Ini_ShutDown();
// JSON and CSV, the HTTP request builtins and zip archives.
void Json_InitFunctions();
void Http_InitFunctions();
void Zip_InitFunctions();
