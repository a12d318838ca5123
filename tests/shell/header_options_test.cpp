// Builder -> loader round trips of the header, options and languages.
#include <cstring>

#include "loader_test_support.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/fonts/text.h"
#include "zarnith/shell/frame_timer.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/languages.h"
#include "zarnith/shell/options.h"

using namespace loadertest;

namespace {

using HeaderTest = LoaderTest;

// No bytecode version, major version or surface size is set here, so the values checked for them
// come from the builder's defaults and from what the loader derives. The other numbers and names
// are unlike one another, so a field read from its neighbour's place fails its check.
TEST_F(HeaderTest, CurrentHeaderRoundTrip) {
    databuild::Project p;
    databuild::Header& h = p.header;
    h.debugDisabled = 1;
    h.projectName = "Tarn Valley";
    h.displayName = "Tarn Valley Deluxe";
    h.configName = "Release";
    h.gameId = 4711;
    // The bytes run 0, 3, 6 up to 45, no two alike, so a shifted, reversed or word-swapped copy
    // fails the memcmp.
    for (int i = 0; i < 16; ++i) h.guid[i] = static_cast<std::uint8_t>(i * 3);
    h.windowWidth = 1024;
    h.windowHeight = 600;
    h.flags = 0x2001 | kHeaderFlagBuiltInSplash;
    h.lastInstanceId = 100123;
    h.lastTileId = 10000456;
    // Eight different bytes, so a value cut to 32 bits or with its halves swapped is noticed.
    h.rollbackValue = 0x1122334455667788ull;
    h.functionGroups = 0x4;
    h.debuggerPort = 6510;
    // Neither sorted nor the identity order, so the list must come back exactly as written.
    h.roomOrder = {2, 0, 1};
    h.gameSpeed = 30.0f;
    LoadResult r = Load(BuildFile(p));
    ASSERT_TRUE(r.ok) << r.out;
    const SGameHeader& g = g_GameHeader;
    EXPECT_EQ(g.debugDisabled, 1);
    EXPECT_EQ(g.bytecodeVersion, 17);
    EXPECT_TRUE(g.version15);
    EXPECT_TRUE(g.majorVersion2);
    EXPECT_EQ(g.projectName, "Tarn Valley");
    EXPECT_EQ(g.displayName, "Tarn Valley Deluxe");
    EXPECT_EQ(g.configName, "Release");
    EXPECT_EQ(g.gameId, 4711);
    EXPECT_EQ(0, std::memcmp(g.guid, h.guid, 16));
    EXPECT_EQ(g.windowWidth, 1024);
    EXPECT_EQ(g.windowHeight, 600);
    // The project sets no surface width; the loaded one follows the window's 1024.
    EXPECT_EQ(g.applicationSurfaceWidth, 1024);
    EXPECT_EQ(g.flags, 0x2001u | kHeaderFlagBuiltInSplash);
    EXPECT_EQ(g.lastInstanceId, 100123);
    EXPECT_EQ(g.lastTileId, 10000456);
    EXPECT_EQ(g.rollbackValue, 0x1122334455667788ull);
    EXPECT_EQ(g.functionGroups, 0x4u);
    EXPECT_EQ(g.debuggerPort, 6510);
    EXPECT_EQ(g.roomOrder, (std::vector<std::int32_t>{2, 0, 1}));
    EXPECT_FLOAT_EQ(g.gameSpeed, 30.0f);
}

TEST_F(HeaderTest, InAWindowClearsFullscreen) {
    databuild::Project p;
    p.header.flags = 0x3;
    // Both words start with bit 0 set, so there is something for the command line to clear.
    p.options.bits |= 1;
    // This must be set before the load, which applies it: header flags 0x3 lose bit 0 and become
    // 0x2, with bit 1 kept.
    g_CommandLine.inAWindow = true;
    ASSERT_TRUE(Load(BuildFile(p)).ok);
    EXPECT_EQ(g_GameHeader.flags, 0x2u);
    EXPECT_FALSE(g_GameOptions.Get(eOption_Fullscreen));
}

// One header version and what the loader should find in it. The flags say which written fields
// this version holds; for the others the loader keeps its defaults.
struct VersionCase {
    int version;
    std::uint32_t major;
    // Byte offset, from the start of the GEN8 body, of the word that counts the room order; the
    // entries follow it.
    std::uint32_t roomOrderAt;
    bool window;       // window size read
    bool display;      // display name read
    // 7000 where the written port is read, otherwise the default 6502.
    int port;
    float speed;
};

TEST_F(HeaderTest, OlderHeaderLayouts) {
    // The room order moves back as the header grows, from 44 in version 7 to 128 from version 14
    // on. The two rows for version 14 differ in the major version alone: the game speed is read as
    // 50 with major 2 and stays 0 with major 1.
    const VersionCase cases[] = {
        {7, 0, 44, false, false, 6502, 0.0f},  {8, 1, 100, true, false, 6502, 0.0f},
        {10, 1, 104, true, true, 6502, 0.0f},  {11, 1, 112, true, true, 6502, 0.0f},
        {12, 2, 120, true, true, 6502, 0.0f},  {13, 2, 124, true, true, 6502, 0.0f},
        {14, 1, 128, true, true, 7000, 0.0f},  {14, 2, 128, true, true, 7000, 50.0f},
        {15, 2, 128, true, true, 7000, 50.0f},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "version " << c.version << " major " << c.major);
        // Rows that expect defaults need a clean start, or they could see what the row before them
        // loaded.
        ResetLoader();
        databuild::Project p;
        p.header.bytecodeVersion = c.version;
        p.header.majorVersion = c.major;
        // The values written from here on differ from the defaults, so each result tells whether
        // its field was read or left alone.
        p.header.windowWidth = 320;
        p.header.windowHeight = 200;
        p.header.displayName = "Shown";
        p.header.debuggerPort = 7000;
        p.header.roomOrder = {5, 6};
        p.header.gameSpeed = 50.0f;
        // Of these rows, just version 7 is written with the older options layout.
        p.options.newLayout = c.version >= 8;
        databuild::Layout layout;
        std::vector<std::uint8_t> bytes = BuildFile(p, &layout);
        // Checks the builder before the loader: the count of {5, 6} must lie at the expected
        // offset, so a misplaced field in the built file is not taken for a loader error.
        EXPECT_EQ(Word(bytes, layout.chunkBody["GEN8"] + c.roomOrderAt), 2u);
        LoadResult r = Load(bytes);
        ASSERT_TRUE(r.ok) << r.out;
        EXPECT_EQ(g_GameHeader.roomOrder, (std::vector<std::int32_t>{5, 6}));
        EXPECT_EQ(g_GameHeader.windowWidth, c.window ? 320 : 800);
        EXPECT_EQ(g_GameHeader.windowHeight, c.window ? 200 : 480);
        EXPECT_EQ(g_GameHeader.displayName, c.display ? "Shown" : "Made with Zarnith");
        EXPECT_EQ(g_GameHeader.debuggerPort, c.port);
        EXPECT_FLOAT_EQ(g_GameHeader.gameSpeed, c.speed);
        EXPECT_EQ(g_GameHeader.majorVersion2, c.major >= 2);
    }
}

using OptionsTest = LoaderTest;

TEST_F(OptionsTest, NewerLayoutBitsColourAndConstants) {
    databuild::Project p;
    p.options.bits = (1u << eOption_Audio) | (1u << eOption_AbortOnError) | (1u << eOption_SandboxOff);
    p.options.windowColour = 0x123456;
    // Names starting with "@@" are settings and are used up by the loader. VersionMajor and
    // VersionMinor set the version numbers and also stay in the constant list.
    p.options.constants = {{"@@SleepMargin", "5"},  {"@@DrawColour", "0x00FF00"}, {"VersionMajor", "3"},
                           {"VersionMinor", "14"},  {"Difficulty", "hard"}};
    // Marked as given, so the test shows which source wins; against an unset margin a result of 5
    // would prove nothing about precedence.
    g_CommandLine.sleepMargin = 20;
    g_CommandLine.sleepMarginGiven = true;
    ASSERT_TRUE(Load(BuildFile(p)).ok);
    const SGameOptions& o = g_GameOptions;
    EXPECT_TRUE(o.Get(eOption_Audio));
    EXPECT_TRUE(o.Get(eOption_AbortOnError));
    EXPECT_TRUE(o.Get(eOption_SandboxOff));
    // The cursor option is on when no options are applied (see UnknownLayoutVersionIsIgnored), so
    // false here shows that the chunk's word replaces the defaults.
    EXPECT_FALSE(o.Get(eOption_ShowCursor));
    EXPECT_FALSE(o.Get(eOption_CopyOnWrite));
    EXPECT_EQ(o.windowColour, 0x123456u);
    EXPECT_TRUE(GameFolders_IsSandboxOff());
    // The sandbox state is kept outside g_GameOptions, so it is put back here before later tests
    // use the folders.
    GameFolders_Reset();
    EXPECT_EQ(g_CommandLine.sleepMargin, 5);  // the chunk's constant beats "-sleepmargin"
    EXPECT_TRUE(o.drawColourSet);
    EXPECT_EQ(o.drawColour, 0x00FF00u);
    EXPECT_EQ(o.versionMajor, 3);
    EXPECT_EQ(o.versionMinor, 14);
    // Names and values are parallel lists in file order, without the two "@@" settings.
    EXPECT_EQ(o.constantNames, (std::vector<std::string>{"VersionMajor", "VersionMinor", "Difficulty"}));
    EXPECT_EQ(o.constantValues, (std::vector<std::string>{"3", "14", "hard"}));
}

// The header's game speed and the options' draw colour reach the frame timer and the draw state
// at load, and again when the game starts; the end of a game restores the colour, opaque.
TEST_F(OptionsTest, GameSpeedAndDrawColourReachTheirOwners) {
    databuild::Project p;
    p.header.gameSpeed = 45;
    p.options.constants = {{"@@DrawColour", "0x00FF00"}};
    // Colour and rate start at values the project does not use, so the checks after the load can't
    // pass on leftovers.
    GR_SetColourWord(0xFFFFFFFFu);
    g_FrameTimer.SetRate(0);
    ASSERT_TRUE(Load(BuildFile(p)).ok);
    EXPECT_EQ(g_FrameTimer.GetFixedRate(), 45);
    EXPECT_EQ(g_DrawState.colour, 0x0000FF00u);  // the whole word, its alpha byte 0
    EXPECT_EQ(g_DrawState.defaultColour, 0x0000FF00u);
    // Both are disturbed again, so what follows can come only from Run_ApplyStartOptions.
    g_FrameTimer.SetRate(0);
    GR_SetColourWord(0xFF0000FFu);
    Run_ApplyStartOptions();
    EXPECT_EQ(g_FrameTimer.GetFixedRate(), 45);
    EXPECT_EQ(g_DrawState.colour, 0x0000FF00u);
    GR_ResetDrawState();
    EXPECT_EQ(g_DrawState.colour, 0xFF00FF00u);
    EXPECT_EQ(g_DrawState.alpha, 255u);
    // The draw state and frame timer are global; the default colour and rate go back for later
    // tests.
    GR_SetDefaultColour(0xFFFFFFFFu);
    g_FrameTimer.SetRate(0);
}

TEST_F(OptionsTest, OlderLayoutMapsWordsToBits) {
    databuild::Project p;
    // The version alone does not decide the options layout: OlderHeaderLayouts loads version 13
    // with the newer one.
    p.header.bytecodeVersion = 13;
    p.options.newLayout = false;
    p.options.bits = (1u << 2) | (1u << 9) | (1u << 21) | (1u << 23);
    p.options.windowColour = 0xABCDEF;
    p.options.constants = {{"Level", "7"}};
    // Both start out true, which tells an option the loader clears (24) from one it leaves
    // untouched.
    g_GameOptions.Set(eOption_CopyOnWrite, true);
    g_GameOptions.Set(24, true);
    ASSERT_TRUE(Load(BuildFile(p)).ok);
    const SGameOptions& o = g_GameOptions;
    EXPECT_TRUE(o.Get(2));
    EXPECT_TRUE(o.Get(9));
    EXPECT_TRUE(o.Get(21));
    EXPECT_TRUE(o.Get(23));
    EXPECT_FALSE(o.Get(4));
    EXPECT_FALSE(o.Get(24));                         // becomes false in this layout
    EXPECT_TRUE(o.Get(eOption_CopyOnWrite));         // keeps its value
    EXPECT_EQ(o.windowColour, 0xABCDEFu);
    EXPECT_EQ(o.constantNames, (std::vector<std::string>{"Level"}));
}

TEST_F(OptionsTest, UnknownLayoutVersionIsIgnored) {
    databuild::Project p;
    // The chunk is skipped as a whole: the audio bit and the colour 0 written below do not arrive,
    // and the defaults stay.
    p.options.layoutVersion = 3;
    p.options.bits = 1u << eOption_Audio;
    p.options.windowColour = 0;
    ASSERT_TRUE(Load(BuildFile(p)).ok);
    EXPECT_FALSE(g_GameOptions.Get(eOption_Audio));
    EXPECT_TRUE(g_GameOptions.Get(eOption_ShowCursor));
    EXPECT_EQ(g_GameOptions.windowColour, 0xFFFFFFu);
}

TEST_F(OptionsTest, NoErrorsSurvivesTheOptionReset) {
    CommandLine_Parse("game -noerrors");
    EXPECT_FALSE(g_CommandLine.showErrorDialogs);
    ASSERT_TRUE(Load(BuildFile(databuild::Project{})).ok);
    EXPECT_FALSE(g_CommandLine.showErrorDialogs);

    // A second load without the switch gives true, so the false above came from the command line
    // and not from loading.
    ResetLoader();
    ASSERT_TRUE(Load(BuildFile(databuild::Project{})).ok);
    EXPECT_TRUE(g_CommandLine.showErrorDialogs);
}

TEST_F(OptionsTest, LanguagesRoundTrip) {
    databuild::Project p;
    p.hasLanguages = true;
    // Texts are matched to entry names by position: entry 1, "bye", is "Tschuess" in the second
    // language.
    p.languages.entryNames = {"hello", "bye"};
    p.languages.languages = {{"English", "GB", {"Hello", "Bye"}}, {"Deutsch", "DE", {"Hallo", "Tschuess"}}};
    ASSERT_TRUE(Load(BuildFile(p)).ok);
    ASSERT_EQ(g_Languages.languages.size(), 2u);
    EXPECT_EQ(g_Languages.current, 0);
    EXPECT_STREQ(g_Languages.entryNames[1], "bye");
    EXPECT_STREQ(g_Languages.languages[1].name, "Deutsch");
    EXPECT_STREQ(g_Languages.languages[1].region, "DE");
    EXPECT_STREQ(g_Languages.languages[1].texts[1], "Tschuess");

    ResetLoader();
    // The entry names stay in the project, yet without a language the loader keeps none of them
    // and current becomes -1.
    p.languages.languages.clear();
    ASSERT_TRUE(Load(BuildFile(p)).ok);
    EXPECT_EQ(g_Languages.current, -1);
    EXPECT_TRUE(g_Languages.languages.empty());
    EXPECT_TRUE(g_Languages.entryNames.empty());
}

}  // namespace
