// Instance creation, change and destruction with their events, run through the virtual
// machine: event code calls the recording builtin below. Also the iterator's pending lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../vm/vm_test_support.h"
#include "test_sprites.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_activation.h"
#include "zarnith/objects/instance_commands.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/sprites/sprite_instances.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"

namespace {

// One event as the event code saw it: type, the object whose code ran, self's id and what
// self's "hp" held (-1: not set).
struct Logged {
    std::int32_t type, object, self;
    double hp;
    // Memberwise equality lets the tests compare a whole log with an expected list, so order,
    // count and contents are checked in one step. The hp values are compared exactly, which works
    // because the tests use small whole numbers such as -1 and 5.
    bool operator==(const Logged&) const = default;
};
// Global because a builtin receives just the call's arguments and has no way to reach the fixture.
// SetUp empties it, and tests empty it again when earlier steps would clutter the expected list.
std::vector<Logged> g_log;
std::int32_t g_hpId = -1;

// Runs as the log_event builtin inside event code, so the current event and self are read while
// the event is still in progress.
void Log(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    // The slot is looked up on the instance at the time of the call, so the log shows whether the
    // creation struct had been copied in yet. A null slot or a value that is not a number is
    // logged as -1.
    const RValue* hp = self->FindMapSlot(g_hpId);
    g_log.push_back({g_CurrentEvent.type, g_CurrentEvent.object, self->i_id,
                     hp && (hp->kind & RVALUE_KIND_MASK) == eRValueKind_number ? hp->val : -1});
    result = RValue_Undefined();
}

// Called from inside a Destroy event, this re-enters CInstance::Destroy for the instance already
// being destroyed.
void DestroySelf(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    CInstance::Destroy(self);
    result = RValue_Undefined();
}

// Wraps a bare object pointer for storing in a variable slot. It starts from undefined so that no
// field is left uninitialized, then sets the pointer and the kind tag that says how to read it.
RValue Object(QVObjectBase* o) {
    RValue v = RValue_Undefined();
    v.pObj = o;
    v.kind = eRValueKind_object;
    return v;
}


struct InstanceCommands : ::testing::Test {
    std::unique_ptr<TestWorld> world;
    // Owns the compiled event code. The events keep raw pointers into these entries, and as a
    // fixture member the vector lives until after TearDown has deleted the events.
    std::vector<std::unique_ptr<TestCode>> codes;
    std::vector<CEvent*> events;
    // The dispatch state holds a pointer to this member, so TearDown resets that state before the
    // fixture goes away.
    std::int32_t newRoom = -1;

    // The runtime is started before the builtins and the variable name are registered. The engine
    // state is global and shared by the tests in this program, so it is put back to defaults here
    // as well as in TearDown.
    void SetUp() override {
        StartTestRuntime();
        EnsureBuiltin("log_event", Log, 0);
        EnsureBuiltin("destroy_self", DestroySelf, 0);
        g_hpId = Variable_FindOrAdd("hp");
        g_ErrorState = SErrorState{};
        g_log.clear();
        g_CurrentEvent = SCurrentEvent{};
        g_EventDispatch.newRoomCode = &newRoom;
        g_InstanceLife = SInstanceLifeState{};
        g_RollbackGate = SRollbackGate{};
        // Fixes the id counter so that ids are predictable: the first instance a test creates gets
        // 100001, the next 100002.
        Room_SetLastInstanceID(100000);
        world = std::make_unique<TestWorld>();
    }
    void TearDown() override {
        // Instances the commands made belong to the room; the test deletes them after it.
        std::vector<CInstance*> made;
        // Both room lists are walked to the end before anything is deleted, because the walk
        // follows links stored in the instances themselves.
        for (CInstance* i = world->room->m_pActiveFirst; i; i = i->m_pNext) made.push_back(i);
        for (CInstance* i = world->room->m_pDeactiveFirst; i; i = i->m_pNext) made.push_back(i);
        // Adds just the instances the world does not know yet. One that a test has already handed
        // over must not be entered twice, or it would be deleted twice.
        for (CInstance* i : made)
            if (std::find(world->instances.begin(), world->instances.end(), i) == world->instances.end())
                world->instances.push_back(i);
        // The world goes first, since its object types were given pointers to the events deleted
        // on the next line.
        world.reset();
        for (CEvent* e : events) delete e;
        g_EventDispatch = SEventDispatchState{};
        g_InstanceLife = SInstanceLifeState{};
        g_RollbackGate = SRollbackGate{};
        g_ErrorState = SErrorState{};
    }
    // Every event of the list logs itself; destroyEvent adds destroy_self to the Destroy event.
    CObject* Type(int index, std::vector<int> eventTypes, bool destroyInDestroy = false) {
        CObject* t = world->Type(index);
        // Builds a separate code body and event for each type in the list, with subtype 0. The new
        // events belong to this object alone until Link builds the event lists.
        for (int type : eventTypes) {
            std::string body = "call.i log_event argc=0\npopz.v\n";
            // The destroy call follows the log call, so the event is already recorded when the
            // instance tries to destroy itself again.
            if (destroyInDestroy && type == eEvent_Destroy) body += "call.i destroy_self argc=0\npopz.v\n";
            codes.push_back(std::make_unique<TestCode>(body + "exit.i", "gml_Object_test_0", 0, nullptr, 4));
            auto* e = new CEvent();
            e->m_code = codes.back()->code;
            events.push_back(e);
            t->AddOwnEvent(type, 0, e);
        }
        return t;
    }
    // Call this after the last Type call and after setting any m_parentIndex. Parents are linked
    // first because the event lists are built from the finished hierarchy.
    void Link() {
        Object_LinkParents();
        Object_BuildEventLists();
    }
};

TEST_F(InstanceCommands, CreationRunsPreCreateThenTheStructThenCreate) {
    Type(0, {eEvent_PreCreate, eEvent_Create});
    Link();
    // hp serves as the probe: Pre Create should log -1 because the struct is not applied yet, and
    // Create should log 5.
    QVObjectBase* vars = RValue_NewStruct();
    *vars->GetOrCreateMapSlot(g_hpId) = RValue_Number(5);
    QVObjectBase* sequence = RValue_NewStruct();

    CInstance* a = Command_InstanceCreateDepth(0, 10, 20, -3, sequence, vars);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->i_id, 100001);
    // The member arrives after Pre Create and before Create.
    EXPECT_EQ(g_log, (std::vector<Logged>{{eEvent_PreCreate, 0, 100001, -1}, {eEvent_Create, 0, 100001, 5}}));
    EXPECT_TRUE(a->m_Instflags & eInstanceFlag_Created);
    // The three marks are tested as one mask. Comparing the masked value with the mask itself
    // requires all of them, where a plain truth test would pass with just one.
    constexpr std::uint32_t kSequenceFlags =
        eInstanceFlag_MadeForSequence | eInstanceFlag_InSequence | eInstanceFlag_SequenceControlled;
    EXPECT_EQ(a->m_Instflags & kSequenceFlags, kSequenceFlags);
    EXPECT_EQ(a->m_pSequenceInstance, sequence);
    EXPECT_FLOAT_EQ(a->i_depth, -3);
    EXPECT_FLOAT_EQ(a->i_x, 10);
    EXPECT_EQ(Instance_FindByID(100001), a);
    EXPECT_EQ(world->room->m_pActiveFirst, a);

    // A plain creation: no sequence marks, no variables.
    g_log.clear();
    CInstance* b = Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_Instflags & kSequenceFlags, 0u);
    // Entry 1 is the Create event, after Pre Create at entry 0. Even there hp is missing, so
    // nothing from the first creation's struct has carried over to the second instance.
    EXPECT_EQ(g_log[1].hp, -1);
}

TEST_F(InstanceCommands, CreationFailures) {
    Type(0, {});
    Link();
    // Depth 5 differs from the 0 passed elsewhere, so an instance that reports 5 must have taken
    // it from this layer.
    CLayer* layer = CLayerManager::AddLayer(world->room.get(), 5, "Things");
    EXPECT_EQ(RaisedMessage([] { Command_InstanceCreateDepth(7, 0, 0, 0, nullptr, nullptr); }),
              "Creating instance for non-existing object: 7");
    EXPECT_EQ(RaisedMessage([] { Command_InstanceCreateLayerName(0, 0, 0, "nowhere", nullptr, nullptr); }),
              "instance_create_layer :: specified layer \"nowhere\" does not exist");
    // An unknown layer id is only a console line.
    ::testing::internal::CaptureStdout();
    // One past the id of the layer just added stands for an id that is not in use.
    EXPECT_EQ(Command_InstanceCreateLayerId(0, 0, 0, layer->m_id + 1, nullptr, nullptr), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Specified layer does not exist\n"), std::string::npos);
    // Layers are found by id and by name in any case; the instance takes the layer's depth.
    CInstance* byName = Command_InstanceCreateLayerName(0, 0, 0, "THINGS", nullptr, nullptr);
    ASSERT_NE(byName, nullptr);
    EXPECT_FLOAT_EQ(byName->i_depth, 5);
    EXPECT_NE(Command_InstanceCreateLayerId(0, 0, 0, layer->m_id, nullptr, nullptr), nullptr);
    // Muted, a failure is a null result; without a room, nothing is made and nothing raised.
    g_ErrorState.muted = true;
    EXPECT_EQ(Command_InstanceCreateDepth(7, 0, 0, 0, nullptr, nullptr), nullptr);
    g_ErrorState.muted = false;
    // The room is kept aside and put back afterwards, because the final count and later cleanup
    // still need it.
    CRoom* room = Run_Room;
    Room_SetCurrent(nullptr);
    // The empty message shows that no error was raised, while the inner check confirms the null
    // result. Both are needed, since a null result alone could also come from a raised error.
    EXPECT_EQ(RaisedMessage([] { EXPECT_EQ(Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr), nullptr); }), "");
    Room_SetCurrent(room);
    // The two successful layer creations, by name and by id, are the only ones counted. The failed
    // attempts left nothing in the room.
    EXPECT_EQ(room->m_activeCount, 2);
}

TEST_F(InstanceCommands, RefusedManagedCreationMakesNothing) {
    Type(0, {eEvent_Create})->m_flags |= eObjectFlag_Managed;
    Type(1, {eEvent_Create});
    Link();
    // The text given to the lock is the reason that ends up at the tail of the error message
    // checked below.
    RollbackGate_Lock("Managed object can't be changed before the game has started");
    EXPECT_EQ(RaisedMessage([] { Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr); }),
              "Unable to create managed object during draw or destroy event and before the rollback start event. "
              "Managed object can't be changed before the game has started");
    g_ErrorState.muted = true;
    EXPECT_EQ(Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr), nullptr);
    g_ErrorState.muted = false;
    // Nothing was constructed: no id used, no record listed, no event run.
    EXPECT_EQ(Room_LastInstanceID(), 100000);
    EXPECT_EQ(world->room->m_activeCount, 0);
    EXPECT_EQ(Instance_FindByID(100001), nullptr);
    EXPECT_TRUE(g_log.empty());
    // Unmanaged objects are not held back.
    ASSERT_NE(Command_InstanceCreateDepth(1, 0, 0, 0, nullptr, nullptr), nullptr);
    // The first successful creation gets 100001, so the two refused ones did not consume an id.
    EXPECT_EQ(Room_LastInstanceID(), 100001);
}

TEST_F(InstanceCommands, StructMethodsAreBoundToEachNewInstanceOnly) {
    Type(0, {});
    Link();
    const std::int32_t fId = Variable_FindOrAdd("f");
    QVObjectBase* vars = RValue_NewStruct();
    CScriptRef* method = RValue_NewScriptRef();
    method->m_name = "f";
    // The method starts out bound to the struct that holds it. That binding is what creation has
    // to replace with the new instance.
    method->m_boundSelf = Object(vars);
    *vars->GetOrCreateMapSlot(fId) = Object(method);

    CInstance* a = Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, vars);
    CInstance* b = Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, vars);
    ASSERT_TRUE(a && b);
    // Returns the method object found in the holder's f slot together with the object it is bound
    // to, so identity and binding can be checked separately. The slot must exist, as it is
    // dereferenced without a test.
    auto boundOf = [&](QVObjectBase* holder) -> std::pair<CScriptRef*, QVObjectBase*> {
        RValue* slot = holder->FindMapSlot(fId);
        auto* f = static_cast<CScriptRef*>(slot->pObj);
        return {f, f->m_boundSelf.pObj};
    };
    auto [fa, selfA] = boundOf(AsObject(a));
    auto [fb, selfB] = boundOf(AsObject(b));
    EXPECT_EQ(selfA, AsObject(a));
    EXPECT_EQ(selfB, AsObject(b));
    // The struct and the two instances must hold three different method objects. If one were
    // shared, binding it for the second instance would also rebind the first.
    EXPECT_NE(fa, method);
    EXPECT_NE(fb, fa);
    EXPECT_STREQ(fb->m_name, "f");
    // The struct keeps its own method as it was, for the next creation.
    EXPECT_EQ(boundOf(vars), (std::pair<CScriptRef*, QVObjectBase*>{method, vars}));
}

TEST_F(InstanceCommands, DestroyRunsItsEventsOnce) {
    Type(0, {eEvent_Destroy, eEvent_CleanUp}, true);
    Link();
    CInstance* a = Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr);
    CInstance::Destroy(a);
    // With the call made from the Destroy event, Destroy is entered three times for this instance,
    // yet each event is logged once and deadCount stays at 1.
    CInstance::Destroy(a);
    // Destroying itself from its own Destroy event adds nothing either.
    EXPECT_EQ(g_log, (std::vector<Logged>{{eEvent_Destroy, 0, a->i_id, -1}, {eEvent_CleanUp, 0, a->i_id, -1}}));
    EXPECT_TRUE(a->m_Instflags & eInstanceFlag_Destroyed);
    EXPECT_EQ(g_InstanceLife.deadCount, 1);
    EXPECT_TRUE(g_InstanceLife.activeGatherChanged);
    // Still listed until the sweep.
    EXPECT_EQ(world->room->m_pActiveFirst, a);
    // The sweep unlinks the instance from the room and the id lookup but does not free it, which
    // is why its id can still be read below. TearDown would no longer find it in the room's lists,
    // so it is handed to the world for deletion.
    world->room->RemoveDeadInstances(false);
    EXPECT_EQ(world->room->m_pActiveFirst, nullptr);
    EXPECT_EQ(Instance_FindByID(a->i_id), nullptr);
    world->instances.push_back(a);

    // A plain struct is passed off as an instance to show that both commands check what kind of
    // object they were given before using it as one.
    QVObjectBase* notInstance = RValue_NewStruct();
    EXPECT_EQ(RaisedMessage([&] { CInstance::Destroy(AsInstance(notInstance)); }), "not an instance");
    EXPECT_EQ(RaisedMessage([&] { Command_InstanceChange(AsInstance(notInstance), 0, true); }), "not an instance");
}

// During a rollback game a managed instance destroyed without "immediate" only waits for its
// frame to be confirmed; the room's sweep then runs what was asked for.
TEST_F(InstanceCommands, RollbackDestructionWaitsForTheConfirmedFrame) {
    Type(0, {eEvent_Destroy, eEvent_CleanUp})->m_flags |= eObjectFlag_Managed;
    Link();
    // Created before the rollback state is switched on, so these creations are ordinary ones. The
    // three differ later in how they are destroyed.
    CInstance* withEvents = Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr);
    CInstance* cleanUpOnly = Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr);
    CInstance* now = Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(withEvents->m_Instflags & eInstanceFlag_Managed);
    g_log.clear();
    g_RollbackGate.rollbackActive = true;
    g_RollbackGate.currentFrame = 7;
    Instance_DestroyTarget(nullptr, nullptr, withEvents->i_id, true, false);
    // The repeated request asks for no Destroy event, but the first request stands: the events
    // flag is still set below and the pending count is 2, not 3.
    Instance_DestroyTarget(nullptr, nullptr, withEvents->i_id, false, false);  // already waiting
    Instance_DestroyTarget(nullptr, nullptr, cleanUpOnly->i_id, false, false);
    // The immediate flag skips the wait even during rollback. The Destroy event was not asked for,
    // so CleanUp is the one event logged at this point.
    Instance_DestroyTarget(nullptr, nullptr, now->i_id, false, true);
    EXPECT_EQ(g_log, (std::vector<Logged>{{eEvent_CleanUp, 0, now->i_id, -1}}));
    EXPECT_EQ(g_InstanceLife.pendingRollbackDestroyCount, 2);
    EXPECT_EQ(withEvents->m_rollbackDestroyFrame, 7);
    EXPECT_TRUE(withEvents->m_Instflags & eInstanceFlag_RollbackDestroyEvents);
    EXPECT_FALSE(cleanUpOnly->m_Instflags & eInstanceFlag_RollbackDestroyEvents);
    EXPECT_FALSE(withEvents->m_Instflags & eInstanceFlag_Destroyed);

    g_log.clear();
    // Confirmation has to be strictly greater than the recorded frame: with both at 7 the sweep
    // leaves the two waiting instances alone, and at 8 it destroys them.
    g_RollbackGate.confirmedFrame = 7;  // not yet past the frame
    world->room->RemoveDeadInstances(false);
    EXPECT_TRUE(g_log.empty());
    g_RollbackGate.confirmedFrame = 8;
    world->room->RemoveDeadInstances(false);
    // Each waiting instance gets what its first request asked for: Destroy and CleanUp for
    // withEvents, CleanUp alone for cleanUpOnly. Nothing is logged for now, whose events ran when
    // it was destroyed.
    EXPECT_EQ(g_log, (std::vector<Logged>{{eEvent_Destroy, 0, withEvents->i_id, -1},
                                          {eEvent_CleanUp, 0, withEvents->i_id, -1},
                                          {eEvent_CleanUp, 0, cleanUpOnly->i_id, -1}}));
    EXPECT_EQ(g_InstanceLife.pendingRollbackDestroyCount, 0);
    EXPECT_EQ(world->room->m_pActiveFirst, nullptr);
    for (CInstance* i : {withEvents, cleanUpOnly, now}) world->instances.push_back(i);

    // Without a rollback game (a single-player session) destruction is immediate.
    g_RollbackGate.rollbackActive = false;
    CInstance* plain = Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr);
    Instance_DestroyTarget(nullptr, nullptr, plain->i_id, true, false);
    EXPECT_TRUE(plain->m_Instflags & eInstanceFlag_Destroyed);
}

TEST_F(InstanceCommands, ChangeRunsTheOldEndingAndTheNewStart) {
    Type(0, {eEvent_Destroy, eEvent_CleanUp, eEvent_PreCreate, eEvent_Create});
    Type(1, {eEvent_Destroy, eEvent_CleanUp, eEvent_PreCreate, eEvent_Create});
    Link();
    CInstance* a = Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr);
    const std::int32_t id = a->i_id;
    struct Case {
        const char* what;
        std::int32_t to;
        bool events;
        bool destroyedBefore;
        std::vector<Logged> log;
    };
    // The cases share one instance and depend on their order, each starting from the object the
    // previous one left: 0 to 0, 0 to 1, 1 to 0, then 0 to 1 again.
    const std::vector<Case> cases = {
        {"to its own object", 0, true, false, {}},
        {"with events", 1, true, false,
         {{eEvent_Destroy, 0, id, -1}, {eEvent_CleanUp, 0, id, -1}, {eEvent_PreCreate, 1, id, -1},
          {eEvent_Create, 1, id, -1}}},
        {"without events", 0, false, false, {}},
        {"after its Destroy event ran", 1, true, true, {{eEvent_PreCreate, 1, id, -1}, {eEvent_Create, 1, id, -1}}},
    };
    for (const Case& c : cases) {
        // Marks the Destroy event as already run. The change then skips both Destroy and CleanUp
        // of the old object but still runs the new object's start events.
        if (c.destroyedBefore) a->m_Instflags |= eInstanceFlag_DestroyEventRun;
        g_log.clear();
        Command_InstanceChange(a, c.to, c.events);
        EXPECT_EQ(g_log, c.log) << c.what;
        EXPECT_EQ(a->i_objectindex, c.to) << c.what;
    }
    EXPECT_EQ(RaisedMessage([&] { Command_InstanceChange(a, 9, true); }), "Asking to change into non-existing object: 9");
    EXPECT_EQ(RaisedMessage([] { Command_PositionChange(0, 0, 9, true); }), "Asking to change into non-existing object: 9");
}

TEST_F(InstanceCommands, TypeTargetsSeeThePendingLists) {
    CObject* parent = Type(0, {});
    Type(1, {})->m_parentIndex = parent->m_index;
    world->Type(2);
    Link();
    CRoom& room = *world->room;
    // These calls go straight to the room, and the object index is the last argument, unlike the
    // creation commands where it comes first.
    CInstance* changed = room.CreateInstanceAtDepth(0, 0, 0, 2);
    CInstance* child = room.CreateInstanceAtDepth(0, 0, 0, 1);
    CInstance* asleep = room.CreateInstanceAtDepth(0, 0, 0, 1);
    CInstance* waking = room.CreateInstanceAtDepth(0, 0, 0, 1);
    asleep->Deactivate();
    waking->Deactivate();
    // Deactivate and Activate leave the instances in their current lists. This call does the
    // moving, and the queue is cleared separately so that the test begins with nothing pending.
    room.ProcessReactivatedInstances();
    Run_ReactivationList.Clear();
    // Changed into a child of the target this step; woken up but not yet moved back.
    Command_InstanceChange(changed, 1, false);
    // No processing follows, so waking is flagged active and queued while it still sits in the
    // deactivated list. That in-between state is what the iterator is tested on.
    waking->Activate();

    // Collects what the iterator yields, in order and with duplicates kept. A null Current ends
    // the walk, and child serves as both self and other.
    auto visit = [&](std::int32_t target, bool includeDeactivated) {
        std::vector<CInstance*> seen;
        SInstanceIterator it;
        it.Init(target, child, child, includeDeactivated);
        for (CInstance* i; (i = it.Current()); it.Next()) seen.push_back(i);
        return seen;
    };
    // The target's settled instances come first, then those with a pending change, then those
    // being reactivated. asleep is left out because it is neither active nor queued.
    EXPECT_EQ(visit(0, false), (std::vector<CInstance*>{child, changed, waking}));
    // With the deactivated list, the woken instance is met a second time there.
    EXPECT_EQ(visit(0, true), (std::vector<CInstance*>{child, changed, waking, asleep, waking}));
    EXPECT_EQ(visit(2, false), (std::vector<CInstance*>{changed}));  // still in its old lists
    EXPECT_TRUE(visit(-4, true).empty());
    EXPECT_EQ(visit(-1, true).size(), 1u);
    // The two are child and changed. waking is missing because it has not been moved back to the
    // active list yet.
    EXPECT_EQ(visit(-3, true).size(), 2u);  // the active list only
}

TEST_F(InstanceCommands, PositionCommandsActOnWhatCoversThePoint) {
    // The origin is 16 and the box runs from 0 to 31, so an instance at x covers x - 16 to x + 16.
    // The one at 0 covers -16 to 16 and the one at 100 covers 84 to 116.
    TestSprite(1, 32, 16, 0, 31, eSpriteCollision_Rectangle);
    Type(0, {eEvent_Destroy})->m_spriteIndex = 1;
    Type(1, {eEvent_Create});
    Link();
    CInstance* near = Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr);
    CInstance* far = Command_InstanceCreateDepth(0, 100, 100, 0, nullptr, nullptr);
    g_log.clear();
    Command_PositionDestroy(5, -5);
    EXPECT_TRUE(near->m_Instflags & eInstanceFlag_Destroyed);
    EXPECT_FALSE(far->m_Instflags & eInstanceFlag_Destroyed);
    Command_PositionChange(100, 100, 1, true);
    EXPECT_EQ(far->i_objectindex, 1);
    EXPECT_EQ(near->i_objectindex, 0);  // destroyed: covers nothing
    // The change logs Destroy under the old object 0 and Create under the new object 1, both for
    // the same instance id.
    EXPECT_EQ(g_log, (std::vector<Logged>{{eEvent_Destroy, 0, near->i_id, -1}, {eEvent_Destroy, 0, far->i_id, -1},
                                          {eEvent_Create, 1, far->i_id, -1}}));
    // Sprites are global and TearDown does not remove them, so the test clears its own.
    Sprite_ClearAll();
}

TEST_F(InstanceCommands, ActivationByListObjectAndRegion) {
    TestSprite(1, 32, 0, 0, 31, eSpriteCollision_Rectangle);
    Type(0, {});
    Type(1, {})->m_parentIndex = 0;
    Type(2, {});
    Object_Find(1)->m_spriteIndex = 1;
    Link();
    CInstance* self = Command_InstanceCreateDepth(2, 500, 500, 0, nullptr, nullptr);
    CInstance* touching = Command_InstanceCreateDepth(1, 68, 0, 0, nullptr, nullptr);  // box 68..100
    CInstance* beyond = Command_InstanceCreateDepth(1, 101, 0, 0, nullptr, nullptr);
    CInstance* bare = Command_InstanceCreateDepth(2, 50, 50, 0, nullptr, nullptr);  // no sprite
    CRoom& room = *world->room;
    // Applies the pending moves between the room's active and deactivated lists and empties the
    // queue. The flags change at once, but the list counts are right only after this.
    auto settle = [&] {
        room.ProcessReactivatedInstances();
        Run_ReactivationList.Clear();
    };
    auto asleep = [](CInstance* i) { return (i->m_Instflags & eInstanceFlag_Deactivated) != 0; };

    // Touching the edge counts as inside; the box decides, sprite or not.
    Instance_DeactivateRegion(0, 0, 100, 100, true, false, self);
    settle();
    EXPECT_TRUE(asleep(touching));
    EXPECT_FALSE(asleep(beyond));
    EXPECT_TRUE(asleep(bare));
    EXPECT_FALSE(asleep(self));
    EXPECT_EQ(room.m_deactiveCount, 2);

    // Without sprite or mask the position decides.
    Instance_ActivateRegion(0, 0, 60, 60, true);
    settle();
    EXPECT_FALSE(asleep(bare));
    EXPECT_TRUE(asleep(touching));
    // A parent object reaches its children.
    Instance_ActivateObject(0, self, self);
    settle();
    EXPECT_FALSE(asleep(touching));

    Instance_DeactivateAll(self, true);
    // Checked before settle on purpose: the flags must already be set while the instances are
    // still in the active list.
    for (CInstance* i : {touching, beyond, bare}) EXPECT_TRUE(asleep(i));
    EXPECT_FALSE(asleep(self));
    settle();
    EXPECT_EQ(Instance_GetActiveList(), (std::vector<CInstance*>{self}));
    EXPECT_EQ(Instance_GetDeactivatedList().size(), 3u);
    // Twice in one step: each once.
    Instance_ActivateAll();
    Instance_ActivateAll();
    // Three instances are queued, not six, so the second call did not queue them again. A
    // duplicate entry would make the later move handle an instance twice.
    EXPECT_EQ(Run_ReactivationList.m_count, 3);
    settle();
    EXPECT_EQ(room.m_activeCount, 4);
    EXPECT_EQ(room.m_deactiveCount, 0);
    Sprite_ClearAll();
}

}  // namespace
