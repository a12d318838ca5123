// Its own program: the collector fixture counts every live object at the end.
#include "ds_test_support.h"

#include "../gc/gc_test_support.h"
#include "zarnith/containers/ds_containers.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/containers/ds_map.h"

namespace {

// The collector: a structure's proxy keeps what it holds alive and goes with it.
struct DsCollector : CollectorTest {
    bool WithThread() const override { return false; }
    void SetUp() override {
        CollectorTest::SetUp();
        Error_SetRaiseHandler(nullptr);
        DS_FreeAll();
    }
    // The tables are emptied first, since objects still held by a structure would otherwise be
    // among those the base fixture counts.
    void TearDown() override {
        DS_FreeAll();
        CollectorTest::TearDown();
    }
};

TEST_F(DsCollector, ProxiesKeepHeldObjectsAlive) {
    CDS_List* list = DS_ListTable().Get(DS_AllocListIndex());
    const RValue five = Num(5);
    list->Add(&five);
    EXPECT_EQ(list->m_proxy, nullptr);
    RValue array = Arr();
    RefDynamicArrayOfRValue* held = array.pArray;
    list->Add(&array);
    // Drops the test's own reference, leaving the list as the holder of the array. The raw pointer
    // kept above holds nothing; it only serves to ask whether the array is live.
    RValue_MakeUndefined(&array);
    ASSERT_NE(list->m_proxy, nullptr);
    EXPECT_TRUE(m_root->Contains(list->m_proxy));

    CDS_Map* map = DS_GetMap(DS_AllocMapIndex());
    RValue object = RValue_Undefined();
    object.pObj = NewStruct();
    object.kind = eRValueKind_object;
    QVObjectBase* member = object.pObj;
    RValue key = Str("o");
    map->Set(&key, &object);
    RValue_MakeUndefined(&key);

    CDS_Priority* priority = new CDS_Priority();
    DS_AddPriority(priority);
    RValue prio = Arr();
    RefDynamicArrayOfRValue* heldPriority = prio.pArray;
    // The array is the priority here and the value is a plain number, so the collector must be
    // shown priorities as well as values.
    priority->Add(&five, &prio);
    RValue_MakeUndefined(&prio);

    CollectAndSettle(GC_LOAD_GENERATION);
    EXPECT_TRUE(IsLive(held));
    EXPECT_TRUE(IsLive(member));
    EXPECT_TRUE(IsLive(heldPriority));

    // Clear resets the list's field, so the pointer is saved first. It is read again only before
    // the next collection, which may free the detached proxy.
    DS_GCProxy* proxy = list->m_proxy;
    list->Clear();
    EXPECT_EQ(list->m_proxy, nullptr);
    EXPECT_FALSE(m_root->Contains(proxy));
    EXPECT_EQ(proxy->m_dsKind, -1);
    CollectAndSettle(GC_LOAD_GENERATION);
    EXPECT_FALSE(IsLive(held));
    EXPECT_TRUE(IsLive(member));
    // A fresh proxy for the next collectable value.
    RValue again = Arr();
    list->Add(&again);
    RValue_MakeUndefined(&again);
    EXPECT_NE(list->m_proxy, nullptr);
}

}  // namespace
