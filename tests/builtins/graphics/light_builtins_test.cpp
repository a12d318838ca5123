// Lights, ambient colour, the lighting switch and fog through assembled programs: what scripts
// read back, and the back end's light table kept in step.
#include <cmath>

#include "gpu_builtins_fixture.h"
#include "zarnith/render_backend/recording/recording.h"

namespace gputest_builtins {
namespace {

// Each test sends script calls through the fixture and checks both sides of the result: the values
// the getters return, and what arrived in g_Recording's light table or in g_RenderStateManager.
// SetUp empties the recording after the base fixture has run, so a test sees only its own back end
// calls. Within a test the calls build on each other: an enable flag or a fog colour set early is
// still expected by later lines, so their order matters.
struct LightBuiltins : GpuBuiltinTest {
    void SetUp() override {
        GpuBuiltinTest::SetUp();
        g_Recording.Clear();
    }
};

TEST_F(LightBuiltins, DefinitionsReadBackAndReachTheBackEnd) {
    EXPECT_EQ(Show(Call("draw_light_define_direction", {Num(0), Num(0), Num(0), Num(2), Num(0xFF0000)})), "undefined");
    // Not enabled yet; the direction normalised and negated; alpha forced to 0xFF.
    const std::vector<double> direction = ArrayOf(Call("draw_light_get", {Num(0)}));
    // The array is enabled, kind (0 directional, 1 point), x, y, z, range, colour. (0, 0, 2) has
    // length 2, so it becomes (0, 0, 1) and then (-0, -0, -1); 4294901760 is 0xFFFF0000.
    EXPECT_EQ(direction, (std::vector<double>{0, 0, -0.0, -0.0, -1, 1, 4294901760.0}));
    // -0.0 compares equal to 0.0, so the vector comparison above cannot prove the negation of a
    // zero component; the sign bit can.
    EXPECT_TRUE(std::signbit(direction[2]));
    const SRecordedLight& d = g_Recording.lights[0];
    EXPECT_EQ(d.kind, 0);
    EXPECT_EQ(d.vector[2], 1.0f);  // the back end keeps the direction as given
    EXPECT_EQ(d.colour, 0xFFFF0000u);

    Eval(Call("draw_light_define_point", {Num(1), Num(10), Num(20), Num(30), Num(100), Num(0x00FF00)}));
    Eval(Call("draw_light_enable", {Num(1), Num(1)}));
    EXPECT_EQ(ArrayOf(Call("draw_light_get", {Num(1)})), (std::vector<double>{1, 1, 10, 20, 30, 100, 4278255360.0}));
    const SRecordedLight& p = g_Recording.lights[1];
    EXPECT_EQ(p.kind, 1);
    EXPECT_EQ(p.range, 100.0f);
    EXPECT_EQ(p.enabled, 1);
    // The colour slot of an undefined light is plain 0, so the forced alpha comes from the define
    // calls.
    EXPECT_EQ(ArrayOf(Call("draw_light_get", {Num(7)}))[6], 0);  // never defined

    // Redefining a point light as directional clears its position.
    Eval(Call("draw_light_define_direction", {Num(1), Num(3), Num(0), Num(4), Num(0x0000FF)}));
    // (3, 0, 4) has length 5, giving (0.6, 0, 0.8) before the negation. The light stays enabled
    // from the earlier call, while the range falls from 100 back to 1.
    EXPECT_EQ(ArrayOf(Call("draw_light_get", {Num(1)})), (std::vector<double>{1, 0, -0.6f, -0.0, -0.8f, 1, 4278190335.0}));
    Eval(Call("draw_light_enable", {Num(1), Num(0)}));
    EXPECT_EQ(ArrayOf(Call("draw_light_get", {Num(1)}))[0], 0);
    EXPECT_EQ(g_Recording.lights[1].enabled, 0);
}

TEST_F(LightBuiltins, AmbientAndTheLightingSwitch) {
    EXPECT_EQ(NumberOf(Call("draw_light_get_ambient")), 4294967295.0);
    Eval(Call("draw_light_define_ambient", {Num(0x123456)}));
    // 1193046 is 0x123456: ambient comes back without the 0xFF alpha that light colours receive.
    EXPECT_EQ(NumberOf(Call("draw_light_get_ambient")), 1193046);
    EXPECT_EQ(g_Recording.ambient, 0x123456u);

    EXPECT_EQ(NumberOf(Call("draw_get_lighting")), 0);
    Eval(Call("draw_set_lighting", {Num(1)}));
    EXPECT_EQ(NumberOf(Call("draw_get_lighting")), 1);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_Lighting), 1u);
    // The getter reports the switch, not the render state a popped stack brought back.
    Eval(Call("gpu_pop_state"));
    EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_Lighting), 0u);
    EXPECT_EQ(NumberOf(Call("draw_get_lighting")), 1);
}

TEST_F(LightBuiltins, FogSetsItsStatesAndOffKeepsTheRest) {
    EXPECT_EQ(ArrayOf(Call("gpu_get_fog")), (std::vector<double>{0, 0, 0, 1}));
    EXPECT_EQ(NumberOf(Call("gpu_set_fog", {Num(1), Num(0x00FF00), Num(5), Num(50)})), -1);
    EXPECT_EQ(ArrayOf(Call("gpu_get_fog")), (std::vector<double>{1, 4278255360.0, 5, 50}));
    Eval(Call("gpu_set_fog", {Num(0), Num(0x0000FF), Num(10), Num(20)}));
    // Only the first element changes: the colour, start and end passed along with the disabling
    // call are dropped.
    EXPECT_EQ(ArrayOf(Call("gpu_get_fog")), (std::vector<double>{0, 4278255360.0, 5, 50}));
    // One array of four values is accepted in place of four arguments.
    Eval(Call("gpu_set_fog", {Numbers({1, 0x0000FF, 0, 100})}));
    EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_FogColor), 0xFF0000FFu);
    EXPECT_EQ(ArrayOf(Call("gpu_get_fog")), (std::vector<double>{1, 4278190335.0, 0, 100}));
}

TEST_F(LightBuiltins, BadArgumentsRaiseAndChangeNothing) {
    const char* indexError = "Light index out of range - must be between 0 and 7 (inclusive)";
    struct Case {
        std::string call;
        const char* message;
    };
    // The indices 8 and -1 sit just outside the valid 0 to 7. For fog, a single argument is judged
    // as an array, while two arguments get the parameter count message.
    const Case cases[] = {
        {Call("draw_light_define_direction", {Num(8), Num(0), Num(0), Num(1), Num(0xFFFFFF)}), indexError},
        {Call("draw_light_define_direction", {Num(-1), Num(0), Num(0), Num(1), Num(0xFFFFFF)}), indexError},
        {Call("draw_light_define_point", {Num(8), Num(0), Num(0), Num(1), Num(5), Num(0xFFFFFF)}), indexError},
        {Call("draw_light_enable", {Num(-3), Num(1)}), indexError},
        {Call("draw_light_get", {Num(0), Num(1)}), "draw_light_get() - wrong number of arguments - should take light index"},
        {Call("draw_light_get", {Num(8)}), "draw_light_get() - light index out of range"},
        {Call("gpu_set_fog", {Numbers({1, 2, 3})}), "gpu_set_fog() - invalid array (must be 4 values)"},
        {Call("gpu_set_fog", {Num(1)}), "gpu_set_fog() - invalid array (must be 4 values)"},
        {Call("gpu_set_fog", {Num(1), Num(2)}),
         "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.message) << c.call;
    // An empty recording and no dirty state show that the arguments are refused before anything is
    // written.
    EXPECT_EQ(g_Recording.Text(), "");
    EXPECT_EQ(g_RenderStateManager.anyDirty, 0u);
}

}  // namespace
}  // namespace gputest_builtins
