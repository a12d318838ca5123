#include "zarnith/input/input_state.h"

SInputState g_InputState{};

namespace {

bool ValidButton(int button, int device) {
    return device >= 0 && device < kMouseDevices && button >= 1 && button <= kMouseButtons;
}

}  // namespace

bool IO_MouseButtonDown(int button, int device) {
    return ValidButton(button, device) && g_InputState.frame.held[device][button];
}

bool IO_MouseButtonPressed(int button, int device) {
    return ValidButton(button, device) && g_InputState.frame.pressed[device][button];
}

bool IO_MouseButtonReleased(int button, int device) {
    return ValidButton(button, device) && g_InputState.frame.released[device][button];
}

int VirtualKey_Add(int x, int y, int width, int height, int keyCode) {
    for (int i = 0; i < kVirtualKeyCount; ++i) {
        SVirtualKey& key = g_InputState.virtualKeys[i];
        if (key.flags != 0) continue;
        key = SVirtualKey{kVirtualKeyInUse, i, x, y, width, height, x + width, y + height, keyCode, 0};
        return i + 1;
    }
    return -1;
}

SVirtualKey* VirtualKey_At(int position) {
    return position >= 0 && position < kVirtualKeyCount ? &g_InputState.virtualKeys[position] : nullptr;
}
