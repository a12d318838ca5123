// Member cells of script objects as variable access finds them. Internal to the interpreter.
#pragma once

#include <cstdint>

#include "zarnith/value/object.h"
#include "zarnith/value/variable_names.h"

// The cell of a member id without creating it: the dense slot when the object has a dense
// array that covers the id, else the member map.
inline RValue* Variable_FindSlot(QVObjectBase* object, std::int32_t id) {
    if (object->m_slots && id >= 0 && static_cast<std::uint32_t>(id) < object->m_slotCount) return &object->m_slots[id];
    if (!object->m_members) return nullptr;
    auto* element = object->m_members->Find(id);
    return element ? element->v : nullptr;
}

// The declared-global flag array as saved games carry it (index = id - VARIABLE_ID_BASE).
std::uint8_t* Variable_GlobalVarFlagData();
// Resizes the array to exactly count bytes (new bytes 0); 0 empties it.
void Variable_ResizeGlobalVarFlags(std::int32_t count);
std::int32_t Variable_GameGlobalCount();
