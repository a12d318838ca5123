// Backgrounds: single images of the game data; with tile information they are the tilesets
// tilemaps draw from. Addressed by index; no operation of the running game adds any.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/foundation/wad_reader.h"

class CBitmap32;
struct STexturePageEntry;

class CBackground {
public:
    CBackground() = default;
    ~CBackground();
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;

    std::int32_t m_width = 0, m_height = 0;  // image size
    bool m_transparent = false;              // background colour removed
    bool m_smooth = false;                   // edges smoothed
    bool m_preload = false;                  // texture loaded at once
    std::int32_t m_texture = -1;             // texture id of a run-time image, -1 none
    CBitmap32* m_bitmap = nullptr;           // run-time image, owned
    STexturePageEntry* m_tpe = nullptr;      // in the game data, or owned when m_ownsTPE
    bool m_ownsTPE = false;
    std::int32_t m_tileWidth = 0, m_tileHeight = 0;
    std::int32_t m_tileBorderX = 0, m_tileBorderY = 0;  // empty border around every tile
    std::int32_t m_tileColumns = 0;          // tiles per image row
    std::int32_t m_framesPerTile = 0;        // animation frames per tile
    std::int32_t m_tileCount = 0;
    std::int64_t m_frameTime = 0;            // one tile animation frame, microseconds
    const std::uint8_t* m_tileIds = nullptr; // m_tileCount x m_framesPerTile u32 ids in the game data

    void Free();
    // A run-time image's texture again (-1 without a bitmap), preloaded when m_preload is set.
    void CreateTexture();
    // A run-time image's owned entry over its whole texture; file entries stay as they are.
    void CreateTexturePageEntry();
    bool LoadFromChunk(CWadReader& reader, std::uint32_t entry, int majorVersion, std::string& why);
    std::int32_t GetWidth() const { return m_width; }
    std::int32_t GetHeight() const { return m_height; }
    // The entry pointer when there is an entry, else the texture id.
    std::int64_t GetTexture() const;
    // The tile id shown for tile t at animation frame f (0 outside the table).
    std::uint32_t TileId(int tile, int frame) const;
    bool DrawGeneral(float left, float top, float width, float height, float x, float y, float xscale, float yscale,
                     float angle, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3, std::uint32_t c4, float alpha);
    bool DrawPart(float left, float top, float width, float height, float x, float y, float xscale, float yscale,
                  std::uint32_t colour, float alpha);
    bool DrawTiled(float x, float y, float xscale, float yscale, bool htiled, bool vtiled, float areaLeft,
                   float areaTop, float areaWidth, float areaHeight, std::uint32_t colour, float alpha);
};

struct SBackgroundTable {
    std::vector<CBackground*> backgrounds;  // owned; null for an empty slot
    std::vector<std::string> names;         // empty for an empty slot
};
extern SBackgroundTable g_BackgroundTable;

CBackground* Background_Data(int index);
bool Background_Exists(int index);
// The lowest filled index whose name equals the text byte for byte; -1 when none.
int Background_Find(const char* name);
const char* Background_GetName(int index);
void Background_FreeAll();
// Graphics start-up: the texture and entry of every run-time background again.
void Background_InitTextures();
void Background_Shutdown();
bool BGND_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, int majorVersion, std::string& error);
