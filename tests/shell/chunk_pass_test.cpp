// The chunk pass: strings, texture pages, tables, and the dispatch of every chunk id.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "loader_test_support.h"
#include "zarnith/foundation/console.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/path.h"
#include "zarnith/objects/timeline.h"
#include "zarnith/shell/options.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/collector.h"

using namespace loadertest;

namespace {

using ChunkPassTest = LoaderTest;

// Pins the string-table choice: an STRG offset points at the entry's length word, the text
// follows it; every other name offset points at the text itself.
TEST_F(ChunkPassTest, StringOffsetsPointAtTheLengthWord) {
    databuild::Project p;
    p.strings = {"alpha", "", "gamma with spaces"};
    databuild::Layout layout;
    std::vector<std::uint8_t> bytes = BuildFile(p, &layout);
    std::uint32_t strg = layout.chunkBody["STRG"];
    std::uint32_t i = layout.stringIndex["gamma with spaces"];
    std::uint32_t entry = Word(bytes, strg + 4 + 4 * i);
    EXPECT_EQ(entry, layout.stringEntry[i]);
    EXPECT_EQ(Word(bytes, entry), 17u);
    EXPECT_EQ(0, std::memcmp(bytes.data() + entry + 4, "gamma with spaces", 18));
    // The header's project name ("Game") is a name offset: it points at the text.
    std::uint32_t name = Word(bytes, layout.chunkBody["GEN8"] + 40);
    EXPECT_EQ(name, layout.stringEntry[layout.stringIndex["Game"]] + 4);

    LoadResult r = Load(bytes);
    ASSERT_TRUE(r.ok) << r.out;
    std::uint32_t length = 0;
    EXPECT_STREQ(Wad_GetString(static_cast<int>(i), &length), "gamma with spaces");
    EXPECT_EQ(length, 17u);
    EXPECT_STREQ(Wad_GetString(static_cast<int>(layout.stringIndex[""])), "");
    EXPECT_EQ(Wad_GetString(g_Wad.stringCount), nullptr);
    EXPECT_EQ(Wad_GetString(-1), nullptr);
}

TEST_F(ChunkPassTest, TexturePagesAreRewrittenToTextureIds) {
    databuild::Project p;
    p.pages = {{1, 0, 256, 128, 0, {1, 2, 3, 4}}, {0, 2, 64, 64, 1, {}}};
    Texture_FreeAll();
    databuild::TexturePageEntry a, b, bad;
    a.page = 1;
    a.width = 10;
    b.page = 0;
    bad.page = 2;  // equals the number of pages
    p.tpag = {a, b, bad};
    // Ids differ from TXTR indices once the table holds a run-time page.
    const int runtime = Texture_CreateFromImageData(1, 1, "\xff\xff\xff\xff", 4);
    LoadResult r = Load(BuildFile(p));
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(g_Wad.textureIds, (std::vector<int>{runtime + 1, runtime + 2}));
    // Neither page has a usable image here: both take the entry's sizes.
    const STexturePage* first = Texture_Find(runtime + 1);
    const STexturePage* second = Texture_Find(runtime + 2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->width, 256);
    EXPECT_EQ(first->txtrIndex, 0);
    EXPECT_EQ(second->fileNumber, 1);
    EXPECT_EQ(second->mipLevels, 2);
    ASSERT_EQ(Wad_TexturePageCount(), 3);
    EXPECT_EQ(Wad_TexturePageEntry(0)[10], runtime + 2);
    EXPECT_EQ(Wad_TexturePageEntry(0)[2], 10);
    EXPECT_EQ(Wad_TexturePageEntry(1)[10], runtime + 1);
    EXPECT_EQ(Wad_TexturePageEntry(2)[10], 2);
    EXPECT_EQ(Wad_TexturePageEntry(3), nullptr);
    // The bad entry's line is debug output: a run without "-debugoutput" shows nothing of it.
    EXPECT_EQ(r.out.find("what!!!!"), std::string::npos);
    Texture_FreeAll();
}

TEST_F(ChunkPassTest, GlobalInitGameEndAndFeatureTables) {
    databuild::Project p;
    p.globalInit = {4, 2};
    p.gameEnd = {7};
    p.features = {"physics", "layers"};
    ASSERT_TRUE(Load(BuildFile(p)).ok);
    EXPECT_EQ(g_Wad.globalInitCodes, (std::vector<std::uint32_t>{4, 2}));
    EXPECT_EQ(g_Wad.gameEndCodes, (std::vector<std::uint32_t>{7}));
    ASSERT_EQ(g_Wad.features.size(), 2u);
    EXPECT_STREQ(g_Wad.features[1], "layers");
}

// The chunk pass reads the bytes it is handed: a copy's feature table points into the copy.
TEST_F(ChunkPassTest, ChunkPassReadsTheBytesItIsGiven) {
    databuild::Project p;
    p.features = {"layers"};
    const std::vector<std::uint8_t> bytes = BuildFile(p);
    ASSERT_TRUE(AdoptAndReadHeader(bytes));
    std::vector<std::uint8_t> copy = bytes;
    copy.push_back(0);  // the zero byte every loaded file ends with
    const auto size = static_cast<std::uint32_t>(bytes.size());
    ::testing::internal::CaptureStdout();
    const bool ok = WAD_ProcessChunks(copy.data(), size);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << out;
    ASSERT_EQ(g_Wad.features.size(), 1u);
    const auto* text = reinterpret_cast<const std::uint8_t*>(g_Wad.features[0]);
    EXPECT_TRUE(text >= copy.data() && text < copy.data() + size);
    EXPECT_STREQ(g_Wad.features[0], "layers");
    g_Wad.features.clear();
}

// Bytes whose FORM word disagrees with their size are refused, and the load generation still
// ends: objects made afterwards must stay collectable.
TEST_F(ChunkPassTest, AFormSizeThatDisagreesIsRefusedAndTheLoadGenerationEnds) {
    const std::vector<std::uint8_t> bytes = BuildFile(databuild::Project{});
    ASSERT_TRUE(AdoptAndReadHeader(bytes));
    std::vector<std::uint8_t> copy = bytes;
    g_GCState.m_loadingGameData = true;  // as the loader's services start it
    ::testing::internal::CaptureStdout();
    const bool ok = WAD_ProcessChunks(copy.data(), static_cast<std::uint32_t>(copy.size() - 4));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("unexpected size"), std::string::npos) << out;
    EXPECT_EQ(GC_GetNewObjectGeneration(), 0);
}

// Every chunk goes to the reader the dispatch table names: SPRT to the sprites' reader, AGRP to
// the audio groups' only when the audio option is set. Empty chunks are never read (the sprites'
// reader would refuse a body too short for its count), unknown ids are named and fail the pass,
// and everything after them is still read.
TEST_F(ChunkPassTest, DispatchUnknownEmptyAndSubsystemChunks) {
    databuild::Project p;
    databuild::Sprite sprite;
    sprite.name = "spr_dot";
    p.sprites = {sprite};
    // An audio-group count that cannot fit: refused whenever the chunk is read.
    p.extraChunks = {{"SPRT", {}}, {"AGRP", {5, 5, 5, 5}}, {"XQZW", {0, 0, 0, 0}}, {"NINE", {1, 0, 0, 0}}};
    LoadResult r = Load(BuildFile(p));
    EXPECT_FALSE(r.ok);  // unknown ids make the pass fail
    EXPECT_EQ(g_exitStatus, -1) << r.out;
    std::uint32_t xqzw = 'X' | 'Q' << 8 | 'Z' << 16 | 'W' << 24;
    EXPECT_NE(r.out.find("unknown Chunk XQZW:" + std::to_string(static_cast<int>(xqzw)) + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("Nine-slice resource type not handled yet\n"), std::string::npos);
    ASSERT_NE(Sprite_Data(0), nullptr);
    EXPECT_STREQ(Sprite_Data(0)->m_name, "spr_dot");
    EXPECT_EQ(r.out.find("AGRP chunk"), std::string::npos) << r.out;
    // Everything after the unknown chunk was still read.
    EXPECT_GT(g_Wad.stringCount, 0);

    ResetLoader();
    p.options.bits |= 1u << eOption_Audio;
    p.extraChunks = {{"AGRP", {5, 5, 5, 5}}};
    r = Load(BuildFile(p));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(g_exitStatus, 1);
    EXPECT_NE(r.out.find("AGRP chunk: a count of 84215045 does not fit its chunk"), std::string::npos) << r.out;
    Sprite_ClearAll();
}

}  // namespace

namespace {

// The position of each text in `out`, in the order given; npos for one that is missing.
std::vector<std::size_t> Positions(const std::string& out, const std::vector<std::string>& texts) {
    std::vector<std::size_t> at;
    for (const std::string& t : texts) at.push_back(out.find(t));
    return at;
}

// Preparation runs its steps in their order (their progress lines on the debug output) and stops
// at the first that fails: a script with no code to compile stops it after the scripts.
TEST_F(ChunkPassTest, LoadAndPrepareRunsTheStepsInOrder) {
    const std::string log = ::testing::TempDir() + "prepare_steps.log";
    Console_SetDebugOutputFile(log.c_str());  // also writes the progress lines to standard output
    struct DebugOutputEnds {
        std::string path;
        ~DebugOutputEnds() {
            Console_SetDebugOutputFile(nullptr);
            std::remove(path.c_str());
        }
    } debugOutputEnds{log};
    const std::vector<std::string> steps = {"Extension_Prepare() \n", "Script_Prepare() \n", "TimeLine_Prepare() \n",
                                            "Object_Prepare() \n", "Room_Prepare() \n", "Finished PrepareGame() \n"};
    databuild::Project project;
    project.header.roomOrder = {0};
    project.rooms.resize(1);
    std::vector<std::uint8_t> bytes = BuildFile(project);
    ASSERT_TRUE(AdoptAndReadHeader(bytes));
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(Wad_LoadAndPrepare());
    std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<std::size_t> at = Positions(out, steps);
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_NE(at[i], std::string::npos) << steps[i] << out;
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << out;

    ResetLoader();
    project.scripts = {{"scr_orphan", 0, false}};  // the file has no code
    bytes = BuildFile(project);
    ASSERT_TRUE(AdoptAndReadHeader(bytes));
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(Wad_LoadAndPrepare());
    out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to compile the scripts."), std::string::npos) << err;
    at = Positions(out, steps);
    EXPECT_LT(at[0], at[1]) << out;
    EXPECT_NE(at[1], std::string::npos) << out;
    for (std::size_t i = 2; i < steps.size(); ++i) EXPECT_EQ(at[i], std::string::npos) << steps[i] << out;
}

// A load starts from nothing: the paths and time lines of an earlier one are gone.
TEST_F(ChunkPassTest, LoadFreesTheEarlierPathsAndTimeLines) {
    Path_Add();
    TimeLine_Add();
    databuild::Project project;
    project.header.roomOrder = {0};
    LoadResult r = Load(BuildFile(project));
    EXPECT_TRUE(r.ok) << r.out;
    EXPECT_EQ(Path_Count(), 0);
    EXPECT_EQ(TimeLine_Count(), 0);
}

TEST_F(ChunkPassTest, FailedLoadIsReported) {
    databuild::Project p;
    p.extraChunks = {{"QQQQ", {}}, {"ZZZZ", {1, 2, 3, 4}}};
    std::vector<std::uint8_t> bytes = BuildFile(p);
    ASSERT_TRUE(AdoptAndReadHeader(bytes));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(Wad_LoadAndPrepare());
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("unknown Chunk ZZZZ:"), std::string::npos);
    EXPECT_EQ(out.find("unknown Chunk QQQQ:"), std::string::npos);  // size 0: skipped before dispatch
    EXPECT_NE(out.find("Failed to load the game\n"), std::string::npos);
}

}  // namespace

#include "zarnith/value/gc.h"
#include "zarnith/value/object.h"
#include "zarnith/value/object_container.h"

namespace {

// The chunk pass makes the global object, roots its container and starts the collector thread;
// what it makes while loading goes into the oldest generation.
TEST_F(ChunkPassTest, GlobalObjectAndCollectorSetUp) {
    SLoaderServices s = Loader_Services();
    s.beginChunks = nullptr;  // the loader's own
    Loader_SetServices(s);
    databuild::Project p;
    databuild::Code c;
    c.name = "c";
    c.words = {0xC005FFFB, 0xA0000000, 0xC005FFFB, 0xA0000000, 0xC005FFFF, 0xA0000000};
    c.variables = {{0, "g1", -5, 0}, {8, "g2", -5, 1}, {16, "i1", -1, 2}};
    p.codes = {c};
    g_GCSettings = SGCSettings{};
    GC_ResetGenerations();
    // Objects an earlier preparation left (the shared function prototype) are not the load's.
    const std::int32_t liveBefore = g_GCObjectTable.m_liveCount;
    ASSERT_TRUE(Load(BuildFile(p)).ok);
    ASSERT_NE(g_pGlobal, nullptr);
    EXPECT_EQ(g_pGlobal->m_slotCount, 2u);  // the larger of two globals and one instance variable
    EXPECT_EQ(g_pGlobal->m_generation, GC_LOAD_GENERATION);
    EXPECT_TRUE(g_pGlobal->HasMember("ObjectContainer"));
    EXPECT_NE(ObjectContainer_GetRoot(), nullptr);
    EXPECT_TRUE(GC_IsThreadRunning());
    EXPECT_FALSE(g_GCState.m_loadingGameData);

    GC_StopThread();
    GC_Finish();
    for (GCGeneration& g : g_GCGenerations)
        if (g.m_rememberedSet) g.m_rememberedSet->Clear();
    GC_Collect(GC_LOAD_GENERATION);
    EXPECT_EQ(g_GCObjectTable.m_liveCount, liveBefore);
    QVObjectBase_FreeAllPooled();
    GC_ResetGenerations();
}


// A subsystem reader that refuses its chunk ends the load with its reason: the sprites' reader,
// through the shared reader, refuses an entry list whose count cannot fit and an entry outside
// the chunk.

TEST_F(ChunkPassTest, RefusedSubsystemChunkFailsTheLoad) {
    struct Case {
        std::vector<std::uint8_t> body;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, ""},
        {{0xFF, 0xFF, 0xFF, 0x7F}, "does not fit its chunk"},
        {{1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x0F}, "entry 0 at"},
        {{1, 0, 0}, "runs past the end of its chunk"},
    };
    for (const Case& c : cases) {
        ResetLoader();
        databuild::Project p;
        p.extraChunks = {{"SPRT", c.body}};
        LoadResult r = Load(BuildFile(p));
        if (!*c.message) {
            EXPECT_TRUE(r.ok) << r.out;
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(g_exitStatus, 1);
        EXPECT_NE(r.out.find("SPRT chunk: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

}  // namespace
