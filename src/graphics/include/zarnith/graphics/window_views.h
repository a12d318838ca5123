// The view ports the window converts its positions through: each enabled room view registers
// its port and view rectangle before the room is drawn, with the scale from ports to the
// drawing target. The conversions themselves come with the window code.
#pragma once

#include <cstdint>

constexpr int kWindowViewPorts = 32;

struct SWindowViewPort {
    bool used = false;  // registered since the last clear
    std::int32_t portX = 0, portY = 0, portWidth = 0, portHeight = 0;
    float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0, angle = 0;
    std::int32_t surfaceId = -1;
    std::int32_t cameraId = -1;
};

struct SWindowViews {
    SWindowViewPort ports[kWindowViewPorts];  // by view index
    float portScaleX = 1, portScaleY = 1;     // drawing target size over the union of the ports
};
extern SWindowViews g_WindowViews;

// Index outside 0-31: nothing.
void Window_SetViewPort(int index, int portX, int portY, int portWidth, int portHeight, float viewX, float viewY,
                        float viewWidth, float viewHeight, float angle, int surfaceId, int cameraId);
void Window_ClearViewPort(int index);
