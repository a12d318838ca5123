// The builtins the compiler emits for language constructs that scripts cannot name: struct and
// array literals, new, typeof, instanceof, delete, statics of constructors, self, other, the
// global object and null, and the test-harness texts. The try builtins live with the try
// machinery.
#include <cstring>
#include <string>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/array.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/error_objects.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/calls.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/script.h"
#include "zarnith/vm/try_machinery.h"
#include "calls_internal.h"
#include "vm_internal.h"

namespace {

bool IsObjectValue(const RValue& v) { return RValue_Kind(v) == eRValueKind_object; }

// Null stands for three cases at once: a value that is not an object, an object value with a null
// pointer, and an object of another kind. Callers therefore need one test before touching script
// fields, and the m_kind check is what makes the downcast valid.
CScriptRef* FunctionObjectOf(const RValue& v) {
    if (!IsObjectValue(v) || !v.pObj || v.pObj->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
    return static_cast<CScriptRef*>(v.pObj);
}

// "@@NewZELObject@@" (constructor, arguments...): new of a script constructor.
ZARNITH_ROUTINE(F_NewZELObject) {
    // The new struct goes into result before the arguments are looked at, so each early return
    // below leaves an empty struct there.
    JS_NewObject(&result);
    QVObjectBase* created = result.pObj;
    if (argc < 1) {
        Error_Raise("Trying to construct something that isn't a function");
        return;
    }
    if (RValue_Kind(args[0]) == eRValueKind_unset) {
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
        return;
    }
    RValue constructor = args[0];
    if (!IsObjectValue(args[0])) {
        // A number can stand for a script constructor by its function index. An index below
        // kFunctionIndexScriptBase skips the lookup, stays a number and is turned down by the
        // FunctionObjectOf test further down.
        const std::int32_t index = ArgInt(argc, args, 0);
        if (index >= kFunctionIndexScriptBase) {
            CScript* script = Script_Get(index - kFunctionIndexScriptBase);
            const char* name = script ? script->name : nullptr;
            if (!script || !name || !g_pGlobal) {
                Error_Raise("Trying to construct something that isn't a function");
                return;
            }
            // The skip is capped at the name's own length: a name of 3 characters under a longer
            // prefix gives a pointer to its terminator, not one past it.
            const std::size_t length = std::strlen(name);
            const char* bare = name + (length < kScriptNamePrefixLength ? length : kScriptNamePrefixLength);
            RValue* global = QVObjectBase_GetOrCreateByName(g_pGlobal, bare);
            // The first new by index builds the function object and stores it in the global object
            // under the bare name. Later ones find the cell filled and reuse that same object,
            // along with its prototype.
            if (RValue_Kind(*global) == eRValueKind_unset) {
                RValue scope = RValue_Undefined();
                scope.kind = eRValueKind_object;  // a null object: bound to nothing
                RValue function = RValue_Number(index);
                RValue made = RValue_Number(-1);
                VM_MakeMethod(&made, self, other, &scope, &function);
                // The cell is looked up again after VM_MakeMethod, so the store does not depend on
                // a pointer obtained before that call.
                global = QVObjectBase_GetOrCreateByName(g_pGlobal, bare);
                {
                    CGCOwnerScope owner(g_pGlobal);
                    RValue_Copy(global, &made);
                }
                global->flags = 0;
                // The global's cell has its own copy by now, so the local one is given up.
                RValue_MakeUndefined(&made);
            }
            constructor = *global;
        }
    }
    CScriptRef* function = FunctionObjectOf(constructor);
    if (!function) {
        Error_Raise("Trying to construct something that isn't a function");
        return;
    }
    // Prototype and class name must be in place before VM_CallConstructor, because the constructor
    // body runs with the new struct as its self. F_CopyStatic, for one, reads the prototype from
    // self.
    created->SetPrototype(function->m_newPrototype);
    CGCOwnerScope owner(created);
    function->m_boundSelf.pObj = created;
    if (function->m_script && function->m_script->name) created->m_className = function->m_script->name;
    if (!(function->m_flags & eObjectFlag_Constructor)) {
        Error_Raise("target function for 'new' must be a constructor");
        return;
    }
    // argc is at least 1 here, so n cannot be negative. With argc 3, n is 2 and the pointers name
    // args[1] and args[2] themselves, not copies of them.
    const int n = argc - 1;
    std::vector<RValue*> pointers(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) pointers[static_cast<std::size_t>(i)] = &args[i + 1];
    // Whatever the constructor returns lands in scratch and is dropped; the value of the new
    // expression stays the struct already in result.
    RValue scratch = RValue_Undefined();
    VM_CallConstructor(function, created, AsObject(self), &scratch, n, pointers.data());
    RValue_MakeUndefined(&scratch);
}

// "@@NewZELArray@@" (values...): an array literal, without an array owner.
ZARNITH_ROUTINE(F_NewZELArray) {
    RValue_MakeUndefined(&result);
    RValue_CreateArray(&result);
    CGCOwnerScope owner(AsObject(self));
    // The array owner is a global setting, so it is zeroed only while the elements are stored and
    // then put back for the code around the literal.
    const std::int64_t savedOwner = g_CurrentArrayOwner;
    g_CurrentArrayOwner = 0;
    // Stores run from the last value to the first: three values go to indices 2, 1, 0, so the
    // first store already names the highest index needed. With no values the loop does not run and
    // the array stays as created.
    for (int i = argc - 1; i >= 0; --i) Array_SetElement(&result, &args[i], nullptr, i);
    g_CurrentArrayOwner = savedOwner;
}

ZARNITH_ROUTINE(F_This) { SetObject(result, AsObject(self)); }
ZARNITH_ROUTINE(F_Other) {
    SetObject(result, AsObject(other));
}
ZARNITH_ROUTINE(F_Global) { SetObject(result, g_pGlobal); }
// Clearing comes first so that whatever result held is released; after that only the kind tag has
// to change.
ZARNITH_ROUTINE(F_Null) {
    RValue_MakeUndefined(&result);
    result.kind = eRValueKind_null;
}
// This differs from F_Null: the null pointer is wrapped as an object value, the case for which
// FunctionObjectOf and F_InstanceOf test pObj as well as the kind.
ZARNITH_ROUTINE(F_NullObject) { SetObject(result, nullptr); }

ZARNITH_ROUTINE(F_GetInstance) {
    const std::int32_t id = ArgInt(argc, args, 0, -4);
    SetObject(result, AsObject(VM_FindFirstInstance(id, self, other)));
}

// The texts of the test harness: never a format.
ZARNITH_ROUTINE(F_Print) {
    const char* text = ArgText(argc, args, 0, "");
    Console_Main().Output("%s", text ? text : "");
}

// Four registered names lead here: $FAIL, $ERROR, ERROR and testFailed.
ZARNITH_ROUTINE(F_Fail) {
    const char* text = ArgText(argc, args, 0, "");
    Error_Raise("%s", text ? text : "");
}

ZARNITH_ROUTINE(F_TypeOf) {
    // This initial value is the answer for a call without arguments.
    const char* name = "undefined";
    if (argc > 0) {
        const RValue& v = args[0];
        switch (RValue_Kind(v)) {
            case eRValueKind_number:
            case eRValueKind_int32:
            case eRValueKind_int64:
            // References report the same type name as plain numbers, so a script cannot tell them
            // apart with typeof.
            case eRValueKind_ref: name = "number"; break;
            case eRValueKind_string: name = "string"; break;
            case eRValueKind_undefined:
            case eRValueKind_unset: name = "undefined"; break;
            // A null object pointer makes FunctionObjectOf return null, so it reports "object",
            // just as the null kind does below.
            case eRValueKind_object: name = FunctionObjectOf(v) ? "function" : "object"; break;
            case eRValueKind_null: name = "object"; break;
            case eRValueKind_bool: name = "boolean"; break;
            default: name = "[[unknown]]"; break;
        }
    }
    RValue_SetString(&result, name);
}

// "@@new@@" (function, arguments...): the construct hook of a function object.
ZARNITH_ROUTINE(F_New) {
    // Only function objects are accepted here. A script index, which F_NewZELObject would turn
    // into a function object, falls through to the last error.
    if (argc >= 1 && IsObjectValue(args[0])) {
        CScriptRef* function = FunctionObjectOf(args[0]);
        if (!function) {
            Error_Raise("Trying to construct something that isn't a function");
            return;
        }
        if (!function->m_construct) {
            Error_Raise("Trying to construct something that does not have a constructor");
            return;
        }
        CGCOwnerScope owner(function);
        function->m_construct(&result);
        return;
    }
    if (argc >= 1 && RValue_Kind(args[0]) == eRValueKind_unset) {
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
        return;
    }
    Error_Raise("Trying to construct something which isn't an object");
}

// The argument cell itself is cleared, not a copy of it, so the object loses the reference held
// there; result is undefined with or without an argument.
ZARNITH_ROUTINE(F_Delete) {
    if (argc > 0) RValue_MakeUndefined(&args[0]);
    RValue_MakeUndefined(&result);
}

ZARNITH_ROUTINE(F_ExceptionUnhandledHandler) {
    // The undefined handler doubles as the argument when none is given, so a call without
    // arguments takes the undefined case and uninstalls the current handler.
    RValue handler = RValue_Undefined();
    const RValue& given = argc > 0 ? args[0] : handler;
    switch (RValue_Kind(given)) {
        case eRValueKind_number:
        case eRValueKind_int32:
        case eRValueKind_int64:
        case eRValueKind_bool: {
            // Function indices fall into two ranges: builtins from 0 to Function_Count() - 1, and
            // scripts from kFunctionIndexScriptBase up. Anything between or below them is refused
            // before the installed handler is touched.
            const std::int32_t index = RValue_ToInt32(&given);
            const bool builtin = index >= 0 && index < Function_Count();
            const bool script = index >= kFunctionIndexScriptBase && Script_Exists(index);
            if (!builtin && !script) {
                Error_Raise("attempting to call invalid function with script index %d", index);
                return;
            }
            RValue scope = RValue_Undefined();
            VM_MakeMethod(&handler, self, other, &scope, &given);
            break;
        }
        // Nothing to convert: handler stays undefined and replaces the installed one below.
        case eRValueKind_undefined: break;
        default:
            if (!JS_IsCallable(&given)) {
                Error_Raise("argument needs to be callable");
                return;
            }
            // RValue_Copy rather than plain assignment, because the argument remains the caller's
            // and the handler needs a reference of its own.
            RValue_Copy(&handler, &given);
            break;
    }
    RValue& previous = g_UnhandledExceptionHandler;
    // Removal has to come before the addition. When a script installs the object that is already
    // the handler, this order leaves it in the container; the reverse would take it out again.
    if (IsObjectValue(previous) && previous.pObj) ObjectContainer_Remove(previous.pObj);
    if (IsObjectValue(handler) && handler.pObj) ObjectContainer_Add(handler.pObj);
    // The assignment on the next line overwrites without releasing, so the old content of result
    // must be let go first.
    RValue_MakeUndefined(&result);
    result = previous;  // the previous handler's reference moves to the result
    // The local's reference moves into the global in the same way, which is why handler is not
    // cleared at the end.
    previous = handler;
}

// "@@instanceof@@" (function, value): value instanceof function.
ZARNITH_ROUTINE(F_InstanceOf) {
    if (argc < 2 || RValue_Kind(args[1]) == eRValueKind_unset) {
        JS_ThrowReferenceError("lhs of instanceof does not exist");
        return;
    }
    if (RValue_Kind(args[0]) == eRValueKind_unset) {
        JS_ThrowReferenceError("rhs of instanceof does not exist");
        return;
    }
    RValue_MakeUndefined(&result);
    // False is stored before the remaining checks, so the paths that return early, with or without
    // an error, leave a valid bool.
    result.val = 0.0;
    result.kind = eRValueKind_bool;
    if (!IsObjectValue(args[0])) {
        Error_Raise("Trying to look for instances of something which isn't an object");
        return;
    }
    // A null object on the function side is not an error: the answer is simply false.
    if (!args[0].pObj) return;
    CScriptRef* function = FunctionObjectOf(args[0]);
    if (!function) {
        Error_Raise("Trying to find instances of something which isn't a function (2)");
        return;
    }
    if (!function->m_hasInstance) {
        Error_Raise("Trying to find instances of something which isn't a function (1)");
        return;
    }
    // The hook has three outcomes: 1 means true, 2 means the left-hand value is not an object and
    // raises, and any other number keeps the false stored above.
    const std::int32_t answer = function->m_hasInstance(function, &args[1]);
    if (answer == 2) {
        Error_Raise("Left-hand side of instanceof is not an object");
        return;
    }
    if (answer == 1) result.val = 1.0;
}

ZARNITH_ROUTINE(F_NewObject) {
    JS_NewObject(&result);
    QVObjectBase* object = result.pObj;
    CGCOwnerScope owner(object);
    // Arguments come in name and value pairs, and a trailing name without a value is ignored: with
    // argc 5 the pairs at 0 and 2 are stored and args[4] is skipped. A repeated name reaches the
    // same slot, so the later value wins.
    for (int i = 0; i + 1 < argc; i += 2) {
        const char* name = ArgText(argc, args, i, "");
        RValue* cell = object->GetOrCreateSlot(Variable_FindOrAdd(name ? name : ""));
        RValue_Copy(cell, &args[i + 1]);
        // Set after the copy, so the member ends with default flags whatever the copy left in the
        // cell.
        cell->flags = eRValueFlag_Default;
    }
}

ZARNITH_ROUTINE(F_NewProperty) {
    QVObjectBase* accessor = QVObjectBase::Alloc(2, eRValueKind_unset, OBJECT_KIND_ACCESSOR, false);
    // Map slot 0 holds the getter and slot 1 the setter, while the arguments arrive in the
    // opposite order, setter first. An argument that is not given leaves a null pointer in its
    // slot.
    RValue* getter = accessor->GetOrCreateMapSlot(0);
    RValue* setter = accessor->GetOrCreateMapSlot(1);
    RValue_SetRaw(*getter, eRValueKind_accessor, 0);
    RValue_SetRaw(*setter, eRValueKind_accessor, 0);
    getter->pObj = argc > 1 ? args[1].pObj : nullptr;
    setter->pObj = argc > 0 ? args[0].pObj : nullptr;
    // The two pointers were written straight into the cells, without RValue_Copy, so the collector
    // is told of each new edge here.
    GC_WriteBarrier(accessor, getter->pObj);
    GC_WriteBarrier(accessor, setter->pObj);
    SetObject(result, accessor);
}

ZARNITH_ROUTINE(F_CopyStatic) {
    if (argc < 1 || !self) return;
    std::int32_t index = ArgInt(argc, args, 0);
    // Both forms of index are accepted: kFunctionIndexScriptBase + 3 and plain 3 name the same
    // script.
    if (index >= kFunctionIndexScriptBase) index -= kFunctionIndexScriptBase;
    CScript* script = Script_Get(index);
    if (!script || !script->code) return;
    QVObjectBase* source = script->code->statics;
    // The statics go to the prototype of self, not to self, so structs that share the prototype
    // share one set of them.
    QVObjectBase* target = AsObject(self)->m_prototype;
    if (!source || !target || !source->m_members) return;
    // The marker member means this prototype's statics are already set up; copying again would
    // overwrite values changed since then.
    if (target->FindMapSlot(kStaticsInitialisedMember)) return;
    CGCOwnerScope owner(target);
    CMemberMap* members = source->m_members;
    // Collected first: the target may be the source itself, whose map must not grow mid-walk.
    std::vector<std::pair<std::int32_t, RValue*>> entries;
    for (std::int32_t i = 0; i < members->m_curSize; ++i) {
        const auto& e = members->m_elements[i];
        // Unused map cells have hash 0. The marker is left out too, so copying members does not by
        // itself mark the target as initialised.
        if (e.hash == 0 || e.k == kStaticsInitialisedMember) continue;
        entries.emplace_back(e.k, e.v);
    }
    for (const auto& [id, value] : entries) {
        RValue* cell = target->GetOrCreateMapSlot(id);
        RValue_Copy(cell, value);
        // Flags are carried over explicitly, unlike in F_NewObject, where members get the default
        // ones.
        cell->flags = value->flags;
    }
}

}  // namespace

void Script_RegisterInternalFunctions() {
    // One name from the table stands for the whole of it: once it is found, a repeated call
    // registers nothing twice.
    if (Function_FindBuiltin("@@NewZELObject@@") >= 0) return;
    // Some routines serve several names: F_Global answers to both @@Global@@ and @@GlobalScope@@.
    // The names must match what compiled code calls, so renaming one here breaks the scripts that
    // use it.
    const SFunctionRow rows[] = {
        {"@@NewZELObject@@", F_NewZELObject, 0, "constructor, argument... → struct"},
        {"@@NewZELArray@@", F_NewZELArray, 0, "value... → array"},
        {"@@This@@", F_This, 0, "→ self"},
        {"@@Global@@", F_Global, 0, "→ global struct"},
        {"@@try_hook@@", F_TryHook, 2, "catch position, finally position"},
        {"@@try_unhook@@", F_TryUnhook, 0, ""},
        {"@@throw@@", F_Throw, 1, "value"},
        {"@@finish_catch@@", F_FinishCatch, 0, ""},
        {"@@finish_finally@@", F_FinishFinally, 0, ""},
        {"$PRINT", F_Print, 1, "text"},
        {"$FAIL", F_Fail, 1, "message"},
        {"$ERROR", F_Fail, 1, "message"},
        {"ERROR", F_Fail, 1, "message"},
        {"testFailed", F_Fail, 1, "message"},
        {"@@typeof@@", F_TypeOf, 1, "value → string"},
        {"@@new@@", F_New, 1, "function"},
        {"@@delete@@", F_Delete, 1, "value → undefined"},
        {"exception_unhandled_handler", F_ExceptionUnhandledHandler, 1, "function"},
        {"@@instanceof@@", F_InstanceOf, 2, "class, value → true or false"},
        {"@@Null@@", F_Null, 0, "→ null"},
        {"@@NullObject@@", F_NullObject, 0, "→ null object"},
        {"@@Other@@", F_Other, 0, "→ other"},
        {"@@GetInstance@@", F_GetInstance, 1, "id → instance"},
        {"@@GlobalScope@@", F_Global, 0, "→ global scope"},
        {"@@NewObject@@", F_NewObject, 0, "name, value, ... → struct"},
        {"@@NewProperty@@", F_NewProperty, 0, "setter, getter → accessor"},
        {"@@CopyStatic@@", F_CopyStatic, 1, "constructor"},
    };
    Function_AddTable(rows);
}
