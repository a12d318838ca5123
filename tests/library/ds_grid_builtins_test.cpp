// Grids through the interpreter: cells, regions, disks, copies between and within grids,
// summaries, searches, sorting, the text form and the release-mode accessors.
#include <gmock/gmock.h>

#include <sstream>

#include "ds_builtins_fixture.h"
#include "zarnith/containers/ds_grid.h"

namespace {

using ::testing::HasSubstr;
using Grids = DsBuiltins;

// Cells read row by row: "1 2 3/4 5 6".
std::string Cells(int g) {
    // Reads through the checked builtins, so a bad handle raises here and release mode must be
    // switched back on first. A width of 0 or less skips the inner loop, leaving only the slashes
    // between rows.
    std::string out;
    const int w = static_cast<int>(Number("ds_grid_width", {N(g)}));
    const int h = static_cast<int>(Number("ds_grid_height", {N(g)}));
    for (int y = 0; y < h; ++y) {
        if (y) out += "/";
        for (int x = 0; x < w; ++x) {
            Result r = Invoke("ds_grid_get", {N(g), N(x), N(y)});
            if (x) out += " ";
            // The stream's default precision is six significant digits, so larger or finer numbers
            // would be rounded. Text is put in without quotes, which makes the text "1" and the
            // number 1 look the same.
            std::ostringstream s;
            if (r.kind == eRValueKind_string) s << r.text;
            else if (r.Undefined()) s << "u";
            else s << r.number;
            out += s.str();
        }
    }
    return out;
}

// A grid of the given rows ("1 2 3/4 5 6"), numbers only.
int MakeGrid(int w, int h, const std::vector<double>& cells) {
    // The flat list fills rows first: with w = 3, item 4 goes to column 4 % 3 = 1, row 4 / 3 = 1.
    // Cells beyond the end of a short list keep the 0 they were created with, and w must not be 0
    // when there are items.
    const int g = static_cast<int>(Number("ds_grid_create", {N(w), N(h)}));
    for (int i = 0; i < static_cast<int>(cells.size()); ++i)
        Invoke("ds_grid_set", {N(g), N(i % w), N(i / w), N(cells[i])});
    return g;
}

TEST_F(Grids, CreateGetSetAndTheBoundsMessages) {
    // The messages below spell out the handle, so the expected texts depend on this grid getting
    // handle 0.
    const int g = static_cast<int>(Number("ds_grid_create", {N(3), N(2)}));
    EXPECT_EQ(Cells(g), "0 0 0/0 0 0");
    EXPECT_TRUE(Invoke("ds_grid_get", {N(g), N(3), N(0)}).Undefined());
    EXPECT_EQ(Printed(), "Grid 0, index out of bounds reading [3,0] - size is [3,2]\n");
    // Printed() gathers output until it is cleared, and the later checks compare the whole text.
    Printed().clear();
    Invoke("ds_grid_set", {N(g), N(0), N(-1), N(9)});
    // A refused write still returns a value: undefined, not the 9 that was passed.
    EXPECT_TRUE(Invoke("ds_grid_set_pre", {N(g), N(5), N(5), N(9)}).Undefined());
    EXPECT_EQ(Printed(), "Grid 0, index out of bounds writing [0,-1] - size is [3,2]\n"
                         "Grid 0, index out of bounds writing [5,5] - size is [3,2]\n");
    // The pre form returns the value just written, the post form the one it replaced. That is why
    // both lines expect "a", although the second leaves 7 in the cell.
    EXPECT_EQ(Invoke("ds_grid_set_pre", {N(g), N(1), N(0), S("a")}).text, "a");
    EXPECT_EQ(Invoke("ds_grid_set_post", {N(g), N(1), N(0), N(7)}).text, "a");
    EXPECT_EQ(Cells(g), "0 7 0/0 0 0");
    Invoke("ds_grid_clear", {N(g), N(4)});
    EXPECT_EQ(Cells(g), "4 4 4/4 4 4");
    // Bad handles raise; a destroyed grid is a bad handle.
    Invoke("ds_grid_destroy", {N(g)});
    // The destroy builtin is in the list too: destroying a grid twice raises instead of being
    // ignored.
    for (const char* name : {"ds_grid_width", "ds_grid_destroy", "ds_grid_shuffle"})
        EXPECT_EQ(Fails(name, {N(g)}), kDSBadHandle) << name;
    EXPECT_EQ(Fails("ds_grid_get", {N(-1), N(0), N(0)}), kDSBadHandle);
}

TEST_F(Grids, CellOperations) {
    const std::string big(3000, 'x');
    // The rule depends on the kinds of cell and value. Adding joins two texts and sums two
    // numbers, but with mixed kinds the value replaces the cell. Multiplying changes the cell only
    // when both are numbers; the text "3" is not converted.
    struct Case {
        std::string cell, value;  // argument texts
        const char* op;
        std::string expected;
    } cases[] = {
        {S("ab"), S("cd"), "ds_grid_add", "abcd"},
        // The joined text has no length limit.
        {S(big), S("yz"), "ds_grid_add", big + "yz"},
        {S("ab"), N(1), "ds_grid_add", "1"},
        {N(1), S("ab"), "ds_grid_add", "ab"},
        {N(2), N(3), "ds_grid_add", "5"},
        {S("ab"), N(3), "ds_grid_multiply", "ab"},
        {N(2), S("3"), "ds_grid_multiply", "2"},
        {N(2), N(3), "ds_grid_multiply", "6"},
    };
    const int g = static_cast<int>(Number("ds_grid_create", {N(1), N(1)}));
    for (const Case& c : cases) {
        // The cell is set again for each case, so no result carries over into the next one.
        Invoke("ds_grid_set", {N(g), N(0), N(0), c.cell});
        Invoke(c.op, {N(g), N(0), N(0), c.value});
        EXPECT_EQ(Cells(g), c.expected) << c.op << " " << c.value;
    }
    Invoke("ds_grid_add", {N(g), N(1), N(0), N(1)});
    // Adding to a cell outside the grid is reported as a write. As nothing was cleared since the
    // start, this also shows that the mixed kinds above print no message.
    EXPECT_EQ(Printed(), "Grid 0, index out of bounds writing [1,0] - size is [1,1]\n");
}

TEST_F(Grids, RegionsClipAndDisksTouchTheirCells) {
    const int g = static_cast<int>(Number("ds_grid_create", {N(4), N(4)}));
    // Corners may come in reverse order and lie outside: 5 to -3 becomes 0 to 3 on both axes, so
    // all 16 cells get 1 and the sum is 16.
    Invoke("ds_grid_set_region", {N(g), N(5), N(5), N(-3), N(-3), N(1)});
    EXPECT_EQ(Number("ds_grid_get_sum", {N(g), N(0), N(0), N(3), N(3)}), 16);
    // Only the x corners are swapped here. The block of columns 1 to 2, rows 1 to 2 goes from 1 to
    // 2, then column 0 is multiplied by 5.
    Invoke("ds_grid_add_region", {N(g), N(2), N(1), N(1), N(2), N(1)});
    Invoke("ds_grid_multiply_region", {N(g), N(0), N(0), N(0), N(3), N(5)});
    EXPECT_EQ(Cells(g), "5 1 1 1/5 2 2 1/5 2 2 1/5 1 1 1");

    Invoke("ds_grid_clear", {N(g), N(0)});
    // Radius 0 still reaches the cell exactly at the centre.
    Invoke("ds_grid_set_disk", {N(g), N(1), N(1), N(0), N(1)});
    EXPECT_EQ(Cells(g), "0 0 0 0/0 1 0 0/0 0 0 0/0 0 0 0");
    // A cell at exactly the radius counts as inside. Cells (1,1) and (2,1) both lie 0.5 from the
    // centre and become 1 + 2 = 3 and 0 + 2 = 2.
    Invoke("ds_grid_add_disk", {N(g), N(1.5), N(1), N(0.5), N(2)});
    EXPECT_EQ(Cells(g), "0 0 0 0/0 3 2 0/0 0 0 0/0 0 0 0");
    Invoke("ds_grid_multiply_disk", {N(g), N(0), N(0), N(100), N(2)});
    EXPECT_EQ(Cells(g), "0 0 0 0/0 6 4 0/0 0 0 0/0 0 0 0");
    // A disk far outside, or with a huge radius, stays within the grid.
    Invoke("ds_grid_set_disk", {N(g), N(-1e12), N(1e12), N(1), N(9)});
    Invoke("ds_grid_add_disk", {N(g), N(1), N(1), N(1e300), N(1)});
    // No 9 appears, so the far disk wrote nothing. The huge one added 1 everywhere: 6 became 7 and
    // 4 became 5. The square of 1e300 does not fit a double, so the radius needs care in a
    // distance test.
    EXPECT_EQ(Cells(g), "1 1 1 1/1 7 5 1/1 1 1 1/1 1 1 1");
}

TEST_F(Grids, GridRegionCopiesWithinOneGridDoNotSmear) {
    struct Case {
        // The source rectangle has inclusive corners, and (xpos, ypos) is where its first corner
        // lands. In the first case a plain left-to-right copy would read cells it had just
        // overwritten and give "1 1 1 1" instead of "1 1 2 3". In the last, source cell (2,2),
        // holding 11, lands on (0,0).
        int x1, y1, x2, y2, xpos, ypos;
        const char* expected;
    } cases[] = {
        {0, 0, 2, 2, 1, 0, "1 1 2 3/5 5 6 7/9 9 10 11/13 14 15 16"},   // right
        {1, 0, 3, 3, 0, 0, "2 3 4 4/6 7 8 8/10 11 12 12/14 15 16 16"},  // left
        {0, 0, 3, 2, 0, 1, "1 2 3 4/1 2 3 4/5 6 7 8/9 10 11 12"},      // down
        {0, 0, 2, 2, 1, 1, "1 2 3 4/5 1 2 3/9 5 6 7/13 9 10 11"},      // diagonal
        {1, 1, 3, 3, -1, -1, "11 12 3 4/15 16 7 8/9 10 11 12/13 14 15 16"},  // a negative offset skips source cells
    };
    for (const Case& c : cases) {
        // Each case needs an untouched grid, since the copy changes its own source.
        const int g = MakeGrid(4, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
        Invoke("ds_grid_set_grid_region", {N(g), N(g), N(c.x1), N(c.y1), N(c.x2), N(c.y2), N(c.xpos), N(c.ypos)});
        EXPECT_EQ(Cells(g), c.expected) << c.x1 << "," << c.y1 << " to " << c.xpos << "," << c.ypos;
        Invoke("ds_grid_destroy", {N(g)});
    }
    // Between grids: clipped at the target's edge; add and multiply combine.
    const int a = MakeGrid(2, 2, {1, 2, 3, 4});
    const int b = MakeGrid(3, 1, {10, 10, 10});
    // Only source cell (0,0) lands inside the 3 by 1 target, at column 2: 10 + 1 = 11. The rest
    // would fall on column 3 or row 1.
    Invoke("ds_grid_add_grid_region", {N(b), N(a), N(0), N(0), N(1), N(1), N(2), N(0)});
    EXPECT_EQ(Cells(b), "10 10 11");
    // Takes row 1 of the source, 3 and 4, to the target's start: 10 * 3 = 30 and 10 * 4 = 40.
    Invoke("ds_grid_multiply_grid_region", {N(b), N(a), N(0), N(1), N(1), N(1), N(0), N(0)});
    EXPECT_EQ(Cells(b), "30 40 11");
    // The target is valid here, so it is the source handle that raises.
    EXPECT_EQ(Fails("ds_grid_set_grid_region", {N(b), N(9), N(0), N(0), N(1), N(1), N(0), N(0)}), kDSBadHandle);
}

TEST_F(Grids, SummariesAndSearches) {
    const int g = static_cast<int>(Number("ds_grid_create", {N(3), N(2)}));
    Invoke("ds_grid_set", {N(g), N(0), N(0), N(2)});
    Invoke("ds_grid_set", {N(g), N(1), N(0), S("x")});
    Invoke("ds_grid_set", {N(g), N(2), N(0), N(4)});
    Invoke("ds_grid_set", {N(g), N(2), N(1), N(4)});
    // The mean passes over text: (2 + 4) / 2 = 3. The region sum in the next check raises on the
    // same cells.
    EXPECT_EQ(Number("ds_grid_get_mean", {N(g), N(0), N(0), N(2), N(0)}), 3);
    EXPECT_THAT(Fails("ds_grid_get_sum", {N(g), N(0), N(0), N(2), N(0)}), HasSubstr("ds_grid_get_sum argument 1"));
    Printed().clear();
    EXPECT_EQ(Number("ds_grid_get_sum", {N(g), N(2), N(0), N(2), N(1)}), 8);
    // Unlike the region sum, the disk sum skips the text: 2 + 4 + 0 = 6. The mean divides by the
    // three numeric cells, not by all four, and gives 2.
    EXPECT_EQ(Number("ds_grid_get_disk_sum", {N(g), N(1), N(0), N(1)}), 6);
    EXPECT_EQ(Number("ds_grid_get_disk_mean", {N(g), N(1), N(0), N(1)}), 2);
    // With no numeric cell in the region the mean is 0, not a division by zero.
    EXPECT_EQ(Number("ds_grid_get_mean", {N(g), N(1), N(0), N(1), N(0)}), 0);

    // The grid reads "2 x 4/0 0 4", so both searches meet text and numbers. They answer with a
    // number and print the warning.
    EXPECT_EQ(Number("ds_grid_get_max", {N(g), N(0), N(0), N(2), N(1)}), 4);
    EXPECT_EQ(Number("ds_grid_get_min", {N(g), N(0), N(0), N(2), N(1)}), 0);
    EXPECT_EQ(Printed(), "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n"
                         "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n");
    Printed().clear();
    EXPECT_EQ(Number("ds_grid_get_disk_max", {N(g), N(2), N(0.5), N(0.5)}), 4);
    // A region of text alone is not a mix: the text is the answer and nothing is printed.
    EXPECT_EQ(Invoke("ds_grid_get_disk_min", {N(g), N(1), N(0), N(0)}).text, "x");
    EXPECT_EQ(Printed(), "");
    // The disk covers "x" at (1,0) and 4 at (2,0), and the answer is the text. In the region
    // search above, which starts on the number 2, the answer was a number.
    EXPECT_EQ(Invoke("ds_grid_get_disk_max", {N(g), N(1.5), N(0), N(0.5)}).text, "x");
    EXPECT_EQ(Printed(), "Warning:: ds_grid_get_disk_max called on grid with mix of strings and numerical values\n");
    Invoke("ds_grid_get_disk_min", {N(g), N(1.5), N(0), N(0.5)});
    EXPECT_THAT(Printed(), HasSubstr("Warning:: ds_grid_get_disk_min called on grid"));
    Printed().clear();
    // Switching the access checks off silences the mix warning as well, without changing the
    // result.
    DS_SetGridAccessChecks(false);
    EXPECT_EQ(Number("ds_grid_get_max", {N(g), N(0), N(0), N(2), N(1)}), 4);
    EXPECT_EQ(Printed(), "");
    // The switch is not tied to one grid, so it has to be turned on again before going on.
    DS_SetGridAccessChecks(true);
    EXPECT_TRUE(Invoke("ds_grid_get_max", {N(g), N(5), N(5), N(6), N(6)}).Undefined());

    // The first match in column order: (2, 0) before (2, 1), columns before rows.
    EXPECT_EQ(Number("ds_grid_value_x", {N(g), N(0), N(0), N(2), N(1), N(4)}), 2);
    EXPECT_EQ(Number("ds_grid_value_y", {N(g), N(0), N(0), N(2), N(1), N(4)}), 0);
    EXPECT_EQ(Number("ds_grid_value_exists", {N(g), N(0), N(0), N(2), N(1), S("x")}), 1);
    // Zeros sit at (0,1) and (1,1); the lower column wins.
    EXPECT_EQ(Number("ds_grid_value_x", {N(g), N(0), N(0), N(2), N(1), N(0)}), 0);
    EXPECT_EQ(Number("ds_grid_value_y", {N(g), N(0), N(0), N(2), N(1), N(0)}), 1);
    EXPECT_EQ(Number("ds_grid_value_exists", {N(g), N(0), N(0), N(1), N(1), N(4)}), 0);
    // -1 means not found, which no real column or row can be.
    EXPECT_EQ(Number("ds_grid_value_x", {N(g), N(0), N(0), N(1), N(1), N(4)}), -1);
    EXPECT_EQ(Number("ds_grid_value_disk_exists", {N(g), N(2), N(1), N(0), N(4)}), 1);
    // Both (2,0) and (2,1) are within the disk and hold 4. The upper one is found first, although
    // the centre is (2,1).
    EXPECT_EQ(Number("ds_grid_value_disk_y", {N(g), N(2), N(1), N(1), N(4)}), 0);
    EXPECT_EQ(Number("ds_grid_value_disk_x", {N(g), N(0), N(0), N(0.5), N(4)}), -1);
}

TEST_F(Grids, ResizeCopyShuffleAndSort) {
    const int g = MakeGrid(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Cells keep their coordinates, not their place in a flat list: column 2 with 3, 6 and 9 is
    // lost, and the new row 3 is filled with zeros.
    Invoke("ds_grid_resize", {N(g), N(2), N(4)});
    EXPECT_EQ(Cells(g), "1 2/4 5/7 8/0 0");
    // Copying onto itself keeps the grid.
    Invoke("ds_grid_copy", {N(g), N(g)});
    EXPECT_EQ(Cells(g), "1 2/4 5/7 8/0 0");
    const int c = static_cast<int>(Number("ds_grid_create", {N(1), N(1)}));
    // The target takes on the source's size, growing here from 1 by 1 to 2 by 4.
    Invoke("ds_grid_copy", {N(c), N(g)});
    EXPECT_EQ(Cells(c), "1 2/4 5/7 8/0 0");

    const int one = MakeGrid(1, 1, {5});
    Invoke("ds_grid_shuffle", {N(one)});
    EXPECT_EQ(Cells(one), "5");
    Invoke("ds_grid_shuffle", {N(c)});
    // The order after a shuffle is random, so only the total is checked: 1 + 2 + 4 + 5 + 7 + 8 =
    // 27.
    EXPECT_EQ(Number("ds_grid_get_sum", {N(c), N(0), N(0), N(1), N(3)}), 27);

    const int s = MakeGrid(2, 4, {3, 30, 1, 10, 4, 40, 2, 20});
    // Arguments are the key column and the direction, 1 ascending and 0 descending. Whole rows
    // move, so 10 stays beside 1.
    Invoke("ds_grid_sort", {N(s), N(0), N(1)});
    EXPECT_EQ(Cells(s), "1 10/2 20/3 30/4 40");
    Invoke("ds_grid_sort", {N(s), N(1), N(0)});
    EXPECT_EQ(Cells(s), "4 40/3 30/2 20/1 10");
    // Columns outside the grid, also negative ones, sort nothing.
    Invoke("ds_grid_sort", {N(s), N(2), N(1)});
    Invoke("ds_grid_sort", {N(s), N(-1), N(1)});
    EXPECT_EQ(Cells(s), "4 40/3 30/2 20/1 10");
}

TEST_F(Grids, SizesWhoseCellCountOverflowsAreRefused) {
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits, so a check on the wrapped product would
    // let it through.
    EXPECT_THAT(Fails("ds_grid_create", {N(65536), N(65536)}), HasSubstr("too large"));
    const int g = MakeGrid(2, 1, {1, 2});
    EXPECT_THAT(Fails("ds_grid_resize", {N(g), N(100000), N(100000)}), HasSubstr("too large"));
    // A refused resize must leave the old size and cells in place.
    EXPECT_EQ(Cells(g), "1 2");
    // Sizes of 0 or less give no cells and are kept as given.
    const int e = static_cast<int>(Number("ds_grid_create", {N(-2), N(3)}));
    EXPECT_EQ(Number("ds_grid_width", {N(e)}), -2);
    EXPECT_TRUE(Invoke("ds_grid_get", {N(e), N(0), N(0)}).Undefined());
    // Filling a grid without cells does nothing, and it can still be resized to a usable one
    // afterwards.
    Invoke("ds_grid_set_region", {N(e), N(0), N(0), N(5), N(5), N(1)});
    Invoke("ds_grid_resize", {N(e), N(1), N(1)});
    EXPECT_EQ(Cells(e), "0");
}

TEST_F(Grids, ReleaseAccessorsStayInsideTheGrid) {
    const int g = MakeGrid(2, 1, {1, 2});
    // With the checks off, bad indices and bad handles no longer print or raise: reads give
    // undefined and writes are dropped.
    DS_SetGridAccessChecks(false);
    EXPECT_EQ(Number("ds_grid_get", {N(g), N(1), N(0)}), 2);
    EXPECT_TRUE(Invoke("ds_grid_get", {N(g), N(2), N(0)}).Undefined());
    EXPECT_TRUE(Invoke("ds_grid_get", {N(g), N(0), N(-1)}).Undefined());
    EXPECT_TRUE(Invoke("ds_grid_get", {N(7), N(0), N(0)}).Undefined());
    Invoke("ds_grid_set", {N(g), N(2), N(0), N(9)});
    Invoke("ds_grid_set", {N(7), N(0), N(0), N(9)});
    Invoke("ds_grid_set", {N(g), N(0), N(0), N(8)});
    EXPECT_EQ(Printed(), "");
    // Turned on again before reading the cells back; the same bad handle that was ignored above
    // now raises.
    DS_SetGridAccessChecks(true);
    EXPECT_EQ(Cells(g), "8 2");
    EXPECT_EQ(Fails("ds_grid_get", {N(7), N(0), N(0)}), kDSBadHandle);
}

TEST_F(Grids, TextFormBothWays) {
    const int g = MakeGrid(2, 1, {1, 2});
    const std::string text = "5B020000020000000100000000000000000000000000F03F000000000000000000000040";
    EXPECT_EQ(Invoke("ds_grid_write", {N(g)}).text, text);
    const int r = static_cast<int>(Number("ds_grid_create", {N(5), N(5)}));
    // Reading replaces size and contents, so the 5 by 5 grid ends up 2 by 1.
    Invoke("ds_grid_read", {N(r), S(text)});
    EXPECT_EQ(Cells(r), "1 2");
    // Cells are written column by column.
    const int t = MakeGrid(2, 2, {1, 2, 3, 4});
    Invoke("ds_grid_set", {N(t), N(1), N(1), S("s")});
    const std::string tall = Invoke("ds_grid_write", {N(t)}).text;
    Invoke("ds_grid_read", {N(r), S(tall)});
    EXPECT_EQ(Cells(r), "1 2/3 s");
    // A text claiming more cells than any text may hold leaves an empty grid; one cut short
    // reads zeros for what is missing.
    Invoke("ds_grid_read", {N(r), S("5B02000000001000000010000000000000000000000000F03F")});
    EXPECT_EQ(Number("ds_grid_width", {N(r)}), 0);
    // The cut keeps the first column, 1 and 3, because cells are stored by column; the size is
    // still read as 2 by 2.
    Invoke("ds_grid_read", {N(r), S(tall.substr(0, 72))});
    EXPECT_EQ(Cells(r), "1 0/3 0");
    // Another kind's text changes nothing.
    Invoke("ds_grid_read", {N(t), S("2F0100000100000000000000000000000000F03F")});
    EXPECT_EQ(Cells(t), "1 2/3 s");
    // A third argument above 0, a fraction too, reads legacy records: each one a text.
    for (double flag : {0.5, 1.0}) {
        Invoke("ds_grid_read", {N(r), S(text), N(flag)});
        EXPECT_EQ(Invoke("ds_grid_get", {N(r), N(0), N(0)}).kind, eRValueKind_string) << flag;
    }
    // An explicit 0 reads the same way as leaving the argument out.
    Invoke("ds_grid_read", {N(r), S(text), N(0)});
    EXPECT_EQ(Cells(r), "1 2");
}

TEST_F(Grids, CreateGridForTheLoaders) {
    const int g = DS_CreateGrid(2, 3);
    EXPECT_EQ(Cells(g), "0 0/0 0/0 0");
    // 2^20 * 2^20 is 2^40 cells. The direct call reports this with -1, where the builtin raises an
    // error, so its callers have to test the handle.
    EXPECT_EQ(DS_CreateGrid(1 << 20, 1 << 20), -1);
    EXPECT_EQ(Number("ds_exists", {N(g), N(eDSType_Grid)}), 1);
}

}  // namespace
