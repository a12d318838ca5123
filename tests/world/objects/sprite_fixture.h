// Sprites in the sprite table, and object types to make instances of, for the box, collision
// and tree tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "zarnith/objects/collision.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/objects/rollback_gate.h"
#include "zarnith/sprites/sprite_instances.h"
#include "zarnith/rooms/room.h"
#include "test_sprites.h"

struct SpriteWorld : ::testing::Test {
    CRoom room;
    std::vector<CInstance*> made;

    void SetUp() override {
        Object_InitTable();
        Sprite_ClearAll();
        g_InstanceSettings = SInstanceSettings{};
        Room_SetCurrent(&room);
        // A 32 x 32 sprite with its origin in the middle.
        Sprite(1, 32, 16, 0, 31, eSpriteCollision_Rectangle);
    }
    void TearDown() override {
        room.DeleteActiveInstances();  // the room lets go before the records go
        for (CInstance* i : made) {
            if (g_InstanceIdMap.Find(i->i_id) == i) g_InstanceIdMap.Delete(i->i_id);
            delete i;
        }
        made.clear();
        Collision_Free();
        Object_FreeAll();
        Room_SetCurrent(nullptr);
        Run_RelinkList.Clear();
        Run_ReactivationList.Clear();
        Sprite_ClearAll();
        g_InstanceSettings = SInstanceSettings{};
        g_RollbackGate = SRollbackGate{};
    }
    static void Sprite(int index, int size, int origin, int lo, int hi, int kind, int frames = 1) {
        TestSprite(index, size, origin, lo, hi, kind, frames);
    }
    CObject* Type(int index, int sprite, std::uint32_t flags, CObject* parent = nullptr) {
        auto* t = new CObject(index);
        t->m_spriteIndex = sprite;
        t->m_flags = flags;
        t->m_parentIndex = parent ? parent->m_index : -1;
        Object_AddToTable(t);
        Object_LinkParents();
        return t;
    }
    // An instance in the room's active list and its type's lists.
    CInstance* Make(int objectIndex, float x, float y) {
        auto* i = new CInstance(x, y, 100000 + static_cast<int>(made.size()), objectIndex, true);
        i->m_pPrev = room.m_pActiveLast;
        (room.m_pActiveLast ? room.m_pActiveLast->m_pNext : room.m_pActiveFirst) = i;
        room.m_pActiveLast = i;
        ++room.m_activeCount;
        made.push_back(i);
        return i;
    }
    // An instance as the room makes one: also in the id table and, when some feature asks
    // about it, in the collision tree.
    CInstance* Place(int objectIndex, float x, float y) {
        CInstance* i = Make(objectIndex, x, y);
        g_InstanceIdMap.Insert(i->i_id, i);
        Collision_AddInstance(i);
        return i;
    }
};
