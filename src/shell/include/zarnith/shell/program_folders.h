// The executable's path and where the default game-data file is looked for. (The save area,
// the bundle and the game's folder are the file layer's: game_folders.h.)
#pragma once

#include <string>

// The executable's full path, computed once and kept for the process; empty when unknown.
const char* GetProgramPath();

// The default game-data file: "data.win" beside the program, else "data.win" in the working
// folder; the first that opens for reading, or empty.
std::string Program_FindDefaultDataFile();

// The path made absolute against the working folder, with "." and ".." folded; the path
// itself when it cannot be.
std::string Program_MakeAbsolute(const std::string& path);

// The folder part of a path, without the trailing "/" ("/" for the root, "." without any).
std::string Program_FolderOf(const std::string& path);
