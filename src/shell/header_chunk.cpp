// The header chunk (GEN8).
#include <cstring>

#include "loader_internal.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/foundation/console.h"
#include "zarnith/objects/instance.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/sprites/skeleton_instance.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/frame_timer.h"
#include "zarnith/shell/header_chunk.h"

// Shared by both readers: Header_ReadPass and GEN8_Load each fill part of it, and a field the
// chunk's version lacks mostly keeps its earlier value.
SGameHeader g_GameHeader;

namespace {

// Bytes the fixed part of the header needs for a version (the room order follows).
std::uint32_t FixedSize(int version) {
    // Each size is Header_RoomOrderPosition for the same version plus 4 for the room count, so the
    // two tables must change together.
    if (version < 8) return 48;
    if (version < 10) return 104;
    if (version < 11) return 108;
    if (version < 12) return 116;
    if (version < 13) return 124;
    if (version < 14) return 128;
    return 132;
}

// The null check comes first because a std::string must not be built from a null pointer.
std::string TextOr(const SWadView& v, std::uint32_t offset, const char* otherwise) {
    const char* t = v.Text(offset);
    return t ? std::string(t) : std::string(otherwise);
}

// Checks that the header of its version fits the chunk, room order (and game speed) included.
bool CheckSize(const SWadView& v, std::uint32_t body, std::uint32_t size, int version, bool major2) {
    std::uint32_t fixed = FixedSize(version);
    std::uint32_t at = Header_RoomOrderPosition(version);
    if (size >= fixed && size >= at + 4) {
        // The count is widened to 64 bits so that a huge value cannot wrap when multiplied by 4
        // and pass the test below.
        std::uint64_t count = v.U32(body + at);
        std::uint64_t end = at + 4 + count * 4;
        // Covers the 40 bytes GEN8_Load skips after the room order plus the 4-byte game speed.
        // Version 14 with 3 rooms needs 128 + 4 + 12 + 44 = 188 bytes.
        if (major2 && version >= 14) end += 44;
        if (end <= size) return true;
    }
    Load_Fail("Error on load\nHeader chunk of %u bytes is too short for bytecode version %d\n", size, version);
    return false;
}

// Callers must have version 8 or later: older headers are only guaranteed 48 bytes, and these
// words start at 60.
void ReadWindow(const SWadView& v, std::uint32_t body, SGameHeader& h) {
    h.windowWidth = v.I32(body + 60);
    h.windowHeight = v.I32(body + 64);
    h.flags = v.U32(body + 68);
    // Clearing the flag here makes the command-line choice hold whichever reader ran last.
    if (g_CommandLine.inAWindow) h.flags &= ~kHeaderFlagFullscreen;
}

std::uint32_t MajorVersionOf(const SWadView& v, std::uint32_t body, int version) {
    return version < 8 ? 0 : v.U32(body + 44);
}

}  // namespace

std::uint32_t Header_RoomOrderPosition(int version) {
    if (version < 8) return 44;
    if (version < 10) return 100;
    if (version < 11) return 104;
    if (version < 12) return 112;
    if (version < 13) return 120;
    if (version < 14) return 124;
    return 128;
}

void Header_Reset() { g_GameHeader = SGameHeader{}; }

// What both header readers check first: the chunk's size for its version and major version.
// Records where the chunk lies.
static bool Header_Begin(const SWadView& v, std::uint32_t body, std::uint32_t size, int* version, std::uint32_t* major) {
    // The version is the chunk's second byte, so two bytes must exist before anything else can be
    // checked.
    if (size < 2) {
        Load_Fail("Error on load\nHeader chunk of %u bytes is too short\n", size);
        return false;
    }
    *version = v.data[body + 1];
    // For versions below 8 the word at 44 is the room-order count, not the major version.
    *major = size >= 48 ? MajorVersionOf(v, body, *version) : 0;
    // The chunk's place is recorded only after this succeeds, so a rejected chunk leaves the
    // earlier one in g_GameHeader.
    if (!CheckSize(v, body, size, *version, *major >= 2)) return false;
    g_GameHeader.chunk = body;
    g_GameHeader.chunkSize = size;
    return true;
}

// The header's texts (file name, configuration, project and display names): an offset names a
// text inside the file, or 0 for none.
static bool Header_CheckTexts(const SWadView& v, std::uint32_t body, int version) {
    const std::uint32_t fields[] = {4, 8, 40, 100};
    for (std::uint32_t at : fields) {
        // Versions 8 and 9 keep the room count at 100, and older headers may end before it, so it
        // is no text offset there.
        if (at == 100 && version < 10) break;
        const std::uint32_t offset = v.U32(body + at);
        if (offset != 0 && offset >= v.size) {
            Load_Fail("Error on load\nHeader text at %u (offset %u) lies outside the file\n", at, offset);
            return false;
        }
    }
    return true;
}

// Both checks run before the first field is stored, so a failure leaves the header's values as
// they were. Reads the texts and version-dependent settings; the room order is left to GEN8_Load.
bool Header_ReadPass(std::uint32_t body, std::uint32_t size, const SWadView& v) {
    SGameHeader& h = g_GameHeader;
    int version = 0;
    std::uint32_t major = 0;
    if (!Header_Begin(v, body, size, &version, &major)) return false;
    if (!Header_CheckTexts(v, body, version)) return false;
    h.debugDisabled = v.data[body];
    h.bytecodeVersion = version;
    h.fileNameOffset = v.U32(body + 4);
    h.configName = TextOr(v, v.U32(body + 8), "Default");
    h.projectName = TextOr(v, v.U32(body + 40), "");
    h.gameId = v.I32(body + 20);
    if (version >= 10) {
        // With no display name text, the value already in the header stays.
        if (const char* t = v.Text(v.U32(body + 100))) h.displayName = t;
    }
    if (version >= 11) {
        h.version11Low = v.U32(body + 104);
        h.version11High = v.U32(body + 108);
    }
    if (version >= 12) {
        std::memcpy(&h.functionGroups, v.data + body + 112, 8);
    } else {
        // Older headers carry no mask, so every bit is set.
        h.functionGroups = ~std::uint64_t{0};
    }
    if (version >= 13) h.version13Value = v.U32(body + 120);
    if (version >= 14) h.debuggerPort = v.I32(body + 124);
    if (version >= 8) {
        ReadWindow(v, body, h);
        // The application surface starts at the window's size.
        h.applicationSurfaceWidth = h.windowWidth;
        h.applicationSurfaceHeight = h.windowHeight;
    }
    h.version15 = version >= 15;
    GameFolders_SetGameName(h.projectName.c_str());
    h.majorVersion = major;
    h.majorVersion2 = major >= 2;
    g_InstanceSettings.layerMode = h.majorVersion2;
    return true;
}

// Repeats the size check itself, so it does not rely on Header_ReadPass having run. It reads no
// texts, hence no text check, and hands the room, tile and speed values on to their own modules.
bool GEN8_Load(std::uint32_t body, std::uint32_t size, const SWadView& v) {
    SGameHeader& h = g_GameHeader;
    int version = 0;
    std::uint32_t major = 0;
    if (!Header_Begin(v, body, size, &version, &major)) return false;
    h.bytecodeVersion = version;
    h.gameId = v.I32(body + 20);
    std::memcpy(h.guid, v.data + body + 24, 16);
    h.lastInstanceId = v.I32(body + 12);
    h.lastTileId = v.I32(body + 16);
    if (version >= 8) {
        ReadWindow(v, body, h);
        // These five words fill offsets 72 to 91 and the next eight bytes end at 99, just before
        // version 8's room count at 100.
        for (int i = 0; i < 5; ++i) h.reserved[i] = v.U32(body + 72 + 4 * i);
        std::memcpy(&h.rollbackValue, v.data + body + 92, 8);
    }
    std::uint32_t at = Header_RoomOrderPosition(version);
    std::uint32_t count = v.U32(body + at);
    h.roomOrder.assign(count, 0);
    // Header_Begin has already verified that count entries fit in the chunk, so the loop needs no
    // bounds test.
    for (std::uint32_t i = 0; i < count; ++i) h.roomOrder[i] = v.I32(body + at + 4 + 4 * i);
    Room_SetDataFormatVersion(version);
    Room_LoadRoomOrder(h.roomOrder);
    Room_SetLastInstanceID(h.lastInstanceId);
    Room_SetLastTileID(h.lastTileId);
    // Must stay the same condition as in CheckSize, which reserves the trailing bytes only for
    // these headers.
    if (major >= 2 && version >= 14) {
        // With version 14 and 3 rooms the speed lies at 128 + 4 + 12 + 40 = 184 from the chunk's
        // start.
        std::uint32_t speedAt = body + at + 4 + 4 * count + 40;
        std::memcpy(&h.gameSpeed, v.data + speedAt, 4);
        g_FrameTimer.SetRate(h.gameSpeed);
        g_PhysicsSettings.gameSpeed = h.gameSpeed;
        g_SkeletonTiming.gameSpeed = h.gameSpeed;
    }
    return true;
}
