// The client side of the relay server conversation: latency pings, the room request, reliable
// room messages resent until acknowledged, and ordered delivery of chat, preferences and starts.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "zarnith/rollback/relay_message.h"
#include "zarnith/rollback/udp_transport.h"

namespace rollback {

enum RelayEventType : std::int32_t {
    kRelayConnected = 0,
    kRelayConnectionRejectedEvent = 1,
    kRelayGameFull = 2,
    kRelayStartGameEvent = 3,
    kRelayEndGameEvent = 4,
    kRelayNotSupportedProtocolVersion = 5,
    kRelayChatMsg = 6,
    kRelayPlayerPrefsEvent = 7,
    kRelayHighLatency = 8,
};

struct SRelayEvent {
    RelayEventType type = kRelayConnected;
    std::int32_t room_size = 0, you = 0;      // connected
    std::uint32_t peers = 0;                  // start game
    std::uint32_t orderingId = 0;             // start game, chat, preferences
    std::uint8_t reason = 0;                  // protocol version
    char text[kRelayTextBytes] = {};          // end game, protocol version; chat (128 used)
    std::uint32_t src = 0, dest = 0;          // chat
    std::uint32_t player = 0, length = 0;     // preferences
    std::uint8_t prefs[kRelayPrefsBytes] = {};
};

enum RelayState : std::int32_t {
    kRelayIdle = 0,
    kRelayMeasuring = 1,
    kRelayAwaitingPong = 2,
    kRelayAwaitingRoomInfo = 3,
    kRelayInRoom = 4,
};

class UdpRelayProtocol : public IPollSink {
public:
    UdpRelayProtocol(Udp* udp, std::uint32_t relayId, std::uint32_t host, std::uint16_t port, std::uint64_t gameId,
                     bool usePlayerPrefs);
    int SetUserToken(const char* text);
    // A decoded datagram; one from any address but the relay's is dropped.
    void Receive(const SNetAddress& from, const UdpRelayMsg& msg);
    void SendChat(const char* text, std::int32_t dest);
    void SendChecksum(std::int32_t frame, std::uint32_t checksum);
    void RequestStartGame(std::uint32_t peers);
    void SendPlayerPrefs(const void* bytes, std::uint32_t length);
    bool PopEvent(SRelayEvent* out);
    bool Tick() override;

    RelayState State() const { return m_state; }
    float AveragePing() const { return m_average; }
    void SetSimulatedLatency(int ms) { m_latency = ms; }
    const SNetAddress& Address() const { return m_relay; }
    // Ordered events waiting for the ones before them.
    std::size_t WaitingOrdered() const { return m_ordered.size(); }

private:
    struct SPending {
        std::uint32_t due;
        std::unique_ptr<UdpRelayMsg> msg;
    };

    void SendReliable(std::unique_ptr<UdpRelayMsg> msg);
    void SendUnreliable(std::unique_ptr<UdpRelayMsg> msg, const char* prefix);
    void ResendDue();
    void SendPing();
    void HandleMessage(const UdpRelayMsg& msg);
    void PushEvent(const SRelayEvent& event);
    void SendWire(const UdpRelayMsg& msg);
    int Jitter() const;
    // Which counter an ordered event is numbered on (chat or the other) and its id, as one key.
    static std::uint64_t WaitingKey(const SRelayEvent& event);

    Udp* m_udp;                       // the session's, not owned
    std::uint32_t m_relayId;
    SNetAddress m_relay;               // the relay's host and port
    std::uint64_t m_gameId;
    bool m_usePlayerPrefs;
    std::uint8_t m_userToken[16] = {};  // all zero until set
    std::uint32_t m_nextMessageId = 0;
    std::uint32_t m_expectedChat = 0;   // next ordering id of a received chat
    std::uint32_t m_expectedPrefs = 0;  // likewise for preferences and game starts
    std::uint32_t m_nextChatId = 0;     // ordering ids of messages sent
    std::uint32_t m_nextPrefsId = 0;
    std::uint32_t m_lastChatSendTime = 0;
    RelayState m_state = kRelayIdle;
    std::map<std::uint32_t, SPending> m_pending;  // reliable messages by id until acknowledged
    std::deque<SPending> m_receiveDelay;          // received copies under simulated latency
    std::deque<SRelayEvent> m_events;
    std::vector<SRelayEvent> m_ordered;           // min-heap on ordering id
    std::set<std::uint64_t> m_waiting;           // WaitingKey of every event in m_ordered
    std::uint32_t m_lastPingTime = 0;
    std::uint32_t m_pingsSent = 0;               // while measuring
    std::uint32_t m_pongsReceived = 0;
    std::uint32_t m_samples = 0;                 // round trips measured
    std::uint64_t m_sampleSum = 0;               // of the last ten (each below 2^31)
    float m_average = 0;
    std::uint32_t m_ring[10] = {};
    int m_latency = 0;                           // simulated, ms; 0 = none
    std::uint32_t m_packetsSent = 0;
    std::uint32_t m_bytesSent = 0;
};

}  // namespace rollback
