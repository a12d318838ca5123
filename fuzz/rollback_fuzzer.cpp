// Feeds hostile datagrams to a rollback session after a real synchronisation: two games join a
// relay on 127.0.0.1 (our test relay), are placed in one room, synchronise and play; then the
// input's records are sent from the relay's address to the first game, as peer datagrams of the
// opponent (with its magic and a sequence number in its window, so that they reach the input
// queues) or as relay messages, with rounds of play between them. Every input starts over with
// new sessions and the same seed. A finding is any crash, sanitizer report or the rollback
// layer's assertion (which ends the process: here it aborts, so that libFuzzer keeps the input).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mock_relay.h"
#include "net_test_support.h"
#include "network_session_support.h"
#include "rollback_records.h"
#include "zarnith/rollback/session_start.h"

namespace {

using rollback::nettest::ManualClock;
using rollback::nettest::MockRelay;
using rollback::nettest::RecordingUdp;
using rollback::nettest::ToyGame;
using namespace rollbackfuzz;

constexpr int kFrames = 1 << 20;  // the games never stop by themselves

struct Match {
    ManualClock clock{kStartTime};
    MockRelay relay{2};
    ToyGame a{-1, 2};
    ToyGame b{-1, 2};
    RecordingUdp* seenFromB = nullptr;

    bool Start() {
        for (ToyGame* g : {&a, &b})
            if (rollback::RollbackSession_StartRelay(&g->session, g, "fuzz", 1, 7, "127.0.0.1", relay.Port(), 42,
                                                     "00112233-4455-6677-8899-aabbccddeeff", false, false) != rollback::kOk)
                return false;
        // The sockets ask for any free port with SO_REUSEADDR set, which lets the system hand out
        // one that is taken: such a match is made again.
        const std::uint16_t ports[3] = {relay.Port(), a.Peer()->Transport().LocalPort(), b.Peer()->Transport().LocalPort()};
        if (ports[0] == ports[1] || ports[0] == ports[2] || ports[1] == ports[2]) return false;
        rollback::Udp& udp = b.Peer()->Transport();
        auto recorder = std::make_unique<RecordingUdp>(udp.TakeBackend());
        seenFromB = recorder.get();
        udp.SetBackend(std::move(recorder));
        for (int round = 0; round < 3000; ++round) {
            Round();
            if (a.Saw(rollback::kEventRunning) && b.Saw(rollback::kEventRunning)) return true;
        }
        return false;
    }
    void Round() {
        clock.Advance(5);
        relay.Pump();
        a.Step(kFrames);
        b.Step(kFrames);
    }
    // Where the relay reaches the first game.
    const MockRelay::Client* ClientA() const {
        for (const MockRelay::Client& c : relay.clients)
            if (c.index == a.player) return &c;
        return nullptr;
    }
};

void SendTo(Match& m, const std::string& bytes) {
    if (const MockRelay::Client* c = m.ClientA())
        m.relay.SendBytes(*c, reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The rollback assertion ends the process by quick_exit, which libFuzzer would not see as a
    // crash.
    std::at_quick_exit([] { std::abort(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<Match> match;
    for (int attempt = 0; attempt < 5 && !match; ++attempt) {
        std::srand(1);
        match = std::make_unique<Match>();
        if (!match->Start()) match.reset();
    }
    if (!match) {
        std::fprintf(stderr, "rollback_fuzzer: the games did not synchronise\n");
        std::abort();
    }
    Match& m = *match;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint8_t kind = data[at];
        std::size_t n = data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        const std::string bytes(reinterpret_cast<const char*>(data + at), n);
        at += n;
        if (kind & eRecord_Raw) {
            SendTo(m, bytes);
        } else if ((kind & 3) == eRecord_Peer) {
            if (bytes.empty()) continue;
            const auto sequence = static_cast<std::uint16_t>(m.seenFromB->sequence + static_cast<std::uint8_t>(bytes[0]));
            SendTo(m, U8(static_cast<std::uint8_t>(m.b.player)) + std::string(3, '\0') + U8(static_cast<std::uint8_t>(m.a.player)) +
                          U16(m.seenFromB->magic) + U16(sequence) + bytes.substr(1));
        } else if ((kind & 3) == eRecord_Relay) {
            SendTo(m, std::string("tmsrelay\x01\x07", 10) + std::string(1, '\0') + bytes);
        } else {
            const int rounds = 1 + (bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes[0]) % 32);
            for (int i = 0; i < rounds; ++i) m.Round();
        }
    }
    for (int i = 0; i < 20; ++i) m.Round();
    return 0;
}
