// Nine-slice settings as scripts see them: a "NineSlice" object whose "left", "top", "right",
// "bottom", "enabled" and "tilemode" properties read and write the record, and the collector
// proxy through which a sprite keeps its settings object alive. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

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

// A mesh grows no further than this many vertices: a huge area over small tiles stops there.
constexpr std::int32_t kNineSliceMeshMaxVerts = 4000000;

// The triangles of the last tiled draw, kept while the key matches and the settings are unchanged.
struct SNineSliceMesh {
    bool dirty = true;            // the settings changed since the build
    float width = 0, height = 0;  // destination size with its signs
    std::int32_t sprite = -1;     // sprite table index built for
    std::int32_t frame = -1;      // frame built for
    float originX = 0, originY = 0;  // origin offset in destination units, signs applied
    std::vector<float> positions;    // x, y per vertex, relative to the frame's top-left
    std::vector<float> uvs;          // u, v per vertex
    std::int32_t Count() const { return static_cast<std::int32_t>(positions.size() / 2); }
};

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
    SNineSliceMesh m_mesh;  // tiled drawing's cached triangles

    // Draws the frame spanning width x height from the origin point (a negative size mirrors);
    // ignoreOrigin puts the frame's top-left at (x, y). Angle in degrees, colour 0xBBGGRR.
    void Draw(float x, float y, float width, float height, float angle, std::uint32_t colour, float alpha, int frame,
              CSprite* sprite, bool ignoreOrigin);
    void BuildMesh(float width, float height, int frame, CSprite* sprite);
    void AddMeshVertex(float x, float y, float u, float v);
    void DrawMesh(float x, float y, float angle, std::uint32_t colour, float alpha, CSprite* sprite, bool ignoreOrigin);
};

// Stands for a sprite in the collector while it holds nine-slice settings: marking it marks
// the settings. Rooted for as long as the sprite holds settings.
class Sprite_GCProxy : public CGCProxy {
public:
    explicit Sprite_GCProxy(CSprite* sprite) : m_sprite(sprite) {}
    ~Sprite_GCProxy() override;
    CSprite* m_sprite;  // null once the sprite let go of it

protected:
    void MarkNativeRecord() override;
};
