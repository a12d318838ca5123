// Instance motion: speed and direction against horizontal and vertical speed, friction and
// gravity, and path following. Everything is single-precision, as games expect their motion to
// come out to the same bits every run.
#include <cmath>

#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/path.h"

namespace {

constexpr float kPi = 3.1415927f;

// Values within 0.0001 of a whole number become it (ties of the rounding go to even), so that
// direction 90 gives an hspeed of exactly 0.
float Snap(float v) {
    const float n = std::nearbyint(v);
    return std::fabs(v - n) < 0.0001f ? n : v;
}

float Radians(float degrees) { return degrees * kPi / 180.0f; }

}  // namespace

// Derives direction and speed from the two components. Vertical speed grows downwards while
// directions turn counterclockwise, so hspeed 0 with vspeed -3 gives direction 90 and speed 3. The
// resulting speed is not negative.
void CInstance::UpdateDirectionSpeed() {
    float direction;
    if (i_hspeed == 0) {
        direction = i_vspeed > 0 ? 270.0f : (i_vspeed < 0 ? 90.0f : 0.0f);
    } else {
        const float a = std::atan2(i_vspeed, i_hspeed) * 180.0f / kPi;
        // The angle is mirrored because of the downward axis: hspeed 3 and vspeed 3 give a = 45,
        // hence direction 315.
        direction = a <= 0 ? -a : 360.0f - a;
    }
    // Snapping can lift a value just below 360 to 360 itself; the remainder brings that back to 0.
    i_direction = std::fmod(Snap(direction), 360.0f);
    i_speed = Snap(std::sqrt(i_hspeed * i_hspeed + i_vspeed * i_vspeed));
    m_Instflags |= eInstanceFlag_BBoxDirty;
    MarkCollisionDirty();
}

// The reverse of UpdateDirectionSpeed. It leaves i_speed and i_direction as they are, so a
// negative speed survives: direction 0 with speed -2 gives hspeed -2.
void CInstance::UpdateHVSpeed() {
    const float r = Radians(i_direction);
    i_hspeed = Snap(std::cos(r) * i_speed);
    i_vspeed = Snap(std::sin(r) * -i_speed);
    m_Instflags |= eInstanceFlag_BBoxDirty;
    MarkCollisionDirty();
}

void CInstance::SetDirection(float direction) {
    float d = std::fmod(direction, 360.0f);
    // The remainder keeps the sign of its input, so -90 stays -90 until a full turn makes it 270.
    if (d < 0) d += 360.0f;
    i_direction = d;
    UpdateHVSpeed();
}

void CInstance::SetSpeed(float speed) {
    if (speed == i_speed) return;  // a NaN never equals, so it is stored
    i_speed = speed;
    UpdateHVSpeed();
}

// A changed component goes through UpdateDirectionSpeed, so hspeed 3 beside vspeed 4 makes the
// speed 5.
void CInstance::SetHSpeed(float hspeed) {
    if (hspeed == i_hspeed) return;
    i_hspeed = hspeed;
    UpdateDirectionSpeed();
}

void CInstance::SetVSpeed(float vspeed) {
    if (vspeed == i_vspeed) return;
    i_vspeed = vspeed;
    UpdateDirectionSpeed();
}

void CInstance::SetPosition(float x, float y) {
    // A skeleton's box follows its animation, so even an unchanged position refreshes it.
    if (!GetSkeletonInstance() && x == i_x && y == i_y) return;
    m_Instflags |= eInstanceFlag_BBoxDirty;
    i_x = x;
    i_y = y;
    MarkCollisionDirty();
}

// Adds a vector to the present motion instead of replacing it, then derives direction and speed
// from the sum.
void CInstance::AddMotion(float direction, float speed) {
    const float r = Radians(direction);
    i_hspeed += std::cos(r) * speed;
    i_vspeed -= std::sin(r) * speed;
    UpdateDirectionSpeed();
}

// Friction works on the speed along the direction and gravity on the components, in that order, so
// gravity gained in a step is not slowed by that step's friction.
void CInstance::ApplyFrictionGravity() {
    if (i_friction != 0) {
        const float s = i_speed;
        const float n = s > 0 ? s - i_friction : s + i_friction;
        // Friction may stop an instance but not turn it round: speed 1 with friction 3 would give
        // -2, so it becomes 0. An instance at rest matches neither branch and stays at rest.
        if ((s > 0 && n < 0) || (s < 0 && n > 0)) {
            i_speed = 0;
            UpdateHVSpeed();
        } else if (s != 0 && n != s) {
            i_speed = n;
            UpdateHVSpeed();
        }
    }
    if (i_gravity != 0) {
        const float r = Radians(i_gravitydir);
        i_hspeed += std::cos(r) * i_gravity;
        i_vspeed -= std::sin(r) * i_gravity;
        UpdateDirectionSpeed();
    }
}

void CInstance::StartPath(std::int32_t pathIndex, float speed, float scale, float orientation, bool relative,
                          std::int32_t endAction) {
    SInstancePathTimeline* p = GetOrCreatePath();
    p->i_pathindex = pathIndex;
    if (pathIndex < 0) return;
    const CPath* path = Path_Find(pathIndex);
    // Written as a negated comparison so that a NaN length is refused too. AdvancePath divides by
    // this length.
    if (!path || !(path->GetLength() > 0)) {
        p->i_pathindex = -1;
        return;
    }
    p->i_pathspeed = speed;
    // A negative speed runs the path backwards, so it begins at the far end.
    p->i_pathposition = speed >= 0 ? 0.0f : 1.0f;
    p->i_pathpositionprevious = p->i_pathposition;
    p->i_pathscale = scale;
    if (scale < 0) {
        p->i_pathindex = -1;
        return;
    }
    p->i_pathorientation = orientation;
    p->i_pathend = endAction;
    if (relative) {
        p->i_pathxstart = i_x;
        p->i_pathystart = i_y;
    } else {
        const float at = speed < 0 ? 1.0f : 0.0f;
        SetPosition(path->GetX(at), path->GetY(at));
        // The origin is the path's point 0 even when running backwards, because AdvancePath
        // measures each position as an offset from that point.
        p->i_pathxstart = path->GetX(0);
        p->i_pathystart = path->GetY(0);
    }
}

// Moves along the path for one step and returns true when this step reached an end, which the
// caller turns into an event.
bool CInstance::AdvancePath() {
    SInstancePathTimeline* p = pPath;
    if (!p) return false;
    const CPath* path = Path_Find(p->i_pathindex);
    if (!path || !(path->GetLength() > 0)) return false;
    const float theta = Radians(p->i_pathorientation);
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    float x, y, factor;
    path->GetPosition(p->i_pathposition, &x, &y, &factor);
    // The point's factor acts as a percentage of the path speed. With factor 100, scale 1, speed 4
    // and length 200 the position grows by 0.02.
    SetPathPosition(p->i_pathposition + factor / (p->i_pathscale * 100.0f) * p->i_pathspeed / path->GetLength());

    const float pos = p->i_pathposition;
    const float v = p->i_pathspeed;
    // Lying exactly on an end counts only when the speed points out of the path there.
    const bool atStart = pos < 0 || (pos == 0 && v < 0);
    const bool atEnd = pos > 1 || (pos == 1 && v > 0);
    // Only a reached end counts: a path that has not moved off its start reports nothing.
    const bool ended = (pos >= 1 || pos <= 0) && v != 0 && (atStart || atEnd);
    if (ended) {
        switch (p->i_pathend) {
            case ePathEnd_Stop:
                p->i_pathposition = atStart ? 0.0f : 1.0f;
                // The local path pointer stays in use below, so the instance is still placed on
                // the end point in this last step.
                p->i_pathindex = -1;
                break;
            case ePathEnd_Restart:
                // The overshoot is carried over: 1.03 becomes 0.03, and -0.02 becomes 0.98.
                p->i_pathposition += atStart ? 1.0f : -1.0f;
                break;
            // Moves the origin by the path's whole displacement, turned and scaled, so the next
            // round begins where this one ended. An unturned path from x 0 to x 100 at scale 1
            // shifts it by 100.
            case ePathEnd_Continue: {
                const float dx = path->GetX(1) - path->GetX(0);
                const float dy = path->GetY(1) - path->GetY(0);
                const float rx = (c * dx + s * dy) * p->i_pathscale;
                const float ry = (c * dy - s * dx) * p->i_pathscale;
                if (atStart) {
                    p->i_pathxstart -= rx;
                    p->i_pathystart -= ry;
                    p->i_pathposition += 1.0f;
                } else {
                    p->i_pathxstart += rx;
                    p->i_pathystart += ry;
                    p->i_pathposition -= 1.0f;
                }
                break;
            }
            // Reflects the overshoot at the end: 1.03 becomes 0.97 with a negative speed, and
            // -0.02 becomes 0.02 with a positive one.
            case ePathEnd_Reverse:
                if (atStart) {
                    p->i_pathposition = -pos;
                    p->i_pathspeed = std::fabs(v);
                } else {
                    p->i_pathspeed = -std::fabs(v);
                    p->i_pathposition = 2.0f - pos;
                }
                break;
            default:
                p->i_pathposition = 1.0f;
                p->i_pathindex = -1;
                break;
        }
    }

    float px, py, unused;
    path->GetPosition(p->i_pathposition, &px, &py, &unused);
    // Turning and scaling happen about the path's first point. With orientation 90 an offset of
    // (10, 0) becomes (0, -10), which is upwards.
    px -= path->GetX(0);
    py -= path->GetY(0);
    const float scale = p->i_pathscale;
    const float nx = p->i_pathxstart + scale * (c * px + s * py);
    const float ny = p->i_pathystart + scale * (c * py - s * px);
    // The displacement is stored as speed for a moment so that i_direction comes to follow the
    // path.
    if (i_hspeed != nx - i_x) {
        i_hspeed = nx - i_x;
        UpdateDirectionSpeed();
    }
    if (i_vspeed != ny - i_y) {
        i_vspeed = ny - i_y;
        UpdateDirectionSpeed();
    }
    // Clearing the speed afterwards keeps the direction and prevents Instance_MotionStep from
    // adding the same displacement a second time.
    if (i_speed != 0) {
        i_speed = 0;
        UpdateHVSpeed();
    }
    SetPosition(nx, ny);
    return ended;
}

void Instance_MotionStep(CInstance* instance, std::int64_t passStamp) {
    instance->ApplyFrictionGravity();
    // The stamp test withholds the event from an instance whose creation step is later than this
    // pass. The path has already placed the instance, so the event sees its new position.
    if (instance->AdvancePath() && instance->m_createStep <= passStamp)
        Instance_PerformEvent(instance, instance, eEvent_Other, eOther_EndOfPath);
    // Also after an End Of Path event that destroyed the instance: the record stays until the
    // room's sweep, and the event's own motion settings still take their step.
    instance->SetPosition(instance->i_x + instance->i_hspeed, instance->i_y + instance->i_vspeed);
}
