// The bounce demo, built by our data-file builder, run in process through the real launch and
// main loop with the real back end headless. Between a frame's game step and its end the test
// draws the room's layers over the room rectangle and keeps some frames: a tiled sky background,
// a tilemap with mirrored and turned cells, and the balls and stars that the Step events move,
// each compared with a stored image (tolerance 2).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "../render_backend/backend_test_util.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/platform/process.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_draw.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_services.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/shell/run_state.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

// Frames kept, by frame number from 1, and what they showed.
struct SCaptures {
    int frame = 0;
    std::vector<int> wanted{1, 25, 50};
    std::vector<gputest::Image> images;
};
SCaptures g_Captures;

void DrawAndKeep() {
    const int frame = ++g_Captures.frame;
    if (!Run_Room || g_Captures.images.size() >= g_Captures.wanted.size() ||
        frame != g_Captures.wanted[g_Captures.images.size()])
        return;
    const SDrawRect room{0, 0, float(Run_Room->m_width), float(Run_Room->m_height)};
    GR_SetViewport(0, 0, kWidth, kHeight);
    GR_SetOrthoMatrices(room.left, room.top, room.right - room.left, room.bottom - room.top, 0);
    GR_SetViewBounds(room.left, room.top, room.right - room.left, room.bottom - room.top, 0);
    GR_Clear(0x000000);
    Room_DrawLayers(room);
    g_Captures.images.push_back(backendtest::GrabFrame(kWidth, kHeight));
    if (g_Captures.images.size() == g_Captures.wanted.size()) Command_GameEnd();
}

class LayerPixelTest : public SandboxTest {
protected:
    void TearDown() override {
        platform::CrashSignals_Uninstall();
        g_LaunchServices = SLaunchServices{};
        g_CommandLine = SCommandLineSettings{};
        SandboxTest::TearDown();
    }
};

TEST_F(LayerPixelTest, TheBounceRoomOverSeveralFrames) {
    databuild::Project project;
    std::string error;
    ASSERT_TRUE(databuild::LoadProject(DEMO_DIR, &project, &error)) << error;
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(databuild::Build(project, &bytes, &error)) << error;
    std::ofstream(GameDir() + "/bounce.win", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    Launch_InstallServices();
    g_LaunchServices.drawVirtualKeys = DrawAndKeep;
    const char* argv[] = {"zarnith", "-game", "bounce.win"};
    testing::internal::CaptureStdout();
    const int status = Launch_Main(3, argv);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;

    ASSERT_EQ(g_Captures.images.size(), g_Captures.wanted.size()) << out;
    for (std::size_t k = 0; k < g_Captures.images.size(); ++k)
        EXPECT_TRUE(MatchesExpected(g_Captures.images[k], "bounce_frame_" + std::to_string(g_Captures.wanted[k]),
                                    ZARNITH_ROOMS_EXPECTED_DIR));
}

}  // namespace
