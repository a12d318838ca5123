// The builtin variables in registration order: instance variables first, then the global ones,
// then the operating-system and rollback variables of their modules. Variables whose state
// belongs to modules not built yet are registered with the "Pending" accessors, which give
// undefined and accept writes; those modules replace them in this table.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/value/array.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/interpreter.h"

bool g_VMArgumentRelative = false;

namespace {

// While one of these is null, BuiltIn_RegisterGlobalVariables uses the matching fallback registrar
// from this table, which adds the names with PendingGet.
void (*g_osRegistrar)() = nullptr;
void (*g_rollbackRegistrar)() = nullptr;

// --- accessors of modules still to come ---------------------------------------------------

bool PendingGet(CInstance*, std::int32_t, RValue* out) {
    *out = RValue_Undefined();
    return true;
}
// The value is dropped but success is reported, so the assignment does not fail and a later read
// through PendingGet still gives undefined.
bool PendingSet(CInstance*, std::int32_t, RValue*) { return true; }

// --- conversions ----------------------------------------------------------------------------

double Number(const RValue* v) { return RValue_Kind(*v) == eRValueKind_number ? v->val : RValue_ToReal(v); }
// Nearest integer, ties to even.
double Rounded(const RValue* v) { return std::nearbyint(Number(v)); }
// Ties go to even, so 0.5 rounds to 0 and is false while 0.6 is true. Negative numbers and NaN are
// false here, unlike in NonZero.
bool Flag(const RValue* v) { return Rounded(v) > 0.5; }
// Any value that rounds to something other than 0 counts, so -1 is true, and so is NaN. Narrowing
// to float first matters just above a half: 0.50000001 becomes 0.5f, rounds to 0 and is false,
// while Flag calls the same value true.
bool NonZero(const RValue* v) { return std::nearbyint(static_cast<float>(Number(v))) != 0; }
// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2.
std::int32_t Truncated(const RValue* v) {
    const double d = std::trunc(Number(v));
    // The range test is written as a negation so that NaN, which fails both comparisons, also
    // lands here. Casting NaN or an out-of-range double to an integer is undefined behaviour in
    // C++, so these inputs give -2147483648 instead.
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(d);
}

void SetNumber(RValue* out, double d) { *out = RValue_Number(d); }

// --- instance variables that are plain views of the record ---------------------------------

#define FLOAT_FIELD(NAME, FIELD)                                          \
    bool Get_##NAME(CInstance* self, std::int32_t, RValue* out) {        \
        SetNumber(out, self->FIELD);                                \
        return true;                                                      \
    }                                                                     \
    bool Set_##NAME(CInstance* self, std::int32_t, RValue* value) {      \
        self->FIELD = static_cast<float>(Number(value));            \
        return true;                                                      \
    }
// Each line makes a Get_ and Set_ pair that VIEW later finds by name. Writes narrow to float, so a
// script that stores 0.1 reads back about 0.100000001. Both functions use self directly and need a
// real instance.
FLOAT_FIELD(xprevious, i_xprevious)
FLOAT_FIELD(yprevious, i_yprevious)
FLOAT_FIELD(xstart, i_xstart)
FLOAT_FIELD(ystart, i_ystart)
FLOAT_FIELD(friction, i_friction)
FLOAT_FIELD(gravity, i_gravity)
FLOAT_FIELD(gravity_direction, i_gravitydir)
FLOAT_FIELD(image_speed, i_imagespeed)
#undef FLOAT_FIELD

#define FLAG_READ(NAME, BIT)                                              \
    bool Get_##NAME(CInstance* self, std::int32_t, RValue* out) {        \
        SetNumber(out, (self->m_Instflags & (BIT)) ? 1.0 : 0.0);    \
        return true;                                                      \
    }
FLAG_READ(in_collision_tree, eInstanceFlag_InCollisionTree)
FLAG_READ(visible, eInstanceFlag_Visible)
FLAG_READ(managed, eInstanceFlag_Managed)
FLAG_READ(persistent, eInstanceFlag_Persistent)
FLAG_READ(timeline_running, eInstanceFlag_TimelineRunning)
FLAG_READ(timeline_loop, eInstanceFlag_TimelineLoops)
FLAG_READ(in_sequence, eInstanceFlag_InSequence)
FLAG_READ(drawn_by_sequence, eInstanceFlag_DrawnBySequence)
#undef FLAG_READ

void SetBit(CInstance* self, std::uint32_t bit, bool on) {
    // The flags share one word, so only the given bit may change; a plain assignment would wipe
    // the others.
    if (on)
        self->m_Instflags |= bit;
    else
        self->m_Instflags &= ~bit;
}

bool Set_visible(CInstance* self, std::int32_t, RValue* v) {
    // Visible and persistent go through NonZero, so writing -1 switches them on.
    SetBit(self, eInstanceFlag_Visible, NonZero(v));
    return true;
}
bool Set_persistent(CInstance* self, std::int32_t, RValue* v) {
    SetBit(self, eInstanceFlag_Persistent, NonZero(v));
    return true;
}
bool Set_timeline_running(CInstance* self, std::int32_t, RValue* v) {
    // The timeline switches use Flag, not NonZero: a running timeline that is given -1 stops,
    // although the same value would make an instance visible.
    SetBit(self, eInstanceFlag_TimelineRunning, Flag(v));
    return true;
}
bool Set_timeline_loop(CInstance* self, std::int32_t, RValue* v) {
    SetBit(self, eInstanceFlag_TimelineLoops, Flag(v));
    return true;
}
bool Set_drawn_by_sequence(CInstance* self, std::int32_t, RValue* v) {
    // Arg_GetBool takes an argument list and an index, so the single value is passed as a list of
    // one, read at index 0.
    SetBit(self, eInstanceFlag_DrawnBySequence, Arg_GetBool(v, 0));
    return true;
}

bool Get_object_index(CInstance* self, std::int32_t, RValue* out) {
    SetNumber(out, self->i_objectindex);
    return true;
}

bool Get_id(CInstance* self, std::int32_t, RValue* out) {
    const char* cls = AsObject(self)->m_className;
    // Self may be a plain script object and not an instance; one whose class is "Object" has the
    // id -1. The class name can be null, so it is tested before strcmp reads it.
    if (AsObject(self)->m_kind != OBJECT_KIND_INSTANCE && cls && std::strcmp(cls, "Object") == 0) {
        SetNumber(out, -1);
        return true;
    }
    // The id is placed in the low bits beneath a quiet NaN pattern: id 100000 (0x186A0) gives
    // 0x7FF80000000186A0. Code that wants the bare id has to strip the high bits again.
    const std::int64_t payload =
        static_cast<std::int64_t>(0x7FF8000000000000ull) | static_cast<std::int64_t>(self->i_id);
    // The raw setter stores the bits unchanged under the ref kind. Get_NaN uses the same high bits
    // under the number kind, so it is the kind that tells a reference from a NaN.
    RValue_SetRaw(*out, eRValueKind_ref, payload);
    return true;
}

// Arrays of one element address it without an index; any index outside 0..11 is alarm 0.
std::int32_t AlarmIndex(std::int32_t arrayIndex) { return arrayIndex >= 0 && arrayIndex < 12 ? arrayIndex : 0; }
bool Get_alarm(CInstance* self, std::int32_t arrayIndex, RValue* out) {
    SetNumber(out, self->GetAlarm(AlarmIndex(arrayIndex)));
    return true;
}
bool Set_alarm(CInstance* self, std::int32_t arrayIndex, RValue* value) {
    // Fractions are cut off, so 2.9 sets the alarm to 2, and NaN or a value beyond 32 bits sets it
    // to -2147483648.
    self->SetAlarm(AlarmIndex(arrayIndex), Truncated(value));
    return true;
}

// --- arguments ------------------------------------------------------------------------------

bool Get_argument_relative(CInstance*, std::int32_t, RValue* out) {
    SetNumber(out, g_VMArgumentRelative ? 1 : 0);
    return true;
}

bool Get_argument_count(CInstance*, std::int32_t, RValue* out) {
    SetNumber(out, g_VMArgc);
    return true;
}

bool Get_argument(CInstance*, std::int32_t arrayIndex, RValue* out) {
    // The index picks among the arguments of the running call. With two arguments, indexes 0 and 1
    // work, while -1 or 2 raises the error and returns false with out untouched.
    if (arrayIndex < 0 || arrayIndex >= g_VMArgc || !g_VMArgs) {
        Error_Raise("illegal access of argument, argument is not provided to script");
        return false;
    }
    RValue_Copy(out, &g_VMArgs[arrayIndex]);
    return true;
}

// Arguments live on the VM stack, exactly argc of them: a write past them would land in
// whatever lies beyond, so it fails instead (the pop reports it).
bool Set_argument(CInstance*, std::int32_t arrayIndex, RValue* value) {
    // An index outside 0..15 counts as 0, and only then is the result checked against the argument
    // count. With two arguments, index 5 stays 5 and fails, while index 20 becomes 0 and writes
    // the first argument.
    const std::int32_t n = arrayIndex >= 0 && arrayIndex < 16 ? arrayIndex : 0;
    if (n >= g_VMArgc || !g_VMArgs) return false;
    RValue_Copy(&g_VMArgs[n], value);
    return true;
}

// N is a template parameter because a getter is not told which variable it serves, so each
// argumentN needs a function of its own. Here arrayIndex selects inside that argument's value, not
// among the arguments as in Get_argument.
template <int N>
bool Get_argumentN(CInstance*, std::int32_t arrayIndex, RValue* out) {
    // Reading an argument the caller left out gives undefined and succeeds, where Get_argument
    // raises an error for the same position.
    if (g_VMArgc <= N || !g_VMArgs) {
        *out = RValue_Undefined();
        return true;
    }
    return Array_AccessElement(out, &g_VMArgs[N], nullptr, arrayIndex, false, false);
}

template <int N>
bool Set_argumentN(CInstance* self, std::int32_t arrayIndex, RValue* value) {
    // Writing is stricter than reading: an argument that was not passed has no slot to hold the
    // value, so the write fails.
    if (g_VMArgc <= N || !g_VMArgs) return false;
    Array_AssignElement(&g_VMArgs[N], value, AsObject(self), arrayIndex);
    return true;
}

// --- constants ------------------------------------------------------------------------------

bool Get_pointer_invalid(CInstance*, std::int32_t, RValue* out) {
    // As a 64-bit payload, -1 has every bit set, which keeps this pointer distinct from
    // pointer_null with its payload of 0.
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
    // Writing the bits directly fixes the exact NaN pattern, so each read gives the same one.
    RValue_SetRaw(*out, eRValueKind_number, static_cast<std::int64_t>(0x7FF8000000000000ull));
    return true;
}
bool Get_infinity(CInstance*, std::int32_t, RValue* out) {
    SetNumber(out, std::numeric_limits<double>::infinity());
    return true;
}

// --- the running event ------------------------------------------------------------------------

bool Get_event_type(CInstance*, std::int32_t, RValue* out) {
    // The three event getters read g_CurrentEvent at the moment of access and keep no copy, so a
    // script sees whatever event is current then.
    SetNumber(out, g_CurrentEvent.type);
    return true;
}
bool Get_event_number(CInstance*, std::int32_t, RValue* out) {
    SetNumber(out, g_CurrentEvent.number);
    return true;
}
bool Get_event_object(CInstance*, std::int32_t, RValue* out) {
    SetNumber(out, g_CurrentEvent.object);
    return true;
}

// One row of the tables below. The setter is null for variables declared with RO or VIEW_RO, and
// the name is a string literal, so it lives as long as the program.
struct Entry {
    const char* name;
    TGetVarRoutine getter;
    TSetVarRoutine setter;
};

#define RO(name) {#name, PendingGet, nullptr}
#define RW(name) {#name, PendingGet, PendingSet}
// The name is used both as text and as part of the function names: VIEW(alarm) becomes {"alarm",
// Get_alarm, Set_alarm}. A misspelt entry therefore fails to compile unless matching functions
// exist.
#define VIEW(name) {#name, Get_##name, Set_##name}
#define VIEW_RO(name) {#name, Get_##name, nullptr}

// Rows are handed to BuiltIn_Add from top to bottom, so moving one changes the registration order.
// To give a pending variable real behaviour, define its Get_ and Set_ functions above and change
// RW to VIEW, or RO to VIEW_RO, in the same place.
const Entry kInstanceVariables[] = {
    RW(x), RW(y), VIEW(xprevious), VIEW(yprevious), VIEW(xstart), VIEW(ystart), RW(hspeed), RW(vspeed),
    RW(direction), RW(speed), VIEW(friction), VIEW(gravity), VIEW(gravity_direction), VIEW_RO(in_collision_tree),
    VIEW_RO(object_index), VIEW_RO(id), VIEW(alarm), RW(solid), VIEW(visible), VIEW_RO(managed), VIEW(persistent),
    RW(depth), RO(bbox_left), RO(bbox_right), RO(bbox_top), RO(bbox_bottom), RW(sprite_index), RW(image_index),
    RW(image_single), RO(image_number), RO(sprite_width), RO(sprite_height), RO(sprite_xoffset), RO(sprite_yoffset),
    RW(image_xscale), RW(image_yscale), RW(image_angle), RW(image_alpha), RW(image_blend), VIEW(image_speed),
    RW(mask_index), RO(path_index), RW(path_position), RW(path_positionprevious), RW(path_speed), RW(path_scale),
    RW(path_orientation), RW(path_endaction), RW(timeline_index), RW(timeline_position), RW(timeline_speed),
    VIEW(timeline_running), VIEW(timeline_loop), RO(async_load), RO(event_data), RW(phy_rotation),
    RW(phy_position_x), RW(phy_position_y), RW(phy_angular_velocity), RW(phy_linear_velocity_x),
    RW(phy_linear_velocity_y), RW(phy_speed_x), RW(phy_speed_y), RW(phy_angular_damping), RW(phy_linear_damping),
    RW(phy_bullet), RW(phy_fixed_rotation), RW(phy_active), RO(phy_mass), RO(phy_inertia), RO(phy_com_x),
    RO(phy_com_y), RO(phy_speed), RO(phy_dynamic), RO(phy_kinematic), RO(phy_sleeping), RO(phy_position_xprevious),
    RO(phy_position_yprevious), RO(phy_collision_points), RO(phy_collision_x), RO(phy_collision_y),
    RO(phy_col_normal_x), RO(phy_col_normal_y), RO(display_aa), RO(delta_time), RO(webgl_enabled), RW(layer),
    VIEW_RO(in_sequence), RO(sequence_instance), VIEW(drawn_by_sequence),
};

// ARG(3) becomes {"argument3", Get_argumentN<3>, Set_argumentN<3>}. The number has to be written
// as a plain digit literal, since it is also turned into the end of the name.
#define ARG(n) {"argument" #n, Get_argumentN<n>, Set_argumentN<n>}

// Both spellings, such as background_color and background_colour, are separate rows, so an
// accessor given to one has to be given to the other as well.
const Entry kGlobalVariables[] = {
    VIEW_RO(argument_relative), VIEW(argument), ARG(0), ARG(1), ARG(2), ARG(3), ARG(4), ARG(5), ARG(6), ARG(7),
    ARG(8), ARG(9), ARG(10), ARG(11), ARG(12), ARG(13), ARG(14), ARG(15), VIEW_RO(argument_count), RO(debug_mode),
    VIEW_RO(pointer_invalid), VIEW_RO(pointer_null), VIEW_RO(undefined), VIEW_RO(NaN), VIEW_RO(infinity), RW(room),
    RO(room_first), RO(room_last), RW(transition_kind), RW(transition_steps), RW(score), RW(lives), RW(health),
    RO(game_id), RO(game_display_name), RO(game_project_name), RO(game_save_id), RO(working_directory),
    RO(temp_directory), RO(program_directory), RO(instance_count), RO(instance_id), RW(room_width), RW(room_height),
    RW(room_caption), RW(room_speed), RW(room_persistent), RW(background_color), RW(background_showcolor),
    RW(background_colour), RW(background_showcolour), RW(background_visible), RW(background_foreground),
    RW(background_index), RW(background_x), RW(background_y), RO(background_width), RO(background_height),
    RW(background_htiled), RW(background_vtiled), RW(background_xscale), RW(background_yscale),
    RW(background_hspeed), RW(background_vspeed), RW(background_blend), RW(background_alpha), RW(view_enabled),
    RO(view_current), RW(view_visible), RW(view_xview), RW(view_yview), RW(view_wview), RW(view_hview),
    RW(view_xport), RW(view_yport), RW(view_wport), RW(view_hport), RW(view_angle), RW(view_hborder),
    RW(view_vborder), RW(view_hspeed), RW(view_vspeed), RW(view_object), RW(view_surface_id), RW(view_camera),
    RO(mouse_x), RO(mouse_y), RW(mouse_button), RW(mouse_lastbutton), RW(keyboard_key), RW(keyboard_lastkey),
    RW(keyboard_lastchar), RW(keyboard_string), RW(cursor_sprite), RW(show_score), RW(show_lives), RW(show_health),
    RW(caption_score), RW(caption_lives), RW(caption_health), RO(fps), RO(fps_real), RO(current_time),
    RO(current_year), RO(current_month), RO(current_day), RO(current_weekday), RO(current_hour), RO(current_minute),
    RO(current_second), VIEW_RO(event_type), VIEW_RO(event_number), VIEW_RO(event_object), RO(event_action), RW(error_occurred),
    RW(error_last), RO(application_surface), RW(font_texture_page_size),
};

#undef ARG
#undef RO
#undef RW
#undef VIEW
#undef VIEW_RO

// Stands in when no operating-system registrar is set. The names become known but read as
// undefined, and they have no setter.
void RegisterOperatingSystemVariables() {
    for (const char* name : {"os_type", "os_device", "os_version", "os_browser", "browser_width", "browser_height"})
        BuiltIn_Add(name, PendingGet, nullptr);
}

void RegisterRollbackVariables() {
    for (const char* name : {"rollback_current_frame", "rollback_confirmed_frame", "rollback_event_id",
                             "rollback_event_param", "rollback_game_running", "rollback_api_server"})
        BuiltIn_Add(name, PendingGet, nullptr);
}

}  // namespace

// Has to run before BuiltIn_RegisterGlobalVariables, which takes the number of variables present
// at its start as the instance count.
void BuiltIn_RegisterInstanceVariables() {
    for (const Entry& e : kInstanceVariables) BuiltIn_Add(e.name, e.getter, e.setter);
}

void BuiltIn_RegisterGlobalVariables() {
    // The count is taken before the first global is added; taken any later, it would include
    // globals among the instance variables. The registrars at the end run in a fixed order,
    // operating system and then rollback, and each falls back separately when its pointer is null.
    g_InstanceBuiltinCount = g_BuiltinVariableCount;
    for (const Entry& e : kGlobalVariables) BuiltIn_Add(e.name, e.getter, e.setter);
    (g_osRegistrar ? g_osRegistrar : RegisterOperatingSystemVariables)();
    (g_rollbackRegistrar ? g_rollbackRegistrar : RegisterRollbackVariables)();
}

// Only stores the pointers, so it must be called before BuiltIn_RegisterGlobalVariables to have an
// effect on that run. A registrar replaces its whole fallback and must add every name of its group
// itself; passing null brings the fallback back.
void BuiltIn_SetModuleRegistrars(void (*operatingSystem)(), void (*rollback)()) {
    g_osRegistrar = operatingSystem;
    g_rollbackRegistrar = rollback;
}
