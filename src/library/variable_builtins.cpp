// Variables by name: of the global object, of the instances a target names and of structs.
// Builtin variables and every id on the global object go through the variable machinery
// (getters and setters run); other ids on other objects are plain members.
#include <cstdint>
#include <cstring>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/library/library_misc_builtins.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/object.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/variable_access.h"
#include "math_group.h"

namespace {

// The object the target argument addresses: a struct value itself, else the first object the
// instance iterator yields for the number.
template <int N>
QVObjectBase* TargetOf(const CPaddedArgs<N>& a, CInstance* self, CInstance* other) {
    // A struct argument is returned as it is, null included, so callers test the result before
    // using it. A number that names several instances gives only the first;
    // F_VariableInstanceExists runs its own iterator because it must look at them all.
    if (RValue_Kind(a[0]) == eRValueKind_object) return a[0].pObj;
    return AsObject(Instance_FindFirst(ArgInt(a, 0), self, other));
}

bool IsDirectMember(QVObjectBase* object, std::int32_t id) { return object != g_pGlobal && id > g_InstanceBuiltinCount; }

// The id of a name for reading: a builtin variable's index, else the variable id; -1 unknown.
std::int32_t ReadId(const char* name) {
    // The builtin table wins when a name is in both. A struct may still hold such a name under its
    // plain variable id, which is why ObjectHas and F_VariableStructRemove search a second time
    // with Variable_Find.
    const std::int32_t builtin = BuiltIn_Find(name);
    return builtin >= 0 ? builtin : Variable_Find(name);
}

// Looks in the slot array first, then in the member map. An id inside the array's range returns
// its slot even when the value there is unset, so the map and the prototype are not asked; a
// caller that needs a value must check the kind.
RValue* OwnSlot(QVObjectBase* object, std::int32_t id) {
    if (object->m_slots && id >= 0 && static_cast<std::uint32_t>(id) < object->m_slotCount) return &object->m_slots[id];
    if (!object->m_members) return nullptr;
    auto* element = object->m_members->Find(id);
    return element ? element->v : nullptr;
}

// The readable value of a member: the target's own, else its prototype's.
RValue* MemberSlot(QVObjectBase* object, std::int32_t id, QVObjectBase** holder) {
    *holder = object;
    if (RValue* slot = OwnSlot(object, id)) return slot;
    if (object->m_prototype) {
        *holder = object->m_prototype;
        // Only one level is searched: the prototype's own prototype is not followed. The holder
        // names the object whose slot is returned, which CopyMember needs, and means nothing when
        // the result is null.
        return OwnSlot(object->m_prototype, id);
    }
    return nullptr;
}

void CopyMember(RValue& result, QVObjectBase* holder, const RValue* slot) {
    // The holder is the array owner while the value is copied, so an array read here stays the
    // holder's own.
    struct SOwner {
        // Taken when the guard is constructed, before the new owner is set below, and put back by
        // the destructor on every way out of the function.
        std::int64_t saved = g_CurrentArrayOwner;
        ~SOwner() { g_CurrentArrayOwner = saved; }
    } owner;
    g_CurrentArrayOwner = reinterpret_cast<std::int64_t>(holder);
    RValue_Copy(&result, slot);
}

// Tests presence by reading the variable, so asking whether it exists can run its getter. A failed
// read and an unset value both count as absent. The kind is noted before the temporary is freed.
bool ReadsAsSet(CInstance* object, std::int32_t id) {
    RValue value = RValue_Unset();
    const bool read = Variable_GetValue(object, id, ARRAY_INDEX_NONE, &value, false, false);
    const bool present = read && RValue_Kind(value) != eRValueKind_unset;
    RValue_Free(&value);
    return present;
}

// The second character is read only when the first is '@', so an empty name is never read past its
// terminator.
bool IsInternalName(const char* name) { return name[0] == '@' && name[1] == '@'; }

ZARNITH_ROUTINE(F_VariableGlobalExists) {
    CPaddedArgs<1> a(argc, args);
    const char* name = ArgText(a, 0);
    const std::int32_t id = ReadId(name);
    SetBool(result, id >= 0 && ReadsAsSet(AsInstance(g_pGlobal), id));
}

ZARNITH_ROUTINE(F_VariableGlobalGet) {
    CPaddedArgs<1> a(argc, args);
    const char* name = ArgText(a, 0);
    RValue_MakeUndefined(&result);
    const std::int32_t builtin = BuiltIn_Find(name);
    // Builtins with an index below g_InstanceBuiltinCount are not read from the global object; the
    // answer stays undefined, as it does for an unknown name.
    if (builtin >= 0 && builtin < g_InstanceBuiltinCount) return;
    const std::int32_t id = builtin >= 0 ? builtin : Variable_Find(name);
    if (id < 0) return;
    RValue value = RValue_Unset();
    Variable_GetValue(AsInstance(g_pGlobal), id, ARRAY_INDEX_NONE, &value, false, false);
    // The read's return value is not used: the temporary starts unset, and if it is still unset
    // afterwards the result stays undefined.
    if (RValue_Kind(value) != eRValueKind_unset) {
        RValue_Copy(&result, &value);
    }
    RValue_Free(&value);
}

ZARNITH_ROUTINE(F_VariableGlobalSet) {
    CPaddedArgs<2> a(argc, args);
    const char* name = ArgText(a, 0);
    RValue* value = const_cast<RValue*>(&a[1]);
    const std::int32_t builtin = BuiltIn_Find(name);
    if (builtin < 0) {
        // A write gives an unknown name its id, where the reading functions use Variable_Find and
        // answer without adding one.
        Variable_Global_SetValue(Variable_FindOrAdd(name), ARRAY_INDEX_NONE, value);
        return;
    }
    // The same range that F_VariableGlobalGet leaves undefined is ignored here, with no error.
    if (builtin < g_InstanceBuiltinCount) return;
    Variable_SetValue(AsInstance(g_pGlobal), builtin, ARRAY_INDEX_NONE, value);
}

// Whether one object has the variable (the tests of "variable_instance_exists").
bool ObjectHas(QVObjectBase* object, const char* name) {
    const std::int32_t id = ReadId(name);
    if (id < 0) return false;
    // Instances and the global object are asked through the variable machinery, where an unset
    // value counts as missing. For the member search further down, finding a slot is enough,
    // whatever it holds.
    if (object->m_kind == OBJECT_KIND_INSTANCE || object == g_pGlobal) return ReadsAsSet(AsInstance(object), id);
    if (object->m_slots) return true;
    QVObjectBase* holder = nullptr;
    if (MemberSlot(object, id, &holder)) return true;
    // A builtin's name kept as an ordinary member of a struct.
    const std::int32_t plain = Variable_Find(name);
    // If ReadId gave builtin index 5 and the name also has variable id 120, the search above tried
    // 5 and this one tries 120. When both ids are the same the search is not repeated.
    return plain >= 0 && plain != id && MemberSlot(object, plain, &holder);
}

ZARNITH_ROUTINE(F_VariableInstanceExists) {
    CPaddedArgs<2> a(argc, args);
    // Set first so that a null struct, or a target that yields no instance, answers false.
    SetBool(result, false);
    const char* name = ArgText(a, 1);
    if (RValue_Kind(a[0]) == eRValueKind_object) {
        if (a[0].pObj) SetBool(result, ObjectHas(a[0].pObj, name));
        return;
    }
    SInstanceIterator it;
    it.Init(ArgInt(a, 0), self, other, false);
    for (CInstance* instance = it.Current(); instance; it.Next(), instance = it.Current()) {
        QVObjectBase* object = AsObject(instance);
        // The flags are read only after the kind shows a real instance, since the iterator's
        // objects are not assumed to be instances. One live holder is enough to answer true.
        if (object->m_kind == OBJECT_KIND_INSTANCE && (instance->m_Instflags & kInstanceFlags_NotLive)) continue;
        if (ObjectHas(object, name)) {
            SetBool(result, true);
            return;
        }
    }
}

ZARNITH_ROUTINE(F_VariableInstanceGet) {
    CPaddedArgs<2> a(argc, args);
    QVObjectBase* target = TargetOf(a, self, other);
    const char* name = ArgText(a, 1);
    RValue_MakeUndefined(&result);
    if (!target) return;
    const std::int32_t id = ReadId(name);
    if (id < 0) return;
    if (!IsDirectMember(target, id)) {
        RValue value = RValue_Unset();
        Variable_GetValue(AsInstance(target), id, ARRAY_INDEX_NONE, &value, false, false);
        if (RValue_Kind(value) != eRValueKind_unset) RValue_Copy(&result, &value);
        RValue_Free(&value);
        return;
    }
    QVObjectBase* holder = nullptr;
    if (RValue* slot = MemberSlot(target, id, &holder)) {
        // The slot array can return an unset slot; the result then stays undefined.
        if (RValue_Kind(*slot) != eRValueKind_unset) CopyMember(result, holder, slot);
    }
}

// The shared write of "variable_instance_set" and its pre and post forms.
enum class eAnswer { None, Written, Previous };

// With None or without a target the result is left untouched. Previous must be copied before the
// write replaces the value; Written is copied after it.
void SetVariable(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args, eAnswer answer) {
    CPaddedArgs<3> a(argc, args);
    const char* name = ArgText(a, 1);
    QVObjectBase* target = TargetOf(a, self, other);
    // Checked ahead of the target, so a forbidden name raises the error even when nothing matches
    // the target.
    if (IsInternalName(name)) Error_Raise("illegal to use internal names (names that start with @@)");
    if (!target) return;
    RValue* value = const_cast<RValue*>(&a[2]);
    const std::int32_t builtin = BuiltIn_Find(name);
    const std::int32_t id = builtin >= 0 ? builtin : Variable_FindOrAdd(name);
    if (IsDirectMember(target, id)) {
        // The scope lasts to the end of this block, so it covers making the slot, copying the old
        // value and assigning the new one.
        CGCOwnerScope owner(target);
        RValue* slot = target->GetOrCreateSlot(id);
        if (answer == eAnswer::Previous) RValue_Copy(&result, slot);
        Array_AssignElement(slot, value, target, ARRAY_INDEX_NONE);
    } else {
        if (answer == eAnswer::Previous) {
            RValue old = RValue_Unset();
            Variable_GetValue(AsInstance(target), id, ARRAY_INDEX_NONE, &old, false, false);
            RValue_Copy(&result, &old);
            RValue_Free(&old);
        }
        Variable_SetValue(AsInstance(target), id, ARRAY_INDEX_NONE, value);
    }
    // Answers with the argument, not with a fresh read, so no getter runs for it.
    if (answer == eAnswer::Written) RValue_Copy(&result, value);
}

ZARNITH_ROUTINE(F_VariableInstanceSet) { SetVariable(result, self, other, argc, args, eAnswer::None); }
ZARNITH_ROUTINE(F_VariableStructSetPre) { SetVariable(result, self, other, argc, args, eAnswer::Written); }
ZARNITH_ROUTINE(F_VariableStructSetPost) { SetVariable(result, self, other, argc, args, eAnswer::Previous); }

ZARNITH_ROUTINE(F_VariableInstanceGetNames) {
    CPaddedArgs<1> a(argc, args);
    QVObjectBase* target = TargetOf(a, self, other);
    RValue_MakeUndefined(&result);
    RValue_CreateArray(&result);
    // A missing target or one without a member map gives an empty array, not undefined. Only the
    // map is listed: values in the slot array and the prototype's members do not appear.
    if (!target || !target->m_members) return;
    std::int32_t next = 0;
    // Bucket order: the order of the member map, not of creation.
    target->m_members->ForEach([&](std::int32_t id, RValue*) {
        RValue text = RValue_Undefined();
        const char* name = Variable_GetName(id);
        // An id without a name still takes a place as an empty string, so the indices run from 0
        // without gaps.
        RValue_CreateString(&text, name ? name : "");
        Array_SetElement(&result, &text, nullptr, next++);
        RValue_MakeUndefined(&text);
    });
}

ZARNITH_ROUTINE(F_VariableInstanceNamesCount) {
    CPaddedArgs<1> a(argc, args);
    QVObjectBase* target = TargetOf(a, self, other);
    RValue_MakeUndefined(&result);
    // -1 tells a missing target from one with 0 members.
    result = RValue_Number(!target ? -1 : target->MemberCount());
}

ZARNITH_ROUTINE(F_VariableStructRemove) {
    CPaddedArgs<2> a(argc, args);
    QVObjectBase* target = TargetOf(a, self, other);
    const char* name = ArgText(a, 1);
    if (!target || !target->m_members) return;
    std::int32_t id = ReadId(name);
    if (id < 0) return;
    auto* element = target->m_members->Find(id);
    // Not stored under the builtin's index, so the plain variable id is tried. The id is replaced
    // along with the element because RemoveMember below needs the one that matched.
    if (!element) {
        id = Variable_Find(name);
        element = id >= 0 ? target->m_members->Find(id) : nullptr;
    }
    if (element) target->RemoveMember(id);
}

// The struct and instance names share handlers, so a change to one changes both. The number in a
// row equals the CPaddedArgs size its handler uses; keep the two in step.
const SFunctionRow kVariableBuiltins[] = {
    {"variable_global_exists", F_VariableGlobalExists, 1, "name → true or false"},
    {"variable_global_get", F_VariableGlobalGet, 1, "name → value"},
    {"variable_global_set", F_VariableGlobalSet, 2, "name, value"},
    {"variable_instance_exists", F_VariableInstanceExists, 2, "target, name → true or false"},
    {"variable_struct_exists", F_VariableInstanceExists, 2, "target, name → true or false"},
    {"variable_instance_get", F_VariableInstanceGet, 2, "target, name → value"},
    {"variable_struct_get", F_VariableInstanceGet, 2, "target, name → value"},
    {"variable_instance_set", F_VariableInstanceSet, 3, "target, name, value"},
    {"variable_struct_set", F_VariableInstanceSet, 3, "target, name, value"},
    {"variable_struct_set_pre", F_VariableStructSetPre, 3, "target, name, value"},
    {"variable_struct_set_post", F_VariableStructSetPost, 3, "target, name, value"},
    {"variable_instance_get_names", F_VariableInstanceGetNames, 1, "target → array"},
    {"variable_struct_get_names", F_VariableInstanceGetNames, 1, "target → array"},
    {"variable_instance_names_count", F_VariableInstanceNamesCount, 1, "target → count"},
    {"variable_struct_names_count", F_VariableInstanceNamesCount, 1, "target → count"},
    {"variable_struct_remove", F_VariableStructRemove, 2, "target, name"},
};

}  // namespace

// Registers the whole table, so a new builtin needs only its handler and a row above.
void VariableAccess_InitFunctions() { Function_AddTable(kVariableBuiltins); }
