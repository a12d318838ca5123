// The SPRT reader: one sprite per entry, its frames and stored masks pointing into the file.
// Every offset, count and size is checked against the bytes there before it is used.
#include <cstring>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/text_copy.h"
#include "zarnith/sprites/skeleton_sprite.h"
#include "zarnith/sprites/sprite.h"

SSkeletonLoadErrors g_SkeletonLoadErrors;

namespace {

constexpr std::uint32_t kEntryHead = 60;   // bytes of the common head
constexpr std::uint32_t kPageEntrySize = 22;

// A texture-page entry named by a file offset: 0 is none; anything else must hold a whole
// entry at an even offset inside the file.
bool PageEntry(CWadReader& r, std::uint32_t at, STexturePageEntry** out, std::string& why) {
    *out = nullptr;
    if (at == 0) return true;
    if (!r.File().Has(at, kPageEntrySize) || at % 2 != 0) {
        why = "texture-page entry at " + std::to_string(at) + " lies outside the file";
        return false;
    }
    *out = reinterpret_cast<STexturePageEntry*>(r.File().data + at);
    return true;
}

bool ReadFrames(CSprite* s, CWadReader& r, std::int32_t count, std::string& why) {
    if (count < 0 || std::uint64_t(count) * 4 > r.Left()) {
        why = "a frame count of " + std::to_string(count) + " does not fit its chunk";
        return false;
    }
    s->m_numFrames = count;
    s->m_tpe = new STexturePageEntry*[static_cast<std::size_t>(count > 0 ? count : 1)]();
    for (std::int32_t i = 0; i < count; ++i)
        if (!PageEntry(r, r.U32(), &s->m_tpe[i], why)) return false;
    const std::int32_t masks = r.I32();
    if (!r.Ok()) return false;
    s->m_numStoredMasks = masks > 0 ? masks : 0;
    if (masks >= 1) {
        if (s->m_width < 0 || s->m_height < 0) {
            why = "a sprite with masks has a negative size";
            return false;
        }
        const std::uint64_t bytes = std::uint64_t(masks) * ((std::uint64_t(s->m_width) + 7) / 8) * std::uint64_t(s->m_height);
        s->m_maskPerFrame = masks == count;
        s->m_storedMasks = r.Bytes(bytes);
        if (!s->m_storedMasks) {
            why = std::to_string(masks) + " masks of " + std::to_string(s->m_width) + " x " +
                  std::to_string(s->m_height) + " run past the end of the chunk";
            return false;
        }
    }
    s->ComputeBoundingRadius();
    return true;
}

bool ReadNineSlice(CSprite* s, CWadReader& r, std::uint32_t at, std::string& why) {
    if (!r.Seek(at) || !r.Need(40)) {
        why = "nine-slice block at " + std::to_string(at) + " lies outside its chunk";
        return false;
    }
    auto* n = new CNineSliceData();
    n->m_left = r.I32();
    n->m_top = r.I32();
    n->m_right = r.I32();
    n->m_bottom = r.I32();
    n->m_enabled = r.I32() != 0;
    for (std::int32_t& mode : n->m_tileModes) mode = r.I32();
    n->m_mesh.dirty = true;
    s->SetNineSlice(n);
    return true;
}

// An incomplete skeleton leaves the sprite without skeleton data and loading goes on; a
// payload past its chunk fails the load.
bool ReadSkeleton(CSprite* s, const char* name, CWadReader& r, std::string& why) {
    s->m_numFrames = 2147483647;
    CSkeletonSprite* skeleton = CSkeletonSprite::LoadFromPayload(r, why);
    if (!skeleton) return false;
    if (!skeleton->IsValid()) {
        // The sprite's line takes the place of the loader's error: the start-up report names the
        // sprite as well.
        const std::string line =
            std::string("Spine Error Detected: ") + (name ? name : "") + " - " + skeleton->LastError() + "\n";
        ++g_SkeletonLoadErrors.count;
        g_SkeletonLoadErrors.lastError = line;
        const std::string rule(77, '!');
        Console_Main().Output("%s\n%s\n%s%s\n%s\n", rule.c_str(), rule.c_str(), line.c_str(), rule.c_str(),
                              rule.c_str());
    }
    s->m_skeleton = skeleton;
    return true;
}

// The payload version, from 8 the page entries holding the vector data's images, then the vector
// data itself, which runs to the end of the chunk at most.
bool ReadVector(CSprite* s, CWadReader& r, std::string& why) {
    const std::int32_t version = r.I32();
    if (!r.Ok()) return false;
    if (version >= 8) {
        const std::int32_t count = r.I32();
        if (!r.Ok() || count < 0 || std::uint64_t(count) * 4 > r.Left()) {
            why = "a vector entry count of " + std::to_string(count) + " does not fit its chunk";
            return false;
        }
        s->m_tpe = new STexturePageEntry*[static_cast<std::size_t>(count > 0 ? count : 1)]();
        s->m_numVectorEntries = count;
        for (std::int32_t i = 0; i < count; ++i)
            if (!PageEntry(r, r.U32(), &s->m_tpe[i], why)) return false;
    }
    s->m_vectorFromData = true;
    const std::uint32_t at = r.Position();
    return s->LoadVectorData(r.File().data + at, static_cast<std::uint32_t>(r.Left()), s->m_xOrigin, s->m_yOrigin,
                             why);
}

}  // namespace

bool CSprite::LoadFromChunk(CWadReader& r, std::uint32_t entry, int majorVersion, std::string& why) {
    Free();
    if (!r.Seek(entry) || !r.Need(kEntryHead)) return false;
    const std::uint32_t nameAt = r.U32();  // the table keeps the name; messages use it
    m_width = r.I32();
    m_height = r.I32();
    const float left = static_cast<float>(r.I32()), right = static_cast<float>(r.I32());
    const float bottom = static_cast<float>(r.I32()), top = static_cast<float>(r.I32());
    m_bbox = {left, top, right, bottom};
    m_transparent = r.I32() != 0;
    m_smooth = r.I32() != 0;
    m_preload = r.I32() != 0;
    m_bboxMode = r.I32();
    const std::int32_t collision = r.I32();
    m_precise = collision == 1;
    m_rotatedRect = collision == 2;
    m_xOrigin = r.I32();
    m_yOrigin = r.I32();
    const std::int32_t headCount = r.I32();
    const bool layers = majorVersion >= 2;
    if (headCount != -1) {
        std::int32_t count = headCount;
        if (layers && headCount == 0) count = r.I32();
        return ReadFrames(this, r, count, why) && r.Ok();
    }
    const std::int32_t version = r.I32();
    m_kind = r.I32();
    std::uint32_t sequence = 0, nineSlice = 0;
    if (layers) {
        m_playbackSpeed = r.F32();
        m_playbackSpeedType = r.I32();
        if (version >= 2) sequence = r.U32();
        if (version >= 3) nineSlice = r.U32();
    }
    if (!r.Ok()) return false;
    if (m_kind == eSpriteKind_Bitmap) {
        if (!ReadFrames(this, r, r.I32(), why)) return false;
    } else if (m_kind == eSpriteKind_Skeleton) {
        if (!ReadSkeleton(this, r.File().Text(nameAt), r, why)) return false;
    } else if (m_kind == eSpriteKind_Vector) {
        if (!ReadVector(this, r, why)) return false;
    } else {
        why = "unknown sprite kind " + std::to_string(m_kind);
        return false;
    }
    // The sequence reader reads it once the sprites are in (Sequence_LoadSpriteSequences).
    m_sequenceOffset = sequence;
    if (nineSlice != 0 && !ReadNineSlice(this, r, nineSlice, why)) return false;
    return r.Ok();
}

bool SPRT_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, int majorVersion, std::string& error) {
    Sprite_ClearAll();
    CWadReader chunk(file, SWadRange{body, size});
    std::vector<std::uint32_t> entries;
    if (!chunk.EntryList(entries, kEntryHead, error)) return false;
    g_SpriteTable.sprites.assign(entries.size(), nullptr);
    g_SpriteTable.names.assign(entries.size(), nullptr);
    const bool loaded = chunk.EachEntry(entries, "sprite", error, [&](std::uint32_t i, std::uint32_t at, std::string& why) {
        const char* name = chunk.TextAt(file.U32(at));
        auto* sprite = new CSprite();
        if (!chunk.Ok() || !sprite->LoadFromChunk(chunk, at, majorVersion, why)) {
            delete sprite;
            return false;
        }
        char* copy = Text_NewCopy(name);
        g_SpriteTable.sprites[i] = sprite;
        g_SpriteTable.names[i] = copy;
        g_SpriteTable.byName[copy] = static_cast<std::int32_t>(i);
        sprite->m_index = static_cast<std::int32_t>(i);
        sprite->m_name = copy;
        return true;
    });
    if (!loaded) Sprite_ClearAll();
    return loaded;
}
