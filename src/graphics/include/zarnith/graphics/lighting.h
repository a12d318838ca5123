// The core's light table: up to eight lights, each directional or point, the ambient colour word
// and the lighting switch. Every change goes to the back end's own table in the same call, so
// the two never drift apart; this copy is what scripts read back and what user shaders receive.
// The table lives for the whole run (rooms and restarts keep it). Main thread only.
#pragma once

#include <cstdint>

constexpr int kLightCount = 8;
// Byte to unit float, as the light colours are stored.
constexpr float kByteToUnit = 0.003921569f;

struct SLightTable {
    float enabled[kLightCount] = {};           // 1.0 on, 0.0 off
    std::int32_t kind[kLightCount] = {};       // 0 directional, 1 point
    std::uint8_t lightingSwitch = 0;           // what draw_set_lighting was last given
    float direction[kLightCount][4] = {};      // directional: the unit direction negated, then 1.0; point: 0
    float positionRange[kLightCount][4] = {};  // point: x, y, z, range; directional: 0
    float colour[kLightCount][4] = {};         // red, green, blue, alpha as unit floats; alpha always 1.0
    std::uint32_t ambient = 0xFFFFFFFF;        // the ambient word exactly as given (0xBBGGRR, alpha on top)
};
extern SLightTable g_LightTable;

// Indices outside 0..7 are ignored (the builtins report them). Colour words get alpha 0xFF.
void Light_DefineDirection(int index, float dx, float dy, float dz, std::uint32_t colour);
void Light_DefinePoint(int index, float x, float y, float z, float range, std::uint32_t colour);
void Light_Enable(int index, bool on);
void Light_SetAmbient(std::uint32_t colour);
// The switch and render state 21 together.
void Light_SetLighting(bool on);
// The colour word a light reports: each channel truncated from its float, alpha included.
std::uint32_t Light_ColourWord(int index);
