// A toy deterministic game that plays one seat of a networked session in the tests: its state
// is a frame number, positions and a running mix of every input it has seen.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "zarnith/rollback/peer_backend.h"
#include "zarnith/rollback/session.h"
#include "zarnith/rollback/sync.h"

namespace rollback::nettest {

inline std::uint32_t Loopback() { return inet_addr("127.0.0.1"); }

class ToyGame : public SessionListener {
public:
    struct State {
        std::int32_t frame = 0;
        std::uint32_t mix = 2166136261u;
        std::int32_t position[4] = {};
    };

    // player: 0-based seat, or -1 for a spectator.
    ToyGame(int seat, int players) : player(seat), count(players) { RollbackSession_Init(&session); }
    ~ToyGame() override { RollbackSession_Close(&session); }

    // The seeded input of a player at a frame; it changes every few frames so that predictions
    // are sometimes wrong.
    static std::uint8_t InputFor(int seat, int frame) {
        std::uint32_t x = static_cast<std::uint32_t>(seat * 7919 + (frame / 3) * 104729 + 12345);
        x ^= x >> 13;
        x *= 0x5bd1e995u;
        x ^= x >> 15;
        return static_cast<std::uint8_t>(x);
    }

    // One game step: poll, submit the local input, read every input, simulate, end the frame.
    void Step(int lastFrame) {
        RollbackSession_Idle(&session);
        if (state.frame >= lastFrame) return;
        if (player >= 0) {
            const std::uint8_t input = InputFor(player, state.frame);
            if (RollbackSession_SubmitLocalInput(&session, player, &input, 1) != kOk) return;
        }
        Advance();
    }

    bool Advance() {
        std::uint8_t inputs[4] = {};
        int flags = 0;
        if (RollbackSession_GetFrameInputs(&session, inputs, count, &flags) != kOk) return false;
        for (int i = 0; i < count; ++i) {
            state.position[i] += (inputs[i] & 3) - 1;
            state.mix = (state.mix ^ inputs[i]) * 16777619u;
        }
        state.mix = (state.mix ^ static_cast<std::uint32_t>(flags)) * 16777619u;
        state.frame += 1;
        lastFlags = flags;
        std::memcpy(lastInputs, inputs, sizeof lastInputs);
        if (player < 0) checksums[state.frame] = Checksum(state);
        RollbackSession_EndFrame(&session);
        return true;
    }

    static std::uint32_t Checksum(const State& s) {
        return StateChecksum(reinterpret_cast<const std::uint8_t*>(&s), sizeof s);
    }

    bool SaveGameState(std::uint8_t** buffer, std::int32_t* length, std::uint8_t** ids, std::int32_t* idsLength) override {
        *buffer = new std::uint8_t[sizeof state];
        std::memcpy(*buffer, &state, sizeof state);
        *length = sizeof state;
        *ids = nullptr;
        *idsLength = 0;
        checksums[state.frame] = Checksum(state);
        return true;
    }
    bool LoadGameState(const std::uint8_t* buffer, std::int32_t, const std::uint8_t*, std::int32_t) override {
        std::memcpy(&state, buffer, sizeof state);
        return true;
    }
    void LogGameState(const char*, const std::uint8_t*, std::int32_t) override {}
    void CompareGameStates(const std::uint8_t*, std::int32_t, const std::uint8_t*, std::int32_t) override {}
    void FreeBuffer(std::uint8_t* buffer) override { delete[] buffer; }
    void AdvanceFrame() override {
        if (player >= 0) {
            const std::uint8_t input = 0;
            submitDuringRollback = RollbackSession_SubmitLocalInput(&session, player, &input, 1);
        }
        Advance();
    }
    void OnEvent(const RollbackEvent& event) override {
        events.push_back(event);
        if (event.code == kEventPlayerNumber) player = event.u.playerNumber.player;   // relay sessions
    }
    bool IsReadyToStart() override { return true; }

    bool Saw(RollbackEventCode code) const {
        for (const RollbackEvent& e : events)
            if (e.code == code) return true;
        return false;
    }
    RollbackEvent Last(RollbackEventCode code) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->code == code) return *it;
        return {};
    }
    Peer2PeerBackend* Peer() { return dynamic_cast<Peer2PeerBackend*>(session.backend.get()); }

    int player;
    int count;
    RollbackSession session;
    State state;
    std::map<int, std::uint32_t> checksums;  // by frame: the state saved (or reached) last
    std::vector<RollbackEvent> events;
    int lastFlags = 0;
    int submitDuringRollback = -100;  // what a submission inside a re-simulation answered
    std::uint8_t lastInputs[4] = {};
};

}  // namespace rollback::nettest
