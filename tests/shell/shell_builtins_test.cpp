/*
 * Calls shell builtins and the crash stack writer directly and checks what they print, register or
 * leave in global state. Console text is read by capturing stdout around a call, and the crash
 * walk reports through a callback that gathers lines in a global list. The function registry, run
 * state, exit code, layer mode and current execution context are shared by the whole process.
 * Tests therefore set what they depend on first, and those that change the mode, the exit code or
 * the context put it back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/shell/builtin_groups.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/shell_builtins.h"
#include "zarnith/shell/vm_crash_stack.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/interpreter.h"

namespace {

// Runs the builtin with no self or other and one argument, and gives back what it wrote to stdout.
// A string's reference stays with the caller, which releases it after the call.
std::string ShowDebugMessage(RValue value) {
    RValue result = RValue_Undefined();
    testing::internal::CaptureStdout();
    F_ShowDebugMessage(result, nullptr, nullptr, 1, &value);
    return testing::internal::GetCapturedStdout();
}

TEST(ShowDebugMessage, PrintsTheValuesText) {
    EXPECT_EQ(ShowDebugMessage(RValue_Number(5)), "5\n");
    EXPECT_EQ(ShowDebugMessage(RValue_Number(0.5)), "0.50\n");  // string()'s two decimals
    EXPECT_EQ(ShowDebugMessage(RValue_Undefined()), "undefined\n");
    RValue text = RValue_Undefined();
    text.kind = eRValueKind_string;
    // The percent sign must come out as written; a text used as a printf format would not survive
    // this.
    text.pString = RefCountedString::Create("hello % world");
    EXPECT_EQ(ShowDebugMessage(text), "hello % world\n");
    text.pString->Release();
    text.pString = RefCountedString::Create(nullptr);  // a string without text
    EXPECT_EQ(ShowDebugMessage(text), "\n");
    text.pString->Release();
}

TEST(ShowDebugMessage, LongTextsArriveWholeEvenWhereMessagesAreCut) {
    // In layer mode every console message is cut to 4,095 characters; the pieces of 1,023
    // keep the whole text.
    Console_SetLayerMode(true);
    // The lengths sit around the piece size: 1,023 fills one piece, 1,024 spills one character
    // into a second, 2,047 is two pieces and one character, and 5,000 passes the 4,095 limit with
    // four full pieces and 908 characters left.
    for (std::size_t length : {1023u, 1024u, 1025u, 2047u, 5000u}) {
        std::string text(length, 'x');
        // Varied letters among the x's (a at 0, t at 97, m at 194) make swapped pieces show up,
        // which a run of equal characters would hide.
        for (std::size_t i = 0; i < length; i += 97) text[i] = static_cast<char>('a' + i % 26);
        testing::internal::CaptureStdout();
        DebugMessage_Print(text.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), text + "\n") << length;
    }
    // The mode is global: left on, it would cut the messages of tests that run later.
    Console_SetLayerMode(false);
}

TEST(GameFunctionsRegister, RegistersTheGroupInOrderWithTheirCounts) {
    // Another test in this process may have registered the block already, so one name is looked up
    // to stand for all of it.
    if (Function_FindBuiltin("move_random") < 0) GameFunctions_Register();
    // The group's names and counts as the game data expects them, one block of indices.
    const std::string expected =
        "move_random 2, place_free 2, place_empty 2, place_meeting 3, place_snapped 2, move_snap 2, "
        "move_towards_point 3, move_contact_solid 2, move_contact_all 2, move_outside_solid 2, "
        "move_outside_all 2, move_bounce_solid 1, move_bounce_all 1, move_wrap 3, motion_set 2, "
        "motion_add 2, distance_to_point 2, distance_to_object 1, path_start 4, path_end 0, "
        "mp_linear_step 4, mp_linear_path 5, mp_linear_step_object 4, mp_linear_path_object 5, "
        "mp_potential_settings 4, mp_potential_step 4, mp_potential_path 6, mp_potential_step_object 4, "
        "mp_potential_path_object 6, mp_grid_create 6, mp_grid_destroy 1, mp_grid_clear_all 1, "
        "mp_grid_clear_cell 3, mp_grid_clear_rectangle 5, mp_grid_add_cell 3, mp_grid_get_cell 3, "
        "mp_grid_add_rectangle 5, mp_grid_add_instances 3, mp_grid_path 7, mp_grid_draw 1, "
        "mp_grid_to_ds_grid 1, collision_point 5, collision_point_list 7, collision_rectangle 7, "
        "collision_rectangle_list 9, collision_circle 6, collision_circle_list 8, collision_ellipse 7, "
        "collision_ellipse_list 9, collision_line 7, collision_line_list 9, instance_find 2, "
        "instance_exists 1, instance_number 1, instance_position 3, instance_position_list 4, "
        "instance_nearest 3, instance_furthest 3, instance_place 3, instance_place_list 5, "
        "instance_create_depth 4, instance_create_layer 4, instance_copy 1, instance_change 2, "
        "instance_destroy -1, position_empty 2, position_meeting 3, position_destroy 2, "
        "position_change 4, instance_id_get 1, instance_deactivate_all 1, instance_deactivate_object 1, "
        "instance_deactivate_region 6, instance_activate_all 0, instance_activate_object 1, "
        "instance_activate_region 5, room_goto 1, room_goto_previous 0, room_goto_next 0, "
        "room_previous 1, room_next 1, room_restart 0, game_end -1, game_restart 0, game_load 1, "
        "game_save 1, game_save_buffer 1, game_load_buffer 1, transition_define 2, transition_exists 1, "
        "sleep 1, scheduler_resolution_set 1, scheduler_resolution_get 0, point_in_rectangle 6, "
        "point_in_triangle 8, point_in_circle 5, rectangle_in_rectangle 8, rectangle_in_triangle 10, "
        "rectangle_in_circle 7";
    // Entries are split at the commas; the space left in front of each name is skipped by the
    // stream extraction below.
    std::istringstream in(expected);
    std::string entry;
    const int first = Function_FindBuiltin("move_random");
    ASSERT_GE(first, 0);
    int index = first;
    while (std::getline(in, entry, ',')) {
        std::istringstream fields(entry);
        std::string name;
        int count = 0;
        fields >> name >> count;
        // The expected index grows by one for each entry, so a function missing or out of place
        // also fails the entries after it.
        EXPECT_EQ(Function_FindBuiltin(name.c_str()), index) << name;
        // A count of -1 belongs to builtins such as game_end, which the next test calls with one
        // argument and with none.
        EXPECT_EQ(Function_GetArgCount(index), count) << name;
        ++index;
    }
    EXPECT_EQ(index - first, 99);
}

TEST(GameEnd, SetsTheExitCodeAndEndsTheGame) {
    Run_InitState();
    g_ExitCode = 0;
    RValue code = RValue_Number(3);
    RValue result = RValue_Undefined();
    testing::internal::CaptureStdout();
    F_GameEnd(result, nullptr, nullptr, 1, &code);
    // Without an argument the exit code set by the call before stays, so 3 is printed a second
    // time.
    F_GameEnd(result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "###game_end###3\n###game_end###3\n");
    EXPECT_EQ(g_ExitCode, 3);
    EXPECT_EQ(g_RunState.newRoomCode, eNewRoom_EndGame);
    g_ExitCode = 0;
    Run_InitState();
}

TEST(ShellBuiltins, RegisteredThroughTheirGroups) {
    // Groups and registry are emptied first, so whatever is found below was registered by the two
    // calls that follow.
    BuiltinGroups_Clear();
    Function_Free();
    Launch_InstallServices();
    InitZELFunctions();
    int index = -1;
    ASSERT_TRUE(Function_Find("show_debug_message", &index));
    EXPECT_EQ(Function_GetArgCount(index), 1);
    ASSERT_TRUE(Function_Find("game_end", &index));
    EXPECT_EQ(Function_GetArgCount(index), -1);
    EXPECT_TRUE(Function_Find("debug_get_callstack", &index));
    // Every group registers its own names: a name registered twice would hide the later
    // builtin behind the first.
    std::set<std::string> seen;
    for (int i = 0; i < Function_Count(); ++i) {
        EXPECT_TRUE(seen.insert(Function_Entry(i)->name).second) << Function_Entry(i)->name;
    }
    // The registry is left empty; a later test that needs builtins has to register them itself.
    Function_Free();
    BuiltinGroups_Clear();
}

std::vector<std::string> g_emitted;
void Collect(const char* text) { g_emitted.push_back(text); }

TEST(VMCrashStack, WalksContextsAndFrameRecords) {
    alignas(16) std::uint8_t stack[512] = {};
    // Code objects outside any loaded chunk: only their names matter here.
    CCode boss(0x7FFFFFFF, 0), explode(0x7FFFFFFF, 0), helper(0x7FFFFFFF, 0), main(0x7FFFFFFF, 0);
    boss.name = "gml_Object_obj_boss_Step_0";
    explode.name = "gml_Script_explode";
    helper.name = "gml_Script_helper";
    main.name = "gml_Script_main";
    VMExec outerCtx{};
    outerCtx.code = &boss;
    VMExec innerCtx{};
    innerCtx.code = &explode;
    innerCtx.older = &outerCtx;
    innerCtx.stack = stack;
    innerCtx.stackSize = sizeof(stack);
    innerCtx.depth = 2;
    // The newer record lies at the higher address, and its callerFrame leads down to the older one
    // at 128. Both offsets are multiples of 16, which keeps the records aligned within the buffer.
    auto* near = reinterpret_cast<VMCallFrame*>(stack + 256);
    auto* far = reinterpret_cast<VMCallFrame*>(stack + 128);
    near->marker = kVMFrameMarker;
    // A record names the caller, not the code that runs in it: explode comes from the context
    // itself, helper called explode, and main called helper.
    near->callerCode = &helper;
    near->callerFrame = far;
    far->marker = kVMFrameMarker;
    far->callerCode = &main;
    far->callerFrame = nullptr;
    innerCtx.frame = near;

    // The contexts are locals of this test, so the global pointer has to be put back before they
    // go out of scope.
    VMExec* saved = g_pCurrentExec;
    g_pCurrentExec = &innerCtx;
    g_emitted.clear();
    VMCrash_WriteStack(Collect);
    // Innermost first: the inner context's code, its two frame records, then the older context,
    // which has no frames and adds just its own code.
    EXPECT_EQ(g_emitted, (std::vector<std::string>{"gml_Script_explode", "gml_Script_helper", "gml_Script_main",
                                                   "gml_Object_obj_boss_Step_0"}));
    EXPECT_STREQ(VMCrash_FunctionName(), "gml_Script_explode");
    // A damaged frame record ends the walk instead of following it.
    far->marker = 0;
    g_emitted.clear();
    VMCrash_WriteStack(Collect);
    // The near record is intact and still yields helper. The far one yields nothing, and the walk
    // does not go on to the older context either, so the boss event is absent.
    EXPECT_EQ(g_emitted, (std::vector<std::string>{"gml_Script_explode", "gml_Script_helper"}));
    g_pCurrentExec = saved;
}

}  // namespace
