// Effects by value: creating effect instances, reading and setting their parameters, and
// attaching them to layers of the layer builtins' target room.
#include <cstring>

#include "resource_builtins_support.h"
#include "zarnith/objects/instance.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/effects/effects.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"

namespace {

// Lets scripts treat an effect as a value: an argument is first checked to be an effect object,
// then its EffectInstance is read or changed, or the value is stored on a layer. Each routine sets
// a fallback result before it checks anything, so an early return leaves a defined answer. Effects
// passed first go through FirstEffect, which raises on a wrong value, while layers go through
// LayerArg, which answers null in silence. Attaching and clearing touch two places that have to
// agree: the layer's own effect value and the room's record of layers with effects. Scripts reach
// the routines through the table at the end.
EffectInstance* EffectArg(int argc, RValue* args, int index) {
    return index < argc && FX_IsEffectObject(&args[index]) ? static_cast<EffectInstance*>(args[index].pObj) : nullptr;
}

// The layer a value names in the target room: a name (any case) or an id.
CLayer* LayerArg(int argc, RValue* args, int index, CRoom** roomOut = nullptr) {
    // The room is handed out before it is tested, so a caller that asked for it gets null when
    // there is no target room. A non-null layer therefore implies a non-null room, and callers
    // need to test the layer alone.
    CRoom* room = CLayerManager::GetTargetRoomObj();
    if (roomOut) *roomOut = room;
    if (!room) return nullptr;
    // The kind of the value decides, not its content: the string "12" is looked up as a name, the
    // number 12 as an id.
    if (RValue_Kind(ArgValue(argc, args, index)) == eRValueKind_string) return CLayerManager::GetLayerFromName(room, ArgText(argc, args, index, ""));
    return CLayerManager::GetLayerFromID(room, ArgInt(argc, args, index));
}

// Error_Raise can return when errors are muted, so the false answer is what stops the caller.
// Routines that index args directly depend on this check coming first.
bool CountIs(int argc, int wanted, const char* name) {
    if (argc == wanted) return true;
    Error_Raise("%s() - wrong number of arguments", name);
    return false;
}

// The FX of argument 0, or null after raising "<name>() - <what>".
EffectInstance* FirstEffect(int argc, RValue* args, const char* name, const char* what) {
    // An argument that was not passed is reported like a wrong object, since EffectArg compares
    // the index with argc before it looks at args.
    EffectInstance* fx = EffectArg(argc, args, 0);
    if (!fx) Error_Raise("%s() - %s should be an FX object", name, what);
    return fx;
}

ZARNITH_ROUTINE(F_FxCreate) {
    SetNumber(result, -1);
    if (!CountIs(argc, 1, "fx_create")) return;
    // When no instance can be made for the name, nothing is raised and the script sees -1.
    EffectInstance* fx = EffectsManager::CreateInstance(ArgText(argc, args, 0, ""));
    if (fx) SetObject(result, fx);
}

ZARNITH_ROUTINE(F_FxGetName) {
    SetNumber(result, -1);
    if (!CountIs(argc, 1, "fx_get_name")) return;
    EffectInstance* fx = FirstEffect(argc, args, "fx_get_name", "parameter");
    if (fx && fx->definition) SetText(result, fx->definition->name);
}

ZARNITH_ROUTINE(F_FxGetParameterNames) {
    SetNumber(result, -1);
    if (!CountIs(argc, 1, "fx_get_parameter_names")) return;
    if (EffectInstance* fx = FirstEffect(argc, args, "fx_get_parameter_names", "parameter"))
        fx->GetParameterNames(&result);
}

ZARNITH_ROUTINE(F_FxGetParameter) {
    SetNumber(result, -1);
    if (!CountIs(argc, 2, "fx_get_parameter")) return;
    EffectInstance* fx = FirstEffect(argc, args, "fx_get_parameter", "first parameter");
    if (!fx) return;
    // A null answer leaves -1 without an error, so a script cannot tell it from a parameter whose
    // value is -1.
    if (const RValue* value = fx->GetParameter(ArgText(argc, args, 1, ""))) SetCopy(result, value);
}

ZARNITH_ROUTINE(F_FxGetParameters) {
    SetNumber(result, -1);
    if (!CountIs(argc, 1, "fx_get_parameters")) return;
    EffectInstance* fx = FirstEffect(argc, args, "fx_get_parameters", "parameter");
    if (!fx) return;
    if (QVObjectBase* parameters = fx->GetParameters()) SetObject(result, parameters);
}

ZARNITH_ROUTINE(F_FxGetSingleLayer) {
    SetNumber(result, 0);
    if (!CountIs(argc, 1, "fx_get_single_layer")) return;
    EffectInstance* fx = FirstEffect(argc, args, "fx_get_single_layer", "parameter");
    if (!fx) return;
    const RValue* single = fx->GetSingleLayer();
    SetNumber(result, single && RValue_ToBool(single) ? 1 : 0);
}

ZARNITH_ROUTINE(F_FxSetParameter) {
    SetNumber(result, -1);
    // Needs two fixed arguments and at least one value, with no upper limit, which is why the
    // exact test of CountIs is not used.
    if (argc < 3) {
        Error_Raise("fx_set_parameter() - wrong number of arguments");
        return;
    }
    EffectInstance* fx = FirstEffect(argc, args, "fx_set_parameter", "first parameter");
    if (!fx) return;
    const char* name = ArgText(argc, args, 1, "");
    // One value is passed on as it is; wrapping it would turn a plain number into a one-element
    // array.
    if (argc == 3) {
        fx->SetParameter(name, &args[2]);
        return;
    }
    RValue array = RValue_Undefined();
    RValue_CreateArray(&array);
    // Values move down by two places: fx_set_parameter(fx, name, 1, 0.5, 0) has argc 5, so
    // arguments 2, 3 and 4 become elements 0, 1 and 2.
    for (int i = 2; i < argc; ++i) Array_SetElement(&array, &args[i], nullptr, i - 2);
    fx->SetParameter(name, &array);
    RValue_MakeUndefined(&array);
}

ZARNITH_ROUTINE(F_FxSetParameters) {
    SetNumber(result, -1);
    if (!CountIs(argc, 2, "fx_set_parameters")) return;
    EffectInstance* fx = FirstEffect(argc, args, "fx_set_parameters", "first parameter");
    if (!fx) return;
    // The kind is tested before pObj is read, and a null object is refused because SetParameters
    // is given the bare pointer.
    if (RValue_Kind(args[1]) != eRValueKind_object || !args[1].pObj) {
        Error_Raise("fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    fx->SetParameters(args[1].pObj);
}

ZARNITH_ROUTINE(F_FxSetSingleLayer) {
    SetNumber(result, -1);
    if (!CountIs(argc, 2, "fx_set_single_layer")) return;
    EffectInstance* fx = FirstEffect(argc, args, "fx_set_single_layer", "first parameter");
    if (!fx) return;
    const std::uint8_t single = ArgBool(argc, args, 1) ? 1 : 0;
    // The setting is passed as raw bytes, one bool element under a fixed parameter name, so the
    // truth is first reduced to a single byte of 0 or 1.
    fx->SetParameterValue("znAffectsSingleLayerOnly", eEffectParam_Bool, 1, &single);
}

ZARNITH_ROUTINE(F_LayerSetFx) {
    SetNumber(result, -1);
    if (!CountIs(argc, 2, "layer_set_fx")) return;
    // Checked before the layer is looked up, so a wrong effect raises even when the layer does not
    // exist. A missing layer merely leaves -1, which is also the result on success.
    if (!FX_IsEffectObject(&args[1])) {
        Error_Raise("layer_set_fx() - second parameter should be an FX object");
        return;
    }
    CRoom* room = nullptr;
    CLayer* layer = LayerArg(argc, args, 0, &room);
    if (!layer) return;
    CLayerManager::SetLayerEffect(layer, &args[1]);
    room->AddEffectLayer(layer->m_id);
}

ZARNITH_ROUTINE(F_LayerGetFx) {
    SetNumber(result, -1);
    if (!CountIs(argc, 1, "layer_get_fx")) return;
    CLayer* layer = LayerArg(argc, args, 0);
    // The stored value need not be an effect: layer_clear_fx leaves undefined there, and the
    // script then gets -1.
    if (layer && FX_IsEffectObject(&layer->m_effect)) SetCopy(result, &layer->m_effect);
}

ZARNITH_ROUTINE(F_LayerClearFx) {
    SetNumber(result, -1);
    if (!CountIs(argc, 1, "layer_clear_fx")) return;
    CRoom* room = nullptr;
    CLayer* layer = LayerArg(argc, args, 0, &room);
    if (!layer) return;
    const RValue undefined = RValue_Undefined();
    // Storing undefined takes the effect off the layer; the room's record is then removed as well,
    // the reverse of layer_set_fx.
    CLayerManager::SetLayerEffect(layer, &undefined);
    room->RemoveEffectLayer(layer->m_id);
}

ZARNITH_ROUTINE(F_LayerEnableFx) {
    SetNumber(result, -1);
    if (!CountIs(argc, 2, "layer_enable_fx")) return;
    // Takes effect at the next step, which copies it into the flag the drawing reads.
    if (CLayer* layer = LayerArg(argc, args, 0)) layer->m_effectEnabled = ArgBool(argc, args, 1);
}

ZARNITH_ROUTINE(F_LayerFxIsEnabled) {
    SetNumber(result, 1);
    if (!CountIs(argc, 1, "layer_fx_is_enabled")) return;
    if (CLayer* layer = LayerArg(argc, args, 0)) SetNumber(result, layer->m_effectEnabled ? 1 : 0);
}

// Each row gives the script name, the routine, the argument count and a short usage text. The
// counts match what the routines check, with -1 for fx_set_parameter, which takes a varying
// number.
constexpr SFunctionRow kEffectBuiltins[] = {
    {"fx_create", F_FxCreate, 1, "effect type name → new fx object"},
    {"fx_get_name", F_FxGetName, 1, "fx → string"},
    {"fx_get_parameter_names", F_FxGetParameterNames, 1, "FX → array"},
    {"fx_get_parameter", F_FxGetParameter, 2, "fx, parameter name → value"},
    {"fx_get_parameters", F_FxGetParameters, 1, "FX → struct"},
    {"fx_get_single_layer", F_FxGetSingleLayer, 1, "FX → true or false"},
    {"fx_set_parameter", F_FxSetParameter, -1, "FX, parameter name, one or more values"},
    {"fx_set_parameters", F_FxSetParameters, 2, "FX, struct of parameters"},
    {"fx_set_single_layer", F_FxSetSingleLayer, 2, "FX, truth"},
    {"layer_set_fx", F_LayerSetFx, 2, "layer, FX"},
    {"layer_get_fx", F_LayerGetFx, 1, "layer → fx struct or -1"},
    {"layer_clear_fx", F_LayerClearFx, 1, "layer → number"},
    {"layer_enable_fx", F_LayerEnableFx, 2, "layer, truth → number"},
    {"layer_fx_is_enabled", F_LayerFxIsEnabled, 1, "layer → true or false"},
};

}  // namespace

void ResourceEffects_InitFunctions() {
    // Registered only when rooms have layers.
    if (!g_InstanceSettings.layerMode) return;
    Function_AddTable(kEffectBuiltins);
}
