#include "zarnith/foundation/bucket.h"

#include <cstdlib>
#include <cstring>

#include "memory_manager_internal.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"

namespace {
constexpr std::size_t kBlockHeader = 16;
constexpr unsigned char kFiller = 0x78;

void* NextFree(void* element) {
    void* next;
    std::memcpy(&next, element, sizeof(next));
    return next;
}

void SetNextFree(void* element, void* next) { std::memcpy(element, &next, sizeof(next)); }

unsigned char* PreviousBlock(const unsigned char* block) {
    unsigned char* previous;
    std::memcpy(&previous, block, sizeof(previous));
    return previous;
}
}  // namespace

CBucketBase* CBucketBase::OwnerOfBlock(const void* block) {
    CBucketBase* owner;
    std::memcpy(&owner, static_cast<const unsigned char*>(block) + 8, sizeof(owner));
    return owner;
}

int CBucketBase::Reset() {
    m_blocks = nullptr;
    m_freeList = nullptr;
    m_fresh = nullptr;
    m_freshLeft = 0;
    m_inUse = 0;
    m_freeCount = 0;  // the forgotten free list no longer counts as free pool memory
    return 0;
}

bool CBucketBase::InBlock(const unsigned char* block, const void* p) const {
    auto* q = static_cast<const unsigned char*>(p);
    return q >= block + kBlockHeader && q < block + kBlockHeader + m_bytesPerBlock;
}

bool CBucketBase::Owns(const void* p) const {
    for (const unsigned char* block = m_blocks; block; block = PreviousBlock(block)) {
        if (InBlock(block, p)) return true;
    }
    return false;
}

int CBucketBase::Validate() {
    int walked = 0;
    for (void* e = m_freeList; e; e = NextFree(e)) {
        if (!Owns(e)) {
            Console_Main().Output("Pool of %zu-byte elements: free element %p lies outside its blocks\n",
                                  m_elementSize, e);
            std::abort();
        }
        ++walked;
    }
    return walked + m_freshLeft;
}

bool CBucketBase::MakeBlock() {
    const std::size_t total = m_bytesPerBlock + m_elementSize + kBlockHeader;
    auto* block = static_cast<unsigned char*>(MemoryManager_AllocPoolBlock(total));
    if (!block) return false;
    if (m_inOwnershipTable && !MemoryManager_AddPoolBlock(block, block + total - 1)) {
        MemoryManager::Free(block);
        return false;
    }
    std::memcpy(block, &m_blocks, sizeof(m_blocks));
    CBucketBase* self = this;
    std::memcpy(block + 8, &self, sizeof(self));
    m_blocks = block;

    // Elements are aligned to their own size and handed out highest address first. They are
    // neither filled nor linked here but one at a time as they are first handed out, so that a
    // block's pages are touched only as its elements come into use.
    const auto start = reinterpret_cast<std::uintptr_t>(block) + kBlockHeader;
    unsigned char* lowest = block + ((start / m_elementSize + 1) * m_elementSize - reinterpret_cast<std::uintptr_t>(block));
    const std::size_t count = m_bytesPerBlock / m_elementSize - 1;
    m_freshLeft = static_cast<std::int32_t>(count);
    m_fresh = lowest + (count - 1) * m_elementSize;
    m_freeCount += static_cast<std::int32_t>(count);
    return true;
}

void* CBucketBase::TakeFresh() {
    unsigned char* element = m_fresh;
    --m_freshLeft;
    m_fresh = m_freshLeft ? element - m_elementSize : nullptr;
    // As if the whole block had been filled and every element linked to the one below it at
    // once: the filler past the link, and the link to the next lower element (none for the
    // lowest).
    std::memset(element, kFiller, m_elementSize);
    SetNextFree(element, m_fresh);
    return element;
}

void* CBucketBase::Alloc(bool zeroFill) {
    void* element;
    if (m_freeList) {
        element = m_freeList;
        m_freeList = NextFree(element);
    } else {
        if (!m_freshLeft && !MakeBlock()) return nullptr;
        element = TakeFresh();
    }
    ++m_inUse;
    --m_freeCount;
    if (zeroFill) std::memset(element, 0, m_elementSize);
    return element;
}

bool CBucketBase::Free(void* element) {
    if (!m_inOwnershipTable && !Owns(element)) return false;
    SetNextFree(element, m_freeList);
    m_freeList = element;
    --m_inUse;
    ++m_freeCount;
    return true;
}
