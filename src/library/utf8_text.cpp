/*
 * Reads, writes, measures, compares and searches zero-terminated UTF-8 text one code point at a
 * time. Decoding rests on Unicode_DecodeUtf8: UTF8_GetChar uses it to move a cursor, UTF8_PeekChar
 * to look without moving. Counting and comparing walk the text with these two.
 */
#include "zarnith/library/utf8_text.h"

#include <cstring>

#include "zarnith/value/unicode_tables.h"

// The cursor moves past the terminator too, so a loop must test for the end before calling, as
// UTF8_Length does; another call after that 0 would read beyond the text.
std::uint32_t UTF8_GetChar(const char** cursor) {
    if (**cursor == 0) {
        ++*cursor;
        return 0;
    }
    std::uint32_t c = 0;
    *cursor = Unicode_DecodeUtf8(*cursor, &c);
    return c;
}

std::uint32_t UTF8_PeekChar(const char* text) {
    std::uint32_t c = 0;
    Unicode_DecodeUtf8(text, &c);
    return c;
}

int UTF8_CharSize(std::uint32_t c) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    return 4;
}

// The caller provides room for up to 4 bytes and adds any terminator itself. 0x20AC takes three
// bytes: 0xE0 | 0x02, 0x80 | 0x02 and 0x80 | 0x2C, giving E2 82 AC.
void UTF8_PutChar(char** cursor, std::uint32_t c) {
    auto* out = reinterpret_cast<unsigned char*>(*cursor);
    switch (UTF8_CharSize(c)) {
        case 1:
            out[0] = static_cast<unsigned char>(c);
            break;
        case 2:
            out[0] = static_cast<unsigned char>(0xC0 | ((c >> 6) & 0x1F));
            out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            break;
        case 3:
            out[0] = static_cast<unsigned char>(0xE0 | ((c >> 12) & 0x0F));
            out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            break;
        default:
            out[0] = static_cast<unsigned char>(0xF0 | ((c >> 18) & 0x07));
            out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
            break;
    }
    *cursor += UTF8_CharSize(c);
}

std::uint32_t UTF8_Length(const char* text) {
    std::uint32_t count = 0;
    while (*text) {
        UTF8_GetChar(&text);
        ++count;
    }
    return count;
}

int UTF8_CompareN(const char* a, const char* b, int n) {
    int compared = 0;
    while (*a && *b && compared < n) {
        const std::uint32_t ca = UTF8_GetChar(&a);
        const std::uint32_t cb = UTF8_GetChar(&b);
        if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
        ++compared;
    }
    // Reaching n means equal, whatever follows; n of 0 or less gets here at once. Otherwise a text
    // ended early: "ab" against "abc" with n = 5 gives 0 - 99.
    if (compared >= n) return 0;
    return static_cast<int>(UTF8_PeekChar(a)) - static_cast<int>(UTF8_PeekChar(b));
}

namespace {
std::uint32_t AsciiLower(std::uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
}  // namespace

int UTF8_CompareNoCase(const char* a, const char* b) {
    for (;;) {
        const std::uint32_t ca = UTF8_PeekChar(a);
        const std::uint32_t cb = UTF8_PeekChar(b);
        if (ca == 0 || cb == 0 || AsciiLower(ca) != AsciiLower(cb))
            return static_cast<int>(ca) - static_cast<int>(cb);
        UTF8_GetChar(&a);
        UTF8_GetChar(&b);
    }
}

const char* UTF8_FindLastOf(const char* text, std::uint32_t c1, std::uint32_t c2) {
    const char* p = text + std::strlen(text);
    // Steps back over continuation bytes (10xxxxxx) to a lead byte, so the result points at a
    // whole character.
    while (p > text) {
        --p;
        while (p > text && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) --p;
        const std::uint32_t c = UTF8_PeekChar(p);
        if (c == c1 || c == c2) return p;
    }
    return nullptr;
}
