#include "zarnith/input/virtual_keys.h"

#include <algorithm>
#include <iterator>

#include "zarnith/files/saved_reader.h"

SVirtualKeyTable g_VirtualKeys{};

void VirtualKey_ResetAll() {
    for (int i = 0; i < kVirtualKeyCount; ++i) {
        g_VirtualKeys.keys[i] = SVirtualKey{};
        g_VirtualKeys.keys[i].position = i;
    }
}

int VirtualKey_Add(int x, int y, int width, int height, int keyCode) {
    for (int i = 0; i < kVirtualKeyCount; ++i) {
        SVirtualKey& key = g_VirtualKeys.keys[i];
        if (key.flags != 0) continue;
        key = SVirtualKey{kVirtualKeyInUse, i, x, y, width, height, x + width, y + height, keyCode, 0};
        return i + 1;
    }
    return -1;
}

SVirtualKey* VirtualKey_At(int position) {
    return position >= 0 && position < kVirtualKeyCount ? &g_VirtualKeys.keys[position] : nullptr;
}

namespace {
constexpr std::int32_t kSavedInputVersion = 852;
constexpr std::int64_t kSavedVirtualKeySize = 2 * 2 + 10 * 4;
}  // namespace

void IO_SaveVirtualKeys(IBuffer* b) {
    Saved_WriteI32(b, kSavedInputVersion);
    Saved_WriteI32(b, kVirtualKeyCount);
    for (const SVirtualKey& k : g_VirtualKeys.keys) {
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
    std::copy(std::begin(keys), std::end(keys), std::begin(g_VirtualKeys.keys));
    return true;
}
