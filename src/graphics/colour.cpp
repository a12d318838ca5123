#include "zarnith/graphics/colour.h"

#include <cmath>

std::uint32_t Colour_Merge(std::uint32_t a, std::uint32_t b, float t) {
    const float u = 1.0f - t;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const float ca = static_cast<float>((a >> shift) & 0xFF);
        const float cb = static_cast<float>((b >> shift) & 0xFF);
        // Each product is rounded to single precision before the sum, as the blend always was.
        const float pa = ca * u;
        const float pb = cb * t;
        const float s = pa + pb;
        // nearbyint rounds halves to even in the default rounding mode.
        const auto whole = static_cast<std::int64_t>(std::nearbyint(s));
        out |= (static_cast<std::uint32_t>(whole) & 0xFF) << shift;
    }
    return out;
}

std::uint32_t Colour_WithAlpha(std::uint32_t colour, std::uint32_t alpha) {
    return (alpha << 24) | (colour & 0xFFFFFF);
}
