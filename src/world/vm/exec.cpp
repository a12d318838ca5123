#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/profiler.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/platform/stack_memory.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/error_objects.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/scratch_buffer.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/calls.h"
#include "zarnith/vm/operators.h"
#include "zarnith/vm/variable_handlers.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/debugger.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "calls_internal.h"
#include "instruction_handlers.h"
#include "variable_slots.h"
#include "vm_internal.h"
#include "member_sites.h"

constinit SVMInterpreterState g_VMState;

namespace {

constexpr std::int32_t kChunkSize = 32768;
constexpr std::int32_t kGrowStep = 16384;
constexpr std::int32_t kStackReserve = 1024;
// Native stack a nested run must find free; below it deep recursion is an error, not a crash.
constexpr std::int64_t kNativeStackReserve = 256 * 1024;

TVMScriptCodeLookup g_scriptCode = nullptr;
TVMScriptNameLookup g_scriptName = nullptr;

// Zeroes the first `Bytes` bytes at p with plain 16-byte stores. A run clears a few hundred bytes
// as it starts; the compiler makes a string store of a memset that size, whose start-up costs
// more than the stores.
template <std::size_t Bytes>
[[gnu::always_inline]] inline void ClearBytes(void* p) {
    using TBlock [[gnu::vector_size(16), gnu::aligned(1), gnu::may_alias]] = std::uint64_t;
    auto* at = static_cast<std::uint8_t*>(p);
#pragma GCC unroll 32
    for (std::size_t i = 0; i + 16 <= Bytes; i += 16) *reinterpret_cast<TBlock*>(at + i) = TBlock{0, 0};
    if constexpr (Bytes % 16 != 0) std::memset(at + Bytes / 16 * 16, 0, Bytes % 16);
}

// VMExec::localsBorrowed and localsPending as the 8 bytes they make side by side, which calls
// and returns move as one.
inline std::uint64_t LocalsCounts(std::int32_t borrowed, std::int32_t pending) {
    return static_cast<std::uint32_t>(borrowed) | static_cast<std::uint64_t>(static_cast<std::uint32_t>(pending)) << 32;
}
inline void SetLocalsCounts(VMExec* ctx, std::uint64_t counts) { std::memcpy(&ctx->localsBorrowed, &counts, 8); }

// The handler index a code starts at in its prepared block. Unsigned: a start past the end (or
// below 0) runs the end marker.
inline std::int32_t EntryIndex(const CCode* code, const VMBuffer* buffer) {
    return buffer->indexOfPc[std::min(static_cast<std::uint32_t>(code->startOffset),
                                      static_cast<std::uint32_t>(buffer->size)) >> 2];
}

// Script codes a run has looked up, by the word of a call by index (word & 63), with what the
// usual call of each needs to know, so that a script call by index makes no call for its lookup
// and tests little. An entry stands only for the outermost run that made it (and while no new
// lookup is installed): the script table changes only between runs.
struct SScriptCodeCache {
    // A cache line each, so that an entry is found by a shift.
    struct alignas(64) Entry : SVMCallee {
        std::uint32_t word;  // the call's operand word: script index + kFunctionIndexScriptBase
    };
    alignas(64) Entry entries[64] = {};
    std::uint32_t run = 1;  // moves at every outermost run and with every new lookup
};
SScriptCodeCache g_scriptCodes;

// Where the memory keeps a script index: by the word of a call of it by index.
inline std::uint32_t ScriptWord(std::int32_t index) {
    return static_cast<std::uint32_t>(index) + static_cast<std::uint32_t>(kFunctionIndexScriptBase);
}

// What a call of `code` (its buffer prepared) needs to know for the usual lean entry, its frame's
// locals pending at `pending` unless the code has none.
void RememberCallee(CCode* code, VMBuffer* buffer, std::int32_t pending, SVMCallee* e) {
    const std::int32_t flags = code->flags;
    const bool noLocals = (flags & kCodeFlagNoLocals) != 0;
    // Constructors, and frames that get cells on entry (VM_EnterFrameValues), take the full entry.
    const bool cells = !noLocals && code->localsCount > 0 && buffer->localOffsetsFromWords && VM_FrameCells(code, buffer) > 0;
    // While scripts are traced every call takes the general path, which names them: the entry
    // stands for no run. Turning the trace on renews the memory (VM_SetTraceScripts).
    e->run = g_VMTraceScripts ? g_scriptCodes.run - 1 : g_scriptCodes.run;
    e->code = code;
    e->buffer = buffer;
    // While the profiler is active every call takes the full entry, which opens the callee's zone
    // (OpenCallZone). The flag is only ever set between runs, and the entry stands for one run.
    e->leanArgs = (flags & kCodeFlagConstructor) || cells || Profiler_Active() ? INT32_MAX : code->argCount;
    const std::int32_t entry = EntryIndex(code, buffer);
    e->entryIndex = buffer->stays[entry] ? (entry | INT32_MIN) : entry;
    e->entryHandler = buffer->handlers[entry];
    e->entryAt = buffer->wordAt[entry];
    e->localsCounts = LocalsCounts(noLocals ? 1 : 0, noLocals ? 0 : pending);
}

// The lookup itself, remembering what it found. The block is prepared here, as the call that
// follows would.
[[gnu::noinline]] CCode* LookUpScriptCode(std::int32_t index) {
    CCode* code = g_scriptCode ? g_scriptCode(index) : nullptr;
    VMBuffer* buffer = code ? code->buffer : nullptr;
    if (!buffer) return code;
    if (!buffer->handlers) buffer->PrepareHandlers(code->startOffset);
    if (!buffer->handlers) return code;
    const std::uint32_t word = ScriptWord(index);
    SScriptCodeCache::Entry& e = g_scriptCodes.entries[word & 63];
    e.word = word;
    RememberCallee(code, buffer, code->localsCount + 1, &e);
    return code;
}

inline CCode* ScriptCodeOf(std::int32_t index) {
    const std::uint32_t word = ScriptWord(index);
    const SScriptCodeCache::Entry& e = g_scriptCodes.entries[word & 63];
    if (__builtin_expect(e.word == word && e.run == g_scriptCodes.run, 1)) return e.code;
    return LookUpScriptCode(index);
}

// Pool of 32 KB stack chunks, refilled a megabyte at a time and never shrunk.
struct SChunkPool {
    std::vector<std::uint8_t*> free;
    std::vector<std::pair<std::uint8_t*, std::uint8_t*>> blocks;
    // free.size() for the memory figures, which any thread may read; only the main thread
    // changes it.
    std::atomic<std::int64_t> freeCount{0};

    void Counted() { freeCount.store(static_cast<std::int64_t>(free.size()), std::memory_order_relaxed); }
    std::uint8_t* Take() {
        if (free.empty()) Refill();
        std::uint8_t* c = free.back();
        free.pop_back();
        Counted();
        return c;
    }
    void Refill() {
        const std::size_t bytes = 1024 * 1024 + kChunkSize;
        auto* raw = static_cast<std::uint8_t*>(MEM_ALLOC_NOCLEAR(bytes));
        if (!raw) {
            std::fputs("VM: out of memory for the VM stack\n", stderr);
            std::exit(1);
        }
        auto aligned = (reinterpret_cast<std::uintptr_t>(raw) + kChunkSize - 1) & ~std::uintptr_t(kChunkSize - 1);
        auto* first = reinterpret_cast<std::uint8_t*>(aligned);
        for (int i = 30; i >= 0; --i) free.push_back(first + static_cast<std::size_t>(i) * kChunkSize);
        blocks.emplace_back(raw, raw + bytes);
        Counted();
    }
    void Give(std::uint8_t* c) {
        free.push_back(c);
        Counted();
    }
};

// The pool lives for the run: made by the first run, never destroyed. Made and used by the main
// thread; any thread may read it for the memory figures.
std::atomic<SChunkPool*> g_chunkPool{nullptr};
[[gnu::noinline]] SChunkPool& MakePool() {
    auto* pool = new SChunkPool();
    g_chunkPool.store(pool, std::memory_order_release);
    return *pool;
}
inline SChunkPool& Pool() {
    SChunkPool* pool = g_chunkPool.load(std::memory_order_relaxed);
    return __builtin_expect(pool != nullptr, 1) ? *pool : MakePool();
}

}  // namespace

std::int64_t VM_StackPoolFreeBytes() {
    const SChunkPool* pool = g_chunkPool.load(std::memory_order_acquire);
    return pool ? pool->freeCount.load(std::memory_order_relaxed) * kChunkSize : 0;
}

namespace {

[[gnu::noinline]] void GiveBackGrownStack(VMExec* ctx) {
    if (ctx->stackRegion) {
        platform::Memory_Release(ctx->stackRegion, static_cast<std::size_t>(ctx->regionSize));
    } else if (ctx->stack) {
        // The pool's chunks are the only stacks of exactly their size: a larger first need is
        // rounded up past it, and a grown stack lives in its region.
        if (ctx->stackSize == kChunkSize)
            Pool().Give(ctx->stack);
        else
            MEM_FREE(ctx->stack);
    }
    ctx->stack = nullptr;
    ctx->stackRegion = nullptr;
}

// Most runs end on the chunk they took: it goes back to the pool here, anything else apart.
inline void GiveBackStack(VMExec* ctx) {
    if (__builtin_expect(ctx->stackRegion || !ctx->stack || ctx->stackSize != kChunkSize, 0)) {
        GiveBackGrownStack(ctx);
        return;
    }
    Pool().Give(ctx->stack);
    ctx->stack = nullptr;
}

template <typename T>
void MoveIfInside(T*& p, const std::uint8_t* lo, const std::uint8_t* hi, std::ptrdiff_t delta) {
    auto* b = reinterpret_cast<std::uint8_t*>(p);
    if (b >= lo && b <= hi) p = reinterpret_cast<T*>(b + delta);
}

// Adds 16 KB below the stack. The first growth moves the stack to the top of a reserved
// region; later growths only lower its base, so nothing moves again.
bool GrowStack(VMExec* ctx, std::uint8_t** sp) {
    const std::int64_t newSize = static_cast<std::int64_t>(ctx->stackSize) + kGrowStep;
    if (newSize > kVMStackMax) return false;
    const std::uint8_t* const oldLimit = ctx->stackLimit;
    std::uint8_t* oldBase = ctx->stack;
    std::uint8_t* newBase;
    if (ctx->stackRegion) {
        newBase = oldBase - kGrowStep;
    } else {
        void* region = platform::Memory_Reserve(static_cast<std::size_t>(kVMStackMax));
        if (!region) return false;
        std::uint8_t* top = static_cast<std::uint8_t*>(region) + kVMStackMax;
        newBase = top - newSize;
        std::memcpy(newBase + kGrowStep, oldBase, static_cast<std::size_t>(ctx->stackSize));
        const std::ptrdiff_t delta = (newBase + kGrowStep) - oldBase;
        const std::uint8_t* hi = oldBase + ctx->stackSize;
        MoveIfInside(*sp, oldBase, hi, delta);
        MoveIfInside(ctx->frame, oldBase, hi, delta);
        // The frame records hold pointers into the stack too.
        for (VMCallFrame* f = ctx->frame; f; f = f->callerFrame) MoveIfInside(f->callerFrame, oldBase, hi, delta);
        GiveBackStack(ctx);
        ctx->stackRegion = region;
        ctx->regionSize = kVMStackMax;
    }
    ctx->stack = newBase;
    ctx->stackSize = static_cast<std::int32_t>(newSize);
    ctx->stackLimit = newBase + kStackReserve;
    // A raised limit stays: a move (or an entry run straight from one) waits for the loop.
    if (ctx->dispatchLimit == oldLimit) ctx->dispatchLimit = ctx->stackLimit;
    return true;
}

void FreeLocals(VMExec* ctx, bool returnCells) {
    if (ctx->localCellsOf == ctx->locals) ctx->localCellsOf = nullptr;
    if (!ctx->localsBorrowed && ctx->locals) VM_FreeLocals(ctx->locals, returnCells);
    ctx->locals = nullptr;
    ctx->localsPending = 0;
}

void FreeTryHooks(VMCallFrame* f) {
    void* hook = f->tryHooks;
    while (hook) {
        void* next = *static_cast<void**>(hook);
        MEM_FREE(hook);
        hook = next;
    }
    f->tryHooks = nullptr;
}

// Resumes at the handler a throw chose in this context: its frame, the one that holds the try
// hook, is the running one again, and with it that function's arguments.
std::uint8_t* ResumeAtCatch(VMExec* ctx) {
    std::uint8_t* sp = g_CatchStackPointer - kVMValueSize;
    VM_FreeOpenWith(ctx, g_CatchStackPointer);
    // The slot holds its own reference: the catch code drops it while the thrown value stays
    // for a rethrow.
    RValue thrown = RValue_Undefined();
    RValue_Copy(&thrown, &g_ThrownValue);
    vmv::Store(sp, thrown);
    g_Unwinding = false;
    return sp;
}

enum class eLoopEnd { Finished, ThrownToOlder };

// The release loop: pre-resolved handlers in instruction order, with where each instruction
// starts and which entry runs after it (past a fused sequence) beside them. The handler index, the code block and the stack pointer live in
// registers; per instruction the context gets only the handler index (positions for errors and
// calls derive from it). After each handler one compare, the stack pointer against
// `VMExec::dispatchLimit`, stands for both the stack check and the test for a move: a handler
// that moved the run (branches, calls, returns, catches, errors that end the code, the end
// marker) raised `VMExec::moved` and with it that limit, and only then does the loop look for
// a throw, reload its registers or see the end of the block.
eLoopEnd RunLoop(VMExec* ctx, std::uint8_t** spInOut) {
    std::uint8_t* sp = *spInOut;
    if (!ctx->buffer || !ctx->buffer->handlers) {
        *spInOut = sp;
        return eLoopEnd::Finished;
    }
    // The first turn loads the registers as after a move, and may start at the end.
    VM_MarkMoved(ctx, kVMMovedLook);
    TVMHandler* handlers = nullptr;
    const std::uint32_t* const* wordAt = nullptr;
    const std::int32_t* nextIndex = nullptr;
    // Pointer-wide, so it indexes the tables without a widening per instruction.
    std::intptr_t index = 0;
    for (;;) {
        if (__builtin_expect(sp < ctx->dispatchLimit, 0)) {
            // Calls and returns move on every few instructions: reload here rather than leave
            // the loop.
            const auto reload = [&] {
                ctx->moved = 0;
                ctx->chainBudget = kVMChainBudget;
                ctx->dispatchLimit = ctx->stackLimit;
                handlers = ctx->buffer->handlers;
                wordAt = ctx->buffer->wordAt;
                nextIndex = ctx->buffer->nextIndex;
                index = ctx->handlerIndex;
            };
            const std::uint8_t moved = ctx->moved;
            if (__builtin_expect(moved == kVMMovedReload, 1)) {
                reload();
            } else if (moved) {
                // A throw marks every context it unwinds through to be looked at.
                if (g_Unwinding) {
                    if (g_CatchContext != ctx) {
                        *spInOut = sp;
                        return eLoopEnd::ThrownToOlder;
                    }
                    sp = ResumeAtCatch(ctx);
                }
                reload();
                // A plain move to the end runs the end marker, which asks for this look.
                if (handlers[index] == VM_EndOfBlock) {
                    if (ctx->depth <= 0) break;
                    // A script that runs off its end returns 0.
                    sp = VM_PopFrame(sp, ctx) - kVMValueSize;
                    vmv::SetNumber(sp, 0.0);
                    VM_MarkMoved(ctx, kVMMovedLook);
                    continue;
                }
            } else if (ctx->dispatchLimit != ctx->stackLimit) {
                // An entry a handler ran straight from a move, which did not move the run itself
                // (VM_ChainInto): on after it, and the loop runs that entry from now on.
                reload();
                ctx->buffer->stays[ctx->chainedEntry] = 1;
                g_scriptCodes.run += 1;  // what the calls remember of it
                index = nextIndex[ctx->chainedEntry];
            }
            if (sp < ctx->stackLimit) {
                // Through a copy: sp itself never has its address taken, so it stays in a register.
                std::uint8_t* grown = sp;
                const bool ok = GrowStack(ctx, &grown);
                sp = grown;
                if (!ok) {
                    // It ends the code (or throws): the next turn finds the end marker.
                    *spInOut = sp;
                    VM_RaiseStackOverflow(ctx);
                    VM_MarkMoved(ctx, kVMMovedLook);
                    continue;
                }
            }
        }
        const TVMHandler handler = handlers[index];
        const std::uint32_t* at = wordAt[index];
        ctx->handlerIndex = static_cast<std::int32_t>(index + 1);
        index = nextIndex[index];
        sp = handler(*at, sp, at + 1, ctx);
    }
    *spInOut = sp;
    return eLoopEnd::Finished;
}

// An error raised between two instructions of the debug loop, before the one at `pc` ran: all
// of that instruction's operands are still on the stack.
void ErrorBeforeInstruction(VMExec* ctx, std::int32_t pc) {
    if (ctx->errorDepth < 0 || ctx->errorFrame != ctx->frame) return;
    ctx->errorInnerPc = pc;
    ctx->errorBeforeInstruction = true;
}

// The debug loop: the dispatch table for every instruction, so words the debugger overwrites
// take effect at once.
eLoopEnd RunDebugLoop(VMExec* ctx, std::uint8_t** spInOut) {
    std::uint8_t* sp = *spInOut;
    ctx->ranDebugLoop = true;
    for (;;) {
        while (ctx->pc < VM_CodeSize(ctx)) {
            g_pCurrentExec = ctx;
            if (sp < ctx->stackLimit && !GrowStack(ctx, &sp)) {
                *spInOut = sp;
                const std::int32_t next = ctx->pc;
                VM_RaiseStackOverflow(ctx);
                ErrorBeforeInstruction(ctx, next);
                break;
            }
            const std::int32_t pc = ctx->pc;
            const std::uint32_t* at = ctx->buffer->words + (pc >> 2);
            std::uint32_t w = *at;
            ctx->currentPc = pc;
            ctx->pc = pc + 4 + ((w & kOperandFollows) ? g_VMOperandSize[(w >> 16) & 15] : 0);
            ++ctx->handlerIndex;
            if (__builtin_expect(g_VMDebugger.budget >= 0, 0)) {
                if (g_VMDebugger.budget == 0) {
                    VM_Error(ctx, "The debugger's evaluation ran past its budget of instructions");
                    ErrorBeforeInstruction(ctx, pc);
                    continue;
                }
                --g_VMDebugger.budget;
            }
            if (VM_DebuggerWantsStop(ctx)) w = 0xFF0F0000u;
            const bool refused = ctx->buffer && !ctx->buffer->refusal.empty();
            sp = (refused ? VM_RefusedCode : VM_GetSlotHandler(VM_WordSlot(w)))(w, sp, at + 1, ctx);
            if (g_Unwinding) {
                if (g_CatchContext != ctx) {
                    *spInOut = sp;
                    return eLoopEnd::ThrownToOlder;
                }
                sp = ResumeAtCatch(ctx);
            }
        }
        if (ctx->depth <= 0) break;
        sp = VM_PopFrame(sp, ctx) - kVMValueSize;
        vmv::SetNumber(sp, 0.0);
    }
    *spInOut = sp;
    return eLoopEnd::Finished;
}

// Runs a loop; a runtime error is caught by a script try when one is active anywhere.
void RunGuarded(VMExec* ctx, bool debug) {
    std::uint8_t* sp = reinterpret_cast<std::uint8_t*>(ctx->frame);
    ctx->endSp = sp;
    if (ctx->buffer && ctx->buffer->handlers) {
        // A start at or past the end runs nothing: the end marker.
        const std::int32_t start = std::min(ctx->pc, ctx->buffer->size);
        ctx->handlerIndex = start >= 0 ? ctx->buffer->indexOfPc[start / 4] : -1;
        if (ctx->handlerIndex < 0) {
            VM_Error(ctx, "Code start %08x is not an instruction", static_cast<unsigned>(ctx->pc));
            return;
        }
    }
    for (;;) {
        try {
            // Either the code ended or a throw left for an older context; both end this run.
            if (debug)
                RunDebugLoop(ctx, &sp);
            else
                RunLoop(ctx, &sp);
            break;
        } catch (QVZELException& e) {
            if (e.noTryActive || !VM_AnyTryActive()) {
                e.noTryActive = true;
                throw;
            }
            g_pCurrentExec = ctx;
            VM_ThrowValue(e.Value());
            if (g_Unwinding) {
                if (g_CatchContext != ctx) break;
                sp = ResumeAtCatch(ctx);
            }
        }
    }
    ctx->endSp = sp;
    ctx->loopEnded = true;
}

// Undoes VM_Exec's changes to the global registers when the run ends, normally or by a native
// exception that leaves it.
struct SExecScope {
    VMExec* ctx;
    std::int64_t savedOwner;
    bool done = false;
    std::uint8_t* frameValuesTop = VM_FrameValuesTop();  // the value stack when the run began
    // The caller's argument values the run borrowed, and the run's own count of them (padded).
    RValue* callerArgs = nullptr;
    int callerArgc = 0;
    int blockArgc = 0;

    // The run wrote its arguments as the code that owns them would (a write lets go of the value
    // it replaces), so they go back to the caller however the run ends: a throw or an error after
    // a write would otherwise leave the caller a value already let go. The padding is the run's own.
    void HandBackArguments() {
        if (blockArgc <= 0 || !ctx->stack) return;
        auto* block = reinterpret_cast<RValue*>(ctx->stack + ctx->stackSize - kVMValueSize -
                                                static_cast<std::ptrdiff_t>(blockArgc) * kVMValueSize);
        if (callerArgc > 0) {
            std::memcpy(static_cast<void*>(callerArgs), block, static_cast<std::size_t>(callerArgc) * kVMValueSize);
            // Code run with the running script's own arguments (an event a builtin performs) has
            // written them as the script itself would: its return must look at them.
            VMExec* const older = ctx->older;
            if (older && older->frame && callerArgs == VM_FrameArgs(older->frame)) VM_FrameNeedsFullReturn(older);
        }
        for (int i = callerArgc; i < blockArgc; ++i) RValue_MakeUndefined(&block[i]);
    }

    void Finish() {
        if (done) return;
        done = true;
        HandBackArguments();
        // Unlink the context.
        if (ctx->older) ctx->older->newer = nullptr;
        g_pCurrentExec = ctx->older;
        g_CurrentArrayOwner = savedOwner;
        ScratchBuffer_Reset();
        FreeLocals(ctx, false);
        // Most runs leave no frame cells above where they began and open no with-block storage.
        if (VM_FrameValuesTop() != frameValuesTop) VM_DropFrameValues(frameValuesTop);
        if (ctx->openWith) VM_EndOpenWith(ctx);
        GiveBackStack(ctx);
    }
    // Left by a native exception (an error no script try catches): the frames still on the
    // stack are let go as a return would, so their arguments' references, their locals and a
    // constructor's prototype change do not outlive the run.
    ~SExecScope() {
        if (!done)
            while (ctx->depth > 0 && ctx->frame && ctx->frame->callerCode) VM_PopFrame(nullptr, ctx);
        Finish();
    }
};

}  // namespace


void VM_SetScriptCodeLookup(TVMScriptCodeLookup lookup) {
    g_scriptCode = lookup;
    g_scriptName = nullptr;  // the names of the table the old lookup read
    ++g_scriptCodes.run;
}
void VM_ScriptCodesChanged() { ++g_scriptCodes.run; }
void VM_SetTraceScripts(bool on) {
    g_VMTraceScripts = on;
    ++g_scriptCodes.run;
}
CCode* VM_ScriptCode(int scriptIndex) { return ScriptCodeOf(scriptIndex); }
void VM_SetScriptNameLookup(TVMScriptNameLookup lookup) { g_scriptName = lookup; }
const char* VM_ScriptName(int scriptIndex) {
    if (g_scriptName) return g_scriptName(scriptIndex);
    const CCode* code = ScriptCodeOf(scriptIndex);
    return code ? code->name : nullptr;
}

void VM_Init() {
    VM_InstallInstructionTable();
    VM_DebuggerReset();
    SScriptErrorHooks errors;
    errors.m_callStack = VM_GetCallStack;
    JS_SetScriptErrorHooks(errors);
    SFunctionRegistryHooks registry;
    registry.m_builtinCount = Function_Count;
    Function_SetRegistryHooks(registry);
    VM_InstallCalls();
}

std::uint8_t* VM_EnsureStackBytes(std::uint8_t* sp, VMExec* ctx, std::int64_t bytes) {
    while (sp - bytes < ctx->stackLimit) {
        if (!GrowStack(ctx, &sp)) {
            VM_RaiseStackOverflow(ctx);
            return nullptr;
        }
    }
    return sp;
}


namespace {
void FinishRun(VMExec* ctx, RValue* result) {
    std::uint8_t* sp = ctx->endSp;
    if (result && sp && sp < reinterpret_cast<std::uint8_t*>(ctx->frame)) std::memcpy(result, sp, kVMValueSize);
}

// The stack bytes the items take; -1 when a with-block frame is among them (its size is not
// the verifier's to know).
std::ptrdiff_t ItemBytes(const std::vector<std::int8_t>& items) {
    std::ptrdiff_t total = 0;
    for (const std::int8_t type : items) {
        if (type == kVerifiedWithFrame) return -1;
        total += g_VMTypeSlotSize[type];
    }
    return total;
}

// What the stack still holds below the instruction that raised the error ending the run, as the
// verifier found it there; null when nothing there is known to need letting go.
const std::vector<std::int8_t>* ItemsLeftByError(const VMExec* ctx, const SPreparedCode* p) {
    const auto at = std::lower_bound(p->errorEnds.begin(), p->errorEnds.end(), ctx->errorPc,
                                     [](const SVerifiedEnd& end, std::int32_t pc) { return end.pc < pc; });
    if (ctx->errorPc < 0 || at == p->errorEnds.end() || at->pc != ctx->errorPc) return nullptr;
    const std::ptrdiff_t total = ItemBytes(at->items);
    // The failing instruction took its operands off above these items, at most.
    if (total < 0 || total > reinterpret_cast<const std::uint8_t*>(ctx->frame) - ctx->endSp) return nullptr;
    return &at->items;
}

// The items a run that ended at depth 0 left on its stack, as the verifier found them where it
// ended; null when that is not known for sure (a with-block frame is among them, or another end
// leaves as many bytes). After an error, only those below the failing instruction's operands.
const std::vector<std::int8_t>* LeftItems(const VMExec* ctx, const CCode* code) {
    const VMBuffer* buffer = ctx->buffer;
    const SPreparedCode* p = buffer ? buffer->prepared : nullptr;
    if (!p || buffer != code->buffer || !buffer->refusal.empty() || ctx->depth > 0 || g_Unwinding) return nullptr;
    if (ctx->endPc == kVMEndedByError) return ItemsLeftByError(ctx, p);
    const std::int32_t pc = ctx->endPc == kVMRanOffTheEnd ? p->size : ctx->endPc;
    const std::ptrdiff_t bytes = reinterpret_cast<const std::uint8_t*>(ctx->frame) - ctx->endSp;
    const std::vector<std::int8_t>* found = nullptr;
    for (const SVerifiedEnd& end : p->ends) {
        if (end.pc != pc) continue;
        const std::ptrdiff_t total = ItemBytes(end.items);
        if (total < 0) return nullptr;
        if (total != bytes) continue;
        if (found) return nullptr;
        found = &end.items;
    }
    return found;
}

// Lets go of the strings and values one stack level holds where its instruction at `pc` stands:
// all the items there, or only those the instruction leaves alone. The items lie from the
// level's frame record down, oldest first; a with-frame's size is read from its words.
struct SLevelItems {
    const VMBuffer* buffer = nullptr;  // the block and pc the items were found for
    std::int32_t pc = -1;
    std::vector<std::int8_t> items;
    std::int32_t untouched = 0;
    bool known = false;
};

void LetGoOfLevel(const VMExec* ctx, const VMCallFrame* f, const VMBuffer* buffer, std::int32_t pc, bool all,
                  SLevelItems* found) {
    // A recursion's levels wait at the same call: the block is verified again once for them all.
    if (found->buffer != buffer || found->pc != pc) {
        found->buffer = buffer;
        found->pc = pc;
        found->known = VM_BlockItemsAt(buffer, pc, &found->items, &found->untouched);
    }
    if (!found->known) return;
    const std::vector<std::int8_t>& items = found->items;
    const std::int32_t untouched = found->untouched;
    const std::size_t count = all ? items.size() : static_cast<std::size_t>(untouched);
    const std::uint8_t* const bottom = ctx->stack;
    auto* at = reinterpret_cast<std::uint8_t*>(const_cast<VMCallFrame*>(f));
    for (std::size_t i = 0; i < count && i < items.size(); ++i) {
        const int type = items[i];
        const std::int32_t bytes = type == kVerifiedWithFrame ? VM_WithFrameBytes(at) : g_VMTypeSlotSize[type];
        if (bytes <= 0 || at - bytes < bottom) return;
        at -= bytes;
        if (type == eVMType_Variable) {
            vmv::Release(at);
        } else if (type == eVMType_String) {
            if (auto* text = VM_StackRead<RefCountedString*>(at)) text->Release();
            VM_StackWrite<RefCountedString*>(at, nullptr);
        }
    }
}

// After an error the debug loop ran into, whatever the depth: every level's items are let go
// (the erring instruction's operands are its own to let go, unless it never ran) and the frames
// the error left are returned from, as a return would. False when the error's place is not
// known; the run then has no result.
bool LetGoOfStacksAfterError(VMExec* ctx, RValue* result) {
    if (ctx->endPc != kVMEndedByError || !ctx->ranDebugLoop || ctx->errorDepth < 0 || !ctx->errorFrame) return false;
    if (result) *result = RValue_Undefined();
    ctx->depth = ctx->errorDepth;
    ctx->frame = ctx->errorFrame;
    const VMBuffer* buffer = ctx->errorBuffer;
    std::int32_t pc = ctx->errorInnerPc;
    bool all = ctx->errorBeforeInstruction;
    SLevelItems found;
    for (;;) {
        VMCallFrame* const f = ctx->frame;
        if (!f || !VM_IsFrameRecord(f)) break;
        LetGoOfLevel(ctx, f, buffer, pc, all, &found);
        if (ctx->depth <= 0 || !f->callerCode) break;
        // The caller waits at its call, whose arguments the frame holds.
        const VMBuffer* caller = f->callerCode->buffer;
        const bool known = caller && caller->pcOfIndex && f->callerIndex > 0;
        pc = known ? caller->pcOfIndex[f->callerIndex - 1] : -1;
        VM_PopFrame(nullptr, ctx);
        buffer = caller;
        all = false;
    }
    ctx->depth = 0;
    return true;
}

// Lets go of what a run left on its stack below its result. The result is the top item, which
// the run's end copied as a value: an item of another type becomes its value here (a string
// item hands its reference over). A run an error ended has no result: the bytes its end copied
// may be an item let go here, so it gives undefined.
void LetGoOfLeftovers(const VMExec* ctx, const CCode* code, RValue* result) {
    std::uint8_t* at = ctx->endSp;
    if (!at || at >= reinterpret_cast<std::uint8_t*>(ctx->frame)) return;
    const std::vector<std::int8_t>* items = LeftItems(ctx, code);
    if (!items) return;
    if (ctx->endPc == kVMEndedByError) {
        if (result) *result = RValue_Undefined();
        result = nullptr;
        at = reinterpret_cast<std::uint8_t*>(ctx->frame) - ItemBytes(*items);
    }
    for (std::size_t i = items->size(); i-- > 0;) {
        const int type = (*items)[i];
        const bool isResult = result && i + 1 == items->size();
        switch (type) {
            case eVMType_Variable:
                if (!isResult) vmv::Release(at);
                break;
            case eVMType_String:
                if (isResult) {
                    RValue_SetRaw(*result, eRValueKind_string, 0);
                    result->pString = VM_StackRead<RefCountedString*>(at);
                } else if (auto* text = VM_StackRead<RefCountedString*>(at)) {
                    text->Release();
                }
                break;
            case eVMType_Double: if (isResult) *result = RValue_Number(VM_StackRead<double>(at)); break;
            case eVMType_Float: if (isResult) *result = RValue_Number(VM_StackRead<float>(at)); break;
            case eVMType_Long: if (isResult) *result = RValue_Int64(VM_StackRead<std::int64_t>(at)); break;
            default: if (isResult) *result = RValue_Number(VM_StackRead<std::int32_t>(at)); break;
        }
        at += g_VMTypeSlotSize[type];
    }
}
}  // namespace

void VM_Exec(CCode* code, CInstance* self, CInstance* other, RValue* result, QVObjectBase* locals, int argc,
             RValue* args) {
    if (g_VMTraceScripts) Console_Main().Output("script = %s\n", code->name ? code->name : "");
    if (argc < 0) argc = 0;
    const CProfileScope zone(PROFILE_CODE, static_cast<std::uint32_t>(code->index) & 0x7FFFFFFFu);

    // Cleared up to the cached local cells, whose 192 bytes a run of few instructions never uses.
    VMExec ctx;
    ClearBytes<offsetof(VMExec, localCellIds)>(&ctx);
    ctx.older = g_pCurrentExec;
    if (!ctx.older) ++g_scriptCodes.run;
    ctx.code = code;
    // Native recursion (builtins that run code that calls builtins...) ends in an error, not a
    // crash of the process.
    const std::int64_t remaining = platform::NativeStack_Remaining();
    if (remaining >= 0 && remaining < kNativeStackReserve) {
        VM_RaiseStackOverflow(g_pCurrentExec ? g_pCurrentExec : &ctx);
        return;
    }

    const int n = std::max(argc, static_cast<int>(code->argCount));
    const std::int64_t need = kVMValueSize + static_cast<std::int64_t>(n) * kVMValueSize +
                              static_cast<std::int64_t>(sizeof(VMCallFrame)) + kStackReserve;
    std::int32_t size = kChunkSize;
    std::uint8_t* chunk;
    if (need <= kChunkSize) {
        chunk = Pool().Take();
    } else {
        size = static_cast<std::int32_t>((need + kGrowStep - 1) / kGrowStep * kGrowStep);
        chunk = static_cast<std::uint8_t*>(MemoryManager::AllocAligned(static_cast<std::size_t>(size), 16, __FILE__,
                                                                         __LINE__, true));
    }
    std::uint8_t* top = chunk + size;
    std::uint8_t* argBase = top - kVMValueSize - static_cast<std::ptrdiff_t>(n) * kVMValueSize;
    if (argc > 0) std::memcpy(argBase, args, static_cast<std::size_t>(argc) * kVMValueSize);
    for (int i = argc; i < n; ++i) vmv::SetUndefined(argBase + i * kVMValueSize);

    SExecScope scope{&ctx, g_CurrentArrayOwner};
    scope.callerArgs = args;
    scope.callerArgc = std::max(argc, 0);
    scope.blockArgc = n;
    g_CurrentArrayOwner = reinterpret_cast<std::int64_t>(self);

    auto* frame = reinterpret_cast<VMCallFrame*>(argBase - sizeof(VMCallFrame));
    ClearBytes<sizeof(VMCallFrame)>(frame);
    frame->marker = kVMFrameMarker;
    frame->argc = n;

    VMBuffer* buffer = code->buffer;
    ctx.stack = chunk;
    ctx.stackSize = size;
    ctx.stackLimit = chunk + kStackReserve;
    ctx.dispatchLimit = ctx.stackLimit;
    ctx.self = self;
    ctx.other = other;
    ctx.buffer = buffer;
    ctx.frame = frame;
    ctx.pc = code->startOffset;
    ctx.endPc = kVMRanOffTheEnd;
    ctx.errorPc = -1;
    ctx.errorDepth = -1;
    ctx.depth = 0;
    if (ctx.older) ctx.older->newer = &ctx;
    g_pCurrentExec = &ctx;

    if (buffer && !buffer->handlers) buffer->PrepareHandlers(code->startOffset);
    if (locals || (code->flags & kCodeFlagNoLocals)) {
        ctx.locals = locals;
        ctx.localsBorrowed = 1;
    } else {
        ctx.locals = nullptr;
        ctx.localsPending = VM_MaxLocals() + 1;
        ctx.localsBorrowed = 0;
    }
    VM_EnterFrameValues(&ctx, 0);

    if (VM_DebuggerAttached())
        VM_RunDebug(&ctx, result, false);
    else
        VM_Run(&ctx, result);
    if (!LetGoOfStacksAfterError(&ctx, result)) LetGoOfLeftovers(&ctx, code, result);

    // Values the code assigned to its arguments reach the caller (SExecScope::HandBackArguments).
    scope.Finish();
}

void VM_Run(VMExec* ctx, RValue* result) {
    g_pCurrentExec = ctx;
    RunGuarded(ctx, false);
    FinishRun(ctx, result);
    if (!ctx->localsBorrowed) FreeLocals(ctx, true);
}

void VM_RunDebug(VMExec* ctx, RValue* result, bool freeLocals) {
    g_pCurrentExec = ctx;
    RunGuarded(ctx, true);
    FinishRun(ctx, result);
    if (freeLocals && !ctx->localsBorrowed) FreeLocals(ctx, false);
}

namespace {

// The parts of a script call that most calls skip: padding missing arguments and a stack that
// must grow first. Returns where argument 0 lies once the arguments are complete (lowered by 4
// bytes when that aligns them, *shift saying by how much), or null when the stack cannot grow.
__attribute__((noinline)) std::uint8_t* PadArguments(int n, int total, std::uint8_t* sp, VMExec* ctx,
                                                     std::int32_t* shift) {
    const std::int64_t need =
        static_cast<std::int64_t>(total - n) * kVMValueSize + 8 + static_cast<std::int64_t>(sizeof(VMCallFrame)) +
        kStackReserve;
    if (sp - need < ctx->stackLimit) {
        sp = VM_EnsureStackBytes(sp, ctx, need);
        if (!sp) return nullptr;
    }
    // The block's end (the caller's result slot) stays where it was.
    std::uint8_t* args = sp - static_cast<std::ptrdiff_t>(total - n) * kVMValueSize;
    *shift = (reinterpret_cast<std::uintptr_t>(args) & 7) ? 4 : 0;
    args -= *shift;
    if (args != sp && n > 0) std::memmove(args, sp, static_cast<std::size_t>(n) * kVMValueSize);
    for (int i = n; i < total; ++i) vmv::SetUndefined(args + i * kVMValueSize);
    return args;
}

// Moves the argument block 4 bytes down so that it is 8-byte aligned.
__attribute__((noinline)) void LowerArguments(std::uint8_t* args, int n) {
    std::memmove(args - 4, args, static_cast<std::size_t>(n) * kVMValueSize);
}

}  // namespace

namespace {

// What every script entry saves in the frame record and the caller's locals it keeps: only
// what the call changes; the caller's code object names the rest. Word by word, as
// VM_WriteCallerState writes the caller's state.
// `Plain`: a plain frame's (kVMPlainFrameMarker), which keeps none of the caller's state, and
// whose arguments were not lowered (its argShift is written with that state).
template <bool Plain = false>
__attribute__((always_inline)) inline void SaveCaller(VMCallFrame* f, const VMExec* ctx, std::int32_t shift,
                                                      std::uint32_t marker = kVMFrameMarker) {
    f->marker = marker;
    f->callerIndex = ctx->handlerIndex;
    if (!Plain) VM_WriteCallerState(f, ctx, shift);
    f->callerCode = ctx->code;
    f->callerFrame = ctx->frame;
    f->tryHooks = nullptr;
}

// A lean frame's caller resumes at its next entry (SaveCaller), in its prepared block: the word of
// that entry, for the return (VMCallFrame::callerResumeAt). Any other frame keeps nothing here.
// `resumeAt`: that word when the caller knows it (null: found through its block).
__attribute__((always_inline)) inline void KeepResumeWord(VMCallFrame* f, const VMExec* ctx, std::uint32_t marker,
                                                          const std::uint32_t* resumeAt = nullptr) {
    if (marker != kVMLeanFrameMarker) return;
    assert(!resumeAt || resumeAt == ctx->buffer->wordAt[ctx->handlerIndex]);
    f->callerResumeAt = resumeAt ? resumeAt : ctx->buffer->wordAt[ctx->handlerIndex];
}

// The context's registers for running the callee of frame `f`, its `total` arguments just above
// the record (VM_FrameArgs): the frame is where the callee's code finds them.
__attribute__((always_inline)) inline void EnterCallee(VMExec* ctx, CCode* code, VMBuffer* buffer, VMCallFrame* f,
                                                       int total) {
    ctx->code = code;
    ctx->buffer = buffer;
    ctx->frame = f;
    f->argc = total;
    ctx->depth += 1;
    g_CurrentArrayOwner = reinterpret_cast<std::int64_t>(ctx->self);
}
// The same for running its prepared block from handler `entryIndex`, the code's start
// (EntryIndex), by the loop. The lean call that runs that entry itself (EnterLeanChained) leaves
// the handler index to VM_ChainInto.
__attribute__((always_inline)) inline void RunFromStart(VMExec* ctx, CCode* code, VMBuffer* buffer, VMCallFrame* f,
                                                        int total, std::int32_t entryIndex) {
    EnterCallee(ctx, code, buffer, f, total);
    ctx->handlerIndex = entryIndex;
    VM_MarkMoved(ctx);
}

// The caller's registers back from the frame record, at its resume index in its prepared block.
__attribute__((always_inline)) inline void ResumeCaller(VMExec* ctx, const VMCallFrame* f, CCode* caller,
                                                        VMBuffer* buffer) {
    ctx->self = f->callerSelf;
    ctx->other = f->callerOther;
    ctx->code = caller;
    ctx->buffer = buffer;
    ctx->handlerIndex = f->callerIndex;
    VM_MarkMoved(ctx);
    ctx->frame = f->callerFrame;
}

// The marker of a frame whose arguments `from` to n (at `args`) are all plain values, the
// ones below `from` being known numbers: kVMLeanFrameMarker when they are, so that its return
// need not look at them.
__attribute__((always_inline)) inline std::uint32_t LeanMarker(const std::uint8_t* args, int from, int n) {
    // One argument, the most usual count, without the loop's registers.
    if (n - from == 1)
        return __builtin_expect(VM_CopiesAsBits(VM_StackRead<std::uint32_t>(args + from * kVMValueSize + 12)), 1)
                   ? kVMLeanFrameMarker
                   : kVMFrameMarker;
    for (int i = from; i < n; ++i)
        if (__builtin_expect(!VM_CopiesAsBits(VM_StackRead<std::uint32_t>(args + i * kVMValueSize + 12)), 0))
            return kVMFrameMarker;
    return kVMLeanFrameMarker;
}

// A script function called from script code is a zone of its own. While profiling is active the
// lean entries step aside (one test of the flag), so every such call comes through EnterCode,
// which opens the zone and gives the frame the full return; that return closes it. The flag is
// only ever set between runs (Profiler::BeginFrame), so a frame that returns while it is set
// opened a zone.
std::uint32_t CodeZoneId(const CCode* code) { return static_cast<std::uint32_t>(code->index) & 0x7FFFFFFFu; }
[[gnu::noinline]] void OpenCallZone(VMCallFrame* f, const CCode* code) {
    if (f->marker == kVMLeanFrameMarker) f->marker = kVMFrameMarker;
    Profiler::Push(PROFILE_CODE, CodeZoneId(code));
}

// The script call and the return, inlined into the fast call and return handlers below.
// `FromPrepared`: reached only through prepared handlers, so only the release loop runs on and
// the debug loop's pc need not follow.
template <bool FromPrepared>
__attribute__((always_inline)) inline std::uint8_t* EnterCode(CCode* code, int n, std::uint8_t* sp, VMExec* ctx,
                                                              QVObjectBase* locals) {
    if (n < 0) n = 0;
    const int total = std::max(n, static_cast<int>(code->argCount));
    std::uint8_t* args = sp;
    std::int32_t shift;
    if (__builtin_expect(total == n && sp - (8 + static_cast<std::int64_t>(sizeof(VMCallFrame)) + kStackReserve) >=
                             ctx->stackLimit,
                         1)) {
        // Every argument passed and room on the stack: the block stays, lowered by 4 bytes at most.
        shift = (reinterpret_cast<std::uintptr_t>(sp) & 7) ? 4 : 0;
        if (shift) {
            LowerArguments(sp, n);
            args = sp - 4;
        }
    } else {
        args = PadArguments(n, total, sp, ctx, &shift);
        if (!args) {
            // The stack overflowed (an error that ends the run, raised muted): no frame takes the
            // arguments, which lie untouched where the call found them.
            for (int i = 0; i < n; ++i) {
                vmv::Release(sp + i * kVMValueSize);
                vmv::SetUndefined(sp + i * kVMValueSize);
            }
            return nullptr;
        }
    }

    auto* f = reinterpret_cast<VMCallFrame*>(args - sizeof(VMCallFrame));
    // A locals object handed in, or cells made below, give the frame the full return; so does a
    // caller without a prepared block, which has no resume word to keep.
    const bool prepared = ctx->buffer && ctx->buffer->wordAt;
    const std::uint32_t marker = locals || !prepared ? kVMFrameMarker : LeanMarker(args, 0, total);
    SaveCaller(f, ctx, shift, marker);
    KeepResumeWord(f, ctx, marker);

    // Only a constructor's frame changes self's prototype, so only it needs (and reads) the old one.
    if (__builtin_expect(code->flags & kCodeFlagConstructor, 0)) {
        f->marker = kVMConstructorFrameMarker;
        f->selfPrototype = ctx->self ? AsObject(ctx->self)->m_prototype : nullptr;
        if (ctx->self) AsObject(ctx->self)->SetPrototype(Code_GetStaticObject(code));
    }

    VMBuffer* buffer = code->buffer;
    if (__builtin_expect(!buffer->handlers, 0)) buffer->PrepareHandlers(code->startOffset);
    if (!FromPrepared) ctx->pc = code->startOffset;
    RunFromStart(ctx, code, buffer, f, total, EntryIndex(code, buffer));

    // The frame's locals.
    ctx->localsPending = 0;
    if (code->flags & kCodeFlagNoLocals) {
        ctx->localsBorrowed = 1;
        ctx->locals = nullptr;
    } else if (locals) {
        ctx->localsBorrowed = 1;
        ctx->locals = locals;
    } else {
        ctx->locals = nullptr;
        ctx->localsPending = code->localsCount + 1;
        ctx->localsBorrowed = 0;
    }
    // An object handed in may be a recycled one the cache still names.
    if (ctx->locals && ctx->locals == ctx->localCellsOf) ctx->localCellsOf = nullptr;
    VM_EnterFrameValues(ctx, ctx->depth);
    if (__builtin_expect(Profiler_Active(), 0)) OpenCallZone(f, code);
    return reinterpret_cast<std::uint8_t*>(f);
}

template <bool FromPrepared>
__attribute__((always_inline)) inline std::uint8_t* LeaveFrame(VMExec* ctx) {
    VMCallFrame* f = ctx->frame;
    if (__builtin_expect(!f || !VM_IsFrameRecord(f), 0)) VM_FatalTrap("frame marker");
    // A plain frame's caller state is the context's own, as it stands.
    if (f->marker == kVMPlainFrameMarker) VM_FrameNeedsFullReturn(ctx);
    ctx->depth -= 1;
    CCode* const caller = f->callerCode;
    if (!caller) return reinterpret_cast<std::uint8_t*>(f) + sizeof(VMCallFrame);
    if (__builtin_expect(Profiler_Active(), 0)) Profiler::Pop();  // the zone OpenCallZone opened

    CCode* callee = ctx->code;
    if (__builtin_expect(callee && (callee->flags & kCodeFlagConstructor) && ctx->self, 0))
        AsObject(ctx->self)->SetPrototype(f->selfPrototype);

    const int calleeArgc = f->argc;
    auto* calleeArgs = reinterpret_cast<std::uint8_t*>(VM_FrameArgs(f));

    // The caller's block was prepared when it was entered; only the call was a function call.
    VMBuffer* buffer = caller->buffer;
    if (__builtin_expect(!buffer->handlers, 0)) buffer->PrepareHandlers(caller->startOffset);
    ResumeCaller(ctx, f, caller, buffer);
    if (!FromPrepared) ctx->pc = buffer->pcOfIndex[f->callerIndex];

    // The frame's locals. Most frames neither made a locals object nor kept cells: then the
    // caller's cells are the ones it had (they stay live while it waits for the call).
    if (__builtin_expect(!ctx->locals && !ctx->localValues, 1)) {
        ctx->localsPending = f->callerLocalsPending;
        ctx->localsBorrowed = f->callerLocalsBorrowed;
        ctx->locals = f->callerLocals;
        ctx->localOffsetsFromWords = buffer->localOffsetsFromWords;
        ctx->localValues = f->callerLocalValues;
    } else {
        FreeLocals(ctx, false);
        ctx->locals = f->callerLocals;  // alive all along: cells the cache holds for it still stand
        ctx->localsPending = f->callerLocalsPending;
        ctx->localsBorrowed = f->callerLocalsBorrowed;
        VM_LeaveFrameValues(ctx, ctx->depth + 1);
    }

    if (__builtin_expect(f->tryHooks != nullptr, 0)) FreeTryHooks(f);
    // The slots are below the caller's stack pointer from here on: only references need letting go.
    for (int i = 0; i < calleeArgc; ++i) {
        RValue v = vmv::Load(calleeArgs + i * kVMValueSize);
        if (RValue_NeedsRelease(v)) vmv::Release(calleeArgs + i * kVMValueSize);
    }

    g_CurrentArrayOwner = reinterpret_cast<std::int64_t>(ctx->self);
    return reinterpret_cast<std::uint8_t*>(f) + sizeof(VMCallFrame) +
           static_cast<std::ptrdiff_t>(calleeArgc) * kVMValueSize +
           f->argShift;
}

// The stores of the usual script call (below), once it is known to take it: the frame's first
// locals state is given. A method's call gives its `self` too, switched once the frame holds the
// caller's (null: self stays).
// `Plain`: a plain frame (kVMPlainFrameMarker), the context's locals state already the callee's.
template <bool Plain = false>
__attribute__((always_inline)) inline std::uint8_t* EnterLean(CCode* code, VMBuffer* buffer, int n, std::uint8_t* sp,
                                                              VMExec* ctx, std::int32_t entryIndex,
                                                              std::uint64_t localsCounts, std::uint32_t marker,
                                                              CInstance* self = nullptr) {
    auto* f = reinterpret_cast<VMCallFrame*>(sp - sizeof(VMCallFrame));
    SaveCaller<Plain>(f, ctx, 0, marker);
    if (!Plain) KeepResumeWord(f, ctx, marker);
    if (self) ctx->self = self;
    RunFromStart(ctx, code, buffer, f, n, entryIndex);
    if (!Plain) {
        ctx->locals = nullptr;
        SetLocalsCounts(ctx, localsCounts);
        ctx->localValues = nullptr;  // and so localOffsetsFromWords, read only with cells, may stay
    }
    return reinterpret_cast<std::uint8_t*>(f);
}

// The lean call whose callee's first entry the loop runs: out of line, so that the usual call
// (below) holds no more registers than the caller-saved ones.
[[gnu::noinline]] std::uint8_t* EnterLeanForLoop(int n, std::uint8_t* sp, VMExec* ctx, const SVMCallee& e,
                                               std::uint32_t marker, CInstance* self) {
    return EnterLean(e.code, e.buffer, n, sp, ctx, e.entryIndex & INT32_MAX, e.localsCounts, marker, self);
}
// The same making a plain frame (EnterPlainChained).
[[gnu::noinline]] std::uint8_t* EnterPlainForLoop(int n, std::uint8_t* sp, VMExec* ctx, const SVMCallee& e) {
    return EnterLean<true>(e.code, e.buffer, n, sp, ctx, e.entryIndex & INT32_MAX, e.localsCounts, kVMPlainFrameMarker);
}
// The lean call from what the call keeps of its callee, `e`, then the callee's first entry run
// at once (VM_ChainInto) while the budget lasts and unless that entry stays with the loop
// (`entryIndex` as the call keeps it: sign bit set). The callee's stack pointer has the room the
// lean call checked, so that entry needs no stack check. `self` as for EnterLean.
// Whether that entry may run at once.
__attribute__((always_inline)) inline bool ChainsIntoEntry(const SVMCallee& e, const VMExec* ctx) {
    return ctx->chainBudget != 0 && e.entryIndex >= 0;
}
// The lean call once ChainsIntoEntry holds. `resumeAt` as for KeepResumeWord.
__attribute__((always_inline)) inline std::uint8_t* EnterLeanChainedTaken(int n, std::uint8_t* sp, VMExec* ctx,
                                                                          const SVMCallee& e, std::uint32_t marker,
                                                                          CInstance* self = nullptr,
                                                                          const std::uint32_t* resumeAt = nullptr) {
    const std::int32_t entryIndex = e.entryIndex;
    auto* f = reinterpret_cast<VMCallFrame*>(sp - sizeof(VMCallFrame));
    SaveCaller(f, ctx, 0, marker);
    KeepResumeWord(f, ctx, marker, resumeAt);
    if (self) ctx->self = self;
    EnterCallee(ctx, e.code, e.buffer, f, n);
    VM_RaiseDispatchLimit(ctx);
    ctx->locals = nullptr;
    SetLocalsCounts(ctx, e.localsCounts);
    ctx->localValues = nullptr;
    return VM_ChainInto(entryIndex, e.entryHandler, e.entryAt, reinterpret_cast<std::uint8_t*>(f), ctx);
}
__attribute__((always_inline)) inline std::uint8_t* EnterLeanChained(int n, std::uint8_t* sp, VMExec* ctx,
                                                                     const SVMCallee& e, std::uint32_t marker,
                                                                     CInstance* self = nullptr) {
    if (__builtin_expect(!ChainsIntoEntry(e, ctx), 0)) return EnterLeanForLoop(n, sp, ctx, e, marker, self);
    return EnterLeanChainedTaken(n, sp, ctx, e, marker, self);
}

// Whether a call by index may make a plain frame (kVMPlainFrameMarker) for the callee of `e`: the
// running frame has neither a locals object nor cells, and its locals counts are those the callee
// starts with. Self and other stay the caller's in a call by index.
__attribute__((always_inline)) inline bool CallerStateIsCalleeStart(const SVMCallee& e, const VMExec* ctx) {
    std::uint64_t counts;
    std::memcpy(&counts, &ctx->localsBorrowed, 8);
    return !ctx->locals && !ctx->localValues && counts == e.localsCounts;
}
// The lean call of EnterLeanChained making a plain frame: only what every call changes is
// stored. Its arguments are plain values (a lean frame's).
__attribute__((always_inline)) inline std::uint8_t* EnterPlainChained(int n, std::uint8_t* sp, VMExec* ctx,
                                                                      const SVMCallee& e) {
    const std::int32_t entryIndex = e.entryIndex;
    if (__builtin_expect(ctx->chainBudget == 0 || entryIndex < 0, 0)) return EnterPlainForLoop(n, sp, ctx, e);
    auto* f = reinterpret_cast<VMCallFrame*>(sp - sizeof(VMCallFrame));
    SaveCaller<true>(f, ctx, 0, kVMPlainFrameMarker);
    EnterCallee(ctx, e.code, e.buffer, f, n);
    VM_RaiseDispatchLimit(ctx);
    return VM_ChainInto(entryIndex, e.entryHandler, e.entryAt, reinterpret_cast<std::uint8_t*>(f), ctx);
}

// What EnterCodeLean tests, the code's part known since `e` was filled (the profiler's flag too).
__attribute__((always_inline)) inline bool TakesLeanEntry(const SVMCallee& e, int n, const std::uint8_t* sp,
                                                          const VMExec* ctx) {
    return n >= e.leanArgs && (reinterpret_cast<std::uintptr_t>(sp) & 7) == 0 &&
           sp - (8 + static_cast<std::int64_t>(sizeof(VMCallFrame)) + kStackReserve) >= ctx->stackLimit;
}

// The usual script call, made without a call of its own so that it saves no registers: every
// argument passed and already aligned, room on the stack, not a constructor, the block prepared,
// no local cells to make and profiling off. Returns null, having done nothing, for anything else;
// the caller then takes EnterCode. What it writes is what EnterCode<true> writes for such a call.
__attribute__((always_inline)) inline std::uint8_t* EnterCodeLean(CCode* code, int n, std::uint8_t* sp, VMExec* ctx) {
    VMBuffer* const buffer = code->buffer;
    const std::int32_t flags = code->flags;
    const bool noLocals = (flags & kCodeFlagNoLocals) != 0;
    if (__builtin_expect(Profiler_Active() || n < 0 || n < code->argCount ||
                             (reinterpret_cast<std::uintptr_t>(sp) & 7) != 0 ||
                             sp - (8 + static_cast<std::int64_t>(sizeof(VMCallFrame)) + kStackReserve) < ctx->stackLimit ||
                             (flags & kCodeFlagConstructor) != 0 || !buffer->handlers,
                         0))
        return nullptr;
    // The cells a frame with pending locals gets on entry (VM_EnterFrameValues); not known before
    // the code's first frame.
    if (!noLocals && code->localsCount > 0 && buffer->localOffsetsFromWords && code->namesLocals != 0) return nullptr;

    return EnterLean(code, buffer, n, sp, ctx, EntryIndex(code, buffer),
                     LocalsCounts(noLocals ? 1 : 0, noLocals ? 0 : code->localsCount + 1), LeanMarker(sp, 0, n));
}

// The usual return, without a call of its own, back into a prepared caller (a lean frame always
// has one): whether the running frame takes it. Anything else takes LeaveFrame.
// 0: the full return; 1: the lean one; 2: the lean one of a plain frame, which leaves the
// caller's state as it stands.
enum eLeanExit { kFullExit, kLeanExit, kPlainExit };
__attribute__((always_inline)) inline eLeanExit TakesLeanExit(const VMExec* ctx) {
    const VMCallFrame* const f = ctx->frame;
    const std::uint32_t marker = f->marker;
    // What the marker stands for.
    assert((marker != kVMLeanFrameMarker && marker != kVMPlainFrameMarker) ||
           (f->callerCode && !ctx->locals && !ctx->localValues && !f->tryHooks));
    // One test for the lean frame, the most usual.
    if (__builtin_expect(marker == kVMLeanFrameMarker, 1)) return kLeanExit;
    return marker == kVMPlainFrameMarker ? kPlainExit : kFullExit;
}
// The return itself, once taken. The result (the value at `value`, or undefined when null) goes
// into its slot first, so that it need not be held across the rest. Returns the result's slot.
// `Chained`: then the caller's next entry runs at once (VM_ChainInto) while the budget lasts; the
// result's slot lies above the stack pointer the call had, so it needs no stack check. Returns
// what that entry returns.
// `write` puts the result into its slot.
// `Plain`: the frame is a plain one (kPlainExit), whose caller's state is the context's already.
// `SameBlock`: its caller runs the code that is running (a recursion): the caller's buffer is the
// one the context holds, so the caller's next entry need not wait on a load through its code.
// `Undefined`: the result is undefined ("exit"), which a caller's "popz.v" next (a call made for
// what it does) drops as it stands: the chain goes on past that pop at once.
template <bool Chained, bool Plain, bool SameBlock = false, bool Undefined = false, typename WriteResult>
__attribute__((always_inline)) inline std::uint8_t* LeaveFrameLeanWith(VMExec* ctx, WriteResult write) {
    VMCallFrame* const f = ctx->frame;
    auto* const calleeArgs = reinterpret_cast<std::uint8_t*>(VM_FrameArgs(f));
    std::uint8_t* const argsEnd = calleeArgs + static_cast<std::ptrdiff_t>(f->argc) * kVMValueSize;
    std::uint8_t* const slot = argsEnd + (Plain ? 0 : f->argShift) - kVMValueSize;
    // Without arguments the result slot covers the record's last 16 bytes (the caller's cells and
    // its resume word): read both before writing it.
    static_assert(offsetof(VMCallFrame, callerLocalValues) == sizeof(VMCallFrame) - 16 &&
                  offsetof(VMCallFrame, callerResumeAt) == sizeof(VMCallFrame) - 8);
    RValue* const callerCells = Plain ? nullptr : f->callerLocalValues;
    const std::uint32_t* const resumeAt = Plain ? nullptr : f->callerResumeAt;
    // Undefined goes in last, once the record is read: a pop next drops it unwritten.
    if (!Undefined) write(slot);

    // Read only now, so that the tests above leave it no register to hold.
    CCode* const caller = SameBlock ? ctx->code : f->callerCode;
    VMCallFrame* const callerFrame = f->callerFrame;
    VMBuffer* const buffer = SameBlock ? ctx->buffer : caller->buffer;
    ctx->depth -= 1;
    if (!Plain) {
        // What SaveCaller kept, word by word as it was stored.
        std::memcpy(&ctx->localsBorrowed, &f->callerLocalsBorrowed, 8);
        ctx->locals = f->callerLocals;
        ctx->self = f->callerSelf;
        ctx->other = f->callerOther;
        // The owner at once, so that no register holds the caller's self to the end.
        g_CurrentArrayOwner = reinterpret_cast<std::int64_t>(f->callerSelf);
    }
    if (!SameBlock) ctx->code = caller;
    ctx->frame = callerFrame;
    if (!SameBlock) ctx->buffer = buffer;
    TVMHandler* const handlers = buffer->handlers;
    const std::int32_t k = f->callerIndex;
    const bool chain = Chained && ctx->chainBudget != 0 && !buffer->stays[k];
    if (chain) {
        VM_RaiseDispatchLimit(ctx);
    } else {
        ctx->handlerIndex = k;
        VM_MarkMoved(ctx);
    }
    if (!Plain) {
        ctx->localOffsetsFromWords = buffer->localOffsetsFromWords;
        ctx->localValues = callerCells;
    }
    // A plain frame ran under the self its caller has and nothing it ran kept another array
    // owner ("setowner" makes a frame lean first): the owner is the caller's already (set above
    // for any other).
    if (!chain) {
        if (Undefined) write(slot);
        return slot;
    }
    const TVMHandler handler = handlers[k];
    if (Undefined && handler == VM_PopZValueThenNext) {
        // As that handler runs when chained into (VM_ChainInto), the pop of undefined left out:
        // entry k + 1's word follows the pop's.
        ctx->chainBudget -= 1;
        ctx->chainedEntry = k;
        ctx->handlerIndex = k + 2;
        assert(Plain || resumeAt == buffer->wordAt[k]);
        const std::uint32_t* const at = (Plain ? buffer->wordAt[k] : resumeAt) + 1;
        return handlers[k + 1](*at, slot + kVMValueSize, at + 1, ctx);
    }
    if (Undefined) write(slot);
    assert(Plain || resumeAt == buffer->wordAt[k]);
    return VM_ChainInto(k, handler, Plain ? buffer->wordAt[k] : resumeAt, slot, ctx);
}
template <bool Chained, bool Plain>
__attribute__((always_inline)) inline std::uint8_t* LeaveFrameLean(VMExec* ctx, const std::uint8_t* value) {
    if (!value)
        return LeaveFrameLeanWith<Chained, Plain, false, true>(ctx, [](std::uint8_t* slot) { vmv::SetUndefined(slot); });
    return LeaveFrameLeanWith<Chained, Plain>(ctx, [value](std::uint8_t* slot) {
        if (value) {
            // Field by field, as it was most likely written: one wide read would wait on the stores.
            VM_StackWrite(slot, VM_StackRead<std::uint64_t>(value));
            VM_StackWrite(slot + 8, VM_StackRead<std::uint32_t>(value + 8));
            VM_StackWrite(slot + 12, VM_StackRead<std::uint32_t>(value + 12));
        } else {
            vmv::SetUndefined(slot);
        }
    });
}

// A prepared script call: the lean entry, else the full one. Kept out of line so that the
// script lookup before it leaves no saved registers to the entry.
[[gnu::noinline]] std::uint8_t* EnterPreparedFull(CCode* code, int n, std::uint8_t* sp, VMExec* ctx) {
    std::uint8_t* callee = EnterCode<true>(code, n, sp, ctx, nullptr);
    return callee ? callee : sp;
}

}  // namespace

std::uint8_t* VM_EnterPrepared(CCode* code, int n, std::uint8_t* sp, VMExec* ctx) {
    if (std::uint8_t* callee = EnterCodeLean(code, n, sp, ctx)) return callee;
    return EnterPreparedFull(code, n, sp, ctx);
}

namespace {
[[gnu::noinline]] std::uint8_t* EnterMethodFull(CCode* code, int n, std::uint8_t* sp, VMExec* ctx, CInstance* self) {
    const std::int32_t depth = ctx->depth;
    std::uint8_t* callee = EnterCode<true>(code, n, sp, ctx, nullptr);
    if (!callee) return sp;
    if (ctx->depth > depth) VM_MethodEntered(ctx, code, self);
    return callee;
}
}  // namespace

// The lean entry as EnterCodeLean makes it, then what a method's frame changes (VM_MethodEntered)
// written at once: a lean entry is never a constructor's.
std::uint8_t* VM_EnterMethodPrepared(CCode* code, int n, std::uint8_t* sp, VMExec* ctx, CInstance* self) {
    std::uint8_t* callee = EnterCodeLean(code, n, sp, ctx);
    if (__builtin_expect(!callee, 0)) return EnterMethodFull(code, n, sp, ctx, self);
    if (!(code->flags & kCodeFlagNoLocals)) ctx->localsPending = VM_MaxLocals() + 1;
    ctx->self = self;
    g_CurrentArrayOwner = reinterpret_cast<std::int64_t>(self);
    return callee;
}

namespace {
// The call once `site` stands for `code`.
__attribute__((always_inline)) inline std::uint8_t* EnterMethodRemembered(SVMCallee& site, CCode* code, int n,
                                                                          std::uint8_t* sp, VMExec* ctx,
                                                                          CInstance* self) {
    if (__builtin_expect(!TakesLeanEntry(site, n, sp, ctx), 0)) return EnterMethodFull(code, n, sp, ctx, self);
    return EnterLeanChained(n, sp, ctx, site, LeanMarker(sp, 0, n), self);
}

// A site that has not met this code in this run yet: what entering it needs is found again, and
// the call goes on as if remembered. Out of line, so that the usual call makes no call of its own
// and saves no registers.
[[gnu::noinline]] std::uint8_t* EnterMethodAtNewSite(SVMCallee& site, CCode* code, int n, std::uint8_t* sp,
                                                     VMExec* ctx, CInstance* self) {
    VMBuffer* const buffer = code->buffer;
    if (!buffer->handlers) buffer->PrepareHandlers(code->startOffset);
    if (!buffer->handlers) {
        site.run = g_scriptCodes.run - 1;  // for another code, perhaps: for no run
        return EnterMethodFull(code, n, sp, ctx, self);
    }
    RememberCallee(code, buffer, VM_MaxLocals() + 1, &site);
    return EnterMethodRemembered(site, code, n, sp, ctx, self);
}
}  // namespace

std::uint8_t* VM_EnterMethodAt(SVMCallee& site, CCode* code, int n, std::uint8_t* sp, VMExec* ctx, CInstance* self) {
    if (__builtin_expect(site.run != g_scriptCodes.run || site.code != code, 0))
        return EnterMethodAtNewSite(site, code, n, sp, ctx, self);
    return EnterMethodRemembered(site, code, n, sp, ctx, self);
}

namespace {
// VM_EnterMethodAt for a method site whose checks passed (VM_CallLocalMethod), for any call but the
// usual one: more than one argument, a callee not yet current, no lean entry, no running of its
// first entry at once. Out of line, and taking the handler's own arguments, so that the usual call
// moves none of them and saves no registers.
[[gnu::noinline]] std::uint8_t* EnterSiteMethod(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand,
                                                VMExec* ctx) {
    // Turned on since the site was checked (which moved the run): the general call names the script.
    if (g_VMTraceScripts) return VM_CallLocalMethodApart(w, sp, operand, ctx);
    // Where the call alone would run: the caller resumes past it and errors name it.
    ctx->handlerIndex += 3;
    SMethodSite& site = VM_MethodSiteOf(operand);
    const int n = static_cast<int>(operand[5] & 0xFFFF);
    return VM_EnterMethodAt(site.callee, site.code, n, sp, ctx, AsInstance(const_cast<QVObjectBase*>(site.self)));
}
}  // namespace

namespace {
// A way off the fused call's usual path, the handler's own arguments handed on. After the pushed
// number (`NumberFirst`) the usual path leaves the handler index where the fused entry put it, one
// past the push, and stores only what the callee's frame needs: every other path first moves it
// past the push's two entries, where the call alone would find it.
template <TVMHandler Away, bool NumberFirst>
[[gnu::noinline]] std::uint8_t* LeaveSite(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand,
                                          VMExec* ctx) {
    if (NumberFirst) ctx->handlerIndex += 2;
    return Away(w, sp, operand, ctx);
}
template <TVMHandler Away, bool NumberFirst>
constexpr TVMHandler kLeaveSite = NumberFirst ? LeaveSite<Away, true> : Away;

// The call site, the checks of what it remembers and the entry in one handler, so that the usual
// call hands nothing on to a call of its own. Neither p nor the function value is pushed, so no
// reference is taken and let go, and no holder is told of a copy (hence none may be named).
// `NumberFirst`: the caller has just pushed a number, its one argument when n is 1.
template <bool NumberFirst>
__attribute__((always_inline)) inline std::uint8_t* CallLocalMethod(std::uint32_t w, std::uint8_t* sp,
                                                                     const std::uint32_t* operand, VMExec* ctx) {
    constexpr TVMHandler apart = kLeaveSite<VM_CallLocalMethodApart, NumberFirst>;
    constexpr TVMHandler found = kLeaveSite<VM_CallLocalMethodFound, NumberFirst>;
    constexpr TVMHandler general = kLeaveSite<EnterSiteMethod, NumberFirst>;
    // p's object: the struct called on last needs no more looking at (a site takes only a struct,
    // and the object it names lives while the epoch stands); another object is looked at on the way.
    RValue* const values = ctx->localValues;
    if (!values || g_GCOwners.m_count != 0) return apart(w, sp, operand, ctx);
    const RValue* const p = VM_LocalCell(ctx, values, operand);
    QVObjectBase* const self = (p->kind & RVALUE_KIND_MASK) == eRValueKind_object ? p->pObj : nullptr;
    SMethodSite* sitePtr = &VM_MethodSiteOf(operand);
    // Held as one pointer: else the table's base and the index each keep a register, and the
    // call saves and restores two more.
    asm("" : "+r"(sitePtr));
    SMethodSite& site = *sitePtr;
    // The struct called on last: its member's cell stands while the member cells do.
    if (__builtin_expect(site.self != self || !self || site.operand != operand, 0)) return found(w, sp, operand, ctx);
    // The trace is left to the callee's run below.
    if (__builtin_expect(!VM_MethodSiteStillCalls<false>(site, site.member,
                                                         g_MemberCells.epoch.load(std::memory_order_relaxed)),
                         0))
        return found(w, sp, operand, ctx);
    const int n = static_cast<int>(operand[5] & 0xFFFF);
    // After the number, any other count takes the call as it stands without the push (which
    // tests "length" against it): here n is known, and the test of "length" compares with a
    // constant.
    if (NumberFirst && __builtin_expect(n != 1, 0)) return kLeaveSite<VM_CallLocalMethod, true>(w, sp, operand, ctx);
    if (VM_MethodSitePads(site, n)) return apart(w, sp, operand, ctx);
    const SVMCallee& callee = site.callee;
    // More than one argument (whose marker loop would hold registers here that every call then
    // saves), a callee to fill, or anything but the lean entry running the callee's first entry
    // at once: out of line. A callee current for this run is for the site's code
    // (EnterMethodAtNewSite), and was filled with the trace off.
    if (__builtin_expect(n > 1 || callee.run != g_scriptCodes.run || !TakesLeanEntry(callee, n, sp, ctx) ||
                             !ChainsIntoEntry(callee, ctx),
                         0))
        return general(w, sp, operand, ctx);
    assert(callee.code == site.code);
    // Where the call alone would run: the caller resumes past it and errors name it.
    ctx->handlerIndex += NumberFirst ? 5 : 3;
    const std::uint32_t marker = NumberFirst || n == 0 ? kVMLeanFrameMarker : LeanMarker(sp, 0, 1);
    // The caller resumes past "call.v" (operand[5], a word of its own).
    return EnterLeanChainedTaken(n, sp, ctx, callee, marker, AsInstance(self), operand + 6);
}
}  // namespace

std::uint8_t* VM_CallLocalMethod(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx) {
    return CallLocalMethod<false>(w, sp, operand, ctx);
}

// "push.e k; conv.i.v" (its word `w`, `operand` the conversion's) then the call, whose word
// follows: k pushed, then the call as its own entry would run it. Its stack pointer may lie up
// to the number's 16 bytes inside the reserve below the limit, as when the loop ran the push:
// every path of the call that makes a frame checks the room it needs first. The handler index
// stays one past the push until the call is taken (LeaveSite).
std::uint8_t* VM_PushNumberThenCallLocalMethod(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand,
                                               VMExec* ctx) {
    sp -= kVMValueSize;
    vmv::SetNumber(sp, VM_WordImm16(w));
    return CallLocalMethod<true>(operand[1], sp, operand + 2, ctx);
}

namespace {

[[gnu::noinline]] std::uint8_t* ReturnValueFull(std::uint8_t* sp, VMExec* ctx) {
    const RValue value = vmv::Load(sp);
    std::uint8_t* slot = LeaveFrame<true>(ctx) - kVMValueSize;
    vmv::Store(slot, value);
    return slot;
}

}  // namespace

std::uint8_t* VM_CallCode(CCode* code, int n, std::uint8_t* sp, VMExec* ctx, QVObjectBase* locals) {
    return EnterCode<false>(code, n, sp, ctx, locals);
}

std::uint8_t* VM_PopFrame(std::uint8_t*, VMExec* ctx) { return LeaveFrame<false>(ctx); }

namespace {
// A script call by index whose code the run has not met yet, or that takes the general call.
[[gnu::noinline]] std::uint8_t* CallScriptByIndexSlow(std::int32_t index, int n, std::uint8_t* sp, VMExec* ctx) {
    CCode* const code = LookUpScriptCode(index);
    if (code && code->buffer && !g_VMTraceScripts) return VM_EnterPrepared(code, n, sp, ctx);
    return VM_CallScriptIndex(index, n, sp, ctx);
}
}  // namespace

namespace {
// The call by index; `NumberFirst`: its caller has just pushed a number as argument 0.
template <bool NumberFirst>
__attribute__((always_inline)) inline std::uint8_t* CallScriptByIndex(std::uint32_t w, std::uint8_t* sp,
                                                                      const std::uint32_t* operand, VMExec* ctx) {
    // The lookup's own call stays off this path, so the usual call saves no registers.
    // Remembered by the operand word itself, which saves the subtraction on the usual path.
    const int n = static_cast<int>(w & 0xFFFF);
    // More arguments than the number take the general call, which looks at them all: the test
    // held registers on this path.
    if (NumberFirst && __builtin_expect(n != 1, 0)) return VM_CallScriptByIndex(w, sp, operand, ctx);
    const std::uint32_t word = *operand;
    const SScriptCodeCache::Entry& e = g_scriptCodes.entries[word & 63];
    if (__builtin_expect(e.word != word || e.run != g_scriptCodes.run, 0))
        return CallScriptByIndexSlow(static_cast<std::int32_t>(word) - kFunctionIndexScriptBase, n, sp, ctx);
    if (__builtin_expect(TakesLeanEntry(e, n, sp, ctx), 1)) {
        const std::uint32_t marker = NumberFirst ? kVMLeanFrameMarker : LeanMarker(sp, 0, n);
        if (marker == kVMLeanFrameMarker && CallerStateIsCalleeStart(e, ctx)) return EnterPlainChained(n, sp, ctx, e);
        return EnterLeanChained(n, sp, ctx, e, marker);
    }
    return EnterPreparedFull(e.code, n, sp, ctx);
}
}  // namespace

std::uint8_t* VM_CallScriptByIndex(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx) {
    return CallScriptByIndex<false>(w, sp, operand, ctx);
}
std::uint8_t* VM_CallScriptByIndexAfterNumber(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand,
                                              VMExec* ctx) {
    return CallScriptByIndex<true>(w, sp, operand, ctx);
}

namespace {
// A plain frame's return from the entries a method's return takes too (VM_ReturnValue,
// VM_ExitPrepared; a method's frame is never plain): kept out of line, so that their lean
// return keeps the registers it has alone. A recursion's returns take VM_ReturnNumber.
[[gnu::noinline]] std::uint8_t* LeavePlainFrame(VMExec* ctx, const std::uint8_t* value) {
    return LeaveFrameLean<true, true>(ctx, value);
}
}  // namespace

std::uint8_t* VM_ReturnValue(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx) {
    if (!sp) __builtin_unreachable();  // so the inlined exit drops its test for "exit"'s missing value
    const eLeanExit exit = TakesLeanExit(ctx);
    if (__builtin_expect(exit == kLeanExit, 1)) return LeaveFrameLean<true, false>(ctx, sp);
    if (exit == kPlainExit) return LeavePlainFrame(ctx, sp);
    // A run always has a frame, and only its outermost one has no caller code (depth 0).
    if (!ctx->frame->callerCode) return VM_Return(w, sp, operand, ctx);
    return ReturnValueFull(sp, ctx);
}

namespace {
// The return's word is found from the handler index, so that the lean path holds no register
// for it.
[[gnu::noinline]] std::uint8_t* PushThenReturnValue(const RValue* value, std::uint8_t* sp, VMExec* ctx) {
    sp -= kVMValueSize;
    vmv::Store(sp, *value);
    const std::uint32_t* ret = ctx->buffer->wordAt[ctx->handlerIndex - 1];
    return VM_ReturnValue(*ret, sp, ret + 1, ctx);
}
}  // namespace

std::uint8_t* VM_ReturnValueOf(const RValue* value, std::uint8_t* sp, VMExec* ctx) {
    const eLeanExit exit = TakesLeanExit(ctx);
    if (__builtin_expect(exit == kFullExit, 0)) return PushThenReturnValue(value, sp, ctx);
    // Read whole before the result's slot is written: with lowered arguments that slot overlaps
    // the argument's own.
    const RValue v = *value;
    if (exit == kPlainExit) return LeaveFrameLean<true, true>(ctx, reinterpret_cast<const std::uint8_t*>(&v));
    return LeaveFrameLean<true, false>(ctx, reinterpret_cast<const std::uint8_t*>(&v));
}

namespace {
[[gnu::noinline]] std::uint8_t* PushThenReturnNumber(double value, std::uint8_t* sp, VMExec* ctx) {
    RValue v = RValue_Undefined();
    v.val = value;
    v.kind = eRValueKind_number;
    return PushThenReturnValue(&v, sp, ctx);
}
}  // namespace

namespace {
// Every return of a number but a recursion's (a plain frame returning into other code, a lean
// frame, a method's): out of line, so that the recursion's return below keeps its registers alone.
[[gnu::noinline]] std::uint8_t* ReturnNumberFromOtherFrame(double value, std::uint8_t* sp, VMExec* ctx) {
    const auto write = [value](std::uint8_t* slot) { vmv::SetNumber(slot, value); };
    const eLeanExit exit = TakesLeanExit(ctx);
    if (__builtin_expect(exit == kFullExit, 0)) return PushThenReturnNumber(value, sp, ctx);
    if (exit == kPlainExit) return LeaveFrameLeanWith<true, true>(ctx, write);
    return LeaveFrameLeanWith<true, false>(ctx, write);
}
}  // namespace

// A recursion's frames, which return numbers most, are plain ones returning into the same code:
// that return is tested for first, and alone keeps its registers.
std::uint8_t* VM_ReturnNumber(double value, std::uint8_t* sp, VMExec* ctx) {
    const VMCallFrame* const f = ctx->frame;
    if (__builtin_expect(f->marker != kVMPlainFrameMarker || f->callerCode != ctx->code, 0))
        return ReturnNumberFromOtherFrame(value, sp, ctx);
    assert(TakesLeanExit(ctx) == kPlainExit);
    return LeaveFrameLeanWith<true, true, true>(ctx, [value](std::uint8_t* slot) { vmv::SetNumber(slot, value); });
}

std::uint8_t* VM_ExitPrepared(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx) {
    const eLeanExit exit = TakesLeanExit(ctx);
    if (__builtin_expect(exit == kLeanExit, 1)) return LeaveFrameLean<true, false>(ctx, nullptr);
    if (exit == kPlainExit) return LeavePlainFrame(ctx, nullptr);
    // The outermost code's "exit" (the end of an event) ends the run, as the exit handler ends it.
    if (ctx->depth <= 0) {
        VM_EndCodeAt(ctx, operand);
        return sp;
    }
    return vmtable::kExit(w, sp, operand, ctx);
}

namespace {
// The exit entry after an update's four, as the loop would run it.
[[gnu::noinline]] std::uint8_t* RunExitAfterUpdate(std::uint32_t, std::uint8_t* sp, const std::uint32_t*, VMExec* ctx) {
    const std::int32_t end = ctx->handlerIndex + 3;
    return VM_RunEntry(end, ctx->buffer->wordAt[end], sp, ctx);
}
}  // namespace

std::uint8_t* VM_ExitAfterUpdate(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx) {
    const eLeanExit exit = TakesLeanExit(ctx);
    if (__builtin_expect(exit == kLeanExit, 1)) return LeaveFrameLean<true, false>(ctx, nullptr);
    // The outermost code's "exit" (an event's "x += 1; exit"): the run ends there, as that entry
    // would end it.
    const std::int32_t end = ctx->handlerIndex + 3;
    if (exit == kFullExit && ctx->depth <= 0 && ctx->buffer->handlers[end] == VM_ExitPrepared) {
        VM_EndCodeAt(ctx, ctx->buffer->wordAt[end] + 1);
        return sp;
    }
    return RunExitAfterUpdate(w, sp, operand, ctx);
}

namespace {
// Runs the entry after a parameter read as the loop would, without going back to the loop: its
// word follows the read's one operand word.
inline std::uint8_t* RunNextEntry(std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx) {
    return VM_RunEntry(ctx->handlerIndex, operand + 1, sp, ctx);
}

// Kept apart so that the plain read saves no registers.
[[gnu::noinline]] std::uint8_t* PushArgumentSlowThenNext(std::uint32_t w, std::uint8_t* sp,
                                                         const std::uint32_t* operand, VMExec* ctx) {
    sp = VM_PushArgumentSlow(w, sp, operand, ctx);
    if (ctx->moved) return sp;
    return RunNextEntry(sp, operand, ctx);
}
}  // namespace

std::uint8_t* VM_PushArgumentThenNext(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx) {
    const RValue* arg = (*operand & kVarRefSlotMask) < 256 ? VM_BitsArgument(operand, ctx) : nullptr;
    if (__builtin_expect(!arg, 0)) return PushArgumentSlowThenNext(w, sp, operand, ctx);
    sp -= kVMValueSize;
    vmv::Store(sp, *arg);
    return RunNextEntry(sp, operand, ctx);
}

void VM_MakePendingLocals(VMExec* ctx) {
    VM_FrameNeedsFullReturn(ctx);
    ctx->locals = VM_NewLocals(ctx->localsPending - 1);
    if (ctx->locals == ctx->localCellsOf) ctx->localCellsOf = nullptr;  // recycled
    VM_MoveFrameValuesInto(ctx, ctx->locals);
    ctx->localsPending = 0;
}

void VM_RememberLocalCell(VMExec* ctx, QVObjectBase* locals, std::int32_t id, RValue* cell) {
    if (ctx->locals != locals) return;  // a cell of another object (a static link) is not cached
    if (ctx->localCellsOf != locals) {
        for (std::int32_t& cached : ctx->localCellIds) cached = -1;
        ctx->localCellsOf = locals;
    }
    const unsigned k = static_cast<unsigned>(id) & 15u;
    ctx->localCellIds[k] = id;
    ctx->localCells[k] = cell;
}

RValue* VM_FindLocalCellSlow(VMExec* ctx, QVObjectBase* locals, std::int32_t id) {
    RValue* cell = Variable_FindSlot(locals, id);
    if (cell && id >= 0) VM_RememberLocalCell(ctx, locals, id, cell);
    return cell;
}

bool VM_AnyTryActive() {
    for (VMExec* c = g_pCurrentExec; c; c = c->older) {
        VMCallFrame* f = c->frame;
        for (int i = 0; f && i <= c->depth; ++i) {
            if (!VM_IsFrameRecord(f)) VM_FatalTrap("frame marker");
            if (auto* hook = static_cast<const STryHook*>(f->tryHooks)) {
                if (hook->catchPosition != -1 || hook->finallyPosition != -1) return true;
            }
            f = f->callerFrame;
        }
    }
    return false;
}

std::uint8_t* VM_StackItemToValue(RValue* value, int type, std::uint8_t* sp) {
    auto* v = reinterpret_cast<std::uint8_t*>(value);
    switch (type) {
        case eVMType_Double: vmv::SetNumber(v, VM_StackRead<double>(sp)); return sp + 8;
        case eVMType_Float: vmv::SetNumber(v, VM_StackRead<float>(sp)); return sp + 4;
        case eVMType_Int: vmv::SetNumber(v, VM_StackRead<std::int32_t>(sp)); return sp + 4;
        case eVMType_Long: vmv::SetNumber(v, static_cast<double>(VM_StackRead<std::int64_t>(sp))); return sp + 8;
        case eVMType_Bool: {
            double d = VM_StackRead<std::int32_t>(sp) ? 1.0 : 0.0;
            std::uint64_t bits;
            std::memcpy(&bits, &d, 8);
            vmv::Set(v, bits, eRValueKind_bool);
            return sp + 4;
        }
        case eVMType_Variable: std::memcpy(v, sp, kVMValueSize); return sp + kVMValueSize;
        case eVMType_String: vmv::Set(v, VM_StackRead<std::uint64_t>(sp), eRValueKind_string); return sp + 8;
        case eVMType_Unset: vmv::SetUndefined(v); return sp;
        default: return sp;
    }
}
