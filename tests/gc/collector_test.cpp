// The collection pass: what survives which generation, incremental marking under the write
// barrier, dispose methods, compaction, the policy and the statistics.
#include <gtest/gtest.h>

#include <vector>

#include "gc_test_support.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/weak_ref.h"

namespace {

class CollectorPassTest : public CollectorTest {};

// Deeper than the stack's first allocation: every level still names its own owner, and popping
// gives back the one below (builtins calling scripts calling builtins nest this way).
TEST(SGCOwnerStack, DeepNestingKeepsEveryOwner) {
    // Never looked through: only the addresses matter.
    char cells[40];
    auto owner = [&](int i) { return reinterpret_cast<QVObjectBase*>(&cells[i]); };
    const std::int32_t base = g_GCOwners.m_count;
    for (int i = 0; i < 40; ++i) {
        GC_PushOwner(owner(i));
        EXPECT_EQ(GC_GetCurrentOwner(), owner(i));
    }
    for (int i = 39; i >= 0; --i) {
        EXPECT_EQ(GC_GetCurrentOwner(), owner(i));
        GC_PopOwners(1);
    }
    EXPECT_EQ(g_GCOwners.m_count, base);
    GC_PopOwners(base + 5);  // more than are held: the stack stops at empty
    EXPECT_EQ(g_GCOwners.m_count, 0);
}

TEST_F(CollectorPassTest, StructHeldOnlyByALocalIsFreedByAGenerationZeroPass) {
    QVObjectBase* local = NewStruct();
    local->AddString("s", "text", eRValueFlag_Default);
    // Only a script local held it, and locals are no roots once the frame has ended.

    CWeakRef* weak = new CWeakRef();
    weak->SetTarget(local);
    local->AddWeakRef(weak);
    g_pGlobal->AddObject("weak", weak, eRValueFlag_Default);

    CollectAndSettle(0);
    EXPECT_FALSE(IsLive(local));
    EXPECT_TRUE(IsLive(weak));
    EXPECT_EQ(weak->GetTarget(), nullptr);
    EXPECT_EQ(g_GCGenerations[0].m_collected, 1);
}

TEST_F(CollectorPassTest, StructHeldFromTheGlobalObjectSurvivesEveryGenerationAndIsPromoted) {
    QVObjectBase* kept = NewStruct();
    QVObjectBase* child = NewStruct();
    kept->AddObject("child", child, eRValueFlag_Default);
    g_pGlobal->AddObject("kept", kept, eRValueFlag_Default);
    QVObjectBase* dropped = NewStruct();

    // The barrier remembered the old-to-young store.
    ASSERT_NE(g_GCGenerations[0].m_rememberedSet, nullptr);
    EXPECT_NE(g_GCGenerations[0].m_rememberedSet->Find(kept), nullptr);

    const std::int32_t expectedGeneration[] = {0, 0, 1, 2, 3};
    for (std::int32_t g = 0; g < GC_NUM_GENERATIONS; ++g) {
        CollectAndSettle(g);
        EXPECT_TRUE(IsLive(kept)) << "generation " << g;
        EXPECT_TRUE(IsLive(child)) << "generation " << g;
        EXPECT_EQ(kept->m_generation, expectedGeneration[g]) << "generation " << g;
        EXPECT_EQ(g_GCObjectTable.m_slots[kept->m_tableSlot], kept);
    }
    EXPECT_FALSE(IsLive(dropped));

    // A young struct stored into the now old one is found by young collections through the
    // remembered sets, and by the older ones through the holder's entries.
    QVObjectBase* late = NewStruct();
    kept->AddObject("late", late, eRValueFlag_Default);
    for (std::int32_t g = 0; g < 2; ++g) {
        CollectAndSettle(g);
        EXPECT_TRUE(IsLive(late)) << "generation " << g;
    }
}

TEST_F(CollectorPassTest, MarkingSpreadOverCallsKeepsAStructStoredIntoAMarkedObject) {
    g_GCSettings.m_targetFrameTime = 0;
    QVObjectBase* head = NewStruct();
    g_pGlobal->AddObject("head", head, eRValueFlag_Default);
    QVObjectBase* tail = head;
    for (int i = 0; i < 600; ++i) {
        QVObjectBase* next = NewStruct();
        tail->AddObject("next", next, eRValueFlag_Default);
        tail = next;
    }
    QVObjectBase* moved = NewStruct();
    tail->AddObject("moved", moved, eRValueFlag_Default);
    QVObjectBase* garbage = NewStruct();

    GC_Collect(-1);
    ASSERT_TRUE(g_GCState.m_inProgress);
    ASSERT_EQ(head->m_markEpoch, g_GCState.m_epoch);
    ASSERT_NE(moved->m_markEpoch, g_GCState.m_epoch);
    // Between two calls the struct moves from the unscanned end of the chain into the head,
    // which the pass has already scanned: only the barrier can tell the pass.
    head->AddObject("moved", moved, eRValueFlag_Default);
    tail->AddReal("moved", 0, eRValueFlag_Default);
    // Objects made meanwhile are outside the pass's window and left alone.
    QVObjectBase* madeDuringPass = NewStruct();
    EXPECT_TRUE(madeDuringPass->m_tableSlot < g_GCState.m_windowStart ||
                madeDuringPass->m_tableSlot >= g_GCState.m_windowEnd);

    int calls = 1;
    while (g_GCState.m_inProgress && calls < 10000) {
        GC_Collect(-1);
        ++calls;
    }
    GC_WaitForThread();
    GC_ProcessDeferredLists();
    EXPECT_GT(calls, 2);
    EXPECT_TRUE(IsLive(moved));
    EXPECT_TRUE(IsLive(tail));
    EXPECT_TRUE(IsLive(madeDuringPass));
    EXPECT_FALSE(IsLive(garbage));
}

int g_disposeCalls = 0;
CInstance* g_disposeSelf = nullptr;
void CountDispose(RValue&, CInstance* self, CInstance*, std::int32_t, RValue*) {
    ++g_disposeCalls;
    g_disposeSelf = self;
}

TEST_F(CollectorPassTest, DisposeMethodRunsOnceAndALaterPassReleasesTheStruct) {
    g_MainLoopRunning = true;
    g_disposeCalls = 0;
    QVObjectBase* object = NewStruct();
    object->AddObject("@@Dispose@@", JS_CreateBuiltinFunction(CountDispose, 0, false), eRValueFlag_Default);

    CollectAndSettle(0);
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_EQ(g_disposeSelf, AsInstance(object));
    EXPECT_TRUE(IsLive(object));

    CollectAndSettle(0);
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_FALSE(IsLive(object));
}

TEST_F(CollectorPassTest, OlderPassCompactsTheWindowAndAgesItsSurvivors) {
    std::vector<QVObjectBase*> kept;
    for (int i = 0; i < 100; ++i) {
        QVObjectBase* object = NewStruct();
        if (i % 2 == 0) {
            g_pGlobal->AddObject(("k" + std::to_string(i)).c_str(), object, eRValueFlag_Default);
            kept.push_back(object);
        }
    }
    CollectAndSettle(2);

    const std::int32_t live = g_GCObjectTable.m_liveCount;
    EXPECT_EQ(live, 2 + 50);
    for (std::int32_t slot = 0; slot < g_GCObjectTable.m_capacity; ++slot)
        EXPECT_EQ(g_GCObjectTable.m_slots[slot] != nullptr, slot < live) << "slot " << slot;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(g_GCObjectTable.m_slots[kept[i]->m_tableSlot], kept[i]);
        EXPECT_EQ(kept[i]->m_generation, 1);
        if (i > 0) {
            EXPECT_GT(kept[i]->m_tableSlot, kept[i - 1]->m_tableSlot);
        }
    }
    EXPECT_EQ(g_GCObjectTable.m_freeCount, 0);
    EXPECT_EQ(g_GCGenerations[1].m_lowestSlot, kept.front()->m_tableSlot);
    EXPECT_EQ(g_GCGenerations[1].m_highestSlot, kept.back()->m_tableSlot);
    // The next object finds a slot above the packed ones.
    QVObjectBase* next = NewStruct();
    EXPECT_EQ(next->m_tableSlot, live);
}

TEST_F(CollectorPassTest, StatisticsAfterAKnownWorkload) {
    SGCStats stats;
    GC_GetStats(&stats);
    EXPECT_EQ(stats.m_objectsTouched, 0);
    EXPECT_EQ(stats.m_objectsCollected, 0);
    EXPECT_EQ(stats.m_traversalTime, 0);
    EXPECT_EQ(stats.m_numGenerations, 5);
    EXPECT_EQ(stats.m_numObjectsInGeneration[4], 2);  // the global object and the root container

    for (int i = 0; i < 10; ++i) g_pGlobal->AddObject(("k" + std::to_string(i)).c_str(), NewStruct(), 7);
    for (int i = 0; i < 20; ++i) NewStruct();
    GC_GetStats(&stats);
    EXPECT_EQ(stats.m_numObjectsInGeneration[0], 30);

    CollectAndSettle(0);
    GC_GetStats(&stats);
    EXPECT_EQ(stats.m_objectsTouched, 10);  // the remembered stores
    EXPECT_EQ(stats.m_objectsCollected, 20);
    EXPECT_GE(stats.m_traversalTime, 0);
    EXPECT_GE(stats.m_collectionTime, 0);
    EXPECT_EQ(stats.m_gcFrame, 1);
    EXPECT_EQ(stats.m_generationCollected, 0);
    const std::int32_t afterYoung[5] = {10, 0, 0, 0, 2};
    for (int g = 0; g < 5; ++g) EXPECT_EQ(stats.m_numObjectsInGeneration[g], afterYoung[g]);

    CollectAndSettle(2);
    GC_GetStats(&stats);
    EXPECT_EQ(stats.m_objectsTouched, 11);  // the global object through its entry, and its young members
    EXPECT_EQ(stats.m_objectsCollected, 0);
    EXPECT_EQ(stats.m_gcFrame, 2);
    EXPECT_EQ(stats.m_generationCollected, 2);
    const std::int32_t afterOlder[5] = {0, 10, 0, 0, 2};
    for (int g = 0; g < 5; ++g) EXPECT_EQ(stats.m_numObjectsInGeneration[g], afterOlder[g]);

    // A call that leaves its pass unfinished reports no pass figures.
    g_GCSettings.m_targetFrameTime = 0;
    for (int i = 0; i < 200; ++i) g_pGlobal->AddObject(("m" + std::to_string(i)).c_str(), NewStruct(), 7);
    GC_Collect(-1);
    ASSERT_TRUE(g_GCState.m_inProgress);
    GC_GetStats(&stats);
    EXPECT_EQ(stats.m_objectsTouched, 0);
    EXPECT_EQ(stats.m_objectsCollected, 0);
}

TEST_F(CollectorPassTest, DisabledCollectionWaitsForAnExplicitRequest) {
    g_GCSettings.m_enabled = false;
    QVObjectBase* garbage = NewStruct();
    GC_Collect(-1);
    GC_Collect(2);
    EXPECT_TRUE(IsLive(garbage));
    EXPECT_EQ(g_GCCollector.m_frame, 0);

    GC_RequestCollection();
    CollectAndSettle(-1);
    EXPECT_FALSE(IsLive(garbage));
    SGCStats stats;
    GC_GetStats(&stats);
    EXPECT_EQ(stats.m_generationCollected, 3);

    QVObjectBase* more = NewStruct();
    GC_Collect(-1);
    EXPECT_TRUE(IsLive(more));
}

TEST_F(CollectorPassTest, ObjectInAWrongSlotIsReportedAndItsOwnSlotFreed) {
    QVObjectBase* stray = NewStruct();
    const std::int32_t slot = stray->m_tableSlot;
    QVObjectBase* bystander = NewStruct();
    g_pGlobal->AddObject("bystander", bystander, eRValueFlag_Default);
    stray->m_tableSlot = bystander->m_tableSlot;

    testing::internal::CaptureStdout();
    CollectAndSettle(0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Entry in wrong slot - entry = " + std::to_string(bystander->m_tableSlot) +
                           ", actual = " + std::to_string(slot)),
              std::string::npos);
    EXPECT_EQ(g_GCObjectTable.m_slots[slot], nullptr);
    EXPECT_TRUE(IsLive(bystander));
    EXPECT_EQ(g_GCObjectTable.m_slots[bystander->m_tableSlot], bystander);
}

// Which generation the policy asks for next after a pass of known figures.
struct PolicyCase {
    const char* m_name;
    std::int32_t m_generation;  // collected by the first pass
    int m_kept;                 // structs held from the global object
    int m_garbage;
    int m_keptBeforeSecond;     // added before a second pass of the same generation (0: none)
    std::int32_t m_expectedNext;
};

class CollectorPolicyTest : public CollectorTest, public testing::WithParamInterface<PolicyCase> {
protected:
    bool WithThread() const override { return false; }
};

TEST_P(CollectorPolicyTest, ChoosesTheNextGeneration) {
    const PolicyCase& c = GetParam();
    int name = 0;
    auto keep = [&](int count) {
        for (int i = 0; i < count; ++i) g_pGlobal->AddObject(("k" + std::to_string(name++)).c_str(), NewStruct(), 7);
    };
    keep(c.m_kept);
    for (int i = 0; i < c.m_garbage; ++i) NewStruct();
    GC_Collect(c.m_generation);
    if (c.m_keptBeforeSecond > 0) {
        keep(c.m_keptBeforeSecond);
        GC_Collect(c.m_generation);
    }
    EXPECT_EQ(g_GCCollector.m_requestedGeneration, c.m_expectedNext);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollectorPolicyTest,
    testing::Values(
        // Many survivors for what the baseline pass collected: look one generation older.
        PolicyCase{"LowYieldEscalates", 0, 300, 0, 0, 1},
        PolicyCase{"LowYieldInGenerationOneEscalates", 1, 300, 0, 0, 2},
        // Ten collected for every survivor: young collections are paying off.
        PolicyCase{"HighYieldStaysYoung", 0, 300, 3000, 0, 0},
        // Generation 3 escalates only by growth of its survivors, and never past itself.
        PolicyCase{"SteadyGenerationThreeReturnsToYoung", 3, 300, 0, 0, 0},
        PolicyCase{"GrowingGenerationThreeStaysThere", 3, 300, 0, 700, 3}),
    [](const testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.m_name); });

}  // namespace
