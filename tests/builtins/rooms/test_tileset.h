// A tileset for the layer tests: square tiles of one frame each, in the background table.
#pragma once

#include <cstdint>

#include "zarnith/sprites/background.h"

// Tiles of tileSize pixels, `columns` to an image row, over the entry (may be null when nothing
// draws); the frame table holds tileCount ids. The entry and the table stay the caller's.
inline CBackground* AddTileset(STexturePageEntry* entry, int width, int height, int tileSize, int columns,
                               const std::uint32_t* frameTable, int tileCount) {
    auto* b = new CBackground();
    b->m_tpe = entry;
    b->m_width = width, b->m_height = height;
    b->m_tileWidth = b->m_tileHeight = tileSize;
    b->m_tileColumns = columns;
    b->m_framesPerTile = 1;
    b->m_tileCount = tileCount;
    b->m_tileIds = reinterpret_cast<const std::uint8_t*>(frameTable);
    g_BackgroundTable.backgrounds.push_back(b);
    g_BackgroundTable.names.emplace_back("tiles");
    return b;
}
