/*
 * Writes or resets single entries of the global view port table; an index outside the table is
 * ignored, and setting replaces the whole record, so nothing from an earlier call survives in it.
 */
#include "zarnith/graphics/window_views.h"

SWindowViews g_WindowViews;

void Window_SetViewPort(int index, int portX, int portY, int portWidth, int portHeight, float viewX, float viewY,
                        float viewWidth, float viewHeight, float angle, int surfaceId, int cameraId) {
    if (index < 0 || index >= kWindowViewPorts) return;
    g_WindowViews.ports[index] = {true,  portX,      portY,     portWidth, portHeight, viewX,
                                  viewY, viewWidth, viewHeight, angle,     surfaceId,  cameraId};
}

void Window_ClearViewPort(int index) {
    if (index < 0 || index >= kWindowViewPorts) return;
    g_WindowViews.ports[index] = SWindowViewPort{};
}
