// Vector sprite payloads: a small description of items, timeline and masks, and the writer of
// the bytes a kind-1 SPRT entry (after its version and page entries) or a ".qvs" file holds.
#pragma once

#include <cstdint>
#include <vector>

namespace databuild {

struct VectorStop {
    std::int32_t ratio = 0;      // 0..255
    std::uint32_t colour = 0;    // 0xAABBGGRR
};
// Fill types: 1 solid, 2 gradient, 3 bitmap; others are written as the bare type.
struct VectorFill {
    std::int32_t type = 1;
    std::uint32_t colour = 0xFFFFFFFFu;  // solid
    std::int32_t gradientKind = 0;       // 0 linear, 1 radial
    std::int32_t frame = -1;             // gradient's sprite frame (version 8 and up)
    float matrix[6] = {1, 0, 0, 0, 1, 0};  // a, c, tx, b, d, ty
    std::vector<VectorStop> stops;
    std::int32_t bitmapKind = 0;         // 0..3
    std::int32_t bitmapId = 0;
};
// Index arrays take one word per value; pairs two per pair.
struct VectorMesh {
    std::int32_t fill = -1, line = -1;
    std::vector<float> points;            // x, y
    std::vector<std::uint32_t> pairs;     // two per pair
    std::vector<std::uint32_t> triangles; // three per triangle
    std::vector<float> linePoints;
    std::vector<std::uint32_t> lineTriangles;
    std::vector<std::uint32_t> fringeEdges;  // two per edge (version 5 and up)
    std::vector<float> fringeVectors;
    std::vector<std::uint32_t> lineFringeEdges;  // version 6 and up
    std::vector<float> lineFringeVectors;
};
struct VectorSubshape {
    std::vector<VectorFill> fills;
    std::vector<std::uint32_t> lineColours;
    std::vector<VectorMesh> meshes;
};
// Item kinds: 1 shape, 2 bitmap, others empty.
struct VectorItem {
    std::int32_t kind = 1;
    std::int32_t id = 0;
    float bounds[4] = {};
    std::vector<VectorSubshape> subshapes;
    std::int32_t bitmapType = 0;          // 0..9
    std::int32_t width = 0, height = 0;
    std::int32_t frame = 0;               // version 8 and up: the sprite frame holding the image
    std::vector<std::uint8_t> blobs[3];   // below version 8
};
struct SVectorRecord {
    std::int32_t draw = 1, item = 0, depth = 1, clipDepth = 0;
    std::int32_t multipliers[4] = {256, 256, 256, 256};  // red, green, blue, alpha
    std::int32_t adds[4] = {};                           // red, green, blue, alpha
    float bounds[4] = {};
    float matrix[6] = {1, 0, 0, 0, 1, 0};  // a, c, tx, b, d, ty (twips)
};
struct VectorFrame {
    float bounds[4] = {};  // xmin, xmax, ymin, ymax in twips
    std::vector<SVectorRecord> records;
};
struct Vector {
    std::int32_t version = 8;
    bool versionWord = true;               // false: the head is the table length, version 4
    std::vector<std::uint8_t> jpegTables;
    std::vector<VectorItem> items;
    std::int32_t timelineWord = 0;
    float bounds[4] = {};                  // xmin, xmax, ymin, ymax in twips
    std::int32_t width = 0, height = 0;    // of the masks
    std::vector<VectorFrame> frames;
    std::vector<std::vector<std::uint8_t>> masks;  // run-length data
};

std::vector<std::uint8_t> VectorPayload(const Vector& v);

}  // namespace databuild
