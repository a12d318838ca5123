/*
 * Holds the shared GUI settings and maps points through their transform, initially the identity.
 */
#include "zarnith/rooms/gui_settings.h"

SGUISettings g_GUISettings;

void GUI_TransformPoint(float x, float y, float* outX, float* outY) {
    const float* m = g_GUISettings.transform;
    *outX = x * m[0] + y * m[4] + m[12];
    *outY = x * m[1] + y * m[5] + m[13];
}
