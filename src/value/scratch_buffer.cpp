#include "zarnith/value/scratch_buffer.h"

#include <algorithm>
#include <cstdint>

#include "zarnith/foundation/memory_manager.h"

namespace {

// A full area is retired (kept until the reset) rather than moved, so that bytes already
// handed out stay where they are.
struct SArea {
    SArea* m_previous;
    std::size_t m_capacity;
};

constexpr std::size_t kAlign = 16;
constexpr std::size_t kFirstCapacity = 1024;

unsigned char* AreaBytes(SArea* area) { return reinterpret_cast<unsigned char*>(area) + kAlign; }

}  // namespace

SScratchBufferState g_ScratchBuffer;

void* ScratchBuffer_Alloc(std::size_t size) {
    SScratchBufferState& state = g_ScratchBuffer;
    auto* current = static_cast<SArea*>(state.m_current);
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (!current || state.m_fill + size > current->m_capacity) {
        std::size_t old = current ? current->m_capacity : kFirstCapacity;
        std::size_t capacity = std::max(old * 3 / 2, size * 3 / 2);
        auto* area = static_cast<SArea*>(MEM_ALLOC_NOCLEAR(kAlign + capacity));
        area->m_previous = current;
        area->m_capacity = capacity;
        if (current) state.m_hasRetired = true;
        current = area;
        state.m_current = area;
        state.m_fill = 0;
    }
    void* p = AreaBytes(current) + state.m_fill;
    state.m_fill += size;
    return p;
}

void ScratchBuffer_FreeRetired() {
    // Keep the newest area for reuse; the retired ones go.
    SScratchBufferState& state = g_ScratchBuffer;
    state.m_hasRetired = false;
    auto* current = static_cast<SArea*>(state.m_current);
    if (!current) return;
    SArea* retired = current->m_previous;
    current->m_previous = nullptr;
    while (retired) {
        SArea* previous = retired->m_previous;
        MEM_FREE(retired);
        retired = previous;
    }
}
