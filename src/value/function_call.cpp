/*
 * Runs function values and the getters and setters of properties. A function body is looked for in
 * a fixed order: script, native, then compiled, with script bodies going to the runner set by
 * JS_SetScriptRunner. Around native and compiled bodies, self is made the current collector owner.
 * Accessor objects keep their getter in map slot 0 and their setter in slot 1. The last function
 * builds the arguments object a script function sees.
 */
#include "zarnith/value/function_call.h"

#include <vector>

#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"

namespace {

// While this is null, calling a script body does nothing and leaves the result as it was.
TScriptRunner g_scriptRunner = nullptr;

// Gives null for anything that is not a script function object; the getter and setter paths take
// that as nothing to call.
CScriptRef* FunctionOf(const RValue* v) {
    std::uint32_t kind = v->kind & RVALUE_KIND_MASK;
    if ((kind == eRValueKind_object || kind == eRValueKind_accessor) && v->pObj &&
        v->pObj->m_kind == OBJECT_KIND_SCRIPTREF)
        return static_cast<CScriptRef*>(v->pObj);
    return nullptr;
}

bool IsAccessorObject(const RValue* v) {
    return (v->kind & RVALUE_KIND_MASK) == eRValueKind_object && v->pObj && v->pObj->m_kind == OBJECT_KIND_ACCESSOR;
}

using TCppBuiltin = void (*)(CInstance* self, std::int32_t argc, RValue* result);

// A builtin run through its function value names itself in its argument errors, as a direct
// call does; the caller's name comes back when it returns or raises.
struct SBuiltinNameScope {
    const char* saved = g_CurrentBuiltinName;  // the name of the builtin that made the call
    explicit SBuiltinNameScope(const CScriptRef* function) {
        // A function without a name leaves the caller's name in place.
        if (function->m_name) g_CurrentBuiltinName = function->m_name;
    }
    ~SBuiltinNameScope() { g_CurrentBuiltinName = saved; }
    SBuiltinNameScope(const SBuiltinNameScope&) = delete;
    SBuiltinNameScope& operator=(const SBuiltinNameScope&) = delete;
};

// Runs an accessor's getter or setter with self as self and other.
void CallAccessorFunction(CScriptRef* function, QVObjectBase* self, RValue* result, std::int32_t argc, RValue* args) {
    if (function->m_script) {
        if (g_scriptRunner) g_scriptRunner(function, self, self, result, argc, args);
        return;
    }
    CGCOwnerScope owner(self);
    if (function->m_nativeFunction) {
        SBuiltinNameScope name(function);
        function->m_nativeFunction(*result, AsInstance(self), AsInstance(self), argc, args);
        return;
    }
    if (function->m_compiledFunction) {
        // Compiled functions take an array of pointers to the arguments, not the arguments
        // themselves. The vector must live until the call returns.
        std::vector<RValue*> pointers(static_cast<std::size_t>(argc));
        for (std::int32_t i = 0; i < argc; ++i) pointers[static_cast<std::size_t>(i)] = &args[i];
        function->m_compiledFunction(AsInstance(self), AsInstance(self), result, argc, pointers.data());
        return;
    }
    // Tried last: a function object may carry its builtin as a raw pointer in a named member. That
    // form has no parameter for arguments, so the count passed is 0.
    RValue* member = QVObjectBase_FindByName(function, "[[Call_Cpp_Builtin]]");
    if (member && (member->kind & RVALUE_KIND_MASK) == eRValueKind_ptr && member->ptr)
        reinterpret_cast<TCppBuiltin>(member->ptr)(AsInstance(self), 0, result);
}

}  // namespace

void JS_SetScriptRunner(TScriptRunner runner) { g_scriptRunner = runner; }

// Calls the value with self as both self and other. Anything but a function object returns
// eCall_Failed and leaves result alone.
std::int32_t JS_CallValue(QVObjectBase* self, RValue* result, const RValue* value, std::int32_t argc, RValue* args) {
    if ((value->kind & RVALUE_KIND_MASK) != eRValueKind_object || !value->pObj ||
        value->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return eCall_Failed;
    return JS_CallFunction(self, self, result, static_cast<CScriptRef*>(value->pObj), argc, args);
}

std::int32_t JS_CallFunction(QVObjectBase* self, QVObjectBase* other, RValue* result, CScriptRef* function,
                             std::int32_t argc, RValue* args) {
    // A bound self replaces the caller's self but not other. This comes first so that the owner
    // scope and the call below both use the bound object.
    if ((function->m_boundSelf.kind & RVALUE_KIND_MASK) == eRValueKind_object) self = function->m_boundSelf.pObj;
    if (function->m_script) return g_scriptRunner ? g_scriptRunner(function, self, other, result, argc, args) : eCall_Ok;
    if (function->m_nativeFunction) {
        CGCOwnerScope owner(self);
        SBuiltinNameScope name(function);
        function->m_nativeFunction(*result, AsInstance(self), AsInstance(other), argc, args);
        return eCall_Ok;
    }
    if (function->m_compiledFunction) {
        CGCOwnerScope owner(self);
        // A negative argc is treated as 0, since converting it to size_t would ask for a huge
        // vector.
        std::vector<RValue*> pointers(static_cast<std::size_t>(argc > 0 ? argc : 0));
        for (std::int32_t i = 0; i < argc; ++i) pointers[static_cast<std::size_t>(i)] = &args[i];
        function->m_compiledFunction(AsInstance(self), AsInstance(other), result, argc, pointers.data());
    }
    // Also reached when the function has no body of any kind; result is then unchanged and the
    // call still counts as successful.
    return eCall_Ok;
}

void JS_CallGetter(QVObjectBase* self, RValue* result, RValue* accessor) {
    if (!IsAccessorObject(accessor)) return;
    RValue* getter = accessor->pObj->FindMapSlot(0);
    // A property without a getter reads as undefined. A getter that is set but is not a function
    // leaves result untouched.
    if (!getter || (getter->kind & RVALUE_KIND_MASK) == eRValueKind_unset) {
        RValue_MakeUndefined(result);
        return;
    }
    if (CScriptRef* function = FunctionOf(getter)) CallAccessorFunction(function, self, result, 0, nullptr);
}

void JS_CallSetter(QVObjectBase* self, const RValue* value, RValue* accessor) {
    if (!IsAccessorObject(accessor)) return;
    RValue* setter = accessor->pObj->FindMapSlot(1);
    if (!setter || (setter->kind & RVALUE_KIND_MASK) == eRValueKind_unset) {
        RValue_MakeUndefined(accessor);
        return;
    }
    CScriptRef* function = FunctionOf(setter);
    if (!function) return;
    // The callee takes a non-const pointer, so it gets a local copy and the caller's value struct
    // stays unmodified. Only the setter's result is released afterwards.
    RValue argument = *value;
    RValue result = RValue_Undefined();
    CallAccessorFunction(function, self, &result, 1, &argument);
    RValue_Free(&result);
}

// Builds an object whose values live in a separate backing struct, with lookups going through
// JS_ArgumentsGet. Any earlier content of result is released, and a negative argc counts as no
// arguments.
void JS_CreateArgumentsObject(RValue* result, CScriptRef* callee, std::int32_t argc, const RValue* args,
                              bool noCallee) {
    if (argc < 0) argc = 0;
    std::int32_t slots = argc;
    if (callee) {
        RValue length;
        JS_GetProperty(callee, &length, "length");
        // Room is made for declared parameters that were not passed: a callee of length 3 called
        // with one argument gets 3 slots, the last two undefined. A length that is not a number,
        // is NaN or is 65536 and above is ignored.
        if ((length.kind & RVALUE_KIND_MASK) == eRValueKind_number && length.val > slots && length.val < 65536.0)
            slots = static_cast<std::int32_t>(length.val);
    }
    QVObjectBase* backing =
        QVObjectBase::Alloc(static_cast<std::uint32_t>(slots), eRValueKind_undefined, OBJECT_KIND_STRUCT, true);
    // Every slot is a valid undefined value before the copy loop writes over the first argc of
    // them.
    for (std::int32_t i = 0; i < slots; ++i) backing->m_slots[i] = RValue_Undefined();
    {
        CGCOwnerScope owner(backing);
        for (std::int32_t i = argc - 1; i >= 0; --i) {
            RValue_Copy(&backing->m_slots[i], &args[i]);
            // The copied value may bring flags from where it was stored, so they are reset to the
            // default here.
            backing->m_slots[i].flags = eRValueFlag_Default;
        }
    }

    RValue_MakeUndefined(result);
    JS_NewObject(result);
    QVObjectBase* arguments = result->pObj;
    arguments->m_className = "Arguments";
    arguments->m_getOwnProperty = JS_ArgumentsGet;
    // Reports the arguments actually passed, not the slots: 1 in the example of a length 3 callee
    // given one argument.
    arguments->AddReal("length", argc, eRValueFlag_Configurable | eRValueFlag_Writable);
    if (!noCallee && callee) arguments->AddObject("callee", callee, eRValueFlag_Configurable | eRValueFlag_Writable);
    // Map slot 1 ties the backing struct to the arguments object. It is written directly, so the
    // barrier below has to report the new holder.
    RValue* backingCell = arguments->GetOrCreateMapSlot(1);
    backingCell->pObj = backing;
    backingCell->flags = 0;
    backingCell->kind = eRValueKind_object;
    GC_WriteBarrier(arguments, backing);
}
