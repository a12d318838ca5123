/*
 * Runs the game's input once per frame and paints the on-screen keys. IO_Update clears the frame's
 * flags, then takes input either from a legacy file or from the devices, and can write the result
 * back to a legacy file. Within the device branch the virtual keys are updated after keyboard,
 * mouse and gamepad, and replay recording or playing comes last. IO_DrawVirtualKeys swaps in its
 * own matrices for the overlay and puts the previous ones back.
 */
#include "zarnith/input_update/input_update.h"

#include <algorithm>
#include <iterator>

#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/input/gamepad/gamepad_backends.h"
#include "zarnith/input/input_messages.h"
#include "zarnith/input_update/input_replay.h"
#include "zarnith/input/input_state.h"
#include "zarnith/input/legacy_input_file.h"
#include "zarnith/platform/gpu/window_events.h"
#include "zarnith/rooms/gui_settings.h"

namespace {

constexpr int kLeftShift = 0xA0, kRightShift = 0xA1;

SInputReadings ReadSystem() {
    SInputReadings r;
    r.leftShiftDown = platform::gpu::KeyIsDown(kLeftShift);
    r.rightShiftDown = platform::gpu::KeyIsDown(kRightShift);
    platform::gpu::GlobalCursorPosition(&r.cursorX, &r.cursorY);
    return r;
}

}  // namespace

void IO_Init() {
    IOPointerSlot none[kPointerSlots] = {};
    std::copy(std::begin(none), std::end(none), std::begin(g_IOFrame.pointerSnapshot));
    IO_Clear();
    IO_ResetKeyMap();
    IO_OpenLegacyFile();
    VirtualKey_ResetAll();
}

void IO_Update() {
    IO_ClearFrameFlags();
    // Legacy playback replaces the whole device branch: while it runs, neither the gamepad poll
    // nor the virtual key update nor the replay is reached.
    if (g_LegacyInput.playback) {
        IO_ReadLegacyFrame();
    } else {
        IO_PollKeyboardMouse(ReadSystem());
        Gamepad_Poll();
        IO_UpdateVirtualKeys(g_GUISettings.transform);
        // Recording wins when both flags are set.
        if (g_InputReplay.recording) InputReplay_RecordFrame();
        else if (g_InputReplay.playing) InputReplay_PlayFrame();
    }
    // Outside the branch above, so a frame that came from playback is written too when both flags
    // are set.
    if (g_LegacyInput.record) IO_WriteLegacyFrame();
}

void IO_Shutdown() {
    XInput_Shutdown();
    IO_CloseLegacyFile();
    VirtualKey_ResetAll();
}

void IO_DrawVirtualKeys() {
    int shown = 0;
    for (const SVirtualKey& k : g_VirtualKeys.keys) shown += (k.flags & kVirtualKeyShown) ? 1 : 0;
    if (shown == 0) return;
    const float windowW = static_cast<float>(Window_GetClientWidth());
    const float windowH = static_cast<float>(Window_GetClientHeight());
    // A GUI size of -1 means the window's own size, which makes the scaling below 1:1 apart from
    // the letterbox.
    const float guiW = g_GUISettings.width == -1 ? windowW : static_cast<float>(g_GUISettings.width);
    const float guiH = g_GUISettings.height == -1 ? windowH : static_cast<float>(g_GUISettings.height);

    // Window pixels for the overlay; the game's matrices come back afterwards.
    SMatrix44 world, view, projection;
    GR_D3D_GetMatrix(kMatrixWorld, &world);
    GR_D3D_GetMatrix(kMatrixView, &view);
    GR_D3D_GetMatrix(kMatrixProjection, &projection);
    SMatrix44 identity{}, overlayView, overlayProjection;
    for (int i = 0; i < 4; ++i) identity.m[i * 5] = 1.0f;
    const float eye[3] = {windowW * 0.5f, windowH * 0.5f, -16000.0f}, at[3] = {eye[0], eye[1], 0.0f};
    const float up[3] = {0.0f, 1.0f, 0.0f};
    Matrix_BuildLookAt(&overlayView, eye, at, up);
    // The negative height turns the y axis over, so y = 0 is the window's top edge.
    Matrix_BuildOrtho(&overlayProjection, windowW, -windowH, 1.0f, 32000.0f);
    GR_D3D_SetMatrices(&identity, &overlayView, &overlayProjection);

    // Two triangles per shown key. The count must come from the same flag test as the loop below,
    // or the loop would write past the allocation.
    auto* v = static_cast<SVertex16*>(GR_D3D_AllocVerts(kPrimTriangleList, nullptr, 16, shown * 6));
    int left = 0, top = 0, right = 0, bottom = 0;
    Window_GetLetterboxRect(&left, &top, &right, &bottom);
    const float l = static_cast<float>(left), t = static_cast<float>(top);
    for (const SVirtualKey& k : g_VirtualKeys.keys) {
        if (!v || !(k.flags & kVirtualKeyShown)) continue;
        // With guiW 640, a window 1280 wide and bars of 100, x = 320 gives 320 / 640 * 1080 + 100
        // = 640.
        const float x1 = static_cast<float>(k.x) / guiW * (windowW - 2 * l) + l;
        const float x2 = static_cast<float>(k.right) / guiW * (windowW - 2 * l) + l;
        const float y1 = static_cast<float>(k.y) / guiH * (windowH - 2 * t) + t;
        const float y2 = static_cast<float>(k.bottom) / guiH * (windowH - 2 * t) + t;
        const float corners[6][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x2, y2}, {x1, y2}, {x1, y1}};
        for (const auto& c : corners) *v++ = SVertex16{c[0], c[1], 0.5f, 0xFFFFFFFFu};
    }
    GR_D3D_SetMatrices(&world, &view, &projection);
}
