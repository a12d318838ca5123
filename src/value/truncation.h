// Double to integer the way the processor's truncating conversion does it: toward zero, and
// the "integer indefinite" value (the minimum) for NaN and anything out of range. Scripts see
// these results, so they are reproduced exactly rather than left to undefined behaviour.
#pragma once

#include <cstdint>
#include <limits>

inline std::int64_t Value_TruncToInt64(double d) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

inline std::int32_t Value_TruncToInt32(double d) {
    if (!(d > -2147483649.0 && d < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(d);
}

// Low 32 bits of the 64-bit truncation.
inline std::int32_t Value_TruncToInt32Wrapped(double d) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(Value_TruncToInt64(d)));
}
