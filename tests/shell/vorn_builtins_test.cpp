// The platform group: its place and order in the registry, and the builtins that read the
// header, the display, the timer and the request counter, through the call path.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "../library/library_test_support.h"
#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_grid.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/foundation/random.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/builtins/graphics/vertex_builtins.h"
#include "zarnith/input/input_messages.h"
#include "zarnith/input_update/input_replay.h"
#include "zarnith/input/input_state.h"
#include "zarnith/input_update/input_update.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/library/platform_builtins.h"
#include "zarnith/rooms/gui_settings.h"
#include "zarnith/shell/builtin_groups.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/vorn_builtins.h"
#include "zarnith/value/array.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/value/function_registry.h"

namespace {

using libtest::Call;
using libtest::Num;
using libtest::Str;

// Checks the platform builtins in two ways. VornRegistry registers the program's full set and
// looks at positions, names and argument counts, while VornBuiltins calls the builtins by name and
// reads either their answers or the global state behind them. That state is put back to defaults
// around the tests, so a test may write the globals directly before a call. The last test also
// needs a temporary save folder and a running input system, and takes both down itself.
struct VornRegistry : ::testing::Test {
    void TearDown() override {
        Function_Free();
        BuiltinGroups_Clear();
    }
    static std::string NameAt(int index) {
        const SBuiltinFunction* entry = Function_Entry(index);
        return entry ? entry->name : "<none>";
    }
};

TEST_F(VornRegistry, GroupFollowsTheWindowsStubsInItsOrder) {
    // Both tables are emptied first: the positions below are only meaningful if nothing from an
    // earlier test comes before or between the names.
    BuiltinGroups_Clear();
    Function_Free();
    Launch_InstallServices();
    InitZELFunctions();

    // The index of the group's first name; the order checks and the total below are measured from
    // it.
    const int first = Function_FindBuiltin("Vorn_AddVirtualKey");
    ASSERT_GE(first, 0);
    EXPECT_EQ(NameAt(first - 1), "uwp_device_touchscreen_available");  // the Windows 8 and UWP stubs end
    // Each "Vorn_" name comes first, its plain name right after, with the same routine and count.
    const char* pairs[][2] = {{"Vorn_AddVirtualKey", "virtual_key_add"}, {"Vorn_GetConfig", "os_get_config"},
                              {"Vorn_GetTimer", "get_timer"}, {"Vorn_MouseXRaw", "device_mouse_raw_x"},
                              {"Vorn_OpenURL_full", "url_open_full"}, {"Vorn_IsKeypadOpen", "device_is_keypad_open"}};
    for (const auto& pair : pairs) {
        const int at = Function_FindBuiltin(pair[0]);
        // A missing name gives a negative index, so this catches it as well as a name registered
        // ahead of the group.
        ASSERT_GE(at, first) << pair[0];
        EXPECT_EQ(NameAt(at + 1), pair[1]);
        EXPECT_EQ(Function_Entry(at)->function, Function_Entry(at + 1)->function) << pair[1];
        EXPECT_EQ(Function_Entry(at)->argc, Function_Entry(at + 1)->argc) << pair[1];
    }
    // Counts as registered, and the order of the families.
    const struct {
        const char* name;
        int argc;
    } order[] = {
        {"Vorn_AddVirtualKey", 5}, {"os_get_info", 0}, {"display_set_gui_maximise", 2},
        {"device_mouse_check_button_released", 2}, {"application_get_position", 0}, {"url_open_ext", 2},
        {"analytics_event_ext", -1}, {"cloud_file_save", 2}, {"os_set_orientation_lock", 2},
        {"zel_release_mode", 1}, {"skv_save_input_playback", 1}, {"video_open", 1}, {"video_get_volume", 0},
        {"push_local_notification", 4}, {"extension_stubfunc_real", 0}, {"extension_stubfunc_string", 0},
        {"ps4_share_screenshot_enable", 1}, {"switch_mask_profanity", 1}, {"@@NewZELObject@@", 0},
    };
    // Starts one below the group so that its first name passes the strict comparison. After that
    // each listed name must lie behind the one before it, though others may stand between.
    int previous = first - 1;
    for (const auto& entry : order) {
        const int at = Function_FindBuiltin(entry.name);
        EXPECT_GT(at, previous) << entry.name;
        EXPECT_EQ(Function_GetArgCount(at), entry.argc) << entry.name;
        previous = at;
    }
    EXPECT_EQ(NameAt(Function_FindBuiltin("extension_stubfunc_real") + 1), "extension_stubfunc_string");
    EXPECT_EQ(NameAt(Function_FindBuiltin("switch_mask_profanity") + 1), "@@NewZELObject@@");
    // 513 places separate the group's first name from this one, so adding or removing a builtin
    // between them means changing this sum.
    EXPECT_EQ(Function_FindBuiltin("@@NewZELObject@@") - first, 100 + 51 + 1 + 361);
    // The vertex-buffer names follow the buffer builtins; the vertex formats sit in the shader group.
    EXPECT_EQ(NameAt(Function_FindBuiltin("buffer_decompress") + 1), "vertex_create_buffer");
    // The two ends are 22 apart, so the vertex-buffer run is 23 names long; the formats below, 10
    // apart, make 11.
    EXPECT_EQ(NameAt(Function_FindBuiltin("vertex_create_buffer") + 22), "vertex_create_buffer_from_buffer_ext");
    EXPECT_EQ(NameAt(Function_FindBuiltin("vertex_format_begin") + 10), "vertex_format_delete");
    // The shader names open the group, in their order, before the vertex formats.
    EXPECT_EQ(NameAt(Function_FindBuiltin("shader_set") + 14), "texture_set_stage");
    // Seventeen names, shader_set included, come before the first vertex format, and
    // texture_set_stage is the fifteenth of them.
    EXPECT_EQ(NameAt(Function_FindBuiltin("shader_set") + 17), "vertex_format_begin");
    EXPECT_LT(Function_FindBuiltin("vertex_create_buffer"), Function_FindBuiltin("vertex_format_begin"));
    EXPECT_LT(Function_FindBuiltin("vertex_format_delete"), first);
}

struct VornBuiltins : libtest::LibraryTest {
    void SetUp() override {
        LibraryTest::SetUp();
        // Registers the group only if it is absent, since an earlier test may have left it in the
        // registry.
        if (Function_FindBuiltin("os_get_info") < 0) Vorn_InitFunctions();
        g_PlatformState = SPlatformState{};
        g_GUISettings = SGUISettings{};
        g_ApplicationSurface = SApplicationSurface{};
        // A known surface size, 800 by 600, which the GUI size falls back to when none is set.
        g_ApplicationSurface.width = 800;
        g_ApplicationSurface.height = 600;
        g_RunState = SRunState{};
    }
    void TearDown() override {
        g_PlatformState = SPlatformState{};
        g_GUISettings = SGUISettings{};
        g_ApplicationSurface = SApplicationSurface{};
        // The header is reset here although SetUp does not touch it, so a configuration name set
        // by one test does not reach the next.
        g_GameHeader = SGameHeader{};
        g_RunState = SRunState{};
        // Frees the maps that os_get_info created, since the tests never destroy them.
        DS_FreeAll();
        LibraryTest::TearDown();
    }
    // Looks up a key through a temporary string value, which is freed before returning. The result
    // points into the map's own entry, so it is good only while the map lives, and it is null for
    // an absent key. The handle must name an existing map.
    static const RValue* MapValue(int handle, const char* key) {
        RValue name = RValue_Undefined();
        RValue_CreateString(&name, key);
        const SDSMapEntry* entry = DS_GetMap(handle)->Find(&name);
        RValue_Free(&name);
        return entry ? &entry->m_value : nullptr;
    }
};

TEST_F(VornBuiltins, OsInfoHoldsTheAdapterAndTheInjectedMachineId) {
    // Named per process: test runs of several build trees share the temporary folder.
    const std::string idFile = ::testing::TempDir() + "vorn-machine-id-" + std::to_string(getpid());
    std::ofstream(idFile) << "0123456789abcdef0123456789abcdef\n";
    // The first path does not exist, so the id can only come from the second: an unreadable file
    // is passed over. The file's line end must not appear in the answer.
    g_PlatformState.machineIdFiles = {::testing::TempDir() + "no-such-file", idFile};
    g_AdapterInfo.description = "llvmpipe (LLVM 15.0.6, 256 bits)";
    g_AdapterInfo.vendorId = 0x10de;

    const int handle = static_cast<int>(NumberOf(Call("os_get_info")));
    // MapValue uses the map without a check, so the handle is proved first.
    ASSERT_NE(DS_GetMap(handle), nullptr);
    ASSERT_NE(MapValue(handle, "udid"), nullptr);
    EXPECT_STREQ(RValue_GetString(MapValue(handle, "udid")), "0123456789abcdef0123456789abcdef");
    EXPECT_STREQ(RValue_GetString(MapValue(handle, "video_adapter_description")), "llvmpipe (LLVM 15.0.6, 256 bits)");
    EXPECT_EQ(MapValue(handle, "video_adapter_vendorid")->val, 0x10de);
    EXPECT_EQ(MapValue(handle, "is64bit")->val, 1);
    // Only the kind is compared, so the pointers may hold any value here.
    for (const char* key : {"video_d3d11_device", "video_d3d11_context", "video_d3d11_swapchain"})
        EXPECT_EQ(RValue_Kind(*MapValue(handle, key)), eRValueKind_ptr) << key;
    // The test gives no values for these keys, so it asks only that they are present.
    for (const char* key : {"video_adapter_deviceid", "video_adapter_subsysid", "video_adapter_revision",
                            "video_adapter_dedicatedvideomemory", "video_adapter_dedicatedsystemmemory",
                            "video_adapter_sharedsystemmemory"})
        EXPECT_NE(MapValue(handle, key), nullptr) << key;
    // The machine id, description, vendor id and is64bit make 4, with 3 pointers and 6 more
    // adapter values: 4 + 3 + 6 = 13, so no further key slips in unnoticed.
    EXPECT_EQ(DS_GetMap(handle)->Size(), 13);

    // No readable id: no "udid" at all.
    g_PlatformState.machineIdFiles = {::testing::TempDir() + "no-such-file"};
    // The function answers with a text when no id is found; the builtin must leave the key out
    // rather than store that text.
    EXPECT_EQ(OS_GetMachineGUID(), "NOT SUPPORTED");
    const int bare = static_cast<int>(NumberOf(Call("os_get_info")));
    EXPECT_EQ(MapValue(bare, "udid"), nullptr);
    EXPECT_EQ(MapValue(bare, "is64bit")->val, 1);
    // The fixture's teardown does not reset the adapter, so the test does.
    g_AdapterInfo = SAdapterInfo{};
    std::remove(idFile.c_str());
}

TEST_F(VornBuiltins, GuiSizeAndMaximise) {
    EXPECT_EQ(NumberOf(Call("display_get_gui_width")), 800);  // follows the application surface
    EXPECT_EQ(NumberOf(Call("display_set_gui_size", {Num(640), Num(360)})), 0);
    EXPECT_EQ(NumberOf(Call("display_get_gui_width")), 640);
    EXPECT_EQ(NumberOf(Call("display_get_gui_height")), 360);
    EXPECT_FALSE(g_GUISettings.maximise);

    // A row gives the arguments and the state expected after them. Missing scales become 1 and
    // missing offsets kGUINoOffset. Two scales of -1 alone also become 1, but once an offset
    // follows, as in the last row, they are kept as -1.
    const struct {
        std::vector<std::string> args;
        float xScale, yScale;
        double xOffset, yOffset;
    } cases[] = {
        {{}, 1, 1, kGUINoOffset, kGUINoOffset},
        {{Num(-1), Num(-1)}, 1, 1, kGUINoOffset, kGUINoOffset},
        {{Num(2)}, 2, 1, kGUINoOffset, kGUINoOffset},
        {{Num(2), Num(3), Num(4), Num(5)}, 2, 3, 4, 5},
        {{Num(-1), Num(-1), Num(7)}, -1, -1, 7, kGUINoOffset},
    };
    // The rows share one state, so each call has to overwrite everything. The fourth row leaves a
    // y offset of 5, and the fifth, which gives none, must bring it back to kGUINoOffset.
    for (const auto& c : cases) {
        Eval(Call("display_set_gui_maximise", c.args));
        EXPECT_TRUE(g_GUISettings.maximise);
        EXPECT_EQ(g_GUISettings.xScale, c.xScale);
        EXPECT_EQ(g_GUISettings.yScale, c.yScale);
        EXPECT_EQ(g_GUISettings.xOffset, c.xOffset);
        EXPECT_EQ(g_GUISettings.yOffset, c.yOffset);
        // While maximised, the GUI size follows the application surface again, and the 640 by 360
        // set earlier no longer counts.
        EXPECT_EQ(NumberOf(Call("display_get_gui_width")), 800);
        EXPECT_EQ(NumberOf(Call("display_get_gui_height")), 600);
    }
    // Setting a size ends maximising and resets its scale and offsets.
    Eval(Call("display_set_gui_size", {Num(320), Num(200)}));
    EXPECT_FALSE(g_GUISettings.maximise);
    EXPECT_EQ(g_GUISettings.xScale, 1.0f);
    EXPECT_EQ(g_GUISettings.xOffset, kGUINoOffset);
    EXPECT_EQ(NumberOf(Call("display_get_dpi_x")), 96);
}

TEST_F(VornBuiltins, ApplicationSurfaceSwitches) {
    // Switching the surface off stores its current size, 800 by 600, as the remembered one.
    Eval(Call("application_surface_enable", {Num(0)}));
    EXPECT_EQ(NumberOf(Call("application_surface_is_enabled")), 0);
    EXPECT_EQ(g_ApplicationSurface.rememberedWidth, 800);
    EXPECT_EQ(g_ApplicationSurface.rememberedHeight, 600);
    g_ApplicationSurface.width = 1024;  // while disabled the size is not remembered again
    // A number counts as true only above one half: 0.6 switches on here, and 0.5 below switches
    // off.
    Eval(Call("application_surface_enable", {Num(0.6)}));
    EXPECT_EQ(NumberOf(Call("application_surface_is_enabled")), 1);
    // Switching back on leaves the remembered width at 800, although the surface's width is now
    // 1024.
    EXPECT_EQ(g_ApplicationSurface.rememberedWidth, 800);
    Eval(Call("application_surface_draw_enable", {Num(0.5)}));
    EXPECT_FALSE(g_ApplicationSurface.drawEnabled);
    Eval(Call("application_surface_draw_enable", {Num(1)}));
    EXPECT_TRUE(g_ApplicationSurface.drawEnabled);
}

TEST_F(VornBuiltins, ApplicationPositionIsTheLetterboxRectangle) {
    int expected[4] = {};
    // The expected values are computed rather than written out, so the test holds for whatever
    // window size is in force. The builtin must return them in this same order.
    Window_GetLetterboxRect(&expected[0], &expected[1], &expected[2], &expected[3]);
    const RValue& v = Eval(Call("application_get_position"));
    // The kind is masked before comparing, so bits outside the mask do not matter. The kind and
    // length come first because the loop reads four elements.
    ASSERT_EQ(v.kind & RVALUE_KIND_MASK, static_cast<unsigned>(eRValueKind_array));
    ASSERT_EQ(v.pArray->m_length, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v.pArray->m_elements[i].val, expected[i]) << i;
}

TEST_F(VornBuiltins, HeaderTimerReleaseModeAndCloud) {
    // The test has not yet set a configuration name, and the answer is then "Default".
    EXPECT_EQ(TextOf(Call("os_get_config")), "Default");
    g_GameHeader.configName = "Steam";
    EXPECT_EQ(TextOf(Call("Vorn_GetConfig")), "Steam");
    const double before = NumberOf(Call("get_timer"));
    // Equality is allowed, since two calls may fall within the same tick.
    EXPECT_GE(NumberOf(Call("get_timer")), before);

    // This fixture registers only the platform group itself, but the release-mode check needs a
    // vertex writer in the registry.
    if (Function_FindBuiltin("vertex_position") < 0) VertexBufferFunctions_Register();
    // Looks the routine up afresh at each use, so that a replacement made in the registry is seen.
    auto writer = [] { return Function_Entry(Function_FindBuiltin("vertex_position"))->function; };
    const TRoutine checkedWriter = writer();
    // Release mode 1 turns checked container access off and puts another routine behind
    // vertex_position. Mode 0 must bring back the very same routine, which also leaves the checks
    // on for later tests.
    Eval(Call("zel_release_mode", {Num(1)}));
    EXPECT_FALSE(g_DSCheckedAccess);
    EXPECT_NE(writer(), checkedWriter);
    Eval(Call("zel_release_mode", {Num(0)}));
    EXPECT_TRUE(g_DSCheckedAccess);
    EXPECT_EQ(writer(), checkedWriter);

    // Nothing is sent here: the counter is answered and stays.
    *Async_RequestCounter() = 7;
    // The 7 is the counter's current value, handed back without being advanced; the check after
    // the file case confirms that it has not moved.
    EXPECT_EQ(NumberOf(Call("cloud_synchronise")), 7);
    EXPECT_EQ(NumberOf(Call("cloud_string_save", {Str("data"), Num(1)})), 7);
    testing::internal::CaptureStdout();
    // A missing file is no script error: the call answers 0 and prints a message, hence the
    // capture.
    EXPECT_EQ(NumberOf(Call("cloud_file_save", {Str("no-such-save.dat"), Str("d")})), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR!!! :: Failed to open file: no-such-save.dat\n"),
              std::string::npos);
    EXPECT_EQ(*Async_RequestCounter(), 7);
    // Here the call itself fails: one argument where two are needed, then a number where a string
    // is expected.
    EXPECT_EQ(ErrorOf(Call("cloud_string_save", {Str("data")})), "Illegal argument count");
    EXPECT_EQ(ErrorOf(Call("cloud_string_save", {Num(1), Num(2)})), "Illegal argument type");
}

TEST_F(VornBuiltins, VideoBuiltinsKeepTheirPlacesAndCounts) {
    const struct {
        const char* name;
        int argc;
    } video[] = {{"video_open", 1},         {"video_close", 0},        {"video_draw", 0},
                 {"video_set_volume", 1},   {"video_pause", 0},        {"video_resume", 0},
                 {"video_enable_loop", 1},  {"video_seek_to", 1},      {"video_get_duration", 0},
                 {"video_get_position", 0}, {"video_get_status", 0},   {"video_get_format", 0},
                 {"video_is_looping", 0},   {"video_get_volume", 0}};
    const int first = Function_FindBuiltin("video_open");
    ASSERT_GE(first, 0);
    // The video names start directly behind the replay builtins, with nothing between them.
    EXPECT_EQ(std::string(Function_Entry(first - 1)->name), "skv_save_input_playback");
    // The 14 is the length of the table above and has to change with it. The names must be
    // consecutive, so one inserted among them shifts the rest and fails here.
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(std::string(Function_Entry(first + i)->name), video[i].name);
        EXPECT_EQ(Function_GetArgCount(first + i), video[i].argc) << video[i].name;
    }
    // Without a video they answer rather than raise.
    EXPECT_EQ(NumberOf(Call("video_get_status", {})), 0);
    EXPECT_EQ(NumberOf(Call("video_get_volume", {})), 1);
    // Even with nothing to draw the result is an array of three; only its length is checked.
    const RValue& drawn = Eval(Call("video_draw", {}));
    ASSERT_EQ(drawn.kind, static_cast<unsigned>(eRValueKind_array));
    EXPECT_EQ(drawn.pArray->m_length, 3);
}

TEST_F(VornBuiltins, OperatingSystemVariables) {
    // The platform variables come from a registrar, and BuiltIn_Init must run after it is set for
    // the table to include them.
    BuiltIn_SetModuleRegistrars(Vorn_InitVariables, nullptr);
    BuiltIn_Init();
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    int major = 0, minor = 0;
    // Only the leading two numbers of the kernel release are read. A release beginning 5.15 gives
    // 5 * 65536 + 15 = 327695 as the expected os_version. A part that cannot be read stays 0.
    std::sscanf(name.release, "%d.%d", &major, &minor);
    const struct {
        const char* name;
        double value;
    } cases[] = {{"os_type", 0}, {"os_device", -1}, {"os_browser", -1}, {"os_version", major * 65536.0 + minor}};
    for (const auto& c : cases) {
        const std::int32_t index = BuiltIn_Find(c.name);
        ASSERT_GE(index, 0) << c.name;
        // Having no setter makes these variables read-only.
        EXPECT_EQ(g_BuiltinVariables[index].setter, nullptr) << c.name;
        RValue value = RValue_Unset();
        ASSERT_TRUE(g_BuiltinVariables[index].getter(nullptr, static_cast<std::int32_t>(0x80000000), &value));
        EXPECT_EQ(value.val, c.value) << c.name;
    }
    // Takes the registrar out and rebuilds the table, so later tests do not see these variables.
    BuiltIn_SetModuleRegistrars(nullptr, nullptr);
    BuiltIn_Init();
}

}  // namespace

namespace {

// The three replay builtins through the call path: a recording of all ten mice saved to the save
// area, then played back with the recording's random numbers, ending with one system event.
TEST_F(VornBuiltins, InputReplayRecordsSavesAndPlaysBack) {
    // The recording is written to the save area, so the sandbox must exist before the save.
    TempSandbox sandbox;
    sandbox.Create();
    IO_ResetState();
    IO_Init();
    IO_Update();
    Random_SetSeed(77);
    Eval(Call("skv_record_input_playback", {Num(2)}));
    // Drawn straight after recording starts, so it is the first number that the playback has to
    // reproduce.
    const std::uint32_t drawn = Random_Next();
    g_IOMessage.mouseX = 40;
    IO_OnMouseDown(1, 40, 0);
    // This update ends the first recorded frame, with the button down; the one after the release
    // ends the second. The update before recording began is not counted, hence the "2 frames" in
    // the message.
    IO_Update();
    IO_OnMouseUp(1, 40, 0);
    IO_Update();
    Eval(Call("skv_save_input_playback", {Str("mice.dat")}));
    EXPECT_TRUE(std::filesystem::exists(sandbox.SaveDir() + "mice.dat"));

    // A different seed, so the matching number below can only come from the state kept in the
    // recording.
    Random_SetSeed(1);
    const std::int32_t before = *Async_RequestCounter();
    // The number of frames is printed during playback, so the capture has to start before it.
    testing::internal::CaptureStdout();
    Eval(Call("skv_input_playback", {Str("mice.dat")}));
    EXPECT_EQ(Random_Next(), drawn);
    // Moves the live mouse to 0, so that the 40 read below must come from the recording.
    g_IOMessage.mouseX = 0;
    IO_Update();
    EXPECT_TRUE(IO_MouseButtonPressed(1, 0));
    EXPECT_EQ(IO_GetDeviceX(0), 40);
    // Plays the second frame, the one holding the release.
    IO_Update();
    EXPECT_TRUE(IO_MouseButtonReleased(1, 0));
    // Runs past the end of the recording. Several updates are made so that an end event repeated
    // on each of them would show in the counter.
    for (int i = 0; i < 3; ++i) IO_Update();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Found input playback of 2 frames \n"), std::string::npos) << out;
    EXPECT_EQ(*Async_RequestCounter() - before, 1) << "one ReplayPlaybackStopped event";
    // Works off the queued event before the replay and input state behind it are reset, so it does
    // not wait for a later test. The folder goes last.
    Async_ProcessQueue();
    InputReplay_Reset();
    IO_Shutdown();
    sandbox.Remove();
}

}  // namespace
