/*
 * Keeps one player's inputs in a ring by frame number, each stored the current delay after the
 * frame it was made for, and supplies a guess for frames that have not arrived. PushInput has
 * PrepareFrame find the slot and fill the gap before it, then stores the input; StoreInput also
 * checks each arrival against the running prediction. ReadInput starts that prediction, and once a
 * mismatch is marked it must not be called again until ClearPredictionErrors has run. Refusal
 * tests beforehand, without changing the queue, whether a push would break one of the asserted
 * rules. The remaining functions compare, print and bit-pack inputs.
 */
#include "zarnith/rollback/input_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zarnith/rollback/rollback_log.h"

namespace rollback {

namespace {
// A nibble here is a whole byte, so values from 0 to 255 fit.
constexpr int kNibbleBits = 8;
constexpr int kMaxDelay = 20;
constexpr int kAutoDelay = 5;
constexpr int kMaxAdjustStep = 5;
constexpr int kAdjustDeadBand = 2;
}  // namespace

// Null bytes give an all-zero input of the given size. Generation and frame stay unset, and the
// caller must fill both before pushing the input, because they select the ring slot.
void GameInput::Init(const std::uint8_t* bytes, std::uint32_t newSize) {
    ROLLBACK_ASSERT(newSize, "new_size");
    ROLLBACK_ASSERT(newSize <= sizeof bits, "new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS");
    generation = -1;
    frame = NullFrame;
    size = newSize;
    std::memset(bits, 0, sizeof bits);
    if (bytes) std::memcpy(bits, bytes, newSize);
}

// Size, generation and frame survive; ReadInput relies on the kept size when it builds a blank
// prediction.
void GameInput::Erase() { std::memset(bits, 0, sizeof bits); }

// Runs through all the checks instead of stopping at the first difference, so the log shows every
// mismatch. With bitsOnly, generation and frame are ignored, as StoreInput needs: the prediction
// carries its own frame number.
bool GameInput::Equals(const GameInput& other, bool bitsOnly) const {
    bool same = true;
    if (!bitsOnly && generation != other.generation) {
        RollbackLog("generations don't match: %d, %d\n", generation, other.generation);
        same = false;
    }
    if (!bitsOnly && frame != other.frame) {
        RollbackLog("frames don't match: %d, %d\n", frame, other.frame);
        same = false;
    }
    if (size != other.size) {
        RollbackLog("sizes don't match: %d, %d\n", size, other.size);
        same = false;
    }
    if (std::memcmp(bits, other.bits, std::min<std::size_t>(size, sizeof bits)) != 0) {
        RollbackLog("bits don't match\n");
        same = false;
    }
    ROLLBACK_ASSERT(size && other.size, "size && other.size");
    return same;
}

// Text that does not fit is cut silently, and the result stays terminated for any capacity above
// zero.
void GameInput::Describe(char* buffer, std::size_t capacity, bool withFrame) const {
    ROLLBACK_ASSERT(buffer, "buf");
    ROLLBACK_ASSERT(size, "size");
    if (capacity == 0) return;
    std::size_t used = 0;
    auto append = [&](const char* text) {
        const std::size_t n = std::strlen(text);
        // One byte is held back for the terminator, so used never exceeds capacity - 1 and the
        // subtraction cannot wrap.
        const std::size_t room = capacity - 1 - used;
        const std::size_t take = std::min(n, room);
        std::memcpy(buffer + used, text, take);
        used += take;
        buffer[used] = '\0';
    };
    buffer[0] = '\0';
    char head[96];
    if (withFrame)
        std::snprintf(head, sizeof head, "(gen: %d, frame: %d, size: %d, bits:", generation, frame, size);
    else
        std::snprintf(head, sizeof head, "(size:%d, bits:", size);
    append(head);
    // Bits are printed lowest first within each byte: 0x05 appears as 10100000.
    for (std::uint32_t i = 0; i < size * 8 && i < sizeof bits * 8; ++i) {
        if (i % 8 == 0) append(" ");
        append((bits[i / 8] >> (i % 8)) & 1 ? "1" : "0");
    }
    append(")");
}

// Bit 0 is the lowest bit of byte 0, so offset 10 is bit 2 of byte 1. The offset moves on by one,
// which lets calls be chained; the caller must keep it inside the vector.
void BitVector_SetBit(std::uint8_t* vector, int* offset) {
    vector[*offset / 8] |= static_cast<std::uint8_t>(1 << (*offset % 8));
    *offset += 1;
}

void BitVector_ClearBit(std::uint8_t* vector, int* offset) {
    vector[*offset / 8] &= static_cast<std::uint8_t>(~(1 << (*offset % 8)));
    *offset += 1;
}

bool BitVector_ReadBit(const std::uint8_t* vector, int* offset) {
    const bool set = (vector[*offset / 8] >> (*offset % 8)) & 1;
    *offset += 1;
    return set;
}

// Writes the lowest bit first, at any offset, without needing byte alignment. Zero bits are
// cleared explicitly, so the target need not be zeroed: value 5 at offset 3 sets bits 3 and 5,
// clears the others from 4 to 10, and leaves the offset at 11.
void BitVector_WriteNibblet(std::uint8_t* vector, int nibble, int* offset) {
    ROLLBACK_ASSERT(nibble < (1 << kNibbleBits), "nibble < (1 << BITVECTOR_NIBBLE_SIZE)");
    for (int i = 0; i < kNibbleBits; ++i) {
        if (nibble & (1 << i))
            BitVector_SetBit(vector, offset);
        else
            BitVector_ClearBit(vector, offset);
    }
}

int BitVector_ReadNibblet(const std::uint8_t* vector, int* offset) {
    int nibble = 0;
    for (int i = 0; i < kNibbleBits; ++i) nibble |= (BitVector_ReadBit(vector, offset) ? 1 : 0) << i;
    return nibble;
}

// With the last generation at -1, the first input of any valid generation counts as a new
// generation. The prediction's size set here serves from then on as the queue's input size,
// against which StoreInput and Refusal check.
void InputQueue::Init(int id, int inputSize) {
    m_id = id;
    m_lastUserAddedFrame = -1;
    m_lastAddedFrame = -1;
    m_lastAddedFrameGeneration = -1;
    m_firstIncorrectFrame = -1;
    m_lastFrameRequested = -1;
    m_frameDelay = 0;
    for (GameInput& entry : m_inputs) entry.Init(nullptr, static_cast<std::uint32_t>(inputSize));
    m_prediction.Init(nullptr, static_cast<std::uint32_t>(inputSize));
}

// This is the last frame stored, delay and padding included, not the last frame the user pushed.
int InputQueue::LastConfirmedFrame() const {
    RollbackLog("returning last confirmed frame %d.\n", m_lastAddedFrame);
    return m_lastAddedFrame;
}

// Returns every entry that went into the ring, padding first, or nothing when the input was
// dropped. With delay 3, a first input (generation 0, frame 0) returns blank frames 0 to 2 and
// then the input as frame 3.
std::vector<GameInput> InputQueue::PushInput(const GameInput& input) {
    RollbackLog("adding input frame number (%d, %d) to queue.\n", input.generation, input.frame);
    // Frames may be repeated or go back, but not skip ahead. The number is recorded even if the
    // input is then dropped, so the next frame still passes this check.
    ROLLBACK_ASSERT(input.frame <= m_lastUserAddedFrame + 1, "input.frame <= _last_user_added_frame + 1");
    m_lastUserAddedFrame = input.frame;
    std::vector<GameInput> entered;
    const int target = PrepareFrame(input.generation, input.frame, &entered);
    if (target == GameInput::NullFrame) return {};
    StoreInput(input, target);
    entered.push_back(Entry(target));
    return entered;
}

// Answers the frame number of the first entry PushInput would store, which is a padding frame if
// there is a gap, or NullFrame if the input would be dropped. A generation's number is also the
// frame it starts at, hence the expected frame of a new one.
int InputQueue::FirstStoredFrame(const GameInput& input) const {
    const int expected = input.generation != m_lastAddedFrameGeneration ? input.generation : m_lastAddedFrame + 1;
    return input.frame + m_frameDelay < expected ? GameInput::NullFrame : expected;
}

// Null means PushInput can take the input, either storing or dropping it; otherwise the text gives
// the reason. The conditions mirror the assertions in PushInput, PrepareFrame and StoreInput, so a
// change to one side needs the same change here.
const char* InputQueue::Refusal(const GameInput& input) const {
    if (input.size != m_prediction.size) return "its size is not the queue's";
    // Frames and generations index the ring: negative ones would land outside it.
    if (input.generation < 0 || input.frame < 0) return "a negative generation or frame";
    if (input.frame > m_lastUserAddedFrame + 1) return "it skips frames";
    const bool newGeneration = input.generation != m_lastAddedFrameGeneration;
    const int expected = newGeneration ? input.generation : m_lastAddedFrame + 1;
    const int target = input.frame + m_frameDelay;
    if (target < expected) return nullptr;  // dropped by PushInput, with its log line
    // More padding than the ring holds would overwrite the padding itself.
    if (target - expected >= kLength) return "its padding would overrun the queue";
    // The stores PushInput would make, padding then the input, walked with the checks each
    // store makes: generation and frame of the entry before, the last stored, the prediction.
    int lastFrame = m_lastAddedFrame, lastGeneration = m_lastAddedFrameGeneration;
    // Frame 0 has no predecessor, and asking for entry -1 would leave the ring.
    int beforeFrame = expected > 0 ? Entry(expected - 1).frame : GameInput::NullFrame;
    int beforeGeneration = expected > 0 ? Entry(expected - 1).generation : -1;
    int predicted = m_prediction.frame;
    for (int j = expected; j <= target; ++j) {
        if (j == target && target != 0 && beforeFrame != target - 1) return "the frame before it is not in the queue";
        // A padding frame of the same generation repeats the entry before it, generation included.
        const int generation = j == target ? input.generation : newGeneration ? input.generation : beforeGeneration;
        if (generation == lastGeneration && j != lastFrame + 1) return "the frame before it is not in the queue";
        if (j != 0 && beforeGeneration == generation && beforeFrame != j - 1)
            return "the frame before it is not in the queue";
        // StoreInput accepts a frame only up to the one being predicted. The walk moves that limit
        // along as each store would; where a real store would end the prediction instead, the
        // advancing limit still lets the next frame through.
        if (predicted != GameInput::NullFrame && generation == m_prediction.generation) {
            if (j > predicted) return "it lies past the frame being predicted";
            if (j == predicted) predicted += 1;
        }
        lastFrame = beforeFrame = j;
        lastGeneration = beforeGeneration = generation;
    }
    return nullptr;
}

// Turns a user frame into its ring frame and closes any gap before it. If frame 4 was stored last
// and the delay rises from 3 to 5, input 2 targets frame 7, so frames 5 and 6 repeat entry 4.
int InputQueue::PrepareFrame(int generation, int frame, std::vector<GameInput>* padding) {
    RollbackLog("Prepare queue for frame (%d, %d).\n", generation, frame);
    const bool newGeneration = generation != m_lastAddedFrameGeneration;
    const int expected = newGeneration ? generation : m_lastAddedFrame + 1;
    const int target = frame + m_frameDelay;
    // This happens after the delay was lowered: with frame 4 stored last and the delay cut from 3
    // to 1, inputs 2 and 3 target frames 3 and 4 and are dropped, and input 4 lands on frame 5. It
    // comes before any padding, so a dropped input leaves the ring untouched.
    if (target < expected) {
        RollbackLog("Dropping input frame %d (expected next frame to be %d).\n", target, expected);
        return GameInput::NullFrame;
    }
    for (int j = expected; j < target; ++j) {
        RollbackLog("Adding padding frame (%d, %d), is_new_generation: %d.\n", generation, j, newGeneration ? 1 : 0);
        GameInput pad;
        // A new generation must not inherit held buttons from the old one, so its padding is
        // blank; within a generation the previous input is held.
        if (newGeneration) {
            pad.Init(nullptr, m_prediction.size);
            pad.generation = generation;
        } else {
            pad = Entry(j - 1);
        }
        pad.frame = j;
        StoreInput(pad, j);
        // The copy is taken from the ring after the store, so the caller gets the entry with its
        // final frame number.
        padding->push_back(Entry(j));
    }
    if (target != 0)
        ROLLBACK_ASSERT(Entry(target - 1).frame == target - 1, "frame == 0 || frame == _inputs[last_index].frame + 1");
    return target;
}

void InputQueue::StoreInput(const GameInput& input, int frameNumber) {
    RollbackLog("adding delayed input frame number (%d, %d) to queue.\n", input.generation, frameNumber);
    ROLLBACK_ASSERT(input.size == m_prediction.size, "input.size == _prediction.size");
    // Within a generation frames enter without gaps; a new generation may start at another number,
    // even a lower one.
    ROLLBACK_ASSERT(input.generation != m_lastAddedFrameGeneration || frameNumber == m_lastAddedFrame + 1,
                    "input.generation != _last_added_frame_generation || frame_number == _last_added_frame + 1");
    ROLLBACK_ASSERT(frameNumber == 0 || Entry(frameNumber - 1).generation != input.generation ||
                        Entry(frameNumber - 1).frame == frameNumber - 1,
                    "frame_number == 0 || _inputs[index_last_frame].generation != input.generation || "
                    "_inputs[index_last_frame].frame == frame_number - 1");
    GameInput& entry = Entry(frameNumber);
    entry = input;
    entry.frame = frameNumber;
    m_lastAddedFrame = frameNumber;
    m_lastAddedFrameGeneration = input.generation;

    // Outside a prediction, or for another generation, there is nothing to compare.
    if (input.generation != m_prediction.generation || m_prediction.frame == GameInput::NullFrame) return;
    ROLLBACK_ASSERT(frameNumber <= m_prediction.frame, "frame_number <= _prediction.frame");
    // Only the earliest mismatch is kept, since a rollback has to start from there.
    if (m_firstIncorrectFrame == GameInput::NullFrame && !m_prediction.Equals(entry, true)) {
        RollbackLog("frame %d does not match prediction.  marking error.\n", frameNumber);
        m_firstIncorrectFrame = frameNumber;
    }
    // Once the checked frame has caught up with the last one requested, and no guess was wrong,
    // real inputs can be served again. If frames 5 to 7 were predicted, arrivals 5 and 6 move the
    // prediction frame to 6 and 7, and a correct arrival of 7 ends the prediction.
    if (m_prediction.frame == m_lastFrameRequested && m_firstIncorrectFrame == GameInput::NullFrame) {
        RollbackLog("prediction is correct!  dumping out of prediction mode.\n");
        m_prediction.frame = GameInput::NullFrame;
    } else if (frameNumber == m_prediction.frame) {
        m_prediction.frame += 1;
    }
}

// True with the stored input, false with a predicted one. While a prediction runs, the ring is not
// consulted at all, and each requested frame gets the same guessed bits.
bool InputQueue::ReadInput(int generation, int frame, GameInput* out) {
    RollbackLog("requesting input frame (%d, %d).\n", generation, frame);
    // Reading on past a known wrong guess would build on a state that has to be rolled back.
    ROLLBACK_ASSERT(m_firstIncorrectFrame == GameInput::NullFrame, "_first_incorrect_frame == GameInput::NullFrame");
    m_lastFrameRequested = frame;
    if (m_prediction.frame == GameInput::NullFrame) {
        const GameInput& entry = Entry(frame);
        if (entry.generation == generation && entry.frame == frame) {
            *out = entry;
            RollbackLog("returning confirmed frame number (%d, %d).\n", entry.generation, entry.frame);
            return true;
        }
        // The guess is that the player keeps holding the last known input. An input of another
        // generation is no basis, so the guess is then blank.
        if (generation == m_lastAddedFrameGeneration && m_lastAddedFrame >= 0) {
            m_prediction = Entry(m_lastAddedFrame);
            RollbackLog("basing new prediction frame from previously added frame (index: %d, frame: (%d, %d)).\n",
                        m_lastAddedFrame % kLength, m_prediction.generation, m_prediction.frame);
        } else {
            m_prediction.Erase();
            m_prediction.generation = generation;
            RollbackLog("basing new prediction frame from nothing, since we have no frames yet for generation: %d.\n",
                        generation);
        }
        // From here on this number means the next frame whose real input is awaited, not the frame
        // last requested; the answer below gets the requested number separately.
        m_prediction.frame = frame;
    }
    ROLLBACK_ASSERT(m_prediction.frame >= 0, "_prediction.frame >= 0");
    *out = m_prediction;
    out->frame = frame;
    RollbackLog("returning prediction frame number %d (%d, %d).\n", frame, m_prediction.generation, m_prediction.frame);
    return false;
}

// Never predicts: it fails for a frame that has not arrived or whose slot now holds a different
// frame, which the stored frame number reveals. Generation is not compared.
bool InputQueue::ReadConfirmedInput(int frame, GameInput* out) const {
    ROLLBACK_ASSERT(m_firstIncorrectFrame == GameInput::NullFrame || frame < m_firstIncorrectFrame,
                    "_first_incorrect_frame == GameInput::NullFrame || requested_frame < _first_incorrect_frame");
    if (frame < 0) return false;
    const GameInput& entry = Entry(frame);
    if (entry.frame != frame) return false;
    *out = entry;
    return true;
}

// Called for a rollback to the given frame, which may not lie after the first wrong one. The queue
// then leaves prediction mode, so the re-simulation reads the inputs that have arrived meanwhile.
void InputQueue::ClearPredictionErrors(int frame) {
    ROLLBACK_ASSERT(m_firstIncorrectFrame == GameInput::NullFrame || frame <= m_firstIncorrectFrame,
                    "_first_incorrect_frame == GameInput::NullFrame || frame <= _first_incorrect_frame");
    RollbackLog("resetting all prediction errors back to frame %d.\n", frame);
    // A prediction that began before this frame and still awaits an earlier input is kept running.
    if (m_prediction.frame == GameInput::NullFrame || m_prediction.frame >= frame) {
        m_prediction.frame = GameInput::NullFrame;
        m_firstIncorrectFrame = GameInput::NullFrame;
        m_lastFrameRequested = GameInput::NullFrame;
    }
}

// A value equal to the current delay changes nothing. Otherwise a negative one selects 5, zero
// becomes 1, and anything above 20 is cut to 20.
void InputQueue::SetInputDelay(int frames) {
    if (frames == m_frameDelay) return;
    m_frameDelay = frames < 0 ? kAutoDelay : frames == 0 ? 1 : std::min(frames, kMaxDelay);
    RollbackLog("frame delay set to %d.\n", m_frameDelay);
}

// Moves toward the wanted delay by at most 5 frames a call and ignores changes of 2 or less, so
// small fluctuations do not cause padding or dropped inputs. From 3, a request for 12 gives 8,
// while a request for 5 leaves 3.
void InputQueue::AdjustInputDelay(int frames) {
    const int current = m_frameDelay;
    if (frames == current) return;
    int wanted = frames > current ? std::min(frames, current + kMaxAdjustStep) : std::max(frames, current - kMaxAdjustStep);
    if (std::abs(wanted - current) <= kAdjustDeadBand) return;
    m_frameDelay = wanted < 0 ? kAutoDelay : wanted < 1 ? 1 : std::min(wanted, kMaxDelay);
    RollbackLog("frame delay set to %d.\n", m_frameDelay);
}

// Prepares the ring for a generation that begins at startFrame. With start 100 and delay 3, frames
// 100 to 102 become blank entries of the new generation, since no delayed input can reach them,
// and older inputs from 103 on are discarded.
void InputQueue::StartGeneration(int startFrame, int generation) {
    RollbackLog("Discard frame in queue %d, start_frame: %d, current_generation: %d.\n", m_id, startFrame, generation);
    for (int i = startFrame; i < startFrame + kLength; ++i) {
        GameInput& entry = Entry(i);
        if (i < startFrame + m_frameDelay) {
            RollbackLog("Reset input before frame_delay offset in queue: %d, %d.\n", m_id, i);
            entry.Erase();
            entry.generation = generation;
            entry.frame = i;
            continue;
        }
        // The run of old inputs ends at the first slot that holds another frame or already belongs
        // to the new generation; entries beyond it are left alone.
        if (entry.frame != i || entry.generation == generation) break;
        char text[512];
        entry.Describe(text, sizeof text, true);
        RollbackLog("Discarding input in queue: %d, %s.\n", m_id, text);
        entry.Erase();
        entry.frame = GameInput::NullFrame;
    }
}

void InputQueue::Dump() const {
    RollbackLog("------------------\n");
    RollbackLog("InputQueue content id: %d.\n", m_id);
    char text[512];
    for (int i = 0; i < kLength; ++i) {
        const GameInput& entry = m_inputs[i];
        entry.Describe(text, sizeof text, true);
        const std::size_t used = std::strlen(text);
        if (entry.frame != GameInput::NullFrame) {
            // The first match wins, so an entry that is both the last added and the first
            // incorrect shows only the plus sign.
            const char* mark = entry.frame == m_lastAddedFrame          ? " +"
                               : entry.frame == m_lastUserAddedFrame    ? " u"
                               : entry.frame == m_firstIncorrectFrame   ? " x"
                               : entry.frame == m_lastFrameRequested    ? " ->"
                                                                        : "";
            std::snprintf(text + used, sizeof text - used, "%s", mark);
        }
        RollbackLog("%3d: %s\n", i, text);
    }
    m_prediction.Describe(text, sizeof text, true);
    RollbackLog("prediction: %s\n", text);
    RollbackLog("------------------\n");
}

}  // namespace rollback
