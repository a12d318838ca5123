// The running process: its executable, fatal-signal reporting and the async-signal-safe output
// the crash report needs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The executable's full path (the kernel's link to it). False when it cannot be read or does
// not fit; out is then empty.
bool Process_GetExecutablePath(char* out, std::size_t outSize);

// What a fatal signal reports: the signal number and the faulting address (null when the
// signal carries none), and for the dump writer the signal's details and the faulting thread's
// machine context as the kernel handed them over (null when the handler is called directly).
struct SCrashInfo {
    int signal;
    const void* address;
    const void* signalInfo = nullptr;  // siginfo_t
    const void* context = nullptr;     // ucontext_t
};

// Called on the faulting thread, on an alternate stack, with further fatal signals still
// possible. It must only use async-signal-safe calls and must not return normally: it ends the
// process (Process_ExitNow). Should it return, the signal's default action ends the process.
using TCrashHandlerFn = void (*)(const SCrashInfo& info);

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, giving the calling
// thread an alternate signal stack so that a stack overflow can still be reported. Threads
// started later get their own alternate stack only through CrashSignals_PrepareThread.
// Installing again replaces the handler. False when the handler could not be installed.
bool CrashSignals_Install(TCrashHandlerFn handler);
// Gives the calling thread an alternate signal stack (idempotent per thread), and takes it back
// before the thread ends. The thread wrapper does both while the handler is installed.
bool CrashSignals_PrepareThread();
void CrashSignals_ReleaseThread();
bool CrashSignals_Installed();
// For the handler: runs fn(user) so that a further fatal signal inside it (reading damaged
// memory, say) comes back here as false instead of ending the report. One level only.
bool CrashSignals_RunGuarded(void (*fn)(void* user), void* user);
// Restores the default actions (tests).
void CrashSignals_Uninstall();

// Async-signal-safe output to standard output: whole text, retried on interruption.
void Signal_WriteStdout(const char* text);
void Signal_WriteStdoutBytes(const char* bytes, std::size_t size);
// Formats an unsigned number in hexadecimal with at least `digits` digits into out (which must
// hold 17 bytes); async-signal-safe.
void Signal_FormatHex(std::uint64_t value, int digits, char* out);
// The same in decimal, without leading zeros (out holds 21 bytes).
void Signal_FormatDecimal(std::uint64_t value, char* out);

// The process id.
int Process_GetId();

// True when a debugger traces the process (a non-zero TracerPid in /proc/self/status).
bool Process_DebuggerAttached();
// Stops in the attached debugger (SIGTRAP); the process goes on when the debugger lets it.
void Process_DebugBreak();

// The process's private memory (anonymous resident pages) in bytes, or -1 when unknown.
std::int64_t Process_GetPrivateBytes();
// Starts a program found on the search path, without a shell, with argv (program name first,
// null-terminated). The child is reaped on a thread of its own, so nothing waits for it and no
// zombie is left. False when it could not be started.
bool Process_StartDetached(const char* program, const char* const* argv);
// Ends the process at once with the status: no atexit handlers, no static destructors.
[[noreturn]] void Process_ExitNow(int status);

}  // namespace platform
