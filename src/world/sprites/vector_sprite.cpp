// The vector payload reader: items (shapes with their fills and pre-triangulated meshes, and
// bitmaps), the timeline of display records, and run-length collision masks. Gradient ramps and
// embedded bitmaps become textures here, once. The payload comes from the data file or from a
// file the game names, so every count, length and index is checked before it is used.
#include "zarnith/sprites/vector_sprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "zarnith/files/stream.h"
#include "zarnith/graphics/image_codec.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/sprites/sprite.h"

namespace {

// A refusal: the text of the first fault found.
struct SVectorReader {
    CWadReader r;
    // Stays empty while nothing has gone wrong; Ok uses that as its test.
    std::string why;
    // Applies to payloads whose first word doesn't announce a version.
    std::int32_t version = 4;
    std::int32_t entries = 0;  // the sprite's page entries (frames a bitmap may name)

    // Keeps the first message, since later faults usually follow from it. The constant false lets
    // a caller report and return in one statement.
    bool Fail(const std::string& text) {
        if (why.empty()) why = text;
        return false;
    }
    // Room for count elements of per bytes each in what is left.
    bool Fits(std::int64_t count, std::uint64_t per, const char* what) {
        // Called before the resize, so a huge claimed count is refused instead of allocated. per
        // is the least an element can take in the file; the product is formed in 64 bits and can't
        // wrap for the small sizes used here.
        if (count >= 0 && static_cast<std::uint64_t>(count) * per <= r.Left()) return true;
        return Fail(std::string("a count of ") + std::to_string(count) + " " + what + " runs past the end of the data");
    }
    // Combines running out of data with faults already recorded. Callers can therefore read a
    // group of words in a row and test once before relying on them.
    bool Ok() {
        if (!r.Ok()) return Fail("the data ends inside a record");
        return why.empty();
    }
    void Matrix(SMatrix44* m) {
        // The file holds the matrix by rows, a c tx and then b d ty, and it is stored so that x' =
        // a*x + c*y + tx and y' = b*x + d*y + ty. The declarators are evaluated left to right, so
        // their order is the file's order.
        const float a = r.F32(), c = r.F32(), tx = r.F32(), b = r.F32(), d = r.F32(), ty = r.F32();
        *m = SMatrix44{{a, b, 0, 0, c, d, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1}};
    }
    template <typename T>
    bool Floats(std::int32_t pairs, std::vector<T>& out, const char* what) {
        // A pair is two 4-byte floats.
        if (!Fits(pairs, 8, what)) return false;
        out.resize(static_cast<std::size_t>(pairs) * 2);
        for (T& v : out) v = r.F32();
        return true;
    }
    // Index words keep their low 16 bits; each must name an element of an array of `limit`.
    bool Indices(std::int32_t count, int per, std::int32_t limit, std::vector<std::uint16_t>& out, const char* what) {
        if (!Fits(count, 4ull * per, what)) return false;
        out.resize(static_cast<std::size_t>(count) * per);
        for (std::uint16_t& v : out) {
            // The mask comes before the range test, so a word of 65538 is treated as index 2 and
            // it is the 2 that must be within the limit.
            v = static_cast<std::uint16_t>(r.U32() & 0xFFFFu);
            // A negative limit switches the test off, which ReadMesh uses for the pairs. A limit
            // of 0 refuses any index.
            if (limit >= 0 && v >= limit)
                return Fail(std::string("an index of ") + std::to_string(v) + " in the " + what + " names no point of " +
                            std::to_string(limit));
        }
        return true;
    }
    bool Frame(std::int32_t frame, bool allowNone, const char* what) {
        // With no page entries every frame from 0 up is refused, and only -1, where allowed, gets
        // through.
        if ((allowNone && frame == -1) || (frame >= 0 && frame < entries)) return true;
        return Fail(std::string("a ") + what + " names frame " + std::to_string(frame) + " of " +
                    std::to_string(entries));
    }
};

bool ReadMesh(SVectorReader& v, SVectorMesh& m, std::int32_t fills, std::int32_t lines) {
    CWadReader& r = v.r;
    r.U32();
    m.fill = r.I32();
    m.line = r.I32();
    const std::int32_t points = r.I32(), pairs = r.I32(), triangles = r.I32(), linePoints = r.I32(),
                       lineTriangles = r.I32();
    std::int32_t edges = 0, vectors = 0, lineEdges = 0, lineVectors = 0;
    // Older payloads have no fringe counts. They stay 0, the fringe arrays come out empty and
    // DrawShape draws the mesh without fringes.
    if (v.version >= 5) edges = r.I32(), vectors = r.I32();
    if (v.version >= 6) lineEdges = r.I32(), lineVectors = r.I32();
    if (!v.Ok()) return false;
    // Only the upper end is tested, as a negative index means the mesh has no fill, or no line in
    // the next test.
    if (m.fill >= fills) return v.Fail("a mesh names fill " + std::to_string(m.fill) + " of " + std::to_string(fills));
    if (m.line >= lines) return v.Fail("a mesh names line " + std::to_string(m.line) + " of " + std::to_string(lines));
    // Vector i belongs to point i, so a vector beyond the points would have nothing to move.
    if (vectors > points) return v.Fail("a mesh has more fringe vectors than points");
    if (lineVectors > linePoints) return v.Fail("a mesh has more line fringe vectors than line points");
    // Pairs are kept as given: nothing draws with them. Fringe edges reach only points that have
    // a fringe vector.
    return v.Floats(points, m.points, "points") && v.Indices(pairs, 2, -1, m.pairs, "pairs") &&
           v.Indices(triangles, 3, points, m.triangles, "triangles") &&
           v.Floats(linePoints, m.linePoints, "line points") &&
           v.Indices(lineTriangles, 3, linePoints, m.lineTriangles, "line triangles") &&
           v.Indices(edges, 2, vectors, m.fringeEdges, "fringe edges") &&
           v.Floats(vectors, m.fringeVectors, "fringe vectors") &&
           v.Indices(lineEdges, 2, lineVectors, m.lineFringeEdges, "line fringe edges") &&
           v.Floats(lineVectors, m.lineFringeVectors, "line fringe vectors");
}

// A ramp texture of the gradient's colours: 256 x 1 linear, 64 x 64 radial.
void MakeRamp(SVectorFill& f) {
    // Other gradient kinds leave this function without a texture being made.
    if (f.gradientKind != 0 && f.gradientKind != 1) return;
    const int w = f.gradientKind == 0 ? 256 : 64, h = f.gradientKind == 0 ? 1 : 64;
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(w) * h);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            // In a linear ramp the column is the ratio itself, 0 to 255.
            int ratio = col;
            if (f.gradientKind == 1) {
                // The centre is texel (31, 31), and a distance of 31 gives a ratio of 255. The
                // corner (63, 63) lies about 45.3 away and gives 372, which
                // Vector_GradientColourAt holds to 255, so the corners take the outermost colour.
                const double d = std::sqrt(double((col - 31) * (col - 31) + (row - 31) * (row - 31)));
                ratio = static_cast<int>(d / 31.0 * 255.0);
            }
            texels[static_cast<std::size_t>(row) * w + col] = Vector_GradientColourAt(f, ratio);
        }
    // The sprite owns this texture, and FreeVectorData is where it is released, so the fill has to
    // reach the sprite's items even when the load fails later.
    f.rampTexture = Texture_CreateFromImageData(w, h, texels.data(), w * h * 4);
    f.rampBackend = f.rampTexture >= 0 ? Texture_GetBackend(f.rampTexture) : nullptr;
}

bool ReadFill(SVectorReader& v, std::unique_ptr<SVectorFill>& out, const SVectorItem* items, std::int32_t current) {
    CWadReader& r = v.r;
    const std::int32_t type = r.I32();
    // An unlisted type consumes only its type word and leaves the slot null. The slot itself
    // remains, so the fill indices of the meshes still match.
    if (type != eVectorFill_Solid && type != eVectorFill_Gradient && type != eVectorFill_Bitmap) return v.Ok();
    auto f = std::make_unique<SVectorFill>();
    f->type = type;
    if (type == eVectorFill_Solid) {
        f->colour = r.U32();
    } else if (type == eVectorFill_Gradient) {
        f->gradientKind = r.I32();
        if (v.version >= 8) {
            f->frame = r.I32();
            if (!v.Frame(f->frame, true, "gradient")) return false;
        }
        v.Matrix(&f->matrix);
        // A stored matrix takes 36 bytes: Matrix reads the first 24, and the last 12 are passed
        // over.
        r.Skip(12);
        const std::int32_t stops = r.I32();
        if (!v.Ok() || !v.Fits(stops, 8, "gradient stops")) return false;
        f->stops.resize(static_cast<std::size_t>(stops));
        for (SVectorStop& s : f->stops) {
            s.ratio = r.I32();
            s.colour = r.U32();
        }
        // Checked before the ramp is made, so no texture is created from stops that ran past the
        // data.
        if (!v.Ok()) return false;
        MakeRamp(*f);
    } else {
        f->bitmapKind = r.I32();
        f->bitmapId = r.I32();
        v.Matrix(&f->matrix);
        r.Skip(12);
        // Only items before this shape are searched, so a bitmap has to come earlier in the
        // payload than the shape that uses it. If an id occurs twice, the first item wins.
        for (std::int32_t i = 0; i < current; ++i)
            if (items[i].id == f->bitmapId) {
                f->bitmapItem = i;
                break;
            }
    }
    // Nothing returns between MakeRamp and this move, so a ramp that was made always belongs to an
    // item that can be freed.
    out = std::move(f);
    return v.Ok();
}

bool ReadShape(SVectorReader& v, SVectorItem& item, const SVectorItem* items, std::int32_t current) {
    CWadReader& r = v.r;
    for (float& b : item.bounds) b = r.F32();
    const std::int32_t count = r.I32();
    // A subshape takes at least 12 bytes, its three counts.
    if (!v.Ok() || !v.Fits(count, 12, "subshapes")) return false;
    item.subshapes.resize(static_cast<std::size_t>(count));
    for (SVectorSubshape& s : item.subshapes) {
        const std::int32_t fills = r.I32(), lines = r.I32(), meshes = r.I32();
        // The least sizes are a fill's type word, a line's colour word and the eight words that
        // open a mesh. The sizes that vary are checked again inside ReadFill and ReadMesh.
        if (!v.Ok() || !v.Fits(fills, 4, "fills") || !v.Fits(lines, 4, "line colours") || !v.Fits(meshes, 32, "meshes"))
            return false;
        s.fills.resize(static_cast<std::size_t>(fills));
        for (auto& f : s.fills)
            if (!ReadFill(v, f, items, current)) return false;
        s.lineColours.resize(static_cast<std::size_t>(lines));
        for (std::uint32_t& c : s.lineColours) c = r.U32();
        s.meshes.resize(static_cast<std::size_t>(meshes));
        for (SVectorMesh& m : s.meshes)
            if (!ReadMesh(v, m, fills, lines)) return false;
    }
    return v.Ok();
}

std::uint32_t PixelWord(const std::uint8_t* c) {
    // Moves the first byte to the red position and the third to the lowest: the bytes 10 20 30 FF,
    // in hex, become FF102030.
    return (std::uint32_t(c[3]) << 24) + (std::uint32_t(c[0]) << 16) + (std::uint32_t(c[1]) << 8) + c[2];
}

// An embedded image; a decoder that cannot read it leaves the item without a texture, but blobs
// too short for the size they claim refuse the payload.
bool DecodeBitmap(SVectorReader& v, SVectorItem& item, std::int32_t type, const std::uint8_t* blob[3],
                  const std::int32_t length[3], const std::uint8_t* tables, std::int32_t tablesLength) {
    const std::int64_t w = item.width, h = item.height;
    std::vector<std::uint32_t> words;
    std::uint8_t* decoded = nullptr;
    int dw = 0, dh = 0;
    bool png = false;
    switch (type) {
        case 0: {
            // This type leaves its JPEG tables out and shares the ones at the head of the payload,
            // so the two are joined into one stream before decoding.
            std::vector<std::uint8_t> joined(tables, tables + tablesLength);
            joined.insert(joined.end(), blob[0], blob[0] + length[0]);
            decoded = DecodeJPEG(joined.data(), static_cast<int>(joined.size()), &dw, &dh);
            break;
        }
        case 1:
        case 2:
            decoded = DecodeJPEG(blob[0], length[0], &dw, &dh);
            if (decoded && type == 2) {
                // The compressed alpha is handed over as a stream that starts with its length,
                // rewound so that reading begins there.
                CStream in;
                in.WriteInteger(length[1]);
                in.WriteBytes(blob[1], length[1]);
                in.Seek(0, 0);
                // One alpha byte a pixel: data inflating past that is not this image's alpha.
                const std::uint64_t pixels = std::uint64_t(dw) * std::uint64_t(dh);
                CStream* alpha = length[1] > 0 ? ZDecompressStream(&in, static_cast<std::int64_t>(pixels)) : nullptr;
                // Alpha is applied only if there is a byte for every decoded pixel; with fewer,
                // the image keeps the alpha the JPEG decoder gave it.
                if (alpha && alpha->GetSize() >= static_cast<std::int64_t>(pixels)) {
                    const auto* a = static_cast<const std::uint8_t*>(alpha->Data());
                    for (std::uint64_t i = 0; i < pixels; ++i) decoded[i * 4 + 3] = a[i];
                }
                delete alpha;
            }
            break;
        case 3:
            decoded = ReadPNG(blob[0], length[0], &dw, &dh, false);
            png = true;
            break;
        case 4:
            decoded = ReadGIF(blob[0], length[0], &dw, &dh);
            break;
        case 5:
        case 8: {
            if (w < 0 || h < 0) return v.Fail("a bitmap has a negative size");
            // Index rows are padded to four bytes, so a width of 5 takes 8 bytes a row.
            const std::int64_t stride = (w + 3) & ~std::int64_t{3};
            const std::int64_t colours = length[2] / 4;
            // Compared in 64 bits and before the resize, so a size the blob can't back never
            // causes an allocation.
            if (stride * h > length[0]) return v.Fail("a bitmap's palette indices are fewer than its pixels");
            words.resize(static_cast<std::size_t>(w * h));
            for (std::int64_t y = 0; y < h; ++y)
                for (std::int64_t x = 0; x < w; ++x) {
                    const std::uint8_t index = blob[0][y * stride + x];
                    // Without this test an index past the palette would read beyond the third
                    // blob.
                    if (index >= colours) return v.Fail("a bitmap pixel names a colour its palette does not hold");
                    words[static_cast<std::size_t>(y * w + x)] = PixelWord(blob[2] + index * 4);
                }
            break;
        }
        case 6:
        case 7:
        case 9: {
            if (w < 0 || h < 0) return v.Fail("a bitmap has a negative size");
            // Four bytes a pixel with no row padding. Dividing the length keeps the comparison in
            // whole pixels, so a blob of 10 bytes counts as 2.
            if (w * h > length[0] / 4) return v.Fail("a bitmap holds fewer pixels than its size");
            words.resize(static_cast<std::size_t>(w * h));
            for (std::size_t i = 0; i < words.size(); ++i) words[i] = PixelWord(blob[0] + i * 4);
            break;
        }
        default:
            return true;
    }
    if (type <= 4) {
        if (!decoded) return true;
        // The decoded size replaces the one in the file, because DrawShape divides by it to get
        // texture coordinates.
        item.width = dw, item.height = dh;
        item.texture = Texture_CreateFromImageData(dw, dh, decoded, dw * dh * 4);
        // PNG pixels go back through their own release call and the other decoders' through
        // Image_FreePixels; either way only after the texture has been made from them.
        if (png)
            ReadPNG_Release();
        else
            Image_FreePixels(decoded);
    } else {
        // An empty bitmap is accepted but gets no texture.
        if (w == 0 || h == 0) return true;
        item.texture = Texture_CreateFromImageData(static_cast<int>(w), static_cast<int>(h), words.data(),
                                                   static_cast<int>(w * h * 4));
    }
    item.backend = item.texture >= 0 ? Texture_GetBackend(item.texture) : nullptr;
    return true;
}

bool ReadBitmapItem(SVectorReader& v, SVectorItem& item, const std::uint8_t* tables, std::int32_t tablesLength) {
    CWadReader& r = v.r;
    const std::int32_t type = r.I32();
    item.width = r.I32();
    item.height = r.I32();
    // From version 8 a bitmap carries no image data here and instead names one of the sprite's
    // page entries, or -1 for none.
    if (v.version >= 8) {
        item.frame = r.I32();
        return v.Ok() && v.Frame(item.frame, true, "bitmap");
    }
    std::int32_t length[3];
    for (std::int32_t& l : length) l = r.I32();
    if (!v.Ok()) return false;
    std::uint64_t total = 0;
    for (std::int32_t l : length) {
        if (l < 0) return v.Fail("a bitmap blob has a negative length");
        total += static_cast<std::uint64_t>(l);
    }
    // The padding follows all three blobs together, not each one: lengths of 5, 3 and 2 total 10,
    // are padded to 12, and 2 bytes are skipped.
    const std::uint64_t padded = (total + 3) & ~std::uint64_t{3};
    if (padded > r.Left()) return v.Fail("a bitmap's blobs run past the end of the data");
    const std::uint8_t* blob[3];
    // These pointers lead into the payload itself and are used only until DecodeBitmap returns.
    for (int i = 0; i < 3; ++i) blob[i] = r.Bytes(static_cast<std::uint64_t>(length[i]));
    r.Skip(padded - total);
    if (!v.Ok()) return false;
    return DecodeBitmap(v, item, type, blob, length, tables, tablesLength);
}

// Run-length masks: a run byte holds the value in bit 7 and the run length less 1 below it.
bool DecodeMask(SVectorReader& v, const std::uint8_t* runs, std::int32_t length, int width, int height,
                std::uint8_t* bits) {
    // Each row starts on a new byte, so a width of 13 takes 2 bytes.
    const int rowBytes = (width + 7) / 8;
    std::int32_t at = 0;
    int left = 0;
    bool value = false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // left isn't reset at the end of a row, so a run may continue into the next one.
            if (left == 0) {
                if (at >= length) return v.Fail("a collision mask holds fewer pixels than the sprite");
                value = (runs[at] & 0x80) != 0;
                // A run byte of 0x85 stands for 6 set pixels, and 0x05 for 6 clear ones.
                left = (runs[at] & 0x7F) + 1;
                ++at;
            }
            --left;
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Bits are only
            // ever switched on, so the caller must pass zeroed memory.
            if (value) bits[y * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
    return true;
}

}  // namespace

std::uint32_t Vector_GradientColourAt(const SVectorFill& g, int ratio) {
    if (g.stops.empty()) return 0;
    ratio = std::clamp(ratio, 0, 255);
    if (ratio < g.stops[0].ratio) return g.stops[0].colour;
    // Looks for the first stop, from the second on, whose ratio reaches the one asked for; the
    // colour is blended between it and the stop before. Past the last stop its colour is used
    // unchanged.
    std::size_t i = 1;
    while (i < g.stops.size() && g.stops[i].ratio < ratio) ++i;
    if (i >= g.stops.size()) return g.stops.back().colour;
    const std::int64_t r0 = g.stops[i - 1].ratio, r1 = g.stops[i].ratio;
    const std::uint32_t c0 = g.stops[i - 1].colour, c1 = g.stops[i].colour;
    // The weight of the second stop in 256ths. Between stops at 0 and 255, a ratio of 128 gives
    // 128 * 256 / 255 = 128. Two stops at the same ratio would divide by zero, so the earlier
    // colour is taken.
    const std::int64_t e = r1 == r0 ? 0 : ((ratio - r0) * 256) / (r1 - r0);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::int64_t b0 = (c0 >> shift) & 0xFF, b1 = (c1 >> shift) & 0xFF;
        // Channels are blended one by one. With a weight of 128, 40 and 200 give 100 + 20 = 120.
        // Each half is rounded down separately, so the sum can fall one short.
        const std::int64_t byte = (e * b1) / 256 + ((256 - e) * b0) / 256;
        out |= static_cast<std::uint32_t>(byte & 0xFF) << shift;
    }
    return out;
}

bool CSprite::LoadVectorData(const std::uint8_t* payload, std::uint32_t size, int xOrigin, int yOrigin,
                             std::string& why) {
    if (!payload) return false;
    // The old data goes before the new is read, so a refused payload leaves the sprite without
    // vector data instead of with its previous set.
    FreeVectorData();
    SVectorReader v{CWadReader(SWadView{const_cast<std::uint8_t*>(payload), size}, SWadRange{0, size}), {}, 4, 0};
    // Without a page entry table, no frame number in the payload can be accepted.
    v.entries = m_tpe ? m_numVectorEntries : 0;
    CWadReader& r = v.r;
    const std::uint32_t head = r.U32();
    // The low 31 bits are the length of the JPEG tables and the top bit says that a version word
    // follows. A head of 0x80000010 means 16 bytes of tables after the version.
    std::int32_t tablesLength = static_cast<std::int32_t>(head & 0x7FFFFFFFu);
    if (head & 0x80000000u) v.version = r.I32();
    if (!v.Ok()) return why = v.why, false;
    const std::uint64_t paddedTables = (std::uint64_t(tablesLength) + 3) & ~std::uint64_t{3};
    const std::uint8_t* tables = r.Bytes(paddedTables);
    if (!tables) v.Fail("the JPEG tables run past the end of the data");
    const std::int32_t count = r.I32();
    std::vector<SVectorItem> items;
    if (v.Ok() && v.Fits(count, 8, "items")) {
        // Sized once before the loop, so the items don't move while ReadShape searches the earlier
        // ones.
        items.resize(static_cast<std::size_t>(count));
        // The readers' results aren't tested in the body; a failure is remembered in v and ends
        // the loop through this condition.
        for (std::int32_t i = 0; i < count && v.Ok(); ++i) {
            SVectorItem& item = items[static_cast<std::size_t>(i)];
            item.kind = r.I32();
            item.id = r.I32();
            if (item.kind == eVectorItem_Shape)
                ReadShape(v, item, items.data(), i);
            else if (item.kind == eVectorItem_Bitmap)
                ReadBitmapItem(v, item, tables, tablesLength);
        }
    }
    auto timeline = std::make_unique<SVectorTimeline>();
    std::int32_t frames = 0, masks = 0, maskWidth = 0, maskHeight = 0;
    if (v.Ok()) {
        timeline->kept = r.I32();
        frames = r.I32();
        for (float& b : timeline->bounds) b = r.F32() * 0.05f;
        masks = r.I32();
        maskWidth = r.I32();
        maskHeight = r.I32();
    }
    // A frame takes at least 20 bytes: its record count and four bounds.
    if (v.Ok() && v.Fits(frames, 20, "frames")) {
        timeline->frames.resize(static_cast<std::size_t>(frames));
        for (SVectorFrame& f : timeline->frames) {
            const std::int32_t records = r.I32();
            for (float& b : f.bounds) b = r.F32() * 0.05f;
            // A display record is always 100 bytes: 16 for its four leading words, 32 for the
            // colour transform, 16 for the bounds and 36 for the matrix.
            if (!v.Ok() || !v.Fits(records, 100, "display records")) break;
            f.records.resize(static_cast<std::size_t>(records));
            for (SVectorDisplayRecord& d : f.records) {
                d.draw = r.I32();
                d.item = r.I32();
                d.depth = r.I32();
                d.clipDepth = r.I32();
                std::int32_t file[8];
                // The first four words are the multipliers and the last four the adds.
                for (std::int32_t& w : file) w = r.I32();
                // The file keeps blue, green, red, alpha.
                const int order[4] = {2, 1, 0, 3};
                for (int k = 0; k < 4; ++k) {
                    d.multipliers[k] = file[order[k]];
                    d.adds[k] = file[4 + order[k]];
                    d.fringeAdds[k] = k == 0 ? 0 : d.adds[k];
                }
                for (float& b : d.bounds) b = r.F32() * 0.05f;
                v.Matrix(&d.matrix);
                r.Skip(12);
                // A record with draw at 0 may name any item, because DrawRecord returns before
                // looking at it.
                if (d.draw != 0 && (d.item < 0 || d.item >= count)) {
                    v.Fail("a display record names item " + std::to_string(d.item) + " of " + std::to_string(count));
                    break;
                }
            }
            if (!v.Ok()) break;
        }
    }
    // Mask blobs, checked whole before any of them is decoded.
    std::vector<std::pair<const std::uint8_t*, std::int32_t>> blobs;
    if (v.Ok() && v.Fits(masks, 4, "masks")) {
        if (masks > 0 && (maskWidth < 0 || maskHeight < 0)) v.Fail("the masks have a negative size");
        for (std::int32_t i = 0; i < masks && v.Ok(); ++i) {
            const std::int32_t n = r.I32();
            // The sign is tested before the cast, which would turn a negative length into a huge
            // one.
            if (!v.Ok() || n < 0 || (std::uint64_t(n) + 3) / 4 * 4 > r.Left()) {
                v.Fail("a collision mask runs past the end of the data");
                break;
            }
            blobs.emplace_back(r.Bytes(static_cast<std::uint64_t>(n)), n);
            // Lengths are padded to four bytes: 6 skips 2 and 8 skips none.
            r.Skip((4 - n % 4) % 4);
        }
    }
    // Holds raw arrays with no owner of their own. Each path below either hands them to m_masks or
    // deletes them.
    std::vector<SSpriteMask> decoded;
    if (v.Ok() && masks > 0) {
        // Each run byte gives at most 128 pixels: a mask that fits its blob is small.
        const std::uint64_t rowBytes = (std::uint64_t(maskWidth) + 7) / 8;
        for (auto& [runs, length] : blobs) {
            SSpriteMask mask;
            // Limits the allocation by the data that is there: a blob of 10 bytes can cover at
            // most 1280 pixels.
            if (std::uint64_t(maskWidth) * std::uint64_t(maskHeight) > std::uint64_t(length) * 128) {
                v.Fail("a collision mask holds fewer pixels than the sprite");
                break;
            }
            mask.m_size = static_cast<std::int32_t>(rowBytes * std::uint64_t(maskHeight));
            // The trailing parentheses zero the array, which DecodeMask relies on.
            mask.m_bits = new std::uint8_t[static_cast<std::size_t>(mask.m_size)]();
            // Stored before decoding, so that a mask whose decoding fails is still deleted with
            // the others.
            decoded.push_back(mask);
            if (!DecodeMask(v, runs, length, maskWidth, maskHeight, mask.m_bits)) break;
        }
    }
    if (!v.Ok()) {
        for (SSpriteMask& m : decoded) delete[] m.m_bits;
        // The textures made so far are known only through their items, and destroying the items
        // wouldn't release them. Moving the items into the sprite lets FreeVectorData do it. The
        // sprite's size, origin and collision masks are still untouched here.
        m_vectorItems = new SVectorItem[items.size()];
        m_numVectorItems = static_cast<std::int32_t>(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) m_vectorItems[i] = std::move(items[i]);
        FreeVectorData();  // the ramps and bitmaps made so far
        why = "vector data: " + v.why;
        return false;
    }
    // Accepted: the sprite takes it all.
    m_vectorItems = new SVectorItem[items.size()];
    m_numVectorItems = count;
    for (std::size_t i = 0; i < items.size(); ++i) m_vectorItems[i] = std::move(items[i]);
    m_vectorTimeline = timeline.release();
    const SVectorTimeline& t = *m_vectorTimeline;
    const bool runTime = !m_vectorFromData;
    if (masks > 0) {
        m_width = maskWidth;
        m_height = maskHeight;
        // Has to come before the next block, which installs the masks only if m_precise is set.
        if (runTime) m_precise = true;
    }
    if (masks > 0 && m_precise) {
        FreeMasks();
        m_masks = new SSpriteMask[decoded.size()];
        // Copies the pointers, so ownership of the bits passes to the sprite; the old masks have
        // been freed just above.
        for (std::size_t i = 0; i < decoded.size(); ++i) m_masks[i] = decoded[i];
        m_numMasks = masks;
        m_ownsMasks = true;
    } else {
        // A sprite that isn't precise has no use for the decoded masks.
        for (SSpriteMask& m : decoded) delete[] m.m_bits;
    }
    if (masks == 0) {
        // Without masks the size comes from the timeline's bounds, already converted to pixels,
        // with the fraction dropped.
        m_width = static_cast<std::int32_t>(t.bounds[1]);
        m_height = static_cast<std::int32_t>(t.bounds[3]);
        if (runTime) m_precise = false;
    }
    if (runTime) {
        m_preload = true;
        m_bboxMode = 0;
    }
    // A sprite from the data file that isn't precise keeps the box and origin it already had.
    if (runTime || m_precise) {
        m_bbox = {t.bounds[0], t.bounds[2], t.bounds[1], t.bounds[3]};
        m_xOrigin = xOrigin;
        m_yOrigin = yOrigin;
    }
    m_numFrames = frames;
    m_transparent = true;
    const float ox = static_cast<float>(m_xOrigin), oy = static_cast<float>(m_yOrigin);
    float far = 0;
    // The radius reaches from the origin to the farthest corner of the box, so both must be set by
    // now. For an origin of (10, 10) and a box from (0, 0) to (40, 30), that is the distance to
    // (40, 30), 36.06, stored as 36.
    for (float x : {m_bbox.left, m_bbox.right})
        for (float y : {m_bbox.top, m_bbox.bottom}) far = std::max(far, std::hypot(x - ox, y - oy));
    m_boundingRadius = static_cast<std::int32_t>(far);
    return true;
}

void CSprite::FreeVectorData() {
    // The pointer test lets this run on a sprite that has no vector data, as happens on a first
    // load.
    for (std::int32_t i = 0; m_vectorItems && i < m_numVectorItems; ++i) {
        SVectorItem& item = m_vectorItems[i];
        for (SVectorSubshape& s : item.subshapes)
            for (auto& f : s.fills)
                if (f && f->rampTexture >= 0) Texture_Free(f->rampTexture);
        if (item.texture >= 0) Texture_Free(item.texture);
    }
    delete[] m_vectorItems;
    // Clearing the pointers and the count lets the function be called again without freeing
    // anything twice, and makes DrawVector return at once.
    m_vectorItems = nullptr;
    m_numVectorItems = 0;
    delete m_vectorTimeline;
    m_vectorTimeline = nullptr;
}
