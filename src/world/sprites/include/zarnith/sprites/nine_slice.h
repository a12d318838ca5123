// Nine-slice settings as scripts see them: a "NineSlice" object whose "left", "top", "right",
// "bottom", "enabled" and "tilemode" properties read and write the record, and the collector
// proxy through which a sprite keeps its settings object alive. Main thread only.
#pragma once

#include <cstdint>

#include "zarnith/value/object_container.h"

class CSprite;

// Tile modes of the nine-slice edges and centre.
enum eNineSliceTile : std::int32_t {
    eNineSliceTile_Stretch = 0,
    eNineSliceTile_Repeat = 1,
    eNineSliceTile_Mirror = 2,
    eNineSliceTile_Single = 3,
    eNineSliceTile_Hidden = 4,
};

constexpr std::int32_t kNineSliceTileSlots = 5;

// Nine-slice settings: borders keep their pixel size while edges and centre fill the drawn
// size. A script object that belongs to the collector; several sprites may share one.
class CNineSliceData : public QVObjectBase {
public:
    // Defaults, registered with the collector, with the shared "NineSlicePrototype".
    CNineSliceData();
    CNineSliceData(const CNineSliceData&) = delete;
    CNineSliceData& operator=(const CNineSliceData&) = delete;

    // A new object with the same borders, flag and tile modes (a duplicated sprite's own copy).
    CNineSliceData* Clone() const;

    void FreeImmediate(bool returnCells) override;
    void Free(bool returnCells, GCDecRefList* decRefs) override;

    std::int32_t m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;  // borders in frame pixels
    bool m_enabled = false;                                        // nine-slice drawing on
    std::int32_t m_tileModes[kNineSliceTileSlots] = {};  // left, top, right, bottom edge, then centre
    bool m_meshDirty = true;  // the drawn mesh must be rebuilt before the next draw
};

// Stands for a sprite in the collector while it holds nine-slice settings: marking it marks
// the settings. Rooted for as long as the sprite holds settings.
class Sprite_GCProxy : public GCProxy {
public:
    explicit Sprite_GCProxy(CSprite* sprite) : m_sprite(sprite) {}
    ~Sprite_GCProxy() override;
    CSprite* m_sprite;  // null once the sprite let go of it

protected:
    void MarkNativeRecord() override;
};
