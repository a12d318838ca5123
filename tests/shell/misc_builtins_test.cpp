// The misc group's registration order, the game speed and the debug builtins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarnith/foundation/debug_flags.h"
#include "zarnith/shell/builtin_groups.h"
#include "zarnith/shell/frame_timer.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/objects/motion_planning.h"
#include "zarnith/objects/path.h"
#include "zarnith/objects/timeline.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/shell/misc_builtins.h"
#include "zarnith/sequences/time_sources.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/variable_access.h"

namespace {

// Registers the misc builtins through the launch wiring, then calls them by name through the
// function table and checks their results and side effects. Register rebuilds the table for one of
// the two game modes and has to run before Run, which looks builtins up there. The builtins act on
// globals such as the frame timer, the collector settings and the resource tables, so TearDown
// resets some of them and the debug test frees what it created.
struct Name {
    const char* name;
    // Compared with the registered count as it stands. -1 goes with builtins that take a varying
    // number of arguments, such as debug_event, called below with one and with two.
    int argc;
};

// The whole group of a layer-mode game, in order.
const Name kOrder[] = {
    {"event_inherited", 0}, {"event_perform", 2}, {"event_perform_async", 2}, {"event_user", 1},
    {"event_perform_object", 3}, {"external_define", -1}, {"external_call", -1}, {"external_free", 1},
    {"window_handle", 0}, {"window_device", 0}, {"show_debug_message", 1}, {"show_debug_overlay", 1},
    {"debug_event", -1}, {"debug_get_callstack", -1}, {"gif_open", -1}, {"gif_add_surface", 3}, {"gif_save", 2},
    {"gif_save_buffer", 1}, {"alarm_set", 2}, {"alarm_get", 1}, {"variable_global_exists", 1},
    {"variable_global_get", 1}, {"variable_global_set", 2}, {"variable_instance_exists", 2},
    {"variable_struct_exists", 2}, {"variable_instance_get", 2}, {"variable_struct_get", 2},
    {"variable_instance_set", 3}, {"variable_struct_set", 3}, {"variable_struct_set_pre", 3},
    {"variable_struct_set_post", 3}, {"variable_instance_get_names", 1}, {"variable_struct_get_names", 1},
    {"variable_instance_names_count", 1}, {"variable_struct_names_count", 1}, {"variable_struct_remove", 2},
    {"gc_collect", 0}, {"gc_enable", 1}, {"gc_is_enabled", 0}, {"gc_target_frame_time", 1},
    {"gc_get_target_frame_time", 1}, {"gc_get_stats", 0}, {"clipboard_has_text", 0}, {"clipboard_set_text", 1},
    {"clipboard_get_text", 0}, {"date_current_datetime", 0}, {"date_create_datetime", 6},
    {"date_valid_datetime", 6}, {"date_inc_year", 2}, {"date_inc_month", 2}, {"date_inc_week", 2},
    {"date_inc_day", 2}, {"date_inc_hour", 2}, {"date_inc_minute", 2}, {"date_inc_second", 2},
    {"date_get_year", 1}, {"date_get_month", 1}, {"date_get_week", 1}, {"date_get_day", 1}, {"date_get_hour", 1},
    {"date_get_minute", 1}, {"date_get_second", 1}, {"date_get_weekday", 1}, {"date_get_day_of_year", 1},
    {"date_get_hour_of_year", 1}, {"date_get_minute_of_year", 1}, {"date_get_second_of_year", 1},
    {"date_second_span", 2}, {"date_minute_span", 2}, {"date_hour_span", 2}, {"date_day_span", 2},
    {"date_week_span", 2}, {"date_month_span", 2}, {"date_year_span", 2}, {"date_compare_datetime", 2},
    {"date_compare_date", 2}, {"date_compare_time", 2}, {"date_date_of", 1}, {"date_time_of", 1},
    {"date_datetime_string", 1}, {"date_date_string", 1}, {"date_time_string", 1}, {"date_days_in_month", 1},
    {"date_days_in_year", 1}, {"date_leap_year", 1}, {"date_is_today", 1}, {"date_set_timezone", 1},
    {"date_get_timezone", 0}, {"game_set_speed", 2}, {"game_get_speed", 2}, {"extension_exists", 1},
    {"extension_get_option_count", 1}, {"extension_get_option_names", 1}, {"extension_get_option_value", 2},
    {"extension_get_options", 1},
};
// Catches a row lost or doubled while editing. Ten of the 95 start with "gif_" or "gc_", which
// leaves 85 outside layer mode.
static_assert(sizeof(kOrder) / sizeof(kOrder[0]) == 95);

// rfind with position 0 can match only at the start, so this is a prefix test: "gc_enable" passes,
// "game_get_speed" does not.
bool LayerModeOnly(const std::string& name) { return name.rfind("gif_", 0) == 0 || name.rfind("gc_", 0) == 0; }

struct MiscGroup : ::testing::Test {
    // Clears both tables first, so one test can call it twice with different modes. The header is
    // set before the services and functions are installed, because the names registered depend on
    // it.
    void Register(bool layerMode) {
        BuiltinGroups_Clear();
        Function_Free();
        g_GameHeader.majorVersion2 = layerMode;
        Launch_InstallServices();
        InitZELFunctions();
    }
    void TearDown() override {
        Function_Free();
        BuiltinGroups_Clear();
        g_GameHeader = SGameHeader{};
        g_FrameTimer.SetRate(0);
        g_GCSettings = SGCSettings{};
    }
    // Calls the implementation directly with null instances, so the registered argc is not checked
    // against args. The name must be registered, since the lookup's answer goes straight to
    // Function_Entry. The arguments are released after the call; the result is left to the caller.
    static RValue Run(const char* name, std::vector<RValue> args) {
        RValue result = RValue_Undefined();
        Function_Entry(Function_FindBuiltin(name))->function(result, nullptr, nullptr, static_cast<int>(args.size()),
                                                             args.data());
        for (RValue& a : args) RValue_MakeUndefined(&a);
        return result;
    }
    // The string made here is released by Run once it has been passed as an argument.
    static RValue Text(const char* text) {
        RValue v = RValue_Undefined();
        RValue_CreateString(&v, text);
        return v;
    }
};

TEST_F(MiscGroup, RegistersItsNamesInOrder) {
    for (bool layerMode : {true, false}) {
        Register(layerMode);
        // Only the first name is looked up; the others must follow at consecutive indexes, which
        // is what proves the order.
        int at = Function_FindBuiltin("event_inherited");
        ASSERT_GE(at, 0);
        for (const Name& n : kOrder) {
            // A skipped name does not advance the index, so it must leave no gap: outside layer
            // mode "alarm_set" comes directly after "debug_get_callstack".
            if (!layerMode && LayerModeOnly(n.name)) {
                EXPECT_LT(Function_FindBuiltin(n.name), 0) << n.name;
                continue;
            }
            const SBuiltinFunction* entry = Function_Entry(at++);
            ASSERT_NE(entry, nullptr);
            EXPECT_STREQ(entry->name, n.name);
            EXPECT_EQ(entry->argc, n.argc) << n.name;
        }
    }
    // Each struct builtin shares the instance builtin's implementation.
    const auto fn = [](const char* name) { return Function_Entry(Function_FindBuiltin(name))->function; };
    // Equal function pointers mean that a change to one builtin's behaviour reaches the other as
    // well.
    EXPECT_EQ(fn("variable_instance_get"), fn("variable_struct_get"));
    EXPECT_EQ(fn("variable_instance_names_count"), fn("variable_struct_names_count"));
}

TEST_F(MiscGroup, GameSpeedInBothUnits) {
    Register(true);
    g_FrameTimer.SetRate(0);
    // Unit 0 is steps per second and unit 1 microseconds per step. A rate of 0 reads as 0 in both,
    // although 1000000 / 0 has no finite value.
    EXPECT_EQ(Run("game_get_speed", {RValue_Number(0)}).val, 0);
    EXPECT_EQ(Run("game_get_speed", {RValue_Number(1)}).val, 0);
    // 16666 microseconds become a rate of 1000000 / 16666, about 60.0024. Reading it back divides
    // again, hence the tolerances.
    Run("game_set_speed", {RValue_Number(16666), RValue_Number(1)});
    EXPECT_NEAR(Run("game_get_speed", {RValue_Number(1)}).val, 16666, 1e-6);
    EXPECT_NEAR(Run("game_get_speed", {RValue_Number(0)}).val, 1000000.0 / 16666, 1e-9);
    Run("game_set_speed", {RValue_Number(30), RValue_Number(2)});  // no such unit: unchanged
    EXPECT_NEAR(g_FrameTimer.GetFixedRate(), 1000000.0 / 16666, 1e-9);
    Run("game_set_speed", {RValue_Number(60), RValue_Number(0)});
    EXPECT_EQ(g_FrameTimer.GetFixedRate(), 60);
    // Zero microseconds means a rate of 0, not an infinite one.
    Run("game_set_speed", {RValue_Number(0), RValue_Number(1)});
    EXPECT_EQ(g_FrameTimer.GetFixedRate(), 0);
    // A known rate, so that the refused negative speed can be seen to leave it alone.
    Run("game_set_speed", {RValue_Number(60), RValue_Number(0)});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The error may leave the builtin as an exception. It is swallowed here so that the captured
    // text and the unchanged rate can still be checked.
    try {
        Run("game_set_speed", {RValue_Number(-1), RValue_Number(0)});
    } catch (...) {
    }
    const std::string shown = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("game_set_speed() - game time can't run backwards"), std::string::npos) << shown;
    EXPECT_EQ(g_FrameTimer.GetFixedRate(), 60);
}

TEST_F(MiscGroup, DebugEventCommands) {
    Register(true);
    g_pGlobal = RValue_NewStruct();
    // Gives null for a missing member, so a test that asserts on it first fails cleanly instead of
    // reading through null.
    const auto member = [](const RValue& v, const char* name) { return QVObjectBase_FindByName(v.pObj, name); };

    // The capture only keeps the dump out of the test's own output; its text is dropped.
    testing::internal::CaptureStdout();
    RValue dump = Run("debug_event", {Text("DumpMe"), RValue_Number(1)});
    testing::internal::GetCapturedStdout();
    ASSERT_NE(member(dump, "totalUsed"), nullptr);
    EXPECT_EQ(RValue_Kind(*member(dump, "totalUsed")), eRValueKind_int64);

    // Off comes before On, so each expectation needs its command to have worked, whatever the
    // starting value; the bad-reference pair below follows the same pattern.
    Run("debug_event", {Text("MultithreadGCOf")});
    EXPECT_FALSE(g_GCSettings.m_useThread);
    Run("debug_event", {Text("MultithreadGCOn")});
    EXPECT_TRUE(g_GCSettings.m_useThread);
    Run("debug_event", {Text("VMBadRefsIgnore")});
    EXPECT_TRUE(g_VMBadRefsIgnore);
    Run("debug_event", {Text("VMBadRefsCrash")});
    EXPECT_FALSE(g_VMBadRefsIgnore);

    Particle_ClearAll();
    ParticleType_Create();
    ParticleType_Create();
    const std::int32_t emitting = ParticleSystem_Create(-1, true);
    // The emitter count is not assumed to be 0 after the clear: the test expects one more than
    // this value and restores it later.
    const std::int32_t savedEmitters = g_Particles.emitterCount;
    ParticleEmitter_Create(emitting);
    SFunctionRegistryHooks registry;  // callbacks resolve through the builtin table
    registry.m_builtinCount = Function_Count;
    Function_SetRegistryHooks(registry);
    TimeSource_FreeAll();
    const RValue callback = RValue_Number(Function_FindBuiltin("debug_event"));
    // One source under each of two roots. The expected total of 2 shows that both roots are
    // searched and that the roots themselves are not counted.
    TimeSource_GlobalRoot()->CreateChild(1, 0, callback, nullptr, 1, 1);
    TimeSource_CallLaterRoot()->CreateCallLater(1, 0, callback, false);
    // Three timeline slots, the last one emptied by a deletion: two timelines.
    TimeLine_Free();
    for (int i = 0; i < 3; ++i) TimeLine_Add();
    TimeLine_Delete(1);
    // Every table with entries counts them.
    Sprite_AddEmpty();
    Path_Add();
    Room_Add();
    const std::int32_t grid = MPGrid_Create(0, 0, 2, 2, 8, 8);
    testing::internal::CaptureStdout();
    // With the second argument 1 the counts come back as a struct and nothing is printed; without
    // it, further down, they are printed as text.
    RValue counts = Run("debug_event", {Text("ResourceCounts"), RValue_Number(1)});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(member(counts, "listCount"), nullptr);
    ASSERT_NE(member(counts, "timelineCount"), nullptr);
    EXPECT_EQ(member(counts, "timelineCount")->val, 2);
    TimeLine_Free();
    EXPECT_EQ(TimeLine_CountTimeLines(), 0);
    EXPECT_EQ(member(counts, "partTypeCount")->val, 2);
    // The highest index in use, not a count: two types take 0 and 1.
    EXPECT_EQ(member(counts, "partTypeMaxIndex")->val, 1);
    EXPECT_EQ(member(counts, "partSystemCount")->val, 1);
    EXPECT_EQ(member(counts, "partEmitterCount")->val, savedEmitters + 1);
    EXPECT_EQ(member(counts, "timeSourceCount")->val, 2);
    for (const char* name : {"spriteCount", "pathCount", "roomCount", "mpGridCount"})
        EXPECT_EQ(member(counts, name)->val, 1) << name;
    EXPECT_EQ(member(counts, "mpGridMaxIndex")->val, grid);
    // Only the particles are cleared before the printed run. The time sources, grid, sprite, path
    // and room must stay until it is over, because its text is checked for them.
    Particle_ClearAll();
    g_Particles.emitterCount = savedEmitters;
    testing::internal::CaptureStdout();
    Run("debug_event", {Text("ResourceCounts")});
    const std::string printed = testing::internal::GetCapturedStdout();
    // A prefix test again: the report must open with these two lines.
    EXPECT_EQ(printed.rfind("Resource Counts\nDS Lists: 0\n", 0), 0u) << printed;
    // The newlines on both sides pin the whole line, so a count of 12 or 20 could not match.
    EXPECT_NE(printed.find("\nTime Sources: 2\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\nMP Grids: 1\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\nSprites: 1\nPaths: 1\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\nRooms: 1\n"), std::string::npos) << printed;
    MPGrid_FreeAll();
    Path_FreeAll();
    Room_FreeAll();
    Sprite_ClearAll();
    TimeSource_FreeAll();

    RValue used = Run("debug_event", {Text("GetUsedMem")});
    ASSERT_NE(member(used, "usedMem"), nullptr);
    EXPECT_GT(member(used, "usedMem")->v64, 0);
    // An unknown command still answers with an object, not with a null one.
    EXPECT_NE(Run("debug_event", {Text("SomethingElse")}).pObj, nullptr);

    Run("show_debug_overlay", {RValue_Number(1)});
    // Comparing with the mask itself requires all of its bits to be set, where a plain nonzero
    // test would accept some of them.
    EXPECT_EQ(g_DebugFlags & kDebugFlagOverlay, kDebugFlagOverlay);
    Run("show_debug_overlay", {RValue_Number(0)});
    EXPECT_EQ(g_DebugFlags & kDebugFlagOverlay, 0u);
    // The struct belongs to this test alone, so the global pointer is not left for the next one.
    g_pGlobal = nullptr;
}

}  // namespace
