// The texture table: every image the core can draw lives on a page, addressed by its texture id
// (an index into the table; -1 is no texture). Pages come from the game data's TXTR entries or
// are made at run time; slots are never removed and a freed run-time slot is reused. Main thread.
#pragma once

#include <cstdint>
#include <unordered_set>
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

// One TPAG entry, read in place in the data file (sprites, fonts and embedded images point at
// them). `texture` holds the TXTR index until the TXTR reader makes it a texture id.
struct STexturePageEntry {
    std::int16_t x, y;          // source rectangle on the page
    std::int16_t w, h;          // source size
    std::int16_t xoffset, yoffset;  // drawn rectangle inside the full frame
    std::int16_t tw, th;        // target size
    std::int16_t ow, oh;        // full frame
    std::int16_t texture;
};
static_assert(sizeof(STexturePageEntry) == 22);

struct STextureTable {
    std::vector<STexturePage*> pages;  // owned; slots are never removed
    std::vector<int> txtrToId;         // texture id of each TXTR entry, built by the TXTR reader
    // Every texture-page entry the runtime read or made: script values that claim to be one are
    // looked up here and never dereferenced on trust.
    std::unordered_set<const STexturePageEntry*> entries;
    // Records still held at program end go with the table.
    ~STextureTable() {
        for (STexturePage* p : pages) delete p;
    }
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

// Whether image data lies inside the loaded game-data file; the data-file texture reader
// installs the test.
using TTextureGameDataTest = bool (*)(const void* pointer);
void Texture_SetGameDataTest(TTextureGameDataTest test);
// Whether the image blob of a destroyed texture is freed with it: not when it lies in the game
// data or the built-in image table, and not before the game-data test is installed (until then
// no blob of the program's own can exist).
bool Texture_OwnsImageData(const void* image);

// Null for an id out of range or a slot not in use.
STexturePage* Texture_Find(int id);
// Ready means the page holds its own texture. Starts loading an on-demand page (or its whole
// group) when implicit loading, force or the page's internal group allow; true when ready, or
// always with anyState.
bool Texture_EnsureLoaded(int id, bool anyState, bool force, bool synchronous, bool wholeGroup);
// The page to draw with: ready, or lent the fallback sprite's or fallback image's texture while its
// own loads; null when there is nothing to draw.
STexturePage* Texture_Get(int id, bool anyState = false, bool force = false, bool synchronous = false,
                          bool wholeGroup = true);
void Texture_Preload(int id);
void Texture_SetPriority(int id, int priority);
// The status of the page's group again (after a GPU copy was made or dropped).
void Texture_UpdateGroupStatus(int id);
// A page file loaded by the load manager: the page owns the texture, and the texture the bytes it
// decodes from (freed with it).
void Texture_AdoptFileTexture(STexturePage* page, STexture* texture, int width, int height);

// After the TXTR pages exist: each TPAG entry's TXTR index becomes its texture id ("what!!!!" for
// an index outside the pages) and the entry joins the registry.
void Texture_RemapEntries(STexturePageEntry* const* entries, int count);
void Texture_RegisterEntry(const STexturePageEntry* entry);
// What a script value names: a texture id whose page is in use, or a registered texture-page
// entry. Values are never dereferenced unless registered. False when it names neither.
struct STextureValue {
    int textureId = -1;                         // set for a texture id
    const STexturePageEntry* entry = nullptr;   // set for an entry
};
bool Texture_ResolveValue(std::int64_t value, STextureValue* out);
// Where an entry lies on its page: left, top, right, bottom texture coordinates, the x and y
// offsets, then the page size over the untrimmed size; 0, 0, 1, 1, 0, 0, 1, 1 without an entry
// or page.
void TPE_GetUVs(const STexturePageEntry* entry, double out[8]);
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
// The data file goes away: its pages (whose images live in it), the TXTR-index map, the entry
// registry, the texture groups and the embedded images go with it. Run-time pages stay.
void Texture_ForgetDataFile();
// Graphics start-up: forgets every record without touching back-end textures.
void Texture_ResetTable();
