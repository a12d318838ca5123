// The instance record: defaults and type flags, the guarded setters, type change and copy.
#include <cmath>

#include "sprite_fixture.h"
#include "zarnith/value/rvalue.h"

namespace {

using Record = SpriteWorld;

TEST_F(Record, DefaultsAndTypeFlags) {
    struct Case {
        std::uint32_t typeFlags;
        std::uint32_t instanceFlags;
    };
    // DrawnBySequence and BBoxDirty are expected whatever the type says, even with type flags 0.
    // Visible, Solid, Persistent and Managed must each follow the type's own bit.
    const Case cases[] = {
        {eObjectFlag_Visible | eObjectFlag_Solid,
         eInstanceFlag_DrawnBySequence | eInstanceFlag_Visible | eInstanceFlag_Solid | eInstanceFlag_BBoxDirty},
        {0, eInstanceFlag_DrawnBySequence | eInstanceFlag_BBoxDirty},
        {eObjectFlag_Persistent | eObjectFlag_Managed,
         eInstanceFlag_DrawnBySequence | eInstanceFlag_Persistent | eInstanceFlag_Managed | eInstanceFlag_BBoxDirty},
    };
    // A counter other than zero proves that m_createStep is read from it at creation. It is a
    // global, so it goes back to 0 once the cases are done.
    g_EventPassCounter = 41;
    int index = 10;
    for (const Case& c : cases) {
        CObject* type = Type(index, 1, c.typeFlags);
        // Depth -7 and mask 3 can't be mistaken for zeroed fields, so finding them on the instance
        // shows they came from the type.
        type->m_depth = -7;
        type->m_maskIndex = 3;
        // The increment comes after the type was made, so the three cases use types 10, 11 and 12
        // and share no state.
        CInstance* i = Make(index++, 5, 6);
        EXPECT_EQ(i->m_Instflags, c.instanceFlags) << c.typeFlags;
        EXPECT_EQ(i->i_depth, -7);
        EXPECT_EQ(i->i_maskindex, 3);
        EXPECT_EQ(i->i_spriteindex, 1);
        EXPECT_EQ(i->m_createStep, 41);
        EXPECT_EQ(i->i_gravitydir, 270);
        EXPECT_EQ(i->i_imageblend, 0xFFFFFFu);
        EXPECT_EQ(i->i_sequenceDir, 1);
        EXPECT_EQ(i->i_lastImageNumber, -1);
        EXPECT_EQ(i->m_collisionStamp, -1);
        EXPECT_EQ(i->m_rollbackDestroyFrame, -1);
        EXPECT_EQ(i->m_nMouseOver, 2);
        EXPECT_EQ(i->m_nLayerID, -1);
        EXPECT_EQ(i->i_xprevious, 5);
        EXPECT_EQ(i->i_ystart, 6);
        for (int a = 0; a < 12; ++a) EXPECT_EQ(i->GetAlarm(a), -1);
    }
    g_EventPassCounter = 0;
    // No type: the index is kept (0 for -1), sprite and mask stay 0.
    CInstance* orphan = Make(-1, 0, 0);
    EXPECT_EQ(orphan->i_objectindex, 0);
    EXPECT_EQ(orphan->m_pObject, nullptr);
    EXPECT_EQ(orphan->i_spriteindex, 0);
    EXPECT_EQ(orphan->i_maskindex, 0);
    // Unlike a typed instance with no type flags, one without a type doesn't start with BBoxDirty.
    EXPECT_EQ(orphan->m_Instflags, eInstanceFlag_DrawnBySequence);
}

TEST_F(Record, SettersChangeOnlyOnANewValue) {
    Sprite(2, 8, 0, 0, 7, eSpriteCollision_Rectangle, 3);
    Type(10, 1, 0);
    CInstance* i = Make(10, 0, 0);
    // A new instance starts dirty, so the bit is cleared by hand; otherwise the checks below
    // couldn't tell whether a setter had set it.
    i->m_Instflags &= ~eInstanceFlag_BBoxDirty;
    i->SetImageXScale(1);
    EXPECT_FALSE(i->m_Instflags & eInstanceFlag_BBoxDirty);
    i->SetImageXScale(2);
    EXPECT_TRUE(i->m_Instflags & eInstanceFlag_BBoxDirty);
    EXPECT_FALSE(i->m_Instflags & eInstanceFlag_PlainDraw);
    // PlainDraw is not among the flags of a new instance. It appears here because a real change, 2
    // to 1, brings the scale back to 1; the earlier call with 1 changed nothing.
    i->SetImageXScale(1);
    EXPECT_TRUE(i->m_Instflags & eInstanceFlag_PlainDraw);
    i->m_Instflags &= ~eInstanceFlag_BBoxDirty;
    i->SetImageAngle(std::nanf(""));  // a NaN always differs
    EXPECT_TRUE(i->m_Instflags & eInstanceFlag_BBoxDirty);

    // 5.5 lies past the three images of sprite 2; changing from sprite 1 leaves the index at 0.
    i->i_imageindex = 5.5f;
    i->SetSpriteIndex(2);
    EXPECT_EQ(i->i_imageindex, 0);
    i->i_imageindex = 2.5f;
    i->SetSpriteIndex(2);  // same sprite: nothing
    EXPECT_EQ(i->i_imageindex, 2.5f);
    EXPECT_EQ(i->GetImageNumber(), 3);

    // Both positions are clamped to 0..1, so 1.7 becomes 1 and -0.5 becomes 0, while the speed
    // keeps its sign and size. The setters must also leave a path behind, since pPath is
    // dereferenced directly below.
    i->SetPathPosition(1.7f);
    i->SetPathPositionPrevious(-0.5f);
    i->SetPathSpeed(-3);
    EXPECT_EQ(i->pPath->i_pathposition, 1);
    EXPECT_EQ(i->pPath->i_pathpositionprevious, 0);
    EXPECT_EQ(i->pPath->i_pathspeed, -3);
    // Alarms run from 0 to 11. Writes on either side of that range must be harmless, and slot 12
    // still reads -1, not 5.
    i->SetAlarm(-1, 5);
    i->SetAlarm(12, 5);
    EXPECT_EQ(i->GetAlarm(12), -1);
}

TEST_F(Record, ChangeObjectKeepsManagedAndLayerDepth) {
    // Managed is set on the old type alone and Solid on the new one alone, so the flag checks
    // below show which side each bit came from.
    Type(10, 1, eObjectFlag_Managed);
    CObject* target = Type(11, 2, eObjectFlag_Solid);
    target->m_depth = 50;
    target->m_maskIndex = 4;
    CObject* source = Object_Find(10);
    for (bool layerMode : {false, true}) {
        g_InstanceSettings.layerMode = layerMode;
        CInstance* i = Make(10, 0, 0);
        // 9 differs from the new type's 50, so the result tells a kept depth from one taken over:
        // layer mode keeps 9, the other mode takes 50.
        i->i_depth = 9;
        i->ChangeObject(11);
        EXPECT_TRUE(i->m_Instflags & eInstanceFlag_Managed);
        EXPECT_TRUE(i->m_Instflags & eInstanceFlag_Solid);
        EXPECT_TRUE(i->m_Instflags & eInstanceFlag_RelinkQueued);
        EXPECT_EQ(i->i_depth, layerMode ? 9 : 50);
        EXPECT_EQ(i->i_maskindex, 4);
        EXPECT_EQ(i->i_spriteindex, 2);
        EXPECT_EQ(i->m_pObject, target);
        EXPECT_EQ(i->m_pOldObject, source);  // the old type's lists hold it until relinked
        // The queue isn't emptied between the two passes, so the instance just changed is looked
        // for at the end, not at index 0.
        EXPECT_EQ(Run_RelinkList.m_items[Run_RelinkList.m_count - 1], i);
    }
    // One instance from each pass. Nothing has worked off the relink queue, so both still count
    // for the old type and the new type has none.
    EXPECT_EQ(source->m_instances.m_count, 2);
    EXPECT_EQ(target->m_instances.m_count, 0);
}

TEST_F(Record, CopyFromTakesIdFlagsVariablesAndPath) {
    Type(10, 1, eObjectFlag_Visible);
    CInstance* source = Make(10, 3, 4);
    // Done before the copy so that the flags to be taken over include one that a fresh record
    // lacks.
    source->Deactivate();
    source->i_imageangle = 30;
    source->SetAlarm(3, 9);
    source->SetPathPosition(0.25f);
    source->SetPathXStart(77);
    // 0 differs from the starting value 2, so the copy still holding 2 shows that this field is
    // left out.
    source->m_nMouseOver = 0;
    RValue* member = source->GetOrCreateMapSlot(5);
    member->kind = eRValueKind_number;
    member->val = 12.5;

    // The copy starts with id 0, no type and no place in a type list, so whatever matches the
    // source afterwards was brought by CopyFrom.
    auto* copy = new CInstance(0, 0, 0, -1, false);
    made.push_back(copy);
    copy->CopyFrom(source, true);
    EXPECT_EQ(copy->i_id, source->i_id);
    EXPECT_EQ(copy->m_Instflags, source->m_Instflags);
    EXPECT_TRUE(copy->m_Instflags & eInstanceFlag_Deactivated);
    EXPECT_EQ(copy->i_imageangle, 30);
    EXPECT_EQ(copy->GetAlarm(3), 9);
    EXPECT_EQ(copy->pPath->i_pathposition, 0.25f);
    EXPECT_EQ(copy->pPath->i_pathxstart, 0);  // the path start is not copied
    EXPECT_EQ(copy->m_nMouseOver, 2);
    EXPECT_EQ(copy->i_x, 3);
    EXPECT_EQ(copy->m_pObject, source->m_pObject);
    // Source and copy: CopyFrom also enters the copy in the type's list, and the deactivated
    // source still counts.
    EXPECT_EQ(Object_Find(10)->m_instances.m_count, 2);
    ASSERT_NE(copy->FindMapSlot(5), nullptr);
    EXPECT_EQ(copy->FindMapSlot(5)->val, 12.5);
    // Each keeps its own cell.
    EXPECT_NE(copy->FindMapSlot(5), member);
}

TEST_F(Record, ActivationFillsThePendingList) {
    Type(10, 1, eObjectFlag_Solid);
    CInstance* i = Make(10, 0, 0);
    i->Deactivate();
    EXPECT_TRUE(i->m_Instflags & eInstanceFlag_Deactivated);
    EXPECT_EQ(Run_ReactivationList.m_count, 1);
    // Sitting in the deactivated list: activation queues it again and refreshes its box.
    i->m_Instflags |= eInstanceFlag_InDeactivatedList;
    // Emptied first, so the single entry found after Activate can't be the one Deactivate left.
    Run_ReactivationList.Clear();
    i->Activate();
    EXPECT_FALSE(i->m_Instflags & eInstanceFlag_Deactivated);
    EXPECT_EQ(Run_ReactivationList.m_count, 1);
    EXPECT_EQ(i->m_treeRefreshLink.m_pList, &g_Collision.m_refresh);
    Run_ReactivationList.Clear();
    // Unlike Deactivate, this sets the flag without queueing the instance.
    i->SetDeactivated(true);
    EXPECT_EQ(Run_ReactivationList.m_count, 0);
    EXPECT_TRUE(i->m_Instflags & eInstanceFlag_Deactivated);
}

TEST_F(Record, ShutdownDeletesEveryInstanceOfTheIdTable) {
    CObject* type = Type(10, 1, eObjectFlag_Solid);
    for (int n = 0; n < 3; ++n) {
        CInstance* i = Make(10, 0, 0);
        Collision_AddInstance(i);
        g_InstanceIdMap.Insert(i->i_id, i);
    }
    // The table now has four entries for three records, so deleting once per entry would free the
    // first record twice.
    g_InstanceIdMap.Insert(500000, made[0]);  // one record under two ids
    // Left in this list, the records would be deleted a second time when the fixture cleans up.
    made.clear();  // the table owns them now
    room.m_pActiveFirst = room.m_pActiveLast = nullptr;  // the list no longer holds them
    room.m_activeCount = 0;
    Instance_DeleteAll();
    EXPECT_EQ(g_InstanceIdMap.Count(), 0);
    EXPECT_EQ(type->m_instances.m_count, 0);
    // Searching the whole area the tree covers finds nothing, so the deleted records have also
    // left the collision tree.
    EXPECT_EQ(g_Collision.m_pTree->Search(g_Collision.m_pTree->Cover(), nullptr, nullptr), 0);
    // The refresh list is a ring through its own head; a head pointing at itself means it is
    // empty.
    EXPECT_EQ(g_Collision.m_refresh.m_pNext, &g_Collision.m_refresh);
}

}  // namespace
