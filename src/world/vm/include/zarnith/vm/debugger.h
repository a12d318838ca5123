// What the interpreter needs of the remote debugger: whether one is attached, its polling, its
// pause request and step state, the trap instruction it writes over breakpoints, and the
// breakpoint table. The debugger module fills these in.
#pragma once

#include <cstdint>

struct VMExec;
class QVObjectBase;

struct SVMBreakpoint {
    std::uint32_t* address;  // the instruction word replaced by the trap
    std::uint32_t savedWord;
    bool used;
};
constexpr int kVMBreakpointSlots = 256;
// What stands over a breakpoint's instruction while the game runs (break kind 0).
constexpr std::uint32_t kVMBreakWord = 0xFFFF0000u;

struct SVMDebuggerState {
    bool attached = false;
    bool pauseRequested = false;
    int stepMode = -1;  // -1: not stepping; 0: next line; 2: step out; 1 and any other: step over
    const char* stepSource = nullptr;
    int stepLine = -1;
    int stepDepth = 0;  // total depth when stepping began
    // Called every 20000 instructions when more than half a second has passed since the last.
    void (*poll)() = nullptr;
    // Runs while the game is stopped at a trap or a step (the debugger's pause loop).
    void (*pause)(VMExec* ctx) = nullptr;
    // Asked at a break word of the code (not at a finished step) whether the breakpoint there
    // stops the game (its condition); null: every break word stops.
    bool (*breakHolds)(const std::uint32_t* address) = nullptr;
    // Takes the error dialog's place: holds the game at the error, its text shown to the
    // debugger, until the debugger resumes.
    void (*heldAtError)(const char* text) = nullptr;
    bool keepTrapsRemoved = false;
    // Instructions the debugger's own evaluation (a watch, a condition) may still run; the one
    // after the last raises an error, as does every later one until the evaluation ends.
    // -1: no limit (the game's own code).
    std::int64_t budget = -1;
    SVMBreakpoint breakpoints[kVMBreakpointSlots] = {};
};
extern SVMDebuggerState g_VMDebugger;

void VM_DebuggerReset();  // all breakpoint slots unused, instruction counter 0
bool VM_DebuggerAttached();
// Puts the saved words of the breakpoints in use back into the code, or the break words over them.
void VM_DebuggerLiftTraps();
void VM_DebuggerArmTraps();
// Counts one instruction of VM_RunDebug and decides whether to stop before it.
bool VM_DebuggerWantsStop(VMExec* ctx);
// The running frame's local-variable object, made now when the frame has none yet.
QVObjectBase* VM_DebuggerFrameLocals(VMExec* ctx);
// The sum over all contexts of depth + 1.
int VM_TotalDepth();
