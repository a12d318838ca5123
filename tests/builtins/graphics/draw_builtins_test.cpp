// The colour, shape and vertex-list builtins through assembled programs over the recording back
// end: results, argument rules, and what reaches the batch.
#include <cmath>

#include "../../library/library_test_support.h"
#include "../../graphics/draw_test_util.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/draw.h"
#include "graphics_group.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/value/function_registry.h"

namespace {

using drawtest::TakeDraws;
using drawtest::Vertices;
using libtest::Call;
using libtest::Num;

// Runs drawing builtins as small script programs and inspects the colours they return and the
// vertices they send to a recording back end. Call builds the program text, Eval or NumberOf runs
// it, and TakeDraws hands over the draws made since it was last called. Colour, alpha and circle
// precision live in the global g_DrawState and the back end's calls in g_Recording, so SetUp
// resets both before each test. Within a test the order of calls matters, because a setting stays
// in force for the draws after it.
class DrawBuiltins : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (Function_FindBuiltin("draw_set_colour") < 0) RegisterGraphicsFamilies();
        g_Recording.Clear();
        g_DrawState = SDrawState();
        GR_InitCircleTable();
    }
    void TearDown() override {
        g_DrawState = SDrawState();
        Texture_FreeAll();
        LibraryTest::TearDown();
    }
};

TEST_F(DrawBuiltins, ColourResults) {
    struct Case {
        std::string call;
        double result;
    };
    // Colours are red + green * 256 + blue * 65536, so blue 255 gives 16711680, and blue 65536
    // gives 2^32, whose low 32 bits are 0. Merging does not limit the amount: 0 towards 255 by 2
    // is 510, of which the low byte 254 stays. The HSV builder does limit its inputs: saturation
    // -4 acts as 0 and value 999 as 255, which makes white whatever the hue.
    const Case cases[] = {
        {Call("make_colour_rgb", {Num(255), Num(0), Num(0)}), 255},
        {Call("make_color_rgb", {Num(0), Num(0), Num(255)}), 16711680},
        {Call("make_colour_rgb", {Num(256), Num(0), Num(0)}), 256},  // no clamping
        {Call("make_colour_rgb", {Num(0), Num(0), Num(256)}), 16777216},
        {Call("make_colour_rgb", {Num(0), Num(0), Num(65536)}), 0},  // carried out of 32 bits
        {Call("make_colour_rgb", {Num(-1), Num(0), Num(0)}), -1},
        {Call("make_colour_hsv", {Num(0), Num(0), Num(255)}), 16777215},
        {Call("make_color_hsv", {Num(255), Num(255), Num(255)}), 255},
        {Call("make_colour_hsv", {Num(300), Num(-4), Num(999)}), 16777215},
        {Call("merge_colour", {Num(0), Num(16777215), Num(0.5)}), 8421504},
        {Call("merge_color", {Num(0), Num(255), Num(2)}), 254},
        {Call("colour_get_red", {Num(0x123456)}), 0x56},
        {Call("color_get_green", {Num(0x123456)}), 0x34},
        {Call("colour_get_blue", {Num(4294967295.0)}), 0xFF},
        {Call("colour_get_hue", {Num(0x00FF00)}), 85},
        {Call("color_get_hue", {Num(0xFFFFFF)}), 0},
        {Call("colour_get_saturation", {Num(0x808080)}), 0},
        {Call("color_get_value", {Num(0x808080)}), 128},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(NumberOf(c.call), c.result) << c.call;
    // Hue is not rounded.
    EXPECT_NEAR(NumberOf(Call("colour_get_hue", {Num(0x0080FF)})), 128.0 * 60 / 360, 1e-4);
}

TEST_F(DrawBuiltins, DrawColourAlphaAndPrecision) {
    Eval(Call("draw_set_alpha", {Num(0.5)}));
    Eval(Call("draw_set_colour", {Num(0x123456)}));
    EXPECT_EQ(NumberOf(Call("draw_get_colour")), 0x123456);
    // Alpha sits in the top byte and survives the later colour change. 0.5 * 255 is 127.5, cut to
    // 127 or 0x7F, which is why the getter returns 127 / 255 and not 0.5.
    EXPECT_EQ(GR_GetColour(), 0x7F123456u);
    EXPECT_FLOAT_EQ(NumberOf(Call("draw_get_alpha")), 127.0f / 255.0f);
    // Alpha above 1 is held at 1.
    Eval(Call("draw_set_alpha", {Num(7)}));
    EXPECT_EQ(NumberOf(Call("draw_get_alpha")), 1.0);
    Eval(Call("draw_set_color", {Num(0xFFFFFF)}));
    EXPECT_EQ(NumberOf(Call("draw_get_color")), 0xFFFFFF);

    // Pairs of the precision set and the one read back. The results are multiples of four from 4
    // to 64: 30 drops to 28, while -10 is raised to 4.
    const int precisions[][2] = {{3, 4}, {65, 64}, {30, 28}, {-10, 4}};
    for (const auto& p : precisions) {
        Eval(Call("draw_set_circle_precision", {Num(p[0])}));
        EXPECT_EQ(NumberOf(Call("draw_get_circle_precision")), p[1]) << p[0];
    }

    g_Recording.calls.clear();
    Eval(Call("draw_clear", {Num(0x0000FF)}));
    // The script colour has no alpha byte; draw_clear sends it with 0xFF on top, draw_clear_alpha
    // with its own argument, 0.5 becoming 0x7F.
    EXPECT_EQ(g_Recording.calls.back(), "Clear 7 " + std::to_string(0xFF0000FFu) + " 1 0");
    Eval(Call("draw_clear_alpha", {Num(0x0000FF), Num(0.5)}));
    EXPECT_EQ(g_Recording.calls.back(), "Clear 7 " + std::to_string(0x7F0000FFu) + " 1 0");
}

TEST_F(DrawBuiltins, ArgumentsAreReadOnlyWhenPassed) {
    // Registered with five though it reads seven: radii and outline default to 0 when left out.
    GR_SetCirclePrecision(4);
    Eval(Call("draw_roundrect_ext", {Num(0), Num(0), Num(10), Num(10), Num(1)}));
    std::vector<SRecordedDraw> draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].type, kPrimTriangleFan);
    EXPECT_EQ(Vertices<SVertex24>(draws[0])[1].x, 11.01f);  // a sharp corner
    Eval(Call("draw_roundrect_ext", {Num(0), Num(0), Num(10), Num(10), Num(4), Num(4), Num(0.25)}));
    draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].type, kPrimLineStrip);  // outline: any number above 0
    EXPECT_NEAR(Vertices<SVertex24>(draws[0])[1].x, 11.01f, 1e-4);
    // The size 4 puts this point at 11.01 - 2 = 9.01, so the corner reaches in by half the number
    // passed.
    EXPECT_NEAR(Vertices<SVertex24>(draws[0])[1].y, 9.01f, 1e-4);

    // Boolean outlines go through the boolean getter: 0.25 is false there, true for triangles.
    struct Case {
        std::string call;
        int type;
    };
    const Case cases[] = {
        {Call("draw_rectangle", {Num(0), Num(0), Num(4), Num(4), Num(0.25)}), kPrimTriangleFan},
        {Call("draw_triangle", {Num(0), Num(0), Num(4), Num(0), Num(0), Num(4), Num(0.25)}), kPrimLineStrip},
        {Call("draw_triangle", {Num(0), Num(0), Num(4), Num(0), Num(0), Num(4)}), kPrimTriangleList},
        {Call("draw_circle", {Num(5), Num(5), Num(3), Num(1)}), kPrimLineStrip},
        {Call("draw_ellipse_colour", {Num(0), Num(0), Num(4), Num(4), Num(1), Num(2), Num(0)}), kPrimTriangleList},
        {Call("draw_line_width_colour", {Num(0), Num(0), Num(4), Num(4), Num(2), Num(1), Num(2)}), kPrimTriangleFan},
        {Call("draw_point_colour", {Num(1), Num(1), Num(0xFF)}), kPrimPointList},
        {Call("draw_arrow", {Num(0), Num(0), Num(10), Num(0), Num(4)}), kPrimLineList},
    };
    for (const Case& c : cases) {
        Eval(c.call);
        // Taking the draws after each call keeps one case's output from being read as the next
        // one's.
        draws = TakeDraws();
        ASSERT_FALSE(draws.empty()) << c.call;
        EXPECT_EQ(draws[0].type, c.type) << c.call;
    }
}

TEST_F(DrawBuiltins, HealthbarMidColourIsTheMergeOfMinAndMax) {
    // The amount 25 lies halfway between empty and 50, the middle of the bar where the mid colour
    // applies. The last two zeros leave out backing and border, so a single draw is expected.
    Eval(Call("draw_healthbar", {Num(0), Num(0), Num(100), Num(10), Num(25), Num(0), Num(0x0000FF), Num(0x00FF00),
                                 Num(0), Num(0), Num(0)}));
    const std::vector<SRecordedDraw> draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    // Halfway from red to the merge of red and green (0x008080).
    EXPECT_EQ(Vertices<SVertex24>(draws[0])[0].colour, 0xFF0040C0u);
}

TEST_F(DrawBuiltins, VertexListsAndTheirErrors) {
    // Vertices gather between begin and end and reach the back end as one draw, so TakeDraws comes
    // after the end call.
    Eval(Call("draw_primitive_begin", {Num(kPrimTriangleList)}));
    Eval(Call("draw_vertex", {Num(1), Num(2)}));
    Eval(Call("draw_vertex_colour", {Num(3), Num(4), Num(0xFF0000), Num(0.5)}));
    Eval(Call("draw_vertex_texture_color", {Num(5), Num(6), Num(0.5), Num(0.25), Num(0x00FF00), Num(1)}));
    Eval(Call("draw_primitive_end"));
    std::vector<SRecordedDraw> draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    const auto v = Vertices<SVertex24>(draws[0]);
    ASSERT_EQ(v.size(), 3u);
    // draw_vertex takes the current colour and alpha, still the reset state's opaque black, while
    // the next vertex brings its own 0.5, stored as 0x7F.
    EXPECT_EQ(v[0].colour, 0xFF000000u);
    EXPECT_EQ(v[1].colour, 0x7FFF0000u);
    EXPECT_EQ(v[2].u, 0.5f);
    EXPECT_EQ(v[2].x, 5.0f);

    EXPECT_EQ(ErrorOf(Call("draw_primitive_begin_texture", {Num(kPrimTriangleList), Num(5000)})),
              "Illegal texture supplied.");
    // Above the id range an address that names no page entry is refused the same way.
    EXPECT_EQ(ErrorOf(Call("draw_primitive_begin_texture", {Num(kPrimTriangleList), Num(1e9)})),
              "Illegal texture supplied.");
    // -1 is accepted as a texture argument, unlike the two above. The refused calls leave nothing
    // behind: only this list's single point is drawn.
    Eval(Call("draw_primitive_begin_texture", {Num(kPrimPointList), Num(-1)}));
    Eval(Call("draw_vertex_texture", {Num(1), Num(1), Num(2), Num(3)}));
    Eval(Call("draw_primitive_end"));
    draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(Vertices<SVertex24>(draws[0])[0].v, 3.0f);

    // No path is created in this test, so index 3 names none and the call raises an error instead
    // of drawing nothing.
    EXPECT_EQ(ErrorOf(Call("draw_path", {Num(3), Num(0), Num(0), Num(1)})), "Trying to drawn non-existing path.");
}

}  // namespace
