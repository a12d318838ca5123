// One frame's input of a player, the per-player queue that delays, pads, predicts and flags
// wrong predictions, and the bit helpers the peer protocol packs inputs with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rollback {

constexpr int GAMEINPUT_MAX_BYTES = 10;
constexpr int GAMEINPUT_MAX_PLAYERS = 3;

struct GameInput {
    static constexpr std::int32_t NullFrame = -1;

    std::int32_t generation = -1;  // the input stream's epoch; -1 when unset
    std::int32_t frame = NullFrame;
    std::uint32_t size = 0;        // meaningful bytes of bits, 1..30
    std::uint8_t bits[GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS] = {};  // zero beyond size

    void Init(const std::uint8_t* bytes, std::uint32_t newSize);
    void Erase();
    bool Equals(const GameInput& other, bool bitsOnly) const;
    // "(gen: g, frame: f, size: s, bits: 10100000)" or "(size:s, bits: ...)", cut to capacity.
    void Describe(char* buffer, std::size_t capacity, bool withFrame) const;
};

// Bit n is bit n mod 8 of byte n / 8; every call advances the offset.
void BitVector_SetBit(std::uint8_t* vector, int* offset);
void BitVector_ClearBit(std::uint8_t* vector, int* offset);
bool BitVector_ReadBit(const std::uint8_t* vector, int* offset);
void BitVector_WriteNibblet(std::uint8_t* vector, int nibble, int* offset);
int BitVector_ReadNibblet(const std::uint8_t* vector, int* offset);

class InputQueue {
public:
    static constexpr int kLength = 128;

    InputQueue() { Init(-1, 4); }
    void Init(int id, int inputSize);

    // The inputs that entered the queue: padding frames, then the input at its delayed frame.
    std::vector<GameInput> PushInput(const GameInput& input);
    // Why the queue cannot take an input from outside (a peer's), or null when PushInput may be
    // given it: every ordering PushInput asserts is checked here first, without changing anything.
    const char* Refusal(const GameInput& input) const;
    // The first frame PushInput would store for the input (padding included); -1 when it would
    // drop it.
    int FirstStoredFrame(const GameInput& input) const;
    // True for a confirmed input, false for a prediction.
    bool ReadInput(int generation, int frame, GameInput* out);
    bool ReadConfirmedInput(int frame, GameInput* out) const;
    int LastConfirmedFrame() const;
    int FirstIncorrectFrame() const { return m_firstIncorrectFrame; }
    void ClearPredictionErrors(int frame);
    void SetInputDelay(int frames);
    void AdjustInputDelay(int frames);
    int InputDelay() const { return m_frameDelay; }
    void StartGeneration(int startFrame, int generation);
    void Dump() const;

    const GameInput& Prediction() const { return m_prediction; }

private:
    int PrepareFrame(int generation, int frame, std::vector<GameInput>* padding);
    void StoreInput(const GameInput& input, int frameNumber);
    GameInput& Entry(int frame) { return m_inputs[frame % kLength]; }
    const GameInput& Entry(int frame) const { return m_inputs[frame % kLength]; }

    int m_id = -1;                         // the player index
    int m_lastUserAddedFrame = -1;         // frame of the last input handed to PushInput
    int m_lastAddedFrame = -1;             // last frame stored (after the delay)
    int m_lastAddedFrameGeneration = -1;   // its generation
    int m_firstIncorrectFrame = -1;        // first stored frame unlike its prediction
    int m_lastFrameRequested = -1;
    int m_frameDelay = 0;
    GameInput m_inputs[kLength];           // indexed by frame modulo 128
    GameInput m_prediction;                // frame -1 while not predicting
};

}  // namespace rollback
