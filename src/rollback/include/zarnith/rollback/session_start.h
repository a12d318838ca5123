// The start entry points: each makes a backend and installs it in the session, replacing the
// previous one after the new one is in place.
#pragma once

#include <cstdint>

#include "zarnith/rollback/session.h"

namespace rollback {

// One player: a single-player session. Two to four: a directly connected peer-to-peer session
// (kInvalidRequest, the session unchanged, for other counts or an input size outside 1..30).
int RollbackSession_Start(RollbackSession* session, SessionListener* listener, const char* gameName,
                          int numPlayers, int inputSize, std::uint16_t localPort, std::uint64_t gameId,
                          bool useManualStart, bool usePlayerPrefs);
// A peer-to-peer session through a relay server, which assigns the player count and number;
// answers the result of setting the user token (13 for a text that is not one).
int RollbackSession_StartRelay(RollbackSession* session, SessionListener* listener, const char* gameName,
                               int inputSize, std::uint32_t relayId, const char* relayAddress, std::uint16_t relayPort,
                               std::uint64_t gameId, const char* userToken, bool useManualStart, bool usePlayerPrefs);
// Follows a host that registered this machine as a spectator.
int RollbackSession_StartSpectating(RollbackSession* session, SessionListener* listener, const char* gameName,
                                    int numPlayers, int inputSize, std::uint16_t localPort, const char* hostAddress,
                                    std::uint16_t hostPort);
// Several players simulated on this machine, every frame re-simulated and compared. Answers
// kInvalidRequest, leaving the session as it was, for an input size outside 1..30 or no player.
int RollbackSession_StartSyncTest(RollbackSession* session, SessionListener* listener, const char* gameName,
                                  int numPlayers, int inputSize, bool useManualStart, bool usePlayerPrefs);

}  // namespace rollback
