/*
 * Starts, steps and stops input by calling the shared input functions in a fixed order, with the
 * shift keys and cursor read afresh each step.
 */
#include "zarnith/input/input_update.h"

#include <algorithm>
#include <iterator>

#include "zarnith/input/gamepad_backends.h"
#include "zarnith/input/input_messages.h"
#include "zarnith/input/input_state.h"
#include "zarnith/platform/gpu/window_input.h"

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
    // IO_Clear does not touch the pointer snapshot, so it is emptied here.
    IOPointerSlot none[kPointerSlots] = {};
    std::copy(std::begin(none), std::end(none), std::begin(g_IOFrame.pointerSnapshot));
    IO_Clear();
    IO_ResetKeyMap();
    VirtualKey_ResetAll();
}

void IO_Update() {
    // Comes before the polls, so that it cannot wipe what they report for this step.
    IO_ClearFrameFlags();
    IO_PollKeyboardMouse(ReadSystem());
    Gamepad_Poll();
}

void IO_Shutdown() {
    XInput_Shutdown();
    VirtualKey_ResetAll();
}
