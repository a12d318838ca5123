/*
 * Keeps a rollback game moving while other players' inputs are still on their way. Configure comes
 * first and builds one input queue per player. A frame then runs through PushLocalInput, which may
 * refuse the input, ReadFrameInputs, and NextFrame, which saves the new state in a ring. Remote
 * inputs enter the same queues through PushRemoteInput. CheckPredictions asks the queues for wrong
 * guesses and, through RewindTo, loads an old state and replays from there. m_frameCount ties
 * queues, ring and replay together.
 */
#include "zarnith/rollback/sync.h"

#include <algorithm>
#include <cstring>

#include "zarnith/rollback/rollback_log.h"

namespace rollback {

namespace {
constexpr int kChecksumBlockWords = 360;

// Adds the signed upper half to the lower 16 bits: 0x00012345 gives 0x2345 + 1 = 0x2346, and
// 0xFFFFFFFE gives 0xFFFE - 1 = 0xFFFD.
std::uint32_t FoldHalves(std::uint32_t sum) {
    return (sum & 0xFFFFu) + static_cast<std::uint32_t>(static_cast<std::int32_t>(sum) >> 16);
}
}  // namespace

// s2 adds up every value of s1, so the order of the words counts as well as their values. With
// length 0 the data pointer is not read and the result is 0xFFFFFFFF.
std::uint32_t StateChecksum(const std::uint8_t* data, std::size_t length) {
    // Unsigned sums wrap where signed ones would overflow; the shifts stay arithmetic.
    std::uint32_t s1 = 0xFFFF, s2 = 0xFFFF;
    std::size_t words = length / 2;
    const std::uint8_t* p = data;
    while (words > 0) {
        // The sums are folded after each block: 1000 words run as 360, 360 and 280.
        const std::size_t block = std::min<std::size_t>(words, kChecksumBlockWords);
        words -= block;
        for (std::size_t i = 0; i < block; ++i, p += 2) {
            // Built from single bytes, so neither alignment nor the machine's byte order matters;
            // bytes 00 80 count as -32768.
            const auto word = static_cast<std::int16_t>(p[0] | p[1] << 8);
            s1 += static_cast<std::uint32_t>(static_cast<std::int32_t>(word));
            s2 += s1;
        }
        s1 = FoldHalves(s1);
        s2 = FoldHalves(s2);
    }
    if (length % 2) {
        s1 += *p;
        s2 += s1;
    }
    return ((s2 & 0xFFFF0000u) + (s2 << 16)) | FoldHalves(s1);
}

Sync::Sync(const ConnectStatus* connectStatus) : m_connectStatus(connectStatus) {}

Sync::~Sync() {
    for (SSavedFrame& entry : m_ring) FreeEntry(entry);
}

// The pointers are cleared so that a second call frees nothing; frame number and checksum stay as
// they were.
void Sync::FreeEntry(SSavedFrame& entry) {
    if (entry.state) m_config.listener->FreeBuffer(entry.state);
    if (entry.ids) m_config.listener->FreeBuffer(entry.ids);
    entry.state = nullptr;
    entry.ids = nullptr;
}

void Sync::Configure(const SSyncConfig& config) {
    m_config = config;
    m_frameCount = 0;
    m_rollingBack = false;
    m_rollbackFrames = 0;
    m_rejectedInputs = 0;
    m_maxPredictionFrames = config.numPredictionFrames;
    m_queues = std::make_unique<InputQueue[]>(static_cast<std::size_t>(std::max(config.num_players, 0)));
    for (int i = 0; i < config.num_players; ++i) m_queues[i].Init(i, config.input_size);
}

// Inactive players and those without a confirmed frame are skipped: 12, -1 and 9 give 9. The
// result is -1 when nobody has one.
int Sync::MinConfirmedFrame(const std::vector<bool>& active) const {
    ROLLBACK_ASSERT(active.size() == static_cast<std::size_t>(m_config.num_players),
                    "player_is_active.size() == (size_t)_config.num_players");
    int smallest = -1;
    for (int i = 0; i < m_config.num_players; ++i) {
        if (!active[i]) continue;
        const int last = m_queues[i].LastConfirmedFrame();
        RollbackLog("considering last confirmed frame %d reported by queue %d.\n", last, i);
        if (last != -1 && (smallest == -1 || last < smallest)) smallest = last;
    }
    return smallest;
}

int Sync::PushLocalInput(int queue, GameInput& input, const std::vector<bool>& active,
                         std::vector<GameInput>* entered) {
    ROLLBACK_ASSERT(active.size() == static_cast<std::size_t>(m_config.num_players),
                    "player_is_active.size() == (size_t)_config.num_players");
    entered->clear();
    const int smallest = MinConfirmedFrame(active);
    // An active player that has not sent its first frame yet holds the barrier too: ignoring it
    // would let this side run on and later roll back past the saved states it keeps.
    bool waitingForFirst = false;
    for (int i = 0; i < m_config.num_players; ++i)
        if (active[i] && i != queue && m_queues[i].LastConfirmedFrame() == -1) waitingForFirst = true;
    // The first m_maxPredictionFrames frames pass freely. After that, with a limit of 8 and a
    // smallest confirmed frame of 12, frame 19 is accepted and frame 20 refused. A refusal leaves
    // the input unstamped and entered empty.
    if (m_frameCount >= m_maxPredictionFrames &&
        (waitingForFirst || m_frameCount - smallest >= m_maxPredictionFrames)) {
        m_rejectedInputs += 1;
        RollbackLog("Rejecting input from emulator: reached prediction barrier.\n");
        return kPredictionBarrier;
    }
    // NextFrame saves states from frame 1 on, so frame 0 must be saved here or nothing could roll
    // back to it.
    if (m_frameCount == 0) SaveState();
    RollbackLog("Sending undelayed local frame (%d, %d) to queue %d.\n", m_generation, m_frameCount, queue);
    input.generation = m_generation;
    input.frame = m_frameCount;
    *entered = m_queues[queue].PushInput(input);
    return kOk;
}

// An input from an older generation is dropped yet returns true, because it is merely late; false
// is kept for input that is refused. Neither reaches the queue.
bool Sync::PushRemoteInput(int queue, const GameInput& input) {
    if (input.generation < m_generation) {
        RollbackLog("Dropping received input from old generation frame (%d, %d).\n", input.generation, input.frame);
        return true;
    }
    const char* why = m_queues[queue].Refusal(input);
    // A frame stored before the oldest saved state could be found predicted wrongly, and there
    // would be no state to roll back to.
    const int first = why ? GameInput::NullFrame : m_queues[queue].FirstStoredFrame(input);
    if (first != GameInput::NullFrame && first < OldestSavedFrame())
        why = "it lies before the frames this side can roll back to";
    if (why) {
        RollbackLog("Refusing received input (%d, %d) for queue %d: %s.\n", input.generation, input.frame, queue, why);
        return false;
    }
    m_queues[queue].PushInput(input);
    return true;
}

int Sync::ReadInputs(std::uint8_t* buffer, int size, int frame, bool confirmedOnly) {
    ROLLBACK_ASSERT(size >= m_config.num_players * m_config.input_size,
                    "size >= _config.num_players * _config.input_size");
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    int flags = 0;
    for (int i = 0; i < m_config.num_players; ++i) {
        // The player's last frame itself is still read from the queue: with last_frame 50, frame
        // 50 is normal, while frame 51 leaves the block zero and sets the player's bit. A missing
        // confirmed input also leaves zeros, but sets no bit.
        if (m_connectStatus && m_connectStatus[i].disconnected() && m_connectStatus[i].last_frame < frame) {
            flags |= 1 << i;
            continue;
        }
        GameInput input;
        if (confirmedOnly) {
            if (!m_queues[i].ReadConfirmedInput(frame, &input)) continue;
        } else {
            m_queues[i].ReadInput(m_generation, frame, &input);
        }
        std::memcpy(buffer + i * m_config.input_size, input.bits, static_cast<std::size_t>(m_config.input_size));
    }
    return flags;
}

int Sync::ReadFrameInputs(std::uint8_t* buffer, int size) { return ReadInputs(buffer, size, m_frameCount, false); }

int Sync::ReadConfirmedInputs(std::uint8_t* buffer, int size, int frame) {
    return ReadInputs(buffer, size, frame, true);
}

void Sync::SaveState() {
    SSavedFrame& entry = m_ring[m_frameCount % kSavedStates];
    FreeEntry(entry);
    entry.frame = m_frameCount;
    m_config.listener->SaveGameState(&entry.state, &entry.stateSize, &entry.ids, &entry.idsSize);
    // The namespace is spelled out because the member StateChecksum hides the free function here.
    // A null state is summed with length 0.
    entry.checksum = rollback::StateChecksum(entry.state, entry.state ? static_cast<std::size_t>(entry.stateSize) : 0);
    RollbackLog("=== Saved frame info %d (size: %d  checksum: %08x).\n", entry.frame, entry.stateSize, entry.checksum);
    m_lastSavedFrame = m_frameCount;
}

// Counting comes before saving, so the entry for frame N holds the state before N is simulated.
void Sync::NextFrame() {
    m_frameCount += 1;
    SaveState();
}

void Sync::LoadState(int frame) {
    ROLLBACK_ASSERT(frame >= 0, "state->frame == frame");
    // Frames that are kSavedStates apart share a slot, so the stored number must be checked: a
    // later frame may have replaced the wanted one.
    const SSavedFrame& entry = m_ring[frame % kSavedStates];
    ROLLBACK_ASSERT(entry.frame == frame, "state->frame == frame");
    RollbackLog("=== Loading frame info %d (size: %d  checksum: %08x).\n", entry.frame, entry.stateSize, entry.checksum);
    ROLLBACK_ASSERT(entry.state && entry.stateSize, "state->state && state->state_size");
    m_config.listener->LoadGameState(entry.state, entry.stateSize, entry.ids, entry.idsSize);
    m_frameCount = m_lastSavedFrame = entry.frame;
}

bool Sync::StateChecksum(int frame, std::uint32_t* checksum) const {
    if (frame < 0) return false;
    const SSavedFrame& entry = m_ring[frame % kSavedStates];
    if (entry.frame != frame) return false;
    *checksum = entry.checksum;
    return true;
}

void Sync::ClearPredictionErrors(int frame) {
    for (int i = 0; i < m_config.num_players; ++i) m_queues[i].ClearPredictionErrors(frame);
}

void Sync::RewindTo(int seekTo) {
    const int start = m_frameCount;
    const int count = start - seekTo;
    RollbackLog("Reset from: %d, to: %d. Now catching up one frame at the time!\n", start, seekTo);
    m_rollbackFrames += count;
    m_rollingBack = true;
    LoadState(seekTo);
    ROLLBACK_ASSERT(m_frameCount == seekTo, "_framecount == seek_to");
    // Without this the queues would go on reporting the errors that this replay is about to
    // correct.
    ClearPredictionErrors(m_frameCount);
    m_resetOnFrame = -1;
    for (int i = 0; i < count; ++i) {
        m_config.listener->AdvanceFrame();
        // SyncOnFrame sets this when a new generation begins during the replay. NextFrame has
        // counted on since, hence the minus one. The remaining frames are not replayed, so the
        // game may end up behind where it started.
        if (m_resetOnFrame != -1) {
            ROLLBACK_ASSERT(m_resetOnFrame == m_frameCount - 1, "_reset_on_frame == _framecount - 1");
            break;
        }
    }
    ROLLBACK_ASSERT(m_frameCount <= start, "_framecount <= framecount");
    m_rollingBack = false;
    RollbackLog("---\n");
}

void Sync::CheckPredictions() {
    int firstIncorrect = -1;
    for (int i = 0; i < m_config.num_players; ++i) {
        const int incorrect = m_queues[i].FirstIncorrectFrame();
        RollbackLog("considering incorrect frame %d reported by queue %d.\n", incorrect, i);
        if (incorrect != -1 && (firstIncorrect == -1 || incorrect < firstIncorrect)) firstIncorrect = incorrect;
    }
    if (firstIncorrect == -1 && m_rerunFrame == -1) {
        RollbackLog("prediction ok.  proceeding.\n");
        return;
    }
    RollbackLog("rerunning frame. first_incorrect: %d, _rerun_frame: %d.\n", firstIncorrect, m_rerunFrame);
    int seekTo = firstIncorrect;
    // The earlier of the two frames wins: a wrong guess at 14 and a rerun request for 11 seek to
    // 11.
    if (seekTo == -1 || (m_rerunFrame != -1 && m_rerunFrame < seekTo)) seekTo = m_rerunFrame;
    // Cleared before the replay, since SyncOnFrame may set a new request while it runs.
    m_rerunFrame = -1;
    RewindTo(seekTo);
}

bool Sync::SyncOnFrame(bool newGeneration, const std::vector<bool>& active) {
    const int smallest = MinConfirmedFrame(active);
    RollbackLog("SyncOnFrame _framecount: %d, min_confirmed_frame: %d.\n", m_frameCount, smallest);
    if (smallest != -1 && smallest < m_frameCount) {
        // The first refused frame is kept; replaying from it covers later ones too.
        if (m_rerunFrame == -1) m_rerunFrame = m_frameCount;
        return false;
    }
    RollbackLog("SyncOnFrame sync succeeded!.\n");
    if (!newGeneration) return true;
    m_resetOnFrame = m_confirmedFrame = m_frameCount;
    // A sync on frame 40 starts generation 41, whose inputs begin at frame 41. From then on
    // PushRemoteInput drops inputs that carry a lower generation.
    m_generation = m_frameCount + 1;
    for (int i = 0; i < m_config.num_players; ++i) {
        m_queues[i].StartGeneration(m_generation, m_generation);
        m_queues[i].ClearPredictionErrors(m_frameCount);
    }
    return true;
}

}  // namespace rollback
