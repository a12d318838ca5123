// The game group's collision queries, with their list forms, and its plain geometry tests.
#include "zarnith/builtins/objects/game_builtins.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "game_builtins_support.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/collision_queries.h"
#include "zarnith/objects/geometry.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"

// The list is not cleared, so matches go after whatever it already holds. A null list or an empty
// result is accepted and changes nothing.
void Collision_AddResultsToList(const SQueryResults& found, CDS_List* list, float x, float y, bool ordered) {
    if (found.empty() || !list) return;
    if (!ordered) {
        for (CInstance* i : found) {
            const RValue ref = InstanceRef(i->i_id);
            list->Add(&ref);
        }
        return;
    }
    // Sorting works on pairs of squared distance and id, so each distance is computed once rather
    // than in every comparison.
    std::vector<std::pair<float, std::int32_t>> byDistance;
    byDistance.reserve(found.size());
    for (CInstance* i : found) {
        const float dx = i->i_x - x, dy = i->i_y - y;
        // The square root is not needed, since squares sort in the same order. Seen from (0, 0),
        // an instance at (3, 4) gets 25 and one at (6, 0) gets 36, so the first is listed earlier.
        // Instance positions are measured, not their boxes.
        byDistance.emplace_back(dx * dx + dy * dy, i->i_id);
    }
    // Only the distance is compared and std::sort is not stable, so instances at equal distance
    // come in no guaranteed order.
    std::sort(byDistance.begin(), byDistance.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [distance, id] : byDistance) {
        const RValue ref = InstanceRef(id);
        list->Add(&ref);
    }
}

namespace {

// The null at the end means no collection is wanted: the query's returned instance is the answer,
// and SetInstance turns a null one into -4.
ZARNITH_ROUTINE(F_CollisionPoint) {
    SetInstance(result, Command_CollisionPoint(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1),
                                               ArgInt(argc, args, 2), ArgBool(argc, args, 3), ArgBool(argc, args, 4),
                                               nullptr));
}

ZARNITH_ROUTINE(F_CollisionPointList) {
    const float x = ArgFloat(argc, args, 0), y = ArgFloat(argc, args, 1);
    // The 5 is the position of the list argument, and ListForm reads the ordered flag from the
    // position after it. The lambda can capture locals by reference because ListForm runs it
    // before returning. The query's returned instance is dropped, as the matches arrive through
    // found.
    ListForm(result, argc, args, 5, x, y, [&](SQueryResults* found) {
        Command_CollisionPoint(self, x, y, ArgInt(argc, args, 2), ArgBool(argc, args, 3), ArgBool(argc, args, 4), found);
    });
}

// The four-corner queries share their argument layout.
using TCornerQuery = CInstance* (*)(CInstance*, float, float, float, float, std::int32_t, bool, bool, SQueryResults*);

// Unpacks the shared layout: four coordinates, the object, then the two flags. With a null found
// the return value is the result; the list forms pass a collection and ignore the return value.
CInstance* Corners(TCornerQuery query, CInstance* self, int argc, RValue* args, SQueryResults* found) {
    return query(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                 ArgFloat(argc, args, 3), ArgInt(argc, args, 4), ArgBool(argc, args, 5), ArgBool(argc, args, 6), found);
}

// centred: the reference point of the list form is the rectangle's centre, else its first corner.
void CornersList(TCornerQuery query, bool centred, RValue& result, CInstance* self, int argc, RValue* args) {
    const float x1 = ArgFloat(argc, args, 0), y1 = ArgFloat(argc, args, 1);
    // For corners (10, 20) and (30, 60) the centred reference point is (20, 40); otherwise it is
    // (10, 20). It affects only the order of the list, never which instances match.
    const float x = centred ? (x1 + ArgFloat(argc, args, 2)) / 2 : x1;
    const float y = centred ? (y1 + ArgFloat(argc, args, 3)) / 2 : y1;
    ListForm(result, argc, args, 7, x, y, [&](SQueryResults* found) { Corners(query, self, argc, args, found); });
}

ZARNITH_ROUTINE(F_CollisionRectangle) {
    SetInstance(result, Corners(Command_CollisionRectangle, self, argc, args, nullptr));
}
ZARNITH_ROUTINE(F_CollisionRectangleList) {
    CornersList(Command_CollisionRectangle, true, result, self, argc, args);
}
ZARNITH_ROUTINE(F_CollisionEllipse) {
    SetInstance(result, Corners(Command_CollisionEllipse, self, argc, args, nullptr));
}
ZARNITH_ROUTINE(F_CollisionEllipseList) {
    CornersList(Command_CollisionEllipse, true, result, self, argc, args);
}
ZARNITH_ROUTINE(F_CollisionLine) {
    SetInstance(result, Corners(Command_CollisionLine, self, argc, args, nullptr));
}
ZARNITH_ROUTINE(F_CollisionLineList) {
    // Not centred, so an ordered list runs outward from the line's first point.
    CornersList(Command_CollisionLine, false, result, self, argc, args);
}

// A circle is queried as the ellipse that fills its bounding square: centre (50, 40) with radius
// 10 becomes the corners (40, 30) and (60, 50).
CInstance* Circle(CInstance* self, int argc, RValue* args, SQueryResults* found) {
    const float x = ArgFloat(argc, args, 0), y = ArgFloat(argc, args, 1), r = ArgFloat(argc, args, 2);
    return Command_CollisionEllipse(self, x - r, y - r, x + r, y + r, ArgInt(argc, args, 3), ArgBool(argc, args, 4),
                                    ArgBool(argc, args, 5), found);
}
ZARNITH_ROUTINE(F_CollisionCircle) {
    SetInstance(result, Circle(self, argc, args, nullptr));
}
ZARNITH_ROUTINE(F_CollisionCircleList) {
    // The list is argument 6 here, one earlier than in the corner queries, because a circle takes
    // three numbers where they take four. Ordering is measured from the circle's centre.
    ListForm(result, argc, args, 6, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1),
             [&](SQueryResults* found) { Circle(self, argc, args, found); });
}

// The geometry tests copy their arguments into an array in script order, so the array size, the
// loop bound and the argument count in the table must agree. The tested point comes first, then
// the shape.
ZARNITH_ROUTINE(F_PointInRectangle) {
    float a[6];
    for (int i = 0; i < 6; ++i) a[i] = ArgFloat(argc, args, i);
    SetNumber(result, Geometry_PointInRectangle(a[0], a[1], a[2], a[3], a[4], a[5]) ? 1 : 0);
}

ZARNITH_ROUTINE(F_PointInTriangle) {
    float a[8];
    for (int i = 0; i < 8; ++i) a[i] = ArgFloat(argc, args, i);
    SetNumber(result, Point_InTriangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]) ? 1 : 0);
}

ZARNITH_ROUTINE(F_PointInCircle) {
    float a[5];
    for (int i = 0; i < 5; ++i) a[i] = ArgFloat(argc, args, i);
    SetNumber(result, Geometry_PointInCircle(a[0], a[1], a[2], a[3], a[4]) ? 1 : 0);
}

// The rectangle tests have three outcomes, so their number is passed on as it is rather than
// reduced to 1 or 0 like the point tests.
ZARNITH_ROUTINE(F_RectangleInRectangle) {
    float a[8];
    for (int i = 0; i < 8; ++i) a[i] = ArgFloat(argc, args, i);
    SetNumber(result, Geometry_RectangleInRectangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
}

ZARNITH_ROUTINE(F_RectangleInTriangle) {
    float a[10];
    for (int i = 0; i < 10; ++i) a[i] = ArgFloat(argc, args, i);
    SetNumber(result, Geometry_RectangleInTriangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]));
}

ZARNITH_ROUTINE(F_RectangleInCircle) {
    float a[7];
    for (int i = 0; i < 7; ++i) a[i] = ArgFloat(argc, args, i);
    SetNumber(result, Geometry_RectangleInCircle(a[0], a[1], a[2], a[3], a[4], a[5], a[6]));
}


// Each list row takes two more arguments than its single form, the list and the ordered flag: 5
// becomes 7 for points, 6 becomes 8 for circles and 7 becomes 9 for the corner queries.
constexpr SFunctionRow kCollisionBuiltins[] = {
    {"collision_point", F_CollisionPoint, 5, "x, y, object, prec, notme → instance or noone"},
    {"collision_point_list", F_CollisionPointList, 7, "x, y, object, prec, notme, list, ordered → count"},
    {"collision_rectangle", F_CollisionRectangle, 7, "x1, y1, x2, y2, object, prec, notme → instance or noone"},
    {"collision_rectangle_list", F_CollisionRectangleList, 9,
     "x1, y1, x2, y2, object, prec, notme, list, ordered → count"},
    {"collision_circle", F_CollisionCircle, 6, "x, y, radius, object, prec, notme → instance or noone"},
    {"collision_circle_list", F_CollisionCircleList, 8, "x, y, radius, object, prec, notme, list, ordered → count"},
    {"collision_ellipse", F_CollisionEllipse, 7, "x1, y1, x2, y2, object, prec, notme → instance or noone"},
    {"collision_ellipse_list", F_CollisionEllipseList, 9, "x1, y1, x2, y2, object, prec, notme, list, ordered → count"},
    {"collision_line", F_CollisionLine, 7, "x1, y1, x2, y2, object, prec, notme → instance or noone"},
    {"collision_line_list", F_CollisionLineList, 9, "x1, y1, x2, y2, object, prec, notme, list, ordered → count"},
};

// Kept apart from the collision table because the two are registered at different places in the
// group's order.
constexpr SFunctionRow kGeometryBuiltins[] = {
    {"point_in_rectangle", F_PointInRectangle, 6, "px, py, x1, y1, x2, y2 → true or false"},
    {"point_in_triangle", F_PointInTriangle, 8, "px, py, x1, y1, x2, y2, x3, y3 → true or false"},
    {"point_in_circle", F_PointInCircle, 5, "px, py, cx, cy, radius → true or false"},
    {"rectangle_in_rectangle", F_RectangleInRectangle, 8,
     "sx1, sy1, sx2, sy2, dx1, dy1, dx2, dy2 → 0 apart, 1 inside, 2 overlapping"},
    {"rectangle_in_triangle", F_RectangleInTriangle, 10,
     "x1, y1, x2, y2, tx1, ty1, tx2, ty2, tx3, ty3 → 0 apart, 1 inside, 2 overlapping"},
    {"rectangle_in_circle", F_RectangleInCircle, 7,
     "x1, y1, x2, y2, cx, cy, radius → 0 apart, 1 inside, 2 overlapping"},
};

}  // namespace

void Collision_InitFunctions() { Function_AddTable(kCollisionBuiltins); }

void Geometry_InitFunctions() { Function_AddTable(kGeometryBuiltins); }
