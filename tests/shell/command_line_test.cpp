/*
 * Feeds text lines to the command-line parser and checks the tokens, the settings and the console
 * routing that come out. Results land in the global g_CommandLine, with the -headless case also
 * reaching g_GCSettings, so the fixtures put the globals back to start values around a test. The
 * tests go from splitting text into tokens, through the meaning of the options, to what survives a
 * second parse in the same process. The last ones write through the consoles into temporary files
 * and turn an argument array into a line that parses back.
 */
#include "zarnith/shell/command_line.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "zarnith/value/gc.h"
#include "zarnith/foundation/console.h"

namespace {

using Tokens = std::vector<std::string>;

// Tests share one process and one g_CommandLine, so the settings are reset both before and after a
// test. The consoles are detached as well, because parsing -output, -debugoutput or
// -outputdebugstring changes console state that lives outside the settings.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { g_CommandLine = SCommandLineSettings{}; }
    void TearDown() override {
        g_CommandLine = SCommandLineSettings{};
        Console_SetOutputFile(nullptr);
        Console_SetDebugOutputFile(nullptr);
        Console_SetSystemDebugger(false);
    }
    // Returns a copy of the token list, so a caller can keep it across later parses. The settings
    // are not reset here: the Tokenizer loop relies on a parse starting its argument list afresh.
    static Tokens Parse(const std::string& text) {
        CommandLine_Parse(text.c_str());
        return g_CommandLine.arguments;
    }
};

// The description is printed when a case fails, since the texts themselves hold control characters
// and are hard to tell apart.
struct TokenCase {
    const char* what;
    std::string text;
    Tokens tokens;
};

TEST_F(CommandLineTest, Tokenizer) {
    // A quote toggles quoting without ending the token: in a"b c"d the blank is inside quotes and
    // the final d still joins, giving "ab cd". Bytes 0x01, tab, CR and LF separate outside quotes,
    // while 0x7F and bytes from 0x80 up belong to the token. The literal "c\x01" "d\x7f" is split
    // because \x01d would be read as one hex escape.
    const TokenCase cases[] = {
        {"quoted path with blanks", "prog -game \"C:\\My Games\\data.win\" -debug",
         {"prog", "-game", "C:\\My Games\\data.win", "-debug"}},
        {"a quote inside a word joins what follows", "a\"b c\"d", {"ab cd"}},
        {"unquoted non-ASCII stays in its token", "-game caf\xC3\xA9.win x", {"-game", "caf\xC3\xA9.win", "x"}},
        {"quoted non-ASCII", "\"\xE6\x97\xA5 \xE6\x9C\xAC\"", {"\xE6\x97\xA5 \xE6\x9C\xAC"}},
        {"control characters separate", "a\tb\r\nc\x01" "d\x7f", {"a", "b", "c", "d\x7f"}},
        {"blanks around", "   a   b   ", {"a", "b"}},
        {"empty quotes are an empty token", "a \"\" b", {"a", "", "b"}},
        {"unclosed quote runs to the end", "a \"b c ", {"a", "b c "}},
        {"quotes inside a quoted part close and reopen", "\"a\"\"b\"", {"ab"}},
        {"empty text", "", {}},
        {"only blanks", " \t ", {}},
        {"option at the very end", "prog -game x -noaudio", {"prog", "-game", "x", "-noaudio"}},
        {"value missing at the end", "prog -game", {"prog", "-game"}},
    };
    for (const TokenCase& c : cases) EXPECT_EQ(c.tokens, Parse(c.text)) << c.what;
}

// Calls the tokenizer directly, as a scan loop would: the returned position is passed back in as
// the next start. An empty token with the position at the end of the text means there is nothing
// more.
TEST_F(CommandLineTest, NextTokenPositions) {
    std::string token;
    const char* text = "  ab \"c d\"e  ";
    std::size_t pos = CommandLine_NextToken(0, text, token);
    EXPECT_EQ("ab", token);
    EXPECT_EQ(4u, pos);  // the blank that ended it
    pos = CommandLine_NextToken(pos, text, token);
    EXPECT_EQ("c de", token);
    // The token starts at the quote at index 5, continues through the closing quote at 9 and the e
    // at 10, and stops at the blank at 11.
    EXPECT_EQ(11u, pos);
    std::size_t end = CommandLine_NextToken(pos, text, token);
    EXPECT_EQ("", token);
    // The text has 13 characters, so this is the index of its terminator. Another call from there
    // stays put, which keeps a repeated scan from running past the text.
    EXPECT_EQ(13u, end);
    EXPECT_EQ(13u, CommandLine_NextToken(end, text, token));
    // With no text the start position comes back unchanged.
    EXPECT_EQ(7u, CommandLine_NextToken(7, nullptr, token));
    // The tokenizer itself appends to the shared argument list, without a full parse, so calling
    // it has this side effect.
    EXPECT_EQ((Tokens{"ab", "c de"}), g_CommandLine.arguments);  // nothing appended at the end
}

// Both limits cut quietly and let parsing go on. The 5001-character token keeps its first 4095
// characters and the rest is skipped, so -trace is still seen as the third token.
TEST_F(CommandLineTest, LimitsOfTokensAndArguments) {
    std::string huge(5000, 'x');
    Tokens args = Parse("prog " + huge + "y -trace");
    ASSERT_EQ(3u, args.size());
    EXPECT_EQ(std::string(4095, 'x'), args[1]);  // cut, and the rest of it is no new token
    EXPECT_TRUE(g_CommandLine.trace);

    std::string many;
    for (int i = 0; i < 150; ++i) {
        many += 'w';
        many += std::to_string(i);
        many += ' ';
    }
    args = Parse(many + "-game last.win");
    // Of the 150 words, w0 to w99 fill the list. The cap applies to the stored arguments and not
    // to option handling, so -game is still obeyed although it comes after them.
    ASSERT_EQ(100u, args.size());
    EXPECT_EQ("w99", args.back());
    EXPECT_EQ("last.win", g_CommandLine.gameFile);  // later options still apply
}

// The predicate gets the settings as they stand after one parse of "prog " plus the text, and can
// test several fields at once.
struct OptionCase {
    const char* text;
    std::function<bool(const SCommandLineSettings&)> holds;
};

TEST_F(CommandLineTest, EveryOption) {
    using S = SCommandLineSettings;
    // Pairs of options pin how they combine. Overlay flags are merged, 2 and 0x10 giving 0x12,
    // whereas the last dump option decides fullMemoryDumps and the last of -record and -playback
    // decides inputFile. Numbers are read up to the first non-digit, so "7ms" gives 7, and too
    // large a value is held at 2147483647. A missing number gives 0, not the start value.
    const OptionCase cases[] = {
        {"-debug", [](const S& s) { return s.debug && s.debugOverlayFlags == 2 && s.physicsAssertReport; }},
        {"-trace", [](const S& s) { return s.trace; }},
        {"-vmtrace", [](const S& s) { return s.vmTrace; }},
        {"-ext", [](const S& s) { return s.noNativeCalls; }},
        {"-noerrors", [](const S& s) { return !s.showErrorDialogs && s.noErrors; }},
        {"-oldexec", [](const S& s) { return !s.codeExecution; }},
        {"-noaudio", [](const S& s) { return s.noAudio; }},
        {"-inawindow", [](const S& s) { return s.inAWindow; }},
        {"-minidump", [](const S& s) { return s.crashDumps && !s.fullMemoryDumps; }},
        {"-fullminidump", [](const S& s) { return s.crashDumps && s.fullMemoryDumps; }},
        {"-fullminidump -minidump", [](const S& s) { return s.crashDumps && !s.fullMemoryDumps; }},
        {"-outputdebugstring", [](const S& s) { return s.outputDebugString; }},
        {"-minidumpdir \"/tmp/dumps here\"", [](const S& s) { return s.minidumpDir == "/tmp/dumps here"; }},
        {"-game a.win -game b.win", [](const S& s) { return s.gameFile == "b.win"; }},
        {"-exit next.win", [](const S& s) { return s.exitFile == "next.win"; }},
        {"-dir d", [](const S& s) { return s.dir == "d"; }},
        {"-qvdebugpath q", [](const S& s) { return s.qvdebugPath == "q"; }},
        {"-record rec.bin", [](const S& s) { return s.recordInput && !s.playbackInput && s.inputFile == "rec.bin"; }},
        {"-software", [](const S& s) { return s.software; }},
        {"-intel", [](const S& s) { return s.intel; }},
        {"-audiodebug", [](const S& s) { return s.debugOverlayFlags == 0x10; }},
        {"-debug -audiodebug", [](const S& s) { return s.debugOverlayFlags == 0x12; }},
        {"-networkdebug", [](const S& s) { return s.networkDebug; }},
        {"-vanillaGFX", [](const S& s) { return s.vanillaGFX; }},
        {"-playback play.bin", [](const S& s) { return s.playbackInput && !s.recordInput && s.inputFile == "play.bin"; }},
        {"-record r -playback p", [](const S& s) { return s.recordInput && s.playbackInput && s.inputFile == "p"; }},
        {"-playback p -record r", [](const S& s) { return s.recordInput && s.playbackInput && s.inputFile == "r"; }},
        // Headless, nothing collects unless the game asks for it.
        {"-headless",
         [](const S& s) {
             // The collector flags are not part of the settings passed in, so they are read from
             // their own global.
             return s.headless && s.crashDumps && !s.fullMemoryDumps && !g_GCSettings.m_enabled &&
                    g_GCSettings.m_headless;
         }},
        {"-fullminidump -headless", [](const S& s) { return s.crashDumps && !s.fullMemoryDumps; }},
        {"-profiledump prof.json 120", [](const S& s) { return s.profileDumpFile == "prof.json" && s.profileDumpFrames == 120; }},
        {"-sleepmargin 4", [](const S& s) { return s.sleepMargin == 4 && s.sleepMarginGiven; }},
        {"-sleepmargin -3", [](const S& s) { return s.sleepMargin == -3; }},
        {"-sleepmargin 7ms", [](const S& s) { return s.sleepMargin == 7; }},
        {"-sleepmargin 99999999999", [](const S& s) { return s.sleepMargin == 2147483647; }},
        {"-multivb", [](const S& s) { return s.multiVB; }},
        {"-novb", [](const S& s) { return s.noVB; }},
        {"-compresstextures", [](const S& s) { return s.compressTextures; }},
        {"-manualvsync", [](const S& s) { return s.manualVSync; }},
        {"-nodirectinput", [](const S& s) { return s.noDirectInput; }},
        {"-runTest", [](const S& s) { return s.runTest; }},
        // Values at the end of the line are empty.
        {"-game x.win -game", [](const S& s) { return s.gameFile.empty(); }},
        {"-sleepmargin", [](const S& s) { return s.sleepMargin == 0 && s.sleepMarginGiven; }},
        {"-profiledump p", [](const S& s) { return s.profileDumpFile == "p" && s.profileDumpFrames == 0; }},
        {"-record", [](const S& s) { return s.recordInput && s.inputFile.empty(); }},
        // Case-sensitive: the unknown token and the word after it are ignored.
        {"-GAME x.win -Trace", [](const S& s) { return s.gameFile.empty() && !s.trace; }},
        {"-GAME -trace", [](const S& s) { return s.trace; }},
        // A value is taken even when it looks like an option.
        {"-game -trace", [](const S& s) { return s.gameFile == "-trace" && !s.trace; }},
        // The line a relaunch builds.
        {"-game \"/srv/my games/second.win\"", [](const S& s) { return s.gameFile == "/srv/my games/second.win"; }},
    };
    const SCommandLineSettings untouched;
    for (const OptionCase& c : cases) {
        // Both globals start fresh for each case. Otherwise a gameFile left by an earlier case
        // would keep a later -debug from taking effect, and -headless would leave collection
        // switched off.
        g_CommandLine = SCommandLineSettings{};
        g_GCSettings = SGCSettings{};
        CommandLine_Parse((std::string("prog ") + c.text).c_str());
        EXPECT_TRUE(c.holds(g_CommandLine)) << c.text;
        EXPECT_EQ("prog", g_CommandLine.arguments.at(0)) << c.text;
    }
    // The fixture does not restore the collector settings, so it is done here for the tests that
    // follow.
    g_GCSettings = SGCSettings{};
    // Nothing set by a line without options.
    g_CommandLine = SCommandLineSettings{};
    CommandLine_Parse("prog stray words");
    EXPECT_FALSE(g_CommandLine.debug || g_CommandLine.trace || g_CommandLine.headless || g_CommandLine.noErrors);
    EXPECT_EQ(untouched.sleepMargin, g_CommandLine.sleepMargin);
    EXPECT_TRUE(g_CommandLine.gameFile.empty());
}

// Looks at a newly built struct and not at the global, since these are the values the resets in
// the other tests fall back to.
TEST_F(CommandLineTest, StartValues) {
    const SCommandLineSettings s;
    EXPECT_TRUE(s.codeExecution);
    EXPECT_TRUE(s.showErrorDialogs);
    EXPECT_EQ(10, s.sleepMargin);
    EXPECT_EQ(0u, s.debugOverlayFlags);
    EXPECT_TRUE(s.gameFile.empty());
    EXPECT_TRUE(s.arguments.empty());
}

// Whether -debug counts depends on gameFile being empty at the moment the option is reached, so
// the order on the line matters. With -game first it is ignored, along with its overlay flags;
// with -debug first both options hold.
TEST_F(CommandLineTest, DebugNeedsNoKnownGameFile) {
    CommandLine_Parse("prog -game g.win -debug");
    EXPECT_FALSE(g_CommandLine.debug);
    EXPECT_EQ(0u, g_CommandLine.debugOverlayFlags);

    g_CommandLine = SCommandLineSettings{};
    g_CommandLine.gameFile = "/opt/game/data.win";  // found beside the program
    CommandLine_Parse("prog -debug");
    EXPECT_FALSE(g_CommandLine.debug);

    g_CommandLine = SCommandLineSettings{};
    CommandLine_Parse("prog -debug -game g.win");
    EXPECT_TRUE(g_CommandLine.debug);
    EXPECT_EQ("g.win", g_CommandLine.gameFile);
}

// In the first line -debug stands before -game, otherwise it would be ignored and its reset would
// prove nothing. The second parse clears recordInput but keeps inputFile "r", so a kept file name
// alone does not mean that recording is on.
TEST_F(CommandLineTest, EachParseResetsOnlyItsOwnValues) {
    CommandLine_Parse("prog -debug -oldexec -ext -record r -noaudio -inawindow -trace -noerrors -game g -sleepmargin 3");
    CommandLine_Parse("prog2");
    // A reference, so the checks after the null parse further down see the updated global.
    const SCommandLineSettings& s = g_CommandLine;
    EXPECT_FALSE(s.debug);
    EXPECT_EQ(0u, s.debugOverlayFlags);
    EXPECT_TRUE(s.codeExecution);
    EXPECT_FALSE(s.noNativeCalls || s.recordInput || s.playbackInput || s.noAudio || s.inAWindow);
    // Kept for the next launch.
    EXPECT_TRUE(s.trace);
    EXPECT_TRUE(s.noErrors);
    EXPECT_TRUE(s.physicsAssertReport);
    EXPECT_EQ("g", s.gameFile);
    EXPECT_EQ("r", s.inputFile);
    EXPECT_EQ(3, s.sleepMargin);
    EXPECT_EQ((Tokens{"prog2"}), s.arguments);

    // Null text still empties the argument list but leaves the kept values alone.
    CommandLine_Parse(nullptr);
    EXPECT_TRUE(s.arguments.empty());
    EXPECT_EQ("g", s.gameFile);
}

// Two flags are needed because showErrorDialogs can be overwritten after parsing, while noErrors
// remembers the request. The later steps are replayed by hand here; no loader code runs.
TEST_F(CommandLineTest, NoErrorsOutlivesTheOptionsReset) {
    CommandLine_Parse("prog -noerrors");
    // What the chunk pass does: the option start values switch the dialogs back on ...
    g_CommandLine.showErrorDialogs = true;
    // ... and the loader applies the command line's choice again afterwards.
    if (g_CommandLine.noErrors) g_CommandLine.showErrorDialogs = false;
    EXPECT_FALSE(g_CommandLine.showErrorDialogs);
}

// Gives a test its own temporary directory for console output files. The file names are fixed, and
// a test that writes another file must add it to TearDown, because rmdir only removes an empty
// directory.
class CommandLineConsoles : public CommandLineTest {
protected:
    void SetUp() override {
        CommandLineTest::SetUp();
        // Must be a writable array, since mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/zarnith-cmdline-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        // Runs first so that the consoles are detached from the files before those are deleted.
        CommandLineTest::TearDown();
        std::remove((dir_ + "/out log.txt").c_str());
        std::remove((dir_ + "/debug.txt").c_str());
        rmdir(dir_.c_str());
    }
    // A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
    // comparison.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir_;
};

TEST_F(CommandLineConsoles, OptionsRouteTheConsoles) {
    // The blank in "out log.txt" makes the quotes around the -output value necessary; the debug
    // path has none and is passed bare.
    std::string out = dir_ + "/out log.txt", debug = dir_ + "/debug.txt";
    testing::internal::CaptureStdout();
    // Written before any debug file is set, so it must not turn up there; the exact comparison of
    // the file below would show it.
    DEBUG_CONSOLE("silent before\n");
    CommandLine_Parse(("prog -output \"" + out + "\" -debugoutput " + debug).c_str());
    SECOND_CONSOLE("second\n");
    MAIN_CONSOLE("main\n");
    DEBUG_CONSOLE("debug\n");
    // The text is dropped, but the call is needed to end the capture: only one stdout capture may
    // be active when the next one starts.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, g_CommandLine.outputFile);
    // SECOND_CONSOLE follows -output, while MAIN_CONSOLE and DEBUG_CONSOLE both follow
    // -debugoutput. The files are read before TearDown detaches the consoles, so the text must
    // already have reached them.
    EXPECT_EQ("second\n", Read(out));
    EXPECT_EQ("main\ndebug\n", Read(debug));

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CommandLine_Parse("prog -outputdebugstring");
    MAIN_CONSOLE("to the system debugger\n");
    testing::internal::GetCapturedStdout();
    // Searches instead of comparing, so other text on stderr does not fail the test.
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("to the system debugger"));
}

// Uses no fixture, so it resets the settings itself before and after. Blanks, a tab and an empty
// argument survive the round trip, which takes quoting; the quote inside a"b does not, and the
// token comes back as ab.
TEST(CommandLineFromArguments, ReadsBackAsTheSameTokens) {
    const char* argv[] = {"/usr/bin/zarnith", "-game", "/tmp/my game/data.win", "", "caf\xC3\xA9", "a\"b", "x\ty"};
    // The count has to match the seven entries of argv, which has no terminating null.
    std::string line = CommandLine_FromArguments(7, argv);
    g_CommandLine = SCommandLineSettings{};
    CommandLine_Parse(line.c_str());
    EXPECT_EQ((Tokens{"/usr/bin/zarnith", "-game", "/tmp/my game/data.win", "", "caf\xC3\xA9", "ab", "x\ty"}),
              g_CommandLine.arguments);
    EXPECT_EQ("/tmp/my game/data.win", g_CommandLine.gameFile);
    g_CommandLine = SCommandLineSettings{};
}

}  // namespace
