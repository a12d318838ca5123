// The shell's event passes of a step: step events, alarms, time lines, time sources, and the
// room and view edge events.
#include <cmath>

#include "zarnith/foundation/profiler.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/objects/timeline.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sequences/time_sources.h"
#include "zarnith/shell/frame_loop.h"
#include "zarnith/shell/game_step.h"
#include "zarnith/sprites/sprite.h"

namespace {

// With a stamp of 7, an instance whose m_createStep is 7 takes part and one with 8 sits the pass
// out.
bool Skipped(const CInstance* i, std::int64_t stamp) {
    return (i->m_Instflags & kInstanceFlags_NotLive) || i->m_createStep > stamp;
}

// Every live instance of the room in list order, for the time lines.
template <typename Visit>
void ForEachActive(CRoom* room, std::int64_t stamp, Visit visit) {
    CInstance* next = nullptr;
    for (CInstance* i = room->m_pActiveFirst; i; i = next) {
        // The link is read before the visit, since the visitor may run game events that change the
        // list.
        next = i->m_pNext;
        if (!Skipped(i, stamp)) visit(i);
    }
}

bool HasShape(const CInstance* i) { return Sprite_Exists(i->i_spriteindex) || Sprite_Exists(i->i_maskindex); }

// The box, recomputed first when it is out of date.
const SInstanceBBox& Box(CInstance* i) {
    if (i->m_Instflags & eInstanceFlag_BBoxDirty) i->ComputeBoundingBox(true);
    return i->i_bbox;
}

struct SPoint {
    float x, y;
};

// A view's rectangle as the view events test it.
struct SViewRect {
    SPoint c[4];
    float minx = 0, maxx = 0, miny = 0, maxy = 0;
    bool rotated = false;

    void Bounds() {
        // Starting from a corner rather than from zero matters: a view lying wholly at positive
        // coordinates would otherwise stretch back to 0.
        minx = maxx = c[0].x;
        miny = maxy = c[0].y;
        for (const SPoint& p : c) {
            minx = std::fmin(minx, p.x), maxx = std::fmax(maxx, p.x);
            miny = std::fmin(miny, p.y), maxy = std::fmax(maxy, p.y);
        }
        // Truncation goes toward zero: 10.9 becomes 10 and -3.7 becomes -3.
        minx = std::trunc(minx), maxx = std::trunc(maxx), miny = std::trunc(miny), maxy = std::trunc(maxy);
    }
    // Corners of a rectangle of that size at (x, y) turned by angle degrees about its centre.
    void Turned(float x, float y, float w, float h, float angle) {
        // The angle is negated because y grows downward. A 4 by 2 view at (0, 0) turned by 90
        // degrees keeps its centre (2, 1) and gets bounds of about x 1 to 3 and y -1 to 3.
        const float a = -angle * 0.0174532924f;
        const float hw = w * 0.5f, hh = h * 0.5f, cx = x + hw, cy = y + hh;
        const SPoint offsets[4] = {{-hw, hh}, {hw, hh}, {hw, -hh}, {-hw, -hh}};
        for (int k = 0; k < 4; ++k) {
            const float dx = offsets[k].x, dy = offsets[k].y;
            c[k] = {cx + dx * std::cos(a) + dy * std::sin(a), cy - dx * std::sin(a) + dy * std::cos(a)};
        }
        Bounds();
        rotated = true;
    }
    // The clip-space corners mapped into the room through a camera's inverse view-projection
    // (row vectors), treated as rotated whatever the matrices hold.
    void Mapped(const SMatrix44& inverse) {
        // Only the x and y terms and the translation are used: clip z is taken as 0 and there is
        // no division by w.
        const float* m = inverse.m;
        const SPoint clip[4] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
        for (int k = 0; k < 4; ++k)
            c[k] = {m[0] * clip[k].x + m[4] * clip[k].y + m[12], m[1] * clip[k].x + m[5] * clip[k].y + m[13]};
        Bounds();
        rotated = true;
    }
    // Which side of edge k the point lies on, as a sign; 0 on the edge.
    float Side(int k, SPoint p) const {
        // This is a cross product, and & 3 joins the last corner back to the first. For an edge
        // from (0, 0) to (10, 0), the point (5, 3) gives 30 and (5, -3) gives -30.
        const SPoint a = c[k], b = c[(k + 1) & 3];
        return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    }
    // The centre's side serves as the reference for "inside", so the tests work whichever way
    // round the corners run, mirrored camera matrices included.
    float Inner(int k) const {
        const SPoint centre = {(c[0].x + c[2].x) * 0.5f, (c[0].y + c[2].y) * 0.5f};
        return Side(k, centre);
    }
    bool Outside(int k, SPoint p) const {
        const float s = Side(k, p), inner = Inner(k);
        // A point exactly on the edge is not outside.
        return s != 0 && (s > 0) != (inner > 0);
    }
    bool Contains(SPoint p) const {
        for (int k = 0; k < 4; ++k)
            if (Outside(k, p)) return false;
        return true;
    }
    // All four corners of the box beyond one edge.
    bool BoxBeyondAnEdge(const SPoint (&box)[4]) const {
        // All four corners must be beyond the same edge. Corners beyond different edges prove
        // nothing, because the box may still overlap the view between them.
        for (int k = 0; k < 4; ++k) {
            int beyond = 0;
            for (const SPoint& p : box) beyond += Outside(k, p) ? 1 : 0;
            if (beyond == 4) return true;
        }
        return false;
    }
    bool BoxCornerOutside(const SPoint (&box)[4]) const {
        for (const SPoint& p : box)
            if (!Contains(p)) return true;
        return false;
    }
};

bool ViewRectangle(const CRoom* room, std::int32_t j, SViewRect* out) {
    const CView& v = room->m_views[j];
    if (!room->m_enableViews || !v.visible) return false;
    *out = SViewRect{};
    if (g_InstanceSettings.layerMode) {
        // What the camera shows, matrices set by a game included: brought up to date first.
        if (CCamera* camera = g_CM.GetCamera(v.cameraId)) {
            if (camera->IsDirty()) camera->Update();
            out->Mapped(camera->m_invViewProj);
        }
        return true;
    }
    if (v.angle <= 0.0001f) {
        // Each edge is rounded on its own, the far one from the sum: x 0.4 with width 10.2 gives 0
        // and 11. The turned and mapped views truncate instead.
        out->minx = std::nearbyint(v.x);
        out->miny = std::nearbyint(v.y);
        out->maxx = std::nearbyint(v.x + v.width);
        out->maxy = std::nearbyint(v.y + v.height);
        out->c[0] = {out->minx, out->miny};
        out->c[1] = {out->maxx, out->miny};
        out->c[2] = {out->maxx, out->maxy};
        out->c[3] = {out->minx, out->maxy};
        return true;
    }
    out->Turned(v.x, v.y, v.width, v.height, v.angle);
    return true;
}

void BoxCorners(const SInstanceBBox& b, SPoint (&out)[4]) {
    out[0] = {b.left, b.top};
    out[1] = {b.right, b.top};
    out[2] = {b.right, b.bottom};
    out[3] = {b.left, b.bottom};
}

// Touching is not outside: a box whose right side is exactly minx still counts as meeting the
// view.
bool BoxOutsideBounds(const SInstanceBBox& b, const SViewRect& r) {
    return b.right < r.minx || b.left > r.maxx || b.bottom < r.miny || b.top > r.maxy;
}

void Perform(CInstance* i, std::int32_t subtype) { Instance_PerformEvent(i, i, eEvent_Other, subtype); }

}  // namespace

void Run_StepEvents(std::int32_t kind) {
    const CProfileScope zone(PROFILE_PHASE, PHASE_HANDLE_STEP);
    const std::int64_t stamp = g_EventPassCounter++;
    Object_ForEachInstanceWithEvent(eEvent_Step, kind, stamp, [kind](CInstance* i, CObject* object, CEvent* event) {
        Instance_PerformTypeEvent(i, object, event, eEvent_Step, kind);
    });
}

void Run_Alarms() {
    const CProfileScope zone(PROFILE_PHASE, PHASE_HANDLE_ALARM);
    // One stamp serves all twelve alarms, so m_createStep is judged alike for each of them.
    const std::int64_t stamp = g_EventPassCounter++;
    for (std::int32_t a = 0; a < 12; ++a) {
        Object_ForEachInstanceWithEvent(eEvent_Alarm, a, stamp, [a](CInstance* i, CObject* object, CEvent* event) {
            // A timer of 2 goes to 1, then to 0 and fires, then to -1, where it rests. One that is
            // already 0 before the pass drops to -1 without firing.
            if (i->i_timer[a] >= 0) --i->i_timer[a];
            if (i->i_timer[a] == 0) Instance_PerformTypeEvent(i, object, event, eEvent_Alarm, a);
        });
    }
}

void Run_TimeLines() {
    CRoom* room = Run_Room;
    if (!room) return;
    ForEachActive(room, g_EventPassCounter++, [](CInstance* i) { Instance_StepTimeLine(i); });
}

void Run_TimeSources() { TimeSource_RunPass(g_FrameState.stepDelta); }

void Run_OtherEvents() {
    const CProfileScope zone(PROFILE_PHASE, PHASE_HANDLE_OTHER);
    CRoom* room = Run_Room;
    if (!room) return;
    const float w = static_cast<float>(room->m_width), h = static_cast<float>(room->m_height);

    Object_ForEachInstanceWithEvent(eEvent_Other, eOther_OutsideRoom, g_EventPassCounter++, [w, h](CInstance* i) {
        bool inside;
        if (HasShape(i)) {
            const SInstanceBBox& b = Box(i);
            // The limits are inclusive: in a room 640 wide, a box with its left side at 640 is
            // still inside and one at 641 is not.
            inside = b.right >= 0 && b.left <= w && b.bottom >= 0 && b.top <= h;
        } else {
            inside = i->i_x >= 0 && i->i_x <= w && i->i_y >= 0 && i->i_y <= h;
        }
        // The flag makes this fire once on leaving rather than on every step. It is updated from
        // the position before the event, so an instance that its event moves back inside keeps the
        // flag until the next pass clears it.
        if (!inside && !(i->m_Instflags & eInstanceFlag_OutsideRoomSeen)) Perform(i, eOther_OutsideRoom);
        if (inside)
            i->m_Instflags &= ~eInstanceFlag_OutsideRoomSeen;
        else
            i->m_Instflags |= eInstanceFlag_OutsideRoomSeen;
    });
    Object_ForEachInstanceWithEvent(eEvent_Other, eOther_IntersectBoundary, g_EventPassCounter++, [w, h](CInstance* i) {
        bool crossing;
        if (HasShape(i)) {
            const SInstanceBBox& b = Box(i);
            // No flag is kept here, so the event repeats on every pass while the condition holds,
            // also for a box wholly outside the room.
            crossing = b.left < 0 || b.right > w || b.top < 0 || b.bottom > h;
        } else {
            crossing = i->i_x < 0 || i->i_x > w || i->i_y < 0 || i->i_y > h;
        }
        if (crossing) Perform(i, eOther_IntersectBoundary);
    });

    SViewRect views[8];
    bool shown[8];
    bool any = false;
    // The | does not short-circuit, so every view gets its rectangle and its shown entry. All are
    // computed before the view events run, so an event that moves a view does not affect the tests
    // of this pass.
    for (std::int32_t j = 0; j < 8; ++j) any |= shown[j] = ViewRectangle(room, j, &views[j]);
    if (!any) return;
    // Each sub-pass takes one counter value and visits the views in turn.
    std::int64_t stamp = g_EventPassCounter++;
    for (std::int32_t j = 0; j < 8; ++j) {
        if (!shown[j]) continue;
        const SViewRect& r = views[j];
        Object_ForEachInstanceWithEvent(eEvent_Other, eOther_OutsideView0 + j, stamp, [&r, j](CInstance* i) {
            bool outside;
            if (HasShape(i)) {
                const SInstanceBBox& b = Box(i);
                SPoint corners[4];
                BoxCorners(b, corners);
                // The bounds of a turned view include empty corner areas; a box lying in one
                // passes the first test and is caught by the edge test.
                outside = BoxOutsideBounds(b, r) || (r.rotated && r.BoxBeyondAnEdge(corners));
            } else {
                outside = i->i_x < r.minx || i->i_x > r.maxx || i->i_y < r.miny || i->i_y > r.maxy ||
                          (r.rotated && !r.Contains({i->i_x, i->i_y}));
            }
            if (outside) Perform(i, eOther_OutsideView0 + j);
        });
    }
    stamp = g_EventPassCounter++;
    for (std::int32_t j = 0; j < 8; ++j) {
        if (!shown[j]) continue;
        const SViewRect& r = views[j];
        Object_ForEachInstanceWithEvent(eEvent_Other, eOther_BoundaryView0 + j, stamp, [&r, j](CInstance* i) {
            // An instance without a sprite or mask has no box to cross an edge, whereas the pass
            // above falls back to its position.
            if (!HasShape(i)) return;
            const SInstanceBBox& b = Box(i);
            if (BoxOutsideBounds(b, r)) return;
            bool crossing;
            if (!r.rotated) {
                // The comparisons are strict, so touching counts as crossing: in a view from 0 to
                // 100, a box with its left side at 0 gets the event. A box that covers the whole
                // view gets it too.
                crossing = !(r.minx < b.left && b.right < r.maxx && r.miny < b.top && b.bottom < r.maxy);
            } else {
                SPoint corners[4];
                BoxCorners(b, corners);
                // The first test drops boxes that are near the turned view but wholly beyond one
                // edge; of the rest, one corner outside is enough.
                crossing = !r.BoxBeyondAnEdge(corners) && r.BoxCornerOutside(corners);
            }
            if (crossing) Perform(i, eOther_BoundaryView0 + j);
        });
    }
}
