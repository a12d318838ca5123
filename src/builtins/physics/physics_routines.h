// The routines of the physics group by family, for the registration table, and what they share.
#pragma once

#include <cstdint>

#include "zarnith/value/rvalue.h"

class CInstance;
class CPhysicsWorld;

#define PHYSICS_ROUTINE(name) void name(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args)

// The current room's world; raises the text when the room or its world is missing.
CPhysicsWorld* PhysicsRoutine_World(const char* missing);
extern const char kPhysicsNoWorld[];

// Fixture definitions and bodies.
PHYSICS_ROUTINE(F_FixtureCreate);
PHYSICS_ROUTINE(F_FixtureSetKinematic);
PHYSICS_ROUTINE(F_FixtureSetAwake);
PHYSICS_ROUTINE(F_FixtureSetDensity);
PHYSICS_ROUTINE(F_FixtureSetRestitution);
PHYSICS_ROUTINE(F_FixtureSetFriction);
PHYSICS_ROUTINE(F_FixtureSetCollisionGroup);
PHYSICS_ROUTINE(F_FixtureSetSensor);
PHYSICS_ROUTINE(F_FixtureSetLinearDamping);
PHYSICS_ROUTINE(F_FixtureSetAngularDamping);
PHYSICS_ROUTINE(F_FixtureSetCircleShape);
PHYSICS_ROUTINE(F_FixtureSetBoxShape);
PHYSICS_ROUTINE(F_FixtureSetEdgeShape);
PHYSICS_ROUTINE(F_FixtureSetPolygonShape);
PHYSICS_ROUTINE(F_FixtureSetChainShape);
PHYSICS_ROUTINE(F_FixtureAddPoint);
PHYSICS_ROUTINE(F_FixtureBind);
PHYSICS_ROUTINE(F_FixtureBindExt);
PHYSICS_ROUTINE(F_FixtureDelete);
PHYSICS_ROUTINE(F_ApplyForce);
PHYSICS_ROUTINE(F_ApplyImpulse);
PHYSICS_ROUTINE(F_ApplyAngularImpulse);
PHYSICS_ROUTINE(F_ApplyLocalForce);
PHYSICS_ROUTINE(F_ApplyLocalImpulse);
PHYSICS_ROUTINE(F_ApplyTorque);
PHYSICS_ROUTINE(F_MassProperties);
PHYSICS_ROUTINE(F_TestOverlap);
PHYSICS_ROUTINE(F_RemoveFixture);
PHYSICS_ROUTINE(F_GetFriction);
PHYSICS_ROUTINE(F_GetDensity);
PHYSICS_ROUTINE(F_GetRestitution);
PHYSICS_ROUTINE(F_SetFriction);
PHYSICS_ROUTINE(F_SetDensity);
PHYSICS_ROUTINE(F_SetRestitution);

// Joints.
PHYSICS_ROUTINE(F_JointDistanceCreate);
PHYSICS_ROUTINE(F_JointRopeCreate);
PHYSICS_ROUTINE(F_JointRevoluteCreate);
PHYSICS_ROUTINE(F_JointPrismaticCreate);
PHYSICS_ROUTINE(F_JointPulleyCreate);
PHYSICS_ROUTINE(F_JointWheelCreate);
PHYSICS_ROUTINE(F_JointGearCreate);
PHYSICS_ROUTINE(F_JointWeldCreate);
PHYSICS_ROUTINE(F_JointFrictionCreate);
PHYSICS_ROUTINE(F_JointEnableMotor);
PHYSICS_ROUTINE(F_JointGetValue);
PHYSICS_ROUTINE(F_JointSetValue);
PHYSICS_ROUTINE(F_JointDelete);

// Debug drawing.
PHYSICS_ROUTINE(F_WorldDrawDebug);
PHYSICS_ROUTINE(F_DrawDebug);
