// Game options: the OPTN chunk (option bits, window colour, named constants) and "options.ini"
// beside the game file. Option_Init gives the start values at the beginning of every chunk pass;
// the command line was read earlier and survives it, "-noerrors" included (the chunk pass
// applies it again after Option_Init).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IniFile;
struct SWadView;

// Option bits in the newer OPTN layout.
enum eGameOption : int {
    eOption_Fullscreen = 0,
    eOption_Audio = 2,
    eOption_ShowCursor = 4,
    eOption_AltEnterFullscreen = 9,
    eOption_PauseWhenInactive = 15,
    eOption_AbortOnError = 21,
    eOption_Bit23 = 23,
    eOption_CollisionMargin = 27,
    eOption_SandboxOff = 28,
    eOption_CopyOnWrite = 29,
};

struct SGameOptions {
    std::uint32_t bits = (1u << eOption_ShowCursor) | (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12) |
                         (1u << 13) | (1u << 14) | (1u << 16) | (1u << 18) | (1u << eOption_CopyOnWrite);
    std::uint32_t value16 = 100;     // stored, not used
    std::uint32_t windowColour = 0xFFFFFF;
    std::uint32_t value36 = 0;       // stored, not used
    std::uint32_t value40 = 0;       // stored, not used
    std::uint32_t fileOffset52 = 0;  // stored, not used
    std::uint32_t value56 = 255;     // stored, not used
    std::vector<std::string> constantNames;
    std::vector<std::string> constantValues;
    int versionMajor = 0;  // "VersionMajor", "VersionMinor": shown by the debug overlay
    int versionMinor = 0;
    std::uint32_t drawColour = 0;  // "@@DrawColour"
    bool drawColourSet = false;

    bool Get(int bit) const { return (bits >> bit) & 1u; }
    void Set(int bit, bool on) { bits = on ? (bits | (1u << bit)) : (bits & ~(1u << bit)); }
};

// What "options.ini" sets besides the command-line settings it overwrites.
struct SIniOptions {
    bool orientation[4] = {};  // landscape, landscape flipped, portrait, portrait flipped
    int vertexBufferMethod = 0;
    int alternateSyncMethod = 0;
    bool newDebugger = false;
    std::string debugIP;
    int debugPort = -1;  // -1: the header's port
    std::string preGraphicsInitFile;  // the last section's library and argument
    std::string preGraphicsInitArg;
};

extern SGameOptions g_GameOptions;
extern SIniOptions g_IniOptions;

void Option_Init();
// body: file offset into the loaded file. False only for a newer layout whose version is not 2.
bool OPTN_Load(std::uint32_t body, std::uint32_t size, const SWadView& file);
void Options_ReadIni(IniFile* ini);
void Options_ReadIniWindows(IniFile* ini);

// The base-10/16/8 integer of "@@DrawColour".
std::uint32_t Options_ParseColour(const char* text);
