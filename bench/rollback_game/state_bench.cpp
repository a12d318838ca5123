// One rollback frame's state work: save the room's managed instances (300, each with 8
// variables), checksum the blob and load it back, beside a plain memcpy of the same bytes.
// The goal is under half a millisecond per frame on one core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rollback/sync.h"
#include "zarnith/rollback_game/game_state.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/variable_names.h"

namespace {

// Times the state work of one rollback frame: save, checksum and load together, then save and load
// alone, then a plain copy of the same blob as the lower bound. All four benchmarks share one
// room, built on the first call of Room() and kept for the rest of the process. Each calls Room()
// before anything else, because saving and loading are given no room and rely on the current one.
// Every load reads a blob saved from that same room.
constexpr int kInstances = 300;
constexpr int kVariables = 8;

// A current room with one managed type and its instances.
struct BenchRoom {
    // Owns the room, while Room_SetCurrent gets only the raw pointer; the static in Room() keeps
    // both valid until the process ends.
    std::unique_ptr<CRoom> room = std::make_unique<CRoom>();
    std::vector<CInstance*> instances;

    BenchRoom() {
        // The name table may be set up only once here, and it has to exist before
        // Variable_FindOrAdd below.
        if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
        Object_InitTable();
        auto* type = new CObject(0);
        type->m_flags |= eObjectFlag_Managed;
        Object_AddToTable(type);
        Room_SetCurrent(room.get());
        std::int32_t ids[kVariables];
        for (int v = 0; v < kVariables; ++v) {
            // Builds the names "va" to "vh", closed by a zero byte.
            const char name[] = {'v', static_cast<char>('a' + v), 0};
            ids[v] = Variable_FindOrAdd(name);
        }
        for (int n = 0; n < kInstances; ++n) {
            auto* i = new CInstance(static_cast<float>(n), static_cast<float>(n * 2), 100001 + n, 0, true);
            i->m_Instflags |= eInstanceFlag_Managed;
            room->AddInstance(i);
            for (int v = 0; v < kVariables; ++v) {
                RValue* cell = i->GetOrCreateMapSlot(ids[v]);
                // Gives every cell its own value, since v stays below 10: instance 12's variable 3
                // holds 123, and the largest is 299 * 10 + 7 = 2997.
                cell->val = n * 10.0 + v;
                cell->flags = 0;
                cell->kind = eRValueKind_number;
            }
            instances.push_back(i);
        }
    }
};

BenchRoom& Room() {
    static BenchRoom room;
    return room;
}

const std::uint8_t kInputs[8] = {};

void BM_SaveChecksumLoad(benchmark::State& state) {
    Room();
    SGameStateBlob blob;
    SRandomState random{};
    std::uint8_t inputs[8];
    std::uint64_t frame = 0;
    for (auto _ : state) {
        GameState_Save(1, kInputs, 8, random, &blob);
        // The checksum is otherwise unused, so without DoNotOptimize the compiler could drop the
        // work being timed.
        benchmark::DoNotOptimize(rollback::StateChecksum(blob.bytes.data(), blob.bytes.size()));
        // The id list's length goes in as four times its count, the blob's as its plain byte size.
        GameState_Load(blob.bytes.data(), static_cast<std::int32_t>(blob.bytes.size()), blob.ids.data(),
                       static_cast<std::int32_t>(blob.ids.size() * 4), inputs, 8, &frame, &random);
    }
    state.counters["bytes"] = static_cast<double>(blob.bytes.size());
}

void BM_Save(benchmark::State& state) {
    Room();
    SGameStateBlob blob;
    const SRandomState random{};
    for (auto _ : state) GameState_Save(1, kInputs, 8, random, &blob);
}

void BM_Load(benchmark::State& state) {
    Room();
    SGameStateBlob blob;
    SRandomState random{};
    // Saved once outside the loop, so only loading is timed and each iteration reads the same
    // blob.
    GameState_Save(1, kInputs, 8, random, &blob);
    std::uint8_t inputs[8];
    std::uint64_t frame = 0;
    for (auto _ : state)
        GameState_Load(blob.bytes.data(), static_cast<std::int32_t>(blob.bytes.size()), blob.ids.data(),
                       static_cast<std::int32_t>(blob.ids.size() * 4), inputs, 8, &frame, &random);
}

// The same bytes copied: the floor any state of this size costs.
void BM_Memcpy(benchmark::State& state) {
    Room();
    SGameStateBlob blob;
    GameState_Save(1, kInputs, 8, SRandomState{}, &blob);
    // Sized before the loop, so no allocation falls into the timing.
    std::vector<std::uint8_t> copy(blob.bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), blob.bytes.data(), blob.bytes.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as read, so it can't merge or drop the
        // repeated copies.
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_SaveChecksumLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Save)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Load)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
