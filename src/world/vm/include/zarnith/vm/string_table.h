// The text tables that compiled code refers to by index: the game's string table (whose entries
// "push.s" turns into strings) and the remote debugger's expression strings. The game-data
// loader and the debugger install them; until then both are empty.
#pragma once

#include <cstdint>

// Entry i lies at base + offsets[i]: a u32 byte length, the text, and a zero byte. Installing a
// table lets go of the strings made from the previous one.
void VM_SetStringTable(const std::uint8_t* base, const std::uint32_t* offsets, int count);
// The text of entry i and its length, or null when i is outside the table.
const char* VM_GetString(int index, std::uint32_t* length = nullptr);
int VM_GetStringCount();
// The string value of entry i with one reference for the caller: made on first use and shared
// by every later use until another table is installed. Outside the table: a new empty string.
struct RefCountedString;
RefCountedString* VM_StringConstant(int index);

void VM_SetDebuggerStrings(const char* const* texts, int count);
// Null when i is outside the table or the entry is empty.
const char* VM_GetDebuggerString(int index);
