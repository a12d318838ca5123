// Applying a camera is the one step that talks to the drawing back end; it lives apart so that
// programs which load rooms without drawing them need no back end.
#include <algorithm>
#include <cmath>

#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/room.h"

namespace {

constexpr float kPi = 3.1415927f;

// (x, y, 0, 1) . m, the x and y of the image.
void MapPoint(const SMatrix44& m, float x, float y, float out[2]) {
    out[0] = x * m.m[0] + y * m.m[4] + m.m[12];
    out[1] = x * m.m[1] + y * m.m[5] + m.m[13];
}

}  // namespace

void CCamera::Apply() {
    if (m_dirty) BuildMatrices();
    float area[5];
    if (!IsPerspective()) {
        // The rectangle the matrices actually show, read back through the inverse: scripts may
        // have set matrices of their own.
        float right[2], left[2], top[2], bottom[2];
        MapPoint(m_invViewProj, 1, 0, right);
        MapPoint(m_invViewProj, -1, 0, left);
        MapPoint(m_invViewProj, 0, 1, top);
        MapPoint(m_invViewProj, 0, -1, bottom);
        const float w = std::hypot(right[0] - left[0], right[1] - left[1]);
        const float ux = top[0] - bottom[0], uy = top[1] - bottom[1];
        const float h = std::hypot(ux, uy);
        float angle = 0;
        if (h != 0) {
            angle = std::acos(std::clamp(uy / h, -1.0f, 1.0f));
            if (ux / h < 0) angle = 2 * kPi - angle;
        }
        const float px = m_invView.m[12], py = m_invView.m[13];
        area[0] = px - w / 2, area[1] = py - h / 2, area[2] = w, area[3] = h, area[4] = angle * (360.0f / (2 * kPi));
    } else {
        area[0] = area[1] = area[4] = 0;
        area[2] = Run_Room ? static_cast<float>(Run_Room->m_width) : 1.0f;
        area[3] = Run_Room ? static_cast<float>(Run_Room->m_height) : 1.0f;
    }
    std::copy(area, area + 5, g_GraphicsFrame.viewRect);
    GR_SetViewBounds(area[0], area[1], area[2], area[3], area[4]);
    g_GraphicsFrame.cullSuspended = area[4] != 0;
    const SMatrix44 projection = DeviceProjection();
    GR_D3D_SetMatrices(nullptr, &m_view, &projection);
    GR_MarkMatricesDirty();
}
