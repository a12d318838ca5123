/*
 * Keeps a set of non-negative integers as a stack of bitmaps and finds the smallest quickly. Level
 * 0 has one bit per integer, and a bit in each higher level is set exactly when the matching
 * 64-bit word below is non-zero, up to a single top word. Insert and Erase carry changes upward,
 * while Lowest walks down.
 */
#include "zarnith/foundation/lowest_free_set.h"

#include <atomic>
#include <bit>

namespace {

std::atomic<std::int64_t> g_wordsVisited{0};

}  // namespace

std::int64_t CLowestFreeSet::WordsVisited() { return g_wordsVisited.load(std::memory_order_relaxed); }

void CLowestFreeSet::Grow(std::size_t words) {
    // Doubling keeps the rebuilds of the upper levels to a constant share of the inserts.
    std::size_t size = m_levels.empty() ? 1 : m_levels[0].size();
    while (size < words) size *= 2;
    if (!m_levels.empty() && size == m_levels[0].size()) return;
    // Only the bottom level is kept; the upper levels are derived from it again below.
    std::vector<std::uint64_t> bottom = m_levels.empty() ? std::vector<std::uint64_t>() : std::move(m_levels[0]);
    bottom.resize(size, 0);
    m_levels.clear();
    m_levels.push_back(std::move(bottom));
    while (m_levels.back().size() > 1) {
        const std::vector<std::uint64_t>& below = m_levels.back();
        std::vector<std::uint64_t> above((below.size() + 63) / 64, 0);
        for (std::size_t w = 0; w < below.size(); ++w)
            if (below[w]) above[w / 64] |= std::uint64_t{1} << (w % 64);
        m_levels.push_back(std::move(above));
    }
}

void CLowestFreeSet::Insert(std::int32_t index) {
    if (index < 0) return;
    auto at = static_cast<std::size_t>(index);
    Grow(at / 64 + 1);
    for (std::vector<std::uint64_t>& level : m_levels) {
        g_wordsVisited.fetch_add(1, std::memory_order_relaxed);
        std::uint64_t& word = level[at / 64];
        const bool wasEmpty = word == 0;
        word |= std::uint64_t{1} << (at % 64);
        // A word that already had a bit is already marked in the levels above, so they need no
        // change.
        if (!wasEmpty) return;
        at /= 64;
    }
}

void CLowestFreeSet::Erase(std::int32_t index) {
    if (!Contains(index)) return;
    auto at = static_cast<std::size_t>(index);
    for (std::vector<std::uint64_t>& level : m_levels) {
        g_wordsVisited.fetch_add(1, std::memory_order_relaxed);
        std::uint64_t& word = level[at / 64];
        word &= ~(std::uint64_t{1} << (at % 64));
        // Upper bits are cleared only while the word beneath them has become empty.
        if (word != 0) return;
        at /= 64;
    }
}

bool CLowestFreeSet::Contains(std::int32_t index) const {
    if (index < 0 || m_levels.empty()) return false;
    const auto at = static_cast<std::size_t>(index);
    if (at / 64 >= m_levels[0].size()) return false;
    return (m_levels[0][at / 64] >> (at % 64)) & 1;
}

std::int32_t CLowestFreeSet::Lowest() const {
    if (m_levels.empty() || m_levels.back()[0] == 0) return -1;
    std::size_t at = 0;
    for (std::size_t k = m_levels.size(); k-- > 0;) {
        g_wordsVisited.fetch_add(1, std::memory_order_relaxed);
        // For 130 alone, the upper level gives 2, then word 2 gives bit 2: 2 * 64 + 2 = 130.
        at = at * 64 + static_cast<std::size_t>(std::countr_zero(m_levels[k][at]));
    }
    return static_cast<std::int32_t>(at);
}
