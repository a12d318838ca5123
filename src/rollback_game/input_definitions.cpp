/*
 * Turns a script's input definitions into a bit-packed block per player and frame, and turns such
 * blocks back into a struct of named values. Input_PackLocal samples the devices into one block,
 * Input_ApplyFrame splits the joined blocks of all players into current and previous ones per
 * player, and Input_ReadPlayer compares those two to find presses and releases. All of it works on
 * g_RollbackInputs. The definitions must be settled before Input_SetPlayerCount, which sizes the
 * buffers from inputSize.
 */
#include "zarnith/rollback_game/input_definitions.h"

#include <set>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/builtins/graphics/graphics_builtins.h"
#include "zarnith/input/gamepad/gamepad.h"
#include "zarnith/input/gamepad/gamepad_backends.h"
#include "zarnith/input/input_state.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/array.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"

SRollbackInputs g_RollbackInputs;

namespace {

// The two triggers lie inside the gamepad button range, so IsGamepadButton leaves them out;
// otherwise the branches that test for a button first would sample only up or down.
enum : std::uint32_t {
    kGamepadFirst = 0x8001,
    kTriggerLeft = 0x8007,
    kTriggerRight = 0x8008,
    kGamepadButtonsLast = 0x8010,
    kAxisFirst = 0x8011,
    kAxisLast = 0x8014,
    kMouseRoomX = 0xA000,
    kMouseRoomY = 0xA001,
    kMouseWindowX = 0xA002,
    kMouseWindowY = 0xA003,
    kWheelUp = 0xA004,
    kWheelDown = 0xA005,
};

bool IsMouseButton(std::uint32_t code) { return code >= 1 && code <= 5; }
bool IsTrigger(std::uint32_t code) { return code == kTriggerLeft || code == kTriggerRight; }
bool IsAxis(std::uint32_t code) { return code >= kAxisFirst && code <= kAxisLast; }
bool IsGamepadButton(std::uint32_t code) {
    return code >= kGamepadFirst && code <= kGamepadButtonsLast && !IsTrigger(code);
}

bool IsNumber(const RValue& v) {
    const std::uint32_t kind = RValue_Kind(v);
    return kind == eRValueKind_number || kind == eRValueKind_int32 || kind == eRValueKind_int64 ||
           kind == eRValueKind_bool;
}

CGamepad* Pad() { return Gamepad_Count() > 0 ? Gamepad_Get(0) : nullptr; }

void RoomMouse(int* x, int* y) {
    SWindowRoom room;
    *x = *y = 0;
    Window_ToRoomCoords(Window_CurrentRoom(&room) ? &room : nullptr, IO_GetDeviceX(0), IO_GetDeviceY(0), x, y);
}

// Bit 0 is the lowest bit of byte 0 and bit 9 the second lowest of byte 1. A bit past the end
// reads as clear.
bool GetBit(const std::vector<std::uint8_t>& block, std::int32_t bit) {
    const auto byte = static_cast<std::size_t>(bit / 8);
    return byte < block.size() && ((block[byte] >> (bit % 8)) & 1) != 0;
}

// Only ever sets bits, so a block has to be cleared before it is packed again; a bit past the end
// is dropped.
void SetBit(std::vector<std::uint8_t>& block, std::int32_t bit) {
    const auto byte = static_cast<std::size_t>(bit / 8);
    if (byte < block.size()) block[byte] |= static_cast<std::uint8_t>(1u << (bit % 8));
}

void Resize(std::vector<std::uint8_t>& block, std::size_t size) {
    block.assign(size, 0);
}

// Member names in the order of the struct's member table.
template <typename Each>
void ForEachMember(QVObjectBase* object, Each each) {
    if (!object->m_members) return;
    // Gathered first, so the callback does not run inside the table's own iteration. The list
    // keeps pointers into the table, so the callback must not add or remove members.
    std::vector<std::pair<std::int32_t, RValue*>> members;
    object->m_members->ForEach([&](std::int32_t id, RValue* value) { members.emplace_back(id, value); });
    for (auto& [id, value] : members) {
        const char* name = Variable_GetName(id);
        each(name ? name : "", *value);
    }
}

// Appends one numeric definition (a duplicate code goes in too when errors are muted).
void PushDefinition(std::vector<InputDefinition>* list, const char* label, const RValue& value,
                    std::set<std::uint32_t>* seen, std::int32_t* bits) {
    const auto code = static_cast<std::uint32_t>(static_cast<std::int64_t>(RValue_ToReal(&value)));
    if (seen->count(code)) Error_Raise("Input definition contains constant %d twice which is not allowed.",
                                       static_cast<int>(code));
    seen->insert(code);
    *bits += Input_BitsFor(code);
    MAIN_CONSOLE("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label,
                 static_cast<int>(code), *bits);
    list->push_back({label, code});
}

// The table of set members: a member is written only while no definition of that name has
// given it a non-zero value, so definitions sharing a label combine.
struct SMemberWriter {
    QVObjectBase* object;
    std::unordered_map<std::string, double> written;
    // With jump defined as space and a gamepad button, space up writes 0 and the held button then
    // writes 1; in the other order the 1 stays. The pressed and released names follow the rule
    // separately.
    void Set(const std::string& name, double value) {
        auto found = written.find(name);
        if (found != written.end() && found->second != 0) return;
        written[name] = value;
        object->AddReal(name.c_str(), value, 0);
    }
};

void SetBool(QVObjectBase* object, const std::string& name, bool value) { object->AddBool(name.c_str(), value, 0); }

// Reads the devices at the moment of the call, not the packed block, and takes pressed and
// released from the device functions. Its writes bypass SMemberWriter, so a mock replaces a packed
// value of the same name even with false or 0.
void ApplyMock(QVObjectBase* object, const InputDefinition& d) {
    const std::uint32_t code = d.code;
    const std::string& label = d.label;
    if (IsMouseButton(code)) {
        SetBool(object, label, IO_MouseButtonDown(static_cast<int>(code), 0));
        SetBool(object, label + "_pressed", IO_MouseButtonPressed(static_cast<int>(code), 0));
        SetBool(object, label + "_released", IO_MouseButtonReleased(static_cast<int>(code), 0));
    } else if (IsGamepadButton(code)) {
        if (CGamepad* pad = Pad()) {
            const std::int32_t button = Gamepad_MapButtonConstant(0, static_cast<std::int32_t>(code));
            SetBool(object, label, pad->ButtonDown(button));
            SetBool(object, label + "_pressed", pad->ButtonPressed(button));
            SetBool(object, label + "_released", pad->ButtonReleased(button));
        }
    } else if (IsTrigger(code)) {
        if (CGamepad* pad = Pad())
            object->AddReal(label.c_str(), pad->GetButtonValue(Gamepad_MapButtonConstant(0, static_cast<std::int32_t>(code))), 0);
    } else if (IsAxis(code)) {
        if (CGamepad* pad = Pad())
            object->AddReal(label.c_str(), pad->GetAxisValue(Gamepad_MapAxisConstant(0, static_cast<std::int32_t>(code))), 0);
    } else if (code == kMouseRoomX || code == kMouseRoomY) {
        int x = 0, y = 0;
        RoomMouse(&x, &y);
        object->AddReal(label.c_str(), code == kMouseRoomX ? x : y, 0);
    } else if (code == kMouseWindowX || code == kMouseWindowY) {
        object->AddReal(label.c_str(), code == kMouseWindowX ? IO_GetDeviceX(0) : IO_GetDeviceY(0), 0);
    } else {
        const int key = static_cast<int>(code);
        SetBool(object, label, IO_KeyCheck(key));
        SetBool(object, label + "_pressed", IO_KeyCheckPressed(key));
        SetBool(object, label + "_released", IO_KeyCheckReleased(key));
    }
}

}  // namespace

// Gives the width needed for the largest value of a field: 250 needs 8 bits, 500 needs 9 and 16000
// needs 14. Zero gives 0.
std::int32_t Input_BitCount(std::uint32_t n) {
    std::int32_t bits = 0;
    for (; n; n >>= 1) ++bits;
    return bits;
}

// Packing, reading and sizing all take their widths from here. The block holds no field markers,
// so its layout is just the order of the definitions, and a changed width shifts each later field.
std::int32_t Input_BitsFor(std::uint32_t code) {
    if (IsTrigger(code)) return Input_BitCount(250);
    if (IsAxis(code)) return Input_BitCount(500);
    if (code == kMouseRoomX || code == kMouseRoomY) return 32;
    if (code == kMouseWindowX || code == kMouseWindowY) return Input_BitCount(16000);
    return 1;
}

// Takes the highest bit first, as Input_WriteValue does: bits 1, 1, 0 at offsets 0 to 2 give 6.
// The block's length is not checked here, so the caller must make sure the whole field is there.
std::uint32_t Input_ReadValue(const std::uint8_t* block, std::uint32_t code, std::int32_t* bitOffset) {
    const std::int32_t width = Input_BitsFor(code);
    std::uint32_t value = 0;
    for (std::int32_t i = 0; i < width; ++i) {
        const std::int32_t bit = *bitOffset + i;
        value = (value << 1) | ((block[bit / 8] >> (bit % 8)) & 1u);
    }
    *bitOffset += width;
    return value;
}

// The highest bit goes to the lowest offset: 6 in 3 bits at offset 0 sets bits 0 and 1, so the
// byte becomes 3. Zeros rely on a cleared block.
void Input_WriteValue(std::uint32_t value, std::int32_t width, std::int32_t bitOffset) {
    for (std::int32_t i = 0; i < width; ++i)
        if ((value >> (width - 1 - i)) & 1u) SetBit(g_RollbackInputs.local, bitOffset + i);
}

// A member may hold one code or an array of codes, and each code becomes a definition of its own
// under the member's label. So jump holding 32 and 0x8001 takes two bits, which Input_ReadPlayer
// merges into one jump member.
void Input_Define(QVObjectBase* definition) {
    SRollbackInputs& in = g_RollbackInputs;
    if (!definition || definition->MemberCount() == 0) {
        Error_Raise("Empty input definition.");
        return;
    }
    // Built apart: a raised error leaves the list as it was.
    std::vector<InputDefinition> list;
    std::set<std::uint32_t> seen;
    std::int32_t bits = 0;
    ForEachMember(definition, [&](const char* label, const RValue& value) {
        if (IsNumber(value)) {
            PushDefinition(&list, label, value, &seen, &bits);
        } else if (RValue_Kind(value) == eRValueKind_array && value.pArray) {
            for (std::int32_t i = 0; i < value.pArray->m_length; ++i) {
                const RValue& element = value.pArray->m_elements[i];
                if (IsNumber(element))
                    PushDefinition(&list, label, element, &seen, &bits);
                else
                    Error_Raise("Input definition with label %s is not a real value or array of reals.", label);
            }
        } else {
            Error_Raise("Input definition with label %s is not a real value or array of reals.", label);
        }
    });
    // Rounds up to whole bytes: 16 bits give 2 and 17 give 3.
    const std::int32_t size = (bits + 7) / 8;
    if (size > kMaxInputBytes) {
        // The session's input record has fixed fields: a larger block would not reach the peers.
        Error_Raise("Input definition needs %d bytes per frame, more than the %d bytes an input carries.", size,
                    kMaxInputBytes);
        return;
    }
    in.definitions = std::move(list);
    in.inputSize = size;
}

// Mock codes take no room in the block and do not count towards inputSize. Arrays are not accepted
// here, unlike in Input_Define, and a second call for the same player replaces the first list.
void Input_DefineMock(std::int32_t player, QVObjectBase* definition) {
    if (!definition || definition->MemberCount() == 0) {
        Error_Raise("Empty mock input definition for player_id %d.", player);
        return;
    }
    std::vector<InputDefinition> list;
    ForEachMember(definition, [&](const char* label, const RValue& value) {
        if (!IsNumber(value)) Error_Raise("Mock definition contains non-real value.");
        const auto code = static_cast<std::uint32_t>(static_cast<std::int64_t>(RValue_ToReal(&value)));
        MAIN_CONSOLE("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n", label,
                     static_cast<int>(code), player);
        list.push_back({label, code});
    });
    g_RollbackInputs.mocks[player] = std::move(list);
}

// Does nothing when definitions are already there, so it can be called at each game creation. The
// twelve one-bit keys give (12 + 7) / 8 = 2 bytes.
void Input_DefineDefaults() {
    SRollbackInputs& in = g_RollbackInputs;
    if (!in.definitions.empty()) return;
    static const InputDefinition kDefaults[] = {{"w", 87},     {"a", 65},  {"s", 83},    {"d", 68},
                                                {"z", 90},     {"x", 88},  {"c", 67},    {"space", 32},
                                                {"up", 38},    {"left", 37}, {"down", 40}, {"right", 39}};
    std::int32_t bits = 0;
    for (const InputDefinition& d : kDefaults) {
        in.definitions.push_back(d);
        bits += Input_BitsFor(d.code);
    }
    in.inputSize = (bits + 7) / 8;
}

std::int32_t Input_InputSize() { return g_RollbackInputs.inputSize; }

// Clears the buffers as well as sizing them, so the first frame is compared with one where nothing
// is held. With 2-byte inputs and 3 players, current and previous get 6 bytes each.
void Input_SetPlayerCount(std::int32_t n) {
    SRollbackInputs& in = g_RollbackInputs;
    in.playerCount = n < 0 ? 0 : n;
    const auto size = static_cast<std::size_t>(in.inputSize);
    Resize(in.local, size);
    Resize(in.current, size * static_cast<std::size_t>(in.playerCount));
    Resize(in.previous, size * static_cast<std::size_t>(in.playerCount));
    in.playerCurrent.assign(static_cast<std::size_t>(in.playerCount), std::vector<std::uint8_t>(size, 0));
    in.playerPrevious.assign(static_cast<std::size_t>(in.playerCount), std::vector<std::uint8_t>(size, 0));
}

// Returns a reference to the one local block, so the next call overwrites what an earlier caller
// still refers to. Presses are not packed; they are worked out later from two frames.
const std::vector<std::uint8_t>& Input_PackLocal() {
    SRollbackInputs& in = g_RollbackInputs;
    Resize(in.local, static_cast<std::size_t>(in.inputSize));
    CGamepad* pad = Pad();
    std::int32_t offset = 0;
    for (const InputDefinition& d : in.definitions) {
        const std::uint32_t code = d.code;
        const std::int32_t width = Input_BitsFor(code);
        std::uint32_t value = 0;
        if (IsMouseButton(code)) {
            value = IO_MouseButtonDown(static_cast<int>(code), 0);
        } else if (IsGamepadButton(code)) {
            value = pad && pad->ButtonDown(Gamepad_MapButtonConstant(0, static_cast<std::int32_t>(code)));
        } else if (IsTrigger(code)) {
            if (pad) {
                const float v = pad->GetButtonValue(Gamepad_MapButtonConstant(0, static_cast<std::int32_t>(code)));
                // Scales 0 to 1 onto 0 to 250, so a half-pulled trigger is stored as 125 and read
                // back as 0.5.
                value = static_cast<std::uint32_t>(v * 250.0f);
            }
        } else if (IsAxis(code)) {
            if (pad) {
                const float v = pad->GetAxisValue(Gamepad_MapAxisConstant(0, static_cast<std::int32_t>(code)));
                // Shifts -1 to 1 onto 0 to 500 so that no sign is stored: 0.5 becomes 375, and 375
                // / 500 * 2 - 1 gives 0.5 again.
                value = static_cast<std::uint32_t>((v + 1.0f) * 500.0f * 0.5f);
            }
        } else if (code == kMouseRoomX || code == kMouseRoomY) {
            int x = 0, y = 0;
            SWindowRoom room;
            const int wx = code == kMouseRoomX ? IO_GetDeviceX(0) : 0, wy = code == kMouseRoomY ? IO_GetDeviceY(0) : 0;
            Window_ToRoomCoords(Window_CurrentRoom(&room) ? &room : nullptr, wx, wy, &x, &y);
            value = static_cast<std::uint32_t>(code == kMouseRoomX ? x : y);
        } else if (code == kMouseWindowX || code == kMouseWindowY) {
            // The mask keeps the 14 bits that Input_BitsFor gives a window position.
            value = static_cast<std::uint32_t>(code == kMouseWindowX ? IO_GetDeviceX(0) : IO_GetDeviceY(0)) & 0x3FFFu;
        } else if (code == kWheelUp) {
            value = IO_MouseWheelUp(0);
        } else if (code == kWheelDown) {
            value = IO_MouseWheelDown(0);
        } else {
            value = IO_KeyCheck(static_cast<int>(code));
        }
        // A block the session cannot carry was refused when the game was created.
        if (offset + width <= static_cast<std::int32_t>(in.local.size()) * 8) Input_WriteValue(value, width, offset);
        offset += width;
    }
    return in.local;
}

// previous is read before it is replaced, so each player gets the last applied frame next to the
// new one. A second call for the same frame would make both equal and lose the presses and
// releases.
void Input_ApplyFrame() {
    SRollbackInputs& in = g_RollbackInputs;
    const auto size = static_cast<std::size_t>(in.inputSize);
    for (std::int32_t i = 0; i < in.playerCount; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * size;
        // Stops when the joined blocks are shorter than the count and size call for, for instance
        // after new definitions without a new Input_SetPlayerCount.
        if (at + size > in.current.size() || at + size > in.previous.size()) break;
        in.playerPrevious[i].assign(in.previous.begin() + static_cast<std::ptrdiff_t>(at),
                                    in.previous.begin() + static_cast<std::ptrdiff_t>(at + size));
        in.playerCurrent[i].assign(in.current.begin() + static_cast<std::ptrdiff_t>(at),
                                   in.current.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    in.previous = in.current;
}

QVObjectBase* Input_ReadPlayer(std::int32_t player, bool syncTest) {
    SRollbackInputs& in = g_RollbackInputs;
    // A bare object, as the input's contract gives it: no plain-struct class or prototype.
    QVObjectBase* object = RValue_NewStruct();
    if (player < 0 || player >= in.playerCount || player >= static_cast<std::int32_t>(in.playerCurrent.size())) {
        Error_Raise("Input player_id %d is out of range.", player);
        return object;
    }
    const std::vector<std::uint8_t>& current = in.playerCurrent[static_cast<std::size_t>(player)];
    const std::vector<std::uint8_t>& previous = in.playerPrevious[static_cast<std::size_t>(player)];
    SMemberWriter members{object, {}};
    std::int32_t offset = 0;
    for (const InputDefinition& d : in.definitions) {
        const std::int32_t width = Input_BitsFor(d.code);
        // Covers the reads below, since Input_ReadValue does not test the length itself; the
        // remaining members are left out.
        if (offset + width > static_cast<std::int32_t>(current.size()) * 8) break;
        if (width == 1) {
            const bool c = GetBit(current, offset), p = GetBit(previous, offset);
            members.Set(d.label, c);
            members.Set(d.label + "_pressed", c && !p);
            members.Set(d.label + "_released", p && !c);
            offset += 1;
            continue;
        }
        const std::uint32_t raw = Input_ReadValue(current.data(), d.code, &offset);
        // The signed cast brings back negative room positions: 0xFFFFFFFB reads as -5. Triggers
        // and axes then replace it with their scaled amount.
        double value = static_cast<std::int32_t>(raw);
        if (IsTrigger(d.code))
            value = raw / 250.0;
        else if (IsAxis(d.code))
            value = raw / 500.0 * 2 - 1;
        members.Set(d.label, value);
    }
    if (syncTest) {
        auto mock = in.mocks.find(player);
        if (mock != in.mocks.end())
            for (const InputDefinition& d : mock->second) ApplyMock(object, d);
    }
    return object;
}

// With the list empty, Input_DefineDefaults can fill it again for the next game unless the script
// defines its own.
void Input_Clear() {
    SRollbackInputs& in = g_RollbackInputs;
    in.definitions.clear();
    in.mocks.clear();
    in.playerCurrent.clear();
    in.playerPrevious.clear();
    in.local.clear();
    in.current.clear();
    in.previous.clear();
    in.inputSize = 0;
    in.playerCount = 0;
}
