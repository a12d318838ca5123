// The report printed when the program dies of a fatal signal (segmentation fault, bus error,
// arithmetic fault, illegal instruction, abort): the crash text, the script call stack and the
// failing function, then exit status 1. Everything it calls must be async-signal-safe.
#pragma once

#include "zarnith/platform/process.h"

// Writes the script call stack: emit is called once per position (innermost first) with the
// position's text, and adds the line feed. Installed by the virtual machine; it may only read
// its own frame records and call emit (no allocation, no locks).
using TCrashEmitFn = void (*)(const char* text);
using TCrashStackWriter = void (*)(TCrashEmitFn emit);
// The name of the code object that is running, or null.
using TCrashFunctionName = const char* (*)();
void CrashReport_SetStackSource(TCrashStackWriter stack, TCrashFunctionName functionName);

// Installs the handler for the fatal signals (done per launch when crash reports are asked for:
// "-minidump", "-fullminidump", "-headless"). It stays installed for the process.
bool CrashReport_Install();

// The handler itself, callable directly by tests: prints the report, writes the crash dump when
// crash reports are on, and ends the process with status 1.
[[noreturn]] void CrashHandler(const platform::SCrashInfo& info);

// Writes one crash dump file, "<folder>/<uuid>.dmp", into the "-minidumpdir" folder or else the
// save area (created when missing), and prints what became of it. info null: no faulting thread.
void CreateMiniDump(const platform::SCrashInfo* info);
// Whether a module's data sections go into a small dump: the program's own and the C library's
// do; for any other the exclusion is printed.
bool CrashDump_ModuleCallback(const char* modulePath, void* user);

// Tests: the handler faults itself once the dump is written (the process must still end at once
// with status 1).
void CrashReport_FaultInHandlerForTests(bool on);
