// Asynchronous result maps are built on worker threads while the main thread reads maps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/value/ref_string.h"

namespace {

TEST(DsThreads, MapsMadeOnWorkersWhileTheMainThreadReads) {
    DS_FreeAll();
    constexpr int kPerWorker = 200;
    constexpr int kWorkers = 2;
    std::atomic<int> made{0};
    std::vector<std::vector<std::int32_t>> handles(kWorkers);
    std::vector<std::thread> workers;
    // One map every worker adds to as well, through the lock-holding adders.
    const std::int32_t shared = DS_AllocMapIndex();
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([w, shared, &made, &handles] {
            for (int i = 0; i < kPerWorker; ++i) {
                char text[32];
                std::snprintf(text, sizeof(text), "w%d-%d", w, i);
                EXPECT_TRUE(w == 0 ? DS_MapAddReal(shared, text, i) : DS_MapAddBool(shared, text, true));
                handles[w].push_back(
                    DS_CreateMapFromValues(2, "id", static_cast<double>(i), nullptr, "name", 0.0, text));
                ++made;
            }
        });
    }
    // The main thread walks the table under the lock, then lets the lock go until a worker has
    // made another map: the lock is not fair, and a reader that takes it straight back can keep
    // the workers waiting for ever on a busy machine.
    RValue key;
    RValue_CreateString(&key, "id");
    int seen = 0;
    for (int progress = made.load(); progress < kPerWorker * kWorkers;) {
        {
            CDSLockGuard hold;
            const DSHandleTable<CDS_Map>& table = DS_MapTable();
            for (std::int32_t h = 0; h < table.m_used; ++h)
                if (CDS_Map* map = DS_GetMap(h)) seen += map->Find(&key) ? 1 : 0;
            seen += DS_GetMap(shared)->Size();
        }
        while (made.load() == progress) std::this_thread::yield();
        progress = made.load();
    }
    for (std::thread& t : workers) t.join();

    std::vector<bool> used;
    for (int w = 0; w < kWorkers; ++w) {
        ASSERT_EQ(handles[w].size(), static_cast<std::size_t>(kPerWorker));
        for (int i = 0; i < kPerWorker; ++i) {
            const std::int32_t h = handles[w][i];
            if (static_cast<std::size_t>(h) >= used.size()) used.resize(h + 1);
            EXPECT_FALSE(used[h]) << "handle " << h << " handed out twice";
            used[h] = true;
            CDS_Map* map = DS_GetMap(h);
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(map->Find(&key)->m_value.val, i);
        }
    }
    RValue_MakeUndefined(&key);
    EXPECT_GE(seen, 0);
    EXPECT_EQ(DS_GetMap(shared)->Size(), kPerWorker * kWorkers);
    DS_FreeAll();
}

}  // namespace
