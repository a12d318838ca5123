// Layer state that is more than plain fields: the begin and end scripts and the effect value,
// kept reachable for the collector through the layer's proxy; the hidden instance layer
// scripts run with; and the forced draw depth.
#include <cmath>

#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/gc.h"

namespace {

bool IsObject(const RValue& v) { return (v.kind & RVALUE_KIND_MASK) == eRValueKind_object; }

bool IsMethod(const RValue& v) { return IsObject(v) && v.pObj && v.pObj->m_kind == OBJECT_KIND_SCRIPTREF; }

// Copies a value into one of the layer's three fields with the proxy as the collector's owner;
// the proxy is made when the first object arrives.
void StoreLayerValue(CLayer* layer, RValue* field, const RValue* value) {
    if (IsObject(*value) && !layer->m_pGCProxy) layer->m_pGCProxy = new Layer_GCProxy(layer);
    CGCOwnerScope owner(layer->m_pGCProxy);
    RValue_Copy(field, value);
}

void StoreScript(CLayer* layer, RValue* field, const RValue* value, const char* name) {
    // With errors muted the raise returns and the value is stored all the same.
    Script_ValidateReference(value, name);
    StoreLayerValue(layer, field, value);
    if (CLayer::IsScript(*field)) CLayerManager::EnsureLayerScriptInstance();
}

}  // namespace

bool CLayer::IsScript(const RValue& v) {
    if (IsObject(v)) return IsMethod(v);
    return RValue_ToInt32(&v) >= 0;
}

void CLayer::SetBeginScript(const RValue* value, const char* name) { StoreScript(this, &m_beginScript, value, name); }
void CLayer::SetEndScript(const RValue* value, const char* name) { StoreScript(this, &m_endScript, value, name); }

void CLayerManager::SetLayerEffect(CLayer* layer, const RValue* value) {
    if (layer && value) StoreLayerValue(layer, &layer->m_effect, value);
}

void Layer_GCProxy::MarkNativeRecord() {
    if (!m_layer) return;
    RValue_MarkObject(&m_layer->m_beginScript);
    RValue_MarkObject(&m_layer->m_endScript);
    RValue_MarkObject(&m_layer->m_effect);
}

void CLayerManager::EnsureLayerScriptInstance() {
    if (g_LayerManager.layerScriptInstance) return;
    // Of the runtime's internal type, in no room list and not in the id table.
    // Rooted, so that the collector leaves it alone while the manager holds it.
    auto* instance = new CInstance(0, 0, 0, g_ObjectState.internalIndex, false);
    ObjectContainer_Add(instance);
    g_LayerManager.layerScriptInstance = instance;
}

void CLayerManager::DeleteLayerScriptInstance() {
    CInstance* instance = g_LayerManager.layerScriptInstance;
    if (!instance) return;
    g_LayerManager.layerScriptInstance = nullptr;
    ObjectContainer_Remove(instance);
    // A layer script may have kept its self as a value: with the collector running it decides.
    if (g_GCSettings.m_enabled) {
        // It may be swept after the object types are gone: it must not point at its type.
        instance->LeaveObjectLists();
        return;
    }
    delete instance;
}

void CLayerManager::ForceDrawDepth(bool force, double depth) {
    g_LayerManager.drawDepthForced = force;
    const double whole = std::isfinite(depth) ? std::trunc(depth) : 0.0;
    // The drawable depth range of the graphics core (its GR_ClampDepth); the rooms library does
    // not link the graphics core for these two bounds.
    const float d = static_cast<float>(whole);
    g_LayerManager.forcedDepth = d < -16000.0f ? -16000.0f : d > 16000.0f ? 16000.0f : d;
}

void CLayerSpriteElement::SetImageIndex(float x) {
    const auto frames = g_LayerManager.sequences.spriteFrames;
    float position = 0, length = 0;
    const std::int32_t n = frames ? frames(m_spriteIndex, 0, &position, &length) : 0;
    if (n > 0) {
        x = std::fmod(x, static_cast<float>(n));
        if (x < 0) x += static_cast<float>(n);
        const float k = std::floor(x);
        frames(m_spriteIndex, static_cast<std::int32_t>(k), &position, &length);
        m_sequencePos = position + (x - k) * length;
    }
    m_imageIndex = x;
}
