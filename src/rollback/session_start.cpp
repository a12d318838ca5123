/*
 * Builds the backend for each kind of session (local, peer to peer, relay, spectating, sync test)
 * and installs it. Apart from the one-player case, sizes are checked before anything is built, so
 * a refused start logs the reason, returns kInvalidRequest and leaves the current backend in
 * place. A successful start replaces that backend through RollbackSession_Install.
 */
#include "zarnith/rollback/session_start.h"

#include <memory>

#include "zarnith/rollback/local_backends.h"
#include "zarnith/rollback/peer_backend.h"
#include "zarnith/rollback/onlooker_backend.h"
#include "zarnith/rollback/rollback_log.h"

namespace rollback {

int RollbackSession_Start(RollbackSession* session, SessionListener* listener, const char* /*gameName*/,
                          int numPlayers, int inputSize, std::uint16_t localPort, std::uint64_t gameId,
                          bool useManualStart, bool usePlayerPrefs) {
    // One player gets the single-player backend, which takes neither port nor input size, so this
    // branch comes before the size checks.
    if (numPlayers == 1) {
        RollbackSession_Install(session, std::make_unique<SinglePlayerBackend>(listener, useManualStart, usePlayerPrefs));
        return kOk;
    }
    if (numPlayers < 2 || numPlayers > UDP_MSG_MAX_PLAYERS || inputSize < 1 || inputSize > kLocalInputBytes) {
        RollbackLog("Peer-to-peer session refused: %d players, input size %d.\n", numPlayers, inputSize);
        return kInvalidRequest;
    }
    RollbackSession_Install(session, std::make_unique<Peer2PeerBackend>(listener, localPort, numPlayers, inputSize, gameId));
    return kOk;
}

int RollbackSession_StartRelay(RollbackSession* session, SessionListener* listener, const char* /*gameName*/,
                               int inputSize, std::uint32_t relayId, const char* relayAddress, std::uint16_t relayPort,
                               std::uint64_t gameId, const char* userToken, bool useManualStart, bool usePlayerPrefs) {
    // The caller gives no player count for a relay session, so only the input size is checked.
    if (inputSize < 1 || inputSize > kLocalInputBytes) {
        RollbackLog("Relay session refused: input size %d.\n", inputSize);
        return kInvalidRequest;
    }
    RollbackSession_Install(session, std::make_unique<Peer2PeerBackend>(listener, inputSize, relayId,
                                                                       relayAddress ? relayAddress : "", relayPort,
                                                                       gameId, useManualStart, usePlayerPrefs));
    // The token is set on the backend, so installation has to come first. If the token is refused,
    // the caller gets that error while the new backend stays installed and the previous one is
    // already gone.
    return session->backend->SetUserToken(userToken);
}

int RollbackSession_StartSpectating(RollbackSession* session, SessionListener* listener, const char* /*gameName*/,
                                    int numPlayers, int inputSize, std::uint16_t localPort, const char* hostAddress,
                                    std::uint16_t hostPort) {
    // The limit here is on the inputs of all players together, while the other starts limit one
    // player's input: 4 players with 8 bytes each need 32. A single player is allowed.
    if (numPlayers < 1 || inputSize < 1 || numPlayers * inputSize > kLocalInputBytes) {
        RollbackLog("Spectator session refused: %d players, input size %d.\n", numPlayers, inputSize);
        return kInvalidRequest;
    }
    RollbackSession_Install(session, std::make_unique<SpectatorBackend>(listener, numPlayers, inputSize, localPort,
                                                                       hostAddress ? hostAddress : "", hostPort));
    return kOk;
}

// One player is accepted and still gets the sync test backend, unlike in RollbackSession_Start.
int RollbackSession_StartSyncTest(RollbackSession* session, SessionListener* listener, const char* /*gameName*/,
                                  int numPlayers, int inputSize, bool useManualStart, bool usePlayerPrefs) {
    if (numPlayers < 1 || inputSize < 1 || inputSize > kLocalInputBytes) {
        RollbackLog("Sync test refused: %d players, input size %d.\n", numPlayers, inputSize);
        return kInvalidRequest;
    }
    RollbackSession_Install(session, std::make_unique<SyncTestBackend>(listener, numPlayers, inputSize,
                                                                      useManualStart, usePlayerPrefs));
    return kOk;
}

}  // namespace rollback
