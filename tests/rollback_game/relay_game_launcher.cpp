// A test-only launcher: the zarnith program's start-up with one builtin more,
// "rollback_test_create_relay_game(port, user_token)". It creates a rollback game as
// "rollback_create_game" does, but joins a relay server on 127.0.0.1 at the port, which names
// the players; the program itself offers no way to play online.
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/library/math_builtins.h"
#include "zarnith/objects/collision.h"
#include "zarnith/rollback/session_start.h"
#include "zarnith/rollback_game/engine_step.h"
#include "zarnith/rollback_game/input_definitions.h"
#include "zarnith/rollback_game/rollback_game.h"
#include "zarnith/shell/builtin_groups.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"

namespace {

// The relay's seats: every player gets the placeholder information a sync test gives, as no
// user service answers here.
constexpr int kMaxSeats = 4;
// Silence from a peer that counts as its disconnection (the program's default is 5 s).
constexpr int kPeerGoneAfterMs = 600000;

ZARNITH_ROUTINE(F_CreateRelayGame) {
    SetUndefined(result);
    SRollbackGame& g = g_RollbackGame;
    if (g.sessionCreated) {
        Error_Raise("rollback_test_create_relay_game: a game exists already.");
        return;
    }
    Collision_ExcludeManaged();
    g.sessionCreated = true;
    g_MathState.seedLocked = true;
    g.mode = eRollbackMode_Online;
    Input_DefineDefaults();
    const int port = ArgInt(argc, args, 0);
    const char* token = ArgText(argc, args, 1);
    MAIN_CONSOLE("Joining the relay at 127.0.0.1:%d.\n", port);
    auto* session = new rollback::RollbackSession();
    rollback::RollbackSession_Init(session);
    g.session = session;
    const int started = rollback::RollbackSession_StartRelay(
        session, Rollback_Listener(), "zarnith", Input_InputSize(), 1, "127.0.0.1", static_cast<std::uint16_t>(port),
        Run_RollbackGameId(), token ? token : "", g.useManualStart, g.usePlayerPrefs);
    if (started != rollback::kOk) {
        Error_Raise("rollback_test_create_relay_game could not start the session (%d).", started);
        return;
    }
    // A peer starved of the processor on a busy machine goes quiet for seconds: only a peer gone
    // for good may end the match, so the silence that counts as a disconnection is a hang bound.
    rollback::RollbackSession_SetPeerTimeout(session, kPeerGoneAfterMs);
    Run_SetStepOverride(Rollback_StepFrame);
    Run_SetRollbackActive(true);
    for (int seat = 0; seat < kMaxSeats; ++seat) Rollback_AddPlayerInfo(seat, false);
}

void RegisterTestBuiltins() { Function_Add("rollback_test_create_relay_game", F_CreateRelayGame, 2); }

}  // namespace

int main(int argc, char** argv) {
    Launch_InstallServices();
    BuiltinGroups_Add(eBuiltinGroup_Multiplayer, RegisterTestBuiltins);
    return Launch_Main(argc, argv);
}
