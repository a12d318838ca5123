/*
 * Moves the room's eight views, publishes their ports to the window, and turns view areas into
 * camera matrices. Room_UpdateViews first moves each visible view, through its camera in layer
 * mode or by following an instance otherwise, and publishes the ports in a later pass, so they
 * carry the new positions. Camera_SetViewArea fills a given camera from a rectangle and angle, and
 * g_ViewAreaCache spares 2D cameras the rebuilding of an area met before.
 * Camera_SetCurrentViewArea works on the default camera, so Camera_CreateDefault has to come
 * first. The hooks at the end let the graphics code read, replace and restore the active view
 * through g_CameraHooks.
 */
#include "zarnith/rooms/views.h"

#include <algorithm>
#include <cmath>

#include "zarnith/graphics/camera_hooks.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms_draw/room_draw.h"

ViewAreaCameraCache g_ViewAreaCache;

namespace {

void FollowLegacy(CView& view, const CRoom& room) {
    CInstance* i = Camera_FindFollowed(view.object);
    // With nothing to follow the view stays where it is.
    if (!i) return;
    if (i->m_Instflags & eInstanceFlag_BBoxDirty) i->ComputeBoundingBox(true);
    // Following works from whole positions: 10.7 counts as 10 and -0.5 as -1.
    const float ix = std::floor(i->i_x), iy = std::floor(i->i_y);
    view.x = View_FollowAxis(ix, view.x, view.width, static_cast<float>(view.hborder), static_cast<float>(view.hspeed),
                             static_cast<float>(room.m_width));
    view.y = View_FollowAxis(iy, view.y, view.height, static_cast<float>(view.vborder),
                             static_cast<float>(view.vspeed), static_cast<float>(room.m_height));
}

}  // namespace

void Room_UpdateViews() {
    CRoom* room = Run_Room;
    if (!room) return;
    if (!room->m_enableViews) {
        // The ports go, but viewScaleX and viewScaleY keep their last values.
        for (int k = 0; k < 8; ++k) Window_ClearViewPort(k);
        return;
    }
    for (int k = 0; k < 8; ++k) {
        CView& view = room->m_views[k];
        if (!view.visible) continue;
        if (g_InstanceSettings.layerMode) {
            // currentView names the view whose camera is being updated, for code that runs inside
            // Update; afterwards it goes to 0, not to an earlier value.
            g_GameWindow.currentView = k;
            if (CCamera* camera = view.cameraId == -1 ? nullptr : g_CM.GetCamera(view.cameraId)) camera->Update();
            g_GameWindow.currentView = 0;
        } else {
            FollowLegacy(view, *room);
        }
    }
    // The extremes start inside out, so the first visible port replaces all four, and with no
    // visible port the size test below fails.
    float left = 999999, top = 999999, right = -999999, bottom = -999999;
    for (int k = 0; k < 8; ++k) Window_ClearViewPort(k);
    for (int k = 0; k < 8; ++k) {
        const CView& v = room->m_views[k];
        if (!v.visible) continue;
        Window_SetViewPort(k, static_cast<float>(v.portX), static_cast<float>(v.portY), static_cast<float>(v.portWidth),
                           static_cast<float>(v.portHeight), v.x, v.y, v.width, v.height, v.angle, v.surfaceId, v.cameraId);
        left = std::min(left, static_cast<float>(v.portX));
        top = std::min(top, static_cast<float>(v.portY));
        right = std::max(right, static_cast<float>(v.portX + v.portWidth));
        bottom = std::max(bottom, static_cast<float>(v.portY + v.portHeight));
    }
    // The drawing target: the application surface, or the window while it is not in use.
    const bool surface = g_ApplicationSurface.enabled && g_ApplicationSurface.width > 0;
    const float w = static_cast<float>(surface ? g_ApplicationSurface.width : GR_D3D_GetBackBufferWidth());
    const float h = static_cast<float>(surface ? g_ApplicationSurface.height : GR_D3D_GetBackBufferHeight());
    // No visible port (or only empty ones): nothing to scale to.
    if (right > left && bottom > top) {
        // The scale covers the box round all visible ports, gaps included: ports at x 0 and 640,
        // each 640 wide, span 1280, which on a target 1920 wide gives 1.5.
        g_GameWindow.viewScaleX = w / (right - left);
        g_GameWindow.viewScaleY = h / (bottom - top);
    }
}

void Room_ResizeApplicationSurface() {
    const CRoom* room = Run_Room;
    if (!room) return;
    int width = room->m_width, height = room->m_height;
    if (room->m_enableViews) {
        // With views enabled but none visible the size stays 8 by 8. Extents count from 0, not
        // from the leftmost port as in Room_UpdateViews: a port at x 100 that is 300 wide asks for
        // 400.
        width = height = 8;
        for (const CView& v : room->m_views) {
            if (!v.visible) continue;
            width = std::max(width, v.portX + v.portWidth);
            height = std::max(height, v.portY + v.portHeight);
        }
    }
    width = std::min(width, GR_D3D_GetBackBufferWidth());
    height = std::min(height, GR_D3D_GetBackBufferHeight());
    int gameWidth = 0, gameHeight = 0;
    GR_GetBackbufferSize(&gameWidth, &gameHeight);
    if (width != gameWidth || height != gameHeight) GR_SetBackbufferSize(width, height);
}

std::int32_t Camera_CreateDefault() {
    // A second call makes another camera and moves the default id to it.
    g_DefaultCameraId = g_CM.CreateCamera()->m_id;
    return g_DefaultCameraId;
}

// Cameras that are not 2D get their matrices built here and bypass the cache; for 2D ones the
// cache is tried first. A null camera is ignored.
void Camera_SetViewArea(float x, float y, float w, float h, float angle, CCamera* camera) {
    if (!camera) return;
    const std::int32_t stamp = g_GraphicsFrame.frameCounter;
    if (!camera->Is2D()) {
        const float a = -angle * (3.1415927f / 180.0f);
        // The eye is over the centre of the area, set back from the z = 0 plane by the area's
        // width: an area of 640 by 360 at 0, 0 puts it at (320, 180, -640).
        const float eye[3] = {x + w / 2, y + h / 2, -w}, at[3] = {x + w / 2, y + h / 2, 0.0f};
        const float up[3] = {std::sin(a), std::cos(a), 0.0f};
        SMatrix44 view, projection;
        Matrix_BuildLookAt(&view, eye, at, up);
        Matrix_BuildPerspective(&projection, 1.0f, -h / w, 1.0f, 32000.0f);
        camera->SetViewMat(view);
        camera->SetProjMat(projection);
        camera->Apply();
        // The camera's own area fields are not set on this path; the area is recorded in viewRect
        // and the view bounds instead.
        float* r = g_GraphicsFrame.viewRect;
        r[0] = x, r[1] = y, r[2] = w, r[3] = h, r[4] = angle;
        GR_SetViewBounds(x, y, w, h, angle);
        return;
    }
    if (const CCamera* cached = g_ViewAreaCache.Find(x, y, w, h, angle, stamp)) {
        camera->CopyView(*cached);
        camera->Apply();
        return;
    }
    camera->SetViewX(x), camera->SetViewY(y), camera->SetViewWidth(w), camera->SetViewHeight(h);
    camera->SetViewAngle(angle);
    camera->BuildViewAround(x + w / 2, y + h / 2);
    camera->Apply();
    // Inserted only once the area is set and the view built, since Find recognises an entry by the
    // area fields of its camera.
    g_ViewAreaCache.Insert(*camera, stamp);
}

CCamera* Camera_SetCurrentViewArea(float x, float y, float w, float h, float angle) {
    CCamera* camera = g_CM.GetCamera(g_DefaultCameraId);
    Camera_SetViewArea(x, y, w, h, angle, camera);
    g_CM.SetActiveCamera(g_DefaultCameraId);
    return camera;
}

// All five values must agree within 1e-5, and angles compare as plain numbers, so 0 and 360 are
// different areas. A hit takes the new stamp, which keeps areas in use from being replaced. The
// result points into the cache and holds its area only until Insert reuses the entry.
const CCamera* ViewAreaCameraCache::Find(float x, float y, float w, float h, float angle, std::int32_t stamp) {
    constexpr float kSame = 1e-5f;
    for (Entry& e : m_entries) {
        const CCamera& c = e.camera;
        if (e.stamp == -1) continue;
        if (std::fabs(c.m_viewHeight - h) <= kSame && std::fabs(c.m_viewWidth - w) <= kSame &&
            std::fabs(c.m_viewX - x) <= kSame && std::fabs(c.m_viewY - y) <= kSame && std::fabs(c.m_angle - angle) <= kSame) {
            e.stamp = stamp;
            return &c;
        }
    }
    return nullptr;
}

// Takes the first free entry, else the one with the oldest stamp, the earlier on a tie: stamps 7,
// 5, 5 give up the second. It does not look for an equal area, so call it only after Find has
// missed.
void ViewAreaCameraCache::Insert(const CCamera& camera, std::int32_t stamp) {
    Entry* target = nullptr;
    for (Entry& e : m_entries)
        if (e.stamp == -1) {
            target = &e;
            break;
        }
    if (!target) {
        target = &m_entries[0];
        for (Entry& e : m_entries)
            if (e.stamp < target->stamp) target = &e;
    }
    target->camera.CopyView(camera);
    target->stamp = stamp;
}

void ViewAreaCameraCache::Reset() {
    // Stamp -1 alone marks an entry free; the camera in it stays but is no longer matched.
    for (Entry& e : m_entries) e.stamp = -1;
}

// --- what surfaces and the window's mapping ask of cameras ---------------------------------

namespace {

bool HookUseCameras() { return g_InstanceSettings.layerMode; }

bool HookGetActiveView(float view[5], SMatrix44* viewMatrix, SMatrix44* projMatrix) {
    const CCamera* camera = g_CM.GetActiveCamera();
    // The outputs stay untouched when this returns false.
    if (!camera) return false;
    view[0] = camera->m_viewX, view[1] = camera->m_viewY;
    view[2] = camera->m_viewWidth, view[3] = camera->m_viewHeight, view[4] = camera->m_angle;
    *viewMatrix = camera->m_view;
    *projMatrix = camera->m_proj;
    return true;
}

void HookSetCurrentViewArea(float x, float y, float w, float h, float angle) {
    Camera_SetCurrentViewArea(x, y, w, h, angle);
}

// The camera that was active when the target was pushed gets its area back; its own matrices
// when it had them (a script may have set ones no area gives), else ones built for the area.
void HookRestoreView(const float view[5], const SMatrix44* viewMatrix, const SMatrix44* projMatrix) {
    if (!viewMatrix || !projMatrix) {
        // This way the default camera also becomes the active one, whichever was active before.
        Camera_SetCurrentViewArea(view[0], view[1], view[2], view[3], view[4]);
        return;
    }
    CCamera* camera = g_CM.GetActiveCamera();
    if (!camera) camera = g_CM.SetActiveCamera(g_DefaultCameraId);
    if (!camera) return;
    camera->m_viewX = view[0], camera->m_viewY = view[1];
    camera->m_viewWidth = view[2], camera->m_viewHeight = view[3], camera->m_angle = view[4];
    camera->SetViewMat(*viewMatrix);
    camera->SetProjMat(*projMatrix);
    camera->Apply();
}

bool HookGetMatrices(int cameraId, SMatrix44* viewProj, SMatrix44* invViewProj) {
    CCamera* camera = cameraId == -1 ? nullptr : g_CM.GetCamera(cameraId);
    if (!camera) return false;
    // A camera changed since its last build would hand out an old product and inverse, so they are
    // rebuilt before being copied.
    if (camera->IsDirty()) camera->BuildMatrices();
    *viewProj = camera->m_viewProj;
    *invViewProj = camera->m_invViewProj;
    return true;
}

bool HookActiveCameraIsPerspective() {
    const CCamera* camera = g_CM.GetActiveCamera();
    return camera && !camera->Is2D();
}

}  // namespace

void Camera_InstallGraphicsHooks() {
    g_CameraHooks.useCameras = HookUseCameras;
    g_CameraHooks.getActiveView = HookGetActiveView;
    g_CameraHooks.setCurrentViewArea = HookSetCurrentViewArea;
    g_CameraHooks.restoreView = HookRestoreView;
    g_CameraHooks.getMatrices = HookGetMatrices;
    // Reads the flag at each call, not once at installation.
    g_CameraHooks.inGuiDraw = [] { return g_RoomDraw.gui; };
    g_CameraHooks.applyGuiView = GUI_RestoreAfterSurface;
    g_CameraHooks.activeCameraIsPerspective = HookActiveCameraIsPerspective;
}
