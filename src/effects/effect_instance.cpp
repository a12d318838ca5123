// Effect instances and the filter host they wrap for shader filters: creation, defaults and the
// parameter operations behind the fx builtins.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "effects_internal.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/array.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/value_text.h"
#include "zarnith/vm/script.h"

namespace {

// Creates effect instances and moves parameter values between scripts, definitions and the object
// each instance wraps. CreateInstance finds the definition, builds the wrapped object (a struct
// made by a script for kind 2, a FilterHost around a shader for kind 1), puts an EffectInstance
// around it and applies the defaults. Parameters live as ordinary members of the wrapped object;
// the definition decides which names are accepted. The host's callbacks are script-callable
// methods on the object, which FX_CallMethod looks up by name. Since the objects are collected,
// each must be held by an owner scope until something reachable refers to it.
QVObjectBase* g_filterHostPrototype = nullptr;  // shared by every host; made on first use

// The routines below can be called with some other self, so the kind is checked before the cast;
// they do nothing when this gives null.
FilterHost* HostOf(CInstance* self) {
    QVObjectBase* object = AsObject(self);
    return object && object->m_kind == OBJECT_KIND_FILTERHOST ? static_cast<FilterHost*>(object) : nullptr;
}

// Bound both as "cleanup" and as "@@Dispose@@". It only forgets the surface id; F_HostRoomEnd is
// the routine that frees the surface.
ZARNITH_ROUTINE(F_HostCleanup) {
    SetUndefined(result);
    if (FilterHost* host = HostOf(self)) host->layerSurface = -1;
}

ZARNITH_ROUTINE(F_HostStep) {
    SetUndefined(result);
    FilterHost* host = HostOf(self);
    if (!host) return;
    const std::int64_t now = Timing_GetMicroseconds();
    // A negative start time means the host has not stepped yet. The first step only records the
    // time; later ones measure from it, so steps at 1000000 and 1016000 microseconds give an
    // elapsed time of 16000.
    if (host->startTime < 0)
        host->startTime = now;
    else
        host->elapsed = now - host->startTime;
}

ZARNITH_ROUTINE(F_HostLayerBegin) {
    SetUndefined(result);
    if (FilterHost* host = HostOf(self)) host->LayerBegin();
}

ZARNITH_ROUTINE(F_HostLayerEnd) {
    SetUndefined(result);
    if (FilterHost* host = HostOf(self)) host->LayerEnd();
}

ZARNITH_ROUTINE(F_HostNothing) { SetUndefined(result); }

ZARNITH_ROUTINE(F_HostRoomEnd) {
    SetUndefined(result);
    FilterHost* host = HostOf(self);
    if (!host || host->layerSurface == -1) return;
    Surface_Free(host->layerSurface, false);
    // Back to -1, so that a second room end does not free the same id again.
    host->layerSurface = -1;
}

// "@@Dispose@@" of an effect struct: its own "cleanup", when it has one.
ZARNITH_ROUTINE(F_EffectDispose) {
    SetUndefined(result);
    FX_CallMethod(AsObject(self), "cleanup", 0, nullptr);
}

void AddMethod(QVObjectBase* object, const char* name, TRoutine routine, std::int32_t argc) {
    object->AddObject(name, JS_CreateBuiltinFunction(routine, argc, false), eRValueFlag_Default);
}

// The old value is released before the new one is copied in, so value must not point at the
// member's own cell.
void SetMember(QVObjectBase* object, const char* name, const RValue* value) {
    RValue* cell = QVObjectBase_GetOrCreateByName(object, name);
    RValue_MakeUndefined(cell);
    CGCOwnerScope owner(object);
    RValue_Copy(cell, value);
}

// Element i of packed values as a script value.
RValue ValueOf(std::int32_t kind, const void* data, std::int32_t i) {
    // The layout of data depends on the kind: 4-byte floats or integers, one byte per bool, or an
    // array of C string pointers for samplers. An unknown kind returns undefined without touching
    // data.
    switch (kind) {
        case eEffectParam_Float: {
            float f;
            std::memcpy(&f, static_cast<const std::uint8_t*>(data) + 4 * i, 4);
            return RValue_Number(f);
        }
        case eEffectParam_Int:
        case eEffectParam_Bool: {
            std::int32_t n;
            if (kind == eEffectParam_Int)
                std::memcpy(&n, static_cast<const std::uint8_t*>(data) + 4 * i, 4);
            else
                n = static_cast<const std::uint8_t*>(data)[i] != 0;
            return Int32Value(n);
        }
        case eEffectParam_Sampler: {
            const char* name = static_cast<const char* const*>(data)[i];
            // A sampler parameter is given to scripts as a sprite index, looked up by name here; a
            // null name gives -1.
            return Int32Value(name ? Sprite_Find(name) : -1);
        }
        default: return RValue_Undefined();
    }
}

}  // namespace

EffectInstance::EffectInstance(QVObjectBase* wrappedObject, const SEffectDefinition* def)
    : QVObjectBase(0, eRValueKind_unset) {
    RegisterWithCollector();
    m_kind = OBJECT_KIND_EFFECTINSTANCE;
    wrapped = wrappedObject;
    // Tells the collector about the new reference from this object to the wrapped one; it belongs
    // with the store above.
    GC_WriteBarrier(this, wrapped);
    definition = def;
    std::int32_t& counter = g_EffectsManager.serial;
    // Wraps by hand, since adding 1 to 2147483647 would overflow a signed integer; the serial
    // after it is 0.
    counter = counter == INT32_MAX ? 0 : counter + 1;
    serial = counter;
}

void EffectInstance::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    // wrapped is a C++ field and not a script member, so it has to be queued here or it could be
    // collected while the instance still lives. It is queued only when the base call marked this
    // instance in the current epoch.
    if (m_markEpoch == g_GCState.m_epoch && wrapped) QVObjectBase::QueueMark(wrapped, forced);
}

// The instance deletes itself, so it must come from new and nothing may touch it after the call.
void EffectInstance::FreeImmediate(bool returnCells) {
    ClearWeakRefs();
    FreeMembers(returnCells, nullptr);
    delete this;
}

void EffectInstance::Free(bool returnCells, GCDecRefList* decRefs) {
    QVObjectBase::Free(returnCells, decRefs);
    delete this;
}

void EffectInstance::ClearWeakRefs() {
    // The wrapped object is only let go, not freed: it is collected on its own. The parameter
    // methods test this pointer and do nothing once it is null.
    wrapped = nullptr;
    QVObjectBase::ClearWeakRefs();
}

void EffectInstance::SetParameterValue(const char* name, std::int32_t kind, std::int32_t count, const void* data) {
    if (!wrapped || !name) return;
    RValue* cell = QVObjectBase_GetOrCreateByName(wrapped, name);
    // Emptied before count and data are looked at, so a record without values also removes the
    // previous value.
    RValue_MakeUndefined(cell);
    if (count < 1) return;  // a record with no values leaves the member undefined
    // A type this runtime does not know packs no bytes; its values are read as nothing below.
    const bool known = kind >= eEffectParam_Float && kind <= eEffectParam_Sampler;
    if (known && !data) return;
    // One value is stored bare and not as an array of one: a count of 1 gives a number, a count of
    // 3 an array of three.
    if (count < 2) {
        *cell = ValueOf(kind, data, 0);
        return;
    }
    RValue array = RValue_Undefined();
    RValue_CreateArray(&array);
    // The length is set first because the loop writes straight into the elements.
    array.pArray->SetLength(count);
    for (std::int32_t i = 0; i < count; ++i) {
        RValue v = ValueOf(kind, data, i);
        if (RValue_Kind(v) != eRValueKind_undefined) array.pArray->m_elements[i] = v;  // holds no reference
    }
    SetMember(wrapped, name, &array);
    // SetMember copied the array into the member; this gives up the local reference.
    RValue_MakeUndefined(&array);
}

void EffectInstance::ApplyDefaults() {
    if (!definition) return;
    for (const SEffectParameter& p : definition->parameters) {
        // Without hasDefaults the packed data may be empty, while ValueCount can still be above
        // zero.
        if (p.name.empty() || !p.hasDefaults) continue;
        const std::int32_t count = p.ValueCount();
        if (p.kind == eEffectParam_Sampler) {
            std::vector<const char*> names;
            // The pointers borrow the definition's strings. That is enough, as SetParameterValue
            // turns them into sprite indices before it returns.
            for (const std::string& s : p.samplerDefaults) names.push_back(s.c_str());
            SetParameterValue(p.name.c_str(), p.kind, count, names.data());
        } else {
            SetParameterValue(p.name.c_str(), p.kind, count, p.defaults.data());
        }
    }
}

// On false, result is left untouched. The names come in the definition's order, whether or not the
// wrapped object has such members.
bool EffectInstance::GetParameterNames(RValue* result) const {
    if (!wrapped || !definition || definition->parameters.empty()) return false;
    RValue array = RValue_Undefined();
    RValue_CreateArray(&array);
    const std::int32_t n = static_cast<std::int32_t>(definition->parameters.size());
    for (std::int32_t i = 0; i < n; ++i) {
        RValue text = RValue_Undefined();
        RValue_CreateString(&text, definition->parameters[static_cast<std::size_t>(i)].name.c_str());
        Array_SetElement(&array, &text, nullptr, i);
        RValue_MakeUndefined(&text);
    }
    // The old content of result is released first; the plain assignment after it hands over the
    // array's reference, which is why the local array is not released.
    RValue_MakeUndefined(result);
    *result = array;
    return true;
}

// Returns the live cell in the wrapped object and not a copy, so writing through it changes the
// parameter. Names outside the definition give null even when the wrapped object has such a
// member.
RValue* EffectInstance::GetParameter(const char* name) {
    if (!wrapped || !definition || !name) return nullptr;
    for (const SEffectParameter& p : definition->parameters) {
        if (p.name != name) continue;
        RValue* cell = QVObjectBase_GetOrCreateByName(wrapped, name);
        // The cell may just have been created; callers then see undefined instead of unset.
        if (RValue_Kind(*cell) == eRValueKind_unset) *cell = RValue_Undefined();
        return cell;
    }
    return nullptr;
}

// Builds a new struct on each call. Assigning to its members does not reach the effect;
// SetParameters is the way to write them back.
QVObjectBase* EffectInstance::GetParameters() const {
    if (!wrapped || !definition || definition->parameters.empty()) return nullptr;
    QVObjectBase* prototype = RValue_NewStruct();
    Object_InitPlainStruct(prototype);
    // Cut off from further prototypes, so lookups on the result end here and find only toString
    // beyond its own members.
    prototype->SetPrototype(nullptr);
    prototype->m_className = "[[EffectParameterObject]]";
    // The plain struct text: the struct's own members, not this prototype's method.
    AddMethod(prototype, "toString", JS_StructToString, 0);
    QVObjectBase* object = RValue_NewStruct();
    Object_InitPlainStruct(object);
    object->m_className = "EffectParameterObject";
    object->SetPrototype(prototype);
    for (const SEffectParameter& p : definition->parameters) {
        const RValue* value = QVObjectBase_FindByName(wrapped, p.name.c_str());
        if (!value || RValue_Kind(*value) == eRValueKind_unset) continue;
        SetMember(object, p.name.c_str(), value);
    }
    return object;
}

// This member is not among the definition's parameters, so GetParameter would refuse it unless a
// definition listed the name. CreateInstance sets it to 0.
RValue* EffectInstance::GetSingleLayer() const {
    if (!wrapped) return nullptr;
    RValue* cell = QVObjectBase_FindByName(wrapped, kSingleLayerMember);
    return cell && RValue_Kind(*cell) != eRValueKind_unset ? cell : nullptr;
}

bool EffectInstance::SetParameter(const char* name, const RValue* value) {
    if (!wrapped || !definition || !name) return false;
    for (const SEffectParameter& p : definition->parameters) {
        if (p.name != name) continue;
        // Stored as given: the value is neither converted to the parameter's kind nor held to its
        // minimum and maximum.
        SetMember(wrapped, name, value);
        return true;
    }
    return false;
}

// Walks the definition and not the given struct: extra members are ignored, and parameters the
// struct lacks keep their current value. The result is true even when nothing matched.
bool EffectInstance::SetParameters(QVObjectBase* values) {
    if (!wrapped || !definition || definition->parameters.empty() || !values) return false;
    for (const SEffectParameter& p : definition->parameters) {
        const RValue* value = QVObjectBase_FindByName(values, p.name.c_str());
        if (value && RValue_Kind(*value) != eRValueKind_unset) SetMember(wrapped, p.name.c_str(), value);
    }
    return true;
}

FilterHost::FilterHost(SShader* filterShader, const SEffectDefinition* def) : QVObjectBase(0, eRValueKind_unset) {
    RegisterWithCollector();
    m_kind = OBJECT_KIND_FILTERHOST;
    SetupNativePrototype(this, &g_filterHostPrototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
    AddMethod(this, "cleanup", F_HostCleanup, 0);
    AddMethod(this, "step", F_HostStep, 0);
    AddMethod(this, "layer_begin", F_HostLayerBegin, 1);
    AddMethod(this, "layer_end", F_HostLayerEnd, 1);
    AddMethod(this, "room_start", F_HostNothing, 0);
    AddMethod(this, "room_end", F_HostRoomEnd, 0);
    AddMethod(this, "@@Dispose@@", F_HostCleanup, 0);
    shader = filterShader;
    definition = def;
    // The methods are already attached, so a host without a shader still answers its callbacks;
    // only the handles are not looked up.
    if (!shader) return;
    uTime = GR_D3D_GetShaderUniform(shader, "zn_vTime");
    uPixelTime = GR_D3D_GetShaderUniform(shader, "zn_pTime");
    uSurfaceDimensions = GR_D3D_GetShaderUniform(shader, "zn_pSurfaceDimensions");
    uSurfaceTexelSize = GR_D3D_GetShaderUniform(shader, "zn_pSurfaceTexelSize");
    uCamOffset = GR_D3D_GetShaderUniform(shader, "zn_pCamOffset");
    uPreMultiplyAlpha = GR_D3D_GetShaderUniform(shader, "zn_pPreMultiplyAlpha");
    if (!definition) return;
    // The three lists stay parallel to the definition's parameters, so one index serves them all.
    // For a float "strength" followed by a sampler "noise", dimensionHandles holds -1 and then the
    // handle of "noiseDimensions".
    for (const SEffectParameter& p : definition->parameters) {
        if (p.kind == eEffectParam_Sampler) {
            paramHandles.push_back(GR_D3D_GetShaderSamplerIndex(shader, p.name.c_str()));
            dimensionHandles.push_back(GR_D3D_GetShaderUniform(shader, (p.name + "Dimensions").c_str()));
            texelSizeHandles.push_back(GR_D3D_GetShaderUniform(shader, (p.name + "TexelSize").c_str()));
        } else {
            paramHandles.push_back(GR_D3D_GetShaderUniform(shader, p.name.c_str()));
            dimensionHandles.push_back(-1);
            texelSizeHandles.push_back(-1);
        }
    }
}

void FilterHost::FreeImmediate(bool returnCells) {
    QVObjectBase::FreeImmediate(returnCells);
    delete this;
}

void FilterHost::Free(bool returnCells, GCDecRefList* decRefs) {
    QVObjectBase::Free(returnCells, decRefs);
    delete this;
}

// Returns null when the name is null, the definition has neither kind 1 nor 2, its script or
// shader cannot be found, or the script's constructor gives no object.
EffectInstance* EffectsManager::CreateInstance(const char* name) {
    if (!name) return nullptr;
    SEffectDefinition* definition = FindDefinition(name);
    QVObjectBase* wrapped = nullptr;
    RValue made = RValue_Undefined();
    if (definition->kind == 2) {
        const int script = Script_FindIndex(definition->target.c_str());
        int routineIndex = -1;
        TRoutine construct = nullptr;
        const char* routineName = nullptr;
        int routineArgc = 0;
        // The hidden instance has to exist first, because the constructor runs with it as both
        // self and other.
        if (script < 0 || !g_EffectsManager.hiddenInstance || !Function_Find("@@NewZELObject@@", &routineIndex) ||
            !Function_Get(routineIndex, &routineName, &construct, &routineArgc) || !construct)
            return nullptr;
        RValue argument = Int32Value(script);
        construct(made, g_EffectsManager.hiddenInstance, g_EffectsManager.hiddenInstance, 1, &argument);
        // The script may have produced something other than an object; that value is released
        // before giving up.
        if (RValue_Kind(made) != eRValueKind_object || !made.pObj) {
            RValue_MakeUndefined(&made);
            return nullptr;
        }
        wrapped = made.pObj;
        // Lets a dispose of the struct reach the script's own "cleanup" method, if it defined one.
        AddMethod(wrapped, "@@Dispose@@", F_EffectDispose, 0);
    } else if (definition->kind == 1) {
        const int index = Shader_FindByName(definition->target.c_str());
        if (index < 0) return nullptr;
        wrapped = new FilterHost(g_Shaders[static_cast<std::size_t>(index)].get(), definition);
    } else {
        return nullptr;
    }
    // The wrapped object is reachable only from this frame until the instance holds it.
    CGCOwnerScope owner(wrapped);
    auto* instance = new EffectInstance(wrapped, definition);
    // Released only now that the instance refers to the wrapped object. For a filter it is still
    // undefined and there is nothing to release.
    RValue_MakeUndefined(&made);
    CGCOwnerScope instanceOwner(instance);
    // Runs after the script's constructor, so a default from the definition replaces a value the
    // constructor gave the same member.
    instance->ApplyDefaults();
    RValue zero = Int32Value(0);
    SetMember(wrapped, kSingleLayerMember, &zero);
    return instance;
}

bool FX_IsEffectObject(const RValue* value) {
    return value && RValue_Kind(*value) == eRValueKind_object && value->pObj &&
           value->pObj->m_kind == OBJECT_KIND_EFFECTINSTANCE;
}

// Null for a value that is no effect, and also for an effect whose wrapped object has been let go.
QVObjectBase* FX_GetHost(const RValue* value) {
    return FX_IsEffectObject(value) ? static_cast<EffectInstance*>(value->pObj)->wrapped : nullptr;
}

// A callback is optional: a missing member, or one that is not a function, is passed over
// silently.
void FX_CallMethod(QVObjectBase* object, const char* name, int argc, RValue* args) {
    if (!object) return;
    const RValue* member = QVObjectBase_FindByName(object, name);
    if (!member || RValue_Kind(*member) != eRValueKind_object || !member->pObj ||
        member->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return;
    RValue function = *member;
    RValue result = RValue_Undefined();
    // The object goes in as self, which is how HostOf finds the host again. The method's result is
    // dropped, but still has to be released.
    JS_CallValue(object, &result, &function, argc, args);
    RValue_MakeUndefined(&result);
}
