/*
 * Supplies gamepad ports that report no devices, so callers can use all three without null checks.
 */
#include "zarnith/platform/gamepad/gamepad_ports.h"

namespace platform::gamepad {

namespace {

class CNullXInput final : public IXInputPort {
public:
    bool Load() override { return false; }
    const char* LibraryName() const override { return "gamepad support"; }
    void AddMapping(const char*) override {}
    void Refresh() override {}
    bool GetState(int, SXInputState*) override { return false; }
    bool GetCapabilities(int, std::int32_t*) override { return false; }
    void SetState(int, std::uint16_t, std::uint16_t) override {}
};

class CNullDInput final : public IDInputPort {
public:
    bool Load() override { return false; }
    bool Enumerate(std::vector<SDInputInstance>*) override { return false; }
    bool Open(const Guid, std::vector<SDInputObject>*) override { return false; }
    // Zero would mean a valid state, so the lost-input code is returned and the state is left
    // untouched.
    std::uint32_t Read(const Guid, SDInputState*) override { return kDIErr_InputLost; }
    void Close(const Guid) override {}
};

class CNullJoystick final : public IJoystickPort {
public:
    bool Read(int, SJoystickReading*) override { return false; }
};

}  // namespace

// The objects are static, so the returned pointers stay valid after the call and belong to this
// function, not to the caller.
SGamepadPorts NullGamepadPorts() {
    static CNullXInput xinput;
    static CNullDInput dinput;
    static CNullJoystick joystick;
    return {&xinput, &dinput, &joystick};
}

}  // namespace platform::gamepad
