// The routines of the physics group by family, for the registration table, and what they share.
#pragma once

#include <cstdint>

#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"

// Declares the native routines that the physics group's registration table refers to, together
// with the world lookup they share. Each routine is declared through ZARNITH_ROUTINE from its name
// alone, so they all take the same form and one table can hold them. CPhysicsWorld appears here
// just as a pointer, which is why a forward declaration is enough; a source that uses the world's
// members needs the full class.
class CInstance;
class CPhysicsWorld;

// The current room's world; raises the text when the room or its world is missing.
CPhysicsWorld* PhysicsRoutine_World(const char* missing);
// Declared without a size, so other sources can pass it as text but cannot apply sizeof to it.
extern const char kPhysicsNoWorld[];

// Fixture definitions and bodies.
ZARNITH_ROUTINE(F_FixtureCreate);
// A body written with this macro works with result, self, argc and args; a value goes back to the
// script through result, not through a C++ return.
ZARNITH_ROUTINE(F_FixtureSetKinematic);
ZARNITH_ROUTINE(F_FixtureSetAwake);
ZARNITH_ROUTINE(F_FixtureSetDensity);
ZARNITH_ROUTINE(F_FixtureSetRestitution);
ZARNITH_ROUTINE(F_FixtureSetFriction);
ZARNITH_ROUTINE(F_FixtureSetCollisionGroup);
ZARNITH_ROUTINE(F_FixtureSetSensor);
ZARNITH_ROUTINE(F_FixtureSetLinearDamping);
ZARNITH_ROUTINE(F_FixtureSetAngularDamping);
ZARNITH_ROUTINE(F_FixtureSetCircleShape);
ZARNITH_ROUTINE(F_FixtureSetBoxShape);
ZARNITH_ROUTINE(F_FixtureSetEdgeShape);
ZARNITH_ROUTINE(F_FixtureSetPolygonShape);
ZARNITH_ROUTINE(F_FixtureSetChainShape);
ZARNITH_ROUTINE(F_FixtureAddPoint);
ZARNITH_ROUTINE(F_FixtureBind);
ZARNITH_ROUTINE(F_FixtureBindExt);
ZARNITH_ROUTINE(F_FixtureDelete);
ZARNITH_ROUTINE(F_ApplyForce);
ZARNITH_ROUTINE(F_ApplyImpulse);
ZARNITH_ROUTINE(F_ApplyAngularImpulse);
ZARNITH_ROUTINE(F_ApplyLocalForce);
ZARNITH_ROUTINE(F_ApplyLocalImpulse);
ZARNITH_ROUTINE(F_ApplyTorque);
ZARNITH_ROUTINE(F_MassProperties);
ZARNITH_ROUTINE(F_TestOverlap);
ZARNITH_ROUTINE(F_RemoveFixture);
ZARNITH_ROUTINE(F_GetFriction);
ZARNITH_ROUTINE(F_GetDensity);
ZARNITH_ROUTINE(F_GetRestitution);
ZARNITH_ROUTINE(F_SetFriction);
ZARNITH_ROUTINE(F_SetDensity);
ZARNITH_ROUTINE(F_SetRestitution);

// Joints.
ZARNITH_ROUTINE(F_JointDistanceCreate);
ZARNITH_ROUTINE(F_JointRopeCreate);
ZARNITH_ROUTINE(F_JointRevoluteCreate);
ZARNITH_ROUTINE(F_JointPrismaticCreate);
ZARNITH_ROUTINE(F_JointPulleyCreate);
ZARNITH_ROUTINE(F_JointWheelCreate);
ZARNITH_ROUTINE(F_JointGearCreate);
ZARNITH_ROUTINE(F_JointWeldCreate);
ZARNITH_ROUTINE(F_JointFrictionCreate);
ZARNITH_ROUTINE(F_JointEnableMotor);
ZARNITH_ROUTINE(F_JointGetValue);
ZARNITH_ROUTINE(F_JointSetValue);
ZARNITH_ROUTINE(F_JointDelete);

// Debug drawing.
ZARNITH_ROUTINE(F_WorldDrawDebug);
ZARNITH_ROUTINE(F_DrawDebug);
