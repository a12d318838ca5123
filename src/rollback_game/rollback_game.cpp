/*
 * Runs a rollback multiplayer game on top of a RollbackSession, with g_RollbackGame as the state
 * that everything here shares. Rollback_StepFrame drives one step: it idles the session, submits
 * the local input and lets Rollback_AdvanceFrame simulate a frame with the inputs the session
 * returns. The session calls back through the listener to save, load and advance frames, and to
 * report events to Rollback_OnEvent. Most events update the shared state and then raise an Other
 * event for the game, with a struct of details as its parameter. An event that ends the game only
 * sets endRequested, and the next step does the reset.
 */
#include "zarnith/rollback_game/rollback_game.h"

#include <cstring>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/library/math_builtins.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_commands.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/objects/rollback_gate.h"
#include "zarnith/objects/collision.h"
#include "zarnith/rollback_game/game_state.h"
#include "zarnith/rollback_game/input_definitions.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/object.h"
#include "zarnith/value/plain_struct.h"
#include "zarnith/value/property.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/variable_access.h"

using namespace rollback;

// Owns the session: Rollback_Reset closes and deletes it. A null session means there is nothing to
// step, and Rollback_StepFrame and Rollback_AdvanceFrame both check for that.
SRollbackGame g_RollbackGame;

namespace {

// Reasons handed to the lock scopes in Rollback_StepFrame: this one covers the update that runs
// while the game is not running, the next one covers the draw.
constexpr const char* kBeforeStart = "Managed object can't be changed before the game has started";
constexpr const char* kDuringDraw = "Managed object can't be changed during the draw event";

// Lines for the on-screen event display, which shows nothing in this system.
void ShowEvent(const char*) {}

class CZNSessionListener final : public SessionListener {
public:
    // On success both buffers come from new[] and pass to the caller, which gives them back
    // through FreeBuffer. On failure the function returns before any output is written.
    bool SaveGameState(std::uint8_t** state, std::int32_t* length, std::uint8_t** ids,
                       std::int32_t* idsLength) override {
        SRandomState random{};
        Random_GetState(&random);
        SGameStateBlob blob;
        // The previous inputs are part of the state, next to the frame number and the random
        // state, and LoadGameState hands the same vector to GameState_Load.
        const std::vector<std::uint8_t>& inputs = g_RollbackInputs.previous;
        if (!GameState_Save(g_RollbackGame.currentFrame, inputs.data(), static_cast<std::int32_t>(inputs.size()),
                            random, &blob))
            return false;
        if (g_RollbackGame.session) {
            g_RollbackGame.session->stats.savedStateSize = blob.instanceBytes;
            g_RollbackGame.session->stats.savedStateInstances = blob.instanceCount;
        }
        *state = new std::uint8_t[blob.bytes.size()];
        std::memcpy(*state, blob.bytes.data(), blob.bytes.size());
        *length = static_cast<std::int32_t>(blob.bytes.size());
        // The id length is in bytes, not ids: three ids give 12. With no ids a one-byte buffer is
        // still allocated, so the caller gets a pointer it can free, while the reported length
        // stays 0.
        const std::size_t idBytes = blob.ids.size() * sizeof(std::int32_t);
        *ids = new std::uint8_t[idBytes ? idBytes : 1];
        if (idBytes) std::memcpy(*ids, blob.ids.data(), idBytes);
        *idsLength = static_cast<std::int32_t>(idBytes);
        return true;
    }
    bool LoadGameState(const std::uint8_t* state, std::int32_t length, const std::uint8_t* ids,
                       std::int32_t idsLength) override {
        // The id list is handed over as bytes: copied so that it is read aligned.
        std::vector<std::int32_t> list(idsLength > 0 ? static_cast<std::size_t>(idsLength) / sizeof(std::int32_t) : 0);
        // The list holds whole ids only: 10 bytes make 2 ids, so 8 bytes are copied and the last 2
        // are ignored. A zero or negative length gives an empty list and no copy.
        if (!list.empty()) std::memcpy(list.data(), ids, list.size() * sizeof(std::int32_t));
        std::vector<std::uint8_t>& inputs = g_RollbackInputs.previous;
        std::uint64_t frame = 0;
        SRandomState random{};
        if (!GameState_Load(state, length, list.data(), static_cast<std::int32_t>(list.size() * sizeof(std::int32_t)),
                            inputs.data(), static_cast<std::int32_t>(inputs.size()), &frame, &random))
            return false;
        // Frame and random state were read into locals and take effect only here, after a
        // successful load. The global frame and the runner's frame must change together, or the
        // next update would run under the wrong number.
        g_RollbackGame.currentFrame = frame;
        Run_SetRollbackFrame(static_cast<std::int64_t>(frame));
        Random_SetState(&random);
        return true;
    }
    void LogGameState(const char*, const std::uint8_t* state, std::int32_t length) override {
        // The file name is not used: everything goes to the main console.
        MAIN_CONSOLE("--------------------------\n");
        GameState_LogSummary(state, length, static_cast<std::int32_t>(g_RollbackInputs.previous.size()));
        MAIN_CONSOLE("\n");
        for (std::int32_t i = 0; i < length; ++i) {
            MAIN_CONSOLE("%02x ", state[i]);
            // Breaks the dump after every 32 bytes: i = 31 gives 32 % 32 == 0, so the first row
            // holds bytes 0 to 31.
            if ((i + 1) % 32 == 0) MAIN_CONSOLE("\n");
        }
        MAIN_CONSOLE("\n--------------------------\n");
    }
    void CompareGameStates(const std::uint8_t* a, std::int32_t aLength, const std::uint8_t* b,
                           std::int32_t bLength) override {
        GameState_LogDiff(a, aLength, b, bLength);
    }
    // Must stay delete[], to match the new[] in SaveGameState.
    void FreeBuffer(std::uint8_t* buffer) override { delete[] buffer; }
    void AdvanceFrame() override { Rollback_AdvanceFrame(); }
    void OnEvent(const RollbackEvent& event) override { Rollback_OnEvent(event); }
    bool IsReadyToStart() override { return Rollback_IsReadyToStart(); }
};

CZNSessionListener g_listener;

// Swaps the outside generator for the simulation's and locks the seed.
struct SSimulationRandom {
    SRandomState outside{};
    // Enter and Leave must alternate. A second Enter without a Leave would overwrite the outside
    // state with the simulation's, and the outside sequence would be lost.
    void Enter() {
        Random_GetState(&outside);
        Random_SetState(&g_RollbackGame.simulationRandom);
        g_MathState.seedLocked = true;
    }
    // The simulation's state is stored before the outside one is put back. In the other order the
    // outside state would be saved as the simulation's, and the simulation would no longer
    // continue its own sequence.
    void Leave() {
        g_MathState.seedLocked = false;
        Random_GetState(&g_RollbackGame.simulationRandom);
        Random_SetState(&outside);
    }
};

// The id and parameter are set before the event runs, so handlers can read them. They stay set
// afterwards, until the next event or a reset replaces them.
void PerformRollbackEvent(std::int32_t subtype, std::int64_t id, QVObjectBase* param) {
    g_RollbackGame.eventId = id;
    Rollback_SetEventParam(param);
    Instance_PerformEventAll(eEvent_Other, subtype);
}

// Releases its value after the assignment, so callers pass a fresh RValue and do not release it
// themselves.
void SetVariable(CInstance* instance, const char* name, RValue value) {
    Variable_SetValue(instance, Variable_FindOrAdd(name), ARRAY_INDEX_NONE, &value);
    RValue_MakeUndefined(&value);
}

RValue Text(const std::string& text) {
    RValue v = RValue_Undefined();
    RValue_SetString(&v, text.c_str());
    return v;
}

// Builds a number first and then changes only the kind, so the payload is 1 or 0 under the bool
// kind.
RValue Bool(bool b) {
    RValue v = RValue_Number(b ? 1 : 0);
    v.kind = eRValueKind_bool;
    return v;
}

void GameStart() {
    SRollbackGame& g = g_RollbackGame;
    // An id of -1 marks a player who has no instance yet; Rollback_CreatePlayerObjects fills it
    // in. A sync test has no remote players to connect, so the loop below adds every slot: with
    // playerCount 2, players 0 and 1.
    g.playerInstances[g.localPlayer] = -1;
    if (g.mode == eRollbackMode_SyncTest)
        for (std::int32_t i = 0; i < g.playerCount; ++i) g.playerInstances[i] = -1;
    g.running = true;
    Input_SetPlayerCount(g.playerCount);
    g.currentFrame = 0;
    Run_SetRollbackFrame(0);
    // Seeding comes before the player objects are created, so random numbers drawn in their Create
    // events already belong to the seeded sequence.
    Random_SetSeed(static_cast<std::uint32_t>(g.randomSeed));
    GameState_CheckManagedReferences();
    Rollback_CreatePlayerObjects();
    // Managed instances go back to image 0, so animation that ran before the start does not carry
    // over into frame 0.
    if (CRoom* room = Run_Room)
        for (CInstance* i = room->m_pActiveFirst; i; i = i->m_pNext)
            if ((i->m_Instflags & eInstanceFlag_Managed) && !(i->m_Instflags & kInstanceFlags_Gone))
                i->i_imageindex = 0;
    QVObjectBase* param = Rollback_NewStruct();
    param->AddReal("num_players", g.playerCount, 0);
    param->AddReal("player_id", g.localPlayer, 0);
    // True only here; the same event raised after a room change in Rollback_AdvanceFrame passes
    // false, so handlers can tell the two apart.
    param->AddBool("first_start", true, 0);
    PerformRollbackEvent(77, 0, param);
}

}  // namespace

SessionListener* Rollback_Listener() { return &g_listener; }

QVObjectBase* Rollback_NewStruct() {
    return Object_NewPlainStruct();
}

// Keeps just the current parameter in the object container: the old one is taken out before the
// new one goes in, and null only clears. Passing the same object again changes nothing.
void Rollback_SetEventParam(QVObjectBase* param) {
    if (g_RollbackGame.eventParam == param) return;
    if (g_RollbackGame.eventParam) ObjectContainer_Remove(g_RollbackGame.eventParam);
    g_RollbackGame.eventParam = param;
    if (param) ObjectContainer_Add(param);
}

void Rollback_StepFrame(SStepContext* context) {
    SRollbackGame& g = g_RollbackGame;
    // The reset waits for the start of a step because the request comes from an event the session
    // itself is delivering. Deleting the session there would destroy it while its own code is
    // still running.
    if (g.endRequested) {
        MAIN_CONSOLE("Resetting the game state\n");
        Rollback_Reset();
        return;
    }
    if (!g.session) return;
    SSimulationRandom random;
    // Each path that returns after this point must call Leave first, or the seed would stay locked
    // and code outside the simulation would draw from the simulation's generator.
    random.Enter();
    Run_StepPrologue();
    // Events delivered here can change running, waitUntil and localPlayer, so the step reads those
    // only afterwards.
    RollbackSession_Idle(g.session);
    if (g.waitUntil > 0) {
        // Until the deadline set by a time sync event, a step only idles the session and collects.
        // There is no input, simulation or draw, which lets the other players catch up.
        if (Timing_GetMicroseconds() < g.waitUntil) {
            Run_StepCollect();
            random.Leave();
            return;
        }
        g.waitUntil = 0;
    }
    Run_StepInput();
    if (g.running) {
        // With no local player there is no input to submit, so the frame advances directly on what
        // the session provides.
        if (g.localPlayer == -1) {
            Rollback_AdvanceFrame();
        } else {
            const std::vector<std::uint8_t>& local = Input_PackLocal();
            // If the session refuses the input, no frame is simulated in this step, but drawing
            // and collection still go on.
            if (g.session && RollbackSession_SubmitLocalInput(g.session, g.localPlayer, local.data(),
                                                             static_cast<std::int32_t>(local.size())) == kOk)
                Rollback_AdvanceFrame();
        }
    } else {
        const CRollbackLockScope lock(kBeforeStart);
        Run_RollbackUpdate(context);
    }
    // Drawing runs on the outside generator. If a draw event takes five random numbers, the
    // simulation's sequence does not move, so drawing cannot make players' games differ.
    random.Leave();
    {
        const CRollbackLockScope lock(kDuringDraw);
        Run_StepDraw();
    }
    random.Enter();
    Run_StepCollect();
    random.Leave();
}

// Called by Rollback_StepFrame for a new frame and by the listener when the session wants a frame
// run. A true result means the frame was completed, counted and passed to
// RollbackSession_EndFrame; each false return skips that last call.
bool Rollback_AdvanceFrame() {
    SRollbackGame& g = g_RollbackGame;
    if (!g.session) return false;
    std::int32_t disconnectFlags = 0;
    std::vector<std::uint8_t>& current = g_RollbackInputs.current;
    // Without inputs for the frame nothing is simulated, and the frame counter stays where it is.
    if (RollbackSession_GetFrameInputs(g.session, current.data(), static_cast<std::int32_t>(current.size()),
                                       &disconnectFlags) != kOk)
        return false;
    Input_ApplyFrame();
    Run_RollbackUpdate(Run_GetStepContext());
    // The game was ended during the update, so the frame is left uncounted and the next step
    // resets.
    if (g.endRequested) return false;
    // A code of -1 means no room change is pending. A change goes ahead only if the session can
    // sync on this frame. Otherwise the request is dropped and the counter stays put: at frame
    // 120, 120 is run again, and its update can ask for the room once more.
    if (Run_GetNewRoomCode() != -1) {
        if (RollbackSession_SyncOnFrame(g.session, true) != kOk) {
            MAIN_CONSOLE("Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                         static_cast<long>(g.currentFrame), Run_GetNewRoomCode());
            Run_CancelNewRoom();
            return false;
        }
        MAIN_CONSOLE("Success sync_on_frame: %ld, change room to %d.\n", static_cast<long>(g.currentFrame),
                     Run_GetNewRoomCode());
    }
    // Counted only after the update: the update for frame 41 runs as 41, and the counter then
    // moves to 42.
    ++g.currentFrame;
    Run_SetRollbackFrame(static_cast<std::int64_t>(g.currentFrame));
    Run_SetConfirmedFrame(RollbackSession_GetConfirmedFrame(g.session));
    if (Run_GetNewRoomCode() != -1) {
        if (Run_ApplyNewRoomHook()) return false;
        // The new room needs its own player objects, so they are created again and their new ids
        // replace the old ones in playerInstances.
        GameState_CheckManagedReferences();
        Rollback_CreatePlayerObjects();
        QVObjectBase* param = Rollback_NewStruct();
        param->AddReal("num_players", g.playerCount, 0);
        param->AddReal("player_id", g.localPlayer, 0);
        param->AddBool("first_start", false, 0);
        PerformRollbackEvent(77, 0, param);
    }
    RollbackSession_EndFrame(g.session);
    return true;
}

void Rollback_CreatePlayerObjects() {
    SRollbackGame& g = g_RollbackGame;
    MAIN_CONSOLE("Creating %d player objects in room.\n", static_cast<int>(g.playerInstances.size()));
    // No player object was defined, which is allowed: the game creates its own, and the ids in
    // playerInstances are left as they were.
    if (g.playerObject == -1) {
        MAIN_CONSOLE("If player objects are created manually, make sure they are managed or multiplayer may not "
                     "work correctly.\n");
        return;
    }
    if (!Object_Exists(g.playerObject)) {
        MAIN_CONSOLE("Could not find the provided player object: %d.\n", g.playerObject);
        return;
    }
    CRoom* room = Run_Room;
    // An empty playerLayer falls back to the layer named "Instances". A missing room gives a null
    // layer and ends in the same error as a missing layer.
    CLayer* layer = room ? CLayerManager::GetLayerFromName(room, g.playerLayer.empty() ? "Instances"
                                                                                       : g.playerLayer.c_str())
                         : nullptr;
    if (!layer) {
        Error_Raise("Could not get the layer to create players. You should pass layer name to the "
                    "rollback_define_player function or create Instances layer.");
        return;
    }
    // The binding is a reference, so assigning id writes into playerInstances. If creation fails,
    // that player's entry keeps its old value and the loop moves on.
    for (auto& [player, id] : g.playerInstances) {
        CInstance* instance = room->CreateInstanceOnLayer(0, 0, layer, g.playerObject);
        if (!instance) continue;
        if (!(instance->m_Instflags & eInstanceFlag_Managed))
            Error_Raise("Player objects must be managed when running multiplayer games.");
        id = instance->i_id;
        auto info = g.playerInfo.find(player);
        std::string name;
        if (info != g.playerInfo.end()) {
            name = info->second.name;
        } else if (g.playerCount == 1 || g.mode == eRollbackMode_SyncTest) {
            // Without player info, only a single-player game or a sync test can supply a name:
            // player 0 becomes "local player 0".
            name = "local player " + std::to_string(player);
        } else {
            Error_Raise("Failed to get user info for player_id %d.", player);
        }
        // All player variables are set before the PreCreate and Create events below, so those
        // events can already read them.
        SetVariable(instance, "player_name", Text(name));
        SetVariable(instance, "player_id", RValue_Number(player));
        SetVariable(instance, "player_local", Bool(player == g.localPlayer));
        const bool known = info != g.playerInfo.end();
        SetVariable(instance, "player_avatar_url", Text(known ? info->second.avatarUrl : ""));
        SetVariable(instance, "player_avatar_sprite", RValue_Number(known ? info->second.avatarSprite : 0));
        SetVariable(instance, "player_type", Text(known && info->second.guest ? "Guest" : "User"));
        SetVariable(instance, "player_user_id", Text(known ? info->second.userId : ""));
        RValue prefs = RValue_Undefined();
        auto record = g.prefsOfPlayers.find(player);
        // Players who sent no preferences get undefined in player_prefs.
        if (record != g.prefsOfPlayers.end()) Rollback_DecodeRemotePrefs(record->second, &prefs);
        SetVariable(instance, "player_prefs", prefs);
        Instance_PerformEvent(instance, instance, eEvent_PreCreate, 0);
        Instance_PerformEvent(instance, instance, eEvent_Create, 0);
        instance->m_Instflags |= eInstanceFlag_Created;
    }
}

// Returns the game to its state before a session. The player object, its layer, the input delay
// and the extra latency are not touched, so those settings carry over to the next session.
void Rollback_Reset() {
    SRollbackGame& g = g_RollbackGame;
    if (g.session) {
        RollbackSession_Close(g.session);
        delete g.session;
        g.session = nullptr;
    }
    g.sessionCreated = g.endRequested = g.playerNumberKnown = g.running = false;
    g.playerCount = 0;
    g.playerInstances.clear();
    g.playerInfo.clear();
    g.prefsOfPlayers.clear();
    g.localPlayer = -1;
    g.randomSeed = 0;
    g.mode = eRollbackMode_None;
    g.currentFrame = 0;
    g.eventId = 0;
    // Also takes the last event's parameter out of the object container.
    Rollback_SetEventParam(nullptr);
    g.usePlayerPrefs = false;
    g.localPrefs = SPrefsRecord{};
    g.waitUntil = 0;
    g_MathState.seedLocked = false;
    Run_SetStepOverride(nullptr);
    Run_SetRollbackActive(false);
    Input_Clear();
}

// Ready once each player in playerInstances has info and an avatar sprite larger than 1x1. A 1x1
// sprite counts as not loaded yet, while 64x64 passes. With no players at all the answer is true.
bool Rollback_IsReadyToStart() {
    for (const auto& [player, id] : g_RollbackGame.playerInstances) {
        auto info = g_RollbackGame.playerInfo.find(player);
        if (info == g_RollbackGame.playerInfo.end()) return false;
        const CSprite* sprite = Sprite_Data(info->second.avatarSprite);
        if (!sprite || (sprite->m_width == 1 && sprite->m_height == 1)) return false;
    }
    return true;
}

void Rollback_OnEvent(const RollbackEvent& event) {
    SRollbackGame& g = g_RollbackGame;
    QVObjectBase* param = Rollback_NewStruct();
    // Uses find, not operator[], so a status for an unknown player does not create an empty info
    // entry.
    auto status = [&](std::int32_t player, const char* text) {
        auto info = g.playerInfo.find(player);
        if (info != g.playerInfo.end()) info->second.status = text;
    };
    switch (event.code) {
    case kEventConnected:
        MAIN_CONSOLE("Connected to player %d.\n", event.u.connected.player);
        param->AddReal("player_id", event.u.connected.player, 0);
        g.playerInstances[event.u.connected.player] = -1;
        break;
    case kEventSynchronizing: {
        const auto& s = event.u.synchronizing;
        // Logs only the first progress report: count 1 of total 5 prints 20%. A total of 0 prints
        // 0 instead of dividing by it.
        if (s.count == 1)
            MAIN_CONSOLE("Synchronizing with player %d, progress: %d%%\n", s.player,
                         s.total ? 100 * s.count / s.total : 0);
        param->AddReal("player_id", s.player, 0);
        param->AddReal("count", s.count, 0);
        param->AddReal("total", s.total, 0);
        break;
    }
    case kEventSynchronized:
        MAIN_CONSOLE("Synchronized with player %d.\n", event.u.synchronized.player);
        param->AddReal("player_id", event.u.synchronized.player, 0);
        break;
    case kEventRunning:
        MAIN_CONSOLE("Game is running! You are player %u.\n", static_cast<unsigned>(g.localPlayer));
        GameStart();
        // GameStart has already raised its own start event, so the general event at the end is
        // skipped.
        return;
    case kEventDisconnected: {
        const std::int32_t player = event.u.disconnected.player;
        MAIN_CONSOLE("Disconnected from player %u.\n", static_cast<unsigned>(player));
        param->AddReal("player_id", player, 0);
        auto entry = g.playerInstances.find(player);
        if (entry != g.playerInstances.end()) {
            // The instance is destroyed only if one was made. Erasing the entry keeps a later room
            // change from creating this player again, while playerInfo stays, so the player can
            // still be looked up.
            if (entry->second != -1) Instance_DestroyTarget(nullptr, nullptr, entry->second, true, false);
            g.playerInstances.erase(entry);
        }
        status(player, "DISCONNECTED");
        break;
    }
    case kEventTimeSync: {
        const double rate = Run_FrameRate();
        // Turns frames ahead into a deadline: 3 frames at 60 per second is 3 * 1000000 / 60 =
        // 50000 microseconds from now. The check avoids dividing by a zero rate.
        if (rate > 0)
            g.waitUntil = Timing_GetMicroseconds() +
                          static_cast<std::int64_t>(event.u.timesync.frames * 1000000.0 / rate);
        return;
    }
    case kEventInterrupted:
        MAIN_CONSOLE("Connection to player %u interrupted, timeout: %d\n",
                     static_cast<unsigned>(event.u.interrupted.player), event.u.interrupted.timeout);
        param->AddReal("player_id", event.u.interrupted.player, 0);
        param->AddReal("timeout", event.u.interrupted.timeout, 0);
        status(event.u.interrupted.player, "INTERRUPTED");
        break;
    case kEventResumed:
        MAIN_CONSOLE("Connection to player %u resumed.\n", static_cast<unsigned>(event.u.resumed.player));
        param->AddReal("player_id", event.u.resumed.player, 0);
        status(event.u.resumed.player, "RESUMED");
        break;
    case kEventGameFull:
        MAIN_CONSOLE("Game is full!\n");
        break;
    case kEventPlayerNumber: {
        const auto& n = event.u.playerNumber;
        MAIN_CONSOLE("Server says you are player %d of total %d players.\n", n.player, n.total);
        param->AddReal("player_id", n.player, 0);
        param->AddReal("num_players", n.total, 0);
        // GameStart seeds again with the same value, so numbers drawn between this event and the
        // start do not shift the game's sequence.
        Random_SetSeed(static_cast<std::uint32_t>(g.randomSeed));
        g.localPlayer = n.player;
        g.playerCount = n.total;
        g.playerNumberKnown = true;
        if (g.session) {
            RollbackSession_SetInputDelay(g.session, g.inputFrameDelay);
            RollbackSession_SetExtraLatency(g.session, g.extraLatency);
            // Preferences are sent only when they are both enabled and set; the delay and latency
            // settings are applied in any case.
            if (g.usePlayerPrefs && g.localPrefs.set)
                RollbackSession_SetPlayerPrefs(g.session, g.localPrefs.data, static_cast<int>(g.localPrefs.size));
        }
        break;
    }
    case kEventClientVersion:
        MAIN_CONSOLE("Client version unsupported\n");
        break;
    case kEventProtocolVersion:
        MAIN_CONSOLE("Unsupported protocol version. Error: %.256s\n", event.u.protocol_version.text);
        ShowEvent(event.u.protocol_version.text);
        // Only marks the end. The event at the bottom is still raised with the session alive, and
        // the reset follows at the next step.
        g.endRequested = true;
        g.running = false;
        break;
    case kEventGameEnded:
        MAIN_CONSOLE("The game has ended. Error: %.256s\n", event.u.game_ended.text);
        ShowEvent(event.u.game_ended.text);
        Collision_IncludeManaged();
        g.endRequested = true;
        g.running = false;
        break;
    case kEventChat: {
        const auto& c = event.u.chat;
        // One byte longer than the chat field and zeroed, so a message that fills all
        // kChatTextBytes still ends in a NUL.
        char text[kChatTextBytes + 1] = {};
        std::memcpy(text, c.text, kChatTextBytes);
        if (c.to == -1)
            MAIN_CONSOLE("Received chat message from player %d to everyone: \"%s\".\n", c.from, text);
        else
            MAIN_CONSOLE("Received chat message from player %d to %d: \"%s\".\n", c.from, c.to, text);
        param->AddString("message", text, 0);
        param->AddReal("from", c.from, 0);
        param->AddReal("to", c.to, 0);
        break;
    }
    case kEventPlayerPrefs: {
        const auto& p = event.u.prefs;
        MAIN_CONSOLE("Preferences set for player %d.\n", p.player);
        SPrefsRecord record;
        // The length comes from the event and is clamped before the copy: -5 becomes 0, and
        // kPrefsBytes + 10 becomes kPrefsBytes, so record.data cannot be overrun.
        const std::int32_t length = p.length < 0 ? 0 : (p.length > kPrefsBytes ? kPrefsBytes : p.length);
        record.size = static_cast<std::uint32_t>(length);
        record.set = true;
        std::memcpy(record.data, p.bytes, static_cast<std::size_t>(length));
        // Another player's bytes: read as plain data only.
        RValue value = RValue_Undefined();
        Rollback_DecodeRemotePrefs(record, &value);
        param->AddRValue("preferences", &value, 0);
        RValue_MakeUndefined(&value);
        param->AddReal("player_id", p.player, 0);
        // The raw record is kept, not the decoded value; Rollback_CreatePlayerObjects decodes it
        // afresh for each player instance it makes.
        g.prefsOfPlayers[p.player] = record;
        break;
    }
    case kEventLatencyTooHigh:
        MAIN_CONSOLE("Latency too high, not allowed to join game.\n");
        break;
    default:
        break;
    }
    // The event code doubles as the event id, which is how a handler tells these events apart.
    // Codes without a case also arrive here, with an empty struct.
    PerformRollbackEvent(78, event.code, param);
}

// Creates the entry or overwrites an existing one with starting values, including a placeholder
// avatar sprite.
void Rollback_AddPlayerInfo(std::int32_t player, bool guest) {
    SPlayerInfo& info = g_RollbackGame.playerInfo[player];
    info.name = "player " + std::to_string(player);
    info.avatarUrl.clear();
    info.status = "JOINED";
    info.guest = guest;
    info.userId.clear();
    info.avatarSprite = Sprite_AddEmpty();
    Sprite_FillPlaceholder(info.avatarSprite);
}

QVObjectBase* Rollback_GetPlayerInfo(std::int32_t player) {
    const SRollbackGame& g = g_RollbackGame;
    // A bare object, as the info's contract gives it: no plain-struct class or prototype.
    QVObjectBase* object = RValue_NewStruct();
    // With playerCount 2, only 0 and 1 are accepted. An object is returned even after an error, so
    // callers get an empty struct and not null.
    if (player < 0 || player >= g.playerCount) {
        Error_Raise("Info player_id %d is out of range.", player);
        return object;
    }
    auto info = g.playerInfo.find(player);
    if (info != g.playerInfo.end()) {
        object->AddString("player_name", info->second.name.c_str(), 0);
        object->AddString("player_avatar_url", info->second.avatarUrl.c_str(), 0);
        object->AddReal("player_avatar_sprite", info->second.avatarSprite, 0);
        object->AddString("player_type", info->second.guest ? "Guest" : "User", 0);
        object->AddString("player_user_id", info->second.userId.c_str(), 0);
    } else if (g.playerCount == 1 || g.mode == eRollbackMode_SyncTest) {
        // Only the name is filled in here; the avatar, type and user id keys are absent for a
        // local player without info.
        object->AddString("player_name", ("local player " + std::to_string(player)).c_str(), 0);
    } else {
        Error_Raise("Failed to get user info for player_id %d.", player);
    }
    return object;
}
