// A room's physics frame against Box2D's own step: 1,000 boxes settling on a ground, in a world
// whose objects have (empty) collision events with each other, so every contact is recorded and
// delivered. Both sides start from the same bodies and run the same frames; the difference is
// our sync, contact recording and event dispatch.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/physics/physics_fixture.h"
#include "zarnith/physics/physics_world.h"

namespace {

constexpr int kBoxes = 1000;
constexpr int kFrames = 240;
constexpr float kScale = 0.1f;

// Box i's place in pixels: a loose stack of rows above the ground.
float BoxX(int i) { return 40.0f + static_cast<float>(i % 50) * 24.0f + static_cast<float>((i / 50) % 2) * 6.0f; }
float BoxY(int i) { return 600.0f - static_cast<float>(i / 50) * 24.0f; }

struct SRoomScene {
    std::unique_ptr<CPhysicsWorld> world;
    std::vector<CInstance*> instances;
    SRoomScene() {
        Object_InitTable();
        for (int index : {0, 1}) Object_AddToTable(new CObject(index));
        g_ObjectState.collisionPairs = {Object_CollisionPairKey(0, 0), Object_CollisionPairKey(0, 1)};
        world = std::make_unique<CPhysicsWorld>(kScale, 60);
        CPhysicsFixture* ground = PhysicsFixture_Create();
        ground->SetBoxShape(640 * kScale, 10 * kScale);
        CPhysicsFixture* box = PhysicsFixture_Create();
        box->SetBoxShape(10 * kScale, 10 * kScale);
        box->m_def.density = 1;
        auto* floor = new CInstance(640, 640, 100000, 1, false);
        instances.push_back(floor);
        world->BindFixture(ground, floor, 0, 0, false);
        for (int i = 0; i < kBoxes; ++i) {
            auto* b = new CInstance(BoxX(i), BoxY(i), 100001 + i, 0, false);
            instances.push_back(b);
            world->BindFixture(box, b, 0, 0, false);
        }
        PhysicsFixture_Delete(ground->m_id);
        PhysicsFixture_Delete(box->m_id);
    }
    ~SRoomScene() {
        world.reset();
        for (CInstance* i : instances) delete i;
        Object_FreeAll();
    }
};

struct SLibraryScene {
    b2World world{b2Vec2(0, 10)};
    SLibraryScene() {
        b2BodyDef def;
        b2PolygonShape shape;
        def.position.Set(640 * kScale, 640 * kScale);
        shape.SetAsBox(640 * kScale, 10 * kScale);
        shape.m_radius = 0.01f;
        world.CreateBody(&def)->CreateFixture(&shape, 0);
        def.type = b2_dynamicBody;
        shape.SetAsBox(10 * kScale, 10 * kScale);
        shape.m_radius = 0.01f;
        for (int i = 0; i < kBoxes; ++i) {
            def.position.Set(BoxX(i) * kScale, BoxY(i) * kScale);
            b2FixtureDef fixture;
            fixture.shape = &shape;
            fixture.density = 1;
            fixture.friction = 0.2f;
            world.CreateBody(&def)->CreateFixture(&fixture);
        }
    }
};

// One iteration: the whole settling run, frame by frame.
void BM_RoomWorldUpdate(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<SRoomScene>();
        state.ResumeTiming();
        for (int frame = 0; frame < kFrames; ++frame) scene->world->Update(60, false, nullptr);
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_Box2DStep(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<SLibraryScene>();
        state.ResumeTiming();
        for (int frame = 0; frame < kFrames; ++frame) scene->world.Step(1 / 60.0f, 10, 10);
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

BENCHMARK(BM_RoomWorldUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Box2DStep)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
