// The run-time records of a vector sprite, built once from its payload (SPRT entry or ".qvs"
// file) and drawn by CSprite::DrawVector. Coordinates of points and matrices are twentieths of a
// pixel; bounds are kept in pixels. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zarnith/graphics/math/matrix.h"

struct STexture;

enum eVectorFill : std::int32_t { eVectorFill_Solid = 1, eVectorFill_Gradient = 2, eVectorFill_Bitmap = 3 };
enum eVectorItem : std::int32_t { eVectorItem_Shape = 1, eVectorItem_Bitmap = 2 };

struct SVectorStop {
    std::int32_t ratio = 0;     // 0..255
    std::uint32_t colour = 0;   // 0xAABBGGRR
};

struct SVectorFill {
    std::int32_t type = 0;               // eVectorFill
    std::uint32_t colour = 0;            // solid
    std::int32_t gradientKind = 0;       // 0 linear, 1 radial, others have no ramp
    std::int32_t frame = -1;             // gradient: sprite frame holding a ramp, -1 none
    SMatrix44 matrix{};                  // gradient or bitmap: row 0 (a, b), row 1 (c, d), row 3 (tx, ty)
    std::vector<SVectorStop> stops;
    std::int32_t rampTexture = -1;       // texture id of the ramp, -1 none
    STexture* rampBackend = nullptr;     // its back-end texture
    std::int32_t bitmapKind = 0;         // 0, 2 repeat; 1, 3 clamp
    std::int32_t bitmapId = 0;
    std::int32_t bitmapItem = -1;        // earlier item with that id, -1 none
};

// Indices keep only their low 16 bits; every one was checked against its array at load.
struct SVectorMesh {
    std::int32_t fill = -1, line = -1;   // fill style and line colour indices, negative for none
    std::vector<float> points;           // x, y
    std::vector<std::uint16_t> pairs;    // two per pair, kept
    std::vector<std::uint16_t> triangles;  // three per triangle, into points
    std::vector<float> linePoints;
    std::vector<std::uint16_t> lineTriangles;
    std::vector<std::uint16_t> fringeEdges;  // two per edge, into points
    std::vector<float> fringeVectors;        // outward direction per point
    std::vector<std::uint16_t> lineFringeEdges;
    std::vector<float> lineFringeVectors;
};

struct SVectorSubshape {
    std::vector<std::unique_ptr<SVectorFill>> fills;  // null for an unknown type
    std::vector<std::uint32_t> lineColours;
    std::vector<SVectorMesh> meshes;
};

struct SVectorItem {
    std::int32_t kind = 0;   // eVectorItem, others empty
    std::int32_t id = 0;
    float bounds[4] = {};    // shape bounds, kept
    std::vector<SVectorSubshape> subshapes;
    std::int32_t texture = -1;           // bitmap: texture id, -1 none
    STexture* backend = nullptr;         // its back-end texture
    std::int32_t frame = -1;             // bitmap: sprite frame holding the image, -1 in the payload
    std::int32_t width = 0, height = 0;  // bitmap size
};

struct SVectorDisplayRecord {
    std::int32_t draw = 0;       // 0: draws nothing, its clip depth still counts
    std::int32_t item = 0;       // index into the items
    std::int32_t depth = 0;
    std::int32_t clipDepth = 0;  // > 0: a mask over the records up to that depth
    std::int32_t multipliers[4] = {};  // red, green, blue, alpha; 256 = 1
    std::int32_t adds[4] = {};         // red, green, blue, alpha
    std::int32_t fringeAdds[4] = {};   // the adds with red 0
    float bounds[4] = {};              // pixels, kept
    SMatrix44 matrix{};
};

struct SVectorFrame {
    std::vector<SVectorDisplayRecord> records;
    float bounds[4] = {};  // xmin, xmax, ymin, ymax in pixels
};

struct SVectorTimeline {
    std::int32_t kept = 0;
    float bounds[4] = {};  // xmin, xmax, ymin, ymax in pixels
    std::vector<SVectorFrame> frames;
};

// Colour of a gradient at a ratio (0..255): the stops blended byte by byte.
std::uint32_t Vector_GradientColourAt(const SVectorFill& gradient, int ratio);
