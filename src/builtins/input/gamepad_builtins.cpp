/*
 * Script functions that query and drive gamepads by device index, plus the start-up step that
 * registers them and fills the controller-mapping database. A routine turns argument 0 into a pad
 * pointer, and when that is null it answers a neutral value or does nothing. Button and axis
 * arguments are first translated for the pad in question. GamepadMapping_LoadDefaults adds the
 * table and then reads mapping text from several sources in a fixed order, while scripts can add
 * further lines later from a string or a file.
 */
#include "zarnith/builtins/input/gamepad_builtins.h"

#include <cstring>

#include "zarnith/files/file_manager.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/input/gamepad/gamepad.h"
#include "zarnith/input/gamepad/gamepad_backends.h"
#include "zarnith/input/gamepad/gamepad_mapping.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/routine.h"

namespace {

// The result can be null, so callers test it before they touch the pad. This is the plain lookup
// for questions that need no report about the library.
CGamepad* PadArg(int argc, RValue* args) { return Gamepad_Get(ArgInt(argc, args, 0)); }

// The pad of argument 0 for the builtins that read or drive one: the missing library is
// reported first.
CGamepad* DrivenPad(int argc, RValue* args) {
    XInput_WarnMissing();
    return PadArg(argc, args);
}

// The file's mappings from the save area, else the bundle; -1 when it is in neither.
int ParseMappingFile(const char* name) {
    std::int32_t size = 0;
    void* data = nullptr;
    // The save area wins outright: when it has the file, the bundle's copy is not read, and the
    // two are never merged.
    if (LoadSave_SaveFileExists(name)) data = LoadSave_ReadSaveFile(name, &size);
    else if (LoadSave_BundleFileExists(name)) data = LoadSave_ReadBundleFile(name, &size);
    // A null buffer gives -1, whether neither place has the file or the read itself came back with
    // nothing.
    if (!data) return -1;
    // An empty file counts as found with 0 mappings added, and the parser is not called for it.
    const int added = size > 0 ? GamepadMapping_ParseDatabase(static_cast<const char*>(data), size, true) : 0;
    // The buffer belongs to this function once it is read, so it is released here after parsing.
    // Nothing may keep a pointer into it past this line.
    MemoryManager::Free(data);
    return added;
}

// Support means that the XInput library is loaded; it says nothing about whether a pad is
// attached.
ZARNITH_ROUTINE(F_GamepadIsSupported) { SetTruth(result, XInput_IsLoaded()); }
ZARNITH_ROUTINE(F_GamepadGetDeviceCount) { SetNumber(result, Gamepad_Count()); }
ZARNITH_ROUTINE(F_GamepadIsConnected) {
    const CGamepad* pad = PadArg(argc, args);
    // A null pad reads as not connected, so a script can loop over indices without raising an
    // error.
    SetTruth(result, pad && pad->IsConnected());
}
ZARNITH_ROUTINE(F_GamepadGetDescription) {
    const CGamepad* pad = PadArg(argc, args);
    SetText(result, pad ? pad->GetDescription() : "");
}
// The threshold and the dead zone: read as 0 out of range; set only within 0..1.
double PadSetting(int argc, RValue* args, float CGamepad::*setting) {
    const CGamepad* pad = PadArg(argc, args);
    // The member pointer picks the field, so both settings share this one reader. The float is
    // widened for the script: a dead zone set to 0.1 reads back as about 0.1000000015.
    return pad ? pad->*setting : 0.0;
}
// The range is checked before the pad is, so a bad value raises even when the index names no pad.
// Both ends are accepted: 0 and 1 are stored, 1.5 raises and leaves the old setting in place.
void SetPadSetting(int argc, RValue* args, float CGamepad::*setting, const char* rangeError) {
    CGamepad* pad = PadArg(argc, args);
    const float value = ArgFloat(argc, args, 1);
    // Not kept where the error does not end the call (errors muted).
    if (value < 0.0f || value > 1.0f) return Error_Raise("%s", rangeError);
    if (pad) pad->*setting = value;
}

ZARNITH_ROUTINE(F_GamepadGetButtonThreshold) { SetNumber(result, PadSetting(argc, args, &CGamepad::threshold)); }
ZARNITH_ROUTINE(F_GamepadSetButtonThreshold) {
    SetPadSetting(argc, args, &CGamepad::threshold, "Button threshold is outside the accepted range");
}
ZARNITH_ROUTINE(F_GamepadGetAxisDeadzone) { SetNumber(result, PadSetting(argc, args, &CGamepad::deadZone)); }
ZARNITH_ROUTINE(F_GamepadSetAxisDeadzone) {
    SetPadSetting(argc, args, &CGamepad::deadZone, "Axis dead zone is outside the accepted range");
}
ZARNITH_ROUTINE(F_GamepadButtonCount) {
    const CGamepad* pad = PadArg(argc, args);
    // A missing pad and a pad without buttons both give 0.
    SetNumber(result, pad ? pad->GetButtonCount() : 0);
}

// Argument 1 as the input code of the pad in argument 0.
std::int32_t ButtonCode(int argc, RValue* args) {
    // The device index goes along with the constant because the translation belongs to one pad.
    // Callers reach this only after they have found the pad to be non-null.
    return Gamepad_MapButtonConstant(ArgInt(argc, args, 0), ArgInt(argc, args, 1));
}
std::int32_t AxisCode(int argc, RValue* args) { return Gamepad_MapAxisConstant(ArgInt(argc, args, 0), ArgInt(argc, args, 1)); }

// One body serves the three button tests; the table instantiates it with ButtonDown, ButtonPressed
// and ButtonReleased. The short-circuit matters: with a null pad neither the translation nor the
// member call is evaluated, and the answer is false.
template <bool (CGamepad::*Test)(std::int32_t) const>
ZARNITH_ROUTINE(F_GamepadButtonTest) {
    const CGamepad* pad = DrivenPad(argc, args);
    SetTruth(result, pad && (pad->*Test)(ButtonCode(argc, args)));
}
ZARNITH_ROUTINE(F_GamepadButtonValue) {
    const CGamepad* pad = DrivenPad(argc, args);
    SetNumber(result, pad ? pad->GetButtonValue(ButtonCode(argc, args)) : 0.0);
}
ZARNITH_ROUTINE(F_GamepadAxisCount) {
    const CGamepad* pad = PadArg(argc, args);
    SetNumber(result, pad ? pad->GetAxisCount() : 0);
}
ZARNITH_ROUTINE(F_GamepadAxisValue) {
    const CGamepad* pad = DrivenPad(argc, args);
    SetNumber(result, pad ? pad->GetAxisValue(AxisCode(argc, args)) : 0.0);
}
ZARNITH_ROUTINE(F_GamepadHatValue) {
    const CGamepad* pad = DrivenPad(argc, args);
    // The hat number goes to the pad as given; unlike buttons and axes it has no translation step.
    SetNumber(result, pad ? pad->GetHatValue(ArgInt(argc, args, 1)) : 0);
}
ZARNITH_ROUTINE(F_GamepadHatCount) {
    const CGamepad* pad = PadArg(argc, args);
    SetNumber(result, pad ? pad->GetHatCount() : 0);
}
ZARNITH_ROUTINE(F_GamepadRemoveMapping) {
    if (CGamepad* pad = PadArg(argc, args)) pad->RemoveMapping();
}
ZARNITH_ROUTINE(F_GamepadTestMapping) {
    CGamepad* pad = PadArg(argc, args);
    const char* text = ArgText(argc, args, 1);
    // The mapping is set on this one pad. Nothing is added to the database here, unlike in
    // gamepad_add_hardware_mapping_from_string.
    if (pad) pad->SetMapping(text);
}
ZARNITH_ROUTINE(F_GamepadGetMapping) {
    const CGamepad* pad = PadArg(argc, args);
    // No error is raised for a bad index or an unmapped pad; the script gets one of two fixed
    // texts and has to compare against them. The literal is wrapped so that the conditional yields
    // a std::string either way.
    if (!pad) SetText(result, "device index out of range");
    else SetText(result, pad->GetMapping() ? pad->GetMappingText() : std::string("no mapping"));
}
ZARNITH_ROUTINE(F_GamepadGetGuid) {
    const CGamepad* pad = PadArg(argc, args);
    const char* guid = pad ? pad->GetGUIDText() : nullptr;
    // The guid pointer is null both for a missing pad and for a pad without one, so the pad is
    // tested first to keep the two answers apart.
    SetText(result, !pad ? "device index out of range" : guid ? guid : "none");
}
ZARNITH_ROUTINE(F_GamepadSetVibration) {
    CGamepad* pad = DrivenPad(argc, args);
    // The strengths are passed on as given; no clamping takes place here.
    const float left = ArgFloat(argc, args, 1), right = ArgFloat(argc, args, 2);
    if (pad) pad->SetVibration(left, right);
}
ZARNITH_ROUTINE(F_GamepadAddHardwareMappingFromString) {
    const char* text = ArgText(argc, args, 0);
    SGamepadMapping* m = GamepadMapping_Parse(text);
    if (!m) {
        // A null text is printed as an empty string, because passing null for %s is undefined.
        SECOND_CONSOLE("Unable to parse mapping string - %s\n", text ? text : "");
        return;
    }
    // The parsed mapping is handed over to the database and not freed here.
    GamepadMapping_AddToDatabase(m);
    // XInput's side receives the raw text rather than the parsed entry. It comes after the parse
    // check, so a line that was refused reaches neither side.
    g_GamepadSide.ports.xinput->AddMapping(text);
}
ZARNITH_ROUTINE(F_GamepadAddHardwareMappingFromFile) {
    const char* name = ArgText(argc, args, 0);
    // A missing name and a missing file share -1, which the script sees as 0, the same as for a
    // file that added nothing.
    const int added = name ? ParseMappingFile(name) : -1;
    SetNumber(result, added < 0 ? 0 : added);
}
ZARNITH_ROUTINE(F_GamepadGetHardwareMappings) { SetText(result, GamepadMapping_DatabaseText()); }
ZARNITH_ROUTINE(F_GamepadSetColour) {
    // Called for its report about the missing library; the pad it returns is not used, and the
    // index is read again below.
    DrivenPad(argc, args);
    const std::uint32_t colour = static_cast<std::uint32_t>(ArgInt(argc, args, 1));
    // Only the low 24 bits of the colour survive, and bit 24 is then set. So 0x80FF0000 becomes
    // 0x1FF0000, and a colour of 0 becomes 0x1000000 rather than a plain 0.
    Gamepad_SetColour(ArgInt(argc, args, 0), 0, (colour & 0xFFFFFFu) | 0x1000000u);
}
// The option's name: only a string names one.
const char* OptionName(int argc, RValue* args) {
    // A number is not turned into text here. It yields null, which both option routines treat as a
    // failure and report with an empty name.
    return RValue_Kind(ArgValue(argc, args, 1)) == eRValueKind_string ? ArgText(argc, args, 1) : nullptr;
}

ZARNITH_ROUTINE(F_GamepadSetOption) {
    CGamepad* pad = DrivenPad(argc, args);
    // Written first, so that the early return for a missing pad still leaves a definite answer.
    SetBool(result, false);
    if (!pad) return;
    const char* text = OptionName(argc, args);
    if (text && pad->SetOption(text, ArgValue(argc, args, 2))) {
        SetBool(result, true);
        return;
    }
    // Reached when the pad exists but the name is no string or the pad refused the option. A
    // missing pad returned above without this message.
    SECOND_CONSOLE("Failed to set option '%s' for gamepad %d.\n", text ? text : "", ArgInt(argc, args, 0));
}
ZARNITH_ROUTINE(F_GamepadGetOption) {
    CGamepad* pad = DrivenPad(argc, args);
    SetUndefined(result);
    if (!pad) return;
    const char* text = OptionName(argc, args);
    // The pointer is null both for a name that is no string and for an option the pad does not
    // have, so both end in the message below with the result still undefined.
    if (const RValue* value = text ? pad->FindOption(text) : nullptr) {
        SetCopy(result, value);
        return;
    }
    SECOND_CONSOLE("Could not get option '%s' for gamepad %d.\n", text ? text : "", ArgInt(argc, args, 0));
}


// A row holds the script name, the routine, the argument count and a short signature. The count
// has to match the indices the routine reads: gamepad_set_option is listed with 3 and reads
// arguments 0 to 2.
const SFunctionRow kBuiltins[] = {
    {"gamepad_is_supported", F_GamepadIsSupported, 0, "→ true or false"},
    {"gamepad_get_device_count", F_GamepadGetDeviceCount, 0, "→ number"},
    {"gamepad_is_connected", F_GamepadIsConnected, 1, "pad → true or false"},
    {"gamepad_get_description", F_GamepadGetDescription, 1, "pad → string"},
    {"gamepad_get_button_threshold", F_GamepadGetButtonThreshold, 1, "pad → threshold"},
    {"gamepad_set_button_threshold", F_GamepadSetButtonThreshold, 2, "pad, threshold"},
    {"gamepad_get_axis_deadzone", F_GamepadGetAxisDeadzone, 1, "pad → dead zone"},
    {"gamepad_set_axis_deadzone", F_GamepadSetAxisDeadzone, 2, "pad, dead zone"},
    {"gamepad_button_count", F_GamepadButtonCount, 1, "pad → count"},
    {"gamepad_button_check", F_GamepadButtonTest<&CGamepad::ButtonDown>, 2, "pad, button → true or false"},
    {"gamepad_button_check_pressed", F_GamepadButtonTest<&CGamepad::ButtonPressed>, 2, "pad, button → true or false"},
    {"gamepad_button_check_released", F_GamepadButtonTest<&CGamepad::ButtonReleased>, 2, "pad, button → true or false"},
    {"gamepad_button_value", F_GamepadButtonValue, 2, "pad, button → number"},
    {"gamepad_axis_count", F_GamepadAxisCount, 1, "pad → count"},
    {"gamepad_axis_value", F_GamepadAxisValue, 2, "pad, axis → number"},
    {"gamepad_hat_value", F_GamepadHatValue, 2, "pad, hat → number"},
    {"gamepad_hat_count", F_GamepadHatCount, 1, "pad → count"},
    {"gamepad_remove_mapping", F_GamepadRemoveMapping, 1, "pad"},
    {"gamepad_test_mapping", F_GamepadTestMapping, 2, "pad, mapping text"},
    {"gamepad_get_mapping", F_GamepadGetMapping, 1, "pad → string"},
    {"gamepad_get_guid", F_GamepadGetGuid, 1, "pad → string"},
    {"gamepad_set_vibration", F_GamepadSetVibration, 3, "pad, left, right"},
    {"gamepad_add_hardware_mapping_from_string", F_GamepadAddHardwareMappingFromString, 1, "mapping text"},
    {"gamepad_add_hardware_mapping_from_file", F_GamepadAddHardwareMappingFromFile, 1, "file name"},
    {"gamepad_get_hardware_mappings", F_GamepadGetHardwareMappings, 0, "→ string"},
    {"gamepad_set_colour", F_GamepadSetColour, 2, "pad, colour"},
    {"gamepad_set_color", F_GamepadSetColour, 2, "pad, colour"},
    {"gamepad_set_option", F_GamepadSetOption, 3, "pad, name, value → true or false"},
    {"gamepad_get_option", F_GamepadGetOption, 2, "pad, name → value or undefined"},
};

}  // namespace

void GamepadMapping_LoadDefaults() {
    Function_AddTable(kBuiltins);
    const char* builtin = GamepadMapping_BuiltinText();
    GamepadMapping_ParseDatabase(builtin, std::strlen(builtin));
    // The count is ignored because the file is optional; -1 for an absent one is no error here.
    ParseMappingFile("gamecontrollerdb.txt");
    // SDL reads this variable itself when its controller support starts; the runtime's own
    // database takes its lines too, so unmapped pads find them.
    if (char* config = Env_GetVariable("SDL_GAMECONTROLLERCONFIG")) {
        GamepadMapping_ParseDatabase(config, std::strlen(config));
        // The variable's text is this function's to release, and only after the parser has
        // finished with it.
        MEM_FREE(config);
    }
    Gamepad_LoadXInput();
}
