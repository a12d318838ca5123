/*
 * Turns positions in VM code into source lines, names and text. A code position is matched to a
 * debug entry, whose source position counts UTF-8 code points, not bytes; that count is then
 * searched in a line table built on first use. Builder, search and text extraction share one
 * decoder, so their counts agree even on malformed text. Tables are cached by the source's
 * address, so the text there must not change while it is in use.
 */
#include "zarnith/vm/debug_info.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/vm/vm_buffer.h"

namespace {

// Decodes one UTF-8 code point; malformed bytes count as one code point each.
std::uint32_t DecodeUtf8(const unsigned char** p, const unsigned char* end) {
    const unsigned char* s = *p;
    unsigned c = *s;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // A stray continuation byte or a sequence cut off by the end yields the plain byte value, so
    // scanning still advances by one.
    if (extra == 0 || end - s <= extra) {
        *p = s + 1;
        return c;
    }
    // Keeps the payload bits of the lead byte: 0xE2 0x82 0xAC gives 2, then 2 * 64 + 2 = 130, then
    // 130 * 64 + 44 = 8364, which is U+20AC.
    std::uint32_t cp = c & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            *p = s + 1;
            return c;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    *p = s + extra + 1;
    return cp;
}

void EncodeUtf8(std::uint32_t cp, char* out, int* n) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        *n = 1;
    } else if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        *n = 2;
    } else if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        *n = 3;
    } else {
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
        *n = 4;
    }
}

char* CopyText(const char* s, std::size_t n) {
    char* copy = static_cast<char*>(MEM_ALLOC(n + 1));
    std::memcpy(copy, s, n);
    copy[n] = 0;
    return copy;
}

bool IsWhite(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

SourceLineTable* BuildTable(const char* source) {
    const auto* text = reinterpret_cast<const unsigned char*>(source);
    const std::size_t length = std::strlen(source);
    const unsigned char* end = text + length;

    int newlines = 0;
    for (const unsigned char* p = text; p < end;)
        if (DecodeUtf8(&p, end) == '\n') ++newlines;

    auto* table = static_cast<SourceLineTable*>(MEM_ALLOC(sizeof(SourceLineTable)));
    table->lineCount = newlines + 1;
    table->textLength = static_cast<std::int32_t>(length);
    table->lines = static_cast<SSourceLine*>(MEM_ALLOC(sizeof(SSourceLine) * static_cast<std::size_t>(newlines + 2)));
    int used = 0;
    table->lines[used++] = {0, 1, nullptr};
    int line = 1;
    char* name = nullptr;
    std::int32_t k = 0;
    for (const unsigned char* p = text; p < end;) {
        std::uint32_t cp = DecodeUtf8(&p, end);
        if (cp != '\n') {
            ++k;
            continue;
        }
        // A directive opens the next line after one byte of any value: "\n?#line name number".
        if (end - p >= 7 && std::memcmp(p + 1, "#line ", 6) == 0) {
            const unsigned char* s = p + 7;
            const unsigned char* n0 = s;
            while (s < end && !IsWhite(*s)) ++s;
            // Later entries share this one copy until another directive replaces it, so it must
            // not be freed through one of them.
            name = CopyText(reinterpret_cast<const char*>(n0), static_cast<std::size_t>(s - n0));
            while (s < end && IsWhite(*s)) ++s;
            // The increment below undoes the - 1, so with number 10 the directive's own line is 10
            // and the next one 11.
            line = std::atoi(reinterpret_cast<const char*>(s)) - 1;
        }
        ++line;
        table->lines[used++] = {k, line, name};
        ++k;
    }
    table->lines[used] = {k, line, nullptr};
    return table;
}

// Tables live for the run, so the cache is never destroyed.
std::unordered_map<const char*, SourceLineTable*>& Cache() {
    static auto* cache = new std::unordered_map<const char*, SourceLineTable*>();
    return *cache;
}

}  // namespace

const SourceLineTable* VMDebugInfo_GetSourceLines(const char* source) {
    if (!source) return nullptr;
    auto& cache = Cache();
    auto it = cache.find(source);
    if (it != cache.end()) return it->second;
    SourceLineTable* table = BuildTable(source);
    cache.emplace(source, table);
    return table;
}

// Entries must be in ascending position, since the scan stops at the first one beyond the target:
// with 0, 12 and 20, position 16 finds 12.
const SVMDebugEntry* VMDebugInfo_FindEntry(const VMBuffer* lineTable, int position) {
    if (!lineTable || !lineTable->words) return nullptr;
    const auto* entries = reinterpret_cast<const SVMDebugEntry*>(lineTable->words);
    const int count = lineTable->size / 8;
    const SVMDebugEntry* found = nullptr;
    for (int i = 0; i < count; ++i) {
        if (entries[i].position > position) break;
        found = &entries[i];
    }
    return found;
}

// Returns -1 without an entry or source and for positions at or past the end of the text. A
// newline belongs to the line after it, because BuildTable starts lines at the newline's own
// index.
int VMDebugInfo_GetLine(const SVMDebugEntry* entry, const char* source, char** name) {
    if (!entry || !source) return -1;
    const SourceLineTable* table = VMDebugInfo_GetSourceLines(source);
    const std::int32_t pos = entry->sourcePosition;
    int lo = 0, hi = table->lineCount - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const SSourceLine& l = table->lines[mid];
        if (l.start > pos) {
            hi = mid - 1;
        } else if (table->lines[mid + 1].start <= pos) {
            lo = mid + 1;
        } else {
            // *name gets a copy to release with MEM_FREE and stays untouched when the line has no
            // name, so set it to null first.
            if (name && l.name) *name = CopyText(l.name, std::strlen(l.name));
            return l.line;
        }
    }
    return -1;
}

// The result is a static buffer that the next call overwrites.
const char* VMDebugInfo_GetLineText(const SVMDebugEntry* entry, const char* source) {
    static char buffer[256];
    if (!entry || !source) return "<unknown source line>";
    const auto* text = reinterpret_cast<const unsigned char*>(source);
    const unsigned char* end = text + std::strlen(source);
    std::int32_t count = 0;
    for (const unsigned char* p = text; p < end; ++count) DecodeUtf8(&p, end);
    std::int32_t target = entry->sourcePosition;
    if (target > count) target = count - 1;
    const unsigned char* lineStart = text;
    const unsigned char* p = text;
    for (std::int32_t i = 0; i < target && p < end; ++i)
        if (DecodeUtf8(&p, end) == '\n') lineStart = p;
    int written = 0;
    for (p = lineStart; p < end && written < 255;) {
        std::uint32_t cp = DecodeUtf8(&p, end);
        if (cp == '\n') break;
        char bytes[4];
        int n;
        EncodeUtf8(cp, bytes, &n);
        // Stops before a character that would not fit whole, so the cut at 255 bytes splits no
        // sequence.
        if (written + n > 255) break;
        std::memcpy(buffer + written, bytes, static_cast<std::size_t>(n));
        written += n;
    }
    buffer[written] = 0;
    return buffer;
}
