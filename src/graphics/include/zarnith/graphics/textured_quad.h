// Images of texture pages as textured quads in the batch: a whole page by texture id (Texture_*,
// run-time images and surfaces) or a page entry's image (TPE_*, everything from the game data).
// Angles are radians, colours 0xBBGGRR words, alpha 0..1. True when vertices were written or
// nothing needed drawing; false when the page or image is not there. Main thread only.
#pragma once

#include <cstdint>

struct STexture;
struct STexturePageEntry;

bool Texture_Draw(int id, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale, float angle,
                  std::uint32_t colour, float alpha);
bool TPE_Draw(STexturePageEntry* entry, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
              float angle, std::uint32_t colour, float alpha);
bool Texture_DrawPart(int id, float left, float top, float width, float height, float x, float y, float xScale,
                      float yScale, float angle, std::uint32_t colour, float alpha);
bool TPE_DrawPart(STexturePageEntry* entry, float left, float top, float width, float height, float x, float y,
                  float xScale, float yScale, float angle, std::uint32_t colour, float alpha);
bool Texture_DrawGeneral(int id, float left, float top, float width, float height, float x, float y, float xScale,
                         float yScale, float angle, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                         std::uint32_t c4, float alpha);
bool TPE_DrawGeneral(STexturePageEntry* entry, float left, float top, float width, float height, float x, float y,
                     float xScale, float yScale, float angle, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                     std::uint32_t c4, float alpha);
// Corners top-left, top-right, bottom-right, bottom-left.
bool TPE_DrawPos(STexturePageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                 float y4, std::uint32_t colour, float alpha);
// Natural size, white at the draw alpha.
bool Texture_DrawSimple(int id, float x, float y);
bool TPE_DrawSimple(STexturePageEntry* entry, float x, float y);
// Repeats the page over the rectangle (left, top, width, height) from the tile at (x, y).
bool Texture_DrawTiled(int id, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
                       bool tileX, bool tileY, float left, float top, float width, float height, std::uint32_t colour,
                       float alpha);
// Repeats the entry over the current view bounds; the four unused values are kept for callers.
bool TPE_DrawTiled(STexturePageEntry* entry, float xOrigin, float yOrigin, float x, float y, float xScale,
                   float yScale, bool tileX, bool tileY, float, float, float, float, std::uint32_t colour,
                   float alpha);
// One quad (corners top-left, top-right, bottom-right, bottom-left) with its colours 1-4 there.
bool GR_DrawTexturedQuad(STexture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                         float y4, float uLeft, float vTop, float uRight, float vBottom, std::uint32_t c1,
                         std::uint32_t c2, std::uint32_t c3, std::uint32_t c4);
