// The "Multiplayer.." builtins and the read-only rollback variables: defining inputs, the
// player object and the session settings before a game is created, creating a single-player
// game or a local sync test, and reading inputs, player information and preferences while it
// runs. Online play is refused: no builtin reaches a networked backend.
#include <cstring>
#include <string>

#include "zarnith/builtins/files/file_builtins.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/library/math_builtins.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rollback/session_start.h"
#include "zarnith/rollback_game/input_definitions.h"
#include "zarnith/rollback_game/rollback_game.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"

using namespace rollback;

namespace {

SRollbackGame& Game() { return g_RollbackGame; }

// The online service's hosts: names that are never contacted (no online play is built).
struct SServiceHosts {
    std::string api = "api.rollback.invalid";
    std::string frontend = "play.rollback.invalid";
};
SServiceHosts g_hosts;

// The text after the first "=" of the first parameter that begins with the key and holds one.
std::string LaunchParameter(const char* key) {
    const std::size_t keyLength = std::strlen(key);
    // Counting starts at 1, so parameter 0 is not looked at. The key only has to be a prefix, and
    // the value is what follows the first equals sign: api_env=a=b gives a=b. An absent key and an
    // empty value both give an empty string, which the callers treat alike.
    for (int i = 1; i < Parameter_GetCount(); ++i) {
        char* text = Parameter_GetString(i);
        if (!text) continue;
        std::string parameter = text;
        // The parameter string belongs to this function, so it is freed here, after the copy and
        // before the test that may return.
        MEM_FREE(text);
        const std::size_t equals = parameter.find('=');
        if (parameter.compare(0, keyLength, key) == 0 && equals != std::string::npos)
            return parameter.substr(equals + 1);
    }
    return {};
}

bool IsStruct(int argc, RValue* args, int index) {
    return index < argc && RValue_Kind(args[index]) == eRValueKind_object && args[index].pObj;
}

// Refuses a builtin once the game was created; true when it must stop.
bool AfterCreation(const char* name) {
    // Returns true after the error as well, because Error_Raise comes back when errors are muted
    // and the builtin must still leave the settings alone.
    if (!Game().sessionCreated) return false;
    Error_Raise("%s must be called before rollback_create_game and rollback_join_game.", name);
    return true;
}

// Player from argument 0, else the calling instance's "player_id".
std::int32_t PlayerOf(CInstance* self, int argc, RValue* args, const char* call) {
    // An argument wins over the instance. Without one, self may be null or lack the variable, and
    // with muted errors the answer is then player 0.
    if (argc >= 1) return ArgInt(argc, args, 0);
    const RValue* id = self ? AsObject(self)->FindMapSlot(Variable_FindOrAdd("player_id")) : nullptr;
    if (!id || RValue_Kind(*id) == eRValueKind_unset) {
        Error_Raise("Could not find player_id on this instance, you need to pass it in to %s().", call);
        return 0;
    }
    return static_cast<std::int32_t>(RValue_ToReal(id));
}

// Creating and joining both go through here first, and from then on AfterCreation refuses the
// settings builtins. rollback_create_game calls this before it checks its arguments, so the
// settings are closed even if the call is then refused. rollback_leave_game takes back the
// collision part.
void LockForGame() {
    Collision_ExcludeManaged();
    Game().sessionCreated = true;
    g_MathState.seedLocked = true;
}

void ShowEvent(const char*) {}

ZARNITH_ROUTINE(F_UseManualStart) {
    SetUndefined(result);
    if (AfterCreation("rollback_use_manual_start")) return;
    Game().useManualStart = true;
}

ZARNITH_ROUTINE(F_Chat) {
    SetUndefined(result);
    if (Game().mode == eRollbackMode_Online && !Game().playerNumberKnown) {
        Error_Raise("Could not call rollback_chat before fully connected to the game. Try waiting for the "
                    "rollback_game_info event.");
        return;
    }
    // The text and recipient are read and reach no session.
    (void)ArgText(argc, args, 0);
    if (argc >= 2) (void)ArgInt(argc, args, 1);
}

ZARNITH_ROUTINE(F_UsePlayerPrefs) {
    SetUndefined(result);
    if (AfterCreation("rollback_use_player_prefs")) return;
    // Switched on before the default is encoded, so a missing or refused default still leaves
    // preferences in use, with no record or the earlier one.
    Game().usePlayerPrefs = true;
    if (argc >= 1) Rollback_EncodePrefs(&args[0], &Game().localPrefs);
}

ZARNITH_ROUTINE(F_SetPlayerPrefs) {
    SetUndefined(result);
    SRollbackGame& g = Game();
    if (!g.usePlayerPrefs) {
        Error_Raise("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
        return;
    }
    if (g.running) {
        Error_Raise("rollback_set_player_prefs has to be called before rollback_start_game.");
        return;
    }
    SPrefsRecord record;
    if (argc < 1 || !Rollback_EncodePrefs(&args[0], &record)) return;
    // Before there is a session the record waits in localPrefs, and rollback_create_game hands it
    // over when it registers the players. Once the session exists the record goes to it directly
    // and localPrefs keeps its old value.
    if ((g.mode == eRollbackMode_Online && !g.playerNumberKnown) || !g.session) {
        g.localPrefs = record;
        return;
    }
    if (RollbackSession_SetPlayerPrefs(g.session, record.data, static_cast<int>(record.size)) != kOk)
        Error_Raise("rollback_set_player_prefs failed to set the preferences.");
}

ZARNITH_ROUTINE(F_GetPlayerPrefs) {
    SetUndefined(result);
    SRollbackGame& g = Game();
    if (!g.usePlayerPrefs) {
        Error_Raise("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
        return;
    }
    // Without an argument the local player is meant. A player with no stored record is no error:
    // the result stays undefined.
    const std::int32_t player = argc >= 1 ? ArgInt(argc, args, 0) : g.localPlayer;
    if (g.mode == eRollbackMode_Online && !g.playerNumberKnown && player == g.localPlayer && g.localPrefs.set) {
        Rollback_DecodePrefs(g.localPrefs, &result);
        return;
    }
    auto entry = g.prefsOfPlayers.find(player);
    // The session's entries came from the players: plain data only.
    if (entry != g.prefsOfPlayers.end() && entry->second.set) Rollback_DecodeRemotePrefs(entry->second, &result);
}

ZARNITH_ROUTINE(F_DefinePlayer) {
    SetUndefined(result);
    SRollbackGame& g = Game();
    const std::int32_t object = ArgInt(argc, args, 0);
    // Naming the same object again is let through after creation, so set-up code that runs a
    // second time raises nothing, though a layer it passes still takes effect.
    if (g.sessionCreated && object != g.playerObject) {
        Error_Raise("rollback_define_player must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    // A missing or non-string layer keeps the one set before.
    if (argc >= 2 && RValue_Kind(args[1]) == eRValueKind_string) g.playerLayer = ArgText(argc, args, 1);
    g.playerObject = object;
}

ZARNITH_ROUTINE(F_DefineInput) {
    SetUndefined(result);
    if (AfterCreation("rollback_define_input")) return;
    if (IsStruct(argc, args, 0)) Input_Define(args[0].pObj);
}

ZARNITH_ROUTINE(F_DefineMockInput) {
    SetUndefined(result);
    if (AfterCreation("rollback_define_mock_input")) return;
    if (IsStruct(argc, args, 1))
        Input_DefineMock(static_cast<std::int32_t>(ArgReal(argc, args, 0)), args[1].pObj);
}

ZARNITH_ROUTINE(F_DefineInputFrameDelay) {
    SetUndefined(result);
    // Allowed before and after creation: the value is stored in the game record and, when there is
    // a session, also passed on at once. The extra latency below works the same way.
    Game().inputFrameDelay = ArgInt(argc, args, 0);
    if (Game().session) RollbackSession_SetInputDelay(Game().session, Game().inputFrameDelay);
}

ZARNITH_ROUTINE(F_DefineExtraNetworkLatency) {
    SetUndefined(result);
    Game().extraLatency = ArgInt(argc, args, 0);
    if (Game().session) RollbackSession_SetExtraLatency(Game().session, Game().extraLatency);
}

// The session for the mode, or null after an error.
bool StartSession(std::int32_t players) {
    SRollbackGame& g = Game();
    auto* session = new RollbackSession();
    RollbackSession_Init(session);
    // Set before the start call, so listener code that runs from inside it already finds the
    // session.
    g.session = session;
    int started = kOk;
    // The input size is handed over here, so the definitions, defaults included, must be complete
    // before this point. The sync test takes the full player count; the other branch passes 1,
    // since online mode has already been turned away and only single player is left.
    if (g.mode == eRollbackMode_SyncTest) {
        started = RollbackSession_StartSyncTest(session, Rollback_Listener(), "zarnith", players, Input_InputSize(),
                                                g.useManualStart, g.usePlayerPrefs);
    } else {
        started = RollbackSession_Start(session, Rollback_Listener(), "zarnith", 1, Input_InputSize(), 0,
                                        Run_RollbackGameId(), g.useManualStart, g.usePlayerPrefs);
    }
    if (started != kOk) {
        Error_Raise("rollback_create_game could not start the session (%d).", started);
        return false;
    }
    return true;
}

ZARNITH_ROUTINE(F_CreateGame) {
    SetUndefined(result);
    SRollbackGame& g = Game();
    LockForGame();
    if (self && !(self->m_Instflags & eInstanceFlag_Managed))
        MAIN_CONSOLE("Warning: Function rollback_create_game is called from an unmanaged instance.\n");
    const std::string api = LaunchParameter("api_env"), frontend = LaunchParameter("frontend_env");
    if (!api.empty()) g_hosts.api = api;
    if (!frontend.empty()) g_hosts.frontend = frontend;
    const std::int32_t players = ArgInt(argc, args, 0);
    if (players < 1 || players > 4) {
        // Stops even when errors are muted: no session takes another count.
        Error_Raise("rollback_create_game, number of players set to %d but must be in the range 1 to 4.", players);
        return;
    }
    // The sync test is the default. With 2 as the only argument the mode is a sync test for two
    // players; 1 and false give single player; 2 and false give online, which is refused below.
    if (argc < 2 || ArgBool(argc, args, 1))
        g.mode = eRollbackMode_SyncTest;
    else
        g.mode = players == 1 ? eRollbackMode_SinglePlayer : eRollbackMode_Online;
    if (argc >= 3) (void)ArgText(argc, args, 2);
    // Comes after the script's own definitions and before StartSession, which passes the block
    // size to the session.
    Input_DefineDefaults();
    if (g.mode == eRollbackMode_Online) {
        Error_Raise("Multiplayer rollback is only supported in the skyvane target.");
        return;
    }
    g.playerCount = players;
    if (g.mode == eRollbackMode_SyncTest) {
        MAIN_CONSOLE("Starting in local synctest mode, all events will fire twice.\n");
        if (g.displayEvents) ShowEvent("Starting in local synctest mode, all events will fire twice.");
    } else {
        MAIN_CONSOLE("Starting in single player mode.\n");
        if (g.displayEvents) ShowEvent("Starting in single player mode.");
    }
    // A failed start leaves the normal game step in place, as the override is installed only after
    // this.
    if (!StartSession(players)) return;
    RollbackSession_SetRandomInput(g.session, g.useRandomInput);
    Run_SetStepOverride(Rollback_StepFrame);
    if (g.mode == eRollbackMode_SyncTest) Run_SetRollbackActive(true);
    g.localPlayer = 0;
    // Single player registers one player. In a sync test only player 0 is registered as local and
    // the rest as remote guests. The session's playerNumber counts from 1 while the index i counts
    // from 0, so the third player has i = 2 and number 3.
    for (std::int32_t i = 0; i < (g.mode == eRollbackMode_SyncTest ? players : 1); ++i) {
        Rollback_AddPlayerInfo(i, i != 0);
        RollbackPlayer player;
        player.type = i == 0 ? kPlayerLocal : kPlayerRemote;
        player.playerNumber = i + 1;
        int handle = -1;
        RollbackSession_RegisterPlayer(g.session, player, &handle);
        if (!g.localPrefs.set) continue;
        // In a sync test each player is given the same local record, addressed by index; single
        // player uses the call that names no player.
        const int set = g.mode == eRollbackMode_SyncTest
                            ? RollbackSession_SetPlayerPrefsFor(g.session, g.localPrefs.data,
                                                                static_cast<int>(g.localPrefs.size), i)
                            : RollbackSession_SetPlayerPrefs(g.session, g.localPrefs.data,
                                                             static_cast<int>(g.localPrefs.size));
        if (set != kOk) Error_Raise("rollback_create_game failed to set the default player preferences.");
    }
}

ZARNITH_ROUTINE(F_JoinGame) {
    // Takes the same locks as creating a game, so the settings builtins refuse after this call
    // too, even though it returns false.
    LockForGame();
    MAIN_CONSOLE("Warning: You can only join multiplayer games in the skyvane target.\n");
    SetBool(result, false);
}

ZARNITH_ROUTINE(F_StartGame) {
    SetUndefined(result);
    // Does nothing when there is no session or the game already runs. running is not set here; it
    // follows from the session's start event.
    if (Game().session && !Game().running) RollbackSession_StartGame(Game().session);
}

ZARNITH_ROUTINE(F_LeaveGame) {
    SetUndefined(result);
    // Only marks the end: the reset is left to the next step, so the script that called this can
    // finish with the session still in place. Clearing running at once makes the input and info
    // builtins refuse for the rest of this step.
    Collision_IncludeManaged();
    Game().endRequested = true;
    Game().running = false;
}

ZARNITH_ROUTINE(F_GetInput) {
    SetUndefined(result);
    if (!Game().running) {
        Error_Raise("Do not read player input before the game has started. Call to rollback_get_input().");
        return;
    }
    const std::int32_t player = PlayerOf(self, argc, args, "rollback_get_input");
    // Mock definitions are mixed in for the sync test alone; otherwise the struct comes from the
    // packed input only.
    SetObject(result, Input_ReadPlayer(player, Game().mode == eRollbackMode_SyncTest));
}

ZARNITH_ROUTINE(F_GetInfo) {
    SetUndefined(result);
    if (!Game().running) {
        Error_Raise("Do not read player info before the game has started. Call to rollback_get_info().");
        return;
    }
    const std::int32_t player = PlayerOf(self, argc, args, "rollback_get_info");
    SetObject(result, Rollback_GetPlayerInfo(player));
}

ZARNITH_ROUTINE(F_UseRandomInput) {
    SetUndefined(result);
    // rollback_create_game sends the stored value to each new session, so this works before a game
    // as well as during one.
    Game().useRandomInput = ArgBool(argc, args, 0);
    if (Game().session) RollbackSession_SetRandomInput(Game().session, Game().useRandomInput);
}

ZARNITH_ROUTINE(F_DisplayEvents) {
    SetUndefined(result);
    Game().displayEvents = argc >= 1 ? ArgBool(argc, args, 0) : true;
}

ZARNITH_ROUTINE(F_SyncOnFrame) {
    SetBool(result, Game().session && RollbackSession_SyncOnFrame(Game().session, false) == kOk);
}

bool GetCurrentFrame(CInstance*, std::int32_t, RValue* out) {
    *out = RValue_Int64(static_cast<std::int64_t>(Game().currentFrame));
    return true;
}
bool GetConfirmedFrame(CInstance*, std::int32_t, RValue* out) {
    *out = RValue_Int64(Game().session ? RollbackSession_GetConfirmedFrame(Game().session) : -1);
    return true;
}
bool GetEventId(CInstance*, std::int32_t, RValue* out) {
    *out = RValue_Int64(Game().eventId);
    return true;
}
bool GetEventParam(CInstance*, std::int32_t, RValue* out) {
    // Without an event: an object value holding no object (printed "null", a "struct" by type).
    RValue_MakeUndefined(out);
    // The script gets the event's own object, not a copy, so it must still be rooted when this
    // runs.
    out->pObj = Game().eventParam;
    out->kind = eRValueKind_object;
    return true;
}
// The 1 or 0 is stored as a number and then relabelled, so scripts see a boolean.
bool GetGameRunning(CInstance*, std::int32_t, RValue* out) {
    *out = RValue_Number(Game().running ? 1 : 0);
    out->kind = eRValueKind_bool;
    return true;
}
bool GetApiServer(CInstance*, std::int32_t, RValue* out) {
    // Looked up on each read, so a launch parameter counts even before rollback_create_game has
    // copied it.
    const std::string parameter = LaunchParameter("api_env");
    RValue_MakeUndefined(out);
    RValue_SetString(out, ("https://" + (parameter.empty() ? g_hosts.api : parameter)).c_str());
    return true;
}

}  // namespace

void RollbackFunctions_Register() {
    static const SFunctionRow kBuiltins[] = {
        {"rollback_use_manual_start", F_UseManualStart, 0, ""},
        {"rollback_chat", F_Chat, 2, "text, [recipient]"},
        {"rollback_use_player_prefs", F_UsePlayerPrefs, 1, "[default value]"},
        {"rollback_set_player_prefs", F_SetPlayerPrefs, 1, "value"},
        {"rollback_get_player_prefs", F_GetPlayerPrefs, 1, "[player id] → value or undefined"},
        {"rollback_define_player", F_DefinePlayer, 1, "object, [layer name]"},
        {"rollback_define_input", F_DefineInput, 1, "struct"},
        {"rollback_define_mock_input", F_DefineMockInput, 1, "player id, struct"},
        {"rollback_define_input_frame_delay", F_DefineInputFrameDelay, 1, "frames"},
        {"rollback_define_extra_network_latency", F_DefineExtraNetworkLatency, 1, "milliseconds"},
        {"rollback_create_game", F_CreateGame, 1, "players, [sync test], [text]"},
        {"rollback_join_game", F_JoinGame, 1, "→ false"},
        {"rollback_start_game", F_StartGame, 1, ""},
        {"rollback_leave_game", F_LeaveGame, 1, ""},
        {"rollback_get_input", F_GetInput, 1, "[player id] → struct"},
        {"rollback_get_info", F_GetInfo, 1, "[player id] → struct"},
        {"rollback_use_random_input", F_UseRandomInput, 1, "enable"},
        {"rollback_display_events", F_DisplayEvents, 1, "[enable]"},
        {"rollback_sync_on_frame", F_SyncOnFrame, 1, "→ true or false"},
    };
    Function_AddTable(kBuiltins);
}

// Each variable is given a getter and a null in the setter's place, so scripts can read but not
// assign it. The getters look at the live record each time, so no update step is needed.
void RollbackVariables_Register() {
    BuiltIn_Add("rollback_current_frame", GetCurrentFrame, nullptr);
    BuiltIn_Add("rollback_confirmed_frame", GetConfirmedFrame, nullptr);
    BuiltIn_Add("rollback_event_id", GetEventId, nullptr);
    BuiltIn_Add("rollback_event_param", GetEventParam, nullptr);
    BuiltIn_Add("rollback_game_running", GetGameRunning, nullptr);
    BuiltIn_Add("rollback_api_server", GetApiServer, nullptr);
}
