// The game group's motion builtins: placing and snapping, distances, motion, moving and paths.
#include "zarnith/builtins/objects/game_builtins.h"
#include "zarnith/sprites/sprite_instances.h"

#include <cmath>

#include "game_builtins_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/random.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/collision_queries.h"
#include "zarnith/objects/geometry.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_commands.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/function_registry.h"

namespace {

// Moves and measures the calling instance on behalf of scripts. Routines either forward to an
// engine command or work on the instance directly, using its bounding box, the room size and
// SetPosition. The path routines take the caller through this kind check, while those that work on
// the instance directly use Query_SelfInstance and do nothing, or answer 0, when it gives null.
// Distance queries depend on a refreshed box and share their helpers with the instance builtins.
// Motion_InitFunctions registers the whole set.
CInstance* SelfInstance(CInstance* self) {
    return self && self->m_kind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

// path_start(path, speed, end action, absolute). Leaves the result as the interpreter made it.
ZARNITH_ROUTINE(F_PathStart) {
    CInstance* instance = SelfInstance(self);
    if (!instance) return;
    const std::int32_t path = ArgInt(argc, args, 0);
    const float speed = ArgFloat(argc, args, 1);
    const std::int32_t endAction = ArgInt(argc, args, 2);
    const bool absolute = ArgBool(argc, args, 3);
    // StartPath takes a relative flag, so the script's absolute argument is inverted: absolute =
    // true passes false.
    instance->StartPath(path, speed, 1, 0, !absolute, endAction);
}

ZARNITH_ROUTINE(F_PathEnd) {
    // Ending a path is the same call with path -1 and speed 0, so starting and stopping both go
    // through StartPath.
    if (CInstance* instance = SelfInstance(self)) instance->StartPath(-1, 0, 1, 0, false, 0);
}



// ---- place and position ----

ZARNITH_ROUTINE(F_PlaceFree) {
    SetNumber(result, Command_PlaceFree(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1)) ? 1 : 0);
}

ZARNITH_ROUTINE(F_PlaceEmpty) {
    // The object filter is read only when exactly three arguments were passed; otherwise -3 stands
    // for no limit on the object.
    const std::int32_t obj = argc == 3 ? ArgInt(argc, args, 2) : -3;
    SetNumber(result, Command_PlaceEmpty(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), obj) ? 1 : 0);
}

ZARNITH_ROUTINE(F_PlaceMeeting) {
    const std::int32_t obj = ResolveSelfOther(ArgInt(argc, args, 2), self, other);
    // The value -4 names no instance, so the answer is 0 without running a collision query. Self
    // and other have already been turned into ids by this point.
    if (obj == -4) {
        SetNumber(result, 0);
        return;
    }
    SetNumber(result, Command_PlaceMeeting(self, obj, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1)) ? 1 : 0);
}

ZARNITH_ROUTINE(F_PlaceSnapped) {
    const double hsnap = ArgReal(argc, args, 0), vsnap = ArgReal(argc, args, 1);
    CInstance* instance = Query_SelfInstance(self);
    if (!instance) {
        SetNumber(result, 0);
        return;
    }
    auto off = [](double v, double snap) {
        // A snap of zero or less, or NaN, never counts as off the grid, so that axis is ignored.
        // Written as !(snap > 0), the test also catches NaN, and it keeps the division below from
        // dividing by zero.
        if (!(snap > 0)) return false;
        // Finds the nearest grid line and measures how far v lies from it, with 0.001 of tolerance
        // for rounding. With snap 32, v = 64.0005 is 0.0005 away and counts as snapped, while v =
        // 70 is 6 away from 64 and does not.
        const double cells = static_cast<double>(static_cast<std::int32_t>(std::rint(v / snap)));
        return std::fabs(v - cells * snap) >= 0.001;
    };
    SetNumber(result, off(instance->i_x, hsnap) || off(instance->i_y, vsnap) ? 0 : 1);
}

// ---- distance ----

ZARNITH_ROUTINE(F_DistanceToPoint) {
    const double x = ArgReal(argc, args, 0), y = ArgReal(argc, args, 1);
    CInstance* instance = Query_SelfInstance(self);
    // Without a usable instance the result is left as it was on entry, not set to a distance.
    if (!instance) return;
    FreshBox(instance);
    const SInstanceBBox& b = instance->i_bbox;
    // The offset on each axis is measured to the nearer edge and is 0 between the edges. For a box
    // from 10 to 20, x = 25 gives 5, and with y inside the box the distance is 5. Fractions are
    // kept here, unlike in Instance_BBoxDistance.
    const double dx = x < b.left ? x - b.left : (x > b.right ? x - b.right : 0.0);
    const double dy = y < b.top ? y - b.top : (y > b.bottom ? y - b.bottom : 0.0);
    SetNumber(result, std::sqrt(dx * dx + dy * dy));
}

ZARNITH_ROUTINE(F_DistanceToObject) {
    const std::int32_t obj = ArgInt(argc, args, 0);
    CInstance* instance = Query_SelfInstance(self);
    if (!instance) return;
    // The search starts at kFarAway, which is also the answer when no live instance matches. The
    // caller may be among the matches, but its own distance comes back as kFarAway and so cannot
    // win over a real one.
    float best = kFarAway;
    SInstanceIterator it;
    for (it.Init(obj, self, other, false); CInstance* q = it.Current(); it.Next()) {
        if (!IsLiveInstance(q)) continue;
        if (Instance_BBoxDistance(q, instance) <= best) best = Instance_BBoxDistance(q, instance);
    }
    SetNumber(result, best);
}

// ---- motion ----

ZARNITH_ROUTINE(F_MotionSet) {
    const float direction = ArgFloat(argc, args, 0), speed = ArgFloat(argc, args, 1);
    if (CInstance* instance = Query_SelfInstance(self)) {
        instance->SetDirection(direction);
        instance->SetSpeed(speed);
    }
}

ZARNITH_ROUTINE(F_MotionAdd) {
    const float direction = ArgFloat(argc, args, 0), speed = ArgFloat(argc, args, 1);
    if (CInstance* instance = Query_SelfInstance(self)) instance->AddMotion(direction, speed);
}

bool HasSpriteOrMask(const CInstance* i) {
    SSpriteShape shape;
    // A mask index of 0 or more takes precedence over the sprite. The shape that is filled in is
    // thrown away; only whether the lookup succeeded matters.
    const std::int32_t sprite = i->i_maskindex >= 0 ? i->i_maskindex : i->i_spriteindex;
    return Sprite_GetShape(sprite, &shape);
}

ZARNITH_ROUTINE(F_MoveRandom) {
    const std::int32_t hsnap = ArgInt(argc, args, 0), vsnap = ArgInt(argc, args, 1);
    if (!Run_Room) return;
    CInstance* instance = Query_SelfInstance(self);
    if (!instance) return;
    // These limits are for the instance's position, not its box. Without a sprite or mask the
    // position may fall anywhere within the room's size.
    std::int32_t xmin = 0, xmax = Run_Room->m_width, ymin = 0, ymax = Run_Room->m_height;
    if (HasSpriteOrMask(instance)) {
        FreshBox(instance);
        const SInstanceBBox& b = instance->i_bbox;
        auto round = [](float v) { return static_cast<std::int32_t>(std::nearbyint(v)); };
        // The limits are shifted so that the whole box stays in the room. In a room 640 wide, an
        // instance at x = 100 with a box from 100 to 132 gets xmin = 0 and xmax = 640 + 100 - 132
        // = 608.
        xmin = round(instance->i_x - b.left);
        xmax = round(static_cast<float>(Run_Room->m_width) + instance->i_x - b.right);
        ymin = round(instance->i_y - b.top);
        ymax = round(static_cast<float>(Run_Room->m_height) + instance->i_y - b.bottom);
    }
    // Tries up to 100 random positions and takes the first free one. If none is free, the instance
    // stays where it is and the script is not told.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // An empty range (a box as wide as the room) keeps the minimum.
        float nx = static_cast<float>(xmin + static_cast<std::int32_t>(Random_Int(xmax - xmin)));
        float ny = static_cast<float>(ymin + static_cast<std::int32_t>(Random_Int(ymax - ymin)));
        // Snapping rounds down to a multiple of the snap: with hsnap 32, 75 becomes 64. It comes
        // before the free test, so the position tested is exactly the one the instance is given. A
        // snap of zero or less leaves that axis unsnapped.
        if (hsnap > 0) nx = static_cast<float>(hsnap) * std::floor(nx / static_cast<float>(hsnap));
        if (vsnap > 0) ny = static_cast<float>(vsnap) * std::floor(ny / static_cast<float>(vsnap));
        if (Command_PlaceFree(instance, nx, ny)) {
            instance->SetPosition(nx, ny);
            return;
        }
    }
}

ZARNITH_ROUTINE(F_MoveSnap) {
    Command_MoveSnap(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1));
}

ZARNITH_ROUTINE(F_MoveTowardsPoint) {
    Command_MoveTowardsPoint(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2));
}

// One body serves two script builtins: the table uses All = false for the solid variant and All =
// true for the variant that considers all instances. The outside and bounce templates below follow
// the same pattern.
template <bool All>
ZARNITH_ROUTINE(F_MoveContact) {
    Command_MoveContact(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), All);
}

template <bool All>
ZARNITH_ROUTINE(F_MoveOutside) {
    Command_MoveOutside(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), All);
}

template <bool All>
ZARNITH_ROUTINE(F_MoveBounce) {
    Command_MoveBounce(self, ArgBool(argc, args, 0), All);
}

ZARNITH_ROUTINE(F_MoveWrap) {
    const bool hor = ArgBool(argc, args, 0), vert = ArgBool(argc, args, 1);
    const float margin = ArgFloat(argc, args, 2);
    if (!Run_Room) return;
    CInstance* instance = Query_SelfInstance(self);
    if (!instance) return;
    const float w = static_cast<float>(Run_Room->m_width), h = static_cast<float>(Run_Room->m_height);
    float x = instance->i_x, y = instance->i_y;
    if (hor) {
        // The instance reappears just as far beyond the opposite edge, the margin counted on both
        // sides. In a room 640 wide with margin 16, x = -20 becomes -20 + 640 + 32 = 652. That is
        // still within the right limit of 656, so the next test does not send it back.
        if (x < -margin) x = x + w + 2 * margin;
        if (x > w + margin) x = x - w - 2 * margin;
    }
    if (vert) {
        if (y < -margin) y = y + h + 2 * margin;
        if (y > h + margin) y = y - h - 2 * margin;
    }
    // The position is set even when neither axis wrapped, in which case it receives its old
    // coordinates.
    instance->SetPosition(x, y);
}

// place_empty is listed with two arguments although its routine also accepts an object as a third.
// The solid and all variants share a template, so a change to one of those bodies affects both
// names.
constexpr SFunctionRow kMotionBuiltins[] = {
    {"move_random", F_MoveRandom, 2, "hsnap, vsnap"},
    {"place_free", F_PlaceFree, 2, "x, y → true or false"},
    {"place_empty", F_PlaceEmpty, 2, "x, y, [object] → true or false"},
    {"place_meeting", F_PlaceMeeting, 3, "x, y, object → true or false"},
    {"place_snapped", F_PlaceSnapped, 2, "hsnap, vsnap → true or false"},
    {"move_snap", F_MoveSnap, 2, "hsnap, vsnap"},
    {"move_towards_point", F_MoveTowardsPoint, 3, "x, y, speed"},
    {"move_contact_solid", F_MoveContact<false>, 2, "direction, maxdist"},
    {"move_contact_all", F_MoveContact<true>, 2, "direction, maxdist"},
    {"move_outside_solid", F_MoveOutside<false>, 2, "direction, maxdist"},
    {"move_outside_all", F_MoveOutside<true>, 2, "direction, maxdist"},
    {"move_bounce_solid", F_MoveBounce<false>, 1, "advanced"},
    {"move_bounce_all", F_MoveBounce<true>, 1, "advanced"},
    {"move_wrap", F_MoveWrap, 3, "hor, vert, margin"},
    {"motion_set", F_MotionSet, 2, "direction, speed"},
    {"motion_add", F_MotionAdd, 2, "direction, speed"},
    {"distance_to_point", F_DistanceToPoint, 2, "x, y → distance"},
    {"distance_to_object", F_DistanceToObject, 1, "object → distance"},
    {"path_start", F_PathStart, 4, "path, speed, end action, absolute"},
    {"path_end", F_PathEnd, 0, ""},
};

}  // namespace

void Motion_InitFunctions() { Function_AddTable(kMotionBuiltins); }
