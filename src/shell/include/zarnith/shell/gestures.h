// Touch gestures: once per step, inside the mouse pass, the pointer devices are sampled into
// touch points (one per finger that is down), recognisers follow them (tap, double tap, drag,
// pinch, rotate), and the events they queued are delivered as Gesture events (type 13) to the
// instances under the touch (subtypes 0-12) and to every instance with the global variant
// (64-76), each with a map of positions readable through "event_data" while it runs. Only in
// layer mode, and only when some object has a gesture event. Main thread only.
#pragma once

#include <cstdint>

constexpr int kTouchHistory = 64;

// One history entry of a finger.
struct STouchSample {
    std::int64_t time;  // microseconds of the run's clock
    std::int32_t rawX, rawY;  // window client pixels
    float x, y;         // inches (raw / the display's DPI)
};

struct STouchPoint {
    std::int32_t device = 0;  // pointer device 0-9
    std::int32_t id = 0;      // from one counter, never reused
    STouchSample start{};     // the first sample
    STouchSample ring[kTouchHistory]{};  // history; head == tail is empty, so 63 at most
    std::int32_t head = 0;    // next write
    std::int32_t tail = 0;    // oldest
    bool released = false;    // the button was seen up; removed at the next step

    void AddSample(std::int64_t now, std::int32_t rawX, std::int32_t rawY);
    const STouchSample* GetLatestSample() const;
    const STouchSample* GetPreviousSample() const;  // the one before the latest, or null
};

// Gesture event kinds; the local subtype is the kind, the global one 64 + kind.
enum eGestureKind : std::int32_t {
    eGesture_Tap, eGesture_DoubleTap, eGesture_DragStart, eGesture_Dragging, eGesture_DragEnd, eGesture_Flick,
    eGesture_PinchStart, eGesture_PinchIn, eGesture_PinchOut, eGesture_PinchEnd,
    eGesture_RotateStart, eGesture_Rotating, eGesture_RotateEnd,
};

// Subtype of a kind: the kind, or 64 + kind for the global variant; -1 above 12.
std::int32_t Gesture_EventSubtype(std::int32_t kind, bool global);
// Inches of a pixel offset at the display's DPI (96 when unknown or not positive).
float Gesture_InchDistance(std::int32_t dx, std::int32_t dy);

// The pass, called by the mouse pass before any mouse event.
void Gesture_Update();
// Everything freed and forgotten, the object count to be taken again (program shutdown).
void Gesture_Shutdown();

// For tests: the touch points now followed.
int Gesture_TouchCount();
