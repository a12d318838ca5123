// Square sprites in the real sprite table for the box, collision and command tests.
#pragma once

#include <cstring>

#include "zarnith/sprites/sprite_instances.h"
#include "zarnith/sprites/sprite.h"

// A size x size sprite with its origin at (origin, origin) and the box lo..hi on both axes;
// a precise sprite gets one solid mask per frame.
inline CSprite* TestSprite(int index, int size, int origin, int lo, int hi, int kind, int frames = 1) {
    while (static_cast<int>(g_SpriteTable.sprites.size()) <= index) Sprite_AddEmpty();
    CSprite* s = g_SpriteTable.sprites[static_cast<std::size_t>(index)];
    s->Free();
    s->m_index = index;
    s->m_name = g_SpriteTable.names[static_cast<std::size_t>(index)];
    s->m_numFrames = frames;
    s->m_width = s->m_height = size;
    s->m_xOrigin = s->m_yOrigin = origin;
    s->m_bbox = {static_cast<float>(lo), static_cast<float>(lo), static_cast<float>(hi), static_cast<float>(hi)};
    s->m_precise = kind == eSpriteCollision_Precise;
    s->m_rotatedRect = kind == eSpriteCollision_RotatedRectangle;
    s->ComputeBoundingRadius();
    if (s->m_precise) {
        s->m_masks = new SSpriteMask[static_cast<std::size_t>(frames)];
        s->m_numMasks = frames;
        s->m_ownsMasks = true;
        for (int f = 0; f < frames; ++f) {
            s->m_masks[f].m_size = s->MaskRowBytes() * size;
            s->m_masks[f].m_bits = new std::uint8_t[static_cast<std::size_t>(s->m_masks[f].m_size)];
            std::memset(s->m_masks[f].m_bits, 0xFF, static_cast<std::size_t>(s->m_masks[f].m_size));
        }
    }
    return s;
}

// Every mask of every sprite all solid or all empty.
inline void SetTestMasks(bool solid) {
    for (CSprite* s : g_SpriteTable.sprites)
        for (int f = 0; s && f < s->m_numMasks; ++f)
            std::memset(s->m_masks[f].m_bits, solid ? 0xFF : 0, static_cast<std::size_t>(s->m_masks[f].m_size));
}
