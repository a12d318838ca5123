// The gamepad table: numbered slots scripts address, each a platform-neutral CGamepad record of
// current and previous buttons, axes and hats that the back ends fill once per step. Slots 0-3
// are XInput pads, 4-11 the DirectInput pool (absent with "-nodirectinput").
//
// Input codes, as the queries take them: a button code from 0 is button i; bit 0x1000 reads
// axis i (bits 0x1000, 0x2000, 0x4000 removed) as a button on its positive side, with 0x2000
// also on its negative side. An axis code from 0 is axis i; bit 0x8000 negates it; bit 0x1000
// reads button i as a value. Script constants (0x8000 up) are mapped per slot first
// (gamepad_backends.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/value/rvalue.h"

struct SGamepadMapping;

class CGamepad {
public:
    // Counts as given, no hats, zeroed values, threshold 0.5, dead zone 0, not connected.
    void Init(int buttons, int axes);
    // Releases the mapping (unless it belongs to the database), the GUID text, the options.
    void Free();
    void ClearValues();
    // A change announces "gamepad discovered" or "gamepad lost" (system event, "pad_index" =
    // the slot); not connected afterwards, the values are zeroed either way.
    void SetConnected(bool connected);
    bool IsConnected() const { return m_connected; }
    void SetDescription(const char* text);
    const char* GetDescription() const { return m_description.c_str(); }
    // GUID text from the 16 bytes, mapping looked up in the database.
    void SetGUID(const std::uint8_t guid[16]);
    void SetMapping(const char* text);
    void RemoveMapping();
    const SGamepadMapping* GetMapping() const { return m_mapping; }
    // The GUID text, or null.
    const char* GetGUIDText() const { return m_guid.empty() ? nullptr : m_guid.c_str(); }
    // The mapping as text, "" without one (GetMapping tells them apart).
    std::string GetMappingText() const;

    void Update(const float* buttons, const float* axes);
    void UpdateWithHats(const float* buttons, const float* axes, const std::int32_t* hats);
    void Resize(int buttons, int axes);
    void ResizeWithHats(int buttons, int axes, int hats);
    void SetVibration(float left, float right);
    float VibrationLeft() const { return m_vibrationLeft; }
    float VibrationRight() const { return m_vibrationRight; }

    int GetButtonCount() const { return m_connected ? static_cast<int>(m_buttons.size()) : 0; }
    int GetAxisCount() const { return m_connected ? static_cast<int>(m_axes.size()) : 0; }
    int GetHatCount() const { return m_connected ? static_cast<int>(m_hats.size()) : 0; }
    std::int32_t GetHatValue(int hat) const;

    // No back end here makes options: the lookup always fails.
    bool SetOption(const char* name, const RValue& value);
    const RValue* FindOption(const char* name) const;

    bool ButtonDown(std::int32_t code) const;
    bool ButtonPressed(std::int32_t code) const;
    bool ButtonReleased(std::int32_t code) const;
    float GetButtonValue(std::int32_t code) const;
    float GetAxisValue(std::int32_t code) const;

    float threshold = 0.5f;  // a button or half-axis is down at or above this
    float deadZone = 0.0f;   // axis magnitudes below this read 0

private:
    // The side value of axis i for a half-axis code, from the current or previous axes.
    float AxisSide(std::int32_t code, bool previous) const;
    float ButtonOrSide(std::int32_t code, bool previous) const;

    bool m_connected = false;               // a device feeds this slot
    std::vector<float> m_buttons, m_previousButtons;   // 0..1
    std::vector<float> m_axes, m_previousAxes;         // -1..1
    std::vector<std::int32_t> m_hats, m_previousHats;  // 1 up, 2 right, 4 down, 8 left
    SGamepadMapping* m_mapping = nullptr;   // in force; owned unless a database entry
    std::string m_guid;                     // 32 lowercase hexadecimal digits, or empty
    float m_vibrationLeft = 0, m_vibrationRight = 0;  // requested motor speeds 0..1
    std::string m_description;              // the back end's text, at most 512 characters
};

struct SGamepadAnnouncement {
    bool connected = false;  // "gamepad discovered", else "gamepad lost"
    int slot = -1;
};

// The table: slots own their pads (null until made).
struct SGamepadTable {
    std::vector<CGamepad*> pads;                       // one per slot
    std::vector<SGamepadAnnouncement> announcements;   // not yet posted, oldest first
};
extern SGamepadTable g_Gamepads;

int Gamepad_Count();
// The pad of a slot, or null when the slot is out of range or empty.
CGamepad* Gamepad_Get(int slot);
// Grows or shrinks the table; new slots are empty.
void Gamepad_SetCount(int count);
// "gamepad discovered" again for every connected pad (the game restarted).
void Gamepad_AnnounceConnected();
// The connections and losses since the last call, oldest first. The asynchronous queue takes
// them as system events at its next drain, in the same step.
std::vector<SGamepadAnnouncement> Gamepad_TakeAnnouncements();
// The light colour of a pad: no pad here has one.
void Gamepad_SetColour(int pad, int slot, std::uint32_t colour);
