// The circular instance lists of the collision feature (a sentinel per list, one link per list
// in each instance), shared by the tree upkeep and the collision pass.
#pragma once

#include <utility>

#include "zarnith/objects/collision.h"

inline void List_Init(SInstanceLink* sentinel) {
    sentinel->m_pNext = sentinel->m_pPrev = sentinel;
    sentinel->m_pList = nullptr;
    sentinel->m_pInstance = nullptr;
}

inline void Link_Remove(SInstanceLink* link) {
    if (!link->m_pList) return;
    link->m_pPrev->m_pNext = link->m_pNext;
    link->m_pNext->m_pPrev = link->m_pPrev;
    link->m_pNext = link->m_pPrev = link->m_pList = nullptr;
}

inline void Link_PushFront(SInstanceLink* sentinel, SInstanceLink* link, CInstance* owner) {
    Link_Remove(link);
    link->m_pInstance = owner;
    link->m_pList = sentinel;
    link->m_pPrev = sentinel;
    link->m_pNext = sentinel->m_pNext;
    sentinel->m_pNext->m_pPrev = link;
    sentinel->m_pNext = link;
}

inline void List_Empty(SInstanceLink* sentinel) {
    while (sentinel->m_pNext != sentinel) Link_Remove(sentinel->m_pNext);
}

// Tree rectangles have min <= max; a mirrored instance's box may not.
inline RTree::Rect Normalised(const SInstanceBBox& box) {
    RTree::Rect r{box.left, box.top, box.right, box.bottom};
    if (r.minX > r.maxX) std::swap(r.minX, r.maxX);
    if (r.minY > r.maxY) std::swap(r.minY, r.maxY);
    return r;
}
