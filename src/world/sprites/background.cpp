// The background table, the BGND reader and the background draws.
#include "zarnith/sprites/background.h"

#include <cstring>

#include "zarnith/graphics/bitmap32.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/graphics/textured_quad.h"

// Holds the loaded backgrounds and their names in two parallel vectors, and routes draws to either
// a texture-page entry or a plain texture. BGND_Load fills the table from a file chunk, one
// LoadFromChunk call per entry, and empties it again if an entry fails. Entries and tile ids taken
// from the file are pointers into its data, so that data must outlive the backgrounds. Images with
// a bitmap instead get their texture and an owned entry from Background_InitTextures. Freeing a
// background touches the global texture table, which must therefore still exist at shutdown.
SBackgroundTable g_BackgroundTable;

namespace {

constexpr std::uint32_t kEntryHead = 20;       // name, three flags, entry offset
constexpr std::uint32_t kTilesetHead = 64;     // up to the tile ids
constexpr float kPi = 3.1415927f;

}  // namespace

CBackground::~CBackground() { Free(); }

void CBackground::Free() {
    delete m_bitmap;
    m_bitmap = nullptr;
    m_width = m_height = 0;
    m_transparent = m_smooth = m_preload = false;
    // An owned entry leaves the texture table before it is deleted, so the table keeps no dangling
    // pointer. An entry from the file is merely forgotten, since its memory belongs to the file
    // data.
    if (m_ownsTPE) {
        g_TextureTable.entries.erase(m_tpe);
        delete m_tpe;
    }
    m_tpe = nullptr;
    m_ownsTPE = false;
    if (m_texture >= 0) Texture_Free(m_texture);
    m_texture = -1;
    m_tileWidth = m_tileHeight = m_tileBorderX = m_tileBorderY = m_tileColumns = 0;
}

void CBackground::CreateTexture() {
    if (m_texture >= 0) Texture_Free(m_texture);
    m_texture = m_bitmap ? Texture_CreateFromBitmap32(m_bitmap) : -1;
    if (m_texture >= 0 && m_preload) Texture_Preload(m_texture);
}

// Call after CreateTexture: the new entry stores the current m_texture, and an entry built earlier
// would keep the old id.
void CBackground::CreateTexturePageEntry() {
    if (m_tpe && !m_ownsTPE) return;
    if (m_ownsTPE) {
        g_TextureTable.entries.erase(m_tpe);
        delete m_tpe;
    }
    m_tpe = nullptr;
    m_ownsTPE = false;
    if (!m_bitmap) return;
    const auto w = static_cast<std::int16_t>(m_bitmap->GetWidth()), h = static_cast<std::int16_t>(m_bitmap->GetHeight());
    m_tpe = new STexturePageEntry{0, 0, w, h, 0, 0, w, h, w, h, static_cast<std::int16_t>(m_texture)};
    m_ownsTPE = true;
    Texture_RegisterEntry(m_tpe);
}

void Background_InitTextures() {
    for (CBackground* b : g_BackgroundTable.backgrounds) {
        if (!b) continue;
        b->CreateTexture();
        b->CreateTexturePageEntry();
    }
}

std::int64_t CBackground::GetTexture() const {
    if (m_tpe) return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(m_tpe));
    return m_texture;
}

// Ids are stored tile by tile with all frames of a tile together. With 3 frames per tile, tile 2
// at frame 1 is id 2 * 3 + 1 = 7, at byte 28. The copy through memcpy avoids relying on the
// alignment of the file data.
std::uint32_t CBackground::TileId(int tile, int frame) const {
    if (!m_tileIds || tile < 0 || frame < 0 || tile >= m_tileCount || frame >= m_framesPerTile) return 0;
    std::uint32_t id;
    std::memcpy(&id, m_tileIds + 4 * (static_cast<std::size_t>(tile) * m_framesPerTile + frame), 4);
    return id;
}

// Reads one entry on from its flags; the 4 bytes skipped are the name offset, which BGND_Load
// reads itself. On false the background may be partly filled and why may be untouched, so the
// caller discards the object.
bool CBackground::LoadFromChunk(CWadReader& r, std::uint32_t entry, int majorVersion, std::string& why) {
    Free();
    if (!r.Seek(entry + 4)) return false;
    m_transparent = r.I32() != 0;
    m_smooth = r.I32() != 0;
    m_preload = r.I32() != 0;
    const std::uint32_t page = r.U32();
    if (page != 0) {
        if (!r.File().Has(page, sizeof(STexturePageEntry)) || page % 2 != 0) {
            why = "texture-page entry at " + std::to_string(page) + " lies outside the file";
            return false;
        }
        // The entry is used in place, not copied, and m_ownsTPE stays false so that Free never
        // deletes it.
        m_tpe = reinterpret_cast<STexturePageEntry*>(r.File().data + page);
        m_width = m_tpe->ow;
        m_height = m_tpe->oh;
    }
    // Tile data is read only when both the file's major version and the entry's own version are at
    // least 2.
    if (majorVersion < 2 || !r.Need(4)) return r.Ok();
    const std::int32_t version = r.I32();
    if (version < 2) return r.Ok();
    // 24 bytes are already consumed (the 20-byte head and the version), leaving 40: eight 4-byte
    // fields and the 8-byte frame time.
    if (!r.Need(kTilesetHead - 24)) return false;
    m_tileWidth = r.I32();
    m_tileHeight = r.I32();
    m_tileBorderX = r.I32();
    m_tileBorderY = r.I32();
    m_tileColumns = r.I32();
    m_framesPerTile = r.I32();
    m_tileCount = r.I32();
    r.U32();  // not used
    m_frameTime = static_cast<std::int64_t>(r.U64());
    if (m_tileCount < 0 || m_framesPerTile < 0) {
        why = "a negative tile count";
        return false;
    }
    // Negative counts are refused first because they would turn into huge unsigned values. Two
    // non-negative 32-bit counts times 4 still fit in 64 bits, so the product cannot wrap. 256
    // tiles of 4 frames need 4096 bytes.
    const std::uint64_t bytes = std::uint64_t(m_tileCount) * std::uint64_t(m_framesPerTile) * 4;
    m_tileIds = r.Bytes(bytes);
    // A null pointer is an error only when bytes were asked for; an empty tile table loads, and
    // TileId then answers 0.
    if (!m_tileIds && bytes > 0) {
        why = std::to_string(m_tileCount) + " tiles of " + std::to_string(m_framesPerTile) +
              " frames run past the end of the chunk";
        return false;
    }
    return r.Ok();
}

bool CBackground::DrawGeneral(float left, float top, float width, float height, float x, float y, float xscale,
                              float yscale, float angle, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                              std::uint32_t c4, float alpha) {
    // Callers pass degrees while both draw routines below get radians: 90 becomes about 1.5708.
    const float radians = angle * kPi / 180.0f;
    if (m_tpe)
        return TPE_DrawGeneral(m_tpe, left, top, width, height, x, y, xscale, yscale, radians, c1, c2, c3, c4, alpha);
    return Texture_DrawGeneral(m_texture, left, top, width, height, x, y, xscale, yscale, radians, c1, c2, c3, c4,
                               alpha);
}

bool CBackground::DrawPart(float left, float top, float width, float height, float x, float y, float xscale,
                           float yscale, std::uint32_t colour, float alpha) {
    if (m_tpe) return TPE_DrawPart(m_tpe, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
    return Texture_DrawPart(m_texture, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
}

bool CBackground::DrawTiled(float x, float y, float xscale, float yscale, bool htiled, bool vtiled, float areaLeft,
                            float areaTop, float areaWidth, float areaHeight, std::uint32_t colour, float alpha) {
    if (m_tpe)
        return TPE_DrawTiled(m_tpe, 0, 0, x, y, xscale, yscale, htiled, vtiled, areaLeft, areaTop, areaWidth,
                             areaHeight, colour, alpha);
    return Texture_DrawTiled(m_texture, 0, 0, x, y, xscale, yscale, htiled, vtiled, areaLeft, areaTop, areaWidth,
                             areaHeight, colour, alpha);
}

// The shared bounds check for lookups by index. Null means out of range or an empty slot; a
// returned pointer dies with Background_FreeAll or the next BGND_Load.
CBackground* Background_Data(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= g_BackgroundTable.backgrounds.size()) return nullptr;
    return g_BackgroundTable.backgrounds[static_cast<std::size_t>(index)];
}

bool Background_Exists(int index) { return Background_Data(index) != nullptr; }

// A linear search that tests the slot before its name, so an empty slot never matches.
int Background_Find(const char* name) {
    if (!name) return -1;
    for (std::size_t i = 0; i < g_BackgroundTable.backgrounds.size(); ++i)
        if (g_BackgroundTable.backgrounds[i] && g_BackgroundTable.names[i] == name) return static_cast<int>(i);
    return -1;
}

// The text belongs to the names table and is valid until the table is cleared or reloaded.
const char* Background_GetName(int index) {
    return Background_Data(index) ? g_BackgroundTable.names[static_cast<std::size_t>(index)].c_str() : "<undefined>";
}

void Background_FreeAll() {
    for (CBackground* b : g_BackgroundTable.backgrounds) delete b;
    g_BackgroundTable.backgrounds.clear();
    g_BackgroundTable.names.clear();
}

void Background_Shutdown() { Background_FreeAll(); }

bool BGND_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, int majorVersion, std::string& error) {
    Background_FreeAll();
    CWadReader chunk(file, SWadRange{body, size});
    std::vector<std::uint32_t> entries;
    if (!chunk.EntryList(entries, kEntryHead, error)) return false;
    // Both vectors get their full size up front, so an index means the same slot in each and
    // unread slots are null.
    g_BackgroundTable.backgrounds.assign(entries.size(), nullptr);
    g_BackgroundTable.names.assign(entries.size(), std::string());
    const bool loaded =
        chunk.EachEntry(entries, "background", error, [&](std::uint32_t i, std::uint32_t at, std::string& why) {
            const char* name = chunk.TextAt(file.U32(at));
            auto* background = new CBackground();
            if (!chunk.Ok() || !background->LoadFromChunk(chunk, at, majorVersion, why)) {
                delete background;
                return false;
            }
            // Stored only after a successful load, when the table takes over ownership.
            g_BackgroundTable.backgrounds[i] = background;
            g_BackgroundTable.names[i] = name;
            return true;
        });
    // All or nothing: if the third of five entries fails, the two already stored are freed too.
    if (!loaded) Background_FreeAll();
    return loaded;
}
