// Vector sprites drawn over the recording back end: the stencil states of clip masks around each
// draw, colours, fringes, the shader texel, oversized meshes and tiling.
#include "../../library/library_test_support.h"
#include "draw_test_util.h"
#include "zarnith/databuild/vector_payload.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/builtins/sprites/sprite_draw_builtins.h"
#include "zarnith/sprites/vector_sprite.h"
#include "zarnith/value/function_registry.h"

namespace {

using databuild::Vector;
using databuild::VectorFill;
using databuild::VectorItem;
using databuild::VectorMesh;
using databuild::SVectorRecord;
using drawtest::TakeDraws;
using drawtest::Vertices;
using libtest::Call;
using libtest::Num;

// A 10 x 10 pixel square (200 twips) of two triangles with two fringe edges, in one fill.
VectorItem Square(const VectorFill& fill) {
    VectorMesh m;
    m.fill = 0;
    m.points = {0, 0, 200, 0, 200, 200, 0, 200};
    m.triangles = {0, 1, 2, 0, 2, 3};
    // Pairs of point indices: the edges 0-1 and 1-2, so top and right only. The vectors below give
    // one outward direction per point, (-1, -1) for the corner at (0, 0), and so must match the
    // point list in length.
    m.fringeEdges = {0, 1, 1, 2};
    m.fringeVectors = {-1, -1, 1, -1, 1, 1, -1, 1};
    databuild::VectorSubshape sub;
    sub.fills = {fill};
    sub.meshes = {m};
    VectorItem item;
    item.subshapes = {sub};
    return item;
}

// The fill's type stays at its default, which the drawing code treats as a plain colour: it comes
// out as 16-byte vertices without texture coordinates.
VectorFill Solid(std::uint32_t colour) {
    VectorFill f;
    f.colour = colour;
    return f;
}

// The item index stays at its default, the first item of the list; a test that needs another sets
// it afterwards. A clip depth above 0 turns the record into a mask for the depths up to and
// including that value, and 0 makes it ordinary content.
SVectorRecord Record(int depth, int clipDepth) {
    SVectorRecord r;
    r.depth = depth;
    r.clipDepth = clipDepth;
    return r;
}

// Each test starts from an empty recording and default draw state. Sprites are made through Frame
// and Make, then drawn, and the result is read back from the recorded draws or from a listener
// that runs while the draw is in progress.
class VectorDraw : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Finding one function of the set is taken as proof that the set is registered, so it
        // isn't registered again for each test.
        if (Function_FindBuiltin("draw_self") < 0) SpriteDraw_InitFunctions();
        g_Recording.Clear();
        g_DrawState = SDrawState();
        // The first two bounds are the minima and the last two the maxima; the range is wide
        // enough for everything these tests draw near the origin.
        g_GraphicsFrame.cullBounds[0] = g_GraphicsFrame.cullBounds[1] = -1000;
        g_GraphicsFrame.cullBounds[2] = g_GraphicsFrame.cullBounds[3] = 1000;
        g_MatricesDirty = false;
    }
    void TearDown() override {
        // Tests point the shader and the listener at their own local variables, which are gone by
        // now, so both are dropped before the clean-up calls below.
        g_CurrentShader = nullptr;
        g_Recording.listener = nullptr;
        Sprite_ClearAll();
        Texture_FreeAll();
        g_GraphicsFrame = SGraphicsFrame();
        LibraryTest::TearDown();
    }
    // A vector sprite in the table from the description.
    CSprite* Make(const Vector& v) {
        // The description is encoded to payload bytes and read back by the sprite's own loader, so
        // a test covers the reader as well as the drawing. The load is checked with EXPECT because
        // ASSERT can't be used in a function that returns a value; after a failed load the caller
        // still gets the sprite.
        CSprite* s = Sprite_Data(Sprite_AddEmpty());
        const std::vector<std::uint8_t> bytes = databuild::VectorPayload(v);
        std::string why;
        EXPECT_TRUE(s->LoadVectorData(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, 0, why)) << why;
        s->m_kind = eSpriteKind_Vector;
        return s;
    }
    static Vector Frame(std::vector<VectorItem> items, std::vector<SVectorRecord> records) {
        Vector v;
        v.items = std::move(items);
        // The right and bottom bounds, 200 twips or 10 pixels at 20 twips each, match the square.
        // Tiling takes its step from this size.
        v.bounds[1] = v.bounds[3] = 200;
        v.frames.resize(1);
        v.frames[0].records = std::move(records);
        return v;
    }
};

// The stencil states in force at each batch allocation.
struct SStencil {
    std::uint32_t enable, ref, func, pass, colourWrites;
    // Memberwise equality lets whole snapshots, and vectors of them, be compared in one EXPECT_EQ.
    bool operator==(const SStencil&) const = default;
};
// GoogleTest prints a mismatching snapshot through this operator, in the order of the fields
// above.
std::ostream& operator<<(std::ostream& o, const SStencil& s) {
    return o << "{" << s.enable << " " << s.ref << " " << s.func << " " << s.pass << " " << s.colourWrites << "}";
}
// Reads the states as they are at the moment of the call, so it is useful both inside a listener
// and around a draw.
SStencil Now() {
    const RenderStateManager& m = g_RenderStateManager;
    return {m.GetRenderState(kRS_StencilEnable), m.GetRenderState(kRS_StencilRef), m.GetRenderState(kRS_StencilFunc),
            m.GetRenderState(kRS_StencilPass), m.GetRenderState(kRS_ColorWriteEnable)};
}

TEST_F(VectorDraw, NestedClipMasksLayTheirStencil) {
    // Masks at depths 1 and 2 reach depth 3; the record at 4 is outside them.
    CSprite* s = Make(Frame({Square(Solid(0xFFFFFFFFu))}, {Record(1, 3), Record(2, 3), Record(3, 0), Record(4, 0)}));
    std::vector<SStencil> seen;
    // The states have to be caught while DrawVector runs, since it puts the old ones back before
    // it returns. A batch's states are already set when its vertices are allocated, so each
    // allocation gives one snapshot.
    g_Recording.listener = [&](const std::string& line) {
        if (line.rfind("AllocVerts", 0) == 0) seen.push_back(Now());
    };
    // A known value before the draw makes the check for its restoration below meaningful.
    g_RenderStateManager.SetSamplerState(0, kSS_AddressU, 0);
    const SStencil before = Now();
    const std::uint32_t cw = before.colourWrites;
    const std::uint32_t depthWrites = g_RenderStateManager.GetRenderState(kRS_ZWriteEnable);
    s->DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<SStencil> expected = {
        {1, before.ref, 8, 7, 0},  // first mask: increment, no colour
        {1, 1, 8, 7, 0},           // second mask inside the first
        {1, 2, 3, 1, cw},          // content where both overlap
        {1, 2, 8, 8, 0},           // depth 4: the first mask drawn again to decrement
        {1, 1, 8, 8, 0},           // then the second
        {0, 0, 3, 1, cw},          // the record at depth 4, unmasked
    };
    EXPECT_EQ(seen, expected);
    // The whole snapshot must be back, including the colour writes that the masks turned off;
    // otherwise later drawing would stay invisible or clipped.
    EXPECT_EQ(Now(), before);
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, kSS_AddressU), 0u);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_ZWriteEnable), depthWrites);
}

TEST_F(VectorDraw, AMaskStillOpenAtTheEndIsUndone) {
    // The mask reaches depth 5 but the last record is at depth 2, so no record ever closes it. The
    // three batches are the mask, the content and the decrement made when the frame ends; without
    // the last, the raised stencil count would leak into later draws.
    CSprite* s = Make(Frame({Square(Solid(0xFFFFFFFFu))}, {Record(1, 5), Record(2, 0)}));
    std::vector<SStencil> seen;
    g_Recording.listener = [&](const std::string& line) {
        if (line.rfind("AllocVerts", 0) == 0) seen.push_back(Now());
    };
    const SStencil before = Now();
    s->DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].pass, 8u);
    EXPECT_EQ(Now(), before);
}

TEST_F(VectorDraw, ColoursFringesAndTheShaderTexel) {
    VectorFill gradient;
    gradient.type = 2;
    // Both stops are white, so the vertex colour alone carries the effect of the multiplier.
    gradient.stops = {{0, 0xFFFFFFFFu}, {255, 0xFFFFFFFFu}};
    SVectorRecord negative = Record(1, 0);
    negative.multipliers[0] = -256;  // red
    SVectorRecord gradientRecord = negative;
    gradientRecord.item = 1;
    CSprite* s = Make(Frame({Square(Solid(0xFF0000FFu)), Square(gradient)}, {negative, gradientRecord}));

    // A negative multiplier gives 0 in the solid path and in the textured one alike.
    Eval(Call("draw_sprite_ext", {Num(s->m_index), Num(0), Num(5), Num(5), Num(1), Num(1), Num(0), Num(0xFFFFFF),
                                  Num(1)}));
    std::vector<SRecordedDraw> draws = TakeDraws();
    // The two records use different vertex formats, so they can't share a draw.
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].kind, 16u);
    const std::vector<SVertex16> solid = Vertices<SVertex16>(draws[0]);
    ASSERT_EQ(solid.size(), 6u);  // anti-aliasing off: no fringe
    EXPECT_EQ(solid[0].colour, 0xFE000000u);  // alpha 255 x 255 >> 8
    // Vertex 2 is the corner at 200 twips: 10 pixels, plus the draw position of 5.
    EXPECT_FLOAT_EQ(solid[2].x, 15);
    EXPECT_FLOAT_EQ(solid[2].y, 15);
    const std::vector<SVertex24> ramp = Vertices<SVertex24>(draws[1]);
    ASSERT_EQ(ramp.size(), 6u);
    // Red, the low byte, is 0 as in the solid path, but alpha stays at 255 here instead of
    // dropping to 254.
    EXPECT_EQ(ramp[0].colour, 0xFFFFFF00u);
    // The gradient spans 32768 twips centred on the shape's origin, so 200 twips lands just past
    // the middle, at about 0.506.
    EXPECT_FLOAT_EQ(ramp[2].u, 200.0f / 32768 + 0.5f);

    // Fringes while anti-aliasing is on: two edges of two triangles each, fading out; at level 0
    // they have no width.
    g_DrawState.vectorAntiAlias = true;
    g_DrawState.vectorAntiAliasLevel = 0;
    s->DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    draws = TakeDraws();
    const std::vector<SVertex16> fringed = Vertices<SVertex16>(draws.at(0));
    // 6 vertices for the square and 2 edges x 2 triangles x 3 vertices for the fringes.
    ASSERT_EQ(fringed.size(), 18u);
    EXPECT_EQ(fringed[2].colour >> 24, 0u);  // outer point
    // With no fringe width the outer point falls on the inner one, so only their alpha differs.
    EXPECT_FLOAT_EQ(fringed[2].x, fringed[0].x);
    EXPECT_EQ(fringed[0].colour >> 24, 0xFEu);

    // With a shader, solid fills sample the top-left texel of the sprite's first entry.
    g_DrawState.vectorAntiAlias = false;
    std::vector<std::uint8_t> pixels(64 * 32 * 4, 0xFF);
    const int page = Texture_CreateFromImageData(64, 32, pixels.data(), int(pixels.size()));
    STexturePageEntry entry{16, 8, 8, 8, 0, 0, 8, 8, 8, 8, std::int16_t(page)};
    // The array holds a pointer to a local entry, so the test frees it and clears the field itself
    // before the sprite is torn down.
    s->m_tpe = new STexturePageEntry*[1]{&entry};
    s->m_numVectorEntries = 1;
    SShader shader;
    g_CurrentShader = &shader;
    s->DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    draws = TakeDraws();
    ASSERT_EQ(draws.at(0).kind, 24u);
    for (const SVertex24& v : Vertices<SVertex24>(draws[0])) {
        // The entry starts at (16, 8) on a 64 x 32 page: 16 / 64 and 8 / 32 are both 0.25. All
        // vertices share that one texel.
        EXPECT_FLOAT_EQ(v.u, 0.25f);
        EXPECT_FLOAT_EQ(v.v, 0.25f);
    }
    g_CurrentShader = nullptr;
    delete[] s->m_tpe;
    s->m_tpe = nullptr;
}

TEST_F(VectorDraw, BitmapFillsSampleTheirItemsTexture) {
    VectorItem bitmap;  // one embedded 2 x 1 image
    bitmap.kind = 2;
    // Fills find their bitmap by this id and not by its place in the item list, which is 0 here;
    // records, in contrast, refer to items by place.
    bitmap.id = 4;
    bitmap.bitmapType = 6;
    bitmap.width = 2;
    bitmap.height = 1;
    bitmap.blobs[0] = {1, 2, 3, 255, 4, 5, 6, 255};
    VectorFill fill;
    fill.type = 3;
    fill.bitmapKind = 1;  // clamped
    fill.bitmapId = 4;
    SVectorRecord r = Record(1, 0);
    r.item = 1;
    Vector v = Frame({bitmap, Square(fill)}, {r});
    v.version = 7;
    CSprite* s = Make(v);
    ASSERT_GE(s->m_vectorItems[0].texture, 0);
    std::vector<std::uint32_t> address;
    g_Recording.listener = [&](const std::string& line) {
        if (line.rfind("AllocVerts", 0) == 0) address.push_back(g_RenderStateManager.GetSamplerState(0, kSS_AddressU));
    };
    g_RenderStateManager.SetSamplerState(0, kSS_AddressU, 0);
    s->DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    // One batch, drawn with the clamping address mode that the fill asks for; the next check sees
    // the earlier mode restored.
    EXPECT_EQ(address, std::vector<std::uint32_t>{1});
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, kSS_AddressU), 0u);
    const std::vector<SRecordedDraw> draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].texture, s->m_vectorItems[0].backend);
    const std::vector<SVertex24> vertices = Vertices<SVertex24>(draws[0]);
    ASSERT_EQ(vertices.size(), 6u);
    EXPECT_FLOAT_EQ(vertices[2].u, 100.0f);  // 200 twips over a 2-texel image
    EXPECT_FLOAT_EQ(vertices[2].v, 200.0f);
}

TEST_F(VectorDraw, AnOversizedMeshIsSkippedAndTheNextDraws) {
    VectorItem item = Square(Solid(0xFFFFFFFFu));
    VectorMesh big = item.subshapes[0].meshes[0];
    // 65537 points, one more than 16-bit indices can address. The fringe data is cleared because
    // it was sized for four points.
    big.points.assign(65537 * 2, 1.0f);
    big.fringeEdges.clear();
    big.fringeVectors.clear();
    // The big mesh goes first, so the draw expected below proves that skipping it doesn't end the
    // loop over the meshes.
    item.subshapes[0].meshes.insert(item.subshapes[0].meshes.begin(), big);
    CSprite* s = Make(Frame({item}, {Record(1, 0)}));
    testing::internal::CaptureStdout();
    s->DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SWF subshape has too many verts!!\n");
    const std::vector<SRecordedDraw> draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].count, 6);
}

TEST_F(VectorDraw, TilingRepeatsTheFrame) {
    CSprite* s = Make(Frame({Square(Solid(0xFFFFFFFFu))}, {Record(1, 0)}));
    // 10 x 10 tiles over a 30-wide area from x 5: columns at -5, 5, 15, 25 (ceil(30 / 10) + 1),
    // one row at y.
    s->DrawVectorTiled(0, 5, 7, 1, 1, true, false, 0, 0, 30, 30, 0xFFFFFF, 1);
    const std::vector<SRecordedDraw> draws = TakeDraws();
    // All four tiles go out in a single draw of 4 x 6 vertices, so every sixth vertex is the
    // top-left corner of a tile.
    ASSERT_EQ(draws.size(), 1u);
    const std::vector<SVertex16> v = Vertices<SVertex16>(draws[0]);
    ASSERT_EQ(v.size(), 24u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[i * 6].x, -5.0f + 10 * i) << i;
        EXPECT_FLOAT_EQ(v[i * 6].y, 7.0f) << i;
    }
    // A zero scale gives tiles of no width, for which no column count exists (30 / 0), so nothing
    // may be drawn.
    s->DrawVectorTiled(0, 5, 7, 0, 1, true, true, 0, 0, 30, 30, 0xFFFFFF, 1);
    EXPECT_TRUE(TakeDraws().empty());
}

}  // namespace
