/*
 * Exercises the life of script objects: member reads and writes through prototypes and properties,
 * weak references, text output, release to a pool, and the tables and queues that the collector
 * uses. Reading may return an inherited cell, a cell made by the read itself or a getter's result,
 * while writing goes to an own cell or a setter. A released object gives up its table slot, clears
 * the weak references to it and is kept for reuse. The tables, pools and mark state are shared by
 * the whole process, so tests restore what they change there, and some check the state left by an
 * exact order of allocations and releases.
 */
#include <gtest/gtest.h>

#include "value_test_support.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/property.h"
#include "zarnith/value/rvalue_pool.h"
#include "zarnith/value/scratch_buffer.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/weak_ref.h"

namespace {

// Gives the name an id if it has none yet, so even a lookup through this helper registers the
// name.
std::int32_t Id(const char* name) { return Variable_FindOrAdd(name); }

TEST_F(ValueTest, PrototypeReadsInheritedCellAndWriteMakesOwnCopy) {
    QVObjectBase* proto = Keep(RValue_NewStruct());
    QVObjectBase* object = Keep(RValue_NewStruct());
    object->SetPrototype(proto);
    proto->AddString("greeting", "hi", eRValueFlag_Default);
    RValue* inherited = proto->FindMapSlot(Id("greeting"));
    RefCountedString* text = inherited->pString;

    // The read returns the prototype's own cell, not a copy, so writing through it would change
    // the value for every object that inherits it.
    EXPECT_EQ(object->GetVarRef(Id("greeting")), inherited);
    EXPECT_EQ(object->FindMapSlot(Id("greeting")), nullptr);

    // The write access creates a cell on the object that starts with the inherited value. The text
    // itself is shared, hence the count of 2.
    RValue* own = object->GetVarRefForWrite(Id("greeting"));
    ASSERT_NE(own, inherited);
    EXPECT_EQ(own->pString, text);
    EXPECT_EQ(text->m_count, 2);
    RValue replacement = StringValue("bye");
    // Assigning drops the own cell's hold on "hi", which brings its count back to 1, and leaves
    // the prototype's cell untouched.
    RValue_Assign(own, &replacement, object, ARRAY_INDEX_NONE);
    RValue_MakeUndefined(&replacement);
    EXPECT_STREQ(RValue_GetString(inherited), "hi");
    EXPECT_STREQ(RValue_GetString(object->GetVarRef(Id("greeting"))), "bye");
    EXPECT_EQ(text->m_count, 1);
    // Later writes find the own cell.
    EXPECT_EQ(object->GetVarRefForWrite(Id("greeting")), own);
}

TEST_F(ValueTest, NonExtensibleObjectIgnoresAdditions) {
    QVObjectBase* object = Keep(RValue_NewStruct());
    Object_InitPlainStruct(object);
    object->AddInt("kept", 1, eRValueFlag_Default);
    // Cleared after "kept" was added, so the calls below meet both an existing member and new
    // ones.
    object->m_flags &= ~eObjectFlag_Extensible;

    object->AddInt("kept", 2, eRValueFlag_Default);
    object->AddInt("added", 3, eRValueFlag_Default);
    RValue v = StringValue("text");
    object->AddRValue("alsoAdded", &v, eRValueFlag_Default);
    // The second AddInt for "kept" was ignored too: this family of calls does not even update an
    // existing member once the flag is off.
    EXPECT_EQ(object->GetVarRef(Id("kept"))->val, 1.0);
    EXPECT_FALSE(object->HasMember("added"));
    EXPECT_FALSE(object->HasMember("alsoAdded"));

    // [[Put]] of a new member: nothing without strict, "NoMessage" with it.
    JS_PutValue(object, &v, "added", false);
    EXPECT_FALSE(object->HasMember("added"));
    EXPECT_EQ(RaisedText([&] { JS_PutValue(object, &v, "added", true); }), "NoMessage");
    RValue_MakeUndefined(&v);
}

TEST_F(ValueTest, HasMemberIgnoresCellsMadeByReads) {
    QVObjectBase* object = Keep(RValue_NewStruct());
    // Reading an unknown member creates an empty cell for it, which must not count as a member
    // until a value is added.
    object->GetVarRef(Id("onlyRead"));
    EXPECT_FALSE(object->HasMember("onlyRead"));
    object->AddReal("onlyRead", 1.5, eRValueFlag_Default);
    EXPECT_TRUE(object->HasMember("onlyRead"));
    // A member named like a builtin variable carries the builtin's id and is found by name.
    object->AddReal("x", 4, eRValueFlag_Default);
    // "x" has the id 0, so this checks the cell directly under that id before the lookups by name.
    ASSERT_NE(object->FindMapSlot(0), nullptr);
    EXPECT_TRUE(object->HasMember("x"));
    EXPECT_EQ(QVObjectBase_FindByName(object, "x")->val, 4.0);
}

// A struct is filled, released and allocated again. The same memory must come back with no
// members, prototype, class name or extra flags.
TEST_F(ValueTest, ReleasedStructIsReusedEmpty) {
    QVObjectBase* first = RValue_NewStruct();
    Object_InitPlainStruct(first);
    first->AddString("s", "text", eRValueFlag_Default);
    first->m_flags |= eObjectFlag_Constructor;
    // Saved first, because the release sets the object's own slot number to -1 and the table entry
    // could not be found afterwards.
    std::int32_t slot = first->m_tableSlot;
    QVObjectBase::FreeToPool(first, true);
    // Reading a released object works here because the pool keeps its memory; after the pool is
    // emptied it would not.
    EXPECT_EQ(first->m_tableSlot, -1);
    EXPECT_EQ(g_GCObjectTable.m_slots[slot], nullptr);

    QVObjectBase* again = Keep(QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false));
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->MemberCount(), 0);
    EXPECT_EQ(again->m_prototype, nullptr);
    EXPECT_EQ(again->m_className, nullptr);
    EXPECT_EQ(again->m_getOwnProperty, nullptr);
    EXPECT_EQ(again->m_flags, static_cast<std::uint32_t>(eObjectFlag_Extensible));
    EXPECT_GE(again->m_tableSlot, 0);
    EXPECT_EQ(g_GCObjectTable.m_slots[again->m_tableSlot], again);
}

int g_disposed = 0;
void CountDispose(RValue&, CInstance*, CInstance*, std::int32_t, RValue*) { ++g_disposed; }

// The early release checks that a missing id for "dispose" is not remembered: if it were, the
// method added afterwards would not be called and the count would stay 0. The last release shows
// that a struct without the method leaves the count alone.
TEST_F(ValueTest, ReleasedStructRunsItsDisposeMethodAlsoWhenTheNameIsNew) {
    g_disposed = 0;
    // Released before the name "dispose" has an id, then once it has one.
    QVObjectBase::FreeToPool(RValue_NewStruct(), false);
    QVObjectBase* object = RValue_NewStruct();
    object->AddObject("dispose", JS_CreateBuiltinFunction(CountDispose, 0, false), eRValueFlag_Default);
    QVObjectBase::FreeToPool(object, false);
    EXPECT_EQ(g_disposed, 1);
    QVObjectBase::FreeToPool(RValue_NewStruct(), false);
    EXPECT_EQ(g_disposed, 1);
}

TEST_F(ValueTest, WeakReferencesAreClearedWhenTheirTargetIsReleased) {
    // Not wrapped in Keep, because the test releases the target itself further down.
    QVObjectBase* target = RValue_NewStruct();
    Object_InitPlainStruct(target);
    CWeakRef* refs[3];
    for (CWeakRef*& w : refs) {
        w = Keep(new CWeakRef());
        // The link has two halves: the reference learns its target, and the target lists the
        // reference so that its release can clear it. Both calls are needed.
        w->SetTarget(target);
        target->AddWeakRef(w);
    }
    EXPECT_EQ(target->m_weakRefCount, 3u);
    RValue* ref = refs[0]->GetVarRef(Id("ref"));
    EXPECT_EQ(ref->kind, eRValueKind_object);
    EXPECT_EQ(ref->pObj, target);

    QVObjectBase::FreeToPool(target, false);
    // All three must be cleared, not just the first in the list, and their "ref" member must read
    // as undefined instead of as an object that is gone.
    for (CWeakRef* w : refs) {
        EXPECT_EQ(w->GetTarget(), nullptr);
        EXPECT_EQ(RValue_Kind(*w->GetVarRef(Id("ref"))), eRValueKind_undefined);
    }
    ScratchBuffer_Reset();
}

TEST_F(ValueTest, RetargetedWeakReferenceLeavesTheFirstTarget) {
    QVObjectBase* first = Keep(RValue_NewStruct());
    QVObjectBase* second = Keep(RValue_NewStruct());
    CWeakRef* w = Keep(new CWeakRef());
    w->SetTarget(first);
    first->AddWeakRef(w);
    // Setting a new target takes the reference off the first one's list, so the count there drops
    // to 0. Joining the second list still needs its own call.
    w->SetTarget(second);
    second->AddWeakRef(w);
    EXPECT_EQ(first->m_weakRefCount, 0u);
    EXPECT_EQ(second->m_weakRefCount, 1u);

    // "ref" is not an array.
    RValue* cell = QVObjectBase_FindByName(w, "ref");
    RValue out = RValue_Undefined();
    EXPECT_EQ(RaisedText([&] { Array_AccessElement(&out, cell, w, 0, false, false); }),
              "trying to index a property which is not an array");
}

TEST_F(ValueTest, NativeObjectToStringWalksThePrototypeChainAndStopsAtRecursion) {
    QVObjectBase* shared = nullptr;
    QVObjectBase* object = Keep(RValue_NewStruct());
    // The shared pointer starts as null, so this call creates the prototype and stores it there.
    QVObjectBase::SetupNativePrototype(object, &shared, "Thing", "ThingPrototype", nullptr, 0);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(object->m_prototype, shared);
    EXPECT_STREQ(shared->m_className, "ThingPrototype");

    object->AddReal("n", 2, eRValueFlag_Default);
    // The object holds itself. Without the recursion check the text would never end; with it, the
    // inner occurrence becomes a warning string.
    object->AddObject("self", object, eRValueFlag_Default);
    RValue result = RValue_Undefined();
    JS_NativeObjectToString(result, AsInstance(object), AsInstance(object), 0, nullptr);
    std::string text = RValue_GetString(&result);
    EXPECT_EQ(text.rfind("{ ", 0), 0u);
    EXPECT_NE(text.find("n : 2"), std::string::npos);
    EXPECT_NE(text.find("self : \"Warning: recursive struct found\""), std::string::npos);
    // The prototype's own member is listed after the object's.
    EXPECT_NE(text.find("toString : "), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), " }");
    // The walk must leave this field at zero, or it would disturb the next use of the object.
    EXPECT_EQ(object->m_scratch, 0u);
    RValue_MakeUndefined(&result);
}

// A native record with one member published through a Property object.
struct Gauge {
    double m_level = 0;
    std::int64_t m_lastIndex = 0;
};
// A getter receives the array index as args[0], with ARRAY_INDEX_NONE for a plain read. The index
// is stored so that tests can see what arrived.
void GaugeGet(CInstance* self, CInstance*, RValue* result, std::int32_t argc, RValue** args) {
    Gauge* g = reinterpret_cast<Gauge*>(self);
    g->m_lastIndex = args[0]->v64;
    *result = RValue_Number(g->m_level);
}
// A setter receives the new value first and the index second, so the index is not in the same
// place as in the getter.
void GaugeSet(CInstance* self, CInstance*, RValue*, std::int32_t argc, RValue** args) {
    Gauge* g = reinterpret_cast<Gauge*>(self);
    g->m_level = args[0]->val;
    g->m_lastIndex = args[1]->v64;
}

TEST_F(ValueTest, PropertyObjectsReadThroughGetterAndWriteThroughSetter) {
    Gauge gauge;
    QVObjectBase* property = Keep(Property_Create(&gauge, GaugeGet, GaugeSet));
    EXPECT_STREQ(property->m_className, "Property");
    QVObjectBase* owner = Keep(RValue_NewStruct());
    owner->AddObject("level", property, eRValueFlag_Default);
    RValue* cell = owner->FindMapSlot(Id("level"));

    RValue five = RValue_Number(5);
    // The slot holds a Property object, so the assignment calls the setter with 5 instead of
    // overwriting the slot.
    RValue_Assign(cell, &five, owner, ARRAY_INDEX_NONE);
    EXPECT_EQ(gauge.m_level, 5.0);
    EXPECT_EQ(gauge.m_lastIndex, ARRAY_INDEX_NONE);
    EXPECT_EQ(cell->pObj, property);  // the slot itself is unchanged

    // The read gives the getter's number and not the Property object, which remains visible
    // through FindMapSlot.
    RValue* read = owner->GetVarRef(Id("level"));
    EXPECT_EQ(read->val, 5.0);
    RValue element = RValue_Undefined();
    // Indexing a property passes the index 3 on to the getter; the property does not need to hold
    // an array.
    ASSERT_TRUE(Array_AccessElement(&element, cell, owner, 3, false, false));
    EXPECT_EQ(element.val, 5.0);
    EXPECT_EQ(gauge.m_lastIndex, 3);
    ScratchBuffer_Reset();
}

TEST_F(ValueTest, PropertyErrors) {
    // There is no bound record here either, and the assignment has no owner, yet the missing
    // setter is what gets reported: it is checked before the missing self.
    QVObjectBase* readOnly = Keep(Property_Create(nullptr, GaugeGet, nullptr));
    RValue slot = ObjectValue(readOnly);
    RValue one = RValue_Number(1);
    EXPECT_EQ(RaisedText([&] { RValue_Assign(&slot, &one, nullptr, ARRAY_INDEX_NONE); }), "Unable to set property");

    // Both accessors exist, but neither the property nor the caller supplies an object to act as
    // self.
    QVObjectBase* unbound = Keep(Property_Create(nullptr, GaugeGet, GaugeSet));
    RValue unboundSlot = ObjectValue(unbound);
    EXPECT_EQ(RaisedText([&] { RValue_Assign(&unboundSlot, &one, nullptr, ARRAY_INDEX_NONE); }),
              "Dynamically bound property called with NULL self");
    QVObjectBase* writeOnly = Keep(Property_Create(nullptr, nullptr, GaugeSet));
    RValue writeOnlySlot = ObjectValue(writeOnly);
    RValue out = RValue_Undefined();
    EXPECT_EQ(RaisedText([&] { Array_AccessElement(&out, &writeOnlySlot, nullptr, ARRAY_INDEX_NONE, false, false); }),
              "Unable to get property");
}

// Counts the calls made to it while marking. The counter belongs to the test and must outlive the
// proxy.
struct TestProxy : CGCProxy {
    explicit TestProxy(int* marks) : m_marks(marks) {}
    void MarkNativeRecord() override { ++*m_marks; }
    int* m_marks;
};

TEST_F(ValueTest, ContainersRootObjectsAndMarkingQueuesWhatTheyHold) {
    GCObjectContainer* root = new GCObjectContainer();
    // The root has to be set before the proxy is made: constructing the proxy is what enters it
    // into the root, as the next check shows.
    ObjectContainer_SetRoot(root);
    int marks = 0;
    auto* proxy = new TestProxy(&marks);
    EXPECT_TRUE(root->Contains(proxy));
    EXPECT_EQ(proxy->m_kind, OBJECT_KIND_CONTAINER);

    QVObjectBase* member = Keep(RValue_NewStruct());
    RefDynamicArrayOfRValue* array = Keep(Array_Create());
    RValue arrayValue = {};
    arrayValue.pArray = array;
    arrayValue.kind = eRValueKind_array;
    RValue memberValue = ObjectValue(member);
    Array_SetElement(&arrayValue, &memberValue, nullptr, 0);

    // Objects compare their mark with the current epoch, so raising it makes all earlier marks out
    // of date.
    ++g_GCState.m_epoch;
    // Eight words of 32 bits cover the table slots 0 to 255. Slot 37, for example, is bit 5 of
    // word 1, since 37 >> 5 is 1 and 37 & 31 is 5.
    std::uint32_t bitmap[8] = {};
    g_GCMarkQueue.m_count = 0;
    array->MarkAndQueueChildren(bitmap, 8, true);
    root->MarkAndQueueChildren(bitmap, 8, true);
    proxy->MarkAndQueueChildren(bitmap, 8, true);
    EXPECT_EQ(marks, 1);
    EXPECT_EQ(array->m_markEpoch, g_GCState.m_epoch);
    EXPECT_TRUE(bitmap[array->m_tableSlot >> 5] & (1u << (array->m_tableSlot & 31)));
    // Marking the array queues the element it holds, so the member is waiting for its turn
    // although it was not marked directly.
    EXPECT_TRUE(member->m_flags & eObjectFlag_MarkQueued);
    bool queuedProxy = false;
    // The queue is emptied by hand because no collection runs here. The flag must be cleared on
    // each entry, otherwise these objects would still count as queued later on.
    for (std::int32_t i = 0; i < g_GCMarkQueue.m_count; ++i) {
        auto* o = static_cast<QVObjectBase*>(g_GCMarkQueue.m_entries[i].m_pointer);
        queuedProxy |= o == proxy;
        o->m_flags &= ~eObjectFlag_MarkQueued;
    }
    g_GCMarkQueue.m_count = 0;
    EXPECT_TRUE(queuedProxy);

    // Taken out of the root before its release, so that the root does not keep a pointer to a
    // released object.
    ObjectContainer_Remove(proxy);
    EXPECT_FALSE(root->Contains(proxy));
    QVObjectBase::FreeToPool(proxy, false);
    QVObjectBase::FreeToPool(root, false);
    // Releasing the root container also clears the global pointer to it.
    EXPECT_EQ(ObjectContainer_GetRoot(), nullptr);
}

// Removals batched for a room's end leave the root as large as removals one by one would:
// one shrink at the end instead of one at every quarter on the way down (60 less 44 is where
// a single shrink by the rule alone would give 32 buckets instead of 64).
TEST_F(ValueTest, BatchedRootRemovalsShrinkOnceToTheSizeOfRemovalsOneByOne) {
    struct SCase {
        int added, kept;
    };
    // Few enough objects to leave the object table at its first size for the tests after.
    std::vector<QVObjectBase*> objects;
    for (int i = 0; i < 60; ++i) objects.push_back(Keep(RValue_NewStruct()));
    // Each pair gives the objects added and those kept. {60, 16} is the removal of 44 from 60
    // described above, and {60, 0} empties the container.
    for (const SCase c : {SCase{60, 0}, SCase{60, 7}, SCase{60, 16}, SCase{60, 25}, SCase{40, 1}}) {
        std::int32_t buckets[2] = {};
        // Both ways start from a new container, so the bucket counts differ just by how the
        // removals were done. The bool serves as the index into the counts: 0 for one by one, 1
        // for batched.
        for (const bool batched : {false, true}) {
            auto* root = new GCObjectContainer();
            ObjectContainer_SetRoot(root);
            for (int i = 0; i < c.added; ++i) root->Add(objects[static_cast<std::size_t>(i)]);
            if (batched) ObjectContainer_BeginRemovals();
            // Removal starts after the kept objects, so the first ones must still be found once
            // the buckets have been rebuilt.
            for (int i = c.kept; i < c.added; ++i) root->Remove(objects[static_cast<std::size_t>(i)]);
            if (batched) ObjectContainer_EndRemovals();
            EXPECT_EQ(root->Count(), c.kept);
            for (int i = 0; i < c.kept; ++i) EXPECT_TRUE(root->Contains(objects[static_cast<std::size_t>(i)]));
            buckets[batched] = root->BucketCount();
            QVObjectBase::FreeToPool(root, false);
        }
        EXPECT_EQ(buckets[1], buckets[0]) << c.added << " less " << c.added - c.kept;
    }
}

// The free cells count in the memory figures: one handed back through the collector's deferred
// chain is free once the chain is spliced, and taken again it is not.
TEST(RValuePool, FreeCellBytesFollowTheDeferredChainAndTheFastChain) {
    RValue* cell = RValuePool_Alloc();
    // Measured while the cell is in use, so later differences come from this cell alone.
    const std::int64_t before = RValuePool_GetBytes();
    GCDecRefList list;
    // With a list given, the cell is merely chained there and does not count as free yet. Splicing
    // the chain into the pool adds its 16 bytes.
    RValuePool_Free(cell, &list);
    EXPECT_EQ(RValuePool_GetBytes(), before);
    RValuePool_SpliceChain(list.m_cellHead, list.m_cellTail, list.m_cellCount);
    EXPECT_EQ(RValuePool_GetBytes(), before + 16);
    // The spliced cell is the next one handed out, so its bytes leave the figure again.
    EXPECT_EQ(RValuePool_Alloc(), cell);
    EXPECT_EQ(RValuePool_GetBytes(), before);
    RValuePool_Free(cell);
}

TEST(GCObjectTable, ReleasedSlotsAreReusedLowestFirst) {
    QVObjectBase* a = RValue_NewStruct();
    QVObjectBase* b = RValue_NewStruct();
    std::int32_t slotA = a->m_tableSlot;
    std::int32_t live = g_GCObjectTable.m_liveCount;
    QVObjectBase::FreeToPool(a, false);
    EXPECT_EQ(g_GCObjectTable.m_liveCount, live - 1);
    // Slot A is the free slot while b still holds its own, so the new object must land there and
    // not at the end of the table.
    QVObjectBase* c = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
    EXPECT_EQ(c->m_tableSlot, slotA);
    QVObjectBase::FreeToPool(b, false);
    QVObjectBase::FreeToPool(c, false);
    // This test does not use the fixture, so it empties the pool itself.
    QVObjectBase_FreeAllPooled();
}

TEST(GCObjectTable, GrowsWhenFull) {
    std::vector<QVObjectBase*> objects;
    // The growth check needs fewer than 300 free slots at this point. An earlier test that
    // enlarges the table could make it fail.
    std::int32_t before = g_GCObjectTable.m_capacity;
    for (int i = 0; i < 300; ++i) objects.push_back(RValue_NewStruct());
    EXPECT_GT(g_GCObjectTable.m_capacity, before);
    // Sized after the growth, with one flag per slot, to show that no two objects share a slot.
    std::vector<bool> seen(static_cast<std::size_t>(g_GCObjectTable.m_capacity));
    for (QVObjectBase* o : objects) {
        ASSERT_EQ(g_GCObjectTable.m_slots[o->m_tableSlot], o);
        EXPECT_FALSE(seen[static_cast<std::size_t>(o->m_tableSlot)]);
        seen[static_cast<std::size_t>(o->m_tableSlot)] = true;
        // New objects belong to generation 0, whose lowest and highest slot must enclose them all,
        // including those placed after the table grew.
        EXPECT_LE(g_GCGenerations[0].m_lowestSlot, o->m_tableSlot);
        EXPECT_GE(g_GCGenerations[0].m_highestSlot, o->m_tableSlot);
    }
    for (QVObjectBase* o : objects) QVObjectBase::FreeToPool(o, false);
    QVObjectBase_FreeAllPooled();
}

}  // namespace
