// The game group's instance builtins: finding, counting, creating, copying, changing and
// destroying instances, the position queries, and deactivation.
#include "zarnith/builtins/objects/game_builtins.h"
#include "zarnith/sprites/sprite_instances.h"

#include <cmath>

#include "game_builtins_support.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/collision_queries.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/geometry.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_activation.h"
#include "zarnith/objects/instance_commands.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"

// Turns script calls about instances into engine commands: each routine reads its arguments with
// the Arg helpers, runs a query or command, and writes the answer through a setter such as this
// one. An instance found becomes an instance reference, and no instance becomes the plain number
// -4. The helpers ahead of the unnamed namespace are shared with the motion builtins, which reuse
// the live test, the box refresh and the box distance. Searches that walk the instance iterator
// skip whatever IsLiveInstance rejects. The table at the end ties script names to routines, and
// Instance_InitFunctions has to run before scripts can find them.
void SetInstance(RValue& result, CInstance* instance) {
    RValue_MakeUndefined(&result);
    result = instance ? InstanceRef(instance->i_id) : RValue_Number(-4);
}

// Only script objects that are instances have instance fields.
bool IsLiveInstance(CInstance* i) { return i && i->m_kind == OBJECT_KIND_INSTANCE && Query_IsCandidate(i); }

// Recomputes the bounding box only when the dirty flag is set, so repeated calls on an unmoved
// instance cost one test. Code that reads i_bbox directly has to call this first, or it may see
// the box from before the last move. The pointer is not checked for null.
void FreshBox(CInstance* i) {
    if (i->m_Instflags & eInstanceFlag_BBoxDirty) i->ComputeBoundingBox(true);
}

// -1 and -2 name self and other by their ids.
std::int32_t ResolveSelfOther(std::int32_t obj, CInstance* self, CInstance* other) {
    // Anything else passes through unchanged, including -3 and ordinary object indexes. So do -1
    // and -2 when the matching pointer is null, so callers can still receive a negative number
    // here.
    if (obj == -1 && self) return self->i_id;
    if (obj == -2 && other) return other->i_id;
    return obj;
}

// Gives the gap between two bounding boxes, refreshing both first. The same instance, a rejected
// one or a null from gives kFarAway, so a minimum search passes over the caller itself without a
// separate test.
float Instance_BBoxDistance(CInstance* instance, CInstance* from) {
    if (instance == from || !IsLiveInstance(instance) || !from) return kFarAway;
    FreshBox(instance);
    FreshBox(from);
    const SInstanceBBox &q = instance->i_bbox, &s = from->i_bbox;
    float gx = 0, gy = 0;
    // At most one branch per axis can apply, and overlap on an axis leaves its gap at 0. With
    // q.left at 50 and s.right at 40, gx is 10.
    if (q.left > s.right) gx = q.left - s.right;
    else if (s.left > q.right) gx = s.left - q.right;
    if (q.top > s.bottom) gy = q.top - s.bottom;
    else if (s.top > q.bottom) gy = s.top - q.bottom;
    // Each gap loses its fraction before the root is taken: gaps of 3.9 and 4.2 become 3 and 4,
    // giving exactly 5. Boxes less than one unit apart on both axes therefore count as touching,
    // at distance 0.
    gx = std::trunc(gx);
    gy = std::trunc(gy);
    return std::sqrt(gx * gx + gy * gy);
}

namespace {

// ---- instance queries ----

ZARNITH_ROUTINE(F_InstanceFind) {
    // The index n is zero-based and counts live instances in iterator order. A negative n skips
    // the search, and an n past the last match runs the iterator out; both answer -4.
    const std::int32_t obj = ArgInt(argc, args, 0), n = ArgInt(argc, args, 1);
    CInstance* found = nullptr;
    if (n >= 0) {
        std::int32_t count = 0;
        SInstanceIterator it;
        for (it.Init(obj, self, other, false); CInstance* i = it.Current(); it.Next()) {
            if (!IsLiveInstance(i)) continue;
            // The counter moves only for instances that passed the live test, so skipped ones do
            // not use up an index. For n = 2 the third live match is taken.
            if (count++ == n) {
                found = i;
                break;
            }
        }
    }
    SetInstance(result, found);
}

ZARNITH_ROUTINE(F_InstanceExists) {
    bool exists = false;
    // A missing or undefined argument answers false here, before any conversion to a number could
    // turn it into an object index.
    if (argc > 0 && RValue_Kind(args[0]) != eRValueKind_undefined) {
        SInstanceIterator it;
        for (it.Init(ArgInt(argc, args, 0), self, other, false); CInstance* i = it.Current(); it.Next()) {
            if (IsLiveInstance(i)) {
                exists = true;
                break;
            }
        }
    }
    SetNumber(result, exists ? 1 : 0);
}

ZARNITH_ROUTINE(F_InstanceNumber) {
    const std::int32_t obj = ArgInt(argc, args, 0);
    // Self and other stand for one instance at most, so the count is 1 or 0 from the live test,
    // which also covers a null pointer. Other values go to the counting command.
    if (obj == -1 || obj == -2) {
        SetNumber(result, IsLiveInstance(obj == -1 ? self : other) ? 1 : 0);
        return;
    }
    SetNumber(result, Command_InstanceNumber(obj));
}

// The null last argument stands where the list variant passes its results collection; here only
// the returned instance is used.
ZARNITH_ROUTINE(F_InstancePosition) {
    SetInstance(result, Command_InstancePosition(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1),
                                                 ArgInt(argc, args, 2), nullptr));
}

// Registered with four arguments, reads five: ordered only when it was passed.
ZARNITH_ROUTINE(F_InstancePositionList) {
    const float x = ArgFloat(argc, args, 0), y = ArgFloat(argc, args, 1);
    // ListForm is given the position of the list argument (3) and the query point, while the
    // lambda supplies the query itself. The same command as the single-result form runs, but fills
    // found, and its return value is dropped.
    ListForm(result, argc, args, 3, x, y,
             [&](SQueryResults* found) { Command_InstancePosition(x, y, ArgInt(argc, args, 2), found); });
}

ZARNITH_ROUTINE(F_InstanceNearest) {
    SetInstance(result, Command_InstanceNearest(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgInt(argc, args, 2)));
}

ZARNITH_ROUTINE(F_InstanceFurthest) {
    SetInstance(result,
                Command_InstanceFurthest(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgInt(argc, args, 2)));
}

ZARNITH_ROUTINE(F_InstancePlace) {
    SetInstance(result, Command_InstancePlace(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1),
                                              ArgInt(argc, args, 2), nullptr));
}

ZARNITH_ROUTINE(F_InstancePlaceList) {
    const float x = ArgFloat(argc, args, 0), y = ArgFloat(argc, args, 1);
    ListForm(result, argc, args, 3, x, y,
             [&](SQueryResults* found) { Command_InstancePlace(self, x, y, ArgInt(argc, args, 2), found); });
}

ZARNITH_ROUTINE(F_InstanceIdGet) {
    std::int32_t n = ArgInt(argc, args, 0);
    // Walks the room's active list from its head, so the cost grows with n. Without a room, with a
    // negative n, or past the end of the list the answer is -4. Unlike F_InstanceFind it applies
    // no live test, so the two can number instances differently.
    CInstance* i = Run_Room && n >= 0 ? Run_Room->m_pActiveFirst : nullptr;
    for (; i && n > 0; --n) i = i->m_pNext;
    SetNumber(result, i ? i->i_id : -4);
}

ZARNITH_ROUTINE(F_PositionEmpty) {
    // The command reports occupation, so the answer is inverted. The -3 puts no limit on the
    // object.
    SetNumber(result, Command_PositionOccupied(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), -3) ? 0 : 1);
}

ZARNITH_ROUTINE(F_PositionMeeting) {
    const float x = ArgFloat(argc, args, 0), y = ArgFloat(argc, args, 1);
    // Self and other become ids up front because the search callback below sees only the number in
    // its Search record, not the two pointers.
    const std::int32_t obj = ResolveSelfOther(ArgInt(argc, args, 2), self, other);
    bool meets = false;
    CObject* type = nullptr;
    // The query preparation picks the route: 1 searches the collision tree here, 2 hands the
    // question to Command_PositionOccupied, and any other value leaves the answer false.
    const std::int32_t method = Collision_PrepareQuery(obj, &type);
    if (method == 1 && Run_Room) {
        // Waiting tree updates go in before the search, since the tree would otherwise be asked
        // about outdated rectangles. The tree pointer is tested only after this call.
        Collision_FlushTreeUpdates();
        if (g_Collision.m_pTree) {
            float qx = x, qy = y;
            // With integer collisions on, the tree is searched at whole coordinates: (10.7, 5.2)
            // becomes (10, 5). The exact point test in the callback still gets the untruncated x
            // and y.
            if (g_InstanceSettings.integerCollisions) {
                qx = std::trunc(qx);
                qy = std::trunc(qy);
            }
            // The callback captures nothing, so its inputs and its answer travel through this
            // record by way of the user pointer. The record lives on the stack, which is enough
            // because the search finishes before the block ends.
            struct Search {
                float x, y;
                std::int32_t obj;
                bool meets;
            } search{x, y, obj, false};
            // The search rectangle has no area: both corners are the query point, so the tree
            // offers only candidates whose stored rectangle touches it.
            g_Collision.m_pTree->Search(
                RTree::Rect{qx, qy, qx, qy},
                [](CInstance* candidate, void* user) {
                    // Returning true asks the tree for the next candidate and returning false ends
                    // the search. The first hit is enough, so later candidates are not tested.
                    Search& s = *static_cast<Search*>(user);
                    if (!IsLiveInstance(candidate)) return true;
                    // Values from 100000 up are compared with instance ids, smaller ones with
                    // object types, and -3 accepts every candidate. So 100005 matches one
                    // particular instance, while 7 matches whatever Instance_IsOfObject accepts
                    // for object 7.
                    const bool matches = s.obj >= 100000 ? candidate->i_id == s.obj
                                                         : s.obj == -3 || Instance_IsOfObject(candidate, s.obj);
                    if (!matches || !candidate->CollidePoint(s.x, s.y, true)) return true;
                    s.meets = true;
                    return false;
                },
                &search);
            meets = search.meets;
        }
    } else if (method == 2) {
        meets = Command_PositionOccupied(x, y, obj);
    }
    SetBool(result, meets);
}

// The optional fifth argument of the creation builtins: a struct whose members the new instance
// takes before its Create event.
QVObjectBase* CreateVariables(int argc, RValue* args) {
    // Fewer than five arguments means no struct was given, which is valid and yields null. A fifth
    // argument of another kind raises an error. The creation routines call this first, so the
    // check comes before an instance is made.
    if (argc < 5) return nullptr;
    const RValue& v = args[4];
    if (RValue_Kind(v) == eRValueKind_object && v.pObj && v.pObj->m_kind == OBJECT_KIND_STRUCT) return v.pObj;
    Error_Raise("argument 5 needs to be a struct");
    return nullptr;
}

// Unlike SetInstance, a failed creation is also written as an instance reference, holding noneId.
// The depth form passes -1 and the layer form -4, so scripts see different failure values from the
// two.
void SetCreated(RValue& result, CInstance* instance, std::int32_t noneId) {
    RValue_MakeUndefined(&result);
    result = InstanceRef(instance ? instance->i_id : noneId);
}

ZARNITH_ROUTINE(F_InstanceCreateDepth) {
    QVObjectBase* variables = CreateVariables(argc, args);
    // The command takes the object first and the depth last, whereas the script passes x, y,
    // depth, object.
    CInstance* made = Command_InstanceCreateDepth(ArgInt(argc, args, 3), ArgFloat(argc, args, 0), ArgFloat(argc, args, 1),
                                                  ArgInt(argc, args, 2), nullptr, variables);
    SetCreated(result, made, -1);
}

ZARNITH_ROUTINE(F_InstanceCreateLayer) {
    QVObjectBase* variables = CreateVariables(argc, args);
    const std::int32_t obj = ArgInt(argc, args, 3);
    const float x = ArgFloat(argc, args, 0), y = ArgFloat(argc, args, 1);
    CInstance* made = nullptr;
    // The type of the third argument chooses the lookup: a string is a layer name, anything else
    // is read as a numeric layer id. The argc test keeps args[2] from being read when it was not
    // passed.
    if (argc > 2 && RValue_Kind(args[2]) == eRValueKind_string)
        made = Command_InstanceCreateLayerName(obj, x, y, ArgText(argc, args, 2, ""), nullptr, variables);
    else
        made = Command_InstanceCreateLayerId(obj, x, y, ArgInt(argc, args, 2), nullptr, variables);
    SetCreated(result, made, -4);
}

ZARNITH_ROUTINE(F_InstanceCopy) {
    // The failure answer is written first, so the early return without a room or a usable self
    // leaves -1.
    SetNumber(result, -1);
    if (!Run_Room || !Query_SelfInstance(self)) return;
    // The new id is one above the last one handed out and is stored back at once, so an instance
    // created by the events below gets a later number. With 100041 as the last id, the copy
    // becomes 100042.
    const std::int32_t id = Room_LastInstanceID() + 1;
    Room_SetLastInstanceID(id);
    auto* copy = new CInstance(self->i_x, self->i_y, id, self->i_objectindex, false);
    copy->CopyFrom(self, true);
    // The id is set again after CopyFrom so that the copy keeps its own whatever was copied. The
    // layer flag is cleared before the room receives the instance, because the source's layer
    // membership does not carry over to the copy.
    copy->i_id = id;
    copy->m_Instflags &= ~eInstanceFlag_OnLayer;
    Run_Room->AddInstance(copy);
    if (ArgBool(argc, args, 0)) {
        // The copy is already in the room when its events run, Pre-Create before Create, with the
        // copy as both self and other. The created flag follows only after both.
        Instance_PerformEvent(copy, copy, eEvent_PreCreate, 0);
        Instance_PerformEvent(copy, copy, eEvent_Create, 0);
        copy->m_Instflags |= eInstanceFlag_Created;
    }
    SetInstance(result, copy);
}

ZARNITH_ROUTINE(F_InstanceChange) {
    // The kind is tested before m_pObject because only instances have instance fields. An error is
    // raised when the object type is managed and the rollback gate is locked, with the gate's own
    // reason in the text.
    if (self && self->m_kind == OBJECT_KIND_INSTANCE && self->m_pObject &&
        (self->m_pObject->m_flags & eObjectFlag_Managed) && RollbackGate_Locked())
        Error_Raise("Unable to change managed object: %s", g_RollbackGate.reason);
    Command_InstanceChange(self, ArgInt(argc, args, 0), ArgBool(argc, args, 1));
}

ZARNITH_ROUTINE(F_InstanceDestroy) {
    // Without arguments the target is -1, the caller itself, and the destroy event runs. Passing
    // false as the second argument suppresses the event.
    Instance_DestroyTarget(self, other, argc >= 1 ? ArgInt(argc, args, 0) : -1, argc >= 2 ? ArgBool(argc, args, 1) : true,
                           false);
}

ZARNITH_ROUTINE(F_PositionDestroy) {
    Command_PositionDestroy(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1));
}

ZARNITH_ROUTINE(F_PositionChange) {
    Command_PositionChange(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgInt(argc, args, 2), ArgBool(argc, args, 3));
}

ZARNITH_ROUTINE(F_DeactivateAll) {
    // Self goes along so that the notme argument has an instance to spare.
    Instance_DeactivateAll(self, ArgBool(argc, args, 0));
}

ZARNITH_ROUTINE(F_DeactivateObject) {
    Instance_DeactivateObject(ArgInt(argc, args, 0), self, other);
}

ZARNITH_ROUTINE(F_DeactivateRegion) {
    Instance_DeactivateRegion(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                              ArgFloat(argc, args, 3), ArgBool(argc, args, 4), ArgBool(argc, args, 5), self);
}

ZARNITH_ROUTINE(F_ActivateAll) { Instance_ActivateAll(); }

ZARNITH_ROUTINE(F_ActivateObject) {
    Instance_ActivateObject(ArgInt(argc, args, 0), self, other);
}

ZARNITH_ROUTINE(F_ActivateRegion) {
    Instance_ActivateRegion(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                            ArgFloat(argc, args, 3), ArgBool(argc, args, 4));
}

// Each row holds the script name, the routine, the argument count and a help text. A count of -1
// marks a variable number, as for instance_destroy. Optional trailing arguments are not counted:
// the creation builtins are listed with 4 although CreateVariables reads a fifth, so the routines
// check argc themselves.
constexpr SFunctionRow kInstanceBuiltins[] = {
    {"instance_find", F_InstanceFind, 2, "object, n → instance or noone"},
    {"instance_exists", F_InstanceExists, 1, "object or instance → true or false"},
    {"instance_number", F_InstanceNumber, 1, "object → count"},
    {"instance_position", F_InstancePosition, 3, "x, y, object → instance or noone"},
    {"instance_position_list", F_InstancePositionList, 4, "x, y, object, list, ordered → count"},
    {"instance_nearest", F_InstanceNearest, 3, "x, y, object → instance or noone"},
    {"instance_furthest", F_InstanceFurthest, 3, "x, y, object → instance or noone"},
    {"instance_place", F_InstancePlace, 3, "x, y, object → instance or noone"},
    {"instance_place_list", F_InstancePlaceList, 5, "x, y, object, list, ordered → count"},
    {"instance_create_depth", F_InstanceCreateDepth, 4, "x, y, depth, object, [struct] → instance id"},
    {"instance_create_layer", F_InstanceCreateLayer, 4, "x, y, layer, object, [struct] → instance id"},
    {"instance_copy", F_InstanceCopy, 1, "perf → instance id"},
    {"instance_change", F_InstanceChange, 2, "object, perf"},
    {"instance_destroy", F_InstanceDestroy, -1, "[instance], [execute destroy event]"},
    {"position_empty", F_PositionEmpty, 2, "x, y → true or false"},
    {"position_meeting", F_PositionMeeting, 3, "x, y, object → true or false"},
    {"position_destroy", F_PositionDestroy, 2, "x, y"},
    {"position_change", F_PositionChange, 4, "x, y, object, perf"},
    {"instance_id_get", F_InstanceIdGet, 1, "n → instance id"},
    {"instance_deactivate_all", F_DeactivateAll, 1, "notme"},
    {"instance_deactivate_object", F_DeactivateObject, 1, "object or instance"},
    {"instance_deactivate_region", F_DeactivateRegion, 6, "left, top, width, height, inside, notme"},
    {"instance_activate_all", F_ActivateAll, 0, ""},
    {"instance_activate_object", F_ActivateObject, 1, "object or instance"},
    {"instance_activate_region", F_ActivateRegion, 5, "left, top, width, height, inside"},
};

}  // namespace

void Instance_InitFunctions() { Function_AddTable(kInstanceBuiltins); }
