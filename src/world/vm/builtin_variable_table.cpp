// The builtin variables in registration order: instance variables first, then the global ones,
// then the operating-system and rollback variables of their modules. The accessors here view
// instances, rooms, arguments, errors and folders; those over the shell's state (run state,
// game header, frame timing, display and input) come from the shell, each at its place.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <string>

#include "zarnith/files/file_manager.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/sprites/sprite_instances.h"
#include "zarnith/physics/physics_variables.h"
#include "zarnith/value/array.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/builtin_variable_values.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"

// Has external linkage so that code elsewhere can set it; argument_relative turns it into 1 or 0
// on each read.
bool g_VMArgumentRelative = false;

namespace {

// Both pointers are filled by BuiltIn_SetModuleRegistrars and consulted once, at the end of
// BuiltIn_RegisterGlobalVariables. Null selects the local fallback that registers the same group
// of names.
void (*g_osRegistrar)() = nullptr;
void (*g_rollbackRegistrar)() = nullptr;

using namespace builtin_value;

// --- instance variables ------------------------------------------------------------------

#define FLOAT_FIELD(NAME, FIELD)                                          \
    bool Get_##NAME(CInstance* self, std::int32_t, RValue* out) {        \
        SetNumber(*out, self->FIELD);                                      \
        return true;                                                      \
    }                                                                     \
    bool Set_##NAME(CInstance* self, std::int32_t, RValue* value) {      \
        self->FIELD = static_cast<float>(Number(value));                  \
        return true;                                                      \
    }
// These pairs store straight into the field and call nothing else. Script numbers are doubles and
// the setter narrows them, so 0.1 reads back as the nearest float, about 0.10000000149. A field
// that other state depends on belongs in METHOD_FIELD instead.
FLOAT_FIELD(xprevious, i_xprevious)
FLOAT_FIELD(yprevious, i_yprevious)
FLOAT_FIELD(xstart, i_xstart)
FLOAT_FIELD(ystart, i_ystart)
FLOAT_FIELD(friction, i_friction)
FLOAT_FIELD(gravity, i_gravity)
FLOAT_FIELD(gravity_direction, i_gravitydir)
FLOAT_FIELD(image_speed, i_imagespeed)
#undef FLOAT_FIELD

// Fields whose setter keeps related state current: read the field, write through the method.
#define METHOD_FIELD(NAME, FIELD, SETTER)                                 \
    bool Get_##NAME(CInstance* self, std::int32_t, RValue* out) {        \
        SetNumber(*out, self->FIELD);                                      \
        return true;                                                      \
    }                                                                     \
    bool Set_##NAME(CInstance* self, std::int32_t, RValue* value) {      \
        self->SETTER(static_cast<float>(Number(value)));                  \
        return true;                                                      \
    }
METHOD_FIELD(hspeed, i_hspeed, SetHSpeed)
METHOD_FIELD(vspeed, i_vspeed, SetVSpeed)
METHOD_FIELD(direction, i_direction, SetDirection)
METHOD_FIELD(speed, i_speed, SetSpeed)
METHOD_FIELD(image_xscale, i_imagescalex, SetImageXScale)
METHOD_FIELD(image_yscale, i_imagescaley, SetImageYScale)
METHOD_FIELD(image_angle, i_imageangle, SetImageAngle)
#undef METHOD_FIELD

bool Get_x(CInstance* self, std::int32_t, RValue* out) {
    SetNumber(*out, self->i_x);
    return true;
}
// One method moves both coordinates, so each setter hands the other coordinate's current value
// back unchanged. Writing i_x directly would bypass SetPosition and whatever it keeps in step with
// the position.
bool Set_x(CInstance* self, std::int32_t, RValue* value) {
    self->SetPosition(static_cast<float>(Number(value)), self->i_y);
    return true;
}
bool Get_y(CInstance* self, std::int32_t, RValue* out) {
    SetNumber(*out, self->i_y);
    return true;
}
bool Set_y(CInstance* self, std::int32_t, RValue* value) {
    self->SetPosition(self->i_x, static_cast<float>(Number(value)));
    return true;
}

// The masked value is turned into exactly 1.0 or 0.0, so a script sees the same "true" whatever
// the position of the bit. Only getters are made here: the writable flags have their own setters
// below, and the others are listed as read-only.
#define FLAG_READ(NAME, BIT)                                              \
    bool Get_##NAME(CInstance* self, std::int32_t, RValue* out) {        \
        SetNumber(*out, (self->m_Instflags & (BIT)) ? 1.0 : 0.0);          \
        return true;                                                      \
    }
FLAG_READ(in_collision_tree, eInstanceFlag_InCollisionTree)
FLAG_READ(solid, eInstanceFlag_Solid)
FLAG_READ(visible, eInstanceFlag_Visible)
FLAG_READ(managed, eInstanceFlag_Managed)
FLAG_READ(persistent, eInstanceFlag_Persistent)
FLAG_READ(timeline_running, eInstanceFlag_TimelineRunning)
FLAG_READ(timeline_loop, eInstanceFlag_TimelineLoops)
FLAG_READ(in_sequence, eInstanceFlag_InSequence)
FLAG_READ(drawn_by_sequence, eInstanceFlag_DrawnBySequence)
#undef FLAG_READ

void SetBit(CInstance* self, std::uint32_t bit, bool on) {
    // Changes the one bit and triggers no follow-up work. It suits flags that are simply looked up
    // later; solid needs collision upkeep and therefore does not use it.
    if (on)
        self->m_Instflags |= bit;
    else
        self->m_Instflags &= ~bit;
}

// Turning solid on marks the instance for collision work, while turning it off may take it out of
// the collision tree. The two directions are not mirror images, so a change to one usually needs a
// look at the other.
bool Set_solid(CInstance* self, std::int32_t, RValue* v) {
    if (NonZero(v)) {
        // Setting BBoxDirty together with Solid makes the next read of a bbox edge recompute the
        // box, because the BBOX_EDGE getters test that flag.
        self->m_Instflags |= eInstanceFlag_Solid | eInstanceFlag_BBoxDirty;
        self->MarkCollisionDirty();
        return true;
    }
    self->m_Instflags &= ~static_cast<std::uint32_t>(eInstanceFlag_Solid);
    // An instance its type keeps in the tree for collision events or queries stays there, as does
    // every instance once a query has asked about all of them.
    const CObject* type = self->m_pObject;
    // An instance without a type counts as having neither collision flag, so it is removed. With
    // m_allTracked set, the condition fails at once and nothing is removed, whatever the type
    // says.
    if (!g_Collision.m_allTracked &&
        (!type || !(type->m_flags & (eObjectFlag_CollisionPairs | eObjectFlag_AncestorCollisionPairs))))
        Collision_RemoveInstance(self);
    return true;
}
// The flag setters do not all share one conversion: visible and persistent use NonZero, the
// time-line flags use Flag, and drawn_by_sequence uses Arg_GetBool. Swapping one for another could
// change which script values count as true.
bool Set_visible(CInstance* self, std::int32_t, RValue* v) {
    SetBit(self, eInstanceFlag_Visible, NonZero(v));
    return true;
}
bool Set_persistent(CInstance* self, std::int32_t, RValue* v) {
    SetBit(self, eInstanceFlag_Persistent, NonZero(v));
    return true;
}
bool Set_timeline_running(CInstance* self, std::int32_t, RValue* v) {
    SetBit(self, eInstanceFlag_TimelineRunning, Flag(v));
    return true;
}
bool Set_timeline_loop(CInstance* self, std::int32_t, RValue* v) {
    SetBit(self, eInstanceFlag_TimelineLoops, Flag(v));
    return true;
}
// Arg_GetBool takes an argument list and a position, so the single value is passed as a list of
// one, read at position 0.
bool Set_drawn_by_sequence(CInstance* self, std::int32_t, RValue* v) {
    SetBit(self, eInstanceFlag_DrawnBySequence, Arg_GetBool(v, 0));
    return true;
}

bool Get_object_index(CInstance* self, std::int32_t, RValue* out) {
    SetNumber(*out, self->i_objectindex);
    return true;
}

bool Get_id(CInstance* self, std::int32_t, RValue* out) {
    // The self of a running script need not be an instance. For an object of another kind whose
    // class name is "Object" the answer is -1, and the early return keeps i_id from being read
    // from something that is not a CInstance. The class name may be null, which has to be tested
    // before strcmp.
    const char* cls = AsObject(self)->m_className;
    if (AsObject(self)->m_kind != OBJECT_KIND_INSTANCE && cls && std::strcmp(cls, "Object") == 0) {
        SetNumber(*out, -1);
        return true;
    }
    // A reference carries the id in the low bits beneath the quiet NaN pattern that Get_NaN also
    // stores. Id 100001 is 0x186A1, so the payload becomes 0x7FF80000000186A1. The kind must be
    // ref, since the same bits under the number kind would be a NaN.
    const std::int64_t payload =
        static_cast<std::int64_t>(0x7FF8000000000000ull) | static_cast<std::int64_t>(self->i_id);
    RValue_SetRaw(*out, eRValueKind_ref, payload);
    return true;
}

// Arrays of one element address it without an index; any index outside 0..11 is alarm 0,
// for writes as for reads, so that no index reaches past the twelve alarms.
std::int32_t AlarmIndex(std::int32_t arrayIndex) { return arrayIndex >= 0 && arrayIndex < 12 ? arrayIndex : 0; }
bool Get_alarm(CInstance* self, std::int32_t arrayIndex, RValue* out) {
    SetNumber(*out, self->GetAlarm(AlarmIndex(arrayIndex)));
    return true;
}
// Reads and writes share AlarmIndex, so they agree even on a stray index: alarm[15] = 30 sets
// alarm 0, and reading alarm[15] returns that same alarm.
bool Set_alarm(CInstance* self, std::int32_t arrayIndex, RValue* value) {
    self->SetAlarm(AlarmIndex(arrayIndex), Truncated(value));
    return true;
}

bool Get_depth(CInstance* self, std::int32_t, RValue* out) {
    SetNumber(*out, self->i_depth);
    return true;
}
bool Set_depth(CInstance* self, std::int32_t, RValue* value) {
    // Narrowing comes first so that the comparison and the store use the same value. A double such
    // as 0.1 compared with its stored float would differ every time and queue the instance again
    // on each assignment.
    const float depth = static_cast<float>(Number(value));
    // Assigning the depth the instance already has ends here, so code that sets depth every step
    // does not fill g_DepthChangedList.
    if (depth == self->i_depth) return true;
    // The new depth is in place before the instance joins the list, so whoever works through the
    // list finds the current value.
    self->i_depth = depth;
    g_DepthChangedList.Add(self);
    return true;
}

// The box is worked out lazily: changes only set BBoxDirty, and the first edge read afterwards
// pays for the computation. Reading i_bbox without this test could return edges from before the
// change.
#define BBOX_EDGE(NAME, EDGE)                                             \
    bool Get_##NAME(CInstance* self, std::int32_t, RValue* out) {        \
        if (self->m_Instflags & eInstanceFlag_BBoxDirty) self->ComputeBoundingBox(true); \
        SetNumber(*out, self->i_bbox.EDGE);                                \
        return true;                                                      \
    }
BBOX_EDGE(bbox_left, left)
BBOX_EDGE(bbox_right, right)
BBOX_EDGE(bbox_top, top)
BBOX_EDGE(bbox_bottom, bottom)
#undef BBOX_EDGE

bool Get_sprite_index(CInstance* self, std::int32_t, RValue* out) {
    SetNumber(*out, self->i_spriteindex);
    return true;
}
// The write goes through SetSpriteIndex rather than the field, so a new caller should do the same
// and not assign i_spriteindex.
bool Set_sprite_index(CInstance* self, std::int32_t, RValue* value) {
    self->SetSpriteIndex(RValue_ToInt32(value));
    return true;
}
// Reads ask GetImageIndex() instead of taking i_imageindex. The image_single getter makes the same
// call, so the two variables agree whenever the animation is stopped.
bool Get_image_index(CInstance* self, std::int32_t, RValue* out) {
    SetNumber(*out, self->GetImageIndex());
    return true;
}
// The number is stored as given, without being wrapped or limited to the sprite's image count
// here. A fractional index is kept as well, within float precision.
bool Set_image_index(CInstance* self, std::int32_t, RValue* value) {
    self->i_imageindex = static_cast<float>(Number(value));
    return true;
}
bool Get_image_single(CInstance* self, std::int32_t, RValue* out) {
    // A NaN speed is "not 0" too.
    SetNumber(*out, self->i_imagespeed == 0.0f ? self->GetImageIndex() : -1.0);
    return true;
}
// One variable controls both frame and speed. Writing 3 shows frame 3 and stops the animation, and
// the getter then reports the frame; writing -1 sets the speed to 1, leaves the frame where it
// was, and the getter reports -1. A NaN is not below 0, so it takes the second branch.
bool Set_image_single(CInstance* self, std::int32_t, RValue* value) {
    const double n = Number(value);
    if (n < 0) {
        self->i_imagespeed = 1;
    } else {
        self->i_imageindex = static_cast<float>(n);
        self->i_imagespeed = 0;
    }
    return true;
}
bool Get_image_number(CInstance* self, std::int32_t, RValue* out) {
    SetNumber(*out, self->GetImageNumber());
    return true;
}

// The sprite's size and origin scaled by the instance's image scales (in single precision);
// 0 while the sprite does not exist.
float SpriteMeasure(CInstance* self, std::int32_t SSpriteShape::*field, float scale) {
    // The shape starts uninitialised and may be read only after Sprite_GetShape has succeeded. The
    // pointer to member picks which measure to scale, so four getters share this code. A width of
    // 32 at scale -1.5 gives -48: a mirrored instance has a negative width.
    SSpriteShape shape;
    if (!Sprite_GetShape(self->i_spriteindex, &shape)) return 0;
    return static_cast<float>(shape.*field) * scale;
}
bool Get_sprite_width(CInstance* self, std::int32_t, RValue* out) {
    SetNumber(*out, SpriteMeasure(self, &SSpriteShape::width, self->i_imagescalex));
    return true;
}
bool Get_sprite_height(CInstance* self, std::int32_t, RValue* out) {
    SetNumber(*out, SpriteMeasure(self, &SSpriteShape::height, self->i_imagescaley));
    return true;
}
// The origin is scaled like the size, by the x scale here and the y scale for yoffset. An origin
// of 8 at scale 2 reads 16, and at scale -1 it reads -8.
bool Get_sprite_xoffset(CInstance* self, std::int32_t, RValue* out) {
    SetNumber(*out, SpriteMeasure(self, &SSpriteShape::xOrigin, self->i_imagescalex));
    return true;
}
bool Get_sprite_yoffset(CInstance* self, std::int32_t, RValue* out) {
    SetNumber(*out, SpriteMeasure(self, &SSpriteShape::yOrigin, self->i_imagescaley));
    return true;
}

bool Get_image_alpha(CInstance* self, std::int32_t, RValue* out) {
    SetNumber(*out, self->i_imagealpha);
    return true;
}
bool Set_image_alpha(CInstance* self, std::int32_t, RValue* value) {
    self->i_imagealpha = static_cast<float>(Number(value));
    // Called after the store so that it works from the new alpha. Set_image_blend does the same;
    // any other code that writes these two fields needs the call as well.
    self->UpdateSimpleDrawFlag();
    return true;
}
bool Get_image_blend(CInstance* self, std::int32_t, RValue* out) {
    SetNumber(*out, self->i_imageblend);
    return true;
}
bool Set_image_blend(CInstance* self, std::int32_t, RValue* value) {
    self->i_imageblend = Arg_GetUInt32(value, 0);
    self->UpdateSimpleDrawFlag();
    return true;
}
bool Get_mask_index(CInstance* self, std::int32_t, RValue* out) {
    SetNumber(*out, self->i_maskindex);
    return true;
}
// The value is rounded in single precision and then made an integer, whereas sprite_index uses
// RValue_ToInt32. The two can treat fractions differently, so they are not interchangeable.
bool Set_mask_index(CInstance* self, std::int32_t, RValue* value) {
    self->SetMaskIndex(ToS32(F32Rounded(value)));
    return true;
}

// Path and time-line state lives in a record made by the first write; reads without it give
// the record's absent values.
#define PATH_READ(NAME, FIELD, ABSENT)                                    \
    bool Get_##NAME(CInstance* self, std::int32_t, RValue* out) {        \
        SetNumber(*out, self->pPath ? static_cast<double>(self->pPath->FIELD) : (ABSENT)); \
        return true;                                                      \
    }
// Writers go through the instance's methods and never touch pPath themselves, since the record may
// not exist yet when a script makes its first write.
#define PATH_WRITE(NAME, SETTER)                                          \
    bool Set_##NAME(CInstance* self, std::int32_t, RValue* value) {      \
        self->SETTER(static_cast<float>(Number(value)));                  \
        return true;                                                      \
    }
// For fields that hold whole numbers, namely the end action and the time-line index. The number is
// rounded before it reaches the setter instead of being passed on as a float.
#define PATH_WRITE_ROUNDED(NAME, SETTER)                                  \
    bool Set_##NAME(CInstance* self, std::int32_t, RValue* value) {      \
        self->SETTER(ToS32(F32Rounded(value)));       \
        return true;                                                      \
    }
// The last argument is what a read gives while pPath is null: path_speed reads 0 then, but
// timeline_speed reads -1. A script can therefore see -1 for a time-line field without having set
// it. No writer is made for path_index, which the table lists as read-only.
PATH_READ(path_index, i_pathindex, -1)
PATH_READ(path_position, i_pathposition, 0)
PATH_WRITE(path_position, SetPathPosition)
PATH_READ(path_positionprevious, i_pathpositionprevious, 0)
PATH_WRITE(path_positionprevious, SetPathPositionPrevious)
PATH_READ(path_speed, i_pathspeed, 0)
PATH_WRITE(path_speed, SetPathSpeed)
PATH_READ(path_scale, i_pathscale, 0)
PATH_WRITE(path_scale, SetPathScale)
PATH_READ(path_orientation, i_pathorientation, 0)
PATH_WRITE(path_orientation, SetPathOrientation)
PATH_READ(path_endaction, i_pathend, 0)
PATH_WRITE_ROUNDED(path_endaction, SetPathEndAction)
PATH_READ(timeline_index, i_timelineindex, -1)
PATH_WRITE_ROUNDED(timeline_index, SetTimelineIndex)
PATH_READ(timeline_position, i_timelineposition, -1)
PATH_WRITE(timeline_position, SetTimelinePosition)
PATH_READ(timeline_speed, i_timelinespeed, -1)
PATH_WRITE(timeline_speed, SetTimelineSpeed)
#undef PATH_READ
#undef PATH_WRITE
#undef PATH_WRITE_ROUNDED

bool Get_event_data(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_EventData.map);
    return true;
}
bool Get_webgl_enabled(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, 1);
    return true;
}

// The layer counts only while the instance is on it and it is one of the room's own layers.
bool Get_layer(CInstance* self, std::int32_t, RValue* out) {
    // Stays -1 unless all the tests pass. An instance whose m_nLayerID holds 7 still reads -1
    // while its OnLayer flag is clear, so the field alone does not say where the instance is.
    std::int32_t id = -1;
    if ((self->m_Instflags & eInstanceFlag_OnLayer) && Run_Room) {
        const CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, self->m_nLayerID);
        if (layer && !layer->m_dynamic) id = self->m_nLayerID;
    }
    SetNumber(*out, id);
    return true;
}
bool Set_layer(CInstance* self, std::int32_t, RValue* value) {
    // The instance leaves its present layer while m_nLayerID still names that layer; the new
    // number is written only afterwards. Swapping the two lines would make the removal run with
    // the wrong id in the field.
    CLayerManager::RemoveInstance(Run_Room, self);
    self->m_nLayerID = Truncated(value);
    if (Run_Room) {
        // A number that names no layer of the room is still kept in m_nLayerID, but the instance
        // is then added nowhere.
        if (CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, self->m_nLayerID))
            CLayerManager::AddInstanceToLayer(Run_Room, layer, self);
    }
    return true;
}

bool Get_sequence_instance(CInstance* self, std::int32_t, RValue* out) {
    if (!self->m_pSequenceInstance) {
        *out = RValue_Undefined();
        return true;
    }
    // The value is built by hand and points at the instance's own sequence object, not at a copy,
    // so changes made through it are seen by the instance. The kind has to be object for pObj to
    // be the member that readers use.
    out->pObj = self->m_pSequenceInstance;
    out->flags = 0;
    out->kind = eRValueKind_object;
    return true;
}

// --- arguments ------------------------------------------------------------------------------

bool Get_argument_relative(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_VMArgumentRelative ? 1 : 0);
    return true;
}

// The count is fetched from the VM on every read, so it belongs to the script running at that
// moment and bounds the indices that argument[] accepts.
bool Get_argument_count(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, VM_RunningArguments().argc);
    return true;
}

bool Get_argument(CInstance*, std::int32_t arrayIndex, RValue* out) {
    const SVMArguments args = VM_RunningArguments();
    // Valid indices run from 0 to argc - 1. With two arguments passed, argument[2] raises the
    // error, whereas argument2 quietly reads undefined. An index out of range is not folded to 0
    // here, as it is for a write.
    if (arrayIndex < 0 || arrayIndex >= args.argc) {
        Error_Raise("illegal access of argument, argument is not provided to script");
        return false;
    }
    RValue_Copy(out, &args.values[arrayIndex]);
    return true;
}

// Arguments live on the VM stack, exactly argc of them: a write past them would land in
// whatever lies beyond, so it fails instead (the pop reports it).
bool Set_argument(CInstance*, std::int32_t arrayIndex, RValue* value) {
    // The index is folded first and checked against argc second. With two arguments, argument[20]
    // = v becomes a write to slot 0, while argument[5] = v stays 5 and fails. With no arguments
    // even slot 0 is refused.
    const std::int32_t n = arrayIndex >= 0 && arrayIndex < 16 ? arrayIndex : 0;
    const SVMArguments args = VM_RunningArguments();
    if (n >= args.argc) return false;
    // Tells the VM about the write only once the slot is known to exist, and before the slot
    // changes. A refused write therefore reports nothing.
    VM_ArgumentsWritten();
    RValue_Copy(&args.values[n], value);
    return true;
}

// N is fixed at compile time and chooses the argument; arrayIndex is the index a script puts on
// that argument. For argument0[3], N is 0 and arrayIndex is 3, so the element comes from the array
// held in the first argument.
template <int N>
bool Get_argumentN(CInstance*, std::int32_t arrayIndex, RValue* out) {
    const SVMArguments args = VM_RunningArguments();
    if (args.argc <= N) {
        *out = RValue_Undefined();
        return true;
    }
    // The result of the element access is the getter's own result, so a failed access is reported
    // to the caller like any other failed read.
    return Array_AccessElement(out, &args.values[N], nullptr, arrayIndex, false, false);
}

// Reading an argument that was not passed gives undefined, but writing one fails, because there is
// no stack slot to hold the value.
template <int N>
bool Set_argumentN(CInstance* self, std::int32_t arrayIndex, RValue* value) {
    const SVMArguments args = VM_RunningArguments();
    if (args.argc <= N) return false;
    VM_ArgumentsWritten();
    // arrayIndex is passed on just as it came, without the folding that argument[] applies,
    // because here it addresses an element inside the argument and not the argument itself.
    Array_AssignElement(&args.values[N], value, AsObject(self), arrayIndex);
    return true;
}

// --- constants ------------------------------------------------------------------------------

bool Get_pointer_invalid(CInstance*, std::int32_t, RValue* out) {
    // As a 64-bit pattern, -1 has every bit set, which keeps this pointer distinct from
    // pointer_null. Both carry the ptr kind, so neither is an ordinary number.
    RValue_SetRaw(*out, eRValueKind_ptr, -1);
    return true;
}
bool Get_pointer_null(CInstance*, std::int32_t, RValue* out) {
    RValue_SetRaw(*out, eRValueKind_ptr, 0);
    return true;
}
bool Get_undefined(CInstance*, std::int32_t, RValue* out) {
    *out = RValue_Undefined();
    return true;
}
bool Get_NaN(CInstance*, std::int32_t, RValue* out) {
    // The bits are written directly, so each read yields the same quiet NaN. As with every NaN,
    // comparing the result with itself for equality gives false.
    RValue_SetRaw(*out, eRValueKind_number, static_cast<std::int64_t>(0x7FF8000000000000ull));
    return true;
}
bool Get_infinity(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, std::numeric_limits<double>::infinity());
    return true;
}

// --- the running event ------------------------------------------------------------------------

bool Get_event_type(CInstance*, std::int32_t, RValue* out) {
    // The four event getters read g_CurrentEvent at the moment of the call, so they describe the
    // event running then. Code that needs the values after another event has run must save them
    // first.
    SetNumber(*out, g_CurrentEvent.type);
    return true;
}
bool Get_event_number(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_CurrentEvent.number);
    return true;
}
bool Get_event_object(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_CurrentEvent.object);
    return true;
}

bool Get_event_action(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_CurrentEvent.action);
    return true;
}

// --- errors ---------------------------------------------------------------------------------

bool Get_error_occurred(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_ErrorState.shown ? 1 : 0);
    return true;
}
bool Set_error_occurred(CInstance*, std::int32_t, RValue* value) {
    // The threshold is 0.5: 0.4 clears the flag and 0.5 sets it. A NaN fails the comparison and
    // clears it too.
    g_ErrorState.shown = Number(value) >= 0.5;
    return true;
}
bool Get_error_last(CInstance*, std::int32_t, RValue* out) {
    RValue_CreateString(out, g_ErrorState.lastText.c_str());
    return true;
}
// Only a string names an error; other values leave the text as it is.
bool Set_error_last(CInstance*, std::int32_t, RValue* value) {
    if (RValue_Kind(*value) == eRValueKind_string) {
        const char* text = RValue_GetString(value);
        // Assigning a null pointer to a std::string is undefined, so null text becomes the empty
        // string.
        g_ErrorState.lastText = text ? text : "";
    }
    return true;
}

// --- folders --------------------------------------------------------------------------------

// Folder texts end with a separator, which a game appends file names to.
void SetDirectory(RValue* out, const char* text) {
    // Null and empty text both become "/". Otherwise a slash is added only when neither kind of
    // separator ends the text: "save" becomes "save/", and "save\" stays as it is. Testing empty()
    // first matters, because back() on an empty string is undefined.
    std::string folder = text ? text : "";
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
    RValue_CreateString(out, folder.c_str());
}
bool Get_game_save_id(CInstance*, std::int32_t, RValue* out) {
    SetDirectory(out, GetSavePrePend());
    return true;
}
bool Get_working_directory(CInstance*, std::int32_t, RValue* out) {
    SetDirectory(out, GetWorkingDirectory());
    return true;
}
bool Get_temp_directory(CInstance*, std::int32_t, RValue* out) {
    // This folder text belongs to the caller and is released below. The save and working directory
    // texts are not, so the three getters cannot be merged without keeping that difference.
    char* folder = FileM_GetTempDirectory();
    SetDirectory(out, folder);
    // Can be freed here because SetDirectory builds its result from its own std::string copy and
    // never hands this pointer on.
    MEM_FREE(folder);
    return true;
}

// --- the current room -------------------------------------------------------------------------
// Without a room the getters read -1 (the caption "") and setters do nothing.

bool Get_room_first(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, Room_First());
    return true;
}
bool Get_room_last(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, Room_Last());
    return true;
}
bool Get_instance_count(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, Run_Room ? Run_Room->m_activeCount : -1);
    return true;
}
// Finds the instance by walking the active list from its head, arrayIndex steps for each read, so
// a script loop over n instances costs about n * n / 2 steps. With three active instances, index 2
// is the last one and index 3 reads -4.
bool Get_instance_id(CInstance*, std::int32_t arrayIndex, RValue* out) {
    std::int32_t id = -4;
    if (Run_Room && arrayIndex >= 0 && arrayIndex < Run_Room->m_activeCount) {
        CInstance* instance = Run_Room->m_pActiveFirst;
        // The null test ends the walk if the list turns out shorter than m_activeCount; the id
        // then stays -4.
        for (std::int32_t i = 0; instance && i < arrayIndex; ++i) instance = instance->m_pNext;
        if (instance) id = instance->i_id;
    }
    SetNumber(*out, id);
    return true;
}

// Serves integer, colour and flag fields alike through a pointer to member, so a flag reads 1 or
// 0. Without a room even a flag reads -1, which a script must not mistake for false or true.
template <typename T>
bool GetRoomValue(RValue* out, T CRoom::*field) {
    SetNumber(*out, Run_Room ? static_cast<double>(Run_Room->*field) : -1.0);
    return true;
}
bool Get_room_width(CInstance*, std::int32_t, RValue* out) { return GetRoomValue(out, &CRoom::m_width); }
// The room setters change only the room that Run_Room points at, and report success even when
// there is none, so a script is not stopped for writing too early.
bool Set_room_width(CInstance*, std::int32_t, RValue* value) {
    if (Run_Room) Run_Room->m_width = RoundedS32(value);
    return true;
}
bool Get_room_height(CInstance*, std::int32_t, RValue* out) { return GetRoomValue(out, &CRoom::m_height); }
bool Set_room_height(CInstance*, std::int32_t, RValue* value) {
    if (Run_Room) Run_Room->m_height = RoundedS32(value);
    return true;
}
bool Get_room_caption(CInstance*, std::int32_t, RValue* out) {
    RValue_CreateString(out, Run_Room && Run_Room->m_hasCaption ? Run_Room->m_caption.c_str() : "");
    return true;
}
bool Set_room_caption(CInstance*, std::int32_t, RValue* value) {
    if (!Run_Room) return true;
    // A value that is not a string removes the caption, unlike error_last, which ignores such a
    // value and keeps its text.
    const char* text = RValue_Kind(*value) == eRValueKind_string ? RValue_GetString(value) : nullptr;
    // The flag and the text change together so that they always agree. An empty string counts as a
    // caption and leaves m_hasCaption true, although the getter returns "" in both cases.
    Run_Room->m_hasCaption = text != nullptr;
    Run_Room->m_caption = text ? text : "";
    return true;
}
bool Get_room_persistent(CInstance*, std::int32_t, RValue* out) { return GetRoomValue(out, &CRoom::m_persistent); }
bool Set_room_persistent(CInstance*, std::int32_t, RValue* value) {
    if (Run_Room) Run_Room->m_persistent = Flag(value);
    return true;
}
bool Get_background_color(CInstance*, std::int32_t, RValue* out) { return GetRoomValue(out, &CRoom::m_colour); }
bool Set_background_color(CInstance*, std::int32_t, RValue* value) {
    // The value is rounded as a signed number and then reinterpreted, so a rounded -1 is stored as
    // 0xFFFFFFFF.
    if (Run_Room) Run_Room->m_colour = static_cast<std::uint32_t>(RoundedS32(value));
    return true;
}
bool Get_background_showcolor(CInstance*, std::int32_t, RValue* out) { return GetRoomValue(out, &CRoom::m_showColour); }
bool Set_background_showcolor(CInstance*, std::int32_t, RValue* value) {
    if (Run_Room) Run_Room->m_showColour = Flag(value);
    return true;
}

// The eight legacy backgrounds; an index outside them (or none) is background 0.
SRoomBackground* Background(std::int32_t arrayIndex) {
    // Returns null without a room, which each caller has to test. The pointer leads into the room
    // itself, so it must not be kept beyond the current access. An index of 8 or -1 gives
    // background 0.
    if (!Run_Room) return nullptr;
    return &Run_Room->m_backgrounds[arrayIndex >= 0 && arrayIndex < 8 ? arrayIndex : 0];
}
// Makes a getter and setter over one field. CONVERT turns the script value into something that can
// be cast to TYPE, the field's own type. Since Background folds the index, background_x[9] = 5
// moves background 0.
#define BACKGROUND_FIELD(NAME, FIELD, CONVERT, TYPE)                            \
    bool Get_##NAME(CInstance*, std::int32_t arrayIndex, RValue* out) {        \
        const SRoomBackground* b = Background(arrayIndex);                      \
        SetNumber(*out, b ? static_cast<double>(b->FIELD) : -1.0);               \
        return true;                                                            \
    }                                                                           \
    bool Set_##NAME(CInstance*, std::int32_t arrayIndex, RValue* value) {      \
        if (SRoomBackground* b = Background(arrayIndex)) b->FIELD = static_cast<TYPE>(CONVERT(value)); \
        return true;                                                            \
    }
// Gives the integer field a converter that returns a double. Every 32-bit integer fits a double
// exactly, so the cast back in the macro loses nothing.
double AsS32(const RValue* v) { return static_cast<double>(RoundedS32(v)); }
BACKGROUND_FIELD(background_visible, visible, Flag, bool)
BACKGROUND_FIELD(background_foreground, foreground, Flag, bool)
BACKGROUND_FIELD(background_htiled, tileHorizontal, Flag, bool)
BACKGROUND_FIELD(background_vtiled, tileVertical, Flag, bool)
BACKGROUND_FIELD(background_index, index, AsS32, std::int32_t)
BACKGROUND_FIELD(background_x, x, Number, float)
BACKGROUND_FIELD(background_y, y, Number, float)
BACKGROUND_FIELD(background_xscale, xscale, Number, float)
BACKGROUND_FIELD(background_yscale, yscale, Number, float)
BACKGROUND_FIELD(background_hspeed, hspeed, Number, float)
BACKGROUND_FIELD(background_vspeed, vspeed, Number, float)
BACKGROUND_FIELD(background_alpha, alpha, Number, float)
#undef BACKGROUND_FIELD
bool Get_background_blend(CInstance*, std::int32_t arrayIndex, RValue* out) {
    const SRoomBackground* b = Background(arrayIndex);
    // Written out instead of using the macro because the unsigned colour is read as signed: a
    // stored 0xFFFFFFFF reads -1, not 4294967295.
    SetNumber(*out, b ? static_cast<double>(static_cast<std::int32_t>(b->blend)) : -1.0);
    return true;
}
bool Set_background_blend(CInstance*, std::int32_t arrayIndex, RValue* value) {
    if (SRoomBackground* b = Background(arrayIndex))
        b->blend = static_cast<std::uint32_t>(RoundedS32(value));
    return true;
}

// One row of the tables below. A null setter is passed on as it is and marks the variable
// read-only. Where shell is true both accessors are null here, and Register looks them up by name.
struct Entry {
    const char* name;
    TGetVarRoutine getter;
    TSetVarRoutine setter;
    bool shell;  // the accessors come from the shell (BuiltIn_SetShellAccessors)
};

// The one token gives both the script name and the accessor names, so renaming a Get_ or Set_
// function means renaming the variable that scripts use. AS exists for a name whose accessors are
// called something else.
#define VIEW(name) {#name, Get_##name, Set_##name, false}
#define VIEW_RO(name) {#name, Get_##name, nullptr, false}
#define AS(name, getter, setter) {#name, getter, setter, false}
#define SHELL(name) {#name, nullptr, nullptr, true}
// The physics accessors follow the same naming scheme with the prefixes PhysicsGet_ and
// PhysicsSet_, and are used directly, without passing through the shell.
#define PHY(name) {#name, PhysicsGet_##name, PhysicsSet_##name, false}
#define PHY_RO(name) {#name, PhysicsGet_##name, nullptr, false}

// Rows are registered from top to bottom, so inserting or moving one shifts the place of those
// after it. Instance variables have to stay in this table: the count taken after it has been
// registered separates them from the global ones.
const Entry kInstanceVariables[] = {
    VIEW(x), VIEW(y), VIEW(xprevious), VIEW(yprevious), VIEW(xstart), VIEW(ystart), VIEW(hspeed), VIEW(vspeed),
    VIEW(direction), VIEW(speed), VIEW(friction), VIEW(gravity), VIEW(gravity_direction), VIEW_RO(in_collision_tree),
    VIEW_RO(object_index), VIEW_RO(id), VIEW(alarm), VIEW(solid), VIEW(visible), VIEW_RO(managed), VIEW(persistent),
    VIEW(depth), VIEW_RO(bbox_left), VIEW_RO(bbox_right), VIEW_RO(bbox_top), VIEW_RO(bbox_bottom), VIEW(sprite_index),
    VIEW(image_index), VIEW(image_single), VIEW_RO(image_number), VIEW_RO(sprite_width), VIEW_RO(sprite_height),
    VIEW_RO(sprite_xoffset), VIEW_RO(sprite_yoffset), VIEW(image_xscale), VIEW(image_yscale), VIEW(image_angle),
    VIEW(image_alpha), VIEW(image_blend), VIEW(image_speed), VIEW(mask_index), VIEW_RO(path_index),
    VIEW(path_position), VIEW(path_positionprevious), VIEW(path_speed), VIEW(path_scale), VIEW(path_orientation),
    VIEW(path_endaction), VIEW(timeline_index), VIEW(timeline_position), VIEW(timeline_speed),
    VIEW(timeline_running), VIEW(timeline_loop), SHELL(async_load), VIEW_RO(event_data),
    PHY(phy_rotation), PHY(phy_position_x), PHY(phy_position_y), PHY(phy_angular_velocity), PHY(phy_linear_velocity_x),
    PHY(phy_linear_velocity_y), PHY(phy_speed_x), PHY(phy_speed_y), PHY(phy_angular_damping), PHY(phy_linear_damping),
    PHY(phy_bullet), PHY(phy_fixed_rotation), PHY(phy_active), PHY_RO(phy_mass), PHY_RO(phy_inertia), PHY_RO(phy_com_x),
    PHY_RO(phy_com_y), PHY_RO(phy_speed), PHY_RO(phy_dynamic), PHY_RO(phy_kinematic), PHY_RO(phy_sleeping),
    PHY_RO(phy_position_xprevious), PHY_RO(phy_position_yprevious), PHY_RO(phy_collision_points), PHY_RO(phy_collision_x),
    PHY_RO(phy_collision_y), PHY_RO(phy_col_normal_x), PHY_RO(phy_col_normal_y), SHELL(display_aa), SHELL(delta_time), VIEW_RO(webgl_enabled),
    VIEW(layer), VIEW_RO(in_sequence), VIEW_RO(sequence_instance), VIEW(drawn_by_sequence),
};

// Instantiates the two templates for one argument number. The sixteen rows match the limit of 16
// in Set_argument.
#define ARG(n) {"argument" #n, Get_argumentN<n>, Set_argumentN<n>, false}

// Registered after the instance table, in this order. The background_colour and
// background_showcolour rows reuse the accessors of the color spellings, so both names read and
// write the same room field.
const Entry kGlobalVariables[] = {
    VIEW_RO(argument_relative), VIEW(argument), ARG(0), ARG(1), ARG(2), ARG(3), ARG(4), ARG(5), ARG(6), ARG(7),
    ARG(8), ARG(9), ARG(10), ARG(11), ARG(12), ARG(13), ARG(14), ARG(15), VIEW_RO(argument_count), SHELL(debug_mode),
    VIEW_RO(pointer_invalid), VIEW_RO(pointer_null), VIEW_RO(undefined), VIEW_RO(NaN), VIEW_RO(infinity), SHELL(room),
    VIEW_RO(room_first), VIEW_RO(room_last), SHELL(transition_kind), SHELL(transition_steps), SHELL(score),
    SHELL(lives), SHELL(health), SHELL(game_id), SHELL(game_display_name), SHELL(game_project_name),
    VIEW_RO(game_save_id), VIEW_RO(working_directory), VIEW_RO(temp_directory), SHELL(program_directory),
    VIEW_RO(instance_count), VIEW_RO(instance_id), VIEW(room_width), VIEW(room_height), VIEW(room_caption),
    SHELL(room_speed), VIEW(room_persistent), VIEW(background_color), VIEW(background_showcolor),
    AS(background_colour, Get_background_color, Set_background_color),
    AS(background_showcolour, Get_background_showcolor, Set_background_showcolor), VIEW(background_visible),
    VIEW(background_foreground), VIEW(background_index), VIEW(background_x), VIEW(background_y),
    SHELL(background_width), SHELL(background_height), VIEW(background_htiled), VIEW(background_vtiled),
    VIEW(background_xscale), VIEW(background_yscale), VIEW(background_hspeed), VIEW(background_vspeed),
    VIEW(background_blend), VIEW(background_alpha), SHELL(view_enabled), SHELL(view_current), SHELL(view_visible),
    SHELL(view_xview), SHELL(view_yview), SHELL(view_wview), SHELL(view_hview), SHELL(view_xport), SHELL(view_yport),
    SHELL(view_wport), SHELL(view_hport), SHELL(view_angle), SHELL(view_hborder), SHELL(view_vborder),
    SHELL(view_hspeed), SHELL(view_vspeed), SHELL(view_object), SHELL(view_surface_id), SHELL(view_camera),
    SHELL(mouse_x), SHELL(mouse_y), SHELL(mouse_button), SHELL(mouse_lastbutton), SHELL(keyboard_key),
    SHELL(keyboard_lastkey), SHELL(keyboard_lastchar), SHELL(keyboard_string), SHELL(cursor_sprite),
    SHELL(show_score), SHELL(show_lives), SHELL(show_health), SHELL(caption_score), SHELL(caption_lives),
    SHELL(caption_health), SHELL(fps), SHELL(fps_real), SHELL(current_time), SHELL(current_year),
    SHELL(current_month), SHELL(current_day), SHELL(current_weekday), SHELL(current_hour), SHELL(current_minute),
    SHELL(current_second), VIEW_RO(event_type), VIEW_RO(event_number), VIEW_RO(event_object),
    VIEW_RO(event_action), VIEW(error_occurred), VIEW(error_last), SHELL(application_surface),
    SHELL(font_texture_page_size),
};

#undef ARG
#undef VIEW
#undef VIEW_RO
#undef AS
#undef SHELL
#undef PHY
#undef PHY_RO

// Only the pointer and count are kept. The shell's array, and the names in it, must stay alive
// until both tables have been registered; afterwards nothing here reads them.
const SBuiltinAccessor* g_shellAccessors = nullptr;
std::size_t g_shellAccessorCount = 0;

// A program without the shell has no run state, header or frame to show: its variables read
// undefined there and take no writes.
bool NoShellGet(CInstance*, std::int32_t, RValue* out) {
    *out = RValue_Undefined();
    return true;
}
// Returning false marks the write as refused, while the matching read succeeds with undefined.
bool NoShellSet(CInstance*, std::int32_t, RValue*) { return false; }

// Adds exactly one variable for each row, wherever its accessors come from, so the order of
// registration is the same with and without the shell.
void Register(const Entry& e) {
    if (!e.shell) {
        BuiltIn_Add(e.name, e.getter, e.setter);
        return;
    }
    for (std::size_t i = 0; i < g_shellAccessorCount; ++i) {
        // Names are compared by content, since the shell's text and the table's need not share an
        // address. The first match wins, so a duplicate further down the shell's list has no
        // effect. A null setter from the shell is passed on as read-only.
        if (std::strcmp(g_shellAccessors[i].name, e.name) == 0) {
            BuiltIn_Add(e.name, g_shellAccessors[i].getter, g_shellAccessors[i].setter);
            return;
        }
    }
    BuiltIn_Add(e.name, NoShellGet, NoShellSet);
}

// Used when no operating-system registrar was given. The names still exist, so scripts that
// mention them find a variable, but they read undefined and have no setter.
void RegisterOperatingSystemVariables() {
    for (const char* name : {"os_type", "os_device", "os_version", "os_browser", "browser_width", "browser_height"})
        BuiltIn_Add(name, NoShellGet, nullptr);
}

// The rollback module is not built: no rollback game ever runs.
bool Get_rollback_zero(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, 0);
    return true;
}
bool Get_rollback_api_server(CInstance*, std::int32_t, RValue* out) {
    RValue_CreateString(out, "");
    return true;
}

// Fallback for when no rollback registrar was given. The five numbers share one getter that
// returns 0, and the server text is empty; all six are read-only.
void RegisterRollbackVariables() {
    for (const char* name : {"rollback_current_frame", "rollback_confirmed_frame", "rollback_event_id",
                             "rollback_event_param", "rollback_game_running"})
        BuiltIn_Add(name, Get_rollback_zero, nullptr);
    BuiltIn_Add("rollback_api_server", Get_rollback_api_server, nullptr);
}

}  // namespace

// Has to run before BuiltIn_RegisterGlobalVariables, and after BuiltIn_SetShellAccessors if the
// shell supplies accessors, because each row is settled at the moment it is added.
void BuiltIn_RegisterInstanceVariables() {
    for (const Entry& e : kInstanceVariables) Register(e);
    // The place of x and its accessors are remembered for direct use. The lookup goes by name,
    // after the loop, so it still holds if the table is reordered; a negative index means it was
    // not found and leaves the cached accessors alone.
    g_BuiltinXIndex = BuiltIn_Find("x");
    if (g_BuiltinXIndex >= 0) {
        g_BuiltinXGetter = g_BuiltinVariables[g_BuiltinXIndex].getter;
        g_BuiltinXSetter = g_BuiltinVariables[g_BuiltinXIndex].setter;
    }
}

void BuiltIn_RegisterGlobalVariables() {
    // At this point the count covers just the variables registered so far, the instance ones.
    // Taking it after the loop would count the globals as instance variables.
    g_InstanceBuiltinCount = g_BuiltinVariableCount;
    for (const Entry& e : kGlobalVariables) Register(e);
    (g_osRegistrar ? g_osRegistrar : RegisterOperatingSystemVariables)();
    (g_rollbackRegistrar ? g_rollbackRegistrar : RegisterRollbackVariables)();
}

// Call this before either table is registered: later calls do not alter variables already added. A
// null array forces the count to 0, so Register never looks into it and falls back to the
// accessors that read undefined.
void BuiltIn_SetShellAccessors(const SBuiltinAccessor* accessors, std::size_t count) {
    g_shellAccessors = accessors;
    g_shellAccessorCount = accessors ? count : 0;
}

// Either pointer may be null, independently of the other, which keeps the local fallback for that
// group. It takes effect only when called before BuiltIn_RegisterGlobalVariables.
void BuiltIn_SetModuleRegistrars(void (*operatingSystem)(), void (*rollback)()) {
    g_osRegistrar = operatingSystem;
    g_rollbackRegistrar = rollback;
}
