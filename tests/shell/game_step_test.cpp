// The game step: the order of its event passes over several steps, what a room change, a new
// instance and a destroyed one do to the rest of a step, asynchronous events posted from other
// threads, relinking by depth and the collector's instance roots. Event code is assembled and
// calls the recording builtin below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../files/temp_folder.h"
#include "../world/objects/test_sprites.h"
#include "../world/vm/builtin_call_program.h"
#include "../world/vm/test_game.h"
#include "../world/vm/vm_test_support.h"
#include "noting_types.h"
#include "room_test_cleanup.h"
#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/files/buffer.h"
#include "zarnith/builtins/files/buffer_builtins.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/profiler.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/objects/rollback_gate.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/frame_timer.h"
#include "zarnith/shell/game_step.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/misc_builtins.h"
#include "zarnith/shell/room_flow.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/shell_builtins.h"
#include "zarnith/shell/shell_variables.h"
#include "zarnith/shell/timing.h"
#include "zarnith/sprites/sprite_instances.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/property.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/errors.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/interpreter.h"

namespace {

// "type.number obj id" of every event that ran.
std::vector<std::string> g_log;
std::int64_t g_now = 0;

void Note(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    g_log.push_back(std::to_string(g_CurrentEvent.type) + "." + std::to_string(g_CurrentEvent.number) + " " +
                    std::to_string(self->i_objectindex) + " " + std::to_string(self->i_id));
    result = RValue_Undefined();
}

// The "n" of the map an asynchronous event sees.
void NoteAsync(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue key;
    RValue_CreateString(&key, "n");
    CDS_Map* map = DS_GetMap(DS_AsyncLoadMap());
    const SDSMapEntry* entry = map ? map->Find(&key) : nullptr;
    g_log.push_back("async " + (entry ? std::to_string(static_cast<int>(NumberOf(&entry->m_value))) : "none"));
    RValue_MakeUndefined(&key);
    result = RValue_Undefined();
}

// "saveload id status error" of the Save-Load map an asynchronous event sees.
void NoteSaveLoad(RValue& result, CInstance*, CInstance*, int, RValue*) {
    CDS_Map* map = DS_GetMap(DS_AsyncLoadMap());
    std::string line = "saveload";
    for (const char* name : {"id", "status", "error"}) {
        RValue key;
        RValue_CreateString(&key, name);
        const SDSMapEntry* entry = map ? map->Find(&key) : nullptr;
        line += " " + (entry ? std::to_string(static_cast<int>(NumberOf(&entry->m_value))) : std::string("none"));
        RValue_MakeUndefined(&key);
    }
    g_log.push_back(line);
    result = RValue_Undefined();
}

// Posts one more event from inside an event: the same drain delivers it.
void PostFromEvent(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Async_PostEvent(DS_CreateMapFromValues(1, "n", 9.0, nullptr), eOther_SaveLoad);
    result = RValue_Undefined();
}

const std::string kNote = "call.i step_note argc=0\npopz.v\n";
const std::string kGoto1 = "push.d 1\nconv.d.v\ncall.i room_goto argc=1\npopz.v\n";
const std::string kDestroySelf = "call.i instance_destroy argc=0\npopz.v\n";
// instance_create_depth(0, 0, 0, object 1)
const std::string kMakeType1 =
    "push.d 1\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\n"
    "call.i instance_create_depth argc=4\npopz.v\n";

struct GameStep : ::testing::Test {
    NotingTypes types{kNote};

    void SetUp() override {
        StartTestRuntime();
        EnsureBuiltin("step_note", Note, 0);
        EnsureBuiltin("step_async_note", NoteAsync, 0);
        EnsureBuiltin("step_post", PostFromEvent, 0);
        EnsureBuiltin("step_saveload_note", NoteSaveLoad, 0);
        if (Function_FindBuiltin("room_goto") < 0) GameFunctions_Register();
        g_ErrorState = SErrorState{};
        Run_InitState();
        // Nothing here is rooted as a loaded game's objects are: collections wait for the test
        // that sets the roots up.
        g_GCSettings.m_enabled = false;
        g_EventDispatch.newRoomCode = &g_RunState.newRoomCode;
        g_log.clear();
        g_now = 1000;
        Timing_SetClock([] { return g_now; });
        Object_InitTable();
        Room_FreeAll();
        Room_SetLastInstanceID(100000);
    }
    void TearDown() override {
        Async_ProcessQueue();
        FreeRoomsAndInstances(2);
        Object_FreeAll();
        g_EventDispatch = SEventDispatchState{};
        Timing_SetClock(nullptr);
        Run_InitState();
        g_GCSettings = SGCSettings{};
        // Each step drew the room: its application surface goes with the test.
        Surface_FreeAll();
    }
    // A type whose listed events note themselves, then run their extra code.
    void Type(int index, const EventList& list) { types.Add(index, list); }
    // Two rooms; room 0 holds one instance of each object given. Returns their ids.
    std::vector<std::int32_t> Enter(std::vector<int> objects) {
        Object_LinkParents();
        Object_BuildEventLists();
        Room_Add();
        Room_Add();
        Room_LoadRoomOrder({0, 1});
        std::vector<std::int32_t> ids;
        for (int o : objects) ids.push_back(Room_GetRoom(0)->AddStoredInstance(0, 0, o));
        StartRoom(0, true);
        g_log.clear();
        return ids;
    }
    static std::string Ev(const char* e, int object, std::int32_t id) {
        return std::string(e) + " " + std::to_string(object) + " " + std::to_string(id);
    }
};

TEST_F(GameStep, PassesRunInTheirOrderStepAfterStep) {
    Type(0, {{eEvent_Step, eStep_Begin, ""}, {eEvent_Step, eStep_Normal, ""}, {eEvent_Step, eStep_End, ""},
             {eEvent_Alarm, 0, ""}, {eEvent_Alarm, 11, ""}});
    const std::vector<std::int32_t> id = Enter({0, 0});
    Instance_FindByID(id[1])->SetAlarm(0, 2);
    Instance_FindByID(id[0])->SetAlarm(11, 1);
    const std::int64_t starts[] = {5000, 21000, 37500};
    std::vector<std::vector<std::string>> steps;
    for (std::int64_t start : starts) {
        g_now = start;
        g_log.clear();
        Run_GameStep();
        steps.push_back(g_log);
    }
    const std::string b0 = Ev("3.1", 0, id[0]), b1 = Ev("3.1", 0, id[1]), s0 = Ev("3.0", 0, id[0]),
                      s1 = Ev("3.0", 0, id[1]), e0 = Ev("3.2", 0, id[0]), e1 = Ev("3.2", 0, id[1]);
    EXPECT_EQ(steps[0], (std::vector<std::string>{b0, b1, Ev("2.11", 0, id[0]), s0, s1, e0, e1}));
    EXPECT_EQ(steps[1], (std::vector<std::string>{b0, b1, Ev("2.0", 0, id[1]), s0, s1, e0, e1}));
    // An alarm at 0 runs down to -1 without firing.
    EXPECT_EQ(steps[2], (std::vector<std::string>{b0, b1, s0, s1, e0, e1}));
    EXPECT_EQ(Instance_FindByID(id[1])->GetAlarm(0), -1);
    EXPECT_EQ(g_StepState.delta, 16500);
    EXPECT_EQ(g_RunState.drawCounter, 3);
}

// One profiled step: the passes are zones under "DoAStep", each event's code under its pass and
// the builtin it calls under the code (two overlapping instances give the collision pass its
// event).
TEST_F(GameStep, ProfiledStepPutsThePassesUnderDoAStep) {
    Type(0, {{eEvent_Step, eStep_Normal, ""}, {eEvent_Alarm, 0, ""}, {eEvent_Draw, 0, ""}, {eEvent_Collision, 0, ""}});
    const std::vector<std::int32_t> id = Enter({0, 0});
    Instance_FindByID(id[0])->SetAlarm(0, 1);
    TestSprite(3, 8, 0, 0, 7, eSpriteCollision_Rectangle);
    for (std::int32_t i : id) Instance_FindByID(i)->SetSpriteIndex(3);
    Profiler::Init("profile.txt", 0, false);
    Profiler::BeginFrame();
    Profiler::BeginStep();
    Run_GameStep();
    Profiler::EndStep();
    Profiler::EndFrame();
    const auto& e = g_Profiler.entries;
    auto children = [&](std::int32_t parent) {
        std::vector<std::uint32_t> keys;
        for (std::int32_t c = e[std::size_t(parent)].firstChild; c >= 0; c = e[std::size_t(c)].nextSibling)
            keys.push_back(e[std::size_t(c)].key);
        return keys;
    };
    auto childOf = [&](std::int32_t parent, std::uint32_t key) {
        for (std::int32_t c = e[std::size_t(parent)].firstChild; c >= 0; c = e[std::size_t(c)].nextSibling)
            if (e[std::size_t(c)].key == key) return c;
        return -1;
    };
    const std::int32_t step = childOf(0, Profiler_Key(PROFILE_PHASE, PHASE_DO_A_STEP));
    ASSERT_GE(step, 0);
    const auto phases = children(step);
    for (std::uint32_t phase : {PHASE_HANDLE_ALARM, PHASE_HANDLE_STEP, PHASE_HANDLE_INSTANCE_MOVEMENT,
                                PHASE_HANDLE_COLLISION, PHASE_HANDLE_OTHER, PHASE_HANDLE_MOUSE, PHASE_DRAW_ROOM})
        EXPECT_EQ(std::count(phases.begin(), phases.end(), Profiler_Key(PROFILE_PHASE, phase)), 1)
            << Profiler_PhaseName(phase);
    const std::int32_t note = Function_FindBuiltin("step_note");
    for (std::uint32_t phase : {PHASE_HANDLE_ALARM, PHASE_HANDLE_STEP, PHASE_HANDLE_COLLISION, PHASE_DRAW_ROOM}) {
        SCOPED_TRACE(Profiler_PhaseName(phase));
        const std::int32_t pass = childOf(step, Profiler_Key(PROFILE_PHASE, phase));
        ASSERT_GE(pass, 0);
        // The event's code somewhere below the pass, its builtin call below the code.
        std::vector<std::int32_t> open{pass};
        bool found = false;
        while (!open.empty() && !found) {
            const std::int32_t at = open.back();
            open.pop_back();
            for (std::int32_t c = e[std::size_t(at)].firstChild; c >= 0; c = e[std::size_t(c)].nextSibling) {
                if ((e[std::size_t(c)].key >> 28) == PROFILE_CODE &&
                    childOf(c, Profiler_Key(PROFILE_BUILTIN, static_cast<std::uint32_t>(note))) >= 0)
                    found = true;
                open.push_back(c);
            }
        }
        EXPECT_TRUE(found);
    }
    Profiler::Shutdown();
    Sprite_ClearAll();
}

TEST_F(GameStep, RoomChangeFromAnAlarmEndsTheStep) {
    Type(0, {{eEvent_Step, eStep_Begin, ""}, {eEvent_Alarm, 0, kGoto1}, {eEvent_Step, eStep_Normal, ""},
             {eEvent_Step, eStep_End, ""}});
    const std::vector<std::int32_t> id = Enter({0});
    Instance_FindByID(id[0])->SetAlarm(0, 1);
    Run_GameStep();
    EXPECT_EQ(g_log, (std::vector<std::string>{Ev("3.1", 0, id[0]), Ev("2.0", 0, id[0])}));
    EXPECT_EQ(g_RunState.newRoomCode, 1);
    EXPECT_EQ(g_RunState.drawCounter, 0);  // not drawn, not counted
    EXPECT_EQ(g_RunState.currentRoom, 0);  // the frame applies the change
}

// An installed override is the whole step; composed from the pieces it runs what the ordinary
// step runs, and the pieces after the update wait while a room change is pending.
TEST_F(GameStep, OverrideRunsInPlaceOfTheStepFromTheSamePieces) {
    Type(0, {{eEvent_Step, eStep_Normal, ""}, {eEvent_Alarm, 0, kGoto1}});
    const std::vector<std::int32_t> id = Enter({0});
    static int calls;
    calls = 0;
    Run_SetStepOverride([](SStepContext* context) {
        EXPECT_EQ(context, Run_GetStepContext());
        ++calls;
    });
    g_now = 5000;
    Run_GameStep();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(g_RunState.drawCounter, 0);
    EXPECT_EQ(g_StepState.previousStart, 0);  // not even the prologue ran

    Run_SetStepOverride([](SStepContext* context) {
        Run_StepPrologue();
        Run_StepInput();
        Run_RollbackUpdate(context);
        Run_StepDraw();
        Run_StepCollect();
    });
    Run_GameStep();
    EXPECT_EQ(g_log, (std::vector<std::string>{Ev("3.0", 0, id[0])}));
    EXPECT_EQ(g_StepState.previousStart, 5000);
    EXPECT_EQ(g_RunState.drawCounter, 1);

    Instance_FindByID(id[0])->SetAlarm(0, 1);
    Run_GameStep();
    EXPECT_EQ(g_RunState.newRoomCode, 1);
    EXPECT_EQ(g_RunState.drawCounter, 1);  // not drawn while the room changes
    EXPECT_FALSE(Run_ApplyNewRoomHook());
    EXPECT_EQ(g_RunState.currentRoom, 1);
    Run_SetStepOverride(nullptr);
}

// The frame accessors are what the world's rollback record holds.
TEST_F(GameStep, RollbackFrameAccessorsWriteTheWorldsRecord) {
    Run_SetRollbackFrame(12);
    Run_SetConfirmedFrame(9);
    Run_SetRollbackActive(true);
    EXPECT_EQ(g_RollbackGate.currentFrame, 12);
    EXPECT_EQ(g_RollbackGate.confirmedFrame, 9);
    EXPECT_TRUE(g_RollbackGate.rollbackActive);
    EXPECT_EQ(Run_GetRollbackFrame(), 12);
    EXPECT_EQ(Run_GetConfirmedFrame(), 9);
    EXPECT_TRUE(Run_IsRollbackActive());
    Run_InitState();
    EXPECT_FALSE(Run_IsRollbackActive());
    EXPECT_EQ(Run_GetRollbackFrame(), 0);
}

TEST_F(GameStep, InstancesMadeOrDestroyedDuringAStep) {
    // Object 0 makes an object 1 in its Step; object 2 destroys itself in its Begin Step.
    Type(0, {{eEvent_Step, eStep_Normal, kMakeType1}});
    Type(1, {{eEvent_Create, 0, ""}, {eEvent_Step, eStep_Normal, ""}, {eEvent_Step, eStep_End, ""}});
    Type(2, {{eEvent_Step, eStep_Begin, kDestroySelf}, {eEvent_Step, eStep_Normal, ""},
             {eEvent_Step, eStep_End, ""}});
    const std::vector<std::int32_t> id = Enter({0, 2});
    Run_GameStep();
    const std::int32_t made = Room_LastInstanceID();
    EXPECT_EQ(g_log, (std::vector<std::string>{Ev("3.1", 2, id[1]), Ev("3.0", 0, id[0]), Ev("0.0", 1, made),
                                               Ev("3.2", 1, made)}));
    // The destroyed instance was swept at the end of the step.
    EXPECT_EQ(Instance_FindByID(id[1]), nullptr);
    EXPECT_EQ(Run_Room->m_activeCount, 2);
}

ZARNITH_ROUTINE(NoteValue) {
    g_log.push_back("value " + (argc > 0 && KindOf(&args[0]) == eRValueKind_number
                                    ? std::to_string(static_cast<int>(NumberOf(&args[0])))
                                    : std::string("not a number")));
    result = RValue_Undefined();
}

TEST_F(GameStep, EventCodeReadsTheEventsMapAsAsyncLoad) {
    ShellVariables_Install();
    BuiltIn_Init();
    EnsureBuiltin("step_value", NoteValue, 1);
    Type(0, {{eEvent_Other, eOther_SaveLoad, "push.v $async_load$ kind=builtin\ncall.i step_value argc=1\npopz.v\n"}});
    Enter({0});
    std::vector<std::int32_t> maps;
    for (int n = 0; n < 3; ++n) {
        maps.push_back(DS_CreateMapFromValues(1, "n", static_cast<double>(n), nullptr));
        Async_PostEvent(maps.back(), eOther_SaveLoad);
    }
    Async_ProcessQueue();
    std::vector<std::string> values;
    for (const std::string& line : g_log)
        if (line.rfind("value ", 0) == 0) values.push_back(line);
    EXPECT_EQ(values, (std::vector<std::string>{"value " + std::to_string(maps[0]), "value " + std::to_string(maps[1]),
                                                "value " + std::to_string(maps[2])}));
}

TEST_F(GameStep, AsynchronousEventsArriveInPostingOrder) {
    Type(0, {{eEvent_Other, eOther_SaveLoad, "call.i step_async_note argc=0\npopz.v\n"},
             {eEvent_Other, eOther_SystemEvent, "call.i step_post argc=0\npopz.v\n"}});
    const std::vector<std::int32_t> id = Enter({0});
    std::vector<std::int32_t> maps;
    std::thread poster([&maps] {
        for (int n = 0; n < 3; ++n) {
            maps.push_back(DS_CreateMapFromValues(1, "n", static_cast<double>(n), nullptr));
            Async_PostEvent(maps.back(), eOther_SaveLoad);
        }
        // Never dispatched, its map destroyed all the same.
        maps.push_back(DS_CreateMapFromValues(1, "n", 65.0, nullptr));
        Async_PostEvent(maps.back(), 65);
        Async_PostEvent(DS_CreateMapFromValues(0), eOther_SystemEvent);
    });
    poster.join();
    // A request goes ahead of the events already waiting.
    Async_PostRequest(
        [](HTTP_REQ_CONTEXT*, void*, std::int32_t* map) {
            g_log.push_back("request");
            *map = -1;
            return 0;
        },
        nullptr);
    Async_ProcessQueue();
    const std::string post = Ev("7.75", 0, id[0]);
    EXPECT_EQ(g_log, (std::vector<std::string>{"request", Ev("7.72", 0, id[0]), "async 0", Ev("7.72", 0, id[0]),
                                               "async 1", Ev("7.72", 0, id[0]), "async 2", post,
                                               Ev("7.72", 0, id[0]), "async 9"}));
    for (std::int32_t m : maps) EXPECT_EQ(DS_GetMap(m), nullptr) << m;
    EXPECT_EQ(DS_AsyncLoadMap(), -1);
}

TEST_F(GameStep, ChangedInstancesTakeTheirPlaceByDepth) {
    struct Case {
        std::vector<float> depths;  // sort depths of the list before, in order
        float depth;                // the relinked instance's new depth
        std::size_t place;          // where it ends in the list of all of them
    };
    const Case cases[] = {
        {{0, 10, 10}, 10, 3}, {{0, 10, 20}, 5, 1}, {{0, 10, 20}, -5, 0}, {{0, 10}, NAN, 0}, {{}, 7, 0},
    };
    Type(0, {});
    Type(1, {});
    Enter({});
    for (const Case& c : cases) {
        CRoom* room = Run_Room;
        std::vector<CInstance*> made;
        for (float d : c.depths) made.push_back(room->CreateInstanceAtDepth(0, 0, static_cast<std::int32_t>(d), 0));
        CInstance* moved = room->CreateInstanceAtDepth(0, 0, 100, 0);
        moved->ChangeObject(1);
        // Only the relink places it: no depth change is pending.
        g_DepthChangedList.Remove(moved);
        moved->i_depth = c.depth;
        Run_ProcessPending();
        std::vector<CInstance*> order;
        for (CInstance* i = room->m_pActiveFirst; i; i = i->m_pNext) order.push_back(i);
        ASSERT_EQ(order.size(), c.depths.size() + 1);
        EXPECT_EQ(std::find(order.begin(), order.end(), moved) - order.begin(), static_cast<long>(c.place)) << c.depth;
        EXPECT_EQ(room->m_activeCount, static_cast<std::int32_t>(order.size()));
        EXPECT_EQ(Object_Find(1)->m_instances.m_pLast->m_pInstance, moved);
        EXPECT_EQ(Object_Find(0)->m_instances.m_count, static_cast<std::int32_t>(c.depths.size()));
        EXPECT_FALSE(moved->m_Instflags & eInstanceFlag_RelinkQueued);
        for (CInstance* i : order) CInstance::Destroy(i);
        room->RemoveDeadInstances(false);
    }
}

TEST_F(GameStep, RoomAndViewEdgeEvents) {
    Type(0, {{eEvent_Other, eOther_OutsideRoom, ""}, {eEvent_Other, eOther_IntersectBoundary, ""},
             {eEvent_Other, eOther_OutsideView0 + 1, ""}});
    const std::vector<std::int32_t> id = Enter({0});
    CRoom* room = Run_Room;
    room->m_width = 100;
    room->m_height = 50;
    room->m_enableViews = true;
    room->m_views[1].visible = true;
    room->m_views[1].x = 0;
    room->m_views[1].y = 0;
    room->m_views[1].width = 40;
    room->m_views[1].height = 50;
    CInstance* i = Instance_FindByID(id[0]);
    struct Case {
        float x, y;                      // where the instance is during the step
        std::vector<const char*> events;  // what runs
    };
    // Without a sprite the position decides; the room's edges count as inside. Outside Room
    // runs once per passage out, Intersect Boundary in every step outside.
    const Case cases[] = {
        {100, 50, {"7.41"}}, {101, 10, {"7.0", "7.1", "7.41"}}, {120, 10, {"7.1", "7.41"}},
        {40, 10, {}},        {-1, 10, {"7.0", "7.1", "7.41"}},  {0, 0, {}},
    };
    for (const Case& c : cases) {
        i->i_x = c.x;
        i->i_y = c.y;
        g_log.clear();
        Run_OtherEvents();
        std::vector<std::string> expected;
        for (const char* e : c.events) expected.push_back(Ev(e, 0, id[0]));
        EXPECT_EQ(g_log, expected) << c.x << ", " << c.y;
    }
}

// In layer mode a view shows what its camera's matrices show: matrices a game set itself, or
// those a changed rectangle is rebuilt into first.
TEST_F(GameStep, OutsideViewFollowsTheCamerasMatrices) {
    Type(0, {{eEvent_Other, eOther_OutsideView0, ""}});
    const std::vector<std::int32_t> id = Enter({0});
    CRoom* room = Run_Room;
    room->m_width = 1000;
    room->m_height = 1000;
    room->m_enableViews = true;
    room->m_views[0].visible = true;
    CCamera* camera = g_CM.CreateCamera();
    room->m_views[0].cameraId = camera->GetID();
    const bool layerMode = g_InstanceSettings.layerMode;
    g_InstanceSettings.layerMode = true;
    CInstance* i = Instance_FindByID(id[0]);
    auto outside = [&](float x, float y) {
        i->i_x = x;
        i->i_y = y;
        g_log.clear();
        Run_OtherEvents();
        return g_log == std::vector<std::string>{Ev("7.40", 0, id[0])};
    };
    // Set through the matrices alone: 100 by 50 around (250, 25); the rectangle stays empty.
    SMatrix44 view, projection;
    const float eye[3] = {250, 25, -16000}, at[3] = {250, 25, 0}, up[3] = {0, 1, 0};
    Matrix_BuildLookAt(&view, eye, at, up);
    Matrix_BuildOrtho(&projection, 100, 50, 0, 32000);
    camera->SetViewMat(view);
    camera->SetProjMat(projection);
    EXPECT_FALSE(outside(250, 25));
    EXPECT_FALSE(outside(201, 49));
    EXPECT_TRUE(outside(150, 25));
    EXPECT_TRUE(outside(250, 60));
    // A rectangle set since: the camera is brought up to date before the test.
    camera->SetViewX(500);
    camera->SetViewY(500);
    camera->SetViewWidth(40);
    camera->SetViewHeight(40);
    EXPECT_FALSE(outside(520, 520));
    EXPECT_FALSE(camera->IsDirty());
    EXPECT_TRUE(outside(250, 25));
    g_InstanceSettings.layerMode = layerMode;
    g_CM.DestroyCamera(camera->GetID());
}

TEST_F(GameStep, ImageIndexWrapsWithAnimationEnd) {
    Type(0, {{eEvent_Other, eOther_AnimationEnd, ""}});
    const std::vector<std::int32_t> id = Enter({0});
    CInstance* i = Instance_FindByID(id[0]);
    TestSprite(3, 8, 0, 0, 7, eSpriteCollision_Rectangle, 4);
    struct Case {
        std::int32_t sprite;
        float index, speed, after;
        bool ended;
    };
    const Case cases[] = {
        {3, 3.5f, 1, 0.5f, true}, {3, 0.5f, -1, 3.5f, true}, {3, 1, 1, 2, false},
        {-1, 3, 1, 4, false},  // no sprite: the index counts on, nothing ends
    };
    for (const Case& c : cases) {
        i->i_spriteindex = c.sprite;
        i->i_imageindex = c.index;
        i->i_imagespeed = c.speed;
        g_log.clear();
        Run_InstancePreStep(i);
        EXPECT_EQ(i->i_imageindex, c.after) << c.index;
        EXPECT_EQ(g_log.size(), c.ended ? 1u : 0u) << c.index;
    }
    Sprite_ClearAll();
}

TEST_F(GameStep, NewerGamesAnimateAtTheSpritesPlaybackSpeed) {
    const std::vector<std::int32_t> id = Enter({0});
    CInstance* i = Instance_FindByID(id[0]);
    CSprite* sprite = TestSprite(3, 8, 0, 0, 7, eSpriteCollision_Rectangle, 100);
    i->i_spriteindex = 3;
    struct Case {
        bool majorVersion2;
        std::int32_t speedType;  // 0 frames per second, 1 frames per game frame
        float playback, gameSpeed, imageSpeed, after;
    };
    const Case cases[] = {
        {false, 1, 4, 60, 0.5f, 0.5f},  // older games: image_speed alone
        {true, 1, 4, 60, 0.5f, 2},      // per game frame: times the playback speed
        {true, 0, 30, 60, 1, 0.5f},     // per second: playback over game speed
        {true, 0, 15, 15, 2, 2},
        {true, 0, 30, 0, 1, 0},         // no fixed rate: over the measured rate
    };
    const bool saved = g_GameHeader.majorVersion2;
    for (const Case& c : cases) {
        g_GameHeader.majorVersion2 = c.majorVersion2;
        sprite->m_playbackSpeedType = c.speedType;
        sprite->m_playbackSpeed = c.playback;
        g_FrameTimer.SetRate(c.gameSpeed);
        i->i_imageindex = 0;
        i->i_imagespeed = c.imageSpeed;
        Run_InstancePreStep(i);
        if (c.gameSpeed == 0) {
            EXPECT_FLOAT_EQ(i->i_imageindex, static_cast<float>(c.playback / g_FrameTimer.GetRate())) << "real time";
        } else {
            EXPECT_FLOAT_EQ(i->i_imageindex, c.after) << c.majorVersion2 << " " << c.speedType << " " << c.playback;
        }
    }
    g_GameHeader.majorVersion2 = saved;
    g_FrameTimer.SetRate(0);
    Sprite_ClearAll();
}

// Whether the struct that the running code has as self is still in the collector's table.
QVObjectBase* g_self = nullptr;
bool g_selfLive = false;
void CollectNow(RValue& result, CInstance*, CInstance*, int, RValue*) {
    GC_Collect(4);
    g_selfLive = false;
    for (std::int32_t i = 0; i < g_GCObjectTable.m_capacity; ++i) g_selfLive |= g_GCObjectTable.m_slots[i] == g_self;
    result = RValue_Undefined();
}

TEST_F(GameStep, RunningCodesSelfSurvivesACollection) {
    EnsureBuiltin("step_collect", CollectNow, 0);
    Type(0, {});
    Enter({});
    TestCode program("call.i step_collect argc=0\npopz.v\nexit.i", "gml_collect", 0, nullptr, 4);
    g_GCSettings.m_enabled = true;
    MakeLoadedGlobal();
    for (bool rooted : {true, false}) {
        GC_SetRootSource(rooted ? Run_CollectorRoots : nullptr);
        g_self = RValue_NewStruct();
        RValue result = RValue_Undefined();
        VM_Exec(program.code, reinterpret_cast<CInstance*>(g_self), nullptr, &result, nullptr, 0, nullptr);
        RValue_MakeUndefined(&result);
        EXPECT_EQ(g_selfLive, rooted);
    }
    GC_SetRootSource(Run_CollectorRoots);
    GC_Finish();
}

// The end of a game collects the generation the game's loading made: a struct made then that
// nothing holds is gone before a restarted game begins.
TEST_F(GameStep, TheEndOfTheGameCollectsWhatItsLoadingMade) {
    g_GCSettings.m_enabled = true;
    MakeLoadedGlobal();
    g_GCState.m_loadingGameData = true;
    const QVObjectBase* loaded = RValue_NewStruct();
    g_GCState.m_loadingGameData = false;
    EndGame();
    const QVObjectBase* const* slots = g_GCObjectTable.m_slots;
    EXPECT_EQ(std::find(slots, slots + g_GCObjectTable.m_capacity, loaded), slots + g_GCObjectTable.m_capacity);
    GC_Finish();
}

}  // namespace

TEST_F(GameStep, BufferSavesAndLoadsArriveAsSaveLoadEvents) {
    TempSandbox sandbox;
    sandbox.Create();
    if (Function_FindBuiltin("buffer_create") < 0) Buffer_InitFunctions();
    const int source = BufferManager_Create(4, buffer_fixed, 1);
    std::memcpy(BufferManager_Get(source)->Data(), "data", 4);
    BufferManager_Get(source)->RaiseUsedSize(4);
    const int target = BufferManager_Create(8, buffer_grow, 1);
    SandboxTest::MakeDirs(sandbox.SaveDir());
    SandboxTest::WriteFile(sandbox.SaveDir() + "earlier.bin", "loaded");
    // The step saves a group of three files, then loads one file that exists and one that does not.
    std::string step = CallProgram("buffer_async_group_begin", {S("slot")});
    for (const char* name : {"a", "b", "c"}) step += CallProgram("buffer_save_async", {N(source), S(name), N(0), N(-1)});
    step += CallProgram("buffer_async_group_end", {});
    step += CallProgram("buffer_load_async", {N(target), S("earlier.bin"), N(2), N(-1)});
    step += CallProgram("buffer_load_async", {N(target), S("missing.bin"), N(0), N(-1)});
    // Each call's "ret.v" would end the event: pop its result instead.
    for (std::size_t at; (at = step.find("ret.v\n")) != std::string::npos;) step.replace(at, 6, "popz.v\n");
    Type(0, {{eEvent_Step, eStep_Normal, step}, {eEvent_Other, eOther_SaveLoad, "call.i step_saveload_note argc=0\npopz.v\n"}});
    types.codes[0]->InstallStrings();  // the names the step passes
    const std::int32_t first = *Async_RequestCounter();
    const std::vector<std::int32_t> id = Enter({0});
    Run_GameStep();
    std::vector<std::string> arrived;
    for (const std::string& line : g_log)
        if (line.rfind("saveload", 0) == 0) arrived.push_back(line);
    const auto saveLoad = [](std::int32_t request, int status) {
        return "saveload " + std::to_string(request) + " " + std::to_string(status) + " 0";
    };
    EXPECT_EQ(arrived, (std::vector<std::string>{saveLoad(first, 1), saveLoad(first + 1, 1), saveLoad(first + 2, 0)}));
    for (const char* name : {"a", "b", "c"}) {
        std::string text;
        EXPECT_TRUE(SandboxTest::ReadFile(sandbox.SaveDir() + "slot/" + name, &text) && text == "data") << name;
    }
    IBuffer* loaded = BufferManager_Get(target);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded->Data()) + 2, 6), "loaded");
    EXPECT_EQ(loaded->UseCount(), 0);
    EXPECT_EQ(DS_AsyncLoadMap(), -1);
    BufferAsync_Reset();
    BufferManager_FreeAll();
    sandbox.Remove();
}

TEST_F(GameStep, EventPerformAsyncPostsTheCallersMap) {
    // A Save-Load event with the map, and a subtype that is never dispatched, whose map still goes.
    const std::int32_t shown = DS_CreateMapFromValues(1, "n", 5.0, nullptr);
    const std::int32_t dropped = DS_CreateMapFromValues(1, "n", 6.0, nullptr);
    std::string step = CallProgram("event_perform_async", {N(eOther_SaveLoad), N(shown)}) +
                       CallProgram("event_perform_async", {N(65), N(dropped)});
    for (std::size_t at; (at = step.find("ret.v\n")) != std::string::npos;) step.replace(at, 6, "popz.v\n");
    if (Function_FindBuiltin("event_perform_async") < 0) Misc_InitFunctions();
    Type(0, {{eEvent_Step, eStep_Normal, step}, {eEvent_Other, eOther_SaveLoad, "call.i step_async_note argc=0\npopz.v\n"}});
    Enter({0});
    Run_GameStep();
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "async 5"), 1);
    EXPECT_EQ(DS_GetMap(shown), nullptr);
    EXPECT_EQ(DS_GetMap(dropped), nullptr);
}
