// The endpoint for one remote peer of a session (a player or a spectator): the synchronisation
// handshake, inputs sent as bit deltas until acknowledged, quality reports, keep-alives and the
// detection of a silent peer, turned into events the backend pops.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "zarnith/rollback/input_queue.h"
#include "zarnith/rollback/rollback_types.h"
#include "zarnith/rollback/time_sync.h"
#include "zarnith/rollback/udp_transport.h"

namespace rollback {

constexpr int UDP_MSG_MAX_PLAYERS = 4;
constexpr int kMaxCompressedBits = 4096;
constexpr int kPeerHeaderBytes = 12;
constexpr int kInputPayloadHead = 51;  // payload bytes of an input message before its bits
// Largest peer datagram: the input message with 4095 bits.
constexpr int kMaxPeerDatagram = kPeerHeaderBytes + kInputPayloadHead + kMaxCompressedBits / 8;

enum UdpMsgType : std::uint8_t {
    kMsgInvalid = 0,
    kMsgSyncRequest = 1,
    kMsgSyncReply = 2,
    kMsgInput = 3,
    kMsgQualityReport = 4,
    kMsgQualityReply = 5,
    kMsgKeepAlive = 6,
    kMsgInputAck = 7,
};

// A peer message; only the header and the fields of its type travel.
struct UdpMsg {
    std::uint32_t relayId = 0;   // stamped when the message leaves
    std::uint8_t queue = 0;      // likewise
    std::uint16_t magic = 0;
    std::uint16_t sequence = 0;
    std::uint8_t type = kMsgInvalid;

    std::uint32_t random = 0;  // sync request and reply

    // Input.
    ConnectStatus peerConnectStatus[UDP_MSG_MAX_PLAYERS];
    std::int32_t startGeneration = 0;
    std::int32_t startFrame = 0;
    std::int32_t ackGeneration = 0;
    bool disconnectRequested = false;
    std::int32_t ackFrame = 0;   // 31 bits on the wire (also in the input ack)
    std::uint16_t numBits = 0;
    std::uint8_t inputSize = 0;
    std::uint8_t bits[kMaxCompressedBits / 8] = {};

    // Quality report and reply.
    std::int8_t frameRate = 0;
    std::int8_t frameDelay = 0;
    std::uint32_t ping = 0;
    std::uint32_t pong = 0;
};

// Bytes the message takes on the wire.
int UdpMsg_WireSize(const UdpMsg& msg);
// Writes the wire bytes (at least kMaxPeerDatagram of room); answers their number.
int UdpMsg_Encode(const UdpMsg& msg, std::uint8_t* buffer);
// Reads a datagram. False, with the reason in *why, when it lacks its header or its type's
// payload, or when an input message's sizes are out of range.
bool UdpMsg_Decode(const std::uint8_t* bytes, int length, UdpMsg* msg, const char** why);

enum PeerState : std::int32_t { kPeerSynchronizing = 0, kPeerRunning = 2, kPeerDisconnectedState = 3 };

enum ePeerEventType : std::int32_t {
    kPeerConnected = 0,
    kPeerSynchronizingEvent = 1,
    kPeerSynchronized = 2,
    kPeerInput = 3,
    kPeerDisconnected = 4,
    kPeerInterrupted = 5,
    kPeerResumed = 6,
};

struct PeerEvent {
    ePeerEventType type = kPeerConnected;
    std::int32_t total = 0, count = 0;  // synchronizing
    GameInput input;                    // input
    std::int32_t timeout = 0;           // interrupted: ms left before the drop
};

class UdpProtocol : public IPollSink {
public:
    static constexpr int kSyncRoundTrips = 5;

    UdpProtocol();
    ~UdpProtocol() override = default;
    UdpProtocol(const UdpProtocol&) = delete;
    UdpProtocol& operator=(const UdpProtocol&) = delete;

    void Start(Udp* udp, Poll* poll, int queue, std::uint32_t host, std::uint16_t port,
               const ConnectStatus* localStatus, std::uint32_t relayId);
    void SetDisconnectTimeout(int ms) { m_disconnectTimeout = ms; }
    void SetDisconnectNotifyStart(int ms) { m_disconnectNotifyStart = ms; }
    void BeginSync();
    bool AcceptsDatagram(const SNetAddress& from, const std::uint8_t* bytes, int length) const;
    void Receive(const std::uint8_t* bytes, int length);
    void QueueInput(const GameInput& input);
    void SendAck();
    bool PopEvent(PeerEvent* out);
    void UpdateFrameAdvantage(int localFrame, int localFrameDelay);
    int RecommendedFrameWait() const { return m_timeSync.RecommendWait(); }
    void GetStats(RollbackEndpointStatus* status) const;
    bool GetPeerStatus(int player, int* lastFrame) const;
    void Shutdown();
    void OnNewGeneration(int generation);
    bool Tick() override;

    // Detaches the endpoint from the socket (the local player's place in relay mode).
    void Detach() { m_udp = nullptr; }
    bool InUse() const { return m_udp != nullptr; }
    PeerState State() const { return m_state; }
    bool Connected() const { return m_connected; }
    int RoundTripMs() const { return m_roundTripMs; }
    int RemoteFrameDelay() const { return m_remoteFrameDelay; }
    int RemoteFrameRate() const { return m_remoteFrameRate; }
    int LocalFrameAdvantage() const { return m_localFrameAdvantage; }
    void SetLocalFrameRate(int fps) { m_localFrameRate = fps; }
    void SetSendLatency(int ms) { m_sendLatency = ms; }
    int Queue() const { return m_queue; }
    // The backend's flag for the local player's endpoint.
    bool local = false;

private:
    struct SQueueEntry {
        std::uint32_t time;
        SNetAddress to;
        std::unique_ptr<UdpMsg> msg;
    };

    void SendMessage(std::unique_ptr<UdpMsg> msg);
    void FlushSendQueue();
    void SendWire(UdpMsg& msg, const SNetAddress& to);
    void SendInputBatch();
    void SendSyncRequest();
    void HandleMessage(const UdpMsg& msg);
    bool OnSyncRequest(const UdpMsg& msg);
    bool OnSyncReply(const UdpMsg& msg);
    bool OnInput(const UdpMsg& msg);
    bool CheckInputStream(const UdpMsg& msg, const char** why) const;
    void DropAcked(std::int32_t generation, std::int32_t frame);
    void UpdateStats();
    void PushEvent(const PeerEvent& event);
    std::unique_ptr<UdpMsg> NewMessage(UdpMsgType type) const;
    int Jitter() const;
    void LogMessage(const char* prefix, const UdpMsg& msg) const;

    Udp* m_udp = nullptr;                   // null while idle and after shutdown
    SNetAddress m_peer;                      // where messages go (the relay in relay mode)
    std::uint16_t m_magic = 0;              // own random number, never 0
    int m_queue = -1;                       // players 0-3, spectators 1000 and up
    bool m_connected = false;               // set by the first matching sync reply
    std::uint16_t m_remoteMagic = 0;        // 0 until synchronised
    int m_sendLatency = 0;                  // simulated, ms ("ggpo_network_delay")
    int m_oopPercent = 0;                   // out-of-order percentage ("ggpo_oop_percent")
    std::uint32_t m_oopDue = 0;             // due time of the held message
    SNetAddress m_oopTo;
    std::unique_ptr<UdpMsg> m_oopMsg;       // the message held back to go out of order
    std::deque<SQueueEntry> m_sendQueue;
    std::deque<SQueueEntry> m_receiveDelay;  // received messages under simulated latency
    int m_roundTripMs = 0;
    std::uint32_t m_packetsSent = 0;
    std::uint32_t m_bytesSent = 0;
    int m_kbpsSent = 0;
    std::uint32_t m_statsStartTime = 0;
    const ConnectStatus* m_localStatus = nullptr;  // the backend's array of 4; may be null
    ConnectStatus m_peerStatus[UDP_MSG_MAX_PLAYERS];  // as the peer last told us
    PeerState m_state = kPeerSynchronizing;
    // Synchronising.
    int m_roundTripsRemaining = 0;
    std::uint32_t m_syncRandom = 0;         // random value of the last sync request
    bool m_syncRequestSeen = false;         // the peer's first request answered
    // Running.
    std::uint32_t m_lastQualityReportTime = 0;
    std::uint32_t m_lastNetworkStatsTime = 0;
    std::uint32_t m_lastInputPacketRecvTime = 0;
    int m_localFrameAdvantage = 0;
    int m_localFrameRate = 60;
    int m_remoteFrameRate = 60;
    int m_localFrameDelay = 0;
    int m_remoteFrameDelay = 0;
    std::deque<GameInput> m_pendingOutput;  // sent and not yet acknowledged
    GameInput m_lastReceivedInput;
    GameInput m_lastSentInput;
    GameInput m_lastAckedInput;
    std::uint32_t m_lastNewInputTime = 0;   // 0 = never
    std::uint32_t m_lastSendTime = 0;
    std::uint32_t m_lastRecvTime = 0;
    std::uint32_t m_syncRequestTime = 0;
    std::uint32_t m_shutdownTime = 0;
    bool m_disconnectEventSent = false;
    int m_disconnectTimeout = 0;
    int m_disconnectNotifyStart = 0;
    bool m_disconnectNotifySent = false;
    std::uint16_t m_nextSendSeq = 0;
    std::uint16_t m_nextRecvSeq = 0;
    TimeSync m_timeSync;
    std::deque<PeerEvent> m_events;
    std::uint32_t m_relayId = 0;            // 0 for a peer reached directly
};

}  // namespace rollback
