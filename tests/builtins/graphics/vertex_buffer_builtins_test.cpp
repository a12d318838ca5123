// The vertex-buffer builtins through assembled programs over the recording back end: the writers
// in both modes, the table, submission and freezing, and the conversions from and to binary
// buffers.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "../../graphics/draw_test_util.h"
#include "vertex_test_util.h"
#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/console.h"

namespace {

using libtest::Call;
using libtest::Num;
using namespace vertextest;

// What the second console prints while one lives.
class SecondConsole {
public:
    // The path carries the process id, so parallel runs do not share a file. An old file is
    // removed before the console is pointed at the new one, or its lines would be counted too.
    SecondConsole() : m_path(std::filesystem::temp_directory_path() / ("vertex-second-" + std::to_string(::getpid()))) {
        std::filesystem::remove(m_path);
        Console_SetOutputFile(m_path.c_str());
    }
    ~SecondConsole() {
        // Ends the redirection before the file is deleted, so the console no longer writes to a
        // path that is going away.
        Console_SetOutputFile(nullptr);
        std::filesystem::remove(m_path);
    }
    std::string Text() const {
        // Reads the whole file on each call, so counts taken from it add up from the moment the
        // object was made, not from the previous call.
        std::ifstream in(m_path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::filesystem::path m_path;
};

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Goes on one character after each hit, so overlapping matches count as well: "aa" is found
    // twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

template <typename T>
T At(const Buffer_Vertex* b, std::size_t offset) {
    T value;
    // Copies the bytes, since an offset in vertex data need not be aligned for T. Nothing checks
    // the offset: the caller must keep offset + sizeof(T) within the buffer's block.
    std::memcpy(&value, b->data + offset, sizeof value);
    return value;
}

class VertexBuffers : public VertexBuiltinTest {
protected:
    void SetUp() override {
        VertexBuiltinTest::SetUp();
        // Formats are built anew for each test and known only by the ids returned here, so tests
        // compare with pct and wide and not with fixed numbers.
        pct = Format({"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_texcoord"});
        wide = Format({"vertex_format_add_position_3d", "vertex_format_add_colour", "vertex_format_add_texcoord"});
    }
    int NewBuffer() { return int(NumberOf(Call("vertex_create_buffer"))); }
    // A format of custom elements, each {type, usage}: its id.
    int Custom(const std::vector<std::pair<int, int>>& elements) {
        Eval(Call("vertex_format_begin"));
        // Elements are laid out in the order given, each right after the one before. An empty list
        // is allowed and makes a format with no elements.
        for (const auto& [type, usage] : elements) Eval(Call("vertex_format_add_custom", {Num(type), Num(usage)}));
        return int(NumberOf(Call("vertex_format_end")));
    }
    void Begin(int buffer, int format) { Eval(Call("vertex_begin", {Num(buffer), Num(format)})); }
    void End(int buffer) { Eval(Call("vertex_end", {Num(buffer)})); }
    // Count vertices of the format written straight into the buffer between begin and end, the
    // i-th vertex's bytes all i & 0xFF.
    int Filled(int format, int count) {
        const int buffer = NewBuffer();
        Begin(buffer, format);
        // Fills the block directly to make large buffers without running a program for each
        // vertex. It must keep the state the writers would leave: room reserved, writePos at the
        // end of the data and vertexCount in step with it.
        Buffer_Vertex* b = VertexBuffer_Get(buffer);
        const std::uint32_t stride = VertexFormat_Find(format)->stride;
        // Room may replace the block to make it larger, so b->data is read only after this call.
        EXPECT_TRUE(VertexBuffer_Room(*b, stride, stride * std::uint32_t(count)));
        // The byte pattern lets a test recognise a vertex after copying: vertex 16383 is all 0xFF
        // and vertex 16384 all 0 again.
        for (int i = 0; i < count; ++i) std::memset(b->data + std::size_t(i) * stride, i & 0xFF, stride);
        b->writePos = stride * std::uint32_t(count);
        b->vertexCount = count;
        End(buffer);
        return buffer;
    }
    // The reservations the log shows, as "type kind count" per line.
    std::string Reservations() const {
        std::string out;
        for (const std::string& line : g_Recording.calls) {
            // Drops the 11 characters of "AllocVerts " and keeps the numbers. Other recorded calls
            // are skipped, so an empty result means that no vertex space was reserved.
            if (line.rfind("AllocVerts ", 0) == 0) out += line.substr(11) + "\n";
        }
        return out;
    }

    // Position takes bytes 0 to 7, colour 8 to 11 and texcoord 12 to 19. In wide the third
    // coordinate moves the last two to 12 and 16.
    int pct = -1;   // position, colour, texcoord: stride 20
    int wide = -1;  // position_3d, colour, texcoord: stride 24
};

TEST_F(VertexBuffers, CheckedWritersPlaceElementsAtTheirOffsets) {
    const int buffer = NewBuffer();
    Begin(buffer, pct);
    // Made after Begin, so the file holds only what the writers print.
    SecondConsole console;
    // Written before the position, so one lower element is missing and one warning is printed. The
    // value is still stored at its own offset and the call returns 0.
    EXPECT_EQ(NumberOf(Call("vertex_colour", {Num(buffer), Num(0x102030), Num(1)})), 0);
    Eval(Call("vertex_texcoord", {Num(buffer), Num(0.25), Num(0.75)}));
    // Two of three elements are written: a vertex counts only once its last missing element
    // arrives, in whatever order they come.
    EXPECT_EQ(NumberOf(Call("vertex_get_number", {Num(buffer)})), 0);
    Eval(Call("vertex_position", {Num(buffer), Num(3), Num(4)}));
    const std::string warnings = console.Text();
    EXPECT_EQ(Count(warnings, "warning - vertex_colour - vertex buffer is being filled out of order, should be filled "
                              "in same order as format declaration\n"),
              1u);
    EXPECT_EQ(Count(warnings, "warning - vertex_texcoord - vertex buffer is being filled out of order"), 1u);
    EXPECT_EQ(Count(warnings, "warning - "), 2u);

    const Buffer_Vertex* b = VertexBuffer_Get(buffer);
    EXPECT_EQ(NumberOf(Call("vertex_get_number", {Num(buffer)})), 1);
    EXPECT_EQ(b->writePos, 20u);
    EXPECT_EQ(At<float>(b, 0), 3.0f);
    EXPECT_EQ(At<float>(b, 4), 4.0f);
    // Alpha 1 becomes 0xFF in the top byte, above the unchanged 24 bits of colour.
    EXPECT_EQ(At<std::uint32_t>(b, 8), 0xFF102030u);
    EXPECT_EQ(At<float>(b, 12), 0.25f);
    EXPECT_EQ(At<float>(b, 16), 0.75f);

    // The next vertex: colour twice is refused, and vertex_float2 takes the first unwritten float2.
    Eval(Call("vertex_argb", {Num(buffer), Num(0x80FFFFFF)}));
    // The other spelling reaches the same element as vertex_argb, which has filled it for this
    // vertex. The error leaves the buffer usable, so the vertex is completed below.
    EXPECT_EQ(ErrorOf(Call("vertex_color", {Num(buffer), Num(0), Num(1)})),
              "VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
    // Position is the first float2 not yet written, at 20 + 0; the next call finds it taken and
    // goes to texcoord, at 20 + 12.
    Eval(Call("vertex_float2", {Num(buffer), Num(7), Num(8)}));
    Eval(Call("vertex_float2", {Num(buffer), Num(0.5), Num(0.5)}));
    EXPECT_EQ(At<float>(b, 20), 7.0f);
    EXPECT_EQ(At<std::uint32_t>(b, 28), 0x80FFFFFFu);
    EXPECT_EQ(At<float>(b, 32), 0.5f);
    EXPECT_EQ(b->vertexCount, 2);
    // Colour first again: one more line, naming the writer.
    EXPECT_EQ(Count(console.Text(), "warning - vertex_argb - "), 1u);
    EXPECT_EQ(Count(console.Text(), "warning - "), 3u);
}

TEST_F(VertexBuffers, ColourAlphaAndTheOtherWriters) {
    const int buffer = NewBuffer();
    Begin(buffer, pct);
    // Alpha is scaled by 255, truncated and clamped: 0.5 gives 127.5 and so 127, while 1.5 and
    // -0.2 end at 255 and 0.
    const struct {
        double alpha;
        std::uint32_t byte;
    } alphas[] = {{1.5, 255}, {-0.2, 0}, {0.5, 127}, {1, 255}};
    for (const auto& a : alphas) {
        Eval(Call("vertex_position", {Num(buffer), Num(0), Num(0)}));
        Eval(Call("vertex_colour", {Num(buffer), Num(0x123456), Num(a.alpha)}));
        Eval(Call("vertex_texcoord", {Num(buffer), Num(0), Num(0)}));
        // A finished vertex leaves writePos at the start of the next, and the colour lies 12 bytes
        // before that: for the first vertex 20 - 12 = 8.
        const std::uint32_t word = At<std::uint32_t>(VertexBuffer_Get(buffer), VertexBuffer_Get(buffer)->writePos - 12);
        EXPECT_EQ(word, (a.byte << 24) | 0x123456u) << a.alpha;
    }
    End(buffer);

    // Every element type in one custom format, written by the writers of any usage.
    Eval(Call("vertex_format_begin"));
    // Walks the type values in order, which gives the offsets checked below: float1 at 0, float2
    // at 4, float3 at 12, float4 at 24, colour at 40 and ubyte4 at 44. Only the colour gets the
    // colour usage, and none gets the normal usage.
    for (int type = eVertexType_Float1; type <= eVertexType_UByte4; ++type) {
        const int usage = type == eVertexType_Colour ? eVertexUsage_Colour : eVertexUsage_Tangent;
        Eval(Call("vertex_format_add_custom", {Num(type), Num(usage)}));
    }
    const int all = int(NumberOf(Call("vertex_format_end")));
    Begin(buffer, all);
    // Each argument keeps its low byte, so 258 is stored as 2, and the first argument becomes the
    // lowest byte of the word 0x04030201.
    Eval(Call("vertex_ubyte4", {Num(buffer), Num(1), Num(258), Num(3), Num(4)}));
    Eval(Call("vertex_float4", {Num(buffer), Num(1), Num(2), Num(3), Num(4)}));
    Eval(Call("vertex_float3", {Num(buffer), Num(5), Num(6), Num(7)}));
    Eval(Call("vertex_float1", {Num(buffer), Num(9)}));
    Eval(Call("vertex_float2", {Num(buffer), Num(10), Num(11)}));
    // vertex_normal looks for the normal usage and not merely for three floats, so the tangent
    // float3 does not serve. The failed call marks nothing, and the colour below still completes
    // the vertex.
    EXPECT_EQ(ErrorOf(Call("vertex_normal", {Num(buffer), Num(0), Num(0), Num(1)})),
              "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    Eval(Call("vertex_argb", {Num(buffer), Num(0xAABBCCDD)}));
    const Buffer_Vertex* b = VertexBuffer_Get(buffer);
    EXPECT_EQ(b->vertexCount, 1);
    EXPECT_EQ(At<float>(b, 0), 9.0f);
    EXPECT_EQ(At<float>(b, 8), 11.0f);
    EXPECT_EQ(At<float>(b, 20), 7.0f);
    EXPECT_EQ(At<float>(b, 36), 4.0f);
    EXPECT_EQ(At<std::uint32_t>(b, 40), 0xAABBCCDDu);
    EXPECT_EQ(At<std::uint32_t>(b, 44), 0x04030201u);
}

TEST_F(VertexBuffers, WriterAndBuilderMessages) {
    const int buffer = NewBuffer();
    EXPECT_EQ(ErrorOf(Call("vertex_position", {Num(buffer), Num(0)})), "VERTEX BUILDER: Illegal argument count");
    EXPECT_EQ(ErrorOf(Call("vertex_position", {Num(99), Num(0), Num(0)})),
              "VERTEX BUILDER: Illegal vertex buffer specified.");
    EXPECT_EQ(ErrorOf(Call("vertex_position", {Num(buffer), Num(0), Num(0)})),
              "VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    EXPECT_EQ(ErrorOf(Call("vertex_begin", {Num(99), Num(pct)})), "Illegal vertex buffer specified");
    EXPECT_EQ(ErrorOf(Call("vertex_begin", {Num(buffer), Num(77)})), "Illegal vertex format specified");
    EXPECT_EQ(ErrorOf(Call("vertex_end", {Num(99)})), "Illegal vertex buffer specified.");
    Begin(buffer, pct);
    Eval(Call("vertex_position", {Num(buffer), Num(1), Num(2)}));
    // Only the position is written, so the vertex is incomplete. The refusal leaves the buffer in
    // the building state, which the submit and freeze errors below depend on.
    EXPECT_EQ(ErrorOf(Call("vertex_end", {Num(buffer)})), "Must finish writing vertex before end.");
    EXPECT_EQ(ErrorOf(Call("vertex_submit", {Num(buffer), Num(4), Num(-1)})),
              "vertex_submit: Must finish with vertex_end() before submitting.");
    EXPECT_EQ(ErrorOf(Call("vertex_freeze", {Num(buffer)})), "vertex_freeze: must end the vertex builder first");
    // A refused argument writes nothing.
    EXPECT_NE(ErrorOf(Call("vertex_colour", {Num(buffer), libtest::Str("red"), Num(1)})), "");
    // Bit 0 stands for the position, the first element. The colour's bit is still clear, so the
    // bad string was refused before anything was marked as written.
    EXPECT_EQ(VertexBuffer_Get(buffer)->writtenMask, 1u);
    // Deleted while the buffer is being filled: the checked writer looks the format up again and
    // reports that it is gone.
    Eval(Call("vertex_format_delete", {Num(pct)}));
    EXPECT_EQ(ErrorOf(Call("vertex_colour", {Num(buffer), Num(0), Num(1)})), "VERTEX BUILDER: vertex format invalid\n\n");

    const struct {
        std::string call, message;
    } table[] = {
        {Call("vertex_create_buffer", {Num(1)}), "vertex_create_buffer: Illegal argument count"},
        {Call("vertex_delete_buffer"), "vertex_delete_buffer: Illegal argument count"},
        {Call("vertex_delete_buffer", {Num(50)}), "vertex_delete_buffer: Invalid vertex buffer specified"},
        {Call("vertex_get_number", {Num(50)}), "vertex_get_number: specified vertex buffer doesn't exists"},
        {Call("vertex_get_number"), "vertex_get_number: Illegal argument count"},
        {Call("vertex_get_buffer_size", {Num(-1)}), "Vertex Buffer index is out of range"},
        {Call("vertex_submit", {Num(buffer), Num(4)}), "vertex_submit: Illegal argument count"},
        {Call("vertex_submit", {Num(50), Num(4), Num(-1)}), "vertex_submit: Illegal vertex buffer specified."},
        {Call("vertex_freeze"), "vertex_freeze: Illegal argument count"},
        {Call("vertex_freeze", {Num(50)}), "vertex_freeze: Illegal vertex buffer specified."},
    };
    // Streams the call text, as all rows share this line and a failure would not show otherwise
    // which one it was.
    for (const auto& c : table) EXPECT_EQ(ErrorOf(c.call), c.message) << c.call;
}

TEST_F(VertexBuffers, TableSlotsAndCapacities) {
    // Handles count up from 0, and the 33rd buffer shows the table grown to 64 slots. The next
    // lines show that a deleted slot is handed out again before a new one.
    for (int i = 0; i < 33; ++i) EXPECT_EQ(NewBuffer(), i);
    EXPECT_EQ(g_VertexBuffers.slots.size(), 64u);
    Eval(Call("vertex_delete_buffer", {Num(3)}));
    EXPECT_EQ(NewBuffer(), 3);
    EXPECT_EQ(NumberOf(Call("vertex_get_buffer_size", {Num(3)})), 32768);
    // A size of 0 is raised to the minimum of 256 bytes; vertex_create_buffer itself starts with
    // 32768.
    const int small = int(NumberOf(Call("vertex_create_buffer_ext", {Num(0)})));
    EXPECT_EQ(small, 33);
    EXPECT_EQ(NumberOf(Call("vertex_get_buffer_size", {Num(small)})), 256);

    // Growth: capacity + capacity / 2 + stride, at the start of a vertex.
    Begin(small, wide);
    // Ten vertices of 24 bytes end at 240. The eleventh would end at 264, past 256, so the block
    // grows before its first element is stored, to 256 + 128 + 24 = 408.
    for (int i = 0; i < 11; ++i) {
        Eval(Call("vertex_position_3d", {Num(small), Num(i), Num(0), Num(0)}));
        Eval(Call("vertex_colour", {Num(small), Num(0), Num(1)}));
        Eval(Call("vertex_texcoord", {Num(small), Num(0), Num(0)}));
    }
    EXPECT_EQ(NumberOf(Call("vertex_get_buffer_size", {Num(small)})), 256 + 128 + 24);
    // The eleventh vertex starts at 10 * 24 = 240 and its x is 10, so writing went on at the same
    // position in the larger block.
    EXPECT_EQ(At<float>(VertexBuffer_Get(small), 240), 10.0f);
}

TEST_F(VertexBuffers, SubmitInOneReservationOrInListChunks) {
    const int few = Filled(wide, 4);
    g_Recording.Clear();
    // vertex_submit gives -1 on this path too, so its result does not tell a drawn buffer from a
    // refused one; the test looks at the recording instead.
    EXPECT_EQ(NumberOf(Call("vertex_submit", {Num(few), Num(kPrimTriangleList), Num(-1)})), -1);
    // A count that is no multiple of 3 sends every vertex.
    EXPECT_EQ(Reservations(), "4 " + std::to_string(wide) + " 4\n");
    std::vector<SRecordedDraw> draws = drawtest::TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    // Four vertices of 24 bytes: 96 bytes, unchanged and in order.
    EXPECT_EQ(draws[0].bytes, std::vector<std::uint8_t>(VertexBuffer_Get(few)->data, VertexBuffer_Get(few)->data + 96));

    const int many = Filled(wide, 20000);
    g_Recording.Clear();
    Eval(Call("vertex_submit", {Num(many), Num(kPrimTriangleList), Num(-1)}));
    const std::string k = std::to_string(wide);
    // One reservation takes at most 16383 vertices here, which is 3 * 5461, so a cut never falls
    // inside a triangle. The other 20000 - 16383 = 3617 follow in the second.
    EXPECT_EQ(Reservations(), "4 " + k + " 16383\n4 " + k + " 3617\n");
    draws = drawtest::TakeDraws();  // the recording batch joins the chunks again
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(draws[0].count, 20000);
    // First byte of the second chunk. It must carry vertex 16383's pattern, 0xFF, which shows that
    // no vertex was lost or sent twice at the cut.
    EXPECT_EQ(draws[0].bytes[16383 * 24], 16383 & 0xFF);

    g_Recording.Clear();
    testing::internal::CaptureStdout();
    // The vertices of a strip depend on those before them, so it is not cut into chunks as the
    // list is. One that is too large is dropped with a line on stdout, and nothing is reserved.
    Eval(Call("vertex_submit", {Num(many), Num(kPrimTriangleStrip), Num(-1)}));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("vertex_submit()::size exceeds maximum allowable size\n"),
              std::string::npos);
    EXPECT_EQ(Reservations(), "");

    // Formats the built-in shaders cannot draw, and formats that are gone.
    const int bare = Format({"vertex_format_add_position", "vertex_format_add_texcoord"});
    // Position and texcoord without a colour: the fixed shaders refuse the format at submission,
    // although filling and ending the buffer worked.
    const int unsupported = Filled(bare, 3);
    EXPECT_EQ(ErrorOf(Call("vertex_submit", {Num(unsupported), Num(kPrimTriangleList), Num(-1)})),
              "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need "
              "position and colour)");
    // The buffer keeps only the id of its format, so the same submission now fails with a
    // different message.
    Eval(Call("vertex_format_delete", {Num(bare)}));
    EXPECT_EQ(ErrorOf(Call("vertex_submit", {Num(unsupported), Num(kPrimTriangleList), Num(-1)})),
              "vertex_submit: vertex format invalid");
    EXPECT_EQ(ErrorOf(Call("vertex_submit", {Num(few), Num(7), Num(-1)})), "vertex_submit: Primitive type error.");
}

TEST_F(VertexBuffers, SubmitWhileRefilledInAFormatOfSmallerStride) {
    // Ten vertices of stride 24 in a buffer of 256 bytes; refilled with 21 of stride 12, it still
    // names the old format, and only the whole old vertices the block holds are copied.
    const int buffer = int(NumberOf(Call("vertex_create_buffer_ext", {Num(0)})));
    Begin(buffer, wide);
    // Ten vertices of 24 bytes take 240 of the 256, so the block has not grown when the second
    // fill starts.
    for (int i = 0; i < 10; ++i) {
        Eval(Call("vertex_position_3d", {Num(buffer), Num(i), Num(0), Num(0)}));
        Eval(Call("vertex_colour", {Num(buffer), Num(0), Num(1)}));
        Eval(Call("vertex_texcoord", {Num(buffer), Num(0), Num(0)}));
    }
    End(buffer);
    const int narrow = Format({"vertex_format_add_position", "vertex_format_add_colour"});
    // vertex_begin starts the new fill, but the format of the contents changes only at vertex_end.
    // As the buffer has been ended once, vertex_submit accepts it even now, with wide as its
    // format.
    Begin(buffer, narrow);
    Buffer_Vertex* b = VertexBuffer_Get(buffer);
    // 21 * 12 = 252 bytes fit in the block, but read with the old stride the same count would need
    // 21 * 24 = 504.
    b->vertexCount = 21;  // as 21 written vertices of 12 bytes leave it
    b->writePos = 252;
    g_Recording.Clear();
    Eval(Call("vertex_submit", {Num(buffer), Num(kPrimPointList), Num(-1)}));
    // 256 / 24 gives 10 whole vertices, so the count is cut to 10 and the copy ends at byte 240,
    // inside the block.
    EXPECT_EQ(Reservations(), "1 " + std::to_string(wide) + " 10\n");
}

TEST_F(VertexBuffers, FrozenBuffersDrawFromTheirDeviceCopy) {
    const int buffer = Filled(wide, 6);
    // Copied before freezing, so the comparison below does not rely on what the buffer's own
    // memory holds afterwards.
    const std::vector<std::uint8_t> bytes(VertexBuffer_Get(buffer)->data, VertexBuffer_Get(buffer)->data + 144);
    g_Recording.Clear();
    EXPECT_EQ(NumberOf(Call("vertex_freeze", {Num(buffer)})), 0);
    // Freezing makes the device buffer first and then uploads once, all 6 * 24 = 144 bytes.
    EXPECT_EQ(g_Recording.Text(), "CreateVertexBuffer " + std::to_string(wide) + " 6 0\nUploadVertexBuffer 144\n");
    EXPECT_EQ(NumberOf(Call("vertex_get_number", {Num(buffer)})), 6);
    EXPECT_EQ(NumberOf(Call("vertex_get_buffer_size", {Num(buffer)})), 32768);

    // Empties only the list of calls. The recorded device buffers stay, and they are what the
    // frozen draw and the check after the release refer to.
    g_Recording.calls.clear();
    Eval(Call("vertex_submit", {Num(buffer), Num(kPrimTriangleList), Num(-1)}));
    EXPECT_EQ(Reservations(), "");
    ASSERT_EQ(g_Recording.draws.size(), 1u);
    // The draw reads the device copy, so there is no AllocVerts line, and the recorded bytes are
    // those taken before the freeze.
    EXPECT_TRUE(g_Recording.draws[0].frozen);
    EXPECT_EQ(g_Recording.draws[0].count, 6);
    EXPECT_EQ(g_Recording.draws[0].bytes, bytes);

    // A frozen buffer can no longer be begun, ended, written, frozen again or turned into a binary
    // buffer, and a fan is refused as a primitive type. Most of the messages are those for a
    // buffer that does not exist.
    const struct {
        std::string call, message;
    } refused[] = {
        {Call("vertex_submit", {Num(buffer), Num(kPrimTriangleFan), Num(-1)}), "vertex_submit: Primitive type error."},
        {Call("vertex_freeze", {Num(buffer)}), "vertex_freeze: Illegal vertex buffer specified."},
        {Call("vertex_begin", {Num(buffer), Num(wide)}), "Illegal vertex buffer specified"},
        {Call("vertex_end", {Num(buffer)}), "Illegal vertex buffer specified."},
        {Call("vertex_float1", {Num(buffer), Num(1)}), "VERTEX BUILDER: Illegal vertex buffer specified."},
        {Call("buffer_create_from_vertex_buffer", {Num(buffer), Num(buffer_grow), Num(1)}),
         "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer."},
    };
    for (const auto& c : refused) EXPECT_EQ(ErrorOf(c.call), c.message) << c.call;

    // Shutdown releases the device copy; deleting the buffer afterwards is fine.
    VertexBuffer_ReleaseDeviceBuffers();
    // Only the device copy is gone here. The slot still exists, and deleting it must not release
    // the copy a second time.
    EXPECT_TRUE(g_Recording.vertexBuffers.empty());
    Eval(Call("vertex_delete_buffer", {Num(buffer)}));
    EXPECT_EQ(VertexBuffer_Get(buffer), nullptr);
}

TEST_F(VertexBuffers, FromBinaryBuffersAndBack) {
    const int binary = BufferManager_Create(64, buffer_fixed, 1);
    IBuffer* source = BufferManager_Get(binary);
    for (int i = 0; i < 64; ++i) source->Data()[i] = std::uint8_t(i);
    // Only the used 50 of the 64 bytes are taken over. With a stride of 24 that makes 2 whole
    // vertices and 2 bytes more.
    source->RaiseUsedSize(50);
    const int whole = int(NumberOf(Call("vertex_create_buffer_from_buffer", {Num(binary), Num(wide)})));
    const Buffer_Vertex* b = VertexBuffer_Get(whole);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(NumberOf(Call("vertex_get_number", {Num(whole)})), 2);
    // The write position keeps the 2 odd bytes, although they form no vertex and are not counted.
    EXPECT_EQ(b->writePos, 50u);
    // The block has the minimum of 256 bytes here, larger than its contents.
    EXPECT_EQ(b->capacity, 256u);
    EXPECT_EQ(b->data[49], 49);

    // The buffer builtins read the whole vertices back.
    const int back = int(NumberOf(Call("buffer_create_from_vertex_buffer", {Num(whole), Num(buffer_grow), Num(1)})));
    IBuffer* copy = BufferManager_Get(back);
    ASSERT_NE(copy, nullptr);
    // Going back, only whole vertices are copied: 2 * 24 = 48 bytes, without the 2 odd ones.
    ASSERT_EQ(copy->Size(), 48);
    EXPECT_EQ(std::memcmp(copy->Data(), source->Data(), 48), 0);

    // The ranged form reads round the end of a wrap buffer.
    const int ring = BufferManager_Create(48, buffer_wrap, 1);
    // Byte i holds 100 + i, so a copied value tells where in the ring it was read.
    for (int i = 0; i < 48; ++i) BufferManager_Get(ring)->Data()[i] = std::uint8_t(100 + i);
    // Starts at byte 36 and needs 2 * 24 = 48 bytes. The first 12 are 136 to 147, then reading
    // goes on at the ring's start with 100 and ends at byte 35, which holds 135.
    const int wrapped =
        int(NumberOf(Call("vertex_create_buffer_from_buffer_ext", {Num(ring), Num(wide), Num(36), Num(2)})));
    b = VertexBuffer_Get(wrapped);
    ASSERT_NE(b, nullptr);
    // The ranged form makes the block exactly as large as the vertices asked for, unlike the 256
    // bytes of the plain form above.
    EXPECT_EQ(b->capacity, 48u);
    EXPECT_EQ(b->vertexCount, 2);
    EXPECT_EQ(b->data[0], 136);
    EXPECT_EQ(b->data[12], 100);
    EXPECT_EQ(b->data[47], 135);
    // The contents already have a format, which vertex_submit needs, without a vertex_begin and
    // vertex_end.
    EXPECT_EQ(b->contentsFormatId, wide);

    // A format without elements is refused as if it did not exist: its vertices have no bytes, so
    // no count could be worked out from a size.
    const int empty = Format({});
    const std::string ext = "vertex_create_buffer_from_buffer_ext: ";
    const struct {
        std::string call, message;
    } refused[] = {
        {Call("vertex_create_buffer_from_buffer", {Num(binary)}), "vertex_create_buffer_from_buffer: Illegal argument count"},
        {Call("vertex_create_buffer_from_buffer", {Num(99), Num(wide)}),
         "vertex_create_buffer_from_buffer: specified buffer doesn't exists"},
        {Call("vertex_create_buffer_from_buffer", {Num(binary), Num(empty)}),
         "vertex_create_buffer_from_buffer: specified vertex format doesn't exist"},
        {Call("vertex_create_buffer_from_buffer_ext", {Num(binary), Num(wide), Num(0)}), ext + "Illegal argument count"},
        {Call("vertex_create_buffer_from_buffer_ext", {Num(99), Num(wide), Num(0), Num(1)}),
         ext + "specified buffer doesn't exists"},
        {Call("vertex_create_buffer_from_buffer_ext", {Num(binary), Num(5), Num(0), Num(1)}),
         ext + "specified vertex format doesn't exist"},
        // Negative counts and sizes no buffer can have.
        {Call("vertex_create_buffer_from_buffer_ext", {Num(binary), Num(wide), Num(0), Num(-1)}),
         ext + "could not create vertex buffer"},
        {Call("vertex_create_buffer_from_buffer_ext", {Num(binary), Num(wide), Num(0), Num(200000000)}),
         ext + "could not create vertex buffer"},
    };
    // The last row asks for 200000000 * 24 = 4800000000 bytes, which is more than 32 bits can
    // hold; the size must be refused and not wrap to a small block.
    for (const auto& c : refused) EXPECT_EQ(ErrorOf(c.call), c.message) << c.call;
}

class ReleaseModeWriters : public VertexBuffers {
protected:
    void SetUp() override {
        VertexBuffers::SetUp();
        // Comes after the base SetUp, so this choice is the one the test body runs with. False
        // selects the writers that skip the checks on order, repeats and element type.
        VertexBuilder_SelectWriters(false);
    }
};

TEST_F(ReleaseModeWriters, AppendInCallOrderAndNeverReport) {
    const int buffer = NewBuffer();
    Begin(buffer, pct);
    // Nothing is placed by format offset in this mode: texcoord goes to byte 0, colour to 8,
    // position to 12, and the second position to 20.
    Eval(Call("vertex_texcoord", {Num(buffer), Num(0.5), Num(0.25)}));
    Eval(Call("vertex_colour", {Num(buffer), Num(0xFF), Num(1)}));
    Eval(Call("vertex_position", {Num(buffer), Num(1), Num(2)}));
    Eval(Call("vertex_position", {Num(buffer), Num(3), Num(4)}));
    const Buffer_Vertex* b = VertexBuffer_Get(buffer);
    // Three writes make one vertex, as pct has three elements. The fourth has begun a second one,
    // which is not counted, though its 8 bytes are in writePos: 20 + 8 = 28.
    EXPECT_EQ(b->vertexCount, 1);
    EXPECT_EQ(b->writePos, 28u);
    EXPECT_EQ(At<float>(b, 0), 0.5f);
    EXPECT_EQ(At<std::uint32_t>(b, 8), 0xFF0000FFu);
    EXPECT_EQ(At<float>(b, 20), 3.0f);
    End(buffer);  // a partial vertex is not reported
    // vertex_end records the format even with the partial vertex, so the buffer can be frozen
    // below.
    EXPECT_EQ(b->contentsFormatId, pct);

    // Calls that name nothing writable do nothing and say nothing.
    const int other = NewBuffer();
    // Eval and not ErrorOf, because none of these calls may raise an error. The checks after the
    // loop show that they changed and drew nothing either.
    const std::vector<std::string> ignored = {
        Call("vertex_position", {Num(buffer), Num(1), Num(2)}),  // not building
        Call("vertex_position", {Num(99), Num(1), Num(2)}),
        Call("vertex_position", {Num(-5), Num(1), Num(2)}),
        Call("vertex_position", {Num(other)}),  // too few arguments
        Call("vertex_submit", {Num(99), Num(4), Num(-1)}),
        Call("vertex_submit", {Num(other), Num(4), Num(-1)}),  // never ended
        Call("vertex_submit", {Num(buffer), Num(9), Num(-1)}),
        Call("vertex_freeze", {Num(99)}),
        Call("vertex_freeze", {Num(other)}),
    };
    for (const std::string& call : ignored) Eval(call);
    EXPECT_EQ(VertexBuffer_Get(buffer)->writePos, 28u);
    EXPECT_FALSE(VertexBuffer_Get(other)->frozen);
    EXPECT_EQ(Reservations(), "");

    // A frozen buffer is never written, nor drawn as a fan.
    EXPECT_EQ(NumberOf(Call("vertex_freeze", {Num(buffer)})), 0);
    Eval(Call("vertex_position", {Num(buffer), Num(1), Num(2)}));
    Eval(Call("vertex_submit", {Num(buffer), Num(kPrimTriangleFan), Num(-1)}));
    EXPECT_EQ(Reservations(), "");
    EXPECT_EQ(VertexBuffer_Get(buffer)->writePos, 28u);
    // A deleted format leaves the builder with what it knew: writes stay inside the buffer.
    Begin(other, pct);
    Eval(Call("vertex_format_delete", {Num(pct)}));
    Eval(Call("vertex_position", {Num(other), Num(1), Num(2)}));
    // Only the 8 bytes of the position were added: the writer works from what vertex_begin stored
    // and does not need the deleted format.
    EXPECT_EQ(VertexBuffer_Get(other)->writePos, 8u);
}

// Vertices are counted by element writes, not by bytes. Seven float1 writes in pct, which has
// three elements, make 7 / 3 = 2 vertices, while their 28 bytes would hold only one of 20.
TEST_F(ReleaseModeWriters, EveryWholeVertexIsCountedFromEachBegin) {
    const struct {
        int format;
        int writesBefore, writesAfter;  // before and after a second vertex_begin
        int vertices;
    } rows[] = {
        {pct, 2, 7, 2},
        {Custom({{eVertexType_Float1, eVertexUsage_Position}}), 3, 4, 4},
        {Custom({}), 0, 3, 3},  // no elements: every write is a vertex
    };
    for (const auto& row : rows) {
        const int buffer = NewBuffer();
        // The second vertex_begin must forget a half-written vertex. For pct, 2 writes are
        // pending, and carried over they would make 2 + 7 = 9 writes and 3 vertices instead of 2.
        for (const int writes : {row.writesBefore, row.writesAfter}) {
            Begin(buffer, row.format);
            for (int i = 0; i < writes; ++i) Eval(Call("vertex_float1", {Num(buffer), Num(i)}));
        }
        EXPECT_EQ(NumberOf(Call("vertex_get_number", {Num(buffer)})), row.vertices) << "format " << row.format;
        EXPECT_EQ(VertexBuffer_Get(buffer)->writePos, 4u * std::uint32_t(row.writesAfter));
    }
}

TEST_F(ReleaseModeWriters, ElementsWiderThanTheFormatStayInside) {
    const int buffer = int(NumberOf(Call("vertex_create_buffer_ext", {Num(0)})));
    Eval(Call("vertex_format_begin"));
    Eval(Call("vertex_format_add_custom", {Num(eVertexType_Float1), Num(eVertexUsage_Position)}));
    Begin(buffer, int(NumberOf(Call("vertex_format_end"))));
    // Each write is 16 bytes in a format of stride 4, so room must be made for the element and not
    // just for one vertex: 40 * 16 = 640 bytes, well past the first 256.
    for (int i = 0; i < 40; ++i) Eval(Call("vertex_float4", {Num(buffer), Num(i), Num(i), Num(i), Num(i)}));
    const Buffer_Vertex* b = VertexBuffer_Get(buffer);
    EXPECT_EQ(b->writePos, 640u);
    EXPECT_GE(b->capacity, 640u);
    // The last component of the last write, at 640 - 4, is still in place after the block has
    // grown several times.
    EXPECT_EQ(At<float>(b, 636), 39.0f);
    // Back to checked: the builder goes on from where the release mode left it.
    VertexBuilder_SelectWriters(true);
    // No second vertex_begin is needed for this: both kinds of writers share the state in the
    // buffer, and the checked one finds no float4 in the format.
    EXPECT_EQ(ErrorOf(Call("vertex_float4", {Num(buffer), Num(0), Num(0), Num(0), Num(0)})),
              "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
}


// Comparing bits and not floats tells -0.0 from 0.0 and makes infinity an exact match, which the
// rows below need.
std::uint32_t BitsOf(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Both sets of writers, each row in a format of the one element it fills.
class BothWriterSets : public VertexBuffers, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        VertexBuffers::SetUp();
        // The parameter is true for the checked writers and false for the release ones; each test
        // of this fixture runs once with each.
        VertexBuilder_SelectWriters(GetParam());
    }
};

// Both sets must turn the same arguments into the same bytes, so a game looks alike in either
// mode. With one element in the format, order and offsets play no part.
TEST_P(BothWriterSets, ArgumentsOfEveryKindMakeTheElementsBytes) {
    const double nan = std::nan("");
    // Colour words are the low 24 bits of the first argument under the alpha byte: 4294967295 with
    // 0.999 gives 0xFFFFFF and 254, as 254.745 is truncated. A NaN alpha gives 0. For ubyte4, the
    // values 258, -1, 2^32 + 7 and 0.9 become the bytes 02, FF, 07 and 00. Floats are rounded from
    // double: 1e40 becomes infinity, -1e-50 becomes -0.0, and 16777217 becomes 16777216.
    const struct {
        int type, usage;
        std::string writer;
        std::vector<std::string> args;
        // The expected contents as 32-bit words, one for each 4 bytes of the element; their number
        // also gives the expected writePos.
        std::vector<std::uint32_t> words;
    } rows[] = {
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_colour", {Num(0x123456), Num(1.5)}, {0xFF123456u}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_colour", {Num(-1), Num(1)}, {0xFFFFFFFFu}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_colour", {Num(4294967296.0 + 16), Num(0)}, {0x10u}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_colour", {Num(-0.5), Num(0.5)}, {0x7F000000u}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_colour", {Num(4294967295.0), Num(0.999)}, {0xFEFFFFFFu}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_colour", {libtest::Str("255"), Num(1e30)}, {0xFF0000FFu}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_colour", {Num(0x123456), Num(-1e30)}, {0x123456u}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_colour", {Num(0x123456), Num(nan)}, {0x123456u}},
        // Words from -2^31 up keep the low bits of their truncation, below it they are 0x80000000;
        // alpha truncates at both ends of 0..255 and clamps beyond.
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_colour", {Num(1e12 + 0x56), Num(1.0035)}, {0xFFA51056u}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_colour", {Num(-3e9), Num(1.004)}, {0xFF000000u}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_colour", {Num(-2147483648.0), Num(-0.003)}, {0u}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_colour", {Num(0x10), Num(1.0000005)}, {0xFF000010u}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_colour", {Num(0x10), Num(-0.0)}, {0x10u}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_argb", {Num(1e12)}, {0xD4A51000u}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_argb", {Num(-3e9)}, {0x80000000u}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_argb", {Num(-2147483648.0)}, {0x80000000u}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_argb", {Num(-2)}, {0xFFFFFFFEu}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_argb", {libtest::Bool(true)}, {1u}},
        {eVertexType_Colour, eVertexUsage_Colour, "vertex_argb", {libtest::Int64(0x100000005LL)}, {5u}},
        {eVertexType_UByte4, eVertexUsage_Tangent, "vertex_ubyte4",
         {Num(258), Num(-1), Num(4294967296.0 + 7), Num(0.9)}, {0x0007FF02u}},
        {eVertexType_Float2, eVertexUsage_Position, "vertex_position", {Num(1.5), libtest::Bool(true)},
         {BitsOf(1.5f), BitsOf(1.0f)}},
        {eVertexType_Float2, eVertexUsage_TexCoord, "vertex_float2", {Num(0.1), Num(1e40)},
         {BitsOf(0.1f), BitsOf(INFINITY)}},
        {eVertexType_Float3, eVertexUsage_Normal, "vertex_float3", {Num(-1e-50), libtest::Str("2"), Num(3)},
         {BitsOf(-0.0f), BitsOf(2.0f), BitsOf(3.0f)}},
        {eVertexType_Float4, eVertexUsage_Tangent, "vertex_float4", {Num(1), Num(2), Num(3), Num(16777217)},
         {BitsOf(1.0f), BitsOf(2.0f), BitsOf(3.0f), BitsOf(16777216.0f)}},
    };
    for (const auto& row : rows) {
        const int buffer = NewBuffer();
        // A new buffer and format for each row, so each write starts at byte 0 and completes
        // exactly one vertex.
        Begin(buffer, Custom({{row.type, row.usage}}));
        std::vector<std::string> args = {Num(buffer)};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const std::string call = Call(row.writer, args);
        // Checked writers return 0; release-mode writers leave the result as it came.
        EXPECT_EQ(Show(call), GetParam() ? "number 0" : "undefined") << call;
        const Buffer_Vertex* b = VertexBuffer_Get(buffer);
        EXPECT_EQ(b->vertexCount, 1) << call;
        EXPECT_EQ(b->writePos, 4 * row.words.size()) << call;
        for (std::size_t i = 0; i < row.words.size(); ++i)
            EXPECT_EQ(At<std::uint32_t>(b, 4 * i), row.words[i]) << call << " word " << i;
    }
}

TEST_P(BothWriterSets, TheBufferANumberNamesFollowsDeletesAndEveryFormOfTheNumber) {
    const int points = Custom({{eVertexType_Float2, eVertexUsage_Position}});
    const int first = NewBuffer();
    // Filled and then deleted while still being built, so that a writer which kept hold of the
    // buffer it used last would be caught when the number is reused.
    Begin(first, points);
    Eval(Call("vertex_position", {Num(first), Num(1), Num(2)}));
    Eval(Call("vertex_delete_buffer", {Num(first)}));
    // The slot is reused: the same number names the new buffer.
    EXPECT_EQ(NewBuffer(), first);
    const int second = NewBuffer();
    // Both buffers are being built at once, and the writes below switch between them, so each call
    // must find its own buffer again.
    Begin(first, points);
    Begin(second, points);
    // Handles are truncated to integers, so first + 0.5 still names first and second + 0.9 still
    // names second. In a new table first is 0, and -0.5 also truncates to 0. A numeric string
    // works too.
    const std::vector<std::string> handles[] = {
        {Num(first), Num(second), Num(first + 0.5), Num(second + 0.9)},
        {libtest::Str(std::to_string(second)), Num(first), Num(-0.5 + first), Num(second)},
    };
    for (const auto& pass : handles)
        for (const std::string& handle : pass) Eval(Call("vertex_position", {handle, Num(7), Num(8)}));
    // Each buffer is named twice in each of the two passes, which makes 4 writes of 8 bytes.
    EXPECT_EQ(VertexBuffer_Get(first)->writePos, 4 * 8u);
    EXPECT_EQ(VertexBuffer_Get(second)->writePos, 4 * 8u);
    EXPECT_EQ(At<float>(VertexBuffer_Get(second), 24), 7.0f);

    // Empties the whole table at once, the other way in which a buffer used a moment ago can go
    // away; the next buffer must be found by its number as usual.
    VertexBuffer_FreeAll();
    const int fresh = NewBuffer();
    Begin(fresh, Custom({{eVertexType_Float2, eVertexUsage_Position}}));
    Eval(Call("vertex_position", {Num(fresh), Num(1), Num(2)}));
    EXPECT_EQ(VertexBuffer_Get(fresh)->writePos, 8u);
}

// The room needed is worked out from what is about to be written, and the block always grows by
// the same rule: capacity + capacity / 2 + stride.
TEST_P(BothWriterSets, GrowthComesBeforeAnElementThatWouldNotFit) {
    const int floats = Custom({{eVertexType_Float1, eVertexUsage_Position}});
    const struct {
        std::string name;
        bool releaseOnly;
        int format;
        std::function<void(int buffer)> write;
        std::uint32_t capacity, writePos;
        std::size_t lastFloatAt;
        float lastFloat;
    } rows[] = {
        // Four floats after 63 single floats in a format of one float (only release mode appends
        // elements wider than the format's).
        {"wide element", true, floats,
         [&](int buffer) {
             // 63 floats fill 252 of the 256 bytes. One more float would fit, but four need 16
             // bytes and would end at 268, so growth must come first, to 256 + 128 + 4 = 388.
             for (int i = 0; i < 63; ++i) Eval(Call("vertex_float1", {Num(buffer), Num(i)}));
             Eval(Call("vertex_float4", {Num(buffer), Num(1), Num(2), Num(3), Num(4)}));
         },
         256 + 128 + 4, 268, 264, 4.0f},
        // A vertex of 24 bytes that no longer fits at 240.
        {"vertices", false, wide,
         [&](int buffer) {
             for (int i = 0; i < 11; ++i) {
                 Eval(Call("vertex_position_3d", {Num(buffer), Num(i), Num(0), Num(0)}));
                 Eval(Call("vertex_colour", {Num(buffer), Num(0), Num(1)}));
                 Eval(Call("vertex_texcoord", {Num(buffer), Num(0), Num(0)}));
             }
         },
         256 + 128 + 24, 264, 240, 10.0f},
    };
    for (const auto& row : rows) {
        // The checked writers refuse a float4 in a format of one float, so this row has no meaning
        // for them.
        if (row.releaseOnly && GetParam()) continue;
        const int buffer = int(NumberOf(Call("vertex_create_buffer_ext", {Num(0)})));
        Begin(buffer, row.format);
        row.write(buffer);
        const Buffer_Vertex* b = VertexBuffer_Get(buffer);
        EXPECT_EQ(b->capacity, row.capacity) << row.name;
        EXPECT_EQ(b->writePos, row.writePos) << row.name;
        // The last float shows that the write which caused the growth went into the new block,
        // right after the old contents.
        EXPECT_EQ(At<float>(b, row.lastFloatAt), row.lastFloat) << row.name;
    }
}

// The prefix is left empty, and the last argument names the runs, so they are listed as Checked
// and Release and not by index.
INSTANTIATE_TEST_SUITE_P(, BothWriterSets, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Checked" : "Release"; });

TEST_F(VertexBuffers, OutOfOrderWarningsOneLinePerMissingLowerElement) {
    const int buffer = NewBuffer();
    Begin(buffer, pct);
    SecondConsole console;
    Eval(Call("vertex_texcoord", {Num(buffer), Num(0), Num(0)}));
    // Position and colour both come before texcoord and both are missing, so one call prints two
    // lines.
    EXPECT_EQ(Count(console.Text(), "warning - vertex_texcoord - "), 2u);
    Eval(Call("vertex_position", {Num(buffer), Num(0), Num(0)}));
    Eval(Call("vertex_colour", {Num(buffer), Num(0), Num(1)}));
    // The total stays at 2: nothing comes before the position, and by the time the colour is
    // written the position is there.
    EXPECT_EQ(Count(console.Text(), "warning - "), 2u);
}

TEST_F(VertexBuffers, ElementsPastTheThirtySecondAreFoundInFormatOrder) {
    // 32 single floats, then two pairs past the element bits.
    std::vector<std::pair<int, int>> elements(32, {eVertexType_Float1, eVertexUsage_Tangent});
    // The 32 floats take bytes 0 to 127, so the two pairs lie at 128 and 136. The written mask has
    // 32 bits, and all of them belong to the floats.
    elements.push_back({eVertexType_Float2, eVertexUsage_TexCoord});
    elements.push_back({eVertexType_Float2, eVertexUsage_TexCoord});
    const int many = Custom(elements);
    const int buffer = NewBuffer();
    Begin(buffer, many);
    // A pair has no bit to mark it written: each call fills the first pair again.
    Eval(Call("vertex_float2", {Num(buffer), Num(5), Num(6)}));
    // Fills the pair at 128 again, over the 5 and 6 of the call above, and raises no error for a
    // repeated element.
    Eval(Call("vertex_texcoord", {Num(buffer), Num(7), Num(8)}));
    // The vertex is complete when the 32 floats with a bit are written, so it is counted although
    // the second pair was never filled.
    for (int i = 0; i < 32; ++i) Eval(Call("vertex_float1", {Num(buffer), Num(i)}));
    const Buffer_Vertex* b = VertexBuffer_Get(buffer);
    EXPECT_EQ(b->vertexCount, 1);
    EXPECT_EQ(At<float>(b, 128), 7.0f);
    // The second pair was never reached and still reads 0.
    EXPECT_EQ(At<float>(b, 136), 0.0f);
    EXPECT_EQ(At<float>(b, 124), 31.0f);
    // The search covers the elements past the 32nd too and must still end with an error when none
    // of them matches.
    EXPECT_EQ(ErrorOf(Call("vertex_normal", {Num(buffer), Num(0), Num(0), Num(1)})),
              "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
}

}  // namespace
