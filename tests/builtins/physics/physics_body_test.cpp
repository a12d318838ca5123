// Fixture definitions, binding, collision categories, forces and the body variables, joints and
// the checks before Box2D calls, all through assembled programs run by an instance.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>

#include "../../graphics/draw_test_util.h"
#include "../../library/library_test_support.h"
#include "../../world/objects/test_sprites.h"
#include "test_game.h"
#include "vm_test_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/builtins/physics/physics_builtins.h"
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

// Gives each test a room with a physics world at 0.1 metres per pixel and two instances, box and
// ground, whose types collide. Neither instance has a body until a test binds a fixture to it, so
// a test can set positions first. The helpers build small assembled programs, so a call takes the
// same path as game code.
class PhysicsBodyTest : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The registry outlives a single test, so the group is registered when the lookup finds
        // nothing, and later tests reuse what is there.
        if (Function_FindBuiltin("physics_world_create") < 0) PhysicsFunctions_Register();
        BuiltIn_Init();  // the phy_* variables
        // The pairs and the debug flag are globals. They are reset here and again in TearDown, so
        // a test neither inherits nor passes on what another one set.
        g_ObjectState.collisionPairs.clear();
        g_PhysicsSettings.debugChecks = false;
        world = std::make_unique<TestWorld>();
        // Boxes and the ground have collision events with each other.
        g_ObjectState.collisionPairs.insert(Object_CollisionPairKey(0, 1));
        world->Type(0, "obj_box");
        world->Type(1, "obj_ground");
        Run_Room->m_speed = 60;
        // The scale turns pixels into Box2D's metres: a position of 50 becomes 5 in the body, and
        // a length of 10 metres reads back as 100.
        Eval(Call("physics_world_create", {Num(0.1)}));
        box = world->Make(0, 100001);
        ground = world->Make(1, 100002);
    }
    void TearDown() override {
        // Bodies come off while the instances still exist. After world.reset() the list walked
        // here would be gone.
        for (CInstance* i : world->instances) Physics_UnrootInstance(i);
        world.reset();
        g_ObjectState.collisionPairs.clear();
        g_PhysicsSettings.debugChecks = false;
        LibraryTest::TearDown();
    }
    // Runs the expression with the instance as self and other.
    double As(CInstance* self, const std::string& expression) {
        // The appended ret.v hands back the top of the stack, so the expression must leave one
        // value there. A plain variable write leaves none, which is why Write pushes a 0 at its
        // end.
        TestGame game(expression + "\nret.v\n", {{"event"}}, {});
        RValue r = RunCode(game.MakeCode(0), self, self);
        // An undefined result becomes NaN, which equals no number, so an EXPECT_EQ on it fails
        // instead of passing by chance as 0 would.
        const double v = RValue_Kind(r) == eRValueKind_undefined ? NAN : RValue_ToReal(&r);
        RValue_MakeUndefined(&r);
        return v;
    }
    // Gives the message of the error that the expression raises. ErrorMessageOf catches one kind.
    // An SRuntimeError that gets past it is caught here, so callers compare text without knowing
    // which kind was thrown. The instance may be null, as the test of a call without a physics
    // body needs.
    std::string ErrorAs(CInstance* self, const std::string& expression) {
        TestGame game(expression + "\nret.v\n", {{"event"}}, {});
        try {
            return ErrorMessageOf(game.MakeCode(0), self);
        } catch (const SRuntimeError& e) {
            return e.what();
        }
    }
    // Runs the expression as the instance: its number, or NaN when it raises an error.
    double Attempt(CInstance* self, const std::string& expression) {
        // Unlike As, this swallows both kinds of error, so a test can go on after a refused call.
        // NaN may also stand for an undefined result, so it does not prove that an error was
        // raised.
        TestGame game(expression + "\nret.v\n", {{"event"}}, {});
        try {
            RValue r = RunCode(game.MakeCode(0), self, self);
            const double v = RValue_Kind(r) == eRValueKind_undefined ? NAN : RValue_ToReal(&r);
            RValue_MakeUndefined(&r);
            return v;
        } catch (const QVZELException&) {
        } catch (const SRuntimeError&) {
        }
        return NAN;
    }
    static std::string Read(const char* variable) { return std::string("push.v $") + variable + "$ kind=self"; }
    // The value is pushed, popped into the variable, and then a 0 is pushed for the ret.v that As
    // and Attempt append. The result of running a write is therefore that 0 and says nothing about
    // the variable; use Read for that.
    static std::string Write(const char* variable, double value) {
        return Num(value) + "\npop.v.v $" + variable + "$ kind=self\n" + Num(0);
    }
    // A fixture definition of the given shape call, its id.
    int Box(double halfWidth, double halfHeight, double density) {
        // Sizes are half extents in pixels. Box(5, 5, 1) is 10 by 10 pixels, which is 1 by 1
        // metres, so its mass is 1. A density of 0 makes the body static when this is the first
        // fixture bound to the instance.
        const int f = static_cast<int>(NumberOf(Call("physics_fixture_create")));
        Eval(Call("physics_fixture_set_box_shape", {Num(f), Num(halfWidth), Num(halfHeight)}));
        Eval(Call("physics_fixture_set_density", {Num(f), Num(density)}));
        return f;
    }
    // The target -1 means the calling instance. The result is the fixture's id within that
    // instance, counting from 0, and not the id of the definition.
    double Bind(CInstance* self, int fixture) {
        return As(self, Call("physics_fixture_bind", {Num(fixture), Num(-1)}));
    }
    // Reads the room each time, so it gives null while a test has taken the world off the room.
    CPhysicsWorld* World() { return Run_Room->m_pPhysicsWorld; }
    // Runs whole world updates, including the handling of recorded contacts, which a bare Step on
    // the Box2D world leaves out.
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
    // The pointer is kept for the rest of the test. That holds because the definition is changed
    // in place and not deleted.
    CPhysicsFixture* d = PhysicsFixture_Find(f);
    ASSERT_NE(d, nullptr);
    Eval(Call("physics_fixture_set_friction", {Num(f), Num(-0.5)}));
    Eval(Call("physics_fixture_set_collision_group", {Num(f), Num(70000)}));
    // A negative friction is stored as 0 and raises nothing.
    EXPECT_EQ(d->m_def.friction, 0.0f);
    // Box2D's group index has 16 bits, so 70000 wraps round: 70000 - 65536 = 4464.
    EXPECT_EQ(d->m_def.filter.groupIndex, 4464);

    const std::string full = "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points";
    EXPECT_EQ(ErrorOf(Call("physics_fixture_add_point", {Num(f), Num(0), Num(0)})),
              "physics_fixture_add_point called without shape having been set");
    Eval(Call("physics_fixture_set_polygon_shape", {Num(f)}));
    // With y pointing down the screen these three points turn clockwise, so they are accepted.
    for (auto [x, y] : {std::pair{0, 0}, {10, 0}, {10, 10}}) Eval(Call("physics_fixture_add_point", {Num(f), Num(x), Num(y)}));
    EXPECT_EQ(d->m_points.size(), 3u);
    // Setting the shape again empties the point list. The same corners then come in the order (0,
    // 0), (10, 10), (10, 0), which turns the other way. Two points have no winding yet, so it is
    // the third that raises.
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
        // Rounding moves the diagonal points to 71, which keeps the ring convex: (100, 0), (71,
        // 71), (0, 100) and so on.
        Eval(Call("physics_fixture_add_point", {Num(f), Num(std::round(100 * std::cos(a))), Num(std::round(100 * std::sin(a)))}));
    }
    // The point (1, 1) lies inside the ring, yet the text expected is the one about the limit of 8
    // points and not the one about a concave shape.
    EXPECT_EQ(ErrorOf(Call("physics_fixture_add_point", {Num(f), Num(1), Num(1)})), full);

    Eval(Call("physics_fixture_set_chain_shape", {Num(f), Num(0)}));
    // The zigzag of y between 0 and 1 could not be a convex polygon, and 100 points are far above
    // a polygon's limit. A chain is held to neither rule.
    for (int k = 0; k < 100; ++k) Eval(Call("physics_fixture_add_point", {Num(f), Num(k), Num(k % 2)}));
    EXPECT_EQ(d->m_points.size(), 100u);
    // Storage grows ahead of the count: there is room for 135 points when 100 are held.
    EXPECT_EQ(d->m_capacity, 135);
    Eval(Call("physics_fixture_set_polygon_shape", {Num(f)}));
    EXPECT_EQ(d->m_points.size(), 0u);

    // These shapes are complete once set and take no points. A point added to one of them gets the
    // same message as a ninth polygon point, not the one for a fixture without a shape.
    for (const std::string& shape : {Call("physics_fixture_set_circle_shape", {Num(f), Num(5)}),
                                     Call("physics_fixture_set_edge_shape", {Num(f), Num(0), Num(0), Num(5), Num(0)}),
                                     Call("physics_fixture_set_box_shape", {Num(f), Num(5), Num(5)})}) {
        Eval(shape);
        EXPECT_EQ(ErrorOf(Call("physics_fixture_add_point", {Num(f), Num(1), Num(1)})), full) << shape;
    }
    // A setter raises for an unknown id, while deleting an unknown id does nothing.
    EXPECT_EQ(ErrorOf(Call("physics_fixture_set_density", {Num(99999), Num(1)})), "The physics fixture does not exist");
    Eval(Call("physics_fixture_delete", {Num(99999)}));  // ignored
}

TEST_F(PhysicsBodyTest, BindingGivesPerInstanceIdsAndKeepsTheFirstBodyType) {
    const int ground0 = Box(32, 2, 0);
    const int heavy = Box(4, 4, 1);
    // Ids count per instance: the ground's two fixtures get 0 and 1, and the box's first one is 0
    // again, although it comes from the definition that gave the ground its 1.
    EXPECT_EQ(Bind(ground, ground0), 0);
    EXPECT_EQ(Bind(ground, heavy), 1);
    EXPECT_EQ(Bind(box, heavy), 0);
    ASSERT_NE(ground->m_pPhysicsObject, nullptr);
    // The first fixture decides the body type. The ground began with density 0 and is static, so
    // the later fixture of density 1 does not make it dynamic. On the box that same definition
    // comes first and does.
    EXPECT_EQ(ground->m_pPhysicsObject->m_pBody->GetType(), b2_staticBody);  // it had a fixture already
    EXPECT_EQ(box->m_pPhysicsObject->m_pBody->GetType(), b2_dynamicBody);

    // Adding points does not ask for a minimum, so two are accepted. The lack of a third is found
    // when the shape is bound, and the message names the object type and not the fixture.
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
    // Asking about a fixture id the instance does not have gives 0 and raises nothing.
    EXPECT_EQ(As(box, Call("physics_get_density", {Num(7)})), 0);
    Eval(Call("physics_fixture_delete", {Num(ground0)}));

    // The world is only unhooked from the room, not destroyed. The box's physics object still
    // points at it, and that is where the address comes from when the room gets it back below.
    Run_Room->m_pPhysicsWorld = nullptr;
    EXPECT_EQ(ErrorAs(box, Call("physics_fixture_bind", {Num(two), Num(-1)})),
              "Cannot bind a fixture if no physics world exists for the current room");
    Run_Room->m_pPhysicsWorld = box->m_pPhysicsObject->m_pWorld;
}

TEST_F(PhysicsBodyTest, CollisionCategoriesFollowTheCollisionEvents) {
    world->Type(2, "obj_loner");
    CObject* child = world->Type(3, "obj_small_box", Object_Find(0));
    // The parent is set both as a pointer, through Type, and as an index here.
    child->m_parentIndex = 0;
    g_ObjectState.collisionPairs.insert(Object_CollisionPairKey(0, 1));
    g_ObjectState.collisionPairs.insert(Object_CollisionPairKey(3, 1));
    const int f = Box(4, 4, 1);
    Bind(box, f);
    const SPhysicsFixture* a = box->m_pPhysicsObject->FindFixture(0);
    // A category is one bit, 1 shifted by the type's slot. The box's type gets slot 0 and so bit
    // 1. Its mask is still empty because the ground's type has no slot yet.
    EXPECT_EQ(a->category, 1u);
    EXPECT_EQ(a->mask, 0u);
    Bind(ground, f);
    const SPhysicsFixture* b = ground->m_pPhysicsObject->FindFixture(0);
    // The ground's type takes slot 1, bit 2, and its mask is the box's bit. Binding it also
    // updates the fixture the box already had, which the earlier pointer shows below.
    EXPECT_EQ(b->category, 2u);
    EXPECT_EQ(b->mask, 1u);
    EXPECT_EQ(a->mask, 2u);  // the refresh after the new body

    // The child has as many partners as its parent: the parent's slot.
    CInstance* small = world->Make(3, 100003);
    Bind(small, f);
    EXPECT_EQ(small->m_pPhysicsObject->m_categorySlot, 0);
    CInstance* loner = world->Make(2, 100004);
    Bind(loner, f);
    // A type without collision events takes no slot. With category and mask both 0, its fixtures
    // pass Box2D's filter with no other category.
    EXPECT_EQ(loner->m_pPhysicsObject->FindFixture(0)->category, 0u);
    EXPECT_EQ(loner->m_pPhysicsObject->FindFixture(0)->mask, 0u);

    // Thirty more objects with events fill the slots; the thirty-third raises.
    for (int k = 0; k < 31; ++k) {
        world->Type(10 + k, ("obj_" + std::to_string(k)).c_str());
        // Each type is paired with itself, which is enough to need a slot of its own.
        g_ObjectState.collisionPairs.insert(Object_CollisionPairKey(10 + k, 10 + k));
    }
    // Asking for the category hands out the slot. Slots 0 and 1 are taken, so types 10 to 39 use
    // up the other 30 of the 32 bits.
    for (int k = 0; k < 30; ++k) EXPECT_GE(World()->GetCollisionCategory(10 + k), 0);
    // Type 40 was made with k = 30, hence the name obj_30 in the message. It is the first to find
    // no free bit.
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
    // Without gravity the velocities change through the calls below and nothing else.
    World()->SetGravity(0, 0);

    Run_Room->m_speed = 30;
    g_PhysicsSettings.gameSpeed = 30;  // the frame rate of a game with layers
    As(box, Write("phy_speed_x", 1));
    // phy_speed_x counts pixels per frame: 1 pixel x 30 frames a second x 0.1 metres per pixel = 3
    // metres a second.
    EXPECT_FLOAT_EQ(body->GetLinearVelocity().x, 3.0f);
    EXPECT_NEAR(As(box, Read("phy_speed_x")), 1, 1e-5);
    // The same motion in pixels per second: 3 / 0.1 = 30.
    EXPECT_NEAR(As(box, Read("phy_linear_velocity_x")), 30, 1e-4);
    As(box, Write("phy_position_x", 50));
    EXPECT_FLOAT_EQ(body->GetPosition().x, 5.0f);
    EXPECT_NEAR(As(box, Read("phy_position_x")), 50, 1e-4);
    As(box, Write("phy_rotation", 90));
    // The variable is in degrees and the body's angle in radians, with the same sign.
    EXPECT_NEAR(body->GetAngle(), M_PI / 2, 1e-5);
    EXPECT_NEAR(As(box, Read("phy_rotation")), 90, 1e-4);
    As(box, Write("phy_linear_damping", 0.5));
    EXPECT_EQ(As(box, Read("phy_linear_damping")), 0.5);
    As(box, Write("phy_fixed_rotation", 1));
    EXPECT_EQ(As(box, Read("phy_fixed_rotation")), 1);
    // Box2D keeps no rotational inertia for a body of fixed rotation. The flag is lifted so that
    // the inertia compared below is a real one.
    As(box, Write("phy_fixed_rotation", 0));
    EXPECT_EQ(As(box, Read("phy_dynamic")), 1);
    EXPECT_FLOAT_EQ(As(box, Read("phy_mass")), 1.0f);  // 1 x 1 metres of density 1
    EXPECT_NEAR(As(box, Read("phy_inertia")), body->GetInertia(), 1e-6);

    // The point (50, 0) is the centre of the body, so the push causes no spin. An impulse of 2 on
    // a mass of 1 adds a velocity of 2 metres a second; the pixel scale does not enter.
    As(box, Call("physics_apply_impulse", {Num(50), Num(0), Num(0), Num(2)}));
    EXPECT_NEAR(body->GetLinearVelocity().y, 2, 1e-5);
    // A static body given a velocity becomes kinematic; a zero one leaves it static.
    As(ground, Write("phy_linear_velocity_x", 0));
    EXPECT_EQ(As(ground, Read("phy_kinematic")), 0);
    As(ground, Write("phy_linear_velocity_x", 10));
    EXPECT_EQ(As(ground, Read("phy_kinematic")), 1);

    // The setter on a bound fixture also turns a negative friction into 0, as the setter on a
    // definition does.
    As(box, Call("physics_set_friction", {Num(0), Num(-1)}));
    EXPECT_EQ(As(box, Call("physics_get_friction", {Num(0)})), 0);
    As(box, Call("physics_set_density", {Num(0), Num(2)}));
    // Changing a density sums the mass again at once: 1 square metre at density 2 gives 2.
    EXPECT_FLOAT_EQ(As(box, Read("phy_mass")), 2.0f);
    // Sets the body's mass directly to 3, whatever its fixtures would add up to.
    As(box, Call("physics_mass_properties", {Num(3), Num(0), Num(0), Num(1)}));
    EXPECT_FLOAT_EQ(body->GetMass(), 3.0f);

    // With no instance at all the call gives the message for a missing body and does not read
    // through the null pointer.
    EXPECT_EQ(ErrorAs(nullptr, Call("physics_apply_force", {Num(0), Num(0), Num(1), Num(1)})),
              "The instance does not have an associated physics representation");
}

TEST_F(PhysicsBodyTest, OverlapTestAndFixtureRemoval) {
    const int f = Box(5, 5, 1);
    // The position is set before Bind because the body is made where its instance stands. Moved
    // afterwards, the instance would leave the body behind at 0.
    box->i_x = 200;
    Bind(box, f);
    Bind(ground, f);
    // Self at its own place overlaps its own body; far away it does not.
    EXPECT_EQ(As(ground, Call("physics_test_overlap", {Num(0), Num(0), Num(0), Num(-1)})), 1);
    EXPECT_EQ(As(ground, Call("physics_test_overlap", {Num(500), Num(0), Num(0), Num(-1)})), 0);
    // The last argument is an object type here, not self. The ground's shape turned by 45 degrees
    // at x = 195 reaches about 7 pixels to each side, and the box covers 195 to 205, so they
    // overlap.
    EXPECT_EQ(As(ground, Call("physics_test_overlap", {Num(195), Num(0), Num(45), Num(0)})), 1);
    // The result tells whether a fixture went: 1 the first time, 0 when the id is already gone.
    // The caller may remove a fixture of another instance by its id.
    EXPECT_EQ(As(ground, Call("physics_remove_fixture", {Num(100001), Num(0)})), 1);
    EXPECT_EQ(As(ground, Call("physics_remove_fixture", {Num(100001), Num(0)})), 0);
    // The place that overlapped before is now empty, so the test looks at the fixtures that exist
    // and not at the instance's position.
    EXPECT_EQ(As(ground, Call("physics_test_overlap", {Num(195), Num(0), Num(0), Num(0)})), 0);
}

TEST_F(PhysicsBodyTest, RemovingAFixtureClearsItsContactEntries) {
    const int f = Box(5, 5, 1);
    Bind(box, f);
    Bind(ground, f);  // overlapping dynamic boxes
    World()->m_paused = true;
    // Stepping Box2D directly records the contact but skips the update that would work it off. The
    // entry is therefore still waiting, naming the box's fixture, when that fixture is removed.
    World()->Library()->Step(1 / 60.0f, 10, 10);
    ASSERT_GT(World()->ContactCount(), 0);
    As(box, Call("physics_remove_fixture", {Num(-1), Num(0)}));
    // The pause is lifted so that the next update goes through the waiting entries, which is the
    // pass this test is about.
    World()->m_paused = false;
    Frames(1);  // the cleared entries give no events and read nothing freed
    EXPECT_EQ(World()->ContactCount(), 0);
}

TEST_F(PhysicsBodyTest, AChainStopsBodiesFromBothSides) {
    const int chain = static_cast<int>(NumberOf(Call("physics_fixture_create")));
    Eval(Call("physics_fixture_set_chain_shape", {Num(chain), Num(0)}));
    // Three points make two edges. The 0 given with the shape leaves the chain open, so no edge
    // runs back from the last point to the first.
    for (int x : {-200, 0, 200}) Eval(Call("physics_fixture_add_point", {Num(chain), Num(x), Num(0)}));
    Bind(ground, chain);
    const int ball = static_cast<int>(NumberOf(Call("physics_fixture_create")));
    Eval(Call("physics_fixture_set_circle_shape", {Num(ball), Num(5)}));
    Eval(Call("physics_fixture_set_density", {Num(ball), Num(1)}));
    box->i_y = -50;
    // A second instance of the box's type. That type has a pair with the ground's type and none
    // with itself, so the two balls collide with the chain but not with each other.
    CInstance* below = world->Make(0, 100003);
    below->i_y = 50;
    Bind(box, ball);
    Bind(below, ball);
    World()->SetGravity(0, 0);
    // Each ball heads for the chain from its own side. One that got through would change the sign
    // of its y, which is what the checks after the frames look for.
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
    // Instances are looked up before a joint is made, and an unknown id raises an error that names
    // it.
    EXPECT_EQ(ErrorOf(Call("physics_joint_distance_create", {Num(100001), Num(100099), Num(0), Num(0), Num(100), Num(0), Num(0)})),
              "Unable to find instance: 100099");
    const double distance =
        NumberOf(Call("physics_joint_distance_create", {Num(100001), Num(100002), Num(0), Num(0), Num(100), Num(0), Num(0)}));
    EXPECT_GT(distance, 0);
    // Joint values are reached by number. Which numbers mean something depends on the kind of
    // joint, so the same id can give a length for one joint and 0 for another.
    auto value = [&](double joint, int id) { return NumberOf(Call("physics_joint_get_value", {Num(joint), Num(id)})); };
    auto set = [&](double joint, int id, double v) { Eval(Call("physics_joint_set_value", {Num(joint), Num(id), Num(v)})); };
    // The anchors lie 100 pixels apart, 10 metres in the world, and the length reads back in
    // pixels.
    EXPECT_NEAR(value(distance, 15), 100, 1e-3);
    set(distance, 15, 50);
    // Reading converts metres to pixels, but writing stores the number as it is: 50 is taken as
    // metres and reads back as 50 / 0.1 = 500.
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
    // Writing one limit leaves the other alone. Limits go in and come out in degrees, although
    // Box2D holds radians.
    EXPECT_NEAR(value(revolute, 19), -90, 1e-4);
    EXPECT_NEAR(value(revolute, 20), 45, 1e-4);
    EXPECT_EQ(value(revolute, 21), 1);

    const double rope = NumberOf(Call("physics_joint_rope_create",
                                      {Num(100001), Num(100002), Num(0), Num(0), Num(100), Num(0), Num(150), Num(0)}));
    EXPECT_NEAR(value(rope, 22), 150, 1e-3);
    // Id 15 gave the distance joint's length. A rope answers 0 for it and raises nothing.
    EXPECT_EQ(value(rope, 15), 0);

    const double prismatic = NumberOf(Call("physics_joint_prismatic_create",
                                           {Num(100001), Num(100002), Num(50), Num(0), Num(1), Num(0), Num(-10), Num(10),
                                            Num(1), Num(5), Num(0), Num(0), Num(0)}));
    // Box2D builds a gear from revolute and prismatic joints. Given a distance joint and a rope,
    // the creator answers -1 and does not pass them on.
    EXPECT_EQ(NumberOf(Call("physics_joint_gear_create", {Num(100001), Num(100002), Num(distance), Num(rope), Num(1)})), -1);
    const double gear =
        NumberOf(Call("physics_joint_gear_create", {Num(100001), Num(100002), Num(revolute), Num(prismatic), Num(1)}));
    EXPECT_GT(gear, prismatic);
    // Deleting a joint under a gear takes the gear first.
    Eval(Call("physics_joint_delete", {Num(revolute)}));
    // Box2D's gear keeps pointers to the two joints it couples, so it must not outlive either. Its
    // record goes too, and the id no longer finds anything.
    EXPECT_EQ(PhysicsJoint_Find(static_cast<int>(gear)), nullptr);
    EXPECT_EQ(ErrorOf(Call("physics_joint_get_value", {Num(revolute), Num(0)})), "A joint does not exist");
    // Steps the world after the deletions. A gear left behind would use the joint that was freed.
    Frames(5);

    const double friction = NumberOf(
        Call("physics_joint_friction_create", {Num(100001), Num(100002), Num(0), Num(0), Num(2), Num(3), Num(0)}));
    EXPECT_EQ(value(friction, 24), 2);
    EXPECT_EQ(value(friction, 23), 3);
    const double wheel = NumberOf(Call("physics_joint_wheel_create", {Num(100001), Num(100002), Num(50), Num(0), Num(0), Num(1),
                                                                      Num(1), Num(5), Num(2), Num(4), Num(0.7), Num(0)}));
    EXPECT_EQ(value(wheel, 18), 4);
    // Compared with a tolerance because 0.7 has no exact float, unlike the 4, 5 and 2 around it.
    EXPECT_NEAR(value(wheel, 17), 0.7, 1e-6);
    EXPECT_EQ(value(wheel, 10), 5);
    EXPECT_EQ(value(wheel, 7), 2);
    const double weld = NumberOf(Call("physics_joint_weld_create",
                                      {Num(100001), Num(100002), Num(50), Num(0), Num(30), Num(0), Num(0), Num(0)}));
    // The angle of 30 degrees given to the creator reads back negated and in radians, about
    // -0.5236, unlike the revolute joint's limits, which come back in degrees.
    EXPECT_NEAR(value(weld, 8), -30 * M_PI / 180, 1e-6);
    const double pulley = NumberOf(Call("physics_joint_pulley_create", {Num(100001), Num(100002), Num(0), Num(-100), Num(100),
                                                                        Num(-100), Num(0), Num(0), Num(0), Num(0), Num(1), Num(0)}));
    // From each ground anchor to its body, wherever the springs above have pushed them.
    const b2Vec2 pa = box->m_pPhysicsObject->m_pBody->GetPosition(), pb = ground->m_pPhysicsObject->m_pBody->GetPosition();
    // The ground anchor (0, -100) in pixels is (0, -10) in metres. Dividing by 0.1 brings the
    // distance back to pixels. The tolerance is wider here because both sides pass through floats.
    EXPECT_NEAR(value(pulley, 15), b2Distance(b2Vec2(0, -10), pa) / 0.1f, 1e-2);
    EXPECT_NEAR(value(pulley, 16), b2Distance(b2Vec2(10, -10), pb) / 0.1f, 1e-2);
    Frames(5);
    // Tearing a body down takes its joints' records with it.
    Physics_UnrootInstance(box);
    EXPECT_EQ(PhysicsJoint_Find(static_cast<int>(friction)), nullptr);
    EXPECT_EQ(PhysicsJoint_Find(static_cast<int>(prismatic)), nullptr);
}

// Runs a table of bad calls twice each: with debug checks on, where the builtin must raise a given
// message, and with them off, where it must do without the bad value quietly. Afterwards the
// bodies are checked for leftovers.
TEST_F(PhysicsBodyTest, BadArgumentsAreRefusedWithoutAbort) {
    const int f = Box(5, 5, 1);
    Bind(box, f);
    ground->i_x = 100;
    Bind(ground, f);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int collinear = static_cast<int>(NumberOf(Call("physics_fixture_create")));
    Eval(Call("physics_fixture_set_polygon_shape", {Num(collinear)}));
    // Three points on one line pass while they are being added, since none of them turns the wrong
    // way. The missing area shows when the hull is built at bind.
    for (int x : {0, 10, 20}) Eval(Call("physics_fixture_add_point", {Num(collinear), Num(x), Num(0)}));
    Eval(Call("physics_fixture_set_density", {Num(collinear), Num(1)}));
    const int damped = Box(5, 5, 1);
    // The definition accepts a negative damping. The value is checked when a body is to be made
    // from it.
    Eval(Call("physics_fixture_set_linear_damping", {Num(damped), Num(-1)}));
    // A side of 0.002 pixels is 0.0002 metres, an area of 4e-8. Box2D requires an area above the
    // float epsilon, about 1.2e-7.
    const int speck = Box(0.001, 0.001, 1);  // no area Box2D can divide by
    // Density 0 keeps the mass out of it, so the refusal comes from the reach of the shape.
    const int huge = Box(1e20, 1, 0);
    // These two have no body yet, so a bind on them has to make one. That shows whether a refused
    // bind leaves a body behind.
    CInstance* third = world->Make(0, 100003);
    CInstance* fourth = world->Make(0, 100004);
    const double revolute = NumberOf(Call("physics_joint_revolute_create", {Num(100001), Num(100002), Num(50), Num(0), Num(-45),
                                                                            Num(45), Num(1), Num(0), Num(0), Num(0), Num(0)}));
    const double friction = NumberOf(
        Call("physics_joint_friction_create", {Num(100001), Num(100002), Num(0), Num(0), Num(2), Num(3), Num(0)}));
    // Shared by the speck and by a box offset by 1e6 pixels. That box sits 1e5 metres out, which
    // puts 1e10 into its inertia. Floats of that size are about 1000 apart, so the box's own
    // inertia of 1/6 is lost when the offset's share is taken off again.
    const char kMass[] = "The body's mass cannot be worked out from its fixtures:";

    struct SCase {
        std::string call;
        // Most calls run as the box. The binds use instances of their own, so the box keeps its
        // single fixture.
        CInstance* self;
        const char* reason;
    };
    const SCase cases[] = {
        {Call("physics_apply_force", {Num(nan), Num(0), Num(1), Num(1)}), box, "The value is not a finite number:"},
        {Call("physics_world_gravity", {Num(0), Num(nan)}), box, "The value is not a finite number:"},
        {Num(nan) + "\npop.v.v $phy_position_x$ kind=self\n" + Num(0), box, "The value is not a finite number:"},
        {Call("physics_fixture_set_circle_shape", {Num(f), Num(nan)}), box, "The value is not a finite number:"},
        {Call("physics_fixture_bind", {Num(damped), Num(-1)}), third, "The damping must be a number not below 0:"},
        {Call("physics_fixture_bind", {Num(collinear), Num(-1)}), third, "The polygon points make no convex hull:"},
        {Call("physics_fixture_bind", {Num(speck), Num(-1)}), third, kMass},
        {Call("physics_fixture_bind_ext", {Num(f), Num(-1), Num(1e6), Num(0)}), fourth, kMass},
        {Call("physics_fixture_bind", {Num(huge), Num(-1)}), third, "The shape reaches too far from its body:"},
        {Call("physics_set_density", {Num(0), Num(-1)}), box, "The density must be a number not below 0:"},
        {Call("physics_joint_prismatic_create", {Num(100001), Num(100002), Num(0), Num(0), Num(1), Num(0), Num(10), Num(-10),
                                                 Num(1), Num(0), Num(0), Num(0), Num(0)}),
         box, "The lower limit must not be above the upper limit:"},
        {Call("physics_joint_set_value", {Num(revolute), Num(19), Num(90)}), box,
         "The lower limit must not be above the upper limit:"},
        {Call("physics_joint_set_value", {Num(friction), Num(24), Num(-1)}), box,
         "The friction joint's force and torque must not be negative:"},
        {Call("physics_joint_pulley_create", {Num(100001), Num(100002), Num(0), Num(-100), Num(100), Num(-100), Num(0), Num(0),
                                              Num(0), Num(0), Num(0), Num(0)}),
         box, "The pulley ratio must not be 0:"},
        {Call("physics_joint_distance_create", {Num(100001), Num(100001), Num(0), Num(0), Num(1), Num(0), Num(0)}), box,
         "A joint needs two different bodies:"},
    };
    for (const SCase& c : cases) {
        g_PhysicsSettings.debugChecks = true;
        // The raised message ends in a blank after the colon, which the table leaves out and this
        // adds.
        EXPECT_EQ(ErrorAs(c.self, c.call), std::string(c.reason) + " ") << c.call;
        g_PhysicsSettings.debugChecks = false;
        // As does not catch errors, so a refusal that still raised with the checks off would fail
        // the test here.
        As(c.self, c.call);
    }
    // Without -debug: the polygon falls back to the unit box, the rest is skipped.
    ASSERT_NE(third->m_pPhysicsObject, nullptr);
    // The one fixture is the unit box that replaced the collinear points. The damped, the tiny and
    // the huge shape added nothing.
    EXPECT_EQ(third->m_pPhysicsObject->m_fixtures.size(), 1u);
    // The refused bind would have been the first for this instance, and no empty body stays
    // behind.
    EXPECT_EQ(fourth->m_pPhysicsObject, nullptr);
    // The density of -1 was dropped and the old value kept.
    EXPECT_EQ(As(box, Call("physics_get_density", {Num(0)})), 1);
    Frames(3);
    // Had the NaN force, gravity or position reached the body, the position copied back to the
    // instance would not be finite after these frames.
    EXPECT_TRUE(std::isfinite(box->i_x));
}

// The joints of Box2D's gear must each turn a dynamic body; over static ones it would end the
// process, so the creator answers as for a gear it cannot make.
TEST_F(PhysicsBodyTest, GearOverJointsOfStaticBodiesIsRefused) {
    // Density 0 makes each of the three bodies static. The revolute joint then ends on the ground
    // and the prismatic one on the third body, so neither turns a dynamic one.
    const int still = Box(5, 5, 0);
    Bind(box, still);
    ground->i_x = 100;
    Bind(ground, still);
    CInstance* third = world->Make(0, 100003);
    third->i_x = 200;
    Bind(third, still);
    const double revolute = NumberOf(Call("physics_joint_revolute_create", {Num(100001), Num(100002), Num(50), Num(0), Num(0),
                                                                            Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)}));
    const double prismatic = NumberOf(Call("physics_joint_prismatic_create",
                                           {Num(100002), Num(100003), Num(150), Num(0), Num(1), Num(0), Num(0), Num(0), Num(0),
                                            Num(0), Num(0), Num(0), Num(0)}));
    // The joints themselves are allowed between static bodies. It is the gear on top of them that
    // is refused.
    ASSERT_GT(revolute, 0);
    ASSERT_GT(prismatic, 0);
    const std::string gear = Call("physics_joint_gear_create", {Num(100001), Num(100003), Num(revolute), Num(prismatic), Num(1)});
    EXPECT_EQ(NumberOf(gear), -1);
    g_PhysicsSettings.debugChecks = true;
    EXPECT_EQ(ErrorOf(gear), "The second body of each of the gear's joints must be dynamic: ");
    g_PhysicsSettings.debugChecks = false;
    Frames(2);
    // Still the two joints made above: neither refused attempt left a gear in the Box2D world.
    EXPECT_EQ(World()->Library()->GetJointCount(), 2);
}

// Values Box2D takes as they are are passed on, not refused.
TEST_F(PhysicsBodyTest, ValuesBox2DTakesAreKept) {
    const int f = Box(5, 5, 1);
    Bind(box, f);
    ground->i_x = 100;
    Bind(ground, f);
    // Makes a definition, puts its id in front of the shape's own arguments and returns the id
    // already written as a program expression, ready for the bind calls in the table.
    auto fixture = [&](const char* shape, std::vector<std::string> args) {
        const int d = static_cast<int>(NumberOf(Call("physics_fixture_create")));
        args.insert(args.begin(), Num(d));
        Eval(Call(shape, args));
        return Num(d);
    };
    // Both ends of this edge are the same point. The next two shapes are a circle of negative
    // radius and a box of no size.
    const std::string point = fixture("physics_fixture_set_edge_shape", {Num(5), Num(5), Num(5), Num(5)});
    const std::string insideOut = fixture("physics_fixture_set_circle_shape", {Num(-4)});
    const std::string flat = fixture("physics_fixture_set_box_shape", {Num(0), Num(0)});
    const std::string i1 = Num(100001), i2 = Num(100002);
    struct SCase {
        std::string call;
        double atLeast;  // joints count from 1, fixtures from 0
    };
    // Several of these values are refused elsewhere. Creating a revolute joint with its lower
    // limit above the upper is accepted, while writing such a limit to an existing joint raises.
    // The same goes for a friction joint's negative force. A pulley ratio of -1 is accepted, and 0
    // is not.
    const SCase cases[] = {
        {Call("physics_joint_revolute_create", {i1, i2, Num(0), Num(0), Num(45), Num(-45), Num(1), Num(0), Num(0), Num(0), Num(0)}), 1},
        {Call("physics_joint_friction_create", {i1, i2, Num(0), Num(0), Num(-1), Num(-1), Num(0)}), 1},
        {Call("physics_joint_pulley_create",
              {i1, i2, Num(0), Num(-100), Num(100), Num(-100), Num(0), Num(0), Num(0), Num(0), Num(-1), Num(0)}),
         1},
        {Call("physics_joint_rope_create", {i1, i2, Num(0), Num(0), Num(100), Num(0), Num(-10), Num(0)}), 1},
        {Call("physics_joint_wheel_create",
              {i1, i2, Num(50), Num(0), Num(0), Num(1), Num(1), Num(5), Num(2), Num(-1), Num(-1), Num(0)}),
         1},
        {Call("physics_joint_weld_create", {i1, i2, Num(50), Num(0), Num(0), Num(4), Num(-1), Num(0)}), 1},
        {Call("physics_fixture_bind", {point, Num(-1)}), 0},
        {Call("physics_fixture_bind", {insideOut, Num(-1)}), 0},
        {Call("physics_fixture_bind", {flat, Num(-1)}), 0},
    };
    // With the checks on, a refusal would raise and escape from As, so passing shows that the
    // values were let through and not quietly dropped.
    g_PhysicsSettings.debugChecks = true;
    int next = 100010;
    for (const SCase& c : cases) {
        // A new instance for each row, so each bound fixture is the first on its body. The joint
        // rows name the box and the ground by id and do not depend on who runs them.
        CInstance* self = world->Make(0, next++);
        EXPECT_GE(As(self, c.call), c.atLeast) << c.call;
    }
    g_PhysicsSettings.debugChecks = false;
    // All at once on one pair of bodies, springs that feed energy in: Box2D's motion, whatever
    // it comes to, and no end of the process.
    Frames(60);
    // The table's six joint rows; its three fixture rows add none.
    EXPECT_EQ(World()->Library()->GetJointCount(), 6);
}

// A dynamic body's mass is summed again when a fixture goes, a density changes or its rotation
// is freed; where Box2D could not sum it, the call is refused.
TEST_F(PhysicsBodyTest, MassThatCannotBeSummedRefusesTheChange) {
    // A box of 10 by 10 metres with mass 100, which becomes fixture 0. It is heavy enough to carry
    // the sum for the speck added next.
    Bind(box, Box(50, 50, 1));
    // The speck weighs 0.01 and is bound 1e4 metres away. The offset puts 1e6 into the inertia,
    // while its own share is about 2e-5, far below the step between floats of that size. Beside
    // the heavy box the sum still works; by itself nothing usable remains.
    const int speck = Box(0.5, 0.5, 1);
    ASSERT_EQ(As(box, Call("physics_fixture_bind_ext", {Num(speck), Num(-1), Num(1e5), Num(0)})), 1);
    b2Body* body = box->m_pPhysicsObject->m_pBody;
    // Alone, the far speck has no inertia Box2D can keep.
    EXPECT_EQ(As(box, Call("physics_remove_fixture", {Num(-1), Num(0)})), 0);
    // A density of 0 for the heavy box would leave the speck as the only mass, the same case as
    // removing the box. The change is dropped and the density stays 1.
    As(box, Call("physics_set_density", {Num(0), Num(0)}));
    EXPECT_EQ(As(box, Call("physics_get_density", {Num(0)})), 1);
    // With the rotation fixed no inertia is needed, so the density change refused above now goes
    // through.
    As(box, Write("phy_fixed_rotation", 1));
    As(box, Call("physics_set_density", {Num(0), Num(0)}));
    EXPECT_EQ(As(box, Call("physics_get_density", {Num(0)})), 0);
    As(box, Write("phy_fixed_rotation", 0));
    // Freeing the rotation asks for the inertia again, and the speck is the only mass left. The
    // write is dropped and the rotation stays fixed.
    EXPECT_TRUE(body->IsFixedRotation());
    // Once the speck is gone the remaining box has density 0 and puts no unusable inertia into the
    // sum, so the rotation can be freed.
    EXPECT_EQ(As(box, Call("physics_remove_fixture", {Num(-1), Num(1)})), 1);
    As(box, Write("phy_fixed_rotation", 0));
    EXPECT_FALSE(body->IsFixedRotation());
    Frames(3);
}

// Every builtin of the group and the body variables with values Box2D refuses or chokes on:
// each in turn alone, then all at once (shapes, bodies and joints made of such values), with a
// frame after each call. Box2D's checks are compiled into the library, so a value that reached
// one would end the test run.
TEST_F(PhysicsBodyTest, EveryBuiltinLivesThroughHostileValues) {
    // n: the number under test (1 when another is); f: a fixture definition; i: the box, then
    // the ground; t: a new instance; j: a revolute joint, then a prismatic one; =: a write of
    // the named variable.
    struct SRow {
        const char* name;
        const char* args;
    };
    // The rows run from top to bottom like one script, so their order counts. A shape is set
    // before the binds that use it, points follow their shape, and particle groups are begun,
    // filled and ended. Some names appear more than once for that reason.
    const SRow rows[] = {
        {"physics_world_create", "n"}, {"physics_world_gravity", "nn"}, {"physics_world_update_speed", "n"},
        {"physics_world_update_iterations", "n"}, {"physics_world_draw_debug", "n"}, {"physics_pause_enable", "n"},
        {"physics_fixture_create", ""}, {"physics_fixture_set_kinematic", "f"}, {"physics_fixture_set_awake", "fn"},
        {"physics_fixture_set_density", "fn"}, {"physics_fixture_set_restitution", "fn"}, {"physics_fixture_set_friction", "fn"},
        {"physics_fixture_set_collision_group", "fn"}, {"physics_fixture_set_sensor", "fn"},
        {"physics_fixture_set_linear_damping", "fn"}, {"physics_fixture_set_angular_damping", "fn"},
        {"physics_fixture_set_circle_shape", "fn"}, {"physics_fixture_bind", "ft"}, {"physics_fixture_bind_ext", "finn"},
        {"physics_fixture_set_box_shape", "fnn"}, {"physics_fixture_bind", "ft"}, {"physics_fixture_bind_ext", "finn"},
        {"physics_fixture_set_edge_shape", "fnnnn"}, {"physics_fixture_bind", "ft"}, {"physics_fixture_bind_ext", "finn"},
        {"physics_fixture_set_polygon_shape", "f"}, {"physics_fixture_add_point", "fnn"}, {"physics_fixture_add_point", "fnn"},
        {"physics_fixture_add_point", "fnn"}, {"physics_fixture_bind", "ft"}, {"physics_fixture_bind_ext", "finn"},
        {"physics_fixture_set_chain_shape", "fn"}, {"physics_fixture_add_point", "fnn"}, {"physics_fixture_add_point", "fnn"},
        {"physics_fixture_bind", "ft"}, {"physics_fixture_bind_ext", "finn"}, {"physics_fixture_delete", "f"},
        {"physics_apply_force", "nnnn"}, {"physics_apply_impulse", "nnnn"}, {"physics_apply_angular_impulse", "n"},
        {"physics_apply_local_force", "nnnn"}, {"physics_apply_local_impulse", "nnnn"}, {"physics_apply_torque", "n"},
        {"physics_mass_properties", "nnnn"}, {"physics_draw_debug", ""}, {"physics_test_overlap", "nnnn"},
        {"physics_test_overlap", "nnni"}, {"physics_remove_fixture", "in"}, {"physics_get_friction", "n"},
        {"physics_get_density", "n"}, {"physics_get_restitution", "n"}, {"physics_set_friction", "nn"},
        {"physics_set_density", "nn"}, {"physics_set_restitution", "nn"}, {"physics_joint_distance_create", "iinnnnn"},
        {"physics_joint_rope_create", "iinnnnnn"}, {"physics_joint_revolute_create", "iinnnnnnnnn"},
        {"physics_joint_prismatic_create", "iinnnnnnnnnnn"}, {"physics_joint_pulley_create", "iinnnnnnnnnn"},
        {"physics_joint_wheel_create", "iinnnnnnnnnn"}, {"physics_joint_gear_create", "iijjn"},
        {"physics_joint_weld_create", "iinnnnnn"}, {"physics_joint_friction_create", "iinnnnn"},
        {"physics_joint_enable_motor", "jn"}, {"physics_joint_get_value", "jn"}, {"physics_joint_set_value", "jnn"},
        {"physics_joint_delete", "j"}, {"physics_particle_set_radius", "n"}, {"physics_particle_create", "nnnnnnnn"},
        {"physics_particle_delete", "n"}, {"physics_particle_delete_region_circle", "nnn"},
        {"physics_particle_delete_region_box", "nnnn"}, {"physics_particle_delete_region_poly", "n"},
        {"physics_particle_set_flags", "nn"}, {"physics_particle_set_category_flags", "nn"},
        {"physics_particle_draw", "nnnn"}, {"physics_particle_draw_ext", "nnnnnnnnn"}, {"physics_particle_count", ""},
        {"physics_particle_get_data", "nn"}, {"physics_particle_get_data_particle", "nnn"},
        {"physics_particle_group_begin", "nnnnnnnnnnnn"}, {"physics_particle_group_circle", "n"},
        {"physics_particle_group_end", ""}, {"physics_particle_group_begin", "nnnnnnnnnnnn"},
        {"physics_particle_group_box", "nn"}, {"physics_particle_group_end", ""},
        {"physics_particle_group_begin", "nnnnnnnnnnnn"}, {"physics_particle_group_polygon", ""},
        {"physics_particle_group_add_point", "nn"}, {"physics_particle_group_add_point", "nn"},
        {"physics_particle_group_add_point", "nn"}, {"physics_particle_group_end", ""}, {"physics_particle_group_join", "nn"},
        {"physics_particle_group_count", "n"}, {"physics_particle_group_get_data", "nnn"},
        {"physics_particle_group_get_mass", "n"}, {"physics_particle_group_get_inertia", "n"},
        {"physics_particle_group_get_centre_x", "n"}, {"physics_particle_group_get_centre_y", "n"},
        {"physics_particle_group_get_vel_x", "n"}, {"physics_particle_group_get_vel_y", "n"},
        {"physics_particle_group_get_ang_vel", "n"}, {"physics_particle_group_get_x", "n"},
        {"physics_particle_group_get_y", "n"}, {"physics_particle_group_get_angle", "n"},
        {"physics_particle_set_group_flags", "nn"}, {"physics_particle_get_group_flags", "n"},
        {"physics_particle_group_delete", "n"}, {"physics_particle_get_max_count", ""}, {"physics_particle_get_radius", ""},
        {"physics_particle_get_density", ""}, {"physics_particle_get_damping", ""},
        {"physics_particle_get_gravity_scale", ""}, {"physics_particle_set_max_count", "n"},
        {"physics_particle_set_density", "n"}, {"physics_particle_set_damping", "n"},
        {"physics_particle_set_gravity_scale", "n"},
        {"phy_rotation", "="}, {"phy_position_x", "="}, {"phy_position_y", "="}, {"phy_angular_velocity", "="},
        {"phy_linear_velocity_x", "="}, {"phy_linear_velocity_y", "="}, {"phy_speed_x", "="}, {"phy_speed_y", "="},
        {"phy_angular_damping", "="}, {"phy_linear_damping", "="}, {"phy_bullet", "="}, {"phy_fixed_rotation", "="},
        {"phy_active", "="},
    };
    // Every builtin of the group has a row.
    std::set<std::string> named;
    for (const SRow& row : rows) named.insert(row.name);
    // Walks the whole function registry and fails for a physics_ name without a row, so a builtin
    // added to the group has to be added to the table too. The phy_ variables are not functions
    // and have no such check.
    for (int k = 0; k < Function_Count(); ++k) {
        const char* name = nullptr;
        TRoutine routine = nullptr;
        int argc = 0;
        if (Function_Get(k, &name, &routine, &argc) && name && std::string(name).starts_with("physics_")) {
            EXPECT_TRUE(named.contains(name)) << name;
        }
    }

    World()->SetGravity(0, 10);
    Bind(box, Box(5, 5, 1));
    // A static slab below the dynamic boxes, which gravity pulls towards it, so frames have
    // contacts to work on.
    ground->i_y = 100;
    Bind(ground, Box(100, 5, 0));
    CInstance* third = world->Make(0, 100003);
    third->i_x = 50;
    Bind(third, Box(5, 5, 1));
    int fixture = 0;
    // Joint ids count from 1, so 0 finds no joint and the first restore creates both.
    double revolute = 0, prismatic = 0;
    // Starts well above the fixed ids 100001 to 100003, so an instance made for a bind row cannot
    // share an id with them.
    int nextId = 100100;
    // What the calls may have taken or changed beyond a frame's worth, put back.
    auto restore = [&](bool scale) {
        // The scale is put back only on request. When a row's numbers are all hostile, a scale set
        // by physics_world_create stays in force for the rows after it, so shapes and joints are
        // made under it too.
        if (scale) World()->m_scale = 0.1f;
        World()->m_updateSpeed = 60;
        // Put back after each row: a huge iteration count would make the next frames endless, and
        // a paused world would not test anything in them.
        World()->m_iterations = 10;
        World()->m_paused = false;
        World()->m_particles.m_maxCount = 50;
        // The row that deletes the fixture leaves the id empty, so a plain box definition replaces
        // it. The calls go through Attempt because they may themselves be refused under a hostile
        // scale.
        if (!PhysicsFixture_Find(fixture)) {
            fixture = static_cast<int>(NumberOf(Call("physics_fixture_create")));
            Attempt(box, Call("physics_fixture_set_box_shape", {Num(fixture), Num(5), Num(5)}));
            Attempt(box, Call("physics_fixture_set_density", {Num(fixture), Num(1)}));
        }
        // The joints may have been deleted by a row or lost together with a body. Later rows need
        // living ones, so a missing joint is made again with harmless arguments.
        if (!PhysicsJoint_Find(static_cast<int>(revolute)))
            revolute = Attempt(box, Call("physics_joint_revolute_create", {Num(100002), Num(100001), Num(0), Num(0), Num(0), Num(0),
                                                                       Num(0), Num(0), Num(0), Num(0), Num(0)}));
        if (!PhysicsJoint_Find(static_cast<int>(prismatic)))
            prismatic = Attempt(box, Call("physics_joint_prismatic_create", {Num(100002), Num(100003), Num(50), Num(0), Num(1), Num(0),
                                                                         Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)}));
    };
    // The row with the value at one number (-1: at all of them).
    auto run = [&](const SRow& row, int at, double value) {
        if (row.args[0] == '=') {
            Attempt(box, Write(row.name, value));
        } else {
            std::vector<std::string> args;
            int n = 0, instance = 0, joint = 0;
            for (const char* a = row.args; *a; ++a) {
                switch (*a) {
                case 'n':
                    // For the arguments "fnn", at = 1 gives the fixture, 1 and the value, while at
                    // = -1 puts the value in both places.
                    args.push_back(Num(at < 0 || at == n ? value : 1));
                    ++n;
                    break;
                case 'f':
                    args.push_back(Num(fixture));
                    break;
                case 'i':
                    args.push_back(Num(instance++ == 0 ? 100001 : 100002));
                    break;
                case 't':
                    // A new instance for each bind, so the shape has to make a body and is not
                    // just added to one that exists.
                    args.push_back(Num(world->Make(0, nextId++)->i_id));
                    break;
                case 'j':
                    args.push_back(Num(joint++ == 0 ? revolute : prismatic));
                    break;
                default:
                    break;
                }
            }
            Attempt(box, Call(row.name, args));
        }
        Frames(1);
        // The scale is restored after each call that tests a single number, and left alone in the
        // runs where the value fills all of them.
        restore(at >= 0);
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The large and small values matter in arithmetic too: as floats, 1e30 squared overflows,
    // 1e-30 squared becomes 0, and 1e300 does not fit at all.
    const double values[] = {nan, INFINITY, -INFINITY, 0, -1, 1e-30, -1e30, 1e30, 1e300};
    // A shorter list for the longer runs, since testing each number by itself multiplies the
    // calls.
    const double some[] = {nan, -1, 1e30};
    restore(true);
    for (double value : values) {
        for (const SRow& row : rows) run(row, -1, value);
        restore(true);
    }
    g_PhysicsSettings.debugChecks = true;  // a failed check ends the builtin where it stands
    for (double value : some) {
        for (const SRow& row : rows) run(row, -1, value);
        restore(true);
    }
    g_PhysicsSettings.debugChecks = false;
    for (double value : some) {
        for (const SRow& row : rows) {
            // Counts the places to try. A variable write has one; a row without a number, such as
            // "ft", is passed over in this part.
            const int numbers = static_cast<int>(std::count(row.args, row.args + std::strlen(row.args), 'n')) +
                                (row.args[0] == '=' ? 1 : 0);
            for (int at = 0; at < numbers; ++at) run(row, at, value);
        }
    }
    // No frame runs between these writes, so the odd values pile up in both joints and meet in the
    // frames after the loop.
    for (int id = 0; id <= 25; ++id)
        for (double value : values)
            for (double joint : {revolute, prismatic}) Attempt(box, Call("physics_joint_set_value", {Num(joint), Num(id), Num(value)}));
    Frames(10);
    // The box must still have its body, even though rows removed fixtures from it and wrote
    // hostile values to it.
    EXPECT_NE(box->m_pPhysicsObject, nullptr);
}

}  // namespace

namespace {

using drawtest::TakeDraws;
using drawtest::Vertices;

// The mean of the vertices of every draw since the last take, and their count.
struct SDrawn {
    std::size_t count = 0;
    // Holds the sums while Drawn collects and the mean once it returns.
    float x = 0, y = 0;
    std::vector<std::uint32_t> colours;
};
// TakeDraws empties the recording, so each call covers what was drawn since the last one. Tests
// rely on this to tell one drawing from the next.
SDrawn Drawn() {
    SDrawn d;
    for (const SRecordedDraw& draw : TakeDraws()) {
        for (const SVertex16& v : Vertices<SVertex16>(draw)) {
            d.x += v.x;
            d.y += v.y;
            // Drops the top byte, the alpha, so colours compare by their three colour parts.
            d.colours.push_back(v.colour & 0xFFFFFF);
            ++d.count;
        }
    }
    // With nothing drawn, x and y stay 0 and there is no division by 0.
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
    // Throws away whatever the setup drew, so the count below belongs to the outline alone.
    TakeDraws();
    As(ground, Call("physics_draw_debug"));
    const SDrawn outline = Drawn();
    EXPECT_EQ(outline.count, 8u);  // four lines
    // A circle drawn around the body position, wherever its centre sits on the body.
    const int ball = static_cast<int>(NumberOf(Call("physics_fixture_create")));
    Eval(Call("physics_fixture_set_circle_shape", {Num(ball), Num(8)}));
    box->i_x = 100;
    box->i_y = 50;
    // The circle's centre is bound 30 pixels to the side. The mean of its vertices must still
    // match that of the square, which stands at the same position.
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
    // 0.5 x 255 = 127.5 rounds to 128, 0x80, and 0.9 x 255 = 229.5 rounds to 230, 0xE6. Red and
    // blue are equal here, so the check does not depend on their order.
    EXPECT_EQ(shapes.colours[0], 0x80E680u);
    Eval(Call("physics_world_draw_debug", {Num(0x20)}));  // particles are never drawn here
    EXPECT_EQ(Drawn().count, 0u);
    Eval(Call("physics_world_draw_debug", {Num(0x7F)}));
    // With more flags set Box2D draws more than the shapes, so the count must rise.
    EXPECT_GT(Drawn().count, shapes.count);
    Eval(Call("physics_world_draw_debug", {Num(0)}));  // the flags went back to none
    EXPECT_EQ(Drawn().count, 0u);
    Run_Room->m_pPhysicsWorld = nullptr;
    EXPECT_EQ(ErrorOf(Call("physics_world_draw_debug", {Num(1)})), "The current room does not have a physics world representation");
    // The room gets its world back through the ground's physics object, which still holds the
    // pointer.
    Run_Room->m_pPhysicsWorld = ground->m_pPhysicsObject->m_pWorld;
}

}  // namespace

namespace {

TEST_F(PhysicsBodyTest, ChangingTypeDropsTheBodyAndItsContacts) {
    const int f = Box(5, 5, 1);
    Bind(box, f);
    Bind(ground, f);
    World()->m_paused = true;
    // A direct step leaves the contact recorded and not yet worked off, so its entry still names
    // the box's fixture when the type change removes the body.
    World()->Library()->Step(1 / 60.0f, 10, 10);
    ASSERT_GT(World()->ContactCount(), 0);
    box->ChangeObject(1);  // obj_ground has no physics settings
    EXPECT_EQ(box->m_pPhysicsObject, nullptr);
    // The ground's body is the one that remains.
    EXPECT_EQ(World()->Library()->GetBodyCount(), 1);
    World()->m_paused = false;
    Frames(1);  // the entries naming its fixture give no events
    EXPECT_EQ(World()->ContactCount(), 0);

    // Into a type that no longer exists (deleted by the Destroy event of a change with events):
    // the type is forgotten, the body stays.
    Bind(box, f);
    box->ChangeObject(7);
    ASSERT_NE(box->m_pPhysicsObject, nullptr);
    EXPECT_EQ(World()->Library()->GetBodyCount(), 2);
    // This list is global and would outlive the test's instances, so nothing the type changes left
    // in it may remain once they are freed.
    Run_RelinkList.Clear();
}

TEST_F(PhysicsBodyTest, AnInstanceDeletedOutsideItsRoomTakesItsBodyAlong) {
    // The last argument keeps the instance out of the room, so no room list leads to it when it is
    // deleted.
    CInstance* loose = world->Make(0, 100003, false);
    Bind(loose, Box(5, 5, 1));
    ASSERT_EQ(World()->Library()->GetBodyCount(), 1);
    // Taken out of the list before the delete, because TearDown walks that list and would
    // otherwise touch freed memory.
    world->instances.erase(std::find(world->instances.begin(), world->instances.end(), loose));
    delete loose;
    EXPECT_EQ(World()->Library()->GetBodyCount(), 0);
    Frames(1);  // no body left naming the freed record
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
    // For a circle the third number is the radius, here 16 pixels.
    ball->m_physicsPoints = {0, 0, 16, 0};
    CInstance* i = world->Make(2, 100003);
    i->SetSpriteIndex(0);
    i->i_imagescalex = i->i_imagescaley = 2;
    i->CreatePhysicsBody(Run_Room);
    ASSERT_NE(i->m_pPhysicsObject, nullptr);
    // Radius 16 x image scale 2 x 0.1 metres per pixel = 3.2.
    EXPECT_FLOAT_EQ(i->m_pPhysicsObject->m_pBody->GetFixtureList()->GetShape()->m_radius, 3.2f);
    // Made again, as a persistent room's revisit does: still one body.
    const int bodies = World()->Library()->GetBodyCount();
    // Done twice, because a body that was not removed first would show up as a higher count.
    i->RecreatePhysicsBody(Run_Room);
    i->RecreatePhysicsBody(Run_Room);
    EXPECT_EQ(World()->Library()->GetBodyCount(), bodies);

    // A circle stretched to 2 by 1 would be an ellipse, which Box2D has no shape for, so unequal
    // scales raise.
    i->i_imagescaley = 1;
    EXPECT_EQ(RaisedMessage([&] { i->RecreatePhysicsBody(Run_Room); }),
              "Image scale for physics object using circle collision should not vary across axes: obj_ball\n");
    // The old body is already gone when the error is raised, so the instance is left without one.
    EXPECT_EQ(i->m_pPhysicsObject, nullptr);

    // A mirrored box takes its points backwards so the winding stays clockwise.
    ball->m_physicsShape = 1;
    ball->m_physicsPoints = {0, 0, 16, 0, 16, 8, 0, 8};
    i->i_imagescalex = -1;
    i->RecreatePhysicsBody(Run_Room);
    ASSERT_NE(i->m_pPhysicsObject, nullptr);
    const auto* polygon = static_cast<const b2PolygonShape*>(i->m_pPhysicsObject->m_pBody->GetFixtureList()->GetShape());
    EXPECT_EQ(polygon->m_count, 4);
    // The 16 by 8 box has its centre at (8, 4) pixels. Mirrored in x that is (-8, 4), or (-0.8,
    // 0.4) in metres.
    EXPECT_FLOAT_EQ(polygon->m_centroid.x, -0.8f);
    EXPECT_FLOAT_EQ(polygon->m_centroid.y, 0.4f);

    ball->m_physicsPoints.clear();  // no points: no body
    i->RecreatePhysicsBody(Run_Room);
    EXPECT_EQ(i->m_pPhysicsObject, nullptr);
    // The sprite was added to a global table, so it is removed here and does not reach the next
    // test.
    Sprite_ClearAll();
}

}  // namespace
