// The collector thread and the deferred release: what the thread leaves to the main thread,
// when the main thread applies it, and a long mixed workload for the sanitizers.
#include <gtest/gtest.h>

#include <string>

#include "gc_test_support.h"
#include "zarnith/value/weak_ref.h"

namespace {

class CollectorThreadTest : public CollectorTest {};

TEST_F(CollectorThreadTest, ReferenceDropsWaitForTheMainThreadSplice) {
    RValue text = StringValue("shared");
    RefCountedString* record = text.pString;
    g_pGlobal->AddRValue("text", &text, eRValueFlag_Default);
    RefDynamicArrayOfRValue* array = Array_Create();
    RValue arrayValue = ArrayValue(array);
    g_pGlobal->AddRValue("array", &arrayValue, eRValueFlag_Default);
    RValue_Free(&arrayValue);  // the global holds the array now

    // Garbage holding the string and the array as members, and the string as an array element.
    QVObjectBase* holder = NewStruct();
    holder->AddRValue("text", &text, eRValueFlag_Default);
    RValue sharedArray = ArrayValue(array);
    holder->AddRValue("array", &sharedArray, eRValueFlag_Default);
    RefDynamicArrayOfRValue* elements = Array_Create();
    RValue elementsValue = ArrayValue(elements);
    Array_SetElement(&elementsValue, &text, nullptr, 3);
    RValue_Free(&text);
    ASSERT_EQ(record->m_count, 3);
    const std::int32_t arrayCount = array->m_refCount;

    GC_Collect(0);
    GC_WaitForThread();
    EXPECT_FALSE(IsLive(holder));
    EXPECT_FALSE(IsLive(elements));
    // Released by the thread, but the counts are the main thread's to change.
    EXPECT_EQ(record->m_count, 3);
    EXPECT_EQ(array->m_refCount, arrayCount);

    GC_ProcessDeferredLists();
    EXPECT_EQ(record->m_count, 1);
    EXPECT_EQ(array->m_refCount, arrayCount - 1);
    EXPECT_STREQ(RValue_GetString(QVObjectBase_FindByName(g_pGlobal, "text")), "shared");
}

TEST_F(CollectorThreadTest, UnforcedCollectDoesNotSweepWhileAHandOverIsPending) {
    GC_HoldThreadForTest(true);
    QVObjectBase* first = NewStruct();
    GC_Collect(-1);
    EXPECT_FALSE(IsLive(first));
    EXPECT_FALSE(GC_IsThreadIdle());

    QVObjectBase* second = NewStruct();
    GC_Collect(-1);
    EXPECT_TRUE(g_GCState.m_inProgress);
    EXPECT_TRUE(IsLive(second));
    // Nothing may reuse a struct the thread has not finished with.
    QVObjectBase* fresh = NewStruct();
    g_pGlobal->AddObject("fresh", fresh, eRValueFlag_Default);
    EXPECT_NE(fresh, first);

    GC_HoldThreadForTest(false);
    GC_WaitForThread();
    GC_Collect(-1);
    EXPECT_FALSE(g_GCState.m_inProgress);
    EXPECT_FALSE(IsLive(second));
    EXPECT_TRUE(IsLive(fresh));
}

TEST_F(CollectorThreadTest, ReleasedStructsReappearOnlyAfterTheSplice) {
    QVObjectBase* released = NewStruct();
    released->AddString("s", "text", eRValueFlag_Default);
    GC_Collect(0);
    GC_WaitForThread();
    QVObjectBase* beforeSplice = NewStruct();
    g_pGlobal->AddObject("before", beforeSplice, eRValueFlag_Default);
    EXPECT_NE(beforeSplice, released);

    GC_ProcessDeferredLists();
    QVObjectBase* afterSplice = NewStruct();
    EXPECT_EQ(afterSplice, released);
    EXPECT_EQ(afterSplice->MemberCount(), 0);
    EXPECT_EQ(afterSplice->m_className, nullptr);
    EXPECT_EQ(afterSplice->m_flags, static_cast<std::uint32_t>(eObjectFlag_Extensible));
}

TEST_F(CollectorThreadTest, StopWaitsForTheHandOverAndAppliesIt) {
    RValue text = StringValue("kept by the global");
    RefCountedString* record = text.pString;
    g_pGlobal->AddRValue("text", &text, eRValueFlag_Default);
    QVObjectBase* holder = NewStruct();
    holder->AddRValue("text", &text, eRValueFlag_Default);
    RValue_Free(&text);

    GC_Collect(0);
    GC_StopThread();
    EXPECT_FALSE(GC_IsThreadRunning());
    EXPECT_TRUE(GC_IsThreadIdle());
    EXPECT_EQ(record->m_count, 1);

    // Without the thread the next pass releases on the main thread at once.
    QVObjectBase* next = NewStruct();
    next->AddString("s", "text", eRValueFlag_Default);
    GC_Collect(0);
    EXPECT_FALSE(IsLive(next));
    EXPECT_EQ(QVObjectBase_FreeListHead(OBJECT_KIND_STRUCT), next);
}

class CollectorWithoutThreadTest : public CollectorTest {
protected:
    bool WithThread() const override { return false; }
};

TEST_F(CollectorWithoutThreadTest, ArraysReleasedTogetherAreDeletedAfterEveryReferenceIsDropped) {
    // Arrays holding each other and a struct holding both: whatever order the sweep meets
    // them in, no release may reach an array that is already gone.
    RefDynamicArrayOfRValue* first = Array_Create();
    RefDynamicArrayOfRValue* second = Array_Create();
    RValue firstValue = ArrayValue(first);
    RValue secondValue = ArrayValue(second);
    Array_SetElement(&firstValue, &secondValue, nullptr, 0);
    Array_SetElement(&secondValue, &firstValue, nullptr, 0);
    RValue text = StringValue("element");
    RefCountedString* record = text.pString;
    RValue kept = RValue_Undefined();
    RValue_Copy(&kept, &text);
    Array_SetElement(&secondValue, &text, nullptr, 1);
    QVObjectBase* holder = NewStruct();
    holder->AddRValue("first", &firstValue, eRValueFlag_Default);
    holder->AddRValue("second", &secondValue, eRValueFlag_Default);
    RValue_Free(&text);

    CollectAndSettle(0);
    EXPECT_FALSE(IsLive(holder));
    EXPECT_FALSE(IsLive(first));
    EXPECT_FALSE(IsLive(second));
    EXPECT_EQ(record->m_count, 1);
    RValue_Free(&kept);
}

// Frames of short-lived structs with strings, arrays and weak references, a ring of survivors
// held from the global object, and collections every frame while the thread releases the
// previous frame's garbage: every count comes back to the holders that are left.
TEST_F(CollectorThreadTest, MixedWorkloadOverManyFrames) {
    RValue shared = StringValue("shared");
    RefCountedString* record = shared.pString;
    g_pGlobal->AddRValue("shared", &shared, eRValueFlag_Default);
    RValue_Free(&shared);
    QVObjectBase* ring = NewStruct();
    g_pGlobal->AddObject("ring", ring, eRValueFlag_Default);
    constexpr int kRing = 40;
    constexpr int kFrames = 120;
    constexpr int kPerFrame = 150;
    const RValue* sharedValue = QVObjectBase_FindByName(g_pGlobal, "shared");

    CWeakRef* watch = nullptr;
    for (int frame = 0; frame < kFrames; ++frame) {
        for (int i = 0; i < kPerFrame; ++i) {
            QVObjectBase* object = NewStruct();
            object->AddRValue("s", sharedValue, eRValueFlag_Default);
            object->AddString("own", "own text", eRValueFlag_Default);
            {
                CGCOwnerScope owner(object);
                RValue elements = RValue_Undefined();
                Array_AssignElement(&elements, sharedValue, object, 0);
                RValue inner = {};
                inner.pObj = NewStruct();
                inner.kind = eRValueKind_object;
                Array_AssignElement(&elements, &inner, object, 1);
                object->AddRValue("a", &elements, eRValueFlag_Default);
                RValue_Free(&elements);
            }
            if (i % 50 == 0) {
                CWeakRef* weak = new CWeakRef();
                weak->SetTarget(object);
                object->AddWeakRef(weak);
                if (i == 0) {
                    g_pGlobal->AddObject("watch", weak, eRValueFlag_Default);
                    watch = weak;
                }
            }
            if (i % 10 == 0)
                ring->AddObject(("r" + std::to_string((frame * kPerFrame + i) / 10 % kRing)).c_str(), object,
                                eRValueFlag_Default);
        }
        GC_Collect(-1);
    }
    // How far the frames' own passes got depends on the clock, so the last of their garbage
    // may already be gone: leave some that the final pass must find.
    constexpr int kLeftOver = 25;
    for (int i = 0; i < kLeftOver; ++i) NewStruct();
    GC_CollectAll();
    // The global object, the ring and every live struct (its member and its array element).
    EXPECT_EQ(record->m_count, 1 + 2 * kRing);
    ASSERT_NE(watch, nullptr);
    if (QVObjectBase* target = watch->GetTarget()) {
        EXPECT_TRUE(IsLive(target));
    }
    SGCStats stats;
    GC_GetStats(&stats);
    EXPECT_EQ(stats.m_generationCollected, 4);
    EXPECT_GE(stats.m_objectsCollected, kLeftOver);
}

}  // namespace

namespace {

TEST(CollectorThreadPacing, RoundLengthFollowsTheFrameAndTheHandOvers) {
    struct Case {
        std::int64_t m_sincePrevious;
        bool m_waiting;
        double m_frameRate;
        std::int64_t m_expected;
    };
    const Case cases[] = {
        {5000, false, 60.0, 16666},   // idle: one frame
        {5000, true, 60.0, 5000},     // a hand-over: as long as the previous round
        {90000, true, 60.0, 16666},   // never more than a frame
        {5000, false, 20.0, 40000},   // nor more than 40 ms
        {5000, false, 1.5, 40000},    // rates below 2 count as 1
        {5000, false, 30.0, 33333},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GCThread_RoundLength(c.m_sincePrevious, c.m_waiting, c.m_frameRate), c.m_expected)
            << c.m_sincePrevious << " " << c.m_waiting << " " << c.m_frameRate;
}

TEST(CollectorThreadPacing, SleepDropsAtOnceAndRisesSlowly) {
    EXPECT_DOUBLE_EQ(GCThread_NextSleep(10000.0, 5000.0), 3500.0);   // 0.7 of the time left
    EXPECT_DOUBLE_EQ(GCThread_NextSleep(5000.0, 7000.0), 4900.0);    // 0.7 x 7000 is shorter
    EXPECT_DOUBLE_EQ(GCThread_NextSleep(0.0, 10000.0), 200.0);       // up by 0.02 of the difference
    EXPECT_DOUBLE_EQ(GCThread_NextSleep(1000.0, 2000.0), 1020.0);
    EXPECT_DOUBLE_EQ(GCThread_NextSleep(1000.0, -50.0), 0.0);        // late: no sleep at all
}

}  // namespace
