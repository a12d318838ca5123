#include "zarnith/value/rvalue_pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/rvalue.h"

namespace {

// Cells are chained through their payload word.
inline RValue*& NextCell(RValue* cell) { return *reinterpret_cast<RValue**>(&cell->ptr); }

RValue* g_fastChain = nullptr;
// Cells on the fast chain. Only the main thread changes it; the memory figures may read it from
// any thread.
std::atomic<std::int64_t> g_fastCells{0};
inline void AddFastCells(std::int64_t n) {
    g_fastCells.store(g_fastCells.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}
#ifndef ZARNITH_SYSTEM_HEAP
constexpr std::size_t kBlockBytes = 1048576 + 32;
constexpr int kCellsPerBlock = 65535;
RValue* g_poolFresh = nullptr;  // the newest block's highest cell never handed out
std::atomic<int> g_poolFreshLeft{0};  // cells of the newest block never handed out

// Cells are handed out highest address first. A block is neither cleared, filled nor linked when
// it is made but a cell at a time as each is first handed out, so that its pages are touched only
// as its cells come into use.
void MakeBlock() {
    auto* block = static_cast<unsigned char*>(MEM_ALLOC_NOCLEAR(kBlockBytes));
    if (!block) throw std::bad_alloc();
    auto base = (reinterpret_cast<std::uintptr_t>(block) + 16 + 15) & ~std::uintptr_t{15};
    g_poolFresh = reinterpret_cast<RValue*>(base) + (kCellsPerBlock - 1);
    g_poolFreshLeft.store(kCellsPerBlock, std::memory_order_relaxed);
}

// As if the block had been filled with 0x78 and every cell linked to the one below it at once.
RValue* TakeFresh() {
    RValue* cell = g_poolFresh;
    const int left = g_poolFreshLeft.load(std::memory_order_relaxed) - 1;
    g_poolFreshLeft.store(left, std::memory_order_relaxed);
    g_poolFresh = left ? cell - 1 : nullptr;
    std::memset(static_cast<void*>(cell), 0x78, sizeof(RValue));
    NextCell(cell) = g_poolFresh;
    return cell;
}
#endif

}  // namespace

RValue* RValuePool_Alloc() {
    RValue* cell = g_fastChain;
    if (cell) {
        g_fastChain = NextCell(cell);
        AddFastCells(-1);
        return cell;
    }
#ifdef ZARNITH_SYSTEM_HEAP
    // Sanitizer builds: every cell is its own block so that misuse is caught.
    return static_cast<RValue*>(std::calloc(1, sizeof(RValue)));
#else
    if (!g_poolFreshLeft.load(std::memory_order_relaxed)) MakeBlock();
    cell = TakeFresh();
    return cell;
#endif
}

void RValuePool_Free(RValue* cell, GCDecRefList* deferred) {
    if (!cell) return;
    if (deferred) {
        NextCell(cell) = nullptr;
        if (deferred->m_cellTail)
            NextCell(deferred->m_cellTail) = cell;
        else
            deferred->m_cellHead = cell;
        deferred->m_cellTail = cell;
        ++deferred->m_cellCount;
        return;
    }
#ifdef ZARNITH_SYSTEM_HEAP
    std::free(cell);
#else
    NextCell(cell) = g_fastChain;
    g_fastChain = cell;
    AddFastCells(1);
#endif
}

void RValuePool_SpliceChain(RValue* head, RValue* tail, std::int64_t count) {
    if (!head || !tail) return;
    NextCell(tail) = g_fastChain;
    g_fastChain = head;
    AddFastCells(count);
}

std::int64_t RValuePool_GetBytes() {
    std::int64_t cells = g_fastCells.load(std::memory_order_relaxed);
#ifndef ZARNITH_SYSTEM_HEAP
    cells += g_poolFreshLeft.load(std::memory_order_relaxed);
#endif
    return cells * static_cast<std::int64_t>(sizeof(RValue));
}
