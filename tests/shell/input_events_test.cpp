// The keyboard and mouse passes of a step through assembled event code: the handlers feed the
// message side, the step's input update reads it, and the passes run the events in their order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "../world/objects/test_sprites.h"
#include "../world/vm/vm_test_support.h"
#include "input_pass_world.h"
#include "noting_types.h"
#include "room_test_cleanup.h"
#include "zarnith/graphics/surface.h"
#include "../input/gamepad/fake_gamepad_ports.h"
#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/input/gamepad/gamepad.h"
#include "zarnith/input/gamepad/gamepad_backends.h"
#include "zarnith/input/gamepad/gamepad_mapping.h"
#include "zarnith/input/input_messages.h"
#include "zarnith/input/input_state.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/controllers.h"
#include "zarnith/shell/game_step.h"
#include "zarnith/shell/room_flow.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/shell_builtins.h"
#include "zarnith/value/gc.h"
#include "zarnith/vm/errors.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/interpreter.h"

namespace {

// "type.number object" of every event that ran.
std::vector<std::string> g_ran;

// Builds its line from the event being dispatched and the object index of the instance that runs
// it, not the instance id. Mouse event 53 on an instance of object 1 reads "6.53 1", and two
// instances of one object give identical lines.
void Note(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    g_ran.push_back(std::to_string(g_CurrentEvent.type) + "." + std::to_string(g_CurrentEvent.number) + " " +
                    std::to_string(self->i_objectindex));
    result = RValue_Undefined();
}

const std::string kNote = "call.i input_note argc=0\npopz.v\n";
// instance_create_depth(100, 100, 0, object 1): under the mouse of the tests below.
const std::string kMakeType1 =
    "push.d 1\nconv.d.v\npush.d 0\nconv.d.v\npush.d 100\nconv.d.v\npush.d 100\nconv.d.v\n"
    "call.i instance_create_depth argc=4\npopz.v\n";

// A test declares its objects with Type, then calls Enter, then alternates input calls with Step.
// Input given between two steps shows up only in the lines of the next Step.
struct InputEvents : ::testing::Test {
    NotingTypes types{kNote};

    void SetUp() override {
        InputPassWorld_Start();
        EnsureBuiltin("input_note", Note, 0);
        g_ran.clear();
    }
    void TearDown() override { InputPassWorld_End(); }
    // Sprite 0 is what makes the mouse tests work: its box runs from 0 to 15, so an instance at
    // (100, 100) covers 100 to 115 on both axes. (104, 104) is over it and (10, 10) is not.
    void Type(int index, const EventList& list) { types.Add(index, list)->m_spriteIndex = 0; }
    // Room 0 holds one instance per (object, x, y).
    void Enter(const std::vector<std::tuple<int, float, float>>& instances) {
        // Parents and event lists are built from the types known at this point, so Type has to
        // come before Enter. A type added later needs Object_BuildEventLists again.
        Object_LinkParents();
        Object_BuildEventLists();
        Room_Add();
        Room_LoadRoomOrder({0});
        // The tuples start with the object, while AddStoredInstance takes it last.
        for (auto& [o, x, y] : instances) Room_GetRoom(0)->AddStoredInstance(x, y, o);
        StartRoom(0, true);
        g_ran.clear();
    }
    static void MouseAt(int x, int y) {
        SWindowInput move;
        move.kind = eWindowInput::MouseMove;
        move.x = x, move.y = y;
        IO_HandleWindowInput(move);
    }
    // One step's events.
    static std::vector<std::string> Step() {
        // g_ran outlives a step and a test, so it is emptied first; the result then holds this
        // step's events alone, in the order they ran.
        g_ran.clear();
        Run_GameStep();
        return g_ran;
    }
    using Lines = std::vector<std::string>;
};

TEST_F(InputEvents, KeyboardPassWithAnyAndNoKeyEvents) {
    Type(0, {{eEvent_Keyboard, 'A', ""}, {eEvent_KeyPress, 'A', ""}, {eEvent_KeyRelease, 'A', ""},
             {eEvent_KeyPress, 5, ""}, {eEvent_KeyPress, 200, ""}, {eEvent_Keyboard, 0, ""}, {eEvent_Keyboard, 1, ""},
             {eEvent_KeyPress, 0, ""}, {eEvent_KeyPress, 1, ""}, {eEvent_KeyRelease, 0, ""},
             {eEvent_KeyRelease, 1, ""}});
    Enter({{0, 0, 0}});
    // Nothing pressed: the no-key events of all three kinds.
    EXPECT_EQ(Step(), (Lines{"5.0 0", "9.0 0", "10.0 0"}));
    // Down and up between two steps: its three events and all three any-key events.
    IO_OnKeyDown('A', false), IO_OnKeyUp('A');
    // The key's own events come first, then the any-key ones, each group in the order held,
    // pressed, released. The press is not lost although the key is already up when the step reads
    // it: 'A' is 65, hence 5.65, 9.65 and 10.65.
    EXPECT_EQ(Step(), (Lines{"5.65 0", "9.65 0", "10.65 0", "5.1 0", "9.1 0", "10.1 0"}));
    // Keys 129-255 count for the any-key events but reach no instance as their own; 0-7 never count.
    IO_OnKeyDown(200, false), IO_OnKeyDown(5, false);
    // Key 200 alone causes 5.1 and 9.1. The handlers for presses 5 and 200 are declared above so
    // that a wrong dispatch would appear as 9.5 or 9.200. No key went up, so the release kind
    // falls back to 10.0.
    EXPECT_EQ(Step(), (Lines{"5.1 0", "9.1 0", "10.0 0"}));
    EXPECT_EQ(Step(), (Lines{"5.1 0", "9.0 0", "10.0 0"})) << "held, no longer pressed";
}

TEST_F(InputEvents, HeldEventsComeBeforePressedOutsideLayerModeAndAfterInIt) {
    Type(0, {{eEvent_Mouse, 0, ""}, {eEvent_Mouse, 3, ""}, {eEvent_Mouse, 4, ""}, {eEvent_Mouse, 50, ""},
             {eEvent_Mouse, 12, ""}, {eEvent_Mouse, 53, ""}, {eEvent_Mouse, 7, ""}, {eEvent_Mouse, 13, ""}});
    Enter({{0, 100, 100}});
    MouseAt(104, 104);
    EXPECT_EQ(Step(), (Lines{"6.3 0"})) << "no button";
    IO_OnMouseDown(1, 104, 104);
    // Held events 0 and 50 run before pressed events 4, 12 and 53, although the button went down
    // only just now: a fresh press also counts as held in its first step.
    EXPECT_EQ(Step(), (Lines{"6.0 0", "6.50 0", "6.4 0", "6.12 0", "6.53 0"}));
    IO_OnMouseUp(1, 104, 104);
    // On release the button no longer counts as held, so the no-button event 3 runs in the same
    // step as 7 and 13.
    EXPECT_EQ(Step(), (Lines{"6.3 0", "6.7 0", "6.13 0"}));
    g_InstanceSettings.layerMode = true;
    IO_OnMouseDown(1, 104, 104);
    EXPECT_EQ(Step(), (Lines{"6.4 0", "6.12 0", "6.53 0", "6.0 0", "6.50 0"}));
    // Away from the instance only the global events reach it.
    MouseAt(10, 10);
    // The button is still down from the step before, so there is no new press. Event 0 needs the
    // mouse over the box, which leaves only 50.
    EXPECT_EQ(Step(), (Lines{"6.50 0"}));
}

TEST_F(InputEvents, EnterAndLeave) {
    Type(0, {{eEvent_Mouse, 10, ""}, {eEvent_Mouse, 11, ""}});
    Type(2, {{eEvent_Mouse, 11, ""}});
    Enter({{0, 100, 100}, {2, 100, 100}});
    MouseAt(10, 10);
    EXPECT_EQ(Step(), Lines{}) << "not over from the start: no Leave on the first frame";
    MouseAt(105, 105);
    // Object 2 is entered as well but has no handler for event 10, so only object 0 notes a line.
    EXPECT_EQ(Step(), (Lines{"6.10 0"}));
    // Enter and Leave mark a change between two steps; a mouse that rests gives neither.
    EXPECT_EQ(Step(), Lines{});
    MouseAt(10, 10);
    EXPECT_EQ(Step(), (Lines{"6.11 0", "6.11 2"}));
    EXPECT_EQ(Step(), Lines{});
}

TEST_F(InputEvents, AnInstanceMadeByAMouseEventGetsTheLaterOnesButNotItsOwn) {
    Type(0, {{eEvent_Mouse, 4, kMakeType1}});
    // Event 4 is declared here to prove that the new instance misses the event that made it: "6.4
    // 1" must not appear.
    Type(1, {{eEvent_Mouse, 4, ""}, {eEvent_Mouse, 12, ""}, {eEvent_Mouse, 53, ""}, {eEvent_Mouse, 10, ""}});
    Enter({{0, 100, 100}});
    Step();  // the first poll, which takes over the state the game set before it
    MouseAt(104, 104);
    IO_OnMouseDown(1, 104, 104);
    // Made under the mouse, it enters in the same pass.
    EXPECT_EQ(Step(), (Lines{"6.4 0", "6.12 1", "6.53 1", "6.10 1"}));
}

}  // namespace

namespace {

// "pad <event_type> <pad_index>" of the map a system event sees.
void NotePad(RValue& result, CInstance*, CInstance*, int, RValue*) {
    CDS_Map* map = DS_GetMap(DS_AsyncLoadMap());
    std::string line = "pad";
    for (const char* name : {"event_type", "pad_index"}) {
        RValue key;
        RValue_CreateString(&key, name);
        const SDSMapEntry* entry = map ? map->Find(&key) : nullptr;
        // A missing map or key becomes the word "none", so a malformed event fails the comparison
        // of lines instead of dereferencing a null entry.
        if (!entry) line += " none";
        else if (RValue_Kind(entry->m_value) == eRValueKind_string) line += std::string(" ") + RValue_GetString(&entry->m_value);
        else line += " " + std::to_string(static_cast<int>(NumberOf(&entry->m_value)));
        // The key holds a string made in this round of the loop and is released before the next
        // one.
        RValue_MakeUndefined(&key);
    }
    g_ran.push_back(line);
    result = RValue_Undefined();
}

// The game's controllers on scripted devices.
struct Controllers : InputEvents {
    fakepads::FakePorts fake;

    void SetUp() override {
        InputEvents::SetUp();
        EnsureBuiltin("pad_note", NotePad, 0);
        Gamepad_UsePorts(fake.Ports());
        g_LegacyJoystick = SLegacyJoystick{};
    }
    void TearDown() override {
        XInput_Shutdown();
        Async_ProcessQueue();
        GamepadMapping_FreeDatabase();
        // The ports in use refer to the fixture's fake devices, which are destroyed after
        // TearDown, so the global must be given null ports before then.
        g_GamepadSide = SGamepadSide{platform::gamepad::NullGamepadPorts()};
        g_LegacyJoystick = SLegacyJoystick{};
        g_CommandLine.noDirectInput = false;
        InputEvents::TearDown();
    }
    // The lines of one step that the system events noted.
    std::vector<std::string> PadLines() {
        // Each call runs a whole game step, so two calls in a row check two steps. The filter
        // drops the lines that Note adds for the same events.
        std::vector<std::string> lines;
        for (const std::string& line : Step())
            if (line.rfind("pad ", 0) == 0) lines.push_back(line);
        return lines;
    }
};

TEST_F(Controllers, PluggingAndUnpluggingReachTheSystemEvent) {
    Type(0, {{eEvent_Other, eOther_SystemEvent, "call.i pad_note argc=0\npopz.v\n"}});
    Enter({{0, 0, 0}});
    Gamepad_LoadXInput();
    DInput_CreatePool();
    DInput_Init();
    EXPECT_EQ(PadLines(), Lines{});
    fake.xinput.pads[0].present = true;
    fake.xinput.pads[0].state.buttons = 1u << 12;
    Input_DeviceChanged();
    EXPECT_EQ(PadLines(), (Lines{"pad gamepad discovered 0"}));
    // Bit 12 of the scripted button mask is read back as button 12.
    EXPECT_EQ(Gamepad_Get(0)->GetButtonValue(12), 1.0f);
    Input_DeviceChanged();
    EXPECT_EQ(PadLines(), Lines{}) << "the same state again";
    // A restart announces it again.
    Gamepad_AnnounceConnected();
    EXPECT_EQ(PadLines(), (Lines{"pad gamepad discovered 0"}));
    // No device change is signalled here: the step's own poll notices the loss, whereas finding
    // the pad above followed Input_DeviceChanged.
    fake.xinput.pads[0].present = false;
    EXPECT_EQ(PadLines(), (Lines{"pad gamepad lost 0"}));
    EXPECT_EQ(Gamepad_Get(0)->GetButtonValue(12), 0.0f);
    EXPECT_EQ(PadLines(), Lines{});
}

TEST_F(Controllers, LegacyJoystickDirectionsAndButtonsRepeatEveryStep) {
    Type(0, {{eEvent_Mouse, 16, ""}, {eEvent_Mouse, 17, ""}, {eEvent_Mouse, 18, ""}, {eEvent_Mouse, 19, ""},
             {eEvent_Mouse, 21, ""}, {eEvent_Mouse, 23, ""}, {eEvent_Mouse, 36, ""}, {eEvent_Mouse, 38, ""},
             {eEvent_Mouse, 43, ""}});
    Enter({{0, 0, 0}});
    fake.joystick.present[0] = fake.joystick.present[1] = true;
    fake.joystick.readings[0].x = 20000;
    EXPECT_EQ(Step(), Lines{});
    // The limit is strict: 20000 still counts as centred and 19999 is the first value that gives
    // direction event 16.
    fake.joystick.readings[0].x = 19999;
    EXPECT_EQ(Step(), (Lines{"6.16 0"}));
    EXPECT_EQ(Step(), (Lines{"6.16 0"})) << "held";
    // x = 44001 gives 17, y = 19999 gives 18, and button bit 2 gives 23. The same bit on the
    // second joystick gives 38 below.
    fake.joystick.readings[0] = {44001, 19999, 1u << 2};
    EXPECT_EQ(Step(), (Lines{"6.17 0", "6.18 0", "6.23 0"}));
    fake.joystick.readings[0] = {};
    fake.joystick.readings[1].buttons = 1u << 2;
    EXPECT_EQ(Step(), (Lines{"6.38 0"}));
    // A joystick that stops answering gives nothing; one found later needs a device change.
    fake.joystick.present[1] = false;
    EXPECT_EQ(Step(), Lines{});
    // With presence cleared, the answering joystick stays unread until Input_DeviceChanged looks
    // for devices again.
    g_LegacyJoystick.presence = 0;
    fake.joystick.present[1] = true;
    EXPECT_EQ(Step(), Lines{});
    Input_DeviceChanged();
    EXPECT_EQ(Step(), (Lines{"6.38 0"}));
}

TEST_F(Controllers, NoJoystickIsReadWithoutJoystickEventsOrWithoutDirectInput) {
    Type(0, {{eEvent_Mouse, 3, ""}});
    Enter({{0, 0, 0}});
    fake.joystick.present[0] = true;
    Step(), Step();
    EXPECT_EQ(fake.joystick.reads, 0);
    // Starts the second half from a fresh joystick state, so that nothing settled by the two steps
    // above decides the result.
    g_LegacyJoystick = SLegacyJoystick{};
    g_CommandLine.noDirectInput = true;
    Type(1, {{eEvent_Mouse, 16, ""}});
    // Object 1 was added after Enter, so the lists are rebuilt to make its joystick event known.
    // That removes the first reason for not reading, and noDirectInput alone must keep the count
    // at 0.
    Object_BuildEventLists();
    fake.joystick.readings[0].x = 0;
    Step();
    EXPECT_EQ(fake.joystick.reads, 0);
}

}  // namespace
