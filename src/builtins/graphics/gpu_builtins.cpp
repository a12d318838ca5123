// The gpu builtins change and read the render-state manager's current values only; its dirty
// tracking decides when the back end sees them. This file also holds the group's registration.
#include "zarnith/builtins/graphics/gpu_builtins.h"

#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "builtin_support.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/debug_messages.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/instance.h"
#include "zarnith/value/function_registry.h"

using namespace gpubuiltins;

namespace {

RenderStateManager& RS() { return g_RenderStateManager; }

// Keeps the bit pattern instead of converting the number: 1.0f becomes 0x3F800000, not 1. States
// are stored as 32-bit words, and StateNumber turns such a word back into a number.
std::uint32_t FloatBits(float f) { return std::bit_cast<std::uint32_t>(f); }

// ---- setters --------------------------------------------------------------------------------

// A setter's common start: result -1, and the count checked against the one it takes.
bool SetterStart(RValue& result, std::int32_t argc, std::int32_t wanted, const char* countError) {
    // Nothing in the setters built on this replaces the -1 afterwards, so success and failure give
    // the same result; only the raised error tells them apart.
    SetNumber(result, -1);
    if (argc == wanted) return true;
    // The text goes through "%s" so that a percent sign in a message could not be read as a format
    // directive.
    Error_Raise("%s", countError);
    return false;
}

// The single-argument setters of one render state.
template <int Id, bool AsBool>
void SetOneRenderState(RValue& result, std::int32_t argc, RValue* args, const char* countError) {
    if (!SetterStart(result, argc, 1, countError)) return;
    // With AsBool the stored word is exactly 0 or 1. Without it the integer is passed on as given,
    // so a 2 is sent as 2.
    RS().SetRenderState(Id, AsBool ? (ArgBool(argc, args, 0) ? 1u : 0u) : std::uint32_t(ArgInt(argc, args, 0)));
}

ZARNITH_ROUTINE(F_GpuSetBlendEnable) {
    // The integer form is used although this is a switch. GetFlag evens that out on reading, where
    // a word other than 0 counts as 1.
    SetOneRenderState<kRS_AlphaBlendEnable, false>(result, argc, args,
        "gpu_set_blendenable() - wrong number of parameters (takes a single true\false parameter)");
}
ZARNITH_ROUTINE(F_GpuSetZTestEnable) {
    SetOneRenderState<kRS_ZEnable, false>(result, argc, args,
        "gpu_set_ztestenable() - wrong number of parameters (takes a single true\false parameter)");
}
ZARNITH_ROUTINE(F_GpuSetZWriteEnable) {
    SetOneRenderState<kRS_ZWriteEnable, true>(result, argc, args,
        "gpu_set_zwriteenable() - wrong number of parameters (takes a single true\false parameter)");
}
ZARNITH_ROUTINE(F_GpuSetZFunc) {
    // The comparison code is not checked or translated here, and gpu_get_zfunc reads the same
    // state back untranslated.
    SetOneRenderState<kRS_ZFunc, false>(result, argc, args, "gpu_set_zfunc() - should be passed a single parameter");
}
ZARNITH_ROUTINE(F_GpuSetCullMode) {
    SetOneRenderState<kRS_CullMode, false>(result, argc, args, "gpu_set_cullmode() - should be passed a single parameter");
}
ZARNITH_ROUTINE(F_GpuSetAlphaTestEnable) {
    SetOneRenderState<kRS_AlphaTestEnable, true>(result, argc, args,
        "gpu_set_alphatestenable() - wrong number of parameters (takes a single true\false parameter)");
}
ZARNITH_ROUTINE(F_GpuSetAlphaTestRef) {
    SetOneRenderState<kRS_AlphaRef, false>(result, argc, args,
        "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)");
}

// Sets the colour factors, the alpha factors and the flag that separates them together, so that no
// factor survives from an earlier mode. Callers without separate alpha pass the colour pair twice;
// F_GpuGetBlendMode relies on that, as it recognises a mode only when both pairs are equal.
void SetBlendFactors(std::uint32_t src, std::uint32_t dest, std::uint32_t srcAlpha, std::uint32_t destAlpha,
                     std::uint32_t separate) {
    RS().SetRenderState(kRS_SrcBlend, src);
    RS().SetRenderState(kRS_DestBlend, dest);
    RS().SetRenderState(kRS_SrcBlendAlpha, srcAlpha);
    RS().SetRenderState(kRS_DestBlendAlpha, destAlpha);
    RS().SetRenderState(kRS_SeparateAlphaBlendEnable, separate);
}

ZARNITH_ROUTINE(F_GpuSetBlendMode) {
    if (!SetterStart(result, argc, 1, "gpu_set_blendmode() - should be passed a single parameter")) return;
    GR_SetBlendMode(ArgInt(argc, args, 0));
    // The flag may still be 1 from an earlier gpu_set_blendmode_ext_sepalpha, so it is cleared
    // here to end separate alpha blending.
    RS().SetRenderState(kRS_SeparateAlphaBlendEnable, 0);
}

// The values of a setter that takes them one by one or as one array; null (and the error raised)
// when neither form fits. An array of the one-argument form needs at least minLength elements,
// or exactly that many when exact.
RValue* ValuesOf(std::int32_t argc, RValue* args, std::int32_t count, std::int32_t minLength, bool exact,
                 const char* countError, const char* arrayError) {
    // Separate arguments already lie next to each other in args, so both forms reach the caller as
    // a plain run of values and one piece of code reads either.
    if (argc == count) return args;
    if (argc != 1) {
        Error_Raise("%s", countError);
        return nullptr;
    }
    RefDynamicArrayOfRValue* array = ArrayOf(args[0]);
    const std::int32_t length = LengthOf(array);
    // With minLength 2 and exact false, an array of three passes and its third element is ignored.
    // With minLength 4 and exact true, an array of five raises the error just as one of three
    // does.
    if (length < minLength || (exact && length != minLength)) {
        Error_Raise("%s", arrayError);
        return nullptr;
    }
    // Points at the array's own elements rather than at a copy. The callers read the values at
    // once and do not keep the pointer.
    return Elements(array);
}

ZARNITH_ROUTINE(F_GpuSetBlendModeExt) {
    // ValuesOf raises errors but does not touch the result, so its callers set the -1 themselves
    // before calling it.
    SetNumber(result, -1);
    RValue* v = ValuesOf(argc, args, 2, 2, false, "gpu_set_blendmode_ext() - should be passed two parameters",
                         "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
    if (!v) return;
    // The count passed to ArgInt is the number of values, not argc: in the array form argc is 1
    // although two values can be read.
    const std::uint32_t src = std::uint32_t(ArgInt(2, v, 0)), dest = std::uint32_t(ArgInt(2, v, 1));
    // The same pair goes to colour and alpha. Given 5 and 6, the four factors are 5, 6, 5, 6 with
    // the flag at 0, which gpu_get_blendmode reports as mode 0.
    SetBlendFactors(src, dest, src, dest, 0);
}

ZARNITH_ROUTINE(F_GpuSetBlendModeExtSepAlpha) {
    SetNumber(result, -1);
    RValue* v = ValuesOf(argc, args, 4, 4, true, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                         "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)");
    if (!v) return;
    std::uint32_t f[4];
    for (int i = 0; i < 4; ++i) f[i] = std::uint32_t(ArgInt(4, v, i));
    // The last argument turns separate alpha on even when both pairs happen to be equal.
    SetBlendFactors(f[0], f[1], f[2], f[3], 1);
}

ZARNITH_ROUTINE(F_GpuSetColourWriteEnable) {
    SetNumber(result, -1);
    RValue* v = ValuesOf(argc, args, 4, 4, true, "gpu_set_colourwriteenable() - should be passed four parameters",
                         "gpu_set_colourwriteenable() - invalid array (must be 4 values)");
    if (!v) return;
    std::uint32_t mask = 0;
    // Argument i sets bit i, in the order red, green, blue, alpha. Values 1, 1, 1, 0 give 1 + 2 +
    // 4 = 7. A value other than 0 counts as on, so a 5 cannot spill into neighbouring bits.
    for (int i = 0; i < 4; ++i) mask |= (ArgInt(4, v, i) != 0 ? 1u : 0u) << i;
    RS().SetRenderState(kRS_ColorWriteEnable, mask);
}

ZARNITH_ROUTINE(F_GpuSetTexFilter) {
    if (!SetterStart(result, argc, 1, "gpu_set_texfilter() - should be passed a single parameter")) return;
    GR_SetTexFilterAll(ArgBool(argc, args, 0));
}

ZARNITH_ROUTINE(F_GpuSetTexRepeat) {
    if (!SetterStart(result, argc, 1, "gpu_set_texrepeat() - should be passed a single parameter")) return;
    GR_SetTexRepeatAll(ArgBool(argc, args, 0));
}

// Stage-indexed setters of two sampler states from one boolean; a stage outside 0-7 changes nothing.
ZARNITH_ROUTINE(F_GpuSetTexFilterExt) {
    if (!SetterStart(result, argc, 2, "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)"))
        return;
    const std::int32_t stage = ArgInt(argc, args, 0);
    // Magnification and minification get the same value, which is why the filter getters need to
    // read only kSS_MagFilter.
    const std::uint32_t value = ArgBool(argc, args, 1) ? 1 : 0;
    RS().SetSamplerState(stage, kSS_MagFilter, value);
    RS().SetSamplerState(stage, kSS_MinFilter, value);
}

ZARNITH_ROUTINE(F_GpuSetTexRepeatExt) {
    if (!SetterStart(result, argc, 2, "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)"))
        return;
    const std::int32_t stage = ArgInt(argc, args, 0);
    // The address states are the inverse of the argument: repeat is stored as 0 and no repeat as
    // 1. The repeat getters compare with 0 for the same reason, so the two sides must change
    // together.
    const std::uint32_t value = ArgBool(argc, args, 1) ? 0 : 1;
    RS().SetSamplerState(stage, kSS_AddressU, value);
    RS().SetSamplerState(stage, kSS_AddressV, value);
}

// One sampler state for every stage, or for the stage given first. Float states pass their bits.
template <int Id, bool IsFloat>
std::uint32_t SamplerValue(std::int32_t argc, RValue* args, int i) {
    // A float state such as 0.5 is stored as the word 0x3F000000; an integer state is stored as
    // the number itself. IsFloat must match the one used by the state's getter, or the word is
    // read back as a different number.
    return IsFloat ? FloatBits(ArgFloat(argc, args, i)) : std::uint32_t(ArgInt(argc, args, i));
}

template <int Id, bool IsFloat>
void SetSamplerAll(RValue& result, std::int32_t argc, RValue* args, const char* countError) {
    if (!SetterStart(result, argc, 1, countError)) return;
    // Converted once before the loop, so the stages all get the same word from a single reading of
    // the argument.
    const std::uint32_t value = SamplerValue<Id, IsFloat>(argc, args, 0);
    for (int stage = 0; stage < kSamplerStageCount; ++stage) RS().SetSamplerState(stage, Id, value);
}

template <int Id, bool IsFloat>
void SetSamplerStage(RValue& result, std::int32_t argc, RValue* args, const char* countError) {
    if (!SetterStart(result, argc, 2, countError)) return;
    // The stage is not checked here as it is in the getters; it goes to the manager as given.
    const std::int32_t stage = ArgInt(argc, args, 0);
    RS().SetSamplerState(stage, Id, SamplerValue<Id, IsFloat>(argc, args, 1));
}

ZARNITH_ROUTINE(F_GpuSetTexMipFilter) {
    SetSamplerAll<kSS_MipFilter, false>(result, argc, args, "gpu_set_texmipfilter() - should be passed a single parameter");
}
ZARNITH_ROUTINE(F_GpuSetTexMipFilterExt) {
    SetSamplerStage<kSS_MipFilter, false>(result, argc, args,
        "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)");
}
ZARNITH_ROUTINE(F_GpuSetTexMipBias) {
    // Marked as a float state, so a fractional or negative bias keeps its value. The getter and
    // the _ext forms carry the same mark.
    SetSamplerAll<kSS_MipBias, true>(result, argc, args, "gpu_set_texmipbias() - should be passed a single parameter");
}
ZARNITH_ROUTINE(F_GpuSetTexMipBiasExt) {
    SetSamplerStage<kSS_MipBias, true>(result, argc, args,
        "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)");
}
ZARNITH_ROUTINE(F_GpuSetTexMinMip) {
    // The level is a float state too: 2 is stored as the bits of 2.0f, not as the integer 2.
    SetSamplerAll<kSS_MinMip, true>(result, argc, args, "gpu_set_texminmip() - should be passed a single parameter");
}
ZARNITH_ROUTINE(F_GpuSetTexMinMipExt) {
    SetSamplerStage<kSS_MinMip, true>(result, argc, args,
        "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)");
}
ZARNITH_ROUTINE(F_GpuSetTexMaxMip) {
    SetSamplerAll<kSS_MaxMip, true>(result, argc, args, "gpu_set_texmaxmip() - should be passed a single parameter");
}
ZARNITH_ROUTINE(F_GpuSetTexMaxMipExt) {
    SetSamplerStage<kSS_MaxMip, true>(result, argc, args,
        "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)");
}
ZARNITH_ROUTINE(F_GpuSetTexMipEnable) {
    // Taken as an integer and not as a boolean, so a setting above 1 reaches the state unchanged.
    SetSamplerAll<kSS_MipEnable, false>(result, argc, args, "gpu_set_texmipenable() - should be passed a single parameter");
}
ZARNITH_ROUTINE(F_GpuSetTexMipEnableExt) {
    SetSamplerStage<kSS_MipEnable, false>(result, argc, args,
        "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)");
}

// Anisotropy outside 1-16 is reported on the console and changes nothing; no error is raised.
bool AnisoInRange(std::int32_t value) {
    // Both ends are allowed: 1 and 16 pass, while 0 and 17 are reported. The two anisotropy
    // setters share this check and therefore the same message.
    if (value >= 1 && value <= 16) return true;
    MAIN_CONSOLE("gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
    return false;
}

ZARNITH_ROUTINE(F_GpuSetTexMaxAniso) {
    if (!SetterStart(result, argc, 1, "gpu_set_texmaxaniso() - should be passed a single parameter")) return;
    const std::int32_t value = ArgInt(argc, args, 0);
    // Tested before the loop, so a value out of range leaves all stages as they were instead of
    // changing some of them.
    if (!AnisoInRange(value)) return;
    for (int stage = 0; stage < kSamplerStageCount; ++stage) RS().SetSamplerState(stage, kSS_MaxAniso, std::uint32_t(value));
}

ZARNITH_ROUTINE(F_GpuSetTexMaxAnisoExt) {
    if (!SetterStart(result, argc, 2, "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)"))
        return;
    const std::int32_t stage = ArgInt(argc, args, 0), value = ArgInt(argc, args, 1);
    // Only the level is judged here. The call returns before the stage is used when the level is
    // out of range.
    if (!AnisoInRange(value)) return;
    RS().SetSamplerState(stage, kSS_MaxAniso, std::uint32_t(value));
}

// ---- getters --------------------------------------------------------------------------------

// A getter's common start: its initial result, and no arguments (or one, the stage, for the _ext
// forms). False when the count is wrong (the error raised).
bool GetterStart(RValue& result, double initial, std::int32_t argc, std::int32_t wanted, const char* countError) {
    // This value is what the script sees when the count or the stage is wrong: 0 for the flags and
    // single render states, -1 for the blend mode, the state arrays and the numeric sampler
    // states.
    SetNumber(result, initial);
    if (argc == wanted) return true;
    Error_Raise("%s", countError);
    return false;
}

// An _ext getter's stage; false for one outside 0-7, which leaves the initial result.
bool StageOf(std::int32_t argc, RValue* args, std::int32_t* stage) {
    *stage = ArgInt(argc, args, 0);
    // The cast lets one comparison reject both ends, since -1 becomes 4294967295. The stage has
    // been written even when the answer is false, so callers must test the answer before using it.
    return static_cast<unsigned>(*stage) < kSamplerStageCount;
}

// The reverse of FloatBits and SamplerValue. The word 0x3F800000 gives 1 as a float state but
// 1065353216 as an integer one, so the flag has to fit the state. Integer words are read as
// unsigned.
double StateNumber(std::uint32_t bits, bool isFloat) { return isFloat ? double(std::bit_cast<float>(bits)) : double(bits); }

template <int Id>
void GetFlag(RValue& result, std::int32_t argc, const char* countError) {
    // Reduces the stored word to 0 or 1, which matters for the switches whose setters pass an
    // integer through: a stored 2 reads as 1.
    if (GetterStart(result, 0, argc, 0, countError)) SetNumber(result, RS().GetRenderState(Id) != 0 ? 1 : 0);
}

template <int Id>
void GetValue(RValue& result, std::int32_t argc, const char* countError) {
    // Returns the word itself, for states that hold a code or a level and not a switch.
    if (GetterStart(result, 0, argc, 0, countError)) SetNumber(result, RS().GetRenderState(Id));
}

ZARNITH_ROUTINE(F_GpuGetBlendEnable) {
    GetFlag<kRS_AlphaBlendEnable>(result, argc, "gpu_get_blendenable() - shouldn't take any arguments");
}
ZARNITH_ROUTINE(F_GpuGetZTestEnable) { GetFlag<kRS_ZEnable>(result, argc, "gpu_get_ztestenable() - shouldn't take any arguments"); }
ZARNITH_ROUTINE(F_GpuGetZWriteEnable) {
    GetFlag<kRS_ZWriteEnable>(result, argc, "gpu_get_zwriteenable() - shouldn't take any arguments");
}
ZARNITH_ROUTINE(F_GpuGetZFunc) { GetValue<kRS_ZFunc>(result, argc, "gpu_get_zfunc() - shouldn't take any arguments"); }
ZARNITH_ROUTINE(F_GpuGetCullMode) { GetValue<kRS_CullMode>(result, argc, "gpu_get_cullmode() - shouldn't take any arguments"); }
ZARNITH_ROUTINE(F_GpuGetAlphaTestEnable) {
    GetFlag<kRS_AlphaTestEnable>(result, argc, "gpu_get_alphatestenable() - shouldn't take any arguments");
}
ZARNITH_ROUTINE(F_GpuGetAlphaTestRef) {
    GetValue<kRS_AlphaRef>(result, argc, "gpu_get_alphatestref() - shouldn't take any arguments");
}
ZARNITH_ROUTINE(F_GpuGetBlendModeSrc) {
    // Reads the colour factor alone. The alpha factors have getters of their own and differ from
    // it only after a setter that separates them.
    GetValue<kRS_SrcBlend>(result, argc, "gpu_get_blendmode_src() - shouldn't take any arguments");
}
ZARNITH_ROUTINE(F_GpuGetBlendModeDest) {
    GetValue<kRS_DestBlend>(result, argc, "gpu_get_blendmode_dest() - shouldn't take any arguments");
}
ZARNITH_ROUTINE(F_GpuGetBlendModeSrcAlpha) {
    GetValue<kRS_SrcBlendAlpha>(result, argc, "gpu_get_blendmode_srcalpha() - shouldn't take any arguments");
}
ZARNITH_ROUTINE(F_GpuGetBlendModeDestAlpha) {
    GetValue<kRS_DestBlendAlpha>(result, argc, "gpu_get_blendmode_destalpha() - shouldn't take any arguments");
}

// Works backwards from the current factors to a mode number, because the mode itself is not read
// from anywhere. Factors that match no simple mode leave the initial -1.
ZARNITH_ROUTINE(F_GpuGetBlendMode) {
    if (!GetterStart(result, -1, argc, 0, "gpu_get_blendmode() - shouldn't take any arguments")) return;
    const std::uint32_t src = RS().GetRenderState(kRS_SrcBlend), dest = RS().GetRenderState(kRS_DestBlend);
    // A simple mode has one pair for colour and alpha. The separate-alpha flag is not consulted,
    // so equal pairs set through gpu_set_blendmode_ext_sepalpha are still recognised.
    if (RS().GetRenderState(kRS_SrcBlendAlpha) != src || RS().GetRenderState(kRS_DestBlendAlpha) != dest) return;
    struct SMode {
        std::uint32_t src, dest;
    };
    // The position in the table is the mode number: source 5 with destination 2 is mode 1, and 1
    // with 4 is mode 3. Reordering the rows would change what scripts get back.
    static constexpr SMode kModes[] = {{5, 6}, {5, 2}, {5, 4}, {1, 4}};
    for (int mode = 0; mode < 4; ++mode)
        if (kModes[mode].src == src && kModes[mode].dest == dest) return SetNumber(result, mode);
}

void GetStateArray(RValue& result, std::int32_t argc, const char* countError, const int* ids, int count) {
    if (!GetterStart(result, -1, argc, 0, countError)) return;
    // Room for four states, the largest count a caller passes; a longer id list needs a larger
    // array.
    double values[4];
    for (int i = 0; i < count; ++i) values[i] = RS().GetRenderState(ids[i]);
    SetNumberArray(result, values, count);
}

ZARNITH_ROUTINE(F_GpuGetBlendModeExt) {
    // The order matches the arguments of gpu_set_blendmode_ext, so the returned array can be
    // handed straight back to that setter in its one-argument form.
    static constexpr int kIds[] = {kRS_SrcBlend, kRS_DestBlend};
    GetStateArray(result, argc, "gpu_get_blendmode_ext() - shouldn't take any arguments", kIds, 2);
}

ZARNITH_ROUTINE(F_GpuGetBlendModeExtSepAlpha) {
    // Source and destination for colour, then the same for alpha. The four elements are exactly
    // the length the matching setter demands of an array.
    static constexpr int kIds[] = {kRS_SrcBlend, kRS_DestBlend, kRS_SrcBlendAlpha, kRS_DestBlendAlpha};
    GetStateArray(result, argc, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments", kIds, 4);
}

ZARNITH_ROUTINE(F_GpuGetColourWriteEnable) {
    if (!GetterStart(result, 0, argc, 0, "gpu_get_colorwriteenable_r() - shouldn't take any arguments")) return;
    const std::uint32_t mask = RS().GetRenderState(kRS_ColorWriteEnable);
    double values[4];
    // Undoes the packing of the setter: a mask of 7 gives 1, 1, 1, 0 for red, green, blue, alpha.
    // Bits above the fourth are ignored.
    for (int i = 0; i < 4; ++i) values[i] = (mask >> i) & 1;
    SetNumberArray(result, values, 4);
}

ZARNITH_ROUTINE(F_GpuGetTexFilter) {
    // Stage 0 answers for all stages here. After an _ext setter has changed another stage, only
    // the _ext getter shows that difference.
    if (GetterStart(result, 0, argc, 0, "gpu_get_texfilter() - shouldn't take any arguments"))
        SetNumber(result, RS().GetSamplerState(0, kSS_MagFilter) == 1 ? 1 : 0);
}

ZARNITH_ROUTINE(F_GpuGetTexFilterExt) {
    std::int32_t stage;
    // The order of the two tests matters: the stage is read from the arguments only once the count
    // is known to be 1.
    if (GetterStart(result, 0, argc, 1, "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index") &&
        StageOf(argc, args, &stage))
        SetNumber(result, RS().GetSamplerState(stage, kSS_MagFilter) == 1 ? 1 : 0);
}

ZARNITH_ROUTINE(F_GpuGetTexRepeat) {
    // Repeat is the stored value 0, so the comparison is turned round from the filter's. The U
    // direction is enough, as both repeat _ext setters write U and V alike.
    if (GetterStart(result, 0, argc, 0, "gpu_get_texrepeat() - shouldn't take any arguments"))
        SetNumber(result, RS().GetSamplerState(0, kSS_AddressU) == 0 ? 1 : 0);
}

ZARNITH_ROUTINE(F_GpuGetTexRepeatExt) {
    std::int32_t stage;
    if (GetterStart(result, 0, argc, 1, "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index") &&
        StageOf(argc, args, &stage))
        SetNumber(result, RS().GetSamplerState(stage, kSS_AddressU) == 0 ? 1 : 0);
}

// Sampler getters: stage 0's value, or the given stage's; initial -1.
template <int Id, bool IsFloat>
void GetSampler(RValue& result, std::int32_t argc, const char* countError) {
    // The initial -1 is not a reliable sign of failure for float states, since a mip bias can
    // itself be -1.
    if (GetterStart(result, -1, argc, 0, countError))
        SetNumber(result, StateNumber(RS().GetSamplerState(0, Id), IsFloat));
}

template <int Id, bool IsFloat>
void GetSamplerExt(RValue& result, std::int32_t argc, RValue* args, const char* countError) {
    std::int32_t stage;
    // A stage outside the range ends here without an error being raised; the script just gets -1.
    if (GetterStart(result, -1, argc, 1, countError) && StageOf(argc, args, &stage))
        SetNumber(result, StateNumber(RS().GetSamplerState(stage, Id), IsFloat));
}

ZARNITH_ROUTINE(F_GpuGetTexMipFilter) {
    GetSampler<kSS_MipFilter, false>(result, argc, "gpu_get_texmipfilter() - shouldn't take any arguments");
}
ZARNITH_ROUTINE(F_GpuGetTexMipFilterExt) {
    GetSamplerExt<kSS_MipFilter, false>(result, argc, args,
        "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index");
}
ZARNITH_ROUTINE(F_GpuGetTexMipBias) {
    // Reads as a float to match the setter; as an integer state a bias of 0.5 would come back as
    // 1056964608.
    GetSampler<kSS_MipBias, true>(result, argc, "gpu_get_texmipbias() - shouldn't take any parameters");
}
ZARNITH_ROUTINE(F_GpuGetTexMipBiasExt) {
    GetSamplerExt<kSS_MipBias, true>(result, argc, args,
        "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index");
}
ZARNITH_ROUTINE(F_GpuGetTexMinMip) {
    GetSampler<kSS_MinMip, true>(result, argc, "gpu_get_texminmip() - shouldn't take any parameters");
}
ZARNITH_ROUTINE(F_GpuGetTexMinMipExt) {
    GetSamplerExt<kSS_MinMip, true>(result, argc, args,
        "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index");
}
ZARNITH_ROUTINE(F_GpuGetTexMaxMip) {
    GetSampler<kSS_MaxMip, true>(result, argc, "gpu_get_texmaxmip() - shouldn't take any parameters");
}
ZARNITH_ROUTINE(F_GpuGetTexMaxMipExt) {
    GetSamplerExt<kSS_MaxMip, true>(result, argc, args, "gpu_get_texmaxmip_ext() - should take stage index");
}
ZARNITH_ROUTINE(F_GpuGetTexMaxAniso) {
    // Kept as an integer, in line with the setter, which stores the checked level as a plain
    // number.
    GetSampler<kSS_MaxAniso, false>(result, argc, "gpu_get_texmaxaniso() - shouldn't take any parameters");
}
ZARNITH_ROUTINE(F_GpuGetTexMaxAnisoExt) {
    GetSamplerExt<kSS_MaxAniso, false>(result, argc, args, "gpu_get_texmaxaniso_ext() - should take stage index");
}
ZARNITH_ROUTINE(F_GpuGetTexMipEnable) {
    GetSampler<kSS_MipEnable, false>(result, argc, "gpu_get_texmipenable() - shouldn't take any parameters");
}
ZARNITH_ROUTINE(F_GpuGetTexMipEnableExt) {
    GetSamplerExt<kSS_MipEnable, false>(result, argc, args, "gpu_get_texmipenable_ext() - should take stage index");
}

// ---- state stack, maps and flushes ----------------------------------------------------------

ZARNITH_ROUTINE(F_GpuPushState) { RS().PushState(); }
// Like the push, this leaves the result alone and takes no notice of arguments. What is saved and
// restored is up to the manager.
ZARNITH_ROUTINE(F_GpuPopState) { RS().PopState(); }

ZARNITH_ROUTINE(F_GpuGetState) {
    SetNumber(result, -1);
    // Held for the whole walk so that threads filling maps cannot interleave.
    CDSLockGuard lock;
    // The map starts with no entries. If it cannot be fetched again by its handle, the routine
    // stops with the result still -1.
    const std::int32_t handle = DS_CreateMapFromValues(0);
    CDS_Map* map = DS_GetMap(handle);
    if (!map) return;
    // Render states go in under their plain names. Float states are turned into numbers first, so
    // a script sees 0.5 and not its bit pattern.
    for (const SRenderStateKey& k : g_RenderStateKeys)
        map->AddRealOrString(k.key, StateNumber(RS().GetRenderState(k.id), k.isFloat), nullptr);
    // Holds a state's name and its stage number; snprintf cuts a longer name short instead of
    // writing past the end.
    char key[32];
    // A sampler state takes one entry per stage, named by the state's key with the stage number
    // directly after it. F_GpuSetState splits such names again, so the two must agree on the form.
    for (const SRenderStateKey& k : g_SamplerStateKeys) {
        for (int stage = 0; stage < kSamplerStageCount; ++stage) {
            std::snprintf(key, sizeof key, "%s%d", k.key, stage);
            map->AddRealOrString(key, StateNumber(RS().GetSamplerState(stage, k.id), k.isFloat), nullptr);
        }
    }
    // Set last, once the map is filled. Nothing here destroys the map later, so that is left to
    // whoever receives the handle.
    SetNumber(result, handle);
}

// A sampler key's stage: leading white space, an optional sign and the digits up to the first
// other character; nothing readable is stage 0. Large numbers only need to stay out of 0-7.
std::int32_t StageFromText(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    // The character is compared first and then stepped over, so a plus sign is skipped as well and
    // leaves negative false. Only one sign is accepted: "--3" stops at the second and gives 0.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::int64_t value = 0;
    // The limit is tested before each digit, so the value multiplied is at most 2147483646 and the
    // result stays far inside 64 bits. "12ab" gives 12. The cast is needed because isdigit is
    // undefined for negative char values.
    for (; std::isdigit(static_cast<unsigned char>(*text)) && value < 0x7FFFFFFF; ++text) value = value * 10 + (*text - '0');
    // The last digit can carry the value past the limit; clamping it makes both it and its
    // negation fit the 32-bit result.
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
    return std::int32_t(negative ? -value : value);
}

// The value is read as though it were a one-element argument list, hence index 0. The float flag
// comes from the key tables, the same source F_GpuGetState uses, so a map it made is converted
// back the same way.
std::uint32_t StateValue(RValue* value, bool isFloat) {
    return isFloat ? FloatBits(Arg_GetFloat(value, 0)) : std::uint32_t(Arg_GetInt32(value, 0));
}

ZARNITH_ROUTINE(F_GpuSetState) {
    SetNumber(result, -1);
    if (argc != 1) return Error_Raise("gpu_set_state() - wrong number of arguments - should take ds_map");
    // Taken before the map is looked up and held through the walk, so the map found is the one
    // that is read to the end.
    CDSLockGuard lock;
    CDS_Map* map = DS_GetMap(ArgInt(argc, args, 0));
    if (!map) return Error_Raise("gpu_set_state() - ds_map index is invalid");
    // A map need not be complete: states it does not name keep their values. The walk finds the
    // next entry from the current key, so the loop must not remove or change entries.
    for (SDSMapEntry* e = map->FindFirst(); e; e = map->FindNext(&e->m_key)) {
        // Only string keys name states; any other key is skipped like an unknown name.
        if (RValue_Kind(e->m_key) != eRValueKind_string) continue;
        const char* key = RValue_GetString(&e->m_key);
        if (!key) continue;
        bool done = false;
        for (const SRenderStateKey& k : g_RenderStateKeys) {
            // Render state names must match in full, because nothing may follow them.
            if (std::strcmp(key, k.key) != 0) continue;
            RS().SetRenderState(k.id, StateValue(&e->m_value, k.isFloat));
            done = true;
            break;
        }
        // Without this, a name already handled could also match a sampler key, as those are
        // compared by their beginning only.
        if (done) continue;
        for (const SRenderStateKey& k : g_SamplerStateKeys) {
            const std::size_t length = std::strlen(k.key);
            // Only the beginning is compared, since the stage number follows. The first match ends
            // the search, so if one sampler key began with another, their order in the table would
            // decide.
            if (std::strncmp(key, k.key, length) != 0) continue;
            // What follows the name is the stage: a name with 3 after it sets stage 3, and a bare
            // name sets stage 0. A stage outside the range changes nothing.
            RS().SetSamplerState(StageFromText(key + length), k.id, StateValue(&e->m_value, k.isFloat));
            break;
        }
    }
}

ZARNITH_ROUTINE(F_DrawFlush) {
    SetNumber(result, 0);
    GR_D3D_FlushVerts();
}

ZARNITH_ROUTINE(F_DrawTextureFlush) {
    SetNumber(result, 0);
    // Vertices still waiting go first, as they may have been queued with textures that the next
    // call flushes.
    GR_D3D_FlushVerts();
    Texture_FlushAll(false);
    Debug_AddMessage(eDebugMessage_Graphics, "Flushed all textures");
}


// The group's fixed order; names sharing a routine are aliases.
constexpr SFunctionRow kGpuBuiltins[] = {
    {"matrix_get", F_MatrixGet, 1, "type → matrix"},
    {"matrix_set", F_MatrixSet, 2, "type, matrix"},
    {"matrix_build_identity", F_MatrixBuildIdentity, 0, "→ matrix"},
    {"matrix_build", F_MatrixBuild, 9, "x, y, z, xrotation, yrotation, zrotation, xscale, yscale, zscale → matrix"},
    {"matrix_build_lookat", F_MatrixBuildLookAt, 9, "xfrom, yfrom, zfrom, xto, yto, zto, xup, yup, zup → matrix"},
    {"matrix_build_projection_ortho", F_MatrixBuildProjectionOrtho, 4, "width, height, znear, zfar → matrix"},
    {"matrix_build_projection_perspective", F_MatrixBuildProjectionPerspective, 4,
     "width, height, znear, zfar → matrix"},
    {"matrix_build_projection_perspective_fov", F_MatrixBuildProjectionPerspectiveFov, 4,
     "fov degrees, aspect, znear, zfar → matrix"},
    {"matrix_multiply", F_MatrixMultiply, 2, "a, b → matrix"},
    {"matrix_transform_vertex", F_MatrixTransformVertex, 4, "matrix, x, y, z → array"},
    {"draw_texture_flush", F_DrawTextureFlush, 0, ""},
    {"draw_flush", F_DrawFlush, 0, ""},
    {"matrix_stack_push", F_MatrixStackPush, 0, "[matrix]"},
    {"matrix_stack_pop", F_MatrixStackPop, 0, ""},
    {"matrix_stack_set", F_MatrixStackSet, 1, "matrix"},
    {"matrix_stack_clear", F_MatrixStackClear, 0, ""},
    {"matrix_stack_top", F_MatrixStackTop, 0, "→ matrix"},
    {"matrix_stack_is_empty", F_MatrixStackIsEmpty, 0, "→ true or false"},
    {"gpu_set_blendenable", F_GpuSetBlendEnable, 1, "enable"},
    {"gpu_set_ztestenable", F_GpuSetZTestEnable, 1, "enable"},
    {"gpu_set_zfunc", F_GpuSetZFunc, 1, "comparison"},
    {"gpu_set_zwriteenable", F_GpuSetZWriteEnable, 1, "enable"},
    {"gpu_set_fog", F_GpuSetFog, -1, "enable, colour, start, end → -1"},
    {"gpu_set_cullmode", F_GpuSetCullMode, 1, "cull mode"},
    {"gpu_set_blendmode", F_GpuSetBlendMode, 1, "mode"},
    {"gpu_set_blendmode_ext", F_GpuSetBlendModeExt, -1, "src, dest"},
    {"gpu_set_blendmode_ext_sepalpha", F_GpuSetBlendModeExtSepAlpha, -1, "src, dest, srcalpha, destalpha"},
    {"gpu_set_colorwriteenable", F_GpuSetColourWriteEnable, -1, "red, green, blue, alpha"},
    {"gpu_set_colourwriteenable", F_GpuSetColourWriteEnable, -1, "red, green, blue, alpha"},
    {"gpu_set_alphatestenable", F_GpuSetAlphaTestEnable, 1, "enable"},
    {"gpu_set_alphatestref", F_GpuSetAlphaTestRef, 1, "alpha 0-255"},
    {"gpu_set_texfilter", F_GpuSetTexFilter, 1, "linear"},
    {"gpu_set_texfilter_ext", F_GpuSetTexFilterExt, 2, "stage, linear"},
    {"gpu_set_texrepeat", F_GpuSetTexRepeat, 1, "repeat"},
    {"gpu_set_texrepeat_ext", F_GpuSetTexRepeatExt, 2, "stage, repeat"},
    {"gpu_set_tex_filter", F_GpuSetTexFilter, 1, "linear"},
    {"gpu_set_tex_filter_ext", F_GpuSetTexFilterExt, 2, "stage, linear"},
    {"gpu_set_tex_repeat", F_GpuSetTexRepeat, 1, "repeat"},
    {"gpu_set_tex_repeat_ext", F_GpuSetTexRepeatExt, 2, "stage, repeat"},
    {"gpu_set_tex_mip_filter", F_GpuSetTexMipFilter, 1, "filter"},
    {"gpu_set_tex_mip_filter_ext", F_GpuSetTexMipFilterExt, 2, "stage, filter"},
    {"gpu_set_tex_mip_bias", F_GpuSetTexMipBias, 1, "bias"},
    {"gpu_set_tex_mip_bias_ext", F_GpuSetTexMipBiasExt, 2, "stage, bias"},
    {"gpu_set_tex_min_mip", F_GpuSetTexMinMip, 1, "level"},
    {"gpu_set_tex_min_mip_ext", F_GpuSetTexMinMipExt, 2, "stage, level"},
    {"gpu_set_tex_max_mip", F_GpuSetTexMaxMip, 1, "level"},
    {"gpu_set_tex_max_mip_ext", F_GpuSetTexMaxMipExt, 2, "stage, level"},
    {"gpu_set_tex_max_aniso", F_GpuSetTexMaxAniso, 1, "level 1-16"},
    {"gpu_set_tex_max_aniso_ext", F_GpuSetTexMaxAnisoExt, 2, "stage, level 1-16"},
    {"gpu_set_tex_mip_enable", F_GpuSetTexMipEnable, 1, "mip setting"},
    {"gpu_set_tex_mip_enable_ext", F_GpuSetTexMipEnableExt, 2, "stage, mip setting"},
    {"gpu_get_blendenable", F_GpuGetBlendEnable, 0, "→ true or false"},
    {"gpu_get_ztestenable", F_GpuGetZTestEnable, 0, "→ true or false"},
    {"gpu_get_zfunc", F_GpuGetZFunc, 0, "→ comparison"},
    {"gpu_get_zwriteenable", F_GpuGetZWriteEnable, 0, "→ true or false"},
    {"gpu_get_fog", F_GpuGetFog, 0, "→ array"},
    {"gpu_get_cullmode", F_GpuGetCullMode, 0, "→ cull mode"},
    {"gpu_get_blendmode", F_GpuGetBlendMode, 0, "→ blend mode"},
    {"gpu_get_blendmode_ext", F_GpuGetBlendModeExt, 0, "→ array"},
    {"gpu_get_blendmode_ext_sepalpha", F_GpuGetBlendModeExtSepAlpha, 0, "→ array"},
    {"gpu_get_blendmode_src", F_GpuGetBlendModeSrc, 0, "→ blend factor"},
    {"gpu_get_blendmode_dest", F_GpuGetBlendModeDest, 0, "→ blend factor"},
    {"gpu_get_blendmode_srcalpha", F_GpuGetBlendModeSrcAlpha, 0, "→ blend factor"},
    {"gpu_get_blendmode_destalpha", F_GpuGetBlendModeDestAlpha, 0, "→ blend factor"},
    {"gpu_get_colorwriteenable", F_GpuGetColourWriteEnable, 0, "→ array"},
    {"gpu_get_colourwriteenable", F_GpuGetColourWriteEnable, 0, "→ array"},
    {"gpu_get_alphatestenable", F_GpuGetAlphaTestEnable, 0, "→ true or false"},
    {"gpu_get_alphatestref", F_GpuGetAlphaTestRef, 0, "→ reference alpha"},
    {"gpu_get_texfilter", F_GpuGetTexFilter, 0, "→ true or false"},
    {"gpu_get_texfilter_ext", F_GpuGetTexFilterExt, 1, "stage → true or false"},
    {"gpu_get_texrepeat", F_GpuGetTexRepeat, 0, "→ true or false"},
    {"gpu_get_texrepeat_ext", F_GpuGetTexRepeatExt, 1, "stage → true or false"},
    {"gpu_get_tex_filter", F_GpuGetTexFilter, 0, "→ true or false"},
    {"gpu_get_tex_filter_ext", F_GpuGetTexFilterExt, 1, "stage → true or false"},
    {"gpu_get_tex_repeat", F_GpuGetTexRepeat, 0, "→ true or false"},
    {"gpu_get_tex_repeat_ext", F_GpuGetTexRepeatExt, 1, "stage → true or false"},
    {"gpu_get_tex_mip_filter", F_GpuGetTexMipFilter, 0, "→ filter"},
    {"gpu_get_tex_mip_filter_ext", F_GpuGetTexMipFilterExt, 1, "stage → filter"},
    {"gpu_get_tex_mip_bias", F_GpuGetTexMipBias, 0, "→ bias"},
    {"gpu_get_tex_mip_bias_ext", F_GpuGetTexMipBiasExt, 1, "stage → bias"},
    {"gpu_get_tex_min_mip", F_GpuGetTexMinMip, 0, "→ level"},
    {"gpu_get_tex_min_mip_ext", F_GpuGetTexMinMipExt, 1, "stage → level"},
    {"gpu_get_tex_max_mip", F_GpuGetTexMaxMip, 0, "→ level"},
    {"gpu_get_tex_max_mip_ext", F_GpuGetTexMaxMipExt, 1, "stage → level"},
    {"gpu_get_tex_max_aniso", F_GpuGetTexMaxAniso, 0, "→ level"},
    {"gpu_get_tex_max_aniso_ext", F_GpuGetTexMaxAnisoExt, 1, "stage → level"},
    {"gpu_get_tex_mip_enable", F_GpuGetTexMipEnable, 0, "→ mip setting"},
    {"gpu_get_tex_mip_enable_ext", F_GpuGetTexMipEnableExt, 1, "stage → mip setting"},
    {"gpu_push_state", F_GpuPushState, 0, ""},
    {"gpu_pop_state", F_GpuPopState, 0, ""},
    {"gpu_get_state", F_GpuGetState, 0, "→ map id"},
    {"gpu_set_state", F_GpuSetState, 1, "map index"},
    {"draw_light_define_ambient", F_DrawLightDefineAmbient, 1, "colour"},
    {"draw_light_define_direction", F_DrawLightDefineDirection, 5, "index, dx, dy, dz, colour"},
    {"draw_light_define_point", F_DrawLightDefinePoint, 6, "index, x, y, z, range, colour"},
    {"draw_light_enable", F_DrawLightEnable, 2, "index, enable"},
    {"draw_set_lighting", F_DrawSetLighting, 1, "enable"},
    {"draw_light_get_ambient", F_DrawLightGetAmbient, 0, "→ colour"},
    {"draw_light_get", F_DrawLightGet, 1, "index → array"},
    {"draw_get_lighting", F_DrawGetLighting, 0, "→ true or false"},
};
// Adding or removing a row stops the build until this number is changed too, aliases included. The
// rows for the blend factors and the colour mask give -1 as their argument count because ValuesOf
// accepts separate values or a single array and checks the number itself.
static_assert(sizeof kGpuBuiltins / sizeof kGpuBuiltins[0] == 100);

}  // namespace

// Does more than register the table: in layer mode it also sets the current drawing colour, with
// all four bytes at 255, so calling it again would reset a colour chosen since.
void Gpu_InitFunctions() {
    Function_AddTable(kGpuBuiltins);
    // A game with cameras draws in opaque white until it says otherwise.
    if (g_InstanceSettings.layerMode) GR_SetColourWord(0xFFFFFFFFu);
}

void Action_InitFunctions() {}
