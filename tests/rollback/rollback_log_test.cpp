/*
 * Checks the diagnostics of the rollback code: how environment variables switch the log on and
 * send it to a file, what a message prints, how a failed assertion ends the process and how user
 * tokens are parsed. The log keeps its state for the whole process, so a test sets the variables
 * and the fake clock first, then resets the log, then writes. Output is compared exactly, taken
 * from captured stdout or from the log file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "zarnith/platform/os.h"
#include "zarnith/platform/process.h"
#include "zarnith/rollback/rollback_log.h"

namespace rollback {
namespace {

// The clock source is a plain function, so the time it returns lives in a global that tests change
// between messages.
std::uint32_t g_fakeNow = 0;
std::uint32_t FakeClock() { return g_fakeNow; }

// Sets the log switches for one test and leaves the log unset and re-readable afterwards.
struct LogFixture : ::testing::Test {
    // The reset comes last, when the variables are gone and the clock source is back to its
    // default, so the next test cannot inherit this one's settings. GoogleTest also runs this
    // after a failed ASSERT.
    void TearDown() override {
        unsetenv("ggpo_log");
        unsetenv("ggpo_log_file");
        platform::Clock_SetMillisecondsSource(nullptr);
        RollbackLog_Reset();
    }
};

TEST_F(LogFixture, SwitchReadsNonZeroNumbersAndTrueInAnyCase) {
    EXPECT_FALSE(Env_GetFlag("ggpo_log"));
    // Text without a leading number reads as 0 and is on only if it is the word true, so "yes" is
    // off while "-3" is on.
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"0", false}, {"false", false}, {"1", true}, {"TRUE", true}, {"yes", false}, {"-3", true}};
    for (const auto& c : cases) {
        setenv("ggpo_log", c.value, 1);
        EXPECT_EQ(Env_GetFlag("ggpo_log"), c.on) << c.value;
    }
    setenv("ggpo_log", "42abc", 1);
    EXPECT_EQ(Env_GetInt("ggpo_log"), 42);
    EXPECT_EQ(Env_GetInt("ggpo_unset_variable"), 0);
}

TEST_F(LogFixture, SilentUnlessSwitchedOn) {
    RollbackLog_Reset();
    testing::internal::CaptureStdout();
    RollbackLog("quiet %d\n", 1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    setenv("ggpo_log", "1", 1);
    g_fakeNow = 500;
    platform::Clock_SetMillisecondsSource(FakeClock);
    // The quiet message above ran with the switch unset; the reset makes the log read it again.
    RollbackLog_Reset();
    testing::internal::CaptureStdout();
    RollbackLog("first");
    g_fakeNow = 62000;
    RollbackLog(" and %s\n", "second");
    std::fflush(stdout);
    // 62000 - 500 = 61500 ms, printed as 61.500. The prefix belongs to a call and not to a line,
    // so it also lands in the middle of one. The double space is the prefix's own and the one that
    // opens the second text.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0.000 : first61.500 :  and second\n");
}

TEST_F(LogFixture, FileCarriesTheProcessIdAndTheElapsedPrefix) {
    char folder[] = "rollback_log_XXXXXX";  // beside the test, removed afterwards
    ASSERT_NE(mkdtemp(folder), nullptr);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The log file is created in the current folder, so the change has to come before the first
    // message.
    ASSERT_EQ(chdir(folder), 0);
    setenv("ggpo_log", "true", 1);
    setenv("ggpo_log_file", "1", 1);
    g_fakeNow = 1000;
    platform::Clock_SetMillisecondsSource(FakeClock);
    RollbackLog_Reset();
    RollbackLog("start\n");
    g_fakeNow = 62500;
    RollbackLog("frame %d\n", 7);
    ASSERT_EQ(chdir(old), 0);
    const std::string name = std::string(old) + "/" + folder + "/log-" + std::to_string(platform::Process_GetId()) + ".log";
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    // The log has not been reset yet, so the messages must have reached the file as they were
    // written.
    EXPECT_EQ(text.str(), "0.000 : start\n61.500 : frame 7\n");
    std::remove(name.c_str());
    rmdir(folder);
}

// The call runs in a child process and its stderr is matched, so the process id can be checked
// only as digits.
TEST(RollbackAssertDeathTest, PrintsTheCheckAndExitsNonZero) {
    EXPECT_EXIT(RollbackAssert("state->frame == frame", "sync.cpp", 42), ::testing::ExitedWithCode(1),
                "Assertion: state->frame == frame @ sync.cpp:42 \\(pid:[0-9]+\\)");
}

TEST(ParseUserToken, ReadsHexPairsInTextOrder) {
    testing::internal::CaptureStdout();
    // Rejected tokens print to stdout, so the parsing happens inside the capture. Dashes are
    // skipped wherever they stand, which makes moved equal to usual. tooLong has the usual 36
    // characters but 36 digits where 32 are needed, and gets a different message from the
    // 35-character text and the one with a g.
    const SUserToken usual = ParseUserToken("00112233-4455-6677-8899-aAbBcCdDeEfF");
    const SUserToken moved = ParseUserToken("0011-22334455667788-99aabbccddeeff--");
    const SUserToken tooLong = ParseUserToken("00112233445566778899aabbccddeeff0011");
    const SUserToken shortText = ParseUserToken("00112233-4455-6677-8899-aabbccddeef");
    const SUserToken badChar = ParseUserToken("00112233-4455-6677-8899-aabbccddeefg");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(usual.valid);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(usual.bytes[i], i * 0x11) << i;
    ASSERT_TRUE(moved.valid);
    EXPECT_EQ(moved.bytes, usual.bytes);
    EXPECT_FALSE(tooLong.valid);
    EXPECT_FALSE(shortText.valid);
    EXPECT_FALSE(badChar.valid);
    EXPECT_EQ(out,
              "User token should be a valid UUID string. Wrong format: 00112233445566778899aabbccddeeff0011\n"
              "User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: "
              "00112233-4455-6677-8899-aabbccddeef\n"
              "User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: "
              "00112233-4455-6677-8899-aabbccddeefg\n");
}

}  // namespace
}  // namespace rollback
