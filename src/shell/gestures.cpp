/*
 * Turns held pointer devices into gesture events for instances: tap, double tap, drag, flick,
 * pinch and rotation. Gesture_Update runs one step: it frees the last step's event maps, records
 * touch samples, lets the recognisers queue events, delivers the queue, drops finished
 * recognisers, and then starts new ones for unclaimed fingers and qualifying pairs. A finger
 * begins as a CGestureUnknown, which hands over to a tap or a drag through Follow; pairs get their
 * recognisers from the touch history instead. The state is shared through g_Gestures.
 */
#include "zarnith/shell/gestures.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/builtins/input/gesture_settings.h"
#include "zarnith/input/input_state.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/gui_settings.h"
#include "zarnith/rooms/room.h"

namespace {

constexpr int kDevices = 10;
constexpr float kPi = 3.14159265358979f;
constexpr float kRadToDeg = 180.0f / kPi;
constexpr float kDegToRadF = kPi / 180.0f;
// A recogniser takes this state when it is done. It stays in the list until the step's events are
// delivered, and Gesture_Update erases it after that.
constexpr std::int32_t kFinished = -1;
// The highest gesture kind. Gesture_EventSubtype refuses kinds above it and GestureObjectCount
// walks up to it, so a kind added behind it is ignored until this moves.
constexpr std::int32_t kLastKind = eGesture_RotateEnd;

enum eRecogniserKind : std::int32_t { eKind_Unknown, eKind_Tap, eKind_DoubleTap, eKind_Drag, eKind_Pinch, eKind_Rotate };

// A queued event: its map is destroyed at the next pass, when its slot still holds it.
struct SGestureEvent {
    std::int32_t kind;
    std::int32_t map;
    std::uint64_t mapSerial;  // the map's serial: its code may destroy it and make another in the slot
    std::vector<std::int32_t> targets;  // the recogniser's targets as they were when queued
};

class CGesture;

struct SGestureState {
    std::vector<std::unique_ptr<STouchPoint>> touches;     // in the order the fingers came down
    std::vector<std::unique_ptr<CGesture>> recognisers;    // processed in this order each step
    std::vector<SGestureEvent> events;                     // this step's, delivered in this order
    std::int32_t nextTouchId = 0;                          // touch ids are never reused
    std::int32_t nextGestureId = 0;                        // nor recogniser ids
    std::int32_t objectCount = -1;                         // objects with gesture events; -1 until taken
};
SGestureState g_Gestures;

// A display that reports no DPI counts as 96, which also keeps the divisions in
// Gesture_InchDistance and AddSample away from zero.
float DpiOf(double dpi) { return dpi > 0 ? static_cast<float>(dpi) : 96.0f; }
float DpiX() { return DpiOf(Display_GetDPIX()); }
float DpiY() { return DpiOf(Display_GetDPIY()); }

bool Held(std::int32_t device) { return IO_MouseButtonDown(1, device); }

// Hands back the caller's own storage, or null when Window_CurrentRoom fails, so the variable
// passed in must outlive the use of the result.
const SWindowRoom* CurrentRoom(SWindowRoom* room) { return Window_CurrentRoom(room) ? room : nullptr; }

// Room position of a window point, through the view when there is one.
void RoomPoint(std::int32_t view, float x, float y, std::int32_t* rx, std::int32_t* ry) {
    // The fraction is dropped toward zero: 99.7 becomes 99.
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    if (view >= 0) {
        *rx = ix, *ry = iy;
        Window_ToViewCoords(view, ix, iy, rx, ry);
        return;
    }
    SWindowRoom room;
    Window_ToRoomCoords(CurrentRoom(&room), ix, iy, rx, ry);
}

struct SGuiPoint {
    float x, y;
};
SGuiPoint GuiPoint(float x, float y) {
    SGuiPoint p{};
    GUI_TransformPoint(x, y, &p.x, &p.y);
    return p;
}

STouchPoint* FindTouch(std::int32_t id) {
    for (auto& t : g_Gestures.touches)
        if (t->id == id) return t.get();
    return nullptr;
}

// Angle of the vector from p1 to p2 from +y towards +x, in [0, 2 pi); false when they coincide.
bool PairAngle(float x1, float y1, float x2, float y2, float* angle) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0)) return false;
    // Rounding can put dy / len just outside [-1, 1], where acos gives NaN, hence the clamp.
    float a = std::acos(std::fmax(-1.0f, std::fmin(1.0f, dy / len)));
    // acos covers [0, pi], so a negative dx takes the other half: (10, 0) gives pi/2 and (-10, 0)
    // gives 2 pi - pi/2 = 3 pi/2.
    if (dx < 0) a = 2 * kPi - a;
    *angle = a;
    return true;
}

// Brings the difference of two angles into (-pi, pi], the short way round. Going from 350 to 10
// degrees gives -340, which becomes 20.
float WrapAngle(float a) {
    while (a > kPi) a -= 2 * kPi;
    while (a <= -kPi) a += 2 * kPi;
    return a;
}

// Instances under a window point whose objects have gesture event subtype; with keep, the ids
// already listed stay and are not added twice.
void CollectTargets(std::int32_t subtype, float x, float y, std::vector<std::int32_t>& targets, bool keep) {
    if (!keep) targets.clear();
    // The duplicate check below compares against the ids listed before this call, not against
    // those this pass adds.
    const std::size_t before = targets.size();
    std::int32_t rx = 0, ry = 0;
    SWindowRoom room;
    // Instances are tested in room coordinates, so the window point is converted first.
    Window_ToRoomCoords(CurrentRoom(&room), static_cast<int>(x), static_cast<int>(y), &rx, &ry);
    const std::int64_t stamp = g_EventPassCounter++;
    Object_ForEachInstanceWithEvent(eEvent_Gesture, subtype, stamp, [&](CInstance* i) {
        if (!i->CollidePoint(static_cast<float>(rx), static_cast<float>(ry), true)) return;
        for (std::size_t k = 0; k < before && keep; ++k)
            if (targets[k] == i->i_id) return;
        targets.push_back(i->i_id);
    });
}

// A new map with real values under the keys in order.
class CEventMap {
public:
    // m_index must stay declared before m_map: members are initialised in that order, and the
    // second looks up the first. If the lookup gives null, Add does nothing and Serial is 0, which
    // FreeEvents takes as no map to destroy.
    CEventMap() : m_index(DS_CreateMapFromValues(0)), m_map(DS_GetMap(m_index)) {}
    std::uint64_t Serial() const { return m_map ? m_map->Serial() : 0; }
    CEventMap& Add(const char* key, double value) {
        if (m_map) m_map->AddRealOrString(key, value, nullptr);
        return *this;
    }
    std::int32_t Index() const { return m_index; }

private:
    std::int32_t m_index;
    CDS_Map* m_map;
};

// The event records the map's index and serial, and FreeEvents destroys the map later; a CEventMap
// itself frees nothing and may be copied. The targets are copied too, so a recogniser that
// collects again does not change events already queued.
void Queue(std::int32_t kind, const CEventMap& map, const std::vector<std::int32_t>& targets) {
    g_Gestures.events.push_back(SGestureEvent{kind, map.Index(), map.Serial(), targets});
}

class CGesture {
public:
    explicit CGesture(std::int32_t kind) : m_id(g_Gestures.nextGestureId++), m_kind(kind) {}
    virtual ~CGesture() = default;
    virtual void Process(std::int64_t now) = 0;
    // Gesture_Update asks this for held devices; one that no recogniser claims gets a new
    // CGestureUnknown.
    virtual bool UsesDevice(std::int32_t device) const = 0;
    // These two defaults describe a single finger. PairTaken uses the touch count to tell
    // two-finger recognisers apart.
    virtual bool UsesTouch(std::int32_t) const { return false; }
    virtual int GetTouchCount() const { return 1; }

    std::int32_t m_id;                  // from one counter over every kind
    std::int32_t m_kind;                // eRecogniserKind
    std::vector<std::int32_t> m_targets;  // instance ids its events go to
    std::int32_t m_state = -2;          // 0 new, then per kind, -1 finished
    std::int64_t m_startTime = -1;      // microseconds
    std::int64_t m_lastUpdate = 0;      // when the pass last processed it
};

template <typename T, typename... Args>
T* Append(std::int64_t now, Args... args) {
    // State and times are set before the recogniser enters the list, because a walk in progress in
    // Gesture_Update processes it in the same step. The list owns it; the returned pointer is
    // valid until it is erased.
    auto made = std::make_unique<T>(args...);
    T* g = made.get();
    g->m_state = 0;
    g->m_startTime = g->m_lastUpdate = now;
    g_Gestures.recognisers.push_back(std::move(made));
    return g;
}

class CSingleFingerGesture : public CGesture {
public:
    using CGesture::CGesture;
    bool UsesDevice(std::int32_t device) const override { return device == m_device; }

    void UpdatePosition() {
        // After the finger lifts, the positions and the last movement keep their final held
        // values. CGestureDrag depends on that for the speed at release.
        if (!Held(m_device)) return;
        m_px = m_x, m_py = m_y;
        m_x = IO_GetDeviceX(m_device), m_y = IO_GetDeviceY(m_device);
        m_dx = m_x - m_px, m_dy = m_y - m_py;
        // The view is looked up until one is found and then kept, so a gesture that drifts into
        // another view is still reported in the first one.
        if (m_view == -1) {
            SWindowRoom room;
            m_view = Window_GetViewAt(CurrentRoom(&room), m_x, m_y);
        }
    }

    // Reports the touch in room, raw window and GUI coordinates. Differences are taken after
    // conversion: in a view showing two room pixels per window pixel, a raw move of 10 gives a
    // rawdiffX of 10 and a diffX of 20.
    CEventMap MakeEventData(std::int32_t x, std::int32_t y, std::int32_t px, std::int32_t py) const {
        std::int32_t rx = 0, ry = 0, prx = 0, pry = 0, srx = 0, sry = 0;
        RoomPoint(m_view, float(x), float(y), &rx, &ry);
        RoomPoint(m_view, float(px), float(py), &prx, &pry);
        RoomPoint(m_view, float(m_sx), float(m_sy), &srx, &sry);
        const SGuiPoint g = GuiPoint(float(x), float(y)), pg = GuiPoint(float(px), float(py));
        const SGuiPoint sg = GuiPoint(float(m_sx), float(m_sy));
        CEventMap map;
        map.Add("gesture", m_id).Add("touch", m_device).Add("posX", rx).Add("posY", ry).Add("rawposX", x);
        map.Add("rawposY", y).Add("guiposX", g.x).Add("guiposY", g.y).Add("diffX", rx - prx).Add("diffY", ry - pry);
        map.Add("rawdiffX", x - px).Add("rawdiffY", y - py).Add("guidiffX", g.x - pg.x).Add("guidiffY", g.y - pg.y);
        map.Add("rawstartposX", m_sx).Add("rawstartposY", m_sy).Add("guistartposX", sg.x).Add("guistartposY", sg.y);
        map.Add("viewstartposX", srx).Add("viewstartposY", sry);
        return map;
    }
    CEventMap CurrentEventData() const { return MakeEventData(m_x, m_y, m_px, m_py); }

    // A follower of the same finger, current and start positions as given.
    template <typename T>
    T* Follow(std::int64_t now, std::int32_t x, std::int32_t y, std::int32_t sx, std::int32_t sy) const {
        // The successor gets its own start time and finds its view and targets anew. The caller
        // keeps running unless it sets its own state to kFinished.
        T* g = Append<T>(now);
        g->m_device = m_device;
        g->m_x = x, g->m_y = y, g->m_sx = sx, g->m_sy = sy;
        return g;
    }
    // Inches moved in the last held step, not since the start.
    float Movement() const { return Gesture_InchDistance(m_dx, m_dy); }

    std::int32_t m_device = -1;             // pointer device followed
    std::int32_t m_view = -1;               // the view under the touch, -1 for none
    std::int32_t m_x = 0, m_y = 0;          // current raw position
    std::int32_t m_px = 0, m_py = 0;        // previous raw position
    std::int32_t m_sx = 0, m_sy = 0;        // start raw position
    std::int32_t m_dx = 0, m_dy = 0;        // the last movement
};

class CGestureTap : public CSingleFingerGesture {
public:
    CGestureTap() : CSingleFingerGesture(eKind_Tap) {}
    explicit CGestureTap(std::int32_t kind) : CSingleFingerGesture(kind) {}
    void Process(std::int64_t now) override;
    // Passing the map by value copies its index, not its contents, so tapcount lands in the map
    // that is queued.
    void QueueTap(std::int32_t count, CEventMap map) {
        map.Add("tapcount", count);
        Queue(eGesture_Tap, map, m_targets);
    }
    std::int32_t m_tapCount = 0;  // taps reported so far
};

// Watches the second press: lifting makes it a double tap, while holding or moving too far does
// not. The base class lends it QueueTap.
class CGestureDoubleTap : public CGestureTap {
public:
    CGestureDoubleTap() : CGestureTap(eKind_DoubleTap) {}
    void Process(std::int64_t now) override;
};

class CGestureDrag : public CSingleFingerGesture {
public:
    CGestureDrag() : CSingleFingerGesture(eKind_Drag) {}
    void Process(std::int64_t now) override;
};

// Decides what a fresh touch is. A lift makes it a tap; holding longer than dragTime, or moving
// more than dragDistance in one step, makes it a drag. A slow finger therefore becomes a drag by
// time rather than by distance.
class CGestureUnknown : public CSingleFingerGesture {
public:
    CGestureUnknown() : CSingleFingerGesture(eKind_Unknown) {}
    void Process(std::int64_t now) override {
        UpdatePosition();
        if (!Held(m_device)) {
            Follow<CGestureTap>(now, m_x, m_y, m_sx, m_sy);
            m_state = kFinished;
        } else if (now - m_startTime > g_GestureSettings.dragTime || Movement() > g_GestureSettings.dragDistance) {
            Follow<CGestureDrag>(now, m_sx, m_sy, m_sx, m_sy);
            m_state = kFinished;
        }
    }
};

// Works in two ways. With tapCount off, the tap is withheld until doubleTapTime has passed, so
// that a second press can become a double tap instead. With tapCount on, taps are reported at once
// with their number: state 0 reports the first, 1 waits for another press, and 2 waits for that
// press to lift.
void CGestureTap::Process(std::int64_t now) {
    UpdatePosition();
    const SGestureSettings& s = g_GestureSettings;
    const bool held = Held(m_device);
    const std::int64_t elapsed = now - m_startTime;
    // Measured from the start of the first touch, so a second press has to land close to it.
    const bool near = Gesture_InchDistance(m_x - m_sx, m_y - m_sy) < s.doubleTapDistance;
    if (!s.tapCount) {
        if (elapsed > s.doubleTapTime) {
            CollectTargets(Gesture_EventSubtype(eGesture_Tap, false), float(m_x), float(m_y), m_targets, false);
            QueueTap(1, CurrentEventData());
            m_state = kFinished;
        } else if (!held) {
        } else if (near) {
            // The press position serves as both current and start position of the successor.
            Follow<CGestureDoubleTap>(now, m_x, m_y, m_x, m_y);
            m_state = kFinished;
        } else {
            CollectTargets(Gesture_EventSubtype(eGesture_Tap, false), float(m_x), float(m_y), m_targets, false);
            QueueTap(1, CurrentEventData());
            m_state = kFinished;
        }
        return;
    }
    // Reports the count so far and restarts the clock, so doubleTapTime runs from the latest tap
    // and not from the first.
    auto tap = [&] {
        CollectTargets(Gesture_EventSubtype(eGesture_Tap, false), float(m_x), float(m_y), m_targets, false);
        QueueTap(m_tapCount, CurrentEventData());
        m_startTime = now;
        m_state = 1;
    };
    switch (m_state) {
        case 0:
            m_tapCount = 1;
            tap();
            break;
        case 1:
            // Keeps waiting while the finger is up and time remains. A press in time and nearby
            // goes on to state 2; a late or distant one, or none at all, ends the series.
            if (elapsed <= s.doubleTapTime && !held) break;
            if (elapsed <= s.doubleTapTime && held && near) {
                m_state = 2;
                m_startTime = now;
                // Just the second press gets a double tap recogniser. Three quick taps give
                // tapcount 1, 2 and 3 and one double tap.
                if (m_tapCount == 1) Follow<CGestureDoubleTap>(now, m_x, m_y, m_x, m_y);
                break;
            }
            m_state = kFinished;
            break;
        case 2:
            if (held && elapsed <= s.dragTime && Movement() <= s.dragDistance) break;
            // Still held but past a limit: the press is a drag, and the series ends without
            // counting it as a tap.
            if (held) {
                Follow<CGestureDrag>(now, m_sx, m_sy, m_sx, m_sy);
                m_state = kFinished;
                break;
            }
            // The finger has lifted, which adds a tap to the series and returns to state 1.
            ++m_tapCount;
            tap();
            break;
        default:
            break;
    }
}

void CGestureDoubleTap::Process(std::int64_t now) {
    UpdatePosition();
    const SGestureSettings& s = g_GestureSettings;
    // The lift is tested before the limits, so a release counts as a double tap even if dragTime
    // runs out in the same step.
    if (!Held(m_device)) {
        CollectTargets(Gesture_EventSubtype(eGesture_DoubleTap, false), float(m_x), float(m_y), m_targets, false);
        Queue(eGesture_DoubleTap, CurrentEventData(), m_targets);
        m_state = kFinished;
        return;
    }
    if (now - m_startTime <= s.dragTime && Movement() <= s.dragDistance) return;
    // With tapCount on, the CGestureTap in state 2 applies the same limits to this press and
    // starts the drag itself, so one from here would be a second. With it off, that recogniser has
    // finished: the drag starts here, and the withheld tap is reported at the start of this press.
    if (!s.tapCount) {
        Follow<CGestureDrag>(now, m_sx, m_sy, m_sx, m_sy);
        CollectTargets(Gesture_EventSubtype(eGesture_Tap, false), float(m_sx), float(m_sy), m_targets, false);
        QueueTap(1, MakeEventData(m_sx, m_sy, m_px, m_py));
    }
    m_state = kFinished;
}

void CGestureDrag::Process(std::int64_t now) {
    UpdatePosition();
    if (m_state == 0) {
        const float sx = float(m_sx), sy = float(m_sy);
        // The targets are gathered once, at the start point, over the four drag kinds. An instance
        // that handles just the flick is thus followed from the beginning, and DispatchEvents
        // later sends it the kind it has.
        CollectTargets(Gesture_EventSubtype(eGesture_DragStart, false), sx, sy, m_targets, false);
        for (std::int32_t k : {eGesture_Dragging, eGesture_DragEnd, eGesture_Flick})
            CollectTargets(Gesture_EventSubtype(k, false), sx, sy, m_targets, true);
        // Current and previous position are both the start, so the differences in this event are
        // zero.
        Queue(eGesture_DragStart, MakeEventData(m_sx, m_sy, m_sx, m_sy), m_targets);
        m_state = 1;
        return;
    }
    if (Held(m_device)) {
        // A finger held still queues no Dragging event.
        if (m_x != m_px || m_y != m_py) Queue(eGesture_Dragging, CurrentEventData(), m_targets);
        return;
    }
    float vx = 0, vy = 0;
    // The speed is the movement of the last held step over the time since the previous pass: 10
    // pixels in 20000 microseconds is 500 pixels a second, about 5.2 inches a second at 96 DPI.
    // With no time elapsed it stays 0.
    const double seconds = static_cast<double>(now - m_lastUpdate) / 1000000.0;
    if (seconds != 0) {
        vx = static_cast<float>((m_x - m_px) / seconds);
        vy = static_cast<float>((m_y - m_py) / seconds);
    }
    const bool flick = Gesture_InchDistance(static_cast<std::int32_t>(vx), static_cast<std::int32_t>(vy)) >
                       g_GestureSettings.flickSpeed;
    CEventMap end = CurrentEventData();
    end.Add("isflick", flick ? 1 : 0);
    Queue(eGesture_DragEnd, end, m_targets);
    if (flick) {
        // Instances under the release point join those found at the start, so a flick can reach
        // both.
        CollectTargets(Gesture_EventSubtype(eGesture_Flick, false), float(m_x), float(m_y), m_targets, true);
        Queue(eGesture_Flick, CurrentEventData(), m_targets);
    }
    m_state = kFinished;
}

// What the two-finger recognisers share: their touch points, found by id each step.
class CTwoFingerGesture : public CGesture {
public:
    CTwoFingerGesture(std::int32_t kind, std::int32_t touch1, std::int32_t touch2)
        : CGesture(kind), m_touch1(touch1), m_touch2(touch2) {}
    // Ids are kept rather than pointers because TouchPoints_Update deletes points between steps. A
    // touch that is gone claims no device.
    bool UsesDevice(std::int32_t device) const override {
        const STouchPoint* a = FindTouch(m_touch1);
        const STouchPoint* b = FindTouch(m_touch2);
        return (a && a->device == device) || (b && b->device == device);
    }
    bool UsesTouch(std::int32_t id) const override { return id == m_touch1 || id == m_touch2; }
    int GetTouchCount() const override { return 2; }

protected:
    // The two fingers as they stand in one step. A raw position stays 0 when its point is gone.
    struct SPair {
        const STouchPoint* point[2];
        std::int32_t rawX[2] = {}, rawY[2] = {};
        bool ended = false;
    };
    SPair Find() const {
        SPair p{{FindTouch(m_touch1), FindTouch(m_touch2)}};
        for (int k = 0; k < 2; ++k) {
            const STouchPoint* t = p.point[k];
            // A lifted point stays listed for one step with released set, so the end event can
            // still carry its last position.
            if (!t || t->released) p.ended = true;
            if (const STouchSample* s = t ? t->GetLatestSample() : nullptr) p.rawX[k] = s->rawX, p.rawY[k] = s->rawY;
        }
        return p;
    }
    // The keys both kinds share, then the centre under its own names (room, raw, GUI; x then y).
    CEventMap PairMap(const SPair& p, const char* const (&centre)[6]) const {
        CEventMap map;
        map.Add("gesture", m_id);
        for (int k = 0; k < 2; ++k)
            map.Add(k ? "touch2" : "touch1", p.point[k] ? p.point[k]->device : -1);
        static const char* const kKeys[2][6] = {{"posX1", "posY1", "rawposX1", "rawposY1", "guiposX1", "guiposY1"},
                                                {"posX2", "posY2", "rawposX2", "rawposY2", "guiposX2", "guiposY2"}};
        for (int k = 0; k < 2; ++k) {
            std::int32_t rx = 0, ry = 0;
            RoomPoint(m_view, float(p.rawX[k]), float(p.rawY[k]), &rx, &ry);
            const SGuiPoint g = GuiPoint(float(p.rawX[k]), float(p.rawY[k]));
            map.Add(kKeys[k][0], rx).Add(kKeys[k][1], ry).Add(kKeys[k][2], p.rawX[k]).Add(kKeys[k][3], p.rawY[k]);
            map.Add(kKeys[k][4], g.x).Add(kKeys[k][5], g.y);
        }
        std::int32_t rx = 0, ry = 0;
        RoomPoint(m_view, m_centreX, m_centreY, &rx, &ry);
        const SGuiPoint g = GuiPoint(m_centreX, m_centreY);
        map.Add(centre[0], rx).Add(centre[1], ry).Add(centre[2], m_centreX).Add(centre[3], m_centreY);
        map.Add(centre[4], g.x).Add(centre[5], g.y);
        return map;
    }
    // Fixes centre, targets and view for the rest of the gesture; fingers at x 100 and 300 give a
    // centre of 200. The first kind clears the target list and the others add to it.
    void Start(const SPair& p, std::int32_t first, std::initializer_list<std::int32_t> more) {
        m_centreX = (float(p.rawX[0]) + float(p.rawX[1])) / 2;
        m_centreY = (float(p.rawY[0]) + float(p.rawY[1])) / 2;
        CollectTargets(Gesture_EventSubtype(first, false), m_centreX, m_centreY, m_targets, false);
        for (std::int32_t k : more) CollectTargets(Gesture_EventSubtype(k, false), m_centreX, m_centreY, m_targets, true);
        SWindowRoom room;
        m_view = Window_GetViewAt(CurrentRoom(&room), static_cast<int>(m_centreX), static_cast<int>(m_centreY));
    }

    std::int32_t m_touch1, m_touch2;  // the touch points' ids
    float m_centreX = 0, m_centreY = 0;  // midpoint or pivot, raw window pixels, fixed at the start
    std::int32_t m_view = -1;            // the view under the centre, -1 until the start
};

class CGesturePinch : public CTwoFingerGesture {
public:
    CGesturePinch(std::int32_t touch1, std::int32_t touch2) : CTwoFingerGesture(eKind_Pinch, touch1, touch2) {}
    // Scales are ratios of finger distances. With 2 inches at the start, a change to 3 reports
    // PinchOut with relative 1.5 and absolute 1.5; a further change to 2.4 reports PinchIn with
    // 0.8 and 1.2.
    void Process(std::int64_t) override {
        const SPair p = Find();
        const float distance = Gesture_InchDistance(p.rawX[1] - p.rawX[0], p.rawY[1] - p.rawY[0]);
        auto queue = [&](std::int32_t kind, double relative, double absolute) {
            static const char* const kMidpoint[6] = {"midpointX", "midpointY", "rawmidpointX",
                                                     "rawmidpointY", "guimidpointX", "guimidpointY"};
            CEventMap map = PairMap(p, kMidpoint);
            map.Add("relativescale", relative).Add("absolutescale", absolute);
            Queue(kind, map, m_targets);
        };
        // Tested before p.ended, so a pinch whose finger lifts right after detection still sends
        // its start event before its end event.
        if (m_state == 0) {
            Start(p, eGesture_PinchIn, {eGesture_PinchOut, eGesture_PinchStart, eGesture_PinchEnd});
            m_startDistance = m_previousDistance = distance;
            queue(eGesture_PinchStart, 1, 1);
            m_state = 1;
        } else if (p.ended) {
            queue(eGesture_PinchEnd, 1, 1);
            m_state = kFinished;
        } else if (Moved(p.point[0]) || Moved(p.point[1])) {
            if (!(m_previousDistance > 0)) return;
            const float relative = distance / m_previousDistance;
            const float absolute = m_startDistance > 0 ? distance / m_startDistance : 1.0f;
            m_previousDistance = distance;
            // Fingers sliding along together keep their distance, which makes the ratio 1 and
            // queues nothing.
            if (relative > 1) queue(eGesture_PinchOut, relative, absolute);
            else if (relative < 1) queue(eGesture_PinchIn, relative, absolute);
        }
    }

private:
    // Compares the two newest samples; a finger with fewer than two counts as still.
    static bool Moved(const STouchPoint* t) {
        const STouchSample* latest = t ? t->GetLatestSample() : nullptr;
        const STouchSample* previous = t ? t->GetPreviousSample() : nullptr;
        return latest && previous && (latest->rawX != previous->rawX || latest->rawY != previous->rawY);
    }
    float m_startDistance = 0;     // inches between the fingers at the start
    float m_previousDistance = 0;  // and at the last reported change
};

class CGestureRotate : public CTwoFingerGesture {
public:
    CGestureRotate(std::int32_t touch1, std::int32_t touch2) : CTwoFingerGesture(eKind_Rotate, touch1, touch2) {}
    void Process(std::int64_t) override {
        const SPair p = Find();
        float angle = 0;
        bool exists = false;
        if (p.point[0] && p.point[1]) {
            // The angle comes from positions in inches, so a display with different DPI across and
            // down does not distort it.
            const STouchSample* a = p.point[0]->GetLatestSample();
            const STouchSample* b = p.point[1]->GetLatestSample();
            // When the fingers coincide there is no angle, and a running rotation is left as it
            // was.
            exists = a && b && PairAngle(a->x, a->y, b->x, b->y, &angle);
        }
        auto queue = [&](std::int32_t kind, double relative, double absolute) {
            static const char* const kPivot[6] = {"pivotX", "pivotY", "rawpivotX", "rawpivotY", "guipivotX", "guipivotY"};
            CEventMap map = PairMap(p, kPivot);
            map.Add("relativeangle", relative).Add("absoluteangle", absolute);
            Queue(kind, map, m_targets);
        };
        if (m_state == 0) {
            Start(p, eGesture_Rotating, {eGesture_RotateStart, eGesture_RotateEnd});
            if (exists) m_previousAngle = angle;
            queue(eGesture_RotateStart, 0, 0);
            m_state = 1;
        } else if (p.ended) {
            queue(eGesture_RotateEnd, 0, m_accumulated * kRadToDeg);
            m_state = kFinished;
        } else if (exists && angle != m_previousAngle) {
            const float delta = WrapAngle(angle - m_previousAngle);
            // The delta is wrapped but the sum is not, so the absolute angle can pass 180 degrees:
            // two full turns reach 720.
            m_accumulated += delta;
            m_previousAngle = angle;
            queue(eGesture_Rotating, delta * kRadToDeg, m_accumulated * kRadToDeg);
        }
    }

private:
    float m_previousAngle = 0;  // radians
    float m_accumulated = 0;    // radians turned since the start
};

// A pair already followed by a recogniser of that kind, or split between two-finger ones.
bool PairTaken(const STouchPoint& a, const STouchPoint& b, std::int32_t kind) {
    for (const auto& g : g_Gestures.recognisers) {
        const bool ua = g->UsesTouch(a.id), ub = g->UsesTouch(b.id);
        // The kind is compared, so a pinch and a rotation may follow the same pair side by side.
        if (g->m_kind == kind && ua && ub) return true;
        // With fingers 1 and 2 in a pinch, the pair 1 and 3 is refused for both kinds.
        if (g->GetTouchCount() == 2 && ua != ub) return true;
    }
    return false;
}

// Three fingers are visited as (0, 1), (0, 2), (1, 2). The visitor may append recognisers but must
// not change the touch list, which the loops are indexing.
template <typename Visit>
void ForEachPair(Visit visit) {
    auto& touches = g_Gestures.touches;
    for (std::size_t i = 0; i < touches.size(); ++i) {
        if (touches[i]->released) continue;
        for (std::size_t j = i + 1; j < touches.size(); ++j)
            if (!touches[j]->released) visit(*touches[i], *touches[j]);
    }
}

// A pair becomes a pinch once at least one finger has moved more than pinchDistance inches from
// where it came down and the movements fit the line between the fingers.
void DetectPinches(std::int64_t now) {
    const SGestureSettings& s = g_GestureSettings;
    // Directions are compared as cosines. A score above c1 points at the other finger within
    // pinchAngleTowards, and one below c2 points away from it within pinchAngleAway. With 45
    // degrees for both, the bounds are about 0.707 and -0.707.
    const float c1 = std::cos(s.pinchAngleTowards * kDegToRadF), c2 = -std::cos(s.pinchAngleAway * kDegToRadF);
    const float c3 = std::cos(45.0f * kDegToRadF);
    ForEachPair([&](const STouchPoint& a, const STouchPoint& b) {
        if (PairTaken(a, b, eKind_Pinch)) return;
        // The samples are used without a null test: TouchPoints_Update gives a new point a sample
        // before listing it.
        const STouchSample* la = a.GetLatestSample();
        const STouchSample* lb = b.GetLatestSample();
        const float dax = la->x - a.start.x, day = la->y - a.start.y, dbx = lb->x - b.start.x, dby = lb->y - b.start.y;
        const float na = std::sqrt(dax * dax + day * day), nb = std::sqrt(dbx * dbx + dby * dby);
        if (!(na > s.pinchDistance || nb > s.pinchDistance)) return;
        float ux = lb->x - la->x, uy = lb->y - la->y;
        const float nu = std::sqrt(ux * ux + uy * uy);
        // Fingers at the same spot have no line between them; the zero vector makes both scores 0.
        if (nu > 0) ux /= nu, uy /= nu;
        else ux = uy = 0;
        const float ax = na > 0 ? dax / na : 0, ay = na > 0 ? day / na : 0;
        const float bx = nb > 0 ? dbx / nb : 0, by = nb > 0 ? dby / nb : 0;
        // (ux, uy) points from a to b, hence the minus for b. If a moves from x 0 to 0.5 and b
        // from 3 to 2.5, both scores are 1: they close in.
        const float towardsA = ax * ux + ay * uy, towardsB = -(bx * ux + by * uy);
        auto qualifies = [&](float v) { return v > c1 || v < c2; };
        bool starts;
        // A finger that moved less than 0.001 inch has no usable direction, so the other one
        // decides. When both moved, their directions must be opposed within 45 degrees, which
        // keeps two fingers sliding the same way from starting a pinch.
        if (na < 0.001f) starts = nb < 0.001f ? qualifies(towardsA) : qualifies(towardsB);
        else if (nb < 0.001f) starts = qualifies(towardsA);
        else starts = (ax * bx + ay * by) < -c3 && (qualifies(towardsA) || qualifies(towardsB));
        if (starts) Append<CGesturePinch>(now, a.id, b.id);
    });
}

// Walks both sample histories back from the newest and adds up how far the line between the
// fingers turned. A rotation needs a history reaching back over rotateTime and a turn larger than
// rotateAngle.
void DetectRotations(std::int64_t now) {
    const SGestureSettings& s = g_GestureSettings;
    const float theta = s.rotateAngle * kDegToRadF;
    const std::int64_t windowStart = now - s.rotateTime;
    ForEachPair([&](const STouchPoint& a, const STouchPoint& b) {
        if (PairTaken(a, b, eKind_Rotate)) return;
        // head is the slot written next, so the newest sample lies one before it. Adding
        // kTouchHistory keeps the index from going negative.
        int ia = (a.head + kTouchHistory - 1) % kTouchHistory, ib = (b.head + kTouchHistory - 1) % kTouchHistory;
        float accumulated = 0, previous = 0;
        bool haveReference = false;
        std::int64_t t = now;
        for (;;) {
            const STouchSample& sa = a.ring[ia];
            const STouchSample& sb = b.ring[ib];
            // Records how far back the walk got, for the test after the loop.
            t = std::min(sa.time, sb.time);
            if (sa.time < windowStart && sb.time < windowStart) break;
            float angle = 0;
            if (PairAngle(sa.x, sa.y, sb.x, sb.y, &angle)) {
                // The newest angle found is just the reference; turning is counted from the next
                // one.
                if (!haveReference) {
                    haveReference = true;
                } else {
                    const float delta = WrapAngle(angle - previous);
                    const float next = accumulated + delta;
                    // The sum changing sign means the fingers turned back past the newest angle.
                    // The walk stops, and if that point is still inside the time window, no
                    // rotation starts.
                    if ((accumulated > 0 && next < 0) || (accumulated < 0 && next > 0)) break;
                    accumulated = next;
                }
                previous = angle;
            }
            // The finger with the newer sample steps back, or both on equal times, which keeps the
            // two histories aligned: at times 50 and 40 the first one moves.
            const bool stepA = sa.time >= sb.time, stepB = sb.time >= sa.time;
            if ((stepA && ia == a.tail) || (stepB && ib == b.tail)) break;
            if (stepA) ia = (ia + kTouchHistory - 1) % kTouchHistory;
            if (stepB) ib = (ib + kTouchHistory - 1) % kTouchHistory;
        }
        // Angles of 50, 40 and 25 degrees going back sum to -25. The sign is dropped, so this
        // exceeds a limit of 20.
        if (t <= windowStart && std::fabs(accumulated) > theta) Append<CGestureRotate>(now, a.id, b.id);
    });
}

void TouchPoints_Update(std::int64_t now) {
    auto& touches = g_Gestures.touches;
    std::vector<std::unique_ptr<STouchPoint>> kept;
    for (auto& t : touches) {
        if (t->released) continue;  // seen up at the previous step
        if (Held(t->device)) t->AddSample(now, IO_GetDeviceX(t->device), IO_GetDeviceY(t->device));
        else t->released = true;
        kept.push_back(std::move(t));
    }
    touches = std::move(kept);
    // Runs after the old points are dropped, so a device pressed again gets a new touch id instead
    // of continuing the old touch.
    for (std::int32_t d = 0; d < kDevices; ++d) {
        if (!Held(d)) continue;
        bool has = false;
        for (const auto& t : touches) has = has || t->device == d;
        if (has) continue;
        auto t = std::make_unique<STouchPoint>();
        t->device = d;
        t->id = g_Gestures.nextTouchId++;
        t->AddSample(now, IO_GetDeviceX(d), IO_GetDeviceY(d));
        // Copied from the sample so that the start also has the inch coordinates DetectPinches
        // subtracts.
        t->start = *t->GetLatestSample();
        touches.push_back(std::move(t));
    }
}

// Called at the next update and not after delivery, so event maps stay readable between updates
// unless event code destroys them.
void FreeEvents() {
    CDSLockGuard lock;
    for (const SGestureEvent& e : g_Gestures.events)
        if (e.map >= 0 && e.mapSerial != 0 && DS_MapSerial(e.map) == e.mapSerial) DS_DestroyMap(e.map);
    g_Gestures.events.clear();
}

// A queued event goes to its targets as the local event first, then to instances with the matching
// global event. Both read the same map.
void DispatchEvents() {
    // Event code may queue nothing here, but it may destroy instances: ids are looked up each time.
    for (std::size_t k = 0; k < g_Gestures.events.size(); ++k) {
        const SGestureEvent e = g_Gestures.events[k];
        const std::int32_t local = Gesture_EventSubtype(e.kind, false), global = Gesture_EventSubtype(e.kind, true);
        const std::int64_t stamp = g_EventPassCounter++;
        g_EventData.map = e.map;
        for (std::int32_t id : e.targets) {
            CInstance* i = g_InstanceIdMap.Find(id);
            if (!i || (i->m_Instflags & kInstanceFlags_NotLive) || i->m_createStep > stamp) continue;
            // A target list can mix kinds, as a drag's does, so the object is asked again for this
            // particular event.
            if (i->m_pObject && i->m_pObject->HasEvent(eEvent_Gesture, local))
                Instance_PerformEvent(i, i, eEvent_Gesture, local);
        }
        const std::int64_t globalStamp = g_EventPassCounter++;
        Object_ForEachInstanceWithEvent(eEvent_Gesture, global, globalStamp,
                                        [global](CInstance* i) { Instance_PerformEvent(i, i, eEvent_Gesture, global); });
        // Cleared so that code running outside a gesture event does not find the old map.
        g_EventData.map = -1;
    }
}

// An object in several lists is counted several times. That does no harm, since the total is just
// compared with zero.
std::int32_t GestureObjectCount() {
    std::int32_t count = 0;
    for (std::int32_t kind = 0; kind <= kLastKind; ++kind)
        for (bool global : {false, true})
            if (const SEventObjectList* list = Object_EventList(eEvent_Gesture, Gesture_EventSubtype(kind, global)))
                count += list->m_count;
    return count;
}

}  // namespace

void STouchPoint::AddSample(std::int64_t now, std::int32_t rawX, std::int32_t rawY) {
    ring[head] = STouchSample{now, rawX, rawY, float(rawX) / DpiX(), float(rawY) / DpiY()};
    head = (head + 1) % kTouchHistory;
    // Equal head and tail mean an empty ring, so a full one gives up its oldest sample. It holds
    // one sample less than it has slots: 3 with a size of 4.
    if (head == tail) tail = (tail + 1) % kTouchHistory;
}

const STouchSample* STouchPoint::GetLatestSample() const {
    return head == tail ? nullptr : &ring[(head + kTouchHistory - 1) % kTouchHistory];
}

const STouchSample* STouchPoint::GetPreviousSample() const {
    const int latest = (head + kTouchHistory - 1) % kTouchHistory;
    // There is no previous sample until two have been stored.
    if (head == tail || latest == tail) return nullptr;
    return &ring[(latest + kTouchHistory - 1) % kTouchHistory];
}

// Local events use the kind itself and global ones sit 64 higher: kind 3 gives 3 or 67. A kind out
// of range gives -1.
std::int32_t Gesture_EventSubtype(std::int32_t kind, bool global) {
    if (kind < 0 || kind > kLastKind) return -1;
    return global ? 64 + kind : kind;
}

// Scales the axes separately: at 96 DPI both ways, 96 and 72 pixels are 1 and 0.75 inches, a
// distance of 1.25. Given pixels per second, it returns inches per second.
float Gesture_InchDistance(std::int32_t dx, std::int32_t dy) {
    const float x = float(dx) / DpiX(), y = float(dy) / DpiY();
    return std::sqrt(x * x + y * y);
}

void Gesture_Update() {
    if (!g_InstanceSettings.layerMode) return;
    SGestureState& g = g_Gestures;
    // Counted at the first update and kept until Gesture_Shutdown puts it back to -1. A count of 0
    // ends the later updates here.
    if (g.objectCount < 0) g.objectCount = GestureObjectCount();
    if (g.objectCount == 0) return;
    FreeEvents();
    const std::int64_t now = Timing_GetMicroseconds();
    TouchPoints_Update(now);
    // Recognisers appended during the walk are processed in it too.
    for (std::size_t k = 0; k < g.recognisers.size(); ++k) {
        // This pointer survives an append inside Process: when the vector grows, the owners move
        // but the recognisers stay in place.
        CGesture* r = g.recognisers[k].get();
        r->Process(now);
        // Set after Process, which still needs the time of the previous pass to work out a drag's
        // release speed.
        r->m_lastUpdate = now;
    }
    DispatchEvents();
    // Must come before the loop below, where a finished recogniser would still claim its device
    // and hold back a new one.
    std::erase_if(g.recognisers, [](const std::unique_ptr<CGesture>& r) { return r->m_state == kFinished; });
    for (std::int32_t d = 0; d < kDevices; ++d) {
        if (!Held(d)) continue;
        bool claimed = false;
        for (const auto& r : g.recognisers) claimed = claimed || r->UsesDevice(d);
        if (claimed) continue;
        // First processed in the next step, by which time the finger may have moved or lifted.
        CGestureUnknown* u = Append<CGestureUnknown>(now);
        u->m_device = d;
        u->m_x = u->m_sx = IO_GetDeviceX(d);
        u->m_y = u->m_sy = IO_GetDeviceY(d);
    }
    // A pair found here sends its start event in the next step, since this step's queue is already
    // delivered. One-finger recognisers on the same fingers keep running beside it.
    DetectPinches(now);
    DetectRotations(now);
}

void Gesture_Shutdown() {
    g_Gestures.recognisers.clear();
    // Has to run before the state is replaced, which would lose the indices of the maps still to
    // be destroyed.
    FreeEvents();
    g_Gestures = SGestureState{};
}

// Includes fingers that lifted in the latest step, as their points stay listed until the next one.
int Gesture_TouchCount() { return static_cast<int>(g_Gestures.touches.size()); }
