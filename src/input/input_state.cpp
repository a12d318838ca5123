#include <algorithm>
#include <iterator>

#include "zarnith/files/saved_reader.h"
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

int IO_GetMouseButton(int device) {
    return device >= 0 && device < kMouseDevices ? g_InputState.mouseButton[device] : 0;
}

void IO_SetMouseButton(int button, int device) {
    if (ValidButton(button, device)) g_InputState.mouseButton[device] = button;
}

int IO_GetMouseLastButton(int device) {
    return device >= 0 && device < kMouseDevices ? g_InputState.mouseLastButton[device] : 0;
}

void IO_SetMouseLastButton(int button, int device) {
    if (ValidButton(button, device)) g_InputState.mouseLastButton[device] = button;
}

int IO_GetKey() { return g_InputState.key; }

void IO_SetKey(int key) {
    if (key >= 0 && key <= 255) g_InputState.key = key;
}

int IO_GetLastKey() { return g_InputState.lastKey; }
void IO_SetLastKey(int key) { g_InputState.lastKey = key; }
int IO_GetLastChar() { return g_InputState.lastChar; }
void IO_SetLastChar(int character) { g_InputState.lastChar = character; }
const std::string& IO_GetInputString() { return g_InputState.inputString; }

void IO_SetInputString(const char* text) {
    std::string& buffer = g_InputState.inputString;
    buffer.clear();
    if (!text) return;
    // Characters are counted by their lead bytes, so a damaged sequence cannot run the limit.
    int characters = 0;
    for (const char* p = text; *p; ++p) {
        const bool continuation = (static_cast<unsigned char>(*p) & 0xC0) == 0x80;
        if (!continuation && ++characters > kInputStringMax) break;
        buffer.push_back(*p);
    }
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

namespace {
constexpr std::int32_t kSavedInputVersion = 852;
constexpr std::int64_t kSavedVirtualKeySize = 2 * 2 + 10 * 4;
}  // namespace

void IO_SaveVirtualKeys(IBuffer* b) {
    Saved_WriteI32(b, kSavedInputVersion);
    Saved_WriteI32(b, kVirtualKeyCount);
    for (const SVirtualKey& k : g_InputState.virtualKeys) {
        Saved_WriteI16(b, static_cast<std::int16_t>(k.flags));
        Saved_WriteI16(b, static_cast<std::int16_t>(k.position));
        for (int v : {k.x, k.y, k.right, k.bottom, k.width, k.height, 0, 0, k.keyCode, k.mouseButton})
            Saved_WriteI32(b, v);
    }
}

bool IO_LoadVirtualKeys(IBuffer* b) {
    CSavedReader r(b, "saved virtual keys");
    if (r.I32() != kSavedInputVersion) return false;
    const std::int32_t count = r.Count("virtual keys", kSavedVirtualKeySize);
    if (!r.Ok() || count > kVirtualKeyCount) return false;
    SVirtualKey keys[kVirtualKeyCount] = {};
    for (int i = 0; i < kVirtualKeyCount; ++i) keys[i].position = i;
    for (std::int32_t i = 0; i < count; ++i) {
        SVirtualKey& k = keys[i];
        k.flags = static_cast<std::uint16_t>(r.I16());
        r.I16();  // the position is the record's place in the table
        for (int* v : {&k.x, &k.y, &k.right, &k.bottom, &k.width, &k.height}) *v = r.I32();
        r.I32();
        r.I32();
        k.keyCode = r.I32();
        k.mouseButton = r.I32();
    }
    if (!r.Ok()) return false;
    std::copy(std::begin(keys), std::end(keys), std::begin(g_InputState.virtualKeys));
    return true;
}
