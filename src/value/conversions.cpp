/*
 * Converts a script value to a C double, integer, pointer or bool by switching on its kind.
 * Strings are parsed, and for the numeric targets an object is first reduced to a number and then
 * sent through the same function again. A kind with no conversion raises an error, with a zero,
 * null or false result after it. The accepted kinds differ per target, so a new kind has to be
 * considered in each switch.
 */
#include "zarnith/value/conversions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/number_text.h"
#include "truncation.h"

namespace {

// Makes an object value a number through its valueOf/toString. A failed or unwinding
// conversion leaves the temporary undefined, which the caller's second pass refuses.
RValue ObjectToNumber(const RValue* v, bool int64Mode) {
    RValue number = RValue_Undefined();
    if (JS_ToNumber(&number, v, int64Mode) != eCall_Ok) RValue_MakeUndefined(&number);
    return number;
}

}  // namespace

// A string is refused only if the parser consumed nothing; what follows a parsed number is not
// checked. A string value with no text gives 0 without an error.
double RValue_ToReal(const RValue* v) {
    switch (RValue_Kind(*v)) {
        case eRValueKind_number:
        case eRValueKind_bool:
            return v->val;
        case eRValueKind_string: {
            const char* text = RValue_GetString(v);
            if (!text) return 0;
            char* end = nullptr;
            double d = Number_ParseDouble(text, &end);
            if (end == text) Error_Raise("unable to convert string \"%s\" to number", text);
            return d;
        }
        case eRValueKind_int32:
        case eRValueKind_ref:
            return v->v32;
        case eRValueKind_int64:
            // A double holds integers exactly only up to 2^53, so larger values may be rounded.
            return static_cast<double>(v->v64);
        case eRValueKind_object: {
            RValue number = ObjectToNumber(v, false);
            // The temporary is normally a number by now. If the conversion failed it is undefined,
            // which ends in the default branch and raises.
            return RValue_ToReal(&number);
        }
        case eRValueKind_unset:
            Error_Raise("REAL argument is unset");
            return 0;
        default:
            Error_Raise("REAL argument incorrect type %s", RValue_GetKindName(v));
            return 0;
    }
}

// Text is read as a decimal integer, stopping at the first character that does not fit: "12.7"
// gives 12, "1e3" gives 1 and "0x10" gives 0, all without an error.
std::int32_t RValue_ToInt32(const RValue* v) {
    switch (RValue_Kind(*v)) {
        case eRValueKind_number:
        case eRValueKind_bool:
            return Value_TruncToInt32(v->val);
        case eRValueKind_string: {
            const char* text = RValue_GetString(v);
            if (!text) return 0;
            char* end = nullptr;
            // Text out of the 32-bit range saturates (as a 32-bit strtol does) rather than
            // keeping the low half of a wider result.
            long long n = std::strtoll(text, &end, 10);
            if (end == text) Error_Raise("unable to convert string \"%s\" to integer", text);
            // For example, "3000000000" gives 2147483647.
            if (n > INT32_MAX) return INT32_MAX;
            if (n < INT32_MIN) return INT32_MIN;
            return static_cast<std::int32_t>(n);
        }
        case eRValueKind_int32:
        case eRValueKind_ref:
            return v->v32;
        case eRValueKind_int64:
        case eRValueKind_ptr:
            // Unlike text, a wide integer is cut to its low 32 bits: 4294967297 becomes 1.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(v->v64));
        case eRValueKind_object: {
            RValue number = ObjectToNumber(v, false);
            return RValue_ToInt32(&number);
        }
        case eRValueKind_array:
            Error_Raise("I32 argument is array");
            return 0;
        case eRValueKind_undefined:
            Error_Raise("I32 argument is undefined");
            return 0;
        case eRValueKind_unset:
            Error_Raise("I32 argument is unset");
            return 0;
        default:
            Error_Raise("I32 argument incorrect type %d", static_cast<int>(RValue_Kind(*v)));
            return 0;
    }
}

std::int64_t RValue_ToInt64(const RValue* v) {
    switch (RValue_Kind(*v)) {
        case eRValueKind_number:
        case eRValueKind_bool:
            return Value_TruncToInt64(v->val);
        case eRValueKind_string: {
            const char* text = RValue_GetString(v);
            if (!text) return 0;
            char* end = nullptr;
            long long n = std::strtoll(text, &end, 10);
            if (end == text) Error_Raise("unable to convert string \"%s\" to int64", text);
            // No clamping is needed here, because strtoll itself stops at the limits of long long.
            return n;
        }
        case eRValueKind_int32:
        case eRValueKind_ref:
            return v->v32;
        case eRValueKind_int64:
        case eRValueKind_ptr:
            return v->v64;
        case eRValueKind_object: {
            // Asks for int64 mode, unlike the real and 32-bit conversions; the second pass takes
            // either a number or an int64.
            RValue number = ObjectToNumber(v, true);
            return RValue_ToInt64(&number);
        }
        case eRValueKind_array:
            Error_Raise("INT64 argument is array");
            return 0;
        case eRValueKind_undefined:
            Error_Raise("I64 argument is undefined");
            return 0;
        case eRValueKind_unset:
            Error_Raise("I64 argument is unset");
            return 0;
        default:
            Error_Raise("I64 argument incorrect type %d", static_cast<int>(RValue_Kind(*v)));
            return 0;
    }
}

// Numbers are taken as addresses, while pointers, objects and arrays give their stored pointer
// unchanged.
void* RValue_ToPtr(const RValue* v) {
    switch (RValue_Kind(*v)) {
        case eRValueKind_number:
        case eRValueKind_bool:
            return reinterpret_cast<void*>(Value_TruncToInt64(v->val));
        case eRValueKind_string: {
            const char* text = RValue_GetString(v);
            if (!text) return nullptr;
            // Text is read as hexadecimal, with or without a 0x prefix, so "10" gives address 16.
            // No end pointer is checked: text without hex digits gives null and raises nothing.
            return reinterpret_cast<void*>(std::strtoll(text, nullptr, 16));
        }
        case eRValueKind_int32:
        case eRValueKind_ref:
            // Widening through intptr_t keeps the sign, so -1 becomes the address with all bits
            // set.
            return reinterpret_cast<void*>(static_cast<std::intptr_t>(v->v32));
        case eRValueKind_int64:
        case eRValueKind_ptr:
        case eRValueKind_object:
        case eRValueKind_array:
            return v->ptr;
        case eRValueKind_undefined:
            Error_Raise("PTR argument is undefined");
            return nullptr;
        case eRValueKind_unset:
            Error_Raise("PTR argument is unset");
            return nullptr;
        default:
            Error_Raise("PTR argument incorrect type %d", static_cast<int>(RValue_Kind(*v)));
            return nullptr;
    }
}

// Truth means greater than a threshold, not different from zero, so negative numbers are false
// whether they are stored as reals or as integers.
bool RValue_ToBool(const RValue* v) {
    switch (RValue_Kind(*v)) {
        case eRValueKind_number:
        case eRValueKind_bool:
            // 0.5 itself is false and 0.6 is true.
            return v->val > 0.5;
        case eRValueKind_string: {
            const char* text = RValue_GetString(v);
            if (!text) return false;
            char* end = nullptr;
            double d = Number_ParseDouble(text, &end);
            // A number at the start of the text decides first, under the same threshold as a real;
            // the words are tried only when no number could be read.
            if (end != text) return d > 0.5;
            if (strcasecmp(text, "true") == 0) return true;
            if (strcasecmp(text, "false") == 0) return false;
            Error_Raise("unable to convert string \"%s\" to bool", text);
            return false;
        }
        case eRValueKind_int32:
        case eRValueKind_ref:
            return v->v32 > 0;
        case eRValueKind_int64:
            return v->v64 > 0;
        case eRValueKind_ptr:
        case eRValueKind_object:
            // Only the pointer is tested; an object is not asked for its value as it is in the
            // numeric conversions.
            return v->ptr != nullptr;
        case eRValueKind_array:
            Error_Raise("bool argument is array");
            return false;
        case eRValueKind_undefined:
            // Undefined counts as false without an error, while unset raises.
            return false;
        case eRValueKind_unset:
            Error_Raise("bool argument is unset");
            return false;
        default:
            Error_Raise("bool argument incorrect type %d", static_cast<int>(RValue_Kind(*v)));
            return false;
    }
}
