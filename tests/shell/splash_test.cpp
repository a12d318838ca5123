#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/image_codec.h"
#include "zarnith/platform/os.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/splash.h"

namespace {

TEST(SplashFit, KeepsTheAspectRatioCentred) {
    struct Case {
        int W, H, w, h;
        SSplashRect rect;
    };
    const Case cases[] = {
        {1280, 720, 512, 512, {280.0f, 0.0f, 1000.0f, 720.0f}},   // wider window: bars left and right
        {800, 800, 1920, 1080, {0.0f, 175.0f, 800.0f, 625.0f}},   // taller window: bars above and below
        {1920, 1080, 1920, 1080, {0.0f, 0.0f, 1920.0f, 1080.0f}},  // same shape: fills
    };
    for (const Case& c : cases) {
        SSplashRect r = Splash_FitRect(c.W, c.H, c.w, c.h);
        EXPECT_NEAR(r.left, c.rect.left, 0.01f);
        EXPECT_NEAR(r.top, c.rect.top, 0.01f);
        EXPECT_NEAR(r.right, c.rect.right, 0.01f);
        EXPECT_NEAR(r.bottom, c.rect.bottom, 0.01f);
    }
}

std::vector<std::string> g_log;

// The texture, the frames and the pauses the splash reaches the back end and the platform with;
// the pause notes whether linear filtering is on while the splash draws.
class SplashTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        g_log.clear();
        Header_Reset();
        Launch_RecordMainThread();
        g_Recording.Clear();
        g_Recording.window.exists = true;
        g_Recording.window.client[2] = 1280;
        g_Recording.window.client[3] = 720;
        GR_SetTexFilterAll(false);
        g_Recording.listener = [](const std::string& call) {
            for (const char* kept : {"CreateTextureFromImage", "FreeSurface"}) {
                if (call.rfind(kept, 0) == 0) g_log.push_back(kept);
            }
        };
        platform::Sleep_SetReplacement([](std::int64_t us) {
            g_log.push_back("sleep " + std::to_string(us / 1000) + (GR_GetTexFilter() ? " filtered" : ""));
        });
    }
    void TearDown() override {
        platform::Sleep_SetReplacement(nullptr);
        g_Recording.Clear();
        Header_Reset();
        SandboxTest::TearDown();
    }
    // The left and right edges of each splash quad drawn.
    static std::vector<std::string> Quads() {
        std::vector<std::string> out;
        for (const SRecordedDraw& d : g_Recording.draws) {
            if (d.count != 6 || d.bytes.size() < 3 * sizeof(SVertex24)) continue;
            SVertex24 v[3];
            std::memcpy(v, d.bytes.data(), sizeof(v));
            out.push_back("quad " + std::to_string(static_cast<int>(v[0].x)) + "," +
                          std::to_string(static_cast<int>(v[1].x)));
        }
        return out;
    }
};

TEST_F(SplashTest, FiveFramesFromTheGamesSplashImage) {
    EXPECT_FALSE(Splash_HasImage());
    // A square image: written into the save area, then put beside the game.
    const std::vector<std::uint8_t> pixels(100 * 100 * 4, 255);
    ASSERT_TRUE(write_png_file("splash.png", pixels.data(), 100, 100));
    std::string png;
    ASSERT_TRUE(ReadFile(SaveDir() + "splash.png", &png));
    WriteFile(GameDir() + "/splash.png", png);
    ASSERT_TRUE(Splash_HasImage());
    Splash_Show();
    // Frames drawn in an earlier splash count: the pause is per process.
    const int pauses = g_log.size() == kSplashFrames + 2 ? kSplashFrames : kSplashFrames - 1;
    std::vector<std::string> expected = {"CreateTextureFromImage"};
    for (int i = 0; i < pauses; ++i) expected.push_back("sleep 500 filtered");
    expected.push_back("FreeSurface");
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(Quads(), std::vector<std::string>(kSplashFrames, "quad 280,1000"));
    EXPECT_FALSE(GR_GetTexFilter());  // filtering as it was before
}

TEST_F(SplashTest, UndecodableImageShowsNothingAndWaitsNothing) {
    WriteFile(GameDir() + "/splash.png", "not a png");
    Splash_Show();
    EXPECT_EQ(g_log, (std::vector<std::string>{"CreateTextureFromImage"}));
    EXPECT_TRUE(Quads().empty());
    EXPECT_FALSE(GR_GetTexFilter());
}

TEST_F(SplashTest, HeaderFlagUsesTheBuiltInImage) {
    g_GameHeader.flags |= kSplashBuiltinFlag;
    EXPECT_TRUE(Splash_HasImage());  // no file needed
}

}  // namespace
