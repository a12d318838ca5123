// Shared pieces of the network tests: a clock the tests move by hand, an in-memory datagram
// wire, and the seeded lossy wrapper around a real socket.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "zarnith/platform/os.h"
#include "zarnith/rollback/udp_transport.h"

namespace rollback::nettest {

// Replaces the millisecond clock while alive; the time moves only through Advance.
class ManualClock {
public:
    explicit ManualClock(std::uint32_t start = 100000) {
        s_now = start;
        platform::Clock_SetMillisecondsSource([] { return s_now; });
    }
    ~ManualClock() { platform::Clock_SetMillisecondsSource(nullptr); }
    void Advance(std::uint32_t ms) { s_now += ms; }
    std::uint32_t Now() const { return s_now; }

private:
    static inline std::uint32_t s_now = 0;
};

struct Datagram {
    SNetAddress to;
    SNetAddress from;
    std::vector<std::uint8_t> bytes;
};

// Captures what is sent and serves what the test queues; never touches the network.
class MemoryWire : public UdpBackend {
public:
    explicit MemoryWire(SNetAddress self) : m_self(self) {}
    void SendDatagram(const std::uint8_t* bytes, std::uint32_t length, int, const SNetAddress& to) override {
        sent.push_back({to, m_self, std::vector<std::uint8_t>(bytes, bytes + length)});
    }
    int ReceiveDatagram(std::uint8_t* buffer, SNetAddress* from, int size) override {
        if (inbox.empty()) return -1;
        Datagram d = std::move(inbox.front());
        inbox.pop_front();
        const int n = std::min<int>(size, static_cast<int>(d.bytes.size()));
        std::copy(d.bytes.begin(), d.bytes.begin() + n, buffer);
        *from = d.from;
        return n;
    }
    std::vector<Datagram> sent;
    std::deque<Datagram> inbox;

private:
    SNetAddress m_self;
};

// Wraps a real socket: each datagram sent is lost, repeated or held back by a seeded generator;
// held datagrams leave when the clock (manual or real) passes their time, so later ones overtake
// them.
class LossyUdp : public UdpBackend {
public:
    struct Settings {
        double loss = 0.2;
        double duplicate = 0.05;
        std::uint32_t max_delay_ms = 100;
    };
    LossyUdp(std::unique_ptr<UdpBackend> inner, std::uint32_t seed, Settings settings)
        : m_inner(std::move(inner)), m_random(seed), m_settings(settings) {}

    void SendDatagram(const std::uint8_t* bytes, std::uint32_t length, int flags, const SNetAddress& to) override {
        ReleaseDue();
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        if (chance(m_random) < m_settings.loss) return;
        const int copies = chance(m_random) < m_settings.duplicate ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            std::uniform_int_distribution<std::uint32_t> delay(0, m_settings.max_delay_ms);
            m_held.push_back({platform::Clock_Milliseconds() + delay(m_random), to, flags,
                              std::vector<std::uint8_t>(bytes, bytes + length)});
        }
        ReleaseDue();
    }
    int ReceiveDatagram(std::uint8_t* buffer, SNetAddress* from, int size) override {
        ReleaseDue();
        return m_inner->ReceiveDatagram(buffer, from, size);
    }
    // Sends the held datagrams whose time has come; a sender that only forwards calls it on
    // every pass.
    void ReleaseDue() {
        const std::uint32_t now = platform::Clock_Milliseconds();
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (static_cast<std::int32_t>(now - it->due) >= 0) {
                m_inner->SendDatagram(it->bytes.data(), static_cast<std::uint32_t>(it->bytes.size()), it->flags, it->to);
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    struct Held {
        std::uint32_t due;
        SNetAddress to;
        int flags;
        std::vector<std::uint8_t> bytes;
    };

    std::unique_ptr<UdpBackend> m_inner;
    std::mt19937 m_random;
    Settings m_settings;
    std::vector<Held> m_held;  // in send order; released by due time
};

// Wraps a socket and keeps the header of the last peer datagram sent through it: the magic and
// sequence number a hostile sender on the path would copy.
class RecordingUdp : public UdpBackend {
public:
    explicit RecordingUdp(std::unique_ptr<UdpBackend> inner) : m_inner(std::move(inner)) {}
    void SendDatagram(const std::uint8_t* bytes, std::uint32_t length, int flags, const SNetAddress& to) override {
        if (length >= 9 && !(length >= 8 && std::memcmp(bytes, "tmsrelay", 8) == 0)) {
            magic = static_cast<std::uint16_t>(bytes[5] | bytes[6] << 8);
            sequence = static_cast<std::uint16_t>(bytes[7] | bytes[8] << 8);
        }
        m_inner->SendDatagram(bytes, length, flags, to);
    }
    int ReceiveDatagram(std::uint8_t* buffer, SNetAddress* from, int size) override {
        return m_inner->ReceiveDatagram(buffer, from, size);
    }
    std::uint16_t magic = 0;
    std::uint16_t sequence = 0;

private:
    std::unique_ptr<UdpBackend> m_inner;
};

}  // namespace rollback::nettest
