// The start entry points: each makes a backend and installs it in the session, replacing the
// previous one after the new one is in place.
#pragma once

#include <cstdint>

#include "zarnith/rollback/session.h"

namespace rollback {

// One player: a single-player session. Two to four: a directly connected peer-to-peer session.
int RollbackSession_Start(RollbackSession* session, SessionListener* listener, const char* gameName,
                          int numPlayers, int inputSize, std::uint16_t localPort, std::uint64_t gameId,
                          bool useManualStart, bool usePlayerPrefs);
// Several players simulated on this machine, every frame re-simulated and compared. Answers
// kInvalidRequest, leaving the session as it was, for an input size outside 1..30 or no player.
int RollbackSession_StartSyncTest(RollbackSession* session, SessionListener* listener, const char* gameName,
                                  int numPlayers, int inputSize, bool useManualStart, bool usePlayerPrefs);

}  // namespace rollback
