// The growable sequence behind the list builtins; instance-list builtins and the JSON decoder
// fill lists too. Items may carry nested marks (ds_handles.h).
#pragma once

#include <climits>
#include <cstdint>

#include "zarnith/containers/ds_handles.h"

class CDS_List {
public:
    CDS_List() = default;
    virtual ~CDS_List();
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;

    // Appends a copy; growth by 16 below a capacity of 128, else by capacity / 8.
    void Add(const RValue* value);
    // 0 <= position <= count; other positions do nothing.
    void Insert(std::int32_t position, const RValue* value);
    // 0 <= position < count; other positions do nothing.
    void Delete(std::int32_t position);
    void Replace(std::int32_t position, const RValue* value);
    // Stores at position, extending the list past its end; a negative position raises
    // "DS_LIST index is negative (%d)\n", one above kMaxSetPosition "DS_LIST index is too large
    // (%d)\n". previous (when given) receives the value that was there.
    static constexpr std::int32_t kMaxSetPosition = INT32_MAX - 17;
    void Set(std::int32_t position, const RValue* value, RValue* previous = nullptr);
    // First position comparing equal, -1 for none.
    std::int32_t FindIndex(const RValue* value) const;
    RValue* GetItem(std::int32_t position) const {
        return (position >= 0 && position < m_count) ? &m_items[position] : nullptr;
    }
    std::int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    void Sort(bool ascending);
    void Shuffle();
    // Under "DsMutex": destroys nested structures, releases every item; keeps the storage.
    void Clear();
    // The same, within a destruction pass already under way.
    void ClearInPass(std::int32_t stamp);
    // A null source clears.
    void Copy(const CDS_List* source);
    // The text form (ds_text.cpp).
    bool ReadFromString(const char* text, bool legacy);
    char* WriteToString() const;
    void MarkValues() const;

    std::int32_t m_count = 0;     // items in use
    std::int32_t m_capacity = 0;  // items allocated
    RValue* m_items = nullptr;    // storage; slots past m_count hold no live value
    std::int32_t m_visitStamp = 0;  // the destruction pass that entered this list last
    DS_GCProxy* m_proxy = nullptr;  // created when a collectable value is first stored

    // Creates the proxy when the value is collectable and there is none yet.
    void NeedProxyFor(const RValue* value);
    void Reserve(std::int32_t capacity);
};
