// The gesture pass on scripted touch streams: pointer devices set on the frame side step by step,
// the clock injected, and the events seen by assembled event code with their "event_data" maps.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "../world/objects/test_sprites.h"
#include "../world/vm/vm_test_support.h"
#include "input_pass_world.h"
#include "noting_types.h"
#include "room_test_cleanup.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/builtins/input/gesture_settings.h"
#include "zarnith/input/input_state.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/gestures.h"
#include "zarnith/shell/room_flow.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/shell_builtins.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/gc.h"
#include "zarnith/vm/errors.h"

namespace {

struct SSeen {
    int subtype;
    std::map<std::string, double> data;  // the event's map as its code saw it
    int keys;                            // entries in the map
};
std::vector<SSeen> g_seen;
std::int64_t g_now = 0;

void Note(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SSeen seen{g_CurrentEvent.number, {}, 0};
    if (CDS_Map* map = DS_GetMap(g_EventData.map)) {
        seen.keys = map->Size();
        for (SDSMapEntry* e = map->FindFirst(); e; e = map->FindNext(&e->m_key))
            seen.data[RValue_GetString(&e->m_key)] = RValue_ToReal(&e->m_value);
    }
    g_seen.push_back(seen);
    result = RValue_Undefined();
}

const std::string kNote = "call.i gesture_note argc=0\npopz.v\n";

struct Finger {
    int device;
    int x, y;
};

struct Gestures : ::testing::Test {
    NotingTypes types{kNote};

    void SetUp() override {
        InputPassWorld_Start();
        EnsureBuiltin("gesture_note", Note, 0);
        g_InstanceSettings.layerMode = true;
        g_now = 0;
        Timing_SetClock([] { return g_now; });
        g_GestureSettings = SGestureSettings{};
        Gesture_Shutdown();  // the count of gesture objects is taken again
        g_seen.clear();
    }
    void TearDown() override {
        Gesture_Shutdown();
        Timing_SetClock(nullptr);
        g_GestureSettings = SGestureSettings{};
        InputPassWorld_End();
    }
    // Object 0 has the given gesture events; one instance of it at (x, y), a 16 x 16 box.
    void Game(const std::vector<int>& subtypes, float x = 96, float y = 96) {
        EventList list;
        for (int s : subtypes) list.emplace_back(eEvent_Gesture, s, "");
        types.Add(0, list)->m_spriteIndex = 0;
        Object_LinkParents();
        Object_BuildEventLists();
        Room_Add();
        Room_LoadRoomOrder({0});
        Room_GetRoom(0)->AddStoredInstance(x, y, 0);
        StartRoom(0, true);
    }
    // One step 16 ms after the last: the listed fingers are down where given, the others up.
    static std::vector<SSeen> Step(const std::vector<Finger>& down, std::int64_t milliseconds = 16) {
        g_now += milliseconds * 1000;
        for (int d = 0; d < kMouseDevices; ++d) g_IOFrame.mouseHeld[d * kMouseButtons] = 0;
        for (const Finger& f : down) {
            g_IOFrame.mouseHeld[f.device * kMouseButtons] = 1;
            g_IOFrame.deviceX[f.device] = f.x;
            g_IOFrame.deviceY[f.device] = f.y;
        }
        g_seen.clear();
        Gesture_Update();
        EXPECT_EQ(g_EventData.map, -1);
        return g_seen;
    }
    static std::vector<int> Subtypes(const std::vector<SSeen>& seen) {
        std::vector<int> out;
        for (const SSeen& s : seen) out.push_back(s.subtype);
        return out;
    }
};

using TInts = std::vector<int>;

TEST_F(Gestures, QuickTapsCountUpAndTheSecondIsADoubleTap) {
    Game({0, 1});
    const Finger at{0, 100, 100}, near{0, 101, 100};
    EXPECT_TRUE(Step({at}).empty());
    auto first = Step({});
    ASSERT_EQ(Subtypes(first), (TInts{0}));
    EXPECT_EQ(first[0].data["tapcount"], 1);
    // A tap made from a finger that never moved measures its difference from (0, 0).
    EXPECT_EQ(first[0].data["rawdiffX"], 100);
    EXPECT_EQ(first[0].keys, 21);
    EXPECT_TRUE(Step({near}).empty());
    auto second = Step({});
    ASSERT_EQ(Subtypes(second), (TInts{0, 1}));
    EXPECT_EQ(second[0].data["tapcount"], 2);
    EXPECT_EQ(second[1].data["rawposX"], 101);
    EXPECT_EQ(second[1].keys, 20);
    EXPECT_TRUE(Step({at}).empty());
    auto third = Step({});
    ASSERT_EQ(Subtypes(third), (TInts{0}));
    EXPECT_EQ(third[0].data["tapcount"], 3);
    EXPECT_TRUE(Step({}, 200).empty());  // the series ends quietly
}

TEST_F(Gestures, WithoutTapCountingADoubleTapReplacesTheTaps) {
    Game({0, 1, 64});
    g_GestureSettings.tapCount = false;
    const Finger at{0, 100, 100};
    Step({at});
    EXPECT_TRUE(Step({}).empty());
    EXPECT_TRUE(Step({at}).empty());
    EXPECT_EQ(Subtypes(Step({})), (TInts{1}));
    // A single tap is reported once the double-tap time has passed.
    Step({at}, 200);
    Step({});
    auto late = Step({}, 200);
    EXPECT_EQ(Subtypes(late), (TInts{0, 64}));
    EXPECT_EQ(late[0].data["tapcount"], 1);
}

TEST_F(Gestures, DragsReportStartMovesAndEndWithOrWithoutFlick) {
    Game({2, 3, 4, 5});
    // Held still past the drag time: a drag whose start reports no difference; released still.
    Step({{0, 100, 100}});
    EXPECT_TRUE(Step({{0, 100, 100}}).empty());
    auto start = Step({{0, 100, 100}}, 200);
    ASSERT_EQ(Subtypes(start), (TInts{2}));
    EXPECT_EQ(start[0].data["rawdiffX"], 0);
    EXPECT_EQ(start[0].data["diffX"], 0);
    EXPECT_EQ(Subtypes(Step({{0, 110, 100}})), (TInts{3}));
    EXPECT_TRUE(Step({{0, 110, 100}}).empty());
    auto end = Step({});
    ASSERT_EQ(Subtypes(end), (TInts{4}));
    EXPECT_EQ(end[0].data["isflick"], 0);

    // Moved fast: the drag starts at once, and a quick release is a flick too.
    Step({{0, 100, 100}}, 200);
    EXPECT_EQ(Subtypes(Step({{0, 150, 100}})), (TInts{2}));
    EXPECT_EQ(Subtypes(Step({{0, 200, 100}})), (TInts{3}));
    auto flick = Step({});
    ASSERT_EQ(Subtypes(flick), (TInts{4, 5}));
    EXPECT_EQ(flick[0].data["isflick"], 1);
}

TEST_F(Gestures, PinchOutThenIn) {
    Game({6, 7, 8, 9}, 142, 92);  // under the midpoint (150, 100)
    Step({{0, 100, 100}, {1, 200, 100}});
    EXPECT_TRUE(Step({{0, 90, 100}, {1, 210, 100}}).empty());
    auto start = Step({{0, 80, 100}, {1, 220, 100}});
    ASSERT_EQ(Subtypes(start), (TInts{6}));
    EXPECT_EQ(start[0].data["rawmidpointX"], 150);
    EXPECT_EQ(start[0].data["touch2"], 1);
    EXPECT_EQ(start[0].keys, 23);
    auto out = Step({{0, 70, 100}, {1, 230, 100}});
    ASSERT_EQ(Subtypes(out), (TInts{8}));
    EXPECT_NEAR(out[0].data["relativescale"], 160.0 / 140.0, 1e-5);
    EXPECT_NEAR(out[0].data["absolutescale"], 160.0 / 140.0, 1e-5);
    auto in = Step({{0, 75, 100}, {1, 225, 100}});
    ASSERT_EQ(Subtypes(in), (TInts{7}));
    EXPECT_NEAR(in[0].data["relativescale"], 150.0 / 160.0, 1e-5);
    EXPECT_NEAR(in[0].data["absolutescale"], 150.0 / 140.0, 1e-5);
    EXPECT_EQ(in[0].data["rawmidpointX"], 150);  // fixed at the start
    auto end = Step({{0, 75, 100}});
    ASSERT_EQ(Subtypes(end), (TInts{9}));
    EXPECT_EQ(end[0].data["relativescale"], 1);
    EXPECT_EQ(end[0].data["touch2"], 1);
}

TEST_F(Gestures, RotationAcrossPlusYTurnsBySmallSteps) {
    Game({74, 75, 76});  // the global events: wherever the pivot lies
    // B circles A at 100 pixels, 2 degrees a step, from 30 degrees before +y.
    auto fingers = [](int k) {
        const double theta = (-30.0 + 2.0 * k) * 3.14159265358979 / 180.0;
        return std::vector<Finger>{{0, 200, 200},
                                   {1, 200 + static_cast<int>(std::lround(100 * std::sin(theta))),
                                    200 + static_cast<int>(std::lround(100 * std::cos(theta)))}};
    };
    std::vector<int> subtypes;
    std::vector<double> deltas;
    int k = 0;
    for (; k <= 24; ++k) {
        for (const SSeen& s : Step(fingers(k), k == 0 ? 0 : 16)) {
            subtypes.push_back(s.subtype);
            if (s.subtype == 75) deltas.push_back(s.data.at("relativeangle"));
        }
    }
    ASSERT_FALSE(subtypes.empty());
    EXPECT_EQ(subtypes.front(), 74);
    ASSERT_GE(deltas.size(), 10u);  // the turn goes on past +y (step 15)
    for (double d : deltas) EXPECT_NEAR(d, 2.0, 0.7);
    auto end = Step({{0, 200, 200}});
    ASSERT_EQ(Subtypes(end), (TInts{76}));
    EXPECT_NEAR(end[0].data["absoluteangle"], 2.0 * static_cast<double>(deltas.size()), 2.0);
}

TEST_F(Gestures, NothingWithoutGestureObjectsOrOutsideLayerMode) {
    Game({});
    Step({{0, 100, 100}});
    EXPECT_EQ(Gesture_TouchCount(), 0);
    Gesture_Shutdown();
    g_InstanceSettings.layerMode = false;
    Step({{0, 100, 100}});
    EXPECT_EQ(Gesture_TouchCount(), 0);
}

TEST_F(Gestures, EventMapsLastUntilTheNextPass) {
    Game({0});
    Step({{0, 100, 100}});
    Step({});
    ASSERT_EQ(g_seen.size(), 1u);
    // The map of the tap (the newest) is still there between the passes, gone after the next.
    std::int32_t maxIndex = -1, size = 0;
    DS_GetMapStats(&maxIndex, &size);
    ASSERT_GE(maxIndex, 0);
    EXPECT_NE(DS_GetMap(maxIndex), nullptr);
    Step({});
    EXPECT_EQ(DS_GetMap(maxIndex), nullptr);
}

}  // namespace
