// The message handlers, the poll and the clearing operations: handler calls, then the input
// update, then what the frame side reads.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zarnith/input/input_messages.h"
#include "zarnith/input/input_state.h"
#include "zarnith/input_update/input_update.h"

namespace {

// Feeds keys, characters, buttons and pointers into a global input state, polls it, and compares
// what the readers return with the expected flags. Handler input reaches the readers through a
// poll, so a case queues its input, calls Poll and then checks. The cases are pairs of lambdas in
// one table, run in turn on the same global state, which is reset before each. A second test
// covers assigned values: which of them survive a poll and which the message side overwrites.
constexpr int kA = 'A', kB = 'B';

void Down(int key, bool repeat = false) { IO_OnKeyDown(key, repeat); }
void Up(int key) { IO_OnKeyUp(key); }
void Type(const std::u32string& text) {
    for (char32_t c : text) IO_OnChar(static_cast<std::uint32_t>(c));
}
// The flags are cleared before the poll so that pressed and released last one step: a key read as
// "-pr" reads "---" after a second Poll without input.
void Poll(const SInputReadings& readings = {}) {
    IO_ClearFrameFlags();
    IO_PollKeyboardMouse(readings);
}
// Held, pressed, released of a key as "hpr" letters ("-" for each flag clear).
std::string Key(int key) {
    return std::string(IO_KeyCheck(key) ? "h" : "-") + (IO_KeyCheckPressed(key) ? "p" : "-") +
           (IO_KeyCheckReleased(key) ? "r" : "-");
}
std::string Button(int button, int device = 0) {
    return std::string(IO_MouseButtonDown(button, device) ? "h" : "-") +
           (IO_MouseButtonPressed(button, device) ? "p" : "-") + (IO_MouseButtonReleased(button, device) ? "r" : "-");
}

// input runs before check on the same state, and a check may send more input and poll again, so
// its expectations depend on their order.
struct InputCase {
    const char* name;
    std::function<void()> input;
    std::function<void()> check;
};

class InputState : public ::testing::Test {
protected:
    // Also called by hand from the table loop, so it has to bring back the starting state on its
    // own, whatever the previous case left behind.
    void SetUp() override {
        IO_ResetState();
        IO_Init();
        Poll();  // the first poll, which copies the frame side back
    }
};

TEST_F(InputState, HandlersThenThePoll) {
    const InputCase cases[] = {
        {"a key pressed and released between two steps reads pressed and released, not held",
         [] { Down(kA), Up(kA), Poll(); },
         [] {
             // Down and up both arrived before the poll. The key is no longer held, but both edges
             // are kept, so a short tap is not lost.
             EXPECT_EQ(Key(kA), "-pr");
             Poll();
             EXPECT_EQ(Key(kA), "---");
         }},
        {"auto-repeat sets pressed once",
         [] { Down(kA), Poll(), Down(kA, true), Down(kA, true), Poll(); },
         [] { EXPECT_EQ(Key(kA), "h--"); }},
        {"with A held, B down and up before it repeats gives A back",
         [] { Down(kA), Down(kB), Up(kB), Poll(); },
         [] { EXPECT_EQ(IO_GetKeyboardKey(), kA); }},
        {"once B repeated, releasing it gives no key",
         [] { Down(kA), Down(kB), Down(kB, true), Up(kB), Poll(); },
         [] { EXPECT_EQ(IO_GetKeyboardKey(), 0); }},
        {"releasing A while B is down leaves B, releasing both none",
         [] { Down(kA), Down(kB), Up(kA), Poll(); },
         [] {
             // B was pressed last and is the current key, so the release of A does not touch it.
             // Once B goes up too there is no held key to return to, while the last key stays B.
             EXPECT_EQ(IO_GetKeyboardKey(), kB);
             Up(kB), Poll();
             EXPECT_EQ(IO_GetKeyboardKey(), 0);
             EXPECT_EQ(IO_GetLastKey(), kB);
         }},
        {"right Alt is 0x12 and 0xA5, left Ctrl 0x11 and 0xA2",
         [] {
             // No kind is set here or for Ctrl below, and both act as key presses, so that is the
             // default kind. A release has to name KeyUp.
             SWindowInput alt;
             // The extended flag picks the right-hand code: 0x12 with it also sets 0xA5, while
             // 0x11 without it sets the left-hand 0xA2.
             alt.key = 0x12, alt.extended = true;
             IO_HandleWindowInput(alt);
             SWindowInput ctrl;
             ctrl.key = 0x11;
             IO_HandleWindowInput(ctrl);
             Poll();
         },
         [] {
             EXPECT_EQ(Key(0x12), "hp-");
             EXPECT_EQ(Key(0xA5), "hp-");
             EXPECT_EQ(Key(0xA4), "---");
             EXPECT_EQ(Key(0x11), "hp-");
             EXPECT_EQ(Key(0xA2), "hp-");
         }},
        {"left Shift shows 0x10 and 0xA0 pressed in the same step, and its release",
         [] {
             SWindowInput shift;
             shift.key = 0x10;
             IO_HandleWindowInput(shift);
             // The message carries just 0x10. Which Shift it was comes from the readings handed to
             // the poll, so the side code 0xA0 depends on leftShiftDown.
             SInputReadings left;
             left.leftShiftDown = true;
             Poll(left);
         },
         [] {
             EXPECT_EQ(Key(0x10), "hp-");
             EXPECT_EQ(Key(0xA0), "hp-");
             EXPECT_EQ(Key(0xA1), "---");
             SWindowInput up;
             up.kind = eWindowInput::KeyUp, up.key = 0x10;
             IO_HandleWindowInput(up);
             // Polled with default readings, so the left Shift is no longer reported down and 0xA0
             // is released together with 0x10.
             Poll();
             EXPECT_EQ(Key(0x10), "--r");
             EXPECT_EQ(Key(0xA0), "--r");
         }},
        {"a b backspace c types ac; backspace on empty text still sets the last character",
         [] { Type(U"ab\bc"), Poll(); },
         [] {
             // "ab" loses its b to the backspace and then gains c, which gives "ac".
             EXPECT_EQ(IO_GetKeyboardString(), "ac");
             IO_SetKeyboardString("");
             Type(U"\b"), Poll();
             EXPECT_EQ(IO_GetKeyboardString(), "");
             EXPECT_EQ(IO_GetLastChar(), 8);
         }},
        {"control characters set the last character but are not stored",
         [] { Type(U"x\t\r\x1b"), Poll(); },
         [] {
             EXPECT_EQ(IO_GetKeyboardString(), "x");
             // 27 is 0x1b, the last of the three control characters typed after the x.
             EXPECT_EQ(IO_GetLastChar(), 27);
         }},
        {"the 1024th character restarts the text as the last character and the new one",
         [] {
             // 1022 a's and one b make 1023 characters, the longest text that typing builds up.
             // The c that follows is the 1024th, so the text becomes "bc".
             Type(std::u32string(1022, U'a') + U"b"), Poll();
             EXPECT_EQ(IO_GetKeyboardString().size(), 1023u);
             Type(U"c"), Poll();
         },
         [] { EXPECT_EQ(IO_GetKeyboardString(), "bc"); }},
        {"a character above U+FFFF arrives as two units, each written as three bytes",
         [] { IO_OnChar(0xD83D), IO_OnChar(0xDE00), Poll(); },
         [] { EXPECT_EQ(IO_GetKeyboardString(), "\xED\xA0\xBD\xED\xB8\x80"); }},
        {"a quick click reads released only; the button 0 and the last button kept",
         [] { IO_OnMouseDown(1, 5, 6), IO_OnMouseUp(1, 5, 6), Poll(); },
         [] {
             // Buttons differ from keys here: a key tapped between two polls keeps its pressed
             // flag, a button clicked that fast does not.
             EXPECT_EQ(Button(1), "--r");
             EXPECT_EQ(IO_GetMouseButton(0), 0);
             EXPECT_EQ(IO_GetMouseLastButton(0), 1);
         }},
        {"a held button reads pressed once, then held; the wheel for one step",
         [] {
             IO_OnMouseDown(2, 0, 0);
             // The last value is the wheel movement, and -1 reads as down.
             IO_HandleWindowInput(SWindowInput{eWindowInput::Wheel, 0, false, false, 0, 0, 0, 0, -1});
             Poll();
         },
         [] {
             EXPECT_EQ(Button(2), "hp-");
             EXPECT_TRUE(IO_MouseWheelDown(0));
             EXPECT_FALSE(IO_MouseWheelUp(0));
             Poll();
             // Without new messages the button stays held, but its pressed flag and the wheel flag
             // are gone after one step.
             EXPECT_EQ(Button(2), "h--");
             EXPECT_FALSE(IO_MouseWheelDown(0));
         }},
        {"the mouse position goes to device 0 and pointer slot 0",
         [] {
             IO_HandleWindowInput(SWindowInput{eWindowInput::MouseMove, 0, false, false, 0, 0, 40, 50, 0});
             Poll();
         },
         [] {
             EXPECT_EQ(IO_GetDeviceX(0), 40);
             EXPECT_EQ(IO_GetDeviceY(0), 50);
             // This looks at the message side directly, to show that the move was stored in the
             // pointer slot as well as in the device position.
             EXPECT_EQ(g_IOMessage.pointers[0].x, 40);
         }},
        {"a touch pointer drives button 1 of its device and its position",
         [] {
             IO_OnMouseDown(1, 0, 0);  // the mouse holds slot 0, so the finger takes slot 1
             EXPECT_TRUE(IO_OnPointerDown(7, 30, 31));
             Poll();
         },
         [] {
             EXPECT_EQ(Button(1, 1), "hp-");
             EXPECT_EQ(IO_GetDeviceX(1), 30);
             EXPECT_TRUE(IO_OnPointerUp(7, 32, 33));
             // Id 9 never went down, so it has no slot and the update is refused.
             EXPECT_FALSE(IO_OnPointerUpdate(9, 0, 0));
             Poll();
             EXPECT_EQ(Button(1, 1), "--r");
             // 33 comes from the release itself: lifting a finger also moves its device's
             // position.
             EXPECT_EQ(IO_GetDeviceY(1), 33);
         }},
        {"IO_Clear clears device 0 and leaves devices 1-9",
         [] {
             IO_OnMouseDown(1, 0, 0);
             IO_OnPointerDown(3, 1, 1);
             Down(kA);
             Type(U"q");
             Poll();
             // Called after the poll, so the first checks below see the frame side cleared without
             // another poll.
             IO_Clear();
         },
         [] {
             EXPECT_EQ(Button(1), "---");
             // The pressed flag is still set because no poll has run since the finger went down on
             // device 1.
             EXPECT_EQ(Button(1, 1), "hp-");
             EXPECT_EQ(Key(kA), "---");
             EXPECT_EQ(IO_GetKeyboardString(), "");
             Poll();  // the message side was cleared too
             EXPECT_EQ(Key(kA), "---");
             EXPECT_EQ(Button(1), "---");
         }},
        {"focus changes clear the keys and device 0 but keep the text",
         [] {
             Down(kA), Type(U"k"), IO_OnMouseDown(3, 0, 0), Poll();
             IO_HandleWindowInput(SWindowInput{eWindowInput::Focus});
             Poll();
         },
         [] {
             EXPECT_EQ(Key(kA), "---");
             EXPECT_EQ(Button(3), "---");
             EXPECT_EQ(IO_GetKeyboardString(), "k");
         }},
        {"out-of-range keys, buttons and devices read nothing and store nothing",
         [] {
             Down(300), Down(-1), IO_OnMouseDown(6, 0, 0);
             // The map accepts the target 400, and the range check applies to the mapped code, so
             // pressing A afterwards stores no key.
             IO_SetKeyMap(kA, 400);
             Down(kA);
             Poll();
         },
         [] {
             EXPECT_FALSE(IO_KeyCheck(256));
             EXPECT_FALSE(IO_KeyCheck(-1));
             EXPECT_EQ(IO_GetKeyboardKey(), 0) << "a key mapped out of range is ignored";
             EXPECT_EQ(IO_MapKey(300), 300);
             EXPECT_FALSE(IO_MouseButtonDown(6, 0));
             EXPECT_FALSE(IO_MouseButtonDown(1, 10));
             // The first 0 is ignored, 3 is stored, and the second 0 leaves that 3 in place.
             IO_SetMouseButton(0, 0);
             IO_SetMouseButton(3, 0);
             IO_SetMouseButton(0, 0);
             EXPECT_EQ(IO_GetMouseButton(0), 3) << "0 cannot be assigned";
         }},
        {"the key map turns incoming codes",
         [] { IO_SetKeyMap(kA, kB), Down(kA), Poll(); },
         [] {
             EXPECT_EQ(Key(kB), "hp-");
             EXPECT_EQ(Key(kA), "---");
             IO_ResetKeyMap();
             EXPECT_EQ(IO_MapKey(kA), kA);
         }},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework calls SetUp once for the whole test, so without this call keys, text
        // and buttons would leak from one case into the next.
        SetUp();
        c.input();
        c.check();
    }
}

TEST_F(InputState, SettersAndTheFirstPoll) {
    // The fixture has already polled once, so the state is reset again, without IO_Init or a poll,
    // to get back to the moment before the first one.
    IO_ResetState();
    // Before the first step: a text from creation code, kept by the first poll.
    IO_SetKeyboardString("start");
    IO_SetKeyboardKey(70);
    IO_Update();
    EXPECT_EQ(IO_GetKeyboardString(), "start");
    EXPECT_EQ(IO_GetKeyboardKey(), 70);
    // Assigning the keyboard key lasts until the next poll; the last key also clears the
    // message side's keyboard key.
    Down(kA), IO_Update();
    // This changes what the readers see, not the message side, where A is still down. The next
    // update therefore brings A back.
    IO_SetKeyboardKey(kB);
    EXPECT_EQ(IO_GetKeyboardKey(), kB);
    IO_Update();
    EXPECT_EQ(IO_GetKeyboardKey(), kA);
    IO_SetLastKey(99);
    IO_Update();
    EXPECT_EQ(IO_GetKeyboardKey(), 0);
    EXPECT_EQ(IO_GetLastKey(), 99);
    // The last character stores a byte 0-255.
    IO_SetLastChar(0xE9);
    // 0xE9 has to come back as 233, not as the negative number a signed char would give.
    EXPECT_EQ(IO_GetLastChar(), 0xE9);
    // 1500 characters keep the first 1024, read back as UTF-8.
    std::string text;
    // The character takes two bytes in UTF-8, so the text is 3000 bytes long and the 1024
    // characters kept are its first 2048 bytes.
    for (int i = 0; i < 1500; ++i) text += "\xC3\xA9";
    IO_SetKeyboardString(text.c_str());
    EXPECT_EQ(IO_GetKeyboardString(), text.substr(0, 2048));
    // A null pointer counts as empty text.
    IO_SetKeyboardString(nullptr);
    EXPECT_EQ(IO_GetKeyboardString(), "");
}

}  // namespace
