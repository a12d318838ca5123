// Particle types, systems, emitters, the update and the drawing, checked against values worked
// out from the formulas with the generator replayed in the module's draw order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../../graphics/draw_test_util.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/random.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/embedded_images.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/sprites/sprite.h"

namespace {

// Makes particle types, systems and emitters, sets their fields directly, runs updates or draws,
// and compares the resulting particles or recorded vertices. Types and systems live in global
// tables, so the base fixture clears them around each test and seeds the generator to make the
// runs repeatable. One derived fixture adds a room for systems that sit on layers, another the
// shape textures and the recorded draws. Directions are in degrees, counter-clockwise, while y
// grows downwards; hence this factor and the minus sign before each sine.
constexpr float kRad = 3.1415927f / 180.0f;

class ParticleTest : public ::testing::Test {
protected:
    void SetUp() override {
        Particle_ClearAll();
        // Destroying a system does not lower this count, so it is zeroed by hand or an earlier
        // test's emitters would still be in it.
        g_Particles.emitterCount = 0;
        Random_SetSeed(1234);
    }
    void TearDown() override {
        Particle_ClearAll();
        g_InstanceSettings.layerMode = false;
        Run_Room = nullptr;
    }
    // Tests hold this reference while they make further types, so a type must keep its address
    // when others are added.
    SParticleType& NewType(std::int32_t* index = nullptr) {
        const std::int32_t t = ParticleType_Create();
        if (index) *index = t;
        return *ParticleType_Get(t);
    }
    // A new automatic system holding `count` particles of `type` made at (x, y).
    static std::int32_t SystemOf(std::int32_t type, float x, float y, std::int32_t count) {
        const std::int32_t ps = ParticleSystem_Create(-1, true);
        ParticleSystem_CreateParticles(ps, x, y, type, count);
        return ps;
    }
};

TEST_F(ParticleTest, TypeSlotsAreReusedAndClearingKeepsTheBlend) {
    // The three initialisers run from left to right, so the indices must be 0, 1 and 2.
    const std::int32_t a = ParticleType_Create(), b = ParticleType_Create(), c = ParticleType_Create();
    EXPECT_EQ(std::vector<std::int32_t>({a, b, c}), std::vector<std::int32_t>({0, 1, 2}));
    ParticleType_Destroy(b);
    EXPECT_FALSE(ParticleType_Exists(b));
    EXPECT_EQ(ParticleType_Create(), 1);
    std::int32_t maxIndex = 0, size = 0;
    EXPECT_EQ(ParticleType_Count(&maxIndex, &size), 3);
    EXPECT_EQ(size, 3);
    SParticleType& t = *ParticleType_Get(a);
    t.additive = true;
    t.speedMax = 9;
    t.lifeMin = 3;
    // Clearing puts the fields back to their defaults, such as a life of 100 and no speed, but
    // leaves the additive flag as it was.
    ParticleType_Clear(a);
    EXPECT_TRUE(t.additive);
    EXPECT_EQ(t.speedMax, 0);
    EXPECT_EQ(t.lifeMin, 100);
}

TEST_F(ParticleTest, CreationDrawsInTheFixedOrderAndMotionFollowsIt) {
    std::int32_t type = 0;
    SParticleType& t = NewType(&type);
    t.speedMin = 1, t.speedMax = 3;
    t.dirMin = 0, t.dirMax = 360;
    t.lifeMin = t.lifeMax = 10;  // equal bounds draw nothing
    const std::int32_t ps = ParticleSystem_Create(-1, true);
    Random_SetSeed(42);
    ParticleSystem_CreateParticles(ps, 100, 50, type, 1);
    // The same seed replays the draws: speed, direction, then the particle's own seed. Life has
    // equal bounds and takes no number; if it did, the seed compared below would come from the
    // wrong draw.
    Random_SetSeed(42);
    const float speed = static_cast<float>(1 + Random_Real(1.0) * 2);
    const float dir = static_cast<float>(0 + Random_Real(1.0) * 360);
    const auto seed = static_cast<std::int32_t>(Random_Int(100000));
    const SParticle& p = ParticleSystem_Get(ps)->particles[0];
    EXPECT_FLOAT_EQ(p.speed, speed);
    EXPECT_FLOAT_EQ(p.direction, dir);
    EXPECT_EQ(p.seed, seed);
    EXPECT_EQ(p.life, 10);
    ParticleSystem_Update(ps);
    // The first update already moves the particle by its full speed. At 90 degrees it would go
    // straight up, from y 50 to 50 - speed.
    EXPECT_NEAR(p.x, 100 + std::cos(dir * kRad) * speed, 1e-4);
    EXPECT_NEAR(p.y, 50 - std::sin(dir * kRad) * speed, 1e-4);
    EXPECT_EQ(p.age, 1);
}

TEST_F(ParticleTest, DeathSpawnsAtTheOldPositionAndAreAgedInTheSamePass) {
    std::int32_t dying = 0, child = 0;
    SParticleType& d = NewType(&dying);
    SParticleType& c = NewType(&child);
    d.lifeMin = d.lifeMax = 1;
    d.speedMin = d.speedMax = 5;
    d.deathNumber = 2, d.deathType = child;
    c.lifeMin = c.lifeMax = 10;
    const std::int32_t ps = SystemOf(dying, 10, 20, 1);
    // With a life of 1 the particle dies in its first update, before the move, so its speed of 5
    // never shows in the children's position. The two children join the same ageing pass and end
    // it at age 1; their own default speed of 0 keeps them at (10, 20).
    ParticleSystem_Update(ps);
    const SParticleSystem& s = *ParticleSystem_Get(ps);
    ASSERT_EQ(s.count, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(s.particles[i].type, child);
        EXPECT_EQ(s.particles[i].age, 1);
        EXPECT_FLOAT_EQ(s.particles[i].x, 10);
        EXPECT_FLOAT_EQ(s.particles[i].y, 20);
    }
}

TEST_F(ParticleTest, LookOverLifeAndGravity) {
    std::int32_t type = 0;
    SParticleType& t = NewType(&type);
    t.alpha1 = 1, t.alpha2 = 0.5f, t.alpha3 = 0;
    t.colourKind = 1, t.colour[0] = 0x0000FF, t.colour[1] = 0xFF0000;
    // Gravity is added to the motion before the move: after one step the speed is 0.5 and y is
    // 0.5, after two the speed is 1.0 and y is 1.5.
    t.gravity = 0.5f, t.gravityDir = 270;
    const std::int32_t ps = SystemOf(type, 0, 0, 1);
    const SParticle& p = ParticleSystem_Get(ps)->particles[0];
    EXPECT_EQ(p.colour, 0x0000FF);
    ParticleSystem_Update(ps);
    EXPECT_FLOAT_EQ(p.direction, 270);
    EXPECT_NEAR(p.speed, 0.5, 1e-6);
    ParticleSystem_Update(ps);
    EXPECT_NEAR(p.speed, 1.0, 1e-6);
    EXPECT_NEAR(p.y, 1.5, 1e-5);
    // With the default life of 100, the alpha runs from alpha1 to alpha2 over the first half and
    // on to alpha3 over the second. Age 25 is halfway from 1 to 0.5, which is 0.75; age 75 is
    // halfway from 0.5 to 0, which is 0.25.
    struct {
        int age;
        float alpha;
    } const table[] = {{25, 0.75f}, {50, 0.5f}, {75, 0.25f}};
    for (const auto& row : table) {
        while (p.age < row.age) ParticleSystem_Update(ps);
        EXPECT_NEAR(p.alpha, row.alpha, 1e-6) << "age " << row.age;
        if (row.age == 50) { EXPECT_EQ(static_cast<std::uint32_t>(p.colour), Colour_Merge(0x0000FF, 0xFF0000, 0.5f)); }
    }
}

TEST_F(ParticleTest, NegativeDeathNumberSpawnsOneInN) {
    std::int32_t dying = 0, child = 0;
    SParticleType& d = NewType(&dying);
    NewType(&child);
    d.lifeMin = d.lifeMax = 1;
    d.deathNumber = -4, d.deathType = child;
    const std::int32_t ps = SystemOf(dying, 0, 0, 4000);
    ParticleSystem_Update(ps);
    // All 4000 die at once and each leaves a child with a chance of one in four, so about 1000 are
    // expected. The standard deviation is near 27, which puts the tolerance of 150 beyond five of
    // them.
    EXPECT_NEAR(ParticleSystem_Get(ps)->count, 1000, 150);
}

TEST_F(ParticleTest, SpawnCycleEndsItsPass) {
    std::int32_t a = 0, b = 0;
    SParticleType& ta = NewType(&a);
    SParticleType& tb = NewType(&b);
    ta.stepNumber = 1, ta.stepType = b;
    tb.stepNumber = 1, tb.stepType = a;
    const std::int32_t ps = SystemOf(a, 0, 0, 1);
    ParticleSystem_Update(ps);
    // Children are aged in the pass that makes them, so two types that spawn each other would keep
    // it going for ever. The cap on spawns ends it, leaving the first particle plus the cap.
    EXPECT_EQ(ParticleSystem_Get(ps)->count, 1 + kParticleSpawnCapPerPass);
}

// The update works on particles a block at a time, stage by stage; each particle must still
// come out exactly as it would alone, whatever its neighbours, deaths and types.
TEST_F(ParticleTest, ACrowdMovesExactlyAsEachParticleAlone) {
    struct Look {
        float gravity, gravityDir, speedWiggle, dirWiggle, dirIncr;
    };
    const Look looks[] = {
        {0.05f, 270, 0.5f, 10, 0},  // the bench's look: gravity and both wiggles
        {0.3f, 45, 0, 0, 3},        // gravity at an angle, a turning direction
        {0, 0, 1.5f, 45, -7},       // no gravity, wiggles only
        {0.7f, 180, 0, 0, 0},       // gravity against the motion
        {0, 0, 0, 0, 0},            // straight lines
    };
    std::vector<std::int32_t> types;
    for (const Look& l : looks) {
        std::int32_t index = 0;
        SParticleType& t = NewType(&index);
        t.gravity = l.gravity, t.gravityDir = l.gravityDir;
        t.speedWiggle = l.speedWiggle, t.dirWiggle = l.dirWiggle, t.dirIncr = l.dirIncr;
        t.speedMin = 0.5f, t.speedMax = 4, t.dirMin = 0, t.dirMax = 360, t.sizeIncr = -0.01f;
        // The remainder runs through colour kinds 0, 1, 2, 0, 1 over the five looks, so more than
        // one way of colouring is mixed within a block.
        t.colourKind = static_cast<std::int32_t>(types.size() % 3), t.colour[1] = 0x00FF00, t.colour[2] = 0xFF0000;
        t.alpha2 = 0.5f, t.alpha3 = 0;
        t.lifeMin = 3, t.lifeMax = 40;
        types.push_back(index);
    }
    // Every 97th particle gets this type, eight of the 700, which scatters particles without a
    // type among the others.
    const std::int32_t typeless = ParticleType_Create();  // destroyed below: its particles stand still
    const std::int32_t crowd = ParticleSystem_Create(-1, true);
    constexpr int kCount = 700;  // several blocks
    for (int i = 0; i < kCount; ++i)
        ParticleSystem_CreateParticles(crowd, float(i), float(-i), i % 97 == 0 ? typeless : types[i % types.size()], 1);
    ParticleType_Destroy(typeless);
    std::vector<std::int32_t> alone;
    for (int i = 0; i < kCount; ++i) {
        alone.push_back(ParticleSystem_Create(-1, true));
        SParticleSystem& s = *ParticleSystem_Get(alone.back());
        // The copy carries the particle's seed, so its wiggles must match those in the crowd. The
        // count is kept apart from the vector's size and has to be set with it.
        s.particles.push_back(ParticleSystem_Get(crowd)->particles[i]);
        s.count = 1;
    }
    // Floats are compared by their bits, because == would let -0 pass for +0. Age, colour and type
    // follow the seven floats as whole words.
    auto bits = [](const SParticle& p) {
        const float f[] = {p.x, p.y, p.speed, p.direction, p.orientation, p.alpha, p.size};
        std::vector<std::uint32_t> out(std::size(f) + 3);
        std::memcpy(out.data(), f, sizeof f);
        out[std::size(f)] = static_cast<std::uint32_t>(p.age);
        out[std::size(f) + 1] = static_cast<std::uint32_t>(p.colour);
        out[std::size(f) + 2] = static_cast<std::uint32_t>(p.type);
        return out;
    };
    // Lives are drawn between 3 and 40, so particles keep dying during these steps. The expected
    // list holds the survivors in order of creation, and comparing by position requires the crowd
    // to keep that order when the dead are removed.
    for (int step = 1; step <= 40; ++step) {
        ParticleSystem_Update(crowd);
        std::vector<std::vector<std::uint32_t>> expected;
        for (std::int32_t a : alone) {
            ParticleSystem_Update(a);
            if (ParticleSystem_Get(a)->count == 1) expected.push_back(bits(ParticleSystem_Get(a)->particles[0]));
        }
        const SParticleSystem& s = *ParticleSystem_Get(crowd);
        ASSERT_EQ(s.count, static_cast<std::int32_t>(expected.size())) << "step " << step;
        for (std::int32_t i = 0; i < s.count; ++i)
            ASSERT_EQ(bits(s.particles[i]), expected[i]) << "step " << step << ", particle " << i;
    }
}

// Gravity that leaves a rightward motion level gives a direction of +0, never -0.
TEST_F(ParticleTest, ALevelDirectionAfterGravityIsPlusZero) {
    std::int32_t type = 0;
    SParticleType& t = NewType(&type);
    t.speedMin = t.speedMax = 1;
    t.gravity = -0.5f, t.gravityDir = 0;  // its vertical part is -0
    const std::int32_t ps = SystemOf(type, 0, 0, 1);
    ParticleSystem_Update(ps);
    const SParticle& p = ParticleSystem_Get(ps)->particles[0];
    // This check passes for either zero, so the sign needs a check of its own.
    EXPECT_EQ(p.direction, 0.0f);
    EXPECT_FALSE(std::signbit(p.direction));
    EXPECT_FLOAT_EQ(p.speed, 0.5f);
}

// A type that spawns itself stops the ageing with an error: the particles already aged keep
// their age, the dead are gone, and nothing has moved.
TEST_F(ParticleTest, AnErrorInTheAgeingRemovesTheDeadAndMovesNothing) {
    std::int32_t dying = 0, selfSpawning = 0;
    SParticleType& d = NewType(&dying);
    SParticleType& t = NewType(&selfSpawning);
    d.lifeMin = d.lifeMax = 1;
    t.speedMin = t.speedMax = 5;
    t.stepType = selfSpawning, t.stepNumber = 1;
    const std::int32_t ps = SystemOf(dying, 10, 20, 1);
    ParticleSystem_CreateParticles(ps, 10, 20, selfSpawning, 2);
    // The dying particle comes first and is dead before the error. The first self-spawning one
    // reaches age 1 and then throws, so the second stays at 0. Both remain at (10, 20) despite a
    // speed of 5, because the move comes after the ageing.
    EXPECT_THROW(ParticleSystem_Update(ps), SRuntimeError);
    const SParticleSystem& s = *ParticleSystem_Get(ps);
    ASSERT_EQ(s.count, 2);
    const std::int32_t ages[] = {1, 0};  // the error came at the first of the two
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(s.particles[i].type, selfSpawning);
        EXPECT_EQ(s.particles[i].age, ages[i]);
        EXPECT_EQ(s.particles[i].x, 10);
        EXPECT_EQ(s.particles[i].y, 20);
    }
}

TEST_F(ParticleTest, EmitterRegionsAndStreams) {
    std::int32_t type = 0;
    NewType(&type);
    const std::int32_t ps = ParticleSystem_Create(-1, true);
    const std::int32_t e = ParticleEmitter_Create(ps);
    SParticleEmitter& em = *ParticleEmitter_Get(ps, e);
    const SParticleSystem& s = *ParticleSystem_Get(ps);
    struct {
        int shape, distribution;
    } const regions[] = {{1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 2}, {3, 2}};
    for (const auto& r : regions) {
        ParticleSystem_ClearParticles(ps);
        em.xmin = 0, em.xmax = 100, em.ymin = 0, em.ymax = 50;
        em.shape = r.shape, em.distribution = r.distribution;
        ParticleEmitter_Burst(ps, e, type, 500);
        ASSERT_EQ(s.count, 500);
        for (int i = 0; i < s.count; ++i) {
            // Position as a fraction of the region, so each shape has a simple test around the
            // centre (0.5, 0.5). Shape 1 stays within radius 0.5, shape 2 within a diamond whose
            // edge passes through (0.75, 0.75), and shape 3 on the diagonal from corner to corner.
            const float u = s.particles[i].x / 100, v = s.particles[i].y / 50;
            if (r.shape == 1) { EXPECT_LE((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f), 0.25f + 1e-5f); }
            if (r.shape == 2) { EXPECT_LE(std::fabs(u - 0.5f) + std::fabs(v - 0.5f), 0.5f + 1e-5f); }
            if (r.shape == 3) { EXPECT_NEAR(u, v, 1e-5f); }
        }
    }
    ParticleSystem_ClearParticles(ps);
    // Nothing may die during the 3010 updates below, so the count shows exactly what the emitter
    // has made.
    ParticleType_Get(type)->lifeMin = ParticleType_Get(type)->lifeMax = 100000;
    em.streamType = type;
    em.streamNumber = 3;
    for (int i = 0; i < 10; ++i) ParticleSystem_Update(ps);
    EXPECT_EQ(s.count, 30);
    // A negative number makes one particle with a chance of one in ten at each update. Over 3000
    // updates that is about 300 on top of the 30 from the steady stream, with a standard deviation
    // near 16.
    em.streamNumber = -10;
    for (int i = 0; i < 3000; ++i) ParticleSystem_Update(ps);
    EXPECT_NEAR(s.count - 30, 300, 60);
}

TEST_F(ParticleTest, EmitterSlotsAndTheEmitterStatistic) {
    const std::int32_t ps = ParticleSystem_Create(-1, true);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ParticleEmitter_Create(ps), i);
    ParticleEmitter_Get(ps, 1)->streamNumber = 7;
    ParticleEmitter_Destroy(ps, 1);
    EXPECT_EQ(g_Particles.emitterCount, 2);
    // The freed slot is used again, and the new emitter must not inherit the stream number 7 set
    // on the old one.
    EXPECT_EQ(ParticleEmitter_Create(ps), 1);
    EXPECT_EQ(ParticleEmitter_Get(ps, 1)->streamNumber, 0);
    ParticleEmitter_DestroyAll(ps);
    EXPECT_EQ(g_Particles.emitterCount, 0);
    for (int i = 0; i < 3; ++i) ParticleEmitter_Create(ps);
    // Destroying the emitters lowers the statistic, but destroying their system leaves it at 3.
    ParticleSystem_Destroy(ps);
    EXPECT_EQ(g_Particles.emitterCount, 3);
}

TEST_F(ParticleTest, DepthScan) {
    const std::int32_t a = ParticleSystem_Create(-1, true), b = ParticleSystem_Create(-1, true);
    const std::int32_t c = ParticleSystem_Create(-1, true), hidden = ParticleSystem_Create(-1, true);
    ParticleSystem_SetDepth(a, 50);
    ParticleSystem_SetDepth(b, 10);
    ParticleSystem_SetDepth(c, 10);
    ParticleSystem_SetDepth(hidden, 80);
    ParticleSystem_Get(hidden)->autoDraw = false;
    // The system at depth 80 is skipped because it does not draw itself. The scan then steps down
    // through the distinct depths: 50, then 10 once for both systems there, then the value for
    // none left.
    EXPECT_EQ(ParticleSystem_GetMaxDepth(), 50);
    EXPECT_EQ(ParticleSystem_GetNextDepth(50), 10);
    EXPECT_EQ(ParticleSystem_GetNextDepth(10), kParticleNoDepth);
}

// Layer games: a system's element on the room's layers.
class ParticleLayerTest : public ParticleTest {
protected:
    std::unique_ptr<CRoom> room = std::make_unique<CRoom>();
    void SetUp() override {
        ParticleTest::SetUp();
        g_InstanceSettings.layerMode = true;
        Run_Room = room.get();
    }
    void TearDown() override {
        // The systems go while the room that holds their layer elements still exists; the room
        // itself is released last, after the base fixture has let go of Run_Room.
        Particle_ClearAll();
        ParticleTest::TearDown();
        room.reset();
    }
    std::int32_t LayerDepth(std::int32_t system) {
        CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, ParticleSystem_GetLayer(system));
        // The odd number stands for no layer and matches none of the depths used here.
        return layer ? layer->m_depth : -12345;
    }
};

TEST_F(ParticleLayerTest, DepthChangesMoveTheElementAfterThePendingStep) {
    const std::int32_t ps = ParticleSystem_Create(-1, true);
    EXPECT_EQ(LayerDepth(ps), 0);
    // The system's own depth changes at once, but its element stays on the old layer until the
    // queued changes are processed, which also empties the queue.
    ParticleSystem_SetDepth(ps, 200);
    EXPECT_EQ(ParticleSystem_Get(ps)->depth, 200);
    EXPECT_EQ(LayerDepth(ps), 0);
    ParticleSystem_ProcessDepthChanges();
    EXPECT_EQ(LayerDepth(ps), 200);
    EXPECT_TRUE(g_Particles.depthQueue.empty());
}

TEST_F(ParticleLayerTest, SystemsAcrossARoomChange) {
    CLayer* effects = CLayerManager::AddLayer(Run_Room, 300, "Effects");
    const std::int32_t kept = ParticleSystem_Create(effects->m_id, true);
    const std::int32_t dropped = ParticleSystem_Create(effects->m_id, false);
    const std::int32_t loose = ParticleSystem_Create(-1, true);
    EXPECT_EQ(ParticleSystem_GetLayer(kept), effects->m_id);
    // A system made on a layer takes that layer's depth, while an unknown layer id makes no system
    // and gives -1.
    EXPECT_EQ(ParticleSystem_Get(kept)->depth, 300);
    EXPECT_EQ(ParticleSystem_Create(9999, true), -1);
    // Saving destroys the systems made with false and takes the others off their layers. Restoring
    // finds no "Effects" layer in the new room, so it makes one with the same name and depth and
    // puts the kept system on it.
    ParticleSystem_SaveLayers();
    EXPECT_FALSE(ParticleSystem_Exists(dropped));
    EXPECT_EQ(ParticleSystem_GetLayer(kept), -1);
    auto next = std::make_unique<CRoom>();
    Run_Room = next.get();
    ParticleSystem_RestoreLayers();
    CLayer* made = CLayerManager::GetLayerFromName(Run_Room, "Effects");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->m_depth, 300);
    EXPECT_EQ(ParticleSystem_GetLayer(kept), made->m_id);
    EXPECT_EQ(LayerDepth(loose), 0);
    // The elements now sit in the second room, which is released at the end of this test, so the
    // systems must be cleared first. The fixture's room is then put back for TearDown.
    Particle_ClearAll();
    Run_Room = room.get();
}

TEST_F(ParticleLayerTest, MissingLayerLeavesTheSystemAtItsDepth) {
    const std::int32_t ps = ParticleSystem_Create(-1, true);
    // Written straight into the record, so no depth change is queued; the layer at 40 comes from
    // SetLayer alone, which falls back to the system's depth when the id is unknown.
    ParticleSystem_Get(ps)->depth = 40;
    ParticleSystem_SetLayer(ps, 777);
    EXPECT_EQ(LayerDepth(ps), 40);
}

// Drawing over the recording back end.
class ParticleDrawTest : public ParticleTest {
protected:
    std::int32_t type = 0, ps = 0;
    void SetUp() override {
        ParticleTest::SetUp();
        g_Recording.Clear();
        Particle_CreateTextures();
        type = ParticleType_Create();
        ps = ParticleSystem_Create(-1, true);
    }
    void TearDown() override {
        drawtest::TakeDraws();
        Particle_Shutdown();
        ParticleTest::TearDown();
    }
    // Joins the vertices of all draws since the last call in drawing order, six to a particle.
    // Taking the draws also empties the recording.
    std::vector<SVertex24> Drawn() {
        std::vector<SVertex24> all;
        for (const SRecordedDraw& d : drawtest::TakeDraws()) {
            auto v = drawtest::Vertices<SVertex24>(d);
            all.insert(all.end(), v.begin(), v.end());
        }
        return all;
    }
    std::uint32_t DestBlend() const { return g_RenderStateManager.GetRenderState(kRS_DestBlend); }
};

TEST_F(ParticleDrawTest, ShapeQuadAtWholePixels) {
    ParticleType_Get(type)->shape = 1;
    // An angle this small counts as none. Turning the quad by it would shift the corners by a
    // fraction of a pixel and fail the exact comparisons below.
    ParticleType_Get(type)->angMin = ParticleType_Get(type)->angMax = 0.00005f;
    ParticleSystem_Get(ps)->x = 0.75f;
    ParticleSystem_CreateParticlesColour(ps, 10.5f, 20.25f, type, 0x123456, 1);
    ParticleSystem_Get(ps)->particles[0].alpha = 0.5f;
    GR_SetDepth(7);
    ParticleSystem_Draw(ps);
    const std::vector<SVertex24> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // The centre is 10.5 + 0.75 = 11.25 across and 20.25 down, which lands on the whole pixel (11,
    // 20). Half of the 64 pixel image either side gives -21 to 43 and -12 to 52.
    const float expect[6][4] = {{0, 0, -21, -12}, {1, 0, 43, -12}, {1, 1, 43, 52},
                                {1, 1, 43, 52},   {0, 1, -21, 52}, {0, 0, -21, -12}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v[i].u, expect[i][0]);
        EXPECT_EQ(v[i].v, expect[i][1]);
        EXPECT_EQ(v[i].x, expect[i][2]) << i;
        EXPECT_EQ(v[i].y, expect[i][3]) << i;
        EXPECT_EQ(v[i].z, 7);
        // The alpha of 0.5 becomes 127.5 out of 255 and is cut to 127, or 0x7F, in the top byte
        // above the particle's colour.
        EXPECT_EQ(v[i].colour, 0x7F123456u);
    }
    GR_SetDepth(0);
}

TEST_F(ParticleDrawTest, AdditiveBlendIsResetOnAnEarlyEnd) {
    ParticleType_Get(type)->additive = true;
    ParticleSystem_CreateParticles(ps, 0, 0, type, 2);
    // Only the first particle is drawn, hence six vertices, and the blend must still be put back
    // when the walk stops at the second.
    ParticleSystem_Get(ps)->particles[1].life = 0;  // ends the walk
    ParticleSystem_Draw(ps);
    EXPECT_EQ(Drawn().size(), 6u);
    EXPECT_EQ(DestBlend(), 6u);
    EXPECT_FALSE(g_Particles.additiveOn);
}

TEST_F(ParticleDrawTest, NewestFirstAndTheGamesOwnShapeImage) {
    ParticleSystem_CreateParticlesColour(ps, 0, 0, type, 0x01, 1);
    ParticleSystem_CreateParticlesColour(ps, 0, 0, type, 0x02, 1);
    ParticleSystem_Get(ps)->oldToNew = false;
    ParticleSystem_Draw(ps);
    std::vector<SVertex24> v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    // Vertex 0 starts the first quad and vertex 6 the second; the mask drops the alpha so that
    // only the colour tells the particles apart.
    EXPECT_EQ(v[0].colour & 0xFFFFFF, 0x02u);
    EXPECT_EQ(v[6].colour & 0xFFFFFF, 0x01u);

    std::vector<std::uint8_t> pixels(64 * 64 * 4, 255);
    const int page = Texture_CreateFromImageData(64, 64, pixels.data(), int(pixels.size()));
    STexturePageEntry flare{0, 0, 64, 64, 0, 0, 64, 64, 64, 64, std::int16_t(page)};
    g_EmbeddedImages.images.push_back(SEmbeddedImage{"pt_shape_flare", &flare});
    Particle_BindShapeSprites();
    // The image list is needed only while binding; afterwards shape 8 points straight at the
    // entry.
    g_EmbeddedImages.images.clear();
    EXPECT_EQ(g_Particles.shapeImages[8], &flare);
    ParticleType_Get(type)->shape = 8;
    ParticleSystem_ClearParticles(ps);
    ParticleSystem_CreateParticles(ps, 0, 0, type, 1);
    ParticleSystem_DrawIt(ps);
    const std::vector<SRecordedDraw> draws = drawtest::TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_NE(draws[0].texture, g_Particles.shapeTextures[8]);
    // The entry is a local of this test, so the global pointer to it has to be dropped before it
    // goes out of scope.
    g_Particles.shapeImages[8] = nullptr;
    Texture_FreeAll();
}

}  // namespace
