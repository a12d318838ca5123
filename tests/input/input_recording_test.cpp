// The "-record" and "-playback" file, the virtual keys and the input replay, driven through the
// input update as the game step runs it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/random.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/input/input_messages.h"
#include "zarnith/input_update/input_replay.h"
#include "zarnith/input/input_state.h"
#include "zarnith/input_update/input_update.h"
#include "zarnith/input/legacy_input_file.h"
#include "zarnith/input/virtual_keys.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/rooms/gui_settings.h"

namespace {

constexpr int kA = 'A', kB = 'B';

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string Inflate(const std::string& packed) {
    std::vector<unsigned char> out(1 << 22);
    uLongf size = out.size();
    if (uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(packed.data()), packed.size()) != Z_OK) return {};
    return std::string(reinterpret_cast<char*>(out.data()), size);
}

std::string Deflate(const std::string& plain) {
    std::vector<unsigned char> out(compressBound(plain.size()));
    uLongf size = out.size();
    compress(out.data(), &size, reinterpret_cast<const Bytef*>(plain.data()), plain.size());
    return std::string(reinterpret_cast<char*>(out.data()), size);
}

class InputRecording : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        IO_ResetState();
        IO_SetLegacyFile("", false, false);
        IO_Init();
        IO_Update();
    }
    void TearDown() override {
        IO_Shutdown();
        IO_SetLegacyFile("", false, false);
        InputReplay_Reset();
        BufferManager_FreeAll();
        SandboxTest::TearDown();
    }
    static void Start(const std::string& file, bool record, bool playback) {
        IO_Shutdown();
        IO_SetLegacyFile(file.c_str(), record, playback);
        IO_Init();
    }
};

TEST_F(InputRecording, LegacyFileRecordsEveryStepAndPlaysItBack) {
    const std::string file = Root() + "/steps.rec";
    Start(file, true, false);
    g_IOMessage.mouseX = 37, g_IOMessage.mouseY = 21;  // where the mouse moved
    IO_OnMouseDown(1, 37, 21);
    IO_Update();
    IO_OnKeyDown(kA, false);
    IO_Update();
    IO_Update();
    IO_Shutdown();
    const std::string bytes = ReadAll(file);
    ASSERT_EQ(bytes.size(), 3u * kLegacyFrameBytes);
    // Key held sits after the character, the text, the last key and the keyboard key.
    const std::size_t held = 4 + 4100 + 4 + 4;
    EXPECT_EQ(bytes[0 * kLegacyFrameBytes + held + kA], 0);
    EXPECT_EQ(bytes[1 * kLegacyFrameBytes + held + kA], 1);
    EXPECT_EQ(bytes[2 * kLegacyFrameBytes + held + kA], 1);

    // Playback: the live input is ignored; the recorded click lands where it was made; past the
    // end the held key stays held with no further presses.
    Start(file, false, true);
    IO_OnKeyDown(kB, false);
    IO_Update();
    EXPECT_TRUE(IO_MouseButtonPressed(1, 0));
    EXPECT_EQ(IO_GetDeviceX(0), 37);
    EXPECT_EQ(IO_GetDeviceY(0), 21);
    EXPECT_EQ(g_IOFrame.pointerSnapshot[0].x, 37);
    EXPECT_FALSE(IO_KeyCheck(kA));
    IO_Update();
    EXPECT_TRUE(IO_KeyCheckPressed(kA));
    for (int i = 0; i < 4; ++i) IO_Update();
    EXPECT_TRUE(IO_KeyCheck(kA));
    EXPECT_FALSE(IO_KeyCheckPressed(kA));
    EXPECT_FALSE(IO_KeyCheck(kB));
}

TEST_F(InputRecording, PlaybackWithoutAFilePollsNothing) {
    Start(Root() + "/missing.rec", false, true);
    IO_OnKeyDown(kA, false);
    IO_Update();
    EXPECT_FALSE(IO_KeyCheck(kA));
}

// A touch in window pixels; the GUI transform is the identity here.
void Touch(int x, int y) {
    g_IOFrame.pointerSnapshot[0] = IOPointerSlot{kPointerDownUnmoved, x, y, 0, 0};
}

TEST_F(InputRecording, VirtualKeysFollowTheTouches) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    auto step = [&](bool touch, int x = 99, int y = 49) {
        IO_ClearFrameFlags();
        if (touch) Touch(x, y);
        IO_UpdateVirtualKeys(identity);
    };
    ASSERT_EQ(VirtualKey_Add(0, 0, 100, 50, kA), 1);
    step(true);
    EXPECT_TRUE(IO_KeyCheckPressed(kA));
    EXPECT_FALSE(IO_KeyCheck(kA));
    EXPECT_EQ(g_IOFrame.pointerSnapshot[0].state, 0);  // consumed
    step(true);
    EXPECT_TRUE(IO_KeyCheck(kA));
    EXPECT_FALSE(IO_KeyCheckPressed(kA));
    step(false);
    EXPECT_TRUE(IO_KeyCheckReleased(kA));
    step(true, 100, 49);  // the right edge is outside
    EXPECT_FALSE(IO_KeyCheckPressed(kA));

    // A deleted key that was touched is never reported released.
    step(true);
    IO_DeleteVirtualKey(0);
    step(false);
    EXPECT_FALSE(IO_KeyCheckReleased(kA));

    // The 33rd key is kept but drives nothing; the 129th add finds no room.
    IO_ResetVirtualKeys();
    for (int i = 0; i < 32; ++i) ASSERT_EQ(VirtualKey_Add(500, 500, 1, 1, kB), i + 1);
    EXPECT_EQ(VirtualKey_Add(0, 0, 100, 50, kA), 33);
    step(true, 10, 10);
    EXPECT_FALSE(IO_KeyCheckPressed(kA));
    for (int i = 33; i < kVirtualKeyCount; ++i) ASSERT_EQ(VirtualKey_Add(0, 0, 1, 1, kB), i + 1);
    EXPECT_EQ(VirtualKey_Add(0, 0, 1, 1, kB), -1);

    // A button key, and key codes or buttons out of range (as a loaded game may hold).
    IO_ResetVirtualKeys();
    VirtualKey_Add(0, 0, 10, 10, 0);
    g_VirtualKeys.keys[0].mouseButton = 2;
    VirtualKey_Add(0, 0, 10, 10, 0);
    g_VirtualKeys.keys[1].mouseButton = 6;
    VirtualKey_Add(0, 0, 10, 10, 300);
    step(true, 5, 5);
    EXPECT_TRUE(IO_MouseButtonPressed(2, 0));
    for (int b : {1, 3, 4, 5}) EXPECT_FALSE(IO_MouseButtonPressed(b, 0)) << b;
}

TEST_F(InputRecording, ReplayRecordsTheChosenPartsWithTheGenerator) {
    struct {
        std::int32_t flags;
        std::int32_t frameBytes;
    } cases[] = {{5, 3176}, {2, 840}};
    for (const auto& c : cases) {
        Random_SetSeed(1234);
        InputReplay_StartRecording(c.flags);
        for (int i = 0; i < 3; ++i) {
            if (i == 1) IO_OnKeyDown(kA, false);
            IO_Update();
        }
        const std::string name = "replay" + std::to_string(c.flags) + ".dat";
        InputReplay_Save(name.c_str());
        const std::string plain = Inflate(ReadAll(SaveDir() + name));
        // Header: version, seed, index, 16 words, reserved, count, flags, the null label "\x04".
        const std::size_t header = 4 * 22 + 2;
        ASSERT_EQ(plain.size(), header + 3 * c.frameBytes) << c.flags;
        std::int32_t version = 0, count = 0;
        std::memcpy(&version, plain.data(), 4);
        std::memcpy(&count, plain.data() + 4 * 20, 4);
        EXPECT_EQ(version, kInputReplayVersion);
        EXPECT_EQ(count, 3);
        IO_OnKeyUp(kA);
        IO_Update();
    }

    // Playing the keyboard one back repeats its random numbers and its keys, and ends once.
    Random_SetSeed(1234);
    const std::uint32_t expected = Random_Next();
    Random_SetSeed(99);
    testing::internal::CaptureStdout();
    InputReplay_Load("replay5.dat");
    InputReplay_StartPlayback();
    EXPECT_EQ(Random_Next(), expected);
    IO_Update();
    EXPECT_FALSE(IO_KeyCheck(kA));
    IO_Update();
    EXPECT_TRUE(IO_KeyCheckPressed(kA));
    IO_Update();
    EXPECT_TRUE(IO_KeyCheck(kA));
    IO_Update();
    EXPECT_FALSE(g_InputReplay.playing);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Found input playback of 3 frames \n"), std::string::npos) << out;
    EXPECT_NE(out.find("Ending playback as we have reached the end of the buffer"), std::string::npos) << out;

    // Refusals.
    testing::internal::CaptureStdout();
    InputReplay_StartRecording(4);
    InputReplay_StartRecording(4);
    InputReplay_StartPlayback();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Input already recording, can't record\n"), std::string::npos);
}

TEST_F(InputRecording, AReplayThatCannotBeWrittenIsKeptForAnotherSave) {
    InputReplay_StartRecording(4);
    IO_Update();
    testing::internal::CaptureStdout();
    InputReplay_Save("/proc/refused/replay.dat");  // outside the save area: the sandbox refuses it
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Unable to save input playback /proc/refused/replay.dat\n"), std::string::npos) << out;
    InputReplay_Save("kept.dat");
    const std::string plain = Inflate(ReadAll(SaveDir() + "kept.dat"));
    ASSERT_EQ(plain.size(), 4 * 22 + 2 + 3092u);  // the header and the one frame recorded
    EXPECT_EQ(g_InputReplay.recordBuffer, -1);
}

TEST_F(InputRecording, DamagedReplayFilesAreRefused) {
    Random_SetSeed(5);
    InputReplay_StartRecording(4);
    IO_Update();
    IO_Update();
    InputReplay_Save("good.dat");
    const std::string plain = Inflate(ReadAll(SaveDir() + "good.dat"));
    ASSERT_FALSE(plain.empty());

    std::string wrongVersion = plain;
    wrongVersion[0] = 1;
    std::string unterminatedLabel = plain.substr(0, 4 * 22 + 1);  // the label's first byte only
    const struct {
        const char* name;
        std::string content;
        int frames;  // whole frames played before the end
    } cases[] = {
        {"truncated frame", Deflate(plain.substr(0, plain.size() - 10)), 1},
        {"wrong version", Deflate(wrongVersion), 0},
        {"label without its end", Deflate(unterminatedLabel), 0},
        {"not zlib", "garbage", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(SaveDir() + "bad.dat", c.content);
        testing::internal::CaptureStdout();
        g_InputReplay.playing = false;
        InputReplay_Load("bad.dat");
        InputReplay_StartPlayback();
        int frames = 0;
        while (g_InputReplay.playing && frames < 10) {
            IO_Update();
            if (g_InputReplay.playing) ++frames;
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(frames, c.frames);
    }
}

}  // namespace

namespace {

// Shown keys become two white triangles each, in window pixels of a 640 x 480 window showing a
// 320 x 240 GUI; hidden keys draw nothing, and the game's matrices come back.
TEST_F(InputRecording, ShownVirtualKeysAreDrawnOverTheWindow) {
    g_Recording.Clear();
    g_Recording.window.exists = true;
    const int client[4] = {0, 0, 640, 480};
    std::copy(std::begin(client), std::end(client), std::begin(g_Recording.window.client));
    std::copy(std::begin(client), std::end(client), std::begin(g_Recording.window.outer));
    g_GUISettings.width = 320, g_GUISettings.height = 240;
    SMatrix44 world{};
    world.m[0] = 2;
    GR_D3D_SetMatrix(kMatrixWorld, world);

    IO_DrawVirtualKeys();
    GR_D3D_FlushVerts();
    EXPECT_TRUE(g_Recording.draws.empty()) << "no key shown";

    VirtualKey_Add(10, 20, 30, 40, kA);
    VirtualKey_Add(0, 0, 5, 5, kB);
    g_VirtualKeys.keys[0].flags |= kVirtualKeyShown;
    IO_DrawVirtualKeys();
    GR_D3D_FlushVerts();
    ASSERT_EQ(g_Recording.draws.size(), 1u);
    const SRecordedDraw& d = g_Recording.draws[0];
    EXPECT_EQ(d.type, kPrimTriangleList);
    EXPECT_EQ(d.kind, 16u);
    ASSERT_EQ(d.count, 6);
    const float expected[6][2] = {{20, 40}, {80, 40}, {80, 120}, {80, 120}, {20, 120}, {20, 40}};
    for (int v = 0; v < 6; ++v) {
        SVertex16 vertex;
        std::memcpy(&vertex, d.bytes.data() + v * sizeof vertex, sizeof vertex);
        EXPECT_EQ(vertex.x, expected[v][0]) << v;
        EXPECT_EQ(vertex.y, expected[v][1]) << v;
        EXPECT_EQ(vertex.z, 0.5f);
        EXPECT_EQ(vertex.colour, 0xFFFFFFFFu);
    }
    EXPECT_EQ(g_Recording.matrices[kMatrixWorld].m[0], 2);
    g_GUISettings = SGUISettings{};
    g_Recording.Clear();
}

}  // namespace
