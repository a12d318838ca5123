// The two backends that run without a network: one local player, and the sync test that
// re-simulates every frame to catch a game that is not deterministic. The listener given to
// either must outlive it: saved states go back through it when the backend is deleted.
#pragma once

#include <cstdint>
#include <vector>

#include "zarnith/rollback/input_queue.h"
#include "zarnith/rollback/session.h"
#include "zarnith/rollback/sync.h"

namespace rollback {

// Inputs travel in fields of this many bytes; longer inputs and reads are refused.
constexpr int kLocalInputBytes = GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS;

// The start protocol both local backends share: manual start, player preferences, chat.
struct SLocalStart {
    SessionListener* listener = nullptr;
    bool running = false;           // event 1003 was raised
    bool useManualStart = false;    // the game asks to start through StartGame
    bool usePlayerPrefs = false;    // preferences must be set before the start
    bool prefsSet = false;          // SetPlayerPrefs succeeded
    bool startRequested = false;    // StartGame succeeded

    void Update();
    int StartGame();
    int SendChat(const char* text, int to);
    int SetPlayerPrefs(const void* bytes, int length, int player);
};

class SinglePlayerBackend final : public Backend {
public:
    SinglePlayerBackend(SessionListener* listener, bool useManualStart, bool usePlayerPrefs);

    int Update() override;
    int RegisterPlayer(const RollbackPlayer& player, int* handle) override;
    int SubmitLocalInput(int handle, const void* bytes, int length) override;
    int GetFrameInputs(void* buffer, int size, int* disconnectFlags) override;
    int EndFrame() override;
    int SyncOnFrame(bool newGeneration) override;
    int StartGame() override;
    int SendChat(const char* text, int to) override;
    int SetPlayerPrefs(const void* bytes, int length) override;
    int GetConfirmedFrame() override { return m_frame; }

private:
    SLocalStart m_start;
    int m_frame = -1;                         // frames ended so far, minus one
    std::uint8_t m_input[kLocalInputBytes] = {};  // this frame's input; cleared at its end
};

class SyncTestBackend final : public Backend {
public:
    SyncTestBackend(SessionListener* listener, int numPlayers, int inputSize, bool useManualStart,
                    bool usePlayerPrefs);
    ~SyncTestBackend() override;

    int Update() override;
    int RegisterPlayer(const RollbackPlayer& player, int* handle) override;
    int SubmitLocalInput(int handle, const void* bytes, int length) override;
    int GetFrameInputs(void* buffer, int size, int* disconnectFlags) override;
    int EndFrame() override;
    int SyncOnFrame(bool newGeneration) override;
    int SetRandomInput(bool on) override;
    int StartGame() override;
    int SendChat(const char* text, int to) override;
    int SetPlayerPrefs(const void* bytes, int length) override;
    int SetPlayerPrefsFor(const void* bytes, int length, int player) override;
    int GetConfirmedFrame() override;

private:
    // A mismatch: under a debugger it stops there, otherwise the process ends.
    void Break();

    SLocalStart m_start;
    Sync m_sync{nullptr};                 // frame count and saved states only: no queues
    int m_numPlayers;
    int m_inputSize;                      // bytes per player, 1..30
    int m_lastVerified = 0;               // last frame whose re-simulation matched
    int m_syncFrame = -1;                 // frame of the last SyncOnFrame; no check across it
    bool m_verifying = false;             // the previous frame is being re-simulated
    bool m_randomInput = true;            // other players' inputs come from rand()
    std::vector<GameInput> m_currentInputs;  // one per player: this frame's local bits
    std::vector<GameInput> m_lastInputs;     // what the last GetFrameInputs handed out
    int m_savedFrame = -1;                   // the frame of the state saved at the last normal end
    std::uint32_t m_savedChecksum = 0;       // its checksum
    std::vector<std::uint8_t> m_savedState;  // a copy of its bytes
    std::vector<GameInput> m_savedInputs;    // the inputs that produced it
};

}  // namespace rollback
