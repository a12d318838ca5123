// The frame synchroniser: per-player input queues, the ring of saved states, the prediction
// barrier, and rollback (load a saved state, re-simulate up to the current frame).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zarnith/rollback/input_queue.h"
#include "zarnith/rollback/rollback_types.h"

namespace rollback {

// Adler-like checksum of a saved state, in wrap-around 32-bit arithmetic.
std::uint32_t StateChecksum(const std::uint8_t* data, std::size_t length);

struct SSyncConfig {
    SessionListener* listener = nullptr;
    std::int32_t numPredictionFrames = 0;
    std::int32_t num_players = 0;
    std::int32_t input_size = 0;
};

class Sync {
public:
    static constexpr int kSavedStates = 10;

    struct SSavedFrame {
        std::uint8_t* state = nullptr;  // owned through the listener
        std::int32_t stateSize = 0;
        std::uint8_t* ids = nullptr;    // owned through the listener
        std::int32_t idsSize = 0;
        std::int32_t frame = -1;
        std::uint32_t checksum = 0;
    };

    // connectStatus: the owner's array of one status per player, or null (all connected).
    explicit Sync(const ConnectStatus* connectStatus);
    virtual ~Sync();
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;

    void Configure(const SSyncConfig& config);

    // 0 with the inputs that entered the queue, or kPredictionBarrier with none.
    int PushLocalInput(int queue, GameInput& input, const std::vector<bool>& active,
                       std::vector<GameInput>* entered);
    // False when the queue cannot take the input (InputQueue::Refusal, logged); an input of an
    // older generation is dropped as expected and answers true.
    bool PushRemoteInput(int queue, const GameInput& input);
    // Both answer the disconnect flags (bit i: player i is disconnected and reads zero).
    int ReadFrameInputs(std::uint8_t* buffer, int size);
    int ReadConfirmedInputs(std::uint8_t* buffer, int size, int frame);

    void CheckPredictions();
    void RewindTo(int frame);
    void NextFrame();
    void SaveState();
    void LoadState(int frame);
    const SSavedFrame& LatestState() const { return m_ring[m_lastSavedFrame % kSavedStates]; }
    int LatestSavedFrame() const { return m_lastSavedFrame; }
    // The oldest frame a rollback can load: the ring holds the last kSavedStates frames.
    int OldestSavedFrame() const { return std::max(0, m_frameCount - (kSavedStates - 1)); }
    bool StateChecksum(int frame, std::uint32_t* checksum) const;
    int MinConfirmedFrame(const std::vector<bool>& active) const;
    bool SyncOnFrame(bool newGeneration, const std::vector<bool>& active);

    int ConfirmedFrame() const { return m_confirmedFrame; }
    void SetConfirmedFrame(int frame) { m_confirmedFrame = frame; }
    int InputDelay(int queue) const { return m_queues[queue].InputDelay(); }
    void SetInputDelay(int queue, int frames) { m_queues[queue].SetInputDelay(frames); }
    void AdjustInputDelay(int queue, int frames) { m_queues[queue].AdjustInputDelay(frames); }
    void ClearPredictionErrors(int frame);

    int FrameCount() const { return m_frameCount; }
    int Generation() const { return m_generation; }
    bool InRollback() const { return m_rollingBack; }
    int RollbackFrames() const { return m_rollbackFrames; }
    int RejectedInputs() const { return m_rejectedInputs; }
    InputQueue& Queue(int queue) { return m_queues[queue]; }

private:
    int ReadInputs(std::uint8_t* buffer, int size, int frame, bool confirmedOnly);
    void FreeEntry(SSavedFrame& entry);

    SSavedFrame m_ring[kSavedStates];    // indexed by frame modulo 10
    int m_lastSavedFrame = -1;          // frame of the state saved last
    SSyncConfig m_config;
    bool m_rollingBack = false;         // re-simulating
    int m_confirmedFrame = -1;          // last frame confirmed by every player
    int m_generation = 0;               // generation of new local inputs
    int m_resetOnFrame = -1;            // set by SyncOnFrame during a re-simulation to stop it
    int m_rerunFrame = -1;              // frame to re-simulate because SyncOnFrame failed there
    int m_frameCount = 0;               // the current frame
    int m_maxPredictionFrames = 0;
    int m_rollbackFrames = 0;           // frames re-simulated in total
    int m_rejectedInputs = 0;           // local inputs refused at the barrier
    std::unique_ptr<InputQueue[]> m_queues;  // one per player, queue i with id i
    const ConnectStatus* m_connectStatus;    // the owner's; null for the sync test
};

}  // namespace rollback
