#include "zarnith/value/rvalue_pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zarnith/value/collector.h"
#include "zarnith/value/rvalue.h"

namespace {

// Cells are chained through their payload word.
inline RValue*& NextCell(RValue* cell) { return *reinterpret_cast<RValue**>(&cell->ptr); }

RValue* g_fastChain = nullptr;
// Raised by the collector thread for deferred cells while the main thread takes and returns
// cells, hence atomic.
std::atomic<std::int64_t> g_freeCells{0};

#ifndef ZARNITH_SYSTEM_HEAP
constexpr std::size_t kBlockBytes = 1048576 + 32;
constexpr int kCellsPerBlock = 65535;
RValue* g_poolFree = nullptr;

void MakeBlock() {
    auto* block = static_cast<unsigned char*>(::operator new(kBlockBytes));
    std::memset(block + 16, 0x78, kBlockBytes - 16);
    auto base = (reinterpret_cast<std::uintptr_t>(block) + 16 + 15) & ~std::uintptr_t{15};
    auto* cells = reinterpret_cast<RValue*>(base);
    // Pushed lowest first so that the highest-addressed cell is taken first.
    for (int i = 0; i < kCellsPerBlock; ++i) {
        NextCell(&cells[i]) = g_poolFree;
        g_poolFree = &cells[i];
    }
    g_freeCells += kCellsPerBlock;
}
#endif

}  // namespace

RValue* RValuePool_Alloc() {
    RValue* cell = g_fastChain;
    if (cell) {
        g_fastChain = NextCell(cell);
        --g_freeCells;
        return cell;
    }
#ifdef ZARNITH_SYSTEM_HEAP
    // Sanitizer builds: every cell is its own block so that misuse is caught.
    return static_cast<RValue*>(std::calloc(1, sizeof(RValue)));
#else
    if (!g_poolFree) MakeBlock();
    cell = g_poolFree;
    g_poolFree = NextCell(cell);
    --g_freeCells;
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
        ++g_freeCells;
        return;
    }
#ifdef ZARNITH_SYSTEM_HEAP
    std::free(cell);
#else
    NextCell(cell) = g_fastChain;
    g_fastChain = cell;
    ++g_freeCells;
#endif
}

void RValuePool_SpliceChain(RValue* head, RValue* tail) {
    if (!head || !tail) return;
    NextCell(tail) = g_fastChain;
    g_fastChain = head;
}

std::int64_t RValuePool_GetBytes() { return 16 * g_freeCells.load(); }
