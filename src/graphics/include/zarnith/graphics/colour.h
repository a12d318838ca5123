// Colour arithmetic shared by the drawing code: colours are 0xBBGGRR with an optional alpha byte
// on top (0xAABBGGRR, red in the low byte). Every caller (health bars, the draw alpha, colour
// merging, fonts, particles) must get exactly these results, so they live once, here.
#pragma once

#include <cmath>
#include <cstdint>

struct SColourHSV {
    float hue = 0.0f;         // 0..255; 255 stands for 360 degrees
    float saturation = 0.0f;  // 0..255
    float value = 0.0f;       // 0..255
};

// Particle colours keep their channels in this memory order.
struct SColourRGB {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
};

// The colour with `alpha`'s low byte as its top byte.
std::uint32_t Colour_WithAlpha(std::uint32_t colour, std::uint32_t alpha);
int Colour_UnitToByte(float x);
std::uint32_t Colour_PackBytes(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
std::uint32_t Colour_Make(std::uint32_t red, std::uint32_t green, std::uint32_t blue);
// The colour t of the way from a to b, channel by channel in single precision, rounded half to
// even; the alpha bytes play no part and the result's is 0. t is not clamped: outside 0..1 a
// channel wraps modulo 256. Inline: particles merge colours for every particle on every step.
inline std::uint32_t Colour_Merge(std::uint32_t a, std::uint32_t b, float t) {
    const float u = 1.0f - t;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const float ca = static_cast<float>((a >> shift) & 0xFF);
        const float cb = static_cast<float>((b >> shift) & 0xFF);
        // Each product is rounded to single precision before the sum, as the blend always was.
        const float pa = ca * u;
        const float pb = cb * t;
        const float s = pa + pb;
        // Rounded as nearbyint does (halves to even in the default rounding mode). Below 2^23 the
        // sum with 2^23 has a unit spacing, so adding it rounds exactly as nearbyint would,
        // without nearbyint's out-of-line call; out-of-range amounts take nearbyint and wrap.
        const float whole = s >= 0.0f && s < 8388608.0f ? (s + 8388608.0f) - 8388608.0f : std::nearbyint(s);
        out |= (static_cast<std::uint32_t>(static_cast<std::int64_t>(whole)) & 0xFF) << shift;
    }
    return out;
}
SColourHSV Colour_ToHSV(std::uint32_t colour);
SColourHSV ColourHSV_Set(float hue, float saturation, float value);
std::uint32_t ColourHSV_ToRGB(const SColourHSV& hsv);
SColourRGB ColourRGB_Set(std::uint32_t red, std::uint32_t green, std::uint32_t blue);
std::uint32_t ColourRGB_ToInt(const SColourRGB& rgb);

// The corner colours of a textured quad (top-left, top-right, bottom-right, bottom-left). Points
// at a static quad, valid until the next call: white at an unchanged alpha costs nothing.
const std::uint32_t* Colour_QuadCorners(std::uint32_t colour, float alpha);

struct SColourQuadCache {
    std::uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};  // white at `alpha`
    std::uint32_t whiteIds[4] = {0xFFFEFFFEu, 0xFFFEFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};  // the same, corner-tagged
    std::uint32_t scratch[4] = {};  // any other colour, rewritten by every call
    float alpha = 1.0f;             // alpha the two white quads were made for
    bool cornerIds = false;         // "shader_enable_corner_id": tag corners in red's and blue's low bits
};
extern SColourQuadCache g_ColourQuads;
