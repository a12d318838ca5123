// The splash of the real program in a window on a display of the test's own, read back from the
// display: a game with a debug port waits for its debugger after the splash and draws nothing
// more, so the window holds the last splash frame while the test reads it. Skipped where Xvfb is
// missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "../files/temp_folder.h"
#include "gpu_test_util.h"

// Last: X11's macros (None, Status...) would reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

using gputest::Image;
using gputest::Near;
using gputest::Rgba;

constexpr int kWindowW = 1280, kWindowH = 720;
constexpr std::uint32_t kBlack = 0xFF000000u;

// The square image: four 32 x 32 quarters, so a flipped or turned splash shows.
constexpr std::uint32_t kQuarters[4] = {Rgba(230, 40, 40), Rgba(40, 200, 60), Rgba(50, 70, 220), Rgba(250, 250, 250)};
Image SquareImage() {
    Image image;
    image.width = image.height = 64;
    image.rgba.resize(64 * 64 * 4);
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) image.Set(x, y, kQuarters[(y / 32) * 2 + x / 32]);
    return image;
}

// Its own Xvfb, the game on it in the background, and once the game waits for its debugger the
// display's number in ready.txt; the script then waits (at most 120 s) for the test to write
// done.txt, and ends what it started in any case.
const char* kDriver = R"sh(set -u
started=""
cleanup() {
  for p in $started; do kill $p 2>/dev/null; done
  for p in $started; do
    n=0; while kill -0 $p 2>/dev/null && [ $n -lt 50 ]; do sleep 0.1; n=$((n+1)); done
    kill -9 $p 2>/dev/null
  done
  wait 2>/dev/null
}
trap cleanup EXIT
"$XVFB" -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>display.txt 2>xvfb.txt &
started="$!"
n=0; until [ -s display.txt ] || [ $n -ge 100 ]; do sleep 0.1; n=$((n+1)); done
export DISPLAY=":$(head -n 1 display.txt)"
env ZARNITH_GPU=window SDL_VIDEODRIVER=x11 timeout -k 5 180 "$GAME" -game data.win > game.txt 2>&1 &
game=$!
started="$game $started"
n=0
until grep -q 'Waiting for debugger to connect' game.txt; do
  kill -0 $game 2>/dev/null || { echo "the game ended"; cat game.txt; exit 1; }
  [ $n -ge 1200 ] && { echo "no wait for the debugger"; cat game.txt; exit 1; }
  sleep 0.1; n=$((n+1))
done
# Written whole, then named: the test must never read it half written.
head -n 1 display.txt > ready.part && mv ready.part ready.txt
n=0; until [ -e done.txt ] || [ $n -ge 1200 ]; do sleep 0.1; n=$((n+1)); done
cat game.txt
)sh";

// The first viewable top-level window of the display's size, read whole; empty when none.
Image ReadWindow(const std::string& display, std::string* problem) {
    Image image;
    Display* x = XOpenDisplay((":" + display).c_str());
    if (!x) {
        *problem = "cannot open display :" + display;
        return image;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count && image.width == 0; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(x, children[i], &a) || a.map_state != IsViewable) continue;
        if (a.width != kWindowW || a.height != kWindowH) continue;
        XImage* shot = XGetImage(x, children[i], 0, 0, kWindowW, kWindowH, AllPlanes, ZPixmap);
        if (!shot) continue;
        image.width = kWindowW, image.height = kWindowH;
        image.rgba.resize(std::size_t(kWindowW) * kWindowH * 4);
        for (int py = 0; py < kWindowH; ++py)
            for (int px = 0; px < kWindowW; ++px) {
                const unsigned long p = XGetPixel(shot, px, py);
                image.Set(px, py, Rgba((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
            }
        XDestroyImage(shot);
    }
    if (children) XFree(children);
    XCloseDisplay(x);
    if (image.width == 0) *problem = "no viewable window of 1280 x 720";
    return image;
}

bool IsBlack(std::uint32_t c) { return Near(c, kBlack); }

class SplashWindowTest : public SandboxTest {
protected:
    // Builds the game (a 1280 x 720 window, a debug port) with splash.png beside it when given.
    void BuildGame(bool withSplash, const std::string& extraHeader = "") {
        const std::string project = Root() + "/project";
        fs::create_directories(project);
        WriteFile(project + "/project.txt", "name \"ZarnithSplash\"\ndisplay \"Zarnith splash test\"\nwindow 1280 720\n"
                                            "game-speed 60\nroom-order 0\nroom rm_main size 1280 720\n"
                                            "debug-disabled 0\nport " + std::to_string(FreePort()) + "\n" +
                                                extraHeader);
        int status = -1;
        const std::string built =
            RunShellCommand(std::string(DATABUILD_CLI) + " " + project + " " + GameDir() + "/data.win 2>&1", &status);
        ASSERT_EQ(status, 0) << built;
        if (withSplash) {
            ASSERT_TRUE(gputest::WritePng(GameDir() + "/splash.png", SquareImage()));
        }
    }

    static int FreePort() {
        int status = -1;
        const std::string port = RunShellCommand(
            "python3 -c \"import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])\"",
            &status);
        return std::stoi(port);
    }

    // Runs the game in its window until it waits for the debugger and reads the window then.
    Image RunAndRead(std::string* output) {
        WriteFile(GameDir() + "/drive.sh", kDriver);
        const std::string command = "cd '" + GameDir() + "' && XVFB='" + std::string(XVFB) + "' GAME='" +
                                    std::string(ZARNITH_EXE) + "' bash drive.sh 2>&1";
        FILE* script = popen(command.c_str(), "r");
        Image image;
        std::string problem = "the game never waited for its debugger";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        std::string display;
        while (std::chrono::steady_clock::now() < deadline && !ReadFile(GameDir() + "/ready.txt", &display))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        while (!display.empty() && (display.back() == '\n')) display.pop_back();
        if (!display.empty()) image = ReadWindow(display, &problem);
        WriteFile(GameDir() + "/done.txt", "");
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof(chunk), script)) > 0) output->append(chunk, n);
        pclose(script);
        if (image.width == 0) *output = problem + "\n" + *output;
        return image;
    }
};

// The Part's edge case: a square image in a 1280 x 720 window is drawn 720 x 720, 280 pixels from
// the left edge, on black.
TEST_F(SplashWindowTest, ASquareImageIsFittedIntoTheWindowOnBlack) {
    if (std::string(XVFB).empty()) GTEST_SKIP() << "needs Xvfb";
    ASSERT_NO_FATAL_FAILURE(BuildGame(true));
    std::string output;
    const Image shot = RunAndRead(&output);
    ASSERT_EQ(shot.width, std::uint32_t(kWindowW)) << output;
    // The drawn rectangle: the first and last columns and rows that are not black.
    int left = -1, right = -1, top = -1, bottom = -1;
    for (int x = 0; x < kWindowW; ++x)
        if (!IsBlack(shot.At(x, kWindowH / 2))) (left < 0 ? left : right) = x;
    for (int y = 0; y < kWindowH; ++y)
        if (!IsBlack(shot.At(kWindowW / 2, y))) (top < 0 ? top : bottom) = y;
    EXPECT_EQ(left, 280) << output;
    EXPECT_EQ(right, 999);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(bottom, kWindowH - 1);
    // Each quarter where it belongs, away from the blended edges.
    EXPECT_TRUE(Near(shot.At(300, 20), kQuarters[0]));
    EXPECT_TRUE(Near(shot.At(980, 20), kQuarters[1]));
    EXPECT_TRUE(Near(shot.At(300, 700), kQuarters[2]));
    EXPECT_TRUE(Near(shot.At(980, 700), kQuarters[3]));
    EXPECT_TRUE(gputest::MatchesExpected(shot, "splash_square_1280x720", SHELL_EXPECTED_DIR));
}

// The header flag: the built-in image, of the window's shape, fills the window (its dark blue
// gradient runs from the top edge to the bottom one).
TEST_F(SplashWindowTest, TheHeaderFlagShowsTheBuiltInImageFillingTheWindow) {
    if (std::string(XVFB).empty()) GTEST_SKIP() << "needs Xvfb";
    ASSERT_NO_FATAL_FAILURE(BuildGame(false, "flags 65536\n"));
    std::string output;
    const Image shot = RunAndRead(&output);
    ASSERT_EQ(shot.width, std::uint32_t(kWindowW)) << output;
    EXPECT_TRUE(Near(shot.At(2, 1), Rgba(28, 30, 40), 3)) << output;
    EXPECT_TRUE(Near(shot.At(kWindowW - 3, kWindowH - 2), Rgba(14, 15, 22), 3));
    EXPECT_TRUE(gputest::MatchesExpected(shot, "splash_builtin_1280x720", SHELL_EXPECTED_DIR));
}

// A "splash.png" that does not decode: no splash is drawn.
TEST_F(SplashWindowTest, AnUndecodableImageDrawsNothing) {
    if (std::string(XVFB).empty()) GTEST_SKIP() << "needs Xvfb";
    ASSERT_NO_FATAL_FAILURE(BuildGame(false));
    WriteFile(GameDir() + "/splash.png", "not a png");
    std::string output;
    const Image shot = RunAndRead(&output);
    ASSERT_EQ(shot.width, std::uint32_t(kWindowW)) << output;
    for (std::uint32_t quarter : kQuarters) {
        EXPECT_FALSE(Near(shot.At(300, 20), quarter)) << output;
        EXPECT_FALSE(Near(shot.At(640, 360), quarter)) << output;
    }
}

}  // namespace
