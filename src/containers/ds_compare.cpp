/*
 * Ranks two script values of possibly different kinds and reports the result as a small integer.
 * Each value's kind word is reduced to a class, the pair of classes picks a rule from a table
 * built at compile time, and a switch runs that rule on the payloads. The answer is -1, 0 or 1, or
 * -2 when undefined meets a number-like value. Parsing helpers turn strings into the other side's
 * type and can raise an error when the text does not convert. A shared precision setting holds the
 * tolerance that containers pass in for numeric comparisons.
 */
#include "zarnith/containers/ds_compare.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/number_text.h"
#include "zarnith/value/ref_string.h"

double g_DSPrecision = 1e-08;

// The absolute value matters because under a negative tolerance Sign would never report two
// numbers as equal.
void DS_SetPrecision(double x) { g_DSPrecision = std::fabs(x); }

namespace {

// Kind classes of the rule table; every kind not named falls into Other.
enum eClass : std::uint8_t { cNum, cStr, cArr, cPtr, cUndef, cObj, cI32, cI64, cBool, cRef, cUnset, cOther, cCount };

// Only the masked kind bits count, so other bits in the word do not change the class.
eClass ClassOf(std::uint32_t kindWord) {
    switch (kindWord & RVALUE_KIND_MASK) {
        case eRValueKind_number: return cNum;
        case eRValueKind_string: return cStr;
        case eRValueKind_array: return cArr;
        case eRValueKind_ptr: return cPtr;
        case eRValueKind_undefined: return cUndef;
        case eRValueKind_object: return cObj;
        case eRValueKind_int32: return cI32;
        case eRValueKind_int64: return cI64;
        case eRValueKind_bool: return cBool;
        case eRValueKind_ref: return cRef;
        case eRValueKind_unset: return cUnset;
        default: return cOther;
    }
}

enum eRule : std::uint8_t {
    // Must stay first, with the value 0: the table is value-initialised, so a pair that the
    // constructor does not name falls to this rule.
    rDefault,      // -1 when a is a number, else 1
    rReal,         // number/bool against number/bool
    rSingle,       // number against int32/ref (either order), in single precision
    rI64Real,      // int64 against number (either order)
    rInt,          // both read as 64-bit integers (bools truncated)
    rStrStr,
    rNumStr, rStrNum,
    rStrInt,       // string against int32/ref/int64 (either order)
    rBoolStr, rStrBool,
    rArrUndef, rUndefArr, rArrArr,
    rArrIllegal,   // array against a number-like value
    rUndefined,    // -2
    rZero,
    rPointer,
    rUnset,
};

// Rows are the class of a and columns the class of b, so a rule that works both ways needs both
// cells set. cCount sizes both dimensions and has to stay last in eClass.
struct SRuleTable {
    eRule r[cCount][cCount];
    constexpr SRuleTable() : r{} {
        const eClass numLike[] = {cNum, cObj, cI32, cI64, cBool, cRef};
        r[cNum][cNum] = r[cNum][cBool] = r[cBool][cNum] = r[cBool][cBool] = rReal;
        r[cNum][cI32] = r[cNum][cRef] = r[cI32][cNum] = r[cRef][cNum] = rSingle;
        r[cI64][cNum] = r[cNum][cI64] = rI64Real;
        r[cI32][cI32] = r[cBool][cI32] = r[cBool][cRef] = r[cI32][cBool] = r[cRef][cBool] = rInt;
        r[cBool][cI64] = r[cI64][cBool] = rInt;
        r[cI64][cI32] = r[cI64][cRef] = r[cI32][cI64] = r[cRef][cI64] = r[cI64][cI64] = r[cRef][cRef] = rInt;
        r[cStr][cStr] = rStrStr;
        r[cNum][cStr] = rNumStr;
        r[cStr][cNum] = rStrNum;
        r[cStr][cI32] = r[cStr][cRef] = r[cI32][cStr] = r[cRef][cStr] = rStrInt;
        r[cStr][cI64] = r[cI64][cStr] = rStrInt;
        r[cBool][cStr] = rBoolStr;
        r[cStr][cBool] = rStrBool;
        r[cArr][cUndef] = rArrUndef;
        r[cUndef][cArr] = rUndefArr;
        r[cArr][cArr] = rArrArr;
        for (eClass c : numLike) {
            r[cArr][c] = r[c][cArr] = rArrIllegal;
            r[cUndef][c] = r[c][cUndef] = rUndefined;
        }
        r[cUndef][cUndef] = rZero;
        r[cPtr][cPtr] = r[cObj][cObj] = rPointer;
        const eClass unsetPartners[] = {cNum, cArr, cObj, cI32, cI64, cBool, cRef, cUnset};
        for (eClass c : unsetPartners) r[cUnset][c] = r[c][cUnset] = rUnset;
    }
};
constexpr SRuleTable kRules;

int Sign(double d, double tolerance) {
    if (std::fabs(d) <= tolerance) return 0;
    return d < 0 ? -1 : 1;
}
// Compares instead of subtracting, since the difference of two 64-bit integers could overflow.
template <typename T>
int Order(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Missing text becomes the empty text, so the parsers have something to read instead of null.
const char* TextOf(const RValue* v) {
    const char* t = RValue_GetString(v);
    return t ? t : "";
}

// The integer payloads as 64-bit values: int32 and ref sign-extended, bools truncated.
std::int64_t IntOf(const RValue* v) {
    switch (v->kind & RVALUE_KIND_MASK) {
        case eRValueKind_int32:
        case eRValueKind_ref: return v->v32;
        case eRValueKind_bool: return static_cast<std::int64_t>(v->val);
        default: return v->v64;
    }
}

// Succeeds once the parser has moved end past the start, so trailing text is not rejected. On
// failure out may already be written, but the callers return without reading it.
bool ParseReal(const RValue* s, bool raise, double* out) {
    const char* text = TextOf(s);
    char* end = nullptr;
    *out = Number_ParseDouble(text, &end);
    if (end != text) return true;
    if (raise) Error_Raise("unable to convert string \"%s\" to float", text);
    return false;
}

// strtoll takes a leading integer: "12abc" gives 12 and "3.9" gives 3, while numbers out of range
// clamp to the 64-bit limits.
bool ParseInt64(const RValue* s, bool raise, std::int64_t* out) {
    const char* text = TextOf(s);
    char* end = nullptr;
    *out = std::strtoll(text, &end, 10);
    if (end != text) return true;
    if (raise) Error_Raise("unable to convert string \"%s\" to int64", text);
    return false;
}

// Tries a number first, where 0.5 itself still counts as false, then the whole words true and
// false in either case. Once a word has matched, its first letter is enough to tell which it was.
bool ParseBool(const RValue* s, bool raise, std::int64_t* out) {
    const char* text = TextOf(s);
    char* end = nullptr;
    const double d = Number_ParseDouble(text, &end);
    if (end != text) {
        *out = d > 0.5 ? 1 : 0;
        return true;
    }
    if (strcasecmp(text, "true") == 0 || strcasecmp(text, "false") == 0) {
        *out = (text[0] == 't' || text[0] == 'T') ? 1 : 0;
        return true;
    }
    if (raise) Error_Raise("unable to convert string \"%s\" to bool", text);
    return false;
}

// A number against a parsed text: exact, no tolerance.
int AgainstText(double d) {
    if (std::isnan(d)) return 1;
    // 1.0 against the text "1.000000001" leaves about -1e-09 and gives -1, although two numbers
    // that close are equal under a tolerance of 1e-08.
    if (d == 0) return 0;
    return d < 0 ? -1 : 1;
}

}  // namespace

// A result of 1 can mean just "not equal", as for two different arrays or a text that fails to
// parse, so swapping the operands need not flip the sign.
int DS_CompareValues(const RValue* a, const RValue* b, double tolerance, bool raiseErrors) {
    const eClass ca = ClassOf(a->kind);
    const eClass cb = ClassOf(b->kind);
    switch (kRules.r[ca][cb]) {
        case rReal: {
            double d = a->val - b->val;
            // Infinities of the same sign subtract to NaN and count as equal. Other NaN results
            // become twice the tolerance, which lies outside the equal range when the tolerance is
            // positive, so the answer is 1.
            if (std::isnan(d)) {
                if (std::isinf(a->val) && std::isinf(b->val)) return 0;
                d = 2 * tolerance;
            }
            return Sign(d, tolerance);
        }
        // The integer is rounded to float too: int32 16777217 becomes 16777216 and so equals the
        // number 16777216.
        case rSingle: {
            const float fa = ca == cNum ? static_cast<float>(a->val) : static_cast<float>(a->v32);
            const float fb = cb == cNum ? static_cast<float>(b->val) : static_cast<float>(b->v32);
            const float d = fa - fb;
            return Sign(d, tolerance);
        }
        case rI64Real: {
            const double d = ca == cI64 ? static_cast<double>(a->v64) - b->val : a->val - static_cast<double>(b->v64);
            return Sign(d, tolerance);
        }
        case rInt:
            // Two refs compare their whole 64-bit payload, while against other kinds IntOf reads
            // only v32.
            if (ca == cRef && cb == cRef) return Order(a->v64, b->v64);
            return Order(IntOf(a), IntOf(b));
        case rStrStr: {
            const char* ta = RValue_GetString(a);
            const char* tb = RValue_GetString(b);
            // A string without text equals the empty text but stands above any other text.
            if (!ta || !tb) {
                if (!ta && !tb) return 0;
                const char* other = ta ? ta : tb;
                return other[0] == '\0' ? 0 : 1;
            }
            // strcmp promises only the sign of its result, so it is normalised here.
            const int c = std::strcmp(ta, tb);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case rNumStr: {
            double parsed;
            if (!ParseReal(b, raiseErrors, &parsed)) return 1;
            if (std::isinf(a->val) && std::isinf(parsed)) return 0;
            return AgainstText(a->val - parsed);
        }
        case rStrNum: {
            double parsed;
            if (!ParseReal(a, raiseErrors, &parsed)) return 1;
            if (std::isinf(parsed) && std::isinf(b->val)) return 0;
            return AgainstText(parsed - b->val);
        }
        case rStrInt: {
            std::int64_t parsed;
            if (ca == cStr) {
                if (!ParseInt64(a, raiseErrors, &parsed)) return 1;
                return Order(parsed, IntOf(b));
            }
            if (!ParseInt64(b, raiseErrors, &parsed)) return 1;
            return Order(IntOf(a), parsed);
        }
        case rBoolStr: {
            std::int64_t parsed;
            if (!ParseBool(b, raiseErrors, &parsed)) return 1;
            return Order(IntOf(a), parsed);
        }
        case rStrBool: {
            std::int64_t parsed;
            if (!ParseBool(a, raiseErrors, &parsed)) return 1;
            return Order(parsed, IntOf(b));
        }
        case rArrUndef:
            // An array value whose pArray is null counts as equal to undefined.
            return a->pArray ? 1 : 0;
        case rUndefArr:
            return b->pArray ? 1 : 0;
        case rArrArr:
            // Compares identity, not contents: two separate arrays with the same elements are
            // unequal.
            return a->pArray == b->pArray ? 0 : 1;
        case rArrIllegal:
            if (raiseErrors) Error_Raise("Illegal array use");
            return 1;
        case rUndefined:
            // A caller that tests only for a negative result takes this as "less", whichever
            // operand is the undefined one.
            return -2;
        case rZero:
            return 0;
        case rPointer:
            // The lower address ranks higher: a at 0x1000 against b at 0x2000 gives 1. Casting to
            // integers gives unrelated pointers a usable order.
            if (a->ptr == b->ptr) return 0;
            return reinterpret_cast<std::uintptr_t>(a->ptr) < reinterpret_cast<std::uintptr_t>(b->ptr) ? 1 : -1;
        case rUnset:
            // Raised even when raiseErrors is false, unlike the conversion errors above.
            Error_Raise("Cannot compare unset variables");
            return 0;
        case rDefault:
        default:
            return ca == cNum ? -1 : 1;
    }
}
