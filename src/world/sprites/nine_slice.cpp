/*
 * Gives scripts access to a sprite's nine-slice settings and ties the lifetime of those settings
 * to the collector. A property table on one shared prototype routes script reads and writes to the
 * getters and setters, which find the settings through self. Writes that change the geometry mark
 * the cached mesh dirty, and the drawing code rebuilds it on the next tiled draw. A sprite takes
 * its settings through SetNineSlice, which keeps a proxy object so that the collector's marking
 * reaches them.
 */
#include "zarnith/sprites/nine_slice.h"

#include <iterator>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/native_property_args.h"

namespace {

// The one prototype every settings object shares (made with the first object, rooted, and
// forgotten with the collector).
struct SNineSliceShared {
    QVObjectBase* m_prototype = nullptr;
};
SNineSliceShared g_nineSliceShared;

// The cast is unchecked, so the accessors that use it belong only in the nine-slice property
// table, where self is a settings object.
CNineSliceData* Settings(CInstance* self) { return static_cast<CNineSliceData*>(AsObject(self)); }

// Only "tilemode" is an array; the others refuse an index.
std::int32_t GetterIndex(RValue** args) { return NativeGetterIndex(args); }
std::int32_t SetterIndex(RValue** args) { return NativeSetterIndex(args); }
bool RefuseIndex(std::int32_t index) { return NativeProperty_RefuseIndex(index); }

// Negative indexes count as past the end.
bool TileIndexOutside(std::int32_t index) {
    // The unsigned cast lets one comparison cover both ends: -5 becomes 4294967291 and fails like
    // an index past the last slot.
    if (static_cast<std::uint32_t>(index) < kNineSliceTileSlots) return false;
    Error_Raise("trying to access index %d from an array with %d elements", index, kNineSliceTileSlots);
    return true;
}

template <std::int32_t CNineSliceData::*Border>
void GetBorder(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseIndex(GetterIndex(args))) return;
    *result = RValue_Number(Settings(self)->*Border);
}

template <std::int32_t CNineSliceData::*Border>
void SetBorder(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseIndex(SetterIndex(args))) return;
    CNineSliceData* n = Settings(self);
    n->*Border = RValue_ToInt32(args[0]);
    // Draw compares size, frame and sprite with the mesh's key but not the borders, so without
    // this flag a tiled panel would go on showing the old ones.
    n->m_mesh.dirty = true;
}

void GetEnabled(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseIndex(GetterIndex(args))) return;
    *result = RValue_Number(Settings(self)->m_enabled ? 1 : 0);
}

// The drawing reads the flag afresh every time: the mesh stays valid.
void SetEnabled(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseIndex(SetterIndex(args))) return;
    Settings(self)->m_enabled = RValue_ToBool(args[0]);
}

// Without an index a new array each time, so that changing it leaves the settings alone.
void GetTileMode(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    const CNineSliceData* n = Settings(self);
    const std::int32_t index = GetterIndex(args);
    if (index != ARRAY_INDEX_NONE) {
        if (!TileIndexOutside(index)) *result = RValue_Number(n->m_tileModes[index]);
        return;
    }
    RValue_CreateArray(result);
    result->pArray->SetLength(kNineSliceTileSlots);
    for (std::int32_t i = 0; i < kNineSliceTileSlots; ++i) result->pArray->m_elements[i] = RValue_Number(n->m_tileModes[i]);
}

// A mode written through an index is kept as given; a whole array has each mode checked.
void SetTileMode(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    CNineSliceData* n = Settings(self);
    const RValue* value = args[0];
    const std::int32_t index = SetterIndex(args);
    if (index != ARRAY_INDEX_NONE) {
        if (TileIndexOutside(index)) return;
        // A value outside the known modes still makes Draw take the mesh path, where BuildMesh
        // stretches that area.
        n->m_tileModes[index] = RValue_ToInt32(value);
        n->m_mesh.dirty = true;
        return;
    }
    // Anything but an array is ignored without an error, leaving modes and mesh as they were.
    if (RValue_Kind(*value) != eRValueKind_array || !value->pArray) return;
    const RefDynamicArrayOfRValue* array = value->pArray;
    if (array->m_length > 0 && !array->m_elements) {
        Error_Raise("Invalid array passed to tilemode property");
        return;
    }
    // Longer arrays pass, and their extra elements are ignored. The checks stand before the loop
    // so that a refused array changes no mode.
    if (array->m_length < kNineSliceTileSlots) {
        Error_Raise("Array passed to tilemode property is too small - should have %d elements", kNineSliceTileSlots);
        return;
    }
    for (std::int32_t i = 0; i < kNineSliceTileSlots; ++i) {
        std::int32_t mode = RValue_ToInt32(&array->m_elements[i]);
        if (mode < eNineSliceTile_Stretch || mode > eNineSliceTile_Hidden) {
            MAIN_CONSOLE("Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n",
                         mode);
            mode = eNineSliceTile_Stretch;
        }
        n->m_tileModes[i] = mode;
        n->m_mesh.dirty = true;
    }
}

constexpr SNativeProperty kNineSliceProperties[] = {
    {"left", GetBorder<&CNineSliceData::m_left>, SetBorder<&CNineSliceData::m_left>},
    {"top", GetBorder<&CNineSliceData::m_top>, SetBorder<&CNineSliceData::m_top>},
    {"right", GetBorder<&CNineSliceData::m_right>, SetBorder<&CNineSliceData::m_right>},
    {"bottom", GetBorder<&CNineSliceData::m_bottom>, SetBorder<&CNineSliceData::m_bottom>},
    {"enabled", GetEnabled, SetEnabled},
    {"tilemode", GetTileMode, SetTileMode},
};

}  // namespace

CNineSliceData::CNineSliceData() : QVObjectBase(0, eRValueKind_unset) {
    RegisterWithCollector();
    m_kind = OBJECT_KIND_NINESLICE;
    SetupNativePrototype(this, &g_nineSliceShared.m_prototype, "NineSlice", "NineSlicePrototype",
                         kNineSliceProperties, static_cast<std::int32_t>(std::size(kNineSliceProperties)));
}

// The mesh is not copied, since it can be rebuilt from the settings; the constructor has already
// registered the copy with the collector.
CNineSliceData* CNineSliceData::Clone() const {
    auto* copy = new CNineSliceData();
    copy->m_left = m_left;
    copy->m_top = m_top;
    copy->m_right = m_right;
    copy->m_bottom = m_bottom;
    copy->m_enabled = m_enabled;
    for (std::int32_t i = 0; i < kNineSliceTileSlots; ++i) copy->m_tileModes[i] = m_tileModes[i];
    return copy;
}

void CNineSliceData::FreeImmediate(bool returnCells) {
    FreeMembers(returnCells, nullptr);
    delete this;
}

void CNineSliceData::Free(bool returnCells, GCDecRefList* decRefs) {
    FreeMembers(returnCells, decRefs);
    delete this;
}

Sprite_GCProxy::~Sprite_GCProxy() {
    // Only the collector's shutdown releases a rooted proxy; the settings go with it.
    if (m_sprite) {
        m_sprite->m_gcProxy = nullptr;
        m_sprite->m_nineSlice = nullptr;
    }
}

// The settings pointer sits in the sprite, so the proxy queues it for marking; settings held by
// nothing else could otherwise be collected while the sprite still uses them.
void Sprite_GCProxy::MarkNativeRecord() {
    if (m_sprite && m_sprite->m_nineSlice) QVObjectBase::QueueMark(m_sprite->m_nineSlice, false);
}

// One proxy serves the sprite for as long as it has settings, and replacing them reuses it. On
// removal its m_sprite is cleared before it is unrooted, because its destructor may run later,
// when the sprite already has a new proxy and new settings that it would otherwise set to null.
void CSprite::SetNineSlice(CNineSliceData* data) {
    m_nineSlice = data;
    if (data) {
        if (!m_gcProxy) m_gcProxy = new Sprite_GCProxy(this);
        GC_WriteBarrier(m_gcProxy, data);
    } else if (m_gcProxy) {
        // Unrooted and pointing nowhere, the proxy is collected like any other object.
        m_gcProxy->m_sprite = nullptr;
        ObjectContainer_Remove(m_gcProxy);
        m_gcProxy = nullptr;
    }
}
