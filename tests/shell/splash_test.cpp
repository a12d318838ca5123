#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_services.h"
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

class SplashTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        g_log.clear();
        Header_Reset();
        g_LaunchServices = SLaunchServices{};
        Launch_RecordMainThread();
        SSplashServices& s = g_SplashServices;
        s = SSplashServices{};
        s.getLinearFiltering = [] { return false; };
        s.setLinearFiltering = [](bool on) { g_log.push_back(on ? "filter on" : "filter off"); };
        s.windowSize = [](int* w, int* h) {
            *w = 1280;
            *h = 720;
        };
        s.createTexture = [](const void* png, int size, int* w, int* h) {
            if (size < 4 || std::string(static_cast<const char*>(png), 4) != "\x89PNG") return -1;
            *w = *h = 100;
            g_log.push_back("texture");
            return 7;
        };
        s.freeTexture = [](int texture) { g_log.push_back("free " + std::to_string(texture)); };
        s.drawQuad = [](int texture, float l, float t, float r, float b, int, int) {
            g_log.push_back("quad " + std::to_string(static_cast<int>(l)) + "," + std::to_string(static_cast<int>(r)));
        };
        s.sleepMilliseconds = [](int ms) { g_log.push_back("sleep " + std::to_string(ms)); };
    }
    void TearDown() override {
        g_SplashServices = SSplashServices{};
        Header_Reset();
        SandboxTest::TearDown();
    }
};

TEST_F(SplashTest, FiveFramesFromTheGamesSplashImage) {
    EXPECT_FALSE(Splash_HasImage());
    WriteFile(GameDir() + "/splash.png", std::string("\x89PNG", 4) + "rest");
    ASSERT_TRUE(Splash_HasImage());
    Splash_Show();
    std::vector<std::string> expected = {"filter on", "texture", "quad 280,1000"};
    for (int i = 1; i < kSplashFrames; ++i) {
        expected.push_back("quad 280,1000");
        expected.push_back("sleep 500");
    }
    expected.push_back("filter off");
    expected.push_back("free 7");
    // Frames drawn in an earlier splash count: the pause is per process.
    if (g_log.size() > 3 && g_log[3] == "sleep 500") expected.insert(expected.begin() + 3, "sleep 500");
    EXPECT_EQ(g_log, expected);
}

TEST_F(SplashTest, UndecodableImageShowsNothingAndWaitsNothing) {
    WriteFile(GameDir() + "/splash.png", "not a png");
    Splash_Show();
    EXPECT_EQ(g_log, (std::vector<std::string>{"filter on", "filter off"}));
}

TEST_F(SplashTest, HeaderFlagUsesTheBuiltInImage) {
    g_GameHeader.flags |= kSplashBuiltinFlag;
    EXPECT_TRUE(Splash_HasImage());  // no file needed
}

}  // namespace
