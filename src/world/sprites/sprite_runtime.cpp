// Sprites made and changed while the game runs: image files cut into strips, surface grabs,
// copies, merges and alpha transfers, and the read-back of data-file frames that copying needs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/text_copy.h"
#include "zarnith/graphics/bitmap.h"
#include "zarnith/graphics/bitmap32.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/image_codec.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/sprites/skeleton_sprite.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/sprites/vector_sprite.h"

// Turns encoded images, raw pixels, bitmaps and other sprites into CBitmap32 frames, then derives
// textures, page entries, bounding box and masks from them. A local image file passes through
// LoadFromFile, a check of its leading bytes, a decoder and LoadFromPixels to LoadStrip, which
// cuts the frames. The Sprite_ functions share g_SpriteTable, where sprites and names run in
// parallel by index and byName leads from a name back to its index. Textures must be made before
// page entries, because entries store texture ids. A URL load only queues a request, which
// Sprite_FillFromDownload completes later.
SSpriteDownloads g_SpriteDownloads;

namespace {

bool IsUrl(const char* name) {
    return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0;
}

// Owned entries leave the global texture table before they are deleted, so the table keeps no
// dangling pointers. Entries that are not owned are shared with others, so only this sprite's
// pointer array is freed.
void FreeEntries(CSprite& s) {
    if (s.m_tpe && s.m_ownsTPE)
        for (int i = 0; i < s.m_numOwnedTPE; ++i) {
            g_TextureTable.entries.erase(s.m_tpe[i]);
            delete s.m_tpe[i];
        }
    delete[] s.m_tpe;
    s.m_tpe = nullptr;
    s.m_ownsTPE = false;
    s.m_numOwnedTPE = 0;
}

// Step 3 of making a frame: the alpha kept (background removed only when asked), or an opaque
// copy that is then processed.
CBitmap32* FrameFromBitmap(IBitmap* bitmap, bool transparent, bool smooth, bool keepAlpha) {
    auto* frame = new CBitmap32();
    frame->InitFromTBitmapChoice(bitmap, transparent, smooth, keepAlpha);
    return frame;
}

// Appends frames to the bitmap array.
void AppendBitmaps(CSprite& s, CBitmap32* const* add, int count) {
    // Only pointers move: the sprite takes over the bitmaps in add, while the add array itself
    // stays with the caller. m_numFrames is not touched, so callers set it afterwards.
    auto** grown = new CBitmap32*[static_cast<std::size_t>(s.m_numBitmaps) + count];
    for (int i = 0; i < s.m_numBitmaps; ++i) grown[i] = s.m_bitmaps[i];
    for (int i = 0; i < count; ++i) grown[s.m_numBitmaps + i] = add[i];
    delete[] s.m_bitmaps;
    s.m_bitmaps = grown;
    s.m_numBitmaps += count;
}

// The order matters: CreateTexturePageEntries copies the ids that CreateTextures has just stored.
// The sprite's size, flags and frame count must be set before this runs.
void RebuildFrames(CSprite& s) {
    s.CreateTextures();
    s.CreateTexturePageEntries();
    s.ComputeBoundingBox();
    s.GenerateMasks();
}

// Appends a slot named "__newsprite<index>" holding an empty sprite; the name joins the map
// only when asked (a load that may still fail adds it afterwards).
int AppendSlot(bool mapName) {
    // The index is the table size before the push. Names and sprites grow together, so one index
    // serves both.
    const int index = static_cast<int>(g_SpriteTable.sprites.size());
    char name[32];
    std::snprintf(name, sizeof name, "__newsprite%d", index);
    g_SpriteTable.names.push_back(Text_NewCopy(name));
    g_SpriteTable.sprites.push_back(new CSprite());
    if (mapName) g_SpriteTable.byName[name] = index;
    return index;
}

// Undoes AppendSlot for a load that failed: the table is as it was.
void DropLastSlot() {
    delete g_SpriteTable.sprites.back();
    g_SpriteTable.sprites.pop_back();
    const char* name = g_SpriteTable.names.back();
    auto it = g_SpriteTable.byName.find(name);
    // The name is unmapped only if it leads to this slot, since another sprite may hold the same
    // name in the map. After the pop the table size equals the dropped index: with 8 sprites, slot
    // 7 goes and the size becomes 7.
    if (it != g_SpriteTable.byName.end() && it->second == static_cast<int>(g_SpriteTable.sprites.size()))
        g_SpriteTable.byName.erase(it);
    // The text is freed last because the lookup above still reads it.
    delete[] g_SpriteTable.names.back();
    g_SpriteTable.names.pop_back();
}

// The sprite borrows the table's name text and holds no copy, so the text must outlive the
// sprite's use of it. A slot without a name is linked by index alone.
void LinkToSlot(CSprite* s, int index) {
    s->m_index = index;
    s->m_name = g_SpriteTable.names[static_cast<std::size_t>(index)];
    if (s->m_name) g_SpriteTable.byName[s->m_name] = index;
}

// Looks in the same two places, in the same order, as ReadWholeFile reads from.
bool FileExists(const char* name) { return LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name); }

// Only the text after the last dot counts and case is ignored: "a.b.QVS" matches ".qvs", while a
// name with no dot matches nothing.
bool HasExtension(const char* name, const char* ext) {
    const char* dot = std::strrchr(name, '.');
    return dot && strcasecmp(dot, ext) == 0;
}

}  // namespace

// Old textures are released first, so this can be called again after the frames change. Sprites
// whose frames come from the data file end up with no texture array here.
void CSprite::CreateTextures() {
    FreeTextures();
    delete[] m_textures;
    m_textures = nullptr;
    m_numTextures = 0;
    if (FramesFromFile() || m_numFrames <= 0) return;
    m_textures = new std::int32_t[static_cast<std::size_t>(m_numFrames)];
    m_numTextures = m_numFrames;
    for (int i = 0; i < m_numFrames; ++i) {
        // There may be fewer bitmaps than frames. A frame with a missing or invalid bitmap gets
        // -1, which keeps texture numbers lined up with frame numbers.
        const CBitmap32* b = (m_bitmaps && i < m_numBitmaps) ? m_bitmaps[i] : nullptr;
        m_textures[i] = (b && b->IsValid()) ? Texture_CreateFromBitmap32(b) : -1;
        if (m_textures[i] >= 0 && m_preload) Texture_Preload(m_textures[i]);
    }
}

void CSprite::CreateTexturePageEntries() {
    // Entries from the data file are kept as they are; this check has to come before FreeEntries,
    // which would drop the array.
    if (FramesFromFile()) return;
    FreeEntries(*this);
    if (m_numFrames <= 0) return;
    // One entry per frame (frames without a bitmap get none), so frame lookups stay in range.
    m_tpe = new STexturePageEntry*[static_cast<std::size_t>(m_numFrames)]();
    m_ownsTPE = true;
    m_numOwnedTPE = m_numFrames;
    for (int i = 0; i < m_numFrames; ++i) {
        const CBitmap32* b = (m_bitmaps && i < m_numBitmaps) ? m_bitmaps[i] : nullptr;
        if (!b) continue;
        const auto w = static_cast<std::int16_t>(b->GetWidth()), h = static_cast<std::int16_t>(b->GetHeight());
        const auto id = static_cast<std::int16_t>(m_textures && i < m_numTextures ? m_textures[i] : -1);
        // Each frame has a texture to itself, so the entry starts at 0,0 with no offset and all
        // three sizes equal the bitmap's. A 32 by 16 frame gives 0, 0, 32, 16, 0, 0, 32, 16, 32,
        // 16 and the id, which means a page scale of 1.
        m_tpe[i] = new STexturePageEntry{0, 0, w, h, 0, 0, w, h, w, h, id};
        Texture_RegisterEntry(m_tpe[i]);
    }
}

// Reads each frame's pixels back from its texture page into a bitmap of the full, untrimmed frame
// size. Any bitmaps already held are dropped first. A frame that cannot be read ends the work with
// false, and the frames done before it stay.
bool CSprite::GenerateBitmaps() {
    if (m_kind != eSpriteKind_Bitmap || !m_tpe || m_numFrames <= 0) return false;
    DropBitmaps();
    m_bitmaps = new CBitmap32*[static_cast<std::size_t>(m_numFrames)]();
    for (int i = 0; i < m_numFrames; ++i) {
        const STexturePageEntry* e = m_tpe[i];
        STexturePage* page = e ? Texture_Get(e->texture, false, true, true, false) : nullptr;
        // A lent texture is another image's pixels.
        if (!page || page->borrowed || !page->texture || e->w <= 0 || e->h <= 0) return false;
        std::uint8_t* rows = GR_D3D_ReadPixels(page->texture, e->x, e->y, e->w, e->h);
        if (!rows) return false;
        // A page stored at a reduced size draws each pixel f times; f below 1 would divide by zero.
        const int f = std::max(1, e->tw / e->w);
        auto* frame = new CBitmap32();
        // The frame is rebuilt at the stored scale. With w 16, tw 32, ow 64 and xoffset 8, f is 2,
        // so the frame is 32 wide and its pixels start at column 4.
        CBitmap32 full(std::max(1, e->ow / f), std::max(1, e->oh / f), 0);
        // The page holds only the entry's rectangle, so the margins around it must be zeroed
        // rather than left with stray memory.
        std::memset(full.GetPixelBuffer()->pixels, 0, static_cast<std::size_t>(full.GetPixelBuffer()->size));
        const int dx = e->xoffset / f, dy = e->yoffset / f;
        // Rows are clipped to the frame: entries come from the file.
        for (int y = 0; y < e->h; ++y) {
            if (dy + y < 0 || dy + y >= full.GetHeight()) continue;
            for (int x = 0; x < e->w; ++x) {
                if (dx + x < 0 || dx + x >= full.GetWidth()) continue;
                std::uint32_t p;
                // Rows are packed at four bytes a pixel with no padding. For w 16, pixel x 3 of
                // row 1 starts at byte (16 + 3) * 4 = 76.
                std::memcpy(&p, rows + (static_cast<std::size_t>(y) * e->w + x) * 4, 4);
                full.GetPixelBuffer()->pixels[static_cast<std::size_t>(dy + y) * full.GetWidth() + dx + x] = p;
            }
        }
        MemoryManager::Free(rows);
        // The frame gets its own copy because full is a local that is gone at the end of this
        // pass.
        frame->InitCopy(full);
        m_bitmaps[i] = frame;
        // The count rises with each finished frame, so after an early return it covers exactly the
        // frames that were made.
        m_numBitmaps = i + 1;
    }
    return true;
}

void CSprite::CopyFrom(const CSprite& source) {
    // A sprite copied onto itself must stop here, because Free would destroy the frames about to
    // be read. Vector and skeleton sources are not copied either.
    if (source.m_kind != eSpriteKind_Bitmap || &source == this) return;
    // Name and index belong to the destination's slot, not to its picture, so they are carried
    // across Free.
    const char* name = m_name;
    const int index = m_index;
    Free();
    m_name = name;
    m_index = index;
    m_width = source.m_width;
    m_height = source.m_height;
    m_bbox = source.m_bbox;
    m_transparent = source.m_transparent;
    m_smooth = source.m_smooth;
    m_preload = source.m_preload;
    m_bboxMode = source.m_bboxMode;
    m_precise = source.m_precise;
    m_xOrigin = source.m_xOrigin;
    m_yOrigin = source.m_yOrigin;
    m_numFrames = source.m_numFrames;
    m_boundingRadius = source.m_boundingRadius;
    // File entries are shared; the pointer array is the copy's own, so each sprite frees its own.
    if (source.FramesFromFile()) {
        m_tpe = new STexturePageEntry*[static_cast<std::size_t>(m_numFrames)];
        std::copy(source.m_tpe, source.m_tpe + m_numFrames, m_tpe);
    }
    if (source.m_bitmaps && source.m_numBitmaps > 0) {
        m_bitmaps = new CBitmap32*[static_cast<std::size_t>(source.m_numBitmaps)]();
        // A null source frame still gets a bitmap object, left without content, so frame numbers
        // match between the two sprites.
        for (int i = 0; i < source.m_numBitmaps; ++i) {
            m_bitmaps[i] = new CBitmap32();
            if (source.m_bitmaps[i]) m_bitmaps[i]->InitCopy(*source.m_bitmaps[i]);
        }
        m_numBitmaps = source.m_numBitmaps;
    }
    CreateTextures();
    // A copy that took over file entries above keeps them. Otherwise entries are built here from
    // the copied bitmaps, after CreateTextures has produced the ids they need.
    if (!source.m_tpe || source.m_ownsTPE) CreateTexturePageEntries();
    GenerateMasks();
    SetNineSlice(source.m_nineSlice ? source.m_nineSlice->Clone() : nullptr);
    if (m_nineSlice) m_nineSlice->m_mesh.dirty = true;
}

// Replaces everything the sprite held with a single frame, keeping only its name and index. The
// bitmap is read and not taken over, so the caller still has to delete it.
void CSprite::CreateFromBitmap(IBitmap* bitmap, bool precise, bool transparent, bool smooth, bool preload,
                               int xOrigin, int yOrigin, bool keepAlpha) {
    const char* name = m_name;
    const int index = m_index;
    Free();
    m_name = name;
    m_index = index;
    m_numFrames = 1;
    m_width = bitmap->GetWidth();
    m_height = bitmap->GetHeight();
    m_bboxMode = 0;
    m_precise = precise;
    m_transparent = transparent;
    m_smooth = smooth;
    // Set before RebuildFrames, since CreateTextures reads this flag to decide whether to preload.
    m_preload = preload;
    m_xOrigin = xOrigin;
    m_yOrigin = yOrigin;
    m_bitmaps = new CBitmap32*[1]{FrameFromBitmap(bitmap, transparent, smooth, keepAlpha)};
    m_numBitmaps = 1;
    RebuildFrames(*this);
}

void CSprite::AddFrameFromBitmap(IBitmap* bitmap, bool transparent, bool smooth, bool keepAlpha) {
    // The first frame fixes the sprite's size and later ones are resized to it: a 64 by 16 bitmap
    // added to a 32 by 32 sprite becomes 32 by 32.
    if (m_numFrames <= 0) {
        m_width = bitmap->GetWidth();
        m_height = bitmap->GetHeight();
    }
    CBitmap32* frame = FrameFromBitmap(bitmap, transparent, smooth, keepAlpha);
    frame->Resize(m_width, m_height);
    AppendBitmaps(*this, &frame, 1);
    m_numFrames = m_numBitmaps;
    // The old entries go before anything is rebuilt; CreateTexturePageEntries would free them only
    // after its file-frame check and after CreateTextures has run.
    FreeEntries(*this);
    RebuildFrames(*this);
}

void CSprite::Merge(const CSprite& source) {
    // Merging works on bitmaps in memory. A sprite still drawn from texture pages has none until
    // Sprite_Duplicate reads them back.
    if (!m_bitmaps || m_numBitmaps <= 0) {
        Error_Raise("sprite_merge() requires the destination sprite to have been duplicated");
        return;
    }
    if (!source.m_bitmaps || source.m_numBitmaps <= 0) {
        Error_Raise("sprite_merge() requires the source sprite to have been duplicated");
        return;
    }
    if (m_numFrames <= 0) {
        m_width = source.m_width;
        m_height = source.m_height;
    }
    // Copies first: merging a sprite into itself reads the frames it appends to.
    const int count = source.m_numBitmaps;
    // The count is taken before anything is appended, so a 3-frame sprite merged into itself ends
    // with 6 frames and does not chase its own growth.
    auto** added = new CBitmap32*[static_cast<std::size_t>(count)];
    for (int i = 0; i < count; ++i) {
        added[i] = new CBitmap32();
        if (source.m_bitmaps[i]) added[i]->InitCopy(*source.m_bitmaps[i]);
        added[i]->Resize(m_width, m_height);
    }
    AppendBitmaps(*this, added, count);
    // Only the temporary array is freed; the bitmaps in it now belong to the sprite.
    delete[] added;
    m_numFrames = m_numBitmaps;
    RebuildFrames(*this);
}

// Each destination frame takes its alpha from a source frame. Both sprites need bitmaps in memory,
// while a source with no frames is ignored without an error.
void CSprite::SetAlphaFromSprite(const CSprite& source) {
    if (source.m_numFrames <= 0) return;
    if (FramesFromFile() || !m_bitmaps) {
        Error_Raise("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (source.FramesFromFile() || !source.m_bitmaps || source.m_numBitmaps <= 0) {
        Error_Raise("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    // The source frames repeat when there are fewer of them: 5 frames masked by 2 use 0, 1, 0, 1,
    // 0. The modulo relies on the check above that the source has at least one bitmap.
    for (int i = 0; i < m_numBitmaps; ++i)
        if (m_bitmaps[i]) m_bitmaps[i]->ApplyAlphaMask(source.m_bitmaps[i % source.m_numBitmaps]);
    // Only the drawing data is redone; the bounding box and collision masks stay as they were.
    CreateTextures();
    CreateTexturePageEntries();
}

// Gives the part of a frame that holds picture, as left, top, right, bottom. It comes from the
// vector frame's bounds, else the page entry, else a scan of the bitmap. A frame out of range or
// without data gives an empty box.
SInstanceBBox CSprite::GetFrameRect(int frame) const {
    if (frame < 0 || frame >= m_numFrames) return {};
    if (m_kind == eSpriteKind_Vector) {
        if (!m_vectorTimeline || frame >= static_cast<int>(m_vectorTimeline->frames.size())) return {};
        const float* b = m_vectorTimeline->frames[static_cast<std::size_t>(frame)].bounds;
        // The bounds hold the x pair and then the y pair, so the middle two trade places: 2, 30,
        // 4, 20 becomes 2, 4, 30, 20.
        return {b[0], b[2], b[1], b[3]};
    }
    if (m_tpe) {
        const STexturePageEntry* e = m_tpe[frame];
        if (!e) return {};
        // The offset says where the trimmed picture sits in the frame: offset 4, 6 with size 20 by
        // 10 gives 4, 6, 24, 16.
        return {static_cast<float>(e->xoffset), static_cast<float>(e->yoffset),
                static_cast<float>(e->xoffset + e->w), static_cast<float>(e->yoffset + e->h)};
    }
    if (!m_bitmaps || frame >= m_numBitmaps || !m_bitmaps[frame]) return {};
    SOpaqueBounds* o = m_bitmaps[frame]->GetOpaqueBounds();
    if (!o) return {};
    // The values are copied out before the bounds block is freed.
    const SInstanceBBox r{o->minX, o->minY, o->maxX, o->maxY};
    MemoryManager::Free(o);
    return r;
}

TBitmap* CSprite::GetFrameBitmap(int frame) const {
    // Only frames held as bitmaps in memory can be given; frames that exist just on a texture page
    // yield null.
    if (m_kind != eSpriteKind_Bitmap || !m_bitmaps || frame < 0 || frame >= m_numBitmaps || !m_bitmaps[frame])
        return nullptr;
    return m_bitmaps[frame]->ToTBitmap();
}

// Cuts one image into equal frames side by side. Only bitmaps, size and counts are set, so the
// caller must run RebuildFrames before the sprite can be drawn or tested.
bool CSprite::LoadStrip(IBitmapLoader* loader, bool transparent, bool smooth, int frames, bool keepAlpha) {
    IBitmap* image = loader ? loader->CreateBitmap(0) : nullptr;
    // Zero or negative counts mean one frame, which also keeps the division below from dividing by
    // zero.
    if (frames < 1) frames = 1;
    // Frames narrower than a pixel hold nothing; a count that large is refused before any array
    // of that size is made, and before the sprite loses what it holds.
    if (image && frames > image->GetWidth()) {
        delete image;
        return false;
    }
    const char* name = m_name;
    const int index = m_index;
    Free();
    m_name = name;
    m_index = index;
    m_transparent = transparent;
    m_smooth = smooth;
    // Unlike the refusal above, a missing image is reported after Free, so the sprite is left
    // empty but keeps its name and index.
    if (!image) {
        MAIN_CONSOLE("CSprite::LoadStrip :: Unable to load sprite data\n");
        return false;
    }
    // Whole-number division drops leftover columns: 100 pixels in 3 frames gives 33 each, cut at
    // 0, 33 and 66, and column 99 is unused.
    const int frameWidth = image->GetWidth() / frames, frameHeight = image->GetHeight();
    CBitmap32 whole;
    // Background and alpha are handled once on the whole strip, before cutting, so the frames
    // share one result.
    whole.InitFromTBitmapChoice(image, transparent, smooth, keepAlpha);
    delete image;
    m_bitmaps = new CBitmap32*[static_cast<std::size_t>(frames)];
    for (int i = 0; i < frames; ++i) {
        m_bitmaps[i] = new CBitmap32();
        m_bitmaps[i]->InitCrop(whole, i * frameWidth, 0, frameWidth, frameHeight);
    }
    m_numBitmaps = frames;
    m_numFrames = frames;
    m_width = frameWidth;
    m_height = frameHeight;
    return true;
}

bool CSprite::LoadFromPixels(const void* rgba, int width, int height, int frames, bool precise, bool transparent,
                             bool smooth, int xOrigin, int yOrigin, bool keepAlpha) {
    // The loader is needed only while LoadStrip runs; the frames are copies, so it is deleted
    // whether or not the load worked.
    BitmapLoader* loader = BitmapLoader::CreateFromRGBA(rgba, width, height);
    const bool ok = LoadStrip(loader, transparent, smooth, frames, keepAlpha);
    delete loader;
    if (!ok) return false;
    // These are set after LoadStrip, whose Free comes first, and before RebuildFrames, which works
    // from them.
    m_bboxMode = 0;
    m_preload = true;
    m_precise = precise;
    m_xOrigin = xOrigin;
    m_yOrigin = yOrigin;
    RebuildFrames(*this);
    return true;
}

bool CSprite::LoadFromPNG(const void* data, int length, int frames, bool precise, bool transparent, bool smooth,
                          int xOrigin, int yOrigin, bool keepAlpha) {
    int w = 0, h = 0;
    const std::uint8_t* pixels = ReadPNG(data, length, &w, &h, false);
    const bool ok =
        pixels && LoadFromPixels(pixels, w, h, frames, precise, transparent, smooth, xOrigin, yOrigin, keepAlpha);
    // PNG pixels are given back through the reader's own release call, not freed by the caller. It
    // comes after LoadFromPixels has copied them, and on failure too.
    ReadPNG_Release();
    return ok;
}

namespace {

// Readers whose pixel blocks belong to the caller.
using TImageReader = std::uint8_t* (*)(const void* data, int length, int* width, int* height);

// Shared path for the decoders that hand their pixel block to the caller. The block is freed here
// once the frames have been copied from it, whatever the outcome.
bool LoadThroughReader(CSprite& s, TImageReader read, const void* data, int length, int frames, bool precise,
                       bool transparent, bool smooth, int xOrigin, int yOrigin, bool keepAlpha) {
    int w = 0, h = 0;
    std::uint8_t* pixels = read(data, length, &w, &h);
    const bool ok =
        pixels && s.LoadFromPixels(pixels, w, h, frames, precise, transparent, smooth, xOrigin, yOrigin, keepAlpha);
    Image_FreePixels(pixels);
    return ok;
}

}  // namespace

bool CSprite::LoadFromJPEG(const void* data, int length, int frames, bool precise, bool transparent, bool smooth,
                           int xOrigin, int yOrigin, bool keepAlpha) {
    return LoadThroughReader(*this, ReadJPEG, data, length, frames, precise, transparent, smooth, xOrigin, yOrigin,
                             keepAlpha);
}

bool CSprite::LoadFromGIF(const void* data, int length, int frames, bool precise, bool transparent, bool smooth,
                          int xOrigin, int yOrigin, bool keepAlpha) {
    return LoadThroughReader(*this, ReadGIF, data, length, frames, precise, transparent, smooth, xOrigin, yOrigin,
                             keepAlpha);
}

// Picks the decoder from the leading bytes, so a file with the wrong extension still loads. Data
// of an unknown kind returns false before the sprite is touched.
bool CSprite::LoadFromImageData(const void* data, int length, int frames, bool precise, bool transparent,
                                bool smooth, int xOrigin, int yOrigin, bool keepAlpha) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    // The longest signature tested is four bytes, so shorter data is refused before any byte is
    // read.
    if (!b || length < 4) return false;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return LoadFromJPEG(data, length, frames, precise, transparent, smooth, xOrigin, yOrigin, keepAlpha);
    // The shared start of the GIF87a and GIF89a signatures, so both versions match.
    if (std::memcmp(b, "GIF8", 4) == 0)
        return LoadFromGIF(data, length, frames, precise, transparent, smooth, xOrigin, yOrigin, keepAlpha);
    if (b[0] == 0x89 && std::memcmp(b + 1, "PNG", 3) == 0)
        return LoadFromPNG(data, length, frames, precise, transparent, smooth, xOrigin, yOrigin, keepAlpha);
    return false;
}

namespace {

// The whole file from the save area when it is there, else from the bundle; null when absent.
// Freed with MemoryManager::Free.
void* ReadWholeFile(const char* name, std::int32_t* size) {
    if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name, size);
    if (LoadSave_BundleFileExists(name)) return LoadSave_ReadBundleFile(name, size);
    return nullptr;
}

}  // namespace

bool CSprite::LoadFromFile(const char* name, int frames, bool precise, bool transparent, bool smooth, int xOrigin,
                           int yOrigin, bool keepAlpha) {
    // A ".json" name is a skeleton pair; an incomplete one is tried as an image.
    const std::size_t length = std::strlen(name);
    // The length test keeps name + length - 5 inside the string; ".json" alone has length 5 and
    // starts at offset 0.
    if (length > 4 && strcasecmp(name + length - 5, ".json") == 0) {
        auto* skeleton = CSkeletonSprite::LoadFromFile(name);
        if (skeleton->IsValid()) {
            // The old content goes only once the skeleton has proved valid, so a failed attempt
            // leaves the sprite intact for the image path. Name and index are not put back here,
            // which is why callers run LinkToSlot after loading.
            Free();
            m_skeleton = skeleton;
            // The largest 32-bit int, so range checks of the form frame >= m_numFrames let lower
            // frame numbers through.
            m_numFrames = 2147483647;
            m_kind = eSpriteKind_Skeleton;
            return true;
        }
        delete skeleton;
    }
    std::int32_t size = 0;
    void* bytes = ReadWholeFile(name, &size);
    if (!bytes) return false;
    const bool ok = LoadFromImageData(bytes, size, frames, precise, transparent, smooth, xOrigin, yOrigin, keepAlpha);
    MemoryManager::Free(bytes);
    return ok;
}

bool CSprite::LoadVectorFromFile(const char* name, int xOrigin, int yOrigin) {
    std::int32_t size = 0;
    void* bytes = ReadWholeFile(name, &size);
    if (!bytes) return false;
    std::string why;
    // The sign is checked before the cast, since -1 would turn into a length of 4294967295.
    const bool ok = size >= 0 && LoadVectorData(static_cast<const std::uint8_t*>(bytes),
                                                static_cast<std::uint32_t>(size), xOrigin, yOrigin, why);
    MemoryManager::Free(bytes);
    // The kind changes only after the data has been accepted.
    if (ok) m_kind = eSpriteKind_Vector;
    return ok;
}

// Reserves an empty sprite at once, so the caller has an index to use before the image arrives.
// The request is allocated with new and passes to the caller.
SSpriteAddRequest* Sprite_CreateAsyncRequest(int* index, int xOrigin, int yOrigin, int frames, int flags) {
    *index = Sprite_AddEmpty();
    return new SSpriteAddRequest{*index, frames, xOrigin, yOrigin, flags};
}

namespace {

// Hands a URL to the downloader; without one the request goes and the sprite stays empty.
void StartDownload(const char* url, int index, int frames, int xOrigin, int yOrigin, int flags) {
    // The request outlives this call: once start is given it, the downloader holds it until the
    // image arrives.
    auto* request = new SSpriteAddRequest{index, frames, xOrigin, yOrigin, flags};
    if (g_SpriteDownloads.start)
        g_SpriteDownloads.start(url, request);
    else
        delete request;
}

// Packs the three switches for the request; Sprite_FillFromDownload unpacks them.
int Flags(bool precise, bool transparent, bool smooth) {
    return (precise ? eSpriteAdd_Precise : 0) | (transparent ? eSpriteAdd_Transparent : 0) |
           (smooth ? eSpriteAdd_Smooth : 0);
}

}  // namespace

// Returns the new sprite's index, or -1 when a local file is missing or cannot be loaded. A URL
// returns its index immediately, with the sprite still empty.
int Sprite_AddFromFile(const char* name, int frames, bool precise, bool transparent, bool smooth, int xOrigin,
                       int yOrigin) {
    if (!name) return -1;
    if (IsUrl(name)) {
        const int index = AppendSlot(true);
        LinkToSlot(g_SpriteTable.sprites.back(), index);
        StartDownload(name, index, frames, xOrigin, yOrigin, Flags(precise, transparent, smooth));
        return index;
    }
    if (!FileExists(name)) return -1;
    // The name stays out of the map until the load succeeds, so DropLastSlot can take the slot
    // away without trace.
    const int index = AppendSlot(false);
    CSprite* s = g_SpriteTable.sprites.back();
    // Set before loading because LoadStrip saves and restores these two around its Free.
    s->m_index = index;
    s->m_name = g_SpriteTable.names.back();
    // A ".qvs" file refused as vector data fails like an unreadable one.
    const bool ok = HasExtension(name, ".qvs")
                        ? s->LoadVectorFromFile(name, xOrigin, yOrigin)
                        : s->LoadFromFile(name, frames, precise, transparent, smooth, xOrigin, yOrigin, !transparent);
    if (!ok) {
        DropLastSlot();
        return -1;
    }
    // Adds the name to the map, and sets name and index again for loads that did not restore them.
    LinkToSlot(s, index);
    return index;
}

bool Sprite_Replace(int index, const char* name, int frames, bool precise, bool transparent, bool smooth,
                    int xOrigin, int yOrigin) {
    if (!name || index < 0 || static_cast<std::size_t>(index) >= g_SpriteTable.sprites.size()) return false;
    // A reference into the table, so that a new sprite lands in the slot itself. It holds only
    // while nothing is appended to the table.
    CSprite*& slot = g_SpriteTable.sprites[static_cast<std::size_t>(index)];
    if (IsUrl(name)) {
        if (!slot) slot = new CSprite();
        LinkToSlot(slot, index);
        StartDownload(name, index, frames, xOrigin, yOrigin,
                      Flags(precise, transparent, smooth) | eSpriteAdd_Replace);
        // False here means that nothing has been loaded yet; the sprite keeps its present picture
        // until the download is filled in.
        return false;
    }
    if (!FileExists(name)) return false;
    if (!slot) slot = new CSprite();
    // A deleted slot has no name, so it gets the one AppendSlot would give it: slot 5 becomes
    // "__newsprite5".
    if (!g_SpriteTable.names[static_cast<std::size_t>(index)]) {
        char text[32];
        std::snprintf(text, sizeof text, "__newsprite%d", index);
        g_SpriteTable.names[static_cast<std::size_t>(index)] = Text_NewCopy(text);
    }
    LinkToSlot(slot, index);
    const bool ok = slot->LoadFromFile(name, frames, precise, transparent, smooth, xOrigin, yOrigin, !transparent);
    // Linked again because the skeleton path in LoadFromFile frees the sprite without restoring
    // its name and index.
    LinkToSlot(slot, index);
    return ok;
}

bool Sprite_FillFromDownload(const SSpriteAddRequest& request, const void* data, int length) {
    // Looked up afresh by index, because the sprite may have been deleted while the download ran.
    CSprite* s = Sprite_Data(request.index);
    if (!s) return false;
    const bool ok = s->LoadFromImageData(data, length, request.frames, (request.flags & eSpriteAdd_Precise) != 0,
                                         (request.flags & eSpriteAdd_Transparent) != 0,
                                         (request.flags & eSpriteAdd_Smooth) != 0, request.xOrigin, request.yOrigin,
                                         (request.flags & eSpriteAdd_Transparent) == 0);
    LinkToSlot(s, request.index);
    return ok;
}

// Copies a sprite into a new slot and returns its index, or -1 if there is no source. Where the
// source has only page entries, the pixels are read back so that the copy can be merged or given
// alpha.
int Sprite_Duplicate(int index) {
    const CSprite* source = Sprite_Data(index);
    if (!source) return -1;
    const int copyIndex = AppendSlot(true);
    CSprite* copy = g_SpriteTable.sprites.back();
    source = Sprite_Data(index);  // the table may have moved
    copy->CopyFrom(*source);
    if (copy->m_numBitmaps <= 0 && copy->m_tpe && copy->GenerateBitmaps()) {
        // The copy's frames are now its own: textures and entries of the frames' own size,
        // drawn at the size the source's page scale gave them.
        std::vector<STexturePageEntry> from(static_cast<std::size_t>(copy->m_numFrames));
        for (int i = 0; i < copy->m_numFrames; ++i)
            if (source->m_tpe[i]) from[static_cast<std::size_t>(i)] = *source->m_tpe[i];
        // Borrowed entries belong to the source, so only the copy's array of pointers is freed.
        if (!copy->m_ownsTPE) {
            delete[] copy->m_tpe;
            copy->m_tpe = nullptr;
        }
        copy->CreateTextures();
        copy->CreateTexturePageEntries();
        for (int i = 0; i < copy->m_numFrames; ++i) {
            STexturePageEntry* e = copy->m_tpe[i];
            const STexturePageEntry& s = from[static_cast<std::size_t>(i)];
            if (!e || s.w <= 0) continue;
            // If the source stored 16 pixels for a drawn width of 32, scale is 2, and a copied
            // frame 32 wide is drawn 64 wide. The texture keeps the small size while tw and th
            // restore the drawn one.
            const int scale = std::max(1, s.tw / s.w);
            e->tw = static_cast<std::int16_t>(e->tw * scale);
            e->th = static_cast<std::int16_t>(e->th * scale);
            // The copied frame includes the trimmed margins, so its drawn size is also its full
            // original size.
            e->ow = e->tw;
            e->oh = e->th;
        }
        // CopyFrom made masks before these bitmaps existed, so they are made again from the frames
        // just read.
        copy->GenerateMasks();
    }
    LinkToSlot(copy, copyIndex);
    return copyIndex;
}

// Overwrites the destination's picture while its name and index stay. A deleted destination slot
// is filled with a new sprite first. Assigning a sprite to itself changes nothing, since CopyFrom
// returns at once.
bool Sprite_Assign(int destination, int source) {
    const CSprite* from = Sprite_Data(source);
    if (!from || destination < 0 || static_cast<std::size_t>(destination) >= g_SpriteTable.sprites.size())
        return false;
    CSprite*& slot = g_SpriteTable.sprites[static_cast<std::size_t>(destination)];
    if (!slot) slot = new CSprite();
    slot->CopyFrom(*from);
    if (!g_SpriteTable.names[static_cast<std::size_t>(destination)]) {
        char text[32];
        std::snprintf(text, sizeof text, "__newsprite%d", destination);
        g_SpriteTable.names[static_cast<std::size_t>(destination)] = Text_NewCopy(text);
    }
    LinkToSlot(slot, destination);
    return true;
}

bool Sprite_Delete(int index) {
    if (!Sprite_Data(index)) return false;
    const auto i = static_cast<std::size_t>(index);
    delete g_SpriteTable.sprites[i];
    // The slot is emptied and not removed, so the indices of later sprites stay valid.
    g_SpriteTable.sprites[i] = nullptr;
    if (char* name = g_SpriteTable.names[i]) {
        auto it = g_SpriteTable.byName.find(name);
        // A later sprite may have taken over this name in the map; its mapping must survive.
        if (it != g_SpriteTable.byName.end() && it->second == index) g_SpriteTable.byName.erase(it);
        delete[] name;
        g_SpriteTable.names[i] = nullptr;
    }
    return true;
}

// Builds textures and entries for the whole table, skipping deleted slots. Running it again is
// possible, as both steps release what they made before.
void Sprite_InitTextures() {
    for (CSprite* s : g_SpriteTable.sprites) {
        if (!s) continue;
        s->CreateTextures();
        s->CreateTexturePageEntries();
    }
}

// Draws a disc on a temporary surface and makes it the sprite's single frame. It returns -1 if the
// surface cannot be made or targeted, and each exit after creation frees the surface.
int Sprite_FillPlaceholder(int index) {
    const int surface = Surface_Create(64, 64, -1);
    if (surface < 0) return -1;
    if (!Surface_PushTarget(0, surface)) {
        Surface_Free(surface, true);
        return -1;
    }
    // Centre 32, 32 with radius 32 makes the circle reach all four edges of the 64 by 64 surface.
    GR_DrawCircle(32, 32, 32, false);
    TBitmap* grab = Surface_GrabBitmap(surface, 0, 0, 64, 64);
    if (grab && Sprite_Data(index)) Sprite_Data(index)->CreateFromBitmap(grab, true, true, true, false, 0, 0, false);
    // CreateFromBitmap has made its own frame from the grab, so the grab can go.
    delete grab;
    // The target is popped before the surface is freed, so drawing never points at a surface that
    // is gone.
    Surface_PopTarget();
    Surface_Free(surface, true);
    return index;
}
