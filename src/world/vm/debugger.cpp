/*
 * Decides when running code stops for an attached debugger and carries out breakpoints, which are
 * trap words written over instructions. Lifting and arming swap the saved and trap words of one
 * breakpoint table; the trap handler lifts, may pause, runs the real instruction and arms again.
 * Stepping and pause requests are tested separately by VM_DebuggerWantsStop, which also polls the
 * debugger.
 */
#include "zarnith/vm/debugger.h"

#include <cstring>

#include "zarnith/platform/os.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/debug_info.h"
#include "zarnith/vm/interpreter.h"
#include "vm_internal.h"

SVMDebuggerState g_VMDebugger;

namespace {
std::uint64_t g_instructionCount = 0;
std::int64_t g_lastPoll = 0;

bool SameSource(const char* a, const char* b) {
    if (a == b) return true;
    return a && b && std::strcmp(a, b) == 0;
}

}  // namespace

void VM_DebuggerLiftTraps() {
    for (SVMBreakpoint& b : g_VMDebugger.breakpoints)
        if (b.used && b.address) *b.address = b.savedWord;
}

void VM_DebuggerArmTraps() {
    for (SVMBreakpoint& b : g_VMDebugger.breakpoints)
        if (b.used && b.address) *b.address = kVMBreakWord;
}

// Code is not written back here, so traps still armed must be lifted before the saved words are
// dropped.
void VM_DebuggerReset() {
    for (SVMBreakpoint& b : g_VMDebugger.breakpoints) b = SVMBreakpoint{nullptr, 0, false};
    g_instructionCount = 0;
}

bool VM_DebuggerAttached() { return g_VMDebugger.attached; }

QVObjectBase* VM_DebuggerFrameLocals(VMExec* ctx) { return ctx ? VM_FrameLocals(ctx) : nullptr; }

// Counts frames across nested contexts: depths 2 and 0 give 3 + 1 = 4.
int VM_TotalDepth() {
    int total = 0;
    for (VMExec* c = g_pCurrentExec; c; c = c->older) total += c->depth + 1;
    return total;
}

bool VM_DebuggerWantsStop(VMExec* ctx) {
    SVMDebuggerState& d = g_VMDebugger;
    if (!d.attached) return false;
    // The clock is read once in 20000 calls, and polls are more than half a second apart. Polling
    // precedes the pause test, so a request made there stops this same instruction.
    if (++g_instructionCount % 20000 == 0 && d.poll) {
        const std::int64_t now = platform::Clock_Microseconds();
        if (now - g_lastPoll > 500000) {
            g_lastPoll = now;
            d.poll();
        }
    }
    bool stop = d.pauseRequested;
    const char* source = ctx->code ? ctx->code->sourceAgain : nullptr;
    if (!stop && d.stepMode >= 0 && source && *source) {
        const int line = VMDebugInfo_GetLine(VMDebugInfo_FindEntry(ctx->code->lines, ctx->currentPc), source, nullptr);
        // A step cannot end on the line it began on, nor in code without source.
        if (!SameSource(source, d.stepSource) || line != d.stepLine) {
            switch (d.stepMode) {
                case 0: stop = true; break;
                case 2: stop = VM_TotalDepth() <= d.stepDepth && !SameSource(source, d.stepSource); break;
                default: stop = VM_TotalDepth() <= d.stepDepth; break;  // over, and any kind past the three
            }
        }
    }
    if (stop) {
        d.pauseRequested = false;
        d.stepMode = -1;
    }
    return stop;
}

// Sub-code 0: stop in the debugger, then run the instruction the trap stands for.
std::uint8_t* VM_DebuggerTrap(std::uint32_t word, std::uint8_t* sp, const std::uint32_t*, VMExec* ctx) {
    const std::uint32_t* at = ctx->buffer->words + ctx->currentPc / 4;
    // Lifted first: a condition runs code, which must meet the real instructions.
    VM_DebuggerLiftTraps();
    const bool holds = word != kVMBreakWord || !g_VMDebugger.breakHolds || g_VMDebugger.breakHolds(at);
    if (holds && g_VMDebugger.attached && g_VMDebugger.pause) g_VMDebugger.pause(ctx);
    // The pause may have armed traps again, and the word read next must be the real instruction.
    VM_DebuggerLiftTraps();
    const std::uint32_t original = *at;
    if (!(original >= 0xFF000000u && VM_WordImm16(original) == 0)) {
        // A condition or the pause may have run other code, so the current context is set again
        // before the handler runs.
        g_pCurrentExec = ctx;
        ctx->pc = ctx->currentPc + VM_InstructionLength(original);
        sp = VM_GetSlotHandler(VM_WordSlot(original))(original, sp, at + 1, ctx);
    }
    if (!g_VMDebugger.keepTrapsRemoved) VM_DebuggerArmTraps();
    return sp;
}
