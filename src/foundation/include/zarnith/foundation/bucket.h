// Fixed-size element pools. A pool hands out equal elements from large blocks that it never
// gives back; free elements are linked through their first 8 bytes.
//
// Block layout: 8 bytes linking to the pool's previous block, 8 bytes pointing to the owning
// pool, then the elements placed from the first multiple of the element size strictly above the
// 16-byte block header. A block holds bytesPerBlock / elementSize - 1 elements, handed out
// highest address first; an element handed out for the first time holds 0x78 filler past its
// link (the block is filled an element at a time, as each first comes into use). Pools whose blocks are entered in the memory manager's ownership table are found
// by MemoryManager::Free from any element address.
#pragma once

#include <cstddef>
#include <cstdint>

class CBucketBase {
public:
    CBucketBase(const CBucketBase&) = delete;
    CBucketBase& operator=(const CBucketBase&) = delete;

    // Forgets every block and the free list; the blocks themselves stay allocated. Returns 0.
    virtual int Reset();
    // Walks the free list and returns its length, the elements never handed out included. A free element outside every block of the
    // pool means the heap is corrupt: the program stops.
    virtual int Validate();
    virtual std::size_t ElementSize() const { return m_elementSize; }
    // Puts an element back. A pool that is not in the ownership table first checks that the
    // element is one of its own and returns false, changing nothing, when it is not.
    virtual bool Free(void* element);

    // Takes an element, making a block when none is free; null when that fails.
    void* Alloc(bool zeroFill);
    // True when the address lies in the element area of one of this pool's blocks.
    bool Owns(const void* p) const;

    std::int32_t InUseCount() const { return m_inUse; }
    std::int32_t FreeCount() const { return m_freeCount; }
    std::int64_t FreeBytes() const { return std::int64_t{m_freeCount} * static_cast<std::int64_t>(m_elementSize); }

    // The pool that owns a block, read from the block's second word.
    static CBucketBase* OwnerOfBlock(const void* block);

protected:
    CBucketBase(std::size_t elementSize, std::size_t bytesPerBlock, bool inOwnershipTable)
        : m_elementSize(elementSize), m_bytesPerBlock(bytesPerBlock), m_inOwnershipTable(inOwnershipTable) {}
    ~CBucketBase() = default;  // pools live for the whole process

private:
    bool MakeBlock();
    void* TakeFresh();  // the next element of the newest block never handed out
    bool InBlock(const unsigned char* block, const void* p) const;

    unsigned char* m_blocks = nullptr;  // newest block; each links to the one made before it
    void* m_freeList = nullptr;            // elements given back, the last first
    unsigned char* m_fresh = nullptr;      // the newest block's highest element never handed out
    std::int32_t m_freshLeft = 0;          // elements of the newest block never handed out
    std::int32_t m_inUse = 0;
    std::int32_t m_freeCount = 0;
    std::size_t m_elementSize;
    std::size_t m_bytesPerBlock;
    bool m_inOwnershipTable;
};

template <std::size_t ElementBytes, std::size_t BlockBytes, int InOwnershipTable>
class CBucket final : public CBucketBase {
    static_assert(ElementBytes >= 8 && ElementBytes % 8 == 0, "elements carry the free-list link");
    static_assert(BlockBytes >= 2 * ElementBytes, "a block must hold at least one element");

public:
    CBucket() : CBucketBase(ElementBytes, BlockBytes, InOwnershipTable != 0) {}
};
