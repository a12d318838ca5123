/*
 * Keeps script values in a stack, a queue and a priority queue, each built on growable arrays of
 * slots. Values enter through DS_StoreValue, and lookups and pops hand back pointers into the
 * storage, so a result must be used before the container changes again. Items taken off the stack
 * or queue stay in their slots for a while, which is why clearing walks the capacity and not the
 * count. A garbage-collection proxy is made on first need and must exist before the store that
 * receives it. MarkValues reports the live slots to the collector.
 */
#include "zarnith/containers/ds_containers.h"

#include "zarnith/containers/ds_compare.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/collector.h"

namespace {

// Grows or shrinks value storage; added slots are zero-filled (the number 0).
void Resize(RValue*& items, std::int32_t capacity) {
    items = static_cast<RValue*>(MEM_REALLOC(items, sizeof(RValue) * static_cast<std::size_t>(capacity)));
}

// The range is half-open, so a container without storage, with capacity 0, touches nothing.
void ReleaseRange(RValue* items, std::int32_t from, std::int32_t to) {
    for (std::int32_t i = from; i < to; ++i) RValue_MakeUndefined(&items[i]);
}

// Later calls leave an existing proxy alone, so it is made at most once, at the first collectable
// value.
void NeedProxy(DS_GCProxy*& proxy, eDSType kind, void* structure, const RValue* value) {
    if (!proxy && DS_IsCollectable(*value)) proxy = new DS_GCProxy(kind, structure);
}

}  // namespace

// --- stack ------------------------------------------------------------------------------------

CDS_Stack::~CDS_Stack() { Clear(); }

void CDS_Stack::Push(const RValue* value) {
    // The first push makes 16 slots and the 17th makes 32. Growing may move the block, so pointers
    // from Pop do not survive it.
    if (m_count >= m_capacity) {
        Resize(m_items, m_count + 16);
        m_capacity = m_count + 16;
    }
    NeedProxy(m_proxy, eDSType_Stack, this, value);
    DS_StoreValue(&m_items[m_count], value, m_proxy);
    ++m_count;
}

// The slot keeps its value and the caller gets a pointer to it, which the next push overwrites. An
// empty stack gives null.
RValue* CDS_Stack::Pop() {
    if (m_count <= 0) return nullptr;
    return &m_items[--m_count];
}

void CDS_Stack::Clear() {
    // Popped items still sit above the count until overwritten.
    ReleaseRange(m_items, 0, m_capacity);
    MEM_FREE(m_items);
    m_items = nullptr;
    m_count = m_capacity = 0;
    DS_DetachProxy(m_proxy);
}

void CDS_Stack::Copy(const CDS_Stack* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    // Decided from the source as a whole, not value by value, and done first because the slot copy
    // takes the proxy.
    if (!m_proxy && source->m_proxy) m_proxy = new DS_GCProxy(eDSType_Stack, this);
    DS_CopySlots(m_items, m_capacity, source->m_items, source->m_capacity, m_proxy);
    m_count = source->m_count;
}

void CDS_Stack::MarkValues() const {
    for (std::int32_t i = 0; i < m_count; ++i) RValue_MarkObject(&m_items[i]);
}

// --- queue ------------------------------------------------------------------------------------

CDS_Queue::~CDS_Queue() {
    // Clear keeps the block for reuse, so it has to be freed here.
    Clear();
    MEM_FREE(m_items);
    m_items = nullptr;
}

void CDS_Queue::Enqueue(const RValue* value) {
    // After Clear the capacity is 0 although the block remains, so the next enqueue passes through
    // here and sizes it to 16 slots.
    if (m_tail >= m_capacity) {
        Resize(m_items, m_tail + 16);
        m_capacity = m_tail + 16;
    }
    NeedProxy(m_proxy, eDSType_Queue, this, value);
    DS_StoreValue(&m_items[m_tail], value, m_proxy);
    ++m_tail;
}

// Compaction never overwrites the slot being returned. With tail 40, the dequeue that brings head
// to 21 leaves 19 live items, which move to slots 0 to 18, while the result sits in slot 20. Copy
// the result before changing the queue again.
RValue* CDS_Queue::Dequeue() {
    if (m_head == m_tail) return nullptr;
    RValue* result = &m_items[m_head];
    ++m_head;
    if (m_head > 16 && m_head > m_tail / 2) {
        // The live items move to the front. They land on dequeued slots below the one just
        // handed out (fewer live items than dead ones), which are released first.
        const std::int32_t live = m_tail - m_head;
        for (std::int32_t i = 0; i < live; ++i) {
            RValue_MakeUndefined(&m_items[i]);
            m_items[i] = m_items[m_head + i];
            // The raw assignment left two slots with the same payload. The old one is reset
            // without a release, so only the new slot owns it.
            m_items[m_head + i] = RValue_Number(0);
        }
        m_tail = live;
        m_head = 0;
    }
    return result;
}

void CDS_Queue::Clear() {
    m_head = m_tail = 0;
    ReleaseRange(m_items, 0, m_capacity);
    // The storage stays for reuse; the next enqueue sizes it again.
    m_capacity = 0;
    DS_DetachProxy(m_proxy);
}

void CDS_Queue::Copy(const CDS_Queue* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    if (!m_proxy && source->m_proxy) m_proxy = new DS_GCProxy(eDSType_Queue, this);
    DS_CopySlots(m_items, m_capacity, source->m_items, source->m_capacity, m_proxy);
    // Both indexes carry over unchanged, so the copy's live range starts at the same slot as in
    // the source, dead slots before it included.
    m_tail = source->m_tail;
    m_head = source->m_head;
}

void CDS_Queue::MarkValues() const {
    for (std::int32_t i = m_head; i < m_tail; ++i) RValue_MarkObject(&m_items[i]);
}

// --- priority queue ---------------------------------------------------------------------------

CDS_Priority::~CDS_Priority() { Clear(); }

// A value and its priority share one index in two parallel arrays that grow together. Entries are
// appended unsorted and duplicates are kept; Select finds the order when asked.
void CDS_Priority::Add(const RValue* value, const RValue* priority) {
    if (m_count >= m_valueCapacity) {
        const std::int32_t capacity = m_count + 16;
        Resize(m_values, capacity);
        Resize(m_priorities, capacity);
        m_valueCapacity = m_priorityCapacity = capacity;
    }
    NeedProxy(m_proxy, eDSType_Priority, this, value);
    NeedProxy(m_proxy, eDSType_Priority, this, priority);
    DS_StoreValue(&m_values[m_count], value, m_proxy);
    DS_StoreValue(&m_priorities[m_count], priority, m_proxy);
    ++m_count;
}

// A linear search that returns the first match, where numbers within g_DSPrecision of each other
// match.
std::int32_t CDS_Priority::IndexOf(const RValue* value) const {
    for (std::int32_t i = 0; i < m_count; ++i)
        if (DS_CompareValues(&m_values[i], value, g_DSPrecision, false) == 0) return i;
    return -1;
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority) {
    const std::int32_t i = IndexOf(value);
    if (i < 0) return;
    NeedProxy(m_proxy, eDSType_Priority, this, priority);
    DS_StoreValue(&m_priorities[i], priority, m_proxy);
}

RValue* CDS_Priority::FindPriority(const RValue* value) const {
    const std::int32_t i = IndexOf(value);
    return i < 0 ? nullptr : &m_priorities[i];
}

// Only a strictly better priority replaces the candidate, so ties go to the lowest index: for 3,
// 7, 7 the maximum is index 1.
std::int32_t CDS_Priority::Select(int sign) const {
    if (m_count <= 0) return -1;
    std::int32_t candidate = 0;
    for (std::int32_t i = 1; i < m_count; ++i) {
        const int c = DS_CompareValues(&m_priorities[i], &m_priorities[candidate], g_DSPrecision, false);
        if (sign > 0 ? c > 0 : c < 0) candidate = i;
    }
    return candidate;
}

RValue* CDS_Priority::FindMax() const {
    const std::int32_t i = Select(1);
    return i < 0 ? nullptr : &m_values[i];
}

RValue* CDS_Priority::FindMin() const {
    const std::int32_t i = Select(-1);
    return i < 0 ? nullptr : &m_values[i];
}

// The last entry fills the hole, so order is not kept. With A, B and C at equal priority, removing
// A moves C to slot 0, and C is then found before B.
void CDS_Priority::RemoveAt(std::int32_t i) {
    RValue_MakeUndefined(&m_values[i]);
    RValue_MakeUndefined(&m_priorities[i]);
    const std::int32_t last = m_count - 1;
    if (i != last) {
        m_values[i] = m_values[last];
        m_priorities[i] = m_priorities[last];
        // The moved payloads now belong to slot i, so the vacated slots are overwritten without a
        // release.
        m_values[last] = RValue_Undefined();
        m_priorities[last] = RValue_Undefined();
    }
    m_count = last;
}

void CDS_Priority::DeleteValue(const RValue* value) {
    const std::int32_t i = IndexOf(value);
    if (i >= 0) RemoveAt(i);
}

// The old content of out is released first, so it must hold a valid value on entry. An empty queue
// leaves the number 0.
void CDS_Priority::DeleteMax(RValue* out) {
    RValue_MakeUndefined(out);
    *out = RValue_Number(0);
    const std::int32_t i = Select(1);
    if (i < 0) return;
    // Copied before RemoveAt, which releases the slot.
    DS_CopyValue(out, &m_values[i]);
    RemoveAt(i);
}

void CDS_Priority::DeleteMin(RValue* out) {
    RValue_MakeUndefined(out);
    *out = RValue_Number(0);
    const std::int32_t i = Select(-1);
    if (i < 0) return;
    DS_CopyValue(out, &m_values[i]);
    RemoveAt(i);
}

void CDS_Priority::Clear() {
    m_count = 0;
    ReleaseRange(m_values, 0, m_valueCapacity);
    ReleaseRange(m_priorities, 0, m_priorityCapacity);
    MEM_FREE(m_values);
    MEM_FREE(m_priorities);
    m_values = m_priorities = nullptr;
    m_valueCapacity = m_priorityCapacity = 0;
    DS_DetachProxy(m_proxy);
}

void CDS_Priority::Copy(const CDS_Priority* source) {
    if (source == this) return;
    if (!source) {
        Clear();
        return;
    }
    if (!m_proxy && source->m_proxy) m_proxy = new DS_GCProxy(eDSType_Priority, this);
    DS_CopySlots(m_values, m_valueCapacity, source->m_values, source->m_valueCapacity, m_proxy);
    DS_CopySlots(m_priorities, m_priorityCapacity, source->m_priorities, source->m_priorityCapacity, m_proxy);
    m_count = source->m_count;
}

void CDS_Priority::MarkValues() const {
    for (std::int32_t i = 0; i < m_count; ++i) {
        // Priorities can hold collectable values as well, so both arrays are marked.
        RValue_MarkObject(&m_values[i]);
        RValue_MarkObject(&m_priorities[i]);
    }
}
