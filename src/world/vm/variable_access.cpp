// Variable access for the push and pop instructions and the builtins that read variables by id.
#include "zarnith/vm/variable_access.h"

#include <cstring>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/rollback_gate.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/array.h"
#include "zarnith/value/property.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/code.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/interpreter.h"
#include "variable_slots.h"

// Variable_GetByTarget clears this on entry and sets it when the target matches no instance.
// Variable_GetObjectName sets it too but does not clear it, so after that call it can still hold
// an earlier failure.
bool g_VariableInstanceNotFound = false;
bool g_VMBadRefsIgnore = false;

namespace {

constexpr std::uint32_t kLiveFlagsMask = kInstanceFlags_NotLive;  // 0x100003
constexpr std::int32_t kGlobalVarFlagsStart = 10000;
constexpr std::int32_t kGlobalVarFlagsStep = 1000;

// One byte per variable id, starting at VARIABLE_ID_BASE. The count is the allocated length in
// bytes, and a null array goes with a count of 0, so checking an index against the count also
// covers the null case.
std::uint8_t* g_globalVarFlags = nullptr;
std::int32_t g_globalVarFlagCount = 0;
std::int32_t g_gameGlobalCount = 0;

// A CInstance pointer here can stand for other object kinds, such as structs or functions, so the
// kind is tested before anything that belongs to instances is used.
bool IsInstance(const QVObjectBase* object) { return object && object->m_kind == OBJECT_KIND_INSTANCE; }

// Objects hold a fresh array where a write-mode read found nothing.
RValue* CreateArraySlot(QVObjectBase* object, std::int32_t id) {
    RValue* slot = object->GetOrCreateSlot(id);
    // The old value is released before the slot is overwritten, or its reference would be lost.
    RValue_Free(slot);
    RefDynamicArrayOfRValue* array = Array_Create();
    slot->pArray = array;
    slot->flags = 0;
    slot->kind = eRValueKind_array;
    // The array is stored by hand rather than through Array_AssignElement, so the collector has to
    // be told here that the object now refers to it.
    GC_WriteBarrier(object, array);
    return slot;
}

bool IsAccessorObject(const RValue* v) {
    // The flag bits outside the mask are dropped first. Both kinds carry an object pointer, and
    // the object's own kind decides.
    const std::uint32_t kind = v->kind & RVALUE_KIND_MASK;
    return (kind == eRValueKind_object || kind == eRValueKind_accessor) && v->pObj &&
           v->pObj->m_kind == OBJECT_KIND_ACCESSOR;
}

// The next object of the global scope chain (the object's second list link).
QVObjectBase* NextScope(QVObjectBase* scope) { return scope == g_pGlobal ? nullptr : scope->m_pPrevObject; }

const char* TypeName(const CInstance* instance) {
    const CObject* type = instance ? instance->m_pObject : nullptr;
    return type && type->m_pName ? type->m_pName : "(null)";
}

// The rollback layer refuses writes to managed instances while it is read-only, and refuses
// references to unmanaged instances in them. True when the write was refused.
bool RollbackRefuses(CInstance* instance, std::int32_t id, const RValue* value) {
    const CObject* type = instance->m_pObject;
    if (!type || !(type->m_flags & eObjectFlag_Managed)) return false;
    // The lock is checked before the value, so while it is held a write of whatever kind is
    // refused.
    if (g_RollbackGate.lockCount > 0) {
        Error_Raise("Writing to variable '%s' in managed object '%s' which is read-only. %s", Variable_GetName(id),
                    TypeName(instance), g_RollbackGate.reason);
        return true;
    }
    // Only a reference that resolves to an unmanaged instance is refused; one whose id finds no
    // instance passes.
    if (RValue_Kind(*value) == eRValueKind_ref) {
        CInstance* referenced = Instance_FindByID(value->v32);
        if (referenced && !(referenced->m_Instflags & eInstanceFlag_Managed)) {
            Error_Raise("Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
                        TypeName(referenced), Variable_GetName(id), TypeName(instance));
            return true;
        }
    }
    return false;
}

// Keeps a global-style slot's flags word: 7 when it was unset, else what it had.
void AssignKeepingFlags(RValue* slot, RValue* value, QVObjectBase* holder, std::int32_t arrayIndex) {
    // Kind and flags are read before the assignment, which may change both.
    const bool wasUnset = RValue_Kind(*slot) == eRValueKind_unset;
    const std::uint32_t flags = slot->flags;
    Array_AssignElement(slot, value, holder, arrayIndex);
    slot->flags = wasUnset ? eRValueFlag_Default : flags;
}

}  // namespace

// --- reading --------------------------------------------------------------------------------

bool Variable_GetValue(CInstance* instance, std::int32_t id, std::int32_t arrayIndex, RValue* out, bool write,
                       bool grow) {
    *out = RValue_Unset();
    QVObjectBase* object = AsObject(instance);
    if (!object) return false;
    // Built-in ids go to the getter table for instances only; on another object kind the same id
    // is looked up as an ordinary slot. A built-in without a getter returns false and leaves the
    // result unset.
    if (id >= 0 && id < kBuiltinVariableIdLimit && id < g_InstanceBuiltinCount && IsInstance(object)) {
        TGetVarRoutine getter = g_BuiltinVariables[id].getter;
        return getter ? getter(instance, arrayIndex, out) : false;
    }

    // The search order is the object's own slots, its direct prototype, then the statics of the
    // running code, and the first slot found wins. The holder moves along with the slot, because
    // Array_AccessElement is given the object that owns it.
    QVObjectBase* holder = object;
    RValue* slot = Variable_FindSlot(object, id);
    if (!slot && object->m_prototype) {
        holder = object->m_prototype;
        slot = Variable_FindSlot(holder, id);
    }
    if (!slot && g_pCurrentExec && g_pCurrentExec->code && g_pCurrentExec->code->statics) {
        holder = g_pCurrentExec->code->statics;
        slot = Variable_FindSlot(holder, id);
    }
    if (!slot) {
        // A write-mode miss puts the new array on the object itself, so the shared prototype and
        // the statics stay unchanged.
        if (!write) return false;
        holder = object;
        slot = CreateArraySlot(object, id);
    }
    // A property a native kind publishes on its shared prototype reads the object's own record.
    if (RValue_IsProperty(slot)) holder = object;
    return Array_AccessElement(out, slot, holder, arrayIndex, write, grow);
}

// The target resolvers: which instance a read by target uses.

CInstance* Variable_FirstUsableInstance(std::int32_t target, CInstance* self, CInstance* other) {
    SInstanceIterator it;
    it.Init(target, self, other, false);
    for (CInstance* i; (i = it.Current()); it.Next()) {
        // The flags are tested for real instances only; an object of another kind is returned as
        // soon as the iterator gives it.
        if (AsObject(i)->m_kind != OBJECT_KIND_INSTANCE || !(i->m_Instflags & kInstanceFlags_Gone)) return i;
    }
    return nullptr;
}

namespace {
// The first live instance of the room (-3), of an object type and the instances waiting to
// join it, or the instance an id names (a deactivated one stays readable by id); null: none.
CInstance* FirstLiveInstance(std::int32_t target) {
    // Handles -3, object types from 0 up to kInstanceIdBase, and instance ids from there on. Other
    // targets, such as -1, give null, so a caller has to resolve them beforehand.
    CInstance* found = nullptr;
    if (target == -3) {
        for (CInstance* i = Run_Room ? Run_Room->m_pActiveFirst : nullptr; i; i = i->m_pNext) {
            if (!(i->m_Instflags & kLiveFlagsMask)) {
                found = i;
                break;
            }
        }
    } else if (target >= 0 && target < kInstanceIdBase) {
        if (CObject* type = Object_Find(target)) {
            for (SInstanceListNode* node = type->m_allInstances.m_pFirst; node && node->m_pInstance; node = node->m_pNext) {
                if (!(node->m_pInstance->m_Instflags & kLiveFlagsMask)) {
                    found = node->m_pInstance;
                    break;
                }
            }
        }
        // The waiting lists are searched only when the type's own list gave no live instance, and
        // the relink list comes before the reactivation list.
        for (SInstanceArray* list : {&Run_RelinkList, &Run_ReactivationList}) {
            for (std::int32_t k = 0; !found && k < list->m_count; ++k) {
                CInstance* i = list->m_items[k];
                if (!(i->m_Instflags & kLiveFlagsMask) && Instance_IsOfObject(i, target)) found = i;
            }
        }
    } else if (target >= kInstanceIdBase) {
        CInstance* i = Instance_FindByID(target);
        if (i && !(i->m_Instflags & kInstanceFlags_Gone)) found = i;
    }
    return found;
}
}  // namespace

bool Variable_GetByTarget(std::int32_t target, std::int32_t id, std::int32_t arrayIndex, RValue* out, bool write,
                          bool grow) {
    // Cleared first so that a false result can be told apart: with the flag set no instance
    // matched, without it the instance was there but the read failed.
    g_VariableInstanceNotFound = false;
    CInstance* found = FirstLiveInstance(target);
    if (!found) {
        *out = RValue_Unset();
        g_VariableInstanceNotFound = true;
        return false;
    }
    return Variable_GetValue(found, id, arrayIndex, out, write, grow);
}

bool Variable_GetByTargetChecked(std::int32_t target, std::int32_t id, std::int32_t arrayIndex, RValue* out) {
    // The range error is global state that a read leaves behind. Without this reset, an error from
    // an earlier read would be reported for this one.
    g_ArrayRangeError.m_set = false;
    if (Variable_GetByTarget(target, id, arrayIndex, out, false, false)) return true;
    // The most specific cause is tested first: a bad index, then a missing instance, then the
    // general message.
    if (g_ArrayRangeError.m_set) {
        Error_Raise("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", g_ArrayRangeError.m_index,
                    g_ArrayRangeError.m_length, target, id, id, arrayIndex);
    } else if (g_VariableInstanceNotFound) {
        Error_Raise("Unable to find any instance for object index '%d' name '%s'", target, Object_GetName(target));
    } else {
        CInstance* self = g_pCurrentExec ? g_pCurrentExec->self : nullptr;
        const std::int32_t shown =
            target == -1 && self && IsInstance(AsObject(self)) ? self->i_objectindex : target;
        Error_Raise("Variable Get %d (%d, %d)", shown, id, arrayIndex);
    }
    return false;
}

bool Variable_Global_GetValue(std::int32_t id, std::int32_t arrayIndex, RValue* out, bool write, bool grow) {
    *out = RValue_Unset();
    QVObjectBase* global = g_pGlobal;
    if (!global || global->m_slotCount == 0) return false;
    // This creates the slot when it is missing, so even a plain read of an unknown id adds an
    // unset slot to the global object.
    RValue* slot = global->GetOrCreateSlot(id);
    // Write mode needs an array to work on, so another value in the slot is released and replaced
    // by an empty array.
    if (write && RValue_Kind(*slot) != eRValueKind_array) slot = CreateArraySlot(global, id);
    const bool ok = Array_AccessElement(out, slot, global, arrayIndex, write, grow);
    // The value decides here, not the status: a result that is set is returned with its status,
    // and an unset one goes on to the function lookup.
    if (RValue_Kind(*out) != eRValueKind_unset) return ok;
    // An unset global named like a builtin function reads as that function.
    int index = -1;
    if (Function_Find(Variable_GetName(id), &index)) {
        if (const SBuiltinFunction* entry = Function_Entry(index)) {
            // Each such read makes a new function object and does not store it in the global's
            // slot, so two reads of the same name give two objects. The call returns true even
            // when the array access above reported false.
            CScriptRef* function = RValue_NewScriptRef();
            function->m_nativeFunction = entry->function;
            function->m_name = entry->name;
            out->pObj = function;
            out->flags = 0;
            out->kind = eRValueKind_object;
            return true;
        }
    }
    return ok;
}

bool Variable_Scope_GetValue(std::int32_t id, std::int32_t arrayIndex, RValue* out) {
    *out = RValue_Unset();
    for (QVObjectBase* scope = g_pGlobal; scope; scope = NextScope(scope)) {
        // An object without slots is passed over before GetOrCreateSlot can add one to it.
        if (scope->m_slotCount == 0) continue;
        RValue* slot = scope->GetOrCreateSlot(id);
        Array_AccessElement(out, slot, scope, arrayIndex, false, false);
        if (RValue_Kind(*out) == eRValueKind_unset) continue;
        if (IsAccessorObject(out)) {
            // The accessor is moved to a local because the getter writes its result into the same
            // place. The result starts as undefined, and the read counts as successful whatever
            // the getter leaves there.
            RValue accessor = *out;
            *out = RValue_Undefined();
            JS_CallGetter(scope, out, &accessor);
        }
        return true;
    }
    return false;
}

// --- writing --------------------------------------------------------------------------------

bool Variable_SetValue(CInstance* instance, std::int32_t id, std::int32_t arrayIndex, RValue* value) {
    QVObjectBase* object = AsObject(instance);
    if (!object) return false;
    const bool isInstance = IsInstance(object);
    // A refused write returns true: its error has been raised already, and the caller should not
    // take it for a missing variable.
    if (isInstance && g_RollbackGate.multiplayerActive && RollbackRefuses(instance, id, value)) return true;
    if (isInstance && id >= 0 && id < kBuiltinVariableIdLimit && id < g_InstanceBuiltinCount) {
        const SBuiltinVariable& entry = g_BuiltinVariables[id];
        // The settable mark decides whether the setter is called. A read-only built-in raises an
        // error and returns false, without falling through to the slots.
        if (entry.settable) return entry.setter(instance, arrayIndex, value);
        Error_Raise("unable to set built in variable %s\n", entry.name);
        return false;
    }
    // Opened before a slot is created or assigned and kept until the return, so it covers both
    // assignments below.
    CGCOwnerScope owner(object);
    RValue* slot = Variable_FindSlot(object, id);
    if (!slot && object->m_prototype) {
        // Only a property on the prototype catches the write, and it gets the object itself as
        // holder. A plain inherited value is shadowed instead: if the prototype holds 5 and 7 is
        // written, the object gets its own slot with 7 and the prototype keeps 5.
        RValue* inherited = Variable_FindSlot(object->m_prototype, id);
        if (inherited && RValue_Kind(*inherited) == eRValueKind_object && inherited->pObj &&
            inherited->pObj->m_kind == OBJECT_KIND_PROPERTY) {
            Array_AssignElement(inherited, value, object, arrayIndex);
            return true;
        }
    }
    if (!slot) slot = object->GetOrCreateSlot(id);
    Array_AssignElement(slot, value, object, arrayIndex);
    return true;
}

bool Variable_SetByTarget(std::int32_t target, std::int32_t id, std::int32_t arrayIndex, RValue* value) {
    // Unlike a read, which uses the first live match, a write goes to every live match. The result
    // is that of the last write, so an earlier false is hidden by a later true.
    bool result = false;
    if (target == -3) {
        if (!Run_Room) return false;
        bool any = false;
        for (CInstance* i = Run_Room->m_pActiveFirst; i;) {
            // The next link is read before the write, because the write can run a setter that
            // changes the list.
            CInstance* next = i->m_pNext;
            if (!(i->m_Instflags & kLiveFlagsMask)) {
                any = true;
                result = Variable_SetValue(i, id, arrayIndex, value);
            }
            i = next;
        }
        if (!any) Error_Raise("Unable to find any instance for object index '%d'", target);
        return result;
    }
    if (target >= 0 && target < kInstanceIdBase) {
        bool found = false;
        CObject* type = Object_Find(target);
        if (type) {
            for (SInstanceListNode* node = type->m_allInstances.m_pFirst; node && node->m_pInstance;) {
                SInstanceListNode* next = node->m_pNext;
                CInstance* i = node->m_pInstance;
                // Instances in the type's list count as found only when live, so a type whose
                // instances are all deactivated raises the error below, unless one of them is in a
                // waiting list.
                if (!(i->m_Instflags & kLiveFlagsMask)) {
                    found = true;
                    result = Variable_SetValue(i, id, arrayIndex, value);
                }
                node = next;
            }
        }
        // Instances waiting to join the type count as found even when they are not live.
        for (SInstanceArray* list : {&Run_RelinkList, &Run_ReactivationList}) {
            for (std::int32_t k = 0; k < list->m_count; ++k) {
                CInstance* i = list->m_items[k];
                if (!Instance_IsOfObject(i, target)) continue;
                found = true;
                if (!(i->m_Instflags & kLiveFlagsMask)) result = Variable_SetValue(i, id, arrayIndex, value);
            }
        }
        // The type is null when the index names no object, and the message then shows "(null)".
        if (!found)
            Error_Raise("Unable to find any instance for object index '%d' name '%s'", target,
                        type && type->m_pName ? type->m_pName : "(null)");
        return result;
    }
    if (target >= kInstanceIdBase) {
        CInstance* i = Instance_FindByID(target);
        if (!i) {
            Error_Raise("Unable to find any instance for object index '%d'", target);
            return false;
        }
        // An id that finds an instance already gone returns false without an error, while an
        // unknown id raises one.
        if (i->m_Instflags & kInstanceFlags_Gone) return false;
        return Variable_SetValue(i, id, arrayIndex, value);
    }
    // The remaining negative targets write nothing and raise nothing, so they have to be resolved
    // to an instance before the call.
    return false;
}

void Variable_Global_SetValue(std::int32_t id, std::int32_t arrayIndex, RValue* value) {
    QVObjectBase* global = g_pGlobal;
    CGCOwnerScope owner(global);
    if (!global || global->m_slotCount == 0) return;
    AssignKeepingFlags(global->GetOrCreateSlot(id), value, global, arrayIndex);
}

void Variable_Scope_SetValue(std::int32_t id, std::int32_t arrayIndex, RValue* value) {
    QVObjectBase* target = nullptr;
    RValue* slot = nullptr;
    for (QVObjectBase* scope = g_pGlobal; scope; scope = NextScope(scope)) {
        if (scope->m_slotCount == 0) continue;
        RValue* s = scope->GetOrCreateSlot(id);
        // The value is tested, not the slot, since GetOrCreateSlot returns a slot for an unknown
        // id too.
        if (RValue_Kind(*s) != eRValueKind_unset) {
            target = scope;
            slot = s;
            break;
        }
    }
    // The id is set nowhere, so the value goes to the first object that has slots; without one the
    // write is dropped.
    if (!target) {
        for (QVObjectBase* scope = g_pGlobal; scope && !target; scope = NextScope(scope)) {
            if (scope->m_slotCount == 0) continue;
            target = scope;
            slot = scope->GetOrCreateSlot(id);
        }
    }
    if (!target) return;
    // An accessor takes the value through its setter and stays in the slot; assigning to the slot
    // would replace it. The array index plays no part in this case.
    if (IsAccessorObject(slot)) {
        RValue accessor = *slot;
        JS_CallSetter(target, value, &accessor);
        return;
    }
    CGCOwnerScope owner(target);
    AssignKeepingFlags(slot, value, target, arrayIndex);
}

bool Variable_Scope_Delete(std::int32_t id, std::int32_t arrayIndex) {
    for (QVObjectBase* scope = g_pGlobal; scope; scope = NextScope(scope)) {
        if (scope->m_slotCount == 0) continue;
        RValue* slot = scope->GetOrCreateSlot(id);
        RValue element = RValue_Unset();
        // An index out of range is an ordinary miss here, so an older range error is cleared
        // before the read.
        g_ArrayRangeError.m_set = false;
        Array_AccessElement(&element, slot, scope, arrayIndex, false, false);
        const bool set = RValue_Kind(element) != eRValueKind_unset;
        // Only the kind was needed, so the reference the read may have taken is given back at
        // once.
        RValue_Free(&element);
        if (!set) continue;
        // The only false result: the value is set but its slot is not configurable. The bit
        // belongs to the slot, so it protects all elements of an array alike. Deleting an id that
        // is not set returns true.
        if (!(slot->flags & eRValueFlag_Configurable)) return false;
        CGCOwnerScope owner(scope);
        RValue unset = RValue_Unset();
        // Deleting stores unset in the element and leaves the slot itself in place, so later reads
        // treat it as missing.
        Array_AssignElement(slot, &unset, scope, arrayIndex);
        return true;
    }
    return true;
}

// --- declared globals -----------------------------------------------------------------------

void Variable_InitGlobalVarFlags() {
    // Releases an array from an earlier call, so initialising again neither leaks it nor keeps its
    // flags.
    Variable_FreeGlobalVarFlags();
    g_globalVarFlags = static_cast<std::uint8_t*>(MEM_ALLOC(kGlobalVarFlagsStart));
    std::memset(g_globalVarFlags, 0, kGlobalVarFlagsStart);
    g_globalVarFlagCount = kGlobalVarFlagsStart;
}

void Variable_FreeGlobalVarFlags() {
    if (g_globalVarFlags) MEM_FREE(g_globalVarFlags);
    g_globalVarFlags = nullptr;
    g_globalVarFlagCount = 0;
}

bool Variable_IsGlobalVar(std::int32_t id) {
    if (id < VARIABLE_ID_BASE) return false;
    const std::int32_t i = id - VARIABLE_ID_BASE;
    // An id beyond the array counts as not declared, so a query does not have to grow it.
    return i < g_globalVarFlagCount && g_globalVarFlags[i] != 0;
}

void Variable_SetGlobalVar(std::int32_t id) {
    if (id < VARIABLE_ID_BASE) return;
    const std::int32_t i = id - VARIABLE_ID_BASE;
    if (i >= g_globalVarFlagCount) {
        // Whole steps, enough to cover the id however far beyond the end it lies.
        std::int32_t size = g_globalVarFlagCount + kGlobalVarFlagsStep;
        // With 10000 flags, index 10500 fits the first guess of 11000. Index 12345 does not, so
        // the size becomes (12 + 1) * 1000 = 13000.
        if (size <= i) size = (i / kGlobalVarFlagsStep + 1) * kGlobalVarFlagsStep;
        g_globalVarFlags = static_cast<std::uint8_t*>(MEM_REALLOC(g_globalVarFlags, static_cast<std::size_t>(size)));
        // Only the new tail is cleared, starting at the old count, so the count must not be
        // updated before this line.
        std::memset(g_globalVarFlags + g_globalVarFlagCount, 0, static_cast<std::size_t>(size - g_globalVarFlagCount));
        g_globalVarFlagCount = size;
    }
    g_globalVarFlags[i] = 1;
}

std::int32_t Variable_GlobalVarFlagCount() { return g_globalVarFlagCount; }

// Growing or resizing may move the array, so fetch the pointer again after Variable_SetGlobalVar
// or Variable_ResizeGlobalVarFlags.
std::uint8_t* Variable_GlobalVarFlagData() { return g_globalVarFlags; }

void Variable_ResizeGlobalVarFlags(std::int32_t count) {
    // A count of 0 or less frees the array, which keeps the pairing of null and 0. Other counts
    // set the exact length, not whole steps, and a smaller one drops the flags past it.
    if (count <= 0) {
        Variable_FreeGlobalVarFlags();
        return;
    }
    g_globalVarFlags = static_cast<std::uint8_t*>(MEM_REALLOC(g_globalVarFlags, static_cast<std::size_t>(count)));
    if (count > g_globalVarFlagCount)
        std::memset(g_globalVarFlags + g_globalVarFlagCount, 0, static_cast<std::size_t>(count - g_globalVarFlagCount));
    g_globalVarFlagCount = count;
}

// --- names for messages ---------------------------------------------------------------------

const char* Variable_GetObjectName(CInstance* self, CInstance* other, std::int32_t target) {
    static const char kUnknown[] = "<unknown_object>";
    SInstanceIterator it;
    it.Init(target, self, other, true);
    // Only the first object the target yields is named, even when the target matches several.
    QVObjectBase* object = AsObject(it.Current());
    const char* name = nullptr;
    if (object) {
        switch (object->m_kind) {
            case OBJECT_KIND_INSTANCE: {
                const CObject* type = static_cast<CInstance*>(object)->m_pObject;
                // A type without a name gives an empty text, while an instance without a type
                // falls through to the unknown name.
                name = type ? (type->m_pName ? type->m_pName : "") : nullptr;
                break;
            }
            case OBJECT_KIND_ACCESSOR: name = "accessor"; break;
            case OBJECT_KIND_SCRIPTREF: name = "function"; break;
            default:
                name = object->m_className;
                // The lengths 12 and 11 are those of the prefixes. "___struct___7" becomes
                // "struct", and "zel_Script_Door" becomes "Door" by moving the pointer past the
                // prefix. The result then points into the class name, so it must not be kept
                // longer than that text.
                if (name && std::strncmp(name, "___struct___", 12) == 0)
                    name = "struct";
                else if (name && std::strncmp(name, "zel_Script_", 11) == 0)
                    name += 11;
                break;
        }
    }
    if (name) return name;
    g_VariableInstanceNotFound = true;
    return kUnknown;
}

// Saved games cover the slots 0 to count - 1, so a negative count is stored as 0.
void Variable_SetGameGlobalCount(std::int32_t count) { g_gameGlobalCount = count > 0 ? count : 0; }
std::int32_t Variable_GameGlobalCount() { return g_gameGlobalCount; }
