// "pushenv" and "popenv": with-blocks over one target, over collected instances, and over a
// struct.
//
// A with-frame on the VM stack holds, from the top down, the iterator entries, the saved other
// and the saved self (8 bytes each). The entries are a single 0 (one target or none), the next
// instance above a 1 (two targets; the 1 becomes 0 once the second is taken), or -1, an end
// pointer and the base of an array for three or more: the array holds 0 and then every target
// but the last, which runs first, so the body runs for the first and then the second of two
// targets but from the last to the first of three or more. The word under the saved other thus
// tells the frame's size (24, 32 or 40 bytes) read from its bottom end as well, which is how an
// error that ends a run walks the items under it (VM_WithFrameBytes).
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/object.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/handlers.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/verifier.h"
#include "calls_internal.h"
#include "vm_internal.h"
#include "instruction_handlers.h"

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

constexpr std::uint64_t kArrayEntry = ~0ull;  // -1: the entries are an array iterator
constexpr std::uint64_t kPairEntry = 1;       // under the second of two targets while it waits

inline void PushEntry(u8*& sp, std::uint64_t value) {
    sp -= 8;
    VM_StackWrite(sp, value);
}
inline void PushPointer(u8*& sp, const void* p) { PushEntry(sp, reinterpret_cast<std::uintptr_t>(p)); }
inline std::uint64_t Entry(const u8* at) { return VM_StackRead<std::uint64_t>(at); }

u8* StackTop(const VMExec* ctx) { return ctx->stack + ctx->stackSize; }

// The array of a with-frame at `frame` is recorded while the block runs (see VMExec::openWith).
void OpenWith(VMExec* ctx, void* items, const u8* frame) {
    if (ctx->openWithCount == ctx->openWithCapacity) {
        ctx->openWithCapacity = ctx->openWithCapacity ? ctx->openWithCapacity * 2 : 8;
        ctx->openWith = static_cast<SVMOpenWith*>(
            MEM_REALLOC(ctx->openWith, sizeof(SVMOpenWith) * static_cast<std::size_t>(ctx->openWithCapacity)));
    }
    ctx->openWith[ctx->openWithCount++] = {items, static_cast<std::int32_t>(StackTop(ctx) - frame)};
}

// Ends the block of the with-frame at sp: frees its array and takes it off the record. Blocks
// end newest first, so the search stops at the last entry unless a block was left without its
// "popenv" (a return out of it).
void CloseWith(VMExec* ctx, const u8* sp) {
    void* const items = VM_StackRead<void*>(sp + 16);
    for (std::int32_t i = ctx->openWithCount - 1; i >= 0; --i) {
        if (ctx->openWith[i].items != items) continue;
        for (std::int32_t j = i + 1; j < ctx->openWithCount; ++j) ctx->openWith[j - 1] = ctx->openWith[j];
        --ctx->openWithCount;
        break;
    }
    MEM_FREE(items);
}

u8* PushEnv(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    VM_SelfWillChange(ctx);
    CInstance* const self = ctx->self;
    CInstance* const other = ctx->other;
    if (w & 0x00800000u) {
        // Single-value form: enter a struct.
        const RValue v = vmv::Load(sp);
        if (RValue_Kind(v) != eRValueKind_object) {
            VM_Error(ctx, "FOo");
            return sp;
        }
        sp += kVMValueSize;
        PushPointer(sp, self);
        PushPointer(sp, other);
        PushEntry(sp, 0);
        // A null object has no members to run the body with.
        if (!v.pObj) return VM_Jump(w, sp, operand, ctx);
        ctx->other = self;
        ctx->self = AsInstance(v.pObj);
        return sp;
    }

    std::int32_t target = VM_StackRead<std::int32_t>(sp);
    sp += 4;
    QVObjectBase* object = nullptr;
    bool skip = false;
    // The value below the target is only taken where the instruction before pushed the -9
    // (what the verifier proved the stack for); -9 computed at run time names nothing.
    const bool takesValue = target == eVMInst_StackTop && VM_Words(ctx) && VM_IndexOfPc(ctx) &&
                            VM_PushEnvTakesValue(VM_Words(ctx), VM_PcOfOperand(ctx, operand), VM_IndexOfPc(ctx));
    if (target == eVMInst_StackTop && !takesValue) skip = true;
    if (takesValue) {
        RValue v = vmv::Load(sp);
        sp += kVMValueSize;
        switch (RValue_Kind(v)) {
            case eRValueKind_number:
            case eRValueKind_string:
            case eRValueKind_int32:
            case eRValueKind_int64:
            case eRValueKind_bool:
            case eRValueKind_ref: target = RValue_ToInt32(&v); break;
            case eRValueKind_object:
                object = v.pObj;
                skip = object == nullptr;
                break;
            case eRValueKind_undefined: skip = true; break;
            default:
                skip = true;
                RValue_Free(&v);
                Error_Raise("invalid with reference");
                break;
        }
        RValue_Free(&v);
    }
    PushPointer(sp, self);
    PushPointer(sp, other);
    if (skip) {
        PushEntry(sp, 0);
        return VM_Jump(w, sp, operand, ctx);
    }
    if (object) {
        ctx->self = AsInstance(object);
        ctx->other = self;
        PushEntry(sp, 0);
        return sp;
    }
    switch (target) {
        case eVMInst_Self:
        case eVMInst_Builtin:
            ctx->other = self;
            PushEntry(sp, 0);
            return sp;
        case eVMInst_Other:
            ctx->self = other;
            ctx->other = self;
            PushEntry(sp, 0);
            return sp;
        case eVMInst_Global:
            PushEntry(sp, 0);
            VM_Error(ctx, "Cannot use global in with statement");
            return sp;
        case eVMInst_Local:
            PushEntry(sp, 0);
            VM_Error(ctx, "Cannot use local in with statement");
            return sp;
        default: break;
    }
    if (target >= kFunctionIndexScriptBase) {
        CInstance* instance = VM_FindActiveInstance(target);
        PushEntry(sp, 0);
        if (!instance) return VM_Jump(w, sp, operand, ctx);
        ctx->self = instance;
        ctx->other = self;
        return sp;
    }
    if (target < 0 && target != eVMInst_All) {
        PushEntry(sp, 0);
        return VM_Jump(w, sp, operand, ctx);
    }

    SVMWithTargets found;
    VM_CollectWithTargets(target, &found);
    ctx->other = self;
    const int k = found.count;
    if (k <= 2) {
        CInstance* first = k > 0 ? found.items[1] : nullptr;
        CInstance* second = k > 1 ? found.items[2] : nullptr;
        MEM_FREE(found.items);
        PushEntry(sp, second ? kPairEntry : 0);
        if (k == 0) {
            ctx->other = other;
            return VM_Jump(w, sp, operand, ctx);
        }
        if (second) PushPointer(sp, second);
        ctx->self = first;
        return sp;
    }
    ctx->self = found.items[k];
    PushPointer(sp, found.items);
    PushPointer(sp, found.items + k);
    PushEntry(sp, kArrayEntry);
    OpenWith(ctx, found.items, sp);
    return sp;
}

u8* RestoreFrame(u8* sp, VMExec* ctx) {
    ctx->other = VM_StackRead<CInstance*>(sp);
    ctx->self = VM_StackRead<CInstance*>(sp + 8);
    return sp + 16;
}

u8* PopEnv(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    const std::uint64_t top = Entry(sp);
    if (((w >> 16) & 0xFF) == 0xF0) {
        // Drop form: the block is left early.
        if (top == kArrayEntry) {
            CloseWith(ctx, sp);
            sp += 24;
        } else {
            const u8* end = ctx->stack + ctx->stackSize;
            std::uint64_t e;
            do {
                e = Entry(sp);
                sp += 8;
            } while (e != 0 && e != kPairEntry && sp < end);
        }
        return RestoreFrame(sp, ctx);
    }
    CInstance* next;
    if (top == kArrayEntry) {
        auto** at = VM_StackRead<CInstance**>(sp + 8) - 1;
        VM_StackWrite(sp + 8, at);
        next = *at;
        if (!next) {
            CloseWith(ctx, sp);
            sp += 24;
        }
    } else {
        next = reinterpret_cast<CInstance*>(static_cast<std::uintptr_t>(top));
        sp += 8;
        // The second of two targets taken: the entry under it ends the frame now.
        if (next) VM_StackWrite(sp, std::uint64_t{0});
    }
    if (next) {
        ctx->self = next;
        return VM_Jump(w, sp, operand, ctx);
    }
    return RestoreFrame(sp, ctx);
}

}  // namespace

u8* VM_PopEnvRunningBody(u32 w, u8* sp, const u32* operand, VMExec* ctx) {
    if (Entry(sp) != kArrayEntry || ((w >> 16) & 0xFF) == 0xF0) return PopEnv(w, sp, operand, ctx);
    const std::int32_t popEnv = ctx->handlerIndex - 1;
    const VMBuffer* const buffer = ctx->buffer;
    // Preparation chose this handler only where the target is an instruction of the block.
    const std::int32_t body = buffer->indexOfPc[(VM_PcOfOperand(ctx, operand) + VM_WordBranchBytes(w)) >> 2];
    const TVMHandler run = buffer->handlers[body];
    const u32* const bodyAt = buffer->wordAt[body];
    // A body entry that calls leaves its callee's first entry to the loop: it moves the run.
    VM_NoChain(ctx);
    for (;;) {
        auto** at = VM_StackRead<CInstance**>(sp + 8) - 1;
        VM_StackWrite(sp + 8, at);
        CInstance* const next = *at;
        if (!next) {
            CloseWith(ctx, sp);
            return RestoreFrame(sp + 24, ctx);
        }
        ctx->self = next;
        ctx->handlerIndex = body + 1;
        sp = run(*bodyAt, sp, bodyAt + 1, ctx);
        if (__builtin_expect(sp < ctx->dispatchLimit, 0)) {
            // Moved: the loop goes on where the body sent it. Else the stack must grow first: the
            // loop does that, then runs this "popenv" again.
            if (!ctx->moved) {
                ctx->handlerIndex = popEnv;
                VM_MarkMoved(ctx);
            }
            return sp;
        }
    }
}

std::int32_t VM_WithFrameBytes(const u8* frameTop) {
    const std::uint64_t under = Entry(frameTop - 24);
    if (under == 0) return 24;
    if (under == kPairEntry) return 32;
    return Entry(frameTop - 40) == kArrayEntry ? 40 : -1;
}

void VM_FreeOpenWith(VMExec* ctx, const u8* sp) {
    const std::int32_t keep = static_cast<std::int32_t>(StackTop(ctx) - sp);
    while (ctx->openWithCount > 0 && ctx->openWith[ctx->openWithCount - 1].fromTop > keep)
        MEM_FREE(ctx->openWith[--ctx->openWithCount].items);
}

void VM_EndOpenWith(VMExec* ctx) {
    VM_FreeOpenWith(ctx, StackTop(ctx));
    MEM_FREE(ctx->openWith);
    ctx->openWith = nullptr;
    ctx->openWithCapacity = 0;
}

namespace vmtable {
constinit const TVMHandler kPushEnv = PushEnv;
constinit const TVMHandler kPopEnv = PopEnv;
}  // namespace vmtable
