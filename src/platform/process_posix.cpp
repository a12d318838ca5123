#include "zarnith/platform/process.h"

#include <setjmp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {

bool Process_GetExecutablePath(char* out, std::size_t outSize) {
    if (!out || outSize == 0) return false;
    out[0] = '\0';
    ssize_t n = ::readlink("/proc/self/exe", out, outSize);
    if (n <= 0 || static_cast<std::size_t>(n) >= outSize) {
        out[0] = '\0';
        return false;
    }
    out[n] = '\0';
    return true;
}

namespace {

const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The thread running the handler (0: none) and its process: the dump writer's helper shares
// the memory, so a fault in it must not be taken for one of the other threads.
volatile sig_atomic_t g_handlerThread = 0;
volatile sig_atomic_t g_handlerProcess = 0;
TCrashHandlerFn g_handler = nullptr;
// Read by threads as they start (the thread wrapper gives them a signal stack while it is set).
std::atomic<bool> g_installed{false};
sigjmp_buf g_recover;
volatile sig_atomic_t g_recoverArmed = 0;

// Large enough for the handler's own frames even when the fault was a stack overflow.
constexpr std::size_t kAltStackSize = 64 * 1024;
thread_local void* t_altStack = nullptr;

int CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
    if (g_handlerThread != 0) {
        // A fault inside the handler itself: back to the guarded call when one is armed, else
        // end at once (nothing of the report can be trusted to finish).
        if (::getpid() != g_handlerProcess) ::_exit(1);
        if (g_handlerThread == CurrentThreadId()) {
            if (g_recoverArmed) {
                g_recoverArmed = 0;
                siglongjmp(g_recover, 1);
            }
            ::_exit(1);
        }
        // Another thread faulted while the first report is written: it waits for that report
        // to end the process.
        for (;;) ::pause();
    }
    g_handlerProcess = ::getpid();
    g_handlerThread = CurrentThreadId();
    SCrashInfo crash{signal, nullptr, info, context};
    // Only faults the kernel raised carry an address; for sent signals the field holds the
    // sender's ids instead.
    if (info && info->si_code > 0 && signal != SIGABRT) crash.address = info->si_addr;
    TCrashHandlerFn handler = g_handler;
    if (handler) handler(crash);
    // The handler should not return; fall back to the default action.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

bool CrashSignals_PrepareThread() {
    if (t_altStack) return true;
    // A stack the thread already has (a sanitizer gives every thread one) serves when it is
    // large enough; it is not ours to replace.
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= kAltStackSize / 2) {
        return true;
    }
    void* stack = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return false;
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = kAltStackSize;
    ss.ss_flags = 0;
    if (::sigaltstack(&ss, nullptr) != 0) {
        ::munmap(stack, kAltStackSize);
        return false;
    }
    // Kept for the thread's life: the kernel may switch to it at any moment.
    t_altStack = stack;
    return true;
}

void CrashSignals_ReleaseThread() {
    if (!t_altStack) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    if (::sigaltstack(&ss, nullptr) != 0) return;
    ::munmap(t_altStack, kAltStackSize);
    t_altStack = nullptr;
}

bool CrashSignals_Installed() { return g_installed.load(std::memory_order_acquire); }

bool CrashSignals_Install(TCrashHandlerFn handler) {
    g_handler = handler;
    g_installed.store(true, std::memory_order_release);
    CrashSignals_PrepareThread();
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = OnFatalSignal;
    // SA_NODEFER: a fault inside the handler must reach it again (see CrashSignals_RunGuarded)
    // rather than meet a blocked signal, which the kernel answers by killing the process.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (int signal : kCrashSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) ok = false;
    }
    return ok;
}

bool CrashSignals_RunGuarded(void (*fn)(void* user), void* user) {
    if (!fn) return true;
    if (sigsetjmp(g_recover, 1) != 0) return false;
    g_recoverArmed = 1;
    fn(user);
    g_recoverArmed = 0;
    return true;
}

void CrashSignals_Uninstall() {
    for (int signal : kCrashSignals) ::signal(signal, SIG_DFL);
    g_handler = nullptr;
    g_installed.store(false, std::memory_order_release);
}

void Signal_WriteStdoutBytes(const char* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(STDOUT_FILENO, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (n == 0) return;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

void Signal_WriteStdout(const char* text) {
    if (text) Signal_WriteStdoutBytes(text, std::strlen(text));
}

void Signal_FormatHex(std::uint64_t value, int digits, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    char reversed[16];
    int n = 0;
    do {
        reversed[n++] = kDigits[value & 15];
        value >>= 4;
    } while (value != 0 && n < 16);
    if (digits > 16) digits = 16;
    while (n < digits) reversed[n++] = '0';
    for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    out[n] = '\0';
}

void Signal_FormatDecimal(std::uint64_t value, char* out) {
    char reversed[20];
    int n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    out[n] = '\0';
}

void Process_ExitNow(int status) { ::_exit(status); }

int Process_GetId() { return static_cast<int>(::getpid()); }

bool Process_DebuggerAttached() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            tracer = std::strtol(line + 10, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return tracer != 0;
}

void Process_DebugBreak() { ::raise(SIGTRAP); }

std::int64_t Process_GetPrivateBytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    std::int64_t kilobytes = -1;
    while (std::fgets(line, sizeof(line), status)) {
        long long value = 0;
        if (std::sscanf(line, "RssAnon: %lld kB", &value) == 1) {
            kilobytes = value;
            break;
        }
    }
    std::fclose(status);
    return kilobytes < 0 ? -1 : kilobytes * 1024;
}

bool Process_StartDetached(const char* program, const char* const* argv) {
    pid_t child = 0;
    // posix_spawnp takes the vector as non-const for historical reasons; it does not write it.
    if (posix_spawnp(&child, program, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace platform
