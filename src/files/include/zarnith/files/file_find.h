// File search and attribute queries behind the game's file builtins. Attribute bits are the ones
// game code knows: 0x01 read-only, 0x02 hidden, 0x04 system, 0x10 folder, 0x20 archive; nothing
// outside 0x37 is ever reported. Here a name beginning with "." counts as hidden, a file the
// owner may not write as read-only, and every plain file carries the archive bit.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>

inline constexpr int kFileAttrReadOnly = 0x01;
inline constexpr int kFileAttrHidden = 0x02;
inline constexpr int kFileAttrSystem = 0x04;
inline constexpr int kFileAttrDirectory = 0x10;
inline constexpr int kFileAttrArchive = 0x20;
inline constexpr int kFileAttrMask = 0x37;

// The names of one search, in the order found; each a memory-manager copy owned by the list.
struct SFileFindList {
    std::int32_t index = 0;   // the name handed out last
    std::int32_t count = 0;   // names held
    std::int32_t capacity = 0;
    char** names = nullptr;
    // The listed names (viewing the copies above), so that a folder of many thousand names is
    // not searched once per name.
    std::unordered_set<std::string_view> listed;

    // Appends a copy unless the name is "." or ".." or already listed (exact bytes).
    void AddUnique(const char* name);
    // Frees every name; index and count return to 0.
    void Clear();
};

// Lists the entries matching each mapped pattern (a folder path ending in a name that may hold
// "*" and "?", matched ignoring ASCII case), the save-area pattern first. A folder is taken only
// when the mask has 0x10; anything else when the mask has no other bit, else when it shares one
// of them. Either pattern may be empty (searched nowhere).
void File_FindAll(SFileFindList* list, const char* savePattern, const char* bundlePattern, double mask);

// The attribute bits of a game file name: its save-area copy, else its bundle copy; 0 when
// neither exists.
int File_GetAttributes(const char* name);
