// What the drawing tests of rooms and of the layer builtins make before drawing: a white page
// with an 8 x 8 sprite at its corner for the recording back end, a two-part sheet of pixels for
// the pixel tests, and the identity world matrix with a 640 x 480 view.
#pragma once

#include <cstdint>
#include <vector>

#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/sprites/sprite.h"

namespace drawassets {

// A white 64 x 32 page and sprite 0 (the first added): 8 x 8 at the page's corner, origin (0, 0);
// `entry` must outlive the sprite. Returns the page.
inline int WhitePageAndSprite(STexturePageEntry& entry) {
    std::vector<std::uint8_t> pixels(64 * 32 * 4, 255);
    const int page = Texture_CreateFromImageData(64, 32, pixels.data(), int(pixels.size()));
    entry = STexturePageEntry{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, std::int16_t(page)};
    CSprite* s = Sprite_Data(Sprite_AddEmpty());
    s->m_width = s->m_height = 8;
    s->m_numFrames = 1;
    s->m_tpe = new STexturePageEntry*[1]{&entry};
    s->ComputeBoundingRadius();
    return page;
}

// Sprites cull against the view through the world matrix.
inline void IdentityWorldAndView() {
    SMatrix44 identity{};
    identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1;
    GR_D3D_SetMatrix(kMatrixWorld, identity);
    GR_SetViewBounds(0, 0, 640, 480, 0);
    g_MatricesDirty = true;
}

}  // namespace drawassets
