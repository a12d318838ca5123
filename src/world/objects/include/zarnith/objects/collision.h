// The spatial index of instance boxes: one R-tree (Guttman, quadratic split, 2 to 6 branches a
// node) for the whole process, holding the current room's instances that some collision
// feature can ask about, and the upkeep around it: which instances belong, the refresh list of
// boxes to move before the next query, the test list of the next collision pass, and whether a
// query searches the tree or scans.
#pragma once

#include <cstdint>

#include "zarnith/objects/instance.h"

class CObject;

class RTree {
public:
    static constexpr std::int32_t kMaxBranches = 6;
    static constexpr std::int32_t kMinBranches = 2;
    static constexpr std::int32_t kNodesPerBlock = 1024;

    struct Rect {
        float minX, minY, maxX, maxY;
    };
    struct Node;
    struct Branch {
        Rect rect;
        Node* child;           // internal nodes
        CInstance* instance;   // leaves; not owned
    };
    struct Node {
        std::int32_t count;  // branches 0..count-1 are in use, in no meaningful order
        std::int32_t level;  // 0 leaf; a parent is one above its children; -1 fresh from the pool
        Branch branches[kMaxBranches];
    };

    // Stops the search when it returns false.
    using TSearchCallback = bool (*)(CInstance* instance, void* user);
    using TSegmentCallback = bool (*)(CInstance* instance, const Rect& rect, void* user);

    explicit RTree(std::int32_t nodesPerBlock = kNodesPerBlock);
    ~RTree();
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;

    // A leaf entry (level 0), or a branch re-inserted at the level it came from.
    void Insert(const Rect& rect, CInstance* instance, std::int32_t level = 0);
    // True when the instance was NOT found: only subtrees overlapping rect are searched.
    bool Remove(const Rect& rect, CInstance* instance);
    // Visits the leaf entries overlapping rect (touching counts); returns how many it met.
    // A null callback only counts.
    std::int32_t Search(const Rect& rect, TSearchCallback callback, void* user) const;
    // The segment from (x0, y0) to (x0 + dx, y0 + dy), dx >= 0 (the caller orders by x).
    std::int32_t SearchSegment(float x0, float y0, float dx, float dy, TSegmentCallback callback, void* user) const;

    static Rect NodeCover(const Node* node);
    static bool SegmentHitsRect(float x0, float y0, float dx, float dy, const Rect& rect);
    const Node* Root() const { return m_pRoot; }
    // The union of the root's branches: a rectangle that covers every entry.
    Rect Cover() const { return NodeCover(m_pRoot); }

private:
    struct SNodePool {
        std::int32_t m_nodesPerBlock;  // nodes in each block
        Node** m_blocks = nullptr;     // every block, newest last; freed with the tree
        std::int32_t m_blockCount = 0;
        std::int32_t m_usedInNewest = 0;  // nodes handed out of the newest block
        Node* m_pFree = nullptr;          // returned nodes; a free node's storage holds the next link
    };

    Node* NewNode();
    void FreeNode(Node* node);
    void InsertBranch(const Branch& branch, std::int32_t level);
    bool InsertRec(const Branch& branch, Node* node, Node** newNode, std::int32_t level);
    bool AddBranch(const Branch& branch, Node* node, Node** newNode);
    void SplitNode(Node* node, const Branch& extra, Node** newNode);
    struct SReinsertList;
    bool RemoveRec(const Rect& rect, CInstance* instance, Node* node, SReinsertList* reinsert);

    SNodePool m_pool;
    Node* m_pRoot;
};

// A pair of overlapping instances the collision pass found; events run after the search.
struct SCollisionPair {
    CInstance* self;
    CInstance* other;
};

// Module state of the collision feature.
struct SCollisionState {
    SCollisionState();
    RTree* m_pTree = nullptr;    // the one tree, made on first need; may be absent
    SInstanceLink m_refresh;     // sentinel: boxes to recompute and move before the next query
    SInstanceLink m_testList;    // sentinel: instances the next collision pass tests
    bool m_allTracked = false;   // a query targeted all objects: every object counts as tracked
    // The collision pass's pairs: the count restarts every pass, the storage is kept.
    SCollisionPair* m_pairs = nullptr;
    std::int32_t m_pairCount = 0;
    std::int32_t m_pairCapacity = 0;
    // Stamp of the running pass; an instance holding it has already searched this pass.
    std::int32_t m_passStamp = 0;
};
extern SCollisionState g_Collision;

// A sweep that removes more instances than this rebuilds the tree instead.
constexpr std::int32_t kCollisionRebuildThreshold = 250;

void Collision_AddInstance(CInstance* instance);
void Collision_RemoveInstance(CInstance* instance);
void Collision_FlushTreeUpdates();
// -1 nothing can match, 1 search the tree, 2 scan the candidates; *object is the target's type
// when the target is an object index (null otherwise).
std::int32_t Collision_PrepareQuery(std::int32_t target, CObject** object);
void Collision_RebuildTree(bool clearTracked);
void Collision_ResetTree();
// Instance flags that keep an instance out of bulk insertion; managed instances too while a
// rollback game is active.
std::uint32_t Collision_ExclusionMask();
// Set and clear the rollback game's active flag (g_RollbackGate) and rebuild the tree without
// or with the managed instances.
void Collision_ExcludeManaged();
void Collision_IncludeManaged();
// Before the room's sweep removes that many instances: above the threshold the tree goes at
// once, so no removal searches it, and true asks for Collision_RebuildTree(false) afterwards.
bool Collision_BeginSweep(std::int32_t removals);
// Deletes the tree and empties both lists (shutdown and tests).
void Collision_Free();

// The frame's collision pass (rooms without a physics world): pairs of changed instances whose
// types have collision events for each other, found through the tree, then each pair's
// solid response and events.
void Collision_PerformEvents();
// The tree search's callback: records (self, found) when their types collide; goes on.
bool Collision_CollectPair(CInstance* found, void* self);
void Collision_HandlePair(const SCollisionPair& pair);
