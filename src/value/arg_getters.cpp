/*
 * Reads the arguments of built-in functions as C++ types. The public getters take the argument
 * array and a zero-based index, and the numeric ones pass on to inner versions that carry the
 * 1-based position used in messages. A numeric getter converts a digit string or object once
 * through JS_ToNumber and then runs again on the result. An argument that cannot be read is
 * reported under the current built-in's name, and the getter returns a fallback value.
 */
#include <cstring>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/scratch_buffer.h"
#include "zarnith/value/value_text.h"
#include "truncation.h"

// Names the running built-in in error messages; null is printed as an empty name.
const char* g_CurrentBuiltinName = nullptr;

namespace {

// Each getter has a twin taking the argument itself and its 1-based number, so that the
// second pass over a converted digit string or object reports the original position.
void Refuse(const char* expecting, const RValue* arg, int number) {
    Error_Raise("%s argument %d incorrect type (%s) expecting a %s", g_CurrentBuiltinName ? g_CurrentBuiltinName : "",
                number, RValue_GetKindName(arg), expecting);
}

// Tests only the first character, so "0x10" passes while " 5", "-5" and ".5" do not. The full
// parse is left to JS_ToNumber.
bool IsDigitString(const RValue* v) {
    const char* text = RValue_GetString(v);
    return text && text[0] >= '0' && text[0] <= '9';
}

// A digit string or object made a number; false when the conversion failed or an exception is
// unwinding (the getter then gives its fallback; a failure has been reported by the refusal).
bool ToNumberOnce(const RValue* arg, bool int64Mode, RValue* number) {
    *number = RValue_Undefined();
    // The kind test catches values that JS_ToNumber left undefined while reporting success. It
    // also ensures that the second pass sees only a number or int64 and so cannot convert again.
    return JS_ToNumber(number, arg, int64Mode) == eCall_Ok &&
           (RValue_Kind(*number) == eRValueKind_number || RValue_Kind(*number) == eRValueKind_int64);
}

// For "0x80000000" the conversion yields an int64 of 2147483648, and the second pass turns that
// into a double. A string that does not start with a digit is refused without being parsed.
double GetReal(const RValue* a, int number) {
    switch (RValue_Kind(*a)) {
        case eRValueKind_number:
        case eRValueKind_bool:
            return a->val;
        case eRValueKind_int32:
        case eRValueKind_ref:
            return a->v32;
        case eRValueKind_int64:
            return static_cast<double>(a->v64);
        case eRValueKind_string:
            if (!IsDigitString(a)) break;
            [[fallthrough]];
        case eRValueKind_object: {
            RValue n;
            if (ToNumberOnce(a, false, &n)) return GetReal(&n, number);
            break;
        }
        default:
            break;
    }
    Refuse("Number (QVTR)", a, number);
    return 0.0;
}

float GetFloat(const RValue* a, int number) {
    switch (RValue_Kind(*a)) {
        case eRValueKind_number:
        case eRValueKind_bool:
            return static_cast<float>(a->val);
        case eRValueKind_int32:
        case eRValueKind_ref:
            return static_cast<float>(a->v32);
        case eRValueKind_int64:
            return static_cast<float>(a->v64);
        case eRValueKind_string: {
            const char* text = RValue_GetString(a);
            // Unlike the other numeric getters, this one also accepts a minus sign directly
            // followed by a digit: "-5" is read, "-.5" is refused.
            bool negative = text && text[0] == '-' && text[1] >= '0' && text[1] <= '9';
            if (!IsDigitString(a) && !negative) break;
            [[fallthrough]];
        }
        case eRValueKind_object: {
            RValue n;
            if (ToNumberOnce(a, false, &n)) return GetFloat(&n, number);
            break;
        }
        default:
            break;
    }
    Refuse("Number (QVTF)", a, number);
    return 0.0f;
}

std::int32_t GetInt32(const RValue* a, int number) {
    switch (RValue_Kind(*a)) {
        case eRValueKind_number:
        case eRValueKind_bool:
            return Value_TruncToInt32Wrapped(a->val);
        case eRValueKind_int32:
        case eRValueKind_ref:
            return a->v32;
        case eRValueKind_int64:
            // Keeps the low 32 bits, so 4294967297 becomes 1.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(a->v64));
        case eRValueKind_string:
            if (!IsDigitString(a)) break;
            [[fallthrough]];
        case eRValueKind_object: {
            RValue n;
            if (ToNumberOnce(a, false, &n)) return GetInt32(&n, number);
            break;
        }
        default:
            break;
    }
    Refuse("Number (QVTI32)", a, number);
    return 0;
}

std::uint32_t GetUInt32(const RValue* a, int number) {
    switch (RValue_Kind(*a)) {
        case eRValueKind_number:
        case eRValueKind_bool:
            // Negative values go through int32, the others through int64, because values from 2^31
            // up do not fit a signed 32-bit integer: 3000000000 keeps its value this way.
            if (a->val < 0) return static_cast<std::uint32_t>(Value_TruncToInt32(a->val));
            return static_cast<std::uint32_t>(Value_TruncToInt64(a->val));
        case eRValueKind_int32:
        case eRValueKind_ref:
            return static_cast<std::uint32_t>(a->v32);
        case eRValueKind_int64:
            return static_cast<std::uint32_t>(a->v64);
        case eRValueKind_string:
            if (!IsDigitString(a)) break;
            [[fallthrough]];
        case eRValueKind_object: {
            RValue n;
            if (ToNumberOnce(a, false, &n)) return GetUInt32(&n, number);
            break;
        }
        default:
            break;
    }
    Refuse("Number (QVTU32)", a, number);
    return 0;
}

// Integer kinds are returned exactly, while decimal digit strings pass through a double and are
// exact only up to 2^53.
std::int64_t GetInt64(const RValue* a, int number) {
    switch (RValue_Kind(*a)) {
        case eRValueKind_number:
        case eRValueKind_bool:
            return Value_TruncToInt64(a->val);
        case eRValueKind_int32:
        case eRValueKind_ref:
            return a->v32;
        case eRValueKind_int64:
            return a->v64;
        case eRValueKind_string:
            if (!IsDigitString(a)) break;
            [[fallthrough]];
        case eRValueKind_object: {
            RValue n;
            // Int64 mode makes hexadecimal strings arrive as int64, with no detour through a
            // double.
            if (ToNumberOnce(a, true, &n)) return GetInt64(&n, number);
            break;
        }
        default:
            break;
    }
    Refuse("Number", a, number);
    return 0;
}

}  // namespace

// No argument count is passed, so index must already be known to lie inside args. The same holds
// for the other getters.
double Arg_GetReal(const RValue* args, int index) { return GetReal(&args[index], index + 1); }
float Arg_GetFloat(const RValue* args, int index) { return GetFloat(&args[index], index + 1); }
std::int32_t Arg_GetInt32(const RValue* args, int index) { return GetInt32(&args[index], index + 1); }
std::uint32_t Arg_GetUInt32(const RValue* args, int index) { return GetUInt32(&args[index], index + 1); }
std::int64_t Arg_GetInt64(const RValue* args, int index) { return GetInt64(&args[index], index + 1); }

// Stricter than JS_ToBoolean: numbers must exceed 0.5 and integers must be positive, so 0.5 and -1
// are both false. Undefined is quietly false, while strings and null are refused.
bool Arg_GetBool(const RValue* args, int index) {
    const RValue* a = &args[index];
    switch (RValue_Kind(*a)) {
        case eRValueKind_number:
            return a->val > 0.5;
        case eRValueKind_bool:
            return a->val != 0.0;  // NaN counts as true
        case eRValueKind_int32:
        case eRValueKind_ref:
            return a->v32 > 0;
        case eRValueKind_int64:
            return a->v64 > 0;
        case eRValueKind_ptr:
        case eRValueKind_object:
            return a->ptr != nullptr;
        case eRValueKind_undefined:
            return false;
        default:
            Refuse("Boolean (QVTB)", a, index + 1);
            return false;
    }
}

// Accepts pointer values only; numbers are refused and not taken as addresses.
void* Arg_GetPtr(const RValue* args, int index) {
    const RValue* a = &args[index];
    if (RValue_Kind(*a) == eRValueKind_ptr) return a->ptr;
    Refuse("Pointer", a, index + 1);
    return nullptr;
}

// Gives a pointer's stored bits as an integer, or a number truncated to one. The fallback is -1,
// which a valid argument can also produce, so it does not prove a refusal.
std::int64_t Arg_GetPtrOrInt64(const RValue* args, int index) {
    const RValue* a = &args[index];
    switch (RValue_Kind(*a)) {
        case eRValueKind_number:
            return Value_TruncToInt64(a->val);
        case eRValueKind_int32:
        case eRValueKind_ref:
            return a->v32;
        case eRValueKind_int64:
        case eRValueKind_ptr:
            return a->v64;
        default:
            Refuse("Number or Pointer", a, index + 1);
            return -1;
    }
}

// A string argument returns its own text without copying, so the caller must not modify or free
// it. Numbers and objects are formatted into scratch memory. Undefined, null, arrays and pointers
// are refused and give an empty string.
const char* Arg_GetString(const RValue* args, int index) {
    const RValue* a = &args[index];
    switch (RValue_Kind(*a)) {
        case eRValueKind_string: {
            const char* text = RValue_GetString(a);
            return text ? text : "";
        }
        case eRValueKind_number:
        case eRValueKind_bool:
        case eRValueKind_int32:
        case eRValueKind_ref:
        case eRValueKind_int64:
        case eRValueKind_object: {
            SValueText text{};
            SValueTextScope release{&text};
            text.m_start = text.m_pos = static_cast<char*>(MEM_ALLOC(16));
            text.m_capacity = 16;
            RValue_AppendAsString(&text, a);
            // The length is taken after appending, from the current start and position, since
            // formatting may need more than the initial 16 bytes.
            const std::size_t length = static_cast<std::size_t>(text.m_pos - text.m_start);
            // The text has to be copied because its builder goes out of scope at the end of this
            // block; the extra byte holds the terminator.
            char* copy = static_cast<char*>(ScratchBuffer_Alloc(length + 1));
            std::memcpy(copy, text.m_start, length + 1);
            return copy;
        }
        default:
            Refuse("String (QVTS)", a, index + 1);
            return "";
    }
}
