// Methods taken apart ("method_get_index", "method_get_self") and weak references.
#include <cstdint>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/library/math_builtins.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/array.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/weak_ref.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/calls.h"
#include "zarnith/vm/script.h"
#include "math_group.h"

namespace {

// Takes method values apart and lets scripts watch an object through a weak reference.
// CallableObject turns a script value into its CScriptRef, or null for anything else, and the
// method routines read the function or the bound self from it. The weak reference routines create
// a CWeakRef tied to its target and later ask whether that target is still there. Where a value is
// of the wrong kind, some routines raise an error and others just leave result alone, so callers
// must expect both.
CScriptRef* CallableObject(const RValue* v) {
    if (RValue_Kind(*v) != eRValueKind_object || !v->pObj || v->pObj->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
    return static_cast<CScriptRef*>(v->pObj);
}

bool IsWeakRef(const RValue* v) {
    return RValue_Kind(*v) == eRValueKind_object && v->pObj && v->pObj->m_kind == OBJECT_KIND_WEAKREF;
}

}  // namespace

// Gives a function the number scripts know it by: scripts are numbered from
// kFunctionIndexScriptBase and native functions by their place in the function table. Null or a
// function found in neither gives -1.
std::int32_t Method_GetIndex(CScriptRef* function) {
    if (!function) return -1;
    CScript* script = function->m_script;
    // A reference may carry only the compiled function, in which case the script is looked up from
    // it.
    if (!script && function->m_compiledFunction)
        script = Script_FindByFunction(reinterpret_cast<void*>(function->m_compiledFunction));
    if (script) {
        for (int i = Script_Count() - 1; i >= 0; --i)
            if (Script_Get(i) == script) return i + kFunctionIndexScriptBase;
        return -1;
    }
    if (function->m_nativeFunction) {
        // Searching from the end means that a routine registered under two names, such as
        // randomize and randomise, is reported by its higher index.
        for (int i = Function_Count() - 1; i >= 0; --i)
            if (Function_Entry(i)->function == function->m_nativeFunction) return i;
    }
    return -1;
}

ZARNITH_ROUTINE(F_Method) {
    CPaddedArgs<2> a(argc, args);
    VM_MakeMethodDirect(&result, self, other, a.get());
}

ZARNITH_ROUTINE(F_MethodGetIndex) {
    CPaddedArgs<1> a(argc, args);
    if (!JS_IsCallable(&a[0])) return;
    RValue_MakeUndefined(&result);
    // A callable value that is not a CScriptRef reaches Method_GetIndex as null and gives -1.
    result = RValue_Number(Method_GetIndex(CallableObject(&a[0])));
}

ZARNITH_ROUTINE(F_MethodGetSelf) {
    CPaddedArgs<1> a(argc, args);
    if (!JS_IsCallable(&a[0])) return;
    CScriptRef* function = CallableObject(&a[0]);
    if (!function || RValue_Kind(function->m_boundSelf) != eRValueKind_object || !function->m_boundSelf.pObj) return;
    QVObjectBase* bound = function->m_boundSelf.pObj;
    // An instance is handed out as its numeric id, while a bound struct is copied as a value
    // below.
    if (bound->m_kind == OBJECT_KIND_INSTANCE) {
        RValue id = RValue_Undefined();
        JS_ToNumber(&id, &function->m_boundSelf, false);
        RValue_MakeUndefined(&result);
        result = RValue_Number(RValue_ToReal(&id));
        return;
    }
    RValue_Copy(&result, &function->m_boundSelf);
}

ZARNITH_ROUTINE(F_WeakRefCreate) {
    if (argc != 1) {
        Error_Raise("incorrect number of arguments to weak_ref_create");
        return;
    }
    if (RValue_Kind(args[0]) != eRValueKind_object || !args[0].pObj) {
        Error_Raise("invalid argument passed to weak_ref_create");
        return;
    }
    auto* weakRef = new CWeakRef();
    weakRef->SetTarget(args[0].pObj);
    // The link is made at both ends: the weak reference knows its target and the target is told of
    // the reference.
    args[0].pObj->AddWeakRef(weakRef);
    SetObject(result, weakRef);
}

ZARNITH_ROUTINE(F_WeakRefAlive) {
    if (argc != 1) {
        Error_Raise("incorrect number of arguments to weak_ref_alive");
        return;
    }
    // A value that is not a weak reference sets no result, which differs from answering false.
    if (IsWeakRef(&args[0])) SetBool(result, static_cast<CWeakRef*>(args[0].pObj)->GetTarget() != nullptr);
}

ZARNITH_ROUTINE(F_WeakRefAnyAlive) {
    if (argc < 1 || argc > 3) {
        Error_Raise("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (RValue_Kind(args[0]) != eRValueKind_array) {
        Error_Raise("first argument to weak_ref_any_alive is not an array");
        return;
    }
    const RefDynamicArrayOfRValue* array = args[0].pArray;
    if (!array || !array->m_elements) {
        Error_Raise("array passed to weak_ref_any_alive is invalid");
        return;
    }
    const std::int64_t length = array->m_length;
    const std::int64_t offset = ArgInt(argc, args, 1);
    std::int64_t count = argc > 2 ? ArgInt(argc, args, 2) : length;
    const std::int64_t start = offset > 0 ? offset : 0;
    if (start >= length) return;
    // A negative offset shortens the count by the part lying before the array: offset -2 with
    // count 5 examines the first three elements.
    if (offset < 0) count += offset;
    // Cuts the range at the end of the array: with length 10, offset 8 and count 5 only 2 elements
    // are examined.
    const std::int64_t examined = start + count < length ? count : length - start;
    if (examined <= 0) return;
    bool anyAlive = false, allWeak = true;
    // The loop goes on after a live target is found, because a single element that is not a weak
    // reference withholds the answer altogether.
    for (std::int64_t i = start; i < start + examined; ++i) {
        const RValue* element = &array->m_elements[i];
        if (!IsWeakRef(element)) {
            allWeak = false;
            continue;
        }
        if (static_cast<CWeakRef*>(element->pObj)->GetTarget()) anyAlive = true;
    }
    if (allWeak) SetBool(result, anyAlive);
}
