// The room table, the room order and rooms made at run time.
#include <gtest/gtest.h>

#include "zarnith/objects/instance.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/gui_settings.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"

namespace {

// Works the global room table and the separate play order through functions that take room
// indices. Tests add rooms, change them through Room_GetRoom, then copy or assign them and check
// that source and copy no longer share records. Room_FreeAll runs before and after each test,
// because the table outlives the fixture.
class RoomListTest : public ::testing::Test {
protected:
    void SetUp() override { Room_FreeAll(); }
    void TearDown() override { Room_FreeAll(); }
};

TEST_F(RoomListTest, NextAndPreviousFollowTheOrder) {
    struct Case {
        std::vector<std::int32_t> order;
        std::int32_t room, next, previous;
    } cases[] = {
        {{2, 0, 1}, 0, 1, 2},
        {{2, 0, 1}, 1, -1, 0},
        {{2, 0, 1}, 2, 0, -1},
        {{2, 0, 1}, 5, -1, -1},
        // Repeated entries: next from the last occurrence before the end, previous from the
        // first after the start.
        {{0, 1, 0, 2}, 0, 2, 1},
        {{0, 1, 0, 2}, 2, -1, 0},
        {{3}, 3, -1, -1},
        {{}, 0, -1, -1},
    };
    // No rooms exist in the table here, so the answers come from the order alone. In {0, 1, 0, 2},
    // room 0 is last found before the end at position 2, giving next 2; the first match after the
    // start is that same position, giving previous 1. A room with no neighbour, or absent from the
    // order, gives -1.
    for (const Case& c : cases) {
        Room_LoadRoomOrder(c.order);
        EXPECT_EQ(Room_Next(c.room), c.next) << c.room;
        EXPECT_EQ(Room_Previous(c.room), c.previous) << c.room;
    }
    Room_LoadRoomOrder({2, 0, 1});
    EXPECT_EQ(Room_First(), 2);
    EXPECT_EQ(Room_Last(), 1);
    Room_LoadRoomOrder({});
    EXPECT_EQ(Room_First(), -1);
    EXPECT_EQ(Room_Last(), -1);
}

TEST_F(RoomListTest, AddedAndDuplicatedRoomsAppendWithTheirOwnNames) {
    for (int i = 0; i < 3; ++i) Room_Add();
    Room_LoadRoomOrder({0, 1, 2});
    CRoom* zero = Room_GetRoom(0);
    zero->m_width = 300;
    // The fractions are there to show truncation toward zero: the stored position is 1, -2, where
    // rounding down would give -3.
    zero->AddStoredInstance(1.9f, -2.9f, 4);

    // Set after the source's record was added, so the ids checked further down start at 100001.
    // Duplicating the room takes none of them.
    Room_SetLastInstanceID(100000);
    EXPECT_EQ(Room_Add(), 3);
    EXPECT_STREQ(Room_Name(3), "__newroom3");
    EXPECT_EQ(Room_GetRoom(3)->m_speed, 30);
    EXPECT_FALSE(Room_GetRoom(3)->HasStoredInstanceList());
    EXPECT_EQ(Room_Duplicate(0), 4);
    EXPECT_STREQ(Room_Name(4), "__newroom4");
    // There is no room 9, so nothing is made; the count of 5 below confirms it.
    EXPECT_EQ(Room_Duplicate(9), -1);
    // Rooms made at run time join the table but not the order. Had both been appended to it, the
    // room after 3 would be 4.
    EXPECT_EQ(Room_Next(3), -1);
    EXPECT_EQ(Room_Next(4), -1);

    CRoom* copy = Room_GetRoom(4);
    EXPECT_EQ(copy->m_width, 300);
    ASSERT_EQ(copy->StoredInstanceCount(), 1u);
    EXPECT_EQ(copy->StoredInstance(0)->x, 1);
    EXPECT_EQ(copy->StoredInstance(0)->y, -2);
    // The copy's records are its own.
    EXPECT_EQ(copy->AddStoredInstance(0, 0, 1), 100001);
    EXPECT_EQ(copy->AddStoredInstance(0, 0, 1), 100002);
    // One record copied from the source plus the two just added; the source still has its one.
    EXPECT_EQ(copy->StoredInstanceCount(), 3u);
    EXPECT_EQ(zero->StoredInstanceCount(), 1u);
    EXPECT_EQ(Room_Number(), 5);
    EXPECT_STREQ(Room_Name(-1), "<undefined>");
}

// A duplicate is a live-room copy: in layer mode its views get cameras of their own, which room
// ends must not take, rather than sharing the source's.
TEST_F(RoomListTest, DuplicatedRoomsGetCamerasOfTheirOwn) {
    // The fixture does not reset layer mode, so the test puts the old value back itself.
    const bool layerMode = g_InstanceSettings.layerMode;
    g_InstanceSettings.layerMode = true;
    Room_Add();
    CCamera* source = g_CM.CreateCamera();
    source->m_viewWidth = 320;
    Room_GetRoom(0)->m_views[0].cameraId = source->m_id;
    CRoom* copy = Room_GetRoom(Room_Duplicate(0));
    ASSERT_NE(copy, nullptr);
    const CCamera* own = g_CM.GetCamera(copy->m_views[0].cameraId);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, source);
    EXPECT_FLOAT_EQ(own->m_viewWidth, 320);
    EXPECT_FALSE(own->m_roomOwned);
    // Only view 0 had a camera in the source; a view without one stays at -1 and gets none made
    // for it.
    EXPECT_EQ(copy->m_views[1].cameraId, -1);
    g_CM.Clear();
    g_InstanceSettings.layerMode = layerMode;
}

TEST_F(RoomListTest, FreeingAllRoomsForgetsTheGuiSpace) {
    // Each field checked below is first moved off its reset value, so the checks depend on
    // Room_FreeAll.
    g_GUISettings.width = 320;
    g_GUISettings.height = 240;
    g_GUISettings.maximise = true;
    g_GUISettings.xOffset = 4;
    Room_Add();
    Room_FreeAll();
    EXPECT_EQ(Room_Number(), 0);
    EXPECT_EQ(g_GUISettings.width, -1);
    EXPECT_EQ(g_GUISettings.height, -1);
    EXPECT_FALSE(g_GUISettings.maximise);
    EXPECT_EQ(g_GUISettings.xOffset, kGUINoOffset);
}

TEST_F(RoomListTest, AddedInstanceRecordsHaveTheirDefaults) {
    Room_Add();
    Room_SetLastInstanceID(100007);
    CRoom* room = Room_GetRoom(0);
    // The id is the counter plus one, 100007 to 100008, and the counter moves on to the id handed
    // out.
    EXPECT_EQ(room->AddStoredInstance(10.5f, 20.5f, 3), 100008);
    EXPECT_EQ(Room_LastInstanceID(), 100008);
    const SRoomInstanceEntry& r = *room->StoredInstance(0);
    EXPECT_EQ(r.objectIndex, 3);
    EXPECT_EQ(r.creationCode, kRoomNoInstanceCode);
    EXPECT_EQ(r.preCreateCode, kRoomNoInstanceCode);
    EXPECT_FLOAT_EQ(r.xscale, 1);
    EXPECT_FLOAT_EQ(r.imageSpeed, 1);
    EXPECT_EQ(r.colour, 0xFFFFFFFFu);
}

TEST_F(RoomListTest, AssignCopiesWithoutTouchingTheSource) {
    Room_Add();
    Room_Add();
    Room_GetRoom(1)->m_height = 999;
    Room_GetRoom(1)->AddStoredInstance(5, 5, 0);
    // The destination comes first: room 0 takes the contents of room 1 but keeps its own name.
    EXPECT_TRUE(Room_Assign(0, 1));
    EXPECT_EQ(Room_GetRoom(0)->m_height, 999);
    EXPECT_EQ(Room_GetRoom(0)->StoredInstanceCount(), 1u);
    EXPECT_STREQ(Room_Name(0), "__newroom0");
    // Each keeps its own records.
    Room_GetRoom(0)->AddStoredInstance(6, 6, 0);
    EXPECT_EQ(Room_GetRoom(1)->StoredInstanceCount(), 1u);

    // A room assigned to itself keeps what it has.
    CRoom* before = Room_GetRoom(1);
    EXPECT_TRUE(Room_Assign(1, 1));
    EXPECT_EQ(Room_GetRoom(1), before);
    EXPECT_EQ(before->m_height, 999);
    EXPECT_EQ(before->StoredInstanceCount(), 1u);

    // A missing source or destination is refused with false.
    EXPECT_FALSE(Room_Assign(0, 7));
    EXPECT_FALSE(Room_Assign(-1, 0));
}

TEST_F(RoomListTest, SequenceAndEffectLayerIds) {
    CRoom room;
    room.AddSequenceElementID(4);
    room.AddSequenceElementID(4);
    room.AddSequenceElementID(9);
    room.RemoveSequenceElementID(4);
    // Sequence ids may repeat and a removal takes one entry, filling the gap with the last: {4, 4,
    // 9} becomes {9, 4}.
    EXPECT_EQ(room.m_sequenceElementIds, (std::vector<std::int32_t>{9, 4}));
    room.AddEffectLayer(1);
    room.AddEffectLayer(1);
    room.AddEffectLayer(2);
    room.AddEffectLayer(3);
    room.RemoveEffectLayer(1);
    // Effect layer ids are held once, so the second 1 is ignored. Removing 1 from {1, 2, 3} moves
    // the last entry into its place, giving {3, 2}; the order is not kept.
    EXPECT_EQ(room.m_effectLayerIds, (std::vector<std::int32_t>{3, 2}));
}

}  // namespace
