// The engine's side of a rollback session: the one record the rollback builtins and the session
// listener share, the listener itself (saving and loading states, re-simulating a frame, session
// events as script events), the step that replaces the game step while a rollback game exists,
// the player objects and the reset of the whole game. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "zarnith/foundation/random.h"
#include "zarnith/rollback/session.h"
#include "zarnith/rollback_game/engine_step.h"
#include "zarnith/rollback_game/player_prefs.h"

class QVObjectBase;

enum eRollbackMode : std::int32_t {
    eRollbackMode_SinglePlayer = 0,
    eRollbackMode_SyncTest = 1,
    eRollbackMode_Online = 2,  // refused
    eRollbackMode_None = 3,
};

struct SPlayerInfo {
    std::string name;
    std::string avatarUrl;
    std::int32_t avatarSprite = -1;  // sprite index, -1 none
    std::string status;              // "JOINED", "DISCONNECTED", "INTERRUPTED", "RESUMED"
    bool guest = false;
    std::string userId;
};

struct SRollbackGame {
    rollback::RollbackSession* session = nullptr;  // the running session, or none
    bool sessionCreated = false;     // a game was created or joined
    bool endRequested = false;       // the next step resets the whole game
    bool playerNumberKnown = false;  // the session named the local player
    bool running = false;            // the game started (event 1003); "rollback_game_running"
    std::int32_t playerCount = 0;
    std::map<std::int32_t, std::int32_t> playerInstances;  // player -> instance id, -1 until made
    std::map<std::int32_t, SPlayerInfo> playerInfo;
    std::int32_t localPlayer = -1;       // -1: none (spectating)
    std::int32_t inputFrameDelay = -1;   // negative: the session's default; kept by a reset
    std::int32_t extraLatency = 0;       // milliseconds; kept by a reset
    std::int32_t randomSeed = 0;         // applied at game start
    std::int32_t playerObject = -1;      // object of the player objects; kept by a reset
    std::string playerLayer;             // their layer, "Instances" when empty; kept by a reset
    std::int32_t mode = eRollbackMode_None;
    bool displayEvents = true;           // kept by a reset
    bool useRandomInput = true;          // kept by a reset
    bool useManualStart = false;         // kept by a reset
    bool usePlayerPrefs = false;
    SPrefsRecord localPrefs;
    std::map<std::int32_t, SPrefsRecord> prefsOfPlayers;
    std::uint64_t currentFrame = 0;      // "rollback_current_frame", stored in every state
    std::int64_t eventId = 0;            // "rollback_event_id"
    QVObjectBase* eventParam = nullptr;  // "rollback_event_param" (rooted while held), or null
    SRandomState simulationRandom{};     // the generator as the simulation left it
    std::int64_t waitUntil = 0;          // microseconds; no frame is simulated before it
};
extern SRollbackGame g_RollbackGame;

// The listener handed to every session the builtins create.
rollback::SessionListener* Rollback_Listener();
// The step override.
void Rollback_StepFrame(SStepContext* context);
// One simulated frame through the session; true when a frame was completed.
bool Rollback_AdvanceFrame();
// One managed player object per entry of playerInstances in the current room.
void Rollback_CreatePlayerObjects();
// Ends the game and forgets everything but the settings a reset keeps.
void Rollback_Reset();
// Handles one session event (the listener's OnEvent).
void Rollback_OnEvent(const rollback::RollbackEvent& event);
bool Rollback_IsReadyToStart();

void Rollback_AddPlayerInfo(std::int32_t player, bool guest);
QVObjectBase* Rollback_GetPlayerInfo(std::int32_t player);
// A new empty plain struct.
QVObjectBase* Rollback_NewStruct();
// Replaces the event parameter (rooting the new one).
void Rollback_SetEventParam(QVObjectBase* param);

// The "Multiplayer.." builtins and the six read-only variables.
void RollbackFunctions_Register();
void RollbackVariables_Register();
