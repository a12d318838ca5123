#include "zarnith/value/scratch_buffer.h"

#include <cstdint>

#include "zarnith/foundation/memory_manager.h"

namespace {

// Growing must never move what was handed out, so a full area is retired (kept until the next
// reset) and a larger one takes its place.
struct RetiredArea {
    RetiredArea* next;
};

char* g_Area = nullptr;   // the allocation; the usable bytes start kAlign bytes in
char* g_Start = nullptr;
std::size_t g_Fill = 0;
std::size_t g_Capacity = 0;
RetiredArea* g_Retired = nullptr;

constexpr std::size_t kAlign = 16;

std::size_t RoundUp(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

void* ScratchBuffer_Alloc(std::size_t n) {
    n = RoundUp(n == 0 ? 1 : n);
    if (g_Start == nullptr || g_Capacity - g_Fill < n) {
        std::size_t capacity = g_Capacity * 3 / 2;
        if (capacity < n * 3 / 2) capacity = RoundUp(n * 3 / 2);
        // The area's first bytes link it into the retired chain once it is replaced.
        char* area = static_cast<char*>(MEM_ALLOC_NOCLEAR(capacity + kAlign));
        if (g_Area) {
            auto* retired = reinterpret_cast<RetiredArea*>(g_Area);
            retired->next = g_Retired;
            g_Retired = retired;
        }
        g_Area = area;
        g_Start = area + kAlign;
        g_Capacity = capacity;
        g_Fill = 0;
    }
    void* p = g_Start + g_Fill;
    g_Fill += n;
    return p;
}

void ScratchBuffer_Reset() {
    while (g_Retired) {
        RetiredArea* next = g_Retired->next;
        MEM_FREE(g_Retired);
        g_Retired = next;
    }
    g_Fill = 0;
}
