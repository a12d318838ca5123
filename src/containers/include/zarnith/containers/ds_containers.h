// Stack, queue and priority queue: small containers of dynamic values used from the main thread
// only (no lock). Removed items stay in their storage slots until overwritten or cleared, so
// the pointers Pop, Dequeue and the finders hand out stay readable until the next change.
#pragma once

#include <cstdint>

#include "zarnith/containers/ds_handles.h"

class CDS_Stack {
public:
    CDS_Stack() = default;
    virtual ~CDS_Stack();
    CDS_Stack(const CDS_Stack&) = delete;
    CDS_Stack& operator=(const CDS_Stack&) = delete;

    void Push(const RValue* value);
    RValue* Pop();
    RValue* Top() const { return m_count > 0 ? &m_items[m_count - 1] : nullptr; }
    std::int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    void Clear();
    void Copy(const CDS_Stack* source);
    bool ReadFromString(const char* text, bool legacy);
    char* WriteToString() const;
    void MarkValues() const;

    std::int32_t m_count = 0;     // items in use
    std::int32_t m_capacity = 0;  // items allocated
    RValue* m_items = nullptr;    // bottom first
    DS_GCProxy* m_proxy = nullptr;
};

class CDS_Queue {
public:
    CDS_Queue() = default;
    virtual ~CDS_Queue();
    CDS_Queue(const CDS_Queue&) = delete;
    CDS_Queue& operator=(const CDS_Queue&) = delete;

    void Enqueue(const RValue* value);
    RValue* Dequeue();
    RValue* Head() const { return m_head < m_tail ? &m_items[m_head] : nullptr; }
    RValue* Tail() const { return m_head < m_tail ? &m_items[m_tail - 1] : nullptr; }
    std::int32_t Size() const { return m_tail - m_head; }
    bool Empty() const { return m_head == m_tail; }
    void Clear();
    void Copy(const CDS_Queue* source);
    bool ReadFromString(const char* text, bool legacy);
    char* WriteToString() const;
    void MarkValues() const;

    std::int32_t m_tail = 0;      // slot the next item goes to
    std::int32_t m_head = 0;      // slot of the oldest live item
    std::int32_t m_capacity = 0;  // slots allocated
    RValue* m_items = nullptr;    // slots below m_head hold dequeued items until compaction
    DS_GCProxy* m_proxy = nullptr;
};

class CDS_Priority {
public:
    CDS_Priority() = default;
    virtual ~CDS_Priority();
    CDS_Priority(const CDS_Priority&) = delete;
    CDS_Priority& operator=(const CDS_Priority&) = delete;

    void Add(const RValue* value, const RValue* priority);
    void ChangePriority(const RValue* value, const RValue* priority);
    RValue* FindPriority(const RValue* value) const;
    void DeleteValue(const RValue* value);
    RValue* FindMax() const;
    RValue* FindMin() const;
    // out becomes the number 0, then (unless empty) the removed value.
    void DeleteMax(RValue* out);
    void DeleteMin(RValue* out);
    std::int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    void Clear();
    void Copy(const CDS_Priority* source);
    bool ReadFromString(const char* text, bool legacy);
    char* WriteToString() const;
    void MarkValues() const;

    std::int32_t m_count = 0;             // pairs in use
    std::int32_t m_valueCapacity = 0;     // values allocated
    RValue* m_values = nullptr;           // pair i is (m_values[i], m_priorities[i])
    std::int32_t m_priorityCapacity = 0;  // priorities allocated
    RValue* m_priorities = nullptr;
    DS_GCProxy* m_proxy = nullptr;

    // Storage index of the highest (sign 1) or lowest (sign -1) priority; -1 when empty.
    std::int32_t Select(int sign) const;
    std::int32_t IndexOf(const RValue* value) const;
    // Releases pair i and moves the last pair into its place.
    void RemoveAt(std::int32_t i);
};
