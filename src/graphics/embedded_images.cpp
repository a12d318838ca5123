/*
 * Reads a table of named images from a file chunk and looks them up by name. EMBI_Load fills the
 * table; Texture_FindFallback must follow once the texture table is complete, to drop unknown
 * entries and choose the fallback. Entries point into the file's bytes, which must outlive the
 * table.
 */
#include "zarnith/graphics/embedded_images.h"

#include <cstring>

#include "zarnith/foundation/wad_reader.h"
#include "zarnith/graphics/texture_table.h"

SEmbeddedImageTable g_EmbeddedImages;

bool EMBI_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    if (size < 8 || !file.Has(body, 8)) {
        error = "too short";
        return false;
    }
    if (file.U32(body) != 1) {
        error = "version " + std::to_string(file.U32(body)) + " is not known";
        return false;
    }
    const std::uint32_t count = file.U32(body + 4);
    // Dividing avoids an overflow that count * 8 could cause. A size of 24 allows (24 - 8) / 8 = 2
    // images.
    if (count > (size - 8) / 8) {
        error = "count " + std::to_string(count) + " does not fit the chunk";
        return false;
    }
    std::vector<SEmbeddedImage> images(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        images[i].name = file.Text(file.U32(body + 8 + 8 * i));
        const std::uint32_t at = file.U32(body + 12 + 8 * i);
        // An offset of zero leaves the image with its name but no entry.
        if (at == 0) continue;
        // Read in place; whether it is one of the TPAG chunk's entries is known once every chunk
        // is read (Texture_FindFallback).
        if (!file.Has(at, sizeof(STexturePageEntry)) || at % 2 != 0) {
            error = "image " + std::to_string(i) + " names no texture-page entry";
            return false;
        }
        images[i].entry = reinterpret_cast<STexturePageEntry*>(file.data + at);
    }
    // The table is replaced only after every image has passed, so a failed load keeps the previous
    // one.
    g_EmbeddedImages.images = std::move(images);
    g_EmbeddedImages.fallback = nullptr;
    return true;
}

void Texture_FindFallback() {
    // An entry the TPAG chunk does not hold was never given a texture id: no image there.
    for (SEmbeddedImage& image : g_EmbeddedImages.images)
        if (image.entry && !g_TextureTable.entries.count(image.entry)) image.entry = nullptr;
    g_EmbeddedImages.fallback = EMBI_Find("fallbacktexture", true);
}

// The first match wins. The pointer leads into the table and ends with the next load or free.
const SEmbeddedImage* EMBI_Find(const char* name, bool substring) {
    if (!name) return nullptr;
    for (const SEmbeddedImage& image : g_EmbeddedImages.images) {
        if (!image.name) continue;
        if (substring ? std::strstr(image.name, name) != nullptr : std::strcmp(image.name, name) == 0) return &image;
    }
    return nullptr;
}

void EMBI_FreeAll() { g_EmbeddedImages = SEmbeddedImageTable(); }
