// Controller mappings in the text form of the SDL game controller database
// ("GUID,name,key:value,..."): which raw button, axis or hat plays each standard role. The
// database is a list, newest first, so a later mapping for the same GUID wins; it lives for
// the run. Texts from files and the environment are outside input: every read is checked.
#pragma once

#include <cstdint>
#include <string>

enum eGamepadMappingKind : std::int32_t {
    eMapKind_None = 0,
    eMapKind_Axis = 1,
    eMapKind_Button = 2,
    eMapKind_Hat = 3,
};
enum eGamepadMappingFlag : std::int32_t {
    eMapFlag_Positive = 1,  // "+": the positive half
    eMapFlag_Negative = 2,  // "-": the negative half
    eMapFlag_Inverted = 4,  // "~"
};

// Entries 0-20: a b x y leftshoulder rightshoulder lefttrigger righttrigger guide start
// leftstick rightstick dpup dpdown dpleft dpright leftx lefty rightx righty back.
constexpr int kGamepadMappingEntries = 21;

struct SGamepadMappingEntry {
    std::int32_t kind = eMapKind_None;
    std::int32_t index = -1;    // the raw input
    std::int32_t hatMask = -1;  // hats only
    std::int32_t flags = 0;
};

struct SGamepadMapping {
    SGamepadMapping* next = nullptr;  // the database list
    std::string guid;                 // first field
    std::string name;                 // second field
    std::int32_t platform = 0;        // 0 Windows, 1 Mac OS X, 4 Android, 6 Linux
    bool databaseEntry = false;       // shared by the database: never freed by a pad
    SGamepadMappingEntry entries[kGamepadMappingEntries];
};

// The key of an entry ("a", "back"...).
const char* GamepadMapping_Key(int entry);
// One mapping, not in the database; null with fewer than two commas. The caller owns it.
SGamepadMapping* GamepadMapping_Parse(const char* text);
// Every mapping line of the text (lines starting with "#" skipped) put at the database's head;
// the number added. Each parsed line is also handed on (the controller library takes the lines
// for its own platform) when handOn is set.
int GamepadMapping_ParseDatabase(const char* text, std::size_t length, bool handOn = false);
// Puts a parsed mapping at the database's head as a database entry.
void GamepadMapping_AddToDatabase(SGamepadMapping* mapping);
// The first database mapping for this platform whose GUID text matches the 16 bytes' text.
const SGamepadMapping* GamepadMapping_FindByGUID(const std::uint8_t guid[16]);
// "guid,name,platform:P," then each entry with a source ("key:b3,", "key:a0,", "key:h0.4,").
std::string GamepadMapping_ToString(const SGamepadMapping& mapping);
// Every database mapping, newest first, each followed by "\n".
std::string GamepadMapping_DatabaseText();
// The GUID text of 16 bytes: 32 lowercase hexadecimal digits in memory order.
std::string GamepadMapping_GuidText(const std::uint8_t guid[16]);
// Empties the database (tests, and the end of the run).
void GamepadMapping_FreeDatabase();
// The built-in database text.
const char* GamepadMapping_BuiltinText();
