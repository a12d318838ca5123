// The LANG chunk: per language a name, a region and one text per entry name.
#pragma once

#include <cstdint>
#include <vector>

struct SWadView;

struct SLanguage {
    const char* name;
    const char* region;
    std::vector<const char*> texts;  // one per entry name; null for offset 0
};

struct SLanguages {
    std::vector<const char*> entryNames;
    std::vector<SLanguage> languages;
    int current = -1;
};

extern SLanguages g_Languages;

// body: file offset into the loaded file. False with an error reported when the tables do not
// fit the chunk.
bool LANG_Load(std::uint32_t body, std::uint32_t size, const SWadView& file);
void Languages_Free();
