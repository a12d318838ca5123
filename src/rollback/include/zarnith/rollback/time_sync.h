// Measuring helpers of a networked session: the frames this machine should wait so that peers
// drift back together, and the frames per second actually run.
#pragma once

#include <cstdint>

#include "zarnith/rollback/input_queue.h"

namespace rollback {

class TimeSync {
public:
    static constexpr int kWindow = 40;

    // Keeps the local frame advantage at the input's frame.
    void RecordFrame(const GameInput& input, std::int32_t advantage);
    // Frames to wait, 0..9.
    int RecommendWait() const;

private:
    std::int32_t m_advantage[kWindow] = {};  // by frame modulo 40; zero until recorded
};

class FrameRateMeter {
public:
    static constexpr int kSamples = 10;
    static constexpr int kNominal = 60;

    FrameRateMeter();
    // A sample every call for a later frame; a call with no time passed is skipped.
    void Sample(std::int32_t frame, std::uint32_t nowMs);
    int Average() const;

private:
    std::int32_t m_index = 0;           // samples taken; the next goes to index modulo 10
    std::int32_t m_lastFrame = -1;
    std::uint32_t m_lastTime = 0;       // ms at m_lastFrame
    std::int32_t m_samples[kSamples];   // frames per second
};

}  // namespace rollback
