// How every builtin reads its arguments and hands its answer back.
// The registry does not hold callers to the argument counts, so the readers read an argument only
// when it was passed. The setters release what the result held first: a builtin may be handed a
// result that already holds a string or an array, and overwriting it would leak that.
#pragma once

#include <cstdint>
#include <string>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/rvalue.h"

// An argument that was not passed reads as `missing`: by default 0, false, a null text or
// undefined, or whatever else the builtin answers for it.
// A plain number, what builtins are passed most, is read here; every other kind, and a number
// whose truncation leaves the range where a plain conversion gives the getter's answer, goes to
// the getter.
inline bool Arg_IsNumber(const RValue& v) { return RValue_Kind(v) == eRValueKind_number; }
inline std::int32_t ArgInt(int argc, const RValue* args, int index, std::int32_t missing = 0) {
    if (index >= argc) return missing;
    const double d = args[index].val;
    if (__builtin_expect(Arg_IsNumber(args[index]) && d > -2147483649.0 && d < 2147483648.0, 1))
        return static_cast<std::int32_t>(d);
    return Arg_GetInt32(args, index);
}
inline double ArgReal(int argc, const RValue* args, int index, double missing = 0.0) {
    if (index >= argc) return missing;
    if (__builtin_expect(Arg_IsNumber(args[index]), 1)) return args[index].val;
    return Arg_GetReal(args, index);
}
inline float ArgFloat(int argc, const RValue* args, int index, float missing = 0.0f) {
    if (index >= argc) return missing;
    if (__builtin_expect(Arg_IsNumber(args[index]), 1)) return static_cast<float>(args[index].val);
    return Arg_GetFloat(args, index);
}
inline std::uint32_t ArgUInt(int argc, const RValue* args, int index, std::uint32_t missing = 0) {
    if (index >= argc) return missing;
    // Below zero the getter truncates to 32 bits, above to 64: both keep the low 32 bits alike
    // inside this range.
    const double d = args[index].val;
    if (__builtin_expect(Arg_IsNumber(args[index]) && d > -2147483649.0 && d < 4294967296.0, 1))
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(d));
    return Arg_GetUInt32(args, index);
}
inline std::int64_t ArgInt64(int argc, const RValue* args, int index, std::int64_t missing = 0) {
    if (index >= argc) return missing;
    const double d = args[index].val;
    if (__builtin_expect(Arg_IsNumber(args[index]) && d >= -9223372036854775808.0 && d < 9223372036854775808.0, 1))
        return static_cast<std::int64_t>(d);
    return Arg_GetInt64(args, index);
}
inline bool ArgBool(int argc, const RValue* args, int index, bool missing = false) {
    if (index >= argc) return missing;
    if (__builtin_expect(Arg_IsNumber(args[index]), 1)) return args[index].val > 0.5;
    return Arg_GetBool(args, index);
}
// -1 by default, as for a refused argument.
inline std::int64_t ArgPtrOrInt64(int argc, const RValue* args, int index, std::int64_t missing = -1) {
    return index < argc ? Arg_GetPtrOrInt64(args, index) : missing;
}
inline const char* ArgText(int argc, const RValue* args, int index, const char* missing = nullptr) {
    return index < argc ? Arg_GetString(args, index) : missing;
}
inline const RValue& ArgValue(int argc, const RValue* args, int index) {
    static const RValue kUndefined = RValue_Undefined();
    return index < argc ? args[index] : kUndefined;
}

// For builtins that refuse a short call instead of giving a value for what is missing: the
// builtin sees its own count of N arguments through this, those not passed reading as undefined,
// which the readers below refuse with their "incorrect type (undefined)" message.
template <int N>
class CPaddedArgs {
public:
    CPaddedArgs(std::int32_t argc, const RValue* args) {
        if (argc >= N) {
            m_args = args;
            return;
        }
        for (int i = 0; i < N; ++i) m_values[i] = i < argc ? args[i] : RValue_Undefined();
        m_args = m_values;
    }
    const RValue* get() const { return m_args; }
    const RValue& operator[](int i) const { return m_args[i]; }

private:
    RValue m_values[N];  // shallow copies: nothing is released through them
    const RValue* m_args;
};

template <int N>
std::int32_t ArgInt(const CPaddedArgs<N>& a, int index) { return ArgInt(N, a.get(), index); }
template <int N>
double ArgReal(const CPaddedArgs<N>& a, int index) { return ArgReal(N, a.get(), index); }
template <int N>
float ArgFloat(const CPaddedArgs<N>& a, int index) { return ArgFloat(N, a.get(), index); }
template <int N>
std::uint32_t ArgUInt(const CPaddedArgs<N>& a, int index) { return ArgUInt(N, a.get(), index); }
template <int N>
std::int64_t ArgInt64(const CPaddedArgs<N>& a, int index) { return ArgInt64(N, a.get(), index); }
template <int N>
bool ArgBool(const CPaddedArgs<N>& a, int index) { return ArgBool(N, a.get(), index); }
template <int N>
const char* ArgText(const CPaddedArgs<N>& a, int index) { return ArgText(N, a.get(), index); }

inline void SetUndefined(RValue& result) { RValue_MakeUndefined(&result); }

inline void SetNumber(RValue& result, double value) {
    RValue_MakeUndefined(&result);
    result = RValue_Number(value);
}

inline void SetBool(RValue& result, bool value) {
    SetNumber(result, value ? 1 : 0);
    result.kind = eRValueKind_bool;
}

// A script object (a struct, a method, a settings object...).
inline void SetObject(RValue& result, QVObjectBase* object) {
    RValue_MakeUndefined(&result);
    result.pObj = object;
    result.kind = eRValueKind_object;
}

// A truth as the number 1 or 0, for the builtins whose answers are numbers rather than bools.
inline void SetTruth(RValue& result, bool value) { SetNumber(result, value ? 1 : 0); }

// A null text gives the empty string.
inline void SetText(RValue& result, const char* text) { RValue_SetString(&result, text ? text : ""); }
inline void SetText(RValue& result, const std::string& text) { RValue_SetString(&result, text.c_str()); }

// Takes a text made in memory-manager memory (a writer's output) and frees it.
inline void SetNewText(RValue& result, char* text) {
    SetText(result, text);
    MEM_FREE(text);
}

// A copy of value (undefined for none), with the marks a data structure puts on what it holds
// cleared, so the script sees a plain value.
inline void SetCopy(RValue& result, const RValue* value) {
    SetUndefined(result);
    if (!value) return;
    RValue_Copy(&result, value);
    result.kind &= RVALUE_KIND_MASK;
}
