// The script text builtins. Positions count characters from 1; only the byte builtins count
// bytes. Every walk decodes with the UTF-8 helpers, so malformed text is cut into characters
// the same way everywhere, and no walk steps past a text's terminator.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/library/utf8_text.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/unicode_tables.h"
#include "math_group.h"

namespace {

void AppendChar(std::string* out, std::uint32_t c) {
    char bytes[4];
    char* cursor = bytes;
    UTF8_PutChar(&cursor, c);
    out->append(bytes, static_cast<std::size_t>(cursor - bytes));
}

// The first byte of every character, then the terminator: entry i is where 0-based character
// i starts and the last entry is the text's end.
std::vector<const char*> CharStarts(const char* text) {
    std::vector<const char*> starts;
    while (*text) {
        starts.push_back(text);
        UTF8_GetChar(&text);
    }
    starts.push_back(text);
    return starts;
}

// The text after skipping count characters (stopping at the end).
const char* SkipChars(const char* text, std::int64_t count) {
    for (; count > 0 && *text; --count) UTF8_GetChar(&text);
    return text;
}

// Whether the text at p starts with the whole pattern of patternLength characters.
bool MatchesAt(const char* p, const char* pattern, std::uint32_t patternLength) {
    return UTF8_CompareN(p, pattern, static_cast<int>(patternLength)) == 0;
}

}  // namespace

// Codes are encoded by signed comparison: negative codes take the one-byte form.
ZARNITH_ROUTINE(F_Chr) {
    CPaddedArgs<1> a(argc, args);
    const std::int32_t code = ArgInt(a, 0);
    std::string out;
    if (code <= 0x7F) {
        if (code & 0x7F) out.push_back(static_cast<char>(code & 0x7F));
    } else {
        AppendChar(&out, static_cast<std::uint32_t>(code));
    }
    SetText(result, out);
}

ZARNITH_ROUTINE(F_AnsiChar) {
    CPaddedArgs<1> a(argc, args);
    const char byte[2] = {static_cast<char>(ArgInt(a, 0) & 0xFF), 0};
    RValue_SetString(&result, byte);
}

ZARNITH_ROUTINE(F_Ord) {
    CPaddedArgs<1> a(argc, args);
    SetNumber(result, UTF8_PeekChar(ArgText(a, 0)));
}

ZARNITH_ROUTINE(F_StringLength) {
    CPaddedArgs<1> a(argc, args);
    SetNumber(result, UTF8_Length(ArgText(a, 0)));
}

ZARNITH_ROUTINE(F_StringByteLength) {
    CPaddedArgs<1> a(argc, args);
    SetNumber(result, static_cast<double>(std::strlen(ArgText(a, 0))));
}

// The byte position is clamped into the text; an empty text has no byte and answers 0.
ZARNITH_ROUTINE(F_StringByteAt) {
    CPaddedArgs<2> a(argc, args);
    const char* text = ArgText(a, 0);
    const std::int64_t position = ArgInt(a, 1);
    const std::int64_t length = static_cast<std::int64_t>(std::strlen(text));
    std::int64_t index = position - 1;
    if (index < 0) index = 0;
    if (index > length - 1) index = length - 1;
    SetNumber(result, index < 0 ? 0 : static_cast<unsigned char>(text[index]));
}

ZARNITH_ROUTINE(F_StringSetByteAt) {
    CPaddedArgs<3> a(argc, args);
    const char* text = ArgText(a, 0);
    const std::int64_t index = static_cast<std::int64_t>(ArgInt(a, 1)) - 1;
    const std::int32_t byte = ArgInt(a, 2);
    std::string copy = text;
    if (index < 0 || index >= static_cast<std::int64_t>(copy.size())) {
        Error_Raise("string_set_byte_at : index beyond end of string");
        return;
    }
    copy[static_cast<std::size_t>(index)] = static_cast<char>(byte & 0xFF);
    SetText(result, copy);  // a zero byte ends the new text there
}

namespace {

// Positions 0 and below address the first character; null past the end.
const char* CharAt(const char* text, std::int32_t position) {
    const std::int64_t index = position - 1 < 0 ? 0 : static_cast<std::int64_t>(position) - 1;
    const char* p = SkipChars(text, index);
    return *p ? p : nullptr;
}

}  // namespace

ZARNITH_ROUTINE(F_StringCharAt) {
    CPaddedArgs<2> a(argc, args);
    const char* text = ArgText(a, 0);
    const char* p = CharAt(text, ArgInt(a, 1));
    std::string out;
    if (p) AppendChar(&out, UTF8_PeekChar(p));
    SetText(result, out);
}

ZARNITH_ROUTINE(F_StringOrdAt) {
    CPaddedArgs<2> a(argc, args);
    const char* text = ArgText(a, 0);
    const char* p = CharAt(text, ArgInt(a, 1));
    SetNumber(result, p ? static_cast<double>(UTF8_PeekChar(p)) : -1.0);
}

ZARNITH_ROUTINE(F_StringCopy) {
    CPaddedArgs<3> a(argc, args);
    const char* text = ArgText(a, 0);
    const std::int32_t position = ArgInt(a, 1);
    const std::int32_t count = ArgInt(a, 2);
    const char* start = SkipChars(text, position < 1 ? 0 : static_cast<std::int64_t>(position) - 1);
    const char* end = SkipChars(start, count);
    SetText(result, std::string(start, static_cast<std::size_t>(end - start)));
}

ZARNITH_ROUTINE(F_StringDelete) {
    CPaddedArgs<3> a(argc, args);
    const char* text = ArgText(a, 0);
    const std::int64_t position = ArgInt(a, 1);
    const std::int64_t count = ArgInt(a, 2);
    const std::int64_t length = UTF8_Length(text);
    if (count <= 0 || position < 1 || position > length) {
        SetText(result, text);
        return;
    }
    const char* cut = SkipChars(text, position - 1);
    std::string out(text, static_cast<std::size_t>(cut - text));
    const char* rest = SkipChars(cut, count < length - position + 1 ? count : length - position + 1);
    while (*rest) AppendChar(&out, UTF8_GetChar(&rest));
    SetText(result, out);
}

ZARNITH_ROUTINE(F_StringInsert) {
    CPaddedArgs<3> a(argc, args);
    const char* inserted = ArgText(a, 0);
    const char* text = ArgText(a, 1);
    const std::int64_t position = ArgInt(a, 2);
    const char* at = SkipChars(text, position - 1 < 0 ? 0 : position - 1);
    std::string out(text, static_cast<std::size_t>(at - text));
    out += inserted;
    out += at;
    SetText(result, out);
}

ZARNITH_ROUTINE(F_StringPos) {
    CPaddedArgs<2> a(argc, args);
    const char* pattern = ArgText(a, 0);
    const char* text = ArgText(a, 1);
    const std::uint32_t patternLength = UTF8_Length(pattern);
    int found = 0;
    if (*pattern) {
        for (int position = 1; *text && !found; ++position, UTF8_GetChar(&text))
            if (MatchesAt(text, pattern, patternLength)) found = position;
    }
    SetNumber(result, found);
}

// The start counts the characters passed over before the first comparison.
ZARNITH_ROUTINE(F_StringPosExt) {
    CPaddedArgs<3> a(argc, args);
    const char* pattern = ArgText(a, 0);
    const char* text = ArgText(a, 1);
    const std::int32_t start = ArgInt(a, 2);
    int found = 0;
    if (start >= 0) {
        const std::uint32_t patternLength = UTF8_Length(pattern);
        const char* p = SkipChars(text, start);
        for (std::int64_t position = static_cast<std::int64_t>(start) + 1; *p && !found; ++position, UTF8_GetChar(&p))
            if (MatchesAt(p, pattern, patternLength)) found = static_cast<int>(position);
    }
    SetNumber(result, found);
}

ZARNITH_ROUTINE(F_StringLastPos) {
    CPaddedArgs<2> a(argc, args);
    const char* pattern = ArgText(a, 0);
    const char* text = ArgText(a, 1);
    const std::vector<const char*> starts = CharStarts(text);
    const std::uint32_t patternLength = UTF8_Length(pattern);
    int found = 0;
    for (std::size_t i = starts.size() - 1; i > 0 && !found; --i)
        if (MatchesAt(starts[i - 1], pattern, patternLength)) found = static_cast<int>(i);
    SetNumber(result, found);
}

// Backward from min(start, the last position the whole pattern fits) to position 1. A start
// of 0 compares nothing.
ZARNITH_ROUTINE(F_StringLastPosExt) {
    CPaddedArgs<3> a(argc, args);
    const char* pattern = ArgText(a, 0);
    const char* text = ArgText(a, 1);
    const std::int64_t start = ArgInt(a, 2);
    const std::vector<const char*> starts = CharStarts(text);
    const std::int64_t textLength = static_cast<std::int64_t>(starts.size()) - 1;
    const std::uint32_t patternLength = UTF8_Length(pattern);
    int found = 0;
    if (start >= 0 && patternLength <= textLength) {
        const std::int64_t last = textLength - patternLength + 1;
        for (std::int64_t position = start < last ? start : last; position >= 1 && !found; --position)
            if (MatchesAt(starts[static_cast<std::size_t>(position - 1)], pattern, patternLength))
                found = static_cast<int>(position);
    }
    SetNumber(result, found);
}

// Overlapping occurrences count: the search resumes one character after a match's start.
ZARNITH_ROUTINE(F_StringCount) {
    CPaddedArgs<2> a(argc, args);
    const char* pattern = ArgText(a, 0);
    const char* text = ArgText(a, 1);
    const std::uint32_t patternLength = UTF8_Length(pattern);
    int count = 0;
    for (; *text; UTF8_GetChar(&text))
        if (MatchesAt(text, pattern, patternLength)) ++count;
    SetNumber(result, count);
}

namespace {

// Matched text is never searched again, so a replacement holding the pattern cannot recurse.
void Replace(RValue& result, std::int32_t argc, RValue* args, bool all) {
    CPaddedArgs<3> a(argc, args);
    const char* text = ArgText(a, 0);
    const char* pattern = ArgText(a, 1);
    const char* replacement = ArgText(a, 2);
    const std::size_t patternBytes = std::strlen(pattern);
    if (patternBytes == 0) {
        SetText(result, text);
        return;
    }
    std::string out;
    while (*text) {
        if (std::strncmp(text, pattern, patternBytes) == 0) {
            out += replacement;
            text += patternBytes;
            if (!all) {
                out += text;
                break;
            }
            continue;
        }
        AppendChar(&out, UTF8_GetChar(&text));
    }
    SetText(result, out);
}

}  // namespace

ZARNITH_ROUTINE(F_StringReplace) { Replace(result, argc, args, false); }
ZARNITH_ROUTINE(F_StringReplaceAll) { Replace(result, argc, args, true); }

namespace {

// Only the basic plane is mapped; the tables do not depend on any locale.
void MapCase(RValue& result, std::int32_t argc, RValue* args, std::uint32_t (*map)(std::uint32_t)) {
    CPaddedArgs<1> a(argc, args);
    const char* text = ArgText(a, 0);
    std::string out;
    out.reserve(std::strlen(text));
    while (*text) {
        const std::uint32_t c = UTF8_GetChar(&text);
        AppendChar(&out, c <= 0xFFFF ? map(c) : c);
    }
    SetText(result, out);
}

// ASCII letters and digits only: other scripts' letters and digits are dropped.
void Filter(RValue& result, std::int32_t argc, RValue* args, bool letters, bool digits) {
    CPaddedArgs<1> a(argc, args);
    const char* text = ArgText(a, 0);
    std::string out;
    while (*text) {
        const std::uint32_t c = UTF8_GetChar(&text);
        const bool isLetter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool isDigit = c >= '0' && c <= '9';
        if ((letters && isLetter) || (digits && isDigit)) out.push_back(static_cast<char>(c));
    }
    SetText(result, out);
}

}  // namespace

ZARNITH_ROUTINE(F_StringLower) { MapCase(result, argc, args, Unicode_ToLower); }
ZARNITH_ROUTINE(F_StringUpper) { MapCase(result, argc, args, Unicode_ToUpper); }
ZARNITH_ROUTINE(F_StringLetters) { Filter(result, argc, args, true, false); }
ZARNITH_ROUTINE(F_StringDigits) { Filter(result, argc, args, false, true); }
ZARNITH_ROUTINE(F_StringLettersDigits) { Filter(result, argc, args, true, true); }

ZARNITH_ROUTINE(F_StringRepeat) {
    CPaddedArgs<2> a(argc, args);
    const char* text = ArgText(a, 0);
    const std::int32_t count = ArgInt(a, 1);
    std::string out;
    if (count > 0) {
        out.reserve(std::strlen(text) * static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) out += text;
    }
    SetText(result, out);
}

// A hash sign becomes CR LF unless the character just before it is a backslash, which stays.
ZARNITH_ROUTINE(F_StringHashToNewline) {
    CPaddedArgs<1> a(argc, args);
    std::string source;
    if (RValue_Kind(a[0]) == eRValueKind_string) {
        const char* own = RValue_GetString(&a[0]);
        source = own ? own : "";
    } else {
        source = TextOfValue(&a[0]);
    }
    const char* text = source.c_str();
    std::string out;
    std::uint32_t previous = 0;
    while (*text) {
        const std::uint32_t c = UTF8_GetChar(&text);
        if (c == '#' && previous != '\\')
            out += "\r\n";
        else
            AppendChar(&out, c);
        previous = c;
    }
    SetText(result, out);
}

// Fixed-point text right-aligned in total + decimals (+1 for the point) characters; a number
// that needs more is printed in full.
ZARNITH_ROUTINE(F_StringFormat) {
    CPaddedArgs<3> a(argc, args);
    if (a[0].kind == eRValueKind_string) {
        RValue_Copy(&result, &a[0]);
        return;
    }
    const double value = ArgReal(a, 0);
    std::int64_t total = ArgInt(a, 1);
    std::int64_t decimals = ArgInt(a, 2);
    if (total < 0) total = 0;
    if (decimals < 0) decimals = 0;
    std::int64_t width = total + decimals + (decimals > 0 ? 1 : 0);
    // printf takes int widths and precisions; beyond that no text could be made anyway.
    constexpr std::int64_t kMaxField = 0x3FFFFFFF;
    if (width > kMaxField) width = kMaxField;
    if (decimals > kMaxField) decimals = kMaxField;
    const int w = static_cast<int>(width), d = static_cast<int>(decimals);
    const int needed = std::snprintf(nullptr, 0, "%*.*f", w, d, value);
    if (needed <= 0) {  // never empty: at least one digit
        SetText(result, "");
        return;
    }
    std::string out(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%*.*f", w, d, value);
    out.resize(static_cast<std::size_t>(needed));
    SetText(result, out);
}
