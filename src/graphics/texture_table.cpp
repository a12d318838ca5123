/*
 * Keeps a table of texture pages addressed by integer id, each pairing a back-end texture with its
 * image size, texture size and texel scale. The creation functions build a back-end texture and
 * hand it to Attach, which takes a slot and returns the id. Lookups go through Texture_Get, which
 * asks Texture_EnsureLoaded to queue or run a load and, if the page is still not ready, lends it a
 * fallback texture. Data-file pages also have an index map, used to turn file texture indices in
 * page entries into ids. The table is global: load the file's textures first, then remap its
 * entries, and free textures before resetting.
 */
#include "zarnith/graphics/texture_table.h"

#include <algorithm>

#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/bitmap32.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/embedded_images.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/texture_groups.h"

STextureTable g_TextureTable;

namespace {

// The sign test comes first because a negative id cast to size_t would become a huge index.
bool Valid(int id) {
    return id >= 0 && std::size_t(id) < g_TextureTable.pages.size() && g_TextureTable.pages[std::size_t(id)];
}

// The lowest free slot, cleared; the table grows by one when every slot is in use.
int AllocSlot() {
    // The slot is not marked in use here, so a second call before the caller sets inUse would
    // return the same one. Pages are held by pointer, so growing the vector does not move pages
    // that callers already point to.
    std::vector<STexturePage*>& pages = g_TextureTable.pages;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!pages[i]->inUse) {
            *pages[i] = STexturePage();
            return int(i);
        }
    }
    pages.push_back(new STexturePage);
    return int(pages.size() - 1);
}

// Fills a new slot for a back-end texture: image sizes as given, texture sizes and texels from it.
int Attach(STexture* texture, int width, int height, int textureWidth, int textureHeight) {
    const int id = AllocSlot();
    STexturePage* p = g_TextureTable.pages[std::size_t(id)];
    p->texture = texture;
    p->width = std::int16_t(width), p->height = std::int16_t(height);
    p->textureWidth = std::int16_t(textureWidth), p->textureHeight = std::int16_t(textureHeight);
    // A zero size gives a scale of 1 instead of a division by zero; 256 texels give 1/256.
    p->texelWidth = textureWidth ? 1.0f / float(textureWidth) : 1.0f;
    p->texelHeight = textureHeight ? 1.0f / float(textureHeight) : 1.0f;
    p->inUse = 1;
    p->borrowed = 0;
    if (texture) texture->textureId = id;
    return id;
}

}  // namespace

int Texture_CreateFromTXTR(const void* image, int size, bool scalable) {
    // Missing or undecodable data still yields a valid id, on a 1x1 page with no texture, where
    // the other creators return -1. Texture_LoadTXTREntry relies on this, since it indexes the
    // table with the result unchecked.
    if (!image) return Attach(nullptr, 1, 1, 1, 1);
    STextureInfo info;
    STexture* t = GR_D3D_CreateTextureFromImage(image, size, &info, kTexFormatRGBA, scalable);
    if (!t) return Attach(nullptr, 1, 1, 1, 1);
    return Attach(t, info.width, info.height, info.width, info.height);
}

int Texture_LoadTXTREntry(int index, const STXTREntry& e) {
    const int id = Texture_CreateFromTXTR(e.image, int(e.imageSize), (e.flags & 1) != 0);
    std::vector<int>& map = g_TextureTable.txtrToId;
    if (index >= 0) {
        // Gaps are filled with -1: index 5 on an empty map grows it to 6 slots, with 0 to 4
        // unmapped.
        if (map.size() <= std::size_t(index)) map.resize(std::size_t(index) + 1, -1);
        map[std::size_t(index)] = id;
    }
    STexturePage* p = g_TextureTable.pages[std::size_t(id)];
    p->txtrIndex = index;
    p->fileNumber = e.fileNumber;
    p->mipLevels = std::int32_t(e.mipLevels);
    if (!p->texture) {
        p->width = p->textureWidth = std::int16_t(e.width);
        p->height = p->textureHeight = std::int16_t(e.height);
        p->texelWidth = p->textureWidth ? 1.0f / float(p->textureWidth) : 1.0f;
        p->texelHeight = p->textureHeight ? 1.0f / float(p->textureHeight) : 1.0f;
    } else if (e.mipLevels) {
        p->texture->flags |= kTexMipmapMark;
        p->texture->mipCount = std::int32_t(e.mipLevels);
    }
    return id;
}

int Texture_CreateFromImageData(int width, int height, const void* data, int size) {
    STextureInfo info;
    // A size of exactly four bytes per pixel means raw pixels, for example 8192 for 64x32; any
    // other size is decoded as an image. The product is formed in 64 bits so large dimensions do
    // not overflow int.
    STexture* t = std::int64_t(size) == std::int64_t(width) * height * 4
                      ? GR_D3D_CreateTextureFromPixels(data, width, height, &info)
                      : GR_D3D_CreateTextureFromImage(data, size, &info, kTexFormatRGBA, false);
    if (!t) return -1;
    return Attach(t, width, height, info.width, info.height);
}

int Texture_CreateFromBitmap32(const CBitmap32* bitmap) {
    if (!bitmap) return -1;
    const int w = bitmap->GetWidth(), h = bitmap->GetHeight();
    return Texture_CreateFromImageData(w, h, bitmap->GetPixelBuffer()->pixels, w * h * 4);
}

int Texture_CreateRenderTarget(int width, int height, bool renderTarget, bool, int format, bool depthBuffers) {
    const std::uint32_t flags =
        renderTarget ? kTexCreateRenderTarget | (depthBuffers ? kTexCreateDepth : 0u) : 0u;
    const int backendFormat = format == 1 ? 12 : format == 2 ? 13 : kTexFormatRGBA;
    STexture* t = GR_D3D_CreateTexture(width, height, 0, flags, backendFormat);
    if (!t) return -1;
    // The requested size and the size the back end reports are kept apart, so the UV getters can
    // tell how much of the texture the image covers.
    return Attach(t, width, height, t->width, t->height);
}

int Texture_CreateFromAlpha8(int width, int height, const std::uint8_t* alpha) {
    if (width <= 0 || height <= 0 || !alpha) return -1;
    std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height));
    // The colour is white and the coverage goes into the top byte, so an alpha of 0x80 becomes
    // 0x80FFFFFF.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFFFFFFu | (std::uint32_t(alpha[i]) << 24);
    STexture* t = GR_D3D_CreateTexture(width, height, 0, 0, kTexFormatRGBA);
    const int id = Attach(t, width, height, t->width, t->height);
    STexturePage* p = Texture_Find(id);
    if (!p || !GR_D3D_SetTextureData(p->texture, 0, width, height, pixels.data())) {
        Texture_Free(id);
        return -1;
    }
    return id;
}

int Texture_AddBackendTexture(STexture* texture, int width, int height) {
    return Attach(texture, width, height, width, height);
}

int Texture_CreateFromImageBlob(const void* image, int size) {
    STextureInfo info;
    STexture* t = GR_D3D_CreateTextureFromImage(image, size, &info, kTexFormatRGBA, false);
    if (!t) return -1;
    return Attach(t, info.width, info.height, info.width, info.height);
}

namespace {
TTextureGameDataTest g_gameDataTest = nullptr;  // the loaded game data's bounds, from its reader
}  // namespace

void Texture_SetGameDataTest(TTextureGameDataTest test) { g_gameDataTest = test; }

bool Texture_OwnsImageData(const void* image) {
    // Until a bounds test is installed the answer is false, so image data is not taken as owned
    // merely because its origin is unknown.
    return image && g_gameDataTest && !g_gameDataTest(image) && !BuiltinImage_Contains(image);
}

STexturePage* Texture_Find(int id) {
    if (!Valid(id)) return nullptr;
    STexturePage* p = g_TextureTable.pages[std::size_t(id)];
    return p->inUse ? p : nullptr;
}

namespace {

// A borrowed texture does not count, so a page showing a fallback still gets its own load
// requested.
bool Ready(const STexturePage* p) { return p->texture && !p->borrowed; }

// Lends the lender page's own texture to p; false when the lender has none.
bool Lend(STexturePage* p, int lenderId, bool anyState) {
    // This calls Texture_EnsureLoaded and not Texture_Get, so a lender that fails to load does not
    // go looking for a fallback itself.
    if (lenderId < 0 || !Texture_EnsureLoaded(lenderId, anyState, true, false, false)) return false;
    const STexturePage* lender = Texture_Find(lenderId);
    // With anyState set, the call above can succeed before the lender has a texture. Requiring
    // Ready also prevents lending a texture that is itself borrowed.
    if (!lender || !Ready(lender)) return false;
    p->texture = lender->texture;
    p->borrowed = 1;
    return true;
}

}  // namespace

// Returns true when the page has its own texture, when its whole group is marked loaded, or, with
// anyState, as soon as the id is valid. A true result under anyState therefore does not promise a
// texture.
bool Texture_EnsureLoaded(int id, bool anyState, bool force, bool synchronous, bool wholeGroup) {
    STexturePage* p = Texture_Find(id);
    if (!p) return false;
    TextureLoadManager* m = g_pTextureLoadManager;
    // With no manager, or when neither the caller, the page nor the manager's implicit loading
    // asks for a load, this only reports the current state.
    if (!m || !(force || p->internalGroup || m->implicitLoading)) return anyState || Ready(p);
    const bool async = !synchronous && m->asynchronous;
    if (wholeGroup && p->group >= 0 && std::size_t(p->group) < g_TextureGroups.groups.size() &&
        g_TextureGroups.groups[std::size_t(p->group)].loadType == 1) {
        if (g_TextureGroups.groups[std::size_t(p->group)].loaded) return true;
        {
            CMutexGuard lock(m->mutex);
            // A request already pending for the group is not queued twice. The lock covers just
            // this lookup and is released before RequestGroup runs.
            if (m->FindGroupRequest(p->group, true) >= 0) return anyState || Ready(p);
        }
        m->RequestGroup(p->group, true, async);
        return anyState || Ready(Texture_Find(id));
    }
    if (Ready(p)) return true;
    {
        CMutexGuard lock(m->mutex);
        if (m->FindPageRequestForTexture(id)) return anyState;
    }
    m->RequestPage(id, true, async);
    // Looked up again because the page's state may have changed during the request; a synchronous
    // load can be complete by now.
    p = Texture_Find(id);
    return anyState || (p && Ready(p));
}

// May return a page whose texture is borrowed, or with anyState one with no texture, so callers
// needing the page's own texture must check. The fallback sprite is tried before the embedded
// image, and null means neither could be lent.
STexturePage* Texture_Get(int id, bool anyState, bool force, bool synchronous, bool wholeGroup) {
    STexturePage* p = Texture_Find(id);
    if (!p) return nullptr;
    if (Texture_EnsureLoaded(id, anyState, force, synchronous, wholeGroup)) return p;
    if (Ready(p)) {
        DEBUG_CONSOLE("State error for texture %d\n", id);
        return p;
    }
    TextureLoadManager* m = g_pTextureLoadManager;
    if (m && m->fallbackSprite >= 0 && m->fallbackSpriteTexture) {
        if (Lend(p, m->fallbackSpriteTexture(m->fallbackSprite), true)) return p;
    }
    const SEmbeddedImage* fallback = g_EmbeddedImages.fallback;
    if (fallback && fallback->entry && Lend(p, fallback->entry->texture, false)) return p;
    return nullptr;
}

void Texture_Preload(int id) {
    // The first call does not force, so a page that is not ready and may not load implicitly is
    // left alone.
    if (!Texture_EnsureLoaded(id, false, false, false, true)) return;
    STexturePage* p = Texture_Get(id, false, true, false, true);
    // Ready is tested again because a loaded group or a lent fallback can get this far without the
    // page owning a texture.
    if (p && Ready(p)) GR_D3D_PreloadTexture(p->texture);
}

void Texture_SetPriority(int id, int priority) {
    STexturePage* p = Texture_Get(id);
    // The Ready test keeps the priority from landing on a lender's texture.
    if (p && Ready(p)) GR_D3D_SetTexturePriority(p->texture, priority);
}

void Texture_UpdateGroupStatus(int id) {
    if (const STexturePage* p = Texture_Find(id)) TextureGroup_UpdateStatus(p->group);
}

// The old pointer is replaced without being freed, which suits an empty or borrowing page; a page
// owning a texture must release it first. Clearing borrowed makes Texture_Free responsible for the
// new one.
void Texture_AdoptFileTexture(STexturePage* p, STexture* texture, int width, int height) {
    p->texture = texture;
    p->borrowed = 0;
    p->loadError = 0;
    p->width = p->textureWidth = std::int16_t(width);
    p->height = p->textureHeight = std::int16_t(height);
    p->texelWidth = width ? 1.0f / float(width) : 1.0f;
    p->texelHeight = height ? 1.0f / float(height) : 1.0f;
}

// Rewrites each entry's file index into a table id in place, so it must run after the textures are
// loaded and once per entry; a second pass would read the id as an index. If index 1 maps to id 4,
// an entry holding 1 ends up holding 4. Out-of-range entries keep their value but are still
// registered.
void Texture_RemapEntries(STexturePageEntry* const* entries, int count) {
    const std::vector<int>& map = g_TextureTable.txtrToId;
    for (int i = 0; i < count; ++i) {
        STexturePageEntry* e = entries[i];
        if (!e) continue;
        const int b = e->texture;
        if (b >= 0 && std::size_t(b) < map.size()) e->texture = std::int16_t(map[std::size_t(b)]);
        else DEBUG_CONSOLE("what!!!!\n");
        g_TextureTable.entries.insert(e);
    }
}

void Texture_RegisterEntry(const STexturePageEntry* entry) {
    if (entry) g_TextureTable.entries.insert(entry);
}

// A value below the slot count is taken as an id, anything else as an entry address. With 10
// slots, 7 is an id and fails if that slot is free, while 12 is looked up as a pointer. The
// address is compared with the registered set and not dereferenced.
bool Texture_ResolveValue(std::int64_t value, STextureValue* out) {
    *out = STextureValue();
    const std::uint64_t slots = g_TextureTable.pages.size();
    if (value >= 0 && std::uint64_t(value) < slots) {
        if (!Texture_Find(int(value))) return false;
        out->textureId = int(value);
        return true;
    }
    if (value == 0 || value == -1) return false;
    const auto* e = reinterpret_cast<const STexturePageEntry*>(static_cast<std::uintptr_t>(value));
    if (!g_TextureTable.entries.count(e)) return false;
    out->entry = e;
    return true;
}

STexture* Texture_GetBackend(int id) {
    STexturePage* p = Texture_Get(id);
    return p && !p->borrowed ? p->texture : nullptr;
}

float Texture_GetWidthUV(int id) {
    const STexturePage* p = Texture_Get(id);
    // The fraction of the texture that the image covers: a 300-wide image on a 512-wide texture
    // gives about 0.586.
    return p ? float(p->width) * p->texelWidth : 1.0f;
}

float Texture_GetHeightUV(int id) {
    const STexturePage* p = Texture_Get(id);
    return p ? float(p->height) * p->texelHeight : 1.0f;
}

void Texture_Free(int id) {
    STexturePage* p = Texture_Find(id);
    if (!p) return;
    // A borrowed texture belongs to the lender's page, so freeing it here would leave that page
    // with a dead pointer.
    if (p->texture && !p->borrowed) {
        GR_D3D_FreeSurface(p->texture);
        p->texture = nullptr;
    }
    TextureGroup_UpdateStatus(p->group);
    // Data-file pages keep their slot, so their ids stay valid in the map and the page can be
    // loaded again; other slots become reusable.
    if (p->txtrIndex == -1) p->inUse = 0;
}

void Texture_FreeAll() {
    // This must precede the reset, which deletes the pages without freeing any surfaces.
    for (std::size_t i = 0; i < g_TextureTable.pages.size(); ++i) Texture_Free(int(i));
    Texture_ResetTable();
}

void Texture_ForgetDataFile() {
    for (STexturePage* p : g_TextureTable.pages) {
        if (!p->inUse || p->txtrIndex == -1) continue;
        if (p->texture && !p->borrowed) GR_D3D_FreeSurface(p->texture);
        *p = STexturePage();
    }
    // Run-time pages lent a data-file texture lose it with the file.
    for (STexturePage* p : g_TextureTable.pages)
        if (p->borrowed) p->texture = nullptr, p->borrowed = 0;
    // Both lookups refer to the old file. A stale entry address left in the set would still be
    // accepted by Texture_ResolveValue.
    g_TextureTable.txtrToId.clear();
    g_TextureTable.entries.clear();
    TextureGroup_FreeAll();
    EMBI_FreeAll();
    if (g_pTextureLoadManager) g_pTextureLoadManager->CancelAllRequests();
}

void Texture_FlushAll(bool all) { GR_D3D_FlushTextures(all); }

void Texture_ResetTable() {
    // The table owns its pages through raw pointers, so page pointers obtained earlier are invalid
    // after this.
    for (STexturePage* p : g_TextureTable.pages) delete p;
    g_TextureTable = STextureTable();
}

// Writes left, top, right and bottom UVs, then the x and y offsets, then the ratios of w to ow and
// h to oh. With x 64, tw 32 and a 256-wide texture, left is 0.25 and right 0.375.
void TPE_GetUVs(const STexturePageEntry* entry, double out[8]) {
    const double none[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    // The defaults, covering the full texture, are written first, so a null entry or unavailable
    // page still leaves usable values.
    std::copy(none, none + 8, out);
    if (!entry) return;
    const STexturePageEntry& e = *entry;
    const STexturePage* p = Texture_Get(e.texture);
    if (!p) return;
    const float tw = 1.0f / float(p->textureWidth), th = 1.0f / float(p->textureHeight);
    out[0] = float(e.x) * tw;
    out[1] = float(e.y) * th;
    out[2] = float(e.x + e.tw) * tw;
    out[3] = float(e.y + e.th) * th;
    out[4] = e.xoffset;
    out[5] = e.yoffset;
    out[6] = e.ow ? double(e.w) / e.ow : 1.0;
    out[7] = e.oh ? double(e.h) / e.oh : 1.0;
}
