// A set of slot indices that answers "the lowest one" in a few word operations, however many
// slots there are: tables that hand a new entry the lowest free slot keep their free slots here
// instead of scanning for a hole (a scan per entry made a flood of entries quadratic).
#pragma once

#include <cstdint>
#include <vector>

class CLowestFreeSet {
public:
    void Insert(std::int32_t index);
    void Erase(std::int32_t index);
    bool Contains(std::int32_t index) const;
    // The lowest index in the set; -1 when it is empty.
    std::int32_t Lowest() const;
    void Clear() { m_levels.clear(); }
    // Words read by Lowest, Insert and Erase since start-up (tests bound the work per call).
    static std::int64_t WordsVisited();

private:
    void Grow(std::size_t words);
    // Level 0 has a bit per index; each level above a bit per non-zero word of the one below;
    // the last level has one word.
    std::vector<std::vector<std::uint64_t>> m_levels;
};
