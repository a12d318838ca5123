/*
 * Implements a list as one growable array of values, with m_count items in use out of m_capacity
 * slots. Stores make room first, then make a collector proxy if the value needs one, then copy the
 * value in under that proxy; this order has to be kept. Clear opens a destruction pass that also
 * ends nested structures, while Delete and Copy drop old items as plain values. Insert and Delete
 * move items as raw bytes, so the slot left over is overwritten, not released.
 */
#include "zarnith/containers/ds_list.h"

#include <cstring>

#include "zarnith/containers/ds_compare.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/random.h"
#include "zarnith/value/collector.h"
#include "ds_sort.h"

CDS_List::~CDS_List() {
    Clear();
    MEM_FREE(m_items);
    m_items = nullptr;
    DS_DetachProxy(m_proxy);
}

// Takes the new total capacity, not an increment, and it must not be below m_count.
void CDS_List::Reserve(std::int32_t capacity) {
    // Growth zero-fills, so never-used storage reads as the number 0.
    m_items = static_cast<RValue*>(MEM_REALLOC(m_items, sizeof(RValue) * static_cast<std::size_t>(capacity)));
    m_capacity = capacity;
}

// The proxy is made when the first collectable value arrives, so a list of plain numbers does
// without one. Clearing detaches it, and the next collectable value makes a new one.
void CDS_List::NeedProxyFor(const RValue* value) {
    if (!m_proxy && DS_IsCollectable(*value)) m_proxy = new DS_GCProxy(eDSType_List, this);
}

void CDS_List::Add(const RValue* value) {
    // Grows by 16 slots while small and by an eighth from 128 up: 128 becomes 144, and 256 becomes
    // 288.
    if (m_count >= m_capacity) Reserve(m_count + (m_capacity < 128 ? 16 : m_capacity / 8));
    NeedProxyFor(value);
    DS_StoreValue(&m_items[m_count], value, m_proxy);
    ++m_count;
}

void CDS_List::Insert(std::int32_t position, const RValue* value) {
    if (position < 0 || position > m_count) return;
    if (m_count >= m_capacity) Reserve(m_count + 16);
    // Whatever sits in the free slot past the end is dropped before the move covers it.
    RValue_MakeUndefined(&m_items[m_count]);
    std::memmove(&m_items[position + 1], &m_items[position], sizeof(RValue) * static_cast<std::size_t>(m_count - position));
    // After the move this slot still holds the bytes of the item now at position + 1. They are
    // overwritten without a release, because that item owns them.
    m_items[position] = RValue_Unset();
    NeedProxyFor(value);
    DS_StoreValue(&m_items[position], value, m_proxy);
    ++m_count;
}

void CDS_List::Delete(std::int32_t position) {
    if (position < 0 || position >= m_count) return;
    RValue_MakeUndefined(&m_items[position]);
    std::memmove(&m_items[position], &m_items[position + 1], sizeof(RValue) * static_cast<std::size_t>(m_count - position - 1));
    --m_count;
    // The last slot still holds the bytes of the item that moved down, so it is reset without a
    // release.
    m_items[m_count] = RValue_Undefined();
}

void CDS_List::Replace(std::int32_t position, const RValue* value) {
    if (position < 0 || position >= m_count) return;
    NeedProxyFor(value);
    DS_StoreValue(&m_items[position], value, m_proxy);
}

void CDS_List::Set(std::int32_t position, const RValue* value, RValue* previous) {
    if (position < 0) {
        Error_Raise("DS_LIST index is negative (%d)\n", position);
        return;
    }
    // The count and the storage grown past it are 32-bit: a position that leaves them no room
    // would wrap them and store outside the list.
    if (position > kMaxSetPosition) {
        Error_Raise("DS_LIST index is too large (%d)\n", position);
        return;
    }
    // Setting past the end extends the list: with 3 items and capacity 16, position 20 makes the
    // count 21 and the capacity 37. The slots between count as items from then on.
    if (position >= m_count) m_count = position + 1;
    if (m_count >= m_capacity) Reserve(m_count + 16);
    if (previous) DS_CopyValue(previous, &m_items[position]);
    NeedProxyFor(value);
    DS_StoreValue(&m_items[position], value, m_proxy);
}

// Returns the lowest matching position, or -1 if there is none.
std::int32_t CDS_List::FindIndex(const RValue* value) const {
    for (std::int32_t i = 0; i < m_count; ++i)
        if (DS_CompareValues(&m_items[i], value, g_DSPrecision, false) == 0) return i;
    return -1;
}

void CDS_List::Sort(bool ascending) {
    const int direction = ascending ? 1 : -1;
    DS_MergeSort(m_items, m_count, [direction](const RValue& a, const RValue& b) {
        // Multiplying by -1 reverses the order for a descending sort, while equal items still
        // compare as not less in either direction.
        return DS_CompareValues(&a, &b, g_DSPrecision, false) * direction < 0;
    });
}

void CDS_List::Shuffle() {
    if (m_count <= 0) return;
    // Makes eight random swaps per item, so 80 for ten items. The 64-bit counter keeps 8 * m_count
    // from overflowing on huge lists.
    for (std::int64_t i = 1; i <= 8 * static_cast<std::int64_t>(m_count); ++i) {
        const std::uint32_t a = Random_Int(m_count);
        const std::uint32_t b = Random_Int(m_count);
        std::swap(m_items[a], m_items[b]);
    }
}

void CDS_List::Clear() {
    CDSLockGuard hold;
    m_visitStamp = DS_NewVisitStamp();
    ClearInPass(m_visitStamp);
}

// The caller must have put the stamp in m_visitStamp already, or a nested structure leading back
// here would enter this list again. The storage is kept for reuse.
void CDS_List::ClearInPass(std::int32_t stamp) {
    CDSLockGuard hold;
    for (std::int32_t i = 0; i < m_count; ++i) DS_ReleaseNested(&m_items[i], stamp);
    m_count = 0;
    DS_DetachProxy(m_proxy);
}

void CDS_List::Copy(const CDS_List* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    // The old items go as plain values: nested marks are not followed.
    if (!m_proxy && source->m_proxy) m_proxy = new DS_GCProxy(eDSType_List, this);
    // Spare slots are copied too, so the proxy has to be in place before this call.
    DS_CopySlots(m_items, m_capacity, source->m_items, source->m_capacity, m_proxy);
    m_count = source->m_count;
}

void CDS_List::MarkValues() const {
    for (std::int32_t i = 0; i < m_count; ++i) RValue_MarkObject(&m_items[i]);
}
