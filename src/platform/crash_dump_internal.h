// The crash-dump writer's shared records and helpers: the memory reserved for a crash, and the
// plain system calls every part of the writer makes. Private to src/platform.
#pragma once

#if defined(__x86_64__)

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zarnith/platform/crash_dump.h"
#include "zarnith/platform/process.h"

namespace platform::crash_dump_detail {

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

struct SMapping {
    std::uint64_t start, end, offset;
    std::uint64_t residentKb;  // smaps' Rss (full dumps only)
    std::uint32_t path;        // into the path pool; 0 is the empty text
    bool read, write, exec, shared;
    bool reservedOnly;  // smaps' "nr" flag: no swap reserved, as for sanitizer shadow memory
    bool dump;          // its whole range goes into the dump
};

struct SSegment {
    std::uint64_t start, end;
    std::uint32_t flags;
    bool anonymous;  // no file behind it: pages never touched are zeros and stay holes
};

struct SThreadState {
    int tid;
    bool stopped;        // under our trace: detach it afterwards
    bool haveRegisters;  // the registers below were read
    int pendingSignal;   // a signal the stop caught, handed back on detach
    user_regs_struct regs;
    user_fpregs_struct fp;
};

// Everything the dump writer uses at crash time, reserved once.
struct SArena {
    SMapping maps[kMaxMappings];
    std::size_t mapCount;
    char paths[kPathPool];  // texts of the mappings' paths, each ending in a zero
    std::size_t pathUsed;
    SThreadState threads[kMaxThreads];
    std::size_t threadCount;
    SSegment segments[kMaxSegments];
    std::size_t segmentCount;
    char readBuffer[kReadBuffer + 1];
    unsigned char notes[kNoteBuffer];
    std::size_t noteUsed;
    // The crash the helper works on.
    int pid, crashTid, fd, releaseFd;
    const SCrashInfo* info;
    std::uint64_t crashFsBase;
    int result;  // errno of the helper's failure, 0 when the file was written
    // Found when the memory is reserved: the executable's dynamic section, where the debugger
    // finds the loader's list of libraries.
    std::uint64_t dynamicStart, dynamicEnd;
    alignas(16) unsigned char helperStack[kHelperStack];
};

inline long Sys(long result) { return result < 0 ? -errno : result; }
inline int SysOpen(const char* path, int flags, int mode = 0) {
    return static_cast<int>(Sys(::syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, mode)));
}
inline void SysClose(int fd) { ::syscall(SYS_close, fd); }
inline long SysRead(int fd, void* buffer, std::size_t size) {
    for (;;) {
        long n = Sys(::syscall(SYS_read, fd, buffer, size));
        if (n != -EINTR) return n;
    }
}

// Copies from our own address space, failing instead of faulting on memory that is gone.
inline bool SafeRead(std::uint64_t address, void* out, std::size_t size) {
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    return ::syscall(SYS_process_vm_readv, ::syscall(SYS_getpid), &local, 1, &remote, 1, 0) ==
           static_cast<long>(size);
}

inline std::uint64_t PageDown(std::uint64_t a) { return a & ~(kPage - 1); }
inline std::uint64_t PageUp(std::uint64_t a) { return (a + kPage - 1) & ~(kPage - 1); }

inline char* AppendNumber(char* out, std::uint64_t value) {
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
inline void ProcPath(char* out, int pid, const char* tail) {
    std::memcpy(out, "/proc/", 6);
    char* end = AppendNumber(out + 6, static_cast<std::uint64_t>(pid));
    std::size_t n = std::strlen(tail);
    std::memcpy(end, tail, n + 1);
}

inline std::uint64_t ParseDecimal(const char* p) {
    while (*p == ' ') ++p;
    std::uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    return v;
}

inline bool IsModulePath(const char* path) { return path[0] == '/'; }

// The process's memory (crash_dump_memory_posix.cpp): its mappings from /proc, which of them the
// dump holds, and the segments that the file will carry, in address order.
bool ReadMappings(SArena& a, bool withResidency);
void ChooseMappings(SArena& a, const SCrashDumpRequest& request);
const SMapping* FindMapping(const SArena& a, std::uint64_t address);
// Adds the part of [start, end) that lies in readable mappings, in whole pages.
void AddRange(SArena& a, std::uint64_t start, std::uint64_t end);
void AddLibraryList(SArena& a);
void SortAndMergeSegments(SArena& a);

// The file (elf_core_posix.cpp): header, notes of the threads and the process, and the segments'
// memory. Returns 0 or an errno.
int WriteCore(SArena& a);

}  // namespace platform::crash_dump_detail

#endif
