// Try hooks, throw and unwinding, and the builtins the compiler emits around try blocks.
#include <cstring>
#include <string>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/error_objects.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/try_machinery.h"
#include "calls_internal.h"
#include "vm_internal.h"

bool g_ExceptionPending = false;

namespace {

inline std::uint8_t* StackTop(const VMExec* c) { return c->stack + c->stackSize; }

VMCallFrame* CallerFrame(const VMExec*, const VMCallFrame* f) { return f->callerFrame; }

void CheckMarker(const VMCallFrame* f) {
    if (!VM_IsFrameRecord(f)) VM_FatalTrap("frame marker");
}

bool HookHandles(const STryHook* hook) {
    return hook && (hook->catchPosition != -1 || hook->finallyPosition != -1);
}

// The unwind walk without changing anything: whether some context has a frame, reached by
// popping frames without try hooks, whose newest hook has a catch or finally position. Nothing
// is popped when no handler exists, so the contexts stay as they were for the error that
// follows.
bool HandlerExists() {
    for (VMExec* c = g_pCurrentExec; c; c = c->older) {
        const VMCallFrame* f = c->frame;
        int depth = c->depth;
        while (f && depth > 0 && !f->tryHooks) {
            CheckMarker(f);
            f = CallerFrame(c, f);
            --depth;
        }
        if (f) CheckMarker(f);
        if (f && HookHandles(static_cast<const STryHook*>(f->tryHooks))) return true;
    }
    return false;
}

// Without a text form the value is raised under its kind name when `named`, else nothing
// happens (the native throwers of error objects raise their own text then).
void RaiseUnhandled(bool named) {
    const RValue& thrown = g_ThrownValue;
    if (RValue_Kind(thrown) == eRValueKind_object && thrown.pObj && thrown.pObj->m_className &&
        std::strcmp(thrown.pObj->m_className, "QVZELException") == 0) {
        QVZELException e;
        RValue_Copy(e.Value(), &thrown);
        e.noTryActive = true;
        throw e;
    }
    RValue text = RValue_Undefined();
    std::string message;
    if (JS_ToString(&text, &thrown) == eCall_Ok && RValue_GetString(&text)) {
        message = RValue_GetString(&text);
    } else if (named) {
        message = RValue_GetKindName(&thrown);
    } else {
        RValue_MakeUndefined(&text);
        return;
    }
    RValue_MakeUndefined(&text);
    RValue callstack = RValue_Undefined();
    if (JS_GetMember(&thrown, "callstack", &callstack) && RValue_Kind(callstack) != eRValueKind_unset) {
        RValue stackText = RValue_Undefined();
        std::string trace;
        if (JS_ToString(&stackText, &callstack) == eCall_Ok && RValue_GetString(&stackText))
            trace = RValue_GetString(&stackText);
        RValue_MakeUndefined(&stackText);
        RValue_MakeUndefined(&callstack);
        Error_Raise("Unable to find a handler for exception %s\n%s\n", message.c_str(), trace.c_str());
        return;
    }
    RValue_MakeUndefined(&callstack);
    Error_Raise("Unable to find a handler for exception %s\n", message.c_str());
}

}  // namespace

namespace {
void Unwind(bool named) {
    if (!HandlerExists()) {
        g_Unwinding = false;
        g_ExceptionPending = false;
        RaiseUnhandled(named);
        return;
    }
    for (VMExec* c = g_pCurrentExec; c; c = c->older) {
        if (c->frame) CheckMarker(c->frame);
        while (c->depth > 0 && c->frame && !c->frame->tryHooks) VM_PopFrame(nullptr, c);
        g_Unwinding = true;
        VM_MarkMoved(c, kVMMovedLook);  // the loop of every context passed looks at the unwinding
        auto* hook = c->frame ? static_cast<STryHook*>(c->frame->tryHooks) : nullptr;
        if (!HookHandles(hook)) {
            VM_AbandonFrameValues(c);
            continue;
        }
        const std::int32_t resumeAt = hook->catchPosition != -1 ? hook->catchPosition : hook->finallyPosition;
        VM_MoveTo(c, resumeAt, c->buffer->indexOfPc[resumeAt / 4]);
        g_CatchContext = c;
        std::uint8_t* const top = StackTop(c);
        // The handler's function's arguments are those of the frame that holds the hook, the
        // running one once the loop resumes there.
        g_CatchStackPointer = top - hook->stackPosition;
        return;
    }
}
}  // namespace

void JS_Unwind() { Unwind(false); }

void JS_Throw(const RValue* value) {
    RValue_Copy(&g_ThrownValue, value);
    g_ExceptionPending = true;
    JS_Unwind();
}

// "@@try_hook@@" (catch position, finally position). Stack positions are kept as distances
// from the top of the stack chunk, which stay valid when the stack grows.
ZARNITH_ROUTINE(F_TryHook) {
    VMExec* ctx = g_pCurrentExec;
    if (!ctx || !ctx->frame || !g_VMBuiltinStackArgs) return;
    CheckMarker(ctx->frame);
    const std::int32_t catchPos = argc > 0 ? Arg_GetInt32(args, 0) : -1;
    const std::int32_t finallyPos = argc > 1 ? Arg_GetInt32(args, 1) : -1;
    // A position that is no instruction of the running code would resume anywhere.
    for (std::int32_t pos : {catchPos, finallyPos}) {
        if (pos == -1) continue;
        if (pos < 0 || pos >= VM_CodeSize(ctx) || (pos & 3) || VM_IndexOfPc(ctx)[pos / 4] < 0) {
            Error_Raise("try position %d is not an instruction", pos);
            return;
        }
    }
    auto* hook = static_cast<STryHook*>(MEM_ALLOC(sizeof(STryHook)));
    std::uint8_t* const top = StackTop(ctx);
    hook->self = self;
    hook->other = other;
    hook->stackPosition = static_cast<std::int32_t>(top - (g_VMBuiltinStackArgs + kVMValueSize * (argc > 0 ? argc : 0)));
    hook->catchPosition = catchPos;
    hook->finallyPosition = finallyPos;
    hook->next = static_cast<STryHook*>(ctx->frame->tryHooks);
    VM_FrameNeedsFullReturn(ctx);
    ctx->frame->tryHooks = hook;
}

ZARNITH_ROUTINE(F_TryUnhook) {
    VMExec* ctx = g_pCurrentExec;
    if (!ctx || !ctx->frame) return;
    CheckMarker(ctx->frame);
    auto* hook = static_cast<STryHook*>(ctx->frame->tryHooks);
    if (!hook) return;
    ctx->self = hook->self;
    ctx->other = hook->other;
    ctx->frame->tryHooks = hook->next;
    MEM_FREE(hook);
}

// A script throw never passes silently: a value without a text form is raised by its kind.
ZARNITH_ROUTINE(F_Throw) {
    RValue undefined = RValue_Undefined();
    RValue_Copy(&g_ThrownValue, argc > 0 ? &args[0] : &undefined);
    g_ExceptionPending = true;
    Unwind(true);
}

ZARNITH_ROUTINE(F_FinishCatch) {
    g_ExceptionPending = false;
    g_CatchContext = nullptr;
}

ZARNITH_ROUTINE(F_FinishFinally) {
    if (!g_ExceptionPending) return;
    Unwind(true);
    // Only a result the code keeps gets one; while unwinding the call stores none. The result
    // holds its own reference, so the code dropping it leaves the thrown value intact.
    if (!g_Unwinding) RValue_Copy(&result, &g_ThrownValue);
}

void TryMachinery_Install() {
    SScriptErrorHooks errors;
    errors.m_throw = [](const RValue* value) {
        JS_Throw(value);
        return g_Unwinding;
    };
    errors.m_callStack = VM_GetCallStack;
    JS_SetScriptErrorHooks(errors);
}
