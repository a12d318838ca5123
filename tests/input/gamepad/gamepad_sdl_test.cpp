// The SDL ports with SDL's virtual devices, no display: a device SDL can map becomes an XInput
// pad in slots 0-3, any other joystick a DirectInput device in the pool, and a joystick that
// SDL_GAMECONTROLLERCONFIG names becomes a pad. Device changes come through the pump headless.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zarnith/async/async_events.h"
#include "zarnith/input/gamepad/gamepad.h"
#include "zarnith/input/gamepad/gamepad_backends.h"
#include "zarnith/input/gamepad/gamepad_mapping.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/platform/gamepad/gamepad_ports.h"
#include "zarnith/platform/gpu/window_events.h"

namespace {

struct SRumble {
    int calls = 0;
    Uint16 low = 0, high = 0;
};

int SDLCALL Rumble(void* user, Uint16 low, Uint16 high) {
    auto* r = static_cast<SRumble*>(user);
    ++r->calls, r->low = low, r->high = high;
    return 0;
}

// Attaches a virtual device and returns it opened (for setting its values).
SDL_Joystick* Attach(SDL_JoystickType type, const char* name, int axes, int buttons, int hats, SRumble* rumble = nullptr) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(type);
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.nhats = static_cast<Uint16>(hats);
    desc.vendor_id = 0x1209;
    // SDL matches mappings by vendor and product too: each kind of device has its own.
    desc.product_id = static_cast<Uint16>(0x7000 + axes * 256 + buttons * 16 + hats);
    desc.button_mask = (1u << buttons) - 1;
    desc.axis_mask = (1u << axes) - 1;
    desc.name = name;
    desc.userdata = rumble;
    desc.Rumble = rumble ? Rumble : nullptr;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    return index < 0 ? nullptr : SDL_JoystickOpen(index);
}

// The main loop's pump as the shell runs it: the device changes it reports re-enumerate.
int PumpDeviceChanges() {
    std::vector<SWindowInput> input;
    platform::gpu::PumpWindowEvents(&input);
    int changes = 0;
    for (const SWindowInput& in : input) changes += in.kind == eWindowInput::DeviceChange;
    if (changes) {
        XInput_Enumerate();
        DInput_Enumerate();
    }
    return changes;
}

TEST(SdlGamepadPorts, VirtualDevicesFindTheirSlots) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    // The joystick the configuration will name, as SDL writes its GUID.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    SDL_Joystick* probe = Attach(SDL_JOYSTICK_TYPE_UNKNOWN, "Zarnith Named Stick", 2, 4, 0);
    ASSERT_TRUE(probe);
    char guid[33] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(probe), guid, sizeof guid);
    SDL_JoystickClose(probe);
    SDL_JoystickDetachVirtual(SDL_NumJoysticks() - 1);
    // SDL reads the variable when its joystick support starts.
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    const std::string config = std::string(guid) + ",Zarnith Named Stick,a:b0,b:b1,x:b2,y:b3,leftx:a0,lefty:a1,platform:Linux,";
    ::setenv("SDL_GAMECONTROLLERCONFIG", config.c_str(), 1);

    Gamepad_UsePorts(platform::gamepad::SdlGamepadPorts());
    Gamepad_LoadXInput();
    ASSERT_TRUE(XInput_IsLoaded());
    DInput_CreatePool();
    DInput_Init();
    ASSERT_EQ(Gamepad_Count(), 12);
    PumpDeviceChanges();

    SRumble rumble;
    SDL_Joystick* pad = Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Zarnith Virtual Pad", SDL_CONTROLLER_AXIS_MAX,
                               SDL_CONTROLLER_BUTTON_MAX, 0, &rumble);
    ASSERT_TRUE(pad);
    EXPECT_GT(PumpDeviceChanges(), 0);
    ASSERT_TRUE(Gamepad_Get(0)->IsConnected());
    EXPECT_STREQ(Gamepad_Get(0)->GetDescription(), "XInput STANDARD GAMEPAD");
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // pushed up
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    SDL_JoystickUpdate();
    Gamepad_Get(0)->SetVibration(1.0f, 0.5f);
    Gamepad_Poll();
    EXPECT_EQ(Gamepad_Get(0)->GetButtonValue(12), 1.0f);
    EXPECT_EQ(Gamepad_Get(0)->GetButtonValue(11), 255.0f / 256.0f);
    EXPECT_GT(Gamepad_Get(0)->GetAxisValue(1), 0.99f);
    EXPECT_EQ(rumble.calls, 1);
    EXPECT_EQ(rumble.high, 32767);

    SDL_Joystick* plain = Attach(SDL_JOYSTICK_TYPE_UNKNOWN, "Zarnith Plain Stick", 2, 4, 1);
    ASSERT_TRUE(plain);
    EXPECT_GT(PumpDeviceChanges(), 0);
    SDL_JoystickSetVirtualHat(plain, 0, SDL_HAT_RIGHTUP);
    SDL_JoystickSetVirtualButton(plain, 2, 1);
    SDL_JoystickSetVirtualAxis(plain, 0, 32767);
    SDL_JoystickUpdate();
    Gamepad_Poll();
    CGamepad& stick = *Gamepad_Get(4);
    ASSERT_TRUE(stick.IsConnected());
    EXPECT_STREQ(stick.GetDescription(), "Zarnith Plain Stick");
    EXPECT_EQ(stick.GetButtonCount(), 4);
    EXPECT_EQ(stick.GetHatValue(0), 3);
    EXPECT_EQ(stick.GetButtonValue(2), 1.0f);
    EXPECT_EQ(stick.GetAxisValue(0), 1.0f);
    EXPECT_FALSE(Gamepad_Get(1)->IsConnected());

    // The pad goes; the joystick the configuration names comes and takes its slot.
    SDL_JoystickClose(pad);
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
        if (std::string(SDL_JoystickNameForIndex(i)) == "Zarnith Virtual Pad") SDL_JoystickDetachVirtual(i);
    PumpDeviceChanges();
    EXPECT_FALSE(Gamepad_Get(0)->IsConnected());
    SDL_Joystick* named = Attach(SDL_JOYSTICK_TYPE_UNKNOWN, "Zarnith Named Stick", 2, 4, 0);
    ASSERT_TRUE(named);
    PumpDeviceChanges();
    EXPECT_TRUE(Gamepad_Get(0)->IsConnected());
    int pooled = 0;
    for (int s = 4; s < 12; ++s) pooled += Gamepad_Get(s)->IsConnected();
    EXPECT_EQ(pooled, 1);

    SDL_JoystickClose(named);
    SDL_JoystickClose(plain);
    XInput_Shutdown();
    Async_ProcessQueue();
    GamepadMapping_FreeDatabase();
}

}  // namespace
