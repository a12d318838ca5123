// The ELF core writer behind crash dumps. The crashing thread reads its mappings and decides
// what memory goes in; a helper process that shares the memory (a thread may not trace threads
// of its own process) stops every other thread with ptrace, reads their registers and writes
// the file while they stand still, then lets them go. Only system calls through syscall(2):
// no allocation, no lock, and no library wrapper that a sanitizer checks the dumped memory in.
#include "zarnith/platform/crash_dump.h"

#include <asm/prctl.h>
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <ucontext.h>

#include "crash_dump_internal.h"

namespace platform {

#if defined(__x86_64__)

namespace {

using namespace crash_dump_detail;

SArena* g_arena = nullptr;

// The registers of the crashing thread as the fault left them.
void RegistersFromContext(const ucontext_t* uc, std::uint64_t fsBase, SThreadState* t) {
    const greg_t* g = uc->uc_mcontext.gregs;
    user_regs_struct& r = t->regs;
    r = user_regs_struct{};
    r.r15 = static_cast<unsigned long long>(g[REG_R15]);
    r.r14 = static_cast<unsigned long long>(g[REG_R14]);
    r.r13 = static_cast<unsigned long long>(g[REG_R13]);
    r.r12 = static_cast<unsigned long long>(g[REG_R12]);
    r.rbp = static_cast<unsigned long long>(g[REG_RBP]);
    r.rbx = static_cast<unsigned long long>(g[REG_RBX]);
    r.r11 = static_cast<unsigned long long>(g[REG_R11]);
    r.r10 = static_cast<unsigned long long>(g[REG_R10]);
    r.r9 = static_cast<unsigned long long>(g[REG_R9]);
    r.r8 = static_cast<unsigned long long>(g[REG_R8]);
    r.rax = static_cast<unsigned long long>(g[REG_RAX]);
    r.rcx = static_cast<unsigned long long>(g[REG_RCX]);
    r.rdx = static_cast<unsigned long long>(g[REG_RDX]);
    r.rsi = static_cast<unsigned long long>(g[REG_RSI]);
    r.rdi = static_cast<unsigned long long>(g[REG_RDI]);
    r.orig_rax = ~0ull;
    r.rip = static_cast<unsigned long long>(g[REG_RIP]);
    r.eflags = static_cast<unsigned long long>(g[REG_EFL]);
    r.rsp = static_cast<unsigned long long>(g[REG_RSP]);
    const auto segments = static_cast<unsigned long long>(g[REG_CSGSFS]);
    r.cs = segments & 0xFFFF;
    r.gs = (segments >> 16) & 0xFFFF;
    r.fs = (segments >> 32) & 0xFFFF;
    unsigned short ss = 0;
    asm volatile("mov %%ss, %0" : "=r"(ss));
    r.ss = ss;
    r.fs_base = fsBase;
    t->fp = user_fpregs_struct{};
    if (uc->uc_mcontext.fpregs) std::memcpy(&t->fp, uc->uc_mcontext.fpregs, sizeof(t->fp));
    t->haveRegisters = true;
}

void StopThread(SThreadState& t) {
    if (::syscall(SYS_ptrace, PTRACE_SEIZE, t.tid, 0, 0) != 0) return;
    t.stopped = true;
    if (::syscall(SYS_ptrace, PTRACE_INTERRUPT, t.tid, 0, 0) != 0) return;
    int status = 0;
    for (;;) {
        long r = Sys(::syscall(SYS_wait4, t.tid, &status, __WALL, nullptr));
        if (r == -EINTR) continue;
        if (r < 0 || !WIFSTOPPED(status)) {
            t.stopped = false;  // gone
            return;
        }
        break;
    }
    // A stop for a signal the thread was about to take rather than for our interruption: the
    // signal is handed back when the thread is let go.
    if ((status >> 16) == 0 && WSTOPSIG(status) != SIGTRAP) t.pendingSignal = WSTOPSIG(status);
    if (::syscall(SYS_ptrace, PTRACE_GETREGS, t.tid, 0, &t.regs) != 0) return;
    if (::syscall(SYS_ptrace, PTRACE_GETFPREGS, t.tid, 0, &t.fp) != 0) t.fp = user_fpregs_struct{};
    t.haveRegisters = true;
}

void ListThreads(SArena& a) {
    a.threadCount = 0;
    SThreadState& crashed = a.threads[a.threadCount++];
    crashed = SThreadState{};
    crashed.tid = a.crashTid;
    if (a.info->context) RegistersFromContext(static_cast<const ucontext_t*>(a.info->context), a.crashFsBase, &crashed);
    char path[64];
    ProcPath(path, a.pid, "/task");
    int fd = SysOpen(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    for (;;) {
        long n = Sys(::syscall(SYS_getdents64, fd, a.readBuffer, kReadBuffer));
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            auto* entry = reinterpret_cast<struct dirent64*>(a.readBuffer + at);
            at += entry->d_reclen;
            int tid = static_cast<int>(ParseDecimal(entry->d_name));
            if (tid <= 0 || tid == a.crashTid || a.threadCount == kMaxThreads) continue;
            SThreadState& t = a.threads[a.threadCount++];
            t = SThreadState{};
            t.tid = tid;
        }
    }
    SysClose(fd);
}

int HelperMain(void*) {
    SArena& a = *g_arena;
    ::syscall(SYS_alarm, kHelperSeconds);
    // Wait until the crashing thread has allowed us to trace it.
    char go = 0;
    SysRead(a.releaseFd, &go, 1);
    ListThreads(a);
    for (std::size_t i = 1; i < a.threadCount; ++i) StopThread(a.threads[i]);
    // Each stack from its red zone below the stack pointer to the top of its mapping; a stack
    // pointer that overflowed into the guard page below still finds the stack above it.
    for (std::size_t i = 0; i < a.threadCount; ++i) {
        const SThreadState& t = a.threads[i];
        if (!t.haveRegisters) continue;
        const SMapping* stack = FindMapping(a, t.regs.rsp);
        if (!stack || !stack->read) stack = FindMapping(a, PageDown(t.regs.rsp) + kPage);
        if (stack) AddRange(a, t.regs.rsp - 128, stack->end);
    }
    SortAndMergeSegments(a);
    a.result = WriteCore(a);
    for (std::size_t i = 1; i < a.threadCount; ++i) {
        if (a.threads[i].stopped) ::syscall(SYS_ptrace, PTRACE_DETACH, a.threads[i].tid, 0, a.threads[i].pendingSignal);
    }
    ::syscall(SYS_exit, 0);
    return 0;
}

}  // namespace

bool CrashDump_Reserve() {
    if (g_arena) return true;
    void* memory =
        ::mmap(nullptr, sizeof(SArena), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) return false;
    g_arena = static_cast<SArena*>(memory);
    SArena& a = *g_arena;
    // The executable's dynamic section, through its program headers.
    const auto* headers = reinterpret_cast<const Elf64_Phdr*>(::getauxval(AT_PHDR));
    std::size_t count = ::getauxval(AT_PHNUM);
    std::uint64_t bias = 0;
    bool haveBias = false;
    for (std::size_t i = 0; headers && i < count; ++i) {
        if (headers[i].p_type == PT_PHDR) {
            bias = reinterpret_cast<std::uint64_t>(headers) - headers[i].p_vaddr;
            haveBias = true;
        }
    }
    for (std::size_t i = 0; haveBias && i < count; ++i) {
        if (headers[i].p_type == PT_DYNAMIC) {
            a.dynamicStart = bias + headers[i].p_vaddr;
            a.dynamicEnd = a.dynamicStart + headers[i].p_memsz;
        }
    }
    return true;
}

int CrashDump_Write(int fd, const SCrashInfo& info, const SCrashDumpRequest& request) {
    if (!g_arena) return ENOMEM;
    SArena& a = *g_arena;
    a.pid = static_cast<int>(::syscall(SYS_getpid));
    a.crashTid = static_cast<int>(::syscall(SYS_gettid));
    a.fd = fd;
    a.info = &info;
    a.result = EIO;
    a.segmentCount = 0;
    a.crashFsBase = 0;
    ::syscall(SYS_arch_prctl, ARCH_GET_FS, &a.crashFsBase);
    if (!ReadMappings(a, request.full)) return errno ? errno : EIO;
    ChooseMappings(a, request);
    for (std::size_t i = 0; i < a.mapCount; ++i) {
        if (a.maps[i].dump) AddRange(a, a.maps[i].start, a.maps[i].end);
    }
    AddLibraryList(a);

    int release[2];
    if (::syscall(SYS_pipe2, release, O_CLOEXEC) != 0) return errno;
    a.releaseFd = release[0];
    // The helper shares memory, descriptors and folder with us, on a stack of its own.
    const int shared = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_UNTRACED | SIGCHLD;
    long helper = ::clone(HelperMain, a.helperStack + kHelperStack, shared, nullptr);
    if (helper < 0) {
        int error = errno;
        SysClose(release[0]);
        SysClose(release[1]);
        return error;
    }
    // Where the kernel restricts tracing to descendants, the helper is named as our tracer.
    ::syscall(SYS_prctl, PR_SET_PTRACER, helper, 0, 0, 0);
    char go = 1;
    ::syscall(SYS_write, release[1], &go, 1);
    int status = 0;
    while (Sys(::syscall(SYS_wait4, helper, &status, __WALL, nullptr)) == -EINTR) {
    }
    SysClose(release[0]);
    SysClose(release[1]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return EINTR;
    return a.result;
}

#else

bool CrashDump_Reserve() { return false; }
int CrashDump_Write(int, const SCrashInfo&, const SCrashDumpRequest&) { return ENOSYS; }

#endif

bool CrashDump_NewUuid(char (&out)[37]) {
    int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/proc/sys/kernel/random/uuid", O_RDONLY | O_CLOEXEC));
    if (fd < 0) return false;
    long n = ::syscall(SYS_read, fd, out, 36);
    ::syscall(SYS_close, fd);
    out[n == 36 ? 36 : 0] = '\0';
    return n == 36;
}

void CrashDump_MakeFolders(const char* folder) {
    char path[4096];
    std::size_t n = std::strlen(folder);
    if (n == 0 || n >= sizeof(path)) return;
    std::memcpy(path, folder, n + 1);
    for (std::size_t i = 1; i <= n; ++i) {
        if (path[i] != '/' && path[i] != '\0') continue;
        char keep = path[i];
        path[i] = '\0';
        ::syscall(SYS_mkdirat, AT_FDCWD, path, 0755);
        path[i] = keep;
    }
}

int CrashDump_CreateFile(const char* path) {
    long fd = ::syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd < 0 ? -errno : static_cast<int>(fd);
}

void CrashDump_CloseFile(int fd) { ::syscall(SYS_close, fd); }

bool CrashDump_FinalPath(int fd, char* out, std::size_t outSize) {
    if (!out || outSize == 0) return false;
    char link[64];
    std::memcpy(link, "/proc/self/fd/", 14);
    AppendNumber(link + 14, static_cast<std::uint64_t>(fd));
    long n = ::syscall(SYS_readlinkat, AT_FDCWD, link, out, outSize - 1);
    if (n <= 0) {
        out[0] = '\0';
        return false;
    }
    out[n] = '\0';
    return true;
}

}  // namespace platform
