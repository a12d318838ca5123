// Vector payloads written by our builder and read back: the three payload generations, gradient
// ramps, run-length masks, and damaged payloads refused whole with a reason.
#include <gtest/gtest.h>

#include <cstring>

#include "zarnith/databuild/databuild.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/sprites/vector_sprite.h"

namespace {

using databuild::Vector;
using databuild::VectorFill;
using databuild::VectorItem;
using databuild::VectorMesh;
using databuild::SVectorRecord;

// A square of two triangles, 0..200 twips, with fringes, in a solid red fill and a line.
VectorItem Square() {
    VectorMesh m;
    m.fill = 0;
    m.line = 0;
    m.points = {0, 0, 200, 0, 200, 200, 0, 200};
    m.triangles = {0, 1, 2, 0, 2, 3};
    // Edges are pairs of point indices, here 0-1 and 1-2. Each index also picks a fringe vector,
    // so the vectors below need one x, y pair for each of the four points.
    m.fringeEdges = {0, 1, 1, 2};
    m.fringeVectors = {-1, -1, 1, -1, 1, 1, -1, 1};
    m.linePoints = {0, 0, 10, 0, 10, 10};
    m.lineTriangles = {0, 1, 2};
    // One line edge against two fill edges, so the counts read back tell the two lists apart.
    m.lineFringeEdges = {0, 1};
    m.lineFringeVectors = {0, -1, 0, -1};
    databuild::VectorSubshape sub;
    sub.fills = {VectorFill{}};
    sub.fills[0].colour = 0xFF0000FFu;
    sub.lineColours = {0xFF00FF00u};
    sub.meshes = {m};
    VectorItem item;
    item.id = 7;
    item.subshapes = {sub};
    return item;
}

// The valid payload that the tests start from and then alter. Bounds run left, right, top, bottom
// in twips, 20 to the pixel.
Vector OneFrame(int version) {
    Vector v;
    v.version = version;
    v.items = {Square()};
    v.bounds[0] = 0, v.bounds[1] = 410, v.bounds[2] = 0, v.bounds[3] = 230;  // 20.5 x 11.5 pixels
    databuild::VectorFrame f;
    f.bounds[1] = 410, f.bounds[3] = 230;
    SVectorRecord r;
    // Red and blue get different values, and so do the four adds below, so a swapped channel order
    // shows when they are read back.
    r.multipliers[0] = 128;  // red
    r.multipliers[2] = 64;   // blue
    r.adds[0] = 10, r.adds[1] = 20, r.adds[2] = 30, r.adds[3] = 40;
    f.records = {r};
    v.frames = {f};
    return v;
}

class VectorSprites : public ::testing::Test {
protected:
    void TearDown() override {
        // This sprite is a member of the fixture and not an entry of the sprite table, so clearing
        // the table does not release it.
        sprite.Free();
        Sprite_ClearAll();
    }
    // A run-time payload (as from a file) on a fresh sprite.
    bool Load(const std::vector<std::uint8_t>& bytes, std::string* why = nullptr, int xo = 0, int yo = 0) {
        // Starts each load from an empty sprite, so nothing checked afterwards can be left over
        // from the case before, above all when the new payload is refused.
        sprite.Free();
        // The reason is collected locally, since the loader needs a string even when the caller
        // passes none. After a successful load the caller's string is overwritten too.
        std::string text;
        const bool ok = sprite.LoadVectorData(bytes.data(), static_cast<std::uint32_t>(bytes.size()), xo, yo, text);
        if (why) *why = text;
        return ok;
    }
    CSprite sprite;
};

TEST_F(VectorSprites, PayloadGenerationsReadBack) {
    struct Case {
        const char* what;
        bool versionWord;
        int version;
        std::size_t tables;       // bytes of JPEG tables written
        std::size_t fringeEdges;  // read back
        std::size_t lineFringeEdges;
    } cases[] = {
        {"head 0: version 4, no fringe counts", false, 4, 0, 0, 0},
        {"tables of 10 bytes read as 12", true, 5, 10, 2, 0},
        {"version 6: line fringes", true, 6, 0, 2, 1},
        {"version 8", true, 8, 3, 2, 1},
    };
    // Each generation adds to the one before: version 4 gives no fringes, 5 those of fills, 6
    // those of lines as well. The builder gets the same mesh each time; only what is read back
    // differs.
    for (const Case& c : cases) {
        Vector v = OneFrame(c.version);
        v.versionWord = c.versionWord;
        // The tables lie before the items and are read in steps of four bytes, 10 as 12 and 3 as
        // 4. A wrong step would shift all that follows, so the checks of the item cover it too.
        v.jpegTables.assign(c.tables, 0xAB);
        std::string why;
        ASSERT_TRUE(Load(databuild::VectorPayload(v), &why, 3, 4)) << c.what << ": " << why;
        ASSERT_EQ(sprite.m_numVectorItems, 1) << c.what;
        const SVectorItem& item = sprite.m_vectorItems[0];
        EXPECT_EQ(item.id, 7) << c.what;
        ASSERT_EQ(item.subshapes.size(), 1u) << c.what;
        const SVectorMesh& m = item.subshapes[0].meshes.at(0);
        EXPECT_EQ(m.triangles, (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3})) << c.what;
        // The list holds two indices for each edge, hence the halving.
        EXPECT_EQ(m.fringeEdges.size() / 2, c.fringeEdges) << c.what;
        EXPECT_EQ(m.lineFringeEdges.size() / 2, c.lineFringeEdges) << c.what;
        EXPECT_EQ(item.subshapes[0].fills[0]->colour, 0xFF0000FFu) << c.what;
        ASSERT_EQ(sprite.m_vectorTimeline->frames.size(), 1u) << c.what;
        const SVectorDisplayRecord& r = sprite.m_vectorTimeline->frames[0].records.at(0);
        // Red, green, blue, alpha again; the fringe adds lose their red.
        EXPECT_EQ(r.multipliers[0], 128) << c.what;
        EXPECT_EQ(r.multipliers[2], 64) << c.what;
        EXPECT_EQ(r.adds[2], 30) << c.what;
        EXPECT_EQ(r.fringeAdds[0], 0) << c.what;
        EXPECT_EQ(r.fringeAdds[1], 20) << c.what;
        // Size truncated from the timeline, box from it, the origin asked for, the radius
        // truncated and measured to the box: (20.5 - 3, 11.5 - 4).
        EXPECT_EQ(sprite.m_width, 20) << c.what;
        // 230 twips are 11.5 pixels, cut to 11, while the box keeps the fraction.
        EXPECT_EQ(sprite.m_height, 11) << c.what;
        EXPECT_EQ(sprite.m_numFrames, 1) << c.what;
        EXPECT_FLOAT_EQ(sprite.m_bbox.right, 20.5f) << c.what;
        EXPECT_EQ(sprite.m_xOrigin, 3) << c.what;
        // The root of 17.5 squared plus 7.5 squared, that is of 362.5, is about 19.04, cut to 19.
        EXPECT_EQ(sprite.m_boundingRadius, 19) << c.what;
        // This payload has no masks, so the sprite is not precise; one with masks is, as
        // RunLengthMasks shows.
        EXPECT_FALSE(sprite.m_precise) << c.what;
    }
}

// Whatever bounding-box mode a script picks (but manual), a vector sprite's box is the
// timeline's bounds, not its full image nor the manual box it had.
TEST_F(VectorSprites, BoxModesTakeTheTimelineBounds) {
    Vector v = OneFrame(8);
    // Left and top are moved off zero, so a box taken from the full image, which starts at (0, 0),
    // would not pass.
    v.bounds[0] = 40, v.bounds[2] = 20;  // from (2, 1) to (20.5, 11.5) pixels
    ASSERT_TRUE(Load(databuild::VectorPayload(v)));
    sprite.m_kind = eSpriteKind_Vector;  // as the file loader sets it
    for (int mode : {1, 0}) {
        // Each round goes through the manual mode and a small box first, so a mode change that
        // left the old box in place would show as 5..6.
        sprite.SetBBoxMode(2);
        sprite.SetManualBBox(5, 5, 6, 6);
        sprite.SetBBoxMode(mode);
        EXPECT_FLOAT_EQ(sprite.m_bbox.left, 2) << "mode " << mode;
        EXPECT_FLOAT_EQ(sprite.m_bbox.top, 1) << "mode " << mode;
        EXPECT_FLOAT_EQ(sprite.m_bbox.right, 20.5f) << "mode " << mode;
        EXPECT_FLOAT_EQ(sprite.m_bbox.bottom, 11.5f) << "mode " << mode;
    }
}

TEST_F(VectorSprites, GradientColoursBlendByteByByte) {
    SVectorFill g;
    // In the last byte, half of 0x40 is 0x20 and half of 0xC1 is 0x60 with the fraction dropped,
    // which together give 0x80.
    g.stops = {{0, 0x10203040u}, {255, 0xF0E0D0C1u}};
    // Ratio 128 of 0..255: weights 128 and 128, each half floored on its own.
    EXPECT_EQ(Vector_GradientColourAt(g, 128), 0x80808080u);
    g.stops = {{10, 0x11111111u}, {100, 0x22446688u}, {200, 0x00000000u}};
    EXPECT_EQ(Vector_GradientColourAt(g, 100), 0x22446688u);  // on a stop: that stop's colour
    EXPECT_EQ(Vector_GradientColourAt(g, 5), 0x11111111u);    // before the first
    EXPECT_EQ(Vector_GradientColourAt(g, 300), 0x00000000u);  // clamped to 255, past the last
    // With no stops there is no colour to take, and the result is 0, fully transparent.
    g.stops.clear();
    EXPECT_EQ(Vector_GradientColourAt(g, 50), 0u);

    // Linear and radial gradients get their ramps at load; other kinds none.
    Vector v = OneFrame(8);
    databuild::VectorSubshape& sub = v.items[0].subshapes[0];
    // The three gradients follow the solid fill 0 and so become fills 1, 2 and 3. Kind 5 is the
    // one that ends with -1, no ramp.
    for (int kind : {0, 1, 5}) {
        VectorFill f;
        f.type = 2;
        f.gradientKind = kind;
        f.stops = {{0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
        sub.fills.push_back(f);
    }
    ASSERT_TRUE(Load(databuild::VectorPayload(v)));
    const auto& fills = sprite.m_vectorItems[0].subshapes[0].fills;
    EXPECT_GE(fills[1]->rampTexture, 0);
    EXPECT_GE(fills[2]->rampTexture, 0);
    EXPECT_EQ(fills[3]->rampTexture, -1);
}

TEST_F(VectorSprites, RunLengthMasks) {
    Vector v = OneFrame(8);
    // A size given here overrides the one from the bounds: the sprite becomes 10 x 2, not 20 x 11.
    v.width = 10;
    v.height = 2;
    // 6 set, 3 clear, then 11 set: two rows of 10 pixels.
    v.masks = {{0x85, 0x02, 0x8A}};
    // In a run byte the high bit says set or clear and the low seven bits hold the length less
    // one: 0x85 is 6 set, 0x02 is 3 clear, 0x8A is 11 set, 20 pixels in all.
    ASSERT_TRUE(Load(databuild::VectorPayload(v)));
    EXPECT_EQ(sprite.m_width, 10);
    EXPECT_EQ(sprite.m_height, 2);
    ASSERT_EQ(sprite.m_numMasks, 1);
    EXPECT_TRUE(sprite.m_precise);
    // Each row fills whole bytes: 10 pixels take 2 bytes, so two rows take 4.
    ASSERT_EQ(sprite.m_masks[0].m_size, 4);
    const std::uint8_t* b = sprite.m_masks[0].m_bits;
    EXPECT_EQ(b[0], 0xFC);
    EXPECT_EQ(b[1], 0x40);  // pixel 9 set; the last 6 bits stay clear
    // Runs cross rows but the stored rows do not share bytes: the last run gives one pixel to row
    // 0 and its other ten start here on a fresh byte.
    EXPECT_EQ(b[2], 0xFF);
    EXPECT_EQ(b[3], 0xC0);
}

// A payload in a data file: its page entries, and bitmaps and gradients naming them.
TEST_F(VectorSprites, DataFileEntriesCarryTheImages) {
    databuild::Project p;
    p.header.majorVersion = 2;
    // The entries differ only in x, 0 and 1, so that x tells which of them a lookup returned.
    for (std::int16_t i = 0; i < 2; ++i) p.tpag.push_back(databuild::TexturePageEntry{i, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0});
    databuild::Sprite s;
    s.name = "shape";
    s.entryVersion = 1;
    s.kind = 1;
    s.hasVector = true;
    s.frames = {0, 1};
    s.vector = OneFrame(8);
    VectorItem bitmap;
    bitmap.kind = 2;
    bitmap.id = 9;
    bitmap.frame = 1;
    // Putting the bitmap first moves the square to index 1, so the display record must be pointed
    // at item 1 below or the frame would name the bitmap.
    s.vector.items.insert(s.vector.items.begin(), bitmap);
    VectorFill fill;
    fill.type = 3;
    // Fills name a bitmap by its id; loading turns that into the item's index, here 9 into 0, or
    // -1 when no item has the id.
    fill.bitmapId = 9;
    s.vector.items[1].subshapes[0].fills.push_back(fill);
    fill.bitmapId = 12;  // no such item
    s.vector.items[1].subshapes[0].fills.push_back(fill);
    s.vector.frames[0].records[0].item = 1;
    p.sprites = {s};
    std::vector<std::uint8_t> bytes;
    databuild::Layout layout;
    std::string error;
    ASSERT_TRUE(databuild::Build(p, &bytes, &error, &layout)) << error;
    bytes.push_back(0);
    // The view ends one byte before the buffer does, so the zero added above is not part of the
    // data.
    ASSERT_TRUE(SPRT_Load(SWadView{bytes.data(), static_cast<std::uint32_t>(bytes.size() - 1)},
                          layout.chunkBody["SPRT"], layout.chunkSize["SPRT"], 2, error))
        << error;
    const CSprite* v = Sprite_Data(0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->m_kind, eSpriteKind_Vector);
    EXPECT_TRUE(v->m_vectorFromData);
    EXPECT_EQ(v->m_numVectorEntries, 2);
    ASSERT_NE(v->GetEntry(1), nullptr);
    EXPECT_EQ(v->GetEntry(1)->x, 1);
    ASSERT_EQ(v->m_numVectorItems, 2);
    EXPECT_EQ(v->m_vectorItems[0].frame, 1);
    EXPECT_EQ(v->m_vectorItems[0].texture, -1);
    const auto& fills = v->m_vectorItems[1].subshapes[0].fills;
    EXPECT_EQ(fills[1]->bitmapItem, 0);
    EXPECT_EQ(fills[2]->bitmapItem, -1);
    // The frame's rectangle comes from the timeline's 410 twips, not from the 8 x 8 page entries.
    EXPECT_EQ(v->GetFrameRect(0).right, 20.5f);
}

TEST_F(VectorSprites, DamagedPayloadsAreRefusedWhole) {
    // Damage functions are plain function pointers, so the lambdas below must not capture. An
    // empty message marks a payload that must still load.
    struct Case {
        const char* what;
        void (*damage)(Vector& v);
        std::size_t cut;          // bytes cut off the end
        const char* message;
    } cases[] = {
        {"cut short", [](Vector&) {}, 8, "a count of 1 display records runs past the end of the data"},
        {"triangle index", [](Vector& v) { v.items[0].subshapes[0].meshes[0].triangles[5] = 4; }, 0,
         "an index of 4 in the triangles names no point of 4"},
        {"only the low 16 bits count", [](Vector& v) { v.items[0].subshapes[0].meshes[0].triangles[5] = 0x10003; }, 0,
         ""},
        {"fill index", [](Vector& v) { v.items[0].subshapes[0].meshes[0].fill = 1; }, 0, "a mesh names fill 1 of 1"},
        {"line index", [](Vector& v) { v.items[0].subshapes[0].meshes[0].line = 3; }, 0, "a mesh names line 3 of 1"},
        {"fringe edge past its vectors",
         [](Vector& v) { v.items[0].subshapes[0].meshes[0].fringeVectors.resize(4); }, 0,
         "an index of 2 in the fringe edges names no point of 2"},
        {"record item", [](Vector& v) { v.frames[0].records[0].item = 1; }, 0, "a display record names item 1 of 1"},
        {"record that draws nothing may name any item",
         [](Vector& v) { v.frames[0].records[0].item = 5, v.frames[0].records[0].draw = 0; }, 0, ""},
        {"bitmap frame",
         [](Vector& v) {
             // The frame stays at its default 0, but this payload has no page entries, so even the
             // first frame is out of range.
             VectorItem b;
             b.kind = 2;
             v.items.push_back(b);
         },
         0, "a bitmap names frame 0 of 0"},
        {"gradient frame",
         [](Vector& v) {
             VectorFill g;
             g.type = 2;
             g.frame = 2;
             v.items[0].subshapes[0].fills.push_back(g);
         },
         0, "a gradient names frame 2 of 0"},
        {"mask too short",
         [](Vector& v) {
             // The runs give 6 + 3 = 9 pixels where 10 x 2 needs 20. The next case uses the same
             // runs for two pixels, and the surplus is accepted.
             v.width = 10, v.height = 2;
             v.masks = {{0x85, 0x02}};
         },
         0, "a collision mask holds fewer pixels than the sprite"},
        {"mask longer than needed", [](Vector& v) { v.width = 2, v.height = 1, v.masks = {{0x85, 0x02}}; }, 0, ""},
    };
    for (const Case& c : cases) {
        Vector v = OneFrame(8);
        c.damage(v);
        std::vector<std::uint8_t> bytes = databuild::VectorPayload(v);
        // The damage above changes the description before it is written, while the cut shortens
        // the finished bytes, so a count still promises data that is gone.
        bytes.resize(bytes.size() - c.cut);
        std::string why;
        const bool ok = Load(bytes, &why);
        if (!*c.message) {
            EXPECT_TRUE(ok) << c.what << ": " << why;
            continue;
        }
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(why, std::string("vector data: ") + c.message) << c.what;
        // Items are read before the display records, yet a fault in a record must leave no items
        // behind either.
        EXPECT_EQ(sprite.m_vectorItems, nullptr) << c.what;
        EXPECT_EQ(sprite.m_vectorTimeline, nullptr) << c.what;
    }
}

// Embedded bitmaps of payloads before version 8: palette and direct pixels, checked against
// their size.
TEST_F(VectorSprites, EmbeddedBitmaps) {
    struct Case {
        const char* what;
        int type, width, height;
        // Palette rows are padded to four bytes, so a 2 x 2 image needs 8 index bytes; four are
        // too few although it has four pixels. The third blob holds four bytes for each colour, so
        // index 2 is outside a palette of 8 bytes.
        std::vector<std::uint8_t> blob1, blob3;
        const char* message;  // empty: loads with a texture
    } cases[] = {
        {"palette", 5, 2, 2, {0, 1, 0, 0, 1, 0, 0, 0}, {1, 2, 3, 255, 4, 5, 6, 255}, ""},
        {"palette index outside", 8, 2, 1, {0, 2, 0, 0}, {1, 2, 3, 255, 4, 5, 6, 255},
         "a bitmap pixel names a colour its palette does not hold"},
        {"palette rows short", 5, 2, 2, {0, 1, 0, 0}, {1, 2, 3, 255}, "a bitmap's palette indices are fewer than its pixels"},
        {"pixels", 6, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {}, ""},
        {"pixels short", 9, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {}, "a bitmap holds fewer pixels than its size"},
    };
    for (const Case& c : cases) {
        // Version 7 is the last that carries its bitmaps inside the payload.
        Vector v = OneFrame(7);
        VectorItem b;
        b.kind = 2;
        b.bitmapType = c.type;
        b.width = c.width;
        b.height = c.height;
        b.blobs[0] = c.blob1;
        b.blobs[2] = c.blob3;
        v.items.push_back(b);
        std::string why;
        const bool ok = Load(databuild::VectorPayload(v), &why);
        if (!*c.message) {
            // The texture check below reads item 1, which exists only after a successful load, so
            // a failure must end the test here.
            ASSERT_TRUE(ok) << c.what << ": " << why;
            EXPECT_GE(sprite.m_vectorItems[1].texture, 0) << c.what;
        } else {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(why, std::string("vector data: ") + c.message) << c.what;
        }
    }
}

}  // namespace
