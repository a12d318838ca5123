// Unicode questions of the script runtime: which characters count as white space around
// numbers in text, and how texts are walked character by character.
#pragma once

#include <cstdint>

// White space as the number reader sees it (see unicode_tables.cpp for the exact set).
bool Unicode_IsWhiteSpace(std::uint32_t c);

// Decodes one UTF-8 character at p, trusting the lead byte for the length, and returns the
// position after it. The walk never steps over a zero byte: a sequence cut short by the end of
// the text yields what was read so far and stops at the terminator.
const char* Unicode_DecodeUtf8(const char* p, std::uint32_t* c);

// Simple case mappings from the Unicode tables, the same whatever the process locale: the
// string builtins map text on the main thread while workers read numbers, so nothing here may
// depend on or change locale state. A code point without a mapping comes back unchanged.
std::uint32_t Unicode_ToLower(std::uint32_t c);
std::uint32_t Unicode_ToUpper(std::uint32_t c);
