/*
 * Prints through the main, second and debug consoles and compares what arrives at standard output,
 * the two log files, standard error and the debugger sink. The console settings are process-wide,
 * so the fixture gives each test a fresh directory and puts the settings back afterwards. Logs are
 * read while they are still set as outputs, so a message has to be in its file by the time the
 * print call returns.
 */
#include "zarnith/foundation/console.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The sink and opener lambdas capture nothing, so they report through these two globals.
std::string g_forwarded;
std::string g_openedMode;

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zarnith-console-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        output_ = dir_ + "/output.log";
        debugOutput_ = dir_ + "/debug.log";
        g_forwarded.clear();
        g_openedMode.clear();
    }
    // Unsets the log paths before deleting the files. rmdir only removes an empty directory, so it
    // comes last; removing a log that was never made fails harmlessly.
    void TearDown() override {
        Console_SetOutputFile(nullptr);
        Console_SetDebugOutputFile(nullptr);
        Console_SetSystemDebugger(false);
        Console_SetDebuggerForwarding(false);
        Console_SetLayerMode(false);
        Console_SetDebuggerSink(nullptr);
        Console_SetFileOpener(nullptr);
        std::remove(output_.c_str());
        std::remove(debugOutput_.c_str());
        rmdir(dir_.c_str());
    }
    // A file that cannot be opened reads as empty text, so comparing with "" holds both for a
    // missing log and for an empty one. Binary mode keeps carriage returns as they were written.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Runs the printing with standard output captured and returns what reached it.
    template <typename Fn>
    static std::string Stdout(Fn fn) {
        // Only one capture of standard output can be active at a time, so fn must not call Stdout
        // itself.
        testing::internal::CaptureStdout();
        fn();
        return testing::internal::GetCapturedStdout();
    }

    std::string dir_, output_, debugOutput_;
};

TEST_F(ConsoleTest, OutputFileTakesOnlyTheSecondConsole) {
    Console_SetOutputFile(output_.c_str());
    std::string out = Stdout([] {
        MAIN_CONSOLE("main %d\n", 1);
        SECOND_CONSOLE("second %d\n", 2);
        DEBUG_CONSOLE("debug %d\n", 3);
    });
    EXPECT_EQ("main 1\nsecond 2\n", out);
    EXPECT_EQ("second 2\n", Read(output_));
    EXPECT_EQ("", Read(debugOutput_));
}

TEST_F(ConsoleTest, DebugOutputFileTakesMainAndWakesTheDebugConsole) {
    // The cast looks at the runtime type: the object behind Console_DebugOutput changes with the
    // debug output file, so it is fetched anew after each change.
    EXPECT_NE(nullptr, dynamic_cast<DummyConsole*>(&Console_DebugOutput()));
    EXPECT_EQ("", Stdout([] { DEBUG_CONSOLE("discarded\n"); }));

    Console_SetDebugOutputFile(debugOutput_.c_str());
    EXPECT_NE(nullptr, dynamic_cast<TConsole*>(&Console_DebugOutput()));
    std::string out = Stdout([] {
        MAIN_CONSOLE("main\n");
        SECOND_CONSOLE("second\n");
        DEBUG_CONSOLE("debug\n");
    });
    EXPECT_EQ("main\nsecond\ndebug\n", out);
    EXPECT_EQ("main\ndebug\n", Read(debugOutput_));

    Console_SetDebugOutputFile(nullptr);
    EXPECT_NE(nullptr, dynamic_cast<DummyConsole*>(&Console_DebugOutput()));
}

TEST_F(ConsoleTest, LongMessageIsCutEverywhereButStandardOutput) {
    Console_SetDebugOutputFile(debugOutput_.c_str());
    Console_SetDebuggerForwarding(true);
    Console_SetDebuggerSink([](const char* text) { g_forwarded += text; });
    Console_SetSystemDebugger(true);
    std::string big(5000, 'x');
    int length = 0;
    testing::internal::CaptureStderr();
    std::string out = Stdout([&] { length = MAIN_CONSOLE("%s", big.c_str()); });
    std::string err = testing::internal::GetCapturedStderr();
    // The return value counts the whole formatted message, not the 4095 characters left after the
    // cut.
    EXPECT_EQ(5000, length);
    EXPECT_EQ(big, out);
    EXPECT_EQ(std::string(4095, 'x'), Read(debugOutput_));
    EXPECT_EQ(std::string(4095, 'x'), g_forwarded);
    EXPECT_EQ(std::string(4095, 'x'), err);
}

TEST_F(ConsoleTest, ForwardingNeedsItsFlag) {
    Console_SetDebuggerSink([](const char* text) { g_forwarded += text; });
    Stdout([] { MAIN_CONSOLE("quiet\n"); });
    EXPECT_EQ("", g_forwarded);
    Console_SetDebuggerForwarding(true);
    Stdout([] { MAIN_CONSOLE("heard\n"); });
    EXPECT_EQ("heard\n", g_forwarded);
}

TEST_F(ConsoleTest, PercentSignsReachTheFileUnchanged) {
    Console_SetOutputFile(output_.c_str());
    Stdout([] {
        // This text arrives as an argument. Were the formatted result used as a format again on
        // its way to the file, "% s" and "%d" would be taken for conversions.
        SECOND_CONSOLE("%s", "100% sure %d\n");
        SECOND_CONSOLE("50%% off\n");
    });
    EXPECT_EQ("100% sure %d\n50% off\n", Read(output_));
}

TEST_F(ConsoleTest, LayerModeFoldsLineEndPairsOnStandardOutputOnly) {
    Console_SetLayerMode(true);
    Console_SetOutputFile(output_.c_str());
    // Both \r\n and \n\r become a single \n, and two pairs in a row stay two line ends, so the
    // blank line before d survives.
    EXPECT_EQ("a\nb\nc\n\nd", Stdout([] { SECOND_CONSOLE("a\r\nb\n\rc\r\n\r\nd"); }));
    EXPECT_EQ("a\r\nb\n\rc\r\n\r\nd", Read(output_));
    // In layer mode standard output gets the cut text as well.
    std::string big(5000, 'y');
    EXPECT_EQ(std::string(4095, 'y'), Stdout([&] { SECOND_CONSOLE("%s", big.c_str()); }));
}

TEST_F(ConsoleTest, NullFormatWritesNothing) {
    Console_SetOutputFile(output_.c_str());
    std::string out = Stdout([] {
        const char* none = nullptr;
        EXPECT_EQ(0, Console_Second().Output(none));
    });
    EXPECT_EQ("", out);
    EXPECT_EQ("", Read(output_));
}

TEST_F(ConsoleTest, UnopenableLogIsSkippedAndTheOpenerSeamIsUsed) {
    std::string missing = dir_ + "/no/such/dir/log.txt";
    Console_SetOutputFile(missing.c_str());
    EXPECT_EQ("still here\n", Stdout([] { SECOND_CONSOLE("still here\n"); }));

    Console_SetOutputFile(output_.c_str());
    // Installed after the path is set and still called, so it is a write that opens the log, not
    // Console_SetOutputFile. Append mode keeps the first line even if the file is opened again for
    // the second.
    Console_SetFileOpener([](const char* path, const char* mode) {
        g_openedMode = mode;
        return std::fopen(path, mode);
    });
    Stdout([] {
        SECOND_CONSOLE("one\n");
        SECOND_CONSOLE("two\n");
    });
    EXPECT_EQ("a+", g_openedMode);
    EXPECT_EQ("one\ntwo\n", Read(output_));
}

}  // namespace
