// Joints between the bodies of two instances, addressed by process-wide ids from 1.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>

class CPhysicsWorld;

// Our joint kinds: Box2D's joint types, and 10 for a rope (a distance joint with a maximum only).
enum ePhysicsJointKind : std::int32_t {
    ePhysicsJoint_Revolute = 1,
    ePhysicsJoint_Prismatic = 2,
    ePhysicsJoint_Distance = 3,
    ePhysicsJoint_Pulley = 4,
    ePhysicsJoint_Gear = 6,
    ePhysicsJoint_Wheel = 7,
    ePhysicsJoint_Weld = 8,
    ePhysicsJoint_Friction = 9,
    ePhysicsJoint_Rope = 10,
};

struct CPhysicsJoint {
    CPhysicsWorld* m_pWorld = nullptr;  // the world it was made in
    b2Joint* m_pJoint = nullptr;        // owned by that world's library world
    std::int32_t m_id = 0;
    ePhysicsJointKind m_kind = ePhysicsJoint_Distance;
    // The spring of distance, wheel and weld joints as scripts give it: Box2D keeps stiffness
    // and damping made from these and the bodies' masses.
    float m_frequency = 0;
    float m_dampingRatio = 0;

    void EnableMotor(bool enable);
    float GetValue(std::int32_t valueId) const;
    void SetValue(std::int32_t valueId, float value);
    // Makes stiffness and damping from frequency and ratio (0 Hz: rigid).
    void ApplySpring();
};

CPhysicsJoint* PhysicsJoint_Find(std::int32_t id);
CPhysicsJoint* PhysicsJoint_FindByLibraryJoint(const b2Joint* joint);
// Records a joint the library world made; its id is the next one.
CPhysicsJoint* PhysicsJoint_Add(CPhysicsWorld* world, b2Joint* joint, ePhysicsJointKind kind);
// Forgets every record of a world whose library world is going away.
void PhysicsJoint_ForgetWorld(const CPhysicsWorld* world);
