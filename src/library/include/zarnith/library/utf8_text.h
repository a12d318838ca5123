// How the whole program cuts UTF-8 text into characters. The length of a sequence is judged
// from its lead byte alone and continuation bytes are not checked, so malformed text is walked
// the same way everywhere. The helpers never allocate and never fail; a sequence cut short by
// the terminator ends at the terminator and is never read past it.
#pragma once

#include <cstdint>

// The code point at the cursor; the cursor moves past its sequence (one byte for a zero byte).
std::uint32_t UTF8_GetChar(const char** cursor);
std::uint32_t UTF8_PeekChar(const char* text);
// Writes 1 to 4 bytes (no terminator) and moves the cursor past them; bits above 20 are dropped.
void UTF8_PutChar(char** cursor, std::uint32_t c);
// The bytes UTF8_PutChar writes for c.
int UTF8_CharSize(std::uint32_t c);
// Characters before the terminator.
std::uint32_t UTF8_Length(const char* text);
// 0 when the first n characters agree, else the first differing code points' difference
// (a minus b; a text's end counts as code point 0).
int UTF8_CompareN(const char* a, const char* b, int n);
// 0 when the texts agree ignoring the case of ASCII letters; else a minus b of the code points
// as they stand where the texts part.
int UTF8_CompareNoCase(const char* a, const char* b);
// The first byte of the last character equal to c1 or c2, or null.
const char* UTF8_FindLastOf(const char* text, std::uint32_t c1, std::uint32_t c2);
