// One 1920 x 1080 YUYV frame to RGBA: the player's own conversion and swscale's, side by side.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "zarnith/video/yuy2.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Times two converters on the same input and output sizes, so their rows can be compared directly.
// Both take the shared source frame and allocate their output before the timed loop, which leaves
// only the conversion measured.
constexpr int kWidth = 1920, kHeight = 1080;

const std::vector<std::uint8_t>& Frame() {
    // Filled once, on the first call, with a fixed scramble of the index, so both benchmarks read
    // identical, varied bytes: index 0 gives 0 and index 1 gives 187.
    static const std::vector<std::uint8_t> frame = [] {
        std::vector<std::uint8_t> f(std::size_t(kWidth) * kHeight * 2);
        for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
        return f;
    }();
    return frame;
}

void BM_PlayerConversion(benchmark::State& state) {
    const std::vector<std::uint8_t>& frame = Frame();
    std::vector<std::uint8_t> rgba(std::size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        Video_ConvertYUY2(frame.data(), frame.size(), kWidth, kHeight, kWidth * 2, rgba.data(), rgba.size());
        benchmark::DoNotOptimize(rgba.data());
    }
}
BENCHMARK(BM_PlayerConversion)->Unit(benchmark::kMillisecond);

void BM_SwscaleConversion(benchmark::State& state) {
    const std::vector<std::uint8_t>& frame = Frame();
    std::vector<std::uint8_t> rgba(std::size_t(kWidth) * kHeight * 4);
    // Source and destination sizes are equal, so only the pixel format changes.
    SwsContext* context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUYV422, kWidth, kHeight, AV_PIX_FMT_RGBA,
                                         SWS_POINT, nullptr, nullptr, nullptr);
    // Both formats are packed, so only plane 0 is used. Its strides are 3840 bytes in and 7680
    // out.
    const std::uint8_t* in[4] = {frame.data(), nullptr, nullptr, nullptr};
    const int inStride[4] = {kWidth * 2, 0, 0, 0};
    std::uint8_t* out[4] = {rgba.data(), nullptr, nullptr, nullptr};
    const int outStride[4] = {kWidth * 4, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(context, in, inStride, 0, kHeight, out, outStride);
        benchmark::DoNotOptimize(rgba.data());
    }
    sws_freeContext(context);
}
BENCHMARK(BM_SwscaleConversion)->Unit(benchmark::kMillisecond);

}  // namespace
