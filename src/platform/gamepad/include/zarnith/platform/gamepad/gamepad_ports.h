// The three device families the gamepad side reads, each behind a small port in the shape of
// the system interface it stands for: XInput pads (slots 0-3), DirectInput devices (the pool
// of slots 4-11) and the two legacy joysticks. Three twins serve them: null (no devices), SDL
// (game controllers, joysticks) and a scripted fake for tests (fake_gamepad_ports.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::gamepad {

using Guid = std::uint8_t[16];

// One XInput pad as XInputGetState reports it: the button word (bit 0 up, 1 down, 2 left,
// 3 right, 4 start, 5 back, 6 left stick, 7 right stick, 8 left shoulder, 9 right shoulder,
// 12 A, 13 B, 14 X, 15 Y), triggers 0-255, sticks -32768..32767 with up positive.
struct SXInputState {
    std::uint16_t buttons = 0;
    std::uint8_t leftTrigger = 0, rightTrigger = 0;
    std::int16_t thumbLX = 0, thumbLY = 0, thumbRX = 0, thumbRY = 0;
};

// XInput capability sub-types the description table names.
enum eXInputSubType : std::int32_t {
    eXInputSub_Unknown = 0,
    eXInputSub_Gamepad = 1,
    eXInputSub_Wheel = 2,
    eXInputSub_ArcadeStick = 3,
    eXInputSub_FlightStick = 4,
    eXInputSub_DancePad = 5,
    eXInputSub_Guitar = 6,
    eXInputSub_DrumKit = 8,
    eXInputSub_ArcadePad = 19,
};

class IXInputPort {
public:
    virtual ~IXInputPort() = default;
    // Loads the library; false when there is none (pads stay absent for the run).
    virtual bool Load() = 0;
    // The library's name for the missing-library line.
    virtual const char* LibraryName() const = 0;
    // Hands one line of the controller database to the library (when it takes such lines).
    virtual void AddMapping(const char* line) = 0;
    // Re-reads the attached devices (a device change): new ones take free slots 0-3.
    virtual void Refresh() = 0;
    // False when no pad sits in the slot.
    virtual bool GetState(int slot, SXInputState* state) = 0;
    virtual bool GetCapabilities(int slot, std::int32_t* subType) = 0;
    // Motor speeds 0-65535; the request lapses unless sent again soon (each poll sends it).
    virtual void SetState(int slot, std::uint16_t left, std::uint16_t right) = 0;
};

// One attached game controller as DirectInput enumerates it.
struct SDInputInstance {
    Guid instanceGuid = {};
    // Bytes 0-3 product << 16 | vendor (little-endian), 4-9 zero, 10-15 "PIDVID".
    Guid productGuid = {};
    std::string instanceName, productName;
    bool servedByXInput = false;  // the raw-input check: an XInput device, skipped
};

enum eDInputObjectKind : std::int32_t { eDIObject_Button = 0, eDIObject_Axis = 1, eDIObject_Hat = 2 };
// Axis types as DirectInput names them; sliders count per device.
enum eDInputAxisType : std::int32_t {
    eDIAxis_X, eDIAxis_Y, eDIAxis_Z, eDIAxis_RX, eDIAxis_RY, eDIAxis_RZ, eDIAxis_Slider, eDIAxis_Other
};

struct SDInputObject {
    std::int32_t kind = eDIObject_Button;
    std::int32_t number = 0;    // button or point-of-view number
    std::int32_t axisType = eDIAxis_Other;
};

// The extended joystick state, as far as the back end reads it: axes -1000..1000 at their
// state offsets 0-28 / 4, points of view in hundredths of a degree (low 16 bits all ones:
// centred), button bytes (non-zero: down).
struct SDInputState {
    std::int32_t axes[8] = {};
    std::uint32_t pov[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    std::uint8_t buttons[128] = {};
};

constexpr std::uint32_t kDIErr_InputLost = 0x8007001Eu;
constexpr std::uint32_t kDIErr_AccessDenied = 0x80070005u;

class IDInputPort {
public:
    virtual ~IDInputPort() = default;
    virtual bool Load() = 0;
    // The attached game controllers; false when enumeration fails.
    virtual bool Enumerate(std::vector<SDInputInstance>* devices) = 0;
    // Opens the device: its objects in the system's order. False: it cannot be used.
    virtual bool Open(const Guid instance, std::vector<SDInputObject>* objects) = 0;
    // Polls it: 0 and the state, or the failing result code.
    virtual std::uint32_t Read(const Guid instance, SDInputState* state) = 0;
    virtual void Close(const Guid instance) = 0;
};

// A legacy joystick as joyGetPosEx reports it: positions 0-65535, button n is bit n - 1.
struct SJoystickReading {
    std::uint32_t x = 32768, y = 32768;
    std::uint32_t buttons = 0;
};

class IJoystickPort {
public:
    virtual ~IJoystickPort() = default;
    // Joystick id 0 or 1: whether it answers; the reading when it does.
    virtual bool Read(int id, SJoystickReading* reading) = 0;
};

struct SGamepadPorts {
    IXInputPort* xinput = nullptr;
    IDInputPort* dinput = nullptr;
    IJoystickPort* joystick = nullptr;
};

// No devices at all: nothing loads, nothing is attached.
SGamepadPorts NullGamepadPorts();
// SDL's game controllers (slots 0-3), its other joysticks (the pool) and joystick indices 0
// and 1. Loading starts SDL's controller support, which needs no display.
SGamepadPorts SdlGamepadPorts();

}  // namespace platform::gamepad
