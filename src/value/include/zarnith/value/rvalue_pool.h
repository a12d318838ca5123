// The 16-byte cells that member maps point to. Cells are recycled through a fast free chain
// (linked through their payload) in front of large pooled blocks, so making and dropping
// members does not touch the allocator.
#pragma once

#include <cstdint>

struct RValue;
struct GCDecRefList;

// A cell with undefined contents; callers set kind, flags and payload.
RValue* RValuePool_Alloc();
// Returns a cell: onto the list's deferred chain when one is given (the collector thread,
// which must not touch the fast chain), else onto the fast chain.
void RValuePool_Free(RValue* cell, GCDecRefList* deferred = nullptr);
// Puts a deferred chain of `count` cells in front of the fast chain (main thread, collector
// thread idle).
void RValuePool_SpliceChain(RValue* head, RValue* tail, std::int64_t count);
// Bytes of the free cells: the fast chain's and the newest block's never handed out. The memory
// figures count them as pool, not as use.
std::int64_t RValuePool_GetBytes();
