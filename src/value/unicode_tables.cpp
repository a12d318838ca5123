/*
 * Classifies white space, decodes UTF-8 one code point at a time and maps single code points
 * between cases, with utf8proc supplying the character data. The decoder can yield values of
 * 0x110000 and above, so the other functions deal with those before calling utf8proc.
 */
#include "zarnith/value/unicode_tables.h"

#include <utf8proc.h>

bool Unicode_IsWhiteSpace(std::uint32_t c) {
    if (c == 32 || (c >= 9 && c <= 13) || c == 0xA0 || c == 0x2028) return true;
    // Without this cut, control characters such as 0x85 would be accepted below through category
    // CC.
    if (c <= 0xA0) return false;
    if (c >= 0x110000) return false;  // category Cn
    // Spacing combining marks are counted with the separators and the "other" categories:
    // games rely on the number reader skipping exactly this set.
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
            return true;
        default:
            return false;
    }
}

const char* Unicode_DecodeUtf8(const char* p, std::uint32_t* c) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    const unsigned lead = b[0];
    int extra;
    std::uint32_t value;
    if (lead < 0x80) {
        *c = lead;
        // The pointer stays on a terminating zero, so repeated calls cannot run past it.
        return p + (lead != 0);
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 7;
    } else if (lead & 0x20) {
        extra = 2;
        // E2 82 AC gives 2, then 0x82, then 0x20AC.
        value = lead & 15;
    } else {
        extra = 1;
        value = lead & 31;
    }
    int i = 1;
    // A zero byte ends a truncated sequence early, leaving the returned pointer on the terminator.
    for (; i <= extra && b[i] != 0; ++i) value = value << 6 | (b[i] & 63);
    *c = value;
    return p + i;
}

std::uint32_t Unicode_ToLower(std::uint32_t c) {
    if (c >= 0x110000) return c;
    return static_cast<std::uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

std::uint32_t Unicode_ToUpper(std::uint32_t c) {
    if (c >= 0x110000) return c;
    return static_cast<std::uint32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}
