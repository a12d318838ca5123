/*
 * Runs sessions that need no network: one for a single player, and one that simulates every player
 * locally and checks that the game is deterministic. Both share SLocalStart, whose Update
 * announces the running state; until then submitted input is refused. A frame then goes through
 * SubmitLocalInput, GetFrameInputs and EndFrame. In the sync test, EndFrame also loads the
 * previous state, has the listener play the frame again with the same inputs, and compares the
 * checksums.
 */
#include "zarnith/rollback/local_backends.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "zarnith/platform/process.h"
#include "zarnith/rollback/rollback_log.h"

namespace rollback {

namespace {

// The whole event is zeroed, so fields and text bytes a caller does not set reach the listener as
// zeros.
RollbackEvent MakeEvent(RollbackEventCode code) {
    RollbackEvent event;
    std::memset(&event, 0, sizeof event);
    event.code = code;
    return event;
}

// Also keeps negative lengths out, which would become huge once cast to size_t for a copy.
bool InputLengthOk(int length) { return length >= 0 && length <= kLocalInputBytes; }

// Merges instead of overwriting, so several submissions in one frame add up: 0x01 and then 0x04
// give 0x05.
void OrInto(std::uint8_t* bits, const void* bytes, int length) {
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    for (int i = 0; i < length; ++i) bits[i] |= in[i];
}

}  // namespace

// Sends the running event once. Player preferences alone are enough to make the session wait for
// StartGame, even without manual start.
void SLocalStart::Update() {
    if (running) return;
    if ((useManualStart || usePlayerPrefs) && !startRequested) return;
    // The flag is set only after the listener returns, so input submitted from inside this event
    // is still refused.
    listener->OnEvent(MakeEvent(kEventRunning));
    running = true;
}

// Only records the request; the running event follows with the next Update. If preferences are in
// use, they must have been set first.
int SLocalStart::StartGame() {
    if (usePlayerPrefs && !prefsSet) return kInvalidRequest;
    startRequested = true;
    return kOk;
}

// There is no peer to send to, so the message goes straight back to the local listener as coming
// from player 0.
int SLocalStart::SendChat(const char* text, int to) {
    RollbackEvent event = MakeEvent(kEventChat);
    event.u.chat.from = 0;
    event.u.chat.to = to;
    if (text) std::memcpy(event.u.chat.text, text, strnlen(text, kChatTextBytes));
    listener->OnEvent(event);
    return kOk;
}

// Accepted only before the session runs, and handed back to the listener as an event. Setting them
// for any one player is enough for StartGame.
int SLocalStart::SetPlayerPrefs(const void* bytes, int length, int player) {
    if (!usePlayerPrefs || running) return kInvalidRequest;
    if (length > kMaxPlayerPrefsBytes) return kPrefsTooLarge;
    // Empty preferences are valid, even with a null pointer.
    if (length < 0 || (length > 0 && !bytes)) return kInvalidRequest;
    RollbackEvent event = MakeEvent(kEventPlayerPrefs);
    event.u.prefs.player = player;
    event.u.prefs.length = length;
    if (length > 0) std::memcpy(event.u.prefs.bytes, bytes, static_cast<std::size_t>(length));
    listener->OnEvent(event);
    prefsSet = true;
    return kOk;
}

// ---- one local player

SinglePlayerBackend::SinglePlayerBackend(SessionListener* listener, bool useManualStart, bool usePlayerPrefs) {
    m_start.listener = listener;
    m_start.useManualStart = useManualStart;
    m_start.usePlayerPrefs = usePlayerPrefs;
}

int SinglePlayerBackend::Update() {
    m_start.Update();
    return kOk;
}

int SinglePlayerBackend::RegisterPlayer(const RollbackPlayer& player, int* handle) {
    if (player.playerNumber != 1) return kPlayerOutOfRange;
    *handle = 0;
    return kOk;
}

int SinglePlayerBackend::SubmitLocalInput(int /*handle*/, const void* bytes, int length) {
    if (!m_start.running) return kNotSynchronized;
    if (!InputLengthOk(length)) return kInvalidRequest;
    OrInto(m_input, bytes, length);
    return kOk;
}

// Reading does not consume the input; it stays the same until EndFrame clears it.
int SinglePlayerBackend::GetFrameInputs(void* buffer, int size, int* disconnectFlags) {
    if (!InputLengthOk(size)) return kInvalidRequest;
    std::memcpy(buffer, m_input, static_cast<std::size_t>(size));
    if (disconnectFlags) *disconnectFlags = 0;
    return kOk;
}

int SinglePlayerBackend::EndFrame() {
    m_frame += 1;
    std::memset(m_input, 0, sizeof m_input);
    return kOk;
}

int SinglePlayerBackend::SyncOnFrame(bool /*newGeneration*/) { return kOk; }
int SinglePlayerBackend::StartGame() { return m_start.StartGame(); }
int SinglePlayerBackend::SendChat(const char* text, int to) { return m_start.SendChat(text, to); }
int SinglePlayerBackend::SetPlayerPrefs(const void* bytes, int length) { return m_start.SetPlayerPrefs(bytes, length, 0); }

// ---- the sync test

SyncTestBackend::SyncTestBackend(SessionListener* listener, int numPlayers, int inputSize, bool useManualStart,
                                 bool usePlayerPrefs)
    : m_numPlayers(numPlayers), m_inputSize(inputSize) {
    m_start.listener = listener;
    m_start.useManualStart = useManualStart;
    m_start.usePlayerPrefs = usePlayerPrefs;
    SSyncConfig config;
    config.listener = listener;
    config.numPredictionFrames = 8;
    // The synchroniser serves here only for saved states and the frame count. Inputs are kept in
    // this class's own vectors, so it is given no players.
    config.num_players = 0;
    config.input_size = 0;
    m_sync.Configure(config);
    // A negative count would turn into an enormous size in the resize.
    const auto players = static_cast<std::size_t>(std::max(numPlayers, 0));
    m_currentInputs.resize(players);
    for (GameInput& input : m_currentInputs) {
        input.generation = 0;
        input.frame = 0;
    }
    m_lastInputs = m_currentInputs;
    m_savedInputs = m_currentInputs;
}

SyncTestBackend::~SyncTestBackend() = default;

int SyncTestBackend::Update() {
    m_start.Update();
    return kOk;
}

int SyncTestBackend::RegisterPlayer(const RollbackPlayer& player, int* handle) {
    if (player.playerNumber < 1 || player.playerNumber > m_numPlayers) return kPlayerOutOfRange;
    *handle = player.playerNumber - 1;
    return kOk;
}

int SyncTestBackend::SubmitLocalInput(int handle, const void* bytes, int length) {
    if (!m_start.running) return kNotSynchronized;
    if (handle < 0 || handle >= m_numPlayers) return kPlayerOutOfRange;
    if (!InputLengthOk(length)) return kInvalidRequest;
    OrInto(m_currentInputs[static_cast<std::size_t>(handle)].bits, bytes, length);
    return kOk;
}

// Writes the players' inputs one after another, inputSize bytes each: with 2 players and 4 bytes,
// player 2 starts at byte 4.
int SyncTestBackend::GetFrameInputs(void* buffer, int size, int* disconnectFlags) {
    if (size < m_numPlayers * m_inputSize) return kInvalidRequest;
    if (!m_verifying) {
        // The first check has to go back to the starting state, which no earlier EndFrame has
        // saved.
        if (m_sync.FrameCount() == 0) m_sync.SaveState();
        // Player 1 keeps the submitted input; the others' is overwritten with random bytes.
        if (m_randomInput && m_numPlayers >= 2) {
            for (int i = 1; i < m_numPlayers; ++i) {
                for (int b = 0; b < m_inputSize; ++b)
                    m_currentInputs[static_cast<std::size_t>(i)].bits[b] = static_cast<std::uint8_t>(std::rand() & 0xFF);
            }
        }
    }
    // A replay gets the inputs recorded for the original frame, random ones included; otherwise
    // any difference could come from the inputs instead of the game.
    m_lastInputs = m_verifying ? m_savedInputs : m_currentInputs;
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (int i = 0; i < m_numPlayers; ++i)
        std::memcpy(out + i * m_inputSize, m_lastInputs[static_cast<std::size_t>(i)].bits,
                    static_cast<std::size_t>(m_inputSize));
    if (disconnectFlags) *disconnectFlags = 0;
    return kOk;
}

// Entered twice for a checked frame: the replay's AdvanceFrame leads the listener back here, and
// that inner call only advances the frame and returns. With frame 4 verified and frame 5 just
// reached, state 4 is loaded, one frame is replayed, and the two states for frame 5 are compared.
int SyncTestBackend::EndFrame() {
    const int previous = m_sync.FrameCount();
    m_sync.NextFrame();
    // Cleared during a replay too, so input the listener submits while replaying does not leak
    // into the next real frame.
    for (GameInput& input : m_currentInputs) std::memset(input.bits, 0, sizeof input.bits);
    if (m_verifying) return kOk;

    const int frame = m_sync.FrameCount();
    const Sync::SSavedFrame& saved = m_sync.LatestState();
    m_savedFrame = frame;
    m_savedInputs = m_lastInputs;
    // A copy is needed because the reference points into the ring, where the replay saves the same
    // frame again.
    m_savedState.assign(saved.state, saved.state + (saved.state ? saved.stateSize : 0));
    m_savedChecksum = saved.checksum;

    // The two frames after a SyncOnFrame are accepted without a replay. After a sync on frame 10,
    // frames 11 and 12 count as verified, and frame 13 is checked from state 12. Moving the mark
    // along keeps the distance at one frame, which is all a single AdvanceFrame can cover.
    if (previous == m_syncFrame || previous == m_syncFrame + 1) {
        m_lastVerified = frame;
        return kOk;
    }
    if (frame <= m_lastVerified) return kOk;

    m_sync.LoadState(m_lastVerified);
    // Must be set before the callback; otherwise the inner EndFrame would start a check of its
    // own.
    m_verifying = true;
    m_start.listener->AdvanceFrame();

    if (m_savedFrame != m_sync.FrameCount()) {
        std::cerr << "Frame number " << m_savedFrame << " does not match saved frame number " << frame << std::endl;
        Break();
    }
    const Sync::SSavedFrame& again = m_sync.LatestState();
    // Both states are logged and given to the listener to compare before the run stops, since a
    // checksum alone does not show what differs.
    if (again.checksum != m_savedChecksum) {
        SessionListener* listener = m_start.listener;
        const auto savedLength = static_cast<std::int32_t>(m_savedState.size());
        listener->LogGameState("state-original.log", m_savedState.data(), savedLength);
        listener->LogGameState("state-rollback.log", again.state, again.stateSize);
        listener->CompareGameStates(m_savedState.data(), savedLength, again.state, again.stateSize);
        std::cerr << "Checksum for frame " << frame << " does not match saved (" << again.checksum
                  << " != " << m_savedChecksum << ")" << std::endl;
        Break();
    }
    m_lastVerified = frame;
    m_verifying = false;
    return kOk;
}

void SyncTestBackend::Break() {
    if (platform::Process_DebuggerAttached()) {
        platform::Process_DebugBreak();
        return;
    }
    // Without a debugger nobody could look at the mismatch: the run ends with a failure status.
    std::fflush(nullptr);
    // No atexit handlers or static destructors run here, which is why the streams are flushed
    // first.
    std::quick_exit(1);
}

// Normally one frame behind the current one, but during a replay the current frame itself, because
// its inputs are already known. At the start the result is held at 0.
int SyncTestBackend::GetConfirmedFrame() {
    return std::max(m_sync.FrameCount() - (m_verifying ? 0 : 1), 0);
}

int SyncTestBackend::SyncOnFrame(bool /*newGeneration*/) {
    m_syncFrame = m_sync.FrameCount();
    return kOk;
}

int SyncTestBackend::SetRandomInput(bool on) {
    m_randomInput = on;
    return kOk;
}

int SyncTestBackend::StartGame() { return m_start.StartGame(); }
int SyncTestBackend::SendChat(const char* text, int to) { return m_start.SendChat(text, to); }
int SyncTestBackend::SetPlayerPrefs(const void* bytes, int length) { return m_start.SetPlayerPrefs(bytes, length, 0); }
int SyncTestBackend::SetPlayerPrefsFor(const void* bytes, int length, int player) {
    return m_start.SetPlayerPrefs(bytes, length, player);
}

}  // namespace rollback
