// What a room does every frame by itself: legacy backgrounds scroll, layers move and animate
// their backgrounds, sprites and tilemaps, and legacy tiles are kept in drawing order.
#include <cmath>

#include "zarnith/objects/instance.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"


namespace {

// Frame counts step back into range by one lap, as the frame count may change under an index.
float WrapOnce(float index, std::int32_t frames) {
    const float n = static_cast<float>(frames);
    if (index >= n) return index - n;
    if (index < 0) return index + n;
    return index;
}

bool SpriteTiming(std::int32_t sprite, std::int32_t* frames, float* speed, bool* perGameFrame) {
    *frames = 0;
    *speed = 1;
    *perGameFrame = false;
    const CSprite* s = Sprite_Data(sprite);
    if (!s) return false;
    *frames = Layer_GetSpriteFrameCount(sprite);
    *speed = s->m_playbackSpeed;
    *perGameFrame = s->m_playbackSpeedType == 1;
    return true;
}

void StepBackground(SLayerBackground* b, double rate) {
    if (b->speedType == 1)
        b->imageIndex += b->imageSpeed;
    else if (rate != 0)
        b->imageIndex += static_cast<float>(b->imageSpeed / rate);
    std::int32_t frames = 0;
    float speed = 1;
    bool perFrame = false;
    SpriteTiming(b->index, &frames, &speed, &perFrame);
    b->imageIndex = WrapOnce(b->imageIndex, frames);
}

void StepSprite(CLayerSpriteElement* e, double rate) {
    if (const auto step = g_LayerManager.sequences.stepSpriteElement; step && step(e, rate)) return;
    std::int32_t frames = 0;
    float speed = 1;
    bool perFrame = false;
    if (!SpriteTiming(e->m_spriteIndex, &frames, &speed, &perFrame)) {
        if (e->m_speedType == 1) e->m_imageIndex += e->m_imageSpeed;
        return;
    }
    if (e->m_speedType == 1)
        e->m_imageIndex += e->m_imageSpeed;
    else if (rate != 0)
        e->m_imageIndex += static_cast<float>(speed * e->m_imageSpeed / rate);
    e->m_imageIndex = WrapOnce(e->m_imageIndex, frames);
}

void StepTilemap(CLayerTilemapElement* e, double rate) {
    const CBackground* tileset = Background_Data(e->m_backgroundIndex);
    if (!tileset) return;
    const std::int32_t framesPerTile = tileset->m_framesPerTile;
    const double frameTime = static_cast<double>(tileset->m_frameTime);
    // A tileset without animation (or a rate of 0) has nothing to advance; dividing would
    // leave the frame infinite or not a number.
    if (frameTime <= 0 || framesPerTile <= 0 || !(rate > 0)) return;
    const double frame = e->m_animationFrame + 1000000.0 / frameTime / rate;
    e->m_animationFrame = static_cast<float>(std::fmod(frame, static_cast<double>(framesPerTile)));
}

}  // namespace

std::int32_t Layer_GetSpriteFrameCount(std::int32_t sprite) {
    const CSprite* s = Sprite_Data(sprite);
    if (!s) return 0;
    if (s->m_kind != eSpriteKind_Skeleton) return s->m_numFrames;
    // Skeleton data is not read yet, so every skeleton sprite takes this branch; once it is, the
    // default animation's length in frames belongs here.
    if (!s->m_skeleton) return 1;
    return s->m_numFrames;
}

void CRoom::ScrollBackgrounds() {
    for (SRoomBackground& b : m_backgrounds) {
        b.x += b.hspeed;
        b.y += b.vspeed;
    }
}

void CRoom::UpdateLayers(double rate) {
    if (!g_InstanceSettings.layerMode) return;
    for (CLayer* layer = m_pLayerFirst; layer; layer = layer->m_pNext) {
        layer->m_xoffset += layer->m_hspeed;
        layer->m_yoffset += layer->m_vspeed;
        for (CLayerElementBase* e = layer->m_elements.first; e; e = e->m_flink) {
            switch (e->m_type) {
                case eLayerElementType_Background:
                    if (auto* b = static_cast<CLayerBackgroundElement*>(e)->m_pBackground) StepBackground(b, rate);
                    break;
                case eLayerElementType_Sprite: StepSprite(static_cast<CLayerSpriteElement*>(e), rate); break;
                case eLayerElementType_Tilemap: StepTilemap(static_cast<CLayerTilemapElement*>(e), rate); break;
                default: break;
            }
        }
    }
}

void CRoom::SortTiles() {
    bool ordered = true;
    for (std::size_t k = 1; k < m_tiles.size() && ordered; ++k) ordered = !(m_tiles[k - 1].depth < m_tiles[k].depth);
    if (ordered) return;
    // Stable insertion sort, descending: equal depths keep their order.
    for (std::size_t k = 1; k < m_tiles.size(); ++k) {
        SRoomTile tile = m_tiles[k];
        std::size_t at = k;
        while (at > 0 && m_tiles[at - 1].depth < tile.depth) {
            m_tiles[at] = m_tiles[at - 1];
            --at;
        }
        m_tiles[at] = tile;
    }
}
