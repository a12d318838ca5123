// The instance R-tree: splits, condensing, searches against a brute-force scan, and the
// collision feature's membership, refresh and query preparation.
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>

#include "sprite_fixture.h"

namespace {

using Rect = RTree::Rect;

// The tree only stores instance pointers; these never get dereferenced.
CInstance* Fake(std::uintptr_t n) { return reinterpret_cast<CInstance*>(n * 16); }

// Closed intervals: boxes that share just an edge or a corner overlap. The brute-force answers use
// this rule, so it has to agree with the tree's own search.
bool Overlaps(const Rect& a, const Rect& b) {
    return !(a.minX > b.maxX || b.minX > a.maxX || a.minY > b.maxY || b.minY > a.maxY);
}

// Compares without a tolerance, because a stored cover has to equal the freshly computed one
// exactly; a cover that is merely large enough fails the check.
bool Same(const Rect& a, const Rect& b) {
    return a.minX == b.minX && a.minY == b.minY && a.maxX == b.maxX && a.maxY == b.maxY;
}

// Walks the whole tree: fill limits, levels, covers, and the leaf entries against the model.
void CheckNode(const RTree::Node* node, bool root, std::vector<std::pair<CInstance*, Rect>>* seen) {
    // The root is exempt from the lower limit, as a small tree has too few entries to fill it.
    if (node->count > RTree::kMaxBranches || (!root && node->count < RTree::kMinBranches))
        FAIL() << "node with " << node->count << " branches";
    // An internal root with one child should have been replaced by that child, which is how the
    // tree loses height.
    if (root && node->level > 0 && node->count < 2) FAIL() << "internal root with one child";
    for (int i = 0; i < node->count; ++i) {
        const RTree::Branch& b = node->branches[i];
        if (node->level == 0) {
            // Leaf entries are just collected here; CheckTree compares them with the model once
            // the walk is done.
            seen->emplace_back(b.instance, b.rect);
            continue;
        }
        // Levels count up from 0 at the leaves. A drop of exactly one per step down keeps the
        // leaves at the same depth.
        if (b.child->level != node->level - 1) FAIL() << "child level " << b.child->level;
        if (!Same(b.rect, RTree::NodeCover(b.child))) FAIL() << "branch rectangle is not its child's cover";
        // FAIL returns from the current call alone, so after a failure deeper down the callers go
        // on with their remaining branches.
        CheckNode(b.child, false, seen);
    }
}

void CheckTree(const RTree& tree, const std::map<CInstance*, Rect>& model) {
    std::vector<std::pair<CInstance*, Rect>> seen;
    seen.reserve(model.size());
    CheckNode(tree.Root(), true, &seen);
    // The map iterates in pointer order, so sorting the collected entries by pointer lets both
    // sequences be walked in step.
    std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Has to come before the loop: with more entries than the model holds, the iterator would run
    // past its end.
    ASSERT_EQ(seen.size(), model.size());
    auto it = model.begin();
    for (const auto& [instance, rect] : seen) {
        if (instance != it->first || !Same(rect, it->second)) FAIL() << "leaf entries differ from the model";
        ++it;
    }
}

std::set<CInstance*> Found(const RTree& tree, const Rect& query) {
    std::set<CInstance*> found;
    const int count = tree.Search(
        query,
        [](CInstance* i, void* user) {
            static_cast<std::set<CInstance*>*>(user)->insert(i);
            return true;
        },
        &found);
    // The set swallows duplicates but the returned count does not, so an instance reported twice
    // shows up here as a difference.
    EXPECT_EQ(count, static_cast<int>(found.size()));
    return found;
}

// Seven boxes in a row, 5 wide and 10 apart, fill one leaf and then force the first split.
// Removing three of them shrinks the tree back to a single leaf.
TEST(RTreeShape, SplitsAtTheSeventhEntryAndCondenses) {
    RTree tree;
    std::map<CInstance*, Rect> model;
    for (int n = 1; n <= 6; ++n) {
        model[Fake(n)] = Rect{n * 10.0f, 0, n * 10.0f + 5, 5};
        tree.Insert(model[Fake(n)], Fake(n));
    }
    EXPECT_EQ(tree.Root()->level, 0);
    EXPECT_EQ(tree.Root()->count, 6);
    model[Fake(7)] = Rect{70, 0, 75, 5};
    tree.Insert(model[Fake(7)], Fake(7));
    // Six entries fit in the root leaf. The seventh splits it into two leaves under a new root,
    // hence level 1 with two branches.
    EXPECT_EQ(tree.Root()->level, 1);
    EXPECT_EQ(tree.Root()->count, 2);
    CheckTree(tree, model);
    // Emptying one leaf below two entries dissolves it; the root collapses to a leaf again.
    for (int n : {1, 2, 3}) {
        // Remove returns false when it found and removed the entry, and true when it did not, as
        // the unknown instance 99 below shows.
        EXPECT_FALSE(tree.Remove(model[Fake(n)], Fake(n)));
        model.erase(Fake(n));
        CheckTree(tree, model);
    }
    EXPECT_EQ(tree.Root()->level, 0);
    EXPECT_TRUE(tree.Remove(Rect{0, 0, 1, 1}, Fake(99)));
    // Touching edges overlap.
    EXPECT_EQ(Found(tree, Rect{75, 5, 80, 9}), (std::set<CInstance*>{Fake(7)}));
    // A null callback is allowed when just the count matters. Seven entries less the three removed
    // leave four.
    EXPECT_EQ(tree.Search(Rect{-10, -10, 1000, 1000}, nullptr, nullptr), 4);
}

// Runs 4000 random inserts, moves, removals and searches on the tree and on a plain map side by
// side, and checks the whole structure after each step.
TEST(RTreeShape, RandomOperationsMatchABruteForceScan) {
    // The fixed seed repeats the same sequence from run to run, so a reported step number can be
    // reached again.
    std::mt19937 rng(1234);
    auto coord = [&](float range) { return std::uniform_real_distribution<float>(0, range)(rng); };
    auto randomRect = [&]() {
        const float x = coord(1000), y = coord(1000);
        return Rect{x, y, x + coord(40), y + coord(40)};
    };
    RTree tree;
    std::map<CInstance*, Rect> model;
    std::vector<CInstance*> live;
    // Starts at 1 because Fake(0) would be a null pointer.
    std::uintptr_t next = 1;
    for (int step = 0; step < 4000; ++step) {
        const int op = std::uniform_int_distribution<int>(0, 9)(rng);
        // Of ten equally likely values, 0 to 3 insert, 4 to 6 move, 7 and 8 remove, and 9
        // searches. Below ten live entries a step inserts whatever the draw, so the index draws in
        // the move and remove branches have a non-empty list.
        if (op < 4 || live.size() < 10) {
            CInstance* i = Fake(next++);
            model[i] = randomRect();
            tree.Insert(model[i], i);
            live.push_back(i);
        } else if (op < 7) {
            // Move; now and then with a stale rectangle, which needs the whole-tree search.
            CInstance* i = live[std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(rng)];
            const Rect stale = randomRect();
            // The stale rectangle counts as stale only if it misses the true one; otherwise the
            // step falls back to an ordinary removal.
            const bool stalePass = op == 6 && !Overlaps(stale, model[i]);
            if (stalePass) {
                // Both results are accepted. False means the entry was found even from the wrong
                // rectangle; true means it was missed, and the retry with the cover of the whole
                // tree must then find it.
                if (tree.Remove(stale, i)) {
                    ASSERT_FALSE(tree.Remove(tree.Cover(), i));
                }
            } else {
                ASSERT_FALSE(tree.Remove(model[i], i));
            }
            // The model changes after the removal, since the removal above still needs the old
            // rectangle.
            model[i] = randomRect();
            tree.Insert(model[i], i);
        } else if (op < 9) {
            const std::size_t k = std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(rng);
            CInstance* i = live[k];
            ASSERT_FALSE(tree.Remove(model[i], i));
            model.erase(i);
            // Fills the gap with the last element instead of shifting the rest; the order of live
            // does not matter.
            live[k] = live.back();
            live.pop_back();
        } else {
            const Rect query = {coord(1000), coord(1000), 0, 0};
            // The first rectangle just supplies a random corner; this one adds a size of up to 300
            // each way.
            const Rect q{query.minX, query.minY, query.minX + coord(300), query.minY + coord(300)};
            std::set<CInstance*> expected;
            for (const auto& [instance, rect] : model)
                if (Overlaps(q, rect)) expected.insert(instance);
            ASSERT_EQ(Found(tree, q), expected) << "step " << step;
        }
        CheckTree(tree, model);
        // A fatal failure inside CheckTree returns from CheckTree alone. Without this line the
        // loop would go on with a broken tree.
        if (HasFatalFailure()) FAIL() << "step " << step;
    }
    // Level 2 can be reached only after an internal root has split, so the run covered more than
    // leaf splits.
    EXPECT_GE(tree.Root()->level, 2);
}

// The diagonal from (0, 0) to (60, 60) crosses the first box and meets the third at (40, 40). At x
// = 40 it is far below the second box, which ends at y = 5.
TEST(RTreeShape, SegmentSearch) {
    RTree tree;
    tree.Insert(Rect{10, 10, 20, 20}, Fake(1));
    tree.Insert(Rect{40, 0, 50, 5}, Fake(2));
    tree.Insert(Rect{40, 30, 50, 40}, Fake(3));
    std::set<CInstance*> hit;
    tree.SearchSegment(
        0, 0, 60, 60,
        [](CInstance* i, const Rect&, void* user) {
            static_cast<std::set<CInstance*>*>(user)->insert(i);
            return true;
        },
        &hit);
    EXPECT_EQ(hit, (std::set<CInstance*>{Fake(1), Fake(3)}));
    // Boxes reach one pixel past their right and bottom edges.
    EXPECT_TRUE(RTree::SegmentHitsRect(20.5f, 0, 0, 30, Rect{10, 10, 20, 20}));
    // The third and fourth arguments are the extent from the start, not an end point: this is a
    // vertical line at x = 21 from y = 0 to 30. The box's last pixel is 20, and 21 itself is
    // already outside.
    EXPECT_FALSE(RTree::SegmentHitsRect(21, 0, 0, 30, Rect{10, 10, 20, 20}));
    EXPECT_FALSE(RTree::SegmentHitsRect(0, 21, 30, 0, Rect{10, 10, 20, 20}));
}

using Feature = SpriteWorld;

// Asks the tree itself instead of the instance's flag, so the tests can compare the two. Searching
// with the tree's own cover visits the entries wherever they lie, even if the instance's box has
// changed since.
bool InTree(CInstance* i) {
    if (!g_Collision.m_pTree) return false;
    bool found = false;
    struct Ctx {
        CInstance* target;
        bool* found;
    } ctx{i, &found};
    // The callback is a lambda without captures, so the target and the result travel through the
    // user pointer.
    g_Collision.m_pTree->Search(
        g_Collision.m_pTree->Cover(),
        [](CInstance* each, void* user) {
            auto* c = static_cast<Ctx*>(user);
            if (each == c->target) *c->found = true;
            return true;
        },
        &ctx);
    return found;
}

// Solid types and types with collision pairs enter the tree, while a plain type stays out until a
// query tracks it. The paired type alone also goes on the test list of the collision pass.
TEST_F(Feature, MembershipFollowsSolidPairsAndTracking) {
    Type(10, 1, eObjectFlag_Solid);
    Type(11, 1, 0);
    Type(12, 1, eObjectFlag_CollisionPairs);
    CInstance* solid = Make(10, 100, 100);
    CInstance* plain = Make(11, 200, 200);
    CInstance* paired = Make(12, 300, 300);
    for (CInstance* i : {solid, plain, paired}) Collision_AddInstance(i);
    EXPECT_TRUE(InTree(solid));
    EXPECT_FALSE(InTree(plain));
    EXPECT_TRUE(InTree(paired));
    EXPECT_TRUE(solid->m_Instflags & eInstanceFlag_InCollisionTree);
    EXPECT_EQ(paired->m_collisionTestLink.m_pList, &g_Collision.m_testList);
    EXPECT_EQ(solid->m_collisionTestLink.m_pList, nullptr);

    // A box that moved far since insertion is still found, through the refresh list.
    solid->i_x = 5000;
    // Writing i_x directly leaves the box and the tree entry as they were, so the test marks the
    // box as out of date and queues the instance itself.
    solid->m_Instflags |= eInstanceFlag_BBoxDirty;
    solid->MarkCollisionDirty();
    Collision_FlushTreeUpdates();
    // The refresh list is a ring: its head pointing at itself means it is empty.
    EXPECT_EQ(g_Collision.m_refresh.m_pNext, &g_Collision.m_refresh);
    EXPECT_EQ(g_Collision.m_pTree->Search(Rect{4980, 80, 5020, 120}, nullptr, nullptr), 1);
    EXPECT_EQ(g_Collision.m_pTree->Search(Rect{90, 90, 110, 110}, nullptr, nullptr), 0);
    // Moved without a refresh: removal needs the second, whole-tree search.
    solid->i_bbox = {0, 0, 1, 1};
    // The box now says (0, 0) to (1, 1) while the tree still holds the entry near x = 5000, so a
    // search by box misses it.
    Collision_RemoveInstance(solid);
    EXPECT_FALSE(InTree(solid));
    EXPECT_FALSE(solid->m_Instflags & eInstanceFlag_InCollisionTree);

    // The rollback layer keeps managed instances out.
    g_RollbackGate.multiplayerActive = true;
    Type(13, 1, eObjectFlag_Solid | eObjectFlag_Managed);
    CInstance* managed = Make(13, 10, 10);
    Collision_AddInstance(managed);
    EXPECT_FALSE(InTree(managed));
    CObject* out = nullptr;
    // The result 2 tells the caller to scan instances instead of searching the tree, which lacks
    // the managed ones.
    EXPECT_EQ(Collision_PrepareQuery(13, &out), 2);
    Collision_ExcludeManaged();
    EXPECT_FALSE(InTree(managed));
    EXPECT_TRUE(InTree(paired));
}

// The result of Collision_PrepareQuery selects the way to search: -1 for nothing to find, 1 for
// the tree, 2 for a scan of the instances.
TEST_F(Feature, QueryPreparation) {
    CObject* parent = Type(10, 1, 0);
    CObject* child = Type(11, 1, 0, parent);
    Type(12, 1, 0);
    CObject* out = nullptr;
    EXPECT_EQ(Collision_PrepareQuery(12, &out), -1);  // no instances
    EXPECT_EQ(out, Object_Find(12));
    EXPECT_EQ(Collision_PrepareQuery(77, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Collision_PrepareQuery(-1, &out), -1);
    // Queries with nothing to find return before a tree is created.
    EXPECT_EQ(g_Collision.m_pTree, nullptr);  // untouched

    CInstance* a = Make(11, 100, 100);
    CInstance* other = Make(12, 300, 300);
    EXPECT_EQ(Collision_PrepareQuery(a->i_id, &out), 2);
    // Type 10 has no instance of its own; the one of its child 11 counts. Both types become
    // tracked and that instance enters the tree, while the unrelated type 12 stays out.
    EXPECT_EQ(Collision_PrepareQuery(10, &out), 1);
    EXPECT_TRUE(parent->m_flags & eObjectFlag_Tracked);
    EXPECT_TRUE(child->m_flags & eObjectFlag_Tracked);
    EXPECT_TRUE(InTree(a));
    EXPECT_FALSE(InTree(other));

    EXPECT_EQ(Collision_PrepareQuery(-3, &out), 1);
    EXPECT_TRUE(g_Collision.m_allTracked);
    EXPECT_TRUE(InTree(other));

    // A room rebuild with clear tracked forgets the tracking; all-tracked stays until a room clear.
    Collision_RebuildTree(true);
    EXPECT_FALSE(parent->m_flags & eObjectFlag_Tracked);
    EXPECT_TRUE(InTree(a));  // all-tracked still holds

    // A deep tree answers small objects by scanning.
    g_Collision.m_allTracked = false;
    Collision_ResetTree();
    // With six branches a node, four levels hold at most 6 * 6 * 6 * 6 = 1296 entries. The 3000
    // here need at least five, which puts the root at level 4 or higher however the splits fall.
    for (std::uintptr_t n = 1; n <= 3000; ++n)
        g_Collision.m_pTree->Insert(Rect{float(n % 50) * 20, float(n / 50) * 20, float(n % 50) * 20 + 5, float(n / 50) * 20 + 5},
                                    Fake(n + 1000000));
    ASSERT_GE(g_Collision.m_pTree->Root()->level, 4);
    Make(12, 1, 1);
    Make(12, 2, 2);
    EXPECT_EQ(Collision_PrepareQuery(12, &out), 2);  // 3 instances of type 12
}

// A deactivated instance's entry goes with the old tree: back in play, a query registering its
// type must insert it again.
TEST_F(Feature, ARebuildForgetsTheEntriesOfDeactivatedInstances) {
    Type(10, 1, 0);
    CInstance* i = Make(10, 100, 100);
    CObject* out = nullptr;
    ASSERT_EQ(Collision_PrepareQuery(10, &out), 1);
    ASSERT_TRUE(InTree(i));
    i->Deactivate();
    // Deactivate alone does not finish the move: this call takes the instance out of the active
    // lists, so the rebuild below does not meet it.
    room.ProcessReactivatedInstances();
    Collision_RebuildTree(true);
    // A flag left set would claim an entry that the new tree does not hold.
    EXPECT_FALSE(i->m_Instflags & eInstanceFlag_InCollisionTree);
    i->Activate();
    room.ProcessReactivatedInstances();
    EXPECT_EQ(Collision_PrepareQuery(10, &out), 1);
    EXPECT_TRUE(InTree(i));
}

// The limit is exclusive: a sweep of exactly the threshold keeps the tree, one more drops it.
// After a true result the caller has to rebuild, as the tree pointer is null until then.
TEST_F(Feature, SweepAboveTheThresholdRebuilds) {
    Type(10, 1, eObjectFlag_Solid);
    CInstance* i = Make(10, 100, 100);
    Collision_AddInstance(i);
    EXPECT_FALSE(Collision_BeginSweep(kCollisionRebuildThreshold));
    EXPECT_TRUE(g_Collision.m_pTree);
    EXPECT_TRUE(Collision_BeginSweep(kCollisionRebuildThreshold + 1));
    EXPECT_EQ(g_Collision.m_pTree, nullptr);
    Collision_RebuildTree(false);
    EXPECT_TRUE(InTree(i));
}

}  // namespace
