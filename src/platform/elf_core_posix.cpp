// The ELF core file of a crash dump, as the kernel and gdb's gcore write it: a PT_NOTE with the
// threads' registers (the crashing thread first), the process, its signal, auxiliary vector and
// mapped files, then a PT_LOAD per segment of memory.
#include "crash_dump_internal.h"

#if defined(__x86_64__)

#include <elf.h>
#include <signal.h>
#include <sys/procfs.h>

namespace platform::crash_dump_detail {

namespace {

// Appends one note: header, name, contents, the last two each padded to 4 bytes. "CORE" with 10
// bytes of contents takes 12 + 8 + 12 = 32 bytes. A note that does not fit is left out whole and
// noteUsed stays, so the buffer remains a run of complete notes.
void AddNote(SArena& a, const char* name, std::uint32_t type, const void* desc, std::size_t size) {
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
    // One read may return less than asked, so this goes on until the end, an error or a full
    // buffer. A longer file is cut at size, and no terminating zero is added.
    while (used < size) {
        long n = SysRead(fd, static_cast<char*>(out) + used, size - used);
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    SysClose(fd);
    return used;
}

// Works on a copy of the shared fields and fills in what belongs to the thread. pr_fpvalid
// announces the NT_FPREGSET note that WriteCore adds later for the same thread.
void AddStatusNote(SArena& a, const SThreadState& t, const elf_prstatus& common) {
    elf_prstatus status = common;
    status.pr_pid = t.tid;
    std::memcpy(&status.pr_reg, &t.regs, sizeof(t.regs));
    status.pr_fpvalid = 1;
    AddNote(a, "CORE", NT_PRSTATUS, &status, sizeof(status));
}

// Both texts are read one byte short of their field, so the zeros of the initialiser still end
// them.
void AddProcessNotes(SArena& a) {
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
    // Zero bytes separate the arguments in cmdline; they become spaces, except the last byte read.
    // "game" and "-w" fill 8 bytes: index 4 turns into a space, index 7 stays zero, giving "game
    // -w".
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (process.pr_psargs[i] == '\0') process.pr_psargs[i] = ' ';
    }
    AddNote(a, "CORE", NT_PRPSINFO, &process, sizeof(process));
}

// The full siginfo carries details such as the fault address; without one, the note holds just the
// signal number.
void AddSignalNote(SArena& a) {
    siginfo_t info{};
    if (a.info->signalInfo) std::memcpy(&info, a.info->signalInfo, sizeof(info));
    else info.si_signo = a.info->signal;
    AddNote(a, "CORE", NT_SIGINFO, &info, sizeof(info));
}

// Debuggers use the vector to find where the program was loaded. When it cannot be read, the note
// is left out rather than written empty.
void AddAuxvNote(SArena& a) {
    char path[64];
    ProcPath(path, a.pid, "/auxv");
    // Read into the line buffer, which is free by now.
    std::size_t n = ReadSmallFile(path, a.readBuffer, kReadBuffer);
    if (n > 0) AddNote(a, "CORE", NT_AUXV, a.readBuffer, n);
}

// NT_FILE: the count and page size, then (start, end, offset in pages) per mapped file, then
// their paths; built in place at the end of the note buffer.
void AddFileNote(SArena& a) {
    // The first pass measures and the second fills in, so both must skip the same mappings. Two
    // paths of 10 and 12 characters give 16 + 2 * 24 + 11 + 13 = 88 bytes.
    std::size_t count = 0, textSize = 0;
    for (std::size_t i = 0; i < a.mapCount; ++i) {
        if (!IsModulePath(a.paths + a.maps[i].path)) continue;
        ++count;
        textSize += std::strlen(a.paths + a.maps[i].path) + 1;
    }
    std::size_t size = 16 + count * 24 + textSize;
    // The 8 is "CORE" with its zero, 5 bytes, padded to a multiple of 4.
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
    // The paths begin right after the last entry. A path has no index of its own: the nth text
    // belongs to the nth entry, so both pointers must advance together.
    char* text = reinterpret_cast<char*>(desc + 16 + count * 24);
    for (std::size_t i = 0; i < a.mapCount; ++i) {
        const SMapping& m = a.maps[i];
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

// Writes size bytes of our memory at address to the file at offset; what cannot be read is
// left as a hole (zeros).
void WriteRange(int fd, std::uint64_t address, std::uint64_t size, std::uint64_t offset) {
    // The address goes to the kernel as it is: for unreadable memory the call fails, where
    // touching it here would raise another fault.
    while (size > 0) {
        long n = Sys(::syscall(SYS_pwrite64, fd, address, size, offset));
        if (n == -EINTR) continue;
        if (n <= 0) {
            // Part of it is unreadable: page by page, skipping what fails.
            for (std::uint64_t p = 0; p < size; p += kPage) {
                // The last part may be shorter than a page. Address and file offset move by the
                // same p, so a skipped page does not shift those after it.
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
void WriteSegment(SArena& a, int pagemap, const SSegment& s, std::uint64_t offset) {
    constexpr std::uint64_t kPagesPerRead = 512;
    std::uint64_t entries[kPagesPerRead];
    // Relies on start and end lying on page boundaries, since each round advances by whole pages.
    for (std::uint64_t at = s.start; at < s.end;) {
        std::uint64_t pages = (s.end - at) / kPage;
        if (pages > kPagesPerRead) pages = kPagesPerRead;
        std::uint64_t chunk = pages * kPage;
        // Pagemap holds 8 bytes per virtual page, indexed by page number: with 4 KiB pages,
        // address 0x7000 is entry 7, at byte 56. A file-backed segment, a missing pagemap or a
        // short read leaves known false, and the whole chunk is written.
        bool known = s.anonymous && pagemap >= 0 &&
                     Sys(::syscall(SYS_pread64, pagemap, entries, pages * 8, (at / kPage) * 8)) ==
                         static_cast<long>(pages * 8);
        if (!known) {
            WriteRange(a.fd, at, chunk, offset + (at - s.start));
        } else {
            // Bit 63 marks a page in memory, bit 62 one swapped out.
            constexpr std::uint64_t kPresentOrSwapped = (1ull << 63) | (1ull << 62);
            for (std::uint64_t i = 0; i < pages;) {
                if (!(entries[i] & kPresentOrSwapped)) {
                    ++i;
                    continue;
                }
                // Neighbouring pages go out in one call: with entries 0, 1 and 4 set, two pages
                // are written at 0 and one at 4.
                std::uint64_t run = i;
                while (run < pages && (entries[run] & kPresentOrSwapped)) ++run;
                WriteRange(a.fd, at + i * kPage, (run - i) * kPage, offset + (at - s.start) + i * kPage);
                i = run;
            }
        }
        at += chunk;
    }
}

// Writes at a given offset until done. Unlike WriteRange it reports failure, because a debugger
// cannot do without the headers and notes that go through it.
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

}  // namespace

// Builds the notes in memory first, because their size decides where the memory contents start.
// Then the ELF header, the program headers, the notes and the segments go out, each at its
// computed offset. Returns 0, or an error number when a header or the notes cannot be written.
int WriteCore(SArena& a) {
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
        const SThreadState& t = a.threads[i];
        if (!t.haveRegisters) continue;
        elf_prstatus status = common;
        // Entry 0 is the crashing thread; the others must not appear to have received the signal.
        if (i > 0) {
            status.pr_cursig = 0;
            status.pr_info.si_signo = 0;
        }
        AddStatusNote(a, t, status);
        // The notes about the whole process are written once, between the first thread's general
        // and floating-point registers.
        if (first) {
            AddProcessNotes(a);
            AddSignalNote(a);
            AddAuxvNote(a);
            AddFileNote(a);
            first = false;
        }
        AddNote(a, "CORE", NT_FPREGSET, &t.fp, sizeof(t.fp));
    }

    // One header for the notes and one per segment. e_phnum has 16 bits and PN_XNUM (0xffff) is
    // reserved to mean that the count is stored elsewhere, so at most 65534 headers are written
    // and segments beyond 65533 are dropped.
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

    // With 2 segments there are 3 headers, so the notes start at 64 + 3 * 56 = 232. If they take
    // 5000 bytes they end at 5232, and with 4 KiB pages the memory starts at 8192.
    std::uint64_t notesAt = sizeof(Elf64_Ehdr) + phnum * sizeof(Elf64_Phdr);
    std::uint64_t dataAt = PageUp(notesAt + a.noteUsed);
    Elf64_Phdr note{};
    note.p_type = PT_NOTE;
    note.p_offset = notesAt;
    note.p_filesz = a.noteUsed;
    note.p_align = 4;
    if (!WriteAll(a.fd, &note, sizeof(note), sizeof(Elf64_Ehdr))) return EIO;
    std::uint64_t offset = dataAt;
    // The bound is phnum, not segmentCount, so that a capped header count and the data written
    // below agree.
    for (std::size_t i = 0; i + 1 < phnum; ++i) {
        const SSegment& s = a.segments[i];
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
    // Must visit the segments in the same order and with the same sizes as the header loop, or the
    // contents would not lie at their p_offset.
    for (std::size_t i = 0; i + 1 < phnum; ++i) {
        const SSegment& s = a.segments[i];
        WriteSegment(a, pagemap, s, offset);
        offset += s.end - s.start;
    }
    if (pagemap >= 0) SysClose(pagemap);
    // Holes at the very end still count as file contents.
    ::syscall(SYS_ftruncate, a.fd, offset);
    return 0;
}

}  // namespace platform::crash_dump_detail

#endif
