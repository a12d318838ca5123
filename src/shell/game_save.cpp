#include "zarnith/shell/game_save.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/files/load_save.h"
#include "zarnith/files/saved_reader.h"
#include "zarnith/foundation/debug_messages.h"
#include "zarnith/foundation/console.h"
#include "zarnith/input/virtual_keys.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/views.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"
#include "zarnith/vm/variable_access.h"

SSavedGameQueue g_SavedGameQueue;

namespace {

constexpr int kSaveBufferSize = 0x20000;

// The header fields as read, applied only once the whole saved game has been read.
struct SSavedHeader {
    std::int32_t gameId = 0, room = -1, newRoomCode = -1, transitionKind = 0, score = 0, lives = 0;
    bool showScore = false, showScoreSet = false, showLives = false, showHealth = false, drawEventEnabled = true;
    std::string captionScore, captionLives, captionHealth;
    double health = 0;
    std::int32_t cursorSprite = -1, drawCounter = 0;
};

// The live copies read from a saved game, owned here until they replace the running ones.
struct SStagedRooms {
    std::int32_t lastInstanceId = 0, lastTileId = 0;
    std::vector<CRoom*> rooms;  // one per slot, null for an empty one
    SStagedRooms() = default;
    SStagedRooms(const SStagedRooms&) = delete;
    SStagedRooms& operator=(const SStagedRooms&) = delete;
    ~SStagedRooms() {
        // Never part of the game: their instances leave without events.
        for (CRoom* room : rooms) {
            if (!room) continue;
            room->DeleteActiveInstances();
            room->DeleteDeactivatedInstances();
            delete room;
        }
    }
};

// Deletes the buffer a file load made, however the load ends.
struct SOwnedBuffer {
    int index;
    ~SOwnedBuffer() {
        if (index >= 0) BufferManager_Delete(index);
    }
};

void TellDebugger(const char* text) { Debug_AddMessage(eDebugMessage_Game, "%s", text); }

// A saved game must name a room to stand in: one the game has, and that the saved game holds.
// Loading into no room would leave a game in which nothing steps.
bool RefuseRoom(std::int32_t room) {
    MAIN_CONSOLE("WARNING: Game load failed, the saved current room %d names no room\n", room);
    return false;
}

// False when a variable holds a value a saved game cannot hold; what was written is then of no use.
bool WriteSavedGame(IBuffer* b) {
    Game_WriteHeader(b);
    if (!Variable_Global_Serialise(b)) return false;
    g_CM.Serialise(b);
    const std::int32_t slots = std::max<std::int32_t>(0, Room_CopyCount());
    Saved_WriteI32(b, slots);
    Saved_WriteI32(b, Room_LastInstanceID());
    Saved_WriteI32(b, Room_LastTileID());
    for (std::int32_t i = 0; i < slots; ++i) {
        CRoom* room = Room_GetCopy(i);
        Saved_WriteFlag(b, room != nullptr);
        if (room && !room->Serialise(b)) return false;
    }
    IO_SaveVirtualKeys(b);
    return true;
}

void RefuseSave(const char* what) {
    MAIN_CONSOLE("WARNING: Game save failed, %s holds a value a saved game cannot hold\n", what);
}

// A header flag goes through the boolean conversion of a whole number: -3 is false, 5 true.
bool HeaderFlag(CSavedReader& r) {
    RValue word;
    RValue_SetRaw(word, eRValueKind_int32, 0);
    word.v32 = r.I32();
    return RValue_ToBool(&word);
}

// The header block into h; ApplyHeader makes it the run state once the whole saved game was read.
bool Game_ReadHeader(IBuffer* b, SSavedHeader* h) {
    CSavedReader r(b, "saved game");
    g_SavedGameQueue.loadedVersion = r.I32();
    if (!r.Ok() || g_SavedGameQueue.loadedVersion != kSavedGameVersion) return false;
    h->gameId = r.I32();
    h->room = r.I32();
    h->newRoomCode = r.I32();
    h->transitionKind = r.I32();
    h->score = r.I32();
    h->showScore = HeaderFlag(r);
    h->showScoreSet = HeaderFlag(r);
    h->captionScore = r.Text();
    h->lives = r.I32();
    h->showLives = HeaderFlag(r);
    h->captionLives = r.Text();
    h->health = r.F64();
    h->showHealth = HeaderFlag(r);
    h->captionHealth = r.Text();
    h->cursorSprite = r.I32();
    h->drawCounter = r.I32();
    h->drawEventEnabled = HeaderFlag(r);
    if (!r.Ok()) MAIN_CONSOLE("WARNING: Game load failed, %s\n", r.Error().c_str());
    if (r.Ok() && !Room_Exists(h->room)) return RefuseRoom(h->room);
    return r.Ok();
}

void ApplyHeader(const SSavedHeader& h) {
    g_GameHeader.gameId = h.gameId;
    g_RunState.currentRoom = h.room;
    g_RunState.newRoomCode = h.newRoomCode;
    g_RunState.transitionKind = h.transitionKind;
    g_RunState.score = h.score;
    g_RunState.showScore = h.showScore;
    g_RunState.showScoreSet = h.showScoreSet;
    g_RunState.captionScore = h.captionScore;
    g_RunState.lives = h.lives;
    g_RunState.showLives = h.showLives;
    g_RunState.captionLives = h.captionLives;
    g_RunState.health = h.health;
    g_RunState.showHealth = h.showHealth;
    g_RunState.captionHealth = h.captionHealth;
    g_RunState.cursorSprite = h.cursorSprite;
    g_RunState.drawCounter = h.drawCounter;
    g_RunState.drawEventEnabled = h.drawEventEnabled;
}

// The room section into rooms of their own: nothing of the running game changes.
bool Game_ReadRooms(IBuffer* b, SStagedRooms* staged) {
    CSavedReader r(b, "saved game");
    const std::int32_t slots = r.Count("room slots", 4);
    staged->lastInstanceId = r.I32();
    staged->lastTileId = r.I32();
    for (std::int32_t i = 0; i < slots && r.Ok(); ++i) {
        staged->rooms.push_back(nullptr);
        if (!r.Flag()) continue;
        staged->rooms.back() = new CRoom;
        std::string error;
        if (!staged->rooms.back()->DeSerialise(b, false, error)) r.Fail("room " + std::to_string(i) + ": " + error);
    }
    if (!r.Ok()) MAIN_CONSOLE("WARNING: Game load failed, %s\n", r.Error().c_str());
    return r.Ok();
}

// The staged copies replace the running ones; the current one rejoins the world.
void CommitRooms(SStagedRooms* staged) {
    if (Run_Room) {
        Run_Room->DeleteActiveInstances();
        Run_Room->DeleteDeactivatedInstances();
    }
    Object_ClearAllInstanceLists();
    g_InstanceIdMap.DeleteAllInstances();
    Room_SetLastInstanceID(staged->lastInstanceId);
    Room_SetLastTileID(staged->lastTileId);
    Room_SetCurrent(nullptr);
    const auto slots = static_cast<std::int32_t>(staged->rooms.size());
    Room_SetCopyCount(slots);
    for (std::int32_t i = 0; i < slots; ++i) {
        if (CRoom* old = Room_GetCopy(i); old && g_InstanceSettings.layerMode)
            for (CView& v : old->m_views) v.cameraId = -1;
        Room_SetCopy(i, staged->rooms[static_cast<std::size_t>(i)]);
        staged->rooms[static_cast<std::size_t>(i)] = nullptr;
    }
    CRoom* current = Room_GetCopy(g_RunState.currentRoom);
    Room_SetCurrent(current);
    Room_ResizeApplicationSurface();
    if (current) {
        current->JoinLoadedInstances();
        for (CInstance* i = current->m_pActiveFirst; i; i = i->m_pNext) Collision_AddInstance(i);
    }
    Collision_RebuildTree(true);
}

// Reads every block, then applies them all: a block that is refused changes nothing.
bool LoadSavedGame(IBuffer* b) {
    SSavedHeader header;
    if (!Game_ReadHeader(b, &header)) return false;
    SSavedGlobals globals;
    if (!Variable_Global_Read(b, &globals)) return false;
    const std::int64_t cameras = b->Position();
    {
        CCameraManager check;
        if (!check.DeSerialise(b)) {
            MAIN_CONSOLE("WARNING: Game load failed, the saved camera section is damaged\n");
            return false;
        }
    }
    SStagedRooms rooms;
    if (!Game_ReadRooms(b, &rooms)) return false;
    if (static_cast<std::size_t>(header.room) >= rooms.rooms.size() || !rooms.rooms[static_cast<std::size_t>(header.room)])
        return RefuseRoom(header.room);
    // Virtual keys come last: they are read whole before they replace the table.
    if (!IO_LoadVirtualKeys(b)) {
        MAIN_CONSOLE("WARNING: Game load failed, the saved virtual keys are damaged\n");
        return false;
    }
    const std::int64_t end = b->Position();
    ApplyHeader(header);
    Variable_Global_Apply(globals);
    b->Seek(buffer_seek_start, cameras);
    g_CM.DeSerialise(b);
    b->Seek(buffer_seek_start, end);
    CommitRooms(&rooms);
    return true;
}

}  // namespace

void Game_WriteHeader(IBuffer* b) {
    Saved_WriteI32(b, kSavedGameVersion);
    Saved_WriteI32(b, g_GameHeader.gameId);
    Saved_WriteI32(b, g_RunState.currentRoom);
    Saved_WriteI32(b, g_RunState.newRoomCode);
    Saved_WriteI32(b, g_RunState.transitionKind);
    Saved_WriteI32(b, g_RunState.score);
    Saved_WriteFlag(b, g_RunState.showScore);
    Saved_WriteFlag(b, g_RunState.showScoreSet);
    b->WriteString(g_RunState.captionScore.c_str());
    Saved_WriteI32(b, g_RunState.lives);
    Saved_WriteFlag(b, g_RunState.showLives);
    b->WriteString(g_RunState.captionLives.c_str());
    Saved_WriteF64(b, g_RunState.health);
    Saved_WriteFlag(b, g_RunState.showHealth);
    b->WriteString(g_RunState.captionHealth.c_str());
    Saved_WriteI32(b, g_RunState.cursorSprite);
    Saved_WriteI32(b, g_RunState.drawCounter);
    Saved_WriteFlag(b, g_RunState.drawEventEnabled);
}

void Game_Save(const char* name) {
    const int index = BufferManager_Create(kSaveBufferSize, buffer_grow, 1);
    IBuffer* b = BufferManager_Get(index);
    if (!b) return;
    SOwnedBuffer owned{index};
    // The player's previous file stays when this one could not be loaded back.
    if (!WriteSavedGame(b)) {
        RefuseSave(name ? name : "(null)");
        return;
    }
    TellDebugger("Save game");
    if (!name || !LoadSave_WriteSaveFile(name, b->Data(), b->Position()))
        MAIN_CONSOLE("WARNING: Game save failed, %s could not be written\n", name ? name : "(null)");
}

bool Game_SaveBuffer(int index) {
    IBuffer* b = BufferManager_Get(index);
    if (!b) return false;
    const std::int64_t start = b->Position();
    if (!WriteSavedGame(b)) {
        // The game reads its buffer from where it was, as if nothing had been written.
        b->Seek(buffer_seek_start, start);
        const std::string what = "buffer " + std::to_string(index);
        RefuseSave(what.c_str());
        return true;
    }
    TellDebugger("Save game");
    return true;
}

void Game_QueueLoad(const char* name) {
    if (!name) {
        MAIN_CONSOLE("WARNING: Game load failed, null filename passed\n");
        return;
    }
    char path[1024] = "";
    if (LoadSave_SaveFileExists(name))
        LoadSave_GetSavePath(path, sizeof path, name);
    else if (LoadSave_BundleFileExists(name))
        LoadSave_GetBundlePath(path, sizeof path, name);
    std::int32_t size = 0;
    void* data = path[0] ? LoadSave_ReadFile(path, &size) : nullptr;
    if (!data) {
        MAIN_CONSOLE("WARNING: Game load failed, %s not found\n", path);
        return;
    }
    const int index = BufferManager_CreateFromData(data, size, true, buffer_grow, 1);
    if (index < 0) {
        MemoryManager::Free(data);
        MAIN_CONSOLE("WARNING: No buffer available for %d\n", index);
        return;
    }
    if (g_SavedGameQueue.index >= 0) {
        MAIN_CONSOLE("WARNING: Load game being ignored due to load game already queued\n");
        BufferManager_Delete(index);
        return;
    }
    g_SavedGameQueue.index = index;
    g_SavedGameQueue.owned = true;
    TellDebugger("Load game");
}

bool Game_QueueLoadBuffer(int index) {
    if (g_SavedGameQueue.index >= 0) {
        MAIN_CONSOLE("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (!BufferManager_Get(index)) {
        MAIN_CONSOLE("WARNING: No buffer available for %d\n", index);
        return false;
    }
    g_SavedGameQueue.index = index;
    g_SavedGameQueue.owned = false;
    TellDebugger("Load game");
    return true;
}

bool Game_ApplyQueuedLoad() {
    const int index = g_SavedGameQueue.index;
    if (index < 0) return false;
    SOwnedBuffer owned{g_SavedGameQueue.owned ? index : -1};
    g_SavedGameQueue.index = -1;
    g_SavedGameQueue.owned = false;
    // The game may have deleted its buffer since it queued it.
    IBuffer* b = BufferManager_Get(index);
    if (!b) {
        MAIN_CONSOLE("WARNING: No buffer available for %d\n", index);
        return false;
    }
    if (b->Position() != 0) b->Seek(buffer_seek_start, 0);
    return LoadSavedGame(b);
}

ZARNITH_ROUTINE(F_GameSave) {
    Game_Save(ArgText(argc, args, 0));
}

ZARNITH_ROUTINE(F_GameLoad) {
    Game_QueueLoad(ArgText(argc, args, 0));
}

ZARNITH_ROUTINE(F_GameSaveBuffer) {
    Game_SaveBuffer(ArgInt(argc, args, 0, -1));
}

ZARNITH_ROUTINE(F_GameLoadBuffer) {
    Game_QueueLoadBuffer(ArgInt(argc, args, 0, -1));
}
