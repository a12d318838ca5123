// Fixture definitions, binding, collision categories, forces and the body variables, joints and
// the checks before Box2D calls, all through assembled programs run by an instance.
#include <cmath>
#include <limits>
#include <memory>

#include "../../graphics/draw_test_util.h"
#include "../../library/library_test_support.h"
#include "../../world/objects/test_sprites.h"
#include "test_game.h"
#include "vm_test_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/physics/physics_builtins.h"
#include "zarnith/physics/physics_fixture.h"
#include "zarnith/physics/physics_joint.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/builtin_variables.h"

namespace {

using libtest::Call;
using libtest::Num;

class PhysicsBodyTest : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (Function_FindBuiltin("physics_world_create") < 0) PhysicsFunctions_Register();
        BuiltIn_Init();  // the phy_* variables
        g_ObjectState.collisionPairs.clear();
        g_PhysicsSettings.debugChecks = false;
        world = std::make_unique<TestWorld>();
        // Boxes and the ground have collision events with each other.
        g_ObjectState.collisionPairs.insert(Object_CollisionPairKey(0, 1));
        world->Type(0, "obj_box");
        world->Type(1, "obj_ground");
        Run_Room->m_speed = 60;
        Eval(Call("physics_world_create", {Num(0.1)}));
        box = world->Make(0, 100001);
        ground = world->Make(1, 100002);
    }
    void TearDown() override {
        for (CInstance* i : world->instances) Physics_UnrootInstance(i);
        world.reset();
        g_ObjectState.collisionPairs.clear();
        g_PhysicsSettings.debugChecks = false;
        LibraryTest::TearDown();
    }
    // Runs the expression with the instance as self and other.
    double As(CInstance* self, const std::string& expression) {
        TestGame game(expression + "\nret.v\n", {{"event"}}, {});
        RValue r = RunCode(game.MakeCode(0), self, self);
        const double v = RValue_Kind(r) == eRValueKind_undefined ? NAN : RValue_ToReal(&r);
        RValue_MakeUndefined(&r);
        return v;
    }
    std::string ErrorAs(CInstance* self, const std::string& expression) {
        TestGame game(expression + "\nret.v\n", {{"event"}}, {});
        try {
            return ErrorMessageOf(game.MakeCode(0), self);
        } catch (const RuntimeError& e) {
            return e.what();
        }
    }
    static std::string Read(const char* variable) { return std::string("push.v $") + variable + "$ kind=self"; }
    static std::string Write(const char* variable, double value) {
        return Num(value) + "\npop.v.v $" + variable + "$ kind=self\n" + Num(0);
    }
    // A fixture definition of the given shape call, its id.
    int Box(double halfWidth, double halfHeight, double density) {
        const int f = static_cast<int>(NumberOf(Call("physics_fixture_create")));
        Eval(Call("physics_fixture_set_box_shape", {Num(f), Num(halfWidth), Num(halfHeight)}));
        Eval(Call("physics_fixture_set_density", {Num(f), Num(density)}));
        return f;
    }
    double Bind(CInstance* self, int fixture) {
        return As(self, Call("physics_fixture_bind", {Num(fixture), Num(-1)}));
    }
    CPhysicsWorld* World() { return Run_Room->m_pPhysicsWorld; }
    void Frames(int n) {
        for (int k = 0; k < n; ++k) World()->Update(60, false, Run_Room->m_pActiveFirst);
    }

    std::unique_ptr<TestWorld> world;
    CInstance* box = nullptr;
    CInstance* ground = nullptr;
};

TEST_F(PhysicsBodyTest, FixtureDefinitionsKeepTheirSettingsAndPoints) {
    const int first = static_cast<int>(NumberOf(Call("physics_fixture_create")));
    Eval(Call("physics_fixture_delete", {Num(first)}));
    const int f = static_cast<int>(NumberOf(Call("physics_fixture_create")));
    EXPECT_EQ(f, first + 1);  // ids are never reused
    CPhysicsFixture* d = PhysicsFixture_Find(f);
    ASSERT_NE(d, nullptr);
    Eval(Call("physics_fixture_set_friction", {Num(f), Num(-0.5)}));
    Eval(Call("physics_fixture_set_collision_group", {Num(f), Num(70000)}));
    EXPECT_EQ(d->m_def.friction, 0.0f);
    EXPECT_EQ(d->m_def.filter.groupIndex, 4464);

    const std::string full = "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points";
    EXPECT_EQ(ErrorOf(Call("physics_fixture_add_point", {Num(f), Num(0), Num(0)})),
              "physics_fixture_add_point called without shape having been set");
    Eval(Call("physics_fixture_set_polygon_shape", {Num(f)}));
    for (auto [x, y] : {std::pair{0, 0}, {10, 0}, {10, 10}}) Eval(Call("physics_fixture_add_point", {Num(f), Num(x), Num(y)}));
    EXPECT_EQ(d->m_points.size(), 3u);
    Eval(Call("physics_fixture_set_polygon_shape", {Num(f)}));
    Eval(Call("physics_fixture_add_point", {Num(f), Num(0), Num(0)}));
    Eval(Call("physics_fixture_add_point", {Num(f), Num(10), Num(10)}));
    EXPECT_EQ(ErrorOf(Call("physics_fixture_add_point", {Num(f), Num(10), Num(0)})),
              "ERROR: The polygon shape for fixture " + std::to_string(f) + " is concave or ordered anti-clockwise");
    EXPECT_EQ(d->m_points.size(), 3u);  // the rejected point stays

    // Eight points on a circle, clockwise on screen, then a ninth.
    Eval(Call("physics_fixture_set_polygon_shape", {Num(f)}));
    for (int k = 0; k < 8; ++k) {
        const double a = k * 2 * M_PI / 8;
        Eval(Call("physics_fixture_add_point", {Num(f), Num(std::round(100 * std::cos(a))), Num(std::round(100 * std::sin(a)))}));
    }
    EXPECT_EQ(ErrorOf(Call("physics_fixture_add_point", {Num(f), Num(1), Num(1)})), full);

    Eval(Call("physics_fixture_set_chain_shape", {Num(f), Num(0)}));
    for (int k = 0; k < 100; ++k) Eval(Call("physics_fixture_add_point", {Num(f), Num(k), Num(k % 2)}));
    EXPECT_EQ(d->m_points.size(), 100u);
    EXPECT_EQ(d->m_capacity, 135);
    Eval(Call("physics_fixture_set_polygon_shape", {Num(f)}));
    EXPECT_EQ(d->m_points.size(), 0u);

    for (const std::string& shape : {Call("physics_fixture_set_circle_shape", {Num(f), Num(5)}),
                                     Call("physics_fixture_set_edge_shape", {Num(f), Num(0), Num(0), Num(5), Num(0)}),
                                     Call("physics_fixture_set_box_shape", {Num(f), Num(5), Num(5)})}) {
        Eval(shape);
        EXPECT_EQ(ErrorOf(Call("physics_fixture_add_point", {Num(f), Num(1), Num(1)})), full) << shape;
    }
    EXPECT_EQ(ErrorOf(Call("physics_fixture_set_density", {Num(99999), Num(1)})), "The physics fixture does not exist");
    Eval(Call("physics_fixture_delete", {Num(99999)}));  // ignored
}

TEST_F(PhysicsBodyTest, BindingGivesPerInstanceIdsAndKeepsTheFirstBodyType) {
    const int ground0 = Box(32, 2, 0);
    const int heavy = Box(4, 4, 1);
    EXPECT_EQ(Bind(ground, ground0), 0);
    EXPECT_EQ(Bind(ground, heavy), 1);
    EXPECT_EQ(Bind(box, heavy), 0);
    ASSERT_NE(ground->m_pPhysicsObject, nullptr);
    EXPECT_EQ(ground->m_pPhysicsObject->m_pBody->GetType(), b2_staticBody);  // it had a fixture already
    EXPECT_EQ(box->m_pPhysicsObject->m_pBody->GetType(), b2_dynamicBody);

    const int two = static_cast<int>(NumberOf(Call("physics_fixture_create")));
    Eval(Call("physics_fixture_set_polygon_shape", {Num(two)}));
    Eval(Call("physics_fixture_add_point", {Num(two), Num(0), Num(0)}));
    Eval(Call("physics_fixture_add_point", {Num(two), Num(10), Num(0)}));
    EXPECT_EQ(ErrorAs(box, Call("physics_fixture_bind", {Num(two), Num(-1)})), "Too few vertices in polygon shape fixture for obj_box");
    const int none = static_cast<int>(NumberOf(Call("physics_fixture_create")));
    EXPECT_EQ(ErrorAs(box, Call("physics_fixture_bind", {Num(none), Num(-1)})), "No fixture shape data present for obj_box\n");

    // The definition is only a description: bodies keep what they were made with.
    Eval(Call("physics_fixture_delete", {Num(heavy)}));
    EXPECT_EQ(As(box, Call("physics_get_density", {Num(0)})), 1);
    EXPECT_EQ(As(box, Call("physics_get_density", {Num(7)})), 0);
    Eval(Call("physics_fixture_delete", {Num(ground0)}));

    Run_Room->m_pPhysicsWorld = nullptr;
    EXPECT_EQ(ErrorAs(box, Call("physics_fixture_bind", {Num(two), Num(-1)})),
              "Cannot bind a fixture if no physics world exists for the current room");
    Run_Room->m_pPhysicsWorld = box->m_pPhysicsObject->m_pWorld;
}

TEST_F(PhysicsBodyTest, CollisionCategoriesFollowTheCollisionEvents) {
    world->Type(2, "obj_loner");
    CObject* child = world->Type(3, "obj_small_box", Object_Find(0));
    child->m_parentIndex = 0;
    g_ObjectState.collisionPairs.insert(Object_CollisionPairKey(0, 1));
    g_ObjectState.collisionPairs.insert(Object_CollisionPairKey(3, 1));
    const int f = Box(4, 4, 1);
    Bind(box, f);
    const SPhysicsFixture* a = box->m_pPhysicsObject->FindFixture(0);
    EXPECT_EQ(a->category, 1u);
    EXPECT_EQ(a->mask, 0u);
    Bind(ground, f);
    const SPhysicsFixture* b = ground->m_pPhysicsObject->FindFixture(0);
    EXPECT_EQ(b->category, 2u);
    EXPECT_EQ(b->mask, 1u);
    EXPECT_EQ(a->mask, 2u);  // the refresh after the new body

    // The child has as many partners as its parent: the parent's slot.
    CInstance* small = world->Make(3, 100003);
    Bind(small, f);
    EXPECT_EQ(small->m_pPhysicsObject->m_categorySlot, 0);
    CInstance* loner = world->Make(2, 100004);
    Bind(loner, f);
    EXPECT_EQ(loner->m_pPhysicsObject->FindFixture(0)->category, 0u);
    EXPECT_EQ(loner->m_pPhysicsObject->FindFixture(0)->mask, 0u);

    // Thirty more objects with events fill the slots; the thirty-third raises.
    for (int k = 0; k < 31; ++k) {
        world->Type(10 + k, ("obj_" + std::to_string(k)).c_str());
        g_ObjectState.collisionPairs.insert(Object_CollisionPairKey(10 + k, 10 + k));
    }
    for (int k = 0; k < 30; ++k) EXPECT_GE(World()->GetCollisionCategory(10 + k), 0);
    CInstance* last = world->Make(40, 100005);
    EXPECT_EQ(ErrorAs(last, Call("physics_fixture_bind", {Num(f), Num(-1)})),
              "Unable to assign a collision category for object obj_30.\nConsider using parenting to reduce collision "
              "overheads where possible.");
}

TEST_F(PhysicsBodyTest, ForcesVelocitiesAndTheBodyVariables) {
    const int f = Box(5, 5, 1);
    Bind(box, f);
    const int still = Box(5, 5, 0);
    Bind(ground, still);
    b2Body* body = box->m_pPhysicsObject->m_pBody;
    World()->SetGravity(0, 0);

    Run_Room->m_speed = 30;
    g_PhysicsSettings.gameSpeed = 30;  // the frame rate of a game with layers
    As(box, Write("phy_speed_x", 1));
    EXPECT_FLOAT_EQ(body->GetLinearVelocity().x, 3.0f);
    EXPECT_NEAR(As(box, Read("phy_speed_x")), 1, 1e-5);
    EXPECT_NEAR(As(box, Read("phy_linear_velocity_x")), 30, 1e-4);
    As(box, Write("phy_position_x", 50));
    EXPECT_FLOAT_EQ(body->GetPosition().x, 5.0f);
    EXPECT_NEAR(As(box, Read("phy_position_x")), 50, 1e-4);
    As(box, Write("phy_rotation", 90));
    EXPECT_NEAR(body->GetAngle(), M_PI / 2, 1e-5);
    EXPECT_NEAR(As(box, Read("phy_rotation")), 90, 1e-4);
    As(box, Write("phy_linear_damping", 0.5));
    EXPECT_EQ(As(box, Read("phy_linear_damping")), 0.5);
    As(box, Write("phy_fixed_rotation", 1));
    EXPECT_EQ(As(box, Read("phy_fixed_rotation")), 1);
    As(box, Write("phy_fixed_rotation", 0));
    EXPECT_EQ(As(box, Read("phy_dynamic")), 1);
    EXPECT_FLOAT_EQ(As(box, Read("phy_mass")), 1.0f);  // 1 x 1 metres of density 1
    EXPECT_NEAR(As(box, Read("phy_inertia")), body->GetInertia(), 1e-6);

    As(box, Call("physics_apply_impulse", {Num(50), Num(0), Num(0), Num(2)}));
    EXPECT_NEAR(body->GetLinearVelocity().y, 2, 1e-5);
    // A static body given a velocity becomes kinematic; a zero one leaves it static.
    As(ground, Write("phy_linear_velocity_x", 0));
    EXPECT_EQ(As(ground, Read("phy_kinematic")), 0);
    As(ground, Write("phy_linear_velocity_x", 10));
    EXPECT_EQ(As(ground, Read("phy_kinematic")), 1);

    As(box, Call("physics_set_friction", {Num(0), Num(-1)}));
    EXPECT_EQ(As(box, Call("physics_get_friction", {Num(0)})), 0);
    As(box, Call("physics_set_density", {Num(0), Num(2)}));
    EXPECT_FLOAT_EQ(As(box, Read("phy_mass")), 2.0f);
    As(box, Call("physics_mass_properties", {Num(3), Num(0), Num(0), Num(1)}));
    EXPECT_FLOAT_EQ(body->GetMass(), 3.0f);

    EXPECT_EQ(ErrorAs(nullptr, Call("physics_apply_force", {Num(0), Num(0), Num(1), Num(1)})),
              "The instance does not have an associated physics representation");
}

TEST_F(PhysicsBodyTest, OverlapTestAndFixtureRemoval) {
    const int f = Box(5, 5, 1);
    box->i_x = 200;
    Bind(box, f);
    Bind(ground, f);
    // Self at its own place overlaps its own body; far away it does not.
    EXPECT_EQ(As(ground, Call("physics_test_overlap", {Num(0), Num(0), Num(0), Num(-1)})), 1);
    EXPECT_EQ(As(ground, Call("physics_test_overlap", {Num(500), Num(0), Num(0), Num(-1)})), 0);
    EXPECT_EQ(As(ground, Call("physics_test_overlap", {Num(195), Num(0), Num(45), Num(0)})), 1);
    EXPECT_EQ(As(ground, Call("physics_remove_fixture", {Num(100001), Num(0)})), 1);
    EXPECT_EQ(As(ground, Call("physics_remove_fixture", {Num(100001), Num(0)})), 0);
    EXPECT_EQ(As(ground, Call("physics_test_overlap", {Num(195), Num(0), Num(0), Num(0)})), 0);
}

TEST_F(PhysicsBodyTest, RemovingAFixtureClearsItsContactEntries) {
    const int f = Box(5, 5, 1);
    Bind(box, f);
    Bind(ground, f);  // overlapping dynamic boxes
    World()->m_paused = true;
    World()->Library()->Step(1 / 60.0f, 10, 10);
    ASSERT_GT(World()->ContactCount(), 0);
    As(box, Call("physics_remove_fixture", {Num(-1), Num(0)}));
    World()->m_paused = false;
    Frames(1);  // the cleared entries give no events and read nothing freed
    EXPECT_EQ(World()->ContactCount(), 0);
}

TEST_F(PhysicsBodyTest, AChainStopsBodiesFromBothSides) {
    const int chain = static_cast<int>(NumberOf(Call("physics_fixture_create")));
    Eval(Call("physics_fixture_set_chain_shape", {Num(chain), Num(0)}));
    for (int x : {-200, 0, 200}) Eval(Call("physics_fixture_add_point", {Num(chain), Num(x), Num(0)}));
    Bind(ground, chain);
    const int ball = static_cast<int>(NumberOf(Call("physics_fixture_create")));
    Eval(Call("physics_fixture_set_circle_shape", {Num(ball), Num(5)}));
    Eval(Call("physics_fixture_set_density", {Num(ball), Num(1)}));
    box->i_y = -50;
    CInstance* below = world->Make(0, 100003);
    below->i_y = 50;
    Bind(box, ball);
    Bind(below, ball);
    World()->SetGravity(0, 0);
    box->m_pPhysicsObject->SetLinearVelocity(0, 10);
    below->m_pPhysicsObject->SetLinearVelocity(0, -10);
    Frames(60);
    EXPECT_LT(box->i_y, 0);
    EXPECT_GT(below->i_y, 0);
    EXPECT_EQ(ground->m_pPhysicsObject->FindFixture(0)->parts.size(), 2u);  // two edges, one id
}

TEST_F(PhysicsBodyTest, JointValuesReadBackWhatWasWritten) {
    World()->SetGravity(0, 0);  // the bodies stay where the anchors were measured
    const int f = Box(5, 5, 1);
    Bind(box, f);
    ground->i_x = 100;
    Bind(ground, f);
    EXPECT_EQ(ErrorOf(Call("physics_joint_distance_create", {Num(100001), Num(100099), Num(0), Num(0), Num(100), Num(0), Num(0)})),
              "Unable to find instance: 100099");
    const double distance =
        NumberOf(Call("physics_joint_distance_create", {Num(100001), Num(100002), Num(0), Num(0), Num(100), Num(0), Num(0)}));
    EXPECT_GT(distance, 0);
    auto value = [&](double joint, int id) { return NumberOf(Call("physics_joint_get_value", {Num(joint), Num(id)})); };
    auto set = [&](double joint, int id, double v) { Eval(Call("physics_joint_set_value", {Num(joint), Num(id), Num(v)})); };
    EXPECT_NEAR(value(distance, 15), 100, 1e-3);
    set(distance, 15, 50);
    EXPECT_NEAR(value(distance, 15), 500, 1e-3);
    set(distance, 18, 4);
    set(distance, 17, 0.5);
    EXPECT_EQ(value(distance, 18), 4);
    EXPECT_EQ(value(distance, 17), 0.5);
    EXPECT_EQ(value(distance, 25), 0);
    set(distance, 25, 3);

    const double revolute = NumberOf(Call("physics_joint_revolute_create", {Num(100001), Num(100002), Num(50), Num(0), Num(-45),
                                                                            Num(45), Num(1), Num(0), Num(0), Num(0), Num(0)}));
    EXPECT_NEAR(value(revolute, 19), -45, 1e-4);
    EXPECT_NEAR(value(revolute, 20), 45, 1e-4);
    set(revolute, 19, -90);
    EXPECT_NEAR(value(revolute, 19), -90, 1e-4);
    EXPECT_NEAR(value(revolute, 20), 45, 1e-4);
    EXPECT_EQ(value(revolute, 21), 1);

    const double rope = NumberOf(Call("physics_joint_rope_create",
                                      {Num(100001), Num(100002), Num(0), Num(0), Num(100), Num(0), Num(150), Num(0)}));
    EXPECT_NEAR(value(rope, 22), 150, 1e-3);
    EXPECT_EQ(value(rope, 15), 0);

    const double prismatic = NumberOf(Call("physics_joint_prismatic_create",
                                           {Num(100001), Num(100002), Num(50), Num(0), Num(1), Num(0), Num(-10), Num(10),
                                            Num(1), Num(5), Num(0), Num(0), Num(0)}));
    EXPECT_EQ(NumberOf(Call("physics_joint_gear_create", {Num(100001), Num(100002), Num(distance), Num(rope), Num(1)})), -1);
    const double gear =
        NumberOf(Call("physics_joint_gear_create", {Num(100001), Num(100002), Num(revolute), Num(prismatic), Num(1)}));
    EXPECT_GT(gear, prismatic);
    // Deleting a joint under a gear takes the gear first.
    Eval(Call("physics_joint_delete", {Num(revolute)}));
    EXPECT_EQ(PhysicsJoint_Find(static_cast<int>(gear)), nullptr);
    EXPECT_EQ(ErrorOf(Call("physics_joint_get_value", {Num(revolute), Num(0)})), "A joint does not exist");
    Frames(5);

    const double friction = NumberOf(
        Call("physics_joint_friction_create", {Num(100001), Num(100002), Num(0), Num(0), Num(2), Num(3), Num(0)}));
    EXPECT_EQ(value(friction, 24), 2);
    EXPECT_EQ(value(friction, 23), 3);
    const double wheel = NumberOf(Call("physics_joint_wheel_create", {Num(100001), Num(100002), Num(50), Num(0), Num(0), Num(1),
                                                                      Num(1), Num(5), Num(2), Num(4), Num(0.7), Num(0)}));
    EXPECT_EQ(value(wheel, 18), 4);
    EXPECT_NEAR(value(wheel, 17), 0.7, 1e-6);
    EXPECT_EQ(value(wheel, 10), 5);
    EXPECT_EQ(value(wheel, 7), 2);
    const double weld = NumberOf(Call("physics_joint_weld_create",
                                      {Num(100001), Num(100002), Num(50), Num(0), Num(30), Num(0), Num(0), Num(0)}));
    EXPECT_NEAR(value(weld, 8), -30 * M_PI / 180, 1e-6);
    const double pulley = NumberOf(Call("physics_joint_pulley_create", {Num(100001), Num(100002), Num(0), Num(-100), Num(100),
                                                                        Num(-100), Num(0), Num(0), Num(0), Num(0), Num(1), Num(0)}));
    // From each ground anchor to its body, wherever the springs above have pushed them.
    const b2Vec2 pa = box->m_pPhysicsObject->m_pBody->GetPosition(), pb = ground->m_pPhysicsObject->m_pBody->GetPosition();
    EXPECT_NEAR(value(pulley, 15), b2Distance(b2Vec2(0, -10), pa) / 0.1f, 1e-2);
    EXPECT_NEAR(value(pulley, 16), b2Distance(b2Vec2(10, -10), pb) / 0.1f, 1e-2);
    Frames(5);
    // Tearing a body down takes its joints' records with it.
    Physics_UnrootInstance(box);
    EXPECT_EQ(PhysicsJoint_Find(static_cast<int>(friction)), nullptr);
    EXPECT_EQ(PhysicsJoint_Find(static_cast<int>(prismatic)), nullptr);
}

TEST_F(PhysicsBodyTest, BadArgumentsAreRefusedWithoutAbort) {
    const int f = Box(5, 5, 1);
    Bind(box, f);
    ground->i_x = 100;
    Bind(ground, f);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int collinear = static_cast<int>(NumberOf(Call("physics_fixture_create")));
    Eval(Call("physics_fixture_set_polygon_shape", {Num(collinear)}));
    for (int x : {0, 10, 20}) Eval(Call("physics_fixture_add_point", {Num(collinear), Num(x), Num(0)}));
    const int segment = static_cast<int>(NumberOf(Call("physics_fixture_create")));
    Eval(Call("physics_fixture_set_edge_shape", {Num(segment), Num(5), Num(5), Num(5), Num(5)}));
    const int damped = Box(5, 5, 1);
    Eval(Call("physics_fixture_set_linear_damping", {Num(damped), Num(-1)}));
    CInstance* third = world->Make(0, 100003);

    struct SCase {
        std::string call;
        CInstance* self;
        const char* reason;
    };
    const SCase cases[] = {
        {Call("physics_apply_force", {Num(nan), Num(0), Num(1), Num(1)}), box, "The value is not a finite number:"},
        {Call("physics_world_gravity", {Num(0), Num(nan)}), box, "The value is not a finite number:"},
        {Num(nan) + "\npop.v.v $phy_position_x$ kind=self\n" + Num(0), box, "The value is not a finite number:"},
        {Call("physics_fixture_bind", {Num(damped), Num(-1)}), third, "The damping must not be negative:"},
        {Call("physics_fixture_bind", {Num(collinear), Num(-1)}), third, "The polygon points make no convex hull:"},
        {Call("physics_fixture_bind", {Num(segment), Num(-1)}), third, "The edge has no length:"},
        {Call("physics_joint_friction_create", {Num(100001), Num(100002), Num(0), Num(0), Num(-1), Num(1), Num(0)}), box,
         "The friction joint's force and torque must not be negative:"},
        {Call("physics_joint_revolute_create", {Num(100001), Num(100002), Num(0), Num(0), Num(45), Num(-45), Num(1), Num(0),
                                                Num(0), Num(0), Num(0)}),
         box, "The lower limit must not be above the upper limit:"},
        {Call("physics_joint_distance_create", {Num(100001), Num(100001), Num(0), Num(0), Num(1), Num(0), Num(0)}), box,
         "A joint needs two different bodies:"},
    };
    for (const SCase& c : cases) {
        g_PhysicsSettings.debugChecks = true;
        EXPECT_EQ(ErrorAs(c.self, c.call), std::string(c.reason) + " ") << c.call;
        g_PhysicsSettings.debugChecks = false;
        As(c.self, c.call);
    }
    // Without -debug: the polygon falls back to the unit box, the rest is skipped.
    ASSERT_NE(third->m_pPhysicsObject, nullptr);
    EXPECT_EQ(third->m_pPhysicsObject->m_fixtures.size(), 1u);
    Frames(3);
    EXPECT_TRUE(std::isfinite(box->i_x));
}

}  // namespace

namespace {

using drawtest::TakeDraws;
using drawtest::Vertices;

// The mean of the vertices of every draw since the last take, and their count.
struct SDrawn {
    std::size_t count = 0;
    float x = 0, y = 0;
    std::vector<std::uint32_t> colours;
};
SDrawn Drawn() {
    SDrawn d;
    for (const SRecordedDraw& draw : TakeDraws()) {
        for (const SVertex16& v : Vertices<SVertex16>(draw)) {
            d.x += v.x;
            d.y += v.y;
            d.colours.push_back(v.colour & 0xFFFFFF);
            ++d.count;
        }
    }
    if (d.count) d.x /= static_cast<float>(d.count), d.y /= static_cast<float>(d.count);
    return d;
}

TEST_F(PhysicsBodyTest, DebugDrawsOutlineBodiesAndLetBox2DDrawTheWorld) {
    g_Recording.Clear();
    GR_InitCircleTable();
    const int square = Box(5, 5, 0);
    ground->i_x = 100;
    ground->i_y = 50;
    Bind(ground, square);
    TakeDraws();
    As(ground, Call("physics_draw_debug"));
    const SDrawn outline = Drawn();
    EXPECT_EQ(outline.count, 8u);  // four lines
    // A circle drawn around the body position, wherever its centre sits on the body.
    const int ball = static_cast<int>(NumberOf(Call("physics_fixture_create")));
    Eval(Call("physics_fixture_set_circle_shape", {Num(ball), Num(8)}));
    box->i_x = 100;
    box->i_y = 50;
    As(box, Call("physics_fixture_bind_ext", {Num(ball), Num(-1), Num(30), Num(0)}));
    As(box, Call("physics_draw_debug"));
    const SDrawn circle = Drawn();
    ASSERT_GT(circle.count, 8u);
    EXPECT_NEAR(circle.x, outline.x, 0.5);
    EXPECT_NEAR(circle.y, outline.y, 0.5);

    // Shapes only: Box2D's colour of a static body, (0.5, 0.9, 0.5), comes out as 128, 230, 128.
    Eval(Call("physics_world_draw_debug", {Num(0x1)}));
    const SDrawn shapes = Drawn();
    ASSERT_GT(shapes.count, 0u);
    EXPECT_EQ(shapes.colours[0], 0x80E680u);
    Eval(Call("physics_world_draw_debug", {Num(0x20)}));  // particles are never drawn here
    EXPECT_EQ(Drawn().count, 0u);
    Eval(Call("physics_world_draw_debug", {Num(0x7F)}));
    EXPECT_GT(Drawn().count, shapes.count);
    Eval(Call("physics_world_draw_debug", {Num(0)}));  // the flags went back to none
    EXPECT_EQ(Drawn().count, 0u);
    Run_Room->m_pPhysicsWorld = nullptr;
    EXPECT_EQ(ErrorOf(Call("physics_world_draw_debug", {Num(1)})), "The current room does not have a physics world representation");
    Run_Room->m_pPhysicsWorld = ground->m_pPhysicsObject->m_pWorld;
}

}  // namespace

namespace {

TEST_F(PhysicsBodyTest, ChangingTypeDropsTheBodyAndItsContacts) {
    const int f = Box(5, 5, 1);
    Bind(box, f);
    Bind(ground, f);
    World()->m_paused = true;
    World()->Library()->Step(1 / 60.0f, 10, 10);
    ASSERT_GT(World()->ContactCount(), 0);
    box->ChangeObject(1);  // obj_ground has no physics settings
    EXPECT_EQ(box->m_pPhysicsObject, nullptr);
    EXPECT_EQ(World()->Library()->GetBodyCount(), 1);
    World()->m_paused = false;
    Frames(1);  // the entries naming its fixture give no events
    EXPECT_EQ(World()->ContactCount(), 0);
    Run_RelinkList.Clear();
}

}  // namespace

namespace {

// Bodies made from an object type's physics settings, scaled by the image scale and the world.
TEST_F(PhysicsBodyTest, ObjectSettingsMakeTheBody) {
    TestSprite(0, 16, 0, 0, 15, eSpriteCollision_Rectangle);
    CObject* ball = world->Type(2, "obj_ball");
    ball->m_usesPhysics = 1;
    ball->m_physicsShape = 0;
    ball->m_physicsDensity = 1;
    ball->m_physicsPoints = {0, 0, 16, 0};
    CInstance* i = world->Make(2, 100003);
    i->SetSpriteIndex(0);
    i->i_imagescalex = i->i_imagescaley = 2;
    i->CreatePhysicsBody(Run_Room);
    ASSERT_NE(i->m_pPhysicsObject, nullptr);
    EXPECT_FLOAT_EQ(i->m_pPhysicsObject->m_pBody->GetFixtureList()->GetShape()->m_radius, 3.2f);
    // Made again, as a persistent room's revisit does: still one body.
    const int bodies = World()->Library()->GetBodyCount();
    i->RecreatePhysicsBody(Run_Room);
    i->RecreatePhysicsBody(Run_Room);
    EXPECT_EQ(World()->Library()->GetBodyCount(), bodies);

    i->i_imagescaley = 1;
    EXPECT_EQ(RaisedMessage([&] { i->RecreatePhysicsBody(Run_Room); }),
              "Image scale for physics object using circle collision should not vary across axes: obj_ball\n");
    EXPECT_EQ(i->m_pPhysicsObject, nullptr);

    // A mirrored box takes its points backwards so the winding stays clockwise.
    ball->m_physicsShape = 1;
    ball->m_physicsPoints = {0, 0, 16, 0, 16, 8, 0, 8};
    i->i_imagescalex = -1;
    i->RecreatePhysicsBody(Run_Room);
    ASSERT_NE(i->m_pPhysicsObject, nullptr);
    const auto* polygon = static_cast<const b2PolygonShape*>(i->m_pPhysicsObject->m_pBody->GetFixtureList()->GetShape());
    EXPECT_EQ(polygon->m_count, 4);
    EXPECT_FLOAT_EQ(polygon->m_centroid.x, -0.8f);
    EXPECT_FLOAT_EQ(polygon->m_centroid.y, 0.4f);

    ball->m_physicsPoints.clear();  // no points: no body
    i->RecreatePhysicsBody(Run_Room);
    EXPECT_EQ(i->m_pPhysicsObject, nullptr);
    Sprite_ClearAll();
}

}  // namespace
