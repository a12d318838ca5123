/*
 * Packs and converts colours whose low 24 bits hold blue, green and red from high to low, with
 * alpha in the top byte; HSV components run from 0 to 255, hue included. Colour_QuadCorners
 * returns arrays inside the shared g_ColourQuads, so a later call may overwrite an earlier result
 * and concurrent calls would collide.
 */
#include "zarnith/graphics/colour.h"

#include <algorithm>
#include <cmath>

SColourQuadCache g_ColourQuads;

std::uint32_t Colour_WithAlpha(std::uint32_t colour, std::uint32_t alpha) {
    return (alpha << 24) | (colour & 0xFFFFFF);
}

// Truncates instead of rounding: 0.5 gives 127.
int Colour_UnitToByte(float x) { return int(std::clamp(x, 0.0f, 1.0f) * 255.0f); }

// The last argument lands in the top byte and the first three follow downwards. The shift itself
// drops the high bits of d, so it needs no mask.
std::uint32_t Colour_PackBytes(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (d << 24) | ((a & 0xFFu) << 16) | ((b & 0xFFu) << 8) | (c & 0xFFu);
}

std::uint32_t Colour_Make(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return ((blue & 0xFFu) << 16) | ((green & 0xFFu) << 8) | (red & 0xFFu);
}

SColourHSV Colour_ToHSV(std::uint32_t colour) {
    const float r = float(colour & 0xFFu) / 255.0f;
    const float g = float((colour >> 8) & 0xFFu) / 255.0f;
    const float b = float((colour >> 16) & 0xFFu) / 255.0f;
    const float max = std::max({r, g, b}), min = std::min({r, g, b});
    const float delta = max - min;
    float hue = 0.0f, sat = 0.0f;
    if (max != 0.0f) {
        sat = delta / max;
        // Greys have no spread between channels, so skipping them avoids dividing by a zero delta
        // and leaves hue at 0.
        if (sat != 0.0f) {
            if (r == max) hue = (g - b) * 60.0f / delta;
            else if (g == max) hue = (b - r) * 60.0f / delta + 120.0f;
            else hue = (r - g) * 60.0f / delta + 240.0f;
            // Magenta has red as a maximum and gives -60, which becomes 300 degrees and is stored
            // as 212.5.
            if (hue < 0.0f) hue += 360.0f;
        }
    }
    SColourHSV out;
    out.value = std::clamp(max * 255.0f, 0.0f, 255.0f);
    out.saturation = std::clamp(sat * 255.0f, 0.0f, 255.0f);
    out.hue = std::clamp(hue * 255.0f / 360.0f, 0.0f, 255.0f);
    return out;
}

SColourHSV ColourHSV_Set(float hue, float saturation, float value) {
    SColourHSV out;
    out.hue = std::clamp(hue, 0.0f, 255.0f);
    out.saturation = std::clamp(saturation, 0.0f, 255.0f);
    out.value = std::clamp(value, 0.0f, 255.0f);
    return out;
}

std::uint32_t ColourHSV_ToRGB(const SColourHSV& hsv) {
    float h = hsv.hue * 360.0f / 255.0f;
    // 255 is a full turn and means the same as 0. Left alone it would give sector 6, take the
    // default case and turn red into magenta.
    if (h == 360.0f) h = 0.0f;
    const float s = hsv.saturation / 255.0f, v = hsv.value / 255.0f;
    float r = v, g = v, b = v;
    if (s != 0.0f) {
        h /= 60.0f;
        const int i = int(h);
        const float f = h - float(i);
        // Within a sector p is the lowest channel, q falls and t rises. Hue 85 is 120 degrees, so
        // sector 2 with f 0, where t equals p and the result is green.
        const float p = (1.0f - s) * v, q = (1.0f - f * s) * v, t = (1.0f - (1.0f - f) * s) * v;
        switch (i) {
            case 0: r = v, g = t, b = p; break;
            case 1: r = q, g = v, b = p; break;
            case 2: r = p, g = v, b = t; break;
            case 3: r = p, g = q, b = v; break;
            case 4: r = t, g = p, b = v; break;
            default: r = v, g = p, b = q; break;
        }
    }
    auto channel = [](float x) -> std::uint32_t {
        // Adding a half rounds to the nearest step.
        const int c = int(x * 255.0f + 0.5f);
        return c > 254 ? 255u : c < 0 ? 0u : std::uint32_t(c);
    };
    return (channel(b) << 16) | (channel(g) << 8) | channel(r);
}

SColourRGB ColourRGB_Set(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    // The initialisers run blue, green, red to follow the member order of the struct.
    return SColourRGB{std::uint8_t(blue), std::uint8_t(green), std::uint8_t(red)};
}

std::uint32_t ColourRGB_ToInt(const SColourRGB& rgb) {
    return (std::uint32_t(rgb.blue) << 16) | (std::uint32_t(rgb.green) << 8) | rgb.red;
}

const std::uint32_t* Colour_QuadCorners(std::uint32_t colour, float alpha) {
    SColourQuadCache& q = g_ColourQuads;
    int a = int(alpha * 255.0f);
    a = a > 255 ? 255 : a < 0 ? 0 : a;
    const std::uint32_t alphaByte = std::uint32_t(a) << 24;
    if ((colour & 0xFFFFFFu) == 0xFFFFFFu) {
        // White is cached and rebuilt only when alpha has moved by more than 0.0001 since the last
        // rebuild; other colours are written to scratch on each call.
        if (std::fabs(double(alpha - q.alpha)) > 0.0001) {
            q.alpha = alpha;
            const std::uint32_t w = alphaByte | 0xFFFFFFu;
            for (std::uint32_t& c : q.white) c = w;
            // Corner numbers are hidden in bits 0 and 16, the lowest bits of two colour channels:
            // both clear, bit 0, bit 16, both set. White already has both set, so the last corner
            // is w itself.
            q.whiteIds[0] = w & 0xFFFEFFFEu;
            q.whiteIds[1] = q.whiteIds[0] | 1u;
            q.whiteIds[2] = q.whiteIds[0] | 0x10000u;
            q.whiteIds[3] = w;
        }
        return q.cornerIds ? q.whiteIds : q.white;
    }
    const std::uint32_t c = alphaByte | (colour & 0xFFFFFFu);
    if (q.cornerIds) {
        const std::uint32_t c0 = c & 0xFFFEFFFEu;
        // For 0xFF204060 the corners are 0xFF204060, 0xFF204061, 0xFF214060 and 0xFF214061, so no
        // channel moves by more than one step.
        q.scratch[0] = c0, q.scratch[1] = c0 | 1u, q.scratch[2] = c0 | 0x10000u, q.scratch[3] = c | 0x10001u;
    } else {
        for (std::uint32_t& corner : q.scratch) corner = c;
    }
    return q.scratch;
}
