// The gpu state builtins: the group's registration, every setter against its getter, the state
// stack, state maps both ways and the flushes.
#include <bit>
#include <cstring>

#include "gpu_builtins_fixture.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/render_backend/recording/recording.h"

namespace gputest_builtins {
namespace {

// One expected registration. The position of an entry in the table matters as much as its fields,
// since the test adds it to the index of the first builtin.
struct Entry {
    const char* name;
    // Exact argument count, or -1 where the count is not fixed. The blend factor and colour write
    // setters have -1 because they accept either separate numbers or one array, as the tests below
    // call them.
    int argc;
};

// The fixed order and counts scripts compiled against the group rely on.
const Entry kOrder[] = {
    {"matrix_get", 1}, {"matrix_set", 2}, {"matrix_build_identity", 0}, {"matrix_build", 9},
    {"matrix_build_lookat", 9}, {"matrix_build_projection_ortho", 4}, {"matrix_build_projection_perspective", 4},
    {"matrix_build_projection_perspective_fov", 4}, {"matrix_multiply", 2}, {"matrix_transform_vertex", 4},
    {"draw_texture_flush", 0}, {"draw_flush", 0}, {"matrix_stack_push", 0}, {"matrix_stack_pop", 0},
    {"matrix_stack_set", 1}, {"matrix_stack_clear", 0}, {"matrix_stack_top", 0}, {"matrix_stack_is_empty", 0},
    {"gpu_set_blendenable", 1}, {"gpu_set_ztestenable", 1}, {"gpu_set_zfunc", 1}, {"gpu_set_zwriteenable", 1},
    {"gpu_set_fog", -1}, {"gpu_set_cullmode", 1}, {"gpu_set_blendmode", 1}, {"gpu_set_blendmode_ext", -1},
    {"gpu_set_blendmode_ext_sepalpha", -1}, {"gpu_set_colorwriteenable", -1}, {"gpu_set_colourwriteenable", -1},
    {"gpu_set_alphatestenable", 1}, {"gpu_set_alphatestref", 1}, {"gpu_set_texfilter", 1},
    {"gpu_set_texfilter_ext", 2}, {"gpu_set_texrepeat", 1}, {"gpu_set_texrepeat_ext", 2}, {"gpu_set_tex_filter", 1},
    {"gpu_set_tex_filter_ext", 2}, {"gpu_set_tex_repeat", 1}, {"gpu_set_tex_repeat_ext", 2},
    {"gpu_set_tex_mip_filter", 1}, {"gpu_set_tex_mip_filter_ext", 2}, {"gpu_set_tex_mip_bias", 1},
    {"gpu_set_tex_mip_bias_ext", 2}, {"gpu_set_tex_min_mip", 1}, {"gpu_set_tex_min_mip_ext", 2},
    {"gpu_set_tex_max_mip", 1}, {"gpu_set_tex_max_mip_ext", 2}, {"gpu_set_tex_max_aniso", 1},
    {"gpu_set_tex_max_aniso_ext", 2}, {"gpu_set_tex_mip_enable", 1}, {"gpu_set_tex_mip_enable_ext", 2},
    {"gpu_get_blendenable", 0}, {"gpu_get_ztestenable", 0}, {"gpu_get_zfunc", 0}, {"gpu_get_zwriteenable", 0},
    {"gpu_get_fog", 0}, {"gpu_get_cullmode", 0}, {"gpu_get_blendmode", 0}, {"gpu_get_blendmode_ext", 0},
    {"gpu_get_blendmode_ext_sepalpha", 0}, {"gpu_get_blendmode_src", 0}, {"gpu_get_blendmode_dest", 0},
    {"gpu_get_blendmode_srcalpha", 0}, {"gpu_get_blendmode_destalpha", 0}, {"gpu_get_colorwriteenable", 0},
    {"gpu_get_colourwriteenable", 0}, {"gpu_get_alphatestenable", 0}, {"gpu_get_alphatestref", 0},
    {"gpu_get_texfilter", 0}, {"gpu_get_texfilter_ext", 1}, {"gpu_get_texrepeat", 0}, {"gpu_get_texrepeat_ext", 1},
    {"gpu_get_tex_filter", 0}, {"gpu_get_tex_filter_ext", 1}, {"gpu_get_tex_repeat", 0},
    {"gpu_get_tex_repeat_ext", 1}, {"gpu_get_tex_mip_filter", 0}, {"gpu_get_tex_mip_filter_ext", 1},
    {"gpu_get_tex_mip_bias", 0}, {"gpu_get_tex_mip_bias_ext", 1}, {"gpu_get_tex_min_mip", 0},
    {"gpu_get_tex_min_mip_ext", 1}, {"gpu_get_tex_max_mip", 0}, {"gpu_get_tex_max_mip_ext", 1},
    {"gpu_get_tex_max_aniso", 0}, {"gpu_get_tex_max_aniso_ext", 1}, {"gpu_get_tex_mip_enable", 0},
    {"gpu_get_tex_mip_enable_ext", 1}, {"gpu_push_state", 0}, {"gpu_pop_state", 0}, {"gpu_get_state", 0},
    {"gpu_set_state", 1}, {"draw_light_define_ambient", 1}, {"draw_light_define_direction", 5},
    {"draw_light_define_point", 6}, {"draw_light_enable", 2}, {"draw_set_lighting", 1},
    {"draw_light_get_ambient", 0}, {"draw_light_get", 1}, {"draw_get_lighting", 0},
};
// The registration loop runs to a literal 100, so a table of another length would leave entries
// unchecked or be read past its end. Adding a builtin means changing the table, this count and
// that loop together.
static_assert(sizeof kOrder / sizeof kOrder[0] == 100);

// Gives the registration test its own suite name. The base fixture's SetUp registers the group
// only if matrix_get is not found yet, and puts the graphics records back to their start values
// before each test.
struct GpuRegistration : GpuBuiltinTest {};

TEST_F(GpuRegistration, NamesInOrderWithTheirCountsAndAliasesShareARoutine) {
    // The group may start at any index in the registry, so the index of its first name is the
    // base. Entry i is then expected at first + i, which holds only while the group is registered
    // in one unbroken run.
    const int first = Function_FindBuiltin("matrix_get");
    // A negative index means the name was not found. The test stops here, because every lookup
    // below is an offset from this index.
    ASSERT_GE(first, 0);
    for (int i = 0; i < 100; ++i) {
        const SBuiltinFunction* e = Function_Entry(first + i);
        // Asserted rather than expected, as the checks that follow read through the pointer.
        ASSERT_NE(e, nullptr) << i;
        EXPECT_STREQ(e->name, kOrder[i].name) << i;
        EXPECT_EQ(e->argc, kOrder[i].argc) << kOrder[i].name;
        EXPECT_NE(e->function, nullptr) << kOrder[i].name;
    }
    // Pairs of spellings for one builtin. Each spelling has its own registry entry, so the names
    // differ and only the function pointers are compared.
    const char* aliases[][2] = {{"gpu_set_colorwriteenable", "gpu_set_colourwriteenable"},
                                {"gpu_get_texfilter_ext", "gpu_get_tex_filter_ext"},
                                {"gpu_set_texrepeat", "gpu_set_tex_repeat"}};
    for (auto& pair : aliases)
        EXPECT_EQ(Function_Entry(Function_FindBuiltin(pair[0]))->function,
                  Function_Entry(Function_FindBuiltin(pair[1]))->function) << pair[0];
}

struct GpuStateBuiltins : GpuBuiltinTest {};

// Each setter returns -1 and its getter reads the value back from the current state.
TEST_F(GpuStateBuiltins, EverySetterRoundTripsThroughItsGetter) {
    // One round trip: an expression that sets, an expression that reads back, and the number the
    // second must give. The getter need not be the setter's namesake, which lets a case look at a
    // neighbouring stage, an alias or a single blend factor.
    struct Case {
        std::string set;
        std::string get;
        double expected;
    };
    // Several cases rest on derived values. Factors 5 and 2 read back as blend mode 1, so the mode
    // is worked out from the factors, while 5, 6, 2, 1 with separate alpha matches no mode and
    // gives -1. The array 5, 2, 9 is accepted with its third value unused, and its second value
    // also reads back as the alpha destination, 2.
    const Case cases[] = {
        {Call("gpu_set_blendenable", {Num(0)}), Call("gpu_get_blendenable"), 0},
        {Call("gpu_set_ztestenable", {Num(1)}), Call("gpu_get_ztestenable"), 1},
        {Call("gpu_set_zwriteenable", {Num(0)}), Call("gpu_get_zwriteenable"), 0},
        {Call("gpu_set_zfunc", {Num(7)}), Call("gpu_get_zfunc"), 7},
        {Call("gpu_set_cullmode", {Num(2)}), Call("gpu_get_cullmode"), 2},
        {Call("gpu_set_alphatestenable", {Num(1)}), Call("gpu_get_alphatestenable"), 1},
        {Call("gpu_set_alphatestref", {Num(300)}), Call("gpu_get_alphatestref"), 300},  // not clamped
        {Call("gpu_set_blendmode", {Num(1)}), Call("gpu_get_blendmode"), 1},
        {Call("gpu_set_blendmode", {Num(2)}), Call("gpu_get_blendmode"), 2},
        {Call("gpu_set_blendmode", {Num(3)}), Call("gpu_get_blendmode"), 3},
        {Call("gpu_set_blendmode", {Num(7)}), Call("gpu_get_blendmode"), 0},  // unknown: normal
        {Call("gpu_set_blendmode_ext", {Num(5), Num(2)}), Call("gpu_get_blendmode"), 1},
        {Call("gpu_set_blendmode_ext", {Numbers({5, 2, 9})}), Call("gpu_get_blendmode_destalpha"), 2},
        {Call("gpu_set_blendmode_ext_sepalpha", {Num(5), Num(6), Num(2), Num(1)}), Call("gpu_get_blendmode"), -1},
        {Call("gpu_set_blendmode_ext_sepalpha", {Numbers({1, 2, 3, 4})}), Call("gpu_get_blendmode_srcalpha"), 3},
        {Call("gpu_set_blendmode_ext", {Num(9), Num(10)}), Call("gpu_get_blendmode_src"), 9},
        {Call("gpu_set_blendmode_ext", {Num(9), Num(10)}), Call("gpu_get_blendmode_dest"), 10},
        {Call("gpu_set_texfilter", {Num(0)}), Call("gpu_get_texfilter"), 0},
        {Call("gpu_set_tex_filter_ext", {Num(3), Num(0)}), Call("gpu_get_texfilter_ext", {Num(3)}), 0},
        {Call("gpu_set_tex_filter_ext", {Num(3), Num(0)}), Call("gpu_get_tex_filter_ext", {Num(2)}), 1},
        {Call("gpu_set_texrepeat", {Num(1)}), Call("gpu_get_tex_repeat"), 1},
        {Call("gpu_set_texrepeat_ext", {Num(7), Num(1)}), Call("gpu_get_texrepeat_ext", {Num(7)}), 1},
        {Call("gpu_set_texrepeat_ext", {Num(7), Num(1)}), Call("gpu_get_texrepeat_ext", {Num(6)}), 0},
        {Call("gpu_set_tex_mip_filter", {Num(2)}), Call("gpu_get_tex_mip_filter_ext", {Num(5)}), 2},
        {Call("gpu_set_tex_mip_filter_ext", {Num(1), Num(0)}), Call("gpu_get_tex_mip_filter_ext", {Num(1)}), 0},
        {Call("gpu_set_tex_mip_bias", {Num(0.5)}), Call("gpu_get_tex_mip_bias"), 0.5},
        {Call("gpu_set_tex_mip_bias_ext", {Num(4), Num(-1.25)}), Call("gpu_get_tex_mip_bias_ext", {Num(4)}), -1.25},
        {Call("gpu_set_tex_min_mip", {Num(2.5)}), Call("gpu_get_tex_min_mip"), 2.5},
        {Call("gpu_set_tex_min_mip_ext", {Num(6), Num(3)}), Call("gpu_get_tex_min_mip_ext", {Num(6)}), 3},
        {Call("gpu_set_tex_max_mip", {Num(8)}), Call("gpu_get_tex_max_mip"), 8},
        {Call("gpu_set_tex_max_mip_ext", {Num(2), Num(4)}), Call("gpu_get_tex_max_mip_ext", {Num(2)}), 4},
        {Call("gpu_set_tex_max_aniso", {Num(4)}), Call("gpu_get_tex_max_aniso"), 4},
        {Call("gpu_set_tex_max_aniso_ext", {Num(5), Num(8)}), Call("gpu_get_tex_max_aniso_ext", {Num(5)}), 8},
        {Call("gpu_set_tex_mip_enable", {Num(1)}), Call("gpu_get_tex_mip_enable"), 1},
        {Call("gpu_set_tex_mip_enable_ext", {Num(0), Num(0)}), Call("gpu_get_tex_mip_enable_ext", {Num(0)}), 0},
        // Stages outside 0-7 change nothing and read back the getter's initial value.
        {Call("gpu_set_tex_mip_bias_ext", {Num(8), Num(3)}), Call("gpu_get_tex_mip_bias"), 0},
        {Call("gpu_set_tex_max_aniso_ext", {Num(9), Num(4)}), Call("gpu_get_tex_max_aniso"), 16},
        {Call("gpu_set_texfilter", {Num(1)}), Call("gpu_get_texfilter_ext", {Num(8)}), 0},
        {Call("gpu_set_tex_mip_bias", {Num(1)}), Call("gpu_get_tex_mip_bias_ext", {Num(8)}), -1},
        {Call("gpu_set_tex_max_mip", {Num(1)}), Call("gpu_get_tex_max_mip_ext", {Num(-1)}), -1},
        // Anisotropy outside 1-16 is refused without an error.
        {Call("gpu_set_tex_max_aniso", {Num(0)}), Call("gpu_get_tex_max_aniso_ext", {Num(3)}), 16},
        {Call("gpu_set_tex_max_aniso_ext", {Num(3), Num(17)}), Call("gpu_get_tex_max_aniso_ext", {Num(3)}), 16},
    };
    for (const Case& c : cases) {
        // Every case starts from the defaults, and many expected values are those defaults.
        // Setting the filter of stage 3 to 0 and reading 1 from stage 2 proves that only one stage
        // changed, which leftovers from an earlier case would spoil.
        ResetGraphicsState();
        // The setter must run before the getter below. It gives -1 even when the value is refused,
        // as with an anisotropy of 17, so the result alone does not tell whether anything was
        // stored.
        EXPECT_EQ(NumberOf(c.set), -1) << c.set;
        // The comparison is exact. Mip bias is kept as 32-bit float bits, so new cases need
        // fractions a float holds exactly, such as 0.5 or -1.25; 0.1 would come back slightly
        // different.
        EXPECT_EQ(NumberOf(c.get), c.expected) << c.set << "\n" << c.get;
    }
}

TEST_F(GpuStateBuiltins, ArrayResultsAndStoredBits) {
    EXPECT_EQ(NumberOf(Call("gpu_set_tex_mip_bias", {Num(0.5)})), -1);
    // The setter without a stage writes all eight stages. The state holds the bit pattern of the
    // float, not a converted integer: 0.5f is 0x3F000000.
    for (int stage = 0; stage < 8; ++stage) EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, kSS_MipBias), 0x3F000000u);

    Eval(Call("gpu_set_colourwriteenable", {Num(1), Num(0), Num(1), Num(0)}));
    // The four flags are packed with the first in the lowest bit: 1, 0, 1, 0 gives 1 + 4 = 5.
    EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_ColorWriteEnable), 5u);
    EXPECT_EQ(ArrayOf(Call("gpu_get_colorwriteenable")), (std::vector<double>{1, 0, 1, 0}));
    // The array form, set through one spelling and read through the other. The 7 comes back as 1,
    // since each channel keeps only a single on or off bit.
    Eval(Call("gpu_set_colorwriteenable", {Numbers({0, 1, 0, 7})}));
    EXPECT_EQ(ArrayOf(Call("gpu_get_colourwriteenable")), (std::vector<double>{0, 1, 0, 1}));

    Eval(Call("gpu_set_blendmode_ext_sepalpha", {Num(5), Num(6), Num(2), Num(1)}));
    // Giving separate alpha factors also turns on the flag that makes them count.
    EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_SeparateAlphaBlendEnable), 1u);
    EXPECT_EQ(ArrayOf(Call("gpu_get_blendmode_ext_sepalpha")), (std::vector<double>{5, 6, 2, 1}));
    // The two-value getter reports the colour factors alone, leaving out the alpha pair 2, 1.
    EXPECT_EQ(ArrayOf(Call("gpu_get_blendmode_ext")), (std::vector<double>{5, 6}));
    // A plain blend mode must switch the separate alpha flag off again, or the alpha factors of
    // the earlier call would stay in force.
    Eval(Call("gpu_set_blendmode", {Num(0)}));
    EXPECT_EQ(g_RenderStateManager.GetRenderState(kRS_SeparateAlphaBlendEnable), 0u);

    // Values the setters take as integers come back unsigned.
    Eval(Call("gpu_set_zfunc", {Num(-1)}));
    // The -1 is stored as the 32 bits 0xFFFFFFFF and read back as unsigned, which gives
    // 4294967295.
    EXPECT_EQ(NumberOf(Call("gpu_get_zfunc")), 4294967295.0);
}

TEST_F(GpuStateBuiltins, WrongCountsAndBadArraysRaiseTheirMessages) {
    struct Case {
        std::string call;
        const char* message;
    };
    // The text is matched byte for byte, and some messages name another spelling than the one
    // called, because aliases share a routine. The true and false texts hold a form feed, 0x0C;
    // their literals are split after it because the following a is a hex digit and would be read
    // into the escape. A single argument to a blend factor setter is taken as the array, so the
    // number 5 gets the array message. The four-value setter refuses an array of five.
    const Case cases[] = {
        {Call("gpu_set_blendenable"),
         "gpu_set_blendenable() - wrong number of parameters (takes a single true\x0c" "alse parameter)"},
        {Call("gpu_set_zwriteenable", {Num(1), Num(1)}),
         "gpu_set_zwriteenable() - wrong number of parameters (takes a single true\x0c" "alse parameter)"},
        {Call("gpu_set_alphatestref"),
         "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
        {Call("gpu_set_cullmode"), "gpu_set_cullmode() - should be passed a single parameter"},
        {Call("gpu_set_blendmode_ext", {Num(1), Num(2), Num(3)}), "gpu_set_blendmode_ext() - should be passed two parameters"},
        {Call("gpu_set_blendmode_ext", {Numbers({5})}), "gpu_set_blendmode_ext() - invalid array (must be 2 values)"},
        {Call("gpu_set_blendmode_ext", {Num(5)}), "gpu_set_blendmode_ext() - invalid array (must be 2 values)"},
        {Call("gpu_set_blendmode_ext_sepalpha", {Numbers({1, 2, 3, 4, 5})}),
         "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)"},
        {Call("gpu_set_blendmode_ext_sepalpha", {Num(1), Num(2)}),
         "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters"},
        {Call("gpu_set_colorwriteenable", {Numbers({1, 1, 1})}),
         "gpu_set_colourwriteenable() - invalid array (must be 4 values)"},
        {Call("gpu_set_texfilter_ext", {Num(1)}),
         "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"},
        {Call("gpu_set_tex_max_aniso"), "gpu_set_texmaxaniso() - should be passed a single parameter"},
        {Call("gpu_get_blendenable", {Num(1)}), "gpu_get_blendenable() - shouldn't take any arguments"},
        {Call("gpu_get_colourwriteenable", {Num(1)}), "gpu_get_colorwriteenable_r() - shouldn't take any arguments"},
        {Call("gpu_get_texfilter_ext"), "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
        {Call("gpu_get_tex_max_mip_ext"), "gpu_get_texmaxmip_ext() - should take stage index"},
        {Call("gpu_get_tex_mip_bias", {Num(0)}), "gpu_get_texmipbias() - shouldn't take any parameters"},
        {Call("gpu_set_state"), "gpu_set_state() - wrong number of arguments - should take ds_map"},
        {Call("gpu_set_state", {Num(12345)}), "gpu_set_state() - ds_map index is invalid"},
    };
    for (const Case& c : cases) {
        // The reset ends by flushing the render-state manager, so no state is marked as changed
        // when the call runs. The check on anyDirty below depends on that.
        ResetGraphicsState();
        EXPECT_EQ(ErrorOf(c.call), c.message) << c.call;
        // A refused call changes nothing.
        EXPECT_EQ(g_RenderStateManager.anyDirty, 0u) << c.call;
    }
}

TEST_F(GpuStateBuiltins, PushAndPopRestoreEveryStateExactly) {
    Eval(Call("gpu_set_blendmode", {Num(3)}));
    Eval(Call("gpu_set_tex_mip_bias_ext", {Num(5), Num(0.75)}));
    // A full copy, taken after two changes, so that the pop has to bring back values other than
    // the defaults.
    RenderStateManager before = g_RenderStateManager;
    Eval(Call("gpu_push_state"));
    Eval(Call("gpu_set_blendmode_ext_sepalpha", {Num(1), Num(2), Num(3), Num(4)}));
    Eval(Call("gpu_set_texrepeat", {Num(1)}));
    Eval(Call("gpu_set_fog", {Num(1), Num(0xFF), Num(3), Num(4)}));
    Eval(Call("gpu_set_tex_max_aniso_ext", {Num(7), Num(2)}));
    // Shows that the state really changed after the push. Without this, the comparisons below
    // could pass with setters that did nothing.
    EXPECT_EQ(NumberOf(Call("gpu_get_blendmode")), -1);
    Eval(Call("gpu_pop_state"));
    // Comparing the whole arrays also covers states that were changed but are not read back one by
    // one, such as fog, texture repeat and the anisotropy of stage 7.
    EXPECT_EQ(std::memcmp(g_RenderStateManager.currentRender, before.currentRender, sizeof before.currentRender), 0);
    EXPECT_EQ(std::memcmp(g_RenderStateManager.currentSampler, before.currentSampler, sizeof before.currentSampler), 0);
    EXPECT_EQ(g_RenderStateManager.depth, 0);
    EXPECT_EQ(NumberOf(Call("gpu_get_blendmode")), 3);
}

// Looks up a string key and returns the number stored under it. A missing key gives -12345, a
// value no check expects, so it shows up as a failed comparison instead of a null access.
double MapNumber(CDS_Map* map, const char* key) {
    RValue k = RValue_Undefined();
    RValue_SetString(&k, key);
    SDSMapEntry* e = map->Find(&k);
    // The temporary key is released here on both paths. The entry found belongs to the map, so it
    // can still be read afterwards.
    RValue_MakeUndefined(&k);
    return e ? e->m_value.val : -12345;
}

TEST_F(GpuStateBuiltins, StateMapHoldsEveryKeyAndRestoresTheStateItCaptured) {
    Eval(Call("gpu_set_fog", {Num(1), Num(0x00FF00), Num(2.5), Num(40)}));
    Eval(Call("gpu_set_tex_mip_bias_ext", {Num(7), Num(-0.5)}));
    Eval(Call("gpu_set_colourwriteenable", {Num(1), Num(1), Num(1), Num(0)}));
    const RenderStateManager captured = g_RenderStateManager;
    const int handle = int(NumberOf(Call("gpu_get_state")));
    CDS_Map* map = DS_GetMap(handle);
    ASSERT_NE(map, nullptr);
    // The exact size catches a key that is dropped or added, which the sampled keys below might
    // miss.
    EXPECT_EQ(map->Size(), 98);
    EXPECT_EQ(MapNumber(map, "blendenable"), 1);
    EXPECT_EQ(MapNumber(map, "fogstart"), 2.5);
    // The colour was given as 0x00FF00 and is stored with its top byte full: 0xFF00FF00 is
    // 4278255360.
    EXPECT_EQ(MapNumber(map, "fogcolor"), 4278255360.0);
    // The packed mask, not four values: 1 + 2 + 4 = 7, with the fourth channel off.
    EXPECT_EQ(MapNumber(map, "colorwriteenable"), 7);
    EXPECT_EQ(MapNumber(map, "magfilter0"), 1);
    EXPECT_EQ(MapNumber(map, "magfilter7"), 1);
    // The stage number is the suffix of the key. The value is the bias as a number, not the float
    // bits held in the state.
    EXPECT_EQ(MapNumber(map, "mipbias7"), -0.5);
    EXPECT_EQ(MapNumber(map, "maxmip3"), 16);
    EXPECT_EQ(MapNumber(map, "mipenable7"), 2);

    // Moves the state away from the captured one, first to the defaults and then to other blend
    // and filter values. Otherwise applying the map could do nothing and still pass.
    ResetGraphicsState();
    Eval(Call("gpu_set_blendmode", {Num(2)}));
    Eval(Call("gpu_set_texfilter", {Num(0)}));
    EXPECT_EQ(NumberOf(Call("gpu_set_state", {Num(handle)})), -1);
    EXPECT_EQ(std::memcmp(g_RenderStateManager.currentRender, captured.currentRender, sizeof captured.currentRender), 0);
    EXPECT_EQ(std::memcmp(g_RenderStateManager.currentSampler, captured.currentSampler, sizeof captured.currentSampler), 0);
}

TEST_F(GpuStateBuiltins, StateMapKeysNameStatesAndStages) {
    int handle;
    {
        // The lock covers both building the map and adding the extra key, and is released at the
        // end of this block, before the map is applied through the interpreter.
        CDSLockGuard lock;
        // The leading 5 counts the groups of key, number and null pointer that follow, and must
        // change with them. The keys cover a stage suffix, no suffix (stage 0), a space before the
        // digit, a stage beyond 7 and an unknown name.
        handle = DS_CreateMapFromValues(5, "addressu3", 0.0, nullptr, "addressv", 0.0, nullptr, "mipbias 5", 2.0,
                                        nullptr, "addressu9", 0.0, nullptr, "nosuchstate", 1.0, nullptr);
        // A number key names nothing and is skipped.
        RValue key = RValue_Number(4), value = RValue_Number(0);
        DS_GetMap(handle)->Add(&key, &value);
    }
    Eval(Call("gpu_set_state", {Num(handle)}));
    const RenderStateManager& rs = g_RenderStateManager;
    for (int stage = 0; stage < 8; ++stage) {
        // Only stage 3 may leave the default of 1. This also shows that addressu9 is dropped:
        // wrapped round to 9 - 8 = 1, it would have set stage 1 to 0.
        EXPECT_EQ(rs.GetSamplerState(stage, kSS_AddressU), stage == 3 ? 0u : 1u) << stage;
        EXPECT_EQ(rs.GetSamplerState(stage, kSS_AddressV), stage == 0 ? 0u : 1u) << stage;
        // The map holds the plain number 2.0 and the state must hold its float bits, so applying a
        // map converts in the opposite direction to capturing one.
        EXPECT_EQ(rs.GetSamplerState(stage, kSS_MipBias), stage == 5 ? std::bit_cast<std::uint32_t>(2.0f) : 0u) << stage;
    }
    // None of the keys names a render state, so all of those from id 1 up must still have their
    // defaults.
    for (int id = 1; id < kRenderStateCount; ++id) EXPECT_EQ(rs.GetRenderState(id), g_RenderStateDefaults[id]) << id;
}

TEST_F(GpuStateBuiltins, FlushesDrawTheBatchAndReturnZero) {
    struct {
        const char* name;
        // The expected log has the batch drawn before the pending state is sent, so vertices
        // already queued do not pick up the new depth function. The texture variant does the same
        // and then flushes textures.
        const char* calls;
    } const cases[] = {{"draw_flush", "FlushVerts\nSetRenderState 9 3\n"},
                       {"draw_texture_flush", "FlushVerts\nSetRenderState 9 3\nFlushTextures 0\n"}};
    for (const auto& c : cases) {
        // The reset comes before the log is cleared because it flushes the state manager, and
        // anything recorded by that must not count as part of the case.
        ResetGraphicsState();
        g_Recording.Clear();
        Eval(Call("gpu_set_zfunc", {Num(3)}));
        // These return 0, unlike the setters, which return -1.
        EXPECT_EQ(NumberOf(Call(c.name)), 0) << c.name;
        EXPECT_EQ(g_Recording.Text(), c.calls) << c.name;
    }
}

}  // namespace
}  // namespace gputest_builtins
