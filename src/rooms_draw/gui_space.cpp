// The end of a frame: the application surface fitted into the window, and the GUI space the
// GUI events draw in (its size, scale and offset, its matrices and the visible GUI rectangle).
#include <algorithm>
#include <cmath>

#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/rooms/gui_settings.h"
#include "zarnith/rooms_draw/room_draw.h"

namespace {

// Back-end render-state ids the copy to the window switches off.
constexpr int kStateCullMode = 8, kStateDepthTest = 1, kStateLighting = 21, kStateFog = 13, kStateBlend = 12,
              kStateAlphaTest = 5, kStateStencil = 25;

int WindowWidth() { return GR_D3D_GetSwapChainWidth(); }
int WindowHeight() { return GR_D3D_GetSwapChainHeight(); }

// The view matrix, its inverse (kept for the mouse conversions) and the GUI bounds as view bounds.
void ApplyGuiView() {
    SMatrix44 view, inverse;
    float sx = 1, sy = 1, tx = 0, ty = 0;
    GUI_BuildMatrices(&view, &inverse, &sx, &sy, &tx, &ty);
    GR_D3D_SetMatrix(kMatrixView, view);
    std::copy(inverse.m, inverse.m + 16, g_GUISettings.transform);
    const float W = static_cast<float>(WindowWidth()), H = static_cast<float>(WindowHeight());
    float* b = g_GraphicsFrame.viewBounds;
    b[0] = std::floor((-W / 2 - tx) / sx);
    b[1] = std::floor((-H / 2 - ty) / sy);
    b[2] = std::ceil((W / 2 - tx) / sx);
    b[3] = std::ceil((H / 2 - ty) / sy);
    GR_MarkMatricesDirty();
}

}  // namespace

void AppSurface_DrawToWindow(int surface, int x, int y, int width, int height, bool keepAspect, bool resetStates) {
    GR_D3D_FlushVerts();
    const SSurface* s = Surface_Find(surface);
    if (!s || s->texture < 0 || !Texture_GetBackend(s->texture)) return;
    if (resetStates) {
        // Straight to the back end: the manager's copies stay as the game left them and are sent
        // again afterwards.
        for (int id : {kStateCullMode, kStateDepthTest, kStateLighting, kStateFog, kStateBlend, kStateAlphaTest,
                       kStateStencil})
            GR_D3D_SetRenderState(id, 0);
    }
    float dx = static_cast<float>(x), dy = static_cast<float>(y);
    float dw = static_cast<float>(width), dh = static_cast<float>(height);
    if (keepAspect && s->width > 0 && s->height > 0) {
        const float a = static_cast<float>(s->width) / static_cast<float>(s->height);
        if (dh > dw / a) {
            const float h = dw / a;
            dy += (dh - h) / 2;
            dh = h;
        } else if (dh < dw / a) {
            const float w = dh * a;
            dx += (dw - w) / 2;
            dw = w;
        }
    }
    Surface_DrawStretched(surface, dx, dy, dw, dh, 0xFFFFFF, 1.0f);
    GR_D3D_FlushVerts();
    if (resetStates) g_RenderStateManager.ForceFlush();
}

void GUI_BuildMatrices(SMatrix44* view, SMatrix44* inverse, float* sx, float* sy, float* tx, float* ty) {
    const SGUISettings& gui = g_GUISettings;
    const int W = WindowWidth(), H = WindowHeight();
    const bool app = Surface_Exists(g_ApplicationSurface.id);
    const int guiW = gui.width >= 0 ? gui.width : app ? Surface_GetWidth(g_ApplicationSurface.id) : W;
    const int guiH = gui.height >= 0 ? gui.height : app ? Surface_GetHeight(g_ApplicationSurface.id) : H;
    int left = 0, top = 0, right = 0, bottom = 0;
    Window_GetLetterboxRect(&left, &top, &right, &bottom);
    const float lw = static_cast<float>(right - left), lh = static_cast<float>(bottom - top);
    const float halfW = std::floor(static_cast<float>(W) / 2), halfH = std::floor(static_cast<float>(H) / 2);
    if (gui.maximise) {
        *sx = gui.xScale, *sy = gui.yScale;
        *tx = (gui.xOffset == kGUINoOffset ? 0.0f : static_cast<float>(gui.xOffset)) - halfW;
        *ty = (gui.yOffset == kGUINoOffset ? 0.0f : static_cast<float>(gui.yOffset)) - halfH;
    } else {
        // A GUI size of 0 would divide by zero: such a GUI keeps the window's scale.
        *sx = guiW > 0 ? lw / static_cast<float>(guiW) : 1.0f;
        *sy = guiH > 0 ? lh / static_cast<float>(guiH) : 1.0f;
        *tx = -lw / 2, *ty = -lh / 2;
    }
    *view = SMatrix44{};
    view->m[0] = *sx, view->m[5] = *sy, view->m[10] = 1, view->m[15] = 1;
    view->m[12] = *tx, view->m[13] = *ty, view->m[14] = 16000.0f;
    *inverse = SMatrix44{};
    inverse->m[0] = 1 / *sx, inverse->m[5] = 1 / *sy, inverse->m[10] = 1, inverse->m[15] = 1;
    inverse->m[12] = -(static_cast<float>(W) / 2 + *tx) / *sx;
    inverse->m[13] = -(static_cast<float>(H) / 2 + *ty) / *sy;
}

void GUI_SetUp() {
    const int W = WindowWidth(), H = WindowHeight();
    GR_SetViewport(0, 0, W, H);
    SMatrix44 projection;
    Matrix_BuildOrtho(&projection, static_cast<float>(W), -static_cast<float>(H), 1.0f, 32000.0f);
    GR_D3D_SetMatrix(kMatrixProjection, projection);
    ApplyGuiView();
}

void GUI_ComputeVisibleBounds() { ApplyGuiView(); }

void GUI_RestoreAfterSurface() { GUI_SetUp(); }
