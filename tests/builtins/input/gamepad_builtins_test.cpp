// The gamepad group through the interpreter's call path, on scripted devices: its order and
// counts, the database it loads at start-up, the range errors, out-of-range pads, mappings
// handed in by scripts, and pads read through the script constants.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../../files/temp_folder.h"
#include "../../input/gamepad/fake_gamepad_ports.h"
#include "../../library/library_test_support.h"
#include "zarnith/async/async_events.h"
#include "zarnith/input/gamepad/gamepad.h"
#include "zarnith/input/gamepad/gamepad_backends.h"
#include "zarnith/builtins/input/gamepad_builtins.h"
#include "zarnith/input/gamepad/gamepad_mapping.h"
#include "zarnith/async/async_events.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/errors.h"

namespace {

using namespace libtest;

// Runs the gamepad builtins as a script would, on fake XInput and DirectInput ports that a test
// fills with pads. Start loads the mapping database, registers the group and brings DirectInput
// up; whatever the load is to see, such as a file or environment lines, has to be set before it.
// Later changes to a pad reach the builtins through Gamepad_Poll. Both kinds of pad share one
// index range, and mappings are listed newest first. The list here is the expected registration,
// in order, as name and argument count, so adding or moving a builtin means changing it.
const std::vector<std::string> kOrder = {
    "gamepad_is_supported/0", "gamepad_get_device_count/0", "gamepad_is_connected/1", "gamepad_get_description/1",
    "gamepad_get_button_threshold/1", "gamepad_set_button_threshold/2", "gamepad_get_axis_deadzone/1",
    "gamepad_set_axis_deadzone/2", "gamepad_button_count/1", "gamepad_button_check/2",
    "gamepad_button_check_pressed/2", "gamepad_button_check_released/2", "gamepad_button_value/2",
    "gamepad_axis_count/1", "gamepad_axis_value/2", "gamepad_hat_value/2", "gamepad_hat_count/1",
    "gamepad_remove_mapping/1", "gamepad_test_mapping/2", "gamepad_get_mapping/1", "gamepad_get_guid/1",
    "gamepad_set_vibration/3", "gamepad_add_hardware_mapping_from_string/1",
    "gamepad_add_hardware_mapping_from_file/1", "gamepad_get_hardware_mappings/0", "gamepad_set_colour/2",
    "gamepad_set_color/2", "gamepad_set_option/3", "gamepad_get_option/2"};

// Has to equal the GUID reported for the stick that is added further down with 0x1234 and 0x5678.
// The database test uses it too, for the line in its file.
const std::string kStickGuid = "34127856000000000000504944564944";

class GamepadBuiltins : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        sandbox.Create();
        // The fake has to be in place before Start, because loading the database already hands
        // mappings to the controller library through these ports.
        Gamepad_UsePorts(fake.Ports());
    }
    void TearDown() override {
        // The shutdown comes first, while the fake ports are still there to take it. The queue is
        // then run so that events left by this test do not reach the next one.
        XInput_Shutdown();
        Async_ProcessQueue();
        GamepadMapping_FreeDatabase();
        // The fake is a member and goes away with the fixture, so the global returns to null ports
        // instead of keeping the fake's.
        g_GamepadSide = SGamepadSide{platform::gamepad::NullGamepadPorts()};
        ::unsetenv("SDL_GAMECONTROLLERCONFIG");
        sandbox.Remove();
        LibraryTest::TearDown();
    }
    // The group's start-up, then the main window's: the names it registered, as "name/count".
    std::vector<std::string> Start() {
        // The table may already hold other functions, so the group is whatever was added from this
        // count on. The names are gathered before the DirectInput calls, which limits the result
        // to what GamepadMapping_LoadDefaults registered.
        const int first = Function_Count();
        GamepadMapping_LoadDefaults();
        std::vector<std::string> names;
        for (int i = first; i < Function_Count(); ++i)
            names.push_back(std::string(Function_Entry(i)->name) + "/" + std::to_string(Function_Entry(i)->argc));
        DInput_CreatePool();
        DInput_Init();
        return names;
    }
    double Number(const std::string& builtin, const std::vector<std::string>& args = {}) {
        return NumberOf(Call(builtin, args));
    }
    std::string Text(const std::string& builtin, const std::vector<std::string>& args = {}) {
        return TextOf(Call(builtin, args));
    }

    TempSandbox sandbox;
    fakepads::FakePorts fake;
};

// The file and the environment variable are written before Start because they are read during it.
TEST_F(GamepadBuiltins, RegistrationOrderCountsAndTheDatabaseItLoads) {
    // A database file in the bundle and two lines in the environment.
    SandboxTest::WriteFile(sandbox.GameDir() + "/gamecontrollerdb.txt",
                           "# pads\n" + kStickGuid + ",From File,a:b3,platform:Windows,\n");
    ::setenv("SDL_GAMECONTROLLERCONFIG", "0001,Env One,a:b1,\n0002,Env Two,a:b2,platform:Linux,", 1);
    EXPECT_EQ(Start(), kOrder);
    EXPECT_EQ(Number("gamepad_is_supported"), 1);
    EXPECT_EQ(Number("gamepad_get_device_count"), 12);
    // Lines come back rewritten: the platform moves in front of the bindings, Linux becomes linux,
    // and a line that names no platform, such as 0001, gets Windows. Since 0002 is the last line
    // of the environment, it leads. Position 0 asks for a prefix, so the bindings of the built-in
    // entry are not compared.
    const std::string all = Text("gamepad_get_hardware_mappings");
    // Newest first: the environment's lines, the file's, the built-in one.
    EXPECT_EQ(all.find("0002,Env Two,platform:linux,a:b2,\n0001,Env One,platform:Windows,a:b1,\n" + kStickGuid +
                       ",From File,platform:Windows,a:b3,\n8f0e1200000000000000504944564944,Acme,"),
              0u);
    // The file's line reached the controller library; the built-in Windows one did not.
    ASSERT_EQ(fake.xinput.mappings.size(), 1u);
    // The environment's lines were not passed on either, or the size above would be 3.
    EXPECT_NE(fake.xinput.mappings[0].find("From File"), std::string::npos);
}

TEST_F(GamepadBuiltins, RangeErrorsAndPadsOutOfRange) {
    Start();
    EXPECT_EQ(ErrorOf(Call("gamepad_set_axis_deadzone", {Num(0), Num(1.5)})), "Axis dead zone is outside the accepted range");
    // Pad 99 does not exist, yet the error is about the value: the range is checked before the
    // pad.
    EXPECT_EQ(ErrorOf(Call("gamepad_set_axis_deadzone", {Num(99), Num(-0.1)})), "Axis dead zone is outside the accepted range");
    EXPECT_EQ(ErrorOf(Call("gamepad_set_button_threshold", {Num(0), Num(1.01)})),
              "Button threshold is outside the accepted range");
    // A refused value is not kept, also where the error does not end the call (errors muted, as
    // while the debugger evaluates a watch).
    g_ErrorState.muted = true;
    Eval(Call("gamepad_set_axis_deadzone", {Num(0), Num(1.5)}));
    Eval(Call("gamepad_set_button_threshold", {Num(0), Num(-1)}));
    g_ErrorState.muted = false;
    // 0 and 0.5 are the values a pad starts with, so the refused 1.5 and -1 left no trace.
    EXPECT_EQ(Number("gamepad_get_axis_deadzone", {Num(0)}), 0.0);
    EXPECT_EQ(Number("gamepad_get_button_threshold", {Num(0)}), 0.5);
    // The upper end belongs to the range: 1.0 is accepted where 1.01 was refused for the
    // threshold.
    Eval(Call("gamepad_set_axis_deadzone", {Num(0), Num(1.0)}));
    EXPECT_EQ(Number("gamepad_get_axis_deadzone", {Num(0)}), 1.0);
    Eval(Call("gamepad_set_button_threshold", {Num(2), Num(0.25)}));
    EXPECT_EQ(Number("gamepad_get_button_threshold", {Num(2)}), 0.25);

    // With 12 devices the valid indices are 0 to 11, so these two are the nearest on either side.
    // The threshold reads 0 for them, not the 0.5 that a pad in range starts with.
    for (double pad : {-1.0, 12.0}) {
        EXPECT_EQ(Text("gamepad_get_guid", {Num(pad)}), "device index out of range");
        EXPECT_EQ(Text("gamepad_get_mapping", {Num(pad)}), "device index out of range");
        EXPECT_EQ(Number("gamepad_is_connected", {Num(pad)}), 0);
        EXPECT_EQ(Text("gamepad_get_description", {Num(pad)}), "");
        EXPECT_EQ(Number("gamepad_get_button_threshold", {Num(pad)}), 0);
        EXPECT_EQ(Number("gamepad_button_count", {Num(pad)}), 0);
        EXPECT_EQ(Number("gamepad_button_check", {Num(pad), Num(0x8001)}), 0);
        EXPECT_EQ(Number("gamepad_axis_value", {Num(pad), Num(0x8011)}), 0);
        // Show gives the type along with the value, so a plain number 0 would not pass.
        EXPECT_EQ(Show(Call("gamepad_set_option", {Num(pad), Str("x"), Num(1)})), "bool 0");
        EXPECT_EQ(Show(Call("gamepad_get_option", {Num(pad), Str("x")})), "undefined");
    }
    // No pad here has options.
    EXPECT_EQ(Show(Call("gamepad_set_option", {Num(0), Str("light"), Num(1)})), "bool 0");
    EXPECT_EQ(Show(Call("gamepad_get_option", {Num(0), Str("light")})), "undefined");
    // Index 0 is in range but has no device, which gives texts of its own instead of the
    // out-of-range one.
    EXPECT_EQ(Text("gamepad_get_guid", {Num(0)}), "none");
    EXPECT_EQ(Text("gamepad_get_mapping", {Num(0)}), "no mapping");
}

TEST_F(GamepadBuiltins, PadsReadThroughTheScriptConstants) {
    Start();
    fake.xinput.pads[1].present = true;
    fake.xinput.pads[1].state.buttons = 1u << 15;  // Y
    fake.xinput.pads[1].state.thumbRY = -16384;    // right stick half down
    // The pad was marked present after Start, so it has to be enumerated before the poll can read
    // it.
    XInput_Enumerate();
    Gamepad_Poll();
    EXPECT_EQ(Number("gamepad_is_connected", {Num(1)}), 1);
    EXPECT_EQ(Text("gamepad_get_description", {Num(1)}), "XInput STANDARD GAMEPAD");
    EXPECT_EQ(Number("gamepad_button_count", {Num(1)}), 16);
    EXPECT_EQ(Number("gamepad_axis_count", {Num(1)}), 4);
    EXPECT_EQ(Number("gamepad_button_check", {Num(1), Num(0x8004)}), 1);
    // This is the first poll that sees the button down, so pressed is true along with held.
    EXPECT_EQ(Number("gamepad_button_check_pressed", {Num(1), Num(0x8004)}), 1);
    EXPECT_EQ(Number("gamepad_button_check_released", {Num(1), Num(0x8004)}), 0);
    EXPECT_EQ(Number("gamepad_button_value", {Num(1), Num(0x8001)}), 0);
    // -16384 / 32768 is -0.5, and the sign is turned for the script.
    EXPECT_EQ(Number("gamepad_axis_value", {Num(1), Num(0x8014)}), 0.5);  // down reads positive
    EXPECT_EQ(Number("gamepad_hat_count", {Num(1)}), 0);
    EXPECT_EQ(Number("gamepad_hat_value", {Num(1), Num(0)}), 0);
    // The strengths are checked after another poll, which sends them to the device. 0.25 * 65535 =
    // 16383.75 is cut to 16383, and -3 is held at 0.
    Eval(Call("gamepad_set_vibration", {Num(1), Num(0.25), Num(-3)}));
    Gamepad_Poll();
    EXPECT_EQ(fake.xinput.pads[1].left, 16383);
    EXPECT_EQ(fake.xinput.pads[1].right, 0);
    // No result is compared here; both spellings just have to be callable.
    Eval(Call("gamepad_set_colour", {Num(1), Num(0xFF0000)}));
    Eval(Call("gamepad_set_color", {Num(1), Num(0xFF0000)}));
}

TEST_F(GamepadBuiltins, MappingsFromScripts) {
    // A DirectInput stick whose GUID the script maps after it arrived.
    fake.dinput.Add(1, 0x1234, 0x5678, "Stick").objects = fakepads::PlainObjects(2, 0, 3);
    Start();
    Gamepad_Poll();
    // XInput has four slots, 0 to 3, so the first DirectInput stick is pad 4.
    EXPECT_EQ(Text("gamepad_get_guid", {Num(4)}), kStickGuid);
    EXPECT_EQ(Text("gamepad_get_mapping", {Num(4)}), "no mapping");
    const std::string line = kStickGuid + ",Scripted,a:b2,leftx:a1,";
    Eval(Call("gamepad_add_hardware_mapping_from_string", {Str(line)}));
    // The controller library gets the line exactly as the script wrote it, without the platform
    // that the pad's own text shows below.
    EXPECT_EQ(fake.xinput.mappings.back(), line);
    // Known now, but the pad looked its mapping up when the device came.
    EXPECT_EQ(Text("gamepad_get_mapping", {Num(4)}), "no mapping");
    // This sets the mapping on the pad itself, so it counts at once and the device need not arrive
    // again.
    Eval(Call("gamepad_test_mapping", {Num(4), Str(line)}));
    EXPECT_EQ(Text("gamepad_get_mapping", {Num(4)}), kStickGuid + ",Scripted,platform:Windows,a:b2,leftx:a1,");
    Gamepad_Poll();
    EXPECT_EQ(Number("gamepad_button_count", {Num(4)}), 17 + 2);
    Eval(Call("gamepad_remove_mapping", {Num(4)}));
    // The pad is back to no mapping even though the script's line for its GUID was added to the
    // database earlier.
    EXPECT_EQ(Text("gamepad_get_mapping", {Num(4)}), "no mapping");

    // A line without commas is dropped without a trace, so the whole list must be the same text as
    // before.
    const std::string before = Text("gamepad_get_hardware_mappings");
    Eval(Call("gamepad_add_hardware_mapping_from_string", {Str("no commas")}));
    EXPECT_EQ(Text("gamepad_get_hardware_mappings"), before);
    // Has Windows line ends, a line without bindings and an empty line. The result of 2 counts the
    // line without bindings but not the empty one. The c,d line was read last and is therefore
    // listed ahead of a,b.
    SandboxTest::WriteFile(sandbox.GameDir() + "/pads.txt", "a,b,\r\nc,d,x:b1\r\n\r\n");
    EXPECT_EQ(Number("gamepad_add_hardware_mapping_from_file", {Str("pads.txt")}), 2);
    EXPECT_EQ(Number("gamepad_add_hardware_mapping_from_file", {Str("missing.txt")}), 0);
    EXPECT_EQ(Text("gamepad_get_hardware_mappings").find("c,d,platform:Windows,x:b1,\na,b,platform:Windows,\n"), 0u);
}

TEST_F(GamepadBuiltins, WithoutTheLibraryPadsStayAbsent) {
    // Loading fails from the start, while the pad is marked present. Its absence below is thus due
    // to the library and not to an empty slot.
    fake.xinput.loads = false;
    fake.xinput.pads[0].present = true;
    Start();
    EXPECT_EQ(Number("gamepad_is_supported"), 0);
    // Asking whether pads are supported leaves this flag clear; it is set once
    // gamepad_button_check has tried to read a pad.
    EXPECT_FALSE(g_GamepadSide.missingReported);
    EXPECT_EQ(Number("gamepad_button_check", {Num(0), Num(0x8001)}), 0);
    EXPECT_TRUE(g_GamepadSide.missingReported);
    EXPECT_EQ(Number("gamepad_is_connected", {Num(0)}), 0);
}

}  // namespace
