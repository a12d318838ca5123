// The bounce demo, built by our data-file builder, run in process through the real launch and
// main loop with the real back end headless. Between a frame's game step and its end the test
// draws the room's layers over the room rectangle and keeps some frames: a tiled sky background,
// a tilemap with mirrored and turned cells, and the balls and stars that the Step events move,
// each compared with a stored image (tolerance 2).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../render_backend/backend_test_util.h"
#include "../shell/launch_sandbox.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms_draw/room_draw.h"
#include "zarnith/shell/launch.h"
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

class LayerPixelTest : public LaunchSandboxTest {};

TEST_F(LayerPixelTest, TheBounceRoomOverSeveralFrames) {
    ASSERT_NO_FATAL_FAILURE(BuildGame(DEMO_DIR, "bounce.win"));

    Launch_InstallServices();
    AfterEachFrame(DrawAndKeep);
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
