// Helpers shared by the shell's launch, frame and shutdown code.
#pragma once

#include <exception>

#include "zarnith/shell/launch_trace.h"

// Passes an exception that escaped a step to the virtual machine's uncaught-exception handler
// (a script exception ends the process there); anything else is rethrown.
void Launch_HandleUncaught(std::exception_ptr exception);

// Announces a step to the trace.
void Launch_Trace(const char* name);

// Announces a step and runs it.
inline void Launch_Step(const char* name, void (*step)()) {
    Launch_Trace(name);
    step();
}

// The same, passing anything the step throws to the uncaught-exception handler, so that the
// steps after it still run.
void Launch_StepCatching(const char* name, void (*step)());

// Forgets a relaunch request (start of each launch iteration).
void Launch_ClearRelaunch();
