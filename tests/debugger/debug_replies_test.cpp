// The debugger's read replies built straight from requests: data-structure pages, buffer
// windows, structs and arrays looked up among live objects, and hostile counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../value/value_test_support.h"
#include "debug_requests.h"
#include "zarnith/containers/ds_containers.h"
#include "zarnith/containers/ds_grid.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/debugger/debug_replies.h"
#include "zarnith/debugger/debug_server.h"
#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/debug_messages.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_record.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/value/array.h"
#include "zarnith/value/property.h"

namespace {

// The reply to one read request, without its magic, length and command words.
ReplyReader Read(std::uint32_t command, const std::string& parameters) {
    // Kept as a named local because the request is built on a pointer into this string, which has
    // to stay alive until Debug_ReadCommand has finished.
    const std::string bytes = Request(command, parameters);
    CDebugRequest request(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<long>(bytes.size()));
    CDebugReply reply(command);
    Debug_ReadCommand(command, reply, request);
    const std::vector<std::uint8_t>& out = reply.Finish();
    // The bytes are copied out of the reply before it goes out of scope. Reading starts at 12
    // because three leading words of 4 bytes each are passed over, so a test's first read gets the
    // first word the command itself wrote.
    return ReplyReader(std::string(out.begin(), out.end()), 12);
}

RValue Number(double v) {
    RValue r;
    // The kind is set first and the number is then stored in val directly.
    RValue_SetRaw(r, eRValueKind_number, 0);
    r.val = v;
    return r;
}

// Gives the reply tests a clean end: data structures are freed all at once without being recorded,
// while a buffer is released only if the test pushed its id into m_buffers.
class DebugRepliesTest : public ValueTest {
protected:
    void TearDown() override {
        DS_FreeAll();
        for (int id : m_buffers) BufferManager_Delete(id);
        ValueTest::TearDown();
    }
    std::vector<int> m_buffers;
};

TEST_F(DebugRepliesTest, ListPagesFollowTheStartArithmetic) {
    const std::int32_t list = DS_AllocListIndex();
    // Each element's value equals its index, so a value read back also tells which position it
    // came from.
    for (int i = 0; i < 120; ++i) {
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
        // The four words are the number of structures asked for, the kind (0 is a list), the id
        // and the start.
        ReplyReader r = Read(eDebugCommand_DataStructures, Word(1) + Word(0) + Word(list) + Word(c.start));
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.S32(), list);
        // The start comes back raised to at least 0, so a request for -1 is answered with 0.
        EXPECT_EQ(r.S32(), std::max(c.start, 0));
        EXPECT_EQ(r.U32(), 120u);
        // For start 130 the count is 120 - 130 = -10, which is 0xFFFFFFF6 as an unsigned word. No
        // elements follow it, as the check on the bytes left confirms, so a reader must not take
        // this count as a number of values.
        EXPECT_EQ(r.U32(), c.count) << c.start;
        if (c.first >= 0) {
            for (std::uint32_t i = 0; i < c.count; ++i) EXPECT_EQ(r.Number(), c.first + static_cast<int>(i));
        }
        EXPECT_EQ(r.Left(), 0u) << c.start;
    }
    // A structure that is not there.
    ReplyReader missing = Read(eDebugCommand_DataStructures, Word(1) + Word(2) + Word(77) + Word(0));
    // Skips four words: the count of structures, kind, id and start. The word that would give the
    // size of an existing structure then holds 0xFFFFFFFF.
    missing.Bytes(16);
    EXPECT_EQ(missing.U32(), 0xFFFFFFFFu);
}

TEST_F(DebugRepliesTest, GridsGoWholeUpTo400CellsOrByColumn) {
    // The sizes lie on either side of the limit: 10 x 10 is 100 cells and goes whole for start -1,
    // while 30 x 30 is 900 cells and sends no columns.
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
        const std::uint32_t width = r.U32(), height = r.U32();
        EXPECT_EQ(r.U32(), c.columns);
        std::vector<double> cells;
        // Cells come as one run of columns * height values, so nothing may be left after this
        // loop; with no columns the reply ends at the column count.
        for (std::uint32_t i = 0; i < c.columns * height; ++i) cells.push_back(r.Number());
        EXPECT_EQ(r.Left(), 0u);
        if (c.id == small && c.columns == 10) {
            // Cells go out column by column: cell (3, 4) of a grid 10 high is value 3 * 10 + 4 =
            // 34.
            EXPECT_EQ(cells[3 * 10 + 4], 7);
        }
        if (c.columns == 1) {
            // With start 3 the reply holds just column 3, so the same cell is found at its row, 4.
            EXPECT_EQ(cells[4], 7);
        }
        EXPECT_EQ(width, c.id == small ? 10u : 30u);
    }
}

TEST_F(DebugRepliesTest, BufferWindowsOfOneKilobyte) {
    const int big = BufferManager_Create(3000, 1, 1);
    m_buffers.push_back(big);
    BufferManager_Get(big)->Data()[2048] = 0x5A;
    // Each entry is a buffer id and a window number. The buffer's 3000 bytes fill windows 0 to 2,
    // so window 5 is answered with the last one, starting at 2 * 1024 = 2048 and holding 3000 -
    // 2048 = 952 bytes. Buffer 999 does not exist.
    ReplyReader r = Read(eDebugCommand_Buffers, Word(2) + Word(big) + Word(5) + Word(999) + Word(0));
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.S32(), big);
    EXPECT_EQ(r.U32(), 3000u);
    EXPECT_EQ(r.U32(), 1u);  // grow
    EXPECT_EQ(r.U32(), 1u);  // alignment
    EXPECT_EQ(r.U32(), 0u);  // position
    EXPECT_EQ(r.U32(), 2048u);
    EXPECT_EQ(r.U32(), 952u);
    // The marked byte is the first of the window, which shows that the data really starts at the
    // offset reported.
    EXPECT_EQ(r.Bytes(952)[0], '\x5A');
    EXPECT_EQ(r.S32(), 999);
    // A missing buffer takes two words, its id and 0xFFFFFFFF, with no sizes or data after them.
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.Left(), 0u);
}

// A member published through a property object (as a sequence publishes its length).
void Seven(CInstance*, CInstance*, RValue* result, std::int32_t, RValue**) { *result = Number(7); }

TEST_F(DebugRepliesTest, StructsAndArraysAreLookedUpAmongLiveObjects) {
    QVObjectBase* object = Keep(RValue_NewStruct());
    // Registered before the request, since the reply looks an address up among live objects and
    // does not simply follow it.
    object->RegisterWithCollector();
    object->AddReal("x", 2.5, eRValueFlag_Default);
    object->AddObject("length", Keep(Property_Create(nullptr, Seven, nullptr)), eRValueFlag_Default);
    RefDynamicArrayOfRValue* array = Keep(Array_Create());
    array->SetLength(3);
    array->m_elements[2] = Number(9);
    const auto address = [](const void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); };
    // Its address is a real one, but no script object lives there, so the lookup has to refuse it.
    int local = 0;

    // A live struct, an unknown address, an array given as a struct.
    ReplyReader s = Read(eDebugCommand_Structs, Word(3) + Word64(address(object)) + Word64(address(&local)) +
                                                    Word64(address(array)));
    EXPECT_EQ(s.U32(), 3u);
    EXPECT_EQ(s.U64(), address(object));
    // A struct that is found has a 1 here, then its member count and a name and value for each
    // member. An address that is not a live struct has a single 0 and nothing more, so the next
    // entry follows at once.
    EXPECT_EQ(s.U32(), 1u);
    EXPECT_EQ(s.U32(), 2u);
    EXPECT_EQ(s.String(), "x");
    EXPECT_EQ(s.Number(), 2.5);
    EXPECT_EQ(s.String(), "length");
    EXPECT_EQ(s.Number(), 7);  // the value, not the property object
    EXPECT_EQ(s.U64(), address(&local));
    EXPECT_EQ(s.U32(), 0u);
    EXPECT_EQ(s.U64(), address(array));
    EXPECT_EQ(s.U32(), 0u);
    EXPECT_EQ(s.Left(), 0u);

    // Each array entry is a 64-bit address and a start word. The second entry gives the struct's
    // address, which must not be read as an array.
    ReplyReader a = Read(eDebugCommand_Arrays, Word(2) + Word64(address(array)) + Word(0) + Word64(address(object)) + Word(0));
    EXPECT_EQ(a.U32(), 2u);
    EXPECT_EQ(a.U64(), address(array));
    // Length 3, start 0 and 3 elements sent. The first two elements were never assigned and read
    // as 0 after SetLength.
    EXPECT_EQ(a.U32(), 3u);
    EXPECT_EQ(a.U32(), 0u);
    EXPECT_EQ(a.U32(), 3u);
    EXPECT_EQ(a.Number(), 0);
    EXPECT_EQ(a.Number(), 0);
    EXPECT_EQ(a.Number(), 9);
    EXPECT_EQ(a.U64(), address(object));
    // An address that is not an array still gets all three words, each 0, unlike a refused struct,
    // which gets one.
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
    // An entry counts only when all its words are present. The array case announces 1000 but holds
    // 8 bytes of a 12-byte entry, so it gives 0; the buffer case holds one full pair, so it gives
    // 1.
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
        EXPECT_EQ(r.U32(), c.entries) << c.command;
    }
    CDebugReply page(13);
    // Start -1 on 10 elements sends them all, because 10 is within the 50 of a page; the list of
    // 120 gets none for the same start.
    EXPECT_EQ(Debug_WritePage(page, 10, -1), 10);
}

// Command 17: kind, id, index, row, value kind and the value; u32 1 when the element changed.
std::string SetElement(std::uint32_t kind, std::int32_t id, std::int32_t index, std::int32_t row, double value) {
    std::uint64_t bits = 0;
    // Copies the double's bit pattern so it can be sent as a 64-bit word; a cast would convert the
    // value instead.
    std::memcpy(&bits, &value, sizeof(bits));
    return Word(kind) + Word(id) + Word(index) + Word(row) + Word(0) + Word64(bits);
}

TEST_F(DebugRepliesTest, TheElementSetterChecksKindStructureAndPosition) {
    const RValue one = Number(1), two = Number(2), three = Number(3);
    const std::int32_t queue = DS_AddQueue(new CDS_Queue());
    // The queue holds 1, 2, 3 at indexes 0 to 2, so index 2 is the last one accepted and index 3
    // is already outside.
    for (const RValue* v : {&one, &two, &three}) DS_QueueTable().Get(queue)->Enqueue(v);
    const std::int32_t stack = DS_AddStack(new CDS_Stack());
    for (const RValue* v : {&one, &two}) DS_StackTable().Get(stack)->Push(v);
    const std::int32_t map = DS_AllocMapIndex();
    DS_MapTable().Get(map)->Add(&one, &two);
    const std::int32_t grid = DS_CreateGrid(3, 2);
    struct Case {
        const char* what;
        std::string request;
        std::uint32_t done;
    };
    // The cases run in order on the same four structures, and the values are checked after the
    // loop. For a grid the index is the column and the row is separate; this one is 3 wide and 2
    // high, so row 2 is refused. The number cut short has 4 of its 8 bytes, and the string
    // announces 50 bytes but brings 2.
    const Case cases[] = {
        {"queue element 3 of 3", SetElement(3, queue, 3, 0, 9), 0},
        {"queue element 2 of 3", SetElement(3, queue, 2, 0, 9), 1},
        {"stack top", SetElement(2, stack, 0, 0, 8), 1},
        {"map entry 0", SetElement(1, map, 0, 0, 7), 1},
        {"map entry 1 of 1", SetElement(1, map, 1, 0, 7), 0},
        {"grid cell", SetElement(5, grid, 2, 1, 6), 1},
        {"grid row past the height", SetElement(5, grid, 0, 2, 6), 0},
        {"negative index", SetElement(3, queue, -1, 0, 6), 0},
        {"missing structure", SetElement(0, 55, 0, 0, 6), 0},
        {"unknown kind", SetElement(9, queue, 0, 0, 6), 0},
        {"value cut short", Word(3) + Word(queue) + Word(0) + Word(0) + Word(0) + Word(1), 0},
        {"string value past the end", Word(3) + Word(queue) + Word(0) + Word(0) + Word(1) + Word(50) + "ab", 0},
    };
    for (const Case& c : cases) {
        ReplyReader r = Read(eDebugCommand_SetDataStructure, c.request);
        EXPECT_EQ(r.U32(), c.done) << c.what;
        EXPECT_EQ(r.Left(), 0u) << c.what;
    }
    EXPECT_EQ(DS_QueueTable().Get(queue)->m_items[2].val, 9);
    // Index 0 of a stack is its top, the value pushed last, so the 2 has become 8.
    EXPECT_EQ(DS_StackTable().Get(stack)->Top()->val, 8);
    EXPECT_EQ(DS_GridTable().Get(grid)->Cell(2, 1)->val, 6);
    RValue found = RValue_Undefined();
    // The map has a single entry, so the visit leaves that entry's value in found.
    DS_MapTable().Get(map)->ForEach([&](SDSMapEntry* e) { found = e->m_value; });
    EXPECT_EQ(found.val, 7);
    // A string value is stored as a string.
    ReplyReader text = Read(eDebugCommand_SetDataStructure,
                            Word(3) + Word(queue) + Word(0) + Word(0) + Word(1) + Word(3) + std::string("hi\0", 3));
    // The length 3 counts the closing zero byte, and the explicit size of 3 keeps that byte in the
    // request.
    EXPECT_EQ(text.U32(), 1u);
    EXPECT_STREQ(RValue_GetString(&DS_QueueTable().Get(queue)->m_items[0]), "hi");
}

TEST_F(DebugRepliesTest, VMStateWhileRunningAndWhileHeldOutsideCode) {
    g_Debugger.paused = false;
    // The low eight bits are all set, yet the reply of a running game ends after the instance
    // count. The render states, textures, surfaces and error text read below appear only in the
    // reply of a held one.
    ReplyReader running = Read(eDebugCommand_VMState, Word(0xFF));
    EXPECT_EQ(running.U32(), 0u);
    running.U32();  // globals
    for (int i = 0; i < 6; ++i) running.U32();
    EXPECT_EQ(running.U32(), 0u);  // no room, no instances
    EXPECT_EQ(running.Left(), 0u);

    g_Debugger.paused = true;
    // Set before the request because the text goes out as the last item of the held reply.
    Debug_SetPendingError("held at an error");
    ReplyReader held = Read(eDebugCommand_VMState, Word(0));
    // The flag is global, so it is put back as soon as the reply has been built.
    g_Debugger.paused = false;
    EXPECT_EQ(held.U32(), 1u);
    held.U32();
    held.U64();
    // All bits set stands in this position when the game is held with no code running; the empty
    // string below goes with it.
    EXPECT_EQ(held.U64(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(held.U32(), 0u);  // globals left out
    EXPECT_EQ(held.String(), "");
    for (int i = 0; i < 6; ++i) held.U32();
    EXPECT_EQ(held.U32(), 0u);  // instances
    EXPECT_EQ(held.U32(), 0u);  // render states left out
    EXPECT_EQ(held.U32(), 0u);  // textures
    EXPECT_EQ(held.U32(), 0u);  // surfaces
    EXPECT_EQ(held.String(), "held at an error");
    EXPECT_EQ(held.Left(), 0u);
}

TEST_F(DebugRepliesTest, TheStatusPollEmptiesTheMessageQueue) {
    Debug_SetMessagesEnabled(true);
    Debug_AddMessage(eDebugMessage_Game, "Room switch from %s to %s", "rm_a", "rm_b");
    Debug_AddMessage(eDebugMessage_Text, "%s", std::string(600, 'q').c_str());
    // Adds kDebugMessageLimit - 1 messages to the two above, one more in total than the queue
    // takes.
    for (std::size_t i = 2; i < kDebugMessageLimit + 1; ++i) Debug_AddMessage(eDebugMessage_Graphics, "Flushed all textures");
    bool overflowed = false;
    std::vector<SDebugMessage> peek = Debug_TakeMessages(&overflowed);
    EXPECT_TRUE(overflowed);
    EXPECT_EQ(peek.size(), kDebugMessageLimit);
    // The long text is still at index 1, so it was the newest message that was dropped and not the
    // oldest. Its 600 characters were cut to kDebugMessageChars.
    EXPECT_EQ(peek[1].text.size(), kDebugMessageChars);

    // Taking the messages above emptied the queue, so the status reply carries this one alone.
    Debug_AddMessage(eDebugMessage_Game, "Save game");
    ReplyReader r = Read(eDebugCommand_Status, Word(7) + Word(0));
    r.U32();
    EXPECT_EQ(r.U32(), 7u);
    const std::uint32_t samples = r.U32();
    // The samples vary in number, so as many words as announced are read to reach the fields after
    // them.
    for (std::uint32_t i = 0; i < samples; ++i) r.U32();
    r.S32();
    r.U32();
    r.U64();
    EXPECT_EQ(r.U16(), 1u);
    EXPECT_EQ(r.U16(), eDebugMessage_Game);
    EXPECT_EQ(r.String(), "Save game");
    EXPECT_EQ(r.String(), "");
    EXPECT_TRUE(Debug_TakeMessages().empty());
    Debug_SetMessagesEnabled(false);
    // With messages disabled, an added message is discarded and not held back for later.
    Debug_AddMessage(eDebugMessage_Game, "Load game");
    EXPECT_TRUE(Debug_TakeMessages().empty());
}

TEST_F(DebugRepliesTest, CapturedOutputDropsWholeLinesThatDoNotFit) {
    // Output is collected globally, so whatever was captured earlier is taken out first; otherwise
    // the exact comparison below would fail.
    Debug_TakeOutput();
    const std::string line(20000, 'a');
    Debug_AppendOutput(line.c_str());
    Debug_AppendOutput(line.c_str());  // past 32,766: dropped whole
    Debug_AppendOutput("short\n");
    EXPECT_EQ(Debug_OutputCapacity(), kDebugOutputBytes);
    // The second line would bring the total to 40,000 bytes. Dropping it leaves 20,000 in use, so
    // the 6 bytes of the short line still fit.
    EXPECT_EQ(Debug_TakeOutput(), line + "short\n");
    EXPECT_EQ(Debug_TakeOutput(), "");
}

TEST_F(DebugRepliesTest, PixelsOfMissingTexturesAndSurfacesAnswerMinusOne) {
    // Each entry is an id and a word that is 1 for a texture and 0 for a surface. A missing one is
    // answered by a single -1, with no size or pixels.
    ReplyReader r = Read(eDebugCommand_Pixels, Word(3) + Word(12345) + Word(1) + Word(777) + Word(0) + Word(-1) + Word(0));
    EXPECT_EQ(r.U32(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.S32(), -1);
    EXPECT_EQ(r.Left(), 0u);
    // A count far past the entries present.
    ReplyReader huge = Read(eDebugCommand_Pixels, Word(0x7FFFFFFF) + Word(1) + Word(1));
    EXPECT_EQ(huge.U32(), 1u);
}

// The recording back end hands back what the test put behind each texture: a texture answers
// with id and -1, a surface with its target's id and its own; one the device cannot read gives -1.
TEST_F(DebugRepliesTest, PixelsOfTexturesAndSurfacesAsTheBackEndReadsThem) {
    const std::uint8_t raw[16] = {};
    const int texture = Texture_CreateFromImageData(2, 2, raw, sizeof raw);
    const int surface = Surface_Create(3, 2);
    const int unread = Surface_Create(1, 1);
    ASSERT_GE(texture, 0);
    ASSERT_GE(surface, 0);
    ASSERT_GE(unread, 0);
    // Bytes count up from the seed, 4 for each pixel, and are filed under the texture's record.
    // Seeds 1 and 100 give the page and the surface different contents, so a mix-up of the two
    // would show.
    auto fill = [](STexture* t, std::uint8_t seed) {
        std::vector<std::uint8_t> bytes(std::size_t(t->width) * std::size_t(t->height) * 4);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
        g_Recording.readback[t] = bytes;
        return bytes;
    };
    STexture* page = Texture_GetBackend(texture);
    STexture* target = Texture_GetBackend(Surface_GetTexture(surface));
    ASSERT_TRUE(page && target);
    const std::vector<std::uint8_t> pagePixels = fill(page, 1), targetPixels = fill(target, 100);

    ReplyReader r = Read(eDebugCommand_Pixels, Word(3) + Word(texture) + Word(1) + Word(surface) + Word(0) +
                                                   Word(unread) + Word(0));
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.S32(), texture);
    EXPECT_EQ(r.S32(), -1);
    // The size is compared with the texture's own record, which is also what fill used to size the
    // pixels.
    EXPECT_EQ(r.S32(), page->width);
    EXPECT_EQ(r.S32(), page->height);
    EXPECT_EQ(r.U32(), pagePixels.size());
    EXPECT_EQ(r.Bytes(pagePixels.size()), std::string(pagePixels.begin(), pagePixels.end()));
    EXPECT_EQ(r.S32(), Surface_GetTexture(surface));
    EXPECT_EQ(r.S32(), surface);
    EXPECT_EQ(r.S32(), 3);
    EXPECT_EQ(r.S32(), 2);
    // 3 * 2 pixels of 4 bytes make 24.
    EXPECT_EQ(r.U32(), 24u);
    EXPECT_EQ(r.Bytes(24), std::string(targetPixels.begin(), targetPixels.end()));
    // Nothing was put behind this surface, so it is answered like a missing one although it
    // exists.
    EXPECT_EQ(r.S32(), -1);
    EXPECT_EQ(r.Left(), 0u);
    EXPECT_NE(g_Recording.Text().find("ReadPixels 0 0 3 2"), std::string::npos) << g_Recording.Text();

    Surface_Free(surface, true);
    Surface_Free(unread, true);
    Texture_Free(texture);
    // Freeing the surface also removes its pixels from the recording. The pointer serves only as a
    // key here and is not followed.
    EXPECT_TRUE(g_Recording.readback.count(target) == 0);
}

}  // namespace
