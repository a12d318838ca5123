// The GIF quantiser's fast per-pixel search against its plain walk through the green-sorted
// colours, over frames of several kinds and many random colours, in both vector forms; and the
// learnt colours of a game-like frame, pinned.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "zarnith/builtins/graphics/gif_quantiser.h"

namespace {

// Gradients, flat rectangles and noise: the benchmark's frame.
std::vector<std::uint32_t> GameFrame(int width, int height) {
    std::vector<std::uint32_t> f(static_cast<std::size_t>(width) * height);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            std::uint32_t r = std::uint32_t(x * 255 / width), g = std::uint32_t(y * 255 / height),
                          b = (seed >> 24) & 63;
            if ((x / 80 + y / 60) % 5 == 0) r = 250, g = 40, b = 40;
            f[std::size_t(y) * width + x] = r | (g << 8) | (b << 16);
        }
    return f;
}

// Noise over all colours, over a coarse grid of levels (many equal distances), or over four
// colours (a palette of near-duplicates).
std::vector<std::uint32_t> Noise(std::size_t count, int kind, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint32_t> f(count);
    static const std::uint32_t kFour[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
    for (auto& p : f) {
        const std::uint32_t v = random();
        p = kind == 0 ? v & 0xFFFFFF : kind == 1 ? v & 0xE0E0E0 : kFour[v % 4];
    }
    return f;
}

std::uint64_t Digest(const std::uint8_t* bytes, std::size_t count, std::uint64_t h = 1469598103934665603ull) {
    for (std::size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

struct Frame {
    const char* name;
    std::vector<std::uint32_t> pixels;
};

TEST(GifQuantiser, TheCellSearchGivesTheWalksAnswerEverywhere) {
    const Frame frames[] = {{"game", GameFrame(640, 480)},
                            {"noise", Noise(40000, 0, 1)},
                            {"levels", Noise(30000, 1, 2)},
                            {"four colours", Noise(4000, 2, 3)},
                            {"smallest", Noise(503, 0, 4)}};
    std::mt19937 random(99);
    std::vector<std::uint32_t> colours(1 << 16);
    for (auto& c : colours) c = random() & 0xFFFFFF;
    for (const Frame& frame : frames) {
        std::uint8_t palettes[2][768];
        for (eGifVectors vectors : {eGifVectors::best, eGifVectors::baseline}) {
            SCOPED_TRACE(std::string(frame.name) + (vectors == eGifVectors::best ? " widest" : " baseline"));
            auto q = std::make_unique<CGifNeuralQuantiser>(vectors);
            q->Learn(frame.pixels.data(), std::int64_t(frame.pixels.size()));
            q->Palette(palettes[vectors == eGifVectors::best ? 0 : 1]);
            // Learnt from the frame, then asked about colours it never showed (which fill the
            // cell tables far from its own colours).
            const std::vector<std::uint32_t>* sets[] = {&frame.pixels, &colours};
            for (const auto* set : sets) {
                std::vector<std::uint8_t> indices(set->size());
                q->Map(set->data(), std::int64_t(set->size()), indices.data());
                std::size_t wrong = 0, firstWrong = 0;
                for (std::size_t i = 0; i < set->size(); ++i)
                    if (indices[i] != q->Walk((*set)[i]) && wrong++ == 0) firstWrong = i;
                EXPECT_EQ(wrong, 0u) << "first at colour " << std::hex << (*set)[firstWrong];
            }
        }
        EXPECT_EQ(Digest(palettes[0], 768), Digest(palettes[1], 768)) << frame.name << ": both forms learn alike";
    }
}

// Among equally near colours the walk keeps the one it meets first, which is not always the
// first in the sorted order: the table must keep that choice.
TEST(GifQuantiser, TiesGoToTheColourTheWalkMeetsFirst) {
    const auto frame = Noise(30000, 1, 2);
    CGifNeuralQuantiser q;
    q.Learn(frame.data(), std::int64_t(frame.size()));
    std::uint8_t palette[768];
    q.Palette(palette);
    std::vector<std::uint32_t> colours;
    for (std::uint32_t c = 0; c < (1u << 24); c += 4099) colours.push_back(c);
    std::vector<std::uint8_t> indices(colours.size());
    q.Map(colours.data(), std::int64_t(colours.size()), indices.data());
    int laterOfATie = 0;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const int r = int(colours[i] & 255), g = int((colours[i] >> 8) & 255), b = int(colours[i] >> 16);
        auto dist = [&](int k) {
            return std::abs(palette[3 * k] - r) + std::abs(palette[3 * k + 1] - g) + std::abs(palette[3 * k + 2] - b);
        };
        int first = 0;
        for (int k = 1; k < 256; ++k)
            if (dist(k) < dist(first)) first = k;
        ASSERT_EQ(dist(indices[i]), dist(first)) << "a nearest colour";
        EXPECT_EQ(indices[i], q.Walk(colours[i]));
        laterOfATie += indices[i] != first;
    }
    EXPECT_GT(laterOfATie, 0) << "the sample holds ties the sorted order alone would settle otherwise";
}

// The learnt colours and the mapped frame, as the network gave them before its loops were
// vectorised: any change to the learning arithmetic shows here.
TEST(GifQuantiser, AGameFrameLearnsItsKnownColours) {
    const auto frame = GameFrame(640, 480);
    std::uint8_t palette[768];
    std::vector<std::uint8_t> indices(frame.size());
    for (eGifVectors vectors : {eGifVectors::best, eGifVectors::baseline}) {
        auto q = std::make_unique<CGifNeuralQuantiser>(vectors);
        q->Learn(frame.data(), std::int64_t(frame.size()));
        q->Palette(palette);
        q->Map(frame.data(), std::int64_t(frame.size()), indices.data());
        EXPECT_EQ(Digest(palette, 768), 0xfae816bce0d39721ull);
        EXPECT_EQ(Digest(indices.data(), indices.size()), 0x279f87bd1a9664fcull);
    }
}

}  // namespace
