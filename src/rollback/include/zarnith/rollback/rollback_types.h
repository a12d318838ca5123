// The records and codes that cross the rollback session's interface: result codes, session
// events, statistics, players, the per-player connect status and the engine's listener.
#pragma once

#include <cstdint>
#include <vector>

namespace rollback {

// Every rollback operation answers one of these; nothing is thrown.
enum eRollbackResult : std::int32_t {
    kOk = 0,
    kNoSession = 1,
    kPlayerOutOfRange = 3,
    kPredictionBarrier = 4,
    kUnsupported = 5,
    kNotSynchronized = 6,
    kInRollback = 7,
    kPlayerDisconnected = 9,
    kTooManySpectators = 10,
    kInvalidRequest = 11,
    kSyncFailed = 12,
    kInvalidUserToken = 13,
    kPrefsTooLarge = 14,
    kInputLost = -1,
};

enum RollbackEventCode : std::int32_t {
    kEventConnected = 1000,
    kEventSynchronizing = 1001,
    kEventSynchronized = 1002,
    kEventRunning = 1003,
    kEventDisconnected = 1004,
    kEventTimeSync = 1005,
    kEventInterrupted = 1006,
    kEventResumed = 1007,
    kEventGameFull = 1008,
    kEventPlayerNumber = 1009,
    kEventClientVersion = 1010,
    kEventProtocolVersion = 1011,
    kEventGameEnded = 1012,
    kEventChat = 1013,
    kEventPlayerPrefs = 1014,
    kEventLatencyTooHigh = 1015,
};

constexpr int kMaxPlayerPrefsBytes = 800;
constexpr int kChatTextBytes = 128;

// A session event; the payload member named after the code is the one filled in.
struct RollbackEvent {
    RollbackEventCode code;
    union {
        struct { std::int32_t player; } connected, synchronized, disconnected, resumed;  // 1000, 1002, 1004, 1007
        struct { std::int32_t player, count, total; } synchronizing;                       // 1001
        struct { std::int32_t frames; } timesync;                                           // 1005
        struct { std::int32_t player, timeout; } interrupted;                               // 1006
        struct { std::int32_t player, total; } playerNumber;                                // 1009
        struct { std::uint8_t reason; char text[256]; } protocol_version;                   // 1011
        struct { char text[256]; } game_ended;                                              // 1012
        struct { std::int32_t from, to; char text[kChatTextBytes]; } chat;                  // 1013
        struct { std::int32_t player, length; std::uint8_t bytes[kMaxPlayerPrefsBytes]; } prefs;  // 1014
    } u;
};

// One remote player's line of the statistics.
struct SRollbackRemoteStats {
    std::int32_t player;          // 0-based player index
    std::int32_t frameAdvantage; // local frame advantage over that player
    std::int32_t roundTripMs;
    std::int32_t remoteFps;
    std::int32_t remoteInputDelay;
};

struct RollbackNetworkStats {
    std::int32_t sendKbps = 0;
    std::int32_t receiveKbps = 0;
    std::int32_t packetsSentPerSecond = 0;
    std::int32_t packetsReceivedPerSecond = 0;
    std::int32_t averageFps = 0;
    std::int32_t rollbackFrames = 0;         // frames re-simulated since the start
    std::int32_t inputDelay = 0;             // local player's delay; 0 without one
    std::int32_t timesyncFrames = 0;         // waits recommended so far
    std::int32_t rejectedInputs = 0;         // local inputs refused at the barrier
    std::int32_t relayPingMs = -1;           // -1 without a relay
    std::int32_t remoteCount = 0;            // entries in remoteStats
    std::int32_t savedStateSize = 0;         // written by the engine's save callback
    std::int32_t savedStateInstances = 0;    // likewise
    std::vector<SRollbackRemoteStats> remoteStats;   // one per remote player in use
};

struct RollbackEndpointStatus {
    std::int32_t pendingInputs;
    std::int32_t unused;  // always 0
    std::int32_t roundTripMs;
    std::int32_t sendBandwidth;   // kilobytes per second
    std::int32_t localFrameAdvantage;
};

enum eRollbackPlayerType : std::int32_t { kPlayerLocal = 0, kPlayerRemote = 1, kPlayerSpectator = 2 };

struct RollbackPlayer {
    std::int32_t type = kPlayerLocal;
    std::int32_t playerNumber = 0;   // 1-based; ignored for spectators
    std::uint32_t address = 0;       // IPv4, network order as parsed
    std::uint16_t port = 0;
};

// What each player is known to have confirmed; the same 8 bytes travel in peer messages.
struct ConnectStatus {
    std::uint32_t word = 0;        // bit 0: disconnected; bits 1-31: generation
    std::int32_t last_frame = -1;  // last known frame of the player; -1 before any

    bool disconnected() const { return (word & 1u) != 0; }
    std::int32_t generation() const { return static_cast<std::int32_t>(word) >> 1; }
    void set_disconnected(bool d) { word = (word & ~1u) | (d ? 1u : 0u); }
    void set_generation(std::int32_t g) { word = (static_cast<std::uint32_t>(g) << 1) | (word & 1u); }
};
static_assert(sizeof(ConnectStatus) == 8);

// The engine side of a session: it saves, loads and re-simulates the game for the backend.
class SessionListener {
public:
    // Fills a new state buffer and id list; the session returns them through FreeBuffer.
    virtual bool SaveGameState(std::uint8_t** state, std::int32_t* length, std::uint8_t** ids,
                               std::int32_t* idsLength) = 0;
    virtual bool LoadGameState(const std::uint8_t* state, std::int32_t length, const std::uint8_t* ids,
                               std::int32_t idsLength) = 0;
    virtual void LogGameState(const char* fileName, const std::uint8_t* state, std::int32_t length) = 0;
    virtual void CompareGameStates(const std::uint8_t* a, std::int32_t aLength, const std::uint8_t* b,
                                   std::int32_t bLength) = 0;
    virtual void FreeBuffer(std::uint8_t* buffer) = 0;
    // Re-simulates one frame: reads the frame inputs and ends the frame through the session.
    virtual void AdvanceFrame() = 0;
    virtual void OnEvent(const RollbackEvent& event) = 0;
    virtual bool IsReadyToStart() = 0;
    virtual ~SessionListener() = default;
};

}  // namespace rollback
