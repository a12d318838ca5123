// The physics group's registry and world builtins through assembled programs, and a room's
// world stepped frame by frame against a Box2D world stepped by hand with the same bodies.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../../library/library_test_support.h"
#include "test_game.h"
#include "vm_test_support.h"
#include "zarnith/objects/instance.h"
#include "zarnith/builtins/physics/physics_builtins.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/errors.h"

namespace {

using libtest::Call;
using libtest::Num;

// Supplies the room and instances that the world tests hang bodies on. SetUp runs the base fixture
// first and builds the TestWorld last, and TearDown undoes this in reverse. Most stepping tests
// put a CPhysicsWorld on the stack instead of in the room, so that world is gone before TearDown
// runs, while the instances live on until then.
class PhysicsTest : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The lookup gives a negative id for an unknown name, so the group is registered here just
        // when the registry does not hold it yet.
        if (Function_FindBuiltin("physics_world_create") < 0) PhysicsFunctions_Register();
        world = std::make_unique<TestWorld>();
        world->Type(0, "obj_box");
    }
    void TearDown() override {
        // Must come before world.reset(): the loop reads the instance pointers held by the
        // TestWorld, which the reset destroys.
        for (CInstance* i : world->instances) Physics_UnrootInstance(i);
        world.reset();
        LibraryTest::TearDown();
    }
    std::unique_ptr<TestWorld> world;
};

// The group has to occupy consecutive ids: row i of the table is expected at the id of row 0 plus
// i. A builtin slipped in halfway shifts all rows after it, so one change in the registration
// order shows up as a long run of failures from that name on.
TEST_F(PhysicsTest, RegistersTheGroupInOrderWithItsCounts) {
    struct SName {
        const char* name;
        int argc;
    };
    // The order of the rows is part of what is checked. A new builtin needs its row at the place
    // where it is registered, and the total below raised with it.
    const SName names[] = {
        {"physics_world_create", 1}, {"physics_world_gravity", 2}, {"physics_world_update_speed", 1},
        {"physics_world_update_iterations", 1}, {"physics_world_draw_debug", 1}, {"physics_pause_enable", 1},
        {"physics_fixture_create", 0}, {"physics_fixture_set_kinematic", 1}, {"physics_fixture_set_awake", 2},
        {"physics_fixture_set_density", 2}, {"physics_fixture_set_restitution", 2}, {"physics_fixture_set_friction", 2},
        {"physics_fixture_set_collision_group", 2}, {"physics_fixture_set_sensor", 2},
        {"physics_fixture_set_linear_damping", 2}, {"physics_fixture_set_angular_damping", 2},
        {"physics_fixture_set_circle_shape", 2}, {"physics_fixture_set_box_shape", 3},
        {"physics_fixture_set_edge_shape", 5}, {"physics_fixture_set_polygon_shape", 1},
        {"physics_fixture_set_chain_shape", 2}, {"physics_fixture_add_point", 3}, {"physics_fixture_bind", 2},
        {"physics_fixture_bind_ext", 4}, {"physics_fixture_delete", 1}, {"physics_apply_force", 4},
        {"physics_apply_impulse", 4}, {"physics_apply_angular_impulse", 1}, {"physics_apply_local_force", 4},
        {"physics_apply_local_impulse", 4}, {"physics_apply_torque", 1}, {"physics_mass_properties", 4},
        {"physics_draw_debug", 0}, {"physics_test_overlap", 4}, {"physics_remove_fixture", 2},
        {"physics_get_friction", 1}, {"physics_get_density", 1}, {"physics_get_restitution", 1},
        {"physics_set_friction", 2}, {"physics_set_density", 2}, {"physics_set_restitution", 2},
        {"physics_joint_distance_create", 7}, {"physics_joint_rope_create", 8}, {"physics_joint_revolute_create", 11},
        {"physics_joint_prismatic_create", 13}, {"physics_joint_pulley_create", 12}, {"physics_joint_wheel_create", 12},
        {"physics_joint_gear_create", 5}, {"physics_joint_weld_create", 8}, {"physics_joint_friction_create", 7},
        {"physics_joint_enable_motor", 2}, {"physics_joint_get_value", 2}, {"physics_joint_set_value", 3},
        {"physics_joint_delete", 1}, {"physics_particle_create", 8}, {"physics_particle_delete", 1},
        {"physics_particle_delete_region_circle", 3}, {"physics_particle_delete_region_box", 4},
        {"physics_particle_delete_region_poly", 1}, {"physics_particle_set_flags", 2},
        {"physics_particle_set_category_flags", 2}, {"physics_particle_draw", 4}, {"physics_particle_draw_ext", 9},
        {"physics_particle_count", 0}, {"physics_particle_get_data", 2}, {"physics_particle_get_data_particle", 2},
        {"physics_particle_group_begin", 12}, {"physics_particle_group_circle", 2}, {"physics_particle_group_box", 3},
        {"physics_particle_group_polygon", 1}, {"physics_particle_group_add_point", 3},
        {"physics_particle_group_end", 0}, {"physics_particle_group_join", 2}, {"physics_particle_group_delete", 1},
        {"physics_particle_group_count", 1}, {"physics_particle_group_get_data", 3},
        {"physics_particle_group_get_mass", 1}, {"physics_particle_group_get_inertia", 1},
        {"physics_particle_group_get_centre_x", 1}, {"physics_particle_group_get_centre_y", 1},
        {"physics_particle_group_get_vel_x", 1}, {"physics_particle_group_get_vel_y", 1},
        {"physics_particle_group_get_ang_vel", 1}, {"physics_particle_group_get_x", 1},
        {"physics_particle_group_get_y", 1}, {"physics_particle_group_get_angle", 1},
        {"physics_particle_set_group_flags", 2}, {"physics_particle_get_group_flags", 1},
        {"physics_particle_get_max_count", 0}, {"physics_particle_get_radius", 0},
        {"physics_particle_get_density", 0}, {"physics_particle_get_damping", 0},
        {"physics_particle_get_gravity_scale", 0}, {"physics_particle_set_max_count", 1},
        {"physics_particle_set_radius", 1}, {"physics_particle_set_density", 1}, {"physics_particle_set_damping", 1},
        {"physics_particle_set_gravity_scale", 1},
    };
    // Catches a row lost from the table itself, which the loop could not notice if it was the last
    // one.
    ASSERT_EQ(std::size(names), 98u);
    const int first = Function_FindBuiltin(names[0].name);
    // Stops the test here, because with a negative first id the sums below would name unrelated
    // entries or none.
    ASSERT_GE(first, 0);
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(Function_FindBuiltin(names[i].name), first + int(i)) << names[i].name;
        EXPECT_EQ(Function_GetArgCount(first + int(i)), names[i].argc) << names[i].name;
    }
    // The fixture's room starts without a physics world, so even a builtin that takes no arguments
    // raises. Its message starts with the builtin's name, unlike that of physics_world_gravity in
    // a later test.
    EXPECT_EQ(ErrorOf(Call("physics_particle_count")),
              "physics_particle_count() The current room does not have a physics world representation");
}

// In layer mode the world steps at the game speed truncated to a whole number; a speed no 32-bit
// integer holds takes the nearest one, and one that is not a number gives no steps.
TEST_F(PhysicsTest, FrameRateIsTheGameSpeedAsAWholeNumber) {
    // Both settings are globals that outlive the test, so they are saved here and put back at the
    // end.
    const bool layerMode = g_InstanceSettings.layerMode;
    const float gameSpeed = g_PhysicsSettings.gameSpeed;
    // Truncation goes towards zero, so -3.5 gives -3 and not -4. The lowest integer is written as
    // -2147483647 - 1 because 2147483648 does not fit a 32-bit int before the minus sign is
    // applied.
    const struct {
        float speed;
        std::int32_t rate;
    } cases[] = {{59.9f, 59}, {-3.5f, -3}, {3.6e12f, 2147483647}, {-1e30f, -2147483647 - 1},
                 {INFINITY, 2147483647}, {NAN, 0}};
    g_InstanceSettings.layerMode = true;
    for (const auto& c : cases) {
        g_PhysicsSettings.gameSpeed = c.speed;
        // The argument 30 equals none of the expected rates, so a result taken from it instead of
        // the game speed would fail in each row.
        EXPECT_EQ(Physics_FrameRate(30), c.rate) << c.speed;
    }
    g_InstanceSettings.layerMode = false;
    // Outside layer mode the argument comes back unchanged. The game speed is still the NAN of the
    // last row, so this also shows that it has no influence here.
    EXPECT_EQ(Physics_FrameRate(30), 30);
    g_InstanceSettings.layerMode = layerMode;
    g_PhysicsSettings.gameSpeed = gameSpeed;
}

// Covers two situations, a room without a world and no room at all, first with errors raised
// normally and then with errors muted, where the builtin goes on running after the raise and has
// to return by itself.
TEST_F(PhysicsTest, WorldBuiltinsNeedARoomWithAWorld) {
    EXPECT_EQ(ErrorOf(Call("physics_world_gravity", {Num(0), Num(1)})),
              "The current room does not have a physics world representation");
    EXPECT_EQ(ErrorOf(Call("physics_world_update_speed", {Num(60)})),
              "The current room does not have a physics world representation");
    EXPECT_EQ(ErrorOf(Call("physics_pause_enable", {Num(1)})),
              "physics_pause_enable() The current room does not have a physics world representation");
    // The pointer is kept because the cases with and without a room alternate below, and TearDown
    // expects the room to be current again.
    CRoom* room = Run_Room;
    Run_Room = nullptr;
    EXPECT_EQ(ErrorOf(Call("physics_world_create", {Num(0.1)})), "No room is available to create a physics world for");
    EXPECT_EQ(ErrorOf(Call("physics_world_gravity", {Num(0), Num(1)})), "No room is available to create a physics world for");
    Run_Room = room;
    // Muted errors (a debugger's watch) return from the raise: the builtin must stop there.
    const SErrorState errors = g_ErrorState;
    g_ErrorState.muted = true;
    // The first pass has a room without a world, the second no room. The cast gives both list
    // entries the same type, without which the loop's list could not be deduced.
    for (CRoom* current : {room, static_cast<CRoom*>(nullptr)}) {
        Run_Room = current;
        for (const char* name : {"physics_world_gravity", "physics_world_update_speed", "physics_world_update_iterations",
                                 "physics_pause_enable", "physics_world_create"}) {
            // With a room present this builtin would succeed: no error would be flagged, and the
            // room would gain a world, which the later rows need it not to have.
            if (current && std::string(name) == "physics_world_create") continue;
            // Cleared before each call, since a flag left by the previous builtin would let the
            // check below pass without any raise.
            g_ErrorState.occurred = false;
            Eval(Call(name, {Num(1), Num(1)}));
            EXPECT_TRUE(g_ErrorState.occurred) << name;
        }
    }
    // A result is set before any check: what a muted raise leaves.
    Run_Room = room;
    // The value left behind differs by builtin: most leave -1, but physics_set_density and
    // physics_test_overlap leave 0. The rows use ids such as 987654 and -1 that belong to nothing
    // in this test.
    const struct {
        const char* name;
        std::vector<std::string> args;
        double result;
    } results[] = {
        {"physics_joint_get_value", {Num(987654), Num(0)}, -1},
        {"physics_joint_distance_create", {Num(987654), Num(987654), Num(0), Num(0), Num(0), Num(0), Num(0)}, -1},
        {"physics_get_density", {Num(0)}, -1},
        {"physics_set_density", {Num(0), Num(1)}, 0},
        {"physics_test_overlap", {Num(0), Num(0), Num(0), Num(-1)}, 0},
        {"physics_remove_fixture", {Num(-1), Num(0)}, -1},
        {"physics_fixture_bind", {Num(987654), Num(-1)}, -1},
        {"physics_particle_count", {}, -1},
    };
    for (const auto& r : results) {
        g_ErrorState.occurred = false;
        // The result and the flag are both needed: the number alone would not show whether the
        // builtin got as far as raising.
        EXPECT_EQ(NumberOf(Call(r.name, r.args)), r.result) << r.name;
        EXPECT_TRUE(g_ErrorState.occurred) << r.name;
    }
    // Puts back the muted flag and the occurred flag together. Left muted, raises in later tests
    // would return instead of stopping the program.
    g_ErrorState = errors;
    Run_Room = room;
}

TEST_F(PhysicsTest, CreatingAWorldTwiceChangesOnlyScaleAndSpeed) {
    // Set before the world is created, because creation takes the world's update speed from the
    // room's speed: 60 here, and 30 at the second call below.
    Run_Room->m_speed = 60;
    Eval(Call("physics_world_create", {Num(0.1)}));
    // Kept so that the second call can be shown to reuse this same object instead of replacing it.
    CPhysicsWorld* w = Run_Room->m_pPhysicsWorld;
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->m_scale, 0.1f);
    EXPECT_EQ(w->m_updateSpeed, 60);
    Eval(Call("physics_world_gravity", {Num(1), Num(2)}));
    Eval(Call("physics_world_update_iterations", {Num(4)}));
    Eval(Call("physics_pause_enable", {Num(1)}));
    // Changed between the two calls so that a speed taken over from the room can be told from one
    // left as it was.
    Run_Room->m_speed = 30;
    Eval(Call("physics_world_create", {Num(0.5)}));
    EXPECT_EQ(Run_Room->m_pPhysicsWorld, w);
    EXPECT_FLOAT_EQ(w->m_scale, 0.5f);
    EXPECT_EQ(w->m_updateSpeed, 30);
    EXPECT_EQ(w->m_iterations, 4);
    EXPECT_TRUE(w->m_paused);
    EXPECT_FLOAT_EQ(w->Library()->GetGravity().y, 2.0f);
    // A room copy takes speed, iterations, scale and gravity, not the pause.
    CPhysicsWorld copy(*w);
    EXPECT_EQ(copy.m_iterations, 4);
    EXPECT_FALSE(copy.m_paused);
    // The copy has a Box2D world of its own, reached through Library(), so the gravity must be
    // carried over to it explicitly.
    EXPECT_FLOAT_EQ(copy.Library()->GetGravity().x, 1.0f);
}

// A static ground and a dynamic box, on a world and on an instance each.
b2Body* AddBodies(b2World* w, CInstance* ground, CInstance* box) {
    // One definition serves both bodies. The ground uses its default type, which is static, and
    // the box then overwrites type, position, angle and user data. The order of creation matters
    // too, since the solver's results depend on it and two worlds are compared exactly.
    b2BodyDef def;
    // Positions are in Box2D units. With y growing downwards and a half height of 1, the ground's
    // upper face lies at 48 - 1 = 47, and it spans x from 0 to 64.
    def.position.Set(32, 48);
    def.userData.pointer = reinterpret_cast<uintptr_t>(ground);
    b2PolygonShape shape;
    shape.SetAsBox(32, 1);
    w->CreateBody(&def)->CreateFixture(&shape, 0);
    def.type = b2_dynamicBody;
    def.position.Set(30, 40);
    // The tilt makes the box turn when it lands on a corner, so the angle is put to the test as
    // well as the position.
    def.angle = 0.3f;
    def.userData.pointer = reinterpret_cast<uintptr_t>(box);
    b2Body* body = w->CreateBody(&def);
    // The shape can be changed and used again because CreateFixture keeps its own clone, so the
    // ground stays 64 wide.
    shape.SetAsBox(1, 1);
    body->CreateFixture(&shape, 1);
    return body;
}

// Runs the same scene twice, once through CPhysicsWorld::Update and once through plain
// b2World::Step calls, and expects the same bits in the body and the converted values in the
// instance.
TEST_F(PhysicsTest, FramesStepLikeBox2DWithSubSteps) {
    struct SCase {
        int updateSpeed, roomSpeed;
        std::vector<float> steps;  // the steps of one frame, seconds
    };
    // A frame lasts updateSpeed / roomSpeed steps of 1/60 second. At room speed 40 that is 1.5, so
    // one full step and one half step; at 120 it is 0.5, a single half step.
    const SCase cases[] = {
        {60, 60, {1 / 60.0f}},
        {60, 30, {1 / 60.0f, 1 / 60.0f}},
        {60, 40, {1 / 60.0f, 0.5f / 60.0f}},
        {60, 120, {0.5f / 60.0f}},
    };
    for (const SCase& c : cases) {
        CPhysicsWorld w(0.1f, c.updateSpeed);
        w.SetGravity(0, 10);
        // The index of the case makes the ids differ: case 0 uses 100001 and 100002, case 3 uses
        // 100007 and 100008. The instances of earlier cases stay in the TestWorld until TearDown.
        CInstance* ground = world->Make(0, 100001 + 2 * int(&c - cases));
        CInstance* box = world->Make(0, 100002 + 2 * int(&c - cases));
        b2Body* body = AddBodies(w.Library(), ground, box);
        // Ties the instance to its body with no offset. It is not deleted here; the world detaches
        // it from the instance when it is destroyed at the end of the case.
        box->m_pPhysicsObject = new CPhysicsObject(&w, body, 0, 0, -1);
        b2World reference(b2Vec2(0, 10));
        // No instances are attached here, and Box2D itself does not read the user data, so null is
        // enough.
        b2Body* expected = AddBodies(&reference, nullptr, nullptr);
        for (int frame = 0; frame < 90; ++frame) {
            w.Update(c.roomSpeed, false, Run_Room->m_pActiveFirst);
            // The 10 velocity and 10 position iterations must equal what a new CPhysicsWorld uses,
            // or the exact comparison below would drift apart after the first contact.
            for (float dt : c.steps) reference.Step(dt, 10, 10);
        }
        // Compared without tolerance on purpose: the same float operations on the same input give
        // the same bits, so any difference means a step of another length, count or order.
        EXPECT_EQ(body->GetPosition().x, expected->GetPosition().x) << c.roomSpeed;
        EXPECT_EQ(body->GetPosition().y, expected->GetPosition().y) << c.roomSpeed;
        // Dividing by the scale turns world units into room units: a body at y 46 puts the
        // instance at 460.
        EXPECT_FLOAT_EQ(box->i_x, expected->GetPosition().x / 0.1f) << c.roomSpeed;
        EXPECT_FLOAT_EQ(box->i_y, expected->GetPosition().y / 0.1f) << c.roomSpeed;
        // The sign flips and radians become degrees, so a body angle of 0.3 shows as about -17.19.
        EXPECT_NEAR(box->i_imageangle, -expected->GetAngle() * 180.0f / 3.14159265f, 1e-3) << c.roomSpeed;
        // Fallen, and not through the ground.
        EXPECT_GT(body->GetPosition().y, 40.0f);
        // 47 is the ground's upper face, so the centre of a box resting on it stays above that
        // line.
        EXPECT_LT(body->GetPosition().y, 47.0f);
    }
}

TEST_F(PhysicsTest, PauseStopsStepsAndRoomSpeedZeroDoesNothing) {
    // No gravity is set in this test, yet the last check expects the box to sink, so it relies on
    // a new world having a downward pull.
    CPhysicsWorld w(0.1f, 60);
    CInstance* ground = world->Make(0, 100001);
    CInstance* box = world->Make(0, 100002);
    b2Body* body = AddBodies(w.Library(), ground, box);
    box->m_pPhysicsObject = new CPhysicsObject(&w, body, 0, 0, -1);
    // A copy by value is essential: GetPosition returns a reference into the body, which would
    // move along and make each comparison below one of a value with itself.
    const b2Vec2 start = body->GetPosition();
    w.Update(0, false, Run_Room->m_pActiveFirst);
    EXPECT_EQ(body->GetPosition().y, start.y);
    w.m_paused = true;
    w.Update(60, false, Run_Room->m_pActiveFirst);
    EXPECT_EQ(body->GetPosition().y, start.y);
    w.m_paused = false;
    // The same call that did nothing while paused now moves the box, which shows that the pause
    // was what held it.
    w.Update(60, false, Run_Room->m_pActiveFirst);
    EXPECT_GT(body->GetPosition().y, start.y);
}

// The body at (5, 6) stands at (50, 60) in room units. Its quarter turn carries the offset (10, 0)
// round to (0, 10), so the instance is expected at (50, 70), with the image angle at -90.
TEST_F(PhysicsTest, ABodyOffsetTurnsWithTheBody) {
    CPhysicsWorld w(0.1f, 60);
    // Without gravity, and with the definition's default static type, the step leaves the pose as
    // set, so the numbers below can be worked out by hand.
    w.SetGravity(0, 0);
    CInstance* i = world->Make(0, 100001);
    b2BodyDef def;
    def.position.Set(5, 6);
    def.angle = 3.14159265f / 2;
    def.userData.pointer = reinterpret_cast<uintptr_t>(i);
    b2Body* body = w.Library()->CreateBody(&def);
    i->m_pPhysicsObject = new CPhysicsObject(&w, body, 10, 0, -1);
    // One frame is needed because the instance receives the body's pose during Update, not when
    // the record is made.
    w.Update(60, false, Run_Room->m_pActiveFirst);
    EXPECT_NEAR(i->i_x, 50, 1e-3);
    EXPECT_NEAR(i->i_y, 70, 1e-3);
    EXPECT_NEAR(i->i_imageangle, -90, 1e-3);
}

TEST_F(PhysicsTest, DestroyingAWorldDetachesEveryRecord) {
    // Both instances belong to the fixture and so outlive the inner scope, which lets the box be
    // examined after the world has been destroyed.
    CInstance* ground = world->Make(0, 100001);
    CInstance* box = world->Make(0, 100002);
    {
        CPhysicsWorld w(0.1f, 60);
        b2Body* body = AddBodies(w.Library(), ground, box);
        box->m_pPhysicsObject = new CPhysicsObject(&w, body, 0, 0, -1);
        // Solid contacts are recorded at every sub-step of a frame, then delivered and popped.
        for (int frame = 0; frame < 60; ++frame) w.Update(60, false, Run_Room->m_pActiveFirst);
        // Zero after a frame means that nothing recorded in its sub-steps is left over for the
        // next one.
        EXPECT_EQ(w.ContactCount(), 0);
    }
    EXPECT_EQ(box->m_pPhysicsObject, nullptr);
}

// At room speed 60 this update speed asks for more than 33 million steps in a single frame. The
// test could hardly end without the cap, and the two flags show that both limits were reached in
// the one Update.
TEST_F(PhysicsTest, HugeUpdateSpeedsAreCapped) {
    CPhysicsWorld w(0.1f, 2000000000);
    w.m_iterations = 2000000000;
    CInstance* i = world->Make(0, 100001);
    // The body gets no fixture, so there is nothing to collide with and the steps that do run stay
    // cheap.
    b2BodyDef def;
    def.type = b2_dynamicBody;
    def.userData.pointer = reinterpret_cast<uintptr_t>(i);
    i->m_pPhysicsObject = new CPhysicsObject(&w, w.Library()->CreateBody(&def), 0, 0, -1);
    w.Update(60, false, Run_Room->m_pActiveFirst);
    EXPECT_TRUE(w.m_warnedSteps);
    EXPECT_TRUE(w.m_warnedIterations);
}

}  // namespace
