// The resource group through the interpreter's call path: its registration, asset lookup,
// scripts run by index, tags, and the sprite, texture, object, path, room and time-line builtins.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../../library/library_test_support.h"
#include "test_game.h"
#include "../../world/objects/test_sprites.h"
#include "zarnith/foundation/debug_flags.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/graphics/texture_table.h"
#include "imagefix/codec_writers.h"
#include "../../world/sprites/skeleton_sprite_fixture.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/skeleton_sprite.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/objects/path.h"
#include "zarnith/builtins/objects/resource_builtins.h"
#include "zarnith/objects/timeline.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/rooms/tags.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/array.h"
#include "zarnith/value/property.h"
#include "zarnith/vm/code.h"
#include "zarnith/value/function_registry.h"

using namespace libtest;

namespace {

// The group's names and counts in registration order; "L" marks the layer-mode names.
const char* const kExpectedOrder =
    "sprite_exists 1, sprite_get_name 1, sprite_get_number 1, sprite_get_width 1, sprite_get_height 1, "
    "sprite_get_xoffset 1, sprite_get_yoffset 1, sprite_get_bbox_mode 1, sprite_get_bbox_left 1, "
    "sprite_get_bbox_top 1, sprite_get_bbox_right 1, sprite_get_bbox_bottom 1, sprite_add 6, sprite_replace 7, "
    "sprite_create_from_surface 9, sprite_add_from_surface 8, sprite_delete 1, sprite_duplicate 1, "
    "sprite_assign 2, sprite_merge 2, sprite_set_alpha_from_sprite 2, sprite_save 3, sprite_save_strip 2, "
    "sprite_collision_mask 9, sprite_set_offset 3, sprite_set_bbox_mode 2, sprite_set_bbox 5, "
    "sprite_set_speed 3 L, sprite_get_speed 1 L, sprite_get_speed_type 1 L, sprite_get_nineslice 1, "
    "sprite_set_nineslice 2, sprite_nineslice_create 0, sprite_get_tpe 2, sprite_set_cache_size 2, "
    "sprite_set_cache_size_ext 3, sprite_flush 1, sprite_flush_multi 1, sprite_prefetch 1, "
    "sprite_prefetch_multi 1, "
    "texture_is_ready 1 L, texture_prefetch 1 L, texture_flush 1 L, texturegroup_get_textures 1 L, "
    "texturegroup_get_sprites 1 L, texturegroup_get_fonts 1 L, texturegroup_get_tilesets 1 L, "
    "texturegroup_load -1 L, texturegroup_unload 1 L, texturegroup_get_status 1 L, texturegroup_set_mode -1 L, "
    "texture_debug_messages 1 L, "
    "font_exists 1, font_get_name 1, font_get_fontname 1, font_get_size 1, font_get_bold 1, font_get_italic 1, "
    "font_get_first 1, font_get_last 1, font_add 6, font_add_enable_aa 1, font_add_get_enable_aa 0, "
    "font_add_sprite 4, font_add_sprite_ext 4, font_replace_sprite 5, font_replace_sprite_ext 5, font_delete 1, "
    "font_set_cache_size 2, "
    "script_exists 1, script_get_name 1, script_execute -1, script_execute_ext -1, "
    "path_exists 1, path_get_name 1, path_get_length 1, path_get_kind 1, path_get_closed 1, "
    "path_get_precision 1, path_get_number 1, path_get_point_x 2, path_get_point_y 2, path_get_point_speed 2, "
    "path_get_x 2, path_get_y 2, path_get_speed 2, path_set_kind 2, path_set_closed 2, path_set_precision 2, "
    "path_add_point 4, path_insert_point 5, path_change_point 5, path_delete_point 2, path_clear_points 1, "
    "path_reverse 1, path_mirror 1, path_flip 1, path_rotate 2, path_rescale 3, path_shift 3, path_append 2, "
    "path_assign 2, path_add 0, path_duplicate 1, path_delete 1, "
    "timeline_exists 1, timeline_get_name 1, timeline_add 0, timeline_delete 1, timeline_clear 1, "
    "timeline_moment_clear 2, timeline_moment_add_script 3, timeline_moment_add 3, timeline_size 1, "
    "timeline_max_moment 1, "
    "object_exists 1, object_get_name 1, object_get_sprite 1, object_get_mask 1, object_get_parent 1, "
    "object_get_solid 1, object_get_visible 1, object_get_persistent 1, object_get_physics 1, "
    "object_is_ancestor 2, object_set_sprite 2, object_set_mask 2, object_set_solid 2, object_set_visible 2, "
    "object_set_persistent 2, object_set_parent 2, object_add 0, object_delete 1, object_event_clear 3, "
    "object_event_add 4, "
    "room_exists 1, room_get_name 1, room_add 0, room_duplicate 1, room_assign 2, room_set_width 2, "
    "room_set_height 2, room_set_caption 2, room_set_persistent 2, room_set_background_color 3, "
    "room_set_background_colour 3, room_set_view_enabled 2, room_set_viewport 7 L, room_get_viewport 2 L, "
    "room_get_camera 2 L, room_set_camera 3 L, room_instance_add 4, room_instance_clear 1, "
    "asset_get_index 1, asset_get_type 1, "
    "sequence_create 0 L, sequence_destroy 1 L, sequence_exists 1 L, sequence_get 1 L, sequence_get_name 1 L, "
    "sequence_get_length 1 L, sequence_get_fps 1 L, sequence_get_loopmode 1 L, sequence_name 2 L, "
    "sequence_length 2 L, sequence_fps 2 L, sequence_loopmode 2 L, sequence_get_tracks 1 L, "
    "sequence_get_objects 1 L, sequence_instance_override_object 3 L, sequence_track_new 1 L, "
    "sequence_track_get_name 1 L, sequence_track_get_type 1 L, sequence_track_get_numkeyframes 1 L, "
    "sequence_track_get_tracks 1 L, sequence_track_get_animcurves 1 L, sequence_track_get_keyframe 2 L, "
    "sequence_keyframe_new 1 L, sequence_keyframedata_new 1 L, animcurve_create 0 L, animcurve_destroy 1 L, "
    "animcurve_exists 1 L, animcurve_get 1 L, animcurve_get_channel 2 L, animcurve_get_channel_index 2 L, "
    "animcurve_channel_evaluate 2 L, animcurve_channel_new 0 L, animcurve_point_new 0 L, "
    "fx_create 1 L, fx_get_name 1 L, fx_get_parameter_names 1 L, fx_get_parameter 2 L, fx_get_parameters 1 L, "
    "fx_get_single_layer 1 L, fx_set_parameter -1 L, fx_set_parameters 2 L, fx_set_single_layer 2 L, "
    "layer_set_fx 2 L, layer_get_fx 1 L, layer_clear_fx 1 L, layer_enable_fx 2 L, layer_fx_is_enabled 1 L, "
    "asset_get_tags 1, asset_add_tags 2, asset_remove_tags 2, asset_has_tags 2, asset_has_any_tag 2, "
    "asset_clear_tags 1, tag_get_asset_ids 2, tag_get_assets 1";

// One entry of the expected list. The count is compared exactly with what the registry holds, so a
// -1, as for script_execute, is an ordinary expected value here and not a wildcard.
struct Expected {
    std::string name;
    int count = 0;
    bool layerOnly = false;
};

// Cuts the list at its commas and reads each piece by whitespace, so the blank after a comma does
// no harm. " sprite_set_speed 3 L" gives the name, 3 and true; " sprite_flush 1" gives the name, 1
// and false.
std::vector<Expected> ExpectedOrder() {
    std::vector<Expected> out;
    std::istringstream in(kExpectedOrder);
    std::string entry;
    while (std::getline(in, entry, ',')) {
        std::istringstream fields(entry);
        Expected e;
        std::string mark;
        // An entry without a mark has no third field; the failed read leaves mark empty, which
        // makes layerOnly false.
        fields >> e.name >> e.count >> mark;
        e.layerOnly = mark == "L";
        out.push_back(e);
    }
    return out;
}

// Registers the group over an empty registry; true when its names follow the expected ones
// of that mode, in order, with their counts.
void ExpectRegistration(bool layerMode) {
    // Indices are handed out from 0 only over an empty registry, and the mode has to be set before
    // the group registers because it decides which names go in.
    Function_Free();
    g_InstanceSettings.layerMode = layerMode;
    Resource_InitFunctions();
    int index = 0;
    for (const Expected& e : ExpectedOrder()) {
        // A layer-only name must be absent outside layer mode, and index does not advance for it:
        // sprite_get_nineslice is number 30 in layer mode, but number 27 without the three speed
        // names before it.
        if (e.layerOnly && !layerMode) {
            EXPECT_LT(Function_FindBuiltin(e.name.c_str()), 0) << e.name;
            continue;
        }
        EXPECT_EQ(Function_FindBuiltin(e.name.c_str()), index) << e.name;
        EXPECT_EQ(Function_GetArgCount(index), e.count) << e.name;
        ++index;
    }
    // The loop can't see names registered after the last expected one; the total can. The list has
    // 210 entries, 66 of them marked "L", which leaves 144.
    EXPECT_EQ(Function_Count(), layerMode ? 210 : 144);
}

// The elements of an array value as text: "[number 1, string 'a']".
std::string Elements(const RValue& v) {
    // Values that are not arrays fall through to their plain description, so one helper serves
    // tables whose results are partly arrays and partly numbers such as "number -1".
    if (RValue_Kind(v) != eRValueKind_array || !v.pArray) return Describe(v);
    std::string text = "[";
    for (std::int32_t i = 0; i < v.pArray->m_length; ++i)
        text += (i ? ", " : "") + Describe(v.pArray->m_elements[i]);
    return text + "]";
}

// Builds a real array value even from an empty list, so ArrayOf({}) is an array of length 0 and
// not undefined. The caller gives the result up with RValue_MakeUndefined.
RValue ArrayOf(const std::vector<RValue>& values) {
    RValue a = RValue_Undefined();
    RValue_CreateArray(&a);
    for (std::size_t i = 0; i < values.size(); ++i)
        Array_SetElement(&a, &values[i], nullptr, static_cast<std::int32_t>(i));
    return a;
}

// Turns an array into the text of an argument. Value() has to come before RValue_MakeUndefined:
// the harness takes its own hold on the array there, and the local one is dropped afterwards.
std::string ArrayArg(const std::vector<RValue>& values) {
    RValue a = ArrayOf(values);
    std::string expression = Value(a);
    RValue_MakeUndefined(&a);
    return expression;
}

// A string as a value, for use as an array element; Str() in contrast gives the text of an
// argument for Call().
RValue Text(const char* s) {
    RValue v = RValue_Undefined();
    RValue_CreateString(&v, s);
    return v;
}

std::string N(double d) { return Num(d); }

// What builtins printed while the test ran, without the test game's own tear-down lines.
std::string Printed() {
    // Reading the captured output also ends the capture, so every use needs its own
    // CaptureStdout() before it. Each kept line gets a newline back, even a last one that was
    // printed without it.
    std::istringstream lines(::testing::internal::GetCapturedStdout());
    std::string text, line;
    while (std::getline(lines, line))
        if (line.rfind("Script_Free called", 0) != 0) text += line + "\n";
    return text;
}

// Runs the expression in a game whose scripts, named in order, all run the code at "s": the
// script table comes and goes with the game. The result's text, or "error: " and the message.
std::string RunBeside(const std::string& expression, const std::string& scriptCode,
                      const std::vector<std::string>& scriptNames) {
    // Each script points at code entry 1, which is "s" in the list given to the game; entry 0 is
    // the event that holds the expression. The first name gets script index 100000, the next
    // 100001.
    std::vector<TestScriptEntry> scripts;
    for (const std::string& name : scriptNames) scripts.emplace_back(name, 1);
    TestGame game("event:\n" + expression + "\nret.v\ns:\n" + scriptCode,
                  {{"event", "event"}, {"gml_Script_s", "s"}}, scripts);
    try {
        RValue r = RunCode(game.MakeCode(0));
        // The text is made before the value is released and while the game still stands, since the
        // result may be an array or string from that run.
        std::string text = Elements(r);
        RValue_MakeUndefined(&r);
        return text;
    } catch (const QVZELException& e) {
        // The catch lies inside the game's scope, so the exception's value is read before the game
        // is torn down.
        return "error: " + ReadException(e.value).message;
    }
}

// A minimal script body for tests that need a script to exist but check only lookups or refusals;
// none of them compares the 1 it returns.
const char* const kReturnOne = "  push.d 1\n  conv.d.v\n  ret.v\n";

// Gives each test empty object, path, time-line, room, tag and camera tables in layer mode. The
// tests count on that: the first path is "__newpath0" at index 0. Sprites, backgrounds, sequences,
// texture groups and debug flags are not reset here, so a test that touches them cleans up at its
// own end.
class ResourceBuiltins : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        g_InstanceSettings.layerMode = true;
        // The registry outlives a test, so the group is added only when it is gone, as after the
        // registration test. asset_get_index can stand for the whole group because it is
        // registered in both modes. The mode is already set at this point, so the layer names come
        // along.
        if (Function_FindBuiltin("asset_get_index") < 0) Resource_InitFunctions();
        Object_FreeAll();
        Object_InitTable();
        Path_FreeAll();
        Path_InitModule();
        TimeLine_Free();
        Room_FreeAll();
        TagManager::Reset();
        g_CM.Clear();
    }
    void TearDown() override {
        // A test that is left early while errors are muted would otherwise pass the muting on to
        // the tests after it.
        g_ErrorState = SErrorState{};
        Object_FreeAll();
        Path_FreeAll();
        TimeLine_Free();
        Room_FreeAll();
        TagManager::Reset();
        g_CM.Clear();
        // Layer mode is global as well; it goes back to off for tests outside this fixture, and
        // the base class is taken down last, in reverse of SetUp.
        g_InstanceSettings.layerMode = false;
        LibraryTest::TearDown();
    }
    std::string ArrayOfCall(const std::string& expression) { return Elements(Eval(expression)); }
};

TEST_F(ResourceBuiltins, RegisteredInOrderWithTheirCountsInBothModes) {
    ExpectRegistration(true);
    ExpectRegistration(false);
    // Leave a registry the next test's set-up fills again.
    Function_Free();
}

TEST_F(ResourceBuiltins, OverrideObjectChecksItsArguments) {
    // Overriding the objects of a playing sequence wants its three arguments and an instance.
    EXPECT_EQ(ErrorOf(Call("sequence_instance_override_object", {N(0)})),
              "sequence_instance_override_object() - wrong number of arguments");
    // Three numbers pass the count check, so this call gets as far as the check of the instance,
    // which fails because no sequence is playing.
    EXPECT_EQ(ErrorOf(Call("sequence_instance_override_object", {N(0), N(1), N(2)})),
              "sequence_instance_override_object() - specified sequence instance is not valid");
}

TEST_F(ResourceBuiltins, LookupFollowsTheKindOrder) {
    // Each pair shares a name; the earlier kind of the order wins.
    Object_Find(Object_AddInternal())->SetName("__newpath0");
    Path_Add();
    // Two time-lines and two rooms are made so that numbers 0 and 1 of the default names are
    // taken: "__newtimeline0" and "__newroom0" clash with scripts below, "__newroom1" with the
    // second object.
    TimeLine_Add();
    TimeLine_Add();
    Room_Add();
    Room_Add();
    Object_Find(Object_AddInternal())->SetName("__newroom1");
    // These become scripts 100000 and 100001. The room "__newroom0" has index 0, so the 100001
    // expected below can only have come from the script.
    const std::vector<std::string> scripts{"__newtimeline0", "__newroom0"};
    // Where both holders of a name have the same index, only the kind tells them apart:
    // "__newpath0" is object 0 and also path 0, and "__newroom1" is object 1 and also room 1, so
    // the kind must be 0 and not 5 or 3.
    struct Case {
        const char* name;
        const char* index;
        const char* kind;
    } cases[] = {
        {"__newpath0", "number 0", "number 0"},            // object before path
        {"__newtimeline0", "number 0", "number 8"},        // time-line before script
        {"__newroom0", "number 100001", "number 6"},       // script before room
        {"__newroom1", "number 1", "number 0"},            // object before room
        {"nothing", "number -1", "number -1"},
    };
    for (const Case& c : cases) {
        // Index and kind are asked in separate games, because the script table lasts only for one
        // RunBeside call.
        EXPECT_EQ(RunBeside(Call("asset_get_index", {Str(c.name)}), kReturnOne, scripts), c.index) << c.name;
        EXPECT_EQ(RunBeside(Call("asset_get_type", {Str(c.name)}), kReturnOne, scripts), c.kind) << c.name;
    }
    // A room alone, and the code's asset constants through the same lookup.
    Room_Add();
    EXPECT_EQ(NumberOf(Call("asset_get_type", {Str("__newroom2")})), 3);
    RValue constant = RValue_Undefined();
    // The constant must come out as the same index that the builtin lookup would give; this is the
    // third room, so 2.
    EXPECT_TRUE(Code_LookupAssetConstant("__newroom2", &constant));
    EXPECT_EQ(Describe(constant), "number 2");
}

TEST_F(ResourceBuiltins, ScriptQueries) {
    // The script is stored with a prefix, yet the queries below give and accept the bare
    // "scr_one".
    const std::vector<std::string> scripts{"zel_Script_scr_one"};
    const int builtin = Function_FindBuiltin("add_all");
    // Function numbers fall into ranges: builtins count from 0, scripts from 100000. With one
    // script, 100000 exists and 100001 does not. 99999 lies in the gap and is named "<unknown>",
    // while a negative number is "<undefined>".
    struct Case {
        std::string call;
        const char* result;
    } cases[] = {
        {Call("script_exists", {N(100000)}), "number 1"},
        {Call("script_exists", {N(0)}), "number 1"},
        {Call("script_exists", {N(100001)}), "number 0"},
        {Call("script_get_name", {N(100000)}), "string 'scr_one'"},
        {Call("script_get_name", {N(-5)}), "string '<undefined>'"},
        {Call("script_get_name", {N(builtin)}), "string 'add_all'"},
        {Call("script_get_name", {N(99999)}), "string '<unknown>'"},
        {Call("asset_get_index", {Str("scr_one")}), "number 100000"},
    };
    for (const Case& c : cases) EXPECT_EQ(RunBeside(c.call, kReturnOne, scripts), c.result) << c.call;
}

// script_execute and script_execute_ext through a script that records what it was given and a
// builtin that sums its arguments.
TEST_F(ResourceBuiltins, ScriptExecutePassesItsArguments) {
    // The last value pushed becomes the first argument, so the pushes run backwards: count,
    // argument 1, argument 0. rec then records (argument 0, argument 1, count) and gives back its
    // first argument, which becomes the script's result.
    const char* const record =
        "  call.i argc argc=0\n"
        "  push.e 1\n  conv.i.v\n  call.i arg argc=1\n"
        "  push.e 0\n  conv.i.v\n  call.i arg argc=1\n"
        "  call.i rec argc=3\n"
        "  ret.v\n";
    const std::vector<std::string> scripts{"scr_rec"};
    // The function index is not passed on: the script sees "a" and 7 and a count of 2, not 3.
    EXPECT_EQ(RunBeside(Call("script_execute", {N(100000), Str("a"), N(7)}), record, scripts), "string 'a'");
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].args, (std::vector<std::string>{"string 'a'", "number 7", "number 2"}));

    // A builtin's index works in the same place as a script's, and 1 + 2 + 3 gives 6.
    const std::string sum = N(Function_FindBuiltin("add_all"));
    EXPECT_EQ(NumberOf(Call("script_execute", {sum, N(1), N(2), N(3)})), 6);
    // Powers of ten make each sum show which elements were passed: 110 can only be the second and
    // third.
    const std::string list = ArrayArg({RValue_Number(1), RValue_Number(10), RValue_Number(100)});
    // The tail is the array, then an optional offset and an optional count. An offset of 3 equals
    // the length and passes nothing, which is allowed. A count of 9 is cut to the elements there
    // are, so the sum is the full 111.
    struct Case {
        std::vector<std::string> tail;  // after the function index
        double sum;
    } cases[] = {
        {{list}, 111},
        {{list, N(1)}, 110},
        {{list, N(3)}, 0},
        {{list, N(1), N(1)}, 10},
        {{list, N(0), N(-2)}, 0},  // a negative count passes nothing
        {{list, N(0), N(9)}, 111},
    };
    for (const Case& c : cases) {
        std::vector<std::string> call{sum};
        call.insert(call.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(NumberOf(Call("script_execute_ext", call)), c.sum) << c.tail.size();
    }
    // The record from the script_execute call above is still there; without this the size check
    // below would see two.
    Records().clear();
    // From offset 1 the script gets 10 and 100, and its count is 2, so the count covers the part
    // passed and not the whole array of three.
    EXPECT_EQ(RunBeside(Call("script_execute_ext", {N(100000), list, N(1)}), record, scripts), "number 10");
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].args, (std::vector<std::string>{"number 10", "number 100", "number 2"}));
}

TEST_F(ResourceBuiltins, ScriptExecuteErrors) {
    const std::string one = ArrayArg({RValue_Number(1)});
    // The offset may equal the length, hence "0..1" for an array of one. A value that is no array
    // counts as length 0 and its offset is checked first: offset 1 gives the range error "0..0",
    // and only offset 0 gets as far as the complaint about the type.
    struct Case {
        std::string call;
        const char* message;
    } cases[] = {
        {Call("script_execute", {N(100001)}), "Trying to execute non-existing script."},
        {Call("script_execute", {N(-1)}), "Trying to execute non-existing script."},
        {Call("script_execute", {N(500001)}), "Trying to execute non-existing script."},
        {Call("script_execute_ext", {N(100000), one, N(4)}), "array base offset 4 is out of range 0..1"},
        {Call("script_execute_ext", {N(100000), N(3), N(1)}), "array base offset 1 is out of range 0..0"},
        {Call("script_execute_ext", {N(100000), N(3), N(0)}), "script_execute_ext : argument 2 is not an array"},
    };
    // One script is given, so 100000 is valid and 100001 is the first index past the table.
    for (const Case& c : cases)
        EXPECT_EQ(RunBeside(c.call, kReturnOne, {"s"}), std::string("error: ") + c.message) << c.call;
}

TEST_F(ResourceBuiltins, TagsOfAssets) {
    Path_Add();  // "__newpath0", kind 5
    const std::string path = Str("__newpath0");
    // An asset can be given by name alone, or by index with its kind as a third argument. Both
    // forms reach the same path here, so the tags added in two ways end up in one list, in the
    // order they were added.
    EXPECT_EQ(NumberOf(Call("asset_add_tags", {path, Str("red")})), 1);
    EXPECT_EQ(NumberOf(Call("asset_add_tags", {N(0), ArrayArg({Text("blue"), RValue_Number(3)}), N(5)})), 1);
    EXPECT_EQ(ArrayOfCall(Call("asset_get_tags", {path})), "[string 'red', string 'blue']");
    EXPECT_EQ(ArrayOfCall(Call("asset_get_tags", {N(0), N(5)})), "[string 'red', string 'blue']");
    // Elements that are not text are skipped. A list left with no texts makes "has all" true and
    // "has any" false. A value that is neither text nor array is no tag list and gives 0, and
    // removing a tag the asset lacks also gives 0.
    struct Case {
        const char* builtin;
        std::string tags;
        double result;
    } cases[] = {
        {"asset_has_tags", Str("red"), 1},
        {"asset_has_tags", Str("never_given"), 0},
        {"asset_has_tags", ArrayArg({Text("red"), Text("blue")}), 1},
        {"asset_has_tags", ArrayArg({RValue_Number(1), RValue_Number(2)}), 1},  // no texts: all held
        {"asset_has_any_tag", ArrayArg({RValue_Number(1), RValue_Number(2)}), 0},
        {"asset_has_any_tag", ArrayArg({Text("green"), Text("blue")}), 1},
        {"asset_has_tags", N(7), 0},  // not a tag list
        {"asset_remove_tags", Str("green"), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(NumberOf(Call(c.builtin, {path, c.tags})), c.result) << c.builtin;
    // The kind filters the answer: "red" is on path 0, so kind 5 finds index 0 and kind 0,
    // objects, finds none.
    EXPECT_EQ(ArrayOfCall(Call("tag_get_asset_ids", {Str("red"), N(5)})), "[number 0]");
    EXPECT_EQ(ArrayOfCall(Call("tag_get_asset_ids", {Str("red"), N(0)})), "[]");
    EXPECT_EQ(ArrayOfCall(Call("tag_get_assets", {Str("blue")})), "[string '__newpath0']");
    // Removing "red" leaves "blue" on the path, so the clear that follows still has something to
    // take away.
    EXPECT_EQ(NumberOf(Call("asset_remove_tags", {path, Str("red")})), 1);
    EXPECT_EQ(NumberOf(Call("asset_clear_tags", {path})), 1);
    EXPECT_EQ(ArrayOfCall(Call("asset_get_tags", {path})), "[]");
    // A name of no asset finds nothing.
    EXPECT_EQ(NumberOf(Call("asset_add_tags", {Str("nothing"), Str("red")})), 0);
    // The path still exists and is found by name; it just has no tags left.
    EXPECT_EQ(NumberOf(Call("asset_has_tags", {Str("__newpath0"), Str("red")})), 0);
}

TEST_F(ResourceBuiltins, TagArgumentErrors) {
    // An index says nothing about its kind, so it needs the third argument; a name does not, as
    // the lookup supplies the kind. The optional argument makes two or three the accepted counts
    // for the builtins that take tags, so one and four are refused.
    struct Case {
        std::string call;
        const char* message;
    } cases[] = {
        {Call("asset_add_tags", {N(3), Str("t")}), "asset_add_tags() - asset type argument is required"},
        // Any index without its kind, not only a plain number.
        {Call("asset_has_tags", {Int64(3), Str("t")}), "asset_has_tag() - asset type argument is required"},
        {Call("asset_get_tags", {N(3)}), "asset_get_tags() - asset type argument is required"},
        {Call("asset_add_tags", {Str("x")}), "asset_add_tags() - wrong number of arguments"},
        {Call("asset_has_any_tag", {Str("x"), Str("t"), N(1), N(2)}), "asset_has_any_tag() - wrong number of arguments"},
        {Call("asset_clear_tags", {}), "asset_clear_tags() - wrong number of arguments"},
        {Call("tag_get_asset_ids", {Str("t")}), "tag_get_asset_ids() - wrong number of arguments"},
        {Call("tag_get_assets", {}), "tag_get_assets() - wrong number of arguments"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.message) << c.call;
}

TEST_F(ResourceBuiltins, ObjectParentsAndFlags) {
    const int a = Object_AddInternal(), b = Object_AddInternal();
    CObject* parent = Object_Find(a);
    auto* event = new CEvent();
    // The event goes into the shared object state's list as well as the parent's own events; the
    // test never deletes it itself.
    g_ObjectState.events.push_back(event);
    // Only the parent gets the event. Finding the very same pointer through the child later shows
    // that the child inherits it and has no copy.
    parent->AddOwnEvent(3, 0, event);
    Eval(Call("object_set_parent", {N(b), N(a)}));
    CObject* child = Object_Find(b);
    EXPECT_EQ(child->m_pParent, parent);
    EXPECT_EQ(child->FindEvent(3, 0), event);
    // Ancestry is strict: A is an ancestor of B, but not of itself.
    EXPECT_EQ(NumberOf(Call("object_is_ancestor", {N(b), N(a)})), 1);
    EXPECT_EQ(NumberOf(Call("object_is_ancestor", {N(a), N(a)})), 0);
    // B under A: A under B would close a cycle and leaves both as they were.
    EXPECT_EQ(ErrorOf(Call("object_set_parent", {N(a), N(b)})), "Creating a cycle in the parent relation.");
    // 77 is no object. Like the cycle, this is refused without touching the link that is already
    // there, which the next lines check from both sides.
    EXPECT_EQ(ErrorOf(Call("object_set_parent", {N(b), N(77)})), "Setting a non-existing parent.");
    EXPECT_EQ(NumberOf(Call("object_get_parent", {N(a)})), -1);
    EXPECT_EQ(NumberOf(Call("object_get_parent", {N(b)})), a);
    EXPECT_EQ(child->FindEvent(3, 0), event);  // inherited again after the refusal
    // Muted, the builtin goes on past the raise and still leaves the child as it was.
    g_ErrorState.muted = true;
    Eval(Call("object_set_parent", {N(a), N(b)}));
    // Muting ends before the checks, so that an unexpected error in them is raised again and not
    // swallowed.
    g_ErrorState = SErrorState{};
    EXPECT_EQ(NumberOf(Call("object_get_parent", {N(a)})), -1);
    EXPECT_EQ(child->FindEvent(3, 0), event);
    // Naming an object as its own parent is ignored without an error, unlike the longer cycle
    // above, and B keeps A.
    Eval(Call("object_set_parent", {N(b), N(b)}));
    EXPECT_EQ(NumberOf(Call("object_get_parent", {N(b)})), a);
    // -1 means no parent. All sides of the link have to go together: the index, the pointer, the
    // inherited event and the entry among the parent's children.
    Eval(Call("object_set_parent", {N(b), N(-1)}));
    EXPECT_EQ(NumberOf(Call("object_get_parent", {N(b)})), -1);
    EXPECT_EQ(child->m_pParent, nullptr);
    EXPECT_EQ(child->FindEvent(3, 0), nullptr);
    EXPECT_EQ(parent->m_children.m_numUsed, 0);

    Eval(Call("object_set_solid", {N(a), Bool(true)}));
    Eval(Call("object_set_visible", {N(a), Bool(false)}));
    // The sprite index is stored as given; no sprite 12 is created in this test, and the query
    // still answers 12.
    Eval(Call("object_set_sprite", {N(a), N(12)}));
    // For object 99, which does not exist, questions about flags answer 0 and questions about an
    // index answer -1; neither raises an error. Deleting it does.
    struct Case {
        const char* builtin;
        double index, result;
    } cases[] = {
        {"object_get_solid", double(a), 1}, {"object_get_visible", double(a), 0}, {"object_get_sprite", double(a), 12},
        {"object_get_solid", 99, 0},        {"object_get_sprite", 99, -1},        {"object_exists", 99, 0},
        {"object_get_mask", 99, -1},        {"object_get_physics", double(a), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(NumberOf(Call(c.builtin, {N(c.index)})), c.result) << c.builtin;
    EXPECT_EQ(TextOf(Call("object_get_name", {N(99)})), "<undefined>");
    EXPECT_EQ(ErrorOf(Call("object_delete", {N(99)})), "Trying to delete non-existing object.");
    EXPECT_EQ(NumberOf(Call("object_delete", {N(a)})), 1);
    EXPECT_EQ(NumberOf(Call("object_exists", {N(a)})), 0);
}

TEST_F(ResourceBuiltins, PathEdits) {
    const std::string p = N(NumberOf(Call("path_add")));
    // Open, the path is one straight line from (0, 0) to (100, 0), so its length is 100 and its
    // halfway point has x 50. Closed, it would also run back to its start.
    Eval(Call("path_set_closed", {p, Bool(false)}));
    Eval(Call("path_add_point", {p, N(0), N(0), N(100)}));
    Eval(Call("path_add_point", {p, N(100), N(0), N(50)}));
    // path_get_x takes a position along the path from 0 to 1, while path_get_point_x takes a
    // point's number. A missing point gives 0 but a missing path -1, and path_get_closed gives 0
    // for a missing path.
    struct Case {
        std::string call;
        double result;
    } cases[] = {
        {Call("path_get_number", {p}), 2},
        {Call("path_get_length", {p}), 100},
        {Call("path_get_point_x", {p, N(1)}), 100},
        {Call("path_get_point_speed", {p, N(1)}), 50},
        {Call("path_get_point_x", {p, N(5)}), 0},  // past the last point: the zero point
        {Call("path_get_x", {p, N(0.5)}), 50},
        {Call("path_get_point_x", {N(9), N(0)}), -1},
        {Call("path_get_length", {N(9)}), -1},
        {Call("path_get_closed", {N(9)}), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(NumberOf(c.call), c.result) << c.call;
    // Appending a path to itself has to take the two points it had at the start: the result is
    // four, and the copying must not chase its own growing list.
    Eval(Call("path_append", {p, p}));
    EXPECT_EQ(NumberOf(Call("path_get_number", {p})), 4);
    // The copy takes the next free index, which also gives it its name: path 1 is "__newpath1". It
    // starts with the four points of the appended path.
    const double copy = NumberOf(Call("path_duplicate", {p}));
    EXPECT_EQ(TextOf(Call("path_get_name", {N(copy)})), "__newpath1");
    EXPECT_EQ(NumberOf(Call("path_get_number", {N(copy)})), 4);
    // Each call names path 9, which does not exist, or assigns a path to itself. path_append has
    // different words for a missing target and a missing source, so both sides are tried.
    struct Error {
        std::string call;
        const char* message;
    } errors[] = {
        {Call("path_assign", {p, p}), "ERROR: Can not assign a path to itself!"},
        {Call("path_assign", {N(9), p}), "Error assigning a path."},
        {Call("path_duplicate", {N(9)}), "Trying to duplicate non-existing path."},
        {Call("path_delete", {N(9)}), "Trying to delete non-existing path."},
        {Call("path_append", {N(9), p}), "Appending to non-existing path."},
        {Call("path_append", {p, N(9)}), "Appending a non-existing path."},
    };
    for (const Error& e : errors) EXPECT_EQ(ErrorOf(e.call), e.message) << e.call;
    g_ErrorState.muted = true;
    // With the error muted the builtin goes on and returns 0, where room_duplicate answers -1 for
    // a missing room.
    EXPECT_EQ(NumberOf(Call("path_duplicate", {N(9)})), 0);
    g_ErrorState = SErrorState{};
    EXPECT_EQ(NumberOf(Call("path_delete", {p})), 1);
    EXPECT_EQ(NumberOf(Call("path_exists", {p})), 0);
}

TEST_F(ResourceBuiltins, RoomSettingsViewsAndCopies) {
    const int room = Room_Add();
    const std::string r = N(room);
    Eval(Call("room_set_caption", {r, Str("first")}));
    // A second caption replaces the first one completely.
    Eval(Call("room_set_caption", {r, Str("second")}));
    EXPECT_EQ(Room_GetRoom(room)->m_caption, "second");
    // After the room and the view come enabled, x, y, width and height. The query gives these five
    // back in the same order, with enabled as a number.
    Eval(Call("room_set_viewport", {r, N(2), Bool(true), N(1), N(2), N(30), N(40)}));
    EXPECT_EQ(ArrayOfCall(Call("room_get_viewport", {r, N(2)})),
              "[number 1, number 1, number 2, number 30, number 40]");
    // Views 8 and -1 are outside the room's views and room 9 does not exist; each reads as five
    // zeros, without an error.
    const std::string none = "[number 0, number 0, number 0, number 0, number 0]";
    EXPECT_EQ(ArrayOfCall(Call("room_get_viewport", {r, N(8)})), none);
    EXPECT_EQ(ArrayOfCall(Call("room_get_viewport", {r, N(-1)})), none);
    EXPECT_EQ(ArrayOfCall(Call("room_get_viewport", {N(9), N(0)})), none);
    // A camera query uses -1 for "none", because 0 could be taken for a camera id.
    EXPECT_EQ(NumberOf(Call("room_get_camera", {r, N(8)})), -1);
    EXPECT_EQ(NumberOf(Call("room_get_camera", {r, N(-1)})), -1);

    // The copy's cameras are its own and outlive room ends.
    const std::int32_t camera = g_CM.CreateCamera()->m_id;
    Eval(Call("room_set_camera", {r, N(0), N(camera)}));
    const double copy = NumberOf(Call("room_duplicate", {r}));
    const std::int32_t copied = Room_GetRoom(static_cast<std::int32_t>(copy))->m_views[0].cameraId;
    // A copied id would make both rooms move the same camera, so the copy must have a new one that
    // the camera manager knows.
    EXPECT_NE(copied, camera);
    ASSERT_NE(g_CM.GetCamera(copied), nullptr);
    EXPECT_FALSE(g_CM.GetCamera(copied)->m_roomOwned);
    // Duplicating a missing room answers -1 without raising; assigning to one raises an error.
    EXPECT_EQ(NumberOf(Call("room_duplicate", {N(99)})), -1);
    EXPECT_EQ(ErrorOf(Call("room_assign", {N(99), r})), "Error assigning a room.");

    // Stored instances: their id as a reference, all ones for no room.
    RValue added = Eval(Call("room_instance_add", {r, N(5), N(6), N(0)}));
    EXPECT_EQ(RValue_Kind(added), eRValueKind_ref);
    EXPECT_EQ(Room_GetRoom(room)->StoredInstanceCount(), 1u);
    // The reference's low 32 bits hold the instance id, which must match the instance stored in
    // the room.
    EXPECT_EQ(added.v32, Room_GetRoom(room)->StoredInstance(0)->id);
    // Positions beyond 32 bits stay at their ends, each on its own side.
    Eval(Call("room_instance_add", {r, N(1e10), N(-1e10), N(0)}));
    // 1e10 does not fit in 32 bits, so the positive x ends at the largest value and the negative y
    // at the smallest. A clamp that lost the sign would put both at the same end.
    EXPECT_EQ(Room_GetRoom(room)->StoredInstance(1)->x, 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int constant.
    EXPECT_EQ(Room_GetRoom(room)->StoredInstance(1)->y, -2147483647 - 1);
    RValue missing = Eval(Call("room_instance_add", {N(99), N(5), N(6), N(0)}));
    EXPECT_EQ(RValue_Kind(missing), eRValueKind_ref);
    // Compared over all 64 bits: a missing room fills the whole reference with ones, not just the
    // half that holds the id.
    EXPECT_EQ(missing.v64, -1);
}

TEST_F(ResourceBuiltins, TimeLineMoments) {
    const std::string t = N(NumberOf(Call("timeline_add")));
    // The steps are added out of order to show that the time-line keeps them sorted: 10, 20 and 30
    // at positions 0, 1 and 2.
    for (int step : {30, 10, 20}) Eval(Call("timeline_moment_add_script", {t, N(step), N(100000)}));
    // The pointer is used across later edits, so those edits have to change this time-line in
    // place.
    CTimeLine* timeline = TimeLine_Find(0);
    ASSERT_EQ(timeline->GetMomentCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(timeline->GetMomentStep(i), (i + 1) * 10);
    EXPECT_EQ(NumberOf(Call("timeline_max_moment", {t})), 30);
    Eval(Call("timeline_moment_add_script", {t, N(20), N(100000)}));  // replaces
    // Step 20 was already taken, so its moment is replaced and the count stays at three.
    EXPECT_EQ(NumberOf(Call("timeline_size", {t})), 3);
    Eval(Call("timeline_moment_clear", {t, N(15)}));  // between moments: nothing
    EXPECT_EQ(timeline->GetMomentStep(1), 20);
    // The moment runs its script.
    TestGame game("s:\n  call.i rec argc=0\n  ret.v\n", {{"gml_Script_moment", "s"}}, {{"moment", 0}});
    // Moment 1 is the one at step 20. Its script number was stored before any game had such a
    // script; it is looked up when the moment runs, and the game just built supplies script
    // 100000. One record means it ran once.
    TimeLine_PerformMoment(nullptr, nullptr, 0, 1);
    EXPECT_EQ(Records().size(), 1u);

    Eval(Call("timeline_clear", {t}));
    // An emptied time-line answers 0, a missing one -1, so a script can tell the two apart.
    EXPECT_EQ(NumberOf(Call("timeline_max_moment", {t})), 0);
    EXPECT_EQ(NumberOf(Call("timeline_max_moment", {N(5)})), -1);
    EXPECT_EQ(NumberOf(Call("timeline_size", {N(5)})), -1);
    EXPECT_EQ(ErrorOf(Call("timeline_delete", {N(5)})), "Trying to delete non-existing timeline.");
    EXPECT_EQ(NumberOf(Call("timeline_delete", {t})), 1);
    EXPECT_EQ(NumberOf(Call("timeline_exists", {t})), 0);
}

TEST_F(ResourceBuiltins, TextureGroupsByName) {
    TextureLoadManager_Create();
    // The group is filled in by hand with plain numbers; the listing builtins only hand these
    // back, so no such textures or sprites need to exist. push_back stores a copy.
    STextureGroup group;
    group.name = "grp";
    group.textures = {3, 4};
    group.sprites = {1};
    g_TextureGroups.groups.push_back(group);
    // An unknown group gives an empty array from the listing builtins, but -1 from the status.
    // Loading with a number where a name belongs also gives -1.
    struct Case {
        std::string call;
        const char* result;
    } cases[] = {
        {Call("texturegroup_get_textures", {Str("grp")}), "[number 3, number 4]"},
        {Call("texturegroup_get_sprites", {Str("grp")}), "[number 1]"},
        {Call("texturegroup_get_fonts", {Str("grp")}), "[]"},
        {Call("texturegroup_get_textures", {Str("none")}), "[]"},
        {Call("texturegroup_get_status", {Str("none")}), "number -1"},
        {Call("texturegroup_load", {N(0)}), "number -1"},
        {Call("texturegroup_unload", {Str("grp")}), "number -1"},  // its pages are in the data file
    };
    for (const Case& c : cases) EXPECT_EQ(ArrayOfCall(c.call), c.result) << c.call;
    EXPECT_EQ(ErrorOf(Call("texturegroup_get_tilesets", {})),
              "texturegroup_get_tilesets() - needs the name of the texture group");
    // Explicit mode off, the overlay wanted, and a sprite that does not exist: no fallback.
    // The overlay's texture-group flag follows, beside the other debug flags.
    g_pTextureLoadManager->fallbackSprite = 2;
    g_DebugFlags = kDebugFlagOverlay;
    Eval(Call("texturegroup_set_mode", {Bool(false), Bool(true), N(5)}));
    // The argument asks for explicit mode and the manager stores the opposite, so false becomes 1
    // here and the later true becomes 0.
    EXPECT_EQ(g_pTextureLoadManager->implicitLoading, 1);
    EXPECT_EQ(g_pTextureLoadManager->debug, 1);
    EXPECT_EQ(g_pTextureLoadManager->fallbackSprite, -1);
    EXPECT_EQ(g_DebugFlags, kDebugFlagOverlay | kDebugFlagTextureGroups);
    Eval(Call("texturegroup_set_mode", {Bool(true)}));
    EXPECT_EQ(g_pTextureLoadManager->implicitLoading, 0);
    // The second argument was left out this time, and the earlier debug setting stays as it was.
    EXPECT_EQ(g_pTextureLoadManager->debug, 1);
    Eval(Call("texturegroup_set_mode", {Bool(true), Bool(false)}));
    // Switching the overlay off takes away only the texture-group bit; the general overlay bit
    // beside it stays set.
    EXPECT_EQ(g_DebugFlags, kDebugFlagOverlay);
    // The flags, the group list and the manager are global and not covered by the fixture's
    // TearDown, so they are put back here.
    g_DebugFlags = 0;
    g_TextureGroups.groups.clear();
    TextureLoadManager_Destroy();
}

// Sprite queries answer -1 (or "<undefined>", or 0) for a missing sprite and never raise.
TEST_F(ResourceBuiltins, SpriteQueries) {
    // Sprite 1 is 16 by 16 with its origin at (4, 4) and three frames. Placing it at index 1
    // leaves an empty sprite at index 0, which the table uses.
    CSprite* s = TestSprite(1, 16, 4, 2, 12, eSpriteCollision_Rectangle, 3);
    s->m_bboxMode = 2;
    // Set by hand as left, top, right, bottom. The fractions separate truncation from rounding:
    // 10.9 must read as 10 and 11.99 as 11.
    s->m_bbox = {1.5f, 2.0f, 10.9f, 11.99f};
    struct Case {
        std::string call;
        const char* result;
    } cases[] = {
        {Call("sprite_exists", {N(1)}), "number 1"},
        {Call("sprite_exists", {N(0)}), "number 1"},  // an empty sprite is still a sprite
        {Call("sprite_exists", {N(2)}), "number 0"},
        {Call("sprite_exists", {N(-1)}), "number 0"},
        {Call("sprite_get_name", {N(1)}), "string '__newsprite1'"},
        {Call("sprite_get_name", {N(9)}), "string '<undefined>'"},
        {Call("sprite_get_number", {N(1)}), "number 3"},
        {Call("sprite_get_width", {N(1)}), "number 16"},
        {Call("sprite_get_height", {N(1)}), "number 16"},
        {Call("sprite_get_xoffset", {N(1)}), "number 4"},
        {Call("sprite_get_yoffset", {N(1)}), "number 4"},
        {Call("sprite_get_bbox_mode", {N(1)}), "number 2"},
        {Call("sprite_get_bbox_left", {N(1)}), "number 1"},
        {Call("sprite_get_bbox_top", {N(1)}), "number 2"},
        {Call("sprite_get_bbox_right", {N(1)}), "number 10"},  // truncated, not rounded
        {Call("sprite_get_bbox_bottom", {N(1)}), "number 11"},
        {Call("sprite_get_number", {N(9)}), "number -1"},
        {Call("sprite_get_bbox_right", {N(-3)}), "number -1"},
        {Call("sprite_get_tpe", {N(1), N(0)}), "number 0"},
        {Call("sprite_set_cache_size_ext", {N(1), N(0), N(8)}), "number 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Describe(Eval(c.call)), c.result) << c.call;
    Sprite_ClearAll();
}

// Origin and box edits mark the boxes of every instance showing the sprite, active or not, even
// when the edit itself changes nothing.
TEST_F(ResourceBuiltins, SpriteEditsMarkInstanceBoxes) {
    CSprite* s = TestSprite(0, 16, 0, 0, 15, eSpriteCollision_Rectangle);
    // The instances are made in the current room, and the edits look for them there, so a room has
    // to be current first.
    Room_SetCurrent(Room_GetRoom(Room_Add()));
    const int type = Object_AddInternal();
    CInstance* shown = Run_Room->CreateInstanceAtDepth(0, 0, 0, type);
    CInstance* asleep = Run_Room->CreateInstanceAtDepth(0, 0, 0, type);
    CInstance* other = Run_Room->CreateInstanceAtDepth(0, 0, 0, type);
    shown->i_spriteindex = asleep->i_spriteindex = 0;
    // Sprite 1 does not exist. This instance is the control: an edit of sprite 0 must never mark
    // it.
    other->i_spriteindex = 1;
    asleep->Deactivate();
    // Gives one digit for each of shown, asleep and other, and clears the marks as it reads them,
    // so each call reports only what happened since the last one. "110" means both users of the
    // sprite were marked and the control was not.
    auto dirty = [&] {
        std::string marks;
        for (CInstance* i : {shown, asleep, other}) {
            marks += (i->m_Instflags & eInstanceFlag_BBoxDirty) ? '1' : '0';
            i->m_Instflags &= ~eInstanceFlag_BBoxDirty;
        }
        return marks;
    };
    // Drops the marks left from creating and setting up the instances.
    dirty();
    // Mode 0 keeps its box.
    Eval(Call("sprite_set_bbox", {N(0), N(1), N(2), N(3), N(4)}));
    // The given right edge of 3 is ignored and the old 15 stays, yet the instances are marked all
    // the same.
    EXPECT_EQ(s->m_bbox.right, 15.0f);
    EXPECT_EQ(dirty(), "110");
    // Mode 2 accepts a box from the caller, so the same call as before now takes effect.
    Eval(Call("sprite_set_bbox_mode", {N(0), N(2)}));
    Eval(Call("sprite_set_bbox", {N(0), N(1), N(2), N(3), N(4)}));
    EXPECT_EQ(s->m_bboxMode, 2);
    EXPECT_EQ(s->m_bbox.left, 1.0f);
    EXPECT_EQ(s->m_bbox.bottom, 4.0f);
    EXPECT_EQ(dirty(), "110");
    // The origin may lie outside the 16-pixel image and is stored unclamped. Seen from (20, -4)
    // the image runs from -20 to -4 across and from 4 to 20 down; the far corner is at the root of
    // 800, about 28.3, so the radius is 29.
    Eval(Call("sprite_set_offset", {N(0), N(20), N(-4)}));
    EXPECT_EQ(s->m_xOrigin, 20);
    EXPECT_EQ(s->m_yOrigin, -4);
    EXPECT_EQ(s->m_boundingRadius, 29);  // the far corner (-20, 20) from the new origin, rounded up
    EXPECT_EQ(dirty(), "110");
    // A missing sprite changes nothing and marks nothing.
    Eval(Call("sprite_set_offset", {N(1), N(3), N(3)}));
    EXPECT_EQ(dirty(), "000");
    // TearDown frees the rooms, so the current room is unset first and does not point at freed
    // memory.
    Room_SetCurrent(nullptr);
    Sprite_ClearAll();
}

TEST_F(ResourceBuiltins, SpriteCollisionMaskAndSpeed) {
    CSprite* s = TestSprite(0, 8, 0, 0, 7, eSpriteCollision_Precise);
    // Full-image box, rectangle kind: no longer precise.
    Eval(Call("sprite_collision_mask", {N(0), Bool(false), N(1), N(0), N(0), N(0), N(0), N(1), N(0)}));
    // The four zeros given as a box do not count in mode 1: the box becomes the whole 8-pixel
    // image, with its right edge at 7.
    EXPECT_FALSE(s->m_precise);
    EXPECT_EQ(s->m_bboxMode, 1);
    EXPECT_EQ(s->m_bbox.right, 7.0f);
    // Mode 2 takes the box as given, (1, 2) to (5, 6), and kind 0 makes the sprite precise again.
    Eval(Call("sprite_collision_mask", {N(0), Bool(false), N(2), N(1), N(2), N(5), N(6), N(0), N(0)}));
    EXPECT_TRUE(s->m_precise);
    EXPECT_EQ(s->m_bbox.left, 1.0f);
    EXPECT_EQ(s->m_bbox.bottom, 6.0f);
    // The kind is changed by hand, since only the refusal matters here. A vector sprite raises an
    // error, while a missing one just gives undefined.
    s->m_kind = eSpriteKind_Vector;
    EXPECT_EQ(ErrorOf(Call("sprite_collision_mask", {N(0), Bool(false), N(1), N(0), N(0), N(0), N(0), N(1), N(0)})),
              "sprite_collision_mask: not supported for vector sprites");
    // A missing sprite is refused quietly.
    EXPECT_EQ(Describe(Eval(Call("sprite_collision_mask", {N(4), Bool(false), N(1), N(0), N(0), N(0), N(0), N(1), N(0)}))),
              "undefined");

    Eval(Call("sprite_set_speed", {N(0), N(12.5), N(1)}));
    EXPECT_EQ(NumberOf(Call("sprite_get_speed", {N(0)})), 12.5);
    EXPECT_EQ(NumberOf(Call("sprite_get_speed_type", {N(0)})), 1);
    ::testing::internal::CaptureStdout();
    // Reading and writing the speed of a missing sprite each print one line and neither raises, so
    // the output holds the same line twice.
    EXPECT_EQ(NumberOf(Call("sprite_get_speed", {N(7)})), -1);
    Eval(Call("sprite_set_speed", {N(7), N(1), N(0)}));
    EXPECT_EQ(Printed(), "Sprite id 7 not found\nSprite id 7 not found\n");
    // An attached sequence holds the speed: reads come from it, writes go to both.
    auto* sequence = new CSequence();
    ObjectContainer_Add(sequence);
    sequence->m_playbackSpeed = 24;
    s->m_sequence = sequence;
    // The sprite's own fields still hold 12.5 and type 1, so 24 and 0 can only come from the
    // sequence.
    EXPECT_EQ(NumberOf(Call("sprite_get_speed", {N(0)})), 24);
    EXPECT_EQ(NumberOf(Call("sprite_get_speed_type", {N(0)})), 0);
    Eval(Call("sprite_set_speed", {N(0), N(6), N(1)}));
    EXPECT_EQ(sequence->m_playbackSpeed, 6);
    EXPECT_EQ(sequence->m_playbackSpeedType, 1);
    // The sprite's own speed follows the write too, so it would not fall back to an old value
    // without the sequence.
    EXPECT_EQ(s->m_playbackSpeed, 6);
    Sprite_ClearAll();

    // Sequences are assets of kind 11 for the name lookups.
    CSequence* named = CreateSequence();
    CTrackKeyBase::SetText(named->m_name, "seq_intro");
    EXPECT_EQ(NumberOf(Call("asset_get_index", {Str("seq_intro")})), named->m_index);
    EXPECT_EQ(NumberOf(Call("asset_get_type", {Str("seq_intro")})), AssetKind_Sequence);
    EXPECT_STREQ(Asset_GetName(named->m_index, AssetKind_Sequence), "seq_intro");
    // The fixture does not clear sequences, so the named one is removed here, before another test
    // could find it.
    Sequence_ShutDown();
}

// Texture values from scripts are only used as what the texture table says they are: a forged
// number is no texture. Ready means the page's own texture has its GPU copy.
TEST_F(ResourceBuiltins, TexturePagesAndSprites) {
    TextureLoadManager_Create();
    std::vector<std::uint8_t> pixels(4 * 4 * 4, 0xFF);
    const int page = Texture_CreateFromImageData(4, 4, pixels.data(), int(pixels.size()));
    // The last field names the page. The entry is a local registered by its address, so the
    // texture table has to be emptied before the test returns.
    STexturePageEntry entry{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, std::int16_t(page)};
    Texture_RegisterEntry(&entry);
    // Equal in content but at another address: a lookup that compared contents would take it for
    // the real one.
    STexturePageEntry forged = entry;  // never registered
    STextureGroup group;
    group.name = "grp";
    group.textures = {page};
    g_TextureGroups.groups.push_back(group);
    const std::string id = N(page);
    const auto ready = [this](const std::string& value) { return NumberOf(Call("texture_is_ready", {value})); };
    // Starts from a known state: without its GPU copy the page is not ready, whether asked by
    // number or through its group.
    Eval(Call("texture_flush", {Str("grp")}));
    EXPECT_EQ(ready(id), 0);
    EXPECT_EQ(ready(Str("grp")), 0);
    // The -1 does not mean failure: the table below finds the page ready right after it.
    EXPECT_EQ(NumberOf(Call("texture_prefetch", {id})), -1);
    // Only the page itself and the group that lists it are ready. Numbers that are no page and a
    // name that is no group answer 0; the last one also prints a line, which is checked further
    // down.
    struct Case {
        std::string value;
        double ready;
    } cases[] = {
        {id, 1}, {Str("grp"), 1}, {N(page + 5), 0}, {N(-1), 0}, {N(123456789), 0}, {Str("none"), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ready(c.value), c.ready) << c.value;
    Eval(Call("texture_flush", {id}));
    // The group has just this one page, so flushing the page by number makes the group unready
    // too.
    EXPECT_EQ(ready(Str("grp")), 0);

    // A sprite whose frames are a registered entry and a forged one naming another page: only
    // the real entry's page moves.
    const int other = Texture_CreateFromImageData(4, 4, pixels.data(), int(pixels.size()));
    // The forged entry names a real page, so if it were trusted that page would become ready. A
    // harmless number would hide the mistake.
    forged.texture = std::int16_t(other);
    CSprite* s = TestSprite(0, 4, 0, 0, 3, eSpriteCollision_Rectangle, 2);
    // One pointer per frame, both to locals of this test, so the sprite must be cleared before
    // they go out of scope.
    s->m_tpe = new STexturePageEntry*[2]{&entry, &forged};
    EXPECT_EQ(NumberOf(Call("sprite_prefetch", {N(0)})), 0);
    EXPECT_EQ(ready(id), 1);
    EXPECT_EQ(ready(N(other)), 0);
    EXPECT_EQ(NumberOf(Call("sprite_flush", {N(0)})), 0);
    EXPECT_EQ(ready(id), 0);

    TestSprite(1, 4, 0, 0, 3, eSpriteCollision_Rectangle)->m_kind = eSpriteKind_Vector;
    // A missing sprite is only reported and the result stays 0; a vector sprite gives -1. In the
    // list 9, 1, 0 the walk prints a line for 9, prints another for the vector sprite 1 and ends
    // there. In the list 9, 0 it gets through and returns 0.
    struct PrintCase {
        std::string call;
        double result;
        const char* line;
    } printCases[] = {
        {Call("sprite_flush", {N(5)}), 0, "sprite_flush: Sprite id 5 not found\n"},
        {Call("sprite_prefetch", {N(1)}), -1, "sprite_prefetch: not supported for vector sprites (sprite id 1)\n"},
        {Call("sprite_flush_multi", {N(0)}), -1, "sprite_flush_multi: parameter should be array of sprite indices\n"},
        // The walk goes past a missing sprite and stops at a vector one.
        {Call("sprite_prefetch_multi", {ArrayArg({RValue_Number(9), RValue_Number(1), RValue_Number(0)})}), -1,
         "sprite_prefetch_multi: Sprite id 9 not found\n"
         "sprite_prefetch_multi: not supported for vector sprites (sprite id 1)\n"},
        {Call("sprite_prefetch_multi", {ArrayArg({RValue_Number(9), RValue_Number(0)})}), 0,
         "sprite_prefetch_multi: Sprite id 9 not found\n"},
        {Call("texture_prefetch", {Str("none")}), -1, "texture_prefetch(): Texture group none not found\n"},
        {Call("texture_is_ready", {Str("none")}), 0, "texture_is_ready(): Texture group none not found\n"},
    };
    // Each case has its own capture, so a line printed by one call can't satisfy the next.
    for (const PrintCase& p : printCases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(NumberOf(p.call), p.result) << p.call;
        EXPECT_EQ(Printed(), p.line) << p.call;
    }
    Eval(Call("texture_debug_messages", {N(2)}));
    EXPECT_EQ(g_TextureDebug.level, 2);
    // The debug level is global too; without this reset later tests would run with level 2.
    g_TextureDebug = STextureDebugState{};
    // Sprites go before the texture table and the manager last, so nothing is left pointing at a
    // page that is already freed.
    Sprite_ClearAll();
    g_TextureGroups.groups.clear();
    Texture_FreeAll();
    TextureLoadManager_Destroy();
}

// A skeleton sprite's textures are its atlas pages: each page with a texture moves, a page
// without one is named; the result stays -1.
TEST_F(ResourceBuiltins, SkeletonSpritesMoveTheirAtlasPages) {
    TextureLoadManager_Create();
    const std::vector<std::uint8_t> white(4 * 4 * 4, 0xFF);
    // The second page's image does not decode, so it has no texture.
    const std::vector<std::uint8_t> payload = databuild::SkeletonPayload(
        3, R"({"bones": [{"name": "root"}], "slots": [], "skins": [], "animations": {}})",
        "\nrig.png\nsize: 4,4\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
        "body\n  xy: 0, 0\n  size: 4, 4\n"
        "\nrig2.png\nsize: 4,4\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
        "arm\n  xy: 0, 0\n  size: 4, 4\n",
        {{4, 4, imagefix::EncodePNGRGBA(white.data(), 4, 4)}, {4, 4, {1, 2, 3}}});
    // The data and its layout are locals of the test, so they stay in place for as long as the
    // sprite loaded from them is used.
    std::vector<std::uint8_t> bytes;
    databuild::Layout layout;
    std::string why;
    ASSERT_TRUE(skeltest::LoadSkeletonSprite(payload, bytes, layout, &why)) << why;
    const CSkeletonSprite* skeleton = Sprite_Data(0)->m_skeleton;
    // The checks from here on are ASSERTs because the cases need all of it: a valid skeleton, two
    // pages, a texture for the first and none for the second, whose three bytes are no image.
    ASSERT_TRUE(skeleton && skeleton->IsValid());
    ASSERT_EQ(skeleton->GetAtlasCount(), 2);
    const int page = skeleton->GetAtlasTexture(0);
    ASSERT_GE(page, 0);
    ASSERT_EQ(skeleton->GetAtlasTexture(1), -1);
    // Sprite 1 is only marked as a skeleton and has no data, for the "does not have skeleton"
    // line.
    TestSprite(1, 4, 0, 0, 3, eSpriteCollision_Rectangle)->m_kind = eSpriteKind_Skeleton;  // no skeleton data
    const auto ready = [this, page] { return NumberOf(Call("texture_is_ready", {N(page)})); };
    // The cases build on each other: each starts from the readiness the one before left, going 0,
    // 1, 0, 1. The last fails before it touches a page, so the value stays 1. A single sprite
    // gives -1 but a list gives 0, with the same lines printed for each sprite.
    struct Case {
        std::string call;
        double result;
        double ready;  // of the first page afterwards
        const char* line;
    } const cases[] = {
        {Call("sprite_flush", {N(0)}), -1, 0, "sprite_flush: spine sprite atlas texture not valid (sprite id 0)\n"},
        {Call("sprite_prefetch", {N(0)}), -1, 1,
         "sprite_prefetch: spine sprite atlas texture not valid (sprite id 0)\n"},
        {Call("sprite_flush_multi", {ArrayArg({RValue_Number(0), RValue_Number(1)})}), 0, 0,
         "sprite_flush_multi: spine sprite atlas texture not valid (sprite id 0)\n"
         "sprite_flush_multi: spine sprite does not have skeleton (sprite id 1)\n"},
        {Call("sprite_prefetch_multi", {ArrayArg({RValue_Number(0)})}), 0, 1,
         "sprite_prefetch_multi: spine sprite atlas texture not valid (sprite id 0)\n"},
        {Call("sprite_prefetch", {N(1)}), -1, 1, "sprite_prefetch: spine sprite does not have skeleton (sprite id 1)\n"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(NumberOf(c.call), c.result) << c.call;
        EXPECT_EQ(Printed(), c.line) << c.call;
        EXPECT_EQ(ready(), c.ready) << c.call;
    }
    Sprite_ClearAll();
    Texture_FreeAll();
    TextureLoadManager_Destroy();
}

// Sprites come after objects in the lookup order, and backgrounds after sprites, as tile sets in
// layer games.
TEST_F(ResourceBuiltins, LookupFindsSpritesAndBackgrounds) {
    // Sprite 0 will share its name with background 0, and sprite 1 with object 0. The object case
    // tells the two apart by index as well, as it must give 0 and not 1.
    TestSprite(0, 4, 0, 0, 3, eSpriteCollision_Rectangle);
    TestSprite(1, 4, 0, 0, 3, eSpriteCollision_Rectangle);
    Object_Find(Object_AddInternal())->SetName("__newsprite1");
    g_BackgroundTable.backgrounds.push_back(new CBackground());
    // Backgrounds and their names are two lists matched by position, so each push to one needs a
    // push to the other.
    g_BackgroundTable.names.push_back("__newsprite0");  // a sprite's name too
    g_BackgroundTable.backgrounds.push_back(new CBackground());
    g_BackgroundTable.names.push_back("bg");
    // "__newsprite0" stays a sprite, kind 1, although a background has the name too. "bg" keeps
    // index 1 in both modes; only its kind changes, 9 in layer mode and 4 without.
    struct Case {
        const char* name;
        bool layerMode;
        double index;
        double kind;
    } cases[] = {
        {"__newsprite0", true, 0, 1}, {"__newsprite1", true, 0, 0}, {"bg", true, 1, 9}, {"bg", false, 1, 4},
    };
    for (const Case& c : cases) {
        // The mode is switched without registering again: the lookup reads it at each call, and
        // both lookup builtins exist in either mode.
        g_InstanceSettings.layerMode = c.layerMode;
        EXPECT_EQ(NumberOf(Call("asset_get_index", {Str(c.name)})), c.index) << c.name;
        EXPECT_EQ(NumberOf(Call("asset_get_type", {Str(c.name)})), c.kind) << c.name;
    }
    g_InstanceSettings.layerMode = true;
    EXPECT_STREQ(Asset_GetName(0, AssetKind_Sprite), "__newsprite0");
    EXPECT_STREQ(Asset_GetName(1, AssetKind_Tileset), "bg");
    // An index past the last sprite gives a null pointer, not a placeholder text like the one
    // sprite_get_name returns.
    EXPECT_EQ(Asset_GetName(2, AssetKind_Sprite), nullptr);
    Sprite_ClearAll();
    Background_FreeAll();
}


// --- nine-slice settings ------------------------------------------------------------------------

RValue ObjectValue(QVObjectBase* object) {
    // Put together from the bare pointer and the kind; nothing here takes a hold on the object, so
    // the caller must keep it alive.
    RValue v = RValue_Undefined();
    v.pObj = object;
    v.kind = eRValueKind_object;
    return v;
}

// The settings object's properties: conversions, which writes make the mesh stale, the checks
// of "tilemode" and the refusal of an index on the other properties.
TEST_F(ResourceBuiltins, NineSlicePropertiesConvertAndCheck) {
    const RValue& made = Eval(Call("sprite_nineslice_create"));
    ASSERT_EQ(RValue_Kind(made), eRValueKind_object);
    // The kind has to be checked before the cast below, which does no check of its own.
    ASSERT_EQ(made.pObj->m_kind, OBJECT_KIND_NINESLICE);
    // The pointer is taken out at once, because the result is only a reference and many more
    // expressions are run after it.
    auto* n = static_cast<CNineSliceData*>(made.pObj);
    const RValue obj = ObjectValue(n);
    Value(obj);  // held by the harness: the object outlives the runs below
    EXPECT_STREQ(n->m_className, "NineSlice");
    EXPECT_STREQ(n->m_prototype->m_className, "NineSlicePrototype");

    // Defaults.
    for (const char* name : {"left", "top", "right", "bottom", "enabled"})
        EXPECT_EQ(Describe(Eval(ReadMember(obj, name))), "number 0") << name;
    EXPECT_EQ(ArrayOfCall(ReadMember(obj, "tilemode")), "[number 0, number 0, number 0, number 0, number 0]");

    // The edges become whole numbers by truncation, 7.9 to 7, also from text, and may be negative.
    // "enabled" becomes a truth value: 2 reads as 1, but 0.25 reads as 0, so not every non-zero
    // number counts as on. It does not change the mesh's shape, so it leaves the mesh alone.
    struct Write {
        const char* name;
        std::string value;
        const char* read;  // the property read back
        bool staleMesh;
    } writes[] = {
        {"left", N(7.9), "number 7", true},
        {"top", Str("3"), "number 3", true},
        {"right", N(-2), "number -2", true},
        {"bottom", N(4), "number 4", true},
        {"enabled", N(2), "number 1", false},
        {"enabled", N(0.25), "number 0", false},
    };
    for (const Write& w : writes) {
        // Cleared before each write, so that a mark left by an earlier row can't pass for one made
        // by this row.
        n->m_mesh.dirty = false;
        Eval(WriteMember(obj, w.name, w.value));
        EXPECT_EQ(Describe(Eval(ReadMember(obj, w.name))), w.read) << w.name;
        EXPECT_EQ(n->m_mesh.dirty, w.staleMesh) << w.name;
    }
    EXPECT_EQ(n->m_left, 7);
    EXPECT_EQ(n->m_top, 3);

    // A whole array: out-of-range modes become stretch with one line each; a longer array gives
    // its first five.
    ::testing::internal::CaptureStdout();
    n->m_mesh.dirty = false;
    // Valid modes run from 0 to 4. The 7 becomes 0, stretch, with a single line printed, and its
    // neighbours are kept as given.
    Eval(WriteMember(obj, "tilemode", ArrayArg({RValue_Number(1), RValue_Number(2), RValue_Number(7),
                                                 RValue_Number(0), RValue_Number(4)})));
    EXPECT_EQ(Printed(), "Invalid mode (7) passed to tilemode property in nineslice, defaulting to stretch mode\n");
    EXPECT_TRUE(n->m_mesh.dirty);
    EXPECT_EQ(ArrayOfCall(ReadMember(obj, "tilemode")), "[number 1, number 2, number 0, number 0, number 4]");
    // Six values: the ninth-looking extra at the end is dropped without a complaint, and the first
    // five replace the whole earlier set.
    Eval(WriteMember(obj, "tilemode", ArrayArg({RValue_Number(4), RValue_Number(3), RValue_Number(2),
                                                 RValue_Number(1), RValue_Number(0), RValue_Number(9)})));
    EXPECT_EQ(ArrayOfCall(ReadMember(obj, "tilemode")), "[number 4, number 3, number 2, number 1, number 0]");
    // One element is stored as given, without a check; a plain value is ignored.
    ::testing::internal::CaptureStdout();
    Eval(WriteElement(obj, "tilemode", 2, N(7)));
    Eval(WriteMember(obj, "tilemode", N(3)));
    EXPECT_EQ(Printed(), "");
    // The unchecked 7 is still there to be read back, and the refusals below rely on it as part of
    // the state they must preserve.
    EXPECT_EQ(Describe(Eval(ReadElement(obj, "tilemode", 2))), "number 7");
    EXPECT_EQ(Describe(Eval(ReadElement(obj, "tilemode", 4))), "number 0");

    // Each read is a new array: changing it leaves the settings alone.
    RValue first = RValue_Undefined();
    // The first array is copied into a value of its own, so that it is still alive when the second
    // read runs and their addresses can be compared.
    RValue_Copy(&first, &Eval(ReadMember(obj, "tilemode")));
    const RValue& second = Eval(ReadMember(obj, "tilemode"));
    ASSERT_EQ(RValue_Kind(first), eRValueKind_array);
    EXPECT_NE(first.pArray, second.pArray);
    // Writes straight into the array that was read. If it were the settings' own storage, the mode
    // below would be 3 and not 4.
    first.pArray->m_elements[0] = RValue_Number(3);
    EXPECT_EQ(n->m_tileModes[0], 4);
    RValue_MakeUndefined(&first);

    // Only "tilemode" can be indexed, and only from 0 to 4. A whole array needs at least five
    // elements; a shorter one is refused outright and not filled up.
    struct Refusal {
        std::string program;
        const char* message;
    } refusals[] = {
        {ReadElement(obj, "left", 0), "trying to index a property which is not an array"},
        {WriteElement(obj, "enabled", 1, N(1)), "trying to index a property which is not an array"},
        {ReadElement(obj, "tilemode", 5), "trying to access index 5 from an array with 5 elements"},
        {WriteElement(obj, "tilemode", -1, N(1)), "trying to access index -1 from an array with 5 elements"},
        {WriteMember(obj, "tilemode", ArrayArg({RValue_Number(1), RValue_Number(2)})),
         "Array passed to tilemode property is too small - should have 5 elements"},
        {WriteMember(obj, "tilemode", ArrayArg({})),
         "Array passed to tilemode property is too small - should have 5 elements"},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(ErrorOf(r.program), r.message) << r.program;
    // A refused write keeps every mode.
    EXPECT_EQ(ArrayOfCall(ReadMember(obj, "tilemode")), "[number 4, number 3, number 7, number 1, number 0]");
}

// Getting attaches fresh settings once; setting attaches, shares and detaches; bad calls are
// refused with the builtins' own words.
TEST_F(ResourceBuiltins, NineSliceBuiltinsAttachShareAndDetach) {
    CSprite* a = TestSprite(0, 8, 0, 0, 7, eSpriteCollision_Rectangle);
    CSprite* b = TestSprite(1, 8, 0, 0, 7, eSpriteCollision_Rectangle);
    ASSERT_EQ(a->m_nineSlice, nullptr);
    // A sprite has no settings until they are first asked for; this call makes and attaches them.
    // The result is copied, so it can be compared after later calls.
    const RValue got = Eval(Call("sprite_get_nineslice", {N(0)}));
    ASSERT_EQ(RValue_Kind(got), eRValueKind_object);
    EXPECT_EQ(got.pObj, a->m_nineSlice);
    // The proxy comes with the settings and goes with them: it is set here and null again once the
    // settings are detached.
    EXPECT_NE(a->m_gcProxy, nullptr);
    EXPECT_EQ(Eval(Call("sprite_get_nineslice", {N(0)})).pObj, got.pObj);  // the same one again

    // Shared by two sprites: a write through one is seen by the other.
    Eval(Call("sprite_set_nineslice", {N(1), Value(got)}));
    // Both sprites hold the same object, not a copy, which is why the single write to "enabled"
    // below turns both on.
    EXPECT_EQ(b->m_nineSlice, a->m_nineSlice);
    Eval(WriteMember(got, "enabled", N(1)));
    EXPECT_TRUE(a->NineSliceOn());
    EXPECT_TRUE(b->NineSliceOn());

    RValue plain = RValue_Undefined();
    // An object of the wrong kind: it gets past a test for "is an object" and must fail the test
    // for settings.
    JS_NewObject(&plain);
    const std::string notSettings = Value(plain);
    RValue_MakeUndefined(&plain);
    ::testing::internal::CaptureStdout();
    // The underscore keeps the type from hiding the Call() function, which the rows below need.
    struct Call_ {
        std::string call;
        const char* result;
    } calls[] = {
        {Call("sprite_set_nineslice", {N(1), N(5)}), "number -1"},
        {Call("sprite_set_nineslice", {N(1), notSettings}), "number -1"},
        {Call("sprite_get_nineslice", {N(9)}), "number -1"},
        {Call("sprite_set_nineslice", {N(9), N(-1)}), "number -1"},
        {Call("sprite_set_nineslice", {N(1), N(-1)}), "number -1"},
    };
    // Every row answers -1, even the last one, which succeeds. Only the printed lines and the
    // sprite's state tell success from refusal, and the detach prints nothing.
    for (const Call_& c : calls) EXPECT_EQ(Describe(Eval(c.call)), c.result) << c.call;
    EXPECT_EQ(Printed(),
              "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n"
              "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n"
              "Sprite id 9 not found\nSprite id 9 not found\n");
    // -1 detached the second sprite only.
    EXPECT_EQ(b->m_nineSlice, nullptr);
    EXPECT_EQ(b->m_gcProxy, nullptr);
    // The settings were shared, so taking them off the second sprite must not remove them from the
    // first.
    EXPECT_EQ(a->m_nineSlice, got.pObj);

    // A wrong number of arguments raises an error, while a wrong value or a missing sprite only
    // prints a line.
    EXPECT_EQ(ErrorOf(Call("sprite_get_nineslice", {N(0), N(1)})),
              "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    EXPECT_EQ(ErrorOf(Call("sprite_set_nineslice", {N(0)})),
              "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    // A new object belongs to no sprite.
    const RValue& fresh = Eval(Call("sprite_nineslice_create"));
    EXPECT_NE(fresh.pObj, a->m_nineSlice);
    Sprite_ClearAll();
}

}  // namespace
