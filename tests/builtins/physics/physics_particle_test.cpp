// The particle builtins through assembled programs: water in a container built with Box2D
// directly, the group table, the index rules, region deletes, data reads into buffers, drawing
// over the recording back end and world teardown.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../../graphics/draw_test_util.h"
#include "../../library/library_test_support.h"
#include "test_game.h"
#include "vm_test_support.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/builtins/physics/physics_builtins.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/function_registry.h"

namespace {

using libtest::Call;
using libtest::Num;

std::vector<std::string> Args(std::initializer_list<double> values) {
    std::vector<std::string> out;
    for (double v : values) out.push_back(Num(v));
    return out;
}

class ParticleTest : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (Function_FindBuiltin("physics_world_create") < 0) PhysicsFunctions_Register();
        world = std::make_unique<TestWorld>();
        Run_Room->m_speed = 60;
        Eval(Call("physics_world_create", {Num(0.1)}));
        w = Run_Room->m_pPhysicsWorld;
    }
    void TearDown() override {
        world.reset();
        LibraryTest::TearDown();
    }
    double N(const std::string& name, std::initializer_list<double> args = {}) { return NumberOf(Call(name, Args(args))); }
    void Run(const std::string& name, std::initializer_list<double> args = {}) { Eval(Call(name, Args(args))); }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) w->Update(60, false, Run_Room->m_pActiveFirst);
    }
    // A group of the given flags in a box of half extents (hw, hh) pixels centred at (x, y).
    double Box(double x, double y, double hw, double hh, double flags = 0, double groupFlags = 0, double angularVelocity = 0) {
        Run("physics_particle_group_begin", {flags, groupFlags, x, y, 0, 0, 0, angularVelocity, 0xFF8040, 1, 1, 0});
        Run("physics_particle_group_box", {hw, hh});
        return N("physics_particle_group_end");
    }
    // A static box of half extents (hw, hh) pixels centred at (x, y), made with Box2D itself.
    b2Body* StaticBox(float x, float y, float hw, float hh, b2BodyType type = b2_staticBody) {
        b2BodyDef def;
        def.type = type;
        def.position.Set(x * 0.1f, y * 0.1f);
        b2Body* body = w->Library()->CreateBody(&def);
        b2PolygonShape shape;
        shape.SetAsBox(hw * 0.1f, hh * 0.1f);
        body->CreateFixture(&shape, type == b2_dynamicBody ? 0.3f : 0.0f);
        return body;
    }
    // A container open at the top: inner floor at y 400, inner walls at x 100 and 300.
    void Container() {
        StaticBox(200, 410, 120, 10);
        StaticBox(90, 300, 10, 120);
        StaticBox(310, 300, 10, 120);
    }
    b2Vec2 Pixel(std::int32_t i) const { return 10.0f * w->m_particles.m_position[std::size_t(i)]; }
    // Positions in pixels as a game reads them: "physics_particle_group_get_data" (or every
    // particle's with group -1) into a buffer.
    std::vector<b2Vec2> Positions(double group = -1) {
        const int buffer = BufferManager_Create(8, buffer_grow, 1);
        if (group < 0) {
            Run("physics_particle_get_data", {double(buffer), 0x2});
        } else {
            Run("physics_particle_group_get_data", {group, double(buffer), 0x2});
        }
        IBuffer* b = BufferManager_Get(buffer);
        std::vector<b2Vec2> out(std::size_t(b->UsedSize() / 8));
        if (!out.empty()) std::memcpy(out.data(), b->Data(), out.size() * 8);
        BufferManager_Delete(buffer);
        return out;
    }
    // A group of the given flags in a box of half extents (hw, hh) pixels centred at (x, y),
    // moving at (vx, vy) pixels a second.
    double MovingBox(double x, double y, double hw, double hh, double flags, double groupFlags, double vx, double vy) {
        Run("physics_particle_group_begin", {flags, groupFlags, x, y, 0, vx, vy, 0, 0xFF8040, 1, 1, 0});
        Run("physics_particle_group_box", {hw, hh});
        return N("physics_particle_group_end");
    }
    // Where the top of a pool on a floor at y 400 stands over its lattice height: the surface is
    // the 2nd percentile from the top.
    double PoolHeight(double rows) {
        std::vector<float> ys;
        for (const b2Vec2& p : Positions()) ys.push_back(p.y);
        std::sort(ys.begin(), ys.end());
        const double top = ys[ys.size() / 50] - w->m_particles.Radius() * 10;
        return (400 - top) / (rows * 0.75 * 2 * w->m_particles.Radius() * 10);
    }
    std::unique_ptr<TestWorld> world;
    CPhysicsWorld* w = nullptr;
};

TEST_F(ParticleTest, WaterSettlesIntoAPoolAndPushesABox) {
    Container();
    Run("physics_particle_set_radius", {2});
    EXPECT_DOUBLE_EQ(N("physics_particle_get_radius"), 2.0);
    EXPECT_EQ(Box(200, 200, 40, 40), 0);
    const std::int32_t n = w->m_particles.Count();
    ASSERT_GT(n, 500);
    // Wall particles hang in the air and stay there.
    const double wall = N("physics_particle_create", {4, 400, 100, 0, 0, 0xFFFFFF, 1, 0});
    b2Body* box = StaticBox(200, 380, 5, 5, b2_dynamicBody);
    double peak = 0;
    for (int frame = 0; frame < 300; ++frame) {
        Frames(1);
        double energy = 0;
        for (const b2Vec2& v : w->m_particles.m_velocity) energy += 0.5 * b2Dot(v, v);
        peak = std::max(peak, energy);
        if (frame == 299) {
            EXPECT_LT(energy, peak * 0.02) << "peak " << peak;
        }
    }
    std::vector<float> heights;
    for (std::int32_t i = 0; i < n; ++i) {
        const b2Vec2 p = Pixel(i);
        EXPECT_TRUE(p.x > 100 && p.x < 300 && p.y < 400 && p.y > 150) << i << ": " << p.x << ", " << p.y;
        heights.push_back(p.y);
    }
    // The surface: all but the 2% highest (drops still falling along the walls).
    std::sort(heights.begin(), heights.end());
    const float top = heights[std::size_t(n / 50)];
    // The pool's height is the group's lattice area over the container's width.
    const float stride = 0.75f * 4;
    const float height = 400 - top + 2;
    const float expected = float(n) * stride * stride / 200;
    EXPECT_NEAR(height, expected, expected * 0.25f) << n;
    const b2Vec2 still = Pixel(std::int32_t(wall));
    EXPECT_FLOAT_EQ(still.x, 400);
    EXPECT_FLOAT_EQ(still.y, 100);
    // Without water the box would rest on the floor with its centre at y 395.
    EXPECT_LT(box->GetPosition().y * 10, 393) << "the water lifts the box";
}

TEST_F(ParticleTest, ARigidGroupTurnsAsOneBody) {
    Run("physics_world_gravity", {0, 0});
    Run("physics_particle_set_radius", {1});
    const double g = Box(500, 100, 20, 10, 0, 2, 90);
    const SParticleGroup* group = w->m_particles.Group(std::int32_t(g));
    ASSERT_NE(group, nullptr);
    const std::int32_t first = group->first, last = group->last - 1;
    const float span = (Pixel(last) - Pixel(first)).Length();
    Frames(60);
    EXPECT_NEAR(N("physics_particle_group_get_angle", {g}), 90, 2);
    EXPECT_NEAR(N("physics_particle_group_get_ang_vel", {g}), 90, 2);
    EXPECT_NEAR(N("physics_particle_group_get_x", {g}), 500, 2);
    EXPECT_NEAR(N("physics_particle_group_get_centre_y", {g}), 100, 2);
    EXPECT_NEAR((Pixel(last) - Pixel(first)).Length(), span, 0.1);
    EXPECT_GT(N("physics_particle_group_get_mass", {g}), 0);
    EXPECT_GT(N("physics_particle_group_get_inertia", {g}), 0);
}

// Each behaviour flag against plain water in the same small scene, without gravity (radius 1
// pixel, so touching particles are under 2 pixels apart and rest 1.5 apart).
TEST_F(ParticleTest, FlagsChangeHowParticlesMeet) {
    enum class EScene {
        kStretched,  // a 5 x 5 group with its corner particle pulled 3 pixels out: its distance back
        kSliding,    // two touching particles sliding past each other: speed left, of 1
        kSqueezed,   // two particles 1 pixel apart: their distance after
        kNear,       // two particles 1.8 pixels apart: their distance after
        kMixing,     // two touching particles, red and blue: the red left in the red one
        kTwoGroups,  // two groups 1.5 pixels apart: the closest distance across them after
        kPulled,     // two touching groups moving apart at 30 pixels a second: their gap after
        kJoined,     // the same two joined as they start: the width of all after
        kLine,       // a rigid line of the flags and a row of water meeting it at a diameter a
                     // step each: the water that got through
        kColumn,     // a column 7 wide and 40 rows deep standing in a narrow box under gravity:
                     // its height over its lattice height after 2.5 seconds
        kHeap,       // the same column on an open floor: its width after 40 steps (9 at the start)
    };
    struct SCase {
        const char* name;
        double flags, groupFlags;
        EScene scene;
        double low, high;  // the measure afterwards
    };
    const SCase cases[] = {
        {"spring", 8, 0, EScene::kStretched, 1.0, 2.5},
        {"elastic", 16, 0, EScene::kStretched, 1.0, 2.5},
        {"water stays stretched", 0, 0, EScene::kStretched, 4.4, 4.6},
        {"viscous", 32, 0, EScene::kSliding, 0, 0.5},
        {"water slides on", 0, 0, EScene::kSliding, 0.9, 1.01},
        {"powder", 64, 0, EScene::kSqueezed, 1.6, 3},
        {"water rests at the lattice step", 0, 0, EScene::kSqueezed, 1.45, 1.55},
        {"tensile", 128, 0, EScene::kNear, 1.4, 1.7},
        {"water stays apart", 0, 0, EScene::kNear, 1.79, 1.81},
        {"colour mixing", 256, 0, EScene::kMixing, 0, 200},
        {"water keeps its colour", 0, 0, EScene::kMixing, 255, 255},
        {"solid groups", 0, 1, EScene::kTwoGroups, 1.9, 2.1},
        {"plain groups", 0, 0, EScene::kTwoGroups, 1.45, 1.55},
        {"repulsive groups", 8192, 0, EScene::kTwoGroups, 1.95, 3},
        {"reactive springs bond", 8 | 4096, 0, EScene::kPulled, 0, 3},
        {"springs of two groups part", 8, 0, EScene::kPulled, 20, 40},
        {"reactive elastic bond", 16 | 4096, 0, EScene::kPulled, 0, 3},
        {"elastic groups part", 16, 0, EScene::kPulled, 20, 40},
        {"joined springs link across the seam", 8, 0, EScene::kJoined, 8, 17},
        {"barrier line", 1024, 2, EScene::kLine, 0, 0},
        {"a line of water is passed", 0, 2, EScene::kLine, 3, 21},
        // Water carries its depth too (see ADeepPoolKeepsItsHeight): the column shows that
        // static pressure holds without the depth lift it does not take.
        {"static pressure stands", 2048, 0, EScene::kColumn, 0.93, 1.07},
        {"water stands as well", 0, 0, EScene::kColumn, 0.93, 1.07},
        // Out of the box both slump as liquids (water takes no depth lift with an open side),
        // static pressure a little faster, pushing with its relaxed pressure as well.
        {"static pressure slumps", 2048, 0, EScene::kHeap, 32, 50},
        {"water slumps as a liquid", 0, 0, EScene::kHeap, 24, 31},
        // Listener and filter flags choose which library callbacks exist; none reaches a game.
        {"destruction listener", 512, 0, EScene::kSqueezed, 1.45, 1.55},
        {"contact listeners and filters", 16384 | 32768 | 65536 | 131072, 0, EScene::kSqueezed, 1.45, 1.55},
    };
    Run("physics_world_gravity", {0, 0});
    Run("physics_particle_set_radius", {1});
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        Run("physics_particle_delete_region_box", {0, 0, 1000, 1000});
        Frames(1);
        ASSERT_EQ(N("physics_particle_count"), 0);
        double measure = 0;
        auto create = [&](double x, double vy, double colour) {
            return std::int32_t(N("physics_particle_create", {c.flags, x, 0, 0, vy, colour, 1, 0}));
        };
        switch (c.scene) {
            case EScene::kStretched: {
                const double g = Box(0, 0, 3, 3, c.flags);
                const SParticleGroup* group = w->m_particles.Group(std::int32_t(g));
                ASSERT_TRUE(group && group->Count() == 25);
                w->m_particles.m_position[std::size_t(group->first)].x -= 0.3f;
                Frames(60);
                measure = (Pixel(group->first + 1) - Pixel(group->first)).Length();
                Run("physics_particle_group_delete", {g});
                break;
            }
            case EScene::kSliding: {
                const std::int32_t a = create(0, 0, 0), b = create(1.5, 3, 0);
                Frames(10);
                measure = (w->m_particles.m_velocity[std::size_t(b)] - w->m_particles.m_velocity[std::size_t(a)]).Length() / 0.3;
                break;
            }
            case EScene::kSqueezed:
            case EScene::kNear: {
                const std::int32_t a = create(0, 0, 0), b = create(c.scene == EScene::kNear ? 1.8 : 1, 0, 0);
                Frames(30);
                measure = (Pixel(b) - Pixel(a)).Length();
                break;
            }
            case EScene::kMixing: {
                const std::int32_t a = create(0, 0, 0x0000FF);
                create(1.5, 0, 0xFF0000);
                Frames(10);
                measure = w->m_particles.m_colour[std::size_t(a)].r;
                break;
            }
            case EScene::kJoined:
            case EScene::kPulled: {
                const double ga = MovingBox(0, 0, 3, 3, c.flags, c.groupFlags, -30, 0);
                const double gb = MovingBox(7.5, 0, 3, 3, c.flags, c.groupFlags, 30, 0);
                if (c.scene == EScene::kJoined) {
                    Run("physics_particle_group_join", {ga, gb});
                    Frames(30);
                    float left = 1e9f, right = -1e9f;
                    for (const b2Vec2& p : Positions()) left = std::min(left, p.x), right = std::max(right, p.x);
                    measure = right - left;
                    Run("physics_particle_group_delete", {ga});
                    break;
                }
                Frames(30);
                const auto a = Positions(ga), b = Positions(gb);
                ASSERT_TRUE(!a.empty() && !b.empty());
                float right = -1e9f, left = 1e9f;
                for (const b2Vec2& p : a) right = std::max(right, p.x);
                for (const b2Vec2& p : b) left = std::min(left, p.x);
                measure = left - right;
                Run("physics_particle_group_delete", {ga});
                Run("physics_particle_group_delete", {gb});
                break;
            }
            case EScene::kLine: {
                // A diameter a step is 2 pixels (radius 1): the two are 3 pixels apart and close
                // 4 pixels in the first step, with no contact before it.
                const double wall = MovingBox(-1.5, 0, 0.1, 15, c.flags, c.groupFlags, 120, 0);
                const double row = MovingBox(1.5, 0, 0.1, 15, 0, 0, -120, 0);
                const auto start = Positions(row);
                ASSERT_GT(start.size(), 10u);
                Frames(4);
                const auto lineNow = Positions(wall), rowNow = Positions(row);
                float lineX = 0;
                for (const b2Vec2& p : lineNow) lineX += p.x / float(lineNow.size());
                for (const b2Vec2& p : rowNow) measure += p.x < lineX ? 1 : 0;
                Run("physics_particle_group_delete", {wall});
                Run("physics_particle_group_delete", {row});
                break;
            }
            case EScene::kColumn:
            case EScene::kHeap: {
                Run("physics_world_gravity", {0, 10});
                // A floor at y 400; for the column, walls 11 pixels apart.
                std::vector<b2Body*> bodies = {StaticBox(0, 410, 100, 10)};
                if (c.scene == EScene::kColumn) {
                    bodies.push_back(StaticBox(-15.5, 300, 10, 120));
                    bodies.push_back(StaticBox(15.5, 300, 10, 120));
                }
                const double g = Box(0, 400 - 1 - 29.25, 4.5, 29.25, c.flags);
                if (c.scene == EScene::kColumn) {
                    Frames(150);
                    measure = PoolHeight(40);
                } else {
                    // The 2nd to the 98th percentile: a drop thrown aside does not count.
                    Frames(40);
                    std::vector<float> xs;
                    for (const b2Vec2& p : Positions(g)) xs.push_back(p.x);
                    std::sort(xs.begin(), xs.end());
                    measure = xs[xs.size() - 1 - xs.size() / 50] - xs[xs.size() / 50];
                }
                Run("physics_particle_group_delete", {g});
                for (b2Body* b : bodies) w->Library()->DestroyBody(b);
                Run("physics_world_gravity", {0, 0});
                break;
            }
            case EScene::kTwoGroups: {
                const double ga = Box(0, 0, 3, 3, c.flags, c.groupFlags), gb = Box(7.5, 0, 3, 3, c.flags, c.groupFlags);
                auto closest = [&] {
                    float d = 1e9f;
                    const auto b = Positions(gb);
                    for (const b2Vec2& p : Positions(ga)) {
                        for (const b2Vec2& q : b) d = std::min(d, (q - p).Length());
                    }
                    return d;
                };
                ASSERT_NEAR(closest(), 1.5, 0.01);
                Frames(30);
                measure = closest();
                Run("physics_particle_group_delete", {ga});
                Run("physics_particle_group_delete", {gb});
                break;
            }
        }
        EXPECT_GE(measure, c.low);
        EXPECT_LE(measure, c.high);
    }
}

// A pool 100 rows deep poured into a narrow container stands within 5% of its lattice height
// once settled, and none of it is thrown out on landing.
TEST_F(ParticleTest, ADeepPoolKeepsItsHeight) {
    Run("physics_particle_set_radius", {1});
    // Floor at y 400, walls 29 pixels apart (19 lattice columns and a radius each side), 240 high.
    StaticBox(0, 410, 40, 10);
    StaticBox(-24.5f, 280, 10, 120);
    StaticBox(24.5f, 280, 10, 120);
    // 19 columns of 100 rows, dropped from 10.5 pixels up.
    const double g = Box(0, 400 - 1 - 10.5 - 74.25, 13.55, 74.3);
    ASSERT_EQ(N("physics_particle_group_count", {g}), 1900);
    Frames(900);
    EXPECT_NEAR(PoolHeight(100), 1.0, 0.05);
    for (const b2Vec2& p : Positions()) {
        ASSERT_TRUE(std::fabs(p.x) < 14.5f && p.y < 400 && p.y > 160) << p.x << ", " << p.y;
    }
}

// An elastic rod pushed in its middle by a body bends there (the ends lag) and springs back
// once the body has gone.
TEST_F(ParticleTest, AnElasticRodBentByABodySpringsBack) {
    Run("physics_world_gravity", {0, 0});
    Run("physics_particle_set_radius", {1});
    const double rod = Box(0, 0, 15, 3, 16);  // 21 columns, 5 rows
    ASSERT_EQ(N("physics_particle_group_count", {rod}), 105);
    // The middle column's mean height against the ends', by the fill order (row by row).
    auto bend = [&] {
        const auto p = Positions(rod);
        auto column = [&](std::size_t c) {
            float y = 0;
            for (std::size_t r = 0; r < 5; ++r) y += p[21 * r + c].y / 5;
            return y;
        };
        return column(10) - 0.5f * (column(0) + column(20));
    };
    // A body below the middle rises at 60 pixels a second into the rod.
    b2Body* pusher = StaticBox(0, 12, 2, 3, b2_kinematicBody);
    pusher->SetLinearVelocity(b2Vec2(0, -6));
    Frames(12);
    const float bent = bend();
    EXPECT_LT(bent, -2) << "the middle is pushed up ahead of the ends";
    pusher->SetTransform(b2Vec2(100, 100), 0);
    pusher->SetLinearVelocity(b2Vec2(0, 0));
    // It swings back through straight and settles.
    float back = bent;
    for (int i = 0; i < 18; ++i) {
        Frames(10);
        back = std::max(back, bend());
    }
    EXPECT_GT(back, 1) << "bent by " << bent;
    EXPECT_LT(std::fabs(bend()), 0.5f * std::fabs(bent));
}

TEST_F(ParticleTest, TheGroupTableReusesSlotsAndJoinKeepsRangesContiguous) {
    Run("physics_world_gravity", {0, 0});
    EXPECT_EQ(Box(0, 0, 10, 10), 0);
    EXPECT_EQ(Box(100, 0, 10, 10), 1);
    EXPECT_EQ(Box(200, 0, 10, 10), 2);
    EXPECT_EQ(w->m_particles.TableLength(), 3);
    Run("physics_particle_group_delete", {0});
    EXPECT_EQ(N("physics_particle_group_count", {0}), 0);
    EXPECT_EQ(Box(300, 0, 10, 10), 0);
    // Slot 3 grows the table to 6.
    EXPECT_EQ(Box(400, 0, 10, 10), 3);
    EXPECT_EQ(w->m_particles.TableLength(), 6);
    Frames(1);
    const double c0 = N("physics_particle_group_count", {0}), c2 = N("physics_particle_group_count", {2});
    // Join 0 (made last but one) with 2: 2's range moves next to 0's.
    Run("physics_particle_group_join", {2, 0});
    EXPECT_EQ(N("physics_particle_group_count", {0}), 0);
    EXPECT_EQ(w->m_particles.Group(0), nullptr);
    EXPECT_EQ(N("physics_particle_group_count", {2}), c0 + c2);
    const SParticleGroup* joined = w->m_particles.Group(2);
    for (std::int32_t i = 0; i < w->m_particles.Count(); ++i) {
        EXPECT_EQ(w->m_particles.m_group[std::size_t(i)] == joined, i >= joined->first && i < joined->last) << i;
    }
    // Every group's range still holds exactly its own particles.
    for (std::int32_t id = 0; id < w->m_particles.TableLength(); ++id) {
        const SParticleGroup* g = w->m_particles.Group(id);
        if (!g) continue;
        for (std::int32_t i = g->first; i < g->last; ++i) EXPECT_EQ(w->m_particles.m_group[std::size_t(i)], g);
    }
    // A group emptied by a region delete is gone after the step: an empty slot everywhere.
    Run("physics_particle_delete_region_circle", {400, 0, 30});
    EXPECT_GT(N("physics_particle_group_count", {3}), 0);
    Frames(1);
    EXPECT_EQ(w->m_particles.Group(3), nullptr);
    EXPECT_EQ(N("physics_particle_group_count", {3}), 0);
    EXPECT_EQ(N("physics_particle_group_get_mass", {3}), 0);
    EXPECT_EQ(N("physics_particle_get_group_flags", {3}), 0);
    Run("physics_particle_group_join", {2, 3});
    Run("physics_particle_group_delete", {3});
    EXPECT_EQ(Box(500, 0, 10, 10), 0);
    EXPECT_EQ(Box(600, 0, 10, 10), 3);
}

TEST_F(ParticleTest, DeletedParticlesLeaveAtTheNextStep) {
    Run("physics_world_gravity", {0, 0});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(N("physics_particle_create", {0, 10.0 * i, 0, 0, 0, 0, 1, 7.0 + i}), i);
    Run("physics_particle_delete", {0});
    Run("physics_particle_delete", {99});
    EXPECT_EQ(N("physics_particle_count"), 3);
    Frames(1);
    EXPECT_EQ(N("physics_particle_count"), 2);
    EXPECT_EQ(w->m_particles.m_category[0], 8) << "indices shift down";
    // Setting the zombie flag deletes as well; category flags reach only their category.
    Run("physics_particle_set_category_flags", {9, 2});
    EXPECT_EQ(w->m_particles.m_flags[0], 0u);
    Frames(1);
    EXPECT_EQ(N("physics_particle_count"), 1);
    Run("physics_particle_set_category_flags", {0, 32});
    EXPECT_EQ(w->m_particles.m_flags[0], 32u);
    Run("physics_particle_set_flags", {0, 64});
    Run("physics_particle_set_flags", {5, 2});
    EXPECT_EQ(w->m_particles.m_flags[0], 64u);
}

TEST_F(ParticleTest, RegionDeletes) {
    Run("physics_world_gravity", {0, 0});
    auto grid = [&] {
        // A particle every 5 pixels over [-50, 50] on both axes.
        for (int y = -10; y <= 10; ++y) {
            for (int x = -10; x <= 10; ++x) Run("physics_particle_create", {0, 5.0 * x, 5.0 * y, 0, 0, 0, 1, 0});
        }
    };
    auto deletedAfterStep = [&](auto&& remove) {
        w->m_particles.DestroyAll();
        grid();
        const double before = N("physics_particle_count");
        remove();
        Frames(1);
        return before - N("physics_particle_count");
    };
    // Circle of 12 pixels: points with x² + y² <= 144 on the 5-pixel grid.
    EXPECT_EQ(deletedAfterStep([&] { Run("physics_particle_delete_region_circle", {0, 0, 12}); }), 21);
    EXPECT_EQ(deletedAfterStep([&] { Run("physics_particle_delete_region_box", {20, 20, 12, 7}); }), 5 * 3);
    struct SCase {
        std::vector<double> values;
        double deleted;
    };
    const SCase cases[] = {
        // 7 values: a triangle holding the points with x + y <= 40; the 7th value is ignored.
        {{-2, -2, 44, -2, -2, 44, 99}, 45},
        // 20 values: the first 8 points only, a square around [0, 20]² (points 9 and 10 far away).
        {{-2, -2, 10, -2, 22, -2, 22, 10, 22, 22, 10, 22, -2, 22, -2, 10, -50, -50, 50, -50}, 25},
        // Fewer than 3 points: the fallback box of half extents 1 library unit, 10 pixels.
        {{30}, 25},
        {{30, 30}, 25},
        {{30, 30, 40}, 25},
        {{30, 30, 40, 40}, 25},
        {{30, 30, 40, 40, 50}, 25},
    };
    for (const SCase& c : cases) {
        CDS_List* list = new CDS_List;
        const std::int32_t handle = DS_AddList(list);
        for (double v : c.values) {
            RValue value = RValue_Number(v);
            list->Add(&value);
        }
        EXPECT_EQ(deletedAfterStep([&] { Run("physics_particle_delete_region_poly", {double(handle)}); }), c.deleted)
            << c.values.size() << " values";
        DS_DestroyList(handle);
    }
    EXPECT_EQ(ErrorOf(Call("physics_particle_delete_region_poly", {Num(12345)})), "Data structure with index does not exist.");
}

TEST_F(ParticleTest, DataReadsWriteTheChosenFieldsAndKeepThePosition) {
    Run("physics_world_gravity", {0, 0});
    EXPECT_EQ(N("physics_particle_create", {3, 10, 20, 30, 40, 0x332211, 1.5, -5}), 0);
    EXPECT_EQ(w->m_particles.m_colour[0].a, 126) << "382 in the low 8 bits";
    Run("physics_particle_set_radius", {1});
    const double g = Box(200, 200, 5, 5, 0, 0);
    const std::int32_t n = w->m_particles.Count();
    const int buffer = BufferManager_Create(1, buffer_grow, 1);
    IBuffer* b = BufferManager_Get(buffer);
    b->Seek(buffer_seek_start, 4);
    Run("physics_particle_get_data", {double(buffer), 0x1F});
    EXPECT_EQ(b->Position(), 4);
    EXPECT_EQ(b->UsedSize(), 4 + 28 * n);
    struct SRecord {
        std::uint32_t flags;
        float x, y, vx, vy;
        std::uint32_t colour;
        std::int32_t category;
    };
    static_assert(sizeof(SRecord) == 28);
    SRecord r;
    std::memcpy(&r, b->Data() + 4, 28);
    EXPECT_EQ(r.flags, 3u);
    EXPECT_FLOAT_EQ(r.x, 10);
    EXPECT_FLOAT_EQ(r.y, 20);
    EXPECT_FLOAT_EQ(r.vx, 30);
    EXPECT_FLOAT_EQ(r.vy, 40);
    EXPECT_EQ(r.colour, 0x7E112233u) << "alpha, red, green, blue";
    EXPECT_EQ(r.category, -5);
    // One particle, and a group's range.
    Run("physics_particle_get_data_particle", {double(n - 1), double(buffer), 0x2});
    float xy[2];
    std::memcpy(xy, b->Data() + 4, 8);
    EXPECT_NEAR(xy[0], Pixel(n - 1).x, 1e-3);
    Run("physics_particle_group_get_data", {g, double(buffer), 0x10});
    EXPECT_EQ(b->UsedSize(), 4 + 28 * n) << "4 bytes for each of the group's particles fit";
    const double before = b->UsedSize();
    Run("physics_particle_get_data_particle", {double(n), double(buffer), 0x1F});
    Run("physics_particle_group_get_data", {g + 1, double(buffer), 0x1F});
    EXPECT_EQ(b->UsedSize(), before);
    EXPECT_EQ(ErrorOf(Call("physics_particle_get_data_particle", {Num(0), Num(777)})), "Illegal Buffer Index");
    EXPECT_EQ(ErrorOf(Call("physics_particle_get_data", {Num(777), Num(1)})), "Illegal Buffer Index");
    BufferManager_Delete(buffer);
}

TEST_F(ParticleTest, ScriptNumbersAreCheckedBeforeTheSolver) {
    const double inf = INFINITY;
    EXPECT_EQ(N("physics_particle_create", {0, inf, 0, 0, 0, 0, 1, 0}), -1);
    EXPECT_EQ(N("physics_particle_create", {0, 0, 0, NAN, 0, 0, 1, 0}), -1);
    Run("physics_particle_group_begin", {0, 0, 0, 0, NAN, 0, 0, 0, 0, 1, 1, 0});
    Run("physics_particle_group_circle", {10});
    EXPECT_EQ(N("physics_particle_group_end"), -1);
    Run("physics_particle_set_radius", {0});
    Run("physics_particle_set_radius", {-3});
    EXPECT_DOUBLE_EQ(N("physics_particle_get_radius"), 10) << "one library unit";
    // A group bigger than the cap is refused before its lattice is walked.
    Run("physics_particle_set_radius", {0.01});
    EXPECT_EQ(Box(0, 0, 1e6, 1e6), -1);
    Run("physics_particle_set_radius", {1});
    // A maximum below the live count keeps every live particle and refuses new ones.
    EXPECT_GE(Box(0, 0, 10, 10), 0);
    const double live = N("physics_particle_count");
    Run("physics_particle_set_max_count", {5});
    EXPECT_EQ(N("physics_particle_get_max_count"), 5);
    Frames(1);
    EXPECT_EQ(N("physics_particle_count"), live);
    EXPECT_EQ(N("physics_particle_create", {0, 0, 0, 0, 0, 0, 1, 0}), -1);
    Run("physics_particle_set_max_count", {0});
    EXPECT_EQ(N("physics_particle_create", {0, 0, 0, 0, 0, 0, 1, 0}), live);
    // Group shapes: a box half extent of 0 is 1 pixel; a point added to a circle is ignored;
    // a polygon of two points is the box of half extents 1 library unit.
    Run("physics_particle_group_begin", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0});
    Run("physics_particle_group_box", {0, 5});
    EXPECT_FLOAT_EQ(w->m_particles.m_groupDef.polygon.m_vertices[2].x, 0.1f);
    Run("physics_particle_group_circle", {-4});
    Run("physics_particle_group_add_point", {1, 1});
    EXPECT_FLOAT_EQ(w->m_particles.m_groupDef.circle.m_radius, 0.4f);
    Run("physics_particle_group_polygon");
    for (int i = 0; i < 9; ++i) Run("physics_particle_group_add_point", {double(i), 0});
    EXPECT_EQ(w->m_particles.m_groupDef.polygon.m_count, 8);
    Run("physics_particle_group_polygon");
    Run("physics_particle_group_add_point", {0, 0});
    Run("physics_particle_group_add_point", {5, 5});
    EXPECT_GE(N("physics_particle_group_end"), 0);
    EXPECT_FLOAT_EQ(w->m_particles.m_groupDef.polygon.m_vertices[2].x, 1.0f);
    EXPECT_EQ(w->m_particles.m_groupDef.polygon.m_count, 4);
}

TEST_F(ParticleTest, EveryBuiltinNeedsAWorld) {
    delete Run_Room->m_pPhysicsWorld;
    Run_Room->m_pPhysicsWorld = nullptr;
    const char* const rows[][2] = {
        {"physics_particle_create", "physics_particle_create()"},
        {"physics_particle_get_data", "physics_particle_data()"},
        {"physics_particle_draw", "physics_particles_draw()"},
        {"physics_particle_draw_ext", "physics_particles_draw()"},
        {"physics_particle_get_max_count", "physics_particle_max_count()"},
        {"physics_particle_get_gravity_scale", "physics_particle_gravity_scale()"},
        {"physics_particle_set_density", "physics_particle_set_density()"},
        {"physics_particle_group_get_ang_vel", "physics_particle_group_get_ang_vel()"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ErrorOf(Call(row[0])), std::string(row[1]) + " The current room does not have a physics world representation");
    }
}

TEST_F(ParticleTest, WorldTeardownWithGroupsJoinsAndZombies) {
    Run("physics_particle_set_radius", {1});
    for (int i = 0; i < 4; ++i) Box(30.0 * i, 0, 10, 10, i == 1 ? 8 : 0, i == 2 ? 2 : 0);
    Run("physics_particle_group_join", {0, 3});
    Run("physics_particle_delete", {0});
    Run("physics_particle_delete_region_box", {30, 0, 20, 20});
    Run("physics_particle_create", {0, 500, 0, 0, 0, 0, 1, 0});
    Frames(3);
    Run("physics_particle_group_delete", {2});
    EXPECT_EQ(w->m_particles.Group(1), nullptr) << "emptied by the region delete";
    delete Run_Room->m_pPhysicsWorld;
    Run_Room->m_pPhysicsWorld = nullptr;
}

// --- drawing -----------------------------------------------------------------------------------

class ParticleDrawTest : public ParticleTest {
protected:
    void SetUp() override {
        ParticleTest::SetUp();
        g_Recording.Clear();
        std::vector<std::uint8_t> pixels(64 * 16 * 4, 0xFF);
        page = Texture_CreateFromImageData(64, 16, pixels.data(), int(pixels.size()));
        for (int i = 0; i < 4; ++i) entries[i] = STexturePageEntry{std::int16_t(16 * i), 0, 16, 16, 2, 3, 8, 0, 16, 16, std::int16_t(page)};
        sprite = Sprite_AddEmpty();
        CSprite* s = Sprite_Data(sprite);
        s->m_width = s->m_height = 16;
        s->m_xOrigin = 8;
        s->m_yOrigin = 8;
        s->m_numFrames = 4;
        s->m_tpe = new STexturePageEntry*[4]{&entries[0], &entries[1], &entries[2], &entries[3]};
        Run("physics_world_gravity", {0, 0});
    }
    void TearDown() override {
        Sprite_ClearAll();
        Texture_FreeAll();
        ParticleTest::TearDown();
    }
    std::vector<SVertex24> Drawn(const std::string& program) {
        g_Recording.calls.clear();
        Eval(program);
        std::vector<SVertex24> out;
        for (const SRecordedDraw& d : drawtest::TakeDraws()) {
            const auto v = drawtest::Vertices<SVertex24>(d);
            out.insert(out.end(), v.begin(), v.end());
        }
        return out;
    }
    int page = -1;
    int sprite = -1;
    STexturePageEntry entries[4]{};
};

TEST_F(ParticleDrawTest, BatchesHoldWholeQuads) {
    for (int i = 0; i < 5000; ++i) w->m_particles.CreateParticle(0, b2Vec2(float(i % 100), float(i / 100)), b2Vec2(0, 0), {}, 0);
    const auto v = Drawn(Call("physics_particle_draw", Args({0, 0, double(sprite), 0})));
    EXPECT_EQ(v.size(), 30000u);
    std::vector<std::string> allocs;
    for (const std::string& line : g_Recording.calls) {
        if (line.rfind("AllocVerts", 0) == 0) allocs.push_back(line);
    }
    EXPECT_EQ(allocs, (std::vector<std::string>{"AllocVerts 4 24 16380", "AllocVerts 4 24 13620"}));
}

TEST_F(ParticleDrawTest, QuadsOfTheFrameAroundEachParticle) {
    Run("physics_particle_create", {0, 100, 50, 0, 0, 0x102030, 0.5, 0});
    // Frame -1 of four is frame 3; its entry is trimmed to 8 wide and a crop height of 0 is 1.
    auto v = Drawn(Call("physics_particle_draw", Args({0, 0, double(sprite), -1})));
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 100 + 2 - 8);
    EXPECT_FLOAT_EQ(v[0].y, 50 + 3 - 8);
    EXPECT_FLOAT_EQ(v[2].x, 100 + 2 - 8 + 8);
    EXPECT_FLOAT_EQ(v[2].y, 50 + 3 - 8 + 1);
    EXPECT_FLOAT_EQ(v[0].u, 48.0f / 64);
    EXPECT_FLOAT_EQ(v[2].u, 1.0f);
    EXPECT_EQ(v[0].colour, 0x7F102030u) << "alpha byte 127, then blue, green, red";
    // Ext: clamped alpha, scales, and no turn below 0.001 radians.
    v = Drawn(Call("physics_particle_draw_ext", Args({0, 0, double(sprite), 0, 2, 1, 0.05, 0xABCDEF, 1.5})));
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, 0xFFABCDEFu);
    EXPECT_FLOAT_EQ(v[0].x, 100 + (2 - 8) * 2);
    EXPECT_FLOAT_EQ(v[1].x, 100 + (2 - 8) * 2 + 16);
    EXPECT_FLOAT_EQ(v[1].y, v[0].y);
    v = Drawn(Call("physics_particle_draw_ext", Args({0, 0, double(sprite), 0, 1, 1, 90, 0, -0.5})));
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour >> 24, 0u);
    EXPECT_NEAR(v[0].x, 100 + (3 - 8), 1e-3) << "turned a quarter";
    EXPECT_TRUE(Drawn(Call("physics_particle_draw", Args({0, 0, 999, 0}))).empty());
}

TEST_F(ParticleDrawTest, TypeMasksAndCategoriesChooseParticles) {
    Run("physics_particle_create", {0, 0, 0, 0, 0, 0, 1, 1});
    Run("physics_particle_create", {4, 0, 0, 0, 0, 0, 1, 2});
    struct SCase {
        double mask, category;
        std::size_t quads;
    };
    const SCase cases[] = {{0, 0, 1}, {4, 0, 2}, {6, 0, 2}, {2, 0, 1}, {4, 2, 1}, {4, 1, 1}, {2, 2, 0}, {0, 3, 0}};
    for (const SCase& c : cases) {
        EXPECT_EQ(Drawn(Call("physics_particle_draw", Args({c.mask, c.category, double(sprite), 0}))).size(), c.quads * 6)
            << c.mask << " " << c.category;
    }
}

}  // namespace
