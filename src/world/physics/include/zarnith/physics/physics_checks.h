// The checks run before handing values to Box2D. Its own checks abort the process, so every
// call that could fail one is guarded here: a failed check raises its reason as a runtime error
// in debug mode ("-debug") and otherwise the caller skips the call.
#pragma once

#include <box2d/box2d.h>

#include <cmath>
#include <initializer_list>
#include <vector>

// True when the check holds. A failed check in debug mode raises "%ls %s" with the reason and
// the context text (empty unless set), and false comes back either way.
bool Physics_Check(bool holds, const wchar_t* reason);

// Every number finite.
inline bool Physics_Finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}
inline bool Physics_CheckFinite(std::initializer_list<float> values) {
    return Physics_Check(Physics_Finite(values), L"The value is not a finite number:");
}
// A world that is stepping takes no changes.
inline bool Physics_CheckUnlocked(b2World* world) {
    return Physics_Check(world && !world->IsLocked(), L"The physics world is locked:");
}

// True when the points (3 to 8) span a convex hull of non-zero area, as Box2D's polygon needs.
bool Physics_PolygonHullValid(const b2Vec2* points, int count);

// How far a shape may reach from its body's origin, library units. Collisions of shapes some
// thousand times larger overflow Box2D's arithmetic, and its checks then end the process.
constexpr float kPhysicsMaxReach = 1e15f;
// Every coordinate and the radius finite and within reach.
bool Physics_ShapeInReach(const b2Shape& shape);

// One fixture's share of a body's mass: its shape and density.
struct SPhysicsMassPart {
    const b2Fixture* fixture = nullptr;  // the body's fixture, null for one not made yet
    const b2Shape* shape = nullptr;      // owned elsewhere
    float density = 0;
};
// The parts of a body's fixtures in Box2D's list order (the newest first).
std::vector<SPhysicsMassPart> Physics_MassParts(b2Body* body);
// True when Box2D can work out the mass of a dynamic body of these parts: every polygon with
// density has an area, and the inertia about the centre of mass stays positive. Box2D checks
// both with assertions each time it sums a body's mass, so this sums it the same way first.
bool Physics_MassValid(const std::vector<SPhysicsMassPart>& parts, bool fixedRotation);
inline bool Physics_CheckMass(const std::vector<SPhysicsMassPart>& parts, bool fixedRotation) {
    return Physics_Check(Physics_MassValid(parts, fixedRotation), L"The body's mass cannot be worked out from its fixtures:");
}
