// A table of sprite shapes installed as the sprite services, and object types to make
// instances of, for the box, collision and tree tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "zarnith/objects/collision.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/objects/sprite_services.h"
#include "zarnith/rooms/room.h"

struct SpriteWorld : ::testing::Test {
    static std::map<int, SSpriteShape>& Shapes() {
        static std::map<int, SSpriteShape> shapes;
        return shapes;
    }
    static bool ShapeOf(std::int32_t sprite, SSpriteShape* out) {
        auto it = Shapes().find(sprite);
        if (it == Shapes().end()) return false;
        *out = it->second;
        return true;
    }
    // Every precise mask answers with this.
    static bool& MaskAnswer() {
        static bool answer = true;
        return answer;
    }

    CRoom room;
    std::vector<CInstance*> made;

    void SetUp() override {
        Object_InitTable();
        Shapes().clear();
        g_SpriteServices = SSpriteServices{};
        g_SpriteServices.shape = ShapeOf;
        g_SpriteServices.pointInMask = [](const SMaskPlacement&, std::int32_t, std::int32_t) { return MaskAnswer(); };
        g_SpriteServices.maskCollidesWithRect = [](const SMaskPlacement&, const SInstanceBBox&) { return MaskAnswer(); };
        g_SpriteServices.masksCollide = [](const SMaskPlacement&, const SMaskPlacement&, bool) { return MaskAnswer(); };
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
        g_SpriteServices = SSpriteServices{};
        g_InstanceSettings = SInstanceSettings{};
        g_Collision.m_exclusionMask = eInstanceFlag_Destroyed | eInstanceFlag_Deactivated |
                                      eInstanceFlag_InCollisionTree | eInstanceFlag_RollbackDestroyPending;
    }
    static void Sprite(int index, int size, int origin, int lo, int hi, int kind, int frames = 1) {
        SSpriteShape s;
        s.frameCount = frames;
        s.width = s.height = size;
        s.xOrigin = s.yOrigin = origin;
        s.bbox = {static_cast<float>(lo), static_cast<float>(lo), static_cast<float>(hi), static_cast<float>(hi)};
        s.collisionKind = kind;
        Shapes()[index] = s;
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
