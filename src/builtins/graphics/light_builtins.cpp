// Lights, the ambient colour, the lighting switch and fog. Lights go through the core's light
// table, which keeps the back end's in step; fog lives in the render-state manager.
#include <bit>

#include "builtin_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/lighting.h"
#include "zarnith/graphics/render_state.h"

using namespace gpubuiltins;

namespace {

constexpr const char* kLightIndexError = "Light index out of range - must be between 0 and 7 (inclusive)";

// Shared by the routines that define or enable a light. False means the script error has already
// been raised, so the caller just returns; index has been written even then and must not be used.
bool ReadLightIndex(std::int32_t argc, RValue* args, int* index) {
    *index = ArgInt(argc, args, 0);
    // The unsigned cast lets one comparison reject both ends of the range: -1 becomes 4294967295,
    // which is far above the limit.
    if (static_cast<unsigned>(*index) >= kLightCount) {
        Error_Raise("%s", kLightIndexError);
        return false;
    }
    return true;
}

}  // namespace

ZARNITH_ROUTINE(F_DrawLightDefineDirection) {
    int index;
    if (!ReadLightIndex(argc, args, &index)) return;
    Light_DefineDirection(index, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), ArgFloat(argc, args, 3),
                          std::uint32_t(ArgInt(argc, args, 4)));
}

ZARNITH_ROUTINE(F_DrawLightDefinePoint) {
    int index;
    if (!ReadLightIndex(argc, args, &index)) return;
    Light_DefinePoint(index, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), ArgFloat(argc, args, 3),
                      ArgFloat(argc, args, 4), std::uint32_t(ArgInt(argc, args, 5)));
}

ZARNITH_ROUTINE(F_DrawLightEnable) {
    int index;
    if (!ReadLightIndex(argc, args, &index)) return;
    Light_Enable(index, ArgBool(argc, args, 1));
}

ZARNITH_ROUTINE(F_DrawLightDefineAmbient) { Light_SetAmbient(std::uint32_t(ArgInt(argc, args, 0))); }

ZARNITH_ROUTINE(F_DrawLightGetAmbient) { SetNumber(result, g_LightTable.ambient); }

ZARNITH_ROUTINE(F_DrawLightGet) {
    if (argc != 1) return Error_Raise("draw_light_get() - wrong number of arguments - should take light index");
    const std::int32_t index = ArgInt(argc, args, 0);
    if (static_cast<unsigned>(index) >= kLightCount) return Error_Raise("draw_light_get() - light index out of range");
    const SLightTable& t = g_LightTable;
    // A light of kind 0 reports its direction vector and any other kind its position and range.
    // Four floats are read from v either way, so both table rows need four elements.
    const float* v = t.kind[index] != 0 ? t.positionRange[index] : t.direction[index];
    const double out[7] = {t.enabled[index], double(t.kind[index]), v[0], v[1], v[2], v[3],
                           double(Light_ColourWord(index))};
    SetNumberArray(result, out, 7);
}

ZARNITH_ROUTINE(F_DrawSetLighting) { Light_SetLighting(ArgBool(argc, args, 0)); }

// The switch, not render state 21: a popped state stack may have changed that.
ZARNITH_ROUTINE(F_DrawGetLighting) { SetNumber(result, g_LightTable.lightingSwitch ? 1 : 0); }

// Takes either four separate arguments or one array holding the same four values. The result is -1
// on every path, the failing ones included, because it is set before anything is checked.
ZARNITH_ROUTINE(F_GpuSetFog) {
    SetNumber(result, -1);
    RValue* values = args;
    if (argc == 1) {
        RefDynamicArrayOfRValue* array = ArrayOf(args[0]);
        if (LengthOf(array) != 4) return Error_Raise("gpu_set_fog() - invalid array (must be 4 values)");
        values = Elements(array);
    } else if (argc != 4) {
        return Error_Raise("gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))");
    }
    // The count given to the readers is 4 and not argc, since argc is 1 when the values come out
    // of an array.
    const std::int32_t enable = ArgInt(4, values, 0);
    const std::uint32_t colour = std::uint32_t(ArgInt(4, values, 1));
    const float start = ArgFloat(4, values, 2), end = ArgFloat(4, values, 3);
    RenderStateManager& rs = g_RenderStateManager;
    rs.SetRenderState(kRS_FogEnable, std::uint32_t(enable));
    // Switching fog off keeps the colour and distances for the next time it is switched on.
    if (enable == 0) return;
    // The top byte is replaced by 0xFF whatever the script passed, so 0x000000FF is stored as
    // 0xFF0000FF.
    rs.SetRenderState(kRS_FogColor, (colour & 0xFFFFFFu) | 0xFF000000u);
    // Render states are 32-bit words, so the distances are stored as their float bit patterns: 1.0
    // goes in as 0x3F800000. A plain numeric conversion would cut 0.5 down to 0.
    rs.SetRenderState(kRS_FogStart, std::bit_cast<std::uint32_t>(start));
    rs.SetRenderState(kRS_FogEnd, std::bit_cast<std::uint32_t>(end));
}

// Returns enable, colour, start and end in the order gpu_set_fog takes them, turning the stored
// bit patterns back into floats. The values are not always those passed in: an enable of 2 reads
// back as 1, and a colour set as 255 reads back as 4278190335 because its top byte was filled.
ZARNITH_ROUTINE(F_GpuGetFog) {
    const RenderStateManager& rs = g_RenderStateManager;
    const double out[4] = {rs.GetRenderState(kRS_FogEnable) != 0 ? 1.0 : 0.0, double(rs.GetRenderState(kRS_FogColor)),
                           std::bit_cast<float>(rs.GetRenderState(kRS_FogStart)),
                           std::bit_cast<float>(rs.GetRenderState(kRS_FogEnd))};
    SetNumberArray(result, out, 4);
}
