// How builtin-variable setters read the value written and getters give numbers: every
// accessor converts alike, wherever the state it views lives.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/rvalue.h"

namespace builtin_value {

inline double Number(const RValue* v) { return RValue_Kind(*v) == eRValueKind_number ? v->val : RValue_ToReal(v); }
// Nearest integer, ties to even.
inline double Rounded(const RValue* v) { return std::nearbyint(Number(v)); }
// Narrowed to single precision first, as fields stored in single precision are.
inline double F32Rounded(const RValue* v) { return std::nearbyint(static_cast<float>(Number(v))); }
inline bool Flag(const RValue* v) { return Rounded(v) > 0.5; }
inline bool NonZero(const RValue* v) { return F32Rounded(v) != 0; }
// A whole number to 32 bits; one outside their range gives the lowest value.
inline std::int32_t ToS32(double d) {
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(d);
}
inline std::int32_t RoundedS32(const RValue* v) { return ToS32(Rounded(v)); }
inline std::int32_t Truncated(const RValue* v) { return ToS32(std::trunc(Number(v))); }

}  // namespace builtin_value
