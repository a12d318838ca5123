// The header chunk (GEN8): game identity, bytecode version, window size and flags, debugger
// port, room order and game speed. The header pass reads it before the window exists and
// GEN8_Load reads it again in the chunk pass. Fields whose position depends on the bytecode
// version are read only by files of that version; the rest keep their start values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SWadView;

constexpr std::uint32_t kHeaderFlagFullscreen = 0x1;
constexpr std::uint32_t kHeaderFlagRoamingSaveArea = 0x2000;
constexpr std::uint32_t kHeaderFlagBuiltInSplash = 0x10000;

struct SGameHeader {
    std::uint32_t chunk = 0;  // file offset of the body, 0 before the header was seen
    std::uint32_t chunkSize = 0;
    std::uint8_t debugDisabled = 0;   // non-zero: no debug server
    int bytecodeVersion = 0;
    std::uint32_t fileNameOffset = 0;  // shown by the debug overlay
    std::string configName = "Default";
    std::string projectName;
    std::string displayName = "Made with Zarnith";
    std::int32_t lastInstanceId = 0;
    std::int32_t lastTileId = 0;
    std::int32_t gameId = 0;
    std::uint8_t guid[16] = {};
    std::uint32_t majorVersion = 0;
    bool majorVersion2 = false;  // major version 2 or more
    bool version15 = false;      // bytecode version 15 or later
    int windowWidth = 800;
    int windowHeight = 480;
    int applicationSurfaceWidth = 800;
    int applicationSurfaceHeight = 480;
    std::uint32_t flags = 2;
    std::uint32_t reserved[5] = {};
    std::uint64_t rollbackValue = 0;  // handed to the rollback layer with each new session
    std::uint32_t version11Low = 0, version11High = 0;
    std::uint64_t functionGroups = ~std::uint64_t{0};  // bit 2 gamepads, bit 57 collision pairs
    std::uint32_t version13Value = 0;
    int debuggerPort = 6502;
    std::vector<std::int32_t> roomOrder;
    float gameSpeed = 0.0f;  // frames per second of the game frame timer; 0 when absent
};

extern SGameHeader g_GameHeader;

// Header pass fields (body is a file offset into the loaded file). False with an error reported
// when the chunk is too short for what its version stores.
bool Header_ReadPass(std::uint32_t body, std::uint32_t size, const SWadView& file);
// The chunk-pass reader.
bool GEN8_Load(std::uint32_t body, std::uint32_t size, const SWadView& file);
// Start values of every header field (each launch begins from them).
void Header_Reset();
// Byte position of the room-order count for a bytecode version.
std::uint32_t Header_RoomOrderPosition(int bytecodeVersion);
