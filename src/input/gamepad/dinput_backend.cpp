// DirectInput devices: each attached controller that XInput does not serve gets a device
// record and, while one is free, a pad of the pool of eight in slots 4-11. Unmapped pads take
// the device's own objects in state-offset order; mapped ones present the 17 standard buttons
// and 4 standard axes first.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/input/gamepad/gamepad.h"
#include "zarnith/input/gamepad/gamepad_backends.h"
#include "zarnith/input/gamepad/gamepad_mapping.h"

namespace {

using platform::gamepad::SDInputInstance;
using platform::gamepad::SDInputObject;
using platform::gamepad::SDInputState;

constexpr int kPoolSize = 8;
constexpr std::size_t kMaxObjects = 256;
// End offsets of the three regions of the state: eight 4-byte axes at 0-31, four 4-byte hats at
// 32-47, then 128 one-byte buttons at 48-175. Open computes offsets from this layout and
// DInput_Poll turns them back into array positions.
constexpr std::uint32_t kAxesEnd = 32, kPovEnd = 48, kButtonsEnd = 48 + 128;

struct SDeviceObject {
    std::uint32_t offset = 0;  // in the extended joystick state
    std::int32_t kind = 0;     // eDInputObjectKind
    std::uint8_t index = 0;    // among its kind, in offset order
};

// One opened controller. The three counts size the value arrays in DInput_Poll, and each object's
// index points into the array of its kind, so counts and objects have to stay in step.
struct SDInputDevice {
    std::uint8_t instanceGuid[16] = {}, productGuid[16] = {};
    std::string instanceName, productName;
    CGamepad* pad = nullptr;                // from the pool, or none
    int buttons = 0, hats = 0, axes = 0;    // counted while opening
    std::vector<SDeviceObject> objects;     // sorted by offset
    SDInputState state;                     // the last state read
};

// The pool owns the pads; freePads and a device's pad field only point at them. Taking a pad
// removes it from freePads, which keeps two devices from sharing one.
struct SDInputSide {
    bool interfaceMade = false;                           // the DirectInput interface exists
    std::vector<std::unique_ptr<SDInputDevice>> devices;  // newest first
    CGamepad* pool[kPoolSize] = {};                       // the pads of slots 4-11
    std::vector<CGamepad*> freePads;                      // back(): the next pad taken
};
SDInputSide g_dinput;

// Products XInput serves: product << 16 | vendor.
constexpr std::uint32_t kXInputProducts[] = {0x11FF28DEu, 0x02A1045Eu, 0x028E045Eu};

// Tests for a product GUID that carries product and vendor numbers in its first four bytes and
// ends in "PIDVID". The four bytes are read lowest first: 5E 04 8E 02 gives 0x028E045E, which is
// in the list.
bool IsKnownXInputProduct(const std::uint8_t guid[16]) {
    if (std::memcmp(guid + 4, "\0\0\0\0\0\0PIDVID", 12) != 0) return false;
    std::uint32_t id = 0;
    for (int b = 0; b < 4; ++b) id |= static_cast<std::uint32_t>(guid[b]) << (8 * b);
    return std::find(std::begin(kXInputProducts), std::end(kXInputProducts), id) != std::end(kXInputProducts);
}

// The enumeration callback: controllers XInput serves are skipped.
std::vector<std::unique_ptr<SDInputDevice>> Enumerate(bool* ok) {
    std::vector<SDInputInstance> found;
    std::vector<std::unique_ptr<SDInputDevice>> list;
    *ok = g_GamepadSide.ports.dinput->Enumerate(&found);
    if (!*ok) return list;
    for (const SDInputInstance& in : found) {
        if (IsKnownXInputProduct(in.productGuid) || in.servedByXInput) continue;
        auto d = std::make_unique<SDInputDevice>();
        std::memcpy(d->instanceGuid, in.instanceGuid, 16);
        std::memcpy(d->productGuid, in.productGuid, 16);
        d->instanceName = in.instanceName;
        d->productName = in.productName;
        // Inserting at the front reverses the reported order, so the controller reported last is
        // the first to be opened and given a pad.
        list.insert(list.begin(), std::move(d));
    }
    return list;
}

// Opens the device and turns its reported objects into a table sorted by state offset, numbered
// separately for each kind. Numbering closes gaps: a device with only buttons 0 and 3 has offsets
// 48 and 51, and they become indexes 0 and 1. Returns false, with the record unfilled, if the port
// cannot open the device.
bool Open(SDInputDevice& d) {
    std::vector<SDInputObject> objects;
    if (!g_GamepadSide.ports.dinput->Open(d.instanceGuid, &objects)) return false;
    int sliders = 0;
    for (const SDInputObject& o : objects) {
        if (d.objects.size() >= kMaxObjects) break;
        SDeviceObject obj;
        obj.kind = o.kind;
        if (o.kind == platform::gamepad::eDIObject_Button) {
            if (o.number < 0 || o.number >= 128) continue;
            obj.offset = 48 + o.number;
            ++d.buttons;
        } else if (o.kind == platform::gamepad::eDIObject_Hat) {
            if (o.number < 0 || o.number >= 4) continue;
            obj.offset = 32 + 4 * o.number;
            ++d.hats;
        } else if (o.kind == platform::gamepad::eDIObject_Axis) {
            // The six plain axes take the place given by their type, four bytes each, so their
            // order does not depend on the order of enumeration.
            if (o.axisType >= platform::gamepad::eDIAxis_X && o.axisType <= platform::gamepad::eDIAxis_RZ) {
                obj.offset = 4 * o.axisType;
            } else if (o.axisType == platform::gamepad::eDIAxis_Slider && sliders < 2) {
                // Sliders have no number of their own here: the first one met goes to offset 24,
                // the second to 28, and a third is skipped without being counted.
                obj.offset = 24 + 4 * sliders++;
            } else {
                continue;
            }
            ++d.axes;
        } else {
            continue;
        }
        d.objects.push_back(obj);
    }
    // Sorting has to come before the numbering below, since the index is the rank within a kind.
    // Stability keeps objects with equal offsets in reported order.
    std::stable_sort(d.objects.begin(), d.objects.end(),
                     [](const SDeviceObject& a, const SDeviceObject& b) { return a.offset < b.offset; });
    // One counter for each kind, indexed by the kind value itself, so the three kinds stored above
    // must have values 0 to 2.
    std::uint8_t next[3] = {};
    for (SDeviceObject& o : d.objects) o.index = next[o.kind]++;
    return true;
}

CGamepad* TakePad() {
    if (g_dinput.freePads.empty()) return nullptr;
    CGamepad* pad = g_dinput.freePads.back();
    g_dinput.freePads.pop_back();
    return pad;
}

// Takes the pad away from the device and makes it the next one handed out. Disconnecting zeroes
// its values and, if it was connected, queues an announcement. Without a pad this does nothing, so
// calling it twice does not put a pad in the free list twice.
void GivePad(SDInputDevice& d) {
    if (!d.pad) return;
    CGamepad* pad = std::exchange(d.pad, nullptr);
    pad->SetConnected(false);
    pad->SetDescription("");
    g_dinput.freePads.push_back(pad);
}

// Gives the device a free pad, if there is one. SetGUID comes first because it looks up the
// mapping whose name, when found, takes precedence over the product name. The pad is not connected
// here; the first good read in DInput_Poll does that.
void Attach(SDInputDevice& d) {
    d.pad = TakePad();
    if (!d.pad) return;
    d.pad->SetGUID(d.productGuid);
    const SGamepadMapping* m = d.pad->GetMapping();
    d.pad->SetDescription(m ? m->name.c_str() : d.productName.c_str());
}

// A mapping may name a control that this device lacks; such an index reads as 0 instead of running
// past the array.
float RawOr0(const std::vector<float>& values, std::int32_t i) {
    return i >= 0 && i < static_cast<std::int32_t>(values.size()) ? values[i] : 0.0f;
}

// Tests one direction bit, so a diagonal counts for both of its directions: a hat value of 3
// matches mask 1 as well as mask 2.
float HatHas(const std::vector<std::int32_t>& hats, const SGamepadMappingEntry& e) {
    const bool in = e.index >= 0 && e.index < static_cast<std::int32_t>(hats.size());
    return in && (hats[e.index] & e.hatMask) != 0 ? 1.0f : 0.0f;
}

void Mark(std::vector<bool>& used, std::int32_t i) {
    if (i >= 0 && i < static_cast<std::int32_t>(used.size())) used[i] = true;
}

}  // namespace

// Rearranges raw values into the standard layout and sends them to the pad; the device must have a
// pad with a mapping. Raw buttons and axes not marked as used follow the standard ones. With the
// built-in line, which uses b0-b11, a 13-button device yields 18 buttons, b12 being number 17.
void DInput_ApplyMapping(SDInputDevice& d, const std::vector<float>& axes, const std::vector<float>& buttons,
                         const std::vector<std::int32_t>& hats) {
    const SGamepadMapping& m = *d.pad->GetMapping();
    std::vector<bool> usedButtons(buttons.size()), usedAxes(axes.size());
    std::vector<float> outButtons, outAxes;
    // Indexes into the mapping's entries, in the order of the key table: 16-19 are the stick axes,
    // so "back", entry 20, becomes button 16.
    static constexpr int kButtonEntries[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20};
    for (int e : kButtonEntries) {
        const SGamepadMappingEntry& entry = m.entries[e];
        float v = 0.0f;
        // Shifts an axis from -1..1 to the 0..1 of a button: -1 gives 0 and 1 gives 1. The axis is
        // not marked as used, so it also appears among the extra axes.
        if (entry.kind == eMapKind_Axis) v = (RawOr0(axes, entry.index) + 1.0f) * 0.5f;
        else if (entry.kind == eMapKind_Button) v = RawOr0(buttons, entry.index), Mark(usedButtons, entry.index);
        else if (entry.kind == eMapKind_Hat) v = HatHas(hats, entry);
        outButtons.push_back(v);
    }
    for (int e = 16; e <= 19; ++e) {
        const SGamepadMappingEntry& entry = m.entries[e];
        float v = 0.0f;
        if (entry.kind == eMapKind_Axis) v = RawOr0(axes, entry.index), Mark(usedAxes, entry.index);
        else if (entry.kind == eMapKind_Button) v = RawOr0(buttons, entry.index);
        else if (entry.kind == eMapKind_Hat) v = HatHas(hats, entry);
        outAxes.push_back(v);
    }
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (!usedButtons[i]) outButtons.push_back(buttons[i]);
    for (std::size_t i = 0; i < axes.size(); ++i)
        if (!usedAxes[i]) outAxes.push_back(axes[i]);
    // The size must be set before Update, which copies as many values as the pad currently holds,
    // not as many as these arrays contain.
    d.pad->Resize(static_cast<int>(outButtons.size()), static_cast<int>(outAxes.size()));
    d.pad->Update(outButtons.data(), outAxes.data());
}

// Turns a hat angle in hundredths of a degree, clockwise from up, into bits 1 up, 2 right, 4 down
// and 8 left; a low word of 0xFFFF means centred and gives 0. Adding 2250 centres each 45-degree
// sector on its direction: 4500 gives 6750 / 4500 = 1, mask 3, and 35000 wraps to 1250, sector 0,
// mask 1.
std::int32_t DInput_PovToDirection(std::uint32_t pov) {
    if ((pov & 0xFFFF) == 0xFFFF) return 0;
    static constexpr std::int32_t kMasks[8] = {1, 3, 2, 6, 4, 12, 8, 9};
    return kMasks[((pov + 2250) % 36000) / 4500];
}

// Builds a new pool, deleting the old one first. Pads start with 128 buttons and 40 axes and get
// their real sizes at the first read.
void DInput_CreatePool() {
    DInput_FreePool();
    for (int i = 0; i < kPoolSize; ++i) {
        g_dinput.pool[i] = new CGamepad;
        g_dinput.pool[i]->Init(128, 40);
    }
    // Filled backwards because TakePad takes from the end: pool[0] goes out first, and so the
    // first device gets the first slot.
    for (int i = kPoolSize - 1; i >= 0; --i) g_dinput.freePads.push_back(g_dinput.pool[i]);
}

// The null test matters: before creation and after freeing, the pool holds null pointers, and a
// null pad would match them.
bool DInput_IsPoolPad(const CGamepad* pad) {
    return pad && std::find(std::begin(g_dinput.pool), std::end(g_dinput.pool), pad) != std::end(g_dinput.pool);
}

// Deletes the pads but leaves device records and the slot table as they are, so pointers kept
// there must not be used afterwards. Nulling each entry makes a repeated call harmless.
void DInput_FreePool() {
    for (CGamepad*& pad : g_dinput.pool) {
        if (pad) pad->Free();
        delete pad;
        pad = nullptr;
    }
    g_dinput.freePads.clear();
}

// Opens the controllers present and returns how many opened, or -1 if DirectInput is off, did not
// load or could not enumerate. No pads are handed out yet; DInput_AssignSlots does that.
// XInput_Init runs on every path, with 0 when DirectInput is off and the pool size otherwise.
int DInput_Init() {
    if (g_GamepadSide.noDirectInput) {
        XInput_Init(0);
        return -1;
    }
    int result = -1;
    if (g_GamepadSide.ports.dinput->Load()) {
        bool ok = false;
        std::vector<std::unique_ptr<SDInputDevice>> list = Enumerate(&ok);
        g_dinput.interfaceMade = ok;
        if (ok) {
            for (auto& d : list) {
                if (Open(*d)) g_dinput.devices.push_back(std::move(d));
                else g_GamepadSide.ports.dinput->Close(d->instanceGuid);
            }
            result = static_cast<int>(g_dinput.devices.size());
        }
    }
    XInput_Init(kPoolSize);
    return result;
}

// Hands pads to the first count devices, then puts the pool into the table from firstSlot on. With
// firstSlot 4 and count 8, pool[0] lands in slot 4 and pool[7] in slot 11. The pool must exist by
// now, and slots beyond the table's end are left out.
void DInput_AssignSlots(int firstSlot, int count) {
    int done = 0;
    for (auto& d : g_dinput.devices) {
        if (done++ >= count) break;
        Attach(*d);
    }
    for (int i = 0; i < count && i < kPoolSize; ++i)
        if (firstSlot + i < Gamepad_Count()) g_Gamepads.pads[firstSlot + i] = g_dinput.pool[i];
}

// Compares a fresh scan with the known devices by instance GUID. Known records move over whole,
// keeping their pad and object table; new ones are opened and attached; what remains in the old
// list is gone and gets closed. A failed scan changes nothing, so it does not drop the connected
// devices.
void DInput_Enumerate() {
    if (!g_dinput.interfaceMade) return;
    bool ok = false;
    std::vector<std::unique_ptr<SDInputDevice>> found = Enumerate(&ok);
    if (!ok) return;
    std::vector<std::unique_ptr<SDInputDevice>> next;
    for (auto& d : found) {
        // Records already moved to the new list leave null pointers behind, hence the test of k
        // before its GUID is read; the loop over gone devices skips them for the same reason.
        auto known = std::find_if(g_dinput.devices.begin(), g_dinput.devices.end(), [&d](const auto& k) {
            return k && std::memcmp(k->instanceGuid, d->instanceGuid, 16) == 0;
        });
        if (known != g_dinput.devices.end()) {
            next.push_back(std::move(*known));
        } else if (Open(*d)) {
            Attach(*d);
            next.push_back(std::move(d));
        } else {
            g_GamepadSide.ports.dinput->Close(d->instanceGuid);
        }
    }
    for (auto& gone : g_dinput.devices) {
        if (!gone) continue;
        GivePad(*gone);
        g_GamepadSide.ports.dinput->Close(gone->instanceGuid);
    }
    g_dinput.devices = std::move(next);
}

void DInput_Poll() {
    for (auto& dp : g_dinput.devices) {
        SDInputDevice& d = *dp;
        SDInputState state;
        const std::uint32_t result = g_GamepadSide.ports.dinput->Read(d.instanceGuid, &state);
        // Denied access is not treated as a loss: the pad keeps its last values and stays
        // connected.
        if (result == platform::gamepad::kDIErr_AccessDenied) continue;
        if (result != 0) {
            // Any other error clears the state and disconnects the pad, but the device keeps its
            // record and pad, so a later good read brings it back in the same slot.
            d.state = SDInputState{};
            if (d.pad) d.pad->SetConnected(false);
            SECOND_CONSOLE("Lost device -> %s - %08x\n", d.instanceName.c_str(), result);
            continue;
        }
        d.state = state;
        if (!d.pad) continue;
        std::vector<float> buttons(d.buttons), axes(d.axes);
        std::vector<std::int32_t> hats(d.hats);
        // Spreads the state into one array per kind. Axes use the low 16 bits as a signed number
        // over 1000: a raw 500 becomes 0.5, and 0xFFFFFC18 becomes -1000, thus -1.0.
        for (const SDeviceObject& o : d.objects) {
            if (o.kind == platform::gamepad::eDIObject_Button && o.offset >= kPovEnd && o.offset < kButtonsEnd)
                buttons[o.index] = state.buttons[o.offset - kPovEnd] ? 1.0f : 0.0f;
            else if (o.kind == platform::gamepad::eDIObject_Axis && o.offset < kAxesEnd)
                axes[o.index] = static_cast<float>(static_cast<std::int16_t>(state.axes[o.offset / 4] & 0xFFFF)) / 1000.0f;
            else if (o.kind == platform::gamepad::eDIObject_Hat && o.offset >= kAxesEnd && o.offset < kPovEnd)
                hats[o.index] = DInput_PovToDirection(state.pov[(o.offset - kAxesEnd) / 4]);
        }
        // With a mapping, hats reach the pad only as the buttons or axes that entries assign them
        // to; without one, the pad takes the device's own counts, hats included.
        if (d.pad->GetMapping()) {
            DInput_ApplyMapping(d, axes, buttons, hats);
        } else {
            d.pad->ResizeWithHats(d.buttons, d.axes, d.hats);
            d.pad->UpdateWithHats(buttons.data(), axes.data(), hats.data());
        }
        d.pad->SetConnected(true);
    }
}

// Each device is closed before its record goes, as the port finds it by the GUID stored there.
// Pads are not returned to the free list; DInput_CreatePool refills it.
void DInput_Shutdown() {
    for (auto& d : g_dinput.devices) g_GamepadSide.ports.dinput->Close(d->instanceGuid);
    g_dinput.devices.clear();
    g_dinput.interfaceMade = false;
}
