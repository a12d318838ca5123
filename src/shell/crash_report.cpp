#include "zarnith/shell/crash_report.h"

#include <cstdint>

namespace {

CrashStackWriter g_stackWriter = nullptr;
CrashFunctionName g_functionName = nullptr;

void EmitLine(const char* text) {
    platform::Signal_WriteStdout(text);
    platform::Signal_WriteStdout("\n");
}

void OnCrash(const platform::CrashInfo& info) { CrashHandler(info); }

void WriteStackGuarded(void*) { g_stackWriter(EmitLine); }

void WriteFunctionNameGuarded(void*) {
    const char* name = g_functionName();
    if (name && name[0] != '\0') {
        platform::Signal_WriteStdout("Failing function is\n");
        platform::Signal_WriteStdout(name);
    }
}

}  // namespace

void CrashReport_SetStackSource(CrashStackWriter stack, CrashFunctionName functionName) {
    g_stackWriter = stack;
    g_functionName = functionName;
}

bool CrashReport_Install() { return platform::CrashSignals_Install(OnCrash); }

void CrashHandler(const platform::CrashInfo& info) {
    platform::Signal_WriteStdout("\nException detected during headless!\n");
    platform::Signal_WriteStdout("ZEL stack frame is!\n");
    // The script state may be what is damaged: a fault while reading it ends that part only.
    if (g_stackWriter && !platform::CrashSignals_RunGuarded(WriteStackGuarded, nullptr)) {
        platform::Signal_WriteStdout("<call stack unreadable>\n");
    }
    if (g_functionName) platform::CrashSignals_RunGuarded(WriteFunctionNameGuarded, nullptr);
    // The runtime error of a fault cannot be raised from a signal handler (it allocates and
    // throws), so its text is printed instead; the exit status is what callers rely on.
    char code[17];
    char address[17];
    platform::Signal_FormatHex(static_cast<std::uint32_t>(info.signal), 8, code);
    platform::Signal_FormatHex(reinterpret_cast<std::uintptr_t>(info.address), 16, address);
    platform::Signal_WriteStdout("\nException happened code=");
    platform::Signal_WriteStdout(code);
    platform::Signal_WriteStdout(" address=0x");
    platform::Signal_WriteStdout(address);
    platform::Signal_WriteStdout("\n");
    platform::Process_ExitNow(1);
}
