// The joint builtins: creators of the nine kinds, the motor switch, value ids and deletion.

#include "physics_routines.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/physics/physics_checks.h"
#include "zarnith/physics/physics_joint.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/builtin_result.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
const char kNoJoint[] = "A joint does not exist";

// The two bodies a creator joins and the world, after the checks every creator shares; null
// when one failed (its error raised).
struct SJoining {
    // Callers must go by what Resolve returns and not by these pointers: both bodies are already
    // filled in when one of its last checks refuses.
    b2Body* a = nullptr;
    b2Body* b = nullptr;
    CPhysicsWorld* world = nullptr;
};

// Arguments 0 and 1 name the two instances in every creator, so they are read here. On true, both
// bodies are set, differ from each other and belong to j.world. On false, the creator returns at
// once and its result stays -1.
bool Resolve(SJoining& j, const char* noBody, CInstance* self, CInstance* other, std::int32_t argc, RValue* args) {
    CInstance* ia = Instance_FindFirst(ArgInt(argc, args, 0), self, other);
    if (!ia) {
        Error_Raise("Unable to find instance: %d", ArgInt(argc, args, 0));
        return false;
    }
    CInstance* ib = Instance_FindFirst(ArgInt(argc, args, 1), self, other);
    if (!ib) {
        Error_Raise("Unable to find instance: %d", ArgInt(argc, args, 1));
        return false;
    }
    // One test covers both a missing physics object and one that has no body. The message then
    // depends on the cause: with a world in the room the instance is at fault and the creator's
    // own text is used, otherwise the missing world is reported.
    if (!ia->m_pPhysicsObject || !ib->m_pPhysicsObject || !ia->m_pPhysicsObject->m_pBody || !ib->m_pPhysicsObject->m_pBody) {
        if (Run_Room && Run_Room->m_pPhysicsWorld) {
            Error_Raise("%s", noBody);
        } else {
            Error_Raise("%s", kPhysicsNoWorld);
        }
        return false;
    }
    j.world = PhysicsRoutine_World(kPhysicsNoWorld);
    j.a = ia->m_pPhysicsObject->m_pBody;
    j.b = ib->m_pPhysicsObject->m_pBody;
    // A body of another room's world cannot be joined here.
    if (!j.world || !Physics_Check(j.a != j.b, L"A joint needs two different bodies:")) return false;
    // A body knows its b2World, not our wrapper, so the comparison is made with Library().
    return Physics_Check(j.a->GetWorld() == j.world->Library() && j.b->GetWorld() == j.world->Library(),
                                    L"Both bodies must be in the current room's world:");
}

// Reads two neighbouring arguments, so index 2 takes arguments 2 and 3. Passing the world's scale
// turns room pixels into library units (320 at 0.1 gives 32), while a scale of 1 keeps the numbers
// as given, as directions need.
b2Vec2 Point(std::int32_t argc, RValue* args, int index, float scale) {
    return b2Vec2(ArgFloat(argc, args, index) * scale, ArgFloat(argc, args, index + 1) * scale);
}

// A null joint leaves the -1 that the creator stored at its start.
void Made(RValue& result, CPhysicsJoint* joint) {
    if (joint) SetNumber(result, joint->m_id);
}

// A joint with a spring as scripts give it.
void Sprung(RValue& result, CPhysicsJoint* joint, float hz, float ratio) {
    // Null has to be caught before the fields below are written. The result then stays -1.
    if (!joint) return;
    joint->m_frequency = hz;
    joint->m_dampingRatio = ratio;
    // Box2D 2.4 joints hold stiffness and damping, not hertz and a ratio, so the script's pair is
    // kept on the record. ApplySpring takes no arguments, hence both fields must be stored before
    // it runs.
    joint->ApplySpring();
    Made(result, joint);
}

// Raising may return, so a null can still come back and each caller tests for it.
CPhysicsJoint* FindJoint(std::int32_t argc, RValue* args) {
    CPhysicsJoint* joint = PhysicsJoint_Find(ArgInt(argc, args, 0));
    if (!joint) Error_Raise("%s", kNoJoint);
    return joint;
}

}  // namespace

ZARNITH_ROUTINE(F_JointDistanceCreate) {
    // The failure value goes in first, so every early return below reports -1 without setting it
    // again. The other creators follow the same order: resolve the bodies, read and convert the
    // arguments, check them, then create.
    SetNumber(result, -1);
    SJoining j;
    if (!Resolve(j, "physics_joint_distance_create: An instance does not have an associated physics representation", self,
                 other, argc, args))
        return;
    const float k = j.world->m_scale;
    const b2Vec2 p1 = Point(argc, args, 2, k), p2 = Point(argc, args, 4, k);
    // Checking after scaling also catches a product that no longer fits a float.
    if (!Physics_CheckFinite({p1.x, p1.y, p2.x, p2.y})) return;
    b2DistanceJointDef def;
    def.Initialize(j.a, j.b, p1, p2);
    // Initialize has just measured the distance between the two points, so this must come after
    // it. Equal limits make a rigid rod: points 100 pixels apart at scale 0.1 fix all three
    // lengths at 10.
    def.minLength = def.maxLength = def.length;
    def.stiffness = def.damping = 0;
    def.collideConnected = ArgBool(argc, args, 6);
    Made(result, j.world->CreateJoint(def, ePhysicsJoint_Distance));
}

ZARNITH_ROUTINE(F_JointRopeCreate) {
    SetNumber(result, -1);
    SJoining j;
    if (!Resolve(j, "physics_rope_distance_create: An instance does not have an associated physics representation", self,
                 other, argc, args))
        return;
    const float k = j.world->m_scale;
    const b2Vec2 p1 = Point(argc, args, 2, k), p2 = Point(argc, args, 4, k);
    const float maxLength = ArgFloat(argc, args, 6) * k;
    if (!Physics_CheckFinite({p1.x, p1.y, p2.x, p2.y, maxLength})) return;
    // Box2D 2.4 has no rope joint: a distance joint held only by its maximum.
    b2DistanceJointDef def;
    def.bodyA = j.a;
    def.bodyB = j.b;
    // The definition is filled by hand because Initialize would take its length from the present
    // distance of the points. The points are in world space, while the joint wants them relative
    // to each body.
    def.localAnchorA = j.a->GetLocalPoint(p1);
    def.localAnchorB = j.b->GetLocalPoint(p2);
    def.length = maxLength;
    // With no minimum the ends may meet, and only the maximum ever pulls. A rope of 200 pixels at
    // scale 0.1 allows any distance from 0 to 20 units.
    def.minLength = 0;
    def.maxLength = maxLength;
    def.stiffness = def.damping = 0;
    def.collideConnected = ArgBool(argc, args, 7);
    Made(result, j.world->CreateJoint(def, ePhysicsJoint_Rope));
}

ZARNITH_ROUTINE(F_JointRevoluteCreate) {
    SetNumber(result, -1);
    SJoining j;
    if (!Resolve(j, "physics_joint_revolute_create: An instance does not have an associated physics representation", self,
                 other, argc, args))
        return;
    const b2Vec2 anchor = Point(argc, args, 2, j.world->m_scale);
    b2RevoluteJointDef def;
    // Limits come in degrees and Box2D wants radians, so 90 becomes about 1.571. Unlike the weld's
    // angle, the sign is kept.
    def.lowerAngle = ArgFloat(argc, args, 4) * kPi / 180.0f;
    def.upperAngle = ArgFloat(argc, args, 5) * kPi / 180.0f;
    def.enableLimit = ArgBool(argc, args, 6);
    // Torque and motor speed go to Box2D as the script gave them, with no conversion.
    def.maxMotorTorque = ArgFloat(argc, args, 7);
    def.motorSpeed = ArgFloat(argc, args, 8);
    def.enableMotor = ArgBool(argc, args, 9);
    def.collideConnected = ArgBool(argc, args, 10);
    if (!Physics_CheckFinite({anchor.x, anchor.y, def.lowerAngle, def.upperAngle, def.maxMotorTorque, def.motorSpeed})) return;
    // Initialize writes only the bodies, the local anchors and the reference angle, so the limits
    // and motor values set above survive it.
    def.Initialize(j.a, j.b, anchor);
    Made(result, j.world->CreateJoint(def, ePhysicsJoint_Revolute));
}

ZARNITH_ROUTINE(F_JointPrismaticCreate) {
    SetNumber(result, -1);
    SJoining j;
    if (!Resolve(j, "physics_joint_prismatic_create: An instance does not have an associated physics representation", self,
                 other, argc, args))
        return;
    const float k = j.world->m_scale;
    // The axis is a direction, so it is read with a scale of 1. Box2D normalises it for this
    // joint, which makes (0, 5) and (0, 1) the same.
    const b2Vec2 anchor = Point(argc, args, 2, k), axis = Point(argc, args, 4, 1);
    b2PrismaticJointDef def;
    // Translation limits are distances along the axis and are scaled like positions, while the
    // motor's force and speed are not.
    def.lowerTranslation = ArgFloat(argc, args, 6) * k;
    def.upperTranslation = ArgFloat(argc, args, 7) * k;
    def.enableLimit = ArgBool(argc, args, 8);
    def.maxMotorForce = ArgFloat(argc, args, 9);
    def.motorSpeed = ArgFloat(argc, args, 10);
    def.enableMotor = ArgBool(argc, args, 11);
    def.collideConnected = ArgBool(argc, args, 12);
    if (!Physics_CheckFinite({anchor.x, anchor.y, axis.x, axis.y, def.lowerTranslation, def.upperTranslation,
                              def.maxMotorForce, def.motorSpeed}))
        return;
    // Box2D asserts this order when it builds the joint, which would stop the program, so a
    // reversed pair is refused here. Equal limits pass.
    if (!Physics_Check(def.lowerTranslation <= def.upperTranslation, L"The lower limit must not be above the upper limit:"))
        return;
    def.Initialize(j.a, j.b, anchor, axis);
    Made(result, j.world->CreateJoint(def, ePhysicsJoint_Prismatic));
}

ZARNITH_ROUTINE(F_JointPulleyCreate) {
    SetNumber(result, -1);
    SJoining j;
    if (!Resolve(j, "physics_joint_pulley_create: An instance does not have an associated physics representation", self,
                 other, argc, args))
        return;
    const float k = j.world->m_scale;
    const b2Vec2 g1 = Point(argc, args, 2, k), g2 = Point(argc, args, 4, k);
    // Ground anchors are room points in pixels, but these two are offsets in each body's own frame
    // and are taken unscaled.
    const b2Vec2 l1 = Point(argc, args, 6, 1), l2 = Point(argc, args, 8, 1);
    const float ratio = ArgFloat(argc, args, 10);
    if (!Physics_CheckFinite({g1.x, g1.y, g2.x, g2.y, l1.x, l1.y, l2.x, l2.y, ratio})) return;
    // Box2D asserts a ratio other than 0, since the joint keeps length A plus ratio times length B
    // constant. With ratio 2 and lengths 10 and 5 the sum is 20, so shortening B by 1 lets A grow
    // by 2.
    if (!Physics_Check(ratio != 0, L"The pulley ratio must not be 0:")) return;
    // Box2D's initialiser takes only positive ratios, its joint any but 0.
    b2PulleyJointDef def;
    // Initialize expects world points, so the local offsets are converted first. It also measures
    // both rope lengths from the bodies' present positions.
    def.Initialize(j.a, j.b, g1, g2, j.a->GetWorldPoint(l1), j.b->GetWorldPoint(l2), 1.0f);
    // This has to follow Initialize, which would overwrite the ratio with its own 1.0.
    def.ratio = ratio;
    def.collideConnected = ArgBool(argc, args, 11);
    Made(result, j.world->CreateJoint(def, ePhysicsJoint_Pulley));
}

ZARNITH_ROUTINE(F_JointWheelCreate) {
    SetNumber(result, -1);
    SJoining j;
    if (!Resolve(j, "physics_joint_wheel_create: An instance does not have an associated physics representation", self,
                 other, argc, args))
        return;
    const b2Vec2 anchor = Point(argc, args, 2, j.world->m_scale), axis = Point(argc, args, 4, 1);
    b2WheelJointDef def;
    def.enableMotor = ArgBool(argc, args, 6);
    def.maxMotorTorque = ArgFloat(argc, args, 7);
    def.motorSpeed = ArgFloat(argc, args, 8);
    // The spring values do not go into the definition. They wait for Sprung, which applies them
    // once the joint exists.
    const float hz = ArgFloat(argc, args, 9), ratio = ArgFloat(argc, args, 10);
    def.collideConnected = ArgBool(argc, args, 11);
    if (!Physics_CheckFinite({anchor.x, anchor.y, axis.x, axis.y, def.maxMotorTorque, def.motorSpeed, hz, ratio})) return;
    def.Initialize(j.a, j.b, anchor, axis);
    Sprung(result, j.world->CreateJoint(def, ePhysicsJoint_Wheel), hz, ratio);
}

ZARNITH_ROUTINE(F_JointGearCreate) {
    SetNumber(result, -1);
    SJoining j;
    if (!Resolve(j, "physics_joint_gear_create: An instance does not have an associated physics representation", self,
                 other, argc, args))
        return;
    CPhysicsJoint* j1 = PhysicsJoint_Find(ArgInt(argc, args, 2));
    CPhysicsJoint* j2 = PhysicsJoint_Find(ArgInt(argc, args, 3));
    if (!j1 || !j2) {
        Error_Raise("%s", kNoJoint);
        return;
    }
    // Box2D's gear accepts only revolute and prismatic joints and asserts on the rest. Another
    // kind ends the call with -1 and no error, unlike an unknown joint id, which raises one.
    auto turnsOrSlides = [](const CPhysicsJoint* joint) {
        return joint->m_kind == ePhysicsJoint_Revolute || joint->m_kind == ePhysicsJoint_Prismatic;
    };
    if (!turnsOrSlides(j1) || !turnsOrSlides(j2)) return;
    const float ratio = ArgFloat(argc, args, 4);
    if (!Physics_CheckFinite({ratio})) return;
    // Joints are looked up by id without regard to the room, so one from another world has to be
    // turned away here.
    if (!Physics_Check(j1->m_pWorld == j.world && j2->m_pWorld == j.world, L"The joints must be in the current room's world:"))
        return;
    // Box2D's gear turns the second body of each joint and cannot be made unless both move.
    if (!Physics_Check(j1->m_pJoint->GetBodyB()->GetType() == b2_dynamicBody && j2->m_pJoint->GetBodyB()->GetType() == b2_dynamicBody,
                       L"The second body of each of the gear's joints must be dynamic:"))
        return;
    b2GearJointDef def;
    // The gear takes the bodies it moves from its two joints, yet Box2D's base joint still demands
    // two different bodies in the definition.
    def.bodyA = j.a;
    def.bodyB = j.b;
    // The gear keeps these raw pointers for as long as it lives, so neither joint may be destroyed
    // before it.
    def.joint1 = j1->m_pJoint;
    def.joint2 = j2->m_pJoint;
    def.ratio = ratio;
    def.collideConnected = false;
    Made(result, j.world->CreateJoint(def, ePhysicsJoint_Gear));
}

ZARNITH_ROUTINE(F_JointWeldCreate) {
    SetNumber(result, -1);
    SJoining j;
    if (!Resolve(j, "physics_joint_weld_create: An instance does not have an associated physics representation", self, other,
                 argc, args))
        return;
    const b2Vec2 anchor = Point(argc, args, 2, j.world->m_scale);
    // The sign is flipped on the way in: 90 degrees becomes about -1.571 radians.
    const float reference = -ArgFloat(argc, args, 4) * kPi / 180.0f;
    const float hz = ArgFloat(argc, args, 5), ratio = ArgFloat(argc, args, 6);
    if (!Physics_CheckFinite({anchor.x, anchor.y, reference, hz, ratio})) return;
    b2WeldJointDef def;
    def.Initialize(j.a, j.b, anchor);
    // Initialize sets the reference angle from the bodies' present angles, so the script's value
    // must be stored after it to win.
    def.referenceAngle = reference;
    def.collideConnected = ArgBool(argc, args, 7);
    Sprung(result, j.world->CreateJoint(def, ePhysicsJoint_Weld), hz, ratio);
}

ZARNITH_ROUTINE(F_JointFrictionCreate) {
    SetNumber(result, -1);
    SJoining j;
    if (!Resolve(j, "physics_joint_friction_create: An instance does not have an associated physics representation", self,
                 other, argc, args))
        return;
    const b2Vec2 anchor = Point(argc, args, 2, j.world->m_scale);
    b2FrictionJointDef def;
    // Force and torque are upper bounds on the friction, passed on without scaling.
    def.maxForce = ArgFloat(argc, args, 4);
    def.maxTorque = ArgFloat(argc, args, 5);
    def.collideConnected = ArgBool(argc, args, 6);
    if (!Physics_CheckFinite({anchor.x, anchor.y, def.maxForce, def.maxTorque})) return;
    def.Initialize(j.a, j.b, anchor);
    Made(result, j.world->CreateJoint(def, ePhysicsJoint_Friction));
}

// The joint is found by id alone, so this works without a physics world in the current room. The
// two value builtins below do the same.
ZARNITH_ROUTINE(F_JointEnableMotor) {
    if (CPhysicsJoint* joint = FindJoint(argc, args)) joint->EnableMotor(ArgBool(argc, args, 1));
}

ZARNITH_ROUTINE(F_JointGetValue) {
    // An unknown joint leaves -1, which a script cannot tell apart from a real value of -1.
    SetNumber(result, -1);
    if (CPhysicsJoint* joint = FindJoint(argc, args)) SetNumber(result, joint->GetValue(ArgInt(argc, args, 1)));
}

ZARNITH_ROUTINE(F_JointSetValue) {
    if (CPhysicsJoint* joint = FindJoint(argc, args)) joint->SetValue(ArgInt(argc, args, 1), ArgFloat(argc, args, 2));
}

ZARNITH_ROUTINE(F_JointDelete) {
    // Deletion goes through the current room's world, so it needs one, and the id is handed over
    // without the lookup and error of FindJoint.
    if (CPhysicsWorld* world = PhysicsRoutine_World(kPhysicsNoWorld)) world->DestroyJoint(ArgInt(argc, args, 0));
}
