// The sprite drawing builtins through assembled programs over the recording back end: the
// quads each form puts in the batch, culling at the view's edge, frame choice and the errors.
#include <cmath>

#include "../../library/library_test_support.h"
#include "../../world/vm/test_game.h"
#include "draw_test_util.h"
#include "zarnith/graphics/camera_hooks.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/builtins/sprites/sprite_draw_builtins.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/property.h"

namespace {

using drawtest::TakeDraws;
using drawtest::Vertices;
using libtest::Call;
using libtest::Num;

// Sets up one two-frame sprite at index 0 on a 64 x 32 page, with culling bounds of 640 x 480 and
// an empty recording. A test runs a program, the builtin puts vertices in the batch, and TakeDraws
// hands back the recorded draws for comparison. Sprites, textures, frame state and current room
// are global, so TearDown resets them.
class SpriteDrawBuiltins : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // draw_self stands for the whole set: if it is found, nothing is registered again. The two
        // tileset functions are added by hand, each taking one argument.
        if (Function_FindBuiltin("draw_self") < 0) {
            SpriteDraw_InitFunctions();
            Function_Add("tileset_get_uvs", F_TilesetGetUVs, 1);
            Function_Add("tileset_get_texture", F_TilesetGetTexture, 1);
        }
        g_Recording.Clear();
        g_DrawState = SDrawState();
        // Four bytes per pixel, all 0xFF, so the page is opaque white.
        std::vector<std::uint8_t> pixels(64 * 32 * 4, 0xFF);
        page = Texture_CreateFromImageData(64, 32, pixels.data(), int(pixels.size()));
        // Frame 0 fills its 16 x 16 frame; frame 1 is trimmed to 8 x 4 at (4, 2).
        entries[0] = STexturePageEntry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, std::int16_t(page)};
        // The first four numbers are the rectangle on the page, 8 x 4 at (16, 8). The UV test
        // divides these by the page size, and the quad tests use the trim offset (4, 2).
        entries[1] = STexturePageEntry{16, 8, 8, 4, 4, 2, 8, 4, 16, 16, std::int16_t(page)};
        sprite = Sprite_Data(Sprite_AddEmpty());
        sprite->m_width = sprite->m_height = 16;
        sprite->m_xOrigin = 10;
        sprite->m_yOrigin = 5;
        sprite->m_numFrames = 2;
        // The sprite points into the fixture's own entries, so it must not outlive them; TearDown
        // clears the sprites while the fixture still exists.
        sprite->m_tpe = new STexturePageEntry*[2]{&entries[0], &entries[1]};
        // Has to come after the size and origin are set, because the radius is worked out from
        // them.
        sprite->ComputeBoundingRadius();
        // Left, top, right and bottom, written directly so that the culling cases have exact edges
        // to test against.
        g_GraphicsFrame.cullBounds[0] = 0;
        g_GraphicsFrame.cullBounds[1] = 0;
        g_GraphicsFrame.cullBounds[2] = 640;
        g_GraphicsFrame.cullBounds[3] = 480;
        g_MatricesDirty = false;
    }
    void TearDown() override {
        Sprite_ClearAll();
        Background_FreeAll();
        Texture_FreeAll();
        // Also ends any culling suspension that a test's rotated view has left on.
        g_GraphicsFrame = SGraphicsFrame();
        Room_SetCurrent(nullptr);
        LibraryTest::TearDown();
    }
    // The one quad a program drew.
    std::vector<SVertex24> QuadOf(const std::string& program) {
        Eval(program);
        const std::vector<SRecordedDraw> draws = TakeDraws();
        EXPECT_EQ(draws.size(), 1u) << program;
        // Anything but a single draw gives an empty list, so the callers' size check fails instead
        // of the wrong vertices being read.
        if (draws.size() != 1) return {};
        return Vertices<SVertex24>(draws[0]);
    }
    int page = -1;
    STexturePageEntry entries[2]{};
    CSprite* sprite = nullptr;
};

std::vector<std::string> Args(std::initializer_list<double> values) {
    std::vector<std::string> out;
    for (double v : values) out.push_back(Num(v));
    return out;
}

// Corners top-left, top-right, bottom-right, bottom-left of a six-vertex quad.
void ExpectCorners(const std::vector<SVertex24>& v, const float (&xy)[4][2]) {
    // A failed ASSERT leaves only this helper, not the test that called it, so callers must still
    // check for an empty list before reading v[0].
    ASSERT_EQ(v.size(), 6u);
    // The quad is two triangles. Vertices 3 and 5 repeat corners that the triangles share and are
    // not compared.
    const int at[4] = {0, 1, 2, 4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(v[at[i]].x, xy[i][0], 1e-4) << "corner " << i;
        EXPECT_NEAR(v[at[i]].y, xy[i][1], 1e-4) << "corner " << i;
    }
}

TEST_F(SpriteDrawBuiltins, EachFormPlacesItsQuad) {
    struct Case {
        const char* what;
        std::string program;
        // For draw_sprite_ext, frame 1.9 becomes 1. Left is 100 + (4 - 10) x 2 = 88 and top is 50
        // + 2 - 5 = 47; the trimmed 8 x 4 scaled by 2 and 1 is 16 x 4, so right is 104 and bottom
        // 51. The part forms ignore the origin and put the cut rectangle's corner at the given
        // point.
        float corners[4][2];
        // Alpha is the top byte and the colour argument fills the rest. An alpha of 0.5 gives
        // 127.5, cut to 127, so 0x0000FF becomes 0x7F0000FF.
        std::uint32_t colour;  // of the first vertex
    } cases[] = {
        // Natural size about the origin (10, 5); frame 2 wraps to frame 0.
        {"draw_sprite", Call("draw_sprite", Args({0, 2, 100, 50})), {{90, 45}, {106, 45}, {106, 61}, {90, 61}},
         0xFFFFFFFFu},
        // Frame 1's trimmed rectangle, scaled about the origin: left (4 - 10) x 2, top 2 - 5.
        {"draw_sprite_ext", Call("draw_sprite_ext", Args({0, 1.9, 100, 50, 2, 1, 0, 0x0000FF, 0.5})),
         {{88, 47}, {104, 47}, {104, 51}, {88, 51}}, 0x7F0000FFu},
        // The origin is never applied: the stretched frame starts at (x, y).
        {"draw_sprite_stretched", Call("draw_sprite_stretched", Args({0, 0, 10, 20, 32, 8})),
         {{10, 20}, {42, 20}, {42, 28}, {10, 28}}, 0xFFFFFFFFu},
        {"draw_sprite_stretched_ext", Call("draw_sprite_stretched_ext", Args({0, 0, 10, 20, 32, 8, 0x00FF00, 1})),
         {{10, 20}, {42, 20}, {42, 28}, {10, 28}}, 0xFF00FF00u},
        {"draw_sprite_part", Call("draw_sprite_part", Args({0, 0, 2, 2, 8, 4, 30, 40})),
         {{30, 40}, {38, 40}, {38, 44}, {30, 44}}, 0xFFFFFFFFu},
        {"draw_sprite_part_ext", Call("draw_sprite_part_ext", Args({0, 0, 0, 0, 8, 8, 30, 40, 2, 1, 0xFF0000, 1})),
         {{30, 40}, {46, 40}, {46, 48}, {30, 48}}, 0xFFFF0000u},
        {"draw_sprite_pos", Call("draw_sprite_pos", Args({0, 0, 1, 2, 11, 2, 12, 13, 0, 12, 1})),
         {{1, 2}, {11, 2}, {12, 13}, {0, 12}}, 0xFFFFFFFFu},
        {"draw_sprite_general",
         Call("draw_sprite_general", Args({0, 0, 0, 0, 8, 8, 30, 40, 1, 1, 0, 0x0000FF, 0xFF, 0xFF, 0xFF, 1})),
         {{30, 40}, {38, 40}, {38, 48}, {30, 48}}, 0xFF0000FFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<SVertex24> v = QuadOf(c.program);
        ExpectCorners(v, c.corners);
        if (!v.empty()) {
            EXPECT_EQ(v[0].colour, c.colour);
        }
    }
}

TEST_F(SpriteDrawBuiltins, SpritesOutsideTheViewAreCulled) {
    // Bounding radius 15 (origin to the bottom-left corner: sqrt(10^2 + 11^2) rounded up).
    ASSERT_EQ(sprite->m_boundingRadius, 15);
    struct Case {
        // The sprite is a circle of radius 15 x scale, and touching the edge counts as visible. At
        // x = -15 its right side is at 0 and it is drawn; at -16 it ends at -1 and is culled. On
        // the right, 655 - 15 = 640 still passes. Scale 2 makes the radius 30, so y = -30 is the
        // limit. At scale 0 only the point itself is tested.
        double x, y, scale;
        bool drawn;
    } cases[] = {
        {-15, 100, 1, true}, {-16, 100, 1, false}, {655, 100, 1, true}, {656, 100, 1, false},
        {100, -31, 2, false}, {100, -30, 2, true}, {0, 0, 0, true}, {-0.5, 0, 0, false},
    };
    for (const Case& c : cases) {
        Eval(Call("draw_sprite_ext", Args({0, 0, c.x, c.y, c.scale, c.scale, 0, 0xFFFFFF, 1})));
        EXPECT_EQ(TakeDraws().size(), c.drawn ? 1u : 0u) << c.x << "," << c.y << " scale " << c.scale;
    }
    // The simple draw tests with scale 1; the part draw does not test at all.
    Eval(Call("draw_sprite", Args({0, 0, -16, 100})));
    EXPECT_TRUE(TakeDraws().empty());
    Eval(Call("draw_sprite_part", Args({0, 0, 0, 0, 8, 8, -100, -100})));
    // Drawn although it lies wholly outside the bounds.
    EXPECT_EQ(TakeDraws().size(), 1u);

    // The flat bounds say nothing of what a perspective camera sees: a layer game under one
    // draws what lies outside them.
    static bool perspective = false;
    // The lambda needs no capture because the variable is static, so each row below changes the
    // hook's answer just by setting it.
    g_CameraHooks.activeCameraIsPerspective = [] { return perspective; };
    struct eRule {
        // Both conditions are needed to skip culling: layerMode alone, or a perspective camera
        // alone, leaves it on.
        bool layerMode, perspectiveCamera, drawn;
    } rules[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const eRule& r : rules) {
        g_InstanceSettings.layerMode = r.layerMode;
        perspective = r.perspectiveCamera;
        for (const std::string& draw : {Call("draw_sprite_ext", Args({0, 0, -16, 100, 1, 1, 0, 0xFFFFFF, 1})),
                                        Call("draw_sprite", Args({0, 0, -16, 100}))}) {
            Eval(draw);
            EXPECT_EQ(TakeDraws().size(), r.drawn ? 1u : 0u) << r.layerMode << r.perspectiveCamera << draw;
        }
    }
    g_InstanceSettings.layerMode = false;
    // The fixture's TearDown does not reset the hooks, so it is done here, which also returns the
    // view cases below to the flat bounds.
    g_CameraHooks = SCameraHooks{};

    // A view with an angle suspends culling until a view without one is applied.
    struct View {
        float angle;
        // Doubles as the expected cullSuspended value. The rotated view has to come first, since
        // the second row shows that a view without an angle turns culling back on.
        bool drawn;
    } views[] = {{30, true}, {0, false}};
    for (const View& v : views) {
        GR_SetOrthoView(0, 0, 640, 480, v.angle);
        EXPECT_EQ(g_GraphicsFrame.cullSuspended, v.drawn) << v.angle;
        // A 640 x 480 view turned about its centre reaches at most 400 from x = 320, that is to
        // -80. At -800 the sprite is outside at any angle, so drawing it shows the test is
        // skipped, not merely widened.
        Eval(Call("draw_sprite_ext", Args({0, 0, -800, 100, 1, 1, 0, 0xFFFFFF, 1})));
        EXPECT_EQ(TakeDraws().size(), v.drawn ? 1u : 0u) << v.angle;
    }
}

TEST_F(SpriteDrawBuiltins, DrawSelfAndNegativeFramesUseTheInstance) {
    CInstance self(100, 50, 100001, -1, false);
    self.i_spriteindex = 0;
    // Chosen to tell floor from rounding: 1.6 rounded is 2, which wraps to frame 0, while floor
    // gives the trimmed frame 1 whose corners are expected below.
    self.i_imageindex = 1.6f;
    self.i_imagescalex = 2;
    self.i_imageblend = 0x0000FF;
    self.i_imagealpha = 0.5f;
    // Runs a program with the instance in both instance arguments, so that builtins can read its
    // fields. As in QuadOf, anything but one draw gives an empty list.
    auto run = [&](const std::string& program) {
        TestGame game(program + "\nret.v\n", {{"event"}}, {});
        RValue r = RunCode(game.MakeCode(0), &self, &self);
        RValue_MakeUndefined(&r);
        const std::vector<SRecordedDraw> draws = TakeDraws();
        return draws.size() == 1 ? Vertices<SVertex24>(draws[0]) : std::vector<SVertex24>{};
    };
    // Frame floor(1.6) = 1, scaled 2 about the origin, blend and alpha of the instance.
    std::vector<SVertex24> v = run(Call("draw_self"));
    // The same corners as the draw_sprite_ext case, now reached through the instance's position,
    // scale and frame. The draw_sprite call that follows takes only the frame from the instance:
    // its quad starts at 100 + 4 - 10 = 94 and is unscaled.
    ExpectCorners(v, {{88, 47}, {104, 47}, {104, 51}, {88, 51}});
    if (!v.empty()) {
        EXPECT_EQ(v[0].colour, 0x7F0000FFu);
    }
    // draw_sprite with -1 takes the image index unrounded: DrawSimple truncates 1.6 to 1.
    ExpectCorners(run(Call("draw_sprite", Args({0, -1, 100, 50}))), {{94, 47}, {102, 47}, {102, 51}, {94, 51}});
    // The integer forms take floor of the image index.
    self.i_imageindex = 0.7f;
    // Floor turns 0.7 into frame 0, which fills its frame, so the full 8 x 4 part is drawn. Frame
    // 1 would have lost what its trimming cuts away.
    ExpectCorners(run(Call("draw_sprite_part", Args({0, -1, 0, 0, 8, 4, 30, 40}))), {{30, 40}, {38, 40}, {38, 44}, {30, 44}});
}

TEST_F(SpriteDrawBuiltins, RefusalsAndTheirMessages) {
    // The order of the two AddEmpty calls matters, because the cases below name these sprites as 1
    // and 2. Index 9 stands for a sprite that does not exist.
    CSprite* skeleton = Sprite_Data(Sprite_AddEmpty());  // index 1
    skeleton->m_kind = eSpriteKind_Skeleton;
    skeleton->m_numFrames = 2147483647;
    CSprite* vector = Sprite_Data(Sprite_AddEmpty());  // index 2
    vector->m_kind = eSpriteKind_Vector;
    struct Case {
        std::string program, message;
    } cases[] = {
        {Call("draw_sprite", Args({9, 0, 0, 0})), "Trying to draw non-existing sprite."},
        {Call("draw_sprite_pos", Args({9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})), "Trying to draw non-existing sprite."},
        {Call("draw_sprite_part", Args({1, 0, 0, 0, 1, 1, 0, 0})), "draw_sprite_part: not supported for skeleton based sprites"},
        {Call("draw_sprite_general", Args({2, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1})),
         "draw_sprite_general: not supported for vector sprites"},
        {Call("draw_sprite_stretched", Args({1, 0, 0, 0, 4, 4})),
         "draw_sprite_stretched: not supported for skeleton based sprites"},
        {Call("sprite_get_uvs", Args({9, 0})), "Trying to get texture from non-existing sprite."},
        {Call("sprite_get_uvs", Args({1, 0})), "sprite_get_uvs: not supported for vector sprites"},
        {Call("sprite_get_texture", Args({2, 0})), "sprite_get_texture: not supported for vector sprites"},
        {Call("tileset_get_uvs", Args({0})), "Trying to get texture from non-existing background."},
    };
    // The whole message must match, including the builtin's name where it has one.
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.program), c.message) << c.program;
    EXPECT_TRUE(TakeDraws().empty());
    // Without a room the tiled forms draw nothing and say nothing.
    Eval(Call("draw_sprite_tiled", Args({0, 0, 0, 0})));
    EXPECT_TRUE(TakeDraws().empty());
    CRoom room;
    room.m_width = 32;
    room.m_height = 16;
    Room_SetCurrent(&room);
    // The tiled form needs a view to fill as well as a room, so the right and bottom bounds are
    // set to the room's size.
    g_GraphicsFrame.viewBounds[2] = 32;
    g_GraphicsFrame.viewBounds[3] = 16;
    Eval(Call("draw_sprite_tiled", Args({0, 0, 0, 0})));
    EXPECT_FALSE(TakeDraws().empty());
    // The room is a local object, so it must stop being current before it goes out of scope;
    // TearDown would be too late.
    Room_SetCurrent(nullptr);
}

TEST_F(SpriteDrawBuiltins, TexturesUVsAndInfo) {
    // Frame 7 of 2 is frame 1: 8 x 4 at (16, 8) on the 64 x 32 page, trimmed in a 16 x 16 frame.
    const RValue& uvs = Eval(Call("sprite_get_uvs", Args({0, 7})));
    ASSERT_EQ(RValue_Kind(uvs), eRValueKind_array);
    // Left 16 / 64, top 8 / 32, right 24 / 64, bottom 12 / 32, then the trim offset 4 and 2, then
    // the trimmed share of the frame, 8 / 16 and 4 / 16.
    const double expected[8] = {0.25, 0.25, 0.375, 0.375, 4, 2, 0.5, 0.25};
    for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(uvs.pArray->m_elements[i].val, expected[i]) << i;
    const RValue& texture = Eval(Call("sprite_get_texture", Args({0, -1})));  // floor(0) = frame 0
    ASSERT_EQ(RValue_Kind(texture), eRValueKind_ptr);
    // The pointer is the sprite's own page entry, not a copy of it.
    EXPECT_EQ(texture.ptr, &entries[0]);

    const RValue& info = Eval(Call("sprite_get_info", Args({0})));
    ASSERT_EQ(RValue_Kind(info), eRValueKind_object);
    auto member = [&](const char* name) {
        // Starts as undefined, so a member the object lacks reads as undefined.
        RValue out = RValue_Undefined();
        JS_GetMember(&info, name, &out);
        return out;
    };
    EXPECT_EQ(member("width").val, 16);
    EXPECT_EQ(member("xoffset").val, 10);
    EXPECT_EQ(member("num_subimages").val, 2);
    EXPECT_EQ(member("frame_speed").val, -1);
    RValue frames = member("frames");
    ASSERT_EQ(RValue_Kind(frames), eRValueKind_array);
    ASSERT_EQ(frames.pArray->m_length, 2);
    RValue x = RValue_Undefined();
    JS_GetMember(&frames.pArray->m_elements[1], "x", &x);
    // This x is the frame's place on the page, 16, not its trim offset, 4.
    EXPECT_EQ(x.val, 16);
    EXPECT_EQ(RValue_Kind(member("nineslice")), eRValueKind_undefined);
    EXPECT_EQ(Show(Call("sprite_get_info", Args({5}))), "undefined");  // missing: no result, no error

    // A sprite holding nine-slice settings hands out that very object.
    auto* nine = new CNineSliceData();
    Sprite_Data(0)->SetNineSlice(nine);
    const RValue& withSettings = Eval(Call("sprite_get_info", Args({0})));
    RValue held = RValue_Undefined();
    JS_GetMember(&withSettings, "nineslice", &held);
    ASSERT_EQ(RValue_Kind(held), eRValueKind_object);
    // Compares addresses: the program gets the sprite's own settings object, so changes made
    // through it would reach the sprite.
    EXPECT_EQ(held.pObj, nine);
    Sprite_Data(0)->SetNineSlice(nullptr);
}

}  // namespace
