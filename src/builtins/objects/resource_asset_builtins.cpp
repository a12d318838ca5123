// Object types, paths, time-lines and rooms edited and queried by index. Missing assets give
// the builtin's default; only creation, deletion and copying raise.
#include <cstdint>

#include "game_builtins_support.h"
#include "resource_builtins_support.h"
#include "zarnith/objects/instance.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/library/math_builtins.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/objects/path.h"
#include "zarnith/objects/timeline.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/object.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/script_ref.h"

namespace {


// The deletions: a missing asset raises and answers 0.
void DeleteOrRaise(RValue& result, std::int32_t index, bool (*exists)(std::int32_t), bool (*remove)(std::int32_t),
                   const char* message) {
    // The existence test and the removal arrive as a pair from the caller, such as Path_Exists
    // with Path_Delete, so one body serves objects, paths and time-lines. remove is reached only
    // for an index that exists accepted.
    if (!exists(index)) {
        // The message goes through "%s" so that a percent sign in it would be printed and not read
        // as a format.
        Error_Raise("%s", message);
        SetNumber(result, 0);
        return;
    }
    // An asset that exists can still answer 0: the number is what remove reports, turned into 1 or
    // 0.
    SetNumber(result, remove(index) ? 1 : 0);
}

// Object types.

ZARNITH_ROUTINE(F_ObjectExists) { SetNumber(result, Object_Exists(ArgInt(argc, args, 0)) ? 1 : 0); }
ZARNITH_ROUTINE(F_ObjectGetName) { SetText(result, Object_GetName(ArgInt(argc, args, 0))); }

// A missing type gives -1. A type whose m_spriteIndex is itself -1 gives the same number, so only
// object_exists tells the two apart.
ZARNITH_ROUTINE(F_ObjectGetSprite) {
    const CObject* o = Object_Find(ArgInt(argc, args, 0));
    SetNumber(result, o ? o->m_spriteIndex : -1);
}
ZARNITH_ROUTINE(F_ObjectGetMask) {
    const CObject* o = Object_Find(ArgInt(argc, args, 0));
    SetNumber(result, o ? o->m_maskIndex : -1);
}
// Here -1 has two meanings: the type is missing, or it has no parent, since LinkParent stores -1
// when a type is detached.
ZARNITH_ROUTINE(F_ObjectGetParent) {
    const CObject* o = Object_Find(ArgInt(argc, args, 0));
    SetNumber(result, o ? o->m_parentIndex : -1);
}

// Shared body of the three flag getters. The && binds tighter than the ?:, so a missing type takes
// the 0 branch before m_flags is touched.
void GetFlag(RValue& result, int argc, RValue* args, std::uint32_t flag) {
    const CObject* o = Object_Find(ArgInt(argc, args, 0));
    SetNumber(result, o && (o->m_flags & flag) ? 1 : 0);
}
ZARNITH_ROUTINE(F_ObjectGetSolid) { GetFlag(result, argc, args, eObjectFlag_Solid); }
ZARNITH_ROUTINE(F_ObjectGetVisible) { GetFlag(result, argc, args, eObjectFlag_Visible); }
ZARNITH_ROUTINE(F_ObjectGetPersistent) { GetFlag(result, argc, args, eObjectFlag_Persistent); }
// Physics use is a field of its own and not a bit in m_flags, so this getter can't go through
// GetFlag.
ZARNITH_ROUTINE(F_ObjectGetPhysics) {
    const CObject* o = Object_Find(ArgInt(argc, args, 0));
    SetNumber(result, o && o->m_usesPhysics ? 1 : 0);
}

// Climbs from the type through m_parentIndex, one lookup per step. With 5 under 3 and 3 under 1,
// asking for (5, 1) compares 3 with 1, moves to type 3, then compares 1 with 1 and answers 1. The
// starting index itself is not compared, so a type is not its own ancestor unless the parents
// loop.
ZARNITH_ROUTINE(F_ObjectIsAncestor) {
    const std::int32_t ancestor = ArgInt(argc, args, 1);
    const CObject* o = Object_Find(ArgInt(argc, args, 0));
    // Bounded like the type's own ancestry walk, in case parents were made into a loop.
    for (int steps = 0; o && steps < 100000; ++steps) {
        // The index is compared before it is looked up, so a match doesn't depend on the ancestor
        // still being found.
        if (o->m_parentIndex == ancestor) {
            SetNumber(result, 1);
            return;
        }
        // A parent index that finds no type makes o null, which ends the loop and leads to the 0
        // below.
        o = Object_Find(o->m_parentIndex);
    }
    SetNumber(result, 0);
}

// A missing type is ignored without an error, and the sprite index is stored as given, with no
// test that such a sprite exists. Result is not written, as in the other setters here.
ZARNITH_ROUTINE(F_ObjectSetSprite) {
    if (CObject* o = Object_Find(ArgInt(argc, args, 0))) o->m_spriteIndex = ArgInt(argc, args, 1);
}
ZARNITH_ROUTINE(F_ObjectSetMask) {
    if (CObject* o = Object_Find(ArgInt(argc, args, 0))) o->m_maskIndex = ArgInt(argc, args, 1);
}

// Shared body of the three flag setters, the counterpart of GetFlag. Only the bit or bits in flag
// change; the mask with ~flag keeps the others as they were.
void SetFlag(int argc, RValue* args, std::uint32_t flag) {
    CObject* o = Object_Find(ArgInt(argc, args, 0));
    if (!o) return;
    if (ArgBool(argc, args, 1)) o->m_flags |= flag;
    else o->m_flags &= ~flag;
}
ZARNITH_ROUTINE(F_ObjectSetSolid) { SetFlag(argc, args, eObjectFlag_Solid); }
ZARNITH_ROUTINE(F_ObjectSetVisible) { SetFlag(argc, args, eObjectFlag_Visible); }
ZARNITH_ROUTINE(F_ObjectSetPersistent) { SetFlag(argc, args, eObjectFlag_Persistent); }

// The parent link and the parent's list of children follow the index.
void LinkParent(CObject* child, std::int32_t parentIndex) {
    // The child leaves its old parent's list first, while m_pParent still points there. Otherwise
    // the old parent would go on listing a child that no longer names it. The list is keyed by the
    // child's own index.
    if (child->m_pParent) child->m_pParent->m_children.Delete(child->m_index);
    child->m_pParent = nullptr;
    // The index is stored even when no parent is found below; m_pParent then stays null. So
    // m_parentIndex alone doesn't prove that there is a linked parent.
    child->m_parentIndex = parentIndex;
    // Only indices from 0 to 999999 are looked up. Anything else, such as the -1 used for
    // detaching, leaves the child without a parent pointer.
    if (parentIndex < 0 || parentIndex >= 1000000) return;
    if (CObject* parent = Object_Find(parentIndex)) {
        // The pointer up and the entry in the parent's list are set together, and the unlinking at
        // the top relies on that: whoever is in m_pParent holds this child under m_index.
        child->m_pParent = parent;
        parent->m_children.Insert(child->m_index, child);
    }
}

// Works in a fixed order: inherited events come out, the new parent is checked, the link changes,
// the event lists are rebuilt, and on leaving the scope the inherited events are put back.
ZARNITH_ROUTINE(F_ObjectSetParent) {
    const std::int32_t c = ArgInt(argc, args, 0);
    const std::int32_t p = ArgInt(argc, args, 1);
    CObject* child = Object_Find(c);
    // A type named as its own parent, or a missing child, ends the call silently. This stands
    // before the guard is made, so the events are not touched at all in these cases.
    if (c == p || !child) return;
    // The events come back from whatever parent chain stands at the end, raise or not.
    struct SReinherit {
        CObject* child;
        // As a destructor this runs on each way out below: after detaching, after either raise and
        // after a normal relink. An exit added later is covered too, as long as it comes after the
        // guard.
        ~SReinherit() { child->InheritEvents(); }
    } reinherit{child};
    // This has to happen before the link changes, so that events taken from the old parent chain
    // don't stay in the type beside those of the new one.
    child->RemoveInheritedEvents();
    // Every negative index means "no parent" and is stored as -1, so passing -4 makes
    // object_get_parent answer -1 afterwards.
    if (p < 0) {
        LinkParent(child, -1);
        return;
    }
    CObject* parent = Object_Find(p);
    if (!parent) {
        Error_Raise("Setting a non-existing parent.");
        return;
    }
    // The test asks whether the wanted parent already sits below the child. With 3 under 1, the
    // call (1, 3) finds that 3 descends from 1 and raises. LinkParent has not run yet at this
    // point, so the old link stays and the guard inherits from the old chain again.
    if (parent->IsDescendantOf(c)) {
        Error_Raise("Creating a cycle in the parent relation.");
        return;
    }
    LinkParent(child, p);
    Object_BuildEventLists();
}

ZARNITH_ROUTINE(F_ObjectAdd) { SetNumber(result, Object_AddInternal()); }

// Passing Object_Exists and Object_Delete as plain functions leaves the message as the only part
// of the deletion that is special to objects.
ZARNITH_ROUTINE(F_ObjectDelete) {
    DeleteOrRaise(result, ArgInt(argc, args, 0), Object_Exists, Object_Delete, "Trying to delete non-existing object.");
}

ZARNITH_ROUTINE(F_ObjectEventClear) {
    CObject* o = Object_Find(ArgInt(argc, args, 0));
    // If FindOwnEvent finds nothing for this pair of event type and event number, the call ends
    // before the costlier rebuild of the lists.
    if (!o || !o->FindOwnEvent(ArgInt(argc, args, 1), ArgInt(argc, args, 2))) return;
    // Clearing leaves the event in the type's table (games rely on it still running); only
    // the per-event lists are rebuilt.
    Object_BuildEventLists();
}

// Kept as a callable name that only prints a console line; the arguments are not read and result
// is not written.
ZARNITH_ROUTINE(F_ObjectEventAdd) {
    MAIN_CONSOLE("object_event_add :: deprecated function\n");
}

// Paths.

CPath* PathArg(int argc, RValue* args) { return Path_Find(ArgInt(argc, args, 0)); }

ZARNITH_ROUTINE(F_PathExists) { SetNumber(result, Path_Exists(ArgInt(argc, args, 0)) ? 1 : 0); }
ZARNITH_ROUTINE(F_PathGetName) { SetText(result, Path_GetName(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_PathGetLength) {
    const CPath* p = PathArg(argc, args);
    SetNumber(result, p ? p->GetLength() : -1);
}
ZARNITH_ROUTINE(F_PathGetKind) {
    const CPath* p = PathArg(argc, args);
    SetNumber(result, p ? p->GetKind() : -1);
}
// The truth getter gives 0 for a missing path where the number getters beside it give -1, so a
// missing path reads the same as an open one.
ZARNITH_ROUTINE(F_PathGetClosed) {
    const CPath* p = PathArg(argc, args);
    SetNumber(result, p && p->IsClosed() ? 1 : 0);
}
ZARNITH_ROUTINE(F_PathGetPrecision) {
    const CPath* p = PathArg(argc, args);
    SetNumber(result, p ? p->GetPrecision() : -1);
}
// With -1 for a missing path, a count of 0 is left to mean a path that exists and has no points.
ZARNITH_ROUTINE(F_PathGetNumber) {
    const CPath* p = PathArg(argc, args);
    SetNumber(result, p ? p->GetPointCount() : -1);
}

// Picks the value at compile time. Each of the two templates below is instantiated three times in
// kPathBuiltins, once per field, so the lookup and the missing-path answer are written only once
// for each.
enum class ePointField { X, Y, Speed };
// Reads a point by its number in the path, while F_PathGetAt reads a place along the path. The
// answer for a missing path, -1, can also be a real coordinate, so scripts that must know use
// path_exists.
template <ePointField F>
ZARNITH_ROUTINE(F_PathGetPoint) {
    const CPath* p = PathArg(argc, args);
    if (!p) {
        SetNumber(result, -1);
        return;
    }
    // The point number is handed on as given; what an out-of-range number yields is decided by
    // GetPoint. The point is held by value, so nothing here can alter the path.
    const SPathPoint point = p->GetPoint(ArgInt(argc, args, 1));
    SetNumber(result, F == ePointField::X ? point.x : F == ePointField::Y ? point.y : point.speed);
}
// Takes a position and not a point number; the table gives its range as 0 to 1. Only the getter
// for the chosen field is called.
template <ePointField F>
ZARNITH_ROUTINE(F_PathGetAt) {
    const CPath* p = PathArg(argc, args);
    if (!p) {
        SetNumber(result, -1);
        return;
    }
    const float t = ArgFloat(argc, args, 1);
    SetNumber(result, F == ePointField::X ? p->GetX(t) : F == ePointField::Y ? p->GetY(t) : p->GetSpeed(t));
}

// This and the following path setters share one pattern: look the path up, do nothing when it is
// missing, and pass the arguments straight to the path's own method, which holds any range rules.
ZARNITH_ROUTINE(F_PathSetKind) {
    if (CPath* p = PathArg(argc, args)) p->SetKind(ArgInt(argc, args, 1));
}
ZARNITH_ROUTINE(F_PathSetClosed) {
    if (CPath* p = PathArg(argc, args)) p->SetClosed(ArgBool(argc, args, 1));
}
ZARNITH_ROUTINE(F_PathSetPrecision) {
    if (CPath* p = PathArg(argc, args)) p->SetPrecision(ArgInt(argc, args, 1));
}
ZARNITH_ROUTINE(F_PathAddPoint) {
    if (CPath* p = PathArg(argc, args))
        p->AddPoint(ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), ArgFloat(argc, args, 3));
}
// The point number takes argument 1, so x, y and speed each sit one place later than in
// path_add_point: 2, 3 and 4 in place of 1, 2 and 3. F_PathChangePoint uses the same layout.
ZARNITH_ROUTINE(F_PathInsertPoint) {
    if (CPath* p = PathArg(argc, args))
        p->InsertPoint(ArgInt(argc, args, 1), ArgFloat(argc, args, 2), ArgFloat(argc, args, 3), ArgFloat(argc, args, 4));
}
ZARNITH_ROUTINE(F_PathChangePoint) {
    if (CPath* p = PathArg(argc, args))
        p->ChangePoint(ArgInt(argc, args, 1), ArgFloat(argc, args, 2), ArgFloat(argc, args, 3), ArgFloat(argc, args, 4));
}
ZARNITH_ROUTINE(F_PathDeletePoint) {
    if (CPath* p = PathArg(argc, args)) p->DeletePoint(ArgInt(argc, args, 1));
}
ZARNITH_ROUTINE(F_PathClearPoints) {
    if (CPath* p = PathArg(argc, args)) p->Clear();
}
ZARNITH_ROUTINE(F_PathReverse) {
    if (CPath* p = PathArg(argc, args)) p->Reverse();
}
ZARNITH_ROUTINE(F_PathMirror) {
    if (CPath* p = PathArg(argc, args)) p->Mirror();
}
ZARNITH_ROUTINE(F_PathFlip) {
    if (CPath* p = PathArg(argc, args)) p->Flip();
}
ZARNITH_ROUTINE(F_PathRotate) {
    if (CPath* p = PathArg(argc, args)) p->Rotate(ArgFloat(argc, args, 1));
}
ZARNITH_ROUTINE(F_PathRescale) {
    if (CPath* p = PathArg(argc, args)) p->Scale(ArgFloat(argc, args, 1), ArgFloat(argc, args, 2));
}
ZARNITH_ROUTINE(F_PathShift) {
    if (CPath* p = PathArg(argc, args)) p->Shift(ArgFloat(argc, args, 1), ArgFloat(argc, args, 2));
}

ZARNITH_ROUTINE(F_PathAppend) {
    CPath* destination = PathArg(argc, args);
    // PathArg reads only argument 0, so the second path needs its own lookup.
    const CPath* source = Path_Find(ArgInt(argc, args, 1));
    // The destination is tested first, so when both paths are missing the message speaks of the
    // destination. Both must exist before Append is called.
    if (!destination) {
        Error_Raise("Appending to non-existing path.");
        return;
    }
    if (!source) {
        Error_Raise("Appending a non-existing path.");
        return;
    }
    destination->Append(source);
}

// Argument 0 is the destination and argument 1 the source. Unlike path_append, one message covers
// whatever made Path_Assign report failure.
ZARNITH_ROUTINE(F_PathAssign) {
    if (!Path_Assign(ArgInt(argc, args, 0), ArgInt(argc, args, 1))) Error_Raise("Error assigning a path.");
}

ZARNITH_ROUTINE(F_PathAdd) { SetNumber(result, Path_Add()); }

// Path_Duplicate is reached only with an index that exists. Otherwise the raise marks the failure
// and the result is set to 0.
ZARNITH_ROUTINE(F_PathDuplicate) {
    const std::int32_t index = ArgInt(argc, args, 0);
    if (!Path_Exists(index)) {
        Error_Raise("Trying to duplicate non-existing path.");
        SetNumber(result, 0);
        return;
    }
    SetNumber(result, Path_Duplicate(index));
}

ZARNITH_ROUTINE(F_PathDelete) {
    DeleteOrRaise(result, ArgInt(argc, args, 0), Path_Exists, Path_Delete, "Trying to delete non-existing path.");
}

// Time-lines.

CTimeLine* TimeLineArg(int argc, RValue* args) { return TimeLine_Find(ArgInt(argc, args, 0)); }

ZARNITH_ROUTINE(F_TimeLineExists) { SetNumber(result, TimeLine_Exists(ArgInt(argc, args, 0)) ? 1 : 0); }
ZARNITH_ROUTINE(F_TimeLineGetName) { SetText(result, TimeLine_GetName(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_TimeLineAdd) { SetNumber(result, TimeLine_Add()); }

ZARNITH_ROUTINE(F_TimeLineDelete) {
    DeleteOrRaise(result, ArgInt(argc, args, 0), TimeLine_Exists, TimeLine_Delete,
                  "Trying to delete non-existing timeline.");
}

// Works on the time-line object that was found, not on its place in the table, which is what
// timeline_delete is for.
ZARNITH_ROUTINE(F_TimeLineClear) {
    if (CTimeLine* t = TimeLineArg(argc, args)) t->Clear();
}
ZARNITH_ROUTINE(F_TimeLineMomentClear) {
    if (CTimeLine* t = TimeLineArg(argc, args)) t->RemoveMoment(ArgInt(argc, args, 1));
}

// Turns the third argument into a function index, then either replaces the moment at this step or
// inserts a new one.
ZARNITH_ROUTINE(F_TimeLineMomentAddScript) {
    CTimeLine* t = TimeLineArg(argc, args);
    if (!t) return;
    const std::int32_t step = ArgInt(argc, args, 1);
    // This -1 remains when the value is callable but is not a script reference, because no index
    // can be read from such a value. The moment is still written, with -1 as its function.
    std::int32_t function = -1;
    // The count is tested before args[2] is touched. A callable value goes through the object
    // test, and only a value that is not callable, or an absent one, is read as a plain number.
    if (argc > 2 && JS_IsCallable(&args[2])) {
        if (RValue_Kind(args[2]) == eRValueKind_object && args[2].pObj &&
            args[2].pObj->m_kind == OBJECT_KIND_SCRIPTREF)
            function = Method_GetIndex(static_cast<CScriptRef*>(args[2].pObj));
    } else {
        function = ArgInt(argc, args, 2);
    }
    // Keeps one moment per step. Adding twice at step 30 inserts the first time; the second time
    // FindMoment finds it and only the function is replaced, so the moment count doesn't grow.
    if (t->FindMoment(step) >= 0) t->SetScriptMoment(step, function);
    else t->InsertScriptMoment(step, function);
}

ZARNITH_ROUTINE(F_TimeLineMomentAdd) {
    MAIN_CONSOLE("timeline_moment_add :: deprecated function\n");
}

ZARNITH_ROUTINE(F_TimeLineSize) {
    const CTimeLine* t = TimeLineArg(argc, args);
    SetNumber(result, t ? t->GetMomentCount() : -1);
}

// Takes the step of the last moment, which is the highest one only while moments are kept in step
// order. With moments at 0, 15 and 60 the count is 3, entry 2 is read and the answer is 60. An
// empty time-line gives 0 and a missing one -1.
ZARNITH_ROUTINE(F_TimeLineMaxMoment) {
    const CTimeLine* t = TimeLineArg(argc, args);
    if (!t) SetNumber(result, -1);
    else SetNumber(result, t->GetMomentCount() > 0 ? t->GetMomentStep(t->GetMomentCount() - 1) : 0);
}

// Rooms.

CRoom* RoomArg(int argc, RValue* args) { return Room_GetRoom(ArgInt(argc, args, 0)); }

// View numbers are tested unsigned: negative ones are outside 0-7 too.
CView* ViewArg(CRoom* room, int argc, RValue* args) {
    // As an unsigned value -1 becomes 4294967295, so the single comparison with 8 covers both ends
    // of the range.
    const auto view = static_cast<std::uint32_t>(ArgInt(argc, args, 1));
    // The room is tested before its array is addressed. The pointer leads into the room's own
    // m_views, so what the viewport and camera setters write through it changes the room directly;
    // null stands for a missing room or a bad view number.
    return room && view < 8 ? &room->m_views[view] : nullptr;
}

ZARNITH_ROUTINE(F_RoomExists) { SetNumber(result, Room_Exists(ArgInt(argc, args, 0)) ? 1 : 0); }
ZARNITH_ROUTINE(F_RoomGetName) { SetText(result, Room_Name(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_RoomAdd) { SetNumber(result, Room_Add()); }

ZARNITH_ROUTINE(F_RoomDuplicate) {
    // Room_Duplicate leaves the copy's cameras to the copy: no room end takes them.
    SetNumber(result, Room_Duplicate(ArgInt(argc, args, 0)));
}

// Destination first, source second, as in path_assign, with one message for any failure that
// Room_Assign reports.
ZARNITH_ROUTINE(F_RoomAssign) {
    if (!Room_Assign(ArgInt(argc, args, 0), ArgInt(argc, args, 1))) Error_Raise("Error assigning a room.");
}

// Stores the number as given, with no lower or upper limit applied here.
ZARNITH_ROUTINE(F_RoomSetWidth) {
    if (CRoom* r = RoomArg(argc, args)) r->m_width = ArgInt(argc, args, 1);
}
ZARNITH_ROUTINE(F_RoomSetHeight) {
    if (CRoom* r = RoomArg(argc, args)) r->m_height = ArgInt(argc, args, 1);
}
ZARNITH_ROUTINE(F_RoomSetCaption) {
    CRoom* r = RoomArg(argc, args);
    // A call without the text argument must stop here, or the default "" would replace the caption
    // the room already has.
    if (!r || argc < 2) return;
    const char* text = ArgText(argc, args, 1, "");
    r->m_caption = text ? text : "";
    // An empty text still counts as a caption; only a null text clears the flag, and m_caption is
    // then set to "" as well.
    r->m_hasCaption = text != nullptr;
}
ZARNITH_ROUTINE(F_RoomSetPersistent) {
    if (CRoom* r = RoomArg(argc, args)) r->m_persistent = ArgBool(argc, args, 1);
}
ZARNITH_ROUTINE(F_RoomSetBackgroundColour) {
    CRoom* r = RoomArg(argc, args);
    if (!r) return;
    // The cast keeps all 32 bits, so a colour that arrives as a negative number is stored with the
    // same bit pattern.
    r->m_colour = static_cast<std::uint32_t>(ArgInt(argc, args, 1));
    r->m_showColour = ArgBool(argc, args, 2);
}
// This is the switch for the room as a whole. The visible field that room_set_viewport writes
// belongs to a single view.
ZARNITH_ROUTINE(F_RoomSetViewEnabled) {
    if (CRoom* r = RoomArg(argc, args)) r->m_enableViews = ArgBool(argc, args, 1);
}

ZARNITH_ROUTINE(F_RoomSetViewport) {
    CView* v = ViewArg(RoomArg(argc, args), argc, args);
    if (!v) return;
    // All five fields are overwritten on each call, so a script that wants to change only one has
    // to pass the present values of the others.
    v->visible = ArgBool(argc, args, 2);
    v->portX = ArgInt(argc, args, 3);
    v->portY = ArgInt(argc, args, 4);
    v->portWidth = ArgInt(argc, args, 5);
    v->portHeight = ArgInt(argc, args, 6);
}

// Answers with five numbers in the order visible, x, y, width, height, which is the order of
// arguments 2 to 6 of room_set_viewport.
ZARNITH_ROUTINE(F_RoomGetViewport) {
    // The array is made before the view is looked up, so the script gets an array even for a
    // missing room. It then holds five zeros, since each value below falls back to 0 without a
    // view.
    Resource_MakeArray(result);
    const CView* v = ViewArg(RoomArg(argc, args), argc, args);
    const double values[5] = {v && v->visible ? 1.0 : 0.0, v ? double(v->portX) : 0.0, v ? double(v->portY) : 0.0,
                              v ? double(v->portWidth) : 0.0, v ? double(v->portHeight) : 0.0};
    for (double value : values) Resource_Append(result, RValue_Number(value));
}

ZARNITH_ROUTINE(F_RoomGetCamera) {
    const CView* v = ViewArg(RoomArg(argc, args), argc, args);
    SetNumber(result, v ? v->cameraId : -1);
}
ZARNITH_ROUTINE(F_RoomSetCamera) {
    // The id is stored without asking whether such a camera exists.
    if (CView* v = ViewArg(RoomArg(argc, args), argc, args)) v->cameraId = ArgInt(argc, args, 2);
}

ZARNITH_ROUTINE(F_RoomInstanceAdd) {
    CRoom* r = RoomArg(argc, args);
    // The arguments run x, y, object after the room index. A missing room gives the id -1 and no
    // error.
    const std::int32_t id =
        r ? r->AddStoredInstance(ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), ArgInt(argc, args, 3)) : -1;
    // The old content of result is let go first, because the next call writes the kind and the
    // bits directly.
    RValue_MakeUndefined(&result);
    // The id is widened to 64 bits and lies in the low half, below the constant's bits: 100001, or
    // 0x186A1, becomes 0x7FF80000000186A1. An id of -1 already has every bit set, so the OR leaves
    // it at -1.
    RValue_SetRaw(result, eRValueKind_ref, static_cast<std::int64_t>(id) | static_cast<std::int64_t>(0x7FF8000000000000ll));
}

ZARNITH_ROUTINE(F_RoomInstanceClear) {
    if (CRoom* r = RoomArg(argc, args)) r->ClearStoredInstances();
}

// Each row holds the script name, the routine, the argument count and a signature text. The count
// is one more than the highest argument the routine reads: path_insert_point reads 0 to 4 and says
// 5. Keep the two in step when a routine gains an argument.
constexpr SFunctionRow kPathBuiltins[] = {
    {"path_exists", F_PathExists, 1, "index → true or false"},
    {"path_get_name", F_PathGetName, 1, "path → string"},
    {"path_get_length", F_PathGetLength, 1, "index → total length"},
    {"path_get_kind", F_PathGetKind, 1, "path → 0 straight or 1 smooth"},
    {"path_get_closed", F_PathGetClosed, 1, "index → true or false"},
    {"path_get_precision", F_PathGetPrecision, 1, "index → smoothing precision"},
    {"path_get_number", F_PathGetNumber, 1, "path → point count"},
    {"path_get_point_x", F_PathGetPoint<ePointField::X>, 2, "path, point → x"},
    {"path_get_point_y", F_PathGetPoint<ePointField::Y>, 2, "path, point → y"},
    {"path_get_point_speed", F_PathGetPoint<ePointField::Speed>, 2, "path, point → speed"},
    {"path_get_x", F_PathGetAt<ePointField::X>, 2, "path, position 0-1 → x"},
    {"path_get_y", F_PathGetAt<ePointField::Y>, 2, "path, position 0-1 → y"},
    {"path_get_speed", F_PathGetAt<ePointField::Speed>, 2, "path, position 0-1 → speed"},
    {"path_set_kind", F_PathSetKind, 2, "index, kind"},
    {"path_set_closed", F_PathSetClosed, 2, "index, truth"},
    {"path_set_precision", F_PathSetPrecision, 2, "index, precision"},
    {"path_add_point", F_PathAddPoint, 4, "index, x, y, speed"},
    {"path_insert_point", F_PathInsertPoint, 5, "index, point, x, y, speed"},
    {"path_change_point", F_PathChangePoint, 5, "index, point, x, y, speed"},
    {"path_delete_point", F_PathDeletePoint, 2, "index, point"},
    {"path_clear_points", F_PathClearPoints, 1, "index"},
    {"path_reverse", F_PathReverse, 1, "index"},
    {"path_mirror", F_PathMirror, 1, "index"},
    {"path_flip", F_PathFlip, 1, "index"},
    {"path_rotate", F_PathRotate, 2, "index, angle in degrees"},
    {"path_rescale", F_PathRescale, 3, "index, x scale, y scale"},
    {"path_shift", F_PathShift, 3, "index, x shift, y shift"},
    {"path_append", F_PathAppend, 2, "destination, source"},
    {"path_assign", F_PathAssign, 2, "destination, source"},
    {"path_add", F_PathAdd, 0, "→ id"},
    {"path_duplicate", F_PathDuplicate, 1, "index → id"},
    {"path_delete", F_PathDelete, 1, "index → true or false"},
};

constexpr SFunctionRow kTimeLineBuiltins[] = {
    {"timeline_exists", F_TimeLineExists, 1, "index → true or false"},
    {"timeline_get_name", F_TimeLineGetName, 1, "index → string"},
    {"timeline_add", F_TimeLineAdd, 0, "→ id"},
    {"timeline_delete", F_TimeLineDelete, 1, "index → true or false"},
    {"timeline_clear", F_TimeLineClear, 1, "index"},
    {"timeline_moment_clear", F_TimeLineMomentClear, 2, "index, step"},
    {"timeline_moment_add_script", F_TimeLineMomentAddScript, 3, "index, step, function"},
    {"timeline_moment_add", F_TimeLineMomentAdd, 3, "3 arguments, not read"},
    {"timeline_size", F_TimeLineSize, 1, "timeline → moment count"},
    {"timeline_max_moment", F_TimeLineMaxMoment, 1, "timeline → step"},
};

constexpr SFunctionRow kObjectBuiltins[] = {
    {"object_exists", F_ObjectExists, 1, "index → true or false"},
    {"object_get_name", F_ObjectGetName, 1, "index → string"},
    {"object_get_sprite", F_ObjectGetSprite, 1, "index → sprite index"},
    {"object_get_mask", F_ObjectGetMask, 1, "index → mask sprite index"},
    {"object_get_parent", F_ObjectGetParent, 1, "index → parent index"},
    {"object_get_solid", F_ObjectGetSolid, 1, "index → true or false"},
    {"object_get_visible", F_ObjectGetVisible, 1, "index → true or false"},
    {"object_get_persistent", F_ObjectGetPersistent, 1, "index → true or false"},
    {"object_get_physics", F_ObjectGetPhysics, 1, "index → true or false"},
    {"object_is_ancestor", F_ObjectIsAncestor, 2, "index, ancestor index → true or false"},
    {"object_set_sprite", F_ObjectSetSprite, 2, "index, sprite index"},
    {"object_set_mask", F_ObjectSetMask, 2, "index, sprite index"},
    {"object_set_solid", F_ObjectSetSolid, 2, "index, truth"},
    {"object_set_visible", F_ObjectSetVisible, 2, "index, truth"},
    {"object_set_persistent", F_ObjectSetPersistent, 2, "index, truth"},
    {"object_set_parent", F_ObjectSetParent, 2, "index, parent index"},
    {"object_add", F_ObjectAdd, 0, "→ id"},
    {"object_delete", F_ObjectDelete, 1, "index → true or false"},
    {"object_event_clear", F_ObjectEventClear, 3, "index, event type, event"},
    {"object_event_add", F_ObjectEventAdd, 4, "4 arguments, not read"},
};

// Both spellings of the background colour function lead to the same routine, so a change to it
// reaches the two names at once.
constexpr SFunctionRow kRoomBuiltins[] = {
    {"room_exists", F_RoomExists, 1, "index → true or false"},
    {"room_get_name", F_RoomGetName, 1, "index → string"},
    {"room_add", F_RoomAdd, 0, "→ id"},
    {"room_duplicate", F_RoomDuplicate, 1, "index → id or -1"},
    {"room_assign", F_RoomAssign, 2, "destination, source"},
    {"room_set_width", F_RoomSetWidth, 2, "index, width"},
    {"room_set_height", F_RoomSetHeight, 2, "index, height"},
    {"room_set_caption", F_RoomSetCaption, 2, "index, text"},
    {"room_set_persistent", F_RoomSetPersistent, 2, "index, truth"},
    {"room_set_background_color", F_RoomSetBackgroundColour, 3, "index, colour, show"},
    {"room_set_background_colour", F_RoomSetBackgroundColour, 3, "index, colour, show"},
    {"room_set_view_enabled", F_RoomSetViewEnabled, 2, "index, truth"},
};

// Registered only when rooms have layers.
constexpr SFunctionRow kRoomLayerBuiltins[] = {
    {"room_set_viewport", F_RoomSetViewport, 7, "index, view, visible, x, y, width, height"},
    {"room_get_viewport", F_RoomGetViewport, 2, "index, view → array"},
    {"room_get_camera", F_RoomGetCamera, 2, "index, view → camera id"},
    {"room_set_camera", F_RoomSetCamera, 3, "index, view, camera id"},
};

// These rows stand apart from kRoomBuiltins so that they can be added after the layer rows,
// whether or not those are added.
constexpr SFunctionRow kRoomLateBuiltins[] = {
    {"room_instance_add", F_RoomInstanceAdd, 4, "index, x, y, object → instance id"},
    {"room_instance_clear", F_RoomInstanceClear, 1, "index"},
};

}  // namespace

// This and the three functions below stand outside the unnamed namespace because
// Resource_InitFunctions calls them from another source file.
void ResourcePaths_InitFunctions() {
    Function_AddTable(kPathBuiltins);
}
void ResourceTimeLines_InitFunctions() {
    Function_AddTable(kTimeLineBuiltins);
}
void ResourceObjects_InitFunctions() {
    Function_AddTable(kObjectBuiltins);
}
void ResourceRooms_InitFunctions() {
    Function_AddTable(kRoomBuiltins);
    // The setting is read once, at registration. It must have its final value by then, since
    // switching it later would not add these functions.
    if (g_InstanceSettings.layerMode) Function_AddTable(kRoomLayerBuiltins);
    Function_AddTable(kRoomLateBuiltins);
}
