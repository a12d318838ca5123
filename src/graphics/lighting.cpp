/*
 * Keeps a table copy of the lighting state and passes each change on to the back end. The setters
 * write the table first and then make the matching GR call, so both hold the same light. A light
 * call with an index outside the table changes nothing, and reading such a colour gives 0.
 */
#include "zarnith/graphics/lighting.h"

#include <cmath>

#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"

SLightTable g_LightTable;

namespace {

// The unsigned cast turns a negative index into a huge one, so a single comparison rejects both
// ends.
bool InRange(int index) { return static_cast<unsigned>(index) < kLightCount; }

void StoreColour(int index, std::uint32_t colour) {
    float* c = g_LightTable.colour[index];
    for (int i = 0; i < 4; ++i) c[i] = float((colour >> (8 * i)) & 0xFF) * kByteToUnit;
}

}  // namespace

void Light_DefineDirection(int index, float dx, float dy, float dz, std::uint32_t colour) {
    if (!InRange(index)) return;
    // A zero vector gives infinities, as it always has; lighting with it is the caller's affair.
    const float scale = 1.0f / std::sqrt(dx * dx + dy * dy + dz * dz);
    dx *= scale, dy *= scale, dz *= scale;
    // The caller's alpha is overridden: table and back end both get alpha 255.
    colour |= 0xFF000000u;
    // The table holds the reversed direction, pointing towards the light, while the back end gets
    // the forward one. Clearing the position leaves nothing behind from a point light in this
    // slot.
    float* d = g_LightTable.direction[index];
    d[0] = -dx, d[1] = -dy, d[2] = -dz, d[3] = 1.0f;
    for (float& v : g_LightTable.positionRange[index]) v = 0.0f;
    g_LightTable.kind[index] = 0;
    StoreColour(index, colour);
    GR_D3D_SetDirectionalLight(index, dx, dy, dz, colour);
}

void Light_DefinePoint(int index, float x, float y, float z, float range, std::uint32_t colour) {
    if (!InRange(index)) return;
    colour |= 0xFF000000u;
    g_LightTable.kind[index] = 1;
    for (float& v : g_LightTable.direction[index]) v = 0.0f;
    float* p = g_LightTable.positionRange[index];
    p[0] = x, p[1] = y, p[2] = z, p[3] = range;
    StoreColour(index, colour);
    GR_D3D_SetPointLight(index, x, y, z, range, colour);
}

void Light_Enable(int index, bool on) {
    if (!InRange(index)) return;
    g_LightTable.enabled[index] = on ? 1.0f : 0.0f;
    GR_D3D_EnableLight(index, on ? 1 : 0);
}

void Light_SetAmbient(std::uint32_t colour) {
    g_LightTable.ambient = colour;
    GR_D3D_SetAmbientLight(colour);
}

void Light_SetLighting(bool on) {
    g_LightTable.lightingSwitch = on ? 1 : 0;
    GR_SetLightingEnable(on);
}

std::uint32_t Light_ColourWord(int index) {
    if (!InRange(index)) return 0;
    const float* c = g_LightTable.colour[index];
    const std::uint32_t r = std::uint32_t(std::int32_t(c[0] * 255.0f)) & 0xFF;
    const std::uint32_t g = std::uint32_t(std::int32_t(c[1] * 255.0f)) & 0xFF;
    const std::uint32_t b = std::uint32_t(std::int32_t(c[2] * 255.0f)) & 0xFF;
    // Alpha needs no mask, since the shift by 24 drops the higher bits.
    const std::uint32_t a = std::uint32_t(std::int32_t(c[3] * 255.0f));
    return r | g << 8 | b << 16 | a << 24;
}
