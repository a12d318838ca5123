// Game options: OPTN chunk and "options.ini".
#include <cstdlib>
#include <cstring>

#include "loader_internal.h"
#include "zarnith/foundation/debug_flags.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/ini_file.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/objects/instance.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/options.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/native_calls.h"

SGameOptions g_GameOptions;
SIniOptions g_IniOptions;

namespace {

// Older layout: word position of each option bit (bits 24 and 25 become false; 27-29 keep).
struct SOldBit {
    // Byte offset from the start of the chunk body, so {24, 5} lets a nonzero word at byte 24 set
    // bit 5.
    std::uint32_t at;
    int bit;
};
// Offsets missing here, such as 20 and 32, hold whole values that OPTN_Load reads itself. Bit 23
// is missing too, because its word at 136 counts only from bytecode version 5 on.
constexpr SOldBit kOldBits[] = {
    {0, 0},    {4, 1},    {8, 2},    {12, 3},   {16, 4},   {24, 5},   {28, 6},   {52, 8},
    {60, 9},   {64, 10},  {68, 11},  {72, 12},  {76, 13},  {80, 14},  {88, 15},  {92, 16},
    {108, 17}, {116, 18}, {124, 20}, {128, 21}, {132, 22},
};

// Reads a count word at offset `at`, then that many 8-byte pairs of file offsets, name first and
// value second. Pairs handled before a bad one stay applied when this returns false.
bool ReadConstants(const SWadView& v, std::uint32_t body, std::uint32_t size, std::uint32_t at) {
    if (size < at + 4) {
        Load_Fail("Error on load\nOPTN chunk of %u bytes is too short\n", size);
        return false;
    }
    std::uint32_t count = v.U32(body + at);
    // Dividing the room left, instead of multiplying count by 8, keeps a huge count from wrapping
    // around. With size 80 and at 60, (80 - 60 - 4) / 8 allows two constants. The subtraction
    // cannot go below zero because of the size check above.
    if (count > (size - at - 4) / 8) {
        Load_Fail("Error on load\nOPTN chunk holds %u constants it cannot fit\n", count);
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t nameAt = v.U32(body + at + 4 + 8 * i), valueAt = v.U32(body + at + 8 + 8 * i);
        // Offsets count from the start of the file, not of the chunk. Zero passes as "no text",
        // and a null result from Text becomes an empty string below.
        if ((nameAt && nameAt >= v.size) || (valueAt && valueAt >= v.size)) {
            Load_Fail("Error on load\nOPTN constant %u lies outside the file\n", i);
            return false;
        }
        const char* name = v.Text(nameAt);
        const char* value = v.Text(valueAt);
        if (!name) name = "";
        if (!value) value = "";
        // Names starting with @@ that match here are settings for the runner itself and are kept
        // out of the constant lists.
        if (std::strcmp(name, "@@SleepMargin") == 0) {
            g_CommandLine.sleepMargin = std::atoi(value);
        } else if (std::strcmp(name, "@@DrawColour") == 0) {
            g_GameOptions.drawColour = Options_ParseColour(value);
            g_GameOptions.drawColourSet = true;
            GR_SetDefaultColour(g_GameOptions.drawColour);
        } else {
            // Both lists grow together, so one index finds a name and its value. The version
            // constants are listed as well as parsed.
            g_GameOptions.constantNames.emplace_back(name);
            g_GameOptions.constantValues.emplace_back(value);
            if (std::strcmp(name, "VersionMajor") == 0) g_GameOptions.versionMajor = std::atoi(value);
            if (std::strcmp(name, "VersionMinor") == 0) g_GameOptions.versionMinor = std::atoi(value);
        }
    }
    return true;
}

// The words match by exact case and anything else goes through atoi, so "2" is true while "yes"
// gives 0 and is false.
bool Truthy(const char* value) {
    if (std::strcmp(value, "True") == 0) return true;
    if (std::strcmp(value, "False") == 0) return false;
    return std::atoi(value) != 0;
}

// Null means the key is absent, which the callers take as "keep the present setting". The text
// belongs to the ini file.
const char* Value(IniFile* ini, const char* section, const char* key) {
    SIniKey* k = ini->FindKey(section, key);
    return k ? k->value : nullptr;
}

}  // namespace

// Base 0 lets the prefix choose the number system: "0xFF" and "255" both give 255, and "010" gives
// 8. Text that is no number gives 0. The text must not be null.
std::uint32_t Options_ParseColour(const char* text) {
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0));
}

// Must run before OPTN_Load, as it would overwrite loaded options. Bits in neither list, such as 2
// and 7, keep what they hold.
void Option_Init() {
    SGameOptions& o = g_GameOptions;
    for (int bit : {0, 1, 3, 5, 6, 8, 15, 17, 20, 21, 22}) o.Set(bit, false);
    for (int bit : {4, 9, 10, 11, 12, 13, 14, 16, 18}) o.Set(bit, true);
    o.value16 = 100;
    o.value36 = 0;
    o.value40 = 0;
    o.value56 = 255;
    o.windowColour = 0xFFFFFF;
    // ReadConstants only appends, so without this a second load would add its constants to the old
    // ones.
    o.constantNames.clear();
    o.constantValues.clear();
    g_CommandLine.showErrorDialogs = true;
    g_ErrorState.showErrors = true;
    g_ErrorState.abortOnEveryError = false;
}

// The sign of the first word picks the layout. A negative word marks the packed form with all
// option bits in one word; otherwise that word is itself the first old-style flag, so a 1 there
// means the older layout with bit 0 set. Options are stored before the constants are read and stay
// changed if ReadConstants fails.
bool OPTN_Load(std::uint32_t body, std::uint32_t size, const SWadView& v) {
    SGameOptions& o = g_GameOptions;
    if (size < 4) {
        Load_Fail("Error on load\nOPTN chunk of %u bytes is too short\n", size);
        return false;
    }
    if (v.I32(body) < 0) {
        // 60 bytes of fixed fields plus the constant count word; the older layout needs 140 + 4 in
        // the same way.
        if (size < 64) {
            Load_Fail("Error on load\nOPTN chunk of %u bytes is too short\n", size);
            return false;
        }
        // Any other layout number is refused without a message, before an option is changed.
        if (v.U32(body + 4) != 2) return false;
        std::uint32_t bits = v.U32(body + 8);
        // Below bytecode version 5 bit 23 of the file is ignored and the current one kept, as in
        // the older layout below.
        if (g_GameHeader.bytecodeVersion < 5) bits = (bits & ~(1u << 23)) | (o.bits & (1u << 23));
        o.bits = bits;
        o.value16 = v.U32(body + 16);
        o.windowColour = v.U32(body + 20);
        o.value36 = v.U32(body + 36);
        o.value40 = v.U32(body + 40);
        o.fileOffset52 = v.U32(body + 52);
        // Folded to 0 or 1 here, whereas the older layout stores the word as it stands.
        o.value56 = v.U32(body + 56) != 0 ? 1 : 0;
        // Has to follow the loading of the bits, so that the command line wins over the file.
        if (g_CommandLine.inAWindow) o.Set(eOption_Fullscreen, false);
        GameFolders_SetSandboxOff(o.Get(eOption_SandboxOff));
        g_ErrorState.abortOnEveryError = o.Get(eOption_AbortOnError);
        g_InstanceSettings.integerCollisions = o.Get(eOption_CollisionMargin);
        return ReadConstants(v, body, size, 60);
    }
    if (size < 144) {
        Load_Fail("Error on load\nOPTN chunk of %u bytes is too short\n", size);
        return false;
    }
    for (const SOldBit& b : kOldBits) o.Set(b.bit, v.U32(body + b.at) != 0);
    if (g_GameHeader.bytecodeVersion >= 5) o.Set(23, v.U32(body + 136) != 0);
    o.Set(24, false);
    o.Set(25, false);
    o.value16 = v.U32(body + 20);
    o.windowColour = v.U32(body + 32);
    o.value36 = v.U32(body + 56);
    o.value40 = v.U32(body + 84);
    o.fileOffset52 = v.U32(body + 104);
    o.value56 = v.U32(body + 112);
    if (g_CommandLine.inAWindow) o.Set(eOption_Fullscreen, false);
    GameFolders_SetSandboxOff(o.Get(eOption_SandboxOff));
    g_ErrorState.abortOnEveryError = o.Get(eOption_AbortOnError);
    g_InstanceSettings.integerCollisions = o.Get(eOption_CollisionMargin);
    return ReadConstants(v, body, size, 140);
}

void Options_ReadIniWindows(IniFile* ini) {
    if (!ini) return;
    // Every section naming a file gets its own call, while g_IniOptions keeps just the last file
    // and argument.
    for (SIniSection* s = ini->Sections(); s; s = s->next) {
        const char* file = Value(ini, s->name, "PreGraphicsInitFile");
        if (!file) continue;
        const char* arg = Value(ini, s->name, "PreGraphicsInitArg");
        g_IniOptions.preGraphicsInitFile = file;
        g_IniOptions.preGraphicsInitArg = arg ? arg : "";
        Extension_PreGraphicsInit(file, "PreGraphicsInitialisation", arg ? arg : "");
    }
    if (const char* t = Value(ini, "Windows", "VertexBufferMethod"))
        if (!g_CommandLine.multiVB && !g_CommandLine.noVB) g_IniOptions.vertexBufferMethod = std::atoi(t);
    if (const char* t = Value(ini, "Windows", "AlternateSyncMethod"))
        if (!g_CommandLine.manualVSync) g_IniOptions.alternateSyncMethod = std::atoi(t);
    if (const char* t = Value(ini, "Windows", "SleepMargin")) {
        // A margin given on the command line wins. Otherwise this writes the same field as the
        // @@SleepMargin constant, so the later of the two reads stays; "-5" is stored as 0.
        if (!g_CommandLine.sleepMarginGiven) {
            int margin = std::atoi(t);
            g_CommandLine.sleepMargin = margin < 0 ? 0 : margin;
        }
    }
}

void Options_ReadIni(IniFile* ini) {
    if (!ini) return;
    Options_ReadIniWindows(ini);
    // The order matches the indexes of g_IniOptions.orientation.
    static const char* const kOrient[4] = {"OrientLandscape", "OrientLandscapeFlipped", "OrientPortrait",
                                           "OrientPortraitFlipped"};
    for (int i = 0; i < 4; ++i)
        if (const char* t = Value(ini, "DEFAULT", kOrient[i])) g_IniOptions.orientation[i] = Truthy(t);
    if (const char* t = Value(ini, "DEFAULT", "Debug")) {
        g_CommandLine.debug = std::atoi(t) != 0;
        // Turning debug on replaces the whole of g_DebugFlags; "Debug=0" clears only the debug
        // switch and leaves the flags alone.
        if (g_CommandLine.debug) {
            g_CommandLine.debugOverlayFlags = kDebugFlagOverlay;
            g_DebugFlags = kDebugFlagOverlay;
            g_CommandLine.physicsAssertReport = true;
        }
    }
    if (const char* t = Value(ini, "DEFAULT", "Trace")) g_CommandLine.trace = std::atoi(t) != 0;
    if (const char* t = Value(ini, "DEFAULT", "NewDebugger")) g_IniOptions.newDebugger = std::atoi(t) != 0;
    if (const char* t = Value(ini, "DEFAULT", "debugIP")) {
        std::string ip = t;
        std::size_t colon = ip.find(':');
        if (colon != std::string::npos) {
            // The port must be read before resize cuts it off. "host:6502" gives port 6502 and
            // leaves "host". A port also turns the new debugger on, even after NewDebugger=0,
            // since that key is read earlier.
            g_IniOptions.debugPort = std::atoi(ip.c_str() + colon + 1);
            ip.resize(colon);
            g_IniOptions.newDebugger = true;
        }
        g_IniOptions.debugIP = ip;
        MAIN_CONSOLE("debugIP=%s Port=%d\n", ip.c_str(),
                     g_IniOptions.debugPort >= 0 ? g_IniOptions.debugPort : g_GameHeader.debuggerPort);
    }
}
