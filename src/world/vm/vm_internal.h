// Shared between the interpreter's own files; not part of the library's interface.
#pragma once

#include <cstdint>
#include <vector>
#include <cstring>

#include "zarnith/value/object.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/interpreter.h"

std::uint8_t* VM_UnknownInstruction(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
std::uint8_t* VM_TruncatedInstruction(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
// Raises the refusal of a block that did not verify (VMBuffer::refusal).
std::uint8_t* VM_RefusedCode(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
std::uint8_t* VM_DebuggerTrap(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);

// Where the running instruction starts. Both loops keep only
// the handler index current per instruction (one past the running one); positions come from it.
inline std::int32_t VM_CurrentPc(const VMExec* ctx) {
    if (ctx->buffer && ctx->buffer->pcOfIndex && ctx->handlerIndex > 0)
        return ctx->buffer->pcOfIndex[ctx->handlerIndex - 1];
    return ctx->currentPc;
}
// Where the instruction whose operand words start at `operand` begins (the handlers' own pc).
inline std::int32_t VM_PcOfOperand(const VMExec* ctx, const std::uint32_t* operand) {
    return static_cast<std::int32_t>(operand - 1 - ctx->buffer->words) * 4;
}
// VMExec::moved: reload the registers; look for a throw and the end of the block too.
constexpr std::uint8_t kVMMovedReload = 1;
constexpr std::uint8_t kVMMovedLook = 2;
// Raises VMExec::dispatchLimit past every stack pointer, so that the loop stops to look after
// the running handler (for a move, or an entry run straight from one).
inline void VM_RaiseDispatchLimit(VMExec* ctx) {
    ctx->dispatchLimit = reinterpret_cast<std::uint8_t*>(~std::uintptr_t{0});
}
// Tells the release loop to reload its registers before the next instruction: a branch, call
// or return (`how` kVMMovedReload), or a throw passing or the end marker reached (kVMMovedLook).
// Bits only add up until the loop has looked.
inline void VM_MarkMoved(VMExec* ctx, std::uint8_t how = kVMMovedReload) {
    ctx->moved = static_cast<std::uint8_t>(ctx->moved | how);
    VM_RaiseDispatchLimit(ctx);
}
// Entries run straight from a call or return (or a taken branch) before the loop's next turn.
// An optimised build runs each as a jump, and the loop's turn costs a reload; without
// optimisation each holds a native frame until the loop's turn.
#ifdef NDEBUG
constexpr std::uint8_t kVMChainBudget = 255;
#else
constexpr std::uint8_t kVMChainBudget = 64;
#endif
// Runs entry k (word at `at`, its handler `handler`, the running block's) from a handler's very
// end, as the loop's next turn would; if it does not move the run, the loop goes on after it
// (and runs it itself from then on: VMBuffer::stays). The caller has checked the budget and that
// flag and raised dispatchLimit, with `moved` clear. Only from a tail position: a handler that
// looks at `moved` after a part must not let that part get here (VM_NoChain).
[[gnu::always_inline]] inline std::uint8_t* VM_ChainInto(std::int32_t k, TVMHandler handler, const std::uint32_t* at,
                                                         std::uint8_t* sp, VMExec* ctx) {
    ctx->chainBudget -= 1;
    ctx->chainedEntry = k;
    ctx->handlerIndex = k + 1;
    return handler(*at, sp, at + 1, ctx);
}
// The same for entry k of the running block from a handler that has not moved the run; past the
// budget it only moves the run there, for the loop to run it.
[[gnu::always_inline]] inline std::uint8_t* VM_ChainEntry(std::int32_t k, const std::uint32_t* at, std::uint8_t* sp,
                                                          VMExec* ctx) {
    VM_RaiseDispatchLimit(ctx);
    if (__builtin_expect(ctx->chainBudget == 0 || ctx->buffer->stays[k], 0)) {
        ctx->handlerIndex = k;
        ctx->moved = kVMMovedReload;
        return sp;
    }
    return VM_ChainInto(k, ctx->buffer->handlers[k], at, sp, ctx);
}
// For a handler about to run parts whose moves it looks at: none of them may chain.
inline void VM_NoChain(VMExec* ctx) { ctx->chainBudget = 0; }

// Continues the run at instruction `index` (at byte `pc`), as branches and catches do.
inline void VM_MoveTo(VMExec* ctx, std::int32_t pc, std::int32_t index) {
    ctx->pc = pc;
    ctx->handlerIndex = index;
    VM_MarkMoved(ctx);
}
// Ends the running code block: the loop finds the end marker (VM_EndOfBlock) next, and looks
// at it at once rather than running it first.
inline void VM_EndCode(VMExec* ctx) {
    const std::int32_t size = VM_CodeSize(ctx);
    ctx->pc = size;
    if (const std::int32_t* indexOfPc = VM_IndexOfPc(ctx)) ctx->handlerIndex = indexOfPc[size / 4];
    VM_MarkMoved(ctx, kVMMovedReload | kVMMovedLook);
}
// A "ret" or "exit" of the run's outermost code, whose operand pointer names it: the run ends there.
inline void VM_EndCodeAt(VMExec* ctx, const std::uint32_t* operand) {
    ctx->endPc = VM_PcOfOperand(ctx, operand);
    VM_EndCode(ctx);
}
// An error ends the running code, whatever its stack holds and however deep it runs. The
// outermost code's instruction that raised it is kept for the end of the run to let go of what
// lies under its operands. A later error of the same instruction keeps it; one after the run
// moved on from the end leaves it unknown.
inline void VM_EndCodeOnError(VMExec* ctx) {
    if (ctx->loopEnded || ctx->endPc >= 0) {  // after the run's loop, or a "ret" or "exit", ended it
        ctx->errorPc = -1;
    } else if (ctx->endPc != kVMEndedByError) {
        ctx->errorPc = ctx->depth == 0 ? VM_CurrentPc(ctx) : -1;
        // Where the error stands, for the end of the run to let go of every stack level.
        ctx->errorDepth = ctx->depth;
        ctx->errorInnerPc = VM_CurrentPc(ctx);
        ctx->errorFrame = ctx->frame;
        ctx->errorBuffer = ctx->buffer;
        ctx->errorBeforeInstruction = false;
    } else {
        const std::int32_t size = VM_CodeSize(ctx);
        const std::int32_t* indexOfPc = VM_IndexOfPc(ctx);
        if (ctx->pc != size || (indexOfPc && ctx->handlerIndex != indexOfPc[size / 4])) {
            ctx->errorPc = -1;
            ctx->errorDepth = -1;
        }
    }
    VM_EndCode(ctx);
    ctx->depth = 0;
    ctx->endPc = kVMEndedByError;
}
// The entry past a block's last instruction. Reached by running on, a branch, an error that
// ends the code or a sequence that runs the entry after it, it moves the run to itself and asks
// the loop to look, so the loop sees the end only where it reloads.
std::uint8_t* VM_EndOfBlock(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);

// The usual script call and return, with the frame's entry and exit inlined: a script by
// constant index whose code has instructions ("call.i" 100000 + n), and "ret.v" from a called
// script. Anything else takes the general call (VM_CallScriptCode) or return (VM_Return).
std::uint8_t* VM_CallScriptByIndex(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
// The same from a fused handler that has just pushed a number as the call's argument 0, which
// then need not be looked at again.
std::uint8_t* VM_CallScriptByIndexAfterNumber(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand,
                                              VMExec* ctx);
std::uint8_t* VM_ReturnValue(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
// "pop.v.v x" with x a local as chosen for it (a plain value stored into its frame cell, else
// the general store), for the fused forms that end with it; and whether `handler` is that choice.
std::uint8_t* VM_LocalStore(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
bool VM_IsLocalStore(TVMHandler handler);
// That store of a number a fused handler computed, not pushed (`sp` as it stands without it): a
// bare or unset cell takes it at once.
std::uint8_t* VM_LocalStoreNumber(double value, std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand,
                                  VMExec* ctx);
std::uint8_t* VM_Return(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
// The "ret.v" the handler index stands one past, of the value at `value`, not pushed yet (`sp`
// is the stack pointer before the push): the lean return takes it from where it lies, an argument
// of the frame it leaves; anything else pushes it and runs VM_ReturnValue. For prepared code only.
std::uint8_t* VM_ReturnValueOf(const RValue* value, std::uint8_t* sp, VMExec* ctx);
// The same for a number just computed: it goes from its register into the result's slot.
std::uint8_t* VM_ReturnNumber(double value, std::uint8_t* sp, VMExec* ctx);
// The usual call and return, as above, for a method call ("call.v" of an unbound script
// function on a struct or instance, handlers_calls.cpp) and "exit" from a called script;
// anything else takes the general call (VM_CallIndirect) or exit.
std::uint8_t* VM_CallValuePrepared(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
// "push.v p kind=local; push.v p kind=local; push.v m kind=stacktop; call.v argc=n": p.m(...)
// with p's struct for self, neither p nor the function value pushed, while the member read's site
// knows m's cell and m holds an unbound script function; anything else runs the four
// instructions as they stand (VM_CallLocalMethodApart, handlers_variables.cpp).
std::uint8_t* VM_CallLocalMethod(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
std::uint8_t* VM_CallLocalMethodApart(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
// "push.e k; conv.i.v" (k pushed as a number value) and the VM_CallLocalMethod entry after it in
// one entry: p.m(k).
std::uint8_t* VM_PushNumberThenCallLocalMethod(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand,
                                               VMExec* ctx);
std::uint8_t* VM_ExitPrepared(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
// A script call from a prepared handler: VM_CallCode without locals handed in, for a code
// object with instructions; the caller's pc is not kept for the debug loop. Returns sp when
// the call could not be made.
std::uint8_t* VM_EnterPrepared(CCode* code, int n, std::uint8_t* sp, VMExec* ctx);
// The same for a method called on `self` (handlers_calls.cpp): once its frame is entered, its
// locals object is pending at the full size and self is switched (VM_MethodEntered).
std::uint8_t* VM_EnterMethodPrepared(CCode* code, int n, std::uint8_t* sp, VMExec* ctx, CInstance* self);
// What a call keeps of the code it calls, so that the usual call tests little and runs the
// callee's first entry at once (exec.cpp fills it: by operand word for a call by index, per site
// for a fused method call). Good for the outermost run that filled it.
struct SVMCallee {
    std::uint32_t run;  // the script cache's run when it was filled
    CCode* code;        // with a prepared buffer
    // Its buffer, so that the call's stores wait on no load through the code.
    VMBuffer* buffer;
    std::int32_t leanArgs;       // fewest arguments the lean entry takes; INT32_MAX: never
    std::int32_t entryIndex;     // handler index the code starts at, with the sign bit set
                                 // when that entry stays with the loop (VMBuffer::stays)
    std::uint64_t localsCounts;  // the callee frame's first localsBorrowed and localsPending
    // The entry's handler and word, so that running it straight from the call waits on no
    // chain of loads through the code and its buffer.
    TVMHandler entryHandler;
    const std::uint32_t* entryAt;
};
// VM_EnterMethodPrepared through what the call site keeps of the callee in `site`, filled
// afresh when it stands for another code or an older run.
std::uint8_t* VM_EnterMethodAt(SVMCallee& site, CCode* code, int n, std::uint8_t* sp, VMExec* ctx, CInstance* self);
void VM_MethodEntered(VMExec* ctx, const CCode* code, CInstance* self);

// Constant pushes and conditional branches, inline because the fused forms below are built of
// them (the handlers of their slots are these very functions, which the fusion step compares).
inline std::uint8_t* VM_Push4(std::uint32_t, std::uint8_t* sp, const std::uint32_t* operand, VMExec*) {
    sp -= 4;
    std::memcpy(sp, operand, 4);
    return sp;
}
inline std::uint8_t* VM_PushImmediate(std::uint32_t w, std::uint8_t* sp, const std::uint32_t*, VMExec*) {
    sp -= 4;
    VM_StackWrite<std::int32_t>(sp, VM_WordImm16(w));
    return sp;
}
// Every 4096th branch lets the host pump its messages, so a long script keeps the window alive.
inline void VM_CountBranch() {
    if ((++g_VMState.branchCount & 4095u) == 0 && g_VMState.processMessages) g_VMState.processMessages();
}
// Moves the run to the branch target of the instruction whose operand words start at `operand`.
std::uint8_t* VM_Jump(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
// "b": counts the branch and moves the run. A "b" whose target is an instruction of its block
// gets VM_BranchPrepared instead, which only counts: the loop's next entry is the target.
std::uint8_t* VM_BranchAlways(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
std::uint8_t* VM_BranchPrepared(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
// Always inlined into the fused forms that end with it (the compiler's own choice varies with
// how many callers it sees across the whole program).
template <bool JumpIfTrue>
[[gnu::always_inline]] inline std::uint8_t* VM_BranchIf(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx) {
    VM_CountBranch();
    const bool value = VM_StackRead<std::int32_t>(sp) != 0;
    sp += 4;
    return value == JumpIfTrue ? VM_Jump(w, sp, operand, ctx) : sp;
}
// Runs entry k of the running block, whose word is at `at`, as the loop would (the index one past
// it while it runs): for handlers that run the entry after them, or a branch's target, themselves.
[[gnu::always_inline]] inline std::uint8_t* VM_RunEntry(std::int32_t k, const std::uint32_t* at, std::uint8_t* sp,
                                                        VMExec* ctx) {
    ctx->handlerIndex = k + 1;
    return ctx->buffer->handlers[k](*at, sp, at + 1, ctx);
}

// The same branch closing a fused comparison that an instruction of the block follows: not
// taken, it runs the entry after it itself (whose word follows the branch word), one dispatch
// less per loop test. Preparation goes on past that entry (see VM_RunsEntryAfter).
template <bool JumpIfTrue>
[[gnu::always_inline]] inline std::uint8_t* VM_BranchIfThenNext(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx) {
    VM_CountBranch();
    const bool value = VM_StackRead<std::int32_t>(sp) != 0;
    sp += 4;
    if (value == JumpIfTrue) return VM_Jump(w, sp, operand, ctx);
    return VM_RunEntry(ctx->handlerIndex, operand, sp, ctx);
}

// Short sequences the compiler emits together (a constant and the operation on it, a
// comparison and its branch) run as one handler: the loop then dispatches once for all of
// them. The fused handler stands in the first instruction's entry and the loop continues at the
// entry after the sequence (SPreparedCode::nextIndex); the later instructions keep their own
// entries for branches into them. Each part runs exactly as its own handler would, the handler
// index advancing as it starts, so errors and positions are those of the unfused run; a part
// that moves the run (a branch, an error) ends the sequence there.
//   `Skip`: words from the first instruction's operand to B's instruction word.
template <TVMHandler A, int Skip, bool AMayMove, TVMHandler B>
std::uint8_t* VM_Fused(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx) {
    sp = A(w, sp, operand, ctx);
    if constexpr (AMayMove) {
        if (__builtin_expect(ctx->moved, 0)) return sp;
    }
    const std::uint32_t* at = operand + Skip;
    ++ctx->handlerIndex;
    return B(*at, sp, at + 1, ctx);
}

// Each group's fuser: the fused handler for the instructions starting at `at[0]` (at[k]: the
// word of the k-th, handlers[k]: the handler chosen for it alone; `available` of them lie in the
// block) and how many it covers, or null. The variable instructions' own is "x += k" on a local
// or a member of self (handlers_variables.cpp); the operators' are in operators_internal.h.
TVMHandler VM_FuseUpdate(const std::uint32_t* const* at, const TVMHandler* handlers, int available, int* covered);
// The form of the fused "x += k" on a local that also takes the plain branch after it, or null.
TVMHandler VM_LocalUpdateThenBranch(TVMHandler fused);
// "a[i] = x * k" (+, -, /) with locals: the fused arithmetic of a local and a constant at[0..2]
// (`fused[0]`, which FuseLocalArithmetic gave for the `single` handlers) and the fused element
// store at[3..5] (`fused[3]`) in one handler, or null.
TVMHandler VM_FuseArithThenElementStore(const std::uint32_t* const* at, const TVMHandler* single, const TVMHandler* fused,
                                       int available);
// Whether `handler` is that form for "x += k" or "x -= k" with k in the instruction (push.e),
// and which; and that form run as it stands (the way back of forms built on it).
bool VM_IsLocalStepThenBranch(TVMHandler handler, bool* subtract);
std::uint8_t* VM_LocalStepThenBranch(bool subtract, std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand,
                                     VMExec* ctx);
// The form of a fused "x += k" or "x += v" (`fused`, from VM_FuseUpdate) that runs the entry
// after its four itself, for an "exit" or "ret" there (`exits`: an "exit", VM_ExitPrepared);
// null for any other handler.
TVMHandler VM_UpdateThenReturn(TVMHandler fused, bool exits);
// "exit" (VM_ExitPrepared) run by the update whose four it follows (its word and operand are the
// update's, unused; they keep the handler's registers), the handler index still the update's:
// the lean return at once, anything else that entry as the loop would run it.
std::uint8_t* VM_ExitAfterUpdate(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
// The form of "popz.v" (`handler`, as chosen for it) that runs the entry after it itself, or null.
TVMHandler VM_PopZThenNext(TVMHandler handler);
// That form ("popz.v" of a value, then the entry after it).
std::uint8_t* VM_PopZValueThenNext(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
// The builtin call by index that runs the entry after it itself, for the call's handler; null
// for any other.
TVMHandler VM_BuiltinCallThenNext(TVMHandler handler);
// A builtin call whose arguments are plain local reads and small constants, and "s += f(...)"
// (-=, *=) on a local s around one, as one handler; and its form that runs the entry after the
// sequence itself (for a handler VM_FuseBuiltinCall gave), or null.
TVMHandler VM_FuseBuiltinCall(const std::uint32_t* const* at, const TVMHandler* handlers, int available, int* covered);
TVMHandler VM_BuiltinCallOfItemsThenNext(TVMHandler handler);
// The form of "push.e k; conv.i.v" as one push (`handler`, from VM_FuseConstantValue) that runs
// the entry after the pair itself, or null.
TVMHandler VM_PushConstantThenNext(TVMHandler handler);
// "popenv" over collected instances whose with-body is the one entry at its branch target: it
// runs that entry itself for each further instance, the loop taking over where the body moves
// the run (a call, an error, a throw) or the stack must grow. Prepared code only.
std::uint8_t* VM_PopEnvRunningBody(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
// An open with-block's target array and where its frame lies, as a distance from the top of
// the stack chunk (which stays valid when the stack grows).
struct SVMOpenWith {
    void* items;
    std::int32_t fromTop;
};
// Frees the open with-arrays whose frames lie below `sp` (all of them for the top of the stack
// chunk): the blocks an unwinding to `sp` leaves. The end of the run also gives back the record.
void VM_FreeOpenWith(VMExec* ctx, const std::uint8_t* sp);
// The items the stack holds where the instruction at pc of a prepared block starts (types bottom
// first, as SVerifyResult::itemsAt) and how many of them from the bottom it leaves alone; false
// when the block has no verified form. Verifies the block again: for the end of an error only.
bool VM_BlockItemsAt(const VMBuffer* buffer, std::int32_t pc, std::vector<std::int8_t>* items, std::int32_t* untouched);
// The bytes of the with-frame whose highest byte lies just below frameTop, read from its words;
// -1 when they hold no with-frame.
std::int32_t VM_WithFrameBytes(const std::uint8_t* frameTop);
void VM_EndOpenWith(VMExec* ctx);
// "push.e k; conv.i.v" as one push of the number k.
TVMHandler VM_FuseConstantValue(const std::uint32_t* const* at, const TVMHandler* handlers, int available, int* covered);
// "push.v i; conv.v.i" and the read or store of an element of local "a" at that index.
TVMHandler VM_FuseElement(const std::uint32_t* const* at, const TVMHandler* handlers, int available, int* covered);

// Ends the process after a corrupted frame record: only a broken stack gets here.
[[noreturn]] void VM_FatalTrap(const char* what);

// Stack-overflow error of the running code (VM stack or native stack exhausted).
void VM_RaiseStackOverflow(VMExec* ctx);

// Makes room for `bytes` more bytes below sp (growing the stack when needed); returns the moved
// stack pointer, or null when the stack cannot grow (the error has been raised).
std::uint8_t* VM_EnsureStackBytes(std::uint8_t* sp, VMExec* ctx, std::int64_t bytes);

// What the interpreter needs of script objects and of the modules around it.
QVObjectBase* VM_NewLocals(int slotCount);
void VM_FreeLocals(QVObjectBase* locals, bool returnCells);
// The slot count of a locals object made for a frame (VM_SetMaxLocals), read on every method call.
extern int g_VMMaxLocals;
inline int VM_MaxLocals() { return g_VMMaxLocals; }

// Makes the locals object a frame left pending (VMExec::localsPending); a frame keeping its
// locals in cells (VMExec::localValues) moves them into it and uses the object from then on.
void VM_MakePendingLocals(VMExec* ctx);

// A push or pop of a local variable named by its operand: such instructions get a cell number
// when their block is prepared, and only they may use VMExec::localValues.
inline bool VM_NamesLocalVariable(std::uint32_t w) {
    const int slot = VM_WordSlot(w);
    return (slot == eVMSlot_Push || slot == eVMSlot_Pop) && VM_WordType1(w) == eVMType_Variable &&
           VM_WordHasOperand(w) && VM_WordImm16(w) == eVMInst_Local;
}

// The value stack behind VMExec::localValues. A frame that keeps its locals in cells pushes them
// with a mark above them when it is entered and pops them when it returns or is unwound; the
// newest frame's cells are always on top, so a return finds its own cells, and its caller's,
// by the top mark alone.
struct SVMFrameMark {
    std::uint8_t* start;  // where the frame's cells begin
    VMExec* ctx;          // the context ...
    std::int32_t depth;   // ... and call depth of the frame the cells belong to
    std::int32_t live;    // 0 once the cells were moved into the frame's locals object
};
static_assert(sizeof(SVMFrameMark) % 8 == 0, "marks keep the cells above them aligned");
struct SVMFrameValueStack {
    std::uint8_t* base = nullptr;  // start of the reserved range; null until the first frame with cells
    std::uint8_t* top = nullptr;   // first free byte (just past the newest mark)
    std::uint8_t* end = nullptr;   // end of the reserved range
};
extern SVMFrameValueStack g_VMFrameValues;

// The newest mark, or null.
inline SVMFrameMark* VM_TopFrameMark() {
    const SVMFrameValueStack& s = g_VMFrameValues;
    if (s.top == s.base) return nullptr;
    return reinterpret_cast<SVMFrameMark*>(s.top - sizeof(SVMFrameMark));
}
// Pushes the cells of the frame just entered at `depth`; false when there is no room.
bool VM_PushFrameCells(VMExec* ctx, std::int32_t depth, std::int32_t cells);
// Pops the newest frame's cells, releasing their values.
void VM_PopFrameCells(SVMFrameMark* mark);

// Whether the instructions reachable from `start` of a prepared block name a local variable
// (anything it cannot follow counts as naming one). A frame without cells that does reach a
// local's instruction still runs right, through its locals object.
bool VM_NamesLocalsFrom(const SPreparedCode* p, std::int32_t start);
// The cells a frame of `code` makes: its block's count when the code names locals, decided on its
// first frame (CCode::namesLocals), else none.
inline std::int32_t VM_FrameCells(CCode* code, const VMBuffer* buffer) {
    const std::int32_t cells = buffer->prepared->localCount;
    if (!code || code->buffer != buffer) return cells;
    if (code->namesLocals < 0) code->namesLocals = VM_NamesLocalsFrom(buffer->prepared, code->startOffset) ? 1 : 0;
    return code->namesLocals ? cells : 0;
}

// Entering a frame, after its code, buffer and locals fields are set: a frame whose locals object
// is pending with slots (VMExec::localsPending > 1) keeps them in cells when its code names
// local variables.
inline void VM_EnterFrameValues(VMExec* ctx, std::int32_t depth) {
    const VMBuffer* buffer = ctx->buffer;
    ctx->localOffsetsFromWords = buffer ? buffer->localOffsetsFromWords : 0;
    ctx->localValues = nullptr;
    if (ctx->localsPending <= 1 || ctx->locals || !ctx->localOffsetsFromWords) return;
    const std::int32_t cells = VM_FrameCells(ctx->code, buffer);
    if (cells > 0) VM_PushFrameCells(ctx, depth, cells);
}
// Leaving the frame at `depth`, after the caller's buffer is back: its cells are released and
// the caller's come back.
inline void VM_LeaveFrameValues(VMExec* ctx, std::int32_t depth) {
    const VMBuffer* buffer = ctx->buffer;
    ctx->localOffsetsFromWords = buffer ? buffer->localOffsetsFromWords : 0;
    SVMFrameMark* mark = VM_TopFrameMark();
    if (mark && mark->ctx == ctx && mark->depth == depth) {
        VM_PopFrameCells(mark);
        mark = VM_TopFrameMark();
    }
    ctx->localValues = mark && mark->ctx == ctx && mark->depth == depth - 1 && mark->live
                           ? reinterpret_cast<RValue*>(mark->start)
                           : nullptr;
}
// Moves the running frame's cells into its new locals object; the frame uses the object from
// then on.
void VM_MoveFrameValuesInto(VMExec* ctx, QVObjectBase* locals);
// A throw leaves the context for an older one: the context's cells go at once, so the older
// context's frames it unwinds find theirs on top.
void VM_AbandonFrameValues(VMExec* ctx);
// Where the value stack stands, and dropping everything above such a position (the end of a
// run: frames a throw or a native exception left behind go too).
inline std::uint8_t* VM_FrameValuesTop() { return g_VMFrameValues.top; }
void VM_DropFrameValues(std::uint8_t* top);
// The cell a local instruction's operand names among `values`, given the block's local offsets
// as read from the context (a caller that writes the stack meanwhile reads them once).
inline RValue* VM_LocalCellAt(RValue* values, std::intptr_t offsetsFromWords, const std::uint32_t* operand) {
    const std::int32_t offset =
        *reinterpret_cast<const std::int32_t*>(reinterpret_cast<std::uintptr_t>(operand) + offsetsFromWords);
    return reinterpret_cast<RValue*>(reinterpret_cast<std::uint8_t*>(values) + offset);
}
// The cell a local instruction's operand names in the running frame's cells.
inline RValue* VM_LocalCell(const VMExec* ctx, RValue* values, const std::uint32_t* operand) {
    return VM_LocalCellAt(values, ctx->localOffsetsFromWords, operand);
}
// The struct held by the local whose operand is at `operand`, for a member access through it
// that the instructions would run as a struct's: not a property object (read through its
// getter) nor an instance (builtin variables, rollback rules). Null otherwise, and while the
// frame keeps no cells.
inline QVObjectBase* VM_LocalStruct(const std::uint32_t* operand, const VMExec* ctx) {
    RValue* values = ctx->localValues;
    if (!values) return nullptr;
    const RValue* cell = VM_LocalCell(ctx, values, operand);
    if ((cell->kind & RVALUE_KIND_MASK) != eRValueKind_object || !cell->pObj) return nullptr;
    QVObjectBase* object = cell->pObj;
    return object->m_kind == OBJECT_KIND_INSTANCE || object->m_kind == OBJECT_KIND_PROPERTY ? nullptr : object;
}
// The running frame's locals object, made on first use: most script calls never touch one, so
// they neither make one nor register it with the collector.
inline QVObjectBase* VM_FrameLocals(VMExec* ctx) {
    if (!ctx->locals && ctx->localsPending) VM_MakePendingLocals(ctx);
    return ctx->locals;
}
QVObjectBase* Code_GetStaticObject(CCode* code);
void VM_ThrowValue(RValue* value);
void VM_ThrowReferenceError(const char* text);

// The cell of a member of the running frame's locals object (not created); null when absent.
RValue* VM_FindLocalCellSlow(VMExec* ctx, QVObjectBase* locals, std::int32_t id);
inline RValue* VM_FindLocalCell(VMExec* ctx, QVObjectBase* locals, std::int32_t id) {
    const unsigned k = static_cast<unsigned>(id) & 15u;
    if (ctx->localCellsOf == locals && ctx->localCellIds[k] == id) return ctx->localCells[k];
    return VM_FindLocalCellSlow(ctx, locals, id);
}
// Remembers a cell just made for a member of the running frame's locals object.
void VM_RememberLocalCell(VMExec* ctx, QVObjectBase* locals, std::int32_t id, RValue* cell);

// 16-byte values on the VM stack, which is only 4-byte aligned: every access copies.
namespace vmv {
inline std::uint32_t Kind(const std::uint8_t* slot) { return VM_StackRead<std::uint32_t>(slot + 12) & RVALUE_KIND_MASK; }
inline void Set(std::uint8_t* slot, std::uint64_t payload, std::uint32_t kind, std::uint32_t flags = 0) {
    VM_StackWrite(slot, payload);
    VM_StackWrite(slot + 8, flags);
    VM_StackWrite(slot + 12, kind);
}
inline void SetNumber(std::uint8_t* slot, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Set(slot, bits, eRValueKind_number);
}
inline void SetUndefined(std::uint8_t* slot) { Set(slot, 0, eRValueKind_undefined); }
inline double Double(const std::uint8_t* slot) { return VM_StackRead<double>(slot); }
inline RValue Load(const std::uint8_t* slot) { return VM_StackRead<RValue>(slot); }
// Field by field: a value just written field by field (as every builtin result is) then reads
// back through store forwarding instead of stalling on one 16-byte load.
inline void Store(std::uint8_t* slot, const RValue& v) {
    VM_StackWrite(slot, v.v64);
    VM_StackWrite(slot + 8, v.flags);
    VM_StackWrite(slot + 12, v.kind);
}
// A native routine's result, which it wrote a field at a time, read back the same way: one read
// spanning two of its writes (the compiler joins the flags and kind reads) cannot take the
// value from those writes in flight and waits for both to reach the cache. The slot gets flags
// and kind in one write, so that the next instruction's reads of either or both take it at once.
inline void StoreResult(std::uint8_t* slot, const RValue& v) {
    const std::uint32_t flags = v.flags;
    asm("" ::: "memory");  // keeps the next read apart from the one above
    const std::uint32_t kind = v.kind;
    VM_StackWrite(slot, v.v64);
    VM_StackWrite(slot + 8, static_cast<std::uint64_t>(kind) << 32 | flags);
}

// Values taken off the stack that the instruction releases when it ends, however it ends.
struct SPopped {
    RValue v[3];
    int n = 0;
    RValue& Take(const std::uint8_t* slot) {
        v[n] = Load(slot);
        return v[n++];
    }
    ~SPopped() {
        for (int i = 0; i < n; ++i) RValue_MakeUndefined(&v[i]);
    }
};

// Releases the reference a slot holds and leaves it undefined.
inline void Release(std::uint8_t* slot) {
    RValue v = Load(slot);
    if (RValue_NeedsRelease(v)) RValue_Free(&v);
    SetUndefined(slot);
}
}  // namespace vmv

// ---------------------------------------------------------------- arguments of the running function

// Kinds whose values copy as their 16 bytes: nothing counted, owned or looked through.
constexpr std::uint32_t kVMBitsKinds =
    (1u << eRValueKind_number) | (1u << eRValueKind_vec3) | (1u << eRValueKind_undefined) |
    (1u << eRValueKind_int32) | (1u << eRValueKind_vec4) | (1u << eRValueKind_vec44) | (1u << eRValueKind_int64) |
    (1u << eRValueKind_null) | (1u << eRValueKind_bool) | (1u << eRValueKind_iterator) | (1u << eRValueKind_ref);
inline bool VM_CopiesAsBits(std::uint32_t kindWord) {
    const std::uint32_t kind = kindWord & RVALUE_KIND_MASK;
    // Numbers first: most values are.
    return kind == eRValueKind_number || (kind < 32 && ((1u << kind) & kVMBitsKinds) != 0);
}

// "push.v" of a parameter (kind -13): the general read of every case (handlers_variables.cpp).
std::uint8_t* VM_PushArgumentSlow(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
// Most functions read their parameters as plain numbers, so that read copies the 16 bytes at
// once; a reference, a static link's argument (depth in bits 8-15) or one not passed takes
// the general read.
inline std::uint8_t* VM_PushArgument(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx) {
    const std::uint32_t n = *operand & kVarRefSlotMask;
    VMCallFrame* const f = ctx->frame;
    if (__builtin_expect(n < 256 && n < static_cast<std::uint32_t>(f->argc), 1)) {
        const RValue* cell = VM_FrameArgs(f) + n;
        if (VM_CopiesAsBits(cell->kind)) {
            vmv::Store(sp - kVMValueSize, *cell);
            return sp - kVMValueSize;
        }
    }
    return VM_PushArgumentSlow(w, sp, operand, ctx);
}
// A parameter read that runs the entry after it itself, for one dispatch less: preparation
// gives it to every parameter read not fused otherwise (the loop goes on past the next entry).
std::uint8_t* VM_PushArgumentThenNext(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);

// ---------------------------------------------------------------- argument operands fused

// Whether a parameter read (with the handler chosen for it) may start a fused form that reads
// the argument where it lies: the plain read of slot n below 256, so n alone names it.
inline bool VM_IsPlainArgumentRead(const std::uint32_t* at, TVMHandler handler) {
    return handler == VM_PushArgument && (at[1] & kVarRefSlotMask) < 256;
}
// The argument such a read names, of the function `ctx` runs, when it was passed and holds a
// number; null otherwise, and the fused form then runs its instructions one by one.
inline const RValue* VM_NumberArgument(const std::uint32_t* operand, const VMExec* ctx) {
    const std::uint32_t n = *operand & kVarRefSlotMask;
    VMCallFrame* const f = ctx->frame;
    const RValue* args = VM_FrameArgs(f);
    if (__builtin_expect(n < static_cast<std::uint32_t>(f->argc) && args[n].kind == eRValueKind_number, 1))
        return args + n;
    return nullptr;
}
// The same for an argument of any kind that copies as its bits (a number, bool, undefined...).
inline const RValue* VM_BitsArgument(const std::uint32_t* operand, const VMExec* ctx) {
    const std::uint32_t n = *operand & kVarRefSlotMask;
    VMCallFrame* const f = ctx->frame;
    const RValue* args = VM_FrameArgs(f);
    if (__builtin_expect(n < static_cast<std::uint32_t>(f->argc) && VM_CopiesAsBits(args[n].kind), 1))
        return args + n;
    return nullptr;
}
// "push.v a; ret.v" with a a parameter read that VM_IsPlainArgumentRead accepts, as one handler.
std::uint8_t* VM_ReturnArgument(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx);
