// Helpers shared by the shell's launch, frame and shutdown code.
#pragma once

#include <exception>

#include "zarnith/shell/launch_services.h"

// Passes an exception that escaped a step to the uncaught-exception handler, or rethrows it
// when none is installed.
void Launch_HandleUncaught(std::exception_ptr exception);

// Announces a step to the trace.
inline void Launch_Trace(const char* name) {
    if (g_LaunchServices.trace) g_LaunchServices.trace(name);
}

// Announces a step and runs it when its service exists.
inline void Launch_Step(const char* name, void (*service)()) {
    Launch_Trace(name);
    if (service) service();
}

// The same, passing anything the step throws to the uncaught-exception handler, so that the
// steps after it still run.
void Launch_StepCatching(const char* name, void (*service)());

inline void Launch_Call(void (*service)()) {
    if (service) service();
}

// Forgets a relaunch request (start of each launch iteration).
void Launch_ClearRelaunch();
