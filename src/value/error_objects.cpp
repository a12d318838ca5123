/*
 * Builds script error objects and throws reference errors through hooks installed with
 * JS_SetScriptErrorHooks. JS_ThrowReferenceError wraps its message in an object made by
 * JS_CreateError and offers it to the throw hook, raising a plain error if need be. Hooks may be
 * absent: the call stack is then empty text, and a throw ends in that raise.
 */
#include "zarnith/value/error_objects.h"

#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/value_text.h"

namespace {

SScriptErrorHooks g_Hooks;

constexpr std::uint32_t kHiddenMember = eRValueFlag_Configurable | eRValueFlag_Writable;  // 6

}  // namespace

void JS_SetScriptErrorHooks(const SScriptErrorHooks& hooks) { g_Hooks = hooks; }

void JS_CreateError(const char* typeName, QVObjectBase* typePrototype, RValue* result, std::int32_t argc,
                    RValue* messageArg) {
    // With no arguments messageArg is not touched, so it may be null when argc is 0.
    const char* message = argc > 0 ? Arg_GetString(messageArg, 0) : "";
    JS_NewObject(result);
    QVObjectBase* error = result->pObj;
    error->SetPrototype(typePrototype);
    error->m_className = "Error";
    error->m_flags |= eObjectFlag_Extensible;
    error->AddString("message", message, 0);
    error->AddString("name", typeName, 0);
    char* callStack = g_Hooks.m_callStack ? g_Hooks.m_callStack() : nullptr;
    error->AddString("callstack", callStack ? callStack : "", 0);
    // The hook gives its buffer away: it must come from the memory manager, because it is freed
    // here.
    MEM_FREE(callStack);

    RValue holder = RValue_Undefined();
    JS_NewObject(&holder);
    // The holder's constructor refers to the error, and slot 0 of the error refers back to the
    // holder, so the two form a cycle.
    holder.pObj->AddObject("constructor", error, kHiddenMember);
    RValue* slot = error->GetOrCreateMapSlot(0);
    // The slot is filled field by field below, so its old content has to be released first and the
    // barrier called by hand afterwards.
    RValue_Free(slot);
    slot->pObj = holder.pObj;
    slot->flags = kHiddenMember;
    slot->kind = eRValueKind_object;
    GC_WriteBarrier(error, holder.pObj);
}

void JS_ThrowReferenceError(const char* message) {
    RValue text = RValue_Undefined();
    RValue_CreateString(&text, message);
    RValue error = RValue_Undefined();
    JS_CreateError("ReferenceError", nullptr, &error, 1, &text);
    RValue_MakeUndefined(&text);

    const bool caught = g_Hooks.m_throw && g_Hooks.m_throw(&error);
    if (caught) {
        RValue_MakeUndefined(&error);
        return;
    }
    // Nothing took it. An error object has no text form of its own, so unwinding alone would
    // report nothing and leave the failed operation without a result: raise it instead.
    RValue printed = RValue_Undefined();
    const bool hasText = JS_ToString(&printed, &error) == eCall_Ok;
    // Both temporaries are released before the raise, which may not return here.
    RValue_MakeUndefined(&printed);
    RValue_MakeUndefined(&error);
    // With a throw hook installed and an error that did convert to text, the function returns
    // without raising.
    if (!hasText || !g_Hooks.m_throw)
        Error_Raise("Unable to find a handler for exception %s: %s\n", "ReferenceError", message);
}
