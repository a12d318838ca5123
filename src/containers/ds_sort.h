// Stable merge sort shared by the list and grid sorts. The data-structure comparison is not a
// strict weak order (tolerances, -2 for undefined), so library sorts that trust the order may
// run off the range; this one only ever reads within it. Elements move as raw bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "zarnith/foundation/memory_manager.h"

template <typename T, typename Less>
void DS_MergeSort(T* items, std::int32_t count, Less less) {
    if (count < 2) return;
    auto* scratch = static_cast<T*>(MEM_ALLOC_NOCLEAR(sizeof(T) * static_cast<std::size_t>(count)));
    T* from = items;
    T* to = scratch;
    for (std::int32_t width = 1; width < count; width *= 2) {
        for (std::int32_t lo = 0; lo < count; lo += 2 * width) {
            const std::int32_t mid = std::min(lo + width, count);
            const std::int32_t hi = std::min(lo + 2 * width, count);
            std::int32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != items) std::memcpy(static_cast<void*>(items), from, sizeof(T) * static_cast<std::size_t>(count));
    MEM_FREE(scratch);
}
