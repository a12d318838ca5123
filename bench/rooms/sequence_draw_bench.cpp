// 1,000 graphic tracks of one 16 x 16 sprite drawn by one sequence element through the layer
// walk, against 1,000 plain sprite draws (what "draw_sprite_ext" does) of that sprite at the same
// places, one 1280 x 720 frame each, presented. Headless unless ZARNITH_GPU says otherwise.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "../collector_start.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms_draw/room_draw.h"
#include "zarnith/sequences/sequence_playback.h"
#include "zarnith/sprites/sprite.h"

namespace {

// Compares the frame time of one sequence element holding many graphic tracks with that of the
// same number of direct sprite draws. RunFrames does everything both sides share: it opens the
// device, builds the scene, runs one untimed frame, times the rest and tears down. Only the draw
// callback differs. The scene, sequence element included, is built for both sides, so they run
// with the same objects in memory.
constexpr int kTracks = 1000;

// The moduli are 1280 - 16 and 720 - 16, so a sprite placed by its top left corner stays wholly on
// screen. Track 35 lands at 1295 % 1264 = 31 and 1855 % 704 = 447.
float X(int i) { return float((i * 37) % 1264); }
float Y(int i) { return float((i * 53) % 704); }

// The sprite's frame table points at `entry`, so the scene must stay in place and outlive the
// sprite; RunFrames clears the sprites before its scene goes out of scope.
struct SScene {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(16 * 16 * 4, 200);
    STexturePageEntry entry{};
    int sprite = -1;
    std::unique_ptr<CRoom> room;
};

// Hangs a position track under a graphic track: a single key from 0 with length 60, with x in
// channel 0 and y in channel 1.
void AddPosition(CSequenceBaseTrack* graphic, float x, float y) {
    CSequenceBaseTrack* t = Sequence_NewTrack(eTrack_Real);
    CTrackKeyBase::SetText(t->m_name, "position");
    // Must follow SetText, since it resolves the track by the name just given.
    SequenceTrack_ResolveBuiltinName(t);
    auto* map = new CKeyChannelMap(1);
    for (std::int32_t c = 0; c < 2; ++c) {
        auto* key = new CTrackKeyBase(eKey_Real);
        key->m_channel = c;
        key->m_value = c == 0 ? x : y;
        map->Insert(c, key);
    }
    t->GetKeyframeStore()->AddKeyframe(0, 60, false, map);
    TrackList_AddFront(graphic->m_subTracks, t, graphic, graphic);
}

// The sprite on its own page, and a room whose one layer holds the element.
void Build(SScene& s) {
    const int page = Texture_CreateFromImageData(16, 16, s.pixels.data(), int(s.pixels.size()));
    s.entry = STexturePageEntry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, std::int16_t(page)};
    s.sprite = Sprite_AddEmpty();
    CSprite* sprite = Sprite_Data(s.sprite);
    sprite->m_width = sprite->m_height = 16;
    sprite->m_numFrames = 1;
    sprite->m_tpe = new STexturePageEntry*[1]{&s.entry};
    sprite->ComputeBoundingRadius();

    CSequence* q = CreateSequence();
    // As long as the keys, which run from 0 for 60, so they cover the whole sequence.
    q->m_length = 60;
    q->m_playbackSpeed = 60;
    // Counts down because each track goes in at the front, which leaves track 0 at the head of the
    // list.
    for (int i = kTracks - 1; i >= 0; --i) {
        CSequenceBaseTrack* graphic = Sequence_NewTrack(eTrack_Graphic);
        auto* map = new CKeyChannelMap(1);
        auto* key = new CTrackKeyBase(eKey_Graphic);
        key->m_channel = 0;
        key->m_spriteIndex = s.sprite;
        map->Insert(0, key);
        graphic->GetKeyframeStore()->AddKeyframe(0, 60, false, map);
        AddPosition(graphic, X(i), Y(i));
        TrackList_AddFront(q->m_tracks, graphic, q, nullptr);
    }
    s.room = std::make_unique<CRoom>();
    Run_Room = s.room.get();
    CLayer* layer = CLayerManager::AddLayer(s.room.get(), 0, nullptr);
    Sequence_InstallLayerHooks();
    auto* e = static_cast<CLayerSequenceElement*>(CLayerManager::GetNewElement(eLayerElementType_Sequence));
    e->m_sequenceIndex = q->m_index;
    CLayerManager::AddNewElement(s.room.get(), layer, e, true);
    // Pausing keeps the playback head still, so every frame draws the same picture. The instance
    // index is read only after the element has joined the room.
    SequenceManager_GetInstance(e->m_instanceIndex)->m_paused = true;
    // Called once here and not in the frame callback, so this update is outside the timing.
    SequenceManager_UpdateRoomInstances(s.room.get(), 60);
}

template <typename Draw>
void RunFrames(benchmark::State& state, Draw draw) {
    if (!GR_D3D_Init(nullptr, 1280, 720, 0)) {
        state.SkipWithError("no device");
        return;
    }
    static bool collector = (Bench_StartCollector(), true);
    (void)collector;
    g_InstanceSettings.layerMode = true;
    SScene scene;
    Build(scene);
    GR_D3D_SetFrameTiming(60, 0, 0);  // no pacing: measure the work alone
    // Flushing and presenting are inside the frame, so batched vertices are paid for in the frame
    // that queued them.
    auto frame = [&] {
        GR_BeginFrame();
        GR_D3D_Clear(1, 0xFF202020u, 1.0f, 0);
        GR_SetViewBounds(0, 0, 1280, 720, 0);
        draw(scene);
        GR_D3D_FlushVerts();
        GR_EndFrame(true);
    };
    frame();  // the first frame compiles the renderer's shaders
    for (auto _ : state) frame();
    // Cleared first, so the global never points at the freed room. The device goes last, after the
    // sprites and textures that were made under it.
    Run_Room = nullptr;
    scene.room.reset();
    SequenceManager_FreeInstances();
    Sprite_ClearAll();
    Texture_FreeAll();
    GR_Shutdown();
}

void BM_SequenceElementTracks(benchmark::State& state) {
    RunFrames(state, [](SScene&) { Room_DrawLayers(SDrawRect{0, 0, 1280, 720}); });
}
// Wall-clock time, because CPU time of the calling thread would miss work done by the device or by
// other threads.
BENCHMARK(BM_SequenceElementTracks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpriteDraws(benchmark::State& state) {
    RunFrames(state, [](SScene& s) {
        CSprite* sprite = Sprite_Data(s.sprite);
        for (int i = 0; i < kTracks; ++i) sprite->Draw(0, X(i), Y(i), 1, 1, 0, 0xFFFFFF, 1);
    });
}
BENCHMARK(BM_SpriteDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
