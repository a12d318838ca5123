// The start-up renaming of names holding "@": a file "a@b@c" in the game's folder becomes the
// file "c" in the folder "a/b", creating the folders. Games shipped through systems that keep
// no folders come flat this way. It runs only in the game's own folder, touches only regular
// files that the owner may write and that are not hidden, leaves alone any name with an empty,
// "." or ".." part, never follows a symbolic link and never replaces an existing file.
#pragma once

#include <string>
#include <vector>

// Splits a name at each "@" into its parts; false when the name holds no "@" or a part is
// empty, "." or "..".
bool AtName_Split(const char* name, std::vector<std::string>* parts);

// Renames every such file of the folder; returns how many were moved. Failures are skipped.
int Folders_ExpandAtNames(const char* folder);
