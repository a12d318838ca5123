// Random mutation of an object graph between incremental collection calls, checked against a
// model of what the global object reaches: no reachable struct may ever be released (its
// members would be gone), and a full collection leaves exactly the reachable ones.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gc_test_support.h"

namespace {

constexpr int kMembers = 3;
const char* const kMemberNames[kMembers] = {"m0", "m1", "m2"};

struct Node {
    QVObjectBase* m_object;
    int m_members[kMembers];  // node index or -1
};

class CollectorRandomTest : public CollectorTest, public testing::WithParamInterface<bool> {
protected:
    bool WithThread() const override { return GetParam(); }

    // Global members g0..g3 are the model's roots.
    static constexpr int kRoots = 4;

    std::vector<int> Reachable() const {
        std::vector<char> seen(m_nodes.size(), 0);
        std::vector<int> stack;
        for (int root : m_roots)
            if (root >= 0) stack.push_back(root);
        std::vector<int> out;
        while (!stack.empty()) {
            int n = stack.back();
            stack.pop_back();
            if (seen[static_cast<std::size_t>(n)]) continue;
            seen[static_cast<std::size_t>(n)] = 1;
            out.push_back(n);
            for (int m : m_nodes[static_cast<std::size_t>(n)].m_members)
                if (m >= 0) stack.push_back(m);
        }
        return out;
    }

    void Store(QVObjectBase* holder, const char* name, int target) {
        if (target < 0)
            holder->AddReal(name, 0, eRValueFlag_Default);
        else
            holder->AddObject(name, m_nodes[static_cast<std::size_t>(target)].m_object, eRValueFlag_Default);
    }

    void CheckReachableIntact(const std::vector<int>& reachable) {
        for (int n : reachable) {
            const Node& node = m_nodes[static_cast<std::size_t>(n)];
            ASSERT_GE(node.m_object->m_tableSlot, 0) << "node " << n;
            ASSERT_EQ(g_GCObjectTable.m_slots[node.m_object->m_tableSlot], node.m_object) << "node " << n;
            for (int i = 0; i < kMembers; ++i) {
                const RValue* cell = QVObjectBase_FindByName(node.m_object, kMemberNames[i]);
                ASSERT_NE(cell, nullptr) << "node " << n;
                if (node.m_members[i] < 0) {
                    ASSERT_EQ(RValue_Kind(*cell), eRValueKind_number) << "node " << n;
                } else {
                    ASSERT_EQ(RValue_Kind(*cell), eRValueKind_object) << "node " << n;
                    ASSERT_EQ(cell->pObj, m_nodes[static_cast<std::size_t>(node.m_members[i])].m_object);
                }
            }
        }
    }

    std::vector<Node> m_nodes;
    int m_roots[kRoots] = {-1, -1, -1, -1};
};

TEST_P(CollectorRandomTest, ReachableObjectsSurviveIncrementalCollectionUnderMutation) {
    std::mt19937 random(12345);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int r = 0; r < kRoots; ++r) Store(g_pGlobal, ("g" + std::to_string(r)).c_str(), -1);

    // A chain of structs from the first root, so that a pass needs many calls.
    int previous = -1;
    for (int n = 0; n < 400; ++n) {
        Node node{NewStruct(), {previous, -1, -1}};
        Store(node.m_object, kMemberNames[0], previous);
        for (int i = 1; i < kMembers; ++i) Store(node.m_object, kMemberNames[i], -1);
        m_nodes.push_back(node);
        previous = static_cast<int>(m_nodes.size()) - 1;
    }
    m_roots[0] = previous;
    Store(g_pGlobal, "g0", previous);

    int unfinished = 0;
    for (int step = 0; step < 4000; ++step) {
        const std::vector<int> reachable = Reachable();
        const int action = pick(10);
        if (action < 4) {
            // A new struct, stored somewhere reachable or left as garbage.
            Node node{NewStruct(), {-1, -1, -1}};
            for (int i = 0; i < kMembers; ++i) Store(node.m_object, kMemberNames[i], -1);
            m_nodes.push_back(node);
            const int index = static_cast<int>(m_nodes.size()) - 1;
            if (reachable.empty() || pick(3) == 0) {
                const int r = pick(kRoots);
                m_roots[r] = index;
                Store(g_pGlobal, ("g" + std::to_string(r)).c_str(), index);
            } else if (pick(4) != 0) {
                Node& holder = m_nodes[static_cast<std::size_t>(reachable[static_cast<std::size_t>(
                    pick(static_cast<int>(reachable.size())))])];
                const int i = pick(kMembers);
                holder.m_members[i] = index;
                Store(holder.m_object, kMemberNames[i], index);
            }
        } else if (action < 8 && !reachable.empty()) {
            // Move a reference: from one reachable struct (perhaps one the pass has not scanned
            // yet) into another (perhaps one it has), the source losing it; or drop it.
            auto randomReachable = [&]() -> Node& {
                return m_nodes[static_cast<std::size_t>(
                    reachable[static_cast<std::size_t>(pick(static_cast<int>(reachable.size())))])];
            };
            Node& from = randomReachable();
            const int i = pick(kMembers);
            const int target = from.m_members[i];
            from.m_members[i] = -1;
            if (target >= 0 && pick(4) != 0) {
                Node& to = randomReachable();
                const int j = pick(kMembers);
                to.m_members[j] = target;
                Store(to.m_object, kMemberNames[j], target);
            }
            Store(from.m_object, kMemberNames[i], from.m_members[i]);
        } else if (action == 8) {
            const int r = pick(kRoots);
            const int target =
                reachable.empty() || pick(2) == 0 ? -1
                                                   : reachable[static_cast<std::size_t>(pick(static_cast<int>(reachable.size())))];
            m_roots[r] = target;
            Store(g_pGlobal, ("g" + std::to_string(r)).c_str(), target);
        } else {
            // Mostly the per-frame call with no budget, so marking spreads over many calls;
            // now and then a forced one of any generation.
            g_GCSettings.m_targetFrameTime = 0;
            if (pick(8) == 0)
                GC_Collect(pick(GC_NUM_GENERATIONS));
            else
                GC_Collect(-1);
            unfinished += g_GCState.m_inProgress;
            CheckReachableIntact(Reachable());
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GT(unfinished, 20) << "marking should have been spread over calls";
    GC_CollectAll();
    const std::vector<int> reachable = Reachable();
    CheckReachableIntact(reachable);
    // The global object, the root container and what the model reaches.
    EXPECT_EQ(g_GCObjectTable.m_liveCount, 2 + static_cast<std::int32_t>(reachable.size()));
}

INSTANTIATE_TEST_SUITE_P(Threads, CollectorRandomTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithThread" : "MainThreadOnly");
                         });

}  // namespace
