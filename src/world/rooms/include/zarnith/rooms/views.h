// Bringing the current room's views up to date before it is drawn (cameras updated, legacy
// views following their instance, ports handed to the window), sizing the game's drawing area
// to the room, the default camera, and pointing a camera at a plain world rectangle, with the
// cache that spares rebuilding matrices for rectangles already seen.
#pragma once

#include <cstdint>

#include "zarnith/rooms/camera.h"

// Layer mode: each enabled view's camera updates with "view_current" (g_GameWindow) naming
// its view; legacy: each enabled view follows its
// instance. Then the ports are registered with the window and the port scale is computed.
void Room_UpdateViews();
// The drawing area: the enabled ports' extent (at least 8) with views, else the room, never
// beyond the back buffer.
void Room_ResizeApplicationSurface();
// Lets surfaces and the window's position mapping use the cameras (the graphics core sits
// below the rooms and reaches them through its camera hooks).
void Camera_InstallGraphicsHooks();
// A new camera that becomes the default camera; its id.
std::int32_t Camera_CreateDefault();
// Makes the camera show the world rectangle and applies it (null camera: nothing).
void Camera_SetViewArea(float x, float y, float w, float h, float angle, CCamera* camera);
// Camera_SetViewArea on the default camera, which becomes the active camera; returns it.
CCamera* Camera_SetCurrentViewArea(float x, float y, float w, float h, float angle);

// Camera states of recently shown rectangles, stamped with the frame that last used them.
class ViewAreaCameraCache {
public:
    static constexpr int kEntries = 16;
    // The used entry whose rectangle and angle each lie within 1e-5 of the request; its stamp
    // becomes `stamp`. Null on a miss.
    const CCamera* Find(float x, float y, float w, float h, float angle, std::int32_t stamp);
    // Into the first empty entry, else the first of the oldest.
    void Insert(const CCamera& camera, std::int32_t stamp);
    void Reset();
    std::int32_t Stamp(int entry) const { return m_entries[entry].stamp; }

private:
    struct Entry {
        CCamera camera;           // matrices and rectangle only
        std::int32_t stamp = -1;  // frame counter at the last use; -1 empty
    };
    Entry m_entries[kEntries];
};
extern ViewAreaCameraCache g_ViewAreaCache;
