// The debugger's read replies built straight from requests: data-structure pages, buffer
// windows, structs and arrays looked up among live objects, and hostile counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../value/value_test_support.h"
#include "debug_requests.h"
#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/library/ds_grid.h"
#include "zarnith/library/ds_handles.h"
#include "zarnith/library/ds_list.h"
#include "zarnith/network/debug_replies.h"
#include "zarnith/network/debug_server.h"
#include "zarnith/value/array.h"
#include "zarnith/value/property.h"

namespace {

// The reply to one read request, without its magic, length and command words.
ReplyReader Read(std::uint32_t command, const std::string& parameters) {
    // The bytes are kept in a named local so that the pointer handed to the request stays valid
    // while the command is read.
    const std::string bytes = Request(command, parameters);
    DebugRequest request(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<long>(bytes.size()));
    DebugReply reply(command);
    Debug_ReadCommand(command, reply, request);
    const std::vector<std::uint8_t>& out = reply.Finish();
    // The output belongs to the local reply, so it is copied into a string before the reply goes
    // away. The 12 skips three words of four bytes.
    return ReplyReader(std::string(out.begin(), out.end()), 12);
}

// The double is written after RValue_SetRaw, since that call also sets the payload.
RValue Number(double v) {
    RValue r;
    RValue_SetRaw(r, eRValueKind_number, 0);
    r.val = v;
    return r;
}

class DebugRepliesTest : public ValueTest {
protected:
    // The structures and buffers live in tables outside the fixture, so they are released here,
    // before the base class tears down, and do not leak into the next test.
    void TearDown() override {
        DS_FreeAll();
        for (int id : m_buffers) BufferManager_Delete(id);
        ValueTest::TearDown();
    }
    // Ids that TearDown deletes; a test that creates a buffer has to add its id here.
    std::vector<int> m_buffers;
};

// A page holds at most 50 elements. Of 120, start 0 gives 50 and start 100 gives the remaining 20.
// Start 130 gives 120 - 130 = -10, which is sent as the unsigned word 0xFFFFFFF6 with no elements
// after it.
TEST_F(DebugRepliesTest, ListPagesFollowTheStartArithmetic) {
    const std::int32_t list = DS_AllocListIndex();
    for (int i = 0; i < 120; ++i) {
        // Each element equals its index, so the first number read shows where the page began.
        const RValue v = Number(i);
        DS_ListTable().Get(list)->Add(&v);
    }
    struct Case {
        std::int32_t start;
        std::uint32_t count;
        std::int32_t first;
    };
    // Start -1 of more than 50 sends none; past the end the difference goes out as it is.
    for (const Case& c : {Case{-1, 0, -1}, Case{0, 50, 0}, Case{100, 20, 100}, Case{130, 0xFFFFFFF6u, -1}}) {
        // The words are the number of entries, then the type, id and start of one entry; type 0 is
        // a list here and type 5 a grid in the next test.
        ReplyReader r = Read(eDebugCommand_DataStructures, Word(1) + Word(0) + Word(list) + Word(c.start));
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.S32(), list);
        // A negative start is echoed as 0.
        EXPECT_EQ(r.S32(), std::max(c.start, 0));
        EXPECT_EQ(r.U32(), 120u);
        EXPECT_EQ(r.U32(), c.count) << c.start;
        // A negative first means that no elements follow. Without this test, the start past the
        // end would loop over some four billion reads.
        if (c.first >= 0) {
            for (std::uint32_t i = 0; i < c.count; ++i) EXPECT_EQ(r.Number(), c.first + static_cast<int>(i));
        }
        EXPECT_EQ(r.Left(), 0u) << c.start;
    }
    // A structure that is not there.
    ReplyReader missing = Read(eDebugCommand_DataStructures, Word(1) + Word(2) + Word(77) + Word(0));
    // Skips the entry count, type, id and start; the word after them is all ones in place of a
    // size.
    missing.Bytes(16);
    EXPECT_EQ(missing.U32(), 0xFFFFFFFFu);
}

// Start -1 asks for the whole grid: 10 by 10 is 100 cells and is sent, 30 by 30 is 900 and sends
// no columns. A start of 0 or more asks for that single column.
TEST_F(DebugRepliesTest, GridsGoWholeUpTo400CellsOrByColumn) {
    const std::int32_t small = DS_CreateGrid(10, 10);
    const std::int32_t large = DS_CreateGrid(30, 30);
    DS_GridTable().Get(small)->Cell(3, 4)->val = 7;
    struct Case {
        std::int32_t id, start;
        std::uint32_t columns;
    };
    // A column at or past the width sends none.
    for (const Case& c : {Case{small, -1, 10}, Case{large, -1, 0}, Case{small, 3, 1}, Case{small, 10, 0}}) {
        ReplyReader r = Read(eDebugCommand_DataStructures, Word(1) + Word(5) + Word(c.id) + Word(c.start));
        r.Bytes(16);
        // Declarators in one statement are evaluated in order, so the width is read before the
        // height.
        const std::uint32_t width = r.U32(), height = r.U32();
        EXPECT_EQ(r.U32(), c.columns);
        std::vector<double> cells;
        for (std::uint32_t i = 0; i < c.columns * height; ++i) cells.push_back(r.Number());
        EXPECT_EQ(r.Left(), 0u);
        if (c.id == small && c.columns == 10) {
            // Cells go column by column, so cell (3, 4) of a grid 10 high is number 3 * 10 + 4 =
            // 34.
            EXPECT_EQ(cells[3 * 10 + 4], 7);
        }
        if (c.columns == 1) {
            // This page begins at column 3, so the same cell is now at index 4.
            EXPECT_EQ(cells[4], 7);
        }
        // The full width is sent even when no columns follow.
        EXPECT_EQ(width, c.id == small ? 10u : 30u);
    }
}

TEST_F(DebugRepliesTest, BufferWindowsOfOneKilobyte) {
    const int big = BufferManager_Create(3000, 1, 1);
    m_buffers.push_back(big);
    // Marks the first byte of the last window, to show that the data starts there and not at the
    // buffer's beginning.
    BufferManager_Get(big)->Data()[2048] = 0x5A;
    // Window 5 would start at 5120, past the 3000 bytes, so the reply falls back to the last
    // window, which starts at 2048 and holds 3000 - 2048 = 952 bytes. Id 999 names no buffer and
    // is answered with all ones and nothing more.
    ReplyReader r = Read(eDebugCommand_Buffers, Word(2) + Word(big) + Word(5) + Word(999) + Word(0));
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.S32(), big);
    EXPECT_EQ(r.U32(), 3000u);
    EXPECT_EQ(r.U32(), 1u);  // grow
    EXPECT_EQ(r.U32(), 1u);  // alignment
    EXPECT_EQ(r.U32(), 0u);  // position
    EXPECT_EQ(r.U32(), 2048u);
    EXPECT_EQ(r.U32(), 952u);
    // Takes the whole window even though one byte is compared, so that the next read lands on the
    // second entry.
    EXPECT_EQ(r.Bytes(952)[0], '\x5A');
    EXPECT_EQ(r.S32(), 999);
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.Left(), 0u);
}

TEST_F(DebugRepliesTest, StructsAndArraysAreLookedUpAmongLiveObjects) {
    QVObjectBase* object = Keep(RValue_NewStruct());
    // The struct is registered by hand so that the lookup among live objects finds it; the array
    // below is found without such a call here.
    object->RegisterWithCollector();
    object->AddReal("x", 2.5, eRValueFlag_Default);
    RefDynamicArrayOfRValue* array = Keep(Array_Create());
    array->SetLength(3);
    array->m_elements[2] = Number(9);
    // Going through uintptr_t widens the address to the 64-bit word of the request whatever the
    // pointer size.
    const auto address = [](const void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); };
    // Its address is readable memory but no object, so the reply has to compare addresses with the
    // live objects and not look inside the memory.
    int local = 0;

    // A live struct, an unknown address, an array given as a struct.
    ReplyReader s = Read(eDebugCommand_Structs, Word(3) + Word64(address(object)) + Word64(address(&local)) +
                                                    Word64(address(array)));
    // A found struct has two words of 1 between its address and its member. An unknown address, or
    // an object of the wrong sort, has a single 0 and no more.
    EXPECT_EQ(s.U32(), 3u);
    EXPECT_EQ(s.U64(), address(object));
    EXPECT_EQ(s.U32(), 1u);
    EXPECT_EQ(s.U32(), 1u);
    EXPECT_EQ(s.String(), "x");
    EXPECT_EQ(s.Number(), 2.5);
    EXPECT_EQ(s.U64(), address(&local));
    EXPECT_EQ(s.U32(), 0u);
    EXPECT_EQ(s.U64(), address(array));
    EXPECT_EQ(s.U32(), 0u);
    EXPECT_EQ(s.Left(), 0u);

    // Each array entry carries a start word after its address, unlike a struct entry.
    ReplyReader a = Read(eDebugCommand_Arrays, Word(2) + Word64(address(array)) + Word(0) + Word64(address(object)) + Word(0));
    EXPECT_EQ(a.U32(), 2u);
    EXPECT_EQ(a.U64(), address(array));
    EXPECT_EQ(a.U32(), 3u);
    EXPECT_EQ(a.U32(), 0u);
    EXPECT_EQ(a.U32(), 3u);
    EXPECT_EQ(a.Number(), 0);
    EXPECT_EQ(a.Number(), 0);
    EXPECT_EQ(a.Number(), 9);
    EXPECT_EQ(a.U64(), address(object));
    // A refused array still gets all three words, as zeros, where a refused struct gets one.
    EXPECT_EQ(a.U32(), 0u);
    EXPECT_EQ(a.U32(), 0u);
    EXPECT_EQ(a.U32(), 0u);
    EXPECT_EQ(a.Left(), 0u);
}

// Counts far past the bytes sent, and requests cut short: entries are bounded by the request.
TEST_F(DebugRepliesTest, HostileCountsAreBoundedByTheRequest) {
    struct Case {
        std::uint32_t command;
        std::string parameters;
        std::uint32_t entries;
    };
    // An entry counts when all its bytes are there. Two instance ids follow the first header, so 2
    // is expected whatever it claims. An array entry needs an address and a start, 12 bytes, so 8
    // bytes give none, and a data-structure entry needs three words but has two.
    const Case cases[] = {
        {eDebugCommand_Instances, Word(0xFFFFFFFFu) + Word(-5) + Word(123456), 2},
        {eDebugCommand_Structs, Word(0x7FFFFFFFu) + Word64(8), 1},
        {eDebugCommand_Arrays, Word(1000) + Word64(16), 0},
        {eDebugCommand_DataStructures, Word(0xFFFFFFF0u) + Word(9) + Word(0), 0},
        {eDebugCommand_Buffers, Word(0x80000000u) + Word(-1) + Word(0xFFFFFFFFu), 1},
        {eDebugCommand_Instances, "", 0},
    };
    for (const Case& c : cases) {
        ReplyReader r = Read(c.command, c.parameters);
        // The count sent back is the number of entries answered, not the number claimed, so a
        // reader does not wait for entries that never come.
        EXPECT_EQ(r.U32(), c.entries) << c.command;
    }
    DebugReply page(13);
    // With start -1, a total that fits on one page is sent whole, so all 10 are counted; the list
    // test covers the total that is too large.
    EXPECT_EQ(Debug_WritePage(page, 10, -1), 10);
}

}  // namespace
