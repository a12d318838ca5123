// Internal: small text helpers shared by the file modules.
#pragma once

#include <cstddef>

// Copies text into out when it fits with its terminator; otherwise leaves empty text.
bool Files_CopyInto(char* out, std::size_t outSize, const char* text);
// Writes folder (ending in "/") followed by rest into out; empty text and false when too long.
bool Files_JoinInto(char* out, std::size_t outSize, const char* folder, const char* rest);
