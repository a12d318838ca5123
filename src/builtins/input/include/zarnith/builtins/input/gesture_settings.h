// The settings that tune the gesture recognisers, and the builtins that read and change them.
// Process-wide, kept across rooms and restarts; nothing is range-checked.
#pragma once

#include <cstdint>

struct SGestureSettings {
    std::int64_t dragTime = 160000;        // microseconds a touch is held before it becomes a drag
    float dragDistance = 0.1f;             // inches a touch may move in a frame before it becomes a drag
    float flickSpeed = 2.0f;               // inches per second above which a released drag is a flick
    std::int64_t doubleTapTime = 100000;   // microseconds a tap waits for a further touch
    float doubleTapDistance = 0.1f;        // inches within which a further touch counts as the next tap
    float pinchDistance = 0.1f;            // inches a finger moves from its start before a pinch is seen
    float pinchAngleTowards = 45.0f;       // degrees between a finger's path and the other finger
    float pinchAngleAway = 45.0f;          // the same for moving away
    std::int64_t rotateTime = 160000;      // microseconds of history a rotation is looked for in
    float rotateAngle = 5.0f;              // degrees of turn within that history that start a rotation
    bool tapCount = true;                  // every tap reported with a running count, else single taps only
};
extern SGestureSettings g_GestureSettings;

// The 22 setters and getters, in their order; called at the end of the interaction group.
void Gesture_RegisterFunctions();
