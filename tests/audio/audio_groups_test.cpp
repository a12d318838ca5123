// Audio groups: loading a builder-written group file from the bundle on the load thread, the one
// Save-Load event, unloading once no voice plays, and the refusals.
#include "audio_core_fixture.h"
#include "zarnith/async/async_events.h"
#include "zarnith/library/async_dispatch.h"

namespace audiotest {
namespace {

// Takes audio groups through loading, unloading and refusal, with the group file written into a
// temporary game folder. StartGame comes first, then LoadGroup starts a thread, and a tick after
// that thread's exit finishes the load and posts the event. Unloading is spread over ticks as
// well, because playing voices have to end before the group's data goes.
class AudioGroupsTest : public BundleAudioTest {
public:
    void TearDown() override {
        // Works off the events that loads have posted before the audio core is shut down; Tick
        // runs Audio_Tick alone and leaves them queued.
        Async_ProcessQueue();
        BundleAudioTest::TearDown();
    }

    // Group 1 holds sounds 1 and 2; group 2 holds sound 3 and has no file.
    static databuild::Project GroupGame() {
        databuild::Project p;
        p.audioGroups = {"audiogroup_default", "music", "voices"};
        p.audio = {{MonoWave()}};
        for (int i = 0; i < 4; ++i) {
            databuild::Sound s;
            s.name = "snd_" + std::to_string(i);
            s.group = i == 0 ? 0 : (i < 3 ? 1 : 2);
            // The index counts within the group's own data: sound 2 uses entry 1 of group 1's
            // file, the others entry 0 of theirs.
            s.dataIndex = i == 2 ? 1 : 0;
            p.sounds.push_back(s);
        }
        return p;
    }

    // Entry 0 serves sound 1 and entry 1 sound 2, so both must be there for group 1 to load whole.
    static std::vector<std::uint8_t> GroupFile() { return databuild::AudioGroupFile({{MonoWave()}, {MonoWave(100)}}); }

    // Tests compare two readings of this counter, so its starting value does not matter.
    std::int32_t Posted() { return *Async_RequestCounter(); }
};

TEST_F(AudioGroupsTest, LoadsOnItsThreadAndReportsOnce) {
    WriteBundleFile("audiogroup1.dat", GroupFile());
    StartGame(GroupGame());
    EXPECT_STREQ(g_AudioGroups.GetName(1), "music");
    EXPECT_EQ(g_AudioGroups.GetProgress(0), 100);
    EXPECT_LE(g_Audio.assets[1]->alBuffer, 0);
    // A sound of an unloaded group is refused.
    ::testing::internal::CaptureStdout();
    SAudioPlayParams p;
    p.InitPlainEx(1, 1, false);
    EXPECT_EQ(p.Play(), -1);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Error: Audio group for snd_1 (1) is not loaded\n"),
              std::string::npos);

    const std::int32_t before = Posted();
    ASSERT_TRUE(g_AudioGroups.LoadGroup(1));
    // Refused because the load is already running; group 0 counts as loaded from the start, and 3
    // is past the last of the three groups.
    EXPECT_FALSE(g_AudioGroups.LoadGroup(1));
    EXPECT_FALSE(g_AudioGroups.LoadGroup(0));
    EXPECT_FALSE(g_AudioGroups.LoadGroup(3));
    EXPECT_EQ(g_AudioGroups.GetGroup(1)->state, eAudioGroup_Loading);
    // The thread runs in real time, not on the test clock. Waiting for it makes the next tick
    // certain to find the load done.
    g_AudioGroups.GetGroup(1)->thread->WaitForExit();
    Tick();
    EXPECT_TRUE(g_AudioGroups.IsLoaded(1));
    EXPECT_EQ(g_AudioGroups.GetProgress(1), 100);
    // A second tick must not post the event again, hence the difference of exactly 1 below.
    Tick();
    EXPECT_EQ(Posted() - before, 1);
    EXPECT_GT(g_Audio.assets[1]->alBuffer, 0);
    EXPECT_GT(g_Audio.assets[2]->alBuffer, 0);

    // Unloading waits for the playing voice, which the unload soft-stops.
    p.InitPlainEx(1, 1, true);
    const std::int32_t id = p.Play();
    ASSERT_GT(id, 0);
    EXPECT_TRUE(g_AudioGroups.UnloadGroup(1));
    EXPECT_FALSE(g_AudioGroups.UnloadGroup(1));
    // A soft-stopped voice lasts until its second tick, so the group is still unloading after this
    // one.
    Tick();
    EXPECT_EQ(g_AudioGroups.GetGroup(1)->state, eAudioGroup_Unloading);
    Tick();
    Tick();
    EXPECT_EQ(g_AudioGroups.GetGroup(1)->state, eAudioGroup_Unloaded);
    EXPECT_EQ(g_Audio.assets[1]->alBuffer, -1);
    EXPECT_EQ(g_AudioGroups.GetGroup(1)->fileData, nullptr);
}

TEST_F(AudioGroupsTest, MissingOrShortFilesStayUnloaded) {
    std::vector<std::uint8_t> pastEnd = GroupFile();
    // "FORM", its size and the "AUDO" id take 12 bytes, so the AUDO size starts here.
    pastEnd[12] = 0xF0;  // the AUDO size runs past the file
    std::vector<std::uint8_t> entryPastEnd = GroupFile();
    entryPastEnd[20] = 0xF0;  // entry 0's offset
    const struct {
        const char* what;
        bool write;
        std::vector<std::uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"missing", false, {}, "Failed to load audiogroup1.dat\n"},
        {"short", true, {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'U', 'D', 'O'}, "Format error loading audiogroup1.dat\n"},
        {"size past the end", true, pastEnd, "Format error loading audiogroup1.dat\n"},
        {"entry past the end", true, entryPastEnd, "Format error loading audiogroup1.dat\n"},
    };
    StartGame(GroupGame());
    for (const auto& c : cases) {
        // Clears the previous case's file, so that "missing" is truly missing.
        std::remove((m_sandbox.GameDir() + "/audiogroup1.dat").c_str());
        if (c.write) WriteBundleFile("audiogroup1.dat", c.bytes);
        ::testing::internal::CaptureStdout();
        // These failures show within the call, with no thread to wait for. The group must return
        // to unloaded each time, or the next case would be refused for its state instead of its
        // file.
        EXPECT_FALSE(g_AudioGroups.LoadGroup(1)) << c.what;
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(g_AudioGroups.GetGroup(1)->state, eAudioGroup_Unloaded) << c.what;
    }
}

}  // namespace
}  // namespace audiotest
