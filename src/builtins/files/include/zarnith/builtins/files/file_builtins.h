// The file builtins: text and binary files by id, the file system (tests, copies, folders,
// searches, file names, the command line and the environment) and the current ini file.
#pragma once

#include <string>
#include <vector>

// Registers the builtins in their fixed order and empties the file tables.
void File_InitFunctions();
// Writes back and closes every file still open (binary files, text files open for writing) and
// the current ini when it changed; ends the file search.
void File_ShutDown();

// The command-line tokens parameter_count and parameter_string hand out, the program's path
// first; the shell owns them. None installed reads as no tokens.
void Parameter_SetArguments(const std::vector<std::string>* arguments);
int Parameter_GetCount();
// A new memory-manager copy of token index, or null when out of range.
char* Parameter_GetString(int index);

// New memory-manager texts: the name after the last separator, the extension from the last dot
// (dot included, "" without one), the drive part ("" here: paths have no drives).
char* FileName_GetName(const char* path);
char* FileName_GetExtension(const char* path);
char* FileName_GetDrive(const char* path);
