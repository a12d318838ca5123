/*
 * Converts and compares script values held in RValue, along the lines of the ECMAScript abstract
 * operations but with extra integer, ref and pointer kinds. Operations that may run script code
 * return a status and write their answer through a pointer; eCall_Unwinding means a script
 * exception is in flight and has to be passed up. An object is first reduced to a primitive
 * through its own valueOf and toString, and the number, string and ordering code continues from
 * that primitive. The only state kept between calls is the reader that gives instance objects
 * their number.
 */
#include "zarnith/value/abstract_ops.h"

#include <cmath>
#include <cstring>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/number_text.h"
#include "zarnith/value/unicode_tables.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"

namespace {

// Null until JS_SetInstanceIdReader is called; while it is null, an instance object converts to
// -1.
TInstanceIdReader g_InstanceIdReader = nullptr;

// Kinds that need no further reduction. Objects, arrays, pointers and unset values are left out,
// so F_JS_ToPrimitive has to treat those separately.
bool IsPrimitiveKind(std::uint32_t kind) {
    switch (kind) {
        case eRValueKind_number:
        case eRValueKind_string:
        case eRValueKind_undefined:
        case eRValueKind_int32:
        case eRValueKind_int64:
        case eRValueKind_null:
        case eRValueKind_bool:
        case eRValueKind_ref:
            return true;
        default:
            return false;
    }
}

// The pObj test has to come before m_kind is read, since a value can have object kind with a null
// pointer. JS_OrdinaryToPrimitive relies on this answer when it casts pObj to CScriptRef.
bool IsFunctionObject(const RValue* v) {
    return RValue_Kind(*v) == eRValueKind_object && v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

// Returns the first position that is not white space, decoding whole code points so that
// multi-byte spaces are skipped too.
const char* SkipWhiteSpace(const char* p) {
    for (;;) {
        std::uint32_t c;
        const char* next = Unicode_DecodeUtf8(p, &c);
        // A decoder that does not advance ends the scan; without this test the loop would never
        // finish.
        if (next == p || !Unicode_IsWhiteSpace(c)) return p;
        p = next;
    }
}

// Parses the whole text as one number. Null, empty and all-blank text give 0, and anything left
// over after the number gives NaN. The result has number kind, except that hexadecimal input can
// yield int64 kind, so callers must check the kind before reading val.
void StringToNumber(RValue* result, const char* text, bool int64Mode) {
    // Setting 0 first means the two early returns below already hold their answer.
    RValue_SetRaw(*result, eRValueKind_number, 0);
    if (!text) return;
    const char* p = SkipWhiteSpace(text);
    if (*p == '\0') return;

    const char* end = p;
    double number = NAN;
    bool isInt64 = false;
    std::int64_t raw = 0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        const char* q = p + 2;
        // At least one digit must follow the prefix, so "0x" alone is NaN and not 0.
        if (!Number_IsRadixDigit(static_cast<unsigned char>(*q), 16)) {
            result->val = NAN;
            return;
        }
        // Accumulating in an unsigned type keeps long digit runs well defined, as overflow wraps
        // modulo 2^64.
        std::uint64_t acc = 0;
        for (; Number_IsRadixDigit(static_cast<unsigned char>(*q), 16); ++q) {
            unsigned char c = static_cast<unsigned char>(*q);
            // Setting bit 0x20 folds upper case to lower: for 'F' this gives 'f' - 'a' + 10 = 15,
            // so "0x1F" builds 1 * 16 + 15 = 31.
            unsigned digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            acc = acc * 16 + digit;
        }
        end = q;
        raw = static_cast<std::int64_t>(acc);
        // Outside int64 mode, a value that fits a signed 32-bit integer becomes a double.
        // "0x7FFFFFFF" gives the number 2147483647, while "0x80000000" is 2147483648, just past
        // the limit, and stays an int64.
        if (!int64Mode && raw >= -2147483648LL && raw < 2147483648LL) number = static_cast<double>(raw);
        else isInt64 = true;
    } else if (std::strncmp(p, "Infinity", 8) == 0) {
        number = INFINITY;
        end = p + 8;
    } else if (std::strncmp(p, "+Infinity", 9) == 0) {
        number = INFINITY;
        end = p + 9;
    } else if (std::strncmp(p, "-Infinity", 9) == 0) {
        number = -INFINITY;
        end = p + 9;
    } else if ((*p >= '0' && *p <= '9') || *p == '.' || *p == '+' || *p == '-') {
        char* stop = nullptr;
        number = Number_ParseDouble(p, &stop);
        end = stop;
    } else {
        result->val = NAN;
        return;
    }
    // Trailing white space is allowed but other text is not: "Infinity " is accepted and
    // "Infinityx" is NaN.
    if (*SkipWhiteSpace(end) != '\0') {
        result->val = NAN;
        return;
    }
    if (isInt64) RValue_SetRaw(*result, eRValueKind_int64, raw);
    else result->val = number;
}

// Reads a result of JS_ToNumber, which has int64 kind when a hexadecimal string did not fit 32
// bits and number kind otherwise.
double NumberOf(const RValue* v) {
    return RValue_Kind(*v) == eRValueKind_int64 ? static_cast<double>(v->v64) : v->val;
}

// Compares bytes, with a null text pointer equal to the empty string.
bool SameText(const RValue* x, const RValue* y) {
    const char* a = RValue_GetString(x);
    const char* b = RValue_GetString(y);
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

// Kinds that JS_StrictEquals may compare with each other although they differ. Bool and ref are
// included.
bool IsNumericKind(std::uint32_t kind) {
    return kind == eRValueKind_number || kind == eRValueKind_int32 || kind == eRValueKind_int64 ||
           kind == eRValueKind_bool || kind == eRValueKind_ref;
}

}  // namespace

void JS_SetInstanceIdReader(TInstanceIdReader reader) { g_InstanceIdReader = reader; }

// Hands a primitive back as a copy and sends objects on to their methods. An object value with a
// null pointer fails without raising an error, so the caller decides what to report; unset, array
// and pointer kinds do raise one.
int F_JS_ToPrimitive(RValue* result, const RValue* value, int hint) {
    const std::uint32_t kind = RValue_Kind(*value);
    if (IsPrimitiveKind(kind)) {
        RValue_Copy(result, value);
        return eCall_Ok;
    }
    if (kind == eRValueKind_object) {
        if (!value->pObj) return eCall_Failed;
        return JS_OrdinaryToPrimitive(value->pObj, result, hint);
    }
    Error_Raise("unhandled type for F_JS_ToPrimitive (%d)", static_cast<int>(kind));
    return eCall_Failed;
}

// Tries two methods in turn and takes the first primitive returned. The string hint asks toString
// first, any other hint valueOf. Undefined and null count as primitives, so a method returning
// either ends the search. If neither method is callable or both return non-primitives, the result
// is eCall_Failed with no error raised here.
int JS_OrdinaryToPrimitive(QVObjectBase* object, RValue* result, int hint) {
    const char* names[2] = {"valueOf", "toString"};
    if (hint == JS_HINT_STRING) std::swap(names[0], names[1]);
    for (const char* name : names) {
        RValue member = RValue_Unset();
        JS_GetProperty(object, &member, name);  // a raw copy: no reference is taken
        RValue got = member;
        // A property may be an accessor instead of a plain value. Its getter is in map slot 0 and
        // has to be run to obtain the method; if there is no getter, got stays undefined and the
        // callable test below moves on to the next name.
        if (RValue_Kind(member) == eRValueKind_object && member.pObj && member.pObj->m_kind == OBJECT_KIND_ACCESSOR) {
            got = RValue_Undefined();
            const RValue* getter = member.pObj->GetOrCreateMapSlot(0);
            if (RValue_Kind(*getter) != eRValueKind_undefined && RValue_Kind(*getter) != eRValueKind_unset)
                JS_CallGetter(object, &got, &member);
        }
        if (!JS_IsCallable(&got)) continue;
        RValue called = RValue_Undefined();
        // The exception must stop the search at once, or the second method would run while the
        // first one's exception is still pending.
        if (JS_CallFunction(object, object, &called, static_cast<CScriptRef*>(got.pObj), 0, nullptr) == eCall_Unwinding) {
            RValue_Free(&called);
            return eCall_Unwinding;
        }
        // The value is copied out before the temporary is released. A non-primitive return is
        // dropped and the next name is tried.
        if (IsPrimitiveKind(RValue_Kind(called))) {
            RValue_Copy(result, &called);
            RValue_Free(&called);
            return eCall_Ok;
        }
        RValue_Free(&called);
    }
    return eCall_Failed;
}

// Writes a number, or an int64 for some hexadecimal strings. Kinds without a case leave the result
// untouched and still return eCall_Ok, so callers preset it to something they can recognise or
// use. When int64Mode is set, hexadecimal strings of any size become int64.
int JS_ToNumber(RValue* result, const RValue* value, bool int64Mode) {
    switch (RValue_Kind(*value)) {
        case eRValueKind_number:
        case eRValueKind_bool:
            // Setting the kind matters for bool input, whose val already holds the number but
            // whose kind must not carry over.
            RValue_SetRaw(*result, eRValueKind_number, 0);
            result->val = value->val;
            return eCall_Ok;
        case eRValueKind_int32:
        case eRValueKind_ref:
            *result = RValue_Number(value->v32);
            return eCall_Ok;
        case eRValueKind_int64:
            *result = RValue_Number(static_cast<double>(value->v64));
            return eCall_Ok;
        case eRValueKind_null:
        // Undefined becomes 0 just as null does, so it does not produce NaN in arithmetic or
        // ordering.
        case eRValueKind_undefined:
            *result = RValue_Number(0);
            return eCall_Ok;
        case eRValueKind_string:
            StringToNumber(result, RValue_GetString(value), int64Mode);
            return eCall_Ok;
        case eRValueKind_object: {
            QVObjectBase* object = value->pObj;
            // Instances are converted by id and never reach valueOf or toString.
            if (object && object->m_kind == OBJECT_KIND_INSTANCE) {
                *result = RValue_Number(g_InstanceIdReader ? g_InstanceIdReader(object) : -1);
                return eCall_Ok;
            }
            RValue primitive = RValue_Undefined();
            int status = F_JS_ToPrimitive(&primitive, value, JS_HINT_NUMBER);
            // This recursion goes one level deep at most, because the reduced value can no longer
            // be an object.
            if (status == eCall_Ok) status = JS_ToNumber(result, &primitive, int64Mode);
            RValue_Free(&primitive);
            return status;
        }
        default:
            return eCall_Ok;
    }
}

// Numeric kinds leave the switch with their value in number and share the formatting at the end;
// the other kinds return directly. An object is reduced with the string hint, so its toString is
// asked before its valueOf, and the primitive then takes one more pass through here.
int JS_ToString(RValue* result, const RValue* value) {
    double number;
    switch (RValue_Kind(*value)) {
        case eRValueKind_number:
            number = value->val;
            break;
        case eRValueKind_int32:
        case eRValueKind_ref:
            number = value->v32;
            break;
        case eRValueKind_int64:
            number = static_cast<double>(value->v64);
            break;
        case eRValueKind_string:
            RValue_Copy(result, value);
            return eCall_Ok;
        case eRValueKind_undefined:
            RValue_SetString(result, "undefined");
            return eCall_Ok;
        case eRValueKind_null:
            RValue_SetString(result, "null");
            return eCall_Ok;
        case eRValueKind_bool:
            RValue_SetString(result, value->val != 0.0 ? "true" : "false");
            return eCall_Ok;
        case eRValueKind_object: {
            RValue primitive = RValue_Undefined();
            int status = F_JS_ToPrimitive(&primitive, value, JS_HINT_STRING);
            if (status == eCall_Ok) status = JS_ToString(result, &primitive);
            RValue_Free(&primitive);
            return status;
        }
        default:
            RValue_SetString(result, "[[unknown]]");
            return eCall_Ok;
    }
    // NaN and the infinities are picked out before formatting because scripts expect these exact
    // names.
    if (std::isnan(number)) {
        RValue_SetString(result, "NaN");
    } else if (std::isinf(number)) {
        // Zero is handled on its own in the next branch, where -0 also compares equal to 0 and so
        // prints without a sign.
        RValue_SetString(result, number > 0 ? "Infinity" : "-Infinity");
    } else if (number == 0) {
        RValue_SetString(result, "0");
    } else {
        char text[256];
        if (!Number_ToShortestText(text, &number, 0, sizeof text)) text[0] = '\0';
        RValue_SetString(result, text);
    }
    return eCall_Ok;
}

// Never runs script code: an object is true without being reduced. A string is judged by length
// alone, so "0" and "false" are both true. NaN and zero of either sign are false.
bool JS_ToBoolean(const RValue* value) {
    switch (RValue_Kind(*value)) {
        case eRValueKind_number:
            return !(value->val == 0 || std::isnan(value->val));
        case eRValueKind_int32:
        case eRValueKind_ref:
            return value->v32 != 0;
        case eRValueKind_int64:
            return value->v64 != 0;
        case eRValueKind_string: {
            const char* text = RValue_GetString(value);
            return text && text[0] != '\0';
        }
        case eRValueKind_object:
            return true;
        case eRValueKind_bool:
            return value->val != 0.0;
        case eRValueKind_undefined:
        case eRValueKind_null:
            return false;
        default:
            Error_Raise("unhandled type (%d) for JS_ToBoolean", static_cast<int>(RValue_Kind(*value)));
            return false;
    }
}

namespace {

// ToNumber into a temporary and truncate: ok is false when the status is not success.
int ToIntegerBits(const RValue* value, std::uint32_t* bits) {
    RValue number = RValue_Number(0);
    int status = JS_ToNumber(&number, value, false);
    if (status != eCall_Ok) return status;
    const double d = NumberOf(&number);
    *bits = 0;
    if (std::isnan(d) || std::isinf(d) || d == 0) return eCall_Ok;
    const double t = std::trunc(d);
    // Casting a double outside the int64 range is undefined behaviour in C++, so such values must
    // leave before the cast.
    if (std::fabs(t) >= 9223372036854775808.0) return eCall_Ok;
    *bits = static_cast<std::uint32_t>(static_cast<std::int64_t>(t));
    return eCall_Ok;
}

}  // namespace

// Wraps modulo 2^32 into the signed range: 3000000000 becomes 3000000000 - 4294967296 =
// -1294967296. On failure the result is left alone.
int JS_ToInt32(RValue* result, const RValue* value) {
    std::uint32_t bits = 0;
    int status = ToIntegerBits(value, &bits);
    if (status == eCall_Ok) *result = RValue_Number(static_cast<std::int32_t>(bits));
    return status;
}

// Reads the same bits as unsigned, so 3000000000 stays as it is and -1 becomes 4294967295.
int JS_ToUint32(RValue* result, const RValue* value) {
    std::uint32_t bits = 0;
    int status = ToIntegerBits(value, &bits);
    if (status == eCall_Ok) *result = RValue_Number(bits);
    return status;
}

// Only script reference objects are callable. Unset is accepted quietly as not callable, which
// lets a property lookup that found nothing be tested directly; a kind outside both lists raises
// an error.
bool JS_IsCallable(const RValue* value) {
    switch (RValue_Kind(*value)) {
        case eRValueKind_object:
            return IsFunctionObject(value);
        case eRValueKind_number:
        case eRValueKind_string:
        case eRValueKind_undefined:
        case eRValueKind_int32:
        case eRValueKind_int64:
        case eRValueKind_null:
        case eRValueKind_bool:
        case eRValueKind_ref:
        case eRValueKind_unset:
            return false;
        default:
            Error_Raise("unhandled type for JS_IsCallable %d", static_cast<int>(RValue_Kind(*value)));
            return false;
    }
}

// Loose equality: while the kinds differ, one side is converted and the loop looks again. For an
// object whose valueOf gives "1" compared with true, the right side becomes 1, the left becomes
// "1" and then 1, and the numbers match. The caller's operands are never modified, since
// conversions go into tx and ty. On failure the output stays 0.
int JS_Equals(double* out, const RValue* x0, const RValue* y0) {
    RValue tx = RValue_Undefined(), ty = RValue_Undefined();
    const RValue* x = x0;
    const RValue* y = y0;
    int status = eCall_Ok;
    *out = 0.0;
    // Converts one side into its temporary and restarts; false ends the comparison.
    auto convert = [&](bool left, bool toPrimitive) {
        RValue& slot = left ? tx : ty;
        const RValue* from = left ? x : y;
        RValue converted = RValue_Undefined();
        int s = toPrimitive ? F_JS_ToPrimitive(&converted, from, JS_HINT_NUMBER) : JS_ToNumber(&converted, from, false);
        // A plain failure is reported here, naming the side. Unwinding passes without a message
        // because the script exception already explains it.
        if (s != eCall_Ok) {
            RValue_Free(&converted);
            if (s == eCall_Failed) {
                if (toPrimitive)
                    Error_Raise(left ? "Failed to convert left-hand-side of == to a primitive."
                                     : "Failed to convert right-hand-side of == to a primitive.");
                else
                    Error_Raise(left ? "Failed to convert left-hand-side of == to a number."
                                     : "Failed to convert right-hand-side of == to a number.");
            }
            status = s;
            return false;
        }
        // The old temporary can be freed only now, because from may have pointed at it during a
        // second conversion of the same side.
        RValue_Free(&slot);
        slot = converted;
        (left ? x : y) = &slot;
        return true;
    };
    for (;;) {
        const std::uint32_t kx = RValue_Kind(*x), ky = RValue_Kind(*y);
        if (kx == ky) {
            switch (kx) {
                case eRValueKind_number:
                case eRValueKind_bool:
                    *out = x->val == y->val ? 1.0 : 0.0;  // false for NaN, +0 equals -0
                    break;
                case eRValueKind_string:
                    *out = SameText(x, y) ? 1.0 : 0.0;
                    break;
                case eRValueKind_undefined:
                case eRValueKind_null:
                    *out = 1.0;
                    break;
                case eRValueKind_object:
                    *out = x->pObj == y->pObj ? 1.0 : 0.0;
                    break;
                case eRValueKind_int32:
                case eRValueKind_ref:
                    *out = x->v32 == y->v32 ? 1.0 : 0.0;
                    break;
                case eRValueKind_int64:
                    *out = x->v64 == y->v64 ? 1.0 : 0.0;
                    break;
                case eRValueKind_array:
                case eRValueKind_ptr:
                    *out = x->ptr == y->ptr ? 1.0 : 0.0;
                    break;
                default:
                    break;
            }
            break;
        }
        // A bool on either side turns into a number before anything else is considered. Two bools
        // never get here, as equal kinds were settled above.
        if ((kx == eRValueKind_number && ky == eRValueKind_string) || ky == eRValueKind_bool) {
            if (!convert(false, false)) break;
            continue;
        }
        if ((kx == eRValueKind_string && ky == eRValueKind_number) || kx == eRValueKind_bool) {
            if (!convert(true, false)) break;
            continue;
        }
        // These two equal each other but not 0: no rule converts them, so null against a number
        // falls to the final break.
        if ((kx == eRValueKind_undefined && ky == eRValueKind_null) || (kx == eRValueKind_null && ky == eRValueKind_undefined)) {
            *out = 1.0;
            break;
        }
        if (kx == eRValueKind_object && (ky == eRValueKind_number || ky == eRValueKind_string)) {
            if (!convert(true, true)) break;
            continue;
        }
        if (ky == eRValueKind_object && (kx == eRValueKind_number || kx == eRValueKind_string)) {
            if (!convert(false, true)) break;
            continue;
        }
        break;
    }
    // Failures also leave through here, which is why the loop uses break and not return; both
    // temporaries are released on every path.
    RValue_Free(&tx);
    RValue_Free(&ty);
    return status;
}

// Converts no strings or objects, but lets numeric kinds match across storage types; since bool is
// one of them, true equals 1. NaN equals nothing, and arrays and pointers are not equal even to
// themselves.
bool JS_StrictEquals(const RValue* x, const RValue* y) {
    const std::uint32_t kx = RValue_Kind(*x), ky = RValue_Kind(*y);
    if (kx != ky && !(IsNumericKind(kx) && IsNumericKind(ky))) return false;
    switch (kx) {
        case eRValueKind_number:
        case eRValueKind_bool:
            return x->val == RValue_ToReal(y);
        case eRValueKind_int32:
        case eRValueKind_ref:
        case eRValueKind_int64: {
            // Integers are compared as 64-bit integers because doubles are exact only up to 2^53:
            // 9007199254740993 and 9007199254740992 would look equal as doubles.
            if (ky == eRValueKind_int64 || ky == eRValueKind_int32 || ky == eRValueKind_ref) {
                const std::int64_t a = kx == eRValueKind_int64 ? x->v64 : x->v32;
                const std::int64_t b = ky == eRValueKind_int64 ? y->v64 : y->v32;
                return a == b;
            }
            // Here y can only be a number or a bool, both of which keep their value in val.
            const double a = kx == eRValueKind_int64 ? static_cast<double>(x->v64) : x->v32;
            return a == y->val;
        }
        case eRValueKind_undefined:
        case eRValueKind_null:
            return true;
        case eRValueKind_string:
            return SameText(x, y);
        case eRValueKind_object:
            return x->pObj == y->pObj;
        default:
            return false;
    }
}

// Answers x < y with 1 or 0, or undefined when either side is NaN, which a caller must tell apart
// from 0. Two strings are ordered as text and everything else as numbers. The flag leftFirst
// changes only which operand is converted first, which matters since conversion can run script
// code.
int JS_LessThan(RValue* out, const RValue* x, const RValue* y, bool leftFirst) {
    RValue px = RValue_Undefined(), py = RValue_Undefined();
    int status;
    if (leftFirst) {
        status = F_JS_ToPrimitive(&px, x, JS_HINT_NUMBER);
        if (status == eCall_Ok) status = F_JS_ToPrimitive(&py, y, JS_HINT_NUMBER);
    } else {
        status = F_JS_ToPrimitive(&py, y, JS_HINT_NUMBER);
        if (status == eCall_Ok) status = F_JS_ToPrimitive(&px, x, JS_HINT_NUMBER);
    }
    if (status != eCall_Ok) {
        RValue_Free(&px);
        RValue_Free(&py);
        if (status == eCall_Failed) Error_Raise("Comparison failed to convert left argument to primitive value.");
        return status;
    }
    if (RValue_Kind(px) == eRValueKind_string && RValue_Kind(py) == eRValueKind_string) {
        const char* a = RValue_GetString(&px);
        const char* b = RValue_GetString(&py);
        if (!a) a = "";
        if (!b) b = "";
        double less;
        const std::size_t la = std::strlen(a), lb = std::strlen(b);
        // When y is a prefix of x, or equal to it, x is not less: "abc" < "ab" gives 0. The next
        // test covers the reverse, where "ab" < "abc" gives 1.
        if (std::strncmp(a, b, lb) == 0 && la >= lb) {
            less = 0.0;
        } else if (std::strncmp(a, b, la) == 0 && lb >= la) {
            less = 1.0;
        } else {
            less = 1.0;
            bool decided = false;
            // Neither string is a prefix of the other here, so the first differing code point
            // decides the order.
            while (*a && *b) {
                std::uint32_t ca, cb;
                a = Unicode_DecodeUtf8(a, &ca);
                b = Unicode_DecodeUtf8(b, &cb);
                if (ca != cb) {
                    less = ca < cb ? 1.0 : 0.0;
                    decided = true;
                    break;
                }
            }
            if (!decided) Error_Raise("I don't think we should get here...");
        }
        RValue_Free(&px);
        RValue_Free(&py);
        *out = RValue_Number(less);
        return eCall_Ok;
    }
    RValue nx = RValue_Number(0), ny = RValue_Number(0);
    // The statuses need no check: both inputs are primitives, and JS_ToNumber succeeds for each
    // primitive kind.
    JS_ToNumber(&nx, &px, false);
    JS_ToNumber(&ny, &py, false);
    RValue_Free(&px);
    RValue_Free(&py);
    const double a = NumberOf(&nx), b = NumberOf(&ny);
    if (std::isnan(a) || std::isnan(b)) {
        *out = RValue_Undefined();
        return eCall_Ok;
    }
    double less;
    if (a == b || a == INFINITY || b == -INFINITY) less = 0.0;
    else if (b == INFINITY || a == -INFINITY) less = 1.0;
    else less = a < b ? 1.0 : 0.0;
    *out = RValue_Number(less);
    return eCall_Ok;
}
