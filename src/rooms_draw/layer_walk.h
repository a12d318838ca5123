// Walks over layers and elements that run script code. Draw events and layer scripts may
// destroy, move or re-depth layers and elements, and a removed record goes back to its pool at
// once, to be reused by the next one made. So these walks go by ids taken before any code runs
// (layer ids are never reused within a room, element ids never within a run) and look every
// record up again, skipping what is gone or has left the layer.
#pragma once

#include <cstdint>
#include <vector>

#include "zarnith/rooms/layers.h"

// The room's layer ids, deepest first (the drawing order).
inline void LayerWalk_LayerIds(const CRoom* room, std::vector<std::int32_t>& out) {
    out.clear();
    for (const CLayer* layer = room->m_pLayerLast; layer; layer = layer->m_pPrev) out.push_back(layer->m_id);
}

// The layer's element ids in list order.
inline void LayerWalk_ElementIds(const CLayer* layer, std::vector<std::int32_t>& out) {
    out.clear();
    for (const CLayerElementBase* e = layer->m_elements.first; e; e = e->m_flink) out.push_back(e->m_id);
}

// The element of that id while it is still on the layer, else null.
inline CLayerElementBase* LayerWalk_Element(CRoom* room, std::int32_t id, const CLayer* layer) {
    CLayerElementBase* e = CLayerManager::GetElementFromID(room, id);
    return e && e->m_layer == layer ? e : nullptr;
}
