// IEEE 754 binary16: 1 sign bit, 5 exponent bits with bias 15, 10 fraction bits. The encoder
// rounds from single precision the way saved buffers have always been written, so its results
// are kept bit for bit (ties round away from zero; subnormals are rounded once, before the shift).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zarnith/files/buffer.h"

std::uint16_t Half_FromDouble(double x) {
    float f = static_cast<float>(x);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    std::uint32_t biased = (bits >> 23) & 0xFFu;
    std::uint32_t fraction = bits & 0x7FFFFFu;

    if (biased == 0xFF) return fraction ? static_cast<std::uint16_t>(sign | 0x7E00u) : static_cast<std::uint16_t>(sign | 0x7C00u);
    if (biased == 0) return sign;  // zero and single-precision subnormals

    int e = static_cast<int>(biased) - 127;
    if (e >= 16) return static_cast<std::uint16_t>(sign | 0x7C00u);
    std::uint32_t rounded = fraction + ((fraction & 0x1000u) ? 0x2000u : 0u);
    if (e >= -14) {
        std::uint32_t halfFraction = rounded >> 13;
        int halfExponent = e + 15;
        if (halfFraction & 0x400u) {  // the rounding carried out of the fraction
            halfFraction = 0;
            ++halfExponent;
        }
        if (halfExponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
        return static_cast<std::uint16_t>(sign | (halfExponent << 10) | halfFraction);
    }
    if (e >= -24) {
        // Added rather than or-ed, so that a rounding carry doubles the value instead of being lost.
        std::uint32_t mantissa = (fraction | 0x800000u) + ((fraction & 0x1000u) ? 0x2000u : 0u);
        return static_cast<std::uint16_t>(sign | (mantissa >> (-1 - e)));
    }
    return sign;
}

float Half_ToFloat(std::uint16_t h) {
    std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1Fu;
    std::uint32_t fraction = h & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0) {
        // Zero and subnormals: fraction x 2^-24, exact in single precision.
        float v = std::ldexp(static_cast<float>(fraction), -24);
        std::memcpy(&bits, &v, sizeof bits);
        bits |= sign;
    } else if (exponent == 31) {
        bits = sign | 0x7F800000u | (fraction << 13);
    } else {
        bits = sign | ((exponent + 112) << 23) | (fraction << 13);
    }
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}
