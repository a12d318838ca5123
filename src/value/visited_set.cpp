#include "zarnith/value/visited_set.h"

#include <unordered_map>
#include <vector>

#include "zarnith/foundation/console.h"

namespace {

// The containers in the order they were added (the path from the outermost one), and how often
// each is on it, so that a path many thousand deep is searched and grown in constant time.
struct SVisitedSet {
    std::vector<const void*> path;                  // entries, the last added last
    std::unordered_map<const void*, int> onPath;    // entry -> times it is on the path
};

SVisitedSet& Set() {
    static SVisitedSet set;
    return set;
}

}  // namespace

int VisitedSet_Add(const void* p) {
    SVisitedSet& s = Set();
    s.path.push_back(p);
    ++s.onPath[p];
    return static_cast<int>(s.path.size()) - 1;
}

bool VisitedSet_Contains(const void* p) { return Set().onPath.count(p) != 0; }

void VisitedSet_Remove(int index, const void* p) {
    SVisitedSet& s = Set();
    if (index < 0 || index >= static_cast<int>(s.path.size()) || s.path[index] != p) {
        MAIN_CONSOLE("This should not happen\n");
        return;
    }
    s.path.erase(s.path.begin() + index);
    auto it = s.onPath.find(p);
    if (--it->second == 0) s.onPath.erase(it);
}

void VisitedSet_Clear() {
    Set().path.clear();
    Set().onPath.clear();
}

int VisitedSet_Count() { return static_cast<int>(Set().path.size()); }
