// Function and method values run from native code (the script runner behind JS_CallFunction
// and the constructor call), binding function indices into methods, and code static objects.
#include <cstring>
#include <vector>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/calls.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vm/script.h"
#include "calls_internal.h"
#include "vm_internal.h"

namespace {

// The declared argument count of a function object ("length"), or -1.
double DeclaredLength(CScriptRef* function) {
    // The length stays a double so the caller can check its range before casting it. The -1 for a
    // missing or non-number "length" is below any argument count, so such a function gets no
    // padding.
    RValue* cell = QVObjectBase_FindByName(function, "length");
    if (!cell || RValue_Kind(*cell) != eRValueKind_number) return -1.0;
    return cell->val;
}

// Runs the script of a function object with self and other already chosen.
std::int32_t RunScriptFunction(CScriptRef* function, QVObjectBase* self, QVObjectBase* other, RValue* result,
                               std::int32_t argc, RValue* args) {
    // A function object without a script or without code counts as a successful call, and result
    // keeps what it held.
    CCode* code = function->m_script ? function->m_script->code : nullptr;
    if (!code) return eCall_Ok;
    if (argc < 0) argc = 0;
    QVObjectBase* locals = VM_NewLocals(VM_MaxLocals());
    // The function's static object is linked behind the locals, and only when one has been set.
    if (RValue_Kind(function->m_staticValue) == eRValueKind_object) locals->m_pPrevObject = function->m_staticValue.pObj;

    // Padding to the declared length runs on a temporary block.
    const double declared = DeclaredLength(function);
    // argc is raised below when the arguments are padded, so the caller's own count is kept apart:
    // cells before passed go back to the caller, cells from passed to argc belong to this call.
    const std::int32_t passed = argc;
    RValue* callArgs = args;
    RValue* padded = nullptr;
    // With a declared length of 3 and one argument, the block has three cells: cell 0 is the
    // caller's, cells 1 and 2 are undefined, and argc becomes 3. The upper bound keeps the cast in
    // range and the block small; a NaN length fails both tests.
    if (declared > argc && declared < 65536.0) {
        const auto length = static_cast<std::int32_t>(declared);
        padded = static_cast<RValue*>(MEM_ALLOC(sizeof(RValue) * static_cast<std::size_t>(length)));
        // The bytes are copied without taking references, so until handBack runs both blocks name
        // the same values and only one of them may release them.
        if (passed > 0) std::memcpy(static_cast<void*>(padded), args, sizeof(RValue) * static_cast<std::size_t>(passed));
        for (std::int32_t i = passed; i < length; ++i) padded[i] = RValue_Undefined();
        callArgs = padded;
        argc = length;
    }
    RValue arguments = RValue_Undefined();
    if (code->flags & kCodeFlagArguments) JS_CreateArgumentsObject(&arguments, function, argc, callArgs, false);

    // The caller's values come back however the run ends (the code may have replaced them,
    // releasing the old ones, and the run hands its block back even when left by an error);
    // what the code left in the padding is released here.
    const auto handBack = [&] {
        if (!padded) return;
        // A plain overwrite: releasing the caller's cells first would release values that the
        // block still holds or that the code has already released.
        if (passed > 0) std::memcpy(static_cast<void*>(args), padded, sizeof(RValue) * static_cast<std::size_t>(passed));
        for (std::int32_t i = passed; i < argc; ++i) RValue_MakeUndefined(&padded[i]);
        MEM_FREE(padded);
    };
    try {
        VM_Exec(code, AsInstance(self), AsInstance(other), result, locals, argc, callArgs);
    } catch (...) {
        handBack();
        throw;
    }
    handBack();
    RValue_MakeUndefined(&arguments);
    // Code with either flag leaves its locals object alive after the return.
    if (!(code->flags & (kCodeFlagArguments | kCodeFlagKeepLocals))) VM_FreeLocals(locals, false);
    // An error can also be pending without a C++ exception, so the flag is turned into a status
    // for the caller.
    return g_Unwinding ? eCall_Unwinding : eCall_Ok;
}

}  // namespace

// Resolves the scope first, then the function, and builds the method last. The paths that give up
// return before result is touched, so the caller must have initialised it.
void VM_MakeMethodDirect(RValue* result, CInstance* self, CInstance* other, const RValue* args) {
    const RValue* scope = &args[0];
    const RValue* function = &args[1];
    QVObjectBase* bound = nullptr;
    switch (RValue_Kind(*scope)) {
        case eRValueKind_undefined: break;
        case eRValueKind_object: bound = scope->pObj; break;
        default: {
            const std::int32_t id = ArgInt(2, args, 0);
            bound = AsObject(VM_FindFirstInstance(id, self, other));
            // An id of -16 that finds no instance is accepted and gives an unbound method; any
            // other id without an instance is an error.
            if (!bound && id != -16) {
                Error_Raise("Unable to find instance for id %d", id);
                return;
            }
            break;
        }
    }
    CScript* script = nullptr;
    if (RValue_Kind(*function) == eRValueKind_object) {
        if (!function->pObj || function->pObj->m_kind != OBJECT_KIND_SCRIPTREF) return;
        script = static_cast<CScriptRef*>(function->pObj)->m_script;
        if (!script) return;
    } else {
        const std::int32_t index = ArgInt(2, args, 1);
        if (index == -1) return;
        // The low 24 bits select the function, so 0x1000005 gives 5. Bit 24 is tested only after
        // the builtin range has been ruled out.
        const std::int32_t c = index & 0xFFFFFF;
        if (c < Function_Count()) {
            const SBuiltinFunction* entry = Function_Entry(c);
            if (!entry) return;
            RValue_MakeUndefined(result);
            CScriptRef* builtin = JS_CreateBuiltinFunction(entry->function, entry->argc, false);
            builtin->m_name = entry->name;  // its argument errors name it
            result->pObj = builtin;
            result->kind = eRValueKind_object;
            return;
        }
        if (index & 0x1000000) return;
        // Numbers below the base are code ids; from the base up, the distance from it is the
        // script's index.
        script = c < kFunctionIndexScriptBase ? Script_FindByCodeId(c) : Script_Get(c - kFunctionIndexScriptBase);
        if (!script) return;
    }
    CScriptRef* method = RValue_NewScriptRef();
    method->m_className = "method";
    // The prototype is made on first use and kept on the script, so its methods share one.
    if (!script->classPrototype) {
        script->classPrototype = JS_CreateClassPrototype();
        script->classPrototype->m_className = script->name;
    }
    method->m_newPrototype = script->classPrototype;
    // The collector is told of each object stored into the method, here and for the bound self
    // below.
    GC_WriteBarrier(method, script->classPrototype);
    method->m_name = script->name;
    // The sign bit of codeIndex marks a constructor.
    if (script->codeIndex & static_cast<std::int32_t>(0x80000000u)) method->m_flags |= eObjectFlag_Constructor;
    if (bound) {
        method->m_boundSelf.pObj = bound;
        method->m_boundSelf.flags = 0;
        method->m_boundSelf.kind = eRValueKind_object;
        GC_WriteBarrier(method, bound);
    }
    method->m_script = script;
    RValue_MakeUndefined(result);
    result->pObj = method;
    result->kind = eRValueKind_object;
}

// Goes through the registered "method" builtin when there is an entry for it, and builds the
// method directly otherwise. The two argument cells are borrowed byte copies and are not released
// here.
void VM_MakeMethod(RValue* result, CInstance* self, CInstance* other, const RValue* scope, const RValue* function) {
    RValue args[2];
    std::memcpy(static_cast<void*>(&args[0]), scope, sizeof(RValue));
    std::memcpy(static_cast<void*>(&args[1]), function, sizeof(RValue));
    const int index = Function_FindBuiltin("method");
    if (const SBuiltinFunction* entry = Function_Entry(index)) {
        entry->function(*result, self, other, 2, args);
        return;
    }
    VM_MakeMethodDirect(result, self, other, args);
}

// The arguments come as pointers to separate cells, while the callee needs one contiguous block,
// so they are gathered by bytes and later written back the same way, without touching reference
// counts.
std::int32_t VM_CallConstructor(CScriptRef* function, QVObjectBase* self, QVObjectBase* other, RValue* result,
                                int argc, RValue** args) {
    std::vector<RValue> values(static_cast<std::size_t>(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; ++i) std::memcpy(static_cast<void*>(&values[static_cast<std::size_t>(i)]), args[i], sizeof(RValue));
    std::int32_t status;
    if (function->m_script) {
        status = RunScriptFunction(function, self, other, result, argc, values.data());
    } else {
        status = JS_CallFunction(self, other, result, function, argc, values.data());
    }
    // Values the code assigned to its arguments go back to the caller's cells.
    for (int i = 0; i < argc; ++i) std::memcpy(static_cast<void*>(args[i]), &values[static_cast<std::size_t>(i)], sizeof(RValue));
    return status;
}

// Created on first request and kept on the code, so later calls return the same object; null code
// gives null.
QVObjectBase* Code_MakeStaticObject(CCode* code) {
    if (!code) return nullptr;
    if (!code->statics) code->statics = JS_CreateClassPrototype();
    return code->statics;
}

// Must run before JS_CallFunction is used on script functions, since this registration is its way
// to the runner above.
void FunctionValues_Install() {
    JS_SetScriptRunner(RunScriptFunction);
}
