/*
 * Holds the two site tables and the slow half of the member lookup. It takes the cell from the
 * object's dense slots or its member map, then overwrites the site, so the next run of the
 * instruction can answer without a probe.
 */
#include "member_sites.h"

SMemberSiteTable g_MemberSites;
SMethodSiteTable g_MethodSites;

RValue* VM_FindMemberSlow(SMemberSite& site, QVObjectBase* object, std::int32_t id) {
    const std::uint64_t epoch = g_MemberCells.epoch.load(std::memory_order_relaxed);
    RValue* cell = nullptr;
    std::int32_t position = -1;
    if (object->m_slots && id >= 0 && static_cast<std::uint32_t>(id) < object->m_slotCount) {
        cell = &object->m_slots[id];
    } else if (const CMemberMap* map = object->m_members; map && map->m_elements) {
        // Keys are unique in a map, so a bucket holding the id is the member's entry.
        const std::int32_t hint = site.position;
        if (site.id == id && hint >= 0 && hint < map->m_curSize && map->m_elements[hint].hash != 0 &&
            map->m_elements[hint].k == id) {
            position = hint;
        } else if (const auto* element = map->Find(id)) {
            position = static_cast<std::int32_t>(element - map->m_elements);
        } else {
            return nullptr;
        }
        cell = map->m_elements[position].v;
    } else {
        return nullptr;
    }
    if (!cell) return nullptr;
    // For a dense slot the position stays -1, so the site then answers for this same object only.
    site = SMemberSite{object, cell, epoch, id, position};
    return cell;
}
