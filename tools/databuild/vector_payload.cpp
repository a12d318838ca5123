/*
 * Flattens a vector image into one byte payload: a header with the JPEG tables, then the items,
 * then the timeline's frames and its masks. VectorPayload drives the work, and Item, Fill and Mesh
 * append to the same Out buffer. The order of their calls is therefore the layout itself. Counts
 * and sizes come ahead of the data they describe, and the version passed down decides which fields
 * are present.
 */
#include "zarnith/databuild/vector_payload.h"

#include <cstring>

namespace databuild {
namespace {

// Values are copied as they lie in memory, so numbers come out in the host's byte order.
struct Out {
    std::vector<std::uint8_t> bytes;
    void Raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void U32(std::uint32_t v) { Raw(&v, 4); }
    void I32(std::int32_t v) { Raw(&v, 4); }
    void F32(float v) { Raw(&v, 4); }
    // Pads with zeros to a multiple of four, counted from the start of the payload: 5 bytes gain
    // 3, and the outer remainder makes 8 bytes gain none.
    void Align4() { bytes.insert(bytes.end(), (4 - bytes.size() % 4) % 4, 0); }
    void Floats(const float* f, int n) {
        for (int i = 0; i < n; ++i) F32(f[i]);
    }
};

void Fill(Out& o, const VectorFill& f, std::int32_t version) {
    // A type other than 1, 2 or 3 is written as this word alone.
    o.I32(f.type);
    if (f.type == 1) {
        o.U32(f.colour);
    } else if (f.type == 2) {
        o.I32(f.gradientKind);
        if (version >= 8) o.I32(f.frame);
        o.Floats(f.matrix, 6);
        // Three zero words follow the six matrix floats, so a matrix takes nine words in the
        // payload.
        for (int i = 0; i < 3; ++i) o.U32(0);
        o.I32(static_cast<std::int32_t>(f.stops.size()));
        for (const VectorStop& s : f.stops) {
            o.I32(s.ratio);
            o.U32(s.colour);
        }
    } else if (f.type == 3) {
        o.I32(f.bitmapKind);
        o.I32(f.bitmapId);
        o.Floats(f.matrix, 6);
        for (int i = 0; i < 3; ++i) o.U32(0);
    }
}

void Mesh(Out& o, const VectorMesh& m, std::int32_t version) {
    // Counts are in points, pairs or triangles, not in words: 12 floats make 6 points. The arrays
    // are written whole, so each length must be a multiple of its group for the count to match.
    auto n = [](std::size_t size, std::size_t per) { return static_cast<std::int32_t>(size / per); };
    for (std::int32_t v : {0, m.fill, m.line, n(m.points.size(), 2), n(m.pairs.size(), 2), n(m.triangles.size(), 3),
                           n(m.linePoints.size(), 2), n(m.lineTriangles.size(), 3)})
        o.I32(v);
    // All counts come before the first array. These version tests must agree with the ones further
    // down, or counts and arrays would no longer pair up.
    if (version >= 5) {
        o.I32(n(m.fringeEdges.size(), 2));
        o.I32(n(m.fringeVectors.size(), 2));
    }
    if (version >= 6) {
        o.I32(n(m.lineFringeEdges.size(), 2));
        o.I32(n(m.lineFringeVectors.size(), 2));
    }
    auto words = [&](const std::vector<std::uint32_t>& w) {
        for (std::uint32_t v : w) o.U32(v);
    };
    auto floats = [&](const std::vector<float>& f) { o.Floats(f.data(), static_cast<int>(f.size())); };
    floats(m.points);
    words(m.pairs);
    words(m.triangles);
    floats(m.linePoints);
    words(m.lineTriangles);
    if (version >= 5) {
        words(m.fringeEdges);
        floats(m.fringeVectors);
    }
    if (version >= 6) {
        words(m.lineFringeEdges);
        floats(m.lineFringeVectors);
    }
}

void Item(Out& o, const VectorItem& it, std::int32_t version) {
    o.I32(it.kind);
    o.I32(it.id);
    // Kinds other than 1 and 2 consist of the kind and id words alone.
    if (it.kind == 1) {
        o.Floats(it.bounds, 4);
        o.I32(static_cast<std::int32_t>(it.subshapes.size()));
        for (const VectorSubshape& s : it.subshapes) {
            o.I32(static_cast<std::int32_t>(s.fills.size()));
            o.I32(static_cast<std::int32_t>(s.lineColours.size()));
            o.I32(static_cast<std::int32_t>(s.meshes.size()));
            for (const VectorFill& f : s.fills) Fill(o, f, version);
            for (std::uint32_t c : s.lineColours) o.U32(c);
            for (const VectorMesh& m : s.meshes) Mesh(o, m, version);
        }
    } else if (it.kind == 2) {
        o.I32(it.bitmapType);
        o.I32(it.width);
        o.I32(it.height);
        // From version 8 a bitmap item names a frame and carries no image bytes of its own.
        if (version >= 8) {
            o.I32(it.frame);
        } else {
            // All blob sizes come first, then the blobs back to back, with padding only after the
            // last.
            for (const auto& b : it.blobs) o.I32(static_cast<std::int32_t>(b.size()));
            for (const auto& b : it.blobs) o.Raw(b.data(), b.size());
            o.Align4();
        }
    }
}

}  // namespace

std::vector<std::uint8_t> VectorPayload(const Vector& v) {
    Out o;
    const auto tables = static_cast<std::uint32_t>(v.jpegTables.size());
    // Without a version word the payload is laid out as version 4, whatever v.version holds, so it
    // has no fringe or frame fields.
    const std::int32_t version = v.versionWord ? v.version : 4;
    if (v.versionWord) {
        // The top bit announces the version word that follows, leaving 31 bits for the table size:
        // 10 bytes of tables give 0x8000000A.
        o.U32(0x80000000u | tables);
        o.I32(v.version);
    } else {
        o.U32(tables);
    }
    o.Raw(v.jpegTables.data(), v.jpegTables.size());
    o.Align4();
    o.I32(static_cast<std::int32_t>(v.items.size()));
    for (const VectorItem& it : v.items) Item(o, it, version);
    o.I32(v.timelineWord);
    o.I32(static_cast<std::int32_t>(v.frames.size()));
    o.Floats(v.bounds, 4);
    o.I32(static_cast<std::int32_t>(v.masks.size()));
    o.I32(v.width);
    o.I32(v.height);
    for (const VectorFrame& f : v.frames) {
        o.I32(static_cast<std::int32_t>(f.records.size()));
        o.Floats(f.bounds, 4);
        for (const SVectorRecord& r : f.records) {
            for (std::int32_t w : {r.draw, r.item, r.depth, r.clipDepth}) o.I32(w);
            // The file keeps blue, green, red, alpha.
            for (int i : {2, 1, 0, 3}) o.I32(r.multipliers[i]);
            // Takes the same channel order as the multipliers above: index 2 first, then 1, 0 and
            // 3.
            for (int i : {2, 1, 0, 3}) o.I32(r.adds[i]);
            o.Floats(r.bounds, 4);
            o.Floats(r.matrix, 6);
            for (int i = 0; i < 3; ++i) o.U32(0);
        }
    }
    for (const auto& m : v.masks) {
        // The size is the mask's length before padding, and each mask is padded on its own so the
        // next size word starts aligned.
        o.I32(static_cast<std::int32_t>(m.size()));
        o.Raw(m.data(), m.size());
        o.Align4();
    }
    return o.bytes;
}

}  // namespace databuild
