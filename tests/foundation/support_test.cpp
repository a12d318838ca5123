/*
 * Checks path, number, message box, CSV, text buffer and array helpers, mostly through tables of
 * cases. The CSV loader runs against an in-memory FakeWorld: the callbacks from FakeServices read
 * its file maps and record grids and cells in it, and the test compares those records with what
 * the file should give. The caption source, the CSV services and g_world outlive a single call, so
 * the tests that set them reset them at their end. Owning adds element deletion to cArray, so
 * shrinking, clearing and destruction also free what the slots point to.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zarnith/foundation/arrays.h"
#include "zarnith/foundation/csv.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/support_utils.h"
#include "zarnith/foundation/text_buffer.h"
#include "zarnith/platform/os.h"

namespace {

TEST(SupportPaths, GetDirectory) {
    // The cut falls at the last separator of either kind, and earlier ones stay as written:
    // "a/b\c" without keep gives "a/b". With no separator, or a null path, the result is empty
    // rather than null.
    struct Case {
        const char* path;
        bool keep;
        const char* expected;
    } cases[] = {
        {"a/b/c.txt", true, "a/b/"},   {"a/b/c.txt", false, "a/b"},  {"c.txt", true, ""},
        {"c.txt", false, ""},          {"a\\b\\c.txt", true, "a\\b\\"}, {"a/b\\c", false, "a/b"},
        {"a\\b/c", false, "a\\b"},     {"/c.txt", false, ""},         {"/c.txt", true, "/"},
        {"dir/", false, "dir"},        {"", true, ""},                {nullptr, true, ""},
    };
    for (const Case& c : cases) {
        char* dir = Support_GetDirectory(c.path, c.keep);
        ASSERT_NE(nullptr, dir);
        EXPECT_STREQ(c.expected, dir) << (c.path ? c.path : "(null)") << " keep=" << c.keep;
        // The caller owns the returned string, even an empty one.
        MEM_FREE(dir);
    }
}

TEST(SupportNumbers, NextPowerOfTwo) {
    // Powers of two map to themselves and 0 stays 0. Above 0x80000000 no larger power fits in 32
    // bits, so the result is 0.
    std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 0},   {1, 1},    {2, 2},     {3, 4},           {5, 8},          {64, 64},
        {65, 128}, {1000, 1024}, {0x80000000u, 0x80000000u}, {0x80000001u, 0},
    };
    for (auto [n, expected] : cases) EXPECT_EQ(expected, Support_NextPowerOfTwo(n)) << n;
}

TEST(SupportPlatform, AnswersAndSleep) {
    EXPECT_FALSE(Platform_NeedsVertexConversion());
    std::int64_t t0 = platform::Clock_Microseconds();
    Platform_Sleep(1500, true);
    // Only the lower bound is checked, since a scheduler may wake the thread later than asked.
    EXPECT_GE(platform::Clock_Microseconds() - t0, 1500);
}

TEST(SupportMessageBox, PrintsUnderTheCurrentCaption) {
    testing::internal::CaptureStderr();
    // Expects that no caption source is set yet; the text then prints without a prefix and gains a
    // line end.
    EXPECT_EQ(1, Common_ShowMessageBox("No caption yet"));
    EXPECT_EQ("No caption yet\n", testing::internal::GetCapturedStderr());

    Common_SetCaptionSource([] { return "My Game"; });
    testing::internal::CaptureStderr();
    // A message that already ends its line gets no second line end, and a null message prints as
    // empty text after the caption.
    EXPECT_EQ(1, Common_ShowMessageBox("Out of memory\n"));
    EXPECT_EQ(1, Common_ShowMessageBox(nullptr));
    EXPECT_EQ("My Game: Out of memory\nMy Game: \n", testing::internal::GetCapturedStderr());
    Common_SetCaptionSource(nullptr);
}

std::vector<TCsvRow> Parse(const std::string& text) { return Support_ParseCSV(text.data(), text.size()); }

TEST(SupportCsv, SplitsLinesAndFields) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<TCsvRow> rows;
    } cases[] = {
        {"plain", "a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
        {"blank line skipped", "a,b\n\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"CR, LF and CR LF", "a\rb\nc\r\nd\r\n\r\n", {{"a"}, {"b"}, {"c"}, {"d"}}},
        {"quoted comma and doubled quote", "x,\"a,b\",\"say \"\"hi\"\"\"",
         {{"x", "a,b", "say \"hi\""}}},
        {"empty fields", ",,\n", {{"", "", ""}}},
        {"quoted first field", "\"a,b\",c", {{"a,b", "c"}}},
        // Stray quotes are counted along the whole line: the first is dropped, the second kept.
        {"stray quotes", "ab\"c,d\"e", {{"abc", "d\"e"}}},
        {"unclosed quote runs to the line end", "a,\"b,c\nd", {{"a", "b,c"}, {"d"}}},
        {"nothing", "", {}},
        {"only line ends", "\r\n\n\r", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rows, Parse(c.text)) << c.name;
    // A null pointer gives no rows even with a non-zero size.
    EXPECT_TRUE(Support_ParseCSV(nullptr, 10).empty());
}

// A fake file layer and grid store for the loader.
struct FakeWorld {
    std::map<std::string, std::string> save, bundle;
    // Grid handle to cells, each keyed by {x, y}, so the column comes first.
    std::map<int, std::map<std::pair<int, int>, std::string>> cells;
    std::map<int, std::pair<int, int>> sizes;
    int nextGrid = 0;
    // -1 lets every cell write succeed; a count n accepts n more writes and refuses those after
    // them.
    int failAfterCells = -1;
    int destroyed = 0;
};
// The service callbacks capture nothing and reach the fake through this pointer, so it must be set
// before a load calls them.
FakeWorld* g_world = nullptr;

void* ReadFrom(std::map<std::string, std::string>& files, const char* name, int* size) {
    auto it = files.find(name);
    if (it == files.end()) return nullptr;
    *size = static_cast<int>(it->second.size());
    // The extra byte keeps the request above zero for an empty file, whose result must differ from
    // the null of a missing one. The block passes to the caller.
    void* data = MEM_ALLOC(it->second.size() + 1);
    std::memcpy(data, it->second.data(), it->second.size());
    return data;
}

SCsvServices FakeServices() {
    SCsvServices s;
    s.readSaveFile = [](const char* n, int* size) { return ReadFrom(g_world->save, n, size); };
    s.readBundleFile = [](const char* n, int* size) { return ReadFrom(g_world->bundle, n, size); };
    s.createGrid = [](int w, int h) {
        // Stored under the handle that the next line returns before incrementing, so the first
        // grid is 0 and a valid handle can be zero.
        g_world->sizes[g_world->nextGrid] = {w, h};
        return g_world->nextGrid++;
    };
    s.setGridCell = [](int g, int x, int y, const char* text) {
        if (g_world->failAfterCells == 0) return false;
        if (g_world->failAfterCells > 0) --g_world->failAfterCells;
        g_world->cells[g][{x, y}] = text;
        return true;
    };
    s.destroyGrid = [](int g) {
        g_world->cells.erase(g);
        // Dropping the size as well makes sizes.size() the number of grids still alive.
        g_world->sizes.erase(g);
        g_world->destroyed++;
    };
    return s;
}

TEST(SupportCsv, LoadFillsAGridFromTheSaveAreaFirst) {
    FakeWorld world;
    g_world = &world;
    world.bundle["t.csv"] = "bundle";
    // The first row fixes the width at 2, the blank line adds no row and "extra" falls outside, so
    // the grid is 2 x 2. The bundle's file of the same name must not be read.
    world.save["t.csv"] = "name,\"note, with comma\"\n\nbob,x,extra\r\n";
    world.bundle["only.csv"] = "1,2";
    world.save["empty.csv"] = "";
    Support_SetCSVServices(FakeServices());

    int grid = Support_LoadCSV("t.csv");
    ASSERT_GE(grid, 0);
    EXPECT_EQ((std::pair<int, int>{2, 2}), world.sizes[grid]);
    std::map<std::pair<int, int>, std::string> expected = {
        {{0, 0}, "name"}, {{1, 0}, "note, with comma"}, {{0, 1}, "bob"}, {{1, 1}, "x"}};
    EXPECT_EQ(expected, world.cells[grid]);

    int fromBundle = Support_LoadCSV("only.csv");
    ASSERT_GE(fromBundle, 0);
    EXPECT_EQ((std::pair<int, int>{2, 1}), world.sizes[fromBundle]);

    EXPECT_EQ(-1, Support_LoadCSV("missing.csv"));
    // The file exists but holds no rows, which fails like a missing file.
    EXPECT_EQ(-1, Support_LoadCSV("empty.csv"));
    EXPECT_EQ(-1, Support_LoadCSV(nullptr));

    // The first cell is accepted and the second refused, so the load must destroy its half-filled
    // grid and leave only the two earlier ones.
    world.failAfterCells = 1;
    EXPECT_EQ(-1, Support_LoadCSV("t.csv"));
    EXPECT_EQ(1, world.destroyed);
    EXPECT_EQ(2u, world.sizes.size());

    // With empty services even a file present in the save area fails to load. Replacing them also
    // stops later loads from reaching world after it goes out of scope.
    Support_SetCSVServices(SCsvServices{});
    EXPECT_EQ(-1, Support_LoadCSV("t.csv"));
    g_world = nullptr;
}

TEST(SupportTextBuffer, AppendsGrowsAndFrees) {
    TextBuffer tb;
    EXPECT_EQ(nullptr, tb.Text());
    EXPECT_STREQ("abc", tb.Printf("abc"));
    // Each call appends and returns the whole text, not just the new part. The percent sign comes
    // from an argument, so it is not read as a format.
    EXPECT_STREQ("abc 42 100%", tb.Printf(" %d %s", 42, "100%"));
    EXPECT_EQ(11, tb.Length());
    std::string expected = tb.Text();
    for (int i = 0; i < 500; ++i) {
        tb.Printf("%d,", i);
        expected += std::to_string(i) + ",";
    }
    std::string big(20000, 'z');
    tb.Printf("%s", big.c_str());
    expected += big;
    EXPECT_EQ(expected, tb.Text());
    EXPECT_EQ(static_cast<std::int32_t>(expected.size()), tb.Length());
    // Strictly greater, because the terminator needs a byte that Length does not count.
    EXPECT_GT(tb.Allocated(), tb.Length());
    tb.Free();
    EXPECT_EQ(nullptr, tb.Text());
    EXPECT_EQ(0, tb.Length());
    EXPECT_EQ(0, tb.Allocated());
    EXPECT_STREQ("again", tb.Printf("again"));
}

TEST(SupportTextBuffer, GrowsByHalfOrToTheRequest) {
    struct Case {
        // The request is room beyond length. 90 + 40 = 130 exceeds 100 but fits in 100 x 3 / 2 =
        // 150; 90 + 200 = 290 does not, so the growth starts from 290 instead.
        int capacity, length, request, expected;
    } cases[] = {
        {0, 0, 10, 15},
        {100, 90, 40, 150},
        {100, 90, 200, 435},  // (200 + 90) x 3 / 2
        {100, 50, 40, 100},  // enough room already
    };
    for (const Case& c : cases) {
        TextBuffer tb;
        if (c.capacity) {
            // For 100 this asks for 202 / 3 = 67, and 67 x 3 / 2 truncates to 100.
            tb.Grow((c.capacity * 2 + 2) / 3);  // 3/2 of that is the capacity asked for
            ASSERT_EQ(tb.Allocated(), c.capacity);
            tb.Printf("%s", std::string(c.length, 'x').c_str());
            ASSERT_EQ(tb.Allocated(), c.capacity);
        }
        EXPECT_TRUE(tb.Grow(c.request));
        EXPECT_EQ(tb.Allocated(), c.expected) << c.capacity << " " << c.length << " " << c.request;
    }
}

// An owning array, as the rooms and timelines use.
struct Owning : cArray<int*> {
    // Clear must run here: once the base destructor starts, virtual calls no longer reach this
    // ClearElement and the elements would leak.
    ~Owning() override { Clear(); }
    bool ClearElement(std::int64_t i) override {
        if (i < 0 || i >= m_length || !m_items) return false;
        delete m_items[i];
        // Nulls the slot after the delete, so clearing it again deletes a null pointer, which does
        // nothing.
        return cArray<int*>::ClearElement(i);
    }
};

TEST(SupportArrays, PointerArrayLengthAndClearing) {
    cArray<int*> plain;
    EXPECT_FALSE(plain.ClearElement(0));
    int a = 1, b = 2;
    ASSERT_TRUE(plain.SetLength(2));
    EXPECT_EQ(nullptr, plain.Get(0));
    EXPECT_EQ(nullptr, plain.Get(1));
    plain[0] = &a;
    plain[1] = &b;
    // Growing keeps the old elements and nulls the new slots.
    ASSERT_TRUE(plain.SetLength(4));
    EXPECT_EQ(&a, plain.Get(0));
    EXPECT_EQ(&b, plain.Get(1));
    EXPECT_EQ(nullptr, plain.Get(3));
    // Reads just past the end or at a negative index give null instead of touching memory.
    EXPECT_EQ(nullptr, plain.Get(4));
    EXPECT_EQ(nullptr, plain.Get(-1));
    EXPECT_TRUE(plain.ClearElement(1));
    EXPECT_EQ(nullptr, plain.Get(1));
    EXPECT_FALSE(plain.ClearElement(4));
    plain.Clear();
    EXPECT_EQ(0, plain.Length());
    EXPECT_EQ(nullptr, plain.Data());

    Owning owning;  // the leak checker sees any element not deleted
    ASSERT_TRUE(owning.SetLength(3));
    for (int i = 0; i < 3; ++i) owning[i] = new int(i);
    ASSERT_TRUE(owning.SetLength(1));  // deletes elements 1 and 2
    // Growing back must show a null slot, not the stale pointer to the deleted element.
    ASSERT_TRUE(owning.SetLength(2));
    EXPECT_EQ(0, *owning.Get(0));
    EXPECT_EQ(nullptr, owning.Get(1));
}

TEST(SupportArrays, Int32ArrayLength) {
    cARRAY_STRUCTURE<> steps;
    steps.SetLength(2);
    steps.items[0] = 5;
    steps.items[1] = 9;
    // The added elements must read as zero, giving 5, 9, 0, 0.
    steps.SetLength(4);
    EXPECT_EQ(4, steps.count);
    EXPECT_EQ((std::vector<std::int32_t>{5, 9, 0, 0}), std::vector<std::int32_t>(steps.items, steps.items + 4));
    steps.SetLength(1);
    EXPECT_EQ(5, steps.items[0]);
    steps.Free();
    EXPECT_EQ(0, steps.count);
    EXPECT_EQ(nullptr, steps.items);
}

}  // namespace
