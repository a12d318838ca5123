// The process's memory for a crash dump: its mappings read from /proc/self/maps (or smaps, for
// the residency full dumps go by), the choice of what goes in, and the segments of the file.
#include "crash_dump_internal.h"

#if defined(__x86_64__)

#include <elf.h>
#include <link.h>

namespace platform::crash_dump_detail {

namespace {

// Reads a text file line by line through the arena's buffer; over-long lines are skipped.
struct SLineReader {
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

void SkipBlanks(const char*& p) {
    while (*p == ' ' || *p == '\t') ++p;
}
void SkipWord(const char*& p) {
    while (*p && *p != ' ' && *p != '\t') ++p;
}

// Stores a path; the same text as the mapping before it shares its copy.
std::uint32_t StorePath(SArena& a, const char* path) {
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
bool ParseMapping(SArena& a, const char* line) {
    const char* p = line;
    SMapping m{};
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

std::uint32_t SegmentFlags(const SMapping& m) {
    return (m.read ? PF_R : 0u) | (m.write ? PF_W : 0u) | (m.exec ? PF_X : 0u);
}

}  // namespace

bool ReadMappings(SArena& a, bool withResidency) {
    a.mapCount = 0;
    a.pathUsed = 1;
    a.paths[0] = '\0';
    int fd = SysOpen(withResidency ? "/proc/self/smaps" : "/proc/self/maps", O_RDONLY);
    if (fd < 0) return false;
    SLineReader reader{fd, a.readBuffer};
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
        SMapping& m = a.maps[a.mapCount - 1];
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

const SMapping* FindMapping(const SArena& a, std::uint64_t address) {
    for (std::size_t i = 0; i < a.mapCount; ++i) {
        if (address >= a.maps[i].start && address < a.maps[i].end) return &a.maps[i];
    }
    return nullptr;
}

void AddRange(SArena& a, std::uint64_t start, std::uint64_t end) {
    start = PageDown(start);
    end = PageUp(end);
    for (std::size_t i = 0; i < a.mapCount && start < end; ++i) {
        const SMapping& m = a.maps[i];
        if (!m.read || m.end <= start || m.start >= end) continue;
        if (a.segmentCount == kMaxSegments) return;
        std::uint64_t from = start > m.start ? start : m.start;
        std::uint64_t to = end < m.end ? end : m.end;
        a.segments[a.segmentCount++] = {from, to, SegmentFlags(m), !IsModulePath(a.paths + m.path)};
    }
}

// The loader's list of libraries: its head in the loader's data, each entry and its name. The
// debugger needs them to find the libraries, so they go in whatever else is left out.
void AddLibraryList(SArena& a) {
    if (a.dynamicEnd > a.dynamicStart) AddRange(a, a.dynamicStart, a.dynamicEnd);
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
void ChooseMappings(SArena& a, const SCrashDumpRequest& request) {
    for (std::size_t i = 0; i < a.mapCount; ++i) {
        SMapping& m = a.maps[i];
        const char* path = a.paths + m.path;
        if (std::strcmp(path, "[vdso]") == 0 && m.read) m.dump = true;
        if (!m.read || !m.write || m.shared || !IsModulePath(path)) continue;
        // One question per module: the first of its writable mappings asks, the others follow.
        bool asked = false, keep = false;
        for (std::size_t j = 0; j < i; ++j) {
            const SMapping& o = a.maps[j];
            if (o.read && o.write && !o.shared && std::strcmp(a.paths + o.path, path) == 0) {
                asked = true;
                keep = o.dump;
                break;
            }
        }
        if (!asked) keep = request.keepModuleData && request.keepModuleData(path, request.user);
        m.dump = keep;
        if (keep && i + 1 < a.mapCount) {
            SMapping& next = a.maps[i + 1];
            if (next.path == 0 && next.start == m.end && next.read && next.write && !next.shared) next.dump = true;
        }
    }
    if (!request.full) return;
    for (std::size_t i = 0; i < a.mapCount; ++i) {
        SMapping& m = a.maps[i];
        if (!m.read || !m.write || m.shared || m.residentKb == 0) continue;
        // A module's own data follows the module rule above.
        if (IsModulePath(a.paths + m.path)) continue;
        // Reserved address space (a sanitizer's shadow, say) is mostly untouched and may span
        // terabytes: only what holds pages is worth its size.
        if (m.reservedOnly && (m.end - m.start) / 1024 > 16 * m.residentKb) continue;
        m.dump = true;
    }
}

void SortAndMergeSegments(SArena& a) {
    SSegment* s = a.segments;
    std::size_t n = a.segmentCount;
    for (std::size_t i = 1; i < n; ++i) {
        SSegment key = s[i];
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

}  // namespace platform::crash_dump_detail

#endif
