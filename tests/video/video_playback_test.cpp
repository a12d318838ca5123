// Video playback through the interpreter's call path, on clips our clip writer encodes: the
// events, frames through video_draw, the tone on a manual device, the end, loops, pause, resume,
// seek, volume, and files that must be refused. Every wait is a bounded loop of ticks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../audio/mixer_fixture.h"
#include "../foundation/await.h"
#include "../files/temp_folder.h"
#include "../library/library_test_support.h"
#include "test_game.h"
#include "videofix/clip_writer.h"
#include "zarnith/async/async_events.h"
#include "zarnith/audio/mixer/mixer_objects.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/platform/video/video_source.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/video/video.h"
#include "zarnith/video/video_builtins.h"

namespace {

using audiotest::g_testNow;
using libtest::Invoke;
using libtest::Num;
using libtest::Number;
using libtest::Str;

namespace fs = std::filesystem;

// The clips, written once for the whole run.
struct Clips {
    std::string folder;
    Clips() {
        folder = fs::temp_directory_path() / ("zarnith-video-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        videofix::Clip tone;  // 64 x 48, 10 fps, 1 s, red, 440 Hz
        videofix::Clip silent = tone;
        silent.toneHz = 0;
        videofix::Clip big;
        big.raw = true;
        big.width = 16400;
        big.height = 2;
        big.frames = 1;
        big.toneHz = 0;
        videofix::Clip turnsMono = tone;  // Layer II in Matroska, stereo for half a second
        turnsMono.monoAfterMs = 500;
        videofix::Clip late = tone;  // 2 MiB frames, sound stored after the last one
        late.width = late.height = 1024;
        late.frames = 64;
        late.soundLast = true;
        std::string error;
        EXPECT_TRUE(videofix::WriteClip(folder + "/tone.mp4", tone, &error)) << error;
        EXPECT_TRUE(videofix::WriteClip(folder + "/mono.mkv", turnsMono, &error)) << error;
        EXPECT_TRUE(videofix::WriteClip(folder + "/late.mkv", late, &error)) << error;
        EXPECT_TRUE(videofix::WriteClip(folder + "/silent.mp4", silent, &error)) << error;
        EXPECT_TRUE(videofix::WriteClip(folder + "/big.avi", big, &error)) << error;
    }
    ~Clips() { fs::remove_all(folder); }
    std::vector<char> Bytes(const char* name) const {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

const Clips& TheClips() {
    static const Clips clips;
    return clips;
}

struct NameRoutine {
    const char* name;
    TRoutine routine;
    int argc;
};
const NameRoutine kVideoBuiltins[] = {
    {"video_open", F_VideoOpen, 1},         {"video_close", F_VideoClose, 0},
    {"video_draw", F_VideoDraw, 0},         {"video_set_volume", F_VideoSetVolume, 1},
    {"video_pause", F_VideoPause, 0},       {"video_resume", F_VideoResume, 0},
    {"video_enable_loop", F_VideoEnableLoop, 1}, {"video_seek_to", F_VideoSeekTo, 1},
    {"video_get_duration", F_VideoGetDuration, 0}, {"video_get_position", F_VideoGetPosition, 0},
    {"video_get_status", F_VideoGetStatus, 0}, {"video_get_format", F_VideoGetFormat, 0},
    {"video_is_looping", F_VideoIsLooping, 0}, {"video_get_volume", F_VideoGetVolume, 0},
};

class VideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_sandbox.Create();
        audiotest::UseTestClock(1000000);
        ScriptTestSetUp();
        if (Function_FindBuiltin("ds_map_find_value") < 0) DS_InitFunctions();
        for (const NameRoutine& b : kVideoBuiltins)
            if (Function_FindBuiltin(b.name) < 0) Function_Add(b.name, b.routine, b.argc);
        Async_ProcessQueue();
        for (const char* name : {"tone.mp4", "silent.mp4", "big.avi", "mono.mkv", "late.mkv"}) Copy(name, name);
    }

    void TearDown() override {
        Video_Shutdown();
        VideoDraw_Reset();
        Async_ProcessQueue();
        BufferManager_FreeAll();
        Surface_FreeAll();
        if (m_context) {
            alcMakeContextCurrent(nullptr);
            alcDestroyContext(m_context);
            alcCloseDevice(m_device);
            alcTest_SetDeviceMaker(nullptr);
        }
        Timing_SetClock(nullptr);
        Timing_Init();
        m_sandbox.Remove();
    }

    // A manual output device at 44.1 kHz with its context current: the sound then paces frames.
    void WithSound() {
        alcTest_SetDeviceMaker([]() -> ALCdevice_struct* { return new ALCdevice_manual(AL_FORMAT_STEREO16, 44100); });
        m_device = alcOpenDevice(nullptr);
        m_context = alcCreateContext(m_device);
        alcMakeContextCurrent(m_context);
    }

    void Copy(const char* clip, const std::string& as, std::size_t keep = SIZE_MAX) const {
        std::vector<char> bytes = TheClips().Bytes(clip);
        bytes.resize(std::min(keep, bytes.size()));
        std::ofstream out(m_sandbox.GameDir() + "/" + as, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // One 20 ms frame: the clock (and the device) advance, the tick runs, the events are read
    // and drained. While the video plays, the step waits for one whole turn of the decode thread
    // under the new time, so that neither a loaded machine nor a fast one moves the clip
    // differently against the test's steps.
    void Step() {
        g_testNow.store(g_testNow.load() + 20000);
        if (m_context) {
            ALCdevice_manual::Current()->Pump(882);
            for (int i = 0; i < 882; ++i)
                m_loudest = std::max(m_loudest, std::abs(int(ALCdevice_manual::Current()->ShortAt(i, 0))));
        }
        Invoke("video_draw", {});
        Video_Tick();
        // Read and drained under one hold of the queue: an event the decode thread posted in
        // between would be dispatched unseen.
        Async_Lock();
        Async_ForEachPostedEvent(
            [](std::int32_t subtype, std::int32_t map, std::int32_t, void* user) {
                auto* self = static_cast<VideoTest*>(user);
                EXPECT_EQ(subtype, 70);
                self->m_events.push_back(libtest::Text("ds_map_find_value", {Num(map), Str("type")}));
            },
            this);
        Async_ProcessQueue();
        Async_Unlock();
        const std::int64_t passes = Video_DecodePasses();
        EXPECT_TRUE(testwait::Await([&] { return Video_GetStatus() != 2 || Video_DecodePasses() >= passes + 2; }));
    }

    // Steps until the condition holds, at most `limit` times; false when it never did.
    template <typename Condition>
    bool StepUntil(Condition condition, int limit = 3000) {
        for (int i = 0; i < limit; ++i) {
            if (condition()) return true;
            Step();
        }
        return condition();
    }

    int Count(const char* type) const { return static_cast<int>(std::count(m_events.begin(), m_events.end(), type)); }

    // video_draw's three numbers.
    static std::vector<double> Draw() {
        RValue value = RValue_Undefined();
        Invoke("video_draw", {}, &value);
        std::vector<double> numbers;
        if (value.kind == eRValueKind_array)
            for (int i = 0; i < value.pArray->m_length; ++i) numbers.push_back(value.pArray->m_elements[i].val);
        RValue_Free(&value);
        return numbers;
    }

    static std::vector<std::uint8_t> Frame() {
        std::vector<std::uint8_t> pixels(64 * 48 * 4, 0);
        EXPECT_TRUE(Video_CopyFrame(pixels.data(), 64, 48));
        return pixels;
    }

    static bool IsRed(const std::vector<std::uint8_t>& pixels) {
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            if (pixels[i] < 252 || pixels[i + 1] > 3 || pixels[i + 2] > 3 || pixels[i + 3] != 255) return false;
        return true;
    }

    TempSandbox m_sandbox;
    ALCdevice_struct* m_device = nullptr;
    ALCcontext* m_context = nullptr;
    std::vector<std::string> m_events;  // the "type" of every event 70, in order
    int m_loudest = 0;                  // largest sample the device mixed
};

TEST_F(VideoTest, PlaysFramesAndSoundToTheEnd) {
    WithSound();
    EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1}));
    // Right after the open, before the first frame: a surface of the video's size, zero pixels.
    Video_FrameMutex().Lock();
    Invoke("video_open", {Str("tone.mp4")});
    const std::vector<double> first = Draw();
    EXPECT_EQ(Frame(), std::vector<std::uint8_t>(64 * 48 * 4, 0));
    Video_FrameMutex().Unlock();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[2], -1);
    EXPECT_EQ(Surface_GetWidth(static_cast<int>(first[1])), 64);
    EXPECT_EQ(Surface_GetHeight(static_cast<int>(first[1])), 48);

    ASSERT_TRUE(StepUntil([&] { return Count("video_start") == 1; }));
    EXPECT_NEAR(Number("video_get_duration", {}), 1000, 100);
    EXPECT_EQ(Number("video_get_format", {}), 0);
    ASSERT_TRUE(StepUntil([&] { return IsRed(Frame()); }));
    EXPECT_EQ(Draw(), (std::vector<double>{0, first[1], -1}));
    EXPECT_EQ(Number("video_get_status", {}), 2);

    ASSERT_TRUE(StepUntil([&] { return Count("video_end") > 0; }));
    EXPECT_GT(m_loudest, 4000);  // the tone was mixed
    for (int i = 0; i < 5; ++i) Step();
    EXPECT_EQ(m_events, (std::vector<std::string>{"video_start", "video_end"}));
    EXPECT_EQ(Number("video_get_status", {}), 0);
    EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1}));
}

TEST_F(VideoTest, LoopingStartsAgainWithoutAnEndAndTheSecondOpenWaits) {
    WithSound();
    Invoke("video_open", {Str("tone.mp4")});
    Invoke("video_enable_loop", {Num(1)});
    EXPECT_EQ(Number("video_is_looping", {}), 1);
    ::testing::internal::CaptureStdout();
    Invoke("video_open", {Str("silent.mp4")});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Please close video player before attempting to play a new one\n"), std::string::npos);
    ASSERT_TRUE(StepUntil([&] { return Count("video_start") >= 3; }));
    EXPECT_EQ(Count("video_end"), 0);
    EXPECT_EQ(Number("video_get_status", {}), 2);

    // The close ends it once, and the next open plays.
    Invoke("video_close", {});
    ASSERT_TRUE(StepUntil([&] { return Count("video_end") > 0; }));
    for (int i = 0; i < 5; ++i) Step();
    EXPECT_EQ(Count("video_end"), 1);
    m_events.clear();
    Invoke("video_open", {Str("silent.mp4")});
    ASSERT_TRUE(StepUntil([&] { return Count("video_start") == 1; }));
}

TEST_F(VideoTest, PauseResumeAndSeekInMillisecondsOnTheRuntimeClock) {
    // Without an output device (as with "-noaudio") the runtime clock paces the frames.
    Invoke("video_open", {Str("tone.mp4")});
    ASSERT_TRUE(StepUntil([&] { return Number("video_get_position", {}) >= 200; }));
    Invoke("video_pause", {});
    ASSERT_TRUE(StepUntil([&] { return Number("video_get_status", {}) == 3; }));
    const double paused = Number("video_get_position", {});
    for (int i = 0; i < 10; ++i) Step();
    EXPECT_EQ(Number("video_get_position", {}), paused);

    Invoke("video_resume", {});
    ASSERT_TRUE(StepUntil([&] { return Number("video_get_status", {}) == 2 && Count("video_start") == 2; }))
        << Number("video_get_status", {}) << " " << Count("video_start") << " " << Count("video_end") << " "
        << Number("video_get_position", {});
    ASSERT_TRUE(StepUntil([&] { return Number("video_get_position", {}) > paused + 40; }));

    Invoke("video_seek_to", {Num(700)});
    ASSERT_TRUE(StepUntil([&] { return Count("video_start") == 3; }));
    const double position = Number("video_get_position", {});
    EXPECT_GE(position, 700);
    EXPECT_LT(position, 1000);
    EXPECT_EQ(Count("video_end"), 0);
    EXPECT_EQ(Number("video_get_volume", {}), 1);  // no sound source
}

TEST_F(VideoTest, VolumeReachesTheSoundSourceAtTheNextTick) {
    WithSound();
    EXPECT_EQ(Number("video_get_volume", {}), 1);
    Invoke("video_open", {Str("tone.mp4")});
    Invoke("video_set_volume", {Num(0.5)});
    Video_Tick();
    const std::uint32_t id = Video_SoundSource();
    ASSERT_NE(id, 0u);
    const MixSource* source = nullptr;
    for (const MixSource* s = g_alCurrentContext.load()->sources; s; s = s->next)
        if (s->id == id) source = s;
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->gain, 0.5f);
    EXPECT_EQ(Number("video_get_volume", {}), 0.5);
}

// The name is used as given: outside the save area and the game's folder too.
TEST_F(VideoTest, NamesAreUsedAsGiven) {
    const std::string outside = m_sandbox.Root() + "/outside.mp4";
    fs::copy_file(TheClips().folder + "/tone.mp4", outside);
    for (const std::string& name : {outside, std::string("../outside.mp4")}) {
        m_events.clear();
        ::testing::internal::CaptureStdout();
        Invoke("video_open", {Str(name)});
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("not allowing"), std::string::npos) << out;
        ASSERT_TRUE(StepUntil([&] { return Count("video_start") == 1; })) << name;
        Invoke("video_close", {});
        ASSERT_TRUE(StepUntil([&] { return Count("video_end") == 1; })) << name;
    }
    // A missing file: the player goes, and nothing else is said.
    ::testing::internal::CaptureStdout();
    Invoke("video_open", {Str(m_sandbox.Root() + "/missing.mp4")});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Video player being freed\n", 0), 0u) << out;  // the test game's own line may follow
    EXPECT_EQ(out.find("video_open"), std::string::npos) << out;
}

TEST_F(VideoTest, RefusedFilesFailCleanly) {
    Copy("tone.mp4", "truncated.mp4", TheClips().Bytes("tone.mp4").size() / 2);
    const char* names[] = {"missing.mp4", "concat:tone.mp4|tone.mp4", "http://127.0.0.1/tone.mp4", "truncated.mp4",
                           "big.avi"};
    for (const char* name : names) {
        ::testing::internal::CaptureStdout();
        Invoke("video_open", {Str(name)});
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Video player being freed\n"), std::string::npos) << name << ": " << out;
        EXPECT_EQ(Number("video_get_status", {}), 0) << name;
        EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1})) << name;
        if (std::string(name) == "big.avi") {
            EXPECT_NE(out.find("16400 x 2 is not supported"), std::string::npos) << out;
        }
    }
    EXPECT_TRUE(m_events.empty());
}

// FFmpeg is loaded on the first open: without one of its libraries every open fails as in a build
// without video, and the message names the library; once it is back, clips play again.
TEST_F(VideoTest, AMissingFfmpegLibraryFailsEveryOpenAndNamesIt) {
    platform::VideoSource_TestSetFormatLibrary("libavformat-absent.so.0");
    for (int attempt = 0; attempt < 2; ++attempt) {
        ::testing::internal::CaptureStdout();
        Invoke("video_open", {Str("tone.mp4")});
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("video_open: \"tone.mp4\": videos cannot play: libavformat-absent.so.0 was not found"),
                  std::string::npos)
            << out;
        EXPECT_EQ(Number("video_get_status", {}), 0);
        EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1}));
    }
    platform::VideoSource_TestSetFormatLibrary(nullptr);
    Invoke("video_open", {Str("tone.mp4")});
    EXPECT_TRUE(StepUntil([&] { return Count("video_start") == 1; })) << Count("video_start");
}

// Sound whose channels change part-way (MPEG audio may at any frame) goes on playing: the
// resampler follows the frames. Sound stored after every frame does not make the decode thread
// hold all the frames: what it reads ahead is capped in bytes.
TEST_F(VideoTest, HostileSoundLayoutsPlayToTheEnd) {
    struct Case {
        const char* name;
        std::size_t frameBytes;  // one delivered frame
    };
    WithSound();
    for (const Case c : {Case{"mono.mkv", 64 * 48 * 2}, Case{"late.mkv", 1024 * 1024 * 2}}) {
        m_events.clear();
        m_loudest = 0;
        Invoke("video_open", {Str(c.name)});
        EXPECT_TRUE(StepUntil([&] { return Count("video_end") == 1; })) << c.name;
        EXPECT_GT(m_loudest, 4000) << c.name;
        EXPECT_EQ(m_events, (std::vector<std::string>{"video_start", "video_end"})) << c.name;
        EXPECT_GT(Video_ReadAheadPeakBytes(), 0u) << c.name;
        EXPECT_LE(Video_ReadAheadPeakBytes(), kVideoFrameBytesAhead + c.frameBytes) << c.name;
        Video_Shutdown();
    }
}

TEST_F(VideoTest, DamagedClipEndsOrFailsWithoutACrash) {
    // The middle of the file overwritten: the header is intact, the frames are not.
    std::vector<char> bytes = TheClips().Bytes("tone.mp4");
    for (std::size_t i = bytes.size() / 8; i < bytes.size() / 2; ++i) bytes[i] = static_cast<char>(i * 37);
    std::ofstream(m_sandbox.GameDir() + "/damaged.mp4", std::ios::binary)
        .write(bytes.data(), std::streamsize(bytes.size()));
    ::testing::internal::CaptureStdout();
    Invoke("video_open", {Str("damaged.mp4")});
    const bool opened = Video_State() >= 0;
    if (opened) {
        EXPECT_TRUE(StepUntil([&] { return Count("video_end") == 1; }));
    }
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Number("video_get_status", {}), 0);
    EXPECT_EQ(Draw(), (std::vector<double>{-1, -1, -1}));
}

}  // namespace
