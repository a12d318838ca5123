// The texture table: every image the core can draw lives on a page, addressed by its texture id
// (an index into the table; -1 is no texture). Pages come from the game data's TXTR entries or
// are made at run time; slots are never removed and a freed run-time slot is reused. Main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "zarnith/graphics/texture_record.h"

class CBitmap32;

struct STexturePage {
    STexture* texture = nullptr;  // back-end texture; null without an image; may be lent (borrowed)
    std::int16_t width = 0;       // of the image
    std::int16_t height = 0;
    float texelWidth = 0.0f;      // 1 / textureWidth
    float texelHeight = 0.0f;     // 1 / textureHeight
    std::int16_t textureWidth = 0;   // of the back-end texture
    std::int16_t textureHeight = 0;
    std::int32_t mipLevels = 0;      // of the TXTR entry; 0 none
    std::int32_t txtrIndex = -1;     // TXTR entry it came from; -1 made at run time
    std::int32_t fileNumber = 0;     // external file number of the TXTR entry
    std::int32_t group = -1;         // texture group listing the page; -1 none
    std::int32_t loadError = 0;      // -1 after its file failed to load
    std::uint8_t inUse = 0;
    std::uint8_t borrowed = 0;       // `texture` is lent, not owned
    std::uint8_t internalGroup = 0;  // its group's name begins with "__QV__"
};

// Where one image lies on its page (TPAG entries, read in place in the game data; the texture
// field holds the page's texture id once the pages are made). Drawing writes 1 into a zero tw or th.
struct STexturePageEntry {
    std::int16_t x, y;              // the image's rectangle on the page (source)
    std::int16_t w, h;
    std::int16_t xoffset, yoffset;  // the drawn (trimmed) rectangle inside the full frame (target)
    std::int16_t tw, th;
    std::int16_t ow, oh;            // the full frame
    std::int16_t texture;
};

struct STextureTable {
    std::vector<STexturePage*> pages;  // owned; slots are never removed
    std::vector<int> txtrToId;         // texture id of each TXTR entry, built by the TXTR reader
    std::vector<const STexturePageEntry*> entries;  // every TPAG entry of the game data, for address checks
};
extern STextureTable g_TextureTable;

// One TXTR entry, as the data file holds it (image null when stored outside the file).
struct STXTREntry {
    std::uint32_t flags = 0;         // bit 0: may be reduced by the texture global scale
    std::uint32_t mipLevels = 0;
    const std::uint8_t* image = nullptr;
    std::uint32_t imageSize = 0;
    std::int32_t width = 0;          // read as s16, for pages without an image
    std::int32_t height = 0;
    std::int32_t fileNumber = 0;
};

int Texture_CreateFromTXTR(const void* image, int size, bool scalable);
// Makes the page of TXTR entry index (in file order) and records it in the TXTR-index map.
int Texture_LoadTXTREntry(int index, const STXTREntry& entry);
// Raw 32-bit pixels when size is width x height x 4, else an image file.
int Texture_CreateFromImageData(int width, int height, const void* data, int size);
int Texture_CreateFromBitmap32(const CBitmap32* bitmap);
// Surface formats 1 and 2 ask for back-end formats 12 and 13. Render targets get a depth buffer
// while depthBuffers is set.
int Texture_CreateRenderTarget(int width, int height, bool renderTarget, bool unused, int format,
                               bool depthBuffers = true);
// White with one alpha byte per pixel (font glyph pages); -1 when the pixels cannot be written.
int Texture_CreateFromAlpha8(int width, int height, const std::uint8_t* alpha);
int Texture_AddBackendTexture(STexture* texture, int width, int height);
int Texture_CreateFromImageBlob(const void* image, int size);

// Null for an id out of range or a slot not in use.
STexturePage* Texture_Find(int id);
// The page to draw with: ready pages only until the texture-load manager exists.
STexturePage* Texture_Get(int id);
// Whether an address a script handed over is one of the table's page entries.
const STexturePageEntry* Texture_FindPageEntry(std::int64_t address);
// The page's own texture (null when there is none or it is only lent).
STexture* Texture_GetBackend(int id);
// The image's extent in texture coordinates; 1 without a page.
float Texture_GetWidthUV(int id);
float Texture_GetHeightUV(int id);

// A run-time page gives its slot back; a TXTR page keeps its slot and sizes, without its image.
// A lent texture is never destroyed.
void Texture_Free(int id);
void Texture_FreeAll();
// Drops the GPU copies of all textures (all) or of those not kept; they are made again when next
// drawn.
void Texture_FlushAll(bool all);
// Graphics start-up: forgets every record without touching back-end textures.
void Texture_ResetTable();
