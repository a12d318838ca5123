// Lexical path handling for game file names. Games name files with "\" or "/"; both separate
// components here, and the file system is never consulted (links are not resolved).
#pragma once

#include <cstddef>

// Makes name absolute against base (an absolute folder; ignored when the name is absolute) and
// folds "." and ".." parts; ".." at the root stays at the root. The result uses "/" only, has no
// repeated separators, and keeps one trailing "/" when the name ended with a separator. False
// (and empty text) when the result does not fit or the arguments are missing.
bool Path_Normalise(char* out, std::size_t outSize, const char* base, const char* name);

// When path lies inside folder (equal to it, or continuing with a separator after it), the index
// in path where the part below the folder starts, past the separator; otherwise -1. A trailing
// separator on folder is ignored, so "/g/foo" and "/g/foo/" both admit "/g/foo/x" but not
// "/g/foobar". Case-sensitive.
long Path_MatchFolder(const char* path, const char* folder);
