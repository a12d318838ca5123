// Object type lists, the instance-id table and the instance iterator.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"

namespace {

struct Instances : ::testing::Test {
    CRoom room;
    std::vector<CInstance*> made;
    CObject *parent = nullptr, *child = nullptr, *grandchild = nullptr;

    void SetUp() override {
        Object_InitTable();
        parent = Type(10, "obj_parent", nullptr);
        child = Type(11, "obj_child", parent);
        grandchild = Type(12, "obj_grandchild", child);
        Room_SetCurrent(&room);
    }
    void TearDown() override {
        room.DeleteActiveInstances();  // the room lets go before the records go
        for (CInstance* i : made) delete i;
        Object_FreeAll();
        Room_SetCurrent(nullptr);
        Run_RelinkList.Clear();
        Run_ReactivationList.Clear();
    }
    CObject* Type(int index, const char* name, CObject* up) {
        auto* t = new CObject(index);
        t->SetName(name);
        t->m_pParent = up;
        Object_AddToTable(t);
        return t;
    }
    CInstance* Make(int objectIndex, int id, bool inRoom = true) {
        // Instances outside the room wait to join their type's lists.
        auto* i = new CInstance(1, 2, id, objectIndex, inRoom);
        g_InstanceIdMap.Insert(id, i);
        if (inRoom) {
            i->m_pPrev = room.m_pActiveLast;
            (room.m_pActiveLast ? room.m_pActiveLast->m_pNext : room.m_pActiveFirst) = i;
            room.m_pActiveLast = i;
        }
        made.push_back(i);
        return i;
    }
    std::vector<int> Walk(int target, CInstance* self = nullptr) {
        std::vector<int> ids;
        SInstanceIterator it;
        it.Init(target, self, nullptr, false);
        for (CInstance* i; (i = it.Current()); it.Next()) ids.push_back(i->i_id);
        return ids;
    }
};

// Shutting down frees the types before the last collection sweeps the instances the rooms let
// go. An instance outside its type's lists (one of a room kept aside, or loaded but never
// joined) forgets its type when the types go, so that sweeping it touches no freed type.
TEST_F(Instances, InstancesOutsideTheListsForgetTheirTypesWhenTheTypesGo) {
    CInstance* waiting = Make(11, 100500, false);
    CInstance* joined = Make(12, 100501);
    ASSERT_EQ(waiting->m_pObject, child);
    Object_FreeAll();
    EXPECT_EQ(waiting->m_pObject, nullptr);
    EXPECT_EQ(joined->m_pObject, nullptr);
    // Deleting them now (TearDown) reads no type.
}

TEST_F(Instances, NewInstanceState) {
    CInstance* i = Make(11, 100001);
    EXPECT_EQ(i->i_x, 1);
    EXPECT_EQ(i->i_ystart, 2);
    EXPECT_EQ(i->i_gravitydir, 270);
    EXPECT_EQ(i->GetAlarm(0), -1);
    EXPECT_EQ(i->GetAlarm(12), -1);
    i->SetAlarm(-1, 5);
    EXPECT_EQ(i->m_kind, OBJECT_KIND_INSTANCE);
    EXPECT_EQ(i->m_pObject, child);
    EXPECT_EQ(i->GetOrCreatePath()->i_timelinespeed, 1.0f);
    EXPECT_EQ(i->pPath->i_pathindex, -1);
    EXPECT_STREQ(Object_GetName(11), "obj_child");
    EXPECT_STREQ(Object_GetName(99), "<undefined>");
    EXPECT_STREQ(Object_GetName(-3), "<undefined>");
}

TEST_F(Instances, TypeListsFollowTheParentChain) {
    CInstance* p = Make(10, 100001);
    CInstance* g = Make(12, 100002);
    EXPECT_EQ(parent->m_instances.m_count, 1);
    EXPECT_EQ(parent->m_allInstances.m_count, 2);
    EXPECT_EQ(child->m_allInstances.m_count, 1);
    EXPECT_EQ(grandchild->m_instances.m_count, 1);
    EXPECT_TRUE(grandchild->IsDescendantOf(10));
    EXPECT_FALSE(parent->IsDescendantOf(10));
    g->SetObjectIndex(10, true);
    EXPECT_EQ(grandchild->m_allInstances.m_count, 0);
    EXPECT_EQ(child->m_allInstances.m_count, 0);
    EXPECT_EQ(parent->m_instances.m_count, 2);
    made.erase(made.begin());
    room.UnlinkInstance(p);
    delete p;
    EXPECT_EQ(parent->m_allInstances.m_count, 1);
    EXPECT_EQ(Instance_FindByID(100001), nullptr);
    EXPECT_EQ(Instance_FindByID(100002), g);
    EXPECT_EQ(Instance_FindByID(-1), nullptr);
}

// The list keeps its instances in an array beside its nodes (with-blocks read it): the two agree
// after every change, a removal taking an instance's first entry as it takes its first node, also
// when appends follow removals before the array is read.
TEST(InstanceList, TheArrayFollowsTheNodes) {
    CInstance* at[5];
    for (int k = 0; k < 5; ++k) at[k] = reinterpret_cast<CInstance*>(static_cast<std::uintptr_t>(0x1000 * (k + 1)));
    SInstanceList list;
    auto agree = [&] {
        CInstance* const* array = list.Items();
        std::vector<CInstance*> nodes, items(array, array + list.m_count);
        for (SInstanceListNode* n = list.m_pFirst; n; n = n->m_pNext) nodes.push_back(n->m_pInstance);
        return nodes == items;
    };
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 5; ++k) list.Append(at[k]);
        list.Append(at[1]);  // listed twice
        for (int k = 0; k < 3; ++k) list.Append(at[4]);  // past the first capacity
        EXPECT_TRUE(agree());
        EXPECT_TRUE(list.Remove(at[1]));
        EXPECT_TRUE(list.Remove(at[0]));
        EXPECT_TRUE(list.Remove(at[4]));
        EXPECT_FALSE(list.Remove(nullptr));
        list.Append(at[0]);
        EXPECT_TRUE(list.Remove(at[4]));
        EXPECT_TRUE(agree());
        EXPECT_EQ(list.m_count, 6);
        EXPECT_EQ(list.Items()[0], at[2]);
        EXPECT_EQ(list.Items()[2], at[1]);
        EXPECT_EQ(list.Items()[5], at[0]);
        EXPECT_TRUE(list.Remove(at[4]));
        EXPECT_TRUE(list.Remove(at[4]));
        EXPECT_FALSE(list.Remove(at[4]));
        EXPECT_TRUE(agree());
        list.Clear();
        EXPECT_EQ(list.m_items, nullptr);
        EXPECT_TRUE(agree());
    }
}

TEST_F(Instances, IteratorTargets) {
    CInstance* a = Make(10, 100001);
    Make(11, 100002);
    Make(12, 100003);
    CInstance* late = Make(12, 100004, false);
    Run_RelinkList.Add(late);
    // Deactivated this step while still in the active list: met in its type's lists only.
    Run_ReactivationList.Add(a);
    EXPECT_EQ(Walk(10), (std::vector<int>{100001, 100002, 100003, 100004}));
    EXPECT_EQ(Walk(11), (std::vector<int>{100002, 100003, 100004}));
    EXPECT_EQ(Walk(-3), (std::vector<int>{100001, 100002, 100003}));
    EXPECT_EQ(Walk(-1, late), (std::vector<int>{100004}));
    EXPECT_EQ(Walk(100003), (std::vector<int>{100003}));
    EXPECT_TRUE(Walk(-4).empty());
    EXPECT_TRUE(Walk(55).empty());
    EXPECT_TRUE(Walk(100099).empty());
    EXPECT_EQ(Instance_FindFirst(11, nullptr, nullptr)->i_id, 100002);
    Room_SetCurrent(nullptr);
    EXPECT_TRUE(Walk(-3).empty());
}

}  // namespace
