// Entering and leaving rooms: the order of events and codes, persistent instances carried from
// room to room, and the end of the game. Event code calls the recording builtin below.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../world/vm/vm_test_support.h"
#include "room_test_cleanup.h"
#include "zarnith/foundation/debug_messages.h"
#include "zarnith/input/input_state.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/input/virtual_keys.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/room_flow.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/shell_builtins.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"

namespace {

// "type.number obj id": the event (type -2 for a room's creation code) and self.
std::vector<std::string> g_flow;
// Every instance that ran an event: rooms let go of their instances, the test deletes them.
std::vector<CInstance*> g_met;

void Note(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    g_met.push_back(self);
    g_flow.push_back(std::to_string(g_CurrentEvent.type) + "." + std::to_string(g_CurrentEvent.number) + " " +
                     std::to_string(self->i_objectindex) + " " + std::to_string(self->i_id));
    result = RValue_Undefined();
}

// "type.number" with what an event sees of its room's end: the cameras' script instance, the
// first virtual key and its own physics body.
std::vector<std::string> g_seen;

void See(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    g_met.push_back(self);
    g_seen.push_back(std::to_string(g_CurrentEvent.type) + "." + std::to_string(g_CurrentEvent.number) +
                     (g_CM.HiddenInstance() ? " camera instance" : " no camera instance") +
                     (g_VirtualKeys.keys[0].flags ? ", key" : ", no key") + (self->m_pPhysicsObject ? ", body" : ""));
    result = RValue_Undefined();
}

struct RoomFlow : ::testing::Test {
    std::vector<std::unique_ptr<TestCode>> codes;
    std::vector<CEvent*> events;

    void SetUp() override {
        StartTestRuntime();
        EnsureBuiltin("flow_note", Note, 0);
        g_ErrorState = SErrorState{};
        Run_InitState();
        // Nothing here is rooted as a loaded game's objects are: the end of a game collects nothing.
        g_GCSettings.m_enabled = false;
        g_EventDispatch.newRoomCode = &g_RunState.newRoomCode;
        g_flow.clear();
        Object_InitTable();
        Room_FreeAll();
        Room_SetLastInstanceID(100000);
    }
    void TearDown() override {
        // Whatever is left: the current room's copy and the kept copies.
        std::vector<CInstance*> extra(g_met.begin(), g_met.end());
        g_met.clear();
        extra.insert(extra.end(), g_CarriedInstances.instances.begin(), g_CarriedInstances.instances.end());
        FreeRoomsAndInstances(4, extra);
        g_CarriedInstances = SCarriedInstances{};
        Object_FreeAll();
        for (CEvent* e : events) delete e;
        g_EventDispatch = SEventDispatchState{};
        Run_InitState();
        g_GCSettings = SGCSettings{};
    }
    CCode* Code(const std::string& builtin = "flow_note") {
        codes.push_back(
            std::make_unique<TestCode>("call.i " + builtin + " argc=0\npopz.v\nexit.i", "gml_test", 0, nullptr, 4));
        return codes.back()->code;
    }
    // A type whose listed events note themselves.
    CObject* Type(int index, std::vector<std::pair<int, int>> list, bool persistent = false,
                  const std::string& builtin = "flow_note") {
        auto* t = new CObject(index);
        if (persistent) t->m_flags |= eObjectFlag_Persistent;
        Object_AddToTable(t);
        for (auto [type, number] : list) {
            auto* e = new CEvent();
            e->m_code = Code(builtin);
            events.push_back(e);
            t->AddOwnEvent(type, number, e);
        }
        return t;
    }
};

TEST_F(RoomFlow, EventsRunInTheirOrderAndPersistentInstancesTravel) {
    const std::vector<std::pair<int, int>> all = {{eEvent_PreCreate, 0},         {eEvent_Create, 0},
                                                  {eEvent_Other, eOther_GameStart}, {eEvent_Other, eOther_RoomStart},
                                                  {eEvent_Other, eOther_RoomEnd},   {eEvent_Other, eOther_GameEnd},
                                                  {eEvent_CleanUp, 0}};
    Type(0, all, true);
    Type(1, all);
    Object_LinkParents();
    Object_BuildEventLists();
    Room_Add();
    Room_Add();
    Room_LoadRoomOrder({0, 1});
    const std::int32_t keeper = Room_GetRoom(0)->AddStoredInstance(0, 0, 0);
    const std::int32_t first = Room_GetRoom(0)->AddStoredInstance(0, 0, 1);
    const std::int32_t second = Room_GetRoom(1)->AddStoredInstance(0, 0, 1);
    const std::string k = " 0 " + std::to_string(keeper), a = " 1 " + std::to_string(first),
                      b = " 1 " + std::to_string(second);

    StartRoom(0, true);
    EXPECT_EQ(g_flow, (std::vector<std::string>{"14.0" + k, "0.0" + k, "14.0" + a, "0.0" + a, "7.2" + k, "7.2" + a,
                                                "7.4" + k, "7.4" + a}));
    CInstance* carried = Instance_FindByID(keeper);
    ASSERT_NE(carried, nullptr);
    EXPECT_TRUE(carried->m_Instflags & eInstanceFlag_Created);

    // A pending change does not stop the Room End events; the persistent instance travels and
    // runs no create event on arrival. The room's virtual keys end with it.
    g_flow.clear();
    g_RunState.newRoomCode = 1;
    ASSERT_EQ(VirtualKey_Add(0, 0, 10, 10, 'A'), 1);
    SwitchRoom(1);
    EXPECT_EQ(g_VirtualKeys.keys[0].flags, 0u);
    EXPECT_EQ(g_flow, (std::vector<std::string>{"7.5" + k, "7.5" + a, "14.0" + b, "0.0" + b, "7.4" + b, "7.4" + k}));
    EXPECT_EQ(g_RunState.newRoomCode, -1);
    EXPECT_EQ(Instance_FindByID(keeper), carried);
    EXPECT_EQ(Instance_FindByID(first), nullptr);
    EXPECT_EQ(Run_Room->m_activeCount, 2);
    EXPECT_EQ(Room_GetCopy(0), nullptr);  // not persistent: its copy is gone

    // Back in the first room, its stored instance with the carried id is not made again.
    g_flow.clear();
    SwitchRoom(0);
    EXPECT_EQ(g_flow, (std::vector<std::string>{"7.5" + b, "7.5" + k, "14.0" + a, "0.0" + a, "7.4" + a, "7.4" + k}));
    EXPECT_EQ(Instance_FindByID(keeper), carried);

    // The end of the game: Room End, Game End, then Clean Up of the persistent instance.
    g_flow.clear();
    EndRoom(true);
    EXPECT_EQ(g_flow, (std::vector<std::string>{"7.5" + a, "7.5" + k, "7.3" + a, "7.3" + k, "12.0" + k}));
}

TEST_F(RoomFlow, APersistentRoomSleepsAndWakesWithoutCreation) {
    Type(0, {{eEvent_Create, 0}, {eEvent_Other, eOther_RoomStart}});
    Object_LinkParents();
    Object_BuildEventLists();
    Room_Add();
    Room_Add();
    Room_LoadRoomOrder({0, 1});
    Room_GetRoom(0)->m_persistent = true;
    const std::int32_t id = Room_GetRoom(0)->AddStoredInstance(5, 6, 0);
    StartRoom(0, false);
    CInstance* sleeper = Instance_FindByID(id);
    ASSERT_NE(sleeper, nullptr);
    sleeper->i_x = 40;
    SwitchRoom(1);
    EXPECT_EQ(Instance_FindByID(id), nullptr);  // asleep: out of the world
    ASSERT_NE(Room_GetCopy(0), nullptr);
    g_flow.clear();
    SwitchRoom(0);
    EXPECT_EQ(g_flow, (std::vector<std::string>{"7.4 0 " + std::to_string(id)}));
    EXPECT_EQ(Instance_FindByID(id), sleeper);
    EXPECT_FLOAT_EQ(sleeper->i_x, 40);
}

TEST_F(RoomFlow, LeavingARoomEndsItsCamerasKeysAndBodiesBeforeItsLastEvents) {
    EnsureBuiltin("flow_see", See, 0);
    g_seen.clear();
    g_InstanceSettings.layerMode = true;
    Type(0, {{eEvent_Other, eOther_RoomEnd}, {eEvent_CleanUp, 0}}, false, "flow_see");
    Object_LinkParents();
    Object_BuildEventLists();
    Room_Add();
    Room_Add();
    Room_LoadRoomOrder({0, 1});
    const std::int32_t id = Room_GetRoom(0)->AddStoredInstance(0, 0, 0);
    StartRoom(0, false);
    ASSERT_NE(g_CM.HiddenInstance(), nullptr);
    Instance_FindByID(id)->m_pPhysicsObject = new CPhysicsObject(nullptr, nullptr, 0, 0, 0);
    ASSERT_EQ(VirtualKey_Add(0, 0, 10, 10, 'A'), 1);
    g_IOFrame.keyHeld['A'] = 1;
    Debug_SetMessagesEnabled(true);
    Debug_TakeMessages();

    SwitchRoom(1);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"7.5 no camera instance, key, body", "12.0 no camera instance, no key"}));
    EXPECT_EQ(g_IOFrame.keyHeld['A'], 1);  // a key held through the change is still held
    std::vector<SDebugMessage> told = Debug_TakeMessages();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].text, "Room switch from __newroom0 to __newroom1");
    // Without layers the debugger is not told.
    g_InstanceSettings.layerMode = false;
    SwitchRoom(0);
    EXPECT_TRUE(Debug_TakeMessages().empty());

    Debug_SetMessagesEnabled(false);
    g_IOFrame.keyHeld['A'] = 0;
    g_CM.Clear();
}

// Runs a program with no self, as a room's creation code would.
void RunProgram(const std::string& source) {
    TestCode program(source, "gml_request", 0, nullptr, 4);
    RValue result = RValue_Undefined();
    VM_Exec(program.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    RValue_MakeUndefined(&result);
}

TEST_F(RoomFlow, NewRoomCodesSwitchAndRestartTheGame) {
    if (Function_FindBuiltin("room_goto") < 0) GameFunctions_Register();
    Type(0, {{eEvent_Create, 0}, {eEvent_Other, eOther_GameStart}, {eEvent_Other, eOther_RoomEnd},
             {eEvent_Other, eOther_GameEnd}});
    Object_LinkParents();
    Room_Add();
    Room_Add();
    Room_LoadRoomOrder({1, 0});  // the first room is the order's, not index 0
    const std::string a = " 0 " + std::to_string(Room_GetRoom(1)->AddStoredInstance(0, 0, 0));
    const std::string b = " 0 " + std::to_string(Room_GetRoom(0)->AddStoredInstance(0, 0, 0));
    g_RunState.running = true;
    StartGame();
    EXPECT_EQ(g_RunState.currentRoom, 1);
    EXPECT_EQ(g_flow, (std::vector<std::string>{"0.0" + a, "7.2" + a}));

    g_flow.clear();
    RunProgram("push.d 0\nconv.d.v\ncall.i room_goto argc=1\npopz.v\nexit.i");
    EXPECT_EQ(g_RunState.newRoomCode, 0);
    EXPECT_FALSE(Run_ApplyNewRoom());
    EXPECT_EQ(g_RunState.currentRoom, 0);
    EXPECT_EQ(g_RunState.newRoomCode, eNewRoom_None);
    EXPECT_EQ(g_flow, (std::vector<std::string>{"7.5" + a, "0.0" + b}));

    // A restart ends the game (Game End once) and enters the first room with fresh instances.
    g_flow.clear();
    RunProgram("call.i game_restart argc=0\npopz.v\nexit.i");
    EXPECT_EQ(g_RunState.newRoomCode, eNewRoom_Restart);
    EXPECT_FALSE(Run_ApplyNewRoom());
    ASSERT_EQ(g_flow.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(g_flow.begin(), g_flow.begin() + 2),
              (std::vector<std::string>{"7.5" + b, "7.3" + b}));
    EXPECT_EQ(g_flow[2].substr(0, 4), "0.0 ");
    EXPECT_EQ(g_flow[3].substr(0, 4), "7.2 ");
    EXPECT_EQ(g_RunState.currentRoom, 1);
    EXPECT_EQ(g_RunState.newRoomCode, eNewRoom_None);
    EXPECT_TRUE(g_RunState.running);

    g_flow.clear();
    EndGame();
    EXPECT_EQ(Run_Room, nullptr);
    EXPECT_EQ(g_flow.size(), 2u);  // Room End and Game End of the one instance
}

// The end of a game leaves the cursor as a restarted game finds it: the default one.
TEST_F(RoomFlow, TheEndOfTheGameResetsTheCursor) {
    Room_Add();
    Room_LoadRoomOrder({0});
    g_RunState.running = true;
    StartGame();
    Window_SetCursor(-1);
    EndGame();
    EXPECT_EQ(Window_GetCursor(), 0);
}

// A start reports the memory in use; a restart draws with the render states the game was prepared
// with, not those the ended game left set, and they stay saved for the start after it.
TEST_F(RoomFlow, GameStartsReportMemoryAndBeginFromThePreparedRenderStates) {
    Room_Add();
    Room_LoadRoomOrder({0});
    testing::internal::CaptureStdout();
    RenderStateManager& states = g_RenderStateManager;
    states.PushState();  // as preparing the game saves them
    const int saved = states.depth;
    const std::uint32_t prepared = states.GetRenderState(kRS_ZEnable);
    g_RunState.running = true;
    StartGame();
    // Each start says how much memory the game holds.
    const std::string started = testing::internal::GetCapturedStdout();
    EXPECT_NE(started.find("Total memory used = "), std::string::npos) << started;
    EXPECT_NE(started.find("Peak memory used = "), std::string::npos) << started;
    for (int restart = 0; restart < 2; ++restart) {
        states.SetRenderState(kRS_ZEnable, prepared ? 0 : 1);
        g_RunState.newRoomCode = eNewRoom_Restart;
        EXPECT_FALSE(Run_ApplyNewRoom());
        EXPECT_EQ(states.GetRenderState(kRS_ZEnable), prepared) << "restart " << restart;
        EXPECT_EQ(states.depth, saved);
    }
    EndGame();
    states.PopState();
}

}  // namespace
