// The checks run before handing values to Box2D. Its own checks abort the process, so every
// call that could fail one is guarded here: a failed check raises its reason as a runtime error
// in debug mode ("-debug") and otherwise the caller skips the call.
#pragma once

#include <box2d/box2d.h>

#include <cmath>
#include <initializer_list>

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

// The context text of the reasons (at most 511 characters).
void Physics_SetAssertContext(const char* text);

// True when the points (3 to 8) span a convex hull of non-zero area, as Box2D's polygon needs.
bool Physics_PolygonHullValid(const b2Vec2* points, int count);
