/*
 * Holds the state of a pad and answers queries about it, whatever backend feeds it. A backend
 * sizes the pad, then updates it, which moves the current values to the previous ones; pressed and
 * released are found by comparing the two. Control codes carry flag bits that let an axis act as a
 * button or a button as an axis. Connection changes are queued with the slot number in the shared
 * table g_Gamepads until Gamepad_TakeAnnouncements collects them. The table only points at pads
 * and does not delete them.
 */
#include "zarnith/input/gamepad/gamepad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "zarnith/foundation/console.h"
#include "zarnith/input/gamepad/gamepad_mapping.h"

SGamepadTable g_Gamepads;

namespace {

// Flag bits above the index in a control code. For button queries, 0x3002 means the negative side
// of axis 2 taken as a button. In GetAxisValue the 0x1000 bit works the other way round and
// selects a button to be read as an axis.
constexpr std::int32_t kAxisAsButton = 0x1000, kNegativeSide = 0x2000, kIndexMask = ~(0x1000 | 0x2000 | 0x4000);
constexpr std::int32_t kNegated = 0x8000;
constexpr std::size_t kDescriptionMax = 512;

// Mappings from the database are shared and belong to it, so only a mapping without the
// databaseEntry mark is deleted here.
void DropMapping(SGamepadMapping*& mapping) {
    if (mapping && !mapping->databaseEntry) delete mapping;
    mapping = nullptr;
}

int SlotOf(const CGamepad* pad) {
    for (std::size_t i = 0; i < g_Gamepads.pads.size(); ++i)
        if (g_Gamepads.pads[i] == pad) return static_cast<int>(i);
    return -1;
}

// The target's size decides how much is read, so the source must hold at least that many values. A
// null source leaves the old values in place.
void CopyInto(std::vector<float>& to, const float* from) {
    if (from) std::copy(from, from + to.size(), to.begin());
}

}  // namespace

// Resets sizes, values and settings but leaves GUID and mapping alone. Hats start out empty and
// appear only through ResizeWithHats.
void CGamepad::Init(int buttons, int axes) {
    m_buttons.assign(std::max(buttons, 0), 0.0f);
    m_previousButtons = m_buttons;
    m_axes.assign(std::max(axes, 0), 0.0f);
    m_previousAxes = m_axes;
    m_hats.clear();
    m_previousHats.clear();
    threshold = 0.5f;
    deadZone = 0.0f;
    m_vibrationLeft = m_vibrationRight = 0.0f;
    m_description.clear();
    m_connected = false;
}

void CGamepad::Free() {
    DropMapping(m_mapping);
    m_guid.clear();
    m_buttons.clear(), m_previousButtons.clear(), m_axes.clear(), m_previousAxes.clear();
    m_hats.clear(), m_previousHats.clear();
}

// The previous values are cleared too, so losing a pad with a button held does not show up as a
// release of that button.
void CGamepad::ClearValues() {
    for (auto* v : {&m_buttons, &m_previousButtons, &m_axes, &m_previousAxes}) std::fill(v->begin(), v->end(), 0.0f);
    std::fill(m_hats.begin(), m_hats.end(), 0);
    std::fill(m_previousHats.begin(), m_previousHats.end(), 0);
}

// Queues an announcement only when the state changes, so it can be called after every read. The
// values are zeroed on each call with false, even if the pad was already disconnected. A pad
// outside the table is announced with slot -1.
void CGamepad::SetConnected(bool connected) {
    if (connected != m_connected) {
        m_connected = connected;
        g_Gamepads.announcements.push_back({connected, SlotOf(this)});
    }
    if (!m_connected) ClearValues();
}

// Null keeps the old text, while an empty string clears it; at most 512 characters are taken.
void CGamepad::SetDescription(const char* text) {
    if (!text) return;
    const std::string value(text, ::strnlen(text, kDescriptionMax));
    if (value != m_description) m_description = value;
}

// Looks up the database mapping for this GUID and replaces whatever mapping the pad had, including
// one given by SetMapping. The const_cast is needed because the same field also holds mappings the
// pad owns; DropMapping will not delete a database entry.
void CGamepad::SetGUID(const std::uint8_t guid[16]) {
    m_guid = GamepadMapping_GuidText(guid);
    DropMapping(m_mapping);
    m_mapping = const_cast<SGamepadMapping*>(GamepadMapping_FindByGUID(guid));
}

// The parsed mapping belongs to this pad alone. Null text, or text that cannot be parsed, leaves
// the pad with no mapping.
void CGamepad::SetMapping(const char* text) {
    DropMapping(m_mapping);
    m_mapping = text ? GamepadMapping_Parse(text) : nullptr;
}

void CGamepad::RemoveMapping() { DropMapping(m_mapping); }

std::string CGamepad::GetMappingText() const { return m_mapping ? GamepadMapping_ToString(*m_mapping) : ""; }

// Call this once per read: a second call with the same values makes previous equal current, and a
// press or release not yet queried is lost.
void CGamepad::Update(const float* buttons, const float* axes) {
    m_previousButtons = m_buttons;
    m_previousAxes = m_axes;
    CopyInto(m_buttons, buttons);
    CopyInto(m_axes, axes);
}

void CGamepad::UpdateWithHats(const float* buttons, const float* axes, const std::int32_t* hats) {
    Update(buttons, axes);
    m_previousHats = m_hats;
    if (hats) std::copy(hats, hats + m_hats.size(), m_hats.begin());
}

// Current and previous arrays change size together so that an index fits both. Values that still
// fit are kept, and added ones start at 0.
void CGamepad::Resize(int buttons, int axes) {
    buttons = std::max(buttons, 0), axes = std::max(axes, 0);
    m_buttons.resize(buttons), m_previousButtons.resize(buttons);
    m_axes.resize(axes), m_previousAxes.resize(axes);
}

void CGamepad::ResizeWithHats(int buttons, int axes, int hats) {
    Resize(buttons, axes);
    m_hats.resize(std::max(hats, 0)), m_previousHats.resize(std::max(hats, 0));
}

void CGamepad::SetVibration(float left, float right) {
    m_vibrationLeft = std::clamp(left, 0.0f, 1.0f);
    m_vibrationRight = std::clamp(right, 0.0f, 1.0f);
}

std::int32_t CGamepad::GetHatValue(int hat) const {
    return hat >= 0 && hat < static_cast<int>(m_hats.size()) ? m_hats[hat] : 0;
}

bool CGamepad::SetOption(const char*, const RValue&) { return false; }
const RValue* CGamepad::FindOption(const char*) const { return nullptr; }

// Returns how far an axis is pushed to one side, or 0 inside the dead zone or on the other side.
// With a dead zone of 0.2 and axis 2 at -0.7, code 0x3002 gives 0.7 and 0x1002 gives 0. Unlike in
// GetAxisValue, the result is not rescaled.
float CGamepad::AxisSide(std::int32_t code, bool previous) const {
    const std::vector<float>& axes = previous ? m_previousAxes : m_axes;
    const std::int32_t i = code & kIndexMask;
    if (i >= static_cast<std::int32_t>(axes.size())) return 0.0f;
    const float v = axes[i];
    if (code & kNegativeSide) return v < -deadZone ? std::fabs(v) : 0.0f;
    return v > deadZone ? v : 0.0f;
}

float CGamepad::ButtonOrSide(std::int32_t code, bool previous) const {
    if (code & kAxisAsButton) return AxisSide(code, previous);
    const std::vector<float>& buttons = previous ? m_previousButtons : m_buttons;
    return code < static_cast<std::int32_t>(buttons.size()) ? buttons[code] : 0.0f;
}

bool CGamepad::ButtonDown(std::int32_t code) const {
    if (code < 0) return false;
    // Without this range test, a threshold of 0 would make a button the pad does not have count as
    // down, since its value reads as 0.
    if (!(code & kAxisAsButton) && code >= static_cast<std::int32_t>(m_buttons.size())) return false;
    return ButtonOrSide(code, false) >= threshold;
}

// True only for the update in which the value crosses the threshold upwards: with a threshold of
// 0.5, going from 0.3 to 0.6 counts, and staying at 0.6 does not.
bool CGamepad::ButtonPressed(std::int32_t code) const {
    if (code < 0) return false;
    if (!(code & kAxisAsButton) && code >= static_cast<std::int32_t>(m_buttons.size())) return false;
    return ButtonOrSide(code, false) >= threshold && ButtonOrSide(code, true) < threshold;
}

bool CGamepad::ButtonReleased(std::int32_t code) const {
    if (code < 0) return false;
    if (!(code & kAxisAsButton) && code >= static_cast<std::int32_t>(m_buttons.size())) return false;
    return ButtonOrSide(code, false) < threshold && ButtonOrSide(code, true) >= threshold;
}

float CGamepad::GetButtonValue(std::int32_t code) const { return code < 0 ? 0.0f : ButtonOrSide(code, false); }

float CGamepad::GetAxisValue(std::int32_t code) const {
    if (code < 0) return 0.0f;
    if (code & kAxisAsButton) {
        // A button read as an axis gives its plain value; dead zone and negation are not applied.
        const std::int32_t i = code & ~kAxisAsButton;
        return i < static_cast<std::int32_t>(m_buttons.size()) ? m_buttons[i] : 0.0f;
    }
    float sign = 1.0f;
    if (code & kNegated) {
        sign = -1.0f;
        code &= ~kNegated;
    }
    if (code >= static_cast<std::int32_t>(m_axes.size())) return 0.0f;
    float v = m_axes[code];
    // Rescales what lies beyond the dead zone so that values start at 0 there and still reach 1:
    // with 0.2, an input of 0.6 gives 0.4 / 0.8 = 0.5. A dead zone of 1 or more would make the
    // divisor zero or negative, so the result is then just the sign.
    if (deadZone > 0.0f) {
        if (std::fabs(v) < deadZone) return 0.0f;
        const float s = v >= 0.0f ? 1.0f : -1.0f;
        v = deadZone >= 1.0f ? s : (std::fabs(v) - deadZone) / (1.0f - deadZone) * s;
    }
    return v * sign;
}

int Gamepad_Count() { return static_cast<int>(g_Gamepads.pads.size()); }

CGamepad* Gamepad_Get(int slot) { return slot >= 0 && slot < Gamepad_Count() ? g_Gamepads.pads[slot] : nullptr; }

// Growing adds empty slots, and shrinking forgets the pointers without deleting the pads. A
// negative count is taken as 0.
void Gamepad_SetCount(int count) {
    SECOND_CONSOLE("Attempting to set gamepadcount to %d\n", count);
    count = std::max(count, 0);
    if (count != Gamepad_Count()) g_Gamepads.pads.resize(count, nullptr);
}

// Queues a connect announcement for each connected pad even if its state has not changed; empty
// slots are passed over.
void Gamepad_AnnounceConnected() {
    for (int slot = 0; slot < Gamepad_Count(); ++slot)
        if (g_Gamepads.pads[slot] && g_Gamepads.pads[slot]->IsConnected()) g_Gamepads.announcements.push_back({true, slot});
}

// Returns the queue and leaves an empty one behind, so each announcement is delivered once.
std::vector<SGamepadAnnouncement> Gamepad_TakeAnnouncements() { return std::exchange(g_Gamepads.announcements, {}); }

void Gamepad_SetColour(int, int, std::uint32_t) {}
