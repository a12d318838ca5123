#include "zarnith/rollback/session_start.h"

#include <memory>

#include "zarnith/rollback/local_backends.h"
#include "zarnith/rollback/rollback_log.h"

namespace rollback {

int RollbackSession_Start(RollbackSession* session, SessionListener* listener, const char* /*gameName*/,
                          int numPlayers, int inputSize, std::uint16_t localPort, std::uint64_t gameId,
                          bool useManualStart, bool usePlayerPrefs) {
    if (numPlayers == 1) {
        RollbackSession_Install(session, std::make_unique<SinglePlayerBackend>(listener, useManualStart, usePlayerPrefs));
        return kOk;
    }
    // Directly connected peers are not built yet.
    (void)inputSize;
    (void)localPort;
    (void)gameId;
    RollbackLog("Peer-to-peer sessions are not available yet (%d players).\n", numPlayers);
    return kUnsupported;
}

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
