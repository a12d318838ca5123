// The ELF core writer behind crash dumps. The crashing thread reads its mappings and decides
// what memory goes in; a helper process that shares the memory (a thread may not trace threads
// of its own process) stops every other thread with ptrace, reads their registers and writes
// the file while they stand still, then lets them go. Only system calls through syscall(2):
// no allocation, no lock, and no library wrapper that a sanitizer checks the dumped memory in.
#include "zarnith/platform/crash_dump.h"

#include <asm/prctl.h>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/procfs.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "zarnith/platform/process.h"

namespace platform {

#if defined(__x86_64__)

namespace {

constexpr std::uint64_t kPage = 4096;
constexpr std::size_t kMaxMappings = 16384;
constexpr std::size_t kPathPool = 1024 * 1024;
constexpr std::size_t kMaxThreads = 1024;
constexpr std::size_t kMaxSegments = 16384;
constexpr std::size_t kReadBuffer = 64 * 1024;
constexpr std::size_t kNoteBuffer = 4 * 1024 * 1024;
constexpr std::size_t kHelperStack = 256 * 1024;
// How long the helper may take before the kernel ends it (a thread that never stops, say).
constexpr long kHelperSeconds = 20;

struct Mapping {
    std::uint64_t start, end, offset;
    std::uint64_t residentKb;  // smaps' Rss (full dumps only)
    std::uint32_t path;        // into the path pool; 0 is the empty text
    bool read, write, exec, shared;
    bool reservedOnly;  // smaps' "nr" flag: no swap reserved, as for sanitizer shadow memory
    bool dump;          // its whole range goes into the dump
};

struct Segment {
    std::uint64_t start, end;
    std::uint32_t flags;
    bool anonymous;  // no file behind it: pages never touched are zeros and stay holes
};

struct ThreadState {
    int tid;
    bool stopped;        // under our trace: detach it afterwards
    bool haveRegisters;  // the registers below were read
    int pendingSignal;   // a signal the stop caught, handed back on detach
    user_regs_struct regs;
    user_fpregs_struct fp;
};

// Everything the dump writer uses at crash time, reserved once.
struct Arena {
    Mapping maps[kMaxMappings];
    std::size_t mapCount;
    char paths[kPathPool];  // texts of the mappings' paths, each ending in a zero
    std::size_t pathUsed;
    ThreadState threads[kMaxThreads];
    std::size_t threadCount;
    Segment segments[kMaxSegments];
    std::size_t segmentCount;
    char readBuffer[kReadBuffer + 1];
    unsigned char notes[kNoteBuffer];
    std::size_t noteUsed;
    // The crash the helper works on.
    int pid, crashTid, fd, releaseFd;
    const CrashInfo* info;
    std::uint64_t crashFsBase;
    int result;  // errno of the helper's failure, 0 when the file was written
    alignas(16) unsigned char helperStack[kHelperStack];
};

Arena* g_arena = nullptr;

// Found when the memory is reserved: the executable's dynamic section, where the debugger finds
// the loader's list of libraries.
std::uint64_t g_dynamicStart = 0, g_dynamicEnd = 0;

long Sys(long result) { return result < 0 ? -errno : result; }
int SysOpen(const char* path, int flags, int mode = 0) {
    return static_cast<int>(Sys(::syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, mode)));
}
void SysClose(int fd) { ::syscall(SYS_close, fd); }
long SysRead(int fd, void* buffer, std::size_t size) {
    for (;;) {
        long n = Sys(::syscall(SYS_read, fd, buffer, size));
        if (n != -EINTR) return n;
    }
}

// Copies from our own address space, failing instead of faulting on memory that is gone.
bool SafeRead(std::uint64_t address, void* out, std::size_t size) {
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return ::syscall(SYS_process_vm_readv, ::syscall(SYS_getpid), &local, 1, &remote, 1, 0) ==
           static_cast<long>(size);
}

std::uint64_t PageDown(std::uint64_t a) { return a & ~(kPage - 1); }
std::uint64_t PageUp(std::uint64_t a) { return (a + kPage - 1) & ~(kPage - 1); }

char* AppendNumber(char* out, std::uint64_t value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) *out++ = digits[--n];
    *out = '\0';
    return out;
}

// "/proc/<pid><tail>" into out (64 bytes).
void ProcPath(char* out, int pid, const char* tail) {
    std::memcpy(out, "/proc/", 6);
    char* end = AppendNumber(out + 6, static_cast<std::uint64_t>(pid));
    std::size_t n = std::strlen(tail);
    std::memcpy(end, tail, n + 1);
}

// Reads a text file line by line through the arena's buffer; over-long lines are skipped.
struct LineReader {
    int fd;
    char* buffer;
    std::size_t start = 0, end = 0;
    bool eof = false, skipping = false;

    char* Next() {
        for (;;) {
            char* from = buffer + start;
            char* newline = static_cast<char*>(std::memchr(from, '\n', end - start));
            if (newline) {
                *newline = '\0';
                start = static_cast<std::size_t>(newline - buffer) + 1;
                if (skipping) {
                    skipping = false;
                    continue;
                }
                return from;
            }
            if (eof) {
                if (start == end || skipping) return nullptr;
                buffer[end] = '\0';
                start = end;
                return from;
            }
            std::memmove(buffer, from, end - start);
            end -= start;
            start = 0;
            if (end == kReadBuffer) {
                end = 0;
                skipping = true;
            }
            long n = SysRead(fd, buffer + end, kReadBuffer - end);
            if (n <= 0) eof = true;
            else end += static_cast<std::size_t>(n);
        }
    }
};

bool ParseHex(const char*& p, std::uint64_t* out) {
    std::uint64_t v = 0;
    const char* begin = p;
    for (;; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') v = v * 16 + static_cast<std::uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<std::uint64_t>(c - 'a' + 10);
        else break;
    }
    *out = v;
    return p != begin;
}

std::uint64_t ParseDecimal(const char* p) {
    while (*p == ' ') ++p;
    std::uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    return v;
}

void SkipBlanks(const char*& p) {
    while (*p == ' ' || *p == '\t') ++p;
}
void SkipWord(const char*& p) {
    while (*p && *p != ' ' && *p != '\t') ++p;
}

// Stores a path; the same text as the mapping before it shares its copy.
std::uint32_t StorePath(Arena& a, const char* path) {
    if (!*path) return 0;
    if (a.mapCount > 0) {
        std::uint32_t previous = a.maps[a.mapCount - 1].path;
        if (previous && std::strcmp(a.paths + previous, path) == 0) return previous;
    }
    std::size_t n = std::strlen(path) + 1;
    if (a.pathUsed + n > kPathPool) return 0;
    std::memcpy(a.paths + a.pathUsed, path, n);
    std::uint32_t at = static_cast<std::uint32_t>(a.pathUsed);
    a.pathUsed += n;
    return at;
}

// A line of /proc/<pid>/maps (or a mapping's first line in smaps).
bool ParseMapping(Arena& a, const char* line) {
    const char* p = line;
    Mapping m{};
    if (!ParseHex(p, &m.start) || *p++ != '-' || !ParseHex(p, &m.end) || *p++ != ' ') return false;
    if (std::strlen(p) < 5) return false;
    m.read = p[0] == 'r';
    m.write = p[1] == 'w';
    m.exec = p[2] == 'x';
    m.shared = p[3] == 's';
    p += 4;
    SkipBlanks(p);
    ParseHex(p, &m.offset);
    SkipBlanks(p);
    SkipWord(p);  // device
    SkipBlanks(p);
    SkipWord(p);  // inode
    SkipBlanks(p);
    if (a.mapCount == kMaxMappings) return true;
    m.path = StorePath(a, p);
    a.maps[a.mapCount++] = m;
    return true;
}

bool ReadMappings(Arena& a, bool withResidency) {
    a.mapCount = 0;
    a.pathUsed = 1;
    a.paths[0] = '\0';
    int fd = SysOpen(withResidency ? "/proc/self/smaps" : "/proc/self/maps", O_RDONLY);
    if (fd < 0) return false;
    LineReader reader{fd, a.readBuffer};
    while (char* line = reader.Next()) {
        if (!withResidency) {
            ParseMapping(a, line);
            continue;
        }
        // smaps: a mapping's line, then "Key: value" lines that belong to it.
        const char* colon = std::strchr(line, ':');
        const char* blank = std::strchr(line, ' ');
        bool field = colon && (!blank || colon < blank);
        if (!field) {
            ParseMapping(a, line);
            continue;
        }
        if (a.mapCount == 0) continue;
        Mapping& m = a.maps[a.mapCount - 1];
        if (std::strncmp(line, "Rss:", 4) == 0) m.residentKb = ParseDecimal(line + 4);
        else if (std::strncmp(line, "VmFlags:", 8) == 0) {
            for (const char* f = line + 8; *f; ++f) {
                if (f[0] == 'n' && f[1] == 'r' && (f[2] == ' ' || f[2] == '\0') && f[-1] == ' ') m.reservedOnly = true;
            }
        }
    }
    SysClose(fd);
    return a.mapCount > 0;
}

std::uint32_t SegmentFlags(const Mapping& m) {
    return (m.read ? PF_R : 0u) | (m.write ? PF_W : 0u) | (m.exec ? PF_X : 0u);
}

const Mapping* FindMapping(const Arena& a, std::uint64_t address) {
    for (std::size_t i = 0; i < a.mapCount; ++i) {
        if (address >= a.maps[i].start && address < a.maps[i].end) return &a.maps[i];
    }
    return nullptr;
}

bool IsModulePath(const char* path) { return path[0] == '/'; }

// Adds the part of [start, end) that lies in readable mappings, in whole pages.
void AddRange(Arena& a, std::uint64_t start, std::uint64_t end) {
    start = PageDown(start);
    end = PageUp(end);
    for (std::size_t i = 0; i < a.mapCount && start < end; ++i) {
        const Mapping& m = a.maps[i];
        if (!m.read || m.end <= start || m.start >= end) continue;
        if (a.segmentCount == kMaxSegments) return;
        std::uint64_t from = start > m.start ? start : m.start;
        std::uint64_t to = end < m.end ? end : m.end;
        a.segments[a.segmentCount++] = {from, to, SegmentFlags(m), !IsModulePath(a.paths + m.path)};
    }
}

// The loader's list of libraries: its head in the loader's data, each entry and its name. The
// debugger needs them to find the libraries, so they go in whatever else is left out.
void AddLibraryList(Arena& a) {
    if (g_dynamicEnd > g_dynamicStart) AddRange(a, g_dynamicStart, g_dynamicEnd);
    std::uint64_t head = reinterpret_cast<std::uint64_t>(&_r_debug);
    AddRange(a, head, head + sizeof(r_debug));
    r_debug debug;
    if (!SafeRead(head, &debug, sizeof(debug))) return;
    std::uint64_t entry = reinterpret_cast<std::uint64_t>(debug.r_map);
    for (int n = 0; entry && n < 4096; ++n) {
        link_map node;
        if (!SafeRead(entry, &node, sizeof(node))) return;
        AddRange(a, entry, entry + sizeof(node));
        // Names are short paths; the pages of their first bytes hold them.
        std::uint64_t name = reinterpret_cast<std::uint64_t>(node.l_name);
        if (name) AddRange(a, name, name + 256);
        entry = reinterpret_cast<std::uint64_t>(node.l_next);
    }
}

// Decides which mappings are dumped whole: module data the caller keeps (with the anonymous
// part that follows a module's data, its zero-filled variables), the vDSO and, for full dumps,
// private read-write memory that holds pages.
void ChooseMappings(Arena& a, const CrashDumpRequest& request) {
    for (std::size_t i = 0; i < a.mapCount; ++i) {
        Mapping& m = a.maps[i];
        const char* path = a.paths + m.path;
        if (std::strcmp(path, "[vdso]") == 0 && m.read) m.dump = true;
        if (!m.read || !m.write || m.shared || !IsModulePath(path)) continue;
        // One question per module: the first of its writable mappings asks, the others follow.
        bool asked = false, keep = false;
        for (std::size_t j = 0; j < i; ++j) {
            const Mapping& o = a.maps[j];
            if (o.read && o.write && !o.shared && std::strcmp(a.paths + o.path, path) == 0) {
                asked = true;
                keep = o.dump;
                break;
            }
        }
        if (!asked) keep = request.keepModuleData && request.keepModuleData(path, request.user);
        m.dump = keep;
        if (keep && i + 1 < a.mapCount) {
            Mapping& next = a.maps[i + 1];
            if (next.path == 0 && next.start == m.end && next.read && next.write && !next.shared) next.dump = true;
        }
    }
    if (!request.full) return;
    for (std::size_t i = 0; i < a.mapCount; ++i) {
        Mapping& m = a.maps[i];
        if (!m.read || !m.write || m.shared || m.residentKb == 0) continue;
        // A module's own data follows the module rule above.
        if (IsModulePath(a.paths + m.path)) continue;
        // Reserved address space (a sanitizer's shadow, say) is mostly untouched and may span
        // terabytes: only what holds pages is worth its size.
        if (m.reservedOnly && (m.end - m.start) / 1024 > 16 * m.residentKb) continue;
        m.dump = true;
    }
}

void SortAndMergeSegments(Arena& a) {
    Segment* s = a.segments;
    std::size_t n = a.segmentCount;
    for (std::size_t i = 1; i < n; ++i) {
        Segment key = s[i];
        std::size_t j = i;
        while (j > 0 && s[j - 1].start > key.start) {
            s[j] = s[j - 1];
            --j;
        }
        s[j] = key;
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (out > 0 && s[i].start < s[out - 1].end) {
            if (s[i].end > s[out - 1].end) s[out - 1].end = s[i].end;
            s[out - 1].flags |= s[i].flags;
            s[out - 1].anonymous = s[out - 1].anonymous && s[i].anonymous;
            continue;
        }
        s[out++] = s[i];
    }
    a.segmentCount = out;
}

// Notes --------------------------------------------------------------------------------------

void AddNote(Arena& a, const char* name, std::uint32_t type, const void* desc, std::size_t size) {
    std::size_t nameSize = std::strlen(name) + 1;
    std::size_t need = sizeof(Elf64_Nhdr) + ((nameSize + 3) & ~std::size_t{3}) + ((size + 3) & ~std::size_t{3});
    if (a.noteUsed + need > kNoteBuffer) return;
    unsigned char* at = a.notes + a.noteUsed;
    std::memset(at, 0, need);
    Elf64_Nhdr header{static_cast<Elf64_Word>(nameSize), static_cast<Elf64_Word>(size), type};
    std::memcpy(at, &header, sizeof(header));
    at += sizeof(header);
    std::memcpy(at, name, nameSize);
    at += (nameSize + 3) & ~std::size_t{3};
    std::memcpy(at, desc, size);
    a.noteUsed += need;
}

// Reads a small /proc file whole into out; returns its size (0 on failure).
std::size_t ReadSmallFile(const char* path, void* out, std::size_t size) {
    int fd = SysOpen(path, O_RDONLY);
    if (fd < 0) return 0;
    std::size_t used = 0;
    while (used < size) {
        long n = SysRead(fd, static_cast<char*>(out) + used, size - used);
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    SysClose(fd);
    return used;
}

void AddStatusNote(Arena& a, const ThreadState& t, const elf_prstatus& common) {
    elf_prstatus status = common;
    status.pr_pid = t.tid;
    std::memcpy(&status.pr_reg, &t.regs, sizeof(t.regs));
    status.pr_fpvalid = 1;
    AddNote(a, "CORE", NT_PRSTATUS, &status, sizeof(status));
}

void AddProcessNotes(Arena& a) {
    elf_prpsinfo process{};
    process.pr_sname = 'R';
    process.pr_pid = a.pid;
    process.pr_ppid = static_cast<int>(::syscall(SYS_getppid));
    process.pr_pgrp = static_cast<int>(::syscall(SYS_getpgid, 0));
    process.pr_sid = static_cast<int>(::syscall(SYS_getsid, 0));
    process.pr_uid = static_cast<unsigned>(::syscall(SYS_getuid));
    process.pr_gid = static_cast<unsigned>(::syscall(SYS_getgid));
    char path[64];
    ProcPath(path, a.pid, "/comm");
    std::size_t n = ReadSmallFile(path, process.pr_fname, sizeof(process.pr_fname) - 1);
    if (n > 0 && process.pr_fname[n - 1] == '\n') process.pr_fname[n - 1] = '\0';
    ProcPath(path, a.pid, "/cmdline");
    n = ReadSmallFile(path, process.pr_psargs, sizeof(process.pr_psargs) - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (process.pr_psargs[i] == '\0') process.pr_psargs[i] = ' ';
    }
    AddNote(a, "CORE", NT_PRPSINFO, &process, sizeof(process));
}

void AddSignalNote(Arena& a) {
    siginfo_t info{};
    if (a.info->signalInfo) std::memcpy(&info, a.info->signalInfo, sizeof(info));
    else info.si_signo = a.info->signal;
    AddNote(a, "CORE", NT_SIGINFO, &info, sizeof(info));
}

void AddAuxvNote(Arena& a) {
    char path[64];
    ProcPath(path, a.pid, "/auxv");
    // Read into the line buffer, which is free by now.
    std::size_t n = ReadSmallFile(path, a.readBuffer, kReadBuffer);
    if (n > 0) AddNote(a, "CORE", NT_AUXV, a.readBuffer, n);
}

// NT_FILE: the count and page size, then (start, end, offset in pages) per mapped file, then
// their paths; built in place at the end of the note buffer.
void AddFileNote(Arena& a) {
    std::size_t count = 0, textSize = 0;
    for (std::size_t i = 0; i < a.mapCount; ++i) {
        if (!IsModulePath(a.paths + a.maps[i].path)) continue;
        ++count;
        textSize += std::strlen(a.paths + a.maps[i].path) + 1;
    }
    std::size_t size = 16 + count * 24 + textSize;
    std::size_t need = sizeof(Elf64_Nhdr) + 8 + ((size + 3) & ~std::size_t{3});
    if (a.noteUsed + need > kNoteBuffer) return;
    unsigned char* at = a.notes + a.noteUsed;
    std::memset(at, 0, need);
    Elf64_Nhdr header{5, static_cast<Elf64_Word>(size), NT_FILE};
    std::memcpy(at, &header, sizeof(header));
    std::memcpy(at + sizeof(header), "CORE", 5);
    unsigned char* desc = at + sizeof(header) + 8;
    std::uint64_t words[3] = {count, kPage, 0};
    std::memcpy(desc, words, 16);
    unsigned char* entry = desc + 16;
    char* text = reinterpret_cast<char*>(desc + 16 + count * 24);
    for (std::size_t i = 0; i < a.mapCount; ++i) {
        const Mapping& m = a.maps[i];
        const char* path = a.paths + m.path;
        if (!IsModulePath(path)) continue;
        std::uint64_t e[3] = {m.start, m.end, m.offset / kPage};
        std::memcpy(entry, e, 24);
        entry += 24;
        std::size_t n = std::strlen(path) + 1;
        std::memcpy(text, path, n);
        text += n;
    }
    a.noteUsed += need;
}

// The registers of the crashing thread as the fault left them.
void RegistersFromContext(const ucontext_t* uc, std::uint64_t fsBase, ThreadState* t) {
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

// Helper process ---------------------------------------------------------------------------

void StopThread(ThreadState& t) {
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

void ListThreads(Arena& a) {
    a.threadCount = 0;
    ThreadState& crashed = a.threads[a.threadCount++];
    crashed = ThreadState{};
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
            ThreadState& t = a.threads[a.threadCount++];
            t = ThreadState{};
            t.tid = tid;
        }
    }
    SysClose(fd);
}

// Writes size bytes of our memory at address to the file at offset; what cannot be read is
// left as a hole (zeros).
void WriteRange(int fd, std::uint64_t address, std::uint64_t size, std::uint64_t offset) {
    while (size > 0) {
        long n = Sys(::syscall(SYS_pwrite64, fd, address, size, offset));
        if (n == -EINTR) continue;
        if (n <= 0) {
            // Part of it is unreadable: page by page, skipping what fails.
            for (std::uint64_t p = 0; p < size; p += kPage) {
                std::uint64_t part = size - p < kPage ? size - p : kPage;
                ::syscall(SYS_pwrite64, fd, address + p, part, offset + p);
            }
            return;
        }
        address += static_cast<std::uint64_t>(n);
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::uint64_t>(n);
    }
}

// Writes a segment. Anonymous memory is written only where pages exist (in memory or swapped
// out, by /proc/<pid>/pagemap): the rest reads as zeros, which the file's holes give as well.
void WriteSegment(Arena& a, int pagemap, const Segment& s, std::uint64_t offset) {
    constexpr std::uint64_t kPagesPerRead = 512;
    std::uint64_t entries[kPagesPerRead];
    for (std::uint64_t at = s.start; at < s.end;) {
        std::uint64_t pages = (s.end - at) / kPage;
        if (pages > kPagesPerRead) pages = kPagesPerRead;
        std::uint64_t chunk = pages * kPage;
        bool known = s.anonymous && pagemap >= 0 &&
                     Sys(::syscall(SYS_pread64, pagemap, entries, pages * 8, (at / kPage) * 8)) ==
                         static_cast<long>(pages * 8);
        if (!known) {
            WriteRange(a.fd, at, chunk, offset + (at - s.start));
        } else {
            constexpr std::uint64_t kPresentOrSwapped = (1ull << 63) | (1ull << 62);
            for (std::uint64_t i = 0; i < pages;) {
                if (!(entries[i] & kPresentOrSwapped)) {
                    ++i;
                    continue;
                }
                std::uint64_t run = i;
                while (run < pages && (entries[run] & kPresentOrSwapped)) ++run;
                WriteRange(a.fd, at + i * kPage, (run - i) * kPage, offset + (at - s.start) + i * kPage);
                i = run;
            }
        }
        at += chunk;
    }
}

bool WriteAll(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        long n = Sys(::syscall(SYS_pwrite64, fd, p, size, offset));
        if (n == -EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

int WriteCore(Arena& a) {
    // The notes: the crashing thread first (the debugger's current thread), its process and
    // signal notes with it, then the other threads.
    a.noteUsed = 0;
    elf_prstatus common{};
    common.pr_info.si_signo = a.info->signal;
    common.pr_cursig = static_cast<short>(a.info->signal);
    common.pr_ppid = static_cast<int>(::syscall(SYS_getppid));
    common.pr_pgrp = static_cast<int>(::syscall(SYS_getpgid, 0));
    common.pr_sid = static_cast<int>(::syscall(SYS_getsid, 0));
    bool first = true;
    for (std::size_t i = 0; i < a.threadCount; ++i) {
        const ThreadState& t = a.threads[i];
        if (!t.haveRegisters) continue;
        elf_prstatus status = common;
        if (i > 0) {
            status.pr_cursig = 0;
            status.pr_info.si_signo = 0;
        }
        AddStatusNote(a, t, status);
        if (first) {
            AddProcessNotes(a);
            AddSignalNote(a);
            AddAuxvNote(a);
            AddFileNote(a);
            first = false;
        }
        AddNote(a, "CORE", NT_FPREGSET, &t.fp, sizeof(t.fp));
    }

    std::size_t phnum = 1 + a.segmentCount;
    if (phnum >= PN_XNUM) phnum = PN_XNUM - 1;
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_ident[EI_OSABI] = ELFOSABI_NONE;
    header.e_type = ET_CORE;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = static_cast<Elf64_Half>(phnum);
    if (!WriteAll(a.fd, &header, sizeof(header), 0)) return errno ? errno : EIO;

    std::uint64_t notesAt = sizeof(Elf64_Ehdr) + phnum * sizeof(Elf64_Phdr);
    std::uint64_t dataAt = PageUp(notesAt + a.noteUsed);
    Elf64_Phdr note{};
    note.p_type = PT_NOTE;
    note.p_offset = notesAt;
    note.p_filesz = a.noteUsed;
    note.p_align = 4;
    if (!WriteAll(a.fd, &note, sizeof(note), sizeof(Elf64_Ehdr))) return EIO;
    std::uint64_t offset = dataAt;
    for (std::size_t i = 0; i + 1 < phnum; ++i) {
        const Segment& s = a.segments[i];
        Elf64_Phdr load{};
        load.p_type = PT_LOAD;
        load.p_flags = s.flags;
        load.p_offset = offset;
        load.p_vaddr = s.start;
        load.p_filesz = load.p_memsz = s.end - s.start;
        load.p_align = kPage;
        if (!WriteAll(a.fd, &load, sizeof(load), sizeof(Elf64_Ehdr) + (i + 1) * sizeof(Elf64_Phdr))) return EIO;
        offset += load.p_filesz;
    }
    if (!WriteAll(a.fd, a.notes, a.noteUsed, notesAt)) return EIO;
    char path[64];
    ProcPath(path, a.pid, "/pagemap");
    int pagemap = SysOpen(path, O_RDONLY);
    offset = dataAt;
    for (std::size_t i = 0; i + 1 < phnum; ++i) {
        const Segment& s = a.segments[i];
        WriteSegment(a, pagemap, s, offset);
        offset += s.end - s.start;
    }
    if (pagemap >= 0) SysClose(pagemap);
    // Holes at the very end still count as file contents.
    ::syscall(SYS_ftruncate, a.fd, offset);
    return 0;
}

int HelperMain(void*) {
    Arena& a = *g_arena;
    ::syscall(SYS_alarm, kHelperSeconds);
    // Wait until the crashing thread has allowed us to trace it.
    char go = 0;
    SysRead(a.releaseFd, &go, 1);
    ListThreads(a);
    for (std::size_t i = 1; i < a.threadCount; ++i) StopThread(a.threads[i]);
    // Each stack from its red zone below the stack pointer to the top of its mapping.
    for (std::size_t i = 0; i < a.threadCount; ++i) {
        const ThreadState& t = a.threads[i];
        const Mapping* stack = t.haveRegisters ? FindMapping(a, t.regs.rsp) : nullptr;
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
        ::mmap(nullptr, sizeof(Arena), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) return false;
    g_arena = static_cast<Arena*>(memory);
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
            g_dynamicStart = bias + headers[i].p_vaddr;
            g_dynamicEnd = g_dynamicStart + headers[i].p_memsz;
        }
    }
    return true;
}

int CrashDump_Write(int fd, const CrashInfo& info, const CrashDumpRequest& request) {
    if (!g_arena) return ENOMEM;
    Arena& a = *g_arena;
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
int CrashDump_Write(int, const CrashInfo&, const CrashDumpRequest&) { return ENOSYS; }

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
