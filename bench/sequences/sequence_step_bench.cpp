// One step of a sequence with 1,000 graphic tracks, each with position, rotation, scale and
// colour sub-tracks of two keys: the head moves every step, so every node is evaluated again.
// The "allocs" counter is the memory manager's allocations per step once the node tree exists
// (every new goes through it unless the build uses the system heap).
#include <benchmark/benchmark.h>

#include <cmath>

#include "../collector_start.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/sequences/sequence_playback.h"

namespace {

constexpr int kTracks = 1000;

void AddKeys(CSequenceBaseTrack* track, eSequenceKeyKind kind) {
    for (float at : {0.0f, 30.0f}) {
        auto* map = new CKeyChannelMap(1);
        auto* key = new CTrackKeyBase(kind);
        key->m_channel = 0;
        key->m_value = at;
        map->Insert(0, key);
        track->GetKeyframeStore()->AddKeyframe(at, 30, false, map);
    }
}

CSequence* Build() {
    Bench_StartCollector();

    CSequence* s = CreateSequence();
    s->m_length = 60;
    s->m_loopmode = ePlayback_Loop;
    const char* names[] = {"position", "rotation", "scale", "image_blend"};
    const eSequenceTrackType types[] = {eTrack_Real, eTrack_Real, eTrack_Real, eTrack_Colour};
    const eSequenceKeyKind kinds[] = {eKey_Real, eKey_Real, eKey_Real, eKey_Colour};
    for (int t = 0; t < kTracks; ++t) {
        CSequenceBaseTrack* graphic = Sequence_NewTrack(eTrack_Graphic);
        AddKeys(graphic, eKey_Graphic);
        for (int p = 0; p < 4; ++p) {
            CSequenceBaseTrack* sub = Sequence_NewTrack(types[p]);
            CTrackKeyBase::SetText(sub->m_name, names[p]);
            SequenceTrack_ResolveBuiltinName(sub);
            sub->m_interpolation = 1;
            AddKeys(sub, kinds[p]);
            TrackList_AddFront(graphic->m_subTracks, sub, graphic, graphic);
        }
        TrackList_AddFront(s->m_tracks, graphic, s, nullptr);
    }
    return s;
}

void BM_SequenceStep(benchmark::State& state) {
    static CSequence* sequence = Build();
    CSequenceInstance* instance = SequenceManager_CreateInstance();
    instance->m_sequence = sequence->m_index;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float head = 0;
    auto step = [&] {
        const float previous = head;
        head = std::fmod(head + 0.5f, 60.0f);
        TrackStack_Push(sequence);
        SequenceInstance_EvaluateTracks(instance, sequence, &instance->m_activeTracks, nullptr, identity, nullptr,
                                        sequence->m_tracks.first, head, previous, 1, false);
        TrackStack_Pop();
    };
    step();  // the node tree is made once
    const std::int64_t before = MemoryManager::GetCounters().allocations;
    std::int64_t steps = 0;
    for (auto _ : state) {
        step();
        ++steps;
    }
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(MemoryManager::GetCounters().allocations - before) / static_cast<double>(steps ? steps : 1));
    SequenceManager_DestroyInstance(instance);
}
BENCHMARK(BM_SequenceStep)->Unit(benchmark::kMicrosecond);

}  // namespace
