// Running events by hand, and the caller's alarms.
#include <cstdint>
#include <cstring>

#include "zarnith/library/library_misc_builtins.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/value/conversions.h"
#include "math_group.h"

namespace {

// The user events are numbers 10 and up of the "other" event type.
constexpr std::int32_t kEventOther = 7;
constexpr std::int32_t kUserEventBase = 10;

// The caller may be something other than an instance, so the kind tag is checked before any alarm
// method is used. Null makes F_AlarmSet do nothing and F_AlarmGet answer -1.
CInstance* SelfInstance(CInstance* self) {
    QVObjectBase* object = AsObject(self);
    return object && object->m_kind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

// The parent comes from the object whose event is running, not from self. If object 5 with parent
// 2 is running, the same event type and number is performed for object 2, with self and other
// unchanged. Both indices are checked, and an object without an existing parent ends the call
// quietly.
ZARNITH_ROUTINE(F_EventInherited) {
    const std::int32_t current = g_CurrentEvent.object;
    if (!Object_Exists(current)) return;
    const std::int32_t parent = Object_Find(current)->m_parentIndex;
    if (!Object_Exists(parent)) return;
    PerformEvent(self, other, parent, g_CurrentEvent.type, g_CurrentEvent.number);
}

ZARNITH_ROUTINE(F_EventPerform) {
    CPaddedArgs<2> a(argc, args);
    const std::int32_t type = ArgInt(a, 0);
    // Both arguments are converted before the self test, so a conversion error shows even when
    // there is no caller.
    const std::int32_t number = ArgInt(a, 1);
    if (!self) return;
    Instance_PerformEvent(self, other, type, number);
}

ZARNITH_ROUTINE(F_EventUser) {
    CPaddedArgs<1> a(argc, args);
    const std::int32_t n = ArgInt(a, 0);
    if (!self) return;
    // User events are shifted into the "other" type's numbers: event_user(0) performs number 10
    // and event_user(3) number 13.
    Instance_PerformEvent(self, other, kEventOther, n + kUserEventBase);
}

ZARNITH_ROUTINE(F_EventPerformObject) {
    CPaddedArgs<3> a(argc, args);
    const std::int32_t object = ArgInt(a, 0);
    const std::int32_t type = ArgInt(a, 1);
    const std::int32_t number = ArgInt(a, 2);
    // The object index picks whose event code runs, while self stays the caller; F_EventPerform
    // takes no such index.
    PerformEvent(self, other, object, type, number);
}

ZARNITH_ROUTINE(F_AlarmSet) {
    CPaddedArgs<2> a(argc, args);
    const std::int32_t index = ArgInt(a, 0);
    const std::int32_t value = ArgInt(a, 1);
    if (CInstance* instance = SelfInstance(self)) instance->SetAlarm(index, value);
}

ZARNITH_ROUTINE(F_AlarmGet) {
    CPaddedArgs<1> a(argc, args);
    const std::int32_t index = ArgInt(a, 0);
    CInstance* instance = SelfInstance(self);
    // Clears what result held before the plain assignment overwrites it.
    RValue_MakeUndefined(&result);
    result = RValue_Number(instance ? instance->GetAlarm(index) : -1);
}

}  // namespace

void EventPerform_InitFunctions() {
    const SFunctionRow rows[] = {
        {"event_inherited", F_EventInherited, 0, ""},
        {"event_perform", F_EventPerform, 2, "type, number"},
    };
    Function_AddTable(rows);
}

void EventUser_InitFunctions() {
    const SFunctionRow rows[] = {
        {"event_user", F_EventUser, 1, "n"},
        {"event_perform_object", F_EventPerformObject, 3, "object, type, number"},
    };
    Function_AddTable(rows);
}

void Alarm_InitFunctions() {
    const SFunctionRow rows[] = {
        {"alarm_set", F_AlarmSet, 2, "index, value"},
        {"alarm_get", F_AlarmGet, 1, "index → steps"},
    };
    Function_AddTable(rows);
}
