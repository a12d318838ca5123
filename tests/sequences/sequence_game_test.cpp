// Sequences playing in a running room through the game step at a fixed game speed: heads per
// mode, event methods, moments, broadcast messages to sequences and instances, paused elements
// moved by script, and the instances instance tracks place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../library/library_test_support.h"
#include "../shell/noting_types.h"
#include "../shell/room_test_cleanup.h"
#include "../world/objects/test_sprites.h"
#include "../world/vm/vm_test_support.h"
#include "soundfix/wave_writer.h"
#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/mixer/mixer_device.h"
#include "zarnith/audio/sound_assets.h"
#include "zarnith/audio/sound_queries.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_commands.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/builtins/objects/resource_builtins.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/sequences/sequence_playback.h"
#include "zarnith/shell/frame_timer.h"
#include "zarnith/shell/game_step.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/room_flow.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/shell_builtins.h"
#include "zarnith/shell/timing.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/object_container.h"
#include "zarnith/vm/calls.h"
#include "zarnith/value/function_registry.h"

namespace {

// Builtins called from event code and from bound methods append a line here, so the order of lines
// is the order of calls within a game step. Each test registers types and sequences, enters a
// room, runs steps, then compares the log or reads positions and flags directly. Steps advance by
// a set game speed under a clock that stands still, which makes the expected numbers exact. Tests
// that compare the log clear it first, so that lines from entering the room do not count.
std::vector<std::string> g_log;
// Set by a test to the playing sequence instance, so that SequenceCall can report whether a method
// ran on it or on something else.
QVObjectBase* g_expectedSelf = nullptr;

// Reads the event's map while the event runs. It tells apart no map ("none") and a map without the
// key ("missing"); strings are returned as they are, and numbers lose their fraction, which suits
// the element ids.
std::string MapText(const char* key) {
    CDS_Map* map = DS_GetMap(g_EventData.map);
    if (!map) return "none";
    RValue k;
    RValue_CreateString(&k, key);
    const SDSMapEntry* e = map->Find(&k);
    // The key value holds a string made for this search alone and is released before the early
    // returns below, so no path leaks it.
    RValue_MakeUndefined(&k);
    if (!e) return "missing";
    if (RValue_Kind(e->m_value) == eRValueKind_string) return RValue_GetString(&e->m_value);
    return std::to_string(static_cast<int>(NumberOf(&e->m_value)));
}

// Event code of object instances: which event ran and what its "event_data" says.
void Note(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    // The text is type and number as the engine counts them: "3.0" is the normal step, "7.76" a
    // broadcast message and "7.7" the end of an animation.
    std::string line = std::to_string(g_CurrentEvent.type) + "." + std::to_string(g_CurrentEvent.number);
    if (g_CurrentEvent.type == eEvent_Other && g_CurrentEvent.number == eOther_BroadcastMessage)
        line += " " + MapText("event_type") + " " + MapText("message") + " " + MapText("element_id");
    g_log.push_back(line + " obj" + std::to_string(self->i_objectindex));
    result = RValue_Undefined();
}

// The functions sequences call: the name it was bound under and whether self is the instance.
template <int N>
void SequenceCall(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    static const char* const names[] = {"step", "moment", "message", "begin", "end"};
    std::string line = std::string("seq ") + names[N];
    if (N == 2) line += " " + MapText("message");
    // Self arrives typed as a CInstance although it can be a sequence instance. It is therefore
    // only compared as an address and never read through.
    line += reinterpret_cast<QVObjectBase*>(self) == g_expectedSelf ? " self" : " other";
    g_log.push_back(line);
    result = RValue_Undefined();
}

// The sequence instance the override calls name, as an argument expression.
QVObjectBase* g_argument = nullptr;
// A test's C++ object cannot be written in the call text, so this builtin hands it over:
// g_argument must be set before the call is made.
void Argument(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_Undefined();
    result.kind = eRValueKind_object;
    result.pObj = g_argument;
}
const std::string kArgument = "call.i seq_argument argc=0";

// The call leaves its result on the stack, and the second instruction discards it.
const std::string kNote = "call.i seq_game_note argc=0\npopz.v\n";

struct SequenceGame : ::testing::Test {
    // Supplies the noting code above to the object types that the tests add.
    NotingTypes types{kNote};
    bool layerMode = false;

    void SetUp() override {
        StartTestRuntime();
        EnsureBuiltin("seq_game_note", Note, 0);
        EnsureBuiltin("seq_call_step", SequenceCall<0>, 0);
        EnsureBuiltin("seq_call_moment", SequenceCall<1>, 0);
        EnsureBuiltin("seq_call_message", SequenceCall<2>, 0);
        EnsureBuiltin("seq_call_begin", SequenceCall<3>, 0);
        EnsureBuiltin("seq_call_end", SequenceCall<4>, 0);
        EnsureBuiltin("seq_argument", Argument, 0);
        // Registration is done once per process: the lookup skips it when an earlier test has
        // already filled the registry. The same holds for the sequence functions three lines down.
        if (Function_FindBuiltin("room_goto") < 0) GameFunctions_Register();
        // Kept so that TearDown can put back what was set before, since other tests in the program
        // share the setting.
        layerMode = g_InstanceSettings.layerMode;
        g_InstanceSettings.layerMode = true;
        if (Function_FindBuiltin("sequence_instance_override_object") < 0) Resource_InitFunctions();
        Run_InitState();
        // Tests hold sequences and instances through plain C++ pointers, so collection is switched
        // off to keep objects from going away between steps.
        g_GCSettings.m_enabled = false;
        g_EventDispatch.newRoomCode = &g_RunState.newRoomCode;
        // The clock gives the same time at each call, so nothing in a step can depend on how fast
        // the machine runs. The speed of 60 set next is what turns frames per second into frames
        // per step.
        Timing_SetClock([] { return std::int64_t{1000}; });
        g_FrameTimer.SetRate(60);
        Object_InitTable();
        Room_FreeAll();
        Room_SetLastInstanceID(100000);
        Sequence_ResetTrackIds();
        // The layers reach the sequence code through these hooks, so they must be installed before
        // a test adds a sequence element. TearDown resets them.
        Sequence_InstallLayerHooks();
        g_log.clear();
    }
    void TearDown() override {
        // Users go before what they use: rooms with their elements and instances, then sequence
        // instances, then the sequences, and the object types later still.
        FreeRoomsAndInstances(2);
        SequenceManager_FreeInstances();
        Sequence_FreeAll();
        g_SequenceQueues = SSequenceQueues{};
        g_LayerManager.sequences = SLayerSequenceHooks{};
        Object_FreeAll();
        g_EventDispatch = SEventDispatchState{};
        Timing_SetClock(nullptr);
        g_FrameTimer.SetRate(0);
        Run_InitState();
        g_GCSettings = SGCSettings{};
        g_InstanceSettings.layerMode = layerMode;
    }

    // Two rooms; room 0 current with one instance of each object given.
    void Enter(std::vector<int> objects = {}) {
        // Object types must have been added before Enter is called, as parents are linked and
        // event lists built here, and in this order. The stored instances are put into room 0
        // before it starts, since starting it is what creates them.
        Object_LinkParents();
        Object_BuildEventLists();
        Room_Add();
        Room_Add();
        Room_LoadRoomOrder({0, 1});
        for (int o : objects) Room_GetRoom(0)->AddStoredInstance(0, 0, o);
        StartRoom(0, true);
    }
    // A sequence element playing `sequence` on layer "S" of the current room.
    CLayerSequenceElement* Play(CSequence* sequence) {
        CRoom* room = Run_Room;
        CLayer* layer = CLayerManager::GetLayerFromName(room, "S");
        // The layer is made on first use and then shared, so several elements can play side by
        // side in one test.
        if (!layer) layer = CLayerManager::AddLayer(room, 0, "S");
        auto* e = static_cast<CLayerSequenceElement*>(CLayerManager::GetNewElement(eLayerElementType_Sequence));
        // Set before the element is added: tests ask for the instance as soon as Play returns,
        // without a step in between, so adding the element already needs to know the sequence.
        e->m_sequenceIndex = sequence->m_index;
        CLayerManager::AddNewElement(room, layer, e, true);
        return e;
    }
    static CSequenceInstance* InstanceOf(const CLayerSequenceElement* e) {
        return SequenceManager_GetInstance(e->m_instanceIndex);
    }
    // speedType 0 counts in frames per second, so 30 at a game speed of 60 moves the head 0.5 per
    // step. Type 1 counts in frames per game frame, so 1 moves it a whole frame per step.
    static CSequence* NewSequence(std::int32_t mode, float length, float speed, std::int32_t speedType) {
        CSequence* s = CreateSequence();
        s->m_loopmode = mode;
        s->m_length = length;
        s->m_playbackSpeed = speed;
        s->m_playbackSpeedType = speedType;
        return s;
    }
    // Adds a keyframe that holds one key on channel 0 and returns that key. The key stays part of
    // the store, so callers fill in its object, sound, image or messages afterwards.
    static CTrackKeyBase* AddKey(CKeyFrameStore* store, float position, float length, eSequenceKeyKind kind) {
        auto* map = new CKeyChannelMap(1);
        auto* key = new CTrackKeyBase(kind);
        key->m_channel = 0;
        map->Insert(0, key);
        EXPECT_TRUE(store->AddKeyframe(position, length, false, map));
        return key;
    }
    // A method of builtin `name`, bound to `scope` (undefined: unbound), stored as a member.
    static void BindMethod(QVObjectBase* holder, const char* member, const char* name, RValue scope) {
        RValue method = RValue_Undefined();
        const RValue args[2] = {scope, RValue_Number(Function_FindBuiltin(name))};
        VM_MakeMethodDirect(&method, nullptr, nullptr, args);
        RValue* cell = QVObjectBase_GetOrCreateByName(holder, member);
        // Clears whatever the member held before the new method is copied over it.
        RValue_MakeUndefined(cell);
        *cell = method;
    }
    // A one-shot sequence of 20 frames whose instance track places an object 1 over [0, 5).
    static CSequence* PlacingObject1() {
        CSequence* s = NewSequence(ePlayback_OneShot, 20, 1, 1);
        CSequenceBaseTrack* track = Sequence_NewTrack(eTrack_Instance);
        // Names object type 1 by number, so a test using this sequence has to add that type before
        // it enters the room.
        AddKey(track->GetKeyframeStore(), 0, 5, eKey_Instance)->m_objectIndex = 1;
        TrackList_AddFront(s->m_tracks, track, s, nullptr);
        return s;
    }
    static void Steps(int n) {
        for (int i = 0; i < n; ++i) Run_GameStep();
    }
};

TEST_F(SequenceGame, HeadsAdvanceAtTheGameSpeedAndWrapPerMode) {
    Enter();
    // 30 frames per second at a game speed of 60: half a frame per step.
    CLayerSequenceElement* once = Play(NewSequence(ePlayback_OneShot, 10, 30, 0));
    CLayerSequenceElement* loop = Play(NewSequence(ePlayback_Loop, 10, 30, 0));
    CLayerSequenceElement* pingPong = Play(NewSequence(ePlayback_PingPong, 10, 30, 0));
    // 1 frame per game frame, played backwards at twice the speed.
    CLayerSequenceElement* back = Play(NewSequence(ePlayback_OneShot, 10, 1, 1));
    // From 6, backwards at twice the speed, the head moves two frames per step: 4, 2, then 0,
    // where the one-shot ends.
    InstanceOf(back)->m_headPosition = 6;
    InstanceOf(back)->m_headDirection = -1;
    InstanceOf(back)->m_speedScale = 2;
    Steps(2);
    EXPECT_FLOAT_EQ(InstanceOf(once)->m_headPosition, 1);
    EXPECT_FLOAT_EQ(InstanceOf(back)->m_headPosition, 2);
    // Makes 21 steps in all, or 10.5 frames at half a frame each. The one-shot stops at its end of
    // 10, the loop wraps to 0.5, and the ping-pong turns around and stands at 9.5 with its
    // direction reversed.
    Steps(19);
    EXPECT_FLOAT_EQ(InstanceOf(once)->m_headPosition, 10);
    EXPECT_TRUE(InstanceOf(once)->m_finished);
    EXPECT_FLOAT_EQ(InstanceOf(loop)->m_headPosition, 0.5f);
    EXPECT_FALSE(InstanceOf(loop)->m_finished);
    EXPECT_FLOAT_EQ(InstanceOf(pingPong)->m_headPosition, 9.5f);
    EXPECT_EQ(InstanceOf(pingPong)->m_headDirection, -1);
    EXPECT_FLOAT_EQ(InstanceOf(back)->m_headPosition, 0);
    EXPECT_TRUE(InstanceOf(back)->m_finished);
    EXPECT_TRUE(InstanceOf(back)->m_started);
}

TEST_F(SequenceGame, EventMethodsMomentsAndBroadcastMessages) {
    // Both events end in Note, so the log shows where object events fall between the sequence's
    // own calls.
    types.Add(0, {{eEvent_Other, eOther_BroadcastMessage, ""}, {eEvent_Step, eStep_Normal, ""}});
    Enter({0});
    CSequence* s = NewSequence(ePlayback_Loop, 10, 1, 1);
    AddKey(s->m_messageEventKeyframes, 2, 0, eKey_MessageEvent)->m_messages = {strdup("a"), strdup("b"), strdup("c")};
    CTrackKeyBase* moment = AddKey(s->m_momentKeyframes, 3, 0, eKey_Moment);
    // A method bound to a struct is still called with the sequence instance as self.
    RValue scope = RValue_Undefined();
    // The sequence itself serves as the struct the method is bound to. It differs from the playing
    // instance, so a call that used the bound scope would be logged as "other".
    scope.kind = eRValueKind_object;
    scope.pObj = s;
    BindMethod(moment, "event", "seq_call_moment", scope);
    BindMethod(s, "event_step", "seq_call_step", RValue_Undefined());
    BindMethod(s, "event_step_begin", "seq_call_begin", RValue_Undefined());
    BindMethod(s, "event_broadcast_message", "seq_call_message", RValue_Undefined());
    CLayerSequenceElement* e = Play(s);
    g_expectedSelf = InstanceOf(e);
    std::vector<std::vector<std::string>> steps;
    for (int i = 0; i < 4; ++i) {
        // Cleared before each step, so that each recorded list holds the calls of one step.
        g_log.clear();
        Run_GameStep();
        steps.push_back(g_log);
    }
    const std::string id = std::to_string(e->m_id);
    const std::vector<std::string> plain = {"seq begin self", "seq step self", "3.0 obj0"};
    EXPECT_EQ(steps[0], plain);
    // The head lands on 2 in this step and the message key at 2 stays silent. A key fires in the
    // step that leaves its position, which is the next one.
    EXPECT_EQ(steps[1], plain);
    // 2 -> 3 crosses the message key: three messages, each to the sequence and to the instance.
    EXPECT_EQ(steps[2], (std::vector<std::string>{"seq begin self", "seq message a self",
                                                  "7.76 sequence event a " + id + " obj0", "seq message b self",
                                                  "7.76 sequence event b " + id + " obj0", "seq message c self",
                                                  "7.76 sequence event c " + id + " obj0", "seq step self", "3.0 obj0"}));
    // Going from 3 to 4 fires the moment at 3. Like the messages, it comes after the begin-step
    // method and before the step method.
    EXPECT_EQ(steps[3], (std::vector<std::string>{"seq begin self", "seq moment self", "seq step self", "3.0 obj0"}));
    // The map exists just for the length of the event: afterwards the handle is back to -1 and the
    // first map slot is empty, so nothing builds up over the steps.
    EXPECT_EQ(g_EventData.map, -1);
    EXPECT_EQ(DS_GetMap(0), nullptr);

    // Paused: no method calls, but object instances still hear a sprite's message.
    SequenceInstance_Pause(InstanceOf(e));
    // Queued by hand in place of a real sprite, reusing the sequence's own message key; 77 is an
    // invented element id that must reappear in the log.
    g_SequenceQueues.spriteMessages.push_back({s->m_messageEventKeyframes->m_keyframes[0], 77, nullptr});
    g_log.clear();
    Run_GameStep();
    // No "seq" lines appear, as the paused sequence makes no calls. The sprite's messages follow
    // the normal step event, whereas those of a sequence came before it.
    EXPECT_EQ(g_log, (std::vector<std::string>{"3.0 obj0", "7.76 sprite event a 77 obj0", "7.76 sprite event b 77 obj0",
                                               "7.76 sprite event c 77 obj0"}));
    EXPECT_TRUE(g_SequenceQueues.spriteMessages.empty());
}

TEST_F(SequenceGame, InstanceTracksPlaceHideOverrideAndRelease) {
    types.Add(1, {});
    types.Add(2, {});
    Enter();
    CSequence* s = PlacingObject1();
    CLayerSequenceElement* e = Play(s);
    e->m_x = 40;
    // Writing the field from C++ does not announce the change, so the flag is set by hand along
    // with it. The paused part below shows that the flag is what counts.
    e->m_changedFlags = 0x4000;
    Run_GameStep();
    CSequenceInstance* instance = InstanceOf(e);
    std::vector<CInstance*> placed;
    for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext)
        if (i->i_objectindex == 1) placed.push_back(i);
    ASSERT_EQ(placed.size(), 1u);
    CInstance* x = placed[0];
    // The placed instance and the sequence know each other both ways: the instance by its flag and
    // pointer, the active track by the instance's id.
    EXPECT_TRUE(x->m_Instflags & eInstanceFlag_InSequence);
    EXPECT_TRUE(x->m_Instflags & eInstanceFlag_Visible);
    EXPECT_EQ(x->m_pSequenceInstance, instance);
    EXPECT_FLOAT_EQ(x->i_x, 40);
    EXPECT_EQ(instance->m_activeTracks->m_instanceId, x->i_id);

    // Paused and moved by script: evaluated once more, in that step only.
    SequenceInstance_Pause(instance);
    e->m_x = 50;
    e->m_changedFlags = 0x4000;
    Run_GameStep();
    // The step took the new position and used up the flag. The following write of 80 sets no flag,
    // so the paused sequence is not evaluated and the instance stays at 50.
    EXPECT_FLOAT_EQ(x->i_x, 50);
    EXPECT_EQ(e->m_changedFlags, 0u);
    e->m_x = 80;
    Run_GameStep();
    EXPECT_FLOAT_EQ(x->i_x, 50);
    SequenceInstance_Play(instance);

    // Past its key the instance is hidden.
    instance->m_headPosition = 6;
    Run_GameStep();
    EXPECT_FALSE(x->m_Instflags & eInstanceFlag_Visible);
    instance->m_headPosition = 1;
    Run_GameStep();
    EXPECT_TRUE(x->m_Instflags & eInstanceFlag_Visible);

    // Overriding object 1 by object 2 through the builtin: the placed one goes, the next step
    // places an object 2.
    g_argument = instance;
    libtest::Invoke("sequence_instance_override_object", {kArgument, libtest::Num(1), libtest::Num(2)});
    // The old instance is marked at once, in the call, and the replacement appears with the next
    // step. The empty track stack shows that the builtin popped whatever it pushed.
    EXPECT_TRUE(x->m_Instflags & eInstanceFlag_Destroyed);
    EXPECT_EQ(g_TrackStack.count, 0);
    Run_GameStep();
    CInstance* replacement = nullptr;
    for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext)
        if (i->i_objectindex == 2) replacement = i;
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(instance->m_activeTracks->m_instanceId, replacement->i_id);
    // A plain number is no sequence instance, so the call has to fail with this text and not go on
    // to override anything.
    EXPECT_EQ(libtest::Fails("sequence_instance_override_object", {libtest::Num(3), libtest::Num(1), libtest::Num(2)}),
              "sequence_instance_override_object() - specified sequence instance is not valid");

    // Removing the element destroys the instance it created.
    CLayerManager::RemoveElement(Run_Room, e->m_id, false, false);
    // The replacement was made by the sequence and so goes with it. An instance bound from outside
    // is treated differently, as a later test shows.
    EXPECT_TRUE(replacement->m_Instflags & eInstanceFlag_Destroyed);
    EXPECT_EQ(g_SequenceInstances.count, 0);
}

TEST_F(SequenceGame, AMirroredElementMirrorsItsPlacedInstance) {
    types.Add(1, {});
    Enter();
    CSequence* s = PlacingObject1();
    CLayerSequenceElement* e = Play(s);
    e->m_xscale = -1;
    // The scale needs its own flags, different from the one used for a position.
    e->m_changedFlags = 0x8000 | 0x100;
    Run_GameStep();
    CInstance* x = Instance_FindByID(InstanceOf(e)->m_activeTracks->m_instanceId);
    ASSERT_NE(x, nullptr);
    EXPECT_FLOAT_EQ(x->i_imagescalex, -1);
    EXPECT_FLOAT_EQ(x->i_imagescaley, 1);
    // The angle is a full negative turn, which points the same way as 0. The test fixes the number
    // itself, so code that normalises angles would fail here.
    EXPECT_FLOAT_EQ(x->i_imageangle, -360);
}

TEST_F(SequenceGame, BindingAnInstanceByIdOnlyUnlinksIt) {
    types.Add(1, {});
    Enter();
    CSequence* s = PlacingObject1();
    CLayerSequenceElement* e = Play(s);
    CSequenceInstance* instance = InstanceOf(e);
    // Created by a command and not by the track. That origin decides what happens when the element
    // is removed.
    CInstance* bound = Command_InstanceCreateDepth(1, 5, 5, 0, nullptr, nullptr);
    ASSERT_NE(bound, nullptr);
    // The spawn call runs with the sequence on the track stack, so it is pushed before and popped
    // after to leave the stack balanced. The call passes object 1 and the id of the existing
    // instance to stand in for it.
    TrackStack_Push(s);
    SequenceInstance_SpawnTrackInstances(instance, s->m_tracks.last, 1, bound->i_id, -1);
    TrackStack_Pop();
    Run_GameStep();
    EXPECT_TRUE(bound->m_Instflags & eInstanceFlag_InSequence);
    CLayerManager::RemoveElement(Run_Room, e->m_id, false, false);
    // Removal clears the flag and the pointer, but the instance lives on, since the sequence did
    // not create it.
    EXPECT_FALSE(bound->m_Instflags & eInstanceFlag_Destroyed);
    EXPECT_FALSE(bound->m_Instflags & eInstanceFlag_InSequence);
    EXPECT_EQ(bound->m_pSequenceInstance, nullptr);
}

// A sprite of four frames whose own sequence shows frame k over [k, k + 1), looping at one
// frame per game frame, with a message key at 2.
struct SpriteTimedBySequence {
    CSprite* sprite;
    CSequence* sequence;
    explicit SpriteTimedBySequence(CSequence* s) : sprite(TestSprite(0, 8, 0, 0, 7, 0, 4)), sequence(s) {
        s->m_loopmode = ePlayback_Loop;
        s->m_length = 4;
        s->m_playbackSpeed = 1;
        s->m_playbackSpeedType = 1;
        CSequenceBaseTrack* frames = Sequence_NewTrack(eTrack_SpriteFrames);
        for (int k = 0; k < 4; ++k)
            SequenceGame::AddKey(frames->GetKeyframeStore(), static_cast<float>(k), 1, eKey_SpriteFrames)->m_imageIndex = k;
        TrackList_AddFront(s->m_tracks, frames, s, nullptr);
        SequenceGame::AddKey(s->m_messageEventKeyframes, 2, 0, eKey_MessageEvent)->m_messages = {strdup("hop")};
        sprite->m_sequence = s;
        // The sprite's own speed repeats that of the sequence, one frame per game frame.
        sprite->m_playbackSpeed = 1;
        sprite->m_playbackSpeedType = 1;
    }
    ~SpriteTimedBySequence() {
        // The link is cut before the sprites are cleared, which leaves the sequence to the
        // Sequence_FreeAll in TearDown. This runs at the end of the test body, before TearDown.
        sprite->m_sequence = nullptr;
        Sprite_ClearAll();
    }
};

TEST_F(SequenceGame, SpritesTimedByTheirSequence) {
    const bool major2 = g_GameHeader.majorVersion2;
    g_GameHeader.majorVersion2 = true;
    SpriteTimedBySequence timed(CreateSequence());
    // The type uses sprite 0, the one made just above, so its instance is animated by the
    // sequence. Both events of interest are noted.
    types.Add(0, {{eEvent_Other, eOther_AnimationEnd, ""}, {eEvent_Other, eOther_BroadcastMessage, ""}})
        ->m_spriteIndex = 0;
    Enter({0});
    CInstance* x = Run_Room->m_pActiveFirst;
    ASSERT_NE(x, nullptr);
    CLayer* layer = CLayerManager::AddLayer(Run_Room, 10, "Sprites");
    auto* element = static_cast<CLayerSpriteElement*>(CLayerManager::GetNewElement(eLayerElementType_Sprite));
    element->m_spriteIndex = 0;
    CLayerManager::AddNewElement(Run_Room, layer, element, true);
    g_log.clear();
    std::vector<float> indices, elementIndices;
    for (int i = 0; i < 5; ++i) {
        Run_GameStep();
        indices.push_back(x->i_imageindex);
        elementIndices.push_back(element->m_imageIndex);
    }
    // The fourth step would reach 4, the length, and wraps to 0. The instance and the layer's
    // sprite element have to follow the same course.
    EXPECT_EQ(indices, (std::vector<float>{1, 2, 3, 0, 1}));
    EXPECT_EQ(elementIndices, (std::vector<float>{1, 2, 3, 0, 1}));
    // The instance and the element each crossed the message key once; the instance passed the
    // end once.
    const std::string instanceElement = std::to_string(Run_Room->m_InstanceElementLookup.Find(x->i_id)->v->m_id);
    const std::string spriteElement = std::to_string(element->m_id);
    EXPECT_EQ(g_log, (std::vector<std::string>{"7.76 sprite event hop " + instanceElement + " obj0",
                                               "7.76 sprite event hop " + spriteElement + " obj0", "7.7 obj0"}));
    // image_index set by the game moves the head to the key that shows it.
    x->i_imageindex = 3;
    Run_GameStep();
    // The head is first moved to 3, the key that shows image 3, and the step then carries it to 4,
    // which wraps to 0.
    EXPECT_FLOAT_EQ(x->i_sequencePos, 0);
    EXPECT_FLOAT_EQ(x->i_imageindex, 0);
    g_GameHeader.majorVersion2 = major2;
}

// A sound of one second on the null output device, played by an audio track with a key at 10
// lasting 30 frames, the sequence at 30 frames per second.
TEST_F(SequenceGame, AudioTracksOnTheNullDevice) {
    // Set before Audio_Init, so that the start opens the null device and the test needs no sound
    // hardware.
    alcTest_SetDeviceMaker([]() -> ALCdevice_struct* { return new ALCdevice_null; });
    databuild::Project project;
    project.sounds.resize(1);
    project.audio.resize(1);
    soundfix::SWaveDescription wave;
    wave.samples = soundfix::ToneSamples(44100, 1, 16);
    project.audio[0].bytes = soundfix::EncodeWave(wave);
    std::vector<std::uint8_t> file;
    std::string message;
    databuild::Layout layout;
    ASSERT_TRUE(databuild::Build(project, &file, &message, &layout)) << message;
    // The view points into the file's bytes and does not own them, so the vector has to stay alive
    // while the chunks are read.
    const SWadView view{file.data(), static_cast<std::uint32_t>(file.size())};
    ASSERT_TRUE(Audio_Load(view, layout.chunkBody["SOND"], layout.chunkSize["SOND"], message)) << message;
    ASSERT_TRUE(Audio_ReadGameAudio(view, layout.chunkBody["AUDO"], layout.chunkSize["AUDO"], message)) << message;
    SAudioStart start;
    start.gameName = "Sequence Test";
    Audio_Init(start);
    Audio_PrepareSounds();

    CSequence* s = NewSequence(ePlayback_OneShot, 60, 30, 0);
    CSequenceBaseTrack* track = Sequence_NewTrack(eTrack_Audio);
    CTrackKeyBase* key = AddKey(track->GetKeyframeStore(), 10, 30, eKey_Audio);
    key->m_soundIndex = 0;
    key->m_playbackMode = 1;
    TrackList_AddFront(s->m_tracks, track, s, nullptr);
    // Made directly, without a room or layer. The test therefore does by hand what playing an
    // element would do: it pushes the sequence, creates the emitters and evaluates the tracks.
    CSequenceInstance* instance = SequenceManager_CreateInstance();
    instance->m_sequence = s->m_index;
    TrackStack_Push(s);
    SequenceInstance_CreateAudioEmitters(instance, s->m_tracks.last);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Arguments read in the order of time, previous then head, while the call below takes head
    // first. Returns the voice held by the active track, or -1 when none plays.
    auto evaluate = [&](float previous, float head, float direction) {
        SequenceInstance_EvaluateTracks(instance, s, &instance->m_activeTracks, nullptr, identity, nullptr,
                                        s->m_tracks.first, head, previous, direction, true);
        return instance->m_activeTracks->m_soundIndex;
    };
    // The head at 5 is before the key, which covers 10 to 40, so no voice starts.
    EXPECT_EQ(evaluate(4, 5, 1), -1);
    const std::int32_t voice = evaluate(11, 13, 1);
    ASSERT_GE(voice, 0);
    EXPECT_TRUE(Audio_IsPlaying(voice));
    // The voice starts where the head is, not at its beginning: 13 is 3 frames into the key, and 3
    // / 30 gives 0.1 seconds.
    EXPECT_NEAR(Audio_GetTrackPos(voice), 0.1, 0.02);
    // Going on the same way keeps the voice; reversing restarts it from the mirrored point.
    EXPECT_EQ(evaluate(13, 14, 1), voice);
    const std::int32_t back = evaluate(14, 13, -1);
    ASSERT_GE(back, 0);
    EXPECT_NE(back, voice);
    EXPECT_FALSE(Audio_IsPlaying(voice));
    // Played backwards, the key is mirrored: (30 - 1 + 10 - 13) / 30 = 26 / 30, about 0.87 seconds
    // into the sound.
    EXPECT_NEAR(Audio_GetTrackPos(back), (30 - 1 + 10 - 13) / 30.0, 0.02);
    // Paused: stopped.
    instance->m_paused = true;
    EXPECT_EQ(evaluate(13, 13, -1), -1);
    EXPECT_FALSE(Audio_IsPlaying(back));
    TrackStack_Pop();
    // The instance goes while the audio system is still running; then the core is reset and the
    // device maker removed, so that later tests start without the null device.
    SequenceManager_DestroyInstance(instance);
    Audio_Shutdown();
    g_Audio = SAudioCore{};
    alcTest_SetDeviceMaker(nullptr);
}

}  // namespace
