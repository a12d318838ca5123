// The vertex-format builtins through assembled programs over the recording back end: the tables
// they build, ids, and every message.
#include "../../library/library_test_support.h"
#include "vertex_test_util.h"

namespace {

using libtest::Call;
using libtest::Num;
using namespace vertextest;

// Drives the vertex-format builtins as scripts call them and checks the SVertexFormat they leave
// behind. The fixture adds nothing of its own: its base registers the builtins and resets the
// formats and the id counter around each test, so ids can be compared as plain numbers. A format
// is built between vertex_format_begin and vertex_format_end in the shared
// g_VertexFormats.building, and the end call gives the id that VertexFormat_Find turns into the
// table. What reaches the graphics side is read as text from g_Recording. The byte-order test at
// the bottom works on a bare SVertexFormat and needs no interpreter.
class VertexFormats : public VertexBuiltinTest {};

// Builds a 2D and a 3D layout through Format, which wraps the additions in begin and end. Each
// list uses a different spelling of colour and texture coordinate, so both names of each are run.
TEST_F(VertexFormats, TheTwoExampleLayouts) {
    const int first = Format({"vertex_format_add_position", "vertex_format_add_colour",
                                         "vertex_format_add_textcoord"});
    const int second = Format({"vertex_format_add_position_3d", "vertex_format_add_normal",
                                          "vertex_format_add_color", "vertex_format_add_texcoord"});
    // Ids start at 0x1000000, which is 16777216, because the fixture set the counter to 0.
    // Building another format before these two would shift both numbers.
    EXPECT_EQ(first, 16777216);
    EXPECT_EQ(second, 16777217);

    // An offset is the sum of the sizes before it: 8 bytes of 2D position and 4 of colour put the
    // texture coordinate at 12, and its own 8 make the stride 20. elementMask has one bit per
    // element in order of adding, so three give 7. usageMask has one bit per usage number:
    // position 1, colour 2 and texture coordinate 4 give 2 + 4 + 16 = 22, and the normal's 3 adds
    // 8 for 30.
    const struct {
        int id;
        std::vector<int> offsets;
        std::uint32_t stride, elementMask, usageMask;
    } cases[] = {{first, {0, 8, 12}, 20, 7, 22}, {second, {0, 12, 24, 28}, 36, 15, 30}};
    for (const auto& c : cases) {
        const SVertexFormat* f = VertexFormat_Find(c.id);
        ASSERT_NE(f, nullptr) << c.id;
        std::vector<int> offsets;
        for (const SVertexFormatElement& e : f->elements) offsets.push_back(e.offset);
        EXPECT_EQ(offsets, c.offsets) << c.id;
        EXPECT_EQ(f->stride, c.stride) << c.id;
        EXPECT_EQ(f->elementMask, c.elementMask) << c.id;
        EXPECT_EQ(f->usageMask, c.usageMask) << c.id;
    }
    // The back end built each layout at the end and frees it with the format.
    EXPECT_NE(g_Recording.Text().find("BuildVertexFormatLayout 16777217\n"), std::string::npos);
    Eval(Call("vertex_format_delete", {Num(first)}));
    EXPECT_EQ(VertexFormat_Find(first), nullptr);
    // Both lines are searched for as one string, so the flush has to come directly before the
    // free, while the layout still exists.
    EXPECT_NE(g_Recording.Text().find("FlushVerts\nFreeVertexFormatData 16777216\n"), std::string::npos);
    // Deleting again, or an id never handed out, is silent; ids go on counting.
    Eval(Call("vertex_format_delete", {Num(first)}));
    Eval(Call("vertex_format_delete", {Num(12)}));
    // The number of the deleted format is not used again, so an old id kept by a script cannot
    // come to mean another format.
    EXPECT_EQ(Format({"vertex_format_add_position"}), 16777218);
}

TEST_F(VertexFormats, ThirtyThreeElementsAndCustomElements) {
    // The calls are made one by one rather than through Format, because the errors have to be
    // caught while the format is still open.
    Eval(Call("vertex_format_begin"));
    for (int i = 0; i < 32; ++i) Eval(Call("vertex_format_add_position"));
    EXPECT_EQ(ErrorOf(Call("vertex_format_add_position")), "vertex_format_add_position(): Too many elements");
    EXPECT_EQ(ErrorOf(Call("vertex_format_add_color")), "vertex_format_add_colour(): Too many elements");
    // A custom element still goes in, with no bit of its own.
    Eval(Call("vertex_format_add_custom", {Num(eVertexType_Float1), Num(eVertexUsage_Fog)}));
    const SVertexFormat* f = VertexFormat_Find(int(NumberOf(Call("vertex_format_end"))));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->ElementCount(), 33);
    // The 32 positions of 8 bytes end at 256, where the custom element starts, and its single
    // float brings the stride to 260. The positions already fill the 32-bit mask, so the 33rd
    // element cannot be seen in it.
    EXPECT_EQ(f->elements[31].bit, 0x80000000u);
    EXPECT_EQ(f->elements[32].bit, 0u);
    EXPECT_EQ(f->elements[32].offset, 256);
    EXPECT_EQ(f->stride, 260u);
    EXPECT_EQ(f->elementMask, 0xFFFFFFFFu);

    // Blend weights and indices are kept as texture coordinates; two of those are numbered apart.
    Eval(Call("vertex_format_begin"));
    Eval(Call("vertex_format_add_custom", {Num(eVertexType_Float4), Num(eVertexUsage_BlendWeight)}));
    Eval(Call("vertex_format_add_custom", {Num(eVertexType_UByte4), Num(eVertexUsage_BlendIndices)}));
    Eval(Call("vertex_format_add_custom", {Num(eVertexType_Colour), Num(eVertexUsage_Sample)}));
    f = VertexFormat_Find(int(NumberOf(Call("vertex_format_end"))));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->elements[0].usage, eVertexUsage_TexCoord);
    EXPECT_EQ(f->elements[1].usage, eVertexUsage_TexCoord);
    EXPECT_EQ(f->elements[2].usage, eVertexUsage_Sample);
    // Four floats take 16 bytes and the two packed types 4 each, which makes 24. Bit 4 stands for
    // both elements kept as texture coordinates, bit 14 for the sample.
    EXPECT_EQ(f->stride, 24u);
    EXPECT_EQ(f->usageMask, (1u << 4) | (1u << 14));
    ASSERT_TRUE(f->layout);
    // The index counts earlier elements of the same usage, so the sample starts again at 0 after
    // texture coordinates 0 and 1.
    EXPECT_EQ(f->layout->elements[0].semanticIndex, 0u);
    EXPECT_EQ(f->layout->elements[1].semanticIndex, 1u);
    EXPECT_EQ(f->layout->elements[2].semanticIndex, 0u);
}

TEST_F(VertexFormats, Messages) {
    const std::string notStarted = " haven't started a new format.";
    // No format is open during these calls, so the rows with illegal types and usages also show
    // that the arguments are checked before the missing begin is.
    const struct {
        std::string call, message;
    } outside[] = {
        {Call("vertex_format_add_position"), "vertex_format_add_position():" + notStarted},
        {Call("vertex_format_add_position_3d"), "vertex_format_add_position_3d():" + notStarted},
        {Call("vertex_format_add_colour"), "vertex_format_add_colour():" + notStarted},
        {Call("vertex_format_add_color"), "vertex_format_add_colour():" + notStarted},
        {Call("vertex_format_add_normal"), "vertex_format_add_normal():" + notStarted},
        {Call("vertex_format_add_textcoord"), "vertex_format_add_textcoord():" + notStarted},
        {Call("vertex_format_add_texcoord"), "vertex_format_add_textcoord():" + notStarted},
        {Call("vertex_format_add_custom", {Num(1), Num(1)}), "vertex_format_add_custom():" + notStarted},
        {Call("vertex_format_end"), "vertex_format_end(): Can't end format, you haven't started one yet."},
        {Call("vertex_format_begin", {Num(1)}), "vertex_format_begin(): Illegal argument count"},
        // The type is refused before the usage is looked at.
        {Call("vertex_format_add_custom", {Num(0), Num(99)}), "vertex_format_add_custom(): illegal types"},
        {Call("vertex_format_add_custom", {Num(7), Num(1)}), "vertex_format_add_custom(): illegal types"},
        {Call("vertex_format_add_custom", {Num(1), Num(0)}), "vertex_format_add_custom(): illegal usage"},
        {Call("vertex_format_add_custom", {Num(1), Num(15)}), "vertex_format_add_custom(): illegal usage"},
    };
    for (const auto& c : outside) EXPECT_EQ(ErrorOf(c.call), c.message) << c.call;
    // The refused begin with an argument must not have opened a format, or the plain begin that
    // follows would fail.
    EXPECT_EQ(g_VertexFormats.building, nullptr);

    // A second begin is refused and keeps the first format; the result is -1 both times.
    EXPECT_EQ(NumberOf(Call("vertex_format_begin")), -1);
    Eval(Call("vertex_format_add_colour"));
    EXPECT_EQ(ErrorOf(Call("vertex_format_begin")),
              "vertex_format_begin(): Can't start a new format, still creating another one.");
    ASSERT_NE(g_VertexFormats.building, nullptr);
    // The colour added before the refused begin is still there; a fresh format would count 0.
    EXPECT_EQ(g_VertexFormats.building->ElementCount(), 1);
    // A format without elements can be completed.
    const SVertexFormat* f = VertexFormat_Find(int(NumberOf(Call("vertex_format_end"))));
    ASSERT_NE(f, nullptr);
    Eval(Call("vertex_format_begin"));
    f = VertexFormat_Find(int(NumberOf(Call("vertex_format_end"))));
    ASSERT_NE(f, nullptr);
    // Code that divides by the stride has to allow for this 0.
    EXPECT_EQ(f->stride, 0u);
}

}  // namespace

namespace {

TEST(VertexFormatByteOrder, SwapsEachComponentInPlaceOrRoundARing) {
    SVertexFormat format;
    // 8 bytes of position and 4 of colour make a 12-byte vertex, three 32-bit words.
    format.AddElement(eVertexType_Float2, eVertexUsage_Position, 1);
    format.AddElement(eVertexType_Colour, eVertexUsage_Colour, 2);
    // Word i is first plus i times 0x04040404, so 0x03020100 is followed by 0x07060504. With the 8
    // words used at most, no byte value repeats, and a word that is missed, swapped twice or
    // written elsewhere shows up.
    auto words = [](std::uint32_t first, int n) {
        std::vector<std::uint32_t> w;
        for (int i = 0; i < n; ++i) w.push_back(first + std::uint32_t(i) * 0x04040404u);
        return w;
    };
    auto swapped = [](std::uint32_t w) { return __builtin_bswap32(w); };

    // Two vertices from byte 12 of a 24-byte ring: the second wraps to the start.
    std::vector<std::uint32_t> ring = words(0x03020100u, 6);
    const std::vector<std::uint32_t> before = ring;
    // The first vertex takes words 3 to 5 and ends at byte 24; the second takes words 0 to 2. Each
    // of the six words is swapped once.
    VertexFormat_SwapByteOrder(&format, ring.data(), 2, 12, 24, true);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ring[std::size_t(i)], swapped(before[std::size_t(i)])) << i;

    // Without wrapping the count stops at the block's end: one whole vertex after byte 12 of 30.
    std::vector<std::uint32_t> block = words(0x03020100u, 8);
    const std::vector<std::uint32_t> original = block;
    // Three vertices are asked for, but 30 - 12 = 18 bytes hold one of 12 with 6 left over. The
    // words on either side of 3 to 5 are there to show that they stay as they were.
    VertexFormat_SwapByteOrder(&format, block.data(), 3, 12, 30, false);
    for (int i = 0; i < 8; ++i) {
        const bool inVertex = i >= 3 && i < 6;
        EXPECT_EQ(block[std::size_t(i)], inVertex ? swapped(original[std::size_t(i)]) : original[std::size_t(i)]) << i;
    }
}

}  // namespace
