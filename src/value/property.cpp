/*
 * Implements property lookup, assignment, definition and deletion on script objects, plus property
 * objects that forward reads and writes to native routines. An object may carry hooks for get-own,
 * define and delete; a missing hook is borrowed from the nearest prototype that has one. Reads
 * walk the prototype chain until a hook reports something other than unset. Writes first ask
 * whether the put is allowed, then go to a setter, to the backing store of an arguments object, or
 * to the define hook. Lookups return accessors uncalled, and JS_GetValue and JS_PutValue run them.
 */
#include "zarnith/value/plain_struct.h"
#include "zarnith/value/property.h"

#include <cstdlib>
#include <cstring>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/value_text.h"
#include "zarnith/value/variable_names.h"

namespace {

// Built by the first Object_InitPlainStruct call and shared by the structs set up after it, until
// Object_ForgetSharedPrototype clears it.
QVObjectBase* g_structPrototype = nullptr;

bool IsUnsetOrUndefined(const RValue& v) {
    std::uint32_t kind = v.kind & RVALUE_KIND_MASK;
    return kind == eRValueKind_unset || kind == eRValueKind_undefined;
}

// Accessor members are object values holding an accessor object.
bool IsAccessorValue(const RValue& v) {
    return (v.kind & RVALUE_KIND_MASK) == eRValueKind_object && v.pObj && v.pObj->m_kind == OBJECT_KIND_ACCESSOR;
}

bool IsAllDigits(const char* name) {
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// Map slot 1 of an arguments object holds the object whose m_slots are the argument cells. On
// null, JS_ArgumentsGet and JS_ArgumentsPut fall back to ordinary members.
QVObjectBase* ArgumentsBacking(QVObjectBase* arguments) {
    RValue* cell = arguments->FindMapSlot(1);
    if (!cell || (cell->kind & RVALUE_KIND_MASK) != eRValueKind_object) return nullptr;
    return cell->pObj;
}

void SetOrdinaryHooks(QVObjectBase* object) {
    object->m_getOwnProperty = JS_OrdinaryGetOwnProperty;
    object->m_deleteProperty = JS_OrdinaryDelete;
    object->m_defineOwnProperty = JS_OrdinaryDefineOwnProperty;
}

void* PropertyPointer(QVObjectBase* property, std::int32_t slot) {
    RValue* cell = property->FindMapSlot(slot);
    return (cell && (cell->kind & RVALUE_KIND_MASK) == eRValueKind_ptr) ? cell->ptr : nullptr;
}

// A self bound at creation wins over the one passed by the caller; a null in slot 0 makes the
// property dynamically bound.
CInstance* PropertySelf(QVObjectBase* property, QVObjectBase* self) {
    void* record = PropertyPointer(property, 0);
    return record ? static_cast<CInstance*>(record) : AsInstance(self);
}

// Result codes of a define: 0 is a quiet refusal, 2 a refusal under strict mode, and 1, returned
// elsewhere, is success. No error is raised here, so the code is the only sign of a refusal.
std::int32_t Refuse(bool strict) { return strict ? 2 : 0; }

double PayloadAsDouble(const RValue& v) {
    switch (v.kind & RVALUE_KIND_MASK) {
        case eRValueKind_int32:
        case eRValueKind_ref: return v.v32;
        case eRValueKind_int64: return static_cast<double>(v.v64);
        default: return v.val;
    }
}

}  // namespace

// --- Property objects ------------------------------------------------------------------------

QVObjectBase* Property_Create(void* self, TCompiledRoutine getter, TCompiledRoutine setter) {
    // The three map slots are the layout Property_Get and Property_Set rely on: 0 for self, 1 for
    // the getter, 2 for the setter. A null routine is accepted here and raises an error upon use.
    QVObjectBase* property = QVObjectBase::Alloc(3, eRValueKind_unset, OBJECT_KIND_PROPERTY, false);
    property->m_className = "Property";
    property->m_flags |= eObjectFlag_Extensible;
    property->m_prototype = nullptr;
    SetOrdinaryHooks(property);
    *property->GetOrCreateMapSlot(0) = RValue_Ptr(self);
    *property->GetOrCreateMapSlot(1) = RValue_Ptr(reinterpret_cast<void*>(getter));
    *property->GetOrCreateMapSlot(2) = RValue_Ptr(reinterpret_cast<void*>(setter));
    return property;
}

bool RValue_IsProperty(const RValue* v) {
    return v->kind == eRValueKind_object && v->pObj && v->pObj->m_kind == OBJECT_KIND_PROPERTY;
}

void Property_Get(QVObjectBase* property, RValue* result, QVObjectBase* self, std::int32_t index) {
    auto getter = reinterpret_cast<TCompiledRoutine>(PropertyPointer(property, 1));
    if (!getter) {
        Error_Raise("Unable to get property");
        return;
    }
    CInstance* who = PropertySelf(property, self);
    if (!who) {
        Error_Raise("Dynamically bound property called with NULL self");
        return;
    }
    RValue indexValue = RValue_Int64(index);
    RValue* args[1] = {&indexValue};
    // A getter that writes nothing leaves undefined, not the caller's old value.
    RValue_MakeUndefined(result);
    getter(who, who, result, 1, args);
}

void Property_Set(QVObjectBase* property, const RValue* value, QVObjectBase* self, std::int32_t index) {
    auto setter = reinterpret_cast<TCompiledRoutine>(PropertyPointer(property, 2));
    if (!setter) {
        Error_Raise("Unable to set property");
        return;
    }
    CInstance* who = PropertySelf(property, self);
    if (!who) {
        Error_Raise("Dynamically bound property called with NULL self");
        return;
    }
    RValue indexValue = RValue_Int64(index);
    RValue* args[2] = {const_cast<RValue*>(value), &indexValue};
    // The setter's return value is not wanted, but it may hold a reference, so it goes into a
    // scratch cell that is freed.
    RValue scratch = RValue_Undefined();
    setter(who, who, &scratch, 1, args);
    RValue_Free(&scratch);
}

// --- plain structs -------------------------------------------------------------------------

QVObjectBase* RValue_NewStruct() { return QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false); }

void Object_InitPlainStruct(QVObjectBase* object) {
    if (!g_structPrototype) {
        QVObjectBase* prototype = RValue_NewStruct();
        g_structPrototype = prototype;
        prototype->m_flags |= eObjectFlag_Extensible;
        prototype->m_className = "[[Object]]";
        prototype->AddObject("toString", JS_CreateBuiltinFunction(JS_StructToString, 0, false),
                             eRValueFlag_Configurable | eRValueFlag_Writable);
        prototype->m_getOwnProperty = JS_OrdinaryGetOwnProperty;
        // While a root container is installed, its mark pass queues the prototype, so it stays
        // reachable even when no struct points to it.
        ObjectContainer_Add(prototype);
    }
    object->m_flags |= eObjectFlag_Extensible;
    object->m_className = "Object";
    SetOrdinaryHooks(object);
    object->SetPrototype(g_structPrototype);
}

QVObjectBase* Object_NewPlainStruct() {
    QVObjectBase* object = RValue_NewStruct();
    Object_InitPlainStruct(object);
    return object;
}

// Frees nothing; the next plain struct builds a new prototype, while older structs keep the
// previous one.
void Object_ForgetSharedPrototype() { g_structPrototype = nullptr; }

void JS_NewObject(RValue* result) {
    QVObjectBase* object = RValue_NewStruct();
    RValue_Free(result);
    result->pObj = object;
    result->flags = 0;
    result->kind = eRValueKind_object;
    GC_WriteBarrier(GC_GetCurrentOwner(), object);
    object->m_flags |= eObjectFlag_Extensible;
    object->m_className = "Object";
    SetOrdinaryHooks(object);
}

CScriptRef* JS_CreateBuiltinFunction(TRoutine function, std::int32_t length, bool constructor) {
    CScriptRef* f = RValue_NewScriptRef();
    GC_WriteBarrier(f, f->m_prototype);
    f->m_flags |= eObjectFlag_Extensible;
    if (constructor) f->m_flags |= eObjectFlag_Constructor;
    f->m_className = "Function";
    SetOrdinaryHooks(f);
    f->m_nativeFunction = function;
    f->m_hasInstance = JS_OrdinaryHasInstance;
    f->m_construct = constructor ? JS_NewObject : nullptr;
    // Attribute bits of 0 make length read-only, hidden from enumeration and impossible to delete
    // through JS_OrdinaryDelete.
    f->AddReal("length", length, 0);
    return f;
}

// Returns 1 if the object in map slot 0 of the function lies on the value's prototype chain, 0 if
// not, and 2 if that slot holds no object. The walk starts at the value's prototype, so an object
// is not an instance merely by being the target itself.
std::int32_t JS_OrdinaryHasInstance(QVObjectBase* function, const RValue* value) {
    if ((value->kind & RVALUE_KIND_MASK) != eRValueKind_object || !value->pObj) return 0;
    RValue* protoCell = function->FindMapSlot(0);
    if (!protoCell || (protoCell->kind & RVALUE_KIND_MASK) != eRValueKind_object) return 2;
    QVObjectBase* target = protoCell->pObj;
    for (QVObjectBase* o = value->pObj->m_prototype; o; o = o->m_prototype) {
        GC_WriteBarrier(value->pObj, o);
        if (o == target) return 1;
    }
    return 0;
}

// --- hooks -------------------------------------------------------------------------------

TGetOwnPropertyHook JS_FindGetOwnHook(QVObjectBase* object) {
    // The hook found may belong to a prototype, but callers still invoke it with the object they
    // asked about, so behaviour is inherited, not state.
    for (QVObjectBase* o = object; o; o = o->m_prototype)
        if (o->m_getOwnProperty) return o->m_getOwnProperty;
    return nullptr;
}

TDeletePropertyHook JS_FindDeleteHook(QVObjectBase* object) {
    for (QVObjectBase* o = object; o; o = o->m_prototype)
        if (o->m_deleteProperty) return o->m_deleteProperty;
    return nullptr;
}

TDefineOwnPropertyHook JS_FindDefineHook(QVObjectBase* object) {
    for (QVObjectBase* o = object; o; o = o->m_prototype)
        if (o->m_defineOwnProperty) return o->m_defineOwnProperty;
    return nullptr;
}

void JS_OrdinaryGetOwnProperty(QVObjectBase* object, RValue* result, const char* name) {
    *result = RValue_Unset();
    if (!object->m_members) return;
    if (const RValue* cell = object->FindMapSlot(Variable_FindOrAdd(name))) *result = *cell;
}

void JS_GetProperty(QVObjectBase* object, RValue* result, const char* name) {
    *result = RValue_Unset();
    for (QVObjectBase* o = object; o; o = o->m_prototype) {
        TGetOwnPropertyHook hook = JS_FindGetOwnHook(o);
        if (!hook) continue;
        hook(o, result, name);
        // An undefined value ends the walk just as other values do, so it shadows a prototype
        // member of the same name.
        if ((result->kind & RVALUE_KIND_MASK) != eRValueKind_unset) return;
    }
    *result = RValue_Unset();
}

void JS_GetValue(QVObjectBase* object, RValue* result, const char* name) {
    JS_GetProperty(object, result, name);
    if (!IsAccessorValue(*result)) return;
    RValue accessor = *result;
    RValue value = RValue_Undefined();
    // The getter receives the object the read began on, even if the accessor was found further up
    // the chain.
    JS_CallGetter(object, &value, &accessor);
    *result = value;
}

bool JS_GetMember(const RValue* objectValue, const char* name, RValue* result) {
    if (objectValue->kind != eRValueKind_object || !objectValue->pObj) return false;
    RValue* cell = QVObjectBase_FindByName(objectValue->pObj, name);
    if (cell)
        RValue_Copy(result, cell);
    else {
        RValue_Free(result);
        *result = RValue_Unset();
    }
    return true;
}

// An own accessor needs a setter in its map slot 1, an own value needs the writable bit, and a new
// name needs an extensible object. An inherited value without the writable bit also blocks the
// write, even if the object itself is extensible.
bool JS_CanPut(QVObjectBase* object, const char* name) {
    const bool extensible = object->IsExtensible();
    RValue own = RValue_Unset();
    if (TGetOwnPropertyHook hook = JS_FindGetOwnHook(object)) hook(object, &own, name);
    if (IsAccessorValue(own)) {
        RValue* setter = own.pObj->FindMapSlot(1);
        return setter && !IsUnsetOrUndefined(*setter);
    }
    if (!IsUnsetOrUndefined(own)) return (own.flags & eRValueFlag_Writable) != 0;
    if (!object->m_prototype) return extensible;
    RValue inherited;
    JS_GetProperty(object, &inherited, name);
    if (IsUnsetOrUndefined(inherited) || IsAccessorValue(inherited)) return extensible;
    return (inherited.flags & eRValueFlag_Writable) != 0;
}

void JS_PutValue(QVObjectBase* object, const RValue* value, const char* name, bool strict) {
    if (!JS_CanPut(object, name)) {
        if (strict) Error_Raise("NoMessage");
        return;
    }
    RValue own = RValue_Unset();
    if (TGetOwnPropertyHook hook = JS_FindGetOwnHook(object)) hook(object, &own, name);
    TDefineOwnPropertyHook define = JS_FindDefineHook(object);
    if (!define) define = JS_OrdinaryDefineOwnProperty;
    if (IsUnsetOrUndefined(own) || IsAccessorValue(own)) {
        // The lookup covers the whole chain, so an inherited setter is run on this object rather
        // than hidden by a new own member.
        RValue found;
        JS_GetProperty(object, &found, name);
        if (IsAccessorValue(found)) {
            JS_CallSetter(object, value, &found);
            return;
        }
        RValue v = *value;
        v.flags = eRValueFlag_Default;
        define(object, name, &v, strict);
        return;
    }
    // JS_ArgumentsGet reads in-range indexes from the backing slots, so a define on the arguments
    // object itself would not be seen by the next read.
    if (JS_IsArgumentsObject(object)) {
        JS_ArgumentsPut(object, value, name);
        return;
    }
    RValue v = *value;
    // Keeping the present flags makes this a change of value alone; a define with default flags
    // would reset the attributes.
    v.flags = own.flags;
    define(object, name, &v, strict);
}

bool JS_SameValueForDefine(const RValue* current, const RValue* value) {
    std::uint32_t kind = current->kind & RVALUE_KIND_MASK;
    // Kinds must match: number 5 and int32 5 count as a change.
    if (kind != (value->kind & RVALUE_KIND_MASK)) return false;
    switch (kind) {
        case eRValueKind_number:
        case eRValueKind_int32:
        case eRValueKind_int64:
        case eRValueKind_ref: return PayloadAsDouble(*current) == PayloadAsDouble(*value);
        case eRValueKind_string: {
            const char* a = RValue_GetString(current);
            const char* b = RValue_GetString(value);
            if (!a || !b) return a == b;
            return std::strcmp(a, b) == 0;
        }
        case eRValueKind_undefined:
        case eRValueKind_null: return true;
        case eRValueKind_object: return current->pObj == value->pObj;
        default: return false;
    }
}

std::int32_t JS_OrdinaryDefineOwnProperty(QVObjectBase* object, const char* name, RValue* value, bool strict) {
    // Write barriers take the current owner, so cells stored below must be recorded as belonging
    // to this object.
    CGCOwnerScope owner(object);
    RValue current = RValue_Unset();
    if (TGetOwnPropertyHook hook = JS_FindGetOwnHook(object)) hook(object, &current, name);

    if (IsUnsetOrUndefined(current)) {
        if (!object->IsExtensible()) return Refuse(strict);
        RValue* cell = QVObjectBase_GetOrCreateByName(object, name);
        if (cell != value) RValue_Copy(cell, value);
        cell->flags = value->flags & eRValueFlag_Default;
        return 1;
    }

    std::uint32_t attributes = value->flags & eRValueFlag_Default;
    const std::uint32_t currentAttributes = current.flags & eRValueFlag_Default;
    const bool unsetValue = (value->kind & RVALUE_KIND_MASK) == eRValueKind_unset;
    const bool same = JS_SameValueForDefine(&current, value);
    // Repeating a definition succeeds even on a read-only, non-configurable property, which is why
    // this test precedes the refusals.
    if (unsetValue || (same && attributes == currentAttributes)) return 1;

    const bool configurable = (currentAttributes & eRValueFlag_Configurable) != 0;
    if (!configurable) {
        if (attributes & eRValueFlag_Configurable) return Refuse(strict);
        if ((attributes & eRValueFlag_Enumerable) && !(currentAttributes & eRValueFlag_Enumerable)) return Refuse(strict);
    }
    const bool currentAccessor = IsAccessorValue(current);
    const bool newAccessor = IsAccessorValue(*value);
    if (currentAccessor != newAccessor) {
        if (!configurable) return Refuse(strict);
        const std::uint32_t kept = eRValueFlag_Enumerable | eRValueFlag_Configurable;
        // Enumerable and configurable survive a switch between value and accessor only when both
        // the request and the current member have them. A request of enumerable plus writable on a
        // member that is just configurable ends up with writable only.
        attributes = (attributes & ~kept) | (attributes & currentAttributes & kept);
    } else if (currentAccessor) {
        Error_Raise("these are both accessors i guess??");
    } else if (!configurable && !(currentAttributes & eRValueFlag_Writable)) {
        // On a non-configurable read-only member the value 5 cannot become 6, and writable cannot
        // come back. A writable member skips this branch, so its value may change or writable may
        // be dropped.
        if ((attributes & eRValueFlag_Writable) || !same) return Refuse(strict);
    }

    RValue* cell = QVObjectBase_FindByName(object, name);
    if (!cell) {
        object->AddRValue(name, value, attributes);
        return 1;
    }
    if (cell != value) RValue_Copy(cell, value);
    cell->flags = attributes;
    return 1;
}

void JS_OrdinaryDelete(QVObjectBase* object, RValue* result, const char* name, bool strict) {
    if (JS_IsArgumentsObject(object) && IsAllDigits(name)) {
        QVObjectBase* backing = ArgumentsBacking(object);
        long index = std::atol(name);
        bool inside = backing && backing->m_slots && index >= 0 && static_cast<std::uint64_t>(index) < backing->m_slotCount;
        if (inside) RValue_MakeUndefined(&backing->m_slots[index]);
        SetBool(*result, inside);
        return;
    }
    // A name without an id cannot be a member, and deleting something absent counts as success.
    std::int32_t id = Variable_FindExisting(name);
    RValue* cell = nullptr;
    // Ids below m_slotCount index m_slots directly when there are slots; other ids go through the
    // map. With 4 slots, id 3 is a slot and id 4 a map lookup.
    if (id >= 0)
        cell = (object->m_slots && static_cast<std::uint32_t>(id) < object->m_slotCount) ? &object->m_slots[id]
                                                                                          : object->FindMapSlot(id);
    if (!cell || (cell->kind & RVALUE_KIND_MASK) == eRValueKind_unset) {
        SetBool(*result, true);
        return;
    }
    if (!(cell->flags & eRValueFlag_Configurable)) {
        SetBool(*result, false);
        if (strict) Error_Raise("Trying to delete a non-configurable variable in a strict mode script.");
        return;
    }
    // The cell stays where it is as unset, which lookups treat as missing, so a prototype member
    // of the same name becomes visible again.
    RValue_Free(cell);
    *cell = RValue_Unset();
    SetBool(*result, true);
}

// --- Arguments objects ---------------------------------------------------------------------

bool JS_IsArgumentsObject(const QVObjectBase* object) { return object && object->m_getOwnProperty == JS_ArgumentsGet; }

void JS_ArgumentsGet(QVObjectBase* arguments, RValue* result, const char* name) {
    CGCOwnerScope owner(nullptr);
    QVObjectBase* backing = ArgumentsBacking(arguments);
    if (backing && backing->m_slots && IsAllDigits(name)) {
        long index = std::atol(name);
        if (index >= 0 && static_cast<std::uint64_t>(index) < backing->m_slotCount) {
            *result = backing->m_slots[index];
            return;
        }
    }
    JS_OrdinaryGetOwnProperty(arguments, result, name);
}

void JS_ArgumentsPut(QVObjectBase* arguments, const RValue* value, const char* name) {
    QVObjectBase* backing = ArgumentsBacking(arguments);
    if (backing && backing->m_slots && IsAllDigits(name)) {
        long index = std::atol(name);
        if (index >= 0 && static_cast<std::uint64_t>(index) < backing->m_slotCount) {
            CGCOwnerScope outer(arguments);
            // The inner scope makes the backing object the owner during the copy, because the cell
            // being written lives there.
            CGCOwnerScope inner(backing);
            RValue_Copy(&backing->m_slots[index], value);
            return;
        }
    }
    TDefineOwnPropertyHook define = JS_FindDefineHook(arguments);
    if (!define) define = JS_OrdinaryDefineOwnProperty;
    RValue v = *value;
    define(arguments, name, &v, false);
}
