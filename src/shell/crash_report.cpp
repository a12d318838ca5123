#include "zarnith/shell/crash_report.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "zarnith/files/game_folders.h"
#include "zarnith/platform/crash_dump.h"
#include "zarnith/shell/command_line.h"

namespace {

constexpr std::size_t kPathMax = 4096;

// What the crash report uses at crash time, set up beforehand: nothing is allocated then.
struct SCrashReportState {
    TCrashStackWriter stackWriter = nullptr;   // the script call stack's source (the interpreter)
    TCrashFunctionName functionName = nullptr; // the running code object's name
    char programPath[kPathMax] = "";          // the executable, whose data every dump keeps
    char dumpPath[kPathMax] = "";             // the dump file being written
    char finalPath[kPathMax] = "";            // the same as the kernel names the open file
    bool faultInHandler = false;              // tests: fault once the dump is written
};

SCrashReportState g_crashReport;

void Write(const char* text) { platform::Signal_WriteStdout(text); }

void EmitLine(const char* text) {
    Write(text);
    Write("\n");
}

void OnCrash(const platform::SCrashInfo& info) { CrashHandler(info); }

void WriteStackGuarded(void*) { g_crashReport.stackWriter(EmitLine); }

void WriteFunctionNameGuarded(void*) {
    const char* name = g_crashReport.functionName();
    if (name && name[0] != '\0') {
        Write("Failing function is\n");
        Write(name);
    }
}

void WriteNumber(unsigned value) {
    char digits[21];
    platform::Signal_FormatDecimal(value, digits);
    Write(digits);
}

const char* FileName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// "<folder>/<uuid>.dmp", no separator doubled; a folder left empty is the working folder.
bool DumpPath(const char* folder, const char* uuid, char (&out)[kPathMax]) {
    std::size_t n = std::strlen(folder);
    bool separator = n > 0 && folder[n - 1] != '/' && folder[n - 1] != '\\';
    std::size_t total = n + (separator ? 1 : 0) + std::strlen(uuid) + 4;
    if (total >= kPathMax) return false;
    char* at = out;
    std::memcpy(at, folder, n);
    at += n;
    if (separator) *at++ = '/';
    std::size_t u = std::strlen(uuid);
    std::memcpy(at, uuid, u);
    at += u;
    std::memcpy(at, ".dmp", 5);
    return true;
}

}  // namespace

void CrashReport_SetStackSource(TCrashStackWriter stack, TCrashFunctionName functionName) {
    g_crashReport.stackWriter = stack;
    g_crashReport.functionName = functionName;
}

void CrashReport_FaultInHandlerForTests(bool on) { g_crashReport.faultInHandler = on; }

bool CrashReport_Install() {
    platform::Process_GetExecutablePath(g_crashReport.programPath, sizeof(g_crashReport.programPath));
    platform::CrashDump_Reserve();
    return platform::CrashSignals_Install(OnCrash);
}

bool CrashDump_ModuleCallback(const char* modulePath, void*) {
    if (!modulePath) return false;
    // The program's own data and the C library's are what a crash is usually read from.
    if (std::strcmp(modulePath, g_crashReport.programPath) == 0) return true;
    const char* name = FileName(modulePath);
    if (std::strncmp(name, "libc.so", 7) == 0 || std::strncmp(name, "libc-", 5) == 0) return true;
    Write("Excluding module data sections: ");
    Write(modulePath);
    Write(" \n");
    return false;
}

void CreateMiniDump(const platform::SCrashInfo* info) {
    char uuid[37];
    if (!platform::CrashDump_NewUuid(uuid)) std::memcpy(uuid, "00000000-0000-0000-0000-000000000000", 37);
    Write("CreateMiniDump called...\n");
    Write("minidump - ");
    Write(uuid);
    Write("\n");
    const char* folder =
        !g_CommandLine.minidumpDir.empty() ? g_CommandLine.minidumpDir.c_str() : SavePrePend_ForCrash();
    char(&path)[kPathMax] = g_crashReport.dumpPath;
    if (!DumpPath(folder, uuid, path)) {
        Write("CreateFile ");
        Write(folder);
        Write(" failed. Error: ");
        WriteNumber(ENAMETOOLONG);
        Write(" \n");
        return;
    }
    if (folder[0] != '\0') platform::CrashDump_MakeFolders(folder);
    int fd = platform::CrashDump_CreateFile(path);
    if (fd < 0) {
        Write("CreateFile ");
        Write(path);
        Write(" failed. Error: ");
        WriteNumber(static_cast<unsigned>(-fd));
        Write(" \n");
        return;
    }
    platform::SCrashDumpRequest request;
    request.full = g_CommandLine.fullMemoryDumps;
    request.keepModuleData = CrashDump_ModuleCallback;
    const platform::SCrashInfo blank{0, nullptr};
    int error = platform::CrashDump_Write(fd, info ? *info : blank, request);
    if (error == 0) {
        Write("Minidump created.\n");
    } else {
        Write("MiniDumpWriteDump failed. Error: ");
        WriteNumber(static_cast<unsigned>(error));
        Write(" \n");
    }
    char(&finalPath)[kPathMax] = g_crashReport.finalPath;
    if (!platform::CrashDump_FinalPath(fd, finalPath, sizeof(finalPath))) std::memcpy(finalPath, path, sizeof(path));
    Write("Minidump filepath is ");
    Write(finalPath);
    Write(".\n");
    platform::CrashDump_CloseFile(fd);
}

void CrashHandler(const platform::SCrashInfo& info) {
    Write("\nException detected during headless!\n");
    Write("ZEL stack frame is!\n");
    // The script state may be what is damaged: a fault while reading it ends that part only.
    if (g_crashReport.stackWriter && !platform::CrashSignals_RunGuarded(WriteStackGuarded, nullptr)) {
        Write("<call stack unreadable>\n");
    }
    if (g_crashReport.functionName) platform::CrashSignals_RunGuarded(WriteFunctionNameGuarded, nullptr);
    if (g_CommandLine.crashDumps) CreateMiniDump(&info);
    if (g_crashReport.faultInHandler) {
        volatile int* volatile nowhere = reinterpret_cast<volatile int*>(static_cast<std::uintptr_t>(8));
        *nowhere = 1;
    }
    // The runtime error of a fault cannot be raised from a signal handler (it allocates and
    // throws), so its text is printed instead; the exit status is what callers rely on.
    char code[17];
    char address[17];
    platform::Signal_FormatHex(static_cast<std::uint32_t>(info.signal), 8, code);
    platform::Signal_FormatHex(reinterpret_cast<std::uintptr_t>(info.address), 16, address);
    Write("\nException happened code=");
    Write(code);
    Write(" address=0x");
    Write(address);
    Write("\n");
    platform::Process_ExitNow(1);
}
