// The interpreter: execution contexts, call frames, the VM stack and the run loops.
//
// The VM stack grows towards lower addresses and packs items of 4, 8 and 16 bytes with no
// padding, so an item's address is only 4-byte aligned: handlers read and write stack items
// with VM_StackRead / VM_StackWrite (byte copies), never through typed pointers. Argument
// arrays handed to builtins and scripts are 8-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zarnith/value/rvalue.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/vm_buffer.h"

class CInstance;
class QVObjectBase;
struct VMCallFrame;

struct SVMOpenWith;

constexpr std::int32_t kVMRanOffTheEnd = -1;
constexpr std::int32_t kVMEndedByError = -2;

struct VMExec {
    VMExec* newer;
    VMExec* older;
    std::uint8_t* stack;
    // The frame's locals state: the two counts side by side, as in VMCallFrame, so that a call
    // and a return move them as one.
    std::int32_t localsBorrowed;
    std::int32_t localsPending;  // slot count + 1 of the frame's locals object while it is not made
                                 // yet (locals null; made on first use); 0: none pending
    QVObjectBase* locals;
    CInstance* self;
    CInstance* other;
    CCode* code;                // the running code: its name, line table and source name positions
    VMCallFrame* frame;         // the running function's record; its arguments lie above it (VM_FrameArgs)
    VMBuffer* buffer;           // code->buffer
    std::int32_t stackSize;
    std::int32_t pc;            // the debug loop's next instruction; the release loop derives it
    std::int32_t handlerIndex;  // while a handler runs: one past its instruction (both loops)
    std::int32_t currentPc;     // written by the debug loop only: read it through VM_CurrentPc
    // Apart from handlerIndex: next to it, a call's and a return's updates of both were merged
    // into one vector store that cost more instructions than the two.
    std::int32_t depth;

    // Below here the fields serve this implementation only.
    std::uint8_t* stackLimit;  // stack + 1024: below it the stack grows
    // What the release loop compares the stack pointer with after each handler: stackLimit while
    // the run goes straight on, past every stack pointer while `moved` is set (VM_MarkMoved), so
    // one compare per instruction covers stack growth and moves alike.
    std::uint8_t* dispatchLimit;
    void* stackRegion;         // reserved address space once the stack has grown, else null
    std::int64_t regionSize;
    std::uint8_t* endSp;       // stack pointer when the loop ended
    // How the run ended at depth 0: the pc of the "ret" or "exit" that ended it,
    // kVMRanOffTheEnd (also a branch to the end), or kVMEndedByError (an error that ends the code,
    // whatever the stack then holds).
    std::int32_t endPc;
    // Where the error that ended the run was raised, when that was the outermost code's own
    // instruction; else -1.
    std::int32_t errorPc;
    // The run's loop has ended: an error raised after it (as its locals are let go) names no
    // instruction of it.
    bool loopEnded;
    // A handler moved the run (branch, call, return, end of the code) or a throw is unwinding
    // through this context: the release loop reloads its registers from here instead of
    // comparing them after every instruction. Non-zero: moved; bit 1 (kVMMovedLook) also asks
    // the loop to look for a throw and the end of the block (vm_internal.h VM_MarkMoved).
    std::uint8_t moved;
    // Entries that may still run each straight from the one before (a call into its callee's
    // first entry, a return into its caller's next: VM_ChainInto) before the loop takes its turn
    // again and renews it. Without guaranteed tail calls every such run may hold a native frame.
    std::uint8_t chainBudget;
    // The entry run that way last: if it did not move the run, the loop goes on after it as after
    // any entry (nextIndex). Read while `moved` is 0 and dispatchLimit is raised.
    std::int32_t chainedEntry;
    // Member cells of a frame's locals object by id (id & 15): a member's cell stays where it is
    // while the object lives. Dropped when that object is freed with its frame, or when an
    // object (perhaps recycled at the same address) is installed as a frame's locals.
    QVObjectBase* localCellsOf;  // the object the cells belong to; null: none cached (localCellIds)
    // The running frame's local variables while they have no object: one cell per variable its
    // block names (SPreparedCode::localOffsetOfWord), on the interpreter's value stack. Null once the frame
    // has an object for them (made from the cells when something needs one) or has none.
    RValue* localValues;
    std::intptr_t localOffsetsFromWords;  // the running block's (VMBuffer::localOffsetsFromWords); read and
                                          // kept current only while localValues is set
    // The target arrays of this context's with-blocks over three or more instances not ended
    // yet, oldest first: an error that leaves such a block skips its "popenv", so a catch frees
    // those it unwinds past and the end of the run frees the rest (VM_FreeOpenWith).
    SVMOpenWith* openWith;         // memory-manager storage, null until the first such block
    std::int32_t openWithCount;
    std::int32_t openWithCapacity;
    // The error that ended the run, as the debug loop ran it: the depth it was raised at (-1:
    // none, or not known), the pc of its instruction, that level's frame and block, and whether
    // it was raised before that instruction ran (which then still has all its operands). The
    // end of the run lets go of what every level's stack held (VM_Exec).
    std::int32_t errorDepth;
    std::int32_t errorInnerPc;
    VMCallFrame* errorFrame;
    VMBuffer* errorBuffer;
    bool errorBeforeInstruction;
    bool ranDebugLoop;            // set by the debug loop: its pcs and frames follow every instruction

    // Last, and left unwritten when a run starts (VM_Exec clears what lies before them): they
    // are read only while localCellsOf names an object, which fills the ids first.
    std::int32_t localCellIds[16];
    RValue* localCells[16];
};

// The running block's words, size in bytes and position → handler index map: its buffer's own,
// so a call or return writes only the buffer. Null (0) for code without a buffer.
inline const std::uint32_t* VM_Words(const VMExec* ctx) { return ctx->buffer ? ctx->buffer->words : nullptr; }
inline std::int32_t VM_CodeSize(const VMExec* ctx) { return ctx->buffer ? ctx->buffer->size : 0; }
inline const std::int32_t* VM_IndexOfPc(const VMExec* ctx) { return ctx->buffer ? ctx->buffer->indexOfPc : nullptr; }

constexpr std::uint32_t kVMFrameMarker = 0xAABBCCDD;
// A constructor's frame carries the marker with its low bit cleared, so that the usual return
// sees it is not the usual frame in the one test it makes of the marker.
constexpr std::uint32_t kVMConstructorFrameMarker = kVMFrameMarker ^ 1u;
// A frame that holds nothing its return must let go of or look at: arguments that were plain
// values (VM_CopiesAsBits) when it was entered and not written since, no locals object, no local
// cells, no try hook, not a constructor's. Its return tests only this marker. Whatever gives the
// frame one of those gives it the usual marker back first (VM_FrameNeedsFullReturn).
constexpr std::uint32_t kVMLeanFrameMarker = kVMFrameMarker | 2u;
// A lean frame entered while the caller's locals state (locals object, cells, the two counts),
// self and other were what the callee starts with: the record does not hold them (those fields
// are left unwritten, as is argShift, 0), and its return leaves them as they are. While such a
// frame runs they stay so: whatever would change them (a locals object, cells, a with-block, a
// try hook, a written argument) first turns it into the usual frame, writing them into the
// record from the context (VM_FrameNeedsFullReturn, VM_SelfWillChange). Walkers that read a
// caller's state find it, for this kind, in the state of the frame above (the context's own for
// the newest frame): VM_CallerState.
constexpr std::uint32_t kVMPlainFrameMarker = kVMFrameMarker | 0x20u;

// The frame record between a called script's arguments (above) and its caller's state, walked
// in place on the VM stack. It keeps only what a call changes: the caller's name, line table,
// source, buffer and pc all follow from its code object and resume index.
struct VMCallFrame {
    std::uint32_t marker;
    std::int32_t callerIndex;           // handler index the caller resumes at (its next instruction)
    std::int32_t argc;                  // this frame's own arguments: argc values just above the record
    std::int32_t argShift;              // bytes the arguments were lowered to align them
    // The caller's locals counts side by side, as in VMExec, so that they move as one word.
    std::int32_t callerLocalsBorrowed;
    std::int32_t callerLocalsPending;   // the caller's localsPending
    QVObjectBase* callerLocals;
    CInstance* callerSelf;
    CInstance* callerOther;
    CCode* callerCode;                  // null in the outermost frame of a context
    // A pointer into the context's own stack: the one move of a growing stack (GrowStack) walks
    // the frames and moves them with it. The caller's arguments lie above it (VM_FrameArgs).
    VMCallFrame* callerFrame;           // null = none
    void* tryHooks;                     // list of try-hook records (first field: next)
    RValue* callerLocalValues;          // the caller's local cells (VMExec::localValues)
    union {
        QVObjectBase* selfPrototype;  // a constructor's frame: self's prototype before the call
        // A lean frame's (kVMLeanFrameMarker): the word of the entry its caller resumes at (in the
        // caller's prepared block), so that the return need not reach it through the caller's
        // code and buffer.
        const std::uint32_t* callerResumeAt;
    };
};
static_assert(sizeof(VMCallFrame) == 88, "frame records are 88 bytes");
static_assert(offsetof(VMExec, localsPending) == offsetof(VMExec, localsBorrowed) + 4 &&
                  offsetof(VMCallFrame, callerLocalsPending) == offsetof(VMCallFrame, callerLocalsBorrowed) + 4,
              "the locals counts move as one");

// Whether `f` holds a frame record's marker, any kind.
inline bool VM_IsFrameRecord(const VMCallFrame* f) {
    const std::uint32_t m = f->marker;
    return m == kVMFrameMarker || m == kVMLeanFrameMarker || m == kVMConstructorFrameMarker ||
           m == kVMPlainFrameMarker;
}

// What a frame's caller had of the context's state when it made the call.
struct SVMCallerState {
    QVObjectBase* locals;
    RValue* localValues;
    CInstance* self;
    CInstance* other;
};
// The caller's state of frame `f`, given `callee`: the state of the code `f` runs (the context's
// own for its newest frame, else what this gave for the frame above). Walk from the newest frame.
inline SVMCallerState VM_CallerState(const VMCallFrame* f, const SVMCallerState& callee) {
    if (f->marker == kVMPlainFrameMarker) return callee;
    return {f->callerLocals, f->callerLocalValues, f->callerSelf, f->callerOther};
}

// Where a frame's own arguments lie: just above its record.
inline RValue* VM_FrameArgs(VMCallFrame* f) {
    return reinterpret_cast<RValue*>(reinterpret_cast<std::uint8_t*>(f) + sizeof(VMCallFrame));
}

// The arguments of the function a context runs: its newest frame's. A running context always
// has a frame (VM_Exec makes the outermost one), so handlers read them from there.
struct SVMArguments {
    std::int32_t argc;  // how many values lie at `values`
    RValue* values;     // null only where there are none
};
inline SVMArguments VM_ArgumentsOf(const VMExec* ctx) {
    VMCallFrame* const f = ctx ? ctx->frame : nullptr;
    if (!f) return {0, nullptr};
    return {f->argc, VM_FrameArgs(f)};
}

// What the running code of a context and the caller a frame record saved are called, and where
// the caller resumes (its position in error call stacks).
inline const char* VM_CodeName(const CCode* code) { return code ? code->name : nullptr; }
inline std::int32_t VM_FrameCallerPc(const VMCallFrame* f) {
    const VMBuffer* b = f->callerCode ? f->callerCode->buffer : nullptr;
    return b && b->pcOfIndex && f->callerIndex >= 0 ? b->pcOfIndex[f->callerIndex] : 0;
}

// The interpreter's registers: what the running code, the builtins it calls and a throw in
// flight share. One record, so what a run saves and restores is in one place; the runtime
// reaches the fields by the names below.
struct SVMInterpreterState {
    // The innermost running context; null outside any run. The running function's arguments
    // are its newest frame's (VM_RunningArguments), so a call or return keeps no copy of them.
    VMExec* currentExec = nullptr;
    // While a builtin called from bytecode runs: where its arguments lie on the VM stack. The
    // argument array the builtin receives may sit 4 bytes lower (lowered to align it); code
    // that records stack positions (the try machinery) uses this address.
    std::uint8_t* builtinStackArgs = nullptr;
    bool unwinding = false;                   // a throw has chosen a handler and is unwinding to it
    VMExec* catchContext = nullptr;           // the context whose handler the throw chose
    std::uint8_t* catchStackPointer = nullptr;  // the stack position the handler resumes at
    RValue thrownValue{{0.0}, 0, eRValueKind_undefined};  // the value being thrown, holding its own reference
    bool traceScripts = false;                // "-trace": every run and script call is named
    std::uint32_t branchCount = 0;            // conditional and plain branches run; every 4096th pumps messages
    void (*processMessages)() = nullptr;      // the host's message pump (VM_SetProcessMessages); null: none
};
extern SVMInterpreterState g_VMState;

// Current-execution registers.
inline constexpr VMExec*& g_pCurrentExec = g_VMState.currentExec;
// The running function's arguments, for builtins and native code: those of the innermost running
// context; none outside any run.
inline SVMArguments VM_RunningArguments() { return VM_ArgumentsOf(g_pCurrentExec); }
inline constexpr std::uint8_t*& g_VMBuiltinStackArgs = g_VMState.builtinStackArgs;
// What a frame record keeps of its caller's state beyond what every call keeps, from the context
// as it stands: written by a call that makes a frame other than a plain one, and into a plain
// frame (kVMPlainFrameMarker) when it stops being one, its arguments aligned where they lay
// (`shift` 0). Word by word, each as its own store: a return reads each back soon after, and the
// processor hands a stored word on to a load of the same word at once, where a part of a wider
// store waits for it.
inline void VM_WriteCallerState(VMCallFrame* f, const VMExec* ctx, std::int32_t shift = 0) {
    f->argShift = shift;
    std::memcpy(&f->callerLocalsBorrowed, &ctx->localsBorrowed, 8);  // the two counts
    f->callerLocals = ctx->locals;
    f->callerSelf = ctx->self;
    f->callerOther = ctx->other;
    f->callerLocalValues = ctx->localValues;
}
// The running frame of `ctx` is about to get what its return must let go of (a written argument,
// a locals object, local cells, a try hook): a lean one takes the full return (kVMFrameMarker).
// A plain frame gets the caller's state written first: still the context's.
inline void VM_FrameNeedsFullReturn(VMExec* ctx) {
    VMCallFrame* const f = ctx ? ctx->frame : nullptr;
    if (!f) return;
    if (f->marker == kVMPlainFrameMarker) {
        VM_WriteCallerState(f, ctx);
        f->marker = kVMFrameMarker;
    } else if (f->marker == kVMLeanFrameMarker) {
        f->marker = kVMFrameMarker;
    }
}
// The running frame of `ctx` is about to change self or other (a with-block): a plain frame gets
// the caller's state written and stays lean, its return restoring them.
inline void VM_SelfWillChange(VMExec* ctx) {
    VMCallFrame* const f = ctx->frame;
    if (f && f->marker == kVMPlainFrameMarker) {
        VM_WriteCallerState(f, ctx);
        // A plain frame's caller is prepared code, as any lean frame's.
        f->callerResumeAt = f->callerCode->buffer->wordAt[f->callerIndex];
        f->marker = kVMLeanFrameMarker;
    }
}
// Whatever writes an argument of the running function (VM_RunningArguments) calls this first.
inline void VM_ArgumentsWritten() { VM_FrameNeedsFullReturn(g_pCurrentExec); }

// In-flight catch state: set when a throw has chosen a handler where execution resumes.
inline constexpr bool& g_Unwinding = g_VMState.unwinding;
inline constexpr VMExec*& g_CatchContext = g_VMState.catchContext;
inline constexpr std::uint8_t*& g_CatchStackPointer = g_VMState.catchStackPointer;

// The value being thrown, holding its own reference.
inline constexpr RValue& g_ThrownValue = g_VMState.thrownValue;

// Try-hook record, on the list whose head is a frame's tryHooks field (newest first).
struct STryHook {
    STryHook* next;
    CInstance* self;
    CInstance* other;
    std::int32_t stackPosition;    // from the stack's top (stack + stackSize) down to where the catch code starts
    std::int32_t catchPosition;    // -1: none
    std::int32_t finallyPosition;  // -1: none
    // No copy of the hooking function's arguments: a catch resumes in the frame that holds the
    // hook, and that frame holds them (VM_ArgumentsOf).
};
static_assert(sizeof(STryHook) == 40, "try-hook records are 40 bytes");

void VM_Init();
void VM_Exec(CCode* code, CInstance* self, CInstance* other, RValue* result, QVObjectBase* locals, int argc,
             RValue* args);
void VM_Run(VMExec* ctx, RValue* result);
void VM_RunDebug(VMExec* ctx, RValue* result, bool freeLocals);
std::uint8_t* VM_PopFrame(std::uint8_t* sp, VMExec* ctx);
bool VM_AnyTryActive();
std::uint8_t* VM_StackItemToValue(RValue* value, int type, std::uint8_t* sp);

// Script call inside the running context: writes the frame record below the arguments at sp
// (argument 0 on top) and switches the context to the callee's code; returns the callee's
// empty-stack pointer. The script table's call routes build on this.
std::uint8_t* VM_CallCode(CCode* code, int argc, std::uint8_t* sp, VMExec* ctx, QVObjectBase* locals);

// Which code a script index names; the script table installs it. Null: no script.
using TVMScriptCodeLookup = CCode* (*)(int scriptIndex);
void VM_SetScriptCodeLookup(TVMScriptCodeLookup lookup);
CCode* VM_ScriptCode(int scriptIndex);
// A run remembers what the lookup gave; code that changes a script's code while a run is going
// on says so here.
void VM_ScriptCodesChanged();

// Bytes of the free chunks of the stack pool, which the memory figures count as pool, not use.
std::int64_t VM_StackPoolFreeBytes();

// Runs the window messages; branches call it every 4096 branches. The shell installs it.
void VM_SetProcessMessages(void (*pump)());

// "-trace": every run and script call is named on the main console.
inline constexpr bool& g_VMTraceScripts = g_VMState.traceScripts;
// Turns the trace on or off; calls a run remembered before are named from then on too.
void VM_SetTraceScripts(bool on);

// Byte copies for the packed, 4-byte aligned VM stack.
template <typename T>
inline T VM_StackRead(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <typename T>
inline void VM_StackWrite(std::uint8_t* p, const T& v) {
    std::memcpy(p, &v, sizeof(T));
}

// Largest VM stack of one context; deeper recursion raises the stack-overflow error.
constexpr std::int64_t kVMStackMax = 16ll * 1024 * 1024;
