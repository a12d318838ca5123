// Script code run by the layer walk (Draw events, layer end scripts) that removes or moves the
// layer or element being drawn, or the next one: the walk never follows a removed record and the
// remaining layers are still drawn. Also "draw_tile" and "draw_tilemap" inside a frame.
#include <cstring>
#include <memory>

#include "../../rooms_draw/draw_test_assets.h"
#include "draw_test_util.h"
#include "layer_builtins_fixture.h"
#include "test_tileset.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms_draw/room_draw.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "test_game.h"

namespace {

using libtest::Call;
using libtest::Num;
using libtest::Str;

class LayerWalk : public LayerBuiltinsTest {
protected:
    void SetUp() override {
        LayerBuiltinsTest::SetUp();
        g_Recording.Clear();
        g_DrawState = SDrawState();
        page = drawassets::WhitePageAndSprite(spriteEntry);
        drawassets::IdentityWorldAndView();
        object = world->Type(0, "obj_drawer");
    }
    void TearDown() override {
        world.reset();
        for (CEvent* e : events) delete e;
        Background_FreeAll();
        Sprite_ClearAll();
        Texture_FreeAll();
        g_DrawState = SDrawState();
        LayerBuiltinsTest::TearDown();
    }
    // The Draw event of the object runs the expression.
    void DrawEvent(const std::string& expression) {
        codes.push_back(std::make_unique<TestCode>(expression + "\npopz.v\nexit.i", "gml_Object_obj_drawer_Draw_0"));
        auto* e = new CEvent();
        e->m_code = codes.back()->code;
        events.push_back(e);
        object->AddOwnEvent(8, 0, e);
        Object_LinkParents();
    }
    CLayerSpriteElement* SpriteAt(CLayer* layer, float x) {
        auto* e = static_cast<CLayerSpriteElement*>(CLayerManager::GetNewElement(eLayerElementType_Sprite));
        e->m_spriteIndex = 0, e->m_x = x, e->m_y = 0;
        e->m_id = g_LayerManager.elementIdCounter++;
        CLayerManager::InsertElement(Room(), layer, e, true);
        return e;
    }
    CInstance* DrawerOn(CLayer* layer) {
        CInstance* i = OnLayer(layer, 0, 100001);
        i->m_Instflags |= eInstanceFlag_Visible;
        return i;
    }
    // The top-left x of every quad drawn.
    static std::vector<float> QuadXs() {
        std::vector<float> xs;
        for (const SRecordedDraw& d : drawtest::TakeDraws()) {
            if (d.kind != 24) continue;
            const std::vector<SVertex24> v = drawtest::Vertices<SVertex24>(d);
            for (std::size_t k = 0; k + 5 < v.size(); k += 6) xs.push_back(v[k].x);
        }
        return xs;
    }
    int page = -1;
    STexturePageEntry spriteEntry{};
    CObject* object = nullptr;
    std::vector<std::unique_ptr<TestCode>> codes;
    std::vector<CEvent*> events;
    const SDrawRect everything{0, 0, 640, 480};
};

TEST_F(LayerWalk, DrawEventDestroyingItsOwnLayer) {
    CLayer* own = Layer(0, "Own");
    SpriteAt(Layer(10, "Deeper"), 1);
    DrawerOn(own);
    SpriteAt(own, 2);
    SpriteAt(Layer(-10, "Above"), 3);
    // The released record is taken again at once by a new layer.
    DrawEvent(Call("layer_destroy", {Num(own->m_id)}) + "\npopz.v\n" + Call("layer_create", {Num(-20)}));
    Room_DrawLayers(everything);
    EXPECT_EQ(QuadXs(), (std::vector<float>{1, 3}));
    EXPECT_EQ(CLayerManager::GetLayerFromName(Room(), "Own"), nullptr);
}

TEST_F(LayerWalk, DrawEventDestroyingTheNextElement) {
    CLayer* own = Layer(0, "Own");
    DrawerOn(own);
    CLayerSpriteElement* next = SpriteAt(own, 2);
    SpriteAt(own, 4);
    CLayer* above = Layer(-10, "Above");
    SpriteAt(above, 3);
    DrawEvent(Call("layer_sprite_destroy", {Num(next->m_id)}) + "\npopz.v\n" +
              Call("layer_sprite_create", {Num(above->m_id), Num(9), Num(0), Num(0)}));
    Room_DrawLayers(everything);
    // The made sprite goes in front of the layer's elements.
    EXPECT_EQ(QuadXs(), (std::vector<float>{4, 9, 3}));
}

TEST_F(LayerWalk, DrawEventMovingItsOwnElement) {
    CLayer* own = Layer(0, "Own");
    CLayer* above = Layer(-10, "Above");
    DrawerOn(own);
    SpriteAt(own, 2);
    SpriteAt(above, 3);
    const std::int32_t element = own->m_elements.first->m_id;
    DrawEvent(Call("layer_element_move", {Num(element), Num(above->m_id)}));
    Room_DrawLayers(everything);
    // The sprite after it on the old layer is drawn; the instance is not drawn twice by its event.
    const std::vector<float> xs = QuadXs();
    EXPECT_EQ(xs, (std::vector<float>{2, 3}));
    EXPECT_EQ(CLayerManager::GetElementFromID(Room(), element)->m_layer, above);
}

// The end script: destroys the layer "Next" through the interpreter and makes one, which takes
// the released record.
void DestroyNextLayer(RValue& result, CInstance*, CInstance*, std::int32_t, RValue*) {
    libtest::Invoke("layer_destroy", {Str("Next")});
    libtest::Invoke("layer_create", {Num(5)});
    RValue_MakeUndefined(&result);
}

TEST_F(LayerWalk, EndScriptDestroyingTheNextLayer) {
    CLayer* first = Layer(10, "First");
    SpriteAt(first, 1);
    SpriteAt(Layer(0, "Next"), 2);
    SpriteAt(Layer(-10, "Last"), 3);
    RValue method = RValue_Undefined();
    method.pObj = JS_CreateBuiltinFunction(DestroyNextLayer, 0, false);
    method.kind = eRValueKind_object;
    first->SetEndScript(&method);
    Room_DrawLayers(everything);
    EXPECT_EQ(QuadXs(), (std::vector<float>{1, 3}));
}

// A tileset of 16 x 16 tiles, four columns, two tiles, over the page.
struct TilesetFixture : LayerWalk {
    void SetUp() override {
        LayerWalk::SetUp();
        tilesetEntry = STexturePageEntry{0, 0, 64, 32, 0, 0, 64, 32, 64, 32, std::int16_t(page)};
        AddTileset(&tilesetEntry, 64, 32, 16, 4, frameTable, 2);
    }
    // The depth of every vertex drawn.
    static std::vector<float> Depths() {
        std::vector<float> zs;
        for (const SRecordedDraw& d : drawtest::TakeDraws())
            if (d.kind == 24)
                for (const SVertex24& v : drawtest::Vertices<SVertex24>(d)) zs.push_back(v.z);
        return zs;
    }
    STexturePageEntry tilesetEntry{};
    std::uint32_t frameTable[2] = {0, 1};
};

TEST_F(TilesetFixture, DrawTileChecksTheIndexAndDrawsAtTheCallersDepth) {
    CInstance* self = world->Make(-1, 100005);
    self->i_depth = 30000;  // clamped to the drawable range
    // An index equal to the tile count, mirror bit set: out of range.
    const std::string outside = Call("draw_tile", {Num(0), Num(double(2 | kTileMirror)), Num(0), Num(0), Num(0)});
    TestCode outsideCode(outside + "\npopz.v\nexit.i", "t");
    RunCode(outsideCode.code, self);
    EXPECT_EQ(Console(), "draw_tile() - tile index outside tile set count\n");
    GR_D3D_FlushVerts();
    EXPECT_TRUE(Depths().empty());
    TestCode inside(Call("draw_tile", {Num(0), Num(1), Num(0), Num(0), Num(0)}) + "\npopz.v\nexit.i", "t");
    RunCode(inside.code, self);
    GR_D3D_FlushVerts();
    const std::vector<float> clamped = Depths();
    ASSERT_FALSE(clamped.empty());
    EXPECT_EQ(clamped[0], GR_ClampDepth(30000));
    Eval(Call("layer_force_draw_depth", {Num(1), Num(-40)}));
    RunCode(inside.code, self);
    GR_D3D_FlushVerts();
    const std::vector<float> forced = Depths();
    ASSERT_FALSE(forced.empty());
    EXPECT_EQ(forced[0], -40);
}

TEST_F(TilesetFixture, DrawTilemapDrawsAtTheForcedDepthAndRaisesWithoutCells) {
    CLayer* layer = Layer(0, "Tiles");
    auto* e = static_cast<CLayerTilemapElement*>(CLayerManager::GetNewElement(eLayerElementType_Tilemap));
    e->m_backgroundIndex = 0;
    e->Resize(2, 1);
    e->m_pTiles[0] = 1, e->m_pTiles[1] = 1;
    const std::int32_t id = CLayerManager::AddNewElement(Room(), layer, e, false);
    Eval(Call("layer_force_draw_depth", {Num(1), Num(7)}));
    Eval(Call("draw_tilemap", {Num(id), Num(0), Num(0)}));
    GR_D3D_FlushVerts();
    const std::vector<float> zs = Depths();
    EXPECT_EQ(zs.size(), 12u);
    for (float z : zs) EXPECT_EQ(z, 7);
    delete[] e->m_pTiles;
    e->m_pTiles = nullptr;
    EXPECT_EQ(ErrorOf(Call("draw_tilemap", {Num(id), Num(0), Num(0)})), "draw_tilemap() - tilemap element corrupted");
}

}  // namespace
