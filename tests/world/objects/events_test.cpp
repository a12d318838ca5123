// Event inheritance, collision expansion, the per-event lists and dispatch through the virtual
// machine: event code calls the recording builtins below.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../vm/vm_test_support.h"
#include "test_sprites.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/objects/path.h"
#include "zarnith/sprites/sprite_instances.h"
#include "zarnith/objects/timeline.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/object.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/variable_access.h"

namespace {

// One record for each call of the note builtin, taken while the event is running, so it shows the
// dispatch state that event code sees.
struct Seen {
    std::int32_t type, number, object;
    double eventObjectVariable;  // what the builtin variable reads
    std::int32_t selfId;
    // The nesting depth of dispatch: 1 in an event started from outside, 0 in code that runs
    // without a dispatch, such as a time-line moment.
    std::int32_t depth;
};
// Builtins are plain functions without access to the fixture, so what they record goes into
// globals that SetUp clears before each test.
std::vector<Seen> g_seen;
int g_againCalls = 0;

// Reads through the getter that scripts use, so a test can compare the variable with
// g_CurrentEvent. The getter receives a null instance, which suits variables that do not depend on
// one. The name has to exist, as the index is used unchecked.
double ReadBuiltin(const char* name) {
    RValue out = RValue_Undefined();
    g_BuiltinVariables[BuiltIn_Find(name)].getter(nullptr, static_cast<std::int32_t>(0x80000000u), &out);
    return out.val;
}

void Note(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    // The kind is tested before i_id is read, because self may be null or another kind of object;
    // both are recorded as -1.
    g_seen.push_back({g_CurrentEvent.type, g_CurrentEvent.number, g_CurrentEvent.object, ReadBuiltin("event_object"),
                      self && self->m_kind == OBJECT_KIND_INSTANCE ? self->i_id : -1, g_EventDispatch.depth});
    result = RValue_Undefined();
}

// Dispatches the running event again on self.
void Again(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    // Counted before the dispatch, so a call whose nested dispatch raises an error is included.
    ++g_againCalls;
    PerformEvent(self, other, self->i_objectindex, g_CurrentEvent.type, g_CurrentEvent.number);
    result = RValue_Undefined();
}

// Leaves the room's list and marks itself destroyed, as instance destruction does.
void Vanish(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    // Unlinks self by hand. Where a neighbour is missing, the room's first or last pointer takes
    // the new value instead, so removing the head, the tail or the sole instance works the same
    // way.
    CRoom& room = *Run_Room;
    (self->m_pPrev ? self->m_pPrev->m_pNext : room.m_pActiveFirst) = self->m_pNext;
    (self->m_pNext ? self->m_pNext->m_pPrev : room.m_pActiveLast) = self->m_pPrev;
    // With its links cleared, the instance no longer leads to its successor. A walk over the room
    // must have fetched the next instance before running the event.
    self->m_pNext = self->m_pPrev = nullptr;
    --room.m_activeCount;
    self->m_Instflags |= eInstanceFlag_Destroyed;
    result = RValue_Undefined();
}

// The message of the runtime error a dispatch raises, or "" when it raises none.
std::string RaisedBy(CInstance* self, int objectIndex, int type) {
    // Passes self as other too and uses subtype 0, so the event under test has to be defined with
    // that subtype.
    return RaisedMessage([&] { PerformEvent(self, self, objectIndex, type, 0); });
}

// Gives each test a fresh world, recording builtins and clean dispatch state. Tests create types,
// define events on them, link the parents where inheritance matters, then dispatch and look at
// g_seen.
struct Events : ::testing::Test {
    std::unique_ptr<TestWorld> world;
    std::vector<std::unique_ptr<TestCode>> codes;
    std::vector<CEvent*> events;  // test-owned: their code belongs to the TestCode objects
    std::int32_t newRoom = -1;

    void SetUp() override {
        StartTestRuntime();
        EnsureBuiltin("note", Note, 0);
        EnsureBuiltin("again", Again, 0);
        EnsureBuiltin("vanish", Vanish, 0);
        // Error, event and dispatch state are global, so leftovers from an earlier test, such as
        // the muted flag, are wiped here.
        g_ErrorState = SErrorState{};
        g_seen.clear();
        g_againCalls = 0;
        g_CurrentEvent = SCurrentEvent{};
        g_EventDispatch.depth = 0;
        // Dispatch reads the pending room change through this pointer, so a test announces one by
        // assigning newRoom. The value -1 means none is pending.
        g_EventDispatch.newRoomCode = &newRoom;
        world = std::make_unique<TestWorld>();
    }
    void TearDown() override {
        // The world goes first, because its types still point at the events deleted on the next
        // line.
        world.reset();
        for (CEvent* e : events) delete e;
        // Also drops the pointer to newRoom, which dies with the fixture.
        g_EventDispatch = SEventDispatchState{};
        g_ObjectState.collisionPairsFlag = false;
    }

    CObject* Type(int index, int parent = -1, const char* name = nullptr) {
        CObject* t = world->Type(index, name);
        // Sets the index alone. The parent pointer and the inherited events come from
        // Object_LinkParents, which a test calls once its types and events are in place.
        t->m_parentIndex = parent;
        return t;
    }
    // An event of `type` running `body` (assembly).
    CEvent* Define(CObject* type, int eventType, int subtype, const std::string& body = "call.i note argc=0\npopz.v\nexit.i") {
        // The TestCode object owns the assembled code and stays in codes until the fixture is
        // destroyed, which is after TearDown has deleted the events that borrow it.
        codes.push_back(std::make_unique<TestCode>(body, "gml_Object_test_Step_0", 0, nullptr, 4));
        auto* e = new CEvent();
        e->m_code = codes.back()->code;
        events.push_back(e);
        type->AddOwnEvent(eventType, subtype, e);
        return e;
    }
    // An event without code (only its presence matters).
    CEvent* Bare(CObject* type, int eventType, int subtype) {
        auto* e = new CEvent();
        events.push_back(e);
        type->AddOwnEvent(eventType, subtype, e);
        return e;
    }
};

// Type 12 owns no events and inherits from 11, which inherits from 10. Step is defined on both
// ancestors and Create on the oldest alone, so the two dispatches on the child end at different
// types.
TEST_F(Events, InheritedEventsRunAsTheirDefiningAncestor) {
    CObject* grand = Type(10, -1, "obj_grand");
    CObject* parent = Type(11, 10, "obj_parent");
    Type(12, 11, "obj_child");
    Define(grand, eEvent_Step, eStep_Normal);
    Define(parent, eEvent_Step, eStep_Normal);
    Define(grand, eEvent_Create, 0);
    // Has to follow the definitions, because linking is what hands an ancestor's events down to
    // its descendants.
    Object_LinkParents();
    CInstance* child = world->Make(12, 100001);
    CInstance* grandInstance = world->Make(10, 100002);

    // Arbitrary values that no dispatch below uses, so the check at the end can tell restored from
    // merely reset.
    g_CurrentEvent = {5, 6, 7};
    PerformEvent(child, child, 12, eEvent_Step, eStep_Normal);
    PerformEvent(child, child, 12, eEvent_Create, 0);
    PerformEvent(grandInstance, grandInstance, 10, eEvent_Step, eStep_Normal);
    ASSERT_EQ(g_seen.size(), 3u);
    // The nearer ancestor's Step wins; event_object names the type that defines the code.
    EXPECT_EQ(g_seen[0].object, 11);
    EXPECT_EQ(g_seen[0].eventObjectVariable, 11);
    EXPECT_EQ(g_seen[0].type, eEvent_Step);
    EXPECT_EQ(g_seen[0].selfId, 100001);
    EXPECT_EQ(g_seen[0].depth, 1);
    EXPECT_EQ(g_seen[1].object, 10);
    EXPECT_EQ(g_seen[1].type, eEvent_Create);
    EXPECT_EQ(g_seen[2].object, 10);
    // Outside the event the previous values are back.
    EXPECT_EQ(g_CurrentEvent.type, 5);
    EXPECT_EQ(g_CurrentEvent.number, 6);
    EXPECT_EQ(g_CurrentEvent.object, 7);
    EXPECT_EQ(g_EventDispatch.depth, 0);
    // Own events only: the child owns none.
    EXPECT_EQ(Object_Find(12)->FindOwnEvent(eEvent_Step, 0), nullptr);
    EXPECT_NE(Object_Find(11)->FindOwnEvent(eEvent_Step, 0), nullptr);
    // HasEvent also sees inherited entries, unlike FindOwnEvent. Once those are removed, the child
    // has no Step left.
    Object_Find(12)->RemoveInheritedEvents();
    EXPECT_FALSE(Object_Find(12)->HasEvent(eEvent_Step, 0));
}

// A has a collision event with P, so it must also answer to B and C below P. D has its own events
// for P and for B, and the one nearest to the type it meets wins: C is served by B's event, not
// P's.
TEST_F(Events, CollisionEventsSpreadToDescendantTypes) {
    CObject* a = Type(1);
    Type(2);             // P
    Type(3, 2);          // B, child of P
    Type(4, 3);          // C, child of B
    CObject* d = Type(5);
    Type(6, 1);          // a child of A inherits A's collisions
    CEvent* withP = Bare(a, eEvent_Collision, 2);
    CEvent* dWithP = Bare(d, eEvent_Collision, 2);
    CEvent* dWithB = Bare(d, eEvent_Collision, 3);
    Object_LinkParents();

    EXPECT_EQ(a->FindEvent(eEvent_Collision, 2), withP);
    EXPECT_EQ(a->FindEvent(eEvent_Collision, 3), withP);
    EXPECT_EQ(a->FindEvent(eEvent_Collision, 4), withP);
    // A type's own collision with B serves B and B's children.
    EXPECT_EQ(d->FindEvent(eEvent_Collision, 2), dWithP);
    EXPECT_EQ(d->FindEvent(eEvent_Collision, 3), dWithB);
    EXPECT_EQ(d->FindEvent(eEvent_Collision, 4), dWithB);
    EXPECT_EQ(Object_Find(6)->FindEvent(eEvent_Collision, 4), withP);
    EXPECT_TRUE(a->m_flags & eObjectFlag_CollisionExpanded);

    g_ObjectState.collisionPairsFlag = true;
    // Fills the set of colliding pairs and flags the types on both sides of a pair, so type 4 is
    // flagged although it defines no event itself.
    Object_BuildEventLists();
    EXPECT_TRUE(a->m_flags & eObjectFlag_CollisionPairs);
    EXPECT_TRUE(Object_Find(4)->m_flags & eObjectFlag_CollisionPairs);
    EXPECT_FALSE(Object_Find(6)->m_flags & eObjectFlag_Tracked);
    const auto& pairs = g_ObjectState.collisionPairs;
    for (auto [x, y] : {std::pair{1, 2}, {1, 3}, {1, 4}, {5, 3}, {6, 4}})
        EXPECT_TRUE(pairs.count(Object_CollisionPairKey(x, y))) << x << "," << y;
    // The key packs both type indices into 64 bits: for 4 and 6, the upper half holds 6 and the
    // lower half 4.
    EXPECT_EQ(Object_CollisionPairKey(4, 6), (std::uint64_t{6} << 32) | 4);
    EXPECT_EQ(pairs.size(), 9u);  // 1, 5 and 6, each with 2, 3 and 4

    // Tracking spreads down from a type without collision events and stops at one that has them.
    CObject* loner = Type(8);
    Type(9, 8);
    // Sets the flag by hand, since the event lists were built before this type existed.
    Type(10, 9)->m_flags |= eObjectFlag_CollisionPairs;
    Type(11, 10);
    // Links the children directly instead of running Object_LinkParents again, because MarkTracked
    // walks m_children.
    loner->m_children.Insert(9, Object_Find(9));
    Object_Find(9)->m_children.Insert(10, Object_Find(10));
    Object_Find(10)->m_children.Insert(11, Object_Find(11));
    // Marks 8 and 9, then stops at 10, which has collision pairs. Type 11 lies below the stop and
    // stays unmarked too.
    loner->MarkTracked();
    EXPECT_TRUE(Object_Find(9)->m_flags & eObjectFlag_Tracked);
    EXPECT_FALSE(Object_Find(10)->m_flags & eObjectFlag_Tracked);
    EXPECT_FALSE(Object_Find(11)->m_flags & eObjectFlag_Tracked);
}

TEST_F(Events, PerEventListsCoverTheirRangesInIndexOrder) {
    // Type 7 is created before type 3, so a list in creation order would fail the check for index
    // order.
    CObject* late = Type(7);
    CObject* early = Type(3);
    for (CObject* t : {late, early}) {
        Bare(t, eEvent_Draw, eDraw_Post);
        Bare(t, eEvent_Alarm, 12);
    }
    Bare(early, eEvent_KeyPress, 200);
    // Key 128 still gets a list, while 200 above lies outside the range kept for key events.
    Bare(early, eEvent_KeyPress, 128);
    Bare(early, eEvent_Collision, 7);
    Object_BuildEventLists();
    for (auto [type, subtype] : {std::pair{eEvent_Draw, 77}, {eEvent_Alarm, 12}}) {
        const SEventObjectList* list = Object_EventList(type, subtype);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->m_count, 2);
        EXPECT_EQ(list->m_items[0], 3);
        EXPECT_EQ(list->m_items[1], 7);
    }
    EXPECT_EQ(Object_EventList(eEvent_KeyPress, 128)->m_count, 1);
    // A null result covers three situations here: a subtype outside the kept range, collision
    // events, which have no such lists, and an event that no type in this test defines.
    EXPECT_EQ(Object_EventList(eEvent_KeyPress, 200), nullptr);
    EXPECT_EQ(Object_EventList(eEvent_Collision, 7), nullptr);
    EXPECT_EQ(Object_EventList(eEvent_CleanUp, 0), nullptr);
    // A rebuild starts the lists again.
    Object_BuildEventLists();
    // Still two entries: had the rebuild appended to the old list, there would be four.
    EXPECT_EQ(Object_EventList(eEvent_Draw, 77)->m_count, 2);
}

// The Step code notes itself and then dispatches the same event again, without an end of its own.
// The limit has to stop it with an error, and the state must recover although the error leaves
// through 32 nested dispatches.
TEST_F(Events, NestingStopsAtThirtyTwo) {
    CObject* t = Type(1);
    Define(t, eEvent_Step, 0, "call.i note argc=0\npopz.v\ncall.i again argc=0\npopz.v\nexit.i");
    Define(t, eEvent_Step, 1);
    CInstance* i = world->Make(1, 100001);
    EXPECT_EQ(RaisedBy(i, 1, eEvent_Step), "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
    // Depths 1 to 32 run and note themselves. The 32nd call of again asks for depth 33, which
    // raises before any code runs, so both counts are 32.
    EXPECT_EQ(g_seen.size(), 32u);
    EXPECT_EQ(g_seen.back().depth, 32);
    EXPECT_EQ(g_againCalls, 32);
    // Depth and current event are restored on the way out of a raise as well as on a normal
    // return.
    EXPECT_EQ(g_EventDispatch.depth, 0);
    EXPECT_EQ(g_CurrentEvent.object, -1);
    // Dispatch is whole again afterwards.
    g_seen.clear();
    // Subtype 1 just notes, so this dispatch ends by itself and must start from depth 1 again.
    PerformEvent(i, i, 1, eEvent_Step, 1);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].depth, 1);
}

TEST_F(Events, RoomChangeHoldsBackEvents) {
    CObject* t = Type(1);
    for (int type : {eEvent_Step, eEvent_Alarm, eEvent_CleanUp, eEvent_Create, eEvent_Draw}) Define(t, type, 0);
    CInstance* i = world->Make(1, 100001);
    // The last column is the expected outcome. With a change pending, Step and Draw are held back
    // even for persistent instances, Alarm runs if the instance or the room is persistent, and
    // CleanUp runs regardless. A pending error stops even CleanUp without a room change.
    struct Case {
        int type;
        bool pending, selfPersistent, roomPersistent, errorPending, runs;
    } cases[] = {
        {eEvent_Step, false, false, false, false, true},
        {eEvent_Step, true, true, true, false, false},
        {eEvent_Draw, true, true, false, false, false},
        {eEvent_Alarm, true, true, false, false, true},
        {eEvent_Alarm, true, false, false, false, false},
        {eEvent_Alarm, true, false, true, false, true},
        {eEvent_Create, true, false, true, false, true},
        {eEvent_CleanUp, true, false, false, false, true},
        {eEvent_CleanUp, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        g_seen.clear();
        // Room, flag and error state are set afresh for each row, so no row depends on the one
        // before it.
        newRoom = c.pending ? 3 : -1;
        if (c.selfPersistent)
            i->m_Instflags |= eInstanceFlag_Persistent;
        else
            i->m_Instflags &= ~eInstanceFlag_Persistent;
        Run_Room->m_persistent = c.roomPersistent;
        g_ErrorState.occurred = c.errorPending;
        PerformEvent(i, i, 1, c.type, 0);
        EXPECT_EQ(g_seen.size(), c.runs ? 1u : 0u) << "type " << c.type << " pending " << c.pending;
    }
    // Without a room nothing runs; the direct form ignores both.
    g_seen.clear();
    newRoom = 3;
    // The pending change to room 3 stays in force here, so the direct call below is shown to
    // ignore both the missing room and the change.
    Room_SetCurrent(nullptr);
    PerformEvent(i, i, 1, eEvent_Step, 0);
    EXPECT_TRUE(g_seen.empty());
    PerformEventDirect(i, i, 1, eEvent_Step, 0);
    EXPECT_EQ(g_seen.size(), 1u);
    // Makes the fixture's room current again before TearDown destroys the world.
    Room_SetCurrent(world->room.get());
}

// Dispatch has to check the kind of object before it touches instance fields: the struct allocated
// here is just a QVObjectBase, and those fields would lie beyond it.
TEST_F(Events, NonInstanceSelfIsRefused) {
    CObject* t = Type(1);
    Define(t, eEvent_Step, 0);
    QVObjectBase* notInstance = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
    auto* asInstance = reinterpret_cast<CInstance*>(notInstance);
    EXPECT_EQ(RaisedBy(asInstance, 1, eEvent_Step), "Attempt to dispatch event on non-instance object");
    // Muted, the raise returns and dispatch stops there instead of reading instance fields.
    g_ErrorState.muted = true;
    PerformEvent(asInstance, asInstance, 1, eEvent_Step, 0);
    // A null self is turned away in the same manner, also by Instance_PerformEvent below, which
    // would otherwise need self to find the type.
    PerformEvent(nullptr, nullptr, 1, eEvent_Step, 0);
    EXPECT_TRUE(g_seen.empty());
    Instance_PerformEvent(nullptr, nullptr, eEvent_Step, 0);
    EXPECT_TRUE(g_seen.empty());
}

// Each instance leaves the room's list in the middle of its own event, and the walk must still
// reach the third one. The deactivated second instance is passed over.
TEST_F(Events, PerformAllSurvivesInstancesLeavingDuringTheWalk) {
    CObject* t = Type(1);
    Define(t, eEvent_Other, eOther_User0, "call.i note argc=0\npopz.v\ncall.i vanish argc=0\npopz.v\nexit.i");
    world->Make(1, 100001);
    world->Make(1, 100002)->m_Instflags |= eInstanceFlag_Deactivated;
    world->Make(1, 100003);
    Instance_PerformEventAll(eEvent_Other, eOther_User0);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].selfId, 100001);
    EXPECT_EQ(g_seen[1].selfId, 100003);
    g_seen.clear();
    newRoom = 0;
    Instance_PerformEventAll(eEvent_Other, eOther_User0);
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(Events, EventNames) {
    Type(3, -1, "obj_wall");
    // Pins the exact texts, including the leading space and the missing separator in the Step and
    // collision names. A collision subtype is shown as a type name, so 3 gives obj_wall and the
    // absent 99 gives <undefined>. User events start at 10, so 22 is User Defined 12, and 45 is
    // Outside View 5, counted from 40.
    struct Case {
        int type, subtype;
        const char* name;
    } cases[] = {
        {0, 0, "Create Event"},
        {1, 0, "Destroy Event"},
        {2, 11, "Alarm Event for alarm 11"},
        {3, 2, " Step Event2"},
        {4, 3, " Step Eventobj_wall"},
        {4, 99, " Step Event<undefined>"},
        {5, 65, "Keyboard Event for A-key Key"},
        {5, 200, "Keyboard Event for <unknown> Key"},
        {6, 26, "Mouse Event for Joystick 1 Button 6"},
        {6, 12, "Mouse Event for <unknown>"},
        {7, 22, "Other Event: User Defined 12"},
        {7, 45, "Other Event: Outside View 5"},
        {7, 59, "Other Event: <unknown>"},
        {7, 62, "Async Event: HTTP"},
        {7, 72, "Async Event: Save-Load"},
        {7, 64, "Async Event: <unknown>"},
        {7, 76, "Async Event: <unknown>"},
        {8, 64, "Draw Event"},
        {9, 104, "Key Press Event for Keypad-8 Key"},
        {10, 123, "Key Release Event for F12 Key"},
        {10, 106, "Key Release Event for Keypad * Key"},
        {9, 34, "Key Press Event for <Page Down> Key"},
        {11, 0, "<Unknown Event>"},
        {12, 0, "<Unknown Event>"},
        {13, 0, "<Unknown Event>"},
        {14, 0, "PreCreate Event"},
        {-1, 0, "<Unknown Event>"},
        {15, 0, "<Unknown Event>"},
    };
    // The table covers gaps inside a range as well as values beyond it; these must give a
    // placeholder text instead of reading past a name table.
    for (const Case& c : cases) EXPECT_STREQ(Event_GetName(c.type, c.subtype), c.name) << c.type << "," << c.subtype;
    EXPECT_STREQ(Event_GetKeyName(0), "<no key>");
    EXPECT_STREQ(Event_GetKeyName(57), "9-key");
    EXPECT_STREQ(Event_GetOtherName(-1), "<unknown>");
    // The calls from here probe the values just outside each name table, with mouse subtype 61 as
    // the last valid neighbour of 62.
    EXPECT_STREQ(Event_GetOtherName(60), "<unknown>");
    EXPECT_STREQ(Event_GetAsyncName(58), "<unknown>");
    EXPECT_STREQ(Event_GetMouseName(61), "Mouse Wheel Down");
    EXPECT_STREQ(Event_GetMouseName(62), "<unknown>");
}

// Deletes the middle type of the chain 1, 2, 3 while instances of 2 and 3 exist, one of them
// deactivated. Nothing may keep a pointer to the freed type afterwards.
TEST_F(Events, AddAndDeleteTypes) {
    Type(0, -1, "obj_a");
    CObject* parent = Type(1, -1, "obj_base");
    Type(2, 1, "obj_kid");
    Type(3, 2, "obj_grandkid");
    Define(parent, eEvent_Step, 0);
    Object_LinkParents();
    CInstance* kid = world->Make(2, 100001);
    CInstance* early = world->Make(3, 100003);
    // Deactivated: out of the type lists, still linked to its type.
    CInstance* asleep = world->Make(2, 100004);
    // Leaves the type's instance lists but keeps m_pObject, so a delete that walked just those
    // lists would leave this pointer dangling.
    asleep->Deactivate();
    world->room->ProcessReactivatedInstances();
    ASSERT_EQ(asleep->m_pObject, Object_Find(2));

    // Types 0 to 3 exist, so the next index is 4, which also ends the generated name.
    EXPECT_EQ(Object_AddInternal(), 4);
    EXPECT_STREQ(Object_GetName(4), "__QVInternalObject__4");
    EXPECT_EQ(Object_FindByName("obj_kid"), 2);
    EXPECT_EQ(Object_FindByName("obj_nobody"), -1);
    EXPECT_STREQ(Object_GetName(-3), "<undefined>");

    // The instance forgets its type but keeps the index; the base no longer lists it.
    EXPECT_TRUE(Object_Delete(2));
    // Deleting a type that is already gone reports success as well.
    EXPECT_TRUE(Object_Delete(2));
    EXPECT_FALSE(Object_Exists(2));
    EXPECT_EQ(kid->m_pObject, nullptr);
    EXPECT_EQ(kid->i_objectindex, 2);
    EXPECT_EQ(asleep->m_pObject, nullptr);
    // The grandkid is no longer the base's: its list must not keep it (nor the freed record later).
    EXPECT_EQ(parent->m_allInstances.m_count, 0);
    EXPECT_EQ(early->m_pObject, Object_Find(3));
    EXPECT_EQ(Object_Find(3)->m_allInstances.m_count, 1);
    // The parent pointer is cleared, but the index still says 2, although no such type exists any
    // more.
    EXPECT_EQ(Object_Find(3)->m_pParent, nullptr);
    EXPECT_EQ(Object_Find(3)->m_parentIndex, 2);
    // Inherited events outlive the type they came through.
    CInstance* grandkid = world->Make(3, 100002);
    PerformEvent(grandkid, grandkid, 3, eEvent_Step, 0);
    ASSERT_EQ(g_seen.size(), 1u);
    // The event was copied down when the parents were linked, and it still names type 1 as its
    // definer.
    EXPECT_EQ(g_seen[0].object, 1);
    // An instance leaving its lists after the delete must not touch the freed type.
    kid->LeaveObjectLists();
}

TEST_F(Events, TimeLineMomentsRunAsTheirOwnEventWhileThePositionPassesThem) {
    ASSERT_EQ(TimeLine_Add(), 0);
    // A second time line gives the tested one index 1, so the object number recorded below cannot
    // be confused with a default of 0.
    ASSERT_EQ(TimeLine_Add(), 1);
    CTimeLine* timeline = TimeLine_Find(1);
    std::vector<std::int32_t> steps = {0, 5, 10};
    std::vector<CEvent*> moments;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        codes.push_back(std::make_unique<TestCode>("call.i note argc=0\npopz.v\nexit.i", "gml_Timeline_t_0", 0, nullptr, 4));
        // These events go to the time line through Load and stay out of the fixture's list, whose
        // entries TearDown deletes.
        moments.push_back(new CEvent());
        moments.back()->m_code = codes.back()->code;
    }
    // Steps and events are parallel arrays: entry i of one belongs to entry i of the other.
    timeline->Load(steps.data(), moments.data(), 3);
    Type(3);
    CInstance* self = world->Make(3, 100007);
    self->SetTimelineIndex(1);
    self->SetTimelineSpeed(4);
    self->m_Instflags |= eInstanceFlag_TimelineRunning | eInstanceFlag_TimelineLoops;

    g_CurrentEvent = {5, 6, 7};
    std::vector<float> positions;
    for (int frame = 0; frame < 4; ++frame) {
        // A step runs the moments from the old position up to, but not including, the new one. At
        // speed 4, the frames cover 0 to 4, 4 to 8 and 8 to 12, which meet moments 0, 5 and 10.
        // Since 12 is past the last step, the looping line returns to 0 and the fourth frame runs
        // moment 0 again.
        Instance_StepTimeLine(self);
        positions.push_back(self->pPath->i_timelineposition);
    }
    // Moments 0, 5 and 10 in frames 1 to 3; past the last step the position starts again.
    EXPECT_EQ(positions, (std::vector<float>{4, 8, 0, 4}));
    ASSERT_EQ(g_seen.size(), 4u);
    const std::int32_t numbers[] = {0, 5, 10, 0};
    for (std::size_t i = 0; i < g_seen.size(); ++i) {
        EXPECT_EQ(g_seen[i].type, 100000) << i;
        // For a moment, object holds the time line's index and number holds the moment's step.
        EXPECT_EQ(g_seen[i].object, 1) << i;
        EXPECT_EQ(g_seen[i].number, numbers[i]) << i;
        EXPECT_EQ(g_seen[i].selfId, 100007) << i;
        EXPECT_EQ(g_seen[i].depth, 0) << i;  // moments are not dispatches
    }
    EXPECT_EQ(g_CurrentEvent.type, 5);
    EXPECT_EQ(g_CurrentEvent.object, 7);

    // Nothing runs while a room change waits, and an empty moment runs nothing.
    newRoom = 3;
    // The last argument is the moment's index, so 1 means the moment at step 5.
    TimeLine_PerformMoment(self, self, 1, 1);
    newRoom = -1;
    TimeLine_Event(timeline->GetMomentEvent(1))->m_code = nullptr;  // deleted with the moment
    // Takes the step, 5, and not the index 1 used on the line before.
    timeline->RemoveMoment(5);
    TimeLine_PerformMoment(self, self, 1, 2);
    TimeLine_PerformMoment(self, self, 9, 0);
    EXPECT_EQ(g_seen.size(), 4u);

    // The code belongs to the test's code objects.
    for (std::int32_t i = 0; i < timeline->GetMomentCount(); ++i)
        if (CEvent* e = TimeLine_Event(timeline->GetMomentEvent(i))) e->m_code = nullptr;
    // Frees the global time lines so that the next test's TimeLine_Add starts at index 0 again.
    TimeLine_Free();
}

// A moment that moves its instance's time-line position to 10.
void JumpTo10(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    // Written straight into the path data, in the middle of the step that is running this moment.
    self->pPath->i_timelineposition = 10;
    result = RValue_Undefined();
}

TEST_F(Events, TimeLinePositionSetByAMomentIsKept) {
    EnsureBuiltin("tl_jump", JumpTo10, 0);
    ASSERT_EQ(TimeLine_Add(), 0);
    CTimeLine* timeline = TimeLine_Find(0);
    std::vector<std::int32_t> steps = {0, 1, 2};
    std::vector<CEvent*> moments;
    // The middle moment alone gets the extra call. The jump comes before the note, so the record
    // also proves that the code went on after it.
    for (const char* extra : {"", "call.i tl_jump argc=0\npopz.v\n", ""}) {
        codes.push_back(std::make_unique<TestCode>(std::string(extra) + "call.i note argc=0\npopz.v\nexit.i",
                                                   "gml_Timeline_t_0", 0, nullptr, 4));
        moments.push_back(new CEvent());
        moments.back()->m_code = codes.back()->code;
    }
    timeline->Load(steps.data(), moments.data(), 3);
    Type(3);
    CInstance* self = world->Make(3, 100008);
    self->SetTimelineIndex(0);
    self->m_Instflags |= eInstanceFlag_TimelineRunning;
    struct Step {
        float speed;
        float position, previous;  // after the step
    };
    // Moment 1 jumps to 10: the speed is not added on top. With speed 0 the moments the jump
    // passed (1 and 2) run in the next step.
    const Step table[] = {{1, 1, 0}, {1, 10, 1}, {0, 10, 10}};
    // The first step moves from 0 to 1. The second runs moment 1, which jumps to 10, and keeps 1
    // as the previous position. The third therefore covers 1 to 10 although its speed is 0.
    for (const Step& step : table) {
        self->SetTimelineSpeed(step.speed);
        Instance_StepTimeLine(self);
        EXPECT_EQ(self->pPath->i_timelineposition, step.position);
        EXPECT_EQ(self->pPath->i_timelineprevposition, step.previous);
    }
    std::vector<std::int32_t> numbers;
    for (const auto& seen : g_seen) numbers.push_back(seen.number);
    // Moment 1 appears twice: once in the step where it jumps, and once more when the next step
    // covers the range starting at 1.
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{0, 1, 1, 2}));
    for (std::int32_t i = 0; i < timeline->GetMomentCount(); ++i)
        if (CEvent* e = TimeLine_Event(timeline->GetMomentEvent(i))) e->m_code = nullptr;
    TimeLine_Free();
}

// The pass's own move still follows the End Of Path event, whatever the event did to the
// instance: here it sets off sideways and destroys itself.
TEST_F(Events, TheStepsMoveFollowsAnEndOfPathThatDestroyedTheInstance) {
    Path_InitModule();
    const std::int32_t index = Path_Add();
    Path_Find(index)->SetClosed(false);
    Path_Find(index)->AddPoint(0, 0, 100);
    // An open path 4 long, so one step at speed 4 reaches its end and fires the event at once.
    Path_Find(index)->AddPoint(4, 0, 100);
    CObject* type = Type(5);
    Define(type, eEvent_Other, eOther_EndOfPath,
           "push.d 3\nconv.d.v\npop.v.v $hspeed$ kind=self\ncall.i vanish argc=0\npopz.v\nexit.i");
    Object_LinkParents();
    CInstance* self = world->Make(5, 100005);
    self->StartPath(index, 4, 1, 0, false, ePathEnd_Stop);
    Instance_MotionStep(self, g_EventPassCounter);
    ASSERT_TRUE(self->m_Instflags & eInstanceFlag_Destroyed);
    // The path ends at x = 4, and the hspeed of 3 set by the event is added in the same step: 4 +
    // 3 = 7.
    EXPECT_EQ(self->i_x, 7);  // the path's end, then hspeed 3
    Path_FreeAll();
}

TEST_F(Events, CollisionEventsRunOnBothInstancesOfAPair) {
    TestSprite(1, 32, 16, 0, 31, eSpriteCollision_Rectangle);
    // Both types with a collision event for the other, then only the first: both instances
    // get the dispatch, only types with the event run code.
    for (bool bothSides : {true, false}) {
        g_seen.clear();
        // Destroys the old world before the new one is built. Assigning directly would construct
        // the second while the first still exists.
        world.reset();
        world = std::make_unique<TestWorld>();
        CObject* a = Type(20);
        CObject* b = Type(21);
        a->m_spriteIndex = b->m_spriteIndex = 1;
        // Set by hand because this test does not build the event lists, and the collision pass
        // needs the flag to queue the instances.
        a->m_flags |= eObjectFlag_CollisionPairs;
        b->m_flags |= eObjectFlag_CollisionPairs;
        Define(a, eEvent_Collision, 21);
        if (bothSides) Define(b, eEvent_Collision, 20);
        Object_LinkParents();
        CInstance* ia = world->Make(20, 100020);
        CInstance* ib = world->Make(21, 100021);
        ia->SetSpriteIndex(1);
        ib->SetSpriteIndex(1);
        // The sprites are 32 wide and the instances 20 apart, so they overlap by 12.
        ib->SetPosition(20, 0);
        Collision_AddInstance(ia);
        Collision_AddInstance(ib);
        Collision_PerformEvents();
        std::vector<std::int32_t> ran;
        for (const Seen& s : g_seen) {
            EXPECT_EQ(s.type, eEvent_Collision);
            // The event number is the type of the other instance: 21 when an instance of type 20
            // runs it, and 20 the other way round.
            EXPECT_EQ(s.number, s.selfId == 100020 ? 21 : 20);
            ran.push_back(s.selfId);
        }
        // Which of the two runs first is not part of the check, so the ids are sorted before
        // comparing.
        std::sort(ran.begin(), ran.end());
        const std::vector<std::int32_t> expected =
            bothSides ? std::vector<std::int32_t>{100020, 100021} : std::vector<std::int32_t>{100020};
        EXPECT_EQ(ran, expected);
        // The collision state refers to this round's instances, so it is released before the next
        // round replaces the world.
        Collision_Free();
    }
    Sprite_ClearAll();
}

}  // namespace
