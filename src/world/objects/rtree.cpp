/*
 * Keeps rectangles with their instances in an R-tree and finds those that overlap a box or a line
 * segment. Leaves, at level 0, hold instances; higher nodes hold children, each with a rectangle
 * covering what lies below it. Insertion follows the branch that grows least and splits full
 * nodes, passing the new sibling up until a node has room or a new root is made. Removal detaches
 * nodes that fall below the minimum fill and inserts their branches again. Nodes come from a pool
 * of blocks that is released with the tree.
 */
#include <utility>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/objects/collision.h"

namespace {

using Rect = RTree::Rect;

float Area(const Rect& r) { return (r.maxX - r.minX) * (r.maxY - r.minY); }

Rect Combine(const Rect& a, const Rect& b) {
    return {a.minX < b.minX ? a.minX : b.minX, a.minY < b.minY ? a.minY : b.minY,
            a.maxX > b.maxX ? a.maxX : b.maxX, a.maxY > b.maxY ? a.maxY : b.maxY};
}

// Touching edges count as overlap: a box ending at 10 meets one starting at 10.
bool Overlap(const Rect& a, const Rect& b) {
    return !(a.minX > b.maxX || b.minX > a.maxX || a.minY > b.maxY || b.minY > a.maxY);
}

// Moves the last branch into the gap.
void DisconnectBranch(RTree::Node* node, std::int32_t index) {
    // This changes the order of the branches, so a caller looping over them must not simply go on
    // to the next index.
    node->branches[index] = node->branches[node->count - 1];
    --node->count;
}

}  // namespace

// Nodes that a removal left below the minimum fill, their branches to be inserted again. One
// node per level at most, so a fixed list suffices (a tree of 2-branch nodes 64 deep would
// hold more entries than memory).
struct RTree::SReinsertList {
    Node* nodes[64];
    std::int32_t count = 0;
};

RTree::RTree(std::int32_t nodesPerBlock) {
    // The block size must be set before NewNode makes the first block. From here on a root exists,
    // at first an empty leaf.
    m_pool.m_nodesPerBlock = nodesPerBlock > 0 ? nodesPerBlock : kNodesPerBlock;
    m_pRoot = NewNode();
    m_pRoot->level = 0;
}

RTree::~RTree() {
    for (std::int32_t b = 0; b < m_pool.m_blockCount; ++b) MEM_FREE(m_pool.m_blocks[b]);
    MEM_FREE(m_pool.m_blocks);
}

RTree::Node* RTree::NewNode() {
    Node* node;
    if (m_pool.m_pFree) {
        node = m_pool.m_pFree;
        // A freed node keeps the link to the next free one in its own first bytes, so nothing may
        // be read from a node after FreeNode.
        m_pool.m_pFree = *reinterpret_cast<Node**>(node);
    } else {
        if (m_pool.m_blockCount == 0 || m_pool.m_usedInNewest == m_pool.m_nodesPerBlock) {
            // Only the array of block pointers is reallocated; the blocks stay where they are, so
            // node pointers remain valid.
            m_pool.m_blocks = static_cast<Node**>(
                MEM_REALLOC(m_pool.m_blocks, sizeof(Node*) * static_cast<std::size_t>(m_pool.m_blockCount + 1)));
            m_pool.m_blocks[m_pool.m_blockCount++] =
                static_cast<Node*>(MEM_ALLOC(sizeof(Node) * static_cast<std::size_t>(m_pool.m_nodesPerBlock)));
            m_pool.m_usedInNewest = 0;
        }
        node = &m_pool.m_blocks[m_pool.m_blockCount - 1][m_pool.m_usedInNewest++];
    }
    node->count = 0;
    node->level = -1;
    return node;
}

void RTree::FreeNode(Node* node) {
    *reinterpret_cast<Node**>(node) = m_pool.m_pFree;
    m_pool.m_pFree = node;
}

RTree::Rect RTree::NodeCover(const Node* node) {
    if (!node || node->count == 0) return {0, 0, 0, 0};
    Rect cover = node->branches[0].rect;
    for (std::int32_t i = 1; i < node->count; ++i) cover = Combine(cover, node->branches[i].rect);
    return cover;
}

void RTree::Insert(const Rect& rect, CInstance* instance, std::int32_t level) {
    InsertBranch(Branch{rect, nullptr, instance}, level);
}

void RTree::InsertBranch(const Branch& branch, std::int32_t level) {
    Node* sibling = nullptr;
    if (!InsertRec(branch, m_pRoot, &sibling, level)) return;
    Node* root = NewNode();
    root->level = m_pRoot->level + 1;
    root->branches[0] = Branch{NodeCover(m_pRoot), m_pRoot, nullptr};
    root->branches[1] = Branch{NodeCover(sibling), sibling, nullptr};
    root->count = 2;
    m_pRoot = root;
}

// True when node split; *newNode is then the new sibling.
bool RTree::InsertRec(const Branch& branch, Node* node, Node** newNode, std::int32_t level) {
    // level names the height at which the branch belongs: 0 for an instance, higher for a subtree
    // put back by Remove. Placing it at its own height keeps the leaves equally deep.
    if (node->level <= level) return AddBranch(branch, node, newNode);
    // Least enlargement, then least area, then the earliest branch.
    std::int32_t best = 0;
    float bestIncrease = 0, bestArea = 0;
    for (std::int32_t i = 0; i < node->count; ++i) {
        const Rect& r = node->branches[i].rect;
        const float area = Area(r);
        // A 10 by 10 box that must stretch to 12 by 10 grows from 100 to 120, an increase of 20.
        const float increase = Area(Combine(branch.rect, r)) - area;
        if (i == 0 || increase < bestIncrease || (increase == bestIncrease && area < bestArea)) {
            best = i;
            bestIncrease = increase;
            bestArea = area;
        }
    }
    Branch& followed = node->branches[best];
    Node* other = nullptr;
    if (!InsertRec(branch, followed.child, &other, level)) {
        followed.rect = Combine(branch.rect, followed.rect);
        return false;
    }
    // The split moved some branches to the sibling, so the cover is rebuilt from what remains;
    // combining could only enlarge it.
    followed.rect = NodeCover(followed.child);
    return AddBranch(Branch{NodeCover(other), other, nullptr}, node, newNode);
}

bool RTree::AddBranch(const Branch& branch, Node* node, Node** newNode) {
    if (node->count < kMaxBranches) {
        node->branches[node->count++] = branch;
        return false;
    }
    SplitNode(node, branch, newNode);
    return true;
}

void RTree::SplitNode(Node* node, const Branch& extra, Node** newNode) {
    constexpr std::int32_t kTotal = kMaxBranches + 1;
    // The most branches one group may take while leaving the other its minimum.
    constexpr std::int32_t kGroupLimit = kTotal - kMinBranches;
    Branch buffer[kTotal];
    for (std::int32_t i = 0; i < kMaxBranches; ++i) buffer[i] = node->branches[i];
    buffer[kMaxBranches] = extra;
    float areas[kTotal];
    for (std::int32_t i = 0; i < kTotal; ++i) areas[i] = Area(buffer[i].rect);

    // Seeds: the pair that would waste the most area together.
    std::int32_t seedA = 0, seedB = 1;
    float worst = 0;
    bool first = true;
    for (std::int32_t a = 0; a < kTotal - 1; ++a) {
        for (std::int32_t b = a + 1; b < kTotal; ++b) {
            // Two 10 by 10 boxes at x 0 and x 90 need a cover of 1000, wasting 800. Overlapping
            // boxes can give a negative waste, so the first pair is taken whatever its value.
            const float waste = Area(Combine(buffer[a].rect, buffer[b].rect)) - areas[a] - areas[b];
            if (first || waste > worst) {
                worst = waste;
                seedA = a;
                seedB = b;
                first = false;
            }
        }
    }

    std::int32_t group[kTotal];
    for (std::int32_t& g : group) g = -1;
    Rect cover[2];
    float coverArea[2];
    std::int32_t count[2] = {0, 0};
    auto classify = [&](std::int32_t index, std::int32_t g) {
        cover[g] = count[g] == 0 ? buffer[index].rect : Combine(cover[g], buffer[index].rect);
        coverArea[g] = Area(cover[g]);
        group[index] = g;
        ++count[g];
    };
    classify(seedA, 0);
    classify(seedB, 1);

    while (count[0] + count[1] < kTotal && count[0] < kGroupLimit && count[1] < kGroupLimit) {
        float biggestDiff = -1;
        std::int32_t chosen = -1, chosenGroup = 0;
        for (std::int32_t i = 0; i < kTotal; ++i) {
            if (group[i] != -1) continue;
            const float growth0 = Area(Combine(buffer[i].rect, cover[0])) - coverArea[0];
            const float growth1 = Area(Combine(buffer[i].rect, cover[1])) - coverArea[1];
            float diff = growth1 - growth0;
            std::int32_t g = 0;
            // A growth of 30 in group 0 and 5 in group 1 gives -25, so group 1 is preferred by 25.
            // The branch with the strongest preference goes first, and a tie goes to the smaller
            // group. The negated test also catches NaN, which is then never chosen.
            if (!(diff >= 0)) {
                g = 1;
                diff = -diff;
            }
            if (diff > biggestDiff) {
                biggestDiff = diff;
                chosen = i;
                chosenGroup = g;
            } else if (diff == biggestDiff && count[g] < count[chosenGroup]) {
                chosen = i;
                chosenGroup = g;
            }
        }
        if (chosen < 0) break;  // only NaN growths left: the fill rule below places them
        classify(chosen, chosenGroup);
    }
    if (count[0] + count[1] < kTotal) {
        const std::int32_t rest = count[0] >= kGroupLimit ? 1 : 0;
        for (std::int32_t i = 0; i < kTotal; ++i)
            if (group[i] == -1) classify(i, rest);
    }

    const std::int32_t level = node->level;
    // The old node is refilled as group 0, so the parent's pointer to it still holds; only the
    // sibling is new.
    node->count = 0;
    Node* sibling = NewNode();
    sibling->level = level;
    for (std::int32_t i = 0; i < kTotal; ++i) {
        Node* target = group[i] == 0 ? node : sibling;
        target->branches[target->count++] = buffer[i];
    }
    *newNode = sibling;
}

// Returns true when the instance was not found and false when it was removed. The rectangle only
// steers the descent, so it must overlap the entry's stored one; the instance pointer decides the
// match, and just the first match goes.
bool RTree::Remove(const Rect& rect, CInstance* instance) {
    SReinsertList reinsert;
    if (RemoveRec(rect, instance, m_pRoot, &reinsert)) return true;
    // The node eliminated last goes first.
    while (reinsert.count > 0) {
        Node* node = reinsert.nodes[--reinsert.count];
        for (std::int32_t i = 0; i < node->count; ++i) InsertBranch(node->branches[i], node->level);
        FreeNode(node);
    }
    if (m_pRoot->count == 1 && m_pRoot->level > 0) {
        // The child is read before the root is freed, since freeing overwrites the node's first
        // bytes.
        Node* child = m_pRoot->branches[0].child;
        FreeNode(m_pRoot);
        m_pRoot = child;
    }
    return false;
}

// True when not found below node.
bool RTree::RemoveRec(const Rect& rect, CInstance* instance, Node* node, SReinsertList* reinsert) {
    if (node->level == 0) {
        for (std::int32_t i = 0; i < node->count; ++i) {
            if (node->branches[i].instance != instance) continue;
            DisconnectBranch(node, i);
            return false;
        }
        return true;
    }
    for (std::int32_t i = 0; i < node->count; ++i) {
        Branch& branch = node->branches[i];
        if (!Overlap(rect, branch.rect)) continue;
        // Covers may overlap, so a miss in one child does not end the search.
        if (RemoveRec(rect, instance, branch.child, reinsert)) continue;
        // The parent tests its child after the removal, so the root, which has no parent, may hold
        // fewer than the minimum. A detached child also shrinks this node, which its own parent
        // then tests.
        if (branch.child->count >= kMinBranches) {
            branch.rect = NodeCover(branch.child);
        } else {
            reinsert->nodes[reinsert->count++] = branch.child;
            DisconnectBranch(node, i);
        }
        return false;
    }
    return true;
}

namespace {

// False once a callback asked to stop.
bool SearchRec(const RTree::Node* node, const Rect& rect, RTree::TSearchCallback callback, void* user,
               std::int32_t* found) {
    for (std::int32_t i = 0; i < node->count; ++i) {
        const RTree::Branch& b = node->branches[i];
        if (!Overlap(rect, b.rect)) continue;
        if (node->level > 0) {
            if (!SearchRec(b.child, rect, callback, user, found)) return false;
        } else {
            // Counted before the callback runs, so the entry that stops the search is included. A
            // null callback just counts.
            ++*found;
            if (callback && !callback(b.instance, user)) return false;
        }
    }
    return true;
}

struct SSegment {
    float x0, y0, dx, dy;
};

bool SegmentRec(const RTree::Node* node, const SSegment& s, RTree::TSegmentCallback callback, void* user,
                std::int32_t* found) {
    for (std::int32_t i = 0; i < node->count; ++i) {
        const RTree::Branch& b = node->branches[i];
        if (!RTree::SegmentHitsRect(s.x0, s.y0, s.dx, s.dy, b.rect)) continue;
        if (node->level > 0) {
            if (!SegmentRec(b.child, s, callback, user, found)) return false;
        } else {
            ++*found;
            if (callback && !callback(b.instance, b.rect, user)) return false;
        }
    }
    return true;
}

}  // namespace

// The callback runs in the middle of a walk over the nodes, so it must not insert or remove.
std::int32_t RTree::Search(const Rect& rect, TSearchCallback callback, void* user) const {
    std::int32_t found = 0;
    SearchRec(m_pRoot, rect, callback, user, &found);
    return found;
}

std::int32_t RTree::SearchSegment(float x0, float y0, float dx, float dy, TSegmentCallback callback,
                                  void* user) const {
    std::int32_t found = 0;
    SegmentRec(m_pRoot, SSegment{x0, y0, dx, dy}, callback, user, &found);
    return found;
}

// Boxes cover whole pixels here: a segment reaches a box's right and bottom pixel columns up to
// max + 1.
bool RTree::SegmentHitsRect(float x0, float y0, float dx, float dy, const Rect& r) {
    // The x tests take (x0, y0) as the left end, so dx must not be negative; dy may have either
    // sign.
    float x1 = x0 + dx, y1 = y0 + dy;
    if (x0 >= r.maxX + 1 || r.minX > x1) return false;
    if ((y0 < y1 ? y0 : y1) >= r.maxY + 1 || r.minY > (y0 > y1 ? y0 : y1)) return false;
    // The segment is cut to the box's columns before its height is compared. From (0, 0) to (10,
    // 10) against x 4 to 6 and y 7 to 9, the cut runs from (4, 4) to (6, 6); both ends lie above 7
    // in value terms below the box's minY, so it misses.
    if (r.minX > x0) {
        if (x1 != x0) y0 += (r.minX - x0) * (y1 - y0) / (x1 - x0);
        x0 = r.minX;
    }
    if (x1 > r.maxX) {
        if (x1 != x0) y1 = y0 + (r.maxX - x0) * (y1 - y0) / (x1 - x0);
        x1 = r.maxX;
    }
    if (y0 < r.minY && y1 < r.minY) return false;
    if (y0 >= r.maxY + 1 && y1 >= r.maxY + 1) return false;
    return true;
}
