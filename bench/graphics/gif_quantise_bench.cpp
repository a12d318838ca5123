// Quantising one 640 x 480 frame to 256 colours (gif_add_surface's colour reduction) beside
// giflib's own median-cut quantiser on the same frame. The goal: under 20 ms on one core.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdint>
#include <vector>

#include "zarnith/builtins/graphics/gif_recording.h"

namespace {

// Times Gif_Quantise and giflib's GifQuantizeBuffer on one shared synthetic image. Frame builds
// the image on its first call and returns the same pixels afterwards, with red in the low byte,
// then green, then blue. Both benchmarks allocate their outputs before timing, so the loops hold
// only the quantising.
constexpr int kWidth = 640, kHeight = 480;

// A frame like a game's: gradients, a few flat shapes and some noise.
const std::vector<std::uint32_t>& Frame() {
    static const std::vector<std::uint32_t> frame = [] {
        std::vector<std::uint32_t> f(static_cast<std::size_t>(kWidth) * kHeight);
        std::uint32_t seed = 12345;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                std::uint32_t r = static_cast<std::uint32_t>(x * 255 / kWidth), g = static_cast<std::uint32_t>(y * 255 / kHeight),
                              b = (seed >> 24) & 63;
                // Cells of 80 x 60 pixels whose column and row add up to a multiple of 5 become
                // flat red, such as cell (1, 4); this also overwrites their noise, which elsewhere
                // keeps blue between 0 and 63.
                if ((x / 80 + y / 60) % 5 == 0) r = 250, g = 40, b = 40;
                f[static_cast<std::size_t>(y) * kWidth + x] = r | (g << 8) | (b << 16);
            }
        return f;
    }();
    return frame;
}

void BM_NeuralQuantiser(benchmark::State& state) {
    const auto& frame = Frame();
    std::vector<std::uint8_t> indices(frame.size());
    // 256 colours of three bytes each.
    std::uint8_t palette[768];
    for (auto _ : state) {
        Gif_Quantise(frame.data(), static_cast<std::int64_t>(frame.size()), palette, indices.data());
        benchmark::DoNotOptimize(indices.data());
    }
}
BENCHMARK(BM_NeuralQuantiser)->Unit(benchmark::kMillisecond);

void BM_GiflibQuantizeBuffer(benchmark::State& state) {
    const auto& frame = Frame();
    std::vector<GifByteType> r(frame.size()), g(frame.size()), b(frame.size()), out(frame.size());
    // giflib takes each channel as a separate plane, so the packed pixels are split here, outside
    // the timed loop.
    for (std::size_t i = 0; i < frame.size(); ++i) {
        r[i] = static_cast<GifByteType>(frame[i]);
        g[i] = static_cast<GifByteType>(frame[i] >> 8);
        b[i] = static_cast<GifByteType>(frame[i] >> 16);
    }
    GifColorType map[256];
    for (auto _ : state) {
        // The call writes the number of colours it produced back through this pointer, so it is
        // set to 256 again for each pass.
        int size = 256;
        GifQuantizeBuffer(kWidth, kHeight, &size, r.data(), g.data(), b.data(), out.data(), map);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_GiflibQuantizeBuffer)->Unit(benchmark::kMillisecond);

}  // namespace
