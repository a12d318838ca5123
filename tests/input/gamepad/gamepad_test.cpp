// The gamepad side on scripted devices: the input codes of a pad, the XInput and DirectInput
// back ends filling the table (connections, values, mappings, the pool), and the mapping
// parser, writer and database, also against every mapping compiled into SDL.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_gamepad_ports.h"
#include "zarnith/async/async_events.h"
#include "zarnith/input/gamepad/gamepad.h"
#include "zarnith/input/gamepad/gamepad_backends.h"
#include "zarnith/input/gamepad/gamepad_mapping.h"
#include "zarnith/library/async_dispatch.h"

namespace {

using namespace fakepads;

// Query selectors for the case table: the first four pick ButtonDown, ButtonPressed,
// ButtonReleased and GetButtonValue in the switch, while kAxis falls to the default, GetAxisValue.
constexpr char kDown = 'D', kPressed = 'P', kReleased = 'R', kValue = 'V', kAxis = 'A';

// Each case gives a fresh pad two updates, `before` and then `now`, since presses and releases
// exist only as a change between two updates. With a threshold of 0.5, going from 0.49 to 0.5 is a
// press, while 0.5 to 0.6 is none, because the button was already down.
TEST(GamepadCodes, ThresholdDeadZoneAndHalfAxes) {
    const struct {
        const char* what;
        float threshold, deadZone;
        bool axis;         // the value feeds axis `input`, else button `input`
        int input;
        float before, now;
        char query;
        // Button queries read a plain number as a button index, 0x1000 plus n as the positive half
        // of axis n and 0x3000 plus n as its negative half. Axis queries read the flags
        // differently: 0x1000 plus n takes the value of button n, and 0x8000 negates an axis.
        std::int32_t code;
        // Down, pressed and released come out as 0 or 1. With a dead zone of 0.2 an axis at 0.6
        // reads (0.6 - 0.2) / (1 - 0.2) = 0.5. A dead zone of 1 would leave that divisor zero, so
        // the sign is expected instead. GetButtonValue on a half axis skips the rescaling and
        // gives the bare 0.3.
        float expected;
    } cases[] = {
        {"trigger under the threshold", 0.5f, 0, false, 10, 0, 0.49f, kDown, 10, 0},
        {"trigger at the threshold", 0.5f, 0, false, 10, 0, 0.5f, kDown, 10, 1},
        {"crossing the threshold is a press", 0.5f, 0, false, 10, 0.49f, 0.5f, kPressed, 10, 1},
        {"held is no press", 0.5f, 0, false, 10, 0.5f, 0.6f, kPressed, 10, 0},
        {"falling under is a release", 0.5f, 0, false, 10, 0.6f, 0.2f, kReleased, 10, 1},
        {"inside the dead zone", 0.5f, 0.2f, true, 0, 0, 0.1f, kAxis, 0, 0},
        {"rescaled beyond the dead zone", 0.5f, 0.2f, true, 0, 0, 0.6f, kAxis, 0, 0.5f},
        {"negated", 0.5f, 0.2f, true, 0, 0, 0.6f, kAxis, 0x8000, -0.5f},
        {"dead zone 1 gives the sign", 0.5f, 1.0f, true, 0, 0, -1.0f, kAxis, 0, -1},
        {"positive half inside the dead zone", 0.1f, 0.2f, true, 0, 0, 0.15f, kDown, 0x1000, 0},
        {"negative half beyond it", 0.1f, 0.2f, true, 0, 0, -0.3f, kDown, 0x3000, 1},
        {"negative half's raw magnitude", 0.1f, 0.2f, true, 0, 0, -0.3f, kValue, 0x3000, 0.3f},
        {"half-axis press", 0.5f, 0, true, 1, 0.2f, 0.7f, kPressed, 0x1001, 1},
        {"axis beyond the count", 0.5f, 0, true, 3, 0, 0.9f, kValue, 0x1004, 0},
        {"button 3 as an axis value", 0.5f, 0, false, 3, 0, 0.7f, kAxis, 0x1000 | 3, 0.7f},
        {"negative code", 0.0f, 0, false, 0, 1, 1, kDown, -1, 0},
        {"button beyond the count", 0.0f, 0, false, 0, 1, 1, kDown, 16, 0},
    };
    for (const auto& c : cases) {
        CGamepad pad;
        // Sixteen buttons and four axes make button 16 and axis 4 the first indices out of range,
        // which the table expects to read as 0.
        pad.Init(16, 4);
        pad.threshold = c.threshold;
        pad.deadZone = c.deadZone;
        float buttons[16] = {}, axes[4] = {};
        (c.axis ? axes : buttons)[c.input] = c.before;
        // This update only sets the earlier state; the queries below look at the change made by
        // the second one.
        pad.Update(buttons, axes);
        (c.axis ? axes : buttons)[c.input] = c.now;
        pad.Update(buttons, axes);
        float got = 0;
        switch (c.query) {
        case kDown: got = pad.ButtonDown(c.code); break;
        case kPressed: got = pad.ButtonPressed(c.code); break;
        case kReleased: got = pad.ButtonReleased(c.code); break;
        case kValue: got = pad.GetButtonValue(c.code); break;
        default: got = pad.GetAxisValue(c.code); break;
        }
        // The booleans were widened to float above. The tolerance is for rescaled values, which
        // float arithmetic need not hit exactly.
        EXPECT_NEAR(got, c.expected, 1e-6) << c.what;
        pad.Free();
    }
}

// Runs the real back ends on scripted ports. A test changes `fake`, then calls an enumeration or a
// poll to let the gamepad side notice.
class Gamepads : public ::testing::Test {
protected:
    // The ports go in first because loading XInput already works through them. DInput_Init is left
    // to Start, so that a test can add devices or change switches before DirectInput starts.
    void SetUp() override {
        Gamepad_UsePorts(fake.Ports());
        Gamepad_LoadXInput();
        DInput_CreatePool();
    }
    // Shutdown runs while the fake ports are still installed, and the queue is processed after it
    // so that pending events do not reach the next test. Assigning a new side drops the ports that
    // lead to `fake`, which dies with the fixture, and resets switches such as noDirectInput and
    // functionGroups.
    void TearDown() override {
        XInput_Shutdown();
        Async_ProcessQueue();
        GamepadMapping_FreeDatabase();
        g_GamepadSide = SGamepadSide{NullGamepadPorts()};
    }
    void Start() { DInput_Init(); }
    // Slots 0 to 3 are the XInput pads, 4 to 11 the DirectInput pool.
    CGamepad& Pad(int slot) { return *Gamepad_Get(slot); }
    // Plugs XInput pad `slot` in with a state and lets the device change find it.
    void PlugPad(int slot, const SXInputState& state = {}) {
        fake.xinput.pads[slot].present = true;
        fake.xinput.pads[slot].state = state;
        // The enumeration is what marks the pad connected; tests still call Gamepad_Poll before
        // they read its values.
        XInput_Enumerate();
    }

    FakePorts fake;
};

// Twelve slots are four for XInput plus eight for the DirectInput pool. Shutdown empties the whole
// table, so the second half builds it anew.
TEST_F(Gamepads, TableHasTwelveSlotsOrFourWithoutDirectInput) {
    Start();
    EXPECT_EQ(Gamepad_Count(), 12);
    for (int s = 0; s < 12; ++s) EXPECT_FALSE(Pad(s).IsConnected()) << s;
    XInput_Shutdown();
    EXPECT_EQ(Gamepad_Count(), 0);
    // The switch has to be set before the pool is created and initialised. A device is attached
    // all the same, so that zero opens after a poll shows DirectInput was really left alone.
    g_GamepadSide.noDirectInput = true;
    DInput_CreatePool();
    fake.dinput.Add(1, 0x1234, 0x0001, "Stick").objects = PlainObjects(2, 0, 4);
    EXPECT_EQ(DInput_Init(), -1);
    EXPECT_EQ(Gamepad_Count(), 4);
    Gamepad_Poll();
    EXPECT_EQ(fake.dinput.opens, 0);
}

TEST_F(Gamepads, XInputPadsReadAsTheTablesSay) {
    Start();
    SXInputState s;
    // Bit n of the XInput state is read as button n of the pad, so A is button 12 here; the script
    // constants below are translated per slot to such indices.
    s.buttons = 1u << 12 | 1u << 0;  // A, pad up
    s.leftTrigger = 255;
    s.thumbLY = 32767;              // the left stick pushed up
    s.thumbLX = -32768;
    PlugPad(0, s);
    EXPECT_TRUE(Pad(0).IsConnected());
    EXPECT_STREQ(Pad(0).GetDescription(), "XInput STANDARD GAMEPAD");
    Gamepad_Poll();
    EXPECT_EQ(Pad(0).GetButtonCount(), 16);
    EXPECT_EQ(Pad(0).GetAxisCount(), 4);
    EXPECT_TRUE(Pad(0).ButtonDown(Gamepad_MapButtonConstant(0, 0x8001)));  // A
    EXPECT_TRUE(Pad(0).ButtonDown(Gamepad_MapButtonConstant(0, 0x800D)));  // pad up
    EXPECT_FALSE(Pad(0).ButtonDown(Gamepad_MapButtonConstant(0, 0x8002)));
    // A full trigger is 255/256: a threshold of 1 never sees it.
    const std::int32_t trigger = Gamepad_MapButtonConstant(0, 0x8007);
    EXPECT_EQ(Pad(0).GetButtonValue(trigger), 0.99609375f);
    Pad(0).threshold = 1.0f;
    EXPECT_FALSE(Pad(0).ButtonDown(trigger));
    // Up is positive on axis 1, negative through the vertical constant.
    EXPECT_GT(Pad(0).GetAxisValue(1), 0.99f);
    EXPECT_LT(Pad(0).GetAxisValue(Gamepad_MapAxisConstant(0, 0x8012)), -0.99f);
    // The stick's -32768 has to come out as exactly -1, although the positive side ends at 32767.
    EXPECT_EQ(Pad(0).GetAxisValue(Gamepad_MapAxisConstant(0, 0x8011)), -1.0f);
    // Vibration goes out with every poll.
    Pad(0).SetVibration(0.5f, 2.0f);
    Gamepad_Poll();
    // Motor speeds are scaled to 16 bits and cut to whole numbers: 0.5 * 65535 = 32767.5 becomes
    // 32767. The 2.0 is limited to full strength, 65535.
    EXPECT_EQ(fake.xinput.pads[0].left, 32767);
    EXPECT_EQ(fake.xinput.pads[0].right, 65535);
    // The count is 2 because the first poll sent the motors' values too, before any vibration was
    // set.
    EXPECT_EQ(fake.xinput.pads[0].sends, 2);
    // Other kinds of pad are described by their sub-type.
    fake.xinput.pads[1].subType = eXInputSub_Guitar;
    fake.xinput.pads[2].subType = 42;
    // PlugPad writes only the presence and the state, so the sub-types set above survive it.
    // Sub-type 42 has no name and gets the general description.
    PlugPad(1), PlugPad(2);
    EXPECT_STREQ(Pad(1).GetDescription(), "XInput GUITAR");
    EXPECT_STREQ(Pad(2).GetDescription(), "XInput device");
}

TEST_F(Gamepads, UnpluggingZeroesThePadAndPollsNoMore) {
    Start();
    SXInputState s;
    s.buttons = 1u << 13;
    PlugPad(3, s);
    Gamepad_Poll();
    EXPECT_EQ(Pad(3).GetButtonValue(13), 1.0f);
    // No enumeration follows: the poll itself must find the pad gone and clear its description,
    // values and counts.
    fake.xinput.pads[3].present = false;
    Gamepad_Poll();
    EXPECT_FALSE(Pad(3).IsConnected());
    EXPECT_STREQ(Pad(3).GetDescription(), "");
    EXPECT_EQ(Pad(3).GetButtonValue(13), 0.0f);
    EXPECT_EQ(Pad(3).GetButtonCount(), 0);
    // Back again: found only at the next device change.
    fake.xinput.pads[3].present = true;
    Gamepad_Poll();
    EXPECT_FALSE(Pad(3).IsConnected());
    XInput_Enumerate();
    EXPECT_TRUE(Pad(3).IsConnected());
}

// Two separate conditions keep a present pad out of the table: the library failing to load, and
// its function group being switched off.
TEST_F(Gamepads, PadsAreLeftAloneWithoutTheLibraryOrTheirGroup) {
    fake.xinput.loads = false;
    // SetUp has already loaded the library successfully, so the load is repeated for the failure
    // to take effect.
    Gamepad_LoadXInput();
    fake.xinput.pads[0].present = true;
    Start();
    EXPECT_FALSE(XInput_IsLoaded());
    EXPECT_FALSE(Pad(0).IsConnected());
    fake.xinput.loads = true;
    Gamepad_LoadXInput();
    // Clears bit 2 and leaves the other groups on. The library is loaded and pad 0 is present by
    // now, so the group alone keeps it unconnected.
    g_GamepadSide.functionGroups = ~std::uint64_t{4};
    XInput_Enumerate();
    EXPECT_FALSE(Pad(0).IsConnected());
}

// Angles are in hundredths of a degree, clockwise from up; the mask has 1 for up, 2 for right, 4
// for down and 8 for left. A diagonal combines two: 22500 is down and left, 4 + 8 = 12. 35999 goes
// to the nearest direction and wraps round to up. A low word of all ones means centred, whatever
// the high word holds.
TEST_F(Gamepads, PointsOfViewAsHatMasks) {
    const struct {
        std::uint32_t pov;
        std::int32_t mask;
    } cases[] = {{0, 1}, {4500, 3}, {9000, 2}, {13500, 6}, {18000, 4}, {22500, 12}, {27000, 8}, {31500, 9},
                 {35999, 1}, {0xFFFFFFFFu, 0}, {0x0001FFFFu, 0}};
    for (const auto& c : cases) EXPECT_EQ(DInput_PovToDirection(c.pov), c.mask) << c.pov;
}

TEST_F(Gamepads, UnmappedDeviceKeepsItsOwnObjectsInStateOrder) {
    FakeDInput::Device& d = fake.dinput.Add(1, 0x1234, 0x5678, "Plain Stick");
    d.objects = PlainObjects(4, 1, 12);
    // Axis values run from -1000 to 1000, so this reads as -1 and the 500 below as 0.5. A button
    // counts as down through its high bit, 0x80.
    d.state.axes[0] = -1000;  // x
    d.state.axes[5] = 500;    // rz: the fourth axis in state order
    d.state.pov[0] = 4500;
    d.state.buttons[11] = 0x80;
    Start();
    Gamepad_Poll();
    CGamepad& pad = Pad(4);
    ASSERT_TRUE(pad.IsConnected());
    EXPECT_STREQ(pad.GetDescription(), "Plain Stick");
    // Vendor and product stand with the low byte first: 0x1234 gives 3412 and 0x5678 gives 7856.
    // Mapping lines are matched on this text.
    EXPECT_STREQ(pad.GetGUIDText(), "34127856000000000000504944564944");
    EXPECT_EQ(pad.GetButtonCount(), 12);
    EXPECT_EQ(pad.GetAxisCount(), 4);
    EXPECT_EQ(pad.GetHatCount(), 1);
    EXPECT_EQ(pad.GetAxisValue(0), -1.0f);
    EXPECT_EQ(pad.GetAxisValue(3), 0.5f);
    EXPECT_EQ(pad.GetHatValue(0), 3);
    EXPECT_EQ(pad.GetButtonValue(11), 1.0f);
    // Script constants address the first sixteen buttons and four axes directly.
    EXPECT_EQ(Gamepad_MapButtonConstant(4, 0x800C), 11);
    // Axis constants count from 0x8011, so 0x8014 is axis 3; button constants count from 0x8001,
    // so 0x800C is button 11. 0x8020 lies past the sixteen buttons and is returned unchanged.
    EXPECT_EQ(Gamepad_MapAxisConstant(4, 0x8014), 3);
    EXPECT_EQ(Gamepad_MapButtonConstant(4, 0x8020), 0x8020);
    // A lost device zeroes its pad and reports it.
    fake.dinput.devices[0].result = kDIErr_InputLost;
    Gamepad_Poll();
    EXPECT_FALSE(pad.IsConnected());
    // Another program holding it changes nothing.
    fake.dinput.devices[0].result = 0;
    // This poll must bring the pad back with no enumeration, unlike an XInput pad; otherwise the
    // access-denied check below would start from an unconnected pad.
    Gamepad_Poll();
    fake.dinput.devices[0].result = kDIErr_AccessDenied;
    Gamepad_Poll();
    EXPECT_TRUE(pad.IsConnected());
}

TEST_F(Gamepads, MappedDevicePresentsTheStandardOrderFirst) {
    // "a" is raw button 1, "b" raw button 2, the left trigger an axis, "dpup" the hat.
    const std::string line =
        "34127856000000000000504944564944,Mapped Pad,platform:Windows,a:b1,b:b2,lefttrigger:a2,dpup:h0.1,"
        "leftx:a0,lefty:a1,";
    // The line has to be in the database before Start, because a device takes its mapping when it
    // is set up.
    ASSERT_EQ(GamepadMapping_ParseDatabase(line.c_str(), line.size()), 1);
    FakeDInput::Device& d = fake.dinput.Add(1, 0x1234, 0x5678, "Product Name");
    d.objects = PlainObjects(3, 1, 5);
    d.state.buttons[1] = 0x80;
    d.state.buttons[0] = 0x80;
    d.state.pov[0] = 0;
    d.state.axes[0] = 250;
    d.state.axes[2] = 0;  // the trigger at rest
    Start();
    Gamepad_Poll();
    CGamepad& pad = Pad(4);
    EXPECT_STREQ(pad.GetDescription(), "Mapped Pad");
    // The 17 standard buttons come first, then the raw ones no entry uses, in raw order: 0, 3 and
    // 4 become 17, 18 and 19. Raw axis 2 feeds a button, not a standard axis, so it still follows
    // as axis 4.
    EXPECT_EQ(pad.GetButtonCount(), 17 + 3);  // raw 0, 3, 4 unused
    EXPECT_EQ(pad.GetAxisCount(), 4 + 1);     // raw axis 2 unused as an axis
    EXPECT_EQ(pad.GetButtonValue(0), 1.0f);   // a: raw 1
    EXPECT_EQ(pad.GetButtonValue(1), 0.0f);   // b: raw 2
    // An axis feeding a button is moved from -1..1 to 0..1, so the centre, 0, gives (0 + 1) / 2 =
    // 0.5.
    EXPECT_EQ(pad.GetButtonValue(6), 0.5f);   // the trigger from an axis at rest
    EXPECT_EQ(pad.GetButtonValue(12), 1.0f);  // dpup from the hat
    EXPECT_EQ(pad.GetButtonValue(17), 1.0f);  // raw button 0 follows
    EXPECT_EQ(pad.GetAxisValue(0), 0.25f);
    EXPECT_EQ(pad.GetAxisValue(4), 0.0f);     // raw axis 2
    // The device's one hat is used by the mapping, so none is left to report.
    EXPECT_EQ(pad.GetHatCount(), 0);
    // The mapping comes with the device: a later one does not change the pad.
    const std::string later = "34127856000000000000504944564944,Later,platform:Windows,a:b4,";
    GamepadMapping_ParseDatabase(later.c_str(), later.size());
    Gamepad_Poll();
    // Under the later line "a" would be raw button 4, which is up, so a value of 1 shows the first
    // mapping still holds.
    EXPECT_EQ(pad.GetButtonValue(0), 1.0f);
}

TEST_F(Gamepads, PoolServesEightDevicesAndSkipsXInputProducts) {
    // Nine sticks for eight slots: one more than the pool can hold. The two devices added below
    // must be passed over, one for its vendor and product, the other for its servedByXInput mark.
    for (int i = 0; i < 9; ++i) fake.dinput.Add(static_cast<std::uint8_t>(i + 1), 0x1000, i + 1, "Stick " + std::to_string(i)).objects = PlainObjects(2, 0, 2);
    fake.dinput.Add(20, 0x045E, 0x028E, "Known pad").objects = PlainObjects(2, 0, 2);
    fake.dinput.Add(21, 0x2222, 0x0001, "Served pad").instance.servedByXInput = true;
    Start();
    Gamepad_Poll();
    int connected = 0;
    for (int s = 4; s < 12; ++s) {
        connected += Pad(s).IsConnected();
        EXPECT_STRNE(Pad(s).GetDescription(), "Known pad");
        EXPECT_STRNE(Pad(s).GetDescription(), "Served pad");
    }
    EXPECT_EQ(connected, 8);
    // One device goes: its pad is lost and given back; a new device takes it.
    const std::string gone = Pad(4).GetDescription();
    // The device is found by name, so the test does not depend on which stick got slot 4. The name
    // was copied beforehand because losing the device changes the pad's description.
    for (auto& d : fake.dinput.devices)
        if (d.instance.productName == gone) d.attached = false;
    DInput_Enumerate();
    EXPECT_FALSE(Pad(4).IsConnected());
    Gamepad_Poll();
    connected = 0;
    for (int s = 4; s < 12; ++s) connected += Pad(s).IsConnected();
    // Seven, not eight: the ninth stick is still attached but does not move into the freed slot.
    // The next enumeration gives that slot to the newcomer.
    EXPECT_EQ(connected, 7);
    fake.dinput.Add(30, 0x3000, 0x0001, "Newcomer").objects = PlainObjects(2, 0, 2);
    DInput_Enumerate();
    Gamepad_Poll();
    EXPECT_STREQ(Pad(4).GetDescription(), "Newcomer");
    EXPECT_TRUE(Pad(4).IsConnected());
}

TEST(GamepadMapping, ParsesAsTheDatabaseWritesIt) {
    // The name must be closed by a comma. Without it there is no mapping at all; with it an empty
    // mapping is valid. The caller owns the result, hence the unique_ptr.
    EXPECT_EQ(GamepadMapping_Parse("0300,Name"), nullptr);
    std::unique_ptr<SGamepadMapping> empty(GamepadMapping_Parse("0300,Name,"));
    ASSERT_TRUE(empty);
    for (const SGamepadMappingEntry& e : empty->entries) EXPECT_EQ(e.kind, eMapKind_None);

    std::unique_ptr<SGamepadMapping> m(GamepadMapping_Parse("0300,Pad,a:b1,b:b0,leftx:-a0,lefty:+a1~,guide:,bogus:b9,"));
    ASSERT_TRUE(m);
    // Entries have fixed places: a is 0, b is 1, guide 8, dpup 12, dpdown 13, leftx 16 and lefty
    // 17. An unknown key such as "bogus" is passed over and the parse goes on.
    EXPECT_EQ(m->entries[0].kind, eMapKind_Button);
    EXPECT_EQ(m->entries[0].index, 1);
    EXPECT_EQ(m->entries[1].index, 0);
    EXPECT_EQ(m->entries[16].kind, eMapKind_Axis);
    EXPECT_EQ(m->entries[16].flags, eMapFlag_Negative);
    EXPECT_EQ(m->entries[17].flags, eMapFlag_Positive | eMapFlag_Inverted);
    EXPECT_EQ(m->entries[8].kind, eMapKind_None);  // guide with nothing after the colon
    // The writer puts the platform first, Windows when the line named none, and leaves out the
    // half-axis signs and the "~", so the text is not an exact copy of its source.
    EXPECT_EQ(GamepadMapping_ToString(*m), "0300,Pad,platform:Windows,a:b1,b:b0,leftx:a0,lefty:a1,");

    std::unique_ptr<SGamepadMapping> hats(GamepadMapping_Parse("g,n,dpup:h0.1,dpdown:h1.4,platform:Linux"));
    EXPECT_EQ(hats->entries[12].index, 0);
    // In "h0.1" the number before the point is the hat and the one after it the direction mask.
    EXPECT_EQ(hats->entries[12].hatMask, 1);
    EXPECT_EQ(hats->entries[13].index, 1);
    EXPECT_EQ(hats->entries[13].hatMask, 4);
    EXPECT_EQ(hats->platform, 6);
    EXPECT_EQ(GamepadMapping_ToString(*hats), "g,n,platform:linux,dpup:h0.1,dpdown:h1.4,");

    // Values that end early read nothing past their end.
    std::unique_ptr<SGamepadMapping> cut(GamepadMapping_Parse("g,n,a:a,b:h0,x:h,y:+,start:b"));
    // A missing number counts as 0, so "a:a" is axis 0 and "b:h0" is hat 0 with an empty mask. "+"
    // alone sets its flag but no kind.
    EXPECT_EQ(cut->entries[0].kind, eMapKind_Axis);
    EXPECT_EQ(cut->entries[0].index, 0);
    EXPECT_EQ(cut->entries[1].kind, eMapKind_Hat);
    EXPECT_EQ(cut->entries[1].hatMask, 0);
    EXPECT_EQ(cut->entries[2].hatMask, 0);
    EXPECT_EQ(cut->entries[3].kind, eMapKind_None);
    EXPECT_EQ(cut->entries[3].flags, eMapFlag_Positive);
    EXPECT_EQ(cut->entries[9].index, 0);
    // An item without a colon ends the parse; huge numbers stay in range.
    std::unique_ptr<SGamepadMapping> stop(GamepadMapping_Parse("g,n,a:b99999999999,junk,b:b1"));
    EXPECT_EQ(stop->entries[0].index, INT32_MAX);
    EXPECT_EQ(stop->entries[1].kind, eMapKind_None);
}

TEST(GamepadMapping, DatabaseLinesLookupAndOrder) {
    const std::string text = "# comment\r\n"
                             "00112233445566778899aabbccddeeff,First,a:b0,platform:Windows,\r\n"
                             "only,one\r\n"
                             "00112233445566778899AABBCCDDEEFF,Second,a:b1,\r\n"
                             "00112233445566778899aabbccddeeff,Linux One,a:b2,platform:Linux,\r\n\r\n";
    // Three lines count. The comment and the blank line are skipped, and "only,one" is refused
    // because no comma closes its name.
    EXPECT_EQ(GamepadMapping_ParseDatabase(text.c_str(), text.size()), 3);
    const std::uint8_t guid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    // The newest line for this platform wins; Linux lines never match here.
    const SGamepadMapping* found = GamepadMapping_FindByGUID(guid);
    ASSERT_TRUE(found);
    // "Second" names no platform and so counts as Windows; its capital hex digits match the same
    // GUID bytes. "Linux One" is newer but belongs to another platform.
    EXPECT_EQ(found->name, "Second");
    EXPECT_TRUE(found->databaseEntry);
    // The text lists the newest line first, the reverse of the order in which the lines were
    // parsed.
    EXPECT_EQ(GamepadMapping_DatabaseText(),
              "00112233445566778899aabbccddeeff,Linux One,platform:linux,a:b2,\n"
              "00112233445566778899AABBCCDDEEFF,Second,platform:Windows,a:b1,\n"
              "00112233445566778899aabbccddeeff,First,platform:Windows,a:b0,\n");
    // A null text gives 0 even when a length comes with it.
    EXPECT_EQ(GamepadMapping_ParseDatabase(nullptr, 10), 0);
    GamepadMapping_FreeDatabase();
    EXPECT_EQ(GamepadMapping_DatabaseText(), "");
    const char* builtin = GamepadMapping_BuiltinText();
    EXPECT_EQ(GamepadMapping_ParseDatabase(builtin, std::strlen(builtin)), 1);
    EXPECT_NE(GamepadMapping_DatabaseText().find(",Acme,platform:Windows,a:b0,b:b1,x:b2,y:b3,"), std::string::npos);
    GamepadMapping_FreeDatabase();
}

TEST(GamepadMapping, EveryMappingCompiledIntoSdlParsesAndSurvivesAWrite) {
    // SDL fills its list of mappings when its game controller support starts, so this must come
    // before the count.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    const int count = SDL_GameControllerNumMappings();
    // Guards against a loop over an empty or very short list, which would pass without testing
    // much.
    ASSERT_GT(count, 100);
    for (int i = 0; i < count; ++i) {
        char* text = SDL_GameControllerMappingForIndex(i);
        ASSERT_TRUE(text) << i;
        std::unique_ptr<SGamepadMapping> first(GamepadMapping_Parse(text));
        ASSERT_TRUE(first) << text;
        // Parse, write and parse again: both parses must agree, which tests reader and writer
        // together on real lines.
        const std::string written = GamepadMapping_ToString(*first);
        std::unique_ptr<SGamepadMapping> second(GamepadMapping_Parse(written.c_str()));
        ASSERT_TRUE(second) << written;
        EXPECT_EQ(second->guid, first->guid);
        EXPECT_EQ(second->name, first->name);
        EXPECT_EQ(second->platform, first->platform) << text;
        // The flags are not compared, since the writer leaves signs and inversion out; kind, index
        // and hat mask must survive.
        for (int e = 0; e < kGamepadMappingEntries; ++e) {
            EXPECT_EQ(second->entries[e].kind, first->entries[e].kind) << text << " " << GamepadMapping_Key(e);
            EXPECT_EQ(second->entries[e].index, first->entries[e].index) << text << " " << GamepadMapping_Key(e);
            EXPECT_EQ(second->entries[e].hatMask, first->entries[e].hatMask) << text << " " << GamepadMapping_Key(e);
        }
        // SDL allocates the string for the caller, who must give it back with SDL_free.
        SDL_free(text);
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

}  // namespace
