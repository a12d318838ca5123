// Named images of the data file's EMBI chunk that the runtime itself uses: the particle shapes
// and the texture lent to pages still loading ("fallbacktexture").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SWadView;
struct STexturePageEntry;

struct SEmbeddedImage {
    const char* name = nullptr;               // in the data file
    STexturePageEntry* entry = nullptr;       // its TPAG entry; null for none
};

struct SEmbeddedImageTable {
    std::vector<SEmbeddedImage> images;       // chunk order
    const SEmbeddedImage* fallback = nullptr; // first image whose name holds "fallbacktexture"
};
extern SEmbeddedImageTable g_EmbeddedImages;

// EMBI chunk reader (loader signature): version 1 only; entries must be TPAG entries.
bool EMBI_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);
void Texture_FindFallback();
// Exact name, or the first name containing it with substring set; null when none.
const SEmbeddedImage* EMBI_Find(const char* name, bool substring);
void EMBI_FreeAll();
