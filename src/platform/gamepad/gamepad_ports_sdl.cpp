// SDL stands in for all three families: what SDL can map is an XInput pad, what it cannot a
// DirectInput device, and joystick indices 0 and 1 are the legacy joysticks. Device events
// reach the pump, which asks the back ends to re-enumerate.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zarnith/platform/gamepad/gamepad_ports.h"

namespace platform::gamepad {

namespace {

constexpr int kXInputSlots = 4;
constexpr Uint32 kRumbleMs = 250;  // longer than a step, so the request lapses once polling stops

struct SButtonBit {
    SDL_GameControllerButton button;
    int bit;
};
// Maps SDL buttons to the bit positions documented for SXInputState::buttons; bits 10 and 11 have
// no entry and stay clear.
constexpr SButtonBit kButtonBits[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, 0},       {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 2},     {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 3},
    {SDL_CONTROLLER_BUTTON_START, 4},         {SDL_CONTROLLER_BUTTON_BACK, 5},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, 6},     {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 7},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 8},  {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 9},
    {SDL_CONTROLLER_BUTTON_A, 12},            {SDL_CONTROLLER_BUTTON_B, 13},
    {SDL_CONTROLLER_BUTTON_X, 14},            {SDL_CONTROLLER_BUTTON_Y, 15},
};

// SDL counts a stick pushed down as positive, while the port wants up positive. Negating -32768
// gives 32768, which does not fit 16 bits, so it becomes 32767.
std::int16_t Up(Sint16 v) { return static_cast<std::int16_t>(v == -32768 ? 32767 : -v); }
// Brings SDL's 0..32767 down to 0..255: 32767 >> 7 is 255 and 16384 >> 7 is 128. Negative values
// count as released.
std::uint8_t Trigger(Sint16 v) { return static_cast<std::uint8_t>(v <= 0 ? 0 : v >> 7); }

std::int32_t SubTypeOf(SDL_JoystickType type) {
    switch (type) {
    case SDL_JOYSTICK_TYPE_GAMECONTROLLER: return eXInputSub_Gamepad;
    case SDL_JOYSTICK_TYPE_WHEEL: return eXInputSub_Wheel;
    case SDL_JOYSTICK_TYPE_ARCADE_STICK: return eXInputSub_ArcadeStick;
    case SDL_JOYSTICK_TYPE_FLIGHT_STICK: return eXInputSub_FlightStick;
    case SDL_JOYSTICK_TYPE_DANCE_PAD: return eXInputSub_DancePad;
    case SDL_JOYSTICK_TYPE_GUITAR: return eXInputSub_Guitar;
    case SDL_JOYSTICK_TYPE_DRUM_KIT: return eXInputSub_DrumKit;
    case SDL_JOYSTICK_TYPE_ARCADE_PAD: return eXInputSub_ArcadePad;
    default: return eXInputSub_Unknown;
    }
}

// Keeps up to four opened controllers in fixed slots. Load must succeed before Refresh fills any
// slot; the per-slot calls then go through Attached, so an empty or unplugged slot fails the same
// way in each of them.
class CSdlXInput final : public IXInputPort {
public:
    bool Load() override {
        // Once loaded, further calls just return true; after a failure the next call tries again,
        // with the pending lines still kept.
        if (!m_loaded && SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) {
            m_loaded = true;
            // The kept lines go in before any Refresh can run its scan, because
            // SDL_IsGameController depends on the known mappings.
            for (const std::string& line : m_pending) SDL_GameControllerAddMapping(line.c_str());
            m_pending.clear();
        }
        return m_loaded;
    }
    const char* LibraryName() const override { return "SDL game controller support"; }
    void AddMapping(const char* line) override {
        if (m_loaded) SDL_GameControllerAddMapping(line);
        else m_pending.emplace_back(line);
    }
    void Refresh() override {
        if (!m_loaded) return;
        // A slot left by a device this time is taken only at the next device change, so the
        // back end sees the old pad go before a new one arrives there.
        bool freedNow[kXInputSlots] = {};
        // Unplugged pads are closed first. If the pad in slot 0 leaves and another arrives in the
        // same refresh, the new one goes to slot 1 or later, and slot 0 opens up at the next
        // refresh.
        for (int s = 0; s < kXInputSlots; ++s) {
            if (m_slots[s] && !SDL_GameControllerGetAttached(m_slots[s])) {
                SDL_GameControllerClose(m_slots[s]);
                m_slots[s] = nullptr;
                freedNow[s] = true;
            }
        }
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            // Pads already in a slot are skipped by instance id, since device indices shift as
            // devices come and go. This keeps each pad in its slot and stops it from taking a
            // second one.
            if (!SDL_IsGameController(i) || Holds(SDL_JoystickGetDeviceInstanceID(i))) continue;
            int free = 0;
            while (free < kXInputSlots && (m_slots[free] || freedNow[free])) ++free;
            // With no usable slot left, the remaining controllers wait for a later refresh.
            if (free == kXInputSlots) return;
            m_slots[free] = SDL_GameControllerOpen(i);
        }
    }
    bool GetState(int slot, SXInputState* state) override {
        SDL_GameController* c = Attached(slot);
        if (!c) return false;
        *state = SXInputState{};
        for (const SButtonBit& b : kButtonBits)
            if (SDL_GameControllerGetButton(c, b.button)) state->buttons |= static_cast<std::uint16_t>(1u << b.bit);
        state->leftTrigger = Trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        state->rightTrigger = Trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        state->thumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
        state->thumbLY = Up(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
        state->thumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
        state->thumbRY = Up(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
        return true;
    }
    bool GetCapabilities(int slot, std::int32_t* subType) override {
        SDL_GameController* c = Attached(slot);
        if (!c) return false;
        *subType = SubTypeOf(SDL_JoystickGetType(SDL_GameControllerGetJoystick(c)));
        return true;
    }
    void SetState(int slot, std::uint16_t left, std::uint16_t right) override {
        // Each call replaces the previous rumble and restarts its time limit; zero speeds stop the
        // motors.
        if (SDL_GameController* c = Attached(slot)) SDL_GameControllerRumble(c, left, right, kRumbleMs);
    }

private:
    // Checks range, occupancy and connection. A pad can be unplugged before Refresh clears its
    // slot, so a non-null slot alone does not prove that it is there.
    SDL_GameController* Attached(int slot) const {
        if (slot < 0 || slot >= kXInputSlots || !m_slots[slot]) return nullptr;
        return SDL_GameControllerGetAttached(m_slots[slot]) ? m_slots[slot] : nullptr;
    }
    bool Holds(SDL_JoystickID id) const {
        for (SDL_GameController* c : m_slots)
            if (c && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id) return true;
        return false;
    }

    bool m_loaded = false;                        // the controller subsystem started
    std::vector<std::string> m_pending;           // database lines waiting for the start
    SDL_GameController* m_slots[kXInputSlots] = {};  // the pad of each slot, or null
};

// Instance GUIDs carry SDL's instance id; nothing outside this file reads them.
void InstanceGuid(SDL_JoystickID id, Guid out) {
    // The id is stored low byte first, whatever the host's byte order: id 258 (0x102) gives bytes
    // 2, 1, 0, 0. InstanceOf reverses this, so the two must change together.
    std::memset(out, 0, 16);
    const auto v = static_cast<std::uint32_t>(id);
    for (int b = 0; b < 4; ++b) out[b] = static_cast<std::uint8_t>(v >> (8 * b));
    std::memcpy(out + 10, "SDLJOY", 6);
}

// Reads just the first four bytes; the text tail is not checked.
SDL_JoystickID InstanceOf(const Guid guid) {
    std::uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= static_cast<std::uint32_t>(guid[b]) << (8 * b);
    return static_cast<SDL_JoystickID>(v);
}

// Takes a device index, not an instance id. Product 0x1234 and vendor 0xABCD make 0x1234ABCD,
// stored as CD AB 34 12.
void ProductGuid(int index, Guid out) {
    std::memset(out, 0, 16);
    const std::uint32_t v = static_cast<std::uint32_t>(SDL_JoystickGetDeviceProduct(index)) << 16 |
                            SDL_JoystickGetDeviceVendor(index);
    for (int b = 0; b < 4; ++b) out[b] = static_cast<std::uint8_t>(v >> (8 * b));
    std::memcpy(out + 10, "PIDVID", 6);
}

// Angles run clockwise from up in hundredths of a degree. A centred hat falls to the default, as 0
// already means up.
std::uint32_t PovOf(Uint8 hat) {
    switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return 0xFFFFFFFFu;
    }
}

// Separate divisors make both ends exact: 32767 gives 1000 and -32768 gives -1000. Division
// truncates towards zero, so values from -32 to 32 give 0.
std::int32_t Scaled(Sint16 v) { return v >= 0 ? v * 1000 / 32767 : v * 1000 / 32768; }

// Devices are named by the GUIDs that Enumerate hands out. Open turns one back into an SDL
// instance id and keeps the handle in m_open, where Read and Close look it up.
class CSdlDInput final : public IDInputPort {
public:
    bool Load() override { return m_loaded || (m_loaded = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0); }
    bool Enumerate(std::vector<SDInputInstance>* devices) override {
        if (!m_loaded) return false;
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            SDInputInstance d;
            InstanceGuid(SDL_JoystickGetDeviceInstanceID(i), d.instanceGuid);
            ProductGuid(i, d.productGuid);
            const char* name = SDL_JoystickNameForIndex(i);
            // SDL may return null for the name, which a std::string cannot be built from.
            d.instanceName = d.productName = name ? name : "";
            // Mappable controllers are still listed, only flagged, so the caller can leave them to
            // the XInput port.
            d.servedByXInput = SDL_IsGameController(i);
            devices->push_back(std::move(d));
        }
        return true;
    }
    bool Open(const Guid instance, std::vector<SDInputObject>* objects) override {
        const SDL_JoystickID id = InstanceOf(instance);
        SDL_Joystick* j = nullptr;
        // The device index is searched afresh because it may have changed since enumeration; the
        // instance id has not.
        for (int i = 0; i < SDL_NumJoysticks() && !j; ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) j = SDL_JoystickOpen(i);
        if (!j) return false;
        m_open.push_back(j);
        // The limits match the array sizes in SDInputState, and Read applies the same ones, so
        // object numbers index those arrays directly.
        const int axes = std::min(SDL_JoystickNumAxes(j), 8), hats = std::min(SDL_JoystickNumHats(j), 4);
        const int buttons = std::min(SDL_JoystickNumButtons(j), 128);
        // Axes 0-5 equal the enum values eDIAxis_X to eDIAxis_RZ; axes 6 and 7 are reported as
        // sliders.
        for (int a = 0; a < axes; ++a) objects->push_back({eDIObject_Axis, a, a < 6 ? a : eDIAxis_Slider});
        for (int h = 0; h < hats; ++h) objects->push_back({eDIObject_Hat, h, eDIAxis_Other});
        for (int b = 0; b < buttons; ++b) objects->push_back({eDIObject_Button, b, eDIAxis_Other});
        return true;
    }
    std::uint32_t Read(const Guid instance, SDInputState* state) override {
        SDL_Joystick* j = Find(InstanceOf(instance));
        // A device that was never opened and one that was unplugged give the same code, and
        // `state` is left as it was.
        if (!j || !SDL_JoystickGetAttached(j)) return kDIErr_InputLost;
        *state = SDInputState{};
        const int axes = std::min(SDL_JoystickNumAxes(j), 8), hats = std::min(SDL_JoystickNumHats(j), 4);
        const int buttons = std::min(SDL_JoystickNumButtons(j), 128);
        // These getters return what SDL stored at its last joystick update; nothing here triggers
        // one.
        for (int a = 0; a < axes; ++a) state->axes[a] = Scaled(SDL_JoystickGetAxis(j, a));
        for (int h = 0; h < hats; ++h) state->pov[h] = PovOf(SDL_JoystickGetHat(j, h));
        for (int b = 0; b < buttons; ++b) state->buttons[b] = SDL_JoystickGetButton(j, b) ? 0x80 : 0;
        return 0;
    }
    void Close(const Guid instance) override {
        SDL_Joystick* j = Find(InstanceOf(instance));
        if (!j) return;
        // The entry is removed before the handle is closed, so Find never meets a freed joystick.
        // Find took j from this list, so the search succeeds.
        m_open.erase(std::find(m_open.begin(), m_open.end(), j));
        SDL_JoystickClose(j);
    }

private:
    SDL_Joystick* Find(SDL_JoystickID id) const {
        for (SDL_Joystick* j : m_open)
            if (SDL_JoystickInstanceID(j) == id) return j;
        return nullptr;
    }

    bool m_loaded = false;              // the joystick subsystem started
    std::vector<SDL_Joystick*> m_open;  // every opened device
};

// Has no separate load step: Read starts the subsystem and opens the joystick when first needed.
class CSdlJoystick final : public IJoystickPort {
public:
    bool Read(int id, SJoystickReading* reading) override {
        if (id < 0 || id > 1) return false;
        if (!m_started) m_started = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
        if (!m_started || id >= SDL_NumJoysticks()) return false;
        SDL_Joystick*& j = m_held[id];
        // After an unplug, index `id` may belong to another device. Comparing instance ids detects
        // this, and the old handle is swapped for the one now at that index.
        if (j && (!SDL_JoystickGetAttached(j) || SDL_JoystickInstanceID(j) != SDL_JoystickGetDeviceInstanceID(id))) {
            SDL_JoystickClose(j);
            j = nullptr;
        }
        if (!j) j = SDL_JoystickOpen(id);
        if (!j) return false;
        // Shifts the signed range to 0..65535, so a centred axis reads 32768, which is also the
        // result for an axis the device lacks.
        reading->x = static_cast<std::uint32_t>(SDL_JoystickGetAxis(j, 0) + 32768);
        reading->y = static_cast<std::uint32_t>(SDL_JoystickGetAxis(j, 1) + 32768);
        reading->buttons = 0;
        // The button word has 32 bits, and shifting 1u by 32 or more would be undefined.
        const int buttons = std::min(SDL_JoystickNumButtons(j), 32);
        for (int b = 0; b < buttons; ++b)
            if (SDL_JoystickGetButton(j, b)) reading->buttons |= 1u << b;
        return true;
    }

private:
    bool m_started = false;             // the joystick subsystem started
    SDL_Joystick* m_held[2] = {};       // joystick ids 0 and 1, opened on first read
};

}  // namespace

// Every call returns the same three objects, so all callers share their slots and open devices.
SGamepadPorts SdlGamepadPorts() {
    static CSdlXInput xinput;
    static CSdlDInput dinput;
    static CSdlJoystick joystick;
    return {&xinput, &dinput, &joystick};
}

}  // namespace platform::gamepad
