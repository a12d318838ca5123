#include "zarnith/value/scratch_buffer.h"

#include <algorithm>
#include <cstdint>

#include "zarnith/foundation/memory_manager.h"

namespace {

// A full area is retired (kept until the reset) rather than moved, so that bytes already
// handed out stay where they are.
struct Area {
    Area* m_previous;
    std::size_t m_capacity;
};

Area* g_current = nullptr;
std::size_t g_fill = 0;

constexpr std::size_t kAlign = 16;
constexpr std::size_t kFirstCapacity = 1024;

unsigned char* AreaBytes(Area* area) { return reinterpret_cast<unsigned char*>(area) + kAlign; }

}  // namespace

void* ScratchBuffer_Alloc(std::size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (!g_current || g_fill + size > g_current->m_capacity) {
        std::size_t old = g_current ? g_current->m_capacity : kFirstCapacity;
        std::size_t capacity = std::max(old * 3 / 2, size * 3 / 2);
        auto* area = static_cast<Area*>(MEM_ALLOC_NOCLEAR(kAlign + capacity));
        area->m_previous = g_current;
        area->m_capacity = capacity;
        g_current = area;
        g_fill = 0;
    }
    void* p = AreaBytes(g_current) + g_fill;
    g_fill += size;
    return p;
}

void ScratchBuffer_Reset() {
    // Keep the newest area for reuse; the retired ones go.
    if (!g_current) return;
    Area* retired = g_current->m_previous;
    g_current->m_previous = nullptr;
    while (retired) {
        Area* previous = retired->m_previous;
        MEM_FREE(retired);
        retired = previous;
    }
    g_fill = 0;
}
