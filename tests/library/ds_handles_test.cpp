#include "../containers/ds_test_support.h"

#include "../world/vm/test_game.h"
#include "../world/vm/vm_test_support.h"
#include "zarnith/containers/ds_containers.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/foundation/lowest_free_set.h"
#include "zarnith/vm/code.h"

namespace {

using Handles = DsTest;

TEST_F(Handles, FirstFreeSlotAndGrowthBySixteen) {
    EXPECT_EQ(DS_AllocMapIndex(), 0);
    EXPECT_EQ(DS_AllocMapIndex(), 1);
    EXPECT_EQ(DS_AllocMapIndex(), 2);
    DS_DestroyMap(1);
    EXPECT_FALSE(DS_Exists(1, eDSType_Map));
    EXPECT_EQ(DS_AllocMapIndex(), 1);
    // Lists count apart from maps.
    EXPECT_EQ(DS_AllocListIndex(), 0);

    // Fill the table, then one more slot grows it to the used count + 16.
    DSHandleTable<CDS_Map>& maps = DS_MapTable();
    while (maps.m_used < maps.m_capacity) DS_AllocMapIndex();
    const std::int32_t used = maps.m_used;
    EXPECT_EQ(DS_AllocMapIndex(), used);
    EXPECT_EQ(maps.m_capacity, used + 16);
    for (std::int32_t i = used + 1; i < maps.m_capacity; ++i) EXPECT_EQ(maps.m_slots[i], nullptr);
    EXPECT_FALSE(DS_Exists(maps.m_capacity + 8, eDSType_Map));
    EXPECT_EQ(DS_GetMap(maps.m_capacity + 8), nullptr);
    EXPECT_EQ(DS_GetMap(-1), nullptr);

    std::int32_t maxIndex = 0, size = 0;
    EXPECT_EQ(DS_GetMapStats(&maxIndex, &size), used + 1);
    EXPECT_EQ(maxIndex, used);
    EXPECT_EQ(size, used + 1);
    DS_DestroyMap(used);
    DS_DestroyMap(used);  // a free slot: ignored
    EXPECT_EQ(DS_GetMapStats(&maxIndex, &size), used);
    EXPECT_EQ(maxIndex, used - 1);
    EXPECT_EQ(DS_GetStackStats(&maxIndex, &size), 0);
    EXPECT_EQ(maxIndex, -1);
}

// A flood of structures (a packet's event map each) finds each free slot without a walk over
// the live ones, and freed slots are still handed out lowest first.
TEST_F(Handles, ManyStructuresTakeTheLowestFreeSlotInAFewSteps) {
    constexpr int kCount = 20000;
    const std::int64_t before = CLowestFreeSet::WordsVisited();
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(DS_AllocMapIndex(), i);
    for (int handle : {15000, 17, 9000}) DS_DestroyMap(handle);
    EXPECT_EQ(DS_AllocMapIndex(), 17);
    EXPECT_EQ(DS_AllocMapIndex(), 9000);
    EXPECT_EQ(DS_AllocMapIndex(), 15000);
    EXPECT_EQ(DS_AllocMapIndex(), kCount);
    // A walk would have read some 200 million slots; the free set reads a few words a call.
    EXPECT_LE(CLowestFreeSet::WordsVisited() - before, 16 * (kCount + 10));
    for (int i = 0; i <= kCount; ++i) DS_DestroyMap(i);
    EXPECT_EQ(DS_AllocMapIndex(), 0);
}

TEST_F(Handles, ExistsByKind) {
    const std::int32_t stack = DS_AddStack(new CDS_Stack());
    const std::int32_t queue = DS_AddQueue(new CDS_Queue());
    const std::int32_t priority = DS_AddPriority(new CDS_Priority());
    DS_AllocMapIndex();
    struct Case {
        std::int32_t handle, kind;
        bool exists;
    } cases[] = {
        {0, eDSType_Map, true},     {stack, eDSType_Stack, true}, {queue, eDSType_Queue, true},
        {priority, eDSType_Priority, true}, {0, eDSType_List, false}, {0, eDSType_Grid, false},
        {0, 7, false},              {0, 0, false},                {-1, eDSType_Map, false},
        {40, eDSType_Map, false},
    };
    for (const Case& c : cases) EXPECT_EQ(DS_Exists(c.handle, c.kind), c.exists) << c.handle << " kind " << c.kind;
}

TEST_F(Handles, NestedCyclesAreDestroyedOnce) {
    // A list holding a map that holds the same list.
    const std::int32_t list = DS_AllocListIndex();
    const std::int32_t map = DS_AllocMapIndex();
    RValue markedMap = Num(map);
    markedMap.kind |= eDSMark_NestedMap;
    DS_ListTable().Get(list)->Add(&markedMap);
    RValue markedList = Num(list);
    markedList.kind |= eDSMark_NestedList;
    RValue key = Str("child");
    DS_GetMap(map)->Add(&key, &markedList);
    RValue_MakeUndefined(&key);
    DS_DestroyList(list);
    EXPECT_FALSE(DS_Exists(list, eDSType_List));
    EXPECT_FALSE(DS_Exists(map, eDSType_Map));

    // A map holding its own handle.
    const std::int32_t self = DS_AllocMapIndex();
    RValue selfMark = Num(self);
    selfMark.kind |= eDSMark_NestedMap;
    RValue selfKey = Num(0);
    DS_GetMap(self)->Add(&selfKey, &selfMark);
    DS_DestroyMap(self);
    EXPECT_FALSE(DS_Exists(self, eDSType_Map));

    // Two marks naming one map, and a mark naming a free slot: the map goes once.
    const std::int32_t holder = DS_AllocListIndex();
    const std::int32_t shared = DS_AllocMapIndex();
    const std::int32_t bystander = DS_AllocMapIndex();
    RValue sharedMark = Num(shared);
    sharedMark.kind |= eDSMark_NestedMap;
    RValue freeMark = Num(shared + 50);
    freeMark.kind |= eDSMark_NestedMap;
    CDS_List* h = DS_ListTable().Get(holder);
    h->Add(&sharedMark);
    h->Add(&sharedMark);
    h->Add(&freeMark);
    h->Clear();
    EXPECT_TRUE(DS_Exists(holder, eDSType_List));  // clearing keeps the list itself
    EXPECT_FALSE(DS_Exists(shared, eDSType_Map));
    EXPECT_TRUE(DS_Exists(bystander, eDSType_Map));
    // Delete releases a marked item as a plain value.
    const std::int32_t kept = DS_AllocMapIndex();
    RValue keptMark = Num(kept);
    keptMark.kind |= eDSMark_NestedMap;
    h->Add(&keptMark);
    h->Delete(0);
    EXPECT_TRUE(DS_Exists(kept, eDSType_Map));
}

TEST_F(Handles, FreeAllEmptiesEveryTable) {
    DS_AllocMapIndex();
    DS_AllocListIndex();
    DS_AddStack(new CDS_Stack());
    DS_AddQueue(new CDS_Queue());
    DS_AddPriority(new CDS_Priority());
    DS_AsyncLoadMap() = 0;
    const std::int32_t mapsUsed = DS_MapTable().m_used;
    DS_FreeAll();
    std::int32_t maxIndex;
    EXPECT_EQ(DS_GetMapStats(&maxIndex, nullptr), 0);
    EXPECT_EQ(DS_GetListStats(&maxIndex, nullptr), 0);
    EXPECT_EQ(DS_GetStackStats(&maxIndex, nullptr), 0);
    EXPECT_EQ(DS_GetQueueStats(&maxIndex, nullptr), 0);
    EXPECT_EQ(DS_GetPriorityStats(&maxIndex, nullptr), 0);
    EXPECT_EQ(DS_GetGridStats(&maxIndex, nullptr), 0);
    EXPECT_EQ(DS_AsyncLoadMap(), -1);
    EXPECT_EQ(DS_MapTable().m_used, mapsUsed);  // the used counts stay
}

TEST_F(Handles, DsExistsThroughTheInterpreter) {
    ScriptTestSetUp();
    EnsureBuiltin("ds_exists", F_DsExists, 2);
    const std::int32_t map = DS_AllocMapIndex();
    struct Case {
        const char* source;
        double expected;
    } cases[] = {
        // The last argument is pushed first.
        {"push.d 1\nconv.d.v\npush.d 0\nconv.d.v\ncall.i ds_exists argc=2\nret.v\n", 1},
        {"push.d 2\nconv.d.v\npush.d 0\nconv.d.v\ncall.i ds_exists argc=2\nret.v\n", 0},
        {"push.d 7\nconv.d.v\npush.d 0\nconv.d.v\ncall.i ds_exists argc=2\nret.v\n", 0},
        {"push.d 1\nconv.d.v\npush.d -1\nconv.d.v\ncall.i ds_exists argc=2\nret.v\n", 0},
        {"push.d 1\nconv.d.v\npush.d 40\nconv.d.v\ncall.i ds_exists argc=2\nret.v\n", 0},
    };
    for (const Case& c : cases) {
        TestCode code(c.source, "ds_exists_call");
        RValue r = RunCode(code.code);
        EXPECT_EQ(NumberOf(&r), c.expected) << c.source;
    }
    EXPECT_EQ(map, 0);
    Error_SetRaiseHandler(nullptr);
}

}  // namespace
