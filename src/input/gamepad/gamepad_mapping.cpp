/*
 * Turns controller mapping lines, "guid,name,key:value,...", into records and back, and keeps a
 * database of them. Text goes line by line through the parser; each good line is put at the head
 * of a linked list that owns its records. Lookup walks the list from the head and takes the first
 * record for this platform with the GUID, so a line added later overrides an earlier one. A
 * mapping parsed on its own stays with the caller and never enters the list unless it is added.
 */
#include "zarnith/input/gamepad/gamepad_mapping.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "zarnith/foundation/console.h"
#include "zarnith/input/gamepad/gamepad_backends.h"

namespace {

// The position of a key is its entry number, and the DirectInput side relies on it: 16-19 must
// stay the stick axes and 20 "back".
constexpr const char* kKeys[kGamepadMappingEntries] = {
    "a",     "b",          "x",    "y",      "leftshoulder", "rightshoulder", "lefttrigger",
    "righttrigger", "guide", "start", "leftstick", "rightstick", "dpup", "dpdown",
    "dpleft", "dpright",  "leftx", "lefty",  "rightx",       "righty",        "back"};

// The one built-in line this runtime ships beside the section header; the public database's
// other DirectInput lines can be added through "gamecontrollerdb.txt".
constexpr const char* kBuiltinText =
    "# Windows - DINPUT\n"
    "8f0e1200000000000000504944564944,Acme,platform:Windows,x:b2,a:b0,b:b1,y:b3,back:b8,start:b9,dpleft:h0.8,"
    "dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b5,rightshoulder:b6,righttrigger:b7,"
    "leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a3,righty:a2,\n";

struct SMappingDatabase {
    SGamepadMapping* head = nullptr;  // newest first
};
SMappingDatabase g_database;

// The platform number "os_type" reports: the databases' Windows lines are the ones for this runtime.
constexpr std::int32_t kThisPlatform = 0;

// Compares without regard to case. The length is passed along because the views are slices of a
// longer line and do not end in a zero byte.
bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Decimal digits from pos, stopping at the first other character (none: 0); capped.
std::int32_t NumberAt(std::string_view s, std::size_t pos) {
    // The 64-bit total leaves room for one more digit before the cap is applied; in 32 bits, a
    // long run of digits would overflow first.
    std::int64_t n = 0;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) n = std::min<std::int64_t>(n * 10 + (s[pos] - '0'), INT32_MAX);
    return static_cast<std::int32_t>(n);
}

int EntryOf(std::string_view key) {
    for (int e = 0; e < kGamepadMappingEntries; ++e)
        if (SameText(key, kKeys[e])) return e;
    return -1;
}

// Unrecognised names count as 0, the same as Windows, so such lines can be found by this runtime
// too.
std::int32_t PlatformOf(std::string_view value) {
    if (SameText(value, "mac os x")) return 1;
    if (SameText(value, "linux")) return 6;
    if (SameText(value, "android")) return 4;
    return 0;
}

const char* PlatformName(std::int32_t platform) {
    switch (platform) {
    case 1: return "Mac OS X";
    case 4: return "android";
    case 6: return "linux";
    default: return "Windows";
    }
}

// Reads a value such as "b4", "+a2" or "h0.8" into an entry; the value must not be empty, which
// ParseText checks. A leading sign sets a flag and moves the letter to position 1.
void ParseValue(std::string_view value, SGamepadMappingEntry& entry) {
    std::size_t p = 0;
    std::int32_t flags = 0;
    if (value[0] == '+') flags = eMapFlag_Positive, p = 1;
    else if (value[0] == '-') flags = eMapFlag_Negative, p = 1;
    const char letter = p < value.size() ? value[p] : '\0';
    switch (letter) {
    case 'a':
        entry.kind = eMapKind_Axis;
        entry.index = NumberAt(value, p + 1);
        // The tilde is looked for directly after a one-digit index, as in "a2~".
        if (p + 2 < value.size() && value[p + 2] == '~') flags |= eMapFlag_Inverted;
        break;
    case 'b':
        entry.kind = eMapKind_Button;
        entry.index = NumberAt(value, p + 1);
        break;
    case 'h':
        entry.kind = eMapKind_Hat;
        entry.index = NumberAt(value, p + 1);
        // The mask starts three places after the letter's position, past one index digit and the
        // dot: in "h0.8", index 0 is read at 1 and mask 8 at 3.
        entry.hatMask = NumberAt(value, p + 3);
        break;
    default: {
        const std::string text(value);
        SECOND_CONSOLE("Unable to parse gamepad mapping value - %s", text.c_str());
        break;
    }
    }
    entry.flags = flags;
}

// Returns a new mapping that the caller must own, or null if the line lacks the two commas that
// end the GUID and the name. Unknown keys and empty values are passed over, and a key that comes
// twice keeps the later value.
SGamepadMapping* ParseText(std::string_view text) {
    const std::size_t c1 = text.find(',');
    if (c1 == std::string_view::npos) return nullptr;
    const std::size_t c2 = text.find(',', c1 + 1);
    if (c2 == std::string_view::npos) return nullptr;
    auto* m = new SGamepadMapping;
    m->guid = text.substr(0, c1);
    m->name = text.substr(c1 + 1, c2 - c1 - 1);
    m->platform = kThisPlatform;
    std::string_view rest = text.substr(c2 + 1);
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        const std::size_t colon = item.find(':');
        // The comma that usually ends a line leaves an empty item, which stops the loop here. An
        // item without a colon in mid-line also stops it, and the items after it are not read.
        if (colon == std::string_view::npos) break;
        const std::string_view key = item.substr(0, colon), value = item.substr(colon + 1);
        if (SameText(key, "platform")) {
            m->platform = PlatformOf(value);
        } else if (const int e = EntryOf(key); e >= 0 && !value.empty()) {
            ParseValue(value, m->entries[e]);
        }
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return m;
}

}  // namespace

const char* GamepadMapping_Key(int entry) { return entry >= 0 && entry < kGamepadMappingEntries ? kKeys[entry] : ""; }

SGamepadMapping* GamepadMapping_Parse(const char* text) { return text ? ParseText(text) : nullptr; }

// Takes ownership: the mapping must come from new, because GamepadMapping_FreeDatabase deletes it.
// The mark set here keeps pads from deleting it themselves.
void GamepadMapping_AddToDatabase(SGamepadMapping* mapping) {
    if (!mapping) return;
    mapping->databaseEntry = true;
    mapping->next = g_database.head;
    g_database.head = mapping;
}

// Adds each usable line and returns how many were added. Lines for other platforms are stored and
// counted as well; only the lookup filters by platform. The text needs no terminating zero, since
// length sets its end.
int GamepadMapping_ParseDatabase(const char* text, std::size_t length, bool handOn) {
    if (!text) return 0;
    const std::string_view all(text, length);
    int added = 0;
    std::size_t pos = 0;
    while (pos < all.size()) {
        // The last line may lack a line break; the search then gives npos, which min turns into
        // the text's end. A "\r\n" pair produces an empty line in between, which is skipped below.
        const std::size_t end = std::min(all.find_first_of("\r\n", pos), all.size());
        const std::string line(all.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        SGamepadMapping* m = ParseText(line);
        if (!m) {
            MAIN_CONSOLE("Unable to parse mapping string - %s\n", line.c_str());
            continue;
        }
        GamepadMapping_AddToDatabase(m);
        // Hands the original line, not a rebuilt one, to the XInput side.
        if (handOn) g_GamepadSide.ports.xinput->AddMapping(line.c_str());
        ++added;
    }
    return added;
}

const SGamepadMapping* GamepadMapping_FindByGUID(const std::uint8_t guid[16]) {
    const std::string text = GamepadMapping_GuidText(guid);
    for (const SGamepadMapping* m = g_database.head; m; m = m->next)
        if (m->platform == kThisPlatform && SameText(m->guid, text)) return m;
    return nullptr;
}

// Writes a line in the form ParseText reads, with keys in table order and unset entries left out.
// A hat entry with index 0 and mask 1 at "dpup" becomes "dpup:h0.1,".
std::string GamepadMapping_ToString(const SGamepadMapping& m) {
    std::string out = m.guid + "," + m.name + ",platform:" + PlatformName(m.platform) + ",";
    for (int e = 0; e < kGamepadMappingEntries; ++e) {
        const SGamepadMappingEntry& entry = m.entries[e];
        if (entry.kind == eMapKind_None) continue;
        out += kKeys[e];
        out += ':';
        out += entry.kind == eMapKind_Axis ? 'a' : entry.kind == eMapKind_Button ? 'b' : 'h';
        out += std::to_string(entry.index);
        if (entry.kind != eMapKind_Axis && entry.kind != eMapKind_Button) {
            out += '.';
            out += std::to_string(entry.hatMask);
        }
        out += ',';
    }
    return out;
}

std::string GamepadMapping_DatabaseText() {
    std::string out;
    for (const SGamepadMapping* m = g_database.head; m; m = m->next) out += GamepadMapping_ToString(*m) + "\n";
    return out;
}

// Writes the bytes in memory order as 32 lowercase hex digits, the form in which the lines give
// their GUID. Each step writes two digits and a zero byte that the next step overwrites; the last
// one needs the 33rd character.
std::string GamepadMapping_GuidText(const std::uint8_t guid[16]) {
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", guid[i]);
    return std::string(text, 32);
}

// Moves the head on before deleting, since the next pointer lies in the record itself. Pads
// holding a database mapping must drop it before this runs, because DropMapping reads the mark
// inside the record.
void GamepadMapping_FreeDatabase() {
    while (SGamepadMapping* m = g_database.head) {
        g_database.head = m->next;
        delete m;
    }
}

const char* GamepadMapping_BuiltinText() { return kBuiltinText; }
