/*
 * Keeps the window's state and maps points between window pixels, the application surface and the
 * room. A window pixel loses its letterbox offset, is scaled to application-surface pixels, and
 * then passes through a view port, by its rectangles and angle or by a camera's matrices when the
 * hooks ask for them. Room-level lookups walk the ports from the highest index down and stop at
 * the first hit. The setters pass requests on to the GR_D3D back end, and changes of size or mode
 * also arm a countdown in g_GraphicsFrame.
 */
#include "zarnith/graphics/game_window.h"

#include <cmath>

#include "zarnith/graphics/camera_hooks.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/input/input_state.h"

SGameWindow g_GameWindow;
SCameraHooks g_CameraHooks;

namespace {

// Float to int toward zero; values no int holds (NaN, infinities from a zero-sized port) give 0
// or the nearest end instead of undefined behaviour.
int Trunc(double v) {
    // NaN compares false with everything, so without this line it would pass both range tests and
    // reach the cast.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return int(v);
}
// Nearest, ties to even (the default rounding mode), guarded as Trunc.
int Round(double v) { return Trunc(std::nearbyint(v)); }

// An unset hook counts as no cameras, so the view rectangles are used.
bool UseCameras() { return g_CameraHooks.useCameras && g_CameraHooks.useCameras(); }

int ClientW() { return GR_D3D_GetSwapChainWidth(); }
int ClientH() { return GR_D3D_GetSwapChainHeight(); }

// The application surface's size; before it has one, the back buffer's.
float SurfaceW() {
    return float(g_ApplicationSurface.width > 0 ? g_ApplicationSurface.width : g_GraphicsFrame.backbufferW);
}
float SurfaceH() {
    return float(g_ApplicationSurface.height > 0 ? g_ApplicationSurface.height : g_GraphicsFrame.backbufferH);
}

bool Letterboxed() {
    return g_GameWindow.keepAspect && g_ApplicationSurface.inUse && SurfaceW() > 0 && SurfaceH() > 0;
}

// At most one offset is non-zero. A 540 x 540 surface in a 1920 x 1080 window has a = 1, and 1080
// is not above 1920, so lx = (1920 - 1080) / 2 = 420 and ly stays 0.
void LetterboxOffsets(int* lx, int* ly) {
    *lx = *ly = 0;
    if (!Letterboxed()) return;
    const float W = float(ClientW()), H = float(ClientH());
    const float AW = SurfaceW(), AH = SurfaceH();
    const float a = AW / AH;
    if (H > W / a)
        *ly = Trunc((H - AH / AW * W) * 0.5f);
    else
        *lx = Trunc((W - a * H) * 0.5f);
}

// Port position (application-surface pixels) of a window pixel.
void PortPosition(int wx, int wy, int lx, int ly, int* px, int* py) {
    const float AW = SurfaceW(), AH = SurfaceH();
    // The bars are taken off both sides, so the picture between them spans the whole surface. With
    // lx 420, a 1920-wide back buffer, a 540-wide surface and view scale 1, window x 960 gives 540
    // / 1080 * 540 = 270.
    const float BW = float(g_GraphicsFrame.backbufferW), BH = float(g_GraphicsFrame.backbufferH);
    *px = Trunc(AW / (BW - float(2 * lx)) / g_GameWindow.viewScaleX * float(wx - lx));
    *py = Trunc(float(wy - ly) * (AH / (BH - float(2 * ly)) / g_GameWindow.viewScaleY));
}

// ports[n] is read before n is compared with 8, so n must be a valid port index. Ports from 8 up
// are never eligible.
bool Eligible(const SWindowRoom* room, int n) {
    if (!g_GameWindow.ports[n].inUse || n >= 8) return false;
    return room->viewVisible[n] && room->viewSurface[n] == -1;
}

// The walk of Window_ToRoomCoords: the first eligible view from the top whose test passes
// (-1 none), and the room position through the last one tried.
int WalkViews(const SWindowRoom* room, int wx, int wy, int* rx, int* ry, bool* anyEligible) {
    int lx, ly, px, py;
    LetterboxOffsets(&lx, &ly);
    PortPosition(wx, wy, lx, ly, &px, &py);
    const bool cameras = UseCameras();
    *anyEligible = false;
    // Where ports overlap, the highest index wins. With no hit, rx and ry keep the position
    // through the lowest eligible view.
    for (int n = kViewPorts - 1; n >= 0; --n) {
        if (!Eligible(room, n)) continue;
        *anyEligible = true;
        // A port of zero width or height leaves rx and ry untouched, so the caller must have set
        // them before the walk.
        Window_ToViewCoords(n, wx, wy, rx, ry);
        const SViewPort& v = g_GameWindow.ports[n];
        // Camera positions do not come from viewX and viewY, so with cameras the port rectangle is
        // tested instead. Left and top edges count as inside, right and bottom do not, so a point
        // on the border of two touching rectangles belongs to one of them.
        const bool inside = cameras ? float(px) >= v.portX && float(px) < v.portX + v.portW && float(py) >= v.portY &&
                                          float(py) < v.portY + v.portH
                                    : float(*rx) >= v.viewX && float(*rx) < v.viewX + v.viewW &&
                                          float(*ry) >= v.viewY && float(*ry) < v.viewY + v.viewH;
        if (inside) return n;
    }
    return -1;
}

int DeviceX(int device) { return device >= 0 && device < kMouseDevices ? IO_GetDeviceX(device) : 0; }
int DeviceY(int device) { return device >= 0 && device < kMouseDevices ? IO_GetDeviceY(device) : 0; }

}  // namespace

void Window_Init() {
    g_ApplicationSurface.enabled = g_ApplicationSurface.inUse = true;
    // Only the flag is cleared. The old rectangles stay behind, so code that reads a port must
    // test inUse first.
    for (SViewPort& p : g_GameWindow.ports) p.inUse = false;
}

void Window_SetCaption(const char* text) {
    g_GameWindow.caption = text ? text : "";
    g_GameWindow.hasCaption = true;
    GR_D3D_SetWindowCaption(g_GameWindow.caption.c_str());
}

// The pointer is into the stored caption, so a later Window_SetCaption can invalidate it.
const char* Window_GetCaption() { return g_GameWindow.caption.c_str(); }

// Stored with full alpha and read back without it: 0x00123456 is kept as 0xFF123456 and returned
// as 0x123456.
void Window_SetColour(std::uint32_t colour) { g_GameWindow.colour = colour | 0xFF000000u; }
std::uint32_t Window_GetColour() { return g_GameWindow.colour & 0xFFFFFFu; }

// Turns a cursor value into the back end's shape index. Several values share a shape, -13 to -18
// all give 11, and a value without one, such as -20 or any positive number, gives -1.
int Window_CursorIndex(int value) {
    switch (value) {
    case 0: case -2: return 0;
    case -1: case -5: return 1;
    case -3: return 2;
    case -4: return 3;
    case -6: return 4;
    case -7: return 5;
    case -8: return 6;
    case -9: return 7;
    case -10: return 8;
    case -11: return 9;
    case -12: case -21: return 10;
    case -19: return 12;
    case -22: return 14;
    default: return value <= -13 && value >= -18 ? 11 : -1;
    }
}

void Window_SetCursor(int value) {
    g_GameWindow.cursor = value;
    const int index = Window_CursorIndex(value);
    // The value is already stored, so Window_GetCursor reports it even when the shape on screen is
    // left alone.
    if (index < 0 || !g_GameWindow.showCursor) return;
    g_GameWindow.currentCursor = index;
    GR_D3D_SetCursorShape(index);
}

int Window_GetCursor() { return g_GameWindow.cursor; }

void Window_SetFullscreen(bool on) {
    // Asking for the current mode must not restart the countdown below.
    if (on == g_GameWindow.fullScreen) return;
    // The back end remembers the windowed size to return to.
    GR_D3D_RequestFullScreen(on);
    g_GameWindow.fullScreen = on;
    g_GraphicsFrame.windowChangeCountdown = 10;
}

bool Window_GetFullscreen() { return g_GameWindow.fullScreen; }

void Window_SetPosition(int x, int y) {
    if (g_GameWindow.fullScreen) return;
    GR_D3D_MoveWindowClient(x, y);
}

void Window_SetSize(int width, int height) {
    if (width <= 0 || height <= 0) return;
    GR_D3D_RequestWindowSize(width, height);
    // The request has gone out by now, even in full screen or at an unchanged size; these two
    // returns only skip the countdown.
    if (width == Window_GetClientWidth() && height == Window_GetClientHeight()) return;
    if (g_GameWindow.fullScreen) return;
    std::int32_t& pending = g_GraphicsFrame.windowChangeCountdown;
    // A countdown of 1 or above 10 is left as it is and others restart: 0 and 7 become 10, 1 stays
    // 1, 15 stays 15.
    if (pending <= 10 && pending != 1) pending = 10;
}

// In full screen the move is dropped, but the size request and the two marks below still go
// through.
void Window_SetRectangle(int x, int y, int width, int height) {
    Window_SetPosition(x, y);
    Window_SetSize(width, height);
    g_GameWindow.rectangleSet = true;
    GR_D3D_KeepWindowPosition();
}

void Window_Center() {
    SWindowRects r;
    if (g_GameWindow.fullScreen || !GR_D3D_GetWindowRects(&r)) return;
    // The outer frame is centred, then shifted to the client origin that the move takes. On a
    // 1920-wide display, an 816-wide frame with its client area 8 pixels in gives 552 + 8 = 560.
    const int outerX = (GR_D3D_GetDisplayWidth() - r.outerW) / 2, outerY = (GR_D3D_GetDisplayHeight() - r.outerH) / 2;
    GR_D3D_MoveWindowClient(outerX + (r.clientX - r.outerX), outerY + (r.clientY - r.outerY));
}

void Window_BringToFront() { GR_D3D_BringWindowToFront(); }

int Window_GetClientWidth() {
    SWindowRects r;
    return GR_D3D_GetWindowRects(&r) ? r.clientW : ClientW();
}

int Window_GetClientHeight() {
    SWindowRects r;
    return GR_D3D_GetWindowRects(&r) ? r.clientH : ClientH();
}

int Window_GetX() {
    SWindowRects r;
    return GR_D3D_GetWindowRects(&r) ? r.clientX : 0;
}

int Window_GetY() {
    SWindowRects r;
    return GR_D3D_GetWindowRects(&r) ? r.clientY : 0;
}

int Window_GetMouseX() { return DeviceX(0); }
int Window_GetMouseY() { return DeviceY(0); }

void Window_SetMousePos(int x, int y) {
    if (!GR_D3D_WindowHasFocus()) return;
    GR_D3D_SetCursorPos(Window_GetX() + x, Window_GetY() + y);
}

void Window_SetViewPort(int index, float portX, float portY, float portW, float portH, float viewX, float viewY,
                        float viewW, float viewH, float angle, int surfaceId, int cameraId) {
    if (index < 0 || index >= kViewPorts) return;
    // The values follow the field order of SViewPort, view before port, while the parameters come
    // port first. All eight are floats, so a swapped pair would still compile.
    g_GameWindow.ports[index] =
        SViewPort{true, viewX, viewY, viewW, viewH, portX, portY, portW, portH, angle, surfaceId, cameraId};
}

void Window_ClearViewPort(int index) {
    if (index >= 0 && index < kViewPorts) g_GameWindow.ports[index].inUse = false;
}

void Window_GetLetterboxRect(int* left, int* top, int* right, int* bottom) {
    const int W = ClientW(), H = ClientH();
    *left = 0, *top = 0, *right = W, *bottom = H;
    if (!Letterboxed()) return;
    const float AW = SurfaceW(), AH = SurfaceH();
    const float a = AW / AH;
    // The same test as LetterboxOffsets, so left and top equal lx and ly. A 1000 x 500 surface in
    // an 800 x 1000 window gives h = 400, top 300 and bottom 700.
    if (float(H) > float(W) / a) {
        const float h = AH / AW * float(W);
        *top = Trunc((float(H) - h) * 0.5f);
        *bottom = Trunc(h + float(*top));
    } else {
        *left = Trunc((float(W) - a * float(H)) * 0.5f);
        *right = Trunc(a * float(H) + float(*left));
    }
}

bool Window_ToViewCoords(int n, int windowX, int windowY, int* roomX, int* roomY) {
    if (n < 0 || n >= kViewPorts) return false;
    const SViewPort& v = g_GameWindow.ports[n];
    // False leaves the outputs untouched, and the test keeps the divisions by port size below away
    // from zero.
    if (!v.inUse || v.portW == 0 || v.portH == 0) return false;
    int lx, ly, px, py;
    LetterboxOffsets(&lx, &ly);
    PortPosition(windowX, windowY, lx, ly, &px, &py);
    const int x = px - Trunc(v.portX), y = py - Trunc(v.portY);
    if (UseCameras()) {
        SMatrix44 viewProj, inv;
        // With no matrices to be had, the result is the offset inside the port, still reported as
        // success.
        if (!g_CameraHooks.getMatrices || !g_CameraHooks.getMatrices(v.cameraId, &viewProj, &inv)) {
            *roomX = x, *roomY = y;
            return true;
        }
        // Port pixels become -1 to 1 across the port: x 100 in a 400-wide port gives -0.5.
        const float nx = float(x) / v.portW * 2 - 1, ny = float(y) / v.portH * 2 - 1;
        const float* m = inv.m;
        *roomX = Trunc(m[0] * nx + m[4] * ny + m[12] + 0.5f);
        *roomY = Trunc(m[1] * nx + m[5] * ny + m[13] + 0.5f);
        return true;
    }
    const float sx = float(x) * v.viewW / v.portW, sy = float(y) * v.viewH / v.portH;
    if (std::fabs(v.angle) < 0.0001f) {
        *roomX = Round(v.viewX + sx);
        *roomY = Round(v.viewY + sy);
        return true;
    }
    const double t = double(-v.angle * 3.1415927f / 180.0f);
    // The turn is about the view's centre. At 90 degrees a point 10 right of the centre lands 10
    // below it. Window_FromViewCoords turns by the opposite sign, so the two undo each other when
    // both axes scale alike.
    const double hx = double(sx) - double(v.viewW) * 0.5, hy = double(sy) - double(v.viewH) * 0.5;
    *roomX = Round(double(v.viewX) + double(v.viewW) * 0.5 + std::cos(t) * hx + std::sin(t) * hy);
    *roomY = Round(double(v.viewY) + double(v.viewH) * 0.5 - std::sin(t) * hx + std::cos(t) * hy);
    return true;
}

// The outputs start as the rounded room position, which is what remains if the port is unusable or
// the camera gives no matrices. The result is in application-surface pixels, with no letterbox
// offset added back.
void Window_FromViewCoords(int n, float roomX, float roomY, int* portX, int* portY) {
    *portX = Round(double(roomX));
    *portY = Round(double(roomY));
    if (n < 0 || n >= kViewPorts) return;
    const SViewPort& v = g_GameWindow.ports[n];
    if (!v.inUse || v.viewW == 0 || v.viewH == 0) return;
    if (UseCameras()) {
        SMatrix44 viewProj, inv;
        if (!g_CameraHooks.getMatrices || !g_CameraHooks.getMatrices(v.cameraId, &viewProj, &inv)) return;
        const float* m = viewProj.m;
        // A w of 0 makes the divisions below infinite or NaN, which Trunc turns into an int.
        const float w = m[3] * roomX + m[7] * roomY + m[15];
        *portX = Trunc(((m[0] * roomX + m[4] * roomY + m[12]) / w * 0.5f + 0.5f) * v.portW + v.portX);
        *portY = Trunc(((m[1] * roomX + m[5] * roomY + m[13]) / w * 0.5f + 0.5f) * v.portH + v.portY);
        return;
    }
    const float fx = (roomX - v.viewX) * v.portW / v.viewW, fy = (roomY - v.viewY) * v.portH / v.viewH;
    if (std::fabs(v.angle) < 0.01f) {
        *portX = Round(v.portX + fx);
        *portY = Round(fy + v.portY);
        return;
    }
    const double t = double(v.angle * 3.1415927f / 180.0f);
    const double hx = double(fx) - double(v.portW) * 0.5, hy = double(fy) - double(v.portH) * 0.5;
    *portX = Round(std::cos(t) * hx + double(v.portW) * 0.5 + double(v.portX) + std::sin(t) * hy);
    *portY = Round(double(v.portH) * 0.5 + double(v.portY) - std::sin(t) * hx + std::cos(t) * hy);
}

void Window_ToRoomCoords(const SWindowRoom* room, int windowX, int windowY, int* roomX, int* roomY) {
    if (room) {
        bool any = false;
        int rx = 0, ry = 0;
        // The returned index is not needed: once any view is eligible its position is used, even
        // for a point outside every port.
        WalkViews(room, windowX, windowY, &rx, &ry, &any);
        if (any) {
            *roomX = rx, *roomY = ry;
            return;
        }
    }
    int lx, ly;
    LetterboxOffsets(&lx, &ly);
    float sx = 1, sy = 1;
    if (room) {
        // With no eligible view the whole room is stretched over the picture: a 640-wide room on a
        // 1280-wide back buffer without bars gives sx 0.5.
        sx = room->width / float(g_GraphicsFrame.backbufferW - 2 * lx);
        sy = room->height / float(g_GraphicsFrame.backbufferH - 2 * ly);
    }
    *roomX = Trunc(float(windowX - lx) * sx);
    *roomY = Trunc(float(windowY - ly) * sy);
}

int Window_GetViewAt(const SWindowRoom* room, int windowX, int windowY) {
    if (!room) return -1;
    // The walk of Window_ToRoomCoords, always with the port test.
    int lx, ly, px, py;
    LetterboxOffsets(&lx, &ly);
    PortPosition(windowX, windowY, lx, ly, &px, &py);
    for (int n = kViewPorts - 1; n >= 0; --n) {
        if (!Eligible(room, n)) continue;
        const SViewPort& v = g_GameWindow.ports[n];
        if (float(px) >= v.portX && float(px) < v.portX + v.portW && float(py) >= v.portY &&
            float(py) < v.portY + v.portH)
            return n;
    }
    return -1;
}

namespace {

// The room position of the device's mouse; with no room its window position.
void MouseRoom(const SWindowRoom* room, int device, int* x, int* y) {
    // A device outside 0 to 9 gives 0, 0 with no conversion. One inside that range but past
    // kMouseDevices reads as window position 0, 0 and is converted like any other.
    if (device < 0 || device > 9) {
        *x = *y = 0;
        return;
    }
    *x = DeviceX(device), *y = DeviceY(device);
    // The window position is passed by value, so x and y can also receive the result.
    if (room) Window_ToRoomCoords(room, *x, *y, x, y);
}

}  // namespace

int Window_GetMouseRoomX(const SWindowRoom* room, int device) {
    int x, y;
    MouseRoom(room, device, &x, &y);
    return x;
}

int Window_GetMouseRoomY(const SWindowRoom* room, int device) {
    int x, y;
    MouseRoom(room, device, &x, &y);
    return y;
}
