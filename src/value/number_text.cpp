/*
 * Converts doubles to script text and back, independently of the process locale. The writer sorts
 * out non-finite values and zeros first, takes digits and exponent from std::to_chars, and lays
 * them out as a plain decimal or with an exponent. It builds the result in local arrays and copies
 * it out last, so the caller's buffer is untouched when the writer returns null. The reader parses
 * under a "C" locale of its own.
 */
#include "zarnith/value/number_text.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <locale.h>

namespace {

constexpr char kLowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char kUpperDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Copies the bytes because reading a double through an integer pointer would break the aliasing
// rules.
std::uint64_t Bits(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Copies text (len bytes) plus a terminator when it fits.
char* Emit(char* buffer, std::size_t size, const char* text, std::size_t len) {
    if (len + 1 > size) return nullptr;
    std::memcpy(buffer, text, len);
    buffer[len] = '\0';
    // The result points at the terminator, so a caller can go on appending there.
    return buffer + len;
}

}  // namespace

// A positive precision is a count of significant digits; zero or less asks for the shortest text
// that reads back as the same double.
char* Number_ToShortestText(char* buffer, const double* px, int precision, std::size_t size) {
    const int p = precision > 0 ? precision : 0;
    // Tested before the value is looked at: with precision 0, a buffer under 10 bytes is refused
    // even for "0".
    if (size < static_cast<std::size_t>(p) + 10) return nullptr;

    const double x = *px;
    const std::uint64_t bits = Bits(x);
    // Taken from the sign bit because -0 < 0 is false, and negative zero has to come out as "-0".
    const bool negative = (bits >> 63) != 0;

    if (Number_IsNonFinite(px)) {
        if (size <= 9) return nullptr;
        if ((bits & 0x000FFFFFFFFFFFFFull) != 0) return Emit(buffer, size, "NaN", 3);
        return negative ? Emit(buffer, size, "-Infinity", 9) : Emit(buffer, size, "Infinity", 8);
    }
    if (x == 0) return negative ? Emit(buffer, size, "-0", 2) : Emit(buffer, size, "0", 1);

    // Scientific form gives the significant digits and the exponent in one go:
    // "d[.ddd]e[+-]XX" with the shortest round-trip digits, or p of them.
    char sci[64];
    const double magnitude = negative ? -x : x;
    std::to_chars_result r = p > 0
        ? std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific, p - 1)
        : std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific);
    if (r.ec != std::errc()) return nullptr;

    char digits[40];
    int k = 0;
    const char* s = sci;
    for (; s < r.ptr && *s != 'e'; ++s)
        if (*s != '.') digits[k++] = *s;
    while (k > 1 && digits[k - 1] == '0') --k;  // fixed-precision digits lose trailing zeros
    int exponent10 = 0;
    // std::from_chars accepts a minus but no plus, so a plus after the 'e' is stepped over.
    std::from_chars(s + 1 + (s[1] == '+'), r.ptr, exponent10);
    // For 1234.5 the scientific form is 1.2345e+03, which gives the digits 12345, k = 5 and e = 4.
    const int e = exponent10 + 1;  // value = 0.d1..dk x 10^e

    if (size < static_cast<std::size_t>(k) + 6) return nullptr;

    // Longest layout: sign, "0.", 5 zeros and 17+ digits, or digits and 20 padding zeros.
    char text[96];
    int n = 0;
    if (negative) text[n++] = '-';
    // Plain form allows up to five zeros after "0." and up to 20 padding zeros. 0.000001 has e =
    // -5 and stays plain, 1e-7 has e = -6 and does not; 1e20 (k = 1, e = 21) is written out, 1e21
    // becomes "1e+21".
    if (e <= -6 || e > k + 20) {
        text[n++] = digits[0];
        if (k > 1) {
            text[n++] = '.';
            for (int i = 1; i < k; ++i) text[n++] = digits[i];
        }
        text[n++] = 'e';
        const int shown = e - 1;
        text[n++] = shown < 0 ? '-' : '+';
        n = static_cast<int>(std::to_chars(text + n, text + sizeof text, shown < 0 ? -shown : shown).ptr - text);
    } else if (e > 0) {
        // The point goes in after e digits, so 12345 with e = 4 gives 1234.5. When e exceeds k the
        // loop below pads: 1500 has digits 15 and e = 4, hence two zeros.
        for (int i = 0; i < k; ++i) {
            if (i == e) text[n++] = '.';
            text[n++] = digits[i];
        }
        for (int i = k; i < e; ++i) text[n++] = '0';
    } else {
        text[n++] = '0';
        text[n++] = '.';
        // 0.05 has the digit 5 and e = -1, so one zero follows the point.
        for (int i = 0; i < -e; ++i) text[n++] = '0';
        for (int i = 0; i < k; ++i) text[n++] = digits[i];
    }
    return Emit(buffer, size, text, static_cast<std::size_t>(n));
}

// Letters count in either case: radix 16 accepts 'f' and 'F' but not 'g'. A radix above 36 is
// treated as 36, and zero or less accepts nothing.
bool Number_IsRadixDigit(unsigned char byte, int radix) {
    if (radix > 36) radix = 36;
    for (int i = 0; i < radix; ++i)
        if (byte == static_cast<unsigned char>(kLowerDigits[i]) || byte == static_cast<unsigned char>(kUpperDigits[i]))
            return true;
    return false;
}

bool Number_IsNonFinite(const double* x) {
    // All exponent bits set means an infinity or a NaN; the mantissa tells them apart.
    return (Bits(*x) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

double Number_ParseDouble(const char* text, char** end) {
    // Made once and kept for the life of the process, so the decimal point is '.' whatever
    // setlocale has chosen.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text, end, c_locale);
}
