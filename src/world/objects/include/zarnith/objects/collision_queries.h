// Where instances are: the collision and placement queries behind the game builtins (point,
// rectangle, ellipse and line; an instance placed elsewhere; nearest, furthest, count) and the
// movement commands built on the placement tests (contact, outside, bounce, snap, towards a
// point). Each query searches the collision tree when Collision_PrepareQuery allows it and
// scans the candidates otherwise, with the same answers either way.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

// The list forms collect every match here (in the order found) and answer null.
using SQueryResults = std::vector<CInstance*>;

// Module state shared by a running query and its tree callbacks; one query runs at a time.
struct SCollisionQueryState {
    std::int32_t target = -3;         // what may match: -3 all, an object index or an instance id
    CInstance* first = nullptr;       // the first match of a query without a list
    SQueryResults* list = nullptr;    // the running list query's results, null otherwise
    bool free = true;                 // answer of the running placement test
};
extern SCollisionQueryState g_CollisionQuery;

// Targets: -3 every instance, 0..99999 an object and its descendants, 100000 on an instance
// id; any other value matches nothing. notme keeps self out; precise asks the masks.
CInstance* Command_CollisionPoint(CInstance* self, float x, float y, std::int32_t target, bool precise, bool notme,
                                  SQueryResults* list);
// The ellipse inscribed in the rectangle (x1, y1)-(x2, y2).
CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, std::int32_t target,
                                    bool precise, bool notme, SQueryResults* list);
CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, std::int32_t target,
                                      bool precise, bool notme, SQueryResults* list);
CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, std::int32_t target,
                                 bool precise, bool notme, SQueryResults* list);
CInstance* Command_InstancePosition(float x, float y, std::int32_t target, SQueryResults* list);
bool Command_PositionOccupied(float x, float y, std::int32_t target);

// Self moved to (x, y) for the test and put back after it. A self that is not an instance
// raises "current self is not an instance" (null, false, true and true respectively).
CInstance* Command_InstancePlace(CInstance* self, float x, float y, std::int32_t target, SQueryResults* list);
bool Command_PlaceMeeting(CInstance* self, std::int32_t target, float x, float y);
bool Command_PlaceEmpty(CInstance* self, float x, float y, std::int32_t target);
// Only solid instances count.
bool Command_PlaceFree(CInstance* self, float x, float y);

// By the instances' positions; equal distances keep the first in list order. Null for an
// instance id target.
CInstance* Command_InstanceNearest(float x, float y, std::int32_t target);
CInstance* Command_InstanceFurthest(float x, float y, std::int32_t target);
std::int32_t Command_InstanceNumber(std::int32_t target);

// all: the place-empty test against every instance; otherwise the place-free test. A maximum
// distance of 0 or less means 1000 steps.
void Command_MoveContact(CInstance* self, float direction, float maxDistance, bool all);
void Command_MoveOutside(CInstance* self, float direction, float maxDistance, bool all);
void Command_MoveBounce(CInstance* self, bool advanced, bool all);
void Command_MoveSnap(CInstance* self, float hgrid, float vgrid);
void Command_MoveTowardsPoint(CInstance* self, float x, float y, float speed);

// Raises "current self is not an instance" and answers null when self is not one.
CInstance* Query_SelfInstance(CInstance* self);
// A live instance: not destroyed, deactivated or waiting for rollback destruction.
bool Query_IsCandidate(const CInstance* instance);
