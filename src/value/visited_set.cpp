#include "zarnith/value/visited_set.h"

#include <cstring>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"

namespace {

const void** g_Entries = nullptr;
int g_Count = 0;
int g_Capacity = 0;

// First index whose entry is not below p.
int LowerBound(const void* p) {
    int lo = 0, hi = g_Count;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (g_Entries[mid] < p) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

}  // namespace

int VisitedSet_Add(const void* p) {
    if (g_Count == g_Capacity) {
        g_Capacity = g_Capacity == 0 ? 10 : g_Capacity + g_Capacity / 2;
        g_Entries = static_cast<const void**>(MEM_REALLOC(g_Entries, sizeof(void*) * g_Capacity));
    }
    int index = LowerBound(p);
    std::memmove(g_Entries + index + 1, g_Entries + index, sizeof(void*) * (g_Count - index));
    g_Entries[index] = p;
    ++g_Count;
    return index;
}

bool VisitedSet_Contains(const void* p) {
    int index = LowerBound(p);
    return index < g_Count && g_Entries[index] == p;
}

void VisitedSet_Remove(int index, const void* p) {
    if (index < 0 || index >= g_Count || g_Entries[index] != p) {
        MAIN_CONSOLE("This should not happen\n");
        return;
    }
    std::memmove(g_Entries + index, g_Entries + index + 1, sizeof(void*) * (g_Count - index - 1));
    --g_Count;
}

void VisitedSet_Clear() { g_Count = 0; }

int VisitedSet_Count() { return g_Count; }
