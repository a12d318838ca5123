/*
 * Turns a tagged buffer value into the integer, real or boolean a caller needs. The 32-bit integer
 * forms build on AsInt64, so its truncation toward zero and its out-of-range result carry over to
 * them. Texts are not parsed: they give 0 or false.
 */
#include "zarnith/files/buffer_value.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The processor's truncating conversion: out-of-range values give the minimum 64-bit integer.
std::int64_t TruncateToInt64(double v) {
    // The negated test also catches NaN, for which both comparisons are false.
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::int64_t SBufferValue::AsInt64() const {
    switch (kind) {
        case eBufferValueKind::kReal: return TruncateToInt64(real);
        case eBufferValueKind::kInt32:
        case eBufferValueKind::kInt64: return integer;
        case eBufferValueKind::kString: return 0;
    }
    return 0;
}

std::int32_t SBufferValue::AsInt32() const {
    // Keeps the low 32 bits, so 4294967295 becomes -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(AsInt64())));
}

std::uint32_t SBufferValue::AsUInt32() const {
    if (kind == eBufferValueKind::kReal && real < 0) {
        // Negative numbers go through int32 first, so -1 gives 4294967295.
        double t = std::trunc(real);
        // Values below the int32 range stop at its minimum, so -3000000000 gives 2147483648.
        std::int32_t i = t >= -2147483648.0 ? static_cast<std::int32_t>(t) : std::numeric_limits<std::int32_t>::min();
        return static_cast<std::uint32_t>(i);
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(AsInt64()));
}

double SBufferValue::AsReal() const {
    switch (kind) {
        case eBufferValueKind::kReal: return real;
        case eBufferValueKind::kInt32:
        case eBufferValueKind::kInt64: return static_cast<double>(integer);
        case eBufferValueKind::kString: return 0.0;
    }
    return 0.0;
}

bool SBufferValue::AsBool() const {
    switch (kind) {
        // Reals need more than one half, so 0.5 is false; integers need only be positive.
        case eBufferValueKind::kReal: return real > 0.5;
        case eBufferValueKind::kInt32:
        case eBufferValueKind::kInt64: return integer > 0;
        case eBufferValueKind::kString: return false;
    }
    return false;
}
