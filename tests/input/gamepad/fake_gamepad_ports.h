// Scripted devices for the gamepad side: tests plug pads, devices and joysticks in and out
// and set their values; the ports report them as the system interfaces would.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "zarnith/platform/gamepad/gamepad_ports.h"

namespace fakepads {

using namespace platform::gamepad;

struct FakeXInput final : IXInputPort {
    struct Pad {
        bool present = false;
        SXInputState state;
        std::int32_t subType = eXInputSub_Gamepad;
        std::uint16_t left = 0, right = 0;  // the motor speeds last sent
        int sends = 0;
    };
    bool loads = true;
    Pad pads[4];
    std::vector<std::string> mappings;  // lines handed on

    bool Load() override { return loads; }
    const char* LibraryName() const override { return "fake pads"; }
    void AddMapping(const char* line) override { mappings.emplace_back(line); }
    void Refresh() override {}
    bool GetState(int slot, SXInputState* state) override {
        if (!pads[slot].present) return false;
        *state = pads[slot].state;
        return true;
    }
    bool GetCapabilities(int slot, std::int32_t* subType) override {
        *subType = pads[slot].subType;
        return pads[slot].present;
    }
    void SetState(int slot, std::uint16_t left, std::uint16_t right) override {
        pads[slot].left = left, pads[slot].right = right, ++pads[slot].sends;
    }
};

struct FakeDInput final : IDInputPort {
    struct Device {
        SDInputInstance instance;
        std::vector<SDInputObject> objects;
        SDInputState state;
        std::uint32_t result = 0;  // what a read answers
        bool attached = true;
    };
    bool loads = true;
    std::vector<Device> devices;  // in enumeration order
    int opens = 0, closes = 0;

    // A device with an instance number and a product (vendor, product), named "name".
    Device& Add(std::uint8_t instance, std::uint16_t vendor, std::uint16_t product, const std::string& name) {
        Device d;
        d.instance.instanceGuid[0] = instance;
        const std::uint32_t id = static_cast<std::uint32_t>(product) << 16 | vendor;
        for (int b = 0; b < 4; ++b) d.instance.productGuid[b] = static_cast<std::uint8_t>(id >> (8 * b));
        std::memcpy(d.instance.productGuid + 10, "PIDVID", 6);
        d.instance.instanceName = d.instance.productName = name;
        devices.push_back(d);
        return devices.back();
    }
    Device* Find(const Guid g) {
        for (Device& d : devices)
            if (d.attached && std::memcmp(d.instance.instanceGuid, g, 16) == 0) return &d;
        return nullptr;
    }
    bool Load() override { return loads; }
    bool Enumerate(std::vector<SDInputInstance>* out) override {
        for (const Device& d : devices)
            if (d.attached) out->push_back(d.instance);
        return true;
    }
    bool Open(const Guid g, std::vector<SDInputObject>* objects) override {
        Device* d = Find(g);
        if (!d) return false;
        ++opens;
        *objects = d->objects;
        return true;
    }
    std::uint32_t Read(const Guid g, SDInputState* state) override {
        Device* d = Find(g);
        if (!d) return kDIErr_InputLost;
        if (d->result == 0) *state = d->state;
        return d->result;
    }
    void Close(const Guid) override { ++closes; }
};

struct FakeJoystick final : IJoystickPort {
    bool present[2] = {};
    SJoystickReading readings[2];
    int reads = 0;
    bool Read(int id, SJoystickReading* r) override {
        ++reads;
        if (id < 0 || id > 1 || !present[id]) return false;
        *r = readings[id];
        return true;
    }
};

struct FakePorts {
    FakeXInput xinput;
    FakeDInput dinput;
    FakeJoystick joystick;
    SGamepadPorts Ports() { return {&xinput, &dinput, &joystick}; }
};

// Objects of a plain device: axes x, y, z, rz, one point of view, then buttons.
inline std::vector<SDInputObject> PlainObjects(int axes, int hats, int buttons) {
    static constexpr std::int32_t kTypes[] = {eDIAxis_X, eDIAxis_Y, eDIAxis_Z, eDIAxis_RZ, eDIAxis_RX, eDIAxis_RY};
    std::vector<SDInputObject> objects;
    // Listed buttons first: the back end orders them by state offset.
    for (int b = 0; b < buttons; ++b) objects.push_back({eDIObject_Button, b, eDIAxis_Other});
    for (int h = 0; h < hats; ++h) objects.push_back({eDIObject_Hat, h, eDIAxis_Other});
    for (int a = 0; a < axes; ++a) objects.push_back({eDIObject_Axis, a, a < 6 ? kTypes[a] : eDIAxis_Slider});
    return objects;
}

}  // namespace fakepads
