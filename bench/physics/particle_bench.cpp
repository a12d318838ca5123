// 10,000 water particles resting in a static box: one frame's world update (one sub-step, the
// particle step and Box2D's) and "physics_particle_draw"'s work, drawing them all into the
// recording back end's batch. Goals: under 4 ms and under 1 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/sprites/sprite.h"

namespace {

constexpr int kParticles = 10000;

// A world of scale 0.1 with a static box open at the top and a pool of water resting in it,
// 15 m wide and about 15 m deep.
std::unique_ptr<CPhysicsWorld> RestingPool() {
    auto w = std::make_unique<CPhysicsWorld>(0.1f, 60);
    b2BodyDef def;
    b2Body* box = w->Library()->CreateBody(&def);
    b2PolygonShape shape;
    shape.SetAsBox(9.5f, 1, b2Vec2(0, 1), 0);
    box->CreateFixture(&shape, 0);
    shape.SetAsBox(1, 12, b2Vec2(-8.5f, -12), 0);
    box->CreateFixture(&shape, 0);
    shape.SetAsBox(1, 12, b2Vec2(8.5f, -12), 0);
    box->CreateFixture(&shape, 0);
    CParticleSystem& ps = w->m_particles;
    ps.SetRadius(0.1f);
    // 100 x 100 on the fill lattice (0.15 m) over the 15 m floor.
    for (int i = 0; i < kParticles; ++i) {
        const b2Vec2 p(-7.425f + 0.15f * float(i % 100), -0.1f - 0.15f * float(i / 100));
        ps.CreateParticle(0, p, b2Vec2(0, 0), SParticleColour{40, 80, 255, 255}, 0);
    }
    // Fifteen seconds: the pool has come to rest and its pressure has built up.
    for (int frame = 0; frame < 900; ++frame) w->Update(60, false, nullptr);
    return w;
}

void BM_ParticleUpdate(benchmark::State& state) {
    auto w = RestingPool();
    for (auto _ : state) w->Update(60, false, nullptr);
    state.counters["particles"] = double(w->m_particles.Count());
    // The pool's height over the height of its lattice (15 m): the surface is the 2nd percentile.
    std::vector<float> heights;
    for (const b2Vec2& p : w->m_particles.m_position) heights.push_back(-p.y);
    std::sort(heights.begin(), heights.end(), std::greater<float>());
    state.counters["height"] = double(heights[heights.size() / 50] + w->m_particles.Radius()) / 15.0;
}
BENCHMARK(BM_ParticleUpdate)->Unit(benchmark::kMillisecond);

void BM_ParticleDraw(benchmark::State& state) {
    auto w = RestingPool();
    std::vector<std::uint8_t> pixels(16 * 16 * 4, 0xFF);
    const int page = Texture_CreateFromImageData(16, 16, pixels.data(), int(pixels.size()));
    STexturePageEntry entry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, std::int16_t(page)};
    const int sprite = Sprite_AddEmpty();
    CSprite* s = Sprite_Data(sprite);
    s->m_numFrames = 1;
    s->m_tpe = new STexturePageEntry*[1]{&entry};
    for (auto _ : state) {
        w->m_particles.Draw(0, 0, sprite, 0, w->m_scale);
        state.PauseTiming();
        g_Recording.Clear();
        state.ResumeTiming();
    }
    state.counters["particles"] = double(w->m_particles.Count());
    Sprite_ClearAll();
}
BENCHMARK(BM_ParticleDraw)->Unit(benchmark::kMillisecond);

}  // namespace
