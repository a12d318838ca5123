/*
 * Averages a window of frame advantages into a number of frames to wait, and separately measures
 * the frame rate from frame numbers and millisecond times.
 */
#include "zarnith/rollback/time_sync.h"

#include <algorithm>
#include <cmath>

namespace rollback {

namespace {
constexpr int kMinWorthWaiting = 3;
constexpr int kMaxWait = 9;
}  // namespace

void TimeSync::RecordFrame(const GameInput& input, std::int32_t advantage) {
    if (input.frame < 0) return;
    m_advantage[input.frame % kWindow] = advantage;
}

// Small leads are ignored and large ones capped: an average of 2 gives 0, 5 gives 5 and 20 gives
// 9.
int TimeSync::RecommendWait() const {
    // Advantages follow from a peer's numbers: their sum may pass an int.
    std::int64_t sum = 0;
    for (std::int32_t a : m_advantage) sum += a;
    const std::int64_t average = std::llround(static_cast<double>(sum) / kWindow);
    if (average < kMinWorthWaiting) return 0;
    return static_cast<int>(std::min<std::int64_t>(average, kMaxWait));
}

FrameRateMeter::FrameRateMeter() { std::fill(std::begin(m_samples), std::end(m_samples), kNominal); }

void FrameRateMeter::Sample(std::int32_t frame, std::uint32_t nowMs) {
    if (frame <= m_lastFrame) return;
    if (m_lastFrame >= 0) {
        // Unsigned subtraction stays right when the millisecond clock wraps. Three frames in 50 ms
        // give 3000 / 50 = 60. With no time elapsed nothing is stored, so the next sample spans
        // both calls.
        const std::uint32_t elapsed = nowMs - m_lastTime;
        if (elapsed == 0) return;
        const std::int32_t frames = (frame - m_lastFrame) * 1000;
        m_samples[m_index % kSamples] = static_cast<std::int32_t>(std::llround(static_cast<double>(frames) / elapsed));
        m_index += 1;
    }
    m_lastFrame = frame;
    m_lastTime = nowMs;
}

int FrameRateMeter::Average() const {
    std::int32_t sum = 0;
    for (std::int32_t s : m_samples) sum += s;
    return static_cast<int>(std::lround(static_cast<float>(sum) / static_cast<float>(kSamples)));
}

}  // namespace rollback
