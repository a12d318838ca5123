// PATH and TMLN written by our builder and read back through the loader, and damaged entries
// that the readers must refuse with a clear message and exit status 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../shell/loader_test_support.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/path.h"
#include "zarnith/objects/timeline.h"
#include "zarnith/vm/code.h"

namespace {

using namespace loadertest;

// The path and time-line tables are global, so they are emptied after each test, before the base
// fixture tears down the loader. A test that ends early at a failed ASSERT is cleaned up the same
// way.
struct Chunks : LoaderTest {
    void TearDown() override {
        Path_FreeAll();
        TimeLine_Free();
        LoaderTest::TearDown();
    }
};

// The project has a filled slot, a hole and another filled slot in both chunks, so a reader that
// closed up the holes would shift the indices the tests look up. The function returns a value, so
// it can use EXPECT_TRUE but not ASSERT_TRUE, which needs a void function.
databuild::Project Game() {
    databuild::Project p;
    databuild::Code c;
    c.name = "gml_Timeline_tl_intro_0";
    std::string error;
    EXPECT_TRUE(databuild::AssembleCode("exit.i", &c, &error)) << error;
    p.codes.push_back(c);
    databuild::Path square;
    square.name = "pth_square";
    square.closed = true;
    // Each point is x, y and speed. Point 1 is the only one with speed 50, so reading back a
    // neighbouring point would show.
    square.points = {{0, 0, 100}, {40, 0, 50}, {40, 40, 100}, {0, 40, 100}};
    databuild::Path hole;
    hole.empty = true;
    databuild::Path curve;
    curve.name = "pth_curve";
    curve.kind = 1;
    curve.precision = 12;  // stored as it is, not clamped
    curve.points = {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}};
    p.paths = {square, hole, curve};
    databuild::TimeLine intro;
    intro.name = "tl_intro";
    // Each moment is a step and a code reference: 0 names code entry 0, -1 writes an action list
    // without actions, and -2 writes offset 0 in place of a list.
    intro.moments = {{0, 0}, {15, -1}, {30, -2}};
    databuild::TimeLine gap;
    gap.empty = true;
    databuild::TimeLine unnamed;
    p.timelines = {intro, gap, unnamed};
    return p;
}

TEST_F(Chunks, BuilderAndLoaderAgree) {
    LoadResult r = Load(BuildFile(Game()));
    ASSERT_TRUE(r.ok) << r.out;
    // The hole counts as a slot, so the curve keeps index 2.
    EXPECT_EQ(Path_SlotCount(), 3);
    EXPECT_FALSE(Path_Exists(1));
    const CPath* square = Path_Find(0);
    ASSERT_NE(square, nullptr);
    EXPECT_STREQ(Path_GetName(0), "pth_square");
    EXPECT_TRUE(square->IsClosed());
    EXPECT_EQ(square->GetPointCount(), 4);
    EXPECT_EQ(square->GetPoint(1).speed, 50);
    // Four sides of 40 make 160; the fourth, from (0, 40) back to (0, 0), counts only because the
    // path is closed.
    EXPECT_EQ(square->GetLength(), 160);
    const CPath* curve = Path_Find(2);
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->GetKind(), 1);
    EXPECT_FALSE(curve->IsClosed());
    EXPECT_EQ(curve->GetPrecision(), 12);
    EXPECT_EQ(curve->Computed().size(), 33u);
    EXPECT_EQ(Path_FindByName("pth_curve"), 2);

    EXPECT_EQ(TimeLine_Count(), 3);
    const CTimeLine* intro = TimeLine_Find(0);
    ASSERT_NE(intro, nullptr);
    EXPECT_STREQ(TimeLine_GetName(0), "tl_intro");
    ASSERT_EQ(intro->GetMomentCount(), 3);
    EXPECT_EQ(intro->GetMomentStep(1), 15);
    // GetMomentEvent gives a table entry, not a pointer; TimeLine_Event turns it into the event.
    CEvent* first = TimeLine_Event(intro->GetMomentEvent(0));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->m_code, nullptr);
    EXPECT_EQ(first->m_code->index, 0);
    // An action list without actions is an event without code; offset 0 is an empty moment.
    ASSERT_NE(TimeLine_Event(intro->GetMomentEvent(1)), nullptr);
    EXPECT_EQ(TimeLine_Event(intro->GetMomentEvent(1))->m_code, nullptr);
    EXPECT_EQ(intro->GetMomentEvent(2), 0u);
    EXPECT_EQ(intro->GetMomentStep(2), 30);
    EXPECT_FALSE(TimeLine_Exists(1));
    EXPECT_TRUE(TimeLine_Exists(2));
    EXPECT_STREQ(TimeLine_GetName(2), "<undefined>");
    // Adding appends after the last slot and does not reuse the hole at index 1.
    EXPECT_EQ(TimeLine_Add(), 3);
}

// Each case overwrites a single 32-bit word of a file that otherwise loads, so the refusal can
// only come from that word.
TEST_F(Chunks, DamagedEntriesAreRefused) {
    databuild::Layout layout;
    const std::vector<std::uint8_t> good = BuildFile(Game(), &layout);
    // A chunk body starts with its entry count and the entry offsets follow, so entry 0's offset
    // is at body + 4.
    const std::uint32_t pathBody = layout.chunkBody["PATH"];
    const std::uint32_t pathEnd = pathBody + layout.chunkSize["PATH"];
    const std::uint32_t square = layout.pathEntry[0];
    const std::uint32_t tlBody = layout.chunkBody["TMLN"];
    const std::uint32_t intro = layout.timelineEntry[0];
    // A time-line entry holds its name at +0 and its moment count at +4, then a step and a list
    // offset for each moment. Moment 0 therefore has its step at +8 and its list at +12. The list
    // itself starts with an action count, followed by the action offsets.
    const std::uint32_t list = Word(good, intro + 12);
    const auto size = static_cast<std::uint32_t>(good.size());
    // Some values lie inside the file and are still wrong. The short path entry starts 12 bytes
    // before the chunk's end, while its point count alone sits at +16; the outside action starts 8
    // bytes before the file's end, while its code index sits at +32.
    struct Case {
        const char* what;
        std::uint32_t at;
        std::uint32_t value;
        // Only a fragment of the expected message, searched for anywhere in the output.
        const char* message;
    } cases[] = {
        {"path count", pathBody, 0x20000000u, "PATH chunk: a count of 536870912 does not fit its chunk"},
        {"path entry outside", pathBody + 4, size + 8, "PATH chunk: entry 0 at"},
        {"path entry too short", pathBody + 4, pathEnd - 12, "lies outside its chunk"},
        {"path name missing", square, 0, "PATH chunk: path 0: a name is missing"},
        {"path name outside", square, size + 4, "PATH chunk: path 0: a text at"},
        {"point count", square + 16, 1000, "PATH chunk: path 0: its point count 1000 does not fit the chunk"},
        {"negative point count", square + 16, 0xFFFFFFFFu, "path 0: its point count -1"},
        // One curve piece of depth 40 could make 2^40 - 1 points.
        {"curve precision", layout.pathEntry[2] + 12, 40,
         "PATH chunk: path 2: its precision 40 asks for more than 4194304 curve points"},
        {"timeline count", tlBody, 0x7FFFFFFFu, "TMLN chunk: a count of 2147483647 does not fit"},
        {"timeline entry outside", tlBody + 4, size, "TMLN chunk: entry 0 at"},
        {"timeline name outside", intro, size + 100, "TMLN chunk: timeline 0: a text at"},
        {"moment count", intro + 4, 500, "timeline 0: its moment count 500 does not fit the chunk"},
        {"action list outside", intro + 12, size + 4, "timeline 0: moment 0: a moment's action list at"},
        {"action count", list, 0x40000000u, "timeline 0: moment 0: a moment's action count 1073741824"},
        {"action outside", list + 4, size - 8, "timeline 0: moment 0: a moment's action at"},
        {"code index", Word(good, list + 4) + 32, 9, "timeline 0: moment 0: moment code index 9 names no code entry"},
    };
    for (const Case& c : cases) {
        ResetLoader();
        std::vector<std::uint8_t> bad = good;
        PutWord(&bad, c.at, c.value);
        LoadResult r = Load(bad);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(g_exitStatus, 1) << c.what;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
        // The refused chunk leaves nothing behind (PATH comes first in the file).
        EXPECT_EQ(c.at < tlBody ? Path_SlotCount() : TimeLine_Count(), 0) << c.what;
    }
}

}  // namespace
