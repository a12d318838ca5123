// The arc tangent the particle update turns each gravity-bent velocity into a direction with.
// Particles have always taken it from the C library's atan2f, and a game's particles must land
// on the same bits as before, so this works it out as that atan2f does (the classic single
// precision reduction to atanf on five ranges and the same polynomial, rounded step by step)
// but inline and without branches on the range or the quadrant, which the update could not
// predict. Every input off its common path (zeros, infinities, NaN, x = 1, quotients past
// 2^25 or below 2^-29, operands more than 2^60 apart) is handed to the library itself.
//
// Each product and sum is rounded on its own, as there: a build that lets the compiler fuse
// them (-ffp-contract with FMA instructions on) would part from the library.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace particle_math {

inline std::uint32_t Bits(float v) {
    std::uint32_t u = 0;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

inline float FromBits(std::uint32_t u) {
    float v = 0;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// One range of the reduction: t becomes (t * numScale + numAdd) / (t * denScale + denAdd), whose
// arc tangent is then added to hi (with lo, the low part of hi, taken away).
struct SAtanRange {
    float numScale, numAdd, denScale, denAdd, hi, lo;
};

// Below 7/16 (t as it is), below 11/16, below 19/16, below 39/16, and above.
inline constexpr SAtanRange kAtanRanges[5] = {
    {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
    {2.0f, -1.0f, 1.0f, 2.0f, 0x1.dac670p-2f, 0x1.586ed2p-28f},
    {1.0f, -1.0f, 1.0f, 1.0f, 0x1.921fb4p-1f, 0x1.4442d0p-25f},
    {1.0f, -1.5f, 1.5f, 1.0f, 0x1.f730bcp-1f, 0x1.281f68p-25f},
    {0.0f, -1.0f, 1.0f, 0.0f, 0x1.921fb4p+0f, 0x1.4442d0p-24f},
};

// The polynomial's coefficients, even terms then odd.
inline constexpr float kAtanEven[6] = {0x1.555556p-2f, 0x1.24924ap-3f, 0x1.745cdcp-4f,
                                       0x1.10d66ap-4f, 0x1.97b4b2p-5f, 0x1.0ad3aep-6f};
inline constexpr float kAtanOdd[5] = {-0x1.99999ap-3f, -0x1.c71c70p-4f, -0x1.3b0f2ap-4f,
                                      -0x1.dde2d6p-5f, -0x1.2b4442p-5f};
inline constexpr float kPiHigh = 0x1.921fb6p+1f;    // pi rounded to single precision
inline constexpr float kPiLowNeg = 0x1.777a5cp-24f;  // what rounding took from pi's low part

}  // namespace particle_math

inline float ParticleMath_Atan2(float y, float x) {
    using namespace particle_math;
    const std::uint32_t hx = Bits(x), hy = Bits(y);
    const std::int32_t ix = static_cast<std::int32_t>(hx & 0x7fffffffu);
    const std::int32_t iy = static_cast<std::int32_t>(hy & 0x7fffffffu);
    const std::int32_t apart = iy - ix;
    if (ix == 0 || ix >= 0x7f800000 || iy == 0 || iy >= 0x7f800000 || hx == 0x3f800000u || apart > 0x1e7fffff ||
        (apart >> 23) < -60)
        return std::atan2(y, x);
    const float t = std::fabs(y / x);
    const std::int32_t it = static_cast<std::int32_t>(Bits(t));
    if (it < 0x31000000 || it >= 0x4c000000) return std::atan2(y, x);
    const SAtanRange& r = kAtanRanges[(it >= 0x3ee00000) + (it >= 0x3f300000) + (it >= 0x3f980000) + (it >= 0x401c0000)];
    const float u = (t * r.numScale + r.numAdd) / (t * r.denScale + r.denAdd);
    const float z = u * u, w = z * z;
    const float* e = kAtanEven;
    const float* o = kAtanOdd;
    const float s1 = z * (e[0] + w * (e[1] + w * (e[2] + w * (e[3] + w * (e[4] + w * e[5])))));
    const float s2 = w * (o[0] + w * (o[1] + w * (o[2] + w * (o[3] + w * o[4]))));
    // Below 7/16 hi and lo are 0 and this is u - u * (s1 + s2), bit for bit.
    const float a = r.hi - ((u * (s1 + s2) - r.lo) - u);
    // x < 0 reflects about pi/2; y < 0 then flips the sign (the library's (a - lo) - pi is
    // exactly -(pi - (a - lo))).
    const float reflected = kPiHigh - (a + kPiLowNeg);
    const std::uint32_t left = 0u - (hx >> 31);
    const std::uint32_t bits = (Bits(reflected) & left) | (Bits(a) & ~left);
    return FromBits(bits ^ (hy & 0x80000000u));
}
