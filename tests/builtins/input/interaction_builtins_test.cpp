// The interaction group through the interpreter's call path: its registration order and counts,
// the key and button rules against the frame's state, the key map, clearing, and simulated key
// strokes that stay inside the game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../library/library_test_support.h"
#include "zarnith/builtins/input/gesture_settings.h"
#include "zarnith/input/input_messages.h"
#include "zarnith/input/input_state.h"
#include "zarnith/input_update/input_update.h"
#include "zarnith/builtins/input/interaction_builtins.h"
#include "zarnith/platform/gpu/window_events.h"
#include "zarnith/value/function_registry.h"

namespace {

using namespace libtest;

// Feeds key, button, wheel and character events into the input module, lets IO_Update turn them
// into the current frame, and then asks the interaction builtins what they see through the
// interpreter's call path. Registration appends to one function table shared by the tests, so the
// fixture registers the group once and resets the input state before each test. An event becomes
// visible to the check builtins after the next IO_Update, which is why the tests step the frame
// between sending and asking. The gesture settings are a global outside the frame, and their test
// puts them back itself.
const std::vector<std::string> kDialogNames = {
    "show_message", "show_question", "show_message_async", "show_question_async", "show_error", "show_info",
    "load_info", "highscore_clear", "highscore_add", "highscore_value", "highscore_name", "draw_highscore",
    "get_integer", "get_integer_async", "get_string", "get_string_async", "get_login_async", "get_open_filename",
    "get_save_filename", "get_open_filename_ext", "get_save_filename_ext"};

// The entries one registration adds, as "name/count".
std::vector<std::string> Register(bool layerMode) {
    // The count has to be read before registering: new rows go at the end of the table, so
    // everything from this index on belongs to this call, even when an earlier call added rows
    // with the same names.
    const int first = Function_Count();
    Interaction_InitFunctions(layerMode);
    std::vector<std::string> names;
    for (int i = first; i < Function_Count(); ++i)
        names.push_back(std::string(Function_Entry(i)->name) + "/" + std::to_string(Function_Entry(i)->argc));
    return names;
}

// The fixture brings each test to a frame with no key and no button down; the first check in
// KeyRules and in ButtonRules relies on that.
class Interaction : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Registering appends rows on each call, so this is skipped once the name is found;
        // otherwise every test would lengthen the table with duplicates.
        if (Function_FindBuiltin("keyboard_check") < 0) Register(false);
        IO_ResetState();
        IO_Init();
        // One step after the reset, so that the frame the builtins read is built from the emptied
        // state.
        IO_Update();
    }
    double Check(const char* builtin, double argument) { return NumberOf(Call(builtin, {Num(argument)})); }
};

TEST_F(Interaction, RegistrationOrderAndCounts) {
    const std::vector<std::string> plain = Register(false);
    // The 21 dialog names fill rows 0 to 20, which makes row 21 the first input builtin, and rows
    // 21 to 41 are the keyboard, mouse and device ones.
    ASSERT_EQ(plain.size(), 42u);
    for (std::size_t i = 0; i < kDialogNames.size(); ++i) EXPECT_EQ(plain[i].substr(0, plain[i].find('/')), kDialogNames[i]);
    EXPECT_EQ(plain[21], "keyboard_get_numlock/0");
    EXPECT_EQ(plain[36], "mouse_wheel_down/0");
    EXPECT_EQ(plain[37], "keyboard_clear/1");
    EXPECT_EQ(plain[40], "device_mouse_dbclick_enable/0");
    EXPECT_EQ(plain[41], "browser_input_capture/1");
    // Outside layer mode the virtual keyboard is not a known builtin.
    EXPECT_LT(Function_FindBuiltin("keyboard_virtual_show"), 0);

    // This has to follow the lookup above, because it adds keyboard_virtual_show to the shared
    // table, where it stays.
    const std::vector<std::string> layers = Register(true);
    // Layer mode inserts four virtual keyboard rows at 37 to 40, which moves keyboard_clear from
    // 37 to 41 and makes 42 + 4 = 46 rows. The 22 gesture rows, eleven setters and eleven getters,
    // follow at 46 to 67.
    ASSERT_EQ(layers.size(), 46u + 22u);
    EXPECT_EQ(layers[37], "keyboard_virtual_show/4");
    EXPECT_EQ(layers[40], "keyboard_virtual_height/0");
    EXPECT_EQ(layers[41], "keyboard_clear/1");
    EXPECT_EQ(layers[46], "gesture_drag_time/1");
    EXPECT_EQ(layers.back(), "gesture_get_tap_count/0");
}

// The dialog and highscore names are real (their cases are the shell's tests).
TEST_F(Interaction, TheHighscoreNamesWork) {
    Eval(Call("highscore_add", {Str("x"), Num(1)}));
    EXPECT_EQ(TextOf(Call("highscore_name", {Num(1)})), "x");
    EXPECT_EQ(NumberOf(Call("load_info", {Str("x")})), 0);
}

TEST_F(Interaction, KeyRules) {
    // Key 0 asks whether no key is down and key 1 whether at least one is, so they give opposite
    // answers here and again after the press.
    EXPECT_EQ(Check("keyboard_check", 0), 1);
    EXPECT_EQ(Check("keyboard_check", 1), 0);
    IO_OnKeyDown('W', false);
    IO_Update();
    const struct {
        const char* builtin;
        double key, expected;
    } cases[] = {
        {"keyboard_check", 0, 0}, {"keyboard_check", 1, 1}, {"keyboard_check", 'W', 1}, {"keyboard_check", 300, 0},
        {"keyboard_check", -5, 0}, {"keyboard_check_pressed", 'W', 1}, {"keyboard_check_pressed", 1, 1},
        {"keyboard_check_released", 0, 1}, {"keyboard_check_released", 'W', 0},
    };
    // With W just pressed, 'W' and 1 answer 1 and 0 answers 0. For keyboard_check_released, 0
    // answers 1 because no key went up in this step. Codes outside the range, 300 and -5, answer 0
    // and raise nothing.
    for (const auto& c : cases) EXPECT_EQ(Check(c.builtin, c.key), c.expected) << c.builtin << " " << c.key;
    IO_Update();
    EXPECT_EQ(Check("keyboard_check_pressed", 'W'), 0) << "pressed lasts one step";

    // The map turns incoming codes; codes outside 0-255 pass unchanged.
    EXPECT_EQ(Check("keyboard_get_map", 300), 300);
    // Maps 65 to 66; unsetting the map below makes 65 answer itself again.
    Eval(Call("keyboard_set_map", {Num(65), Num(66)}));
    EXPECT_EQ(Check("keyboard_get_map", 65), 66);
    Eval(Call("keyboard_unset_map"));
    EXPECT_EQ(Check("keyboard_get_map", 65), 65);

    // keyboard_clear: the key's three flags on both sides; other keys ignored.
    Eval(Call("keyboard_clear", {Num('W')}));
    Eval(Call("keyboard_clear", {Num(999)}));
    // W was never released, so this step would bring it back if the clear had touched the frame
    // alone and not the pending side too.
    IO_Update();
    EXPECT_EQ(Check("keyboard_check", 'W'), 0);
}

TEST_F(Interaction, ButtonRules) {
    // For buttons, 0 stands for none and -1 for at least one, unlike the keys, where 1 is the code
    // for any.
    EXPECT_EQ(Check("mouse_check_button", 0), 1);
    IO_OnMouseDown(2, 0, 0);
    IO_OnMouseDown(3, 0, 0);
    // The wheel event's last field is 2, a positive movement, which the step reports as wheel up
    // and not as wheel down.
    IO_HandleWindowInput(SWindowInput{eWindowInput::Wheel, 0, false, false, 0, 0, 0, 0, 2});
    IO_Update();
    const struct {
        const char* builtin;
        double button, expected;
    } cases[] = {
        {"mouse_check_button", -1, 1}, {"mouse_check_button", 0, 0}, {"mouse_check_button", 2, 1},
        {"mouse_check_button", 1, 0}, {"mouse_check_button", 6, 0}, {"mouse_check_button_pressed", 3, 1},
        {"mouse_check_button_released", -1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Check(c.builtin, c.button), c.expected) << c.builtin << " " << c.button;
    EXPECT_EQ(NumberOf(Call("mouse_wheel_up")), 1);
    EXPECT_EQ(NumberOf(Call("mouse_wheel_down")), 0);

    Eval(Call("mouse_clear", {Num(7)}));
    EXPECT_EQ(Check("mouse_check_button", 2), 1) << "7 clears nothing";
    Eval(Call("mouse_clear", {Num(-1)}));
    IO_Update();
    EXPECT_EQ(Check("mouse_check_button", -1), 0) << "-1 clears all five, on both sides";

    IO_OnKeyDown('K', false);
    IO_OnChar('k');
    IO_Update();
    // No IO_Update follows, so the held key and the typed text must be gone from the current frame
    // at once.
    Eval(Call("io_clear"));
    EXPECT_EQ(Check("keyboard_check", 1), 0);
    EXPECT_EQ(IO_GetKeyboardString(), "");
}

TEST_F(Interaction, SimulatedKeysStayInTheGame) {
    // A key press reaches the game's own messages, routed as the window's would be.
    Eval(Call("keyboard_key_press", {Num(0x12)}));
    IO_Update();
    EXPECT_EQ(Check("keyboard_check_pressed", 0x12), 1);
    // One simulated press of 0x12 also holds 0xA4, so the routing sets a second code besides the
    // one asked for.
    EXPECT_EQ(Check("keyboard_check", 0xA4), 1);
    Eval(Call("keyboard_key_release", {Num(0x12)}));
    IO_Update();
    EXPECT_EQ(Check("keyboard_check_released", 0x12), 1);
    // ... and not the system's keyboard.
    EXPECT_EQ(Check("keyboard_check_direct", 0x12), 0);
    EXPECT_EQ(Check("keyboard_check_direct", 1), 0);

    // Num Lock: setting what is already set sends no key strokes.
    platform::gpu::SetNumLock(true);
    // The state is put in place directly through the platform call, so no stroke from this setup
    // can be mistaken for one sent by the builtin.
    EXPECT_EQ(NumberOf(Call("keyboard_get_numlock")), 1);
    Eval(Call("keyboard_set_numlock", {Bool(true)}));
    IO_Update();
    EXPECT_EQ(Check("keyboard_check_pressed", 0x90), 0);
    Eval(Call("keyboard_set_numlock", {Bool(false)}));
    IO_Update();
    EXPECT_EQ(NumberOf(Call("keyboard_get_numlock")), 0);
    // Changing the state sends a whole stroke, and its press and release both land in the same
    // step.
    EXPECT_EQ(Check("keyboard_check_pressed", 0x90), 1);
    EXPECT_EQ(Check("keyboard_check_released", 0x90), 1);
}

TEST_F(Interaction, DoubleClickSettingReadsOnlyWhatWasPassed) {
    Eval(Call("device_mouse_dbclick_enable", {Bool(true)}));
    EXPECT_TRUE(g_IOFrame.doubleClick);
    // The builtin is registered with a count of 0 yet reads an argument when one is passed.
    // Starting from true shows that a missing argument is not taken as false.
    Eval(Call("device_mouse_dbclick_enable"));
    EXPECT_TRUE(g_IOFrame.doubleClick) << "no argument: unchanged";
    Eval(Call("device_mouse_dbclick_enable", {Bool(false)}));
    EXPECT_FALSE(g_IOFrame.doubleClick);
    // The virtual keyboard and the browser capture do nothing.
    EXPECT_TRUE(libtest::Invoke("browser_input_capture", {Num(1)}).Undefined());
}

}  // namespace

namespace {

TEST_F(Interaction, GestureSettingsKeepTheirPrecision) {
    Register(true);
    // The settings are global, so they are saved here and written back at the end; the checks are
    // EXPECTs, which lets a failing row still reach that line.
    const SGestureSettings saved = g_GestureSettings;
    const struct {
        const char* setter;
        const char* getter;
        double value, expected;
    } cases[] = {
        {"gesture_drag_time", "gesture_get_drag_time", 0.0000005, 0},  // whole microseconds only
        {"gesture_drag_time", "gesture_get_drag_time", 0.25, 0.25},
        {"gesture_drag_distance", "gesture_get_drag_distance", 0.1, 0.10000000149011612},
        {"gesture_flick_speed", "gesture_get_flick_speed", 3, 3},
        {"gesture_double_tap_time", "gesture_get_double_tap_time", 0.5, 0.5},
        {"gesture_double_tap_distance", "gesture_get_double_tap_distance", -1, -1},  // nothing is checked
        {"gesture_pinch_distance", "gesture_get_pinch_distance", 0.2, static_cast<double>(0.2f)},
        {"gesture_pinch_angle_towards", "gesture_get_pinch_angle_towards", 30, 30},
        {"gesture_pinch_angle_away", "gesture_get_pinch_angle_away", 60, 60},
        {"gesture_rotate_time", "gesture_get_rotate_time", 1.5, 1.5},
        {"gesture_rotate_angle", "gesture_get_rotate_angle", 10, 10},
        {"gesture_tap_count", "gesture_get_tap_count", 0, 0},
    };
    // The defaults must be read before the loop, which overwrites both of them.
    EXPECT_EQ(NumberOf(Call("gesture_get_drag_time")), 0.16);
    EXPECT_EQ(NumberOf(Call("gesture_get_tap_count")), 1);
    // The comparison is exact. A time of 0.0000005 is half a microsecond and reads back as 0,
    // while a distance of 0.1 comes back as the nearest float, 0.10000000149011612.
    for (const auto& c : cases) {
        Eval(Call(c.setter, {Num(c.value)}));
        EXPECT_EQ(NumberOf(Call(c.getter)), c.expected) << c.setter;
    }
    g_GestureSettings = saved;
}

}  // namespace
