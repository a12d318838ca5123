// The sprite record, the sprite table, the box and the collision masks of a sprite.
#include "zarnith/sprites/sprite.h"
#include "zarnith/sprites/skeleton_sprite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/text_copy.h"
#include "zarnith/graphics/bitmap32.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/instance.h"
#include "zarnith/sprites/vector_sprite.h"

// Owns the sprites and their name strings. A sprite and its name sit at the same index in two
// parallel lists, so both must grow and empty together; byName leads from a name back to that
// index.
SSpriteTable g_SpriteTable;

namespace {

// Frame wrapped into 0..count-1.
int Wrap(int frame, int count) {
    // The remainder keeps the sign of frame, so a negative one is lifted by count: with 4 frames,
    // -1 gives 3 and 5 gives 1. count must not be 0.
    int f = frame % count;
    return f < 0 ? f + count : f;
}

void FreeSlot(std::size_t i) {
    delete g_SpriteTable.sprites[i];
    g_SpriteTable.sprites[i] = nullptr;
    delete[] g_SpriteTable.names[i];
    g_SpriteTable.names[i] = nullptr;
}

}  // namespace

CSprite::~CSprite() { Free(); }

// Releases what the sprite owns and puts its fields back to starting values. Counts and ownership
// flags steer the releases, so they are reset after the step that reads them.
void CSprite::Free() {
    delete m_skeleton;
    m_skeleton = nullptr;
    FreeVectorData();
    m_numVectorEntries = 0;
    m_vectorFromData = false;
    // Every sprite has its own pointer array, copies of data-file sprites too; the entries it
    // points at stay in the file unless the sprite made them.
    if (m_tpe && m_ownsTPE)
        for (int i = 0; i < m_numOwnedTPE; ++i) {
            // Taken out of the texture table before the delete, so the table is not left with a
            // pointer to a freed entry.
            g_TextureTable.entries.erase(m_tpe[i]);
            delete m_tpe[i];
        }
    delete[] m_tpe;
    m_tpe = nullptr;
    m_ownsTPE = false;
    m_numOwnedTPE = 0;
    DropBitmaps();
    SetNineSlice(nullptr);
    if (m_sequence) ObjectContainer_Remove(m_sequence);
    m_sequence = nullptr;
    m_sequenceOffset = 0;
    FreeTextures();
    delete[] m_textures;
    m_textures = nullptr;
    m_numTextures = 0;
    m_numFrames = 0;
    m_bbox = {};
    m_width = m_height = 1;
    m_xOrigin = m_yOrigin = 0;
    m_transparent = true;
    m_smooth = false;
    m_preload = true;
    m_bboxMode = 0;
    m_precise = true;
    FreeMasks();
    m_storedMasks = nullptr;
    m_numStoredMasks = 0;
    m_maskPerFrame = true;
    m_name = nullptr;
    m_index = 0;
    m_kind = eSpriteKind_Bitmap;
}

// Sets freed ids to -1 and keeps the array, so a second call frees nothing. Sprite_Shutdown relies
// on this, as Free runs over the same sprites afterwards.
void CSprite::FreeTextures() {
    for (int i = 0; i < m_numTextures; ++i) {
        if (m_textures[i] >= 0) Texture_Free(m_textures[i]);
        m_textures[i] = -1;
    }
}

void CSprite::FreeMasks() {
    if (!m_ownsMasks) return;
    for (int i = 0; i < m_numMasks; ++i) delete[] m_masks[i].m_bits;
    delete[] m_masks;
    m_masks = nullptr;
    m_numMasks = 0;
    m_ownsMasks = false;
}

bool Sprite_TextureWordIsId(std::int64_t word) {
    return word == -1 || (word >= 0 && word <= static_cast<std::int64_t>(g_TextureTable.pages.size()));
}

int Sprite_FirstFrameTextureId(int index) {
    const CSprite* s = Sprite_Data(index);
    if (!s || s->m_numFrames <= 0 || s->m_kind != eSpriteKind_Bitmap) return -1;
    // Page entries win over the sprite's own textures; a null first entry gives -1 and does not
    // fall through to m_textures.
    if (s->m_tpe) return s->m_tpe[0] ? s->m_tpe[0]->texture : -1;
    return (s->m_textures && s->m_numTextures > 0) ? s->m_textures[0] : -1;
}

// The result has two forms: with page entries it is the entry's address as an integer, otherwise a
// texture id or -1. A caller must know which one it holds before using it.
std::int64_t CSprite::GetTexture(int frame) const {
    if (m_kind == eSpriteKind_Vector || m_numFrames <= 0) return -1;
    const int f = Wrap(frame, m_numFrames);
    if (m_tpe) return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(m_tpe[f]));
    if (m_textures && f < m_numTextures) return m_textures[f];
    return -1;
}

STexturePageEntry* CSprite::GetEntry(int frame) const {
    if (!m_tpe || m_kind == eSpriteKind_Skeleton) return nullptr;
    // A vector sprite's entries are its images, not its frames.
    const int count = m_kind == eSpriteKind_Vector ? m_numVectorEntries : m_numFrames;
    if (count <= 0) return nullptr;
    return m_tpe[Wrap(frame, count)];
}

// Takes the corner farthest from the origin. A 30 by 40 sprite with its origin at 0, 0 has
// distances 0, 30, 40 and 50, so the radius is 50; fractions round up to keep the corner inside.
void CSprite::ComputeBoundingRadius() {
    // Sizes and origins come from the game data and from scripts: the squares are taken in 64
    // bits, so a frame 50,000 pixels wide still has its own radius.
    const std::int64_t ox = m_xOrigin, oy = m_yOrigin, w = m_width, h = m_height;
    auto d = [](std::int64_t a, std::int64_t b) {
        const float r = std::ceil(std::sqrt(static_cast<float>(a * a + b * b)));
        return r < 2147483647.0f ? static_cast<std::int32_t>(r) : std::numeric_limits<std::int32_t>::max();
    };
    m_boundingRadius = std::max({d(ox, oy), d(w - ox, oy), d(ox, h - oy), d(w - ox, h - oy)});
}

void CSprite::ComputeBoundingBox() {
    ComputeBoundingRadius();
    if (m_bboxMode == 2) return;
    if (!m_transparent || m_bboxMode == 1)
        m_bbox = {0, 0, static_cast<float>(m_width - 1), static_cast<float>(m_height - 1)};
    if (m_numFrames <= 0) m_bbox = {};
    if (m_kind == eSpriteKind_Vector) {
        // A vector sprite's box is its timeline's, whatever the mode asks of pixels.
        if (m_vectorTimeline) {
            const float* t = m_vectorTimeline->bounds;
            m_bbox = {t[0], t[2], t[1], t[3]};
        }
        return;
    }
    if (m_bboxMode == 1) return;
    // Frames on texture pages are read back for this computation only; when that fails the box
    // stays the one the game data stored.
    const bool readBack = m_numBitmaps <= 0 || !m_bitmaps;
    if (readBack && !GenerateBitmaps()) {
        DropBitmaps();
        return;
    }
    // Starts inside out, with left and top at the far edge and right and bottom at 0, so the first
    // bounds found replace it and later frames can only widen it.
    SInstanceBBox b{static_cast<float>(m_width - 1), static_cast<float>(m_height - 1), 0, 0};
    for (int i = 0; i < m_numBitmaps; ++i) {
        if (!m_bitmaps[i]) continue;
        SOpaqueBounds* o = m_bitmaps[i]->GetOpaqueBounds();
        if (!o) continue;
        b.left = std::min(b.left, o->minX);
        b.top = std::min(b.top, o->minY);
        b.right = std::max(b.right, o->maxX);
        b.bottom = std::max(b.bottom, o->maxY);
        MemoryManager::Free(o);
    }
    m_bbox = b;
    if (readBack) DropBitmaps();
}

void CSprite::DropBitmaps() {
    for (int i = 0; i < m_numBitmaps; ++i) delete m_bitmaps[i];
    delete[] m_bitmaps;
    m_bitmaps = nullptr;
    m_numBitmaps = 0;
}

// An unknown or unchanged mode is ignored. Switching to 2 keeps the present box, since
// ComputeBoundingBox leaves it alone there, and SetManualBBox can then replace it.
void CSprite::SetBBoxMode(int mode) {
    if (mode < 0 || mode > 2 || mode == m_bboxMode) return;
    m_bboxMode = mode;
    ComputeBoundingBox();
}

void CSprite::SetManualBBox(float left, float top, float right, float bottom) {
    if (m_bboxMode != 2) return;
    m_bbox = {left, top, right, bottom};
}

// Fills one frame's mask at one bit per pixel, highest bit first: x = 10 is byte 1 of its row, bit
// 0x20. Kind 0 takes pixels with any alpha; 2 draws an ellipse and 3 a diamond from m_bbox, which
// must be set beforehand. Bits in base are added on top.
void CSprite::BuildFrameMask(const std::uint8_t* base, SSpriteMask* mask, const CBitmap32* bitmap, int kind) const {
    const int row = MaskRowBytes();
    std::memset(mask->m_bits, 0, static_cast<std::size_t>(mask->m_size));
    if (kind == 0) {
        if (bitmap && bitmap->IsValid()) {
            const std::uint32_t* px = bitmap->GetPixelBuffer()->pixels;
            const int w = std::min(bitmap->GetWidth(), m_width), h = std::min(bitmap->GetHeight(), m_height);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if ((px[y * bitmap->GetWidth() + x] >> 24) != 0)
                        mask->m_bits[y * row + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
    } else if (kind == 2 || kind == 3) {
        // The half pixel lets the radius reach the outer edge of the last pixel. A box from 0 to 9
        // has cx 4.5 and rx 5, so x = 0 gives dx -0.9: inside the ellipse at mid height, but
        // outside in the corner, where the sum is 0.81 + 0.81.
        const float cx = (m_bbox.left + m_bbox.right) / 2, rx = cx - m_bbox.left + 0.5f;
        const float cy = (m_bbox.top + m_bbox.bottom) / 2, ry = cy - m_bbox.top + 0.5f;
        if (rx > 0 && ry > 0) {
            const int t = static_cast<int>(m_bbox.top), b = static_cast<int>(m_bbox.bottom);
            const int l = static_cast<int>(m_bbox.left), r = static_cast<int>(m_bbox.right);
            for (int y = t; y <= b; ++y)
                for (int x = l; x <= r; ++x) {
                    const float dx = (static_cast<float>(x) - cx) / rx, dy = (static_cast<float>(y) - cy) / ry;
                    const bool in = kind == 2 ? dx * dx + dy * dy < 1 : std::fabs(dx) + std::fabs(dy) < 1;
                    const long at = static_cast<long>(y) * row + x / 8;
                    if (!in || x < 0 || y < 0 || at >= mask->m_size) continue;
                    mask->m_bits[at] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
                }
        }
    }
    if (base)
        for (int i = 0; i < mask->m_size; ++i) mask->m_bits[i] |= base[i];
}

namespace {

SSpriteMask* NewMasks(int count, int size) {
    auto* masks = new SSpriteMask[count];
    for (int i = 0; i < count; ++i) {
        masks[i].m_size = size;
        masks[i].m_bits = new std::uint8_t[static_cast<std::size_t>(size)]();
    }
    return masks;
}

}  // namespace

void CSprite::GenerateMasks() {
    FreeMasks();
    if (!m_precise || !m_transparent || m_numFrames <= 0 || m_kind != eSpriteKind_Bitmap || !m_bitmaps) return;
    if (m_tpe && !m_ownsTPE) return;
    // Frames past the last bitmap get no mask of their own; GetMaskForFrame wraps over the masks
    // there are.
    const int count = std::min(m_numFrames, m_numBitmaps);
    m_masks = NewMasks(count, MaskRowBytes() * m_height);
    m_numMasks = count;
    for (int i = 0; i < count; ++i) BuildFrameMask(nullptr, &m_masks[i], m_bitmaps[i], 0);
    m_ownsMasks = true;
}

// Sets the box first and the masks second, because ellipse and diamond masks are drawn from
// m_bbox. Sprites of another kind than bitmap are left as they are. Mode 0 finds its box by
// scanning m_bitmaps, so the frames must be in memory.
void CSprite::SetCollisionMask(bool separate, int bboxMode, const SInstanceBBox& rect, int kind,
                               std::uint32_t tolerance) {
    if (m_kind != eSpriteKind_Bitmap) return;
    FreeMasks();
    if (m_tpe && !m_ownsTPE) return;
    m_bboxMode = bboxMode;
    const float w1 = static_cast<float>(m_width - 1), h1 = static_cast<float>(m_height - 1);
    if (bboxMode == 1) {
        m_bbox = {0, 0, w1, h1};
    } else if (bboxMode == 2) {
        m_bbox = {std::clamp(rect.left, 0.0f, w1), std::clamp(rect.top, 0.0f, h1), std::clamp(rect.right, 0.0f, w1),
                  std::clamp(rect.bottom, 0.0f, h1)};
    } else if (bboxMode == 0) {
        constexpr float kBig = std::numeric_limits<float>::max();
        SInstanceBBox b{kBig, kBig, -kBig, -kBig};
        // Alpha is compared with the top byte of tolerance: 0x80000000 gives 128, so alpha 129 and
        // up counts for the box.
        const std::uint32_t limit = tolerance >> 24;
        for (int i = 0; i < m_numBitmaps && m_bitmaps; ++i) {
            const CBitmap32* bm = m_bitmaps[i];
            if (!bm || !bm->IsValid()) continue;
            const std::uint32_t* px = bm->GetPixelBuffer()->pixels;
            int minX = -1, minY = 0, maxX = 0, maxY = 0;  // opaque area for the frame's entry
            for (int y = 0; y < bm->GetHeight(); ++y)
                for (int x = 0; x < bm->GetWidth(); ++x) {
                    const std::uint32_t a = px[y * bm->GetWidth() + x] >> 24;
                    if (a > limit) {
                        b.left = std::min(b.left, static_cast<float>(x));
                        b.top = std::min(b.top, static_cast<float>(y));
                        b.right = std::max(b.right, static_cast<float>(x));
                        b.bottom = std::max(b.bottom, static_cast<float>(y));
                    }
                    if (a == 0) continue;
                    if (minX < 0) {
                        minX = maxX = x;
                        minY = maxY = y;
                    }
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    maxY = std::max(maxY, y);
                }
            if (m_ownsTPE && m_tpe && i < m_numFrames && m_tpe[i]) {
                STexturePageEntry* e = m_tpe[i];
                // The entry is cut to the pixels with any alpha: columns 3 to 7 give x 3 and w 5.
                // A frame without such pixels becomes 1 by 1 at 0, 0, so its size stays above
                // zero.
                const bool none = minX < 0;
                e->x = e->xoffset = static_cast<std::int16_t>(none ? 0 : minX);
                e->y = e->yoffset = static_cast<std::int16_t>(none ? 0 : minY);
                e->w = e->tw = static_cast<std::int16_t>(none ? 1 : maxX - minX + 1);
                e->h = e->th = static_cast<std::int16_t>(none ? 1 : maxY - minY + 1);
            }
        }
        // left is still kBig when no pixel passed the limit; the box is then zeroed rather than
        // left inside out.
        m_bbox = (b.left == kBig || m_numFrames <= 0) ? SInstanceBBox{} : b;
    }
    // Kind 1 builds no masks. Where none are stored either, GetMaskForFrame gives null and
    // MaskHasPixel takes the sprite as solid.
    if (kind == 1) return;
    const int count = m_numFrames;
    if (count <= 0) return;
    m_masks = NewMasks(count, MaskRowBytes() * m_height);
    m_numMasks = count;
    for (int i = 0; i < count; ++i) {
        const CBitmap32* bm = (m_bitmaps && i < m_numBitmaps) ? m_bitmaps[i] : nullptr;
        // Frame 0 must be built first: unless separate is set, its bits are the base for the later
        // frames.
        BuildFrameMask(separate || i == 0 ? nullptr : m_masks[0].m_bits, &m_masks[i], bm, kind);
    }
    m_ownsMasks = true;
}

const std::uint8_t* CSprite::GetMaskForFrame(int frame) const {
    if (m_masks && m_numMasks > 0) {
        if (!m_maskPerFrame) return m_masks[0].m_bits;
        return m_masks[Wrap(frame, m_numMasks)].m_bits;
    }
    if (m_storedMasks && m_numStoredMasks > 0) {
        if (!m_maskPerFrame) return m_storedMasks;
        // Stored masks lie end to end: with 4 bytes a row and 10 rows, frame 2 starts at byte 80.
        return m_storedMasks + static_cast<std::size_t>(Wrap(frame, m_numStoredMasks)) * MaskRowBytes() * m_height;
    }
    return nullptr;
}

// A null mask means solid. With a mask, x and y are used unchecked and must lie inside it.
bool CSprite::MaskHasPixel(int x, int y, const std::uint8_t* bits) const {
    if (!bits) return true;
    return (bits[y * MaskRowBytes() + x / 8] & (0x80u >> (x % 8))) != 0;
}

namespace {

// One coordinate through the nine-slice stretch: borders keep size, the centre stretches.
float NineSliceMap(float v, float first, float last, float size, float leftPart, float centre) {
    // With size 100, borders of 10 and a centre of 180, 50 maps to 40 / 80 * 180 + 10 = 100 and 95
    // maps to 195. When the borders fill the whole size, these two tests catch each v, so the
    // division does not meet a zero.
    if (v <= first) return v;
    if (v >= size - last) return v - (size - last) + centre + leftPart;
    return (v - first) / (size - last - first) * centre + leftPart;
}

}  // namespace

// Gives the scaled box relative to the origin. It works on absolute scales and mirrors at the end,
// as the nine-slice sums need positive sizes. Without nine-slice, a box from 0 to 31 with origin
// 16 and scale 2 runs from -32 to 32, or to 31 with integer collisions.
SInstanceBBox CSprite::GetBBoxForScale(float sx, float sy) const {
    const float e = g_InstanceSettings.integerCollisions ? 1.0f : 0.0f;
    const float ax = std::fabs(sx), ay = std::fabs(sy);
    const float ox = static_cast<float>(m_xOrigin), oy = static_cast<float>(m_yOrigin);
    const SInstanceBBox& b = m_bbox;
    SInstanceBBox r;
    if (!NineSliceOn()) {
        r = {(b.left - ox) * ax, (b.top - oy) * ay, (b.right + 1 - ox) * ax, (b.bottom + 1 - oy) * ay};
    } else {
        const float w = static_cast<float>(m_width), h = static_cast<float>(m_height);
        if (b.left == 0 && b.top == 0 && std::trunc(b.right + 1) == std::trunc(w - 1 + e) &&
            std::trunc(b.bottom + 1) == std::trunc(h - 1 + e)) {
            r = {0, 0, (b.right + 1) * ax, (b.bottom + 1) * ay};
        } else {
            const CNineSliceData& n = *m_nineSlice;
            auto axis = [](float size, float scaled, float first, float last, float* leftPart, float* centre) {
                // A side too short for its borders loses the centre first, then the left part
                // shrinks: borders of 10 and 10 leave 10 and 0 at a length of 15, and 6 and 0 at a
                // length of 6.
                if (first > scaled) {
                    *leftPart = scaled;
                    *centre = 0;
                } else {
                    *leftPart = first;
                    *centre = scaled < last + first ? 0 : scaled - (last + first);
                }
                (void)size;
            };
            const float W = w * ax, H = h * ay;
            const float L = static_cast<float>(n.m_left), R = static_cast<float>(n.m_right);
            const float T = static_cast<float>(n.m_top), B = static_cast<float>(n.m_bottom);
            float lp, cw, tp, ch;
            axis(w, W, L, R, &lp, &cw);
            axis(h, H, T, B, &tp, &ch);
            r.left = std::min(NineSliceMap(b.left, L, R, w, lp, cw), W);
            r.right = std::min(NineSliceMap(b.right + 1, L, R, w, lp, cw), W);
            r.top = std::min(NineSliceMap(b.top, T, B, h, tp, ch), H);
            r.bottom = std::min(NineSliceMap(b.bottom + 1, T, B, h, tp, ch), H);
        }
        r.left -= ox * ax;
        r.right -= ox * ax;
        r.top -= oy * ay;
        r.bottom -= oy * ay;
    }
    if (sx < 0) {
        r.left = -r.left;
        r.right = -r.right;
    }
    if (sy < 0) {
        r.top = -r.top;
        r.bottom = -r.bottom;
    }
    // Mirroring exchanges the sides, so they are put in order before e comes off, which must be
    // taken from the larger edge.
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    r.right -= e;
    r.bottom -= e;
    return r;
}

// For a = -30 and b = 360 the inner fmod gives -30 and the sum 330. The outer fmod is for positive
// input: 30 becomes 390, then 30 again. With b at 0 or below, a comes back unchanged.
float PositiveFmod(float a, float b) {
    if (b <= 0) return a;
    return std::fmod(std::fmod(a, b) + b, b);
}

CSprite* Sprite_Data(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= g_SpriteTable.sprites.size()) return nullptr;
    return g_SpriteTable.sprites[static_cast<std::size_t>(index)];
}

bool Sprite_Exists(int index) { return Sprite_Data(index) != nullptr; }

int Sprite_Find(const char* name) {
    if (!name) return -1;
    // Names are compared whole: two names sharing a hash never find each other's sprite.
    auto it = g_SpriteTable.byName.find(name);
    return it == g_SpriteTable.byName.end() ? -1 : it->second;
}

const char* Sprite_GetName(int index) {
    if (!Sprite_Data(index)) return "<undefined>";
    const char* name = g_SpriteTable.names[static_cast<std::size_t>(index)];
    return name ? name : "<undefined>";
}

// Counts filled slots, so with empty slots in the table the result is below the table's size and
// does not bound a loop over indexes.
int Sprite_Count() {
    return static_cast<int>(std::count_if(g_SpriteTable.sprites.begin(), g_SpriteTable.sprites.end(),
                                          [](const CSprite* s) { return s != nullptr; }));
}

// Appends and does not reuse empty slots, so existing indexes keep their meaning. The index is
// taken before the lists grow: with 7 slots the new sprite is 7, named __newsprite7.
int Sprite_AddEmpty() {
    const int index = static_cast<int>(g_SpriteTable.sprites.size());
    char name[32];
    std::snprintf(name, sizeof name, "__newsprite%d", index);
    g_SpriteTable.names.push_back(Text_NewCopy(name));
    g_SpriteTable.byName[name] = index;
    auto* sprite = new CSprite();
    sprite->m_index = index;
    // Shares the table's string, which FreeSlot deletes; the sprite itself must not free it.
    sprite->m_name = g_SpriteTable.names.back();
    g_SpriteTable.sprites.push_back(sprite);
    return index;
}

// The three containers are emptied together, as a name left in byName would lead to an index that
// is gone.
void Sprite_ClearAll() {
    for (std::size_t i = 0; i < g_SpriteTable.sprites.size(); ++i) FreeSlot(i);
    g_SpriteTable.sprites.clear();
    g_SpriteTable.names.clear();
    g_SpriteTable.byName.clear();
}

void Sprite_Shutdown() {
    for (CSprite* s : g_SpriteTable.sprites)
        if (s) s->FreeTextures();
    Sprite_ClearAll();
}
