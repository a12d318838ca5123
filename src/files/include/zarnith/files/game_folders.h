// Where the running game lives, as the file sandbox needs it: the bundle folder beside the
// game-data file, the working folder, and the per-game save area. The shell fills these in as it
// loads the game-data file.
#pragma once

// The game-data file; the bundle folder and the working folder are its folder.
void GameFolders_SetDataFile(const char* path);
// The game's name from the general header; it names the save area.
void GameFolders_SetGameName(const char* name);
// Set from the options flags: unmapped paths are used as they are instead of being refused.
void GameFolders_SetSandboxOff(bool off);
bool GameFolders_IsSandboxOff();
// Forgets everything above and the cached save area (relaunch with another game, tests).
void GameFolders_Reset();

// The bundle folder with one trailing "/"; "" until the game-data file is known.
const char* GetGameDirectory();
// The working folder (the game-data file's folder with its trailing "/"); "" when unset.
const char* GetWorkingDirectory();
// The save area: $XDG_DATA_HOME (when absolute, else ~/.local/share) followed by the game's name
// and "/". Computed once and cached. "" while the game's name is empty or unsafe as a folder
// name (separators, "..", ":", control characters), or when no home folder is known.
const char* GetSavePrePend();
// True when the game has no name at all: its save area stays empty and the working folder takes
// its place for the save mapping. An unsafe name or an unknown home refuses every save mapping.
bool GameFolders_SavesInWorkingFolder();
// The save area for the crash report: the cached text when known, else computed into a buffer of
// its own without the lock (the crashed thread may hold it) and without the log line.
const char* SavePrePend_ForCrash();
