// A relay server for the tests, on 127.0.0.1: it answers pings, acknowledges and numbers its
// reliable messages, places clients in one room, forwards peer messages between them and relays
// starts, chat and preferences. Knobs let a test hold back acknowledgements, reject clients or
// make the forwarding of peer messages lossy.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "net_test_support.h"
#include "zarnith/platform/os.h"
#include "zarnith/rollback/relay_message.h"
#include "zarnith/rollback/udp_transport.h"

namespace rollback::nettest {

class MockRelay {
public:
    explicit MockRelay(int roomSize) : m_socket(0), m_roomSize(roomSize) {}

    std::uint16_t Port() const { return m_socket.LocalPort(); }

    // Test knobs.
    std::vector<std::uint32_t> pongDelays;  // hold the i-th pong of a client until its ping time + delay
    int unackedRequestInfos = 0;            // request-info copies left unacknowledged
    int rejectReason = -1;                  // >= 0: reject every client with this reason
    const char* rejectText = "relay says no";
    // Peer messages between clients go through a seeded lossy sender from then on (the relay's
    // own messages stay reliable).
    void ForwardLossy(std::uint32_t seed, LossyUdp::Settings settings) {
        m_forward = std::make_unique<LossyUdp>(std::make_unique<SocketSender>(m_socket), seed, settings);
    }

    struct Client {
        SNetAddress address;
        int index = -1;                          // player number once placed in the room
        std::uint32_t nextId = 0;                // ids of reliable messages to it
        std::uint32_t chatOrder = 0, prefsOrder = 0;
        std::map<std::uint32_t, std::vector<std::uint8_t>> unacked;  // resent every pump
        int pings = 0;
    };

    // What arrived, for the tests to inspect.
    std::vector<UdpRelayMsg> received;
    std::vector<SNetAddress> receivedFrom;  // the sender of each
    std::vector<Client> clients;

    void Pump() {
        std::uint8_t buffer[kReceiveBufferBytes];
        SNetAddress from;
        for (int n; (n = m_socket.ReceiveDatagram(buffer, &from, sizeof buffer)) >= 0;) {
            Client& c = ClientAt(from);
            if (n >= 8 && std::memcmp(buffer, kRelayMagic, 8) == 0) {
                UdpRelayMsg msg;
                RelayMsg_Decode(buffer, static_cast<std::uint32_t>(n), &msg);
                received.push_back(msg);
                receivedFrom.push_back(from);
                Handle(c, msg);
            } else if (n >= 5) {
                Forward(c, buffer, n);
            }
        }
        if (m_forward) m_forward->ReleaseDue();
        const std::uint32_t now = platform::Clock_Milliseconds();
        for (auto it = m_pongs.begin(); it != m_pongs.end();) {
            if (static_cast<std::int32_t>(now - it->due) >= 0) {
                Send(it->to, it->msg);
                it = m_pongs.erase(it);
            } else {
                ++it;
            }
        }
        for (Client& c : clients)
            for (auto& [id, bytes] : c.unacked) m_socket.SendDatagram(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, c.address);
        if (!m_roomAnswered && Placed() == m_roomSize) {
            m_roomAnswered = true;
            for (Client& c : clients) {
                if (c.index < 0) continue;
                UdpRelayMsg info;
                info.type = kRelayResponseInfo;
                info.room_size = static_cast<std::uint8_t>(m_roomSize);
                info.you = static_cast<std::uint8_t>(c.index);
                SendReliable(c, info);
            }
        }
    }

    // Sends a reliable message to a client, numbered in its sequence.
    void SendReliable(Client& c, UdpRelayMsg msg) {
        msg.message_id = c.nextId++;
        std::uint8_t buffer[kReceiveBufferBytes];
        const std::uint32_t n = RelayMsg_Encode(msg, buffer, sizeof buffer);
        c.unacked[msg.message_id] = std::vector<std::uint8_t>(buffer, buffer + n);
        m_socket.SendDatagram(buffer, n, 0, c.address);
    }
    // Raw bytes to a client (for malformed or hand-numbered messages).
    void SendRaw(const Client& c, const UdpRelayMsg& msg) { Send(c.address, msg); }
    // Any datagram from the relay's address.
    void SendBytes(const Client& c, const std::uint8_t* bytes, std::uint32_t length) {
        m_socket.SendDatagram(bytes, length, 0, c.address);
    }

    int Count(std::uint8_t type) const {
        int n = 0;
        for (const UdpRelayMsg& m : received) n += m.type == type;
        return n;
    }

private:
    // Sends through the relay's socket; receives nothing (the relay reads its socket itself).
    class SocketSender : public UdpBackend {
    public:
        explicit SocketSender(UdpSocket& socket) : m_target(socket) {}
        void SendDatagram(const std::uint8_t* bytes, std::uint32_t length, int flags, const SNetAddress& to) override {
            m_target.SendDatagram(bytes, length, flags, to);
        }
        int ReceiveDatagram(std::uint8_t*, SNetAddress*, int) override { return -1; }

    private:
        UdpSocket& m_target;
    };

    struct Delayed {
        std::uint32_t due;
        SNetAddress to;
        UdpRelayMsg msg;
    };

    Client& ClientAt(const SNetAddress& from) {
        for (Client& c : clients)
            if (c.address == from) return c;
        clients.push_back({});
        clients.back().address = from;
        return clients.back();
    }
    int Placed() const {
        int n = 0;
        for (const Client& c : clients) n += c.index >= 0;
        return n;
    }

    void Send(const SNetAddress& to, const UdpRelayMsg& msg) {
        std::uint8_t buffer[kReceiveBufferBytes];
        const std::uint32_t n = RelayMsg_Encode(msg, buffer, sizeof buffer);
        m_socket.SendDatagram(buffer, n, 0, to);
    }

    void Ack(Client& c, std::uint32_t id) {
        UdpRelayMsg ack;
        ack.type = kRelayAck;
        ack.ackId = id;
        Send(c.address, ack);
    }

    void Handle(Client& c, const UdpRelayMsg& msg) {
        switch (msg.type) {
        case kRelayPing: {
            UdpRelayMsg pong;
            pong.type = kRelayPong;
            pong.time = msg.time;
            const std::uint32_t delay = c.pings < static_cast<int>(pongDelays.size()) ? pongDelays[c.pings] : 0;
            c.pings += 1;
            m_pongs.push_back({static_cast<std::uint32_t>(msg.time) + delay, c.address, pong});
            return;
        }
        case kRelayPong: return;
        case kRelayAck: c.unacked.erase(msg.ackId); return;
        default: break;
        }
        if (msg.type == kRelayRequestInfo && unackedRequestInfos > 0) {
            unackedRequestInfos -= 1;
            return;
        }
        Ack(c, msg.message_id);
        switch (msg.type) {
        case kRelayRequestInfo:
            if (rejectReason >= 0) {
                if (c.index == -1) {
                    c.index = -2;
                    UdpRelayMsg no;
                    no.type = kRelayConnectionRejected;
                    no.reason = static_cast<std::uint8_t>(rejectReason);
                    std::strncpy(no.text, rejectText, sizeof no.text - 1);
                    SendReliable(c, no);
                }
            } else if (c.index == -1) {
                c.index = Placed();
            }
            return;
        case kRelayStartGameRequest:
            for (Client& other : clients) {
                UdpRelayMsg start;
                start.type = kRelayStartGame;
                start.peers = msg.peers;
                start.orderingId = other.prefsOrder++;
                SendReliable(other, start);
            }
            return;
        case kRelayChat:
            for (Client& other : clients) {
                if (&other == &c) continue;
                UdpRelayMsg chat = msg;
                chat.src = static_cast<std::uint32_t>(c.index);
                chat.orderingId = other.chatOrder++;
                SendReliable(other, chat);
            }
            return;
        case kRelayPlayerPrefs:
            for (Client& other : clients) {
                UdpRelayMsg prefs = msg;
                prefs.player = static_cast<std::uint32_t>(c.index);
                prefs.orderingId = other.prefsOrder++;
                SendReliable(other, prefs);
            }
            return;
        default: return;
        }
    }

    // A peer message names its destination player in byte 4; the receiver learns the sender
    // from byte 0.
    void Forward(const Client& c, std::uint8_t* bytes, int n) {
        const int dest = bytes[4];
        for (const Client& other : clients) {
            if (other.index != dest || &other == &c) continue;
            bytes[0] = static_cast<std::uint8_t>(c.index);
            UdpBackend& out = m_forward ? static_cast<UdpBackend&>(*m_forward) : m_socket;
            out.SendDatagram(bytes, static_cast<std::uint32_t>(n), 0, other.address);
        }
    }

    UdpSocket m_socket;
    int m_roomSize;
    bool m_roomAnswered = false;
    std::vector<Delayed> m_pongs;
    std::unique_ptr<LossyUdp> m_forward;  // lossy forwarding, when asked for
};

}  // namespace rollback::nettest
