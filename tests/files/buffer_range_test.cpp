// Fill, copy, save, load and surface transfer over ranges of buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "zarnith/files/buffer.h"

namespace {

// Drives small buffers through copies, fills, file saves and loads, and surface transfers, then
// compares the resulting bytes, used sizes and positions with expected values. Set pokes a
// starting pattern in and Bytes reads the whole buffer back, so bytes that should stay untouched
// are checked too. The file test works in its fixture's folders, and its later loads depend on
// files written earlier in the same test. The surface test installs callbacks backed by g_surface
// and has to take them out again at its end.
SBufferValue R(double v) { return SBufferValue::Real(v); }

// Covers Size() rather than UsedSize(), so unwritten bytes take part in the comparison. Widening
// to int makes a failed expectation print numbers instead of characters.
std::vector<int> Bytes(const IBuffer& b) {
    return std::vector<int>(b.Data(), b.Data() + b.Size());
}

// Pokes at explicit offsets, so the pattern lands the same wherever the buffer's position stands.
void Set(IBuffer& b, std::vector<int> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) b.Poke(static_cast<std::int64_t>(i), buffer_u8, R(bytes[i]));
}

}  // namespace

TEST(BufferCopy, ClampsWrapsAndGrows) {
    Buffer_Standard wrap(8, buffer_wrap, 1);
    Set(wrap, {0, 1, 2, 3, 4, 5, 6, 7});
    Buffer_Standard fixed(16, buffer_fixed, 1);
    // Ten bytes from offset 6 of an 8-byte ring read 6, 7, then 0 to 7, so the source may supply
    // more bytes than it holds.
    wrap.Copy(6, 10, &fixed, 0);
    EXPECT_EQ(Bytes(fixed), (std::vector<int>{6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fixed.UsedSize(), 10);

    Buffer_Standard small(8, buffer_fixed, 1);
    // Only offsets 4 to 7 exist in the destination, so four of the ten bytes arrive: 6, 7, 0, 1.
    fixed.Copy(0, 10, &small, 4);
    EXPECT_EQ(Bytes(small), (std::vector<int>{0, 0, 0, 0, 6, 7, 0, 1}));
    Buffer_Standard untouched(8, buffer_fixed, 1);
    // An offset equal to the size leaves no room at all: nothing is copied and the used size stays
    // 0.
    fixed.Copy(0, 10, &untouched, 8);
    EXPECT_EQ(untouched.UsedSize(), 0);

    Buffer_Standard grow(4, buffer_grow, 1);
    // The buffer grows to exactly what the copy needs, 6 + 3 = 9 bytes, and the skipped offsets 4
    // and 5 read as zero.
    fixed.Copy(0, 3, &grow, 6);
    EXPECT_EQ(grow.Size(), 9);
    EXPECT_EQ(Bytes(grow), (std::vector<int>{0, 0, 0, 0, 0, 0, 6, 7, 0}));

    // The source's whole size is copied, written or not.
    Buffer_Standard src(4, buffer_fixed, 1);
    src.Poke(0, buffer_u8, R(9));
    Buffer_Standard dst(4, buffer_fixed, 1);
    Set(dst, {5, 5, 5, 5});
    // A length of -1 takes all four source bytes, so the three zeros never poked overwrite the
    // fives.
    src.Copy(0, -1, &dst, 0);
    EXPECT_EQ(Bytes(dst), (std::vector<int>{9, 0, 0, 0}));
}

TEST(BufferCopy, AcrossKindsAndIntoItself) {
    Buffer_Fast fast(3, buffer_fast, 1);
    Set(fast, {1, 2, 3});
    Buffer_Standard empty(0, buffer_grow, 1);
    fast.Copy(0, -1, &empty, 0);
    EXPECT_EQ(Bytes(empty), (std::vector<int>{1, 2, 3}));

    Buffer_Standard ring(4, buffer_wrap, 1);
    fast.Copy(0, 3, &ring, -2);  // wrapped destination offset 2, runs round the end
    EXPECT_EQ(Bytes(ring), (std::vector<int>{3, 0, 1, 2}));
    // Offset 1 was never written, yet the used size is 4: it marks the furthest byte reached, not
    // the number of bytes stored.
    EXPECT_EQ(ring.UsedSize(), 4);

    Buffer_Standard zeroFixed(0, buffer_fixed, 1);
    // A fixed buffer of size 0 can neither grow nor hold a byte, so the copy has no effect.
    fast.Copy(0, 3, &zeroFixed, 0);
    EXPECT_EQ(zeroFixed.Size(), 0);

    // Growing a buffer while copying from itself must not read freed memory.
    Buffer_Standard self(4, buffer_grow, 1);
    Set(self, {1, 2, 3, 4});
    self.Copy(0, 4, &self, 6);
    EXPECT_EQ(Bytes(self), (std::vector<int>{1, 2, 3, 4, 0, 0, 1, 2, 3, 4}));

    Buffer_Standard overlap(8, buffer_fixed, 1);
    Set(overlap, {1, 2, 3, 4, 5, 6, 7, 8});
    // Source 0 to 5 and destination 2 to 7 overlap. A plain forward byte loop would reread its own
    // output and give 1, 2, 1, 2, 1, 2, 1, 2; the result must come from the bytes as they were
    // before the copy.
    overlap.Copy(0, 6, &overlap, 2);
    EXPECT_EQ(Bytes(overlap), (std::vector<int>{1, 2, 1, 2, 3, 4, 5, 6}));

    Buffer_Standard ringSelf(4, buffer_wrap, 1);
    Set(ringSelf, {1, 2, 3, 4});
    // The source reads offsets 3, 0, 1, 2 (values 4, 1, 2, 3) and the destination writes offsets
    // 1, 2, 3, 0, which leaves 3, 4, 1, 2.
    ringSelf.Copy(3, 4, &ringSelf, 1);  // both sides run round
    EXPECT_EQ(Bytes(ringSelf), (std::vector<int>{3, 4, 1, 2}));
}

TEST(BufferCopy, PlainMemory) {
    const unsigned char src[4] = {1, 2, 3, 4};
    unsigned char dst[6] = {};
    // With both sides wrapping, values 3, 4, 1, 2 go to offsets 5, 0, 1, 2. The result is the
    // destination offset just after the copy, (5 + 4) mod 6 = 3.
    EXPECT_EQ(Buffer_CopyToMemory(dst, 6, src, 4, 2, 4, 5, true, true), 3);
    EXPECT_EQ(std::vector<int>(dst, dst + 6), (std::vector<int>{4, 1, 2, 0, 0, 3}));
    // Without wrapping, a destination offset equal to the size is refused with -1, and so is an
    // empty source below.
    EXPECT_EQ(Buffer_CopyToMemory(dst, 6, src, 4, 0, 4, 6, false, false), -1);
    EXPECT_EQ(Buffer_CopyToMemory(dst, 6, src, 0, 0, 4, 0, false, false), -1);
    // Negative offsets are not refused here: the call copies and ends at 4, the full length of the
    // source, although 10 bytes were asked for.
    EXPECT_EQ(Buffer_CopyToMemory(dst, 6, src, 4, -5, 10, -3, false, false), 4);

    Buffer_Standard b(4, buffer_fixed, 1);
    // From source offset 1, a length of -1 means the remaining three bytes, so the copy ends at
    // destination offset 3.
    EXPECT_EQ(Buffer_CopyMemory(&b, src, 4, 1, -1, 0, false, false, false), 3);
    EXPECT_EQ(Bytes(b), (std::vector<int>{2, 3, 4, 0}));
    EXPECT_EQ(Buffer_CopyMemory(&b, nullptr, 4, 0, 1, 0, false, false, false), -1);
    EXPECT_EQ(Buffer_CopyMemory(nullptr, src, 4, 0, 1, 0, false, false, false), -1);
}

TEST(BufferFill, RepeatsValuesOnBoundariesAndZeroesGaps) {
    // A length of -1 fills to the end of the buffer, and a stride of -1 takes the boundaries from
    // the alignment. For size 10, alignment 4, offset 1 and length 8, the range is 1 to 8: offsets
    // 1 to 3 are zeroed, the two-byte value goes to 4, and at 8 only one byte is left in the
    // range, so it is zeroed instead of taking half a value.
    struct Case {
        int size, alignment, type;
        SBufferValue value;
        std::int64_t offset, length, stride;
        bool zeroGaps;
        std::vector<int> expected;
        // The end of the filled range, even when zeroGaps is false and the last bytes keep their
        // old contents: offset 1 plus length 8 gives 9.
        int used;
    } cases[] = {
        // Back to back, the short tail zeroed.
        {6, 1, buffer_u32, R(0x04030201), 0, 6, -1, true, {1, 2, 3, 4, 0, 0}, 6},
        // Starting between boundaries: zero up to the next one first.
        {10, 4, buffer_u16, R(0x0201), 1, 8, -1, true, {0xEE, 0, 0, 0, 1, 2, 0, 0, 0, 0xEE}, 9},
        // A byte on every fourth offset.
        {12, 4, buffer_u8, R(7), 0, -1, -1, true, {7, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0}, 12},
        // Gaps left alone.
        {10, 4, buffer_u16, R(0x0201), 1, 8, -1, false, {0xEE, 0xEE, 0xEE, 0xEE, 1, 2, 0xEE, 0xEE, 0xEE, 0xEE}, 9},
        // With a stride the boundaries lie every stride bytes from the offset.
        {10, 1, buffer_u16, R(0x0201), 1, 8, 3, true, {0xEE, 1, 2, 0, 1, 2, 0, 1, 2, 0xEE}, 9},
        {10, 1, buffer_u16, R(0x0201), 1, 8, 3, false, {0xEE, 1, 2, 0xEE, 1, 2, 0xEE, 1, 2, 0xEE}, 9},
        // A stride shorter than the value cuts the value.
        {4, 1, buffer_u16, R(0x0201), 0, -1, 1, true, {1, 1, 1, 1}, 4},
        // Strings carry their zero byte, text does not.
        {8, 1, buffer_string, SBufferValue::Text("ab"), 0, -1, -1, true, {'a', 'b', 0, 'a', 'b', 0, 0, 0}, 8},
        {5, 1, buffer_text, SBufferValue::Text("ab"), 0, -1, -1, true, {'a', 'b', 'a', 'b', 0}, 5},
        // Unsigned types go through the signed reader: -1 fills with 0xFF.
        {4, 1, buffer_u16, R(-1), 0, -1, -1, true, {0xFF, 0xFF, 0xFF, 0xFF}, 4},
        // Out of range offsets do nothing outside wrap buffers.
        {4, 1, buffer_u8, R(1), 4, 2, -1, true, {0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {4, 1, buffer_u8, R(1), -1, 2, -1, true, {0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {4, 1, 0, R(1), 0, 2, -1, true, {0xEE, 0xEE, 0xEE, 0xEE}, 0},
        // Lengths past the end are cut.
        {4, 1, buffer_u8, R(3), 2, 100, -1, true, {0xEE, 0xEE, 3, 3}, 4},
    };
    int index = 0;
    for (const Case& c : cases) {
        Buffer_Standard b(c.size, buffer_fixed, c.alignment);
        // Writing through Data() leaves the used size at 0, so the later check sees only what Fill
        // did, and any byte Fill skips shows up as 0xEE.
        std::memset(b.Data(), 0xEE, static_cast<std::size_t>(c.size));
        b.Fill(c.offset, c.length, c.type, c.value, c.stride, c.zeroGaps);
        EXPECT_EQ(Bytes(b), c.expected) << "case " << index;
        EXPECT_EQ(b.UsedSize(), c.used) << "case " << index;
        // Fill works from its own offset and must not move the read and write position.
        EXPECT_EQ(b.Position(), 0);
        ++index;
    }
}

TEST(BufferFill, WrapBuffersFillRoundTheEnd) {
    Buffer_Standard b(8, buffer_wrap, 1);
    // Offset -2 becomes 6, and ten bytes run past a full turn. The size is even, so the second
    // pass puts the same bytes on offsets 6 and 7.
    b.Fill(-2, 10, buffer_u16, R(0xBBAA), -1, true);
    EXPECT_EQ(Bytes(b), (std::vector<int>{0xAA, 0xBB, 0xAA, 0xBB, 0xAA, 0xBB, 0xAA, 0xBB}));
    EXPECT_EQ(b.UsedSize(), 8);

    Buffer_Standard c(5, buffer_wrap, 1);
    // Offsets 3, 4, 0 and 1 are filled. Offset 2 stays zero, but going round the end brings the
    // used size to the full 5.
    c.Fill(3, 4, buffer_u8, R(9), -1, true);
    EXPECT_EQ(Bytes(c), (std::vector<int>{9, 9, 0, 9, 9}));
    EXPECT_EQ(c.UsedSize(), 5);

    // Many turns round a small buffer finish.
    Buffer_Standard d(3, buffer_wrap, 2);
    d.Fill(0, 1000001, buffer_u8, R(1), -1, true);
    EXPECT_EQ(d.UsedSize(), 3);
}

TEST(BufferFill, LargeFillsAreExact) {
    Buffer_Standard b(1 << 20, buffer_fixed, 4);
    // The value is above the int32 maximum, so this also checks that its 32 bits survive the
    // conversion. The low byte 0xD4 is stored first and 0xA1 last.
    b.Fill(0, -1, buffer_u32, R(0xA1B2C3D4), -1, true);
    bool all = true;
    // Folded into one flag so that a wrong fill reports one failure rather than up to 262144.
    for (int i = 0; i < (1 << 20); i += 4) all = all && b.Data()[i] == 0xD4 && b.Data()[i + 3] == 0xA1;
    EXPECT_TRUE(all);
    EXPECT_EQ(b.UsedSize(), 1 << 20);

    Buffer_Standard c(1003, buffer_fixed, 1);
    // 1003 bytes hold 125 whole eight-byte values. The last starts at 992 and ends at 999, and the
    // three bytes after it are too few for another.
    c.Fill(0, -1, buffer_u64, SBufferValue::Int64(0x0807060504030201LL), -1, true);
    EXPECT_EQ(c.Data()[992], 1);
    EXPECT_EQ(c.Data()[999], 8);
    EXPECT_EQ(c.Data()[1000], 0);
    EXPECT_EQ(c.Data()[1002], 0);
}

TEST_F(SandboxTest, BufferSaveAndLoad) {
    Buffer_Standard empty(8, buffer_fixed, 1);
    ASSERT_TRUE(empty.Save("empty.bin", 0, -1));
    // Starts non-empty so that the check for "" proves the file was really read.
    std::string content = "x";
    ASSERT_TRUE(ReadFile(SaveDir() + "empty.bin", &content));
    EXPECT_EQ(content, "");

    Buffer_Standard b(8, buffer_fixed, 1);
    b.Write(buffer_text, SBufferValue::Text("hello"));
    ASSERT_TRUE(b.Save("range.bin", 2, -1));  // over the used size only
    ASSERT_TRUE(ReadFile(SaveDir() + "range.bin", &content));
    EXPECT_EQ(content, "llo");
    // Five bytes are used, so offset 10 drops to 4, and of the two bytes asked for only the "o" is
    // left.
    ASSERT_TRUE(b.Save("last.bin", 10, 2));  // offset clamped to the last used byte
    ASSERT_TRUE(ReadFile(SaveDir() + "last.bin", &content));
    EXPECT_EQ(content, "o");

    MakeDirs(SaveDir());
    WriteFile(SaveDir() + "ten.bin", "0123456789");
    Buffer_Standard fixed(4, buffer_fixed, 1);
    // The arguments after the name are file offset, length and buffer offset. Two of the ten bytes
    // fit behind offset 2, and a shortened load still returns 1.
    EXPECT_EQ(fixed.Load("ten.bin", 0, -1, 2), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fixed.Data()) + 2, 2), "01");
    EXPECT_EQ(fixed.UsedSize(), 4);
    EXPECT_EQ(fixed.Position(), 0);

    Buffer_Standard one(4, buffer_fixed, 1);
    // A file offset past the end falls back to the last byte, the counterpart of the clamping in
    // Save.
    EXPECT_EQ(one.Load("ten.bin", 20, -1, 0), 1);
    EXPECT_EQ(one.Data()[0], '9');
    EXPECT_EQ(one.UsedSize(), 1);

    Buffer_Standard grow(2, buffer_grow, 1);
    // Ten bytes placed at offset 3 make the buffer grow to 13.
    EXPECT_EQ(grow.Load("ten.bin", 0, -1, 3), 1);
    EXPECT_EQ(grow.Size(), 13);

    Buffer_Standard ring(4, buffer_wrap, 1);
    // Buffer offset -1 becomes 3, so file byte i lands at (3 + i) mod 4. Later bytes overwrite
    // earlier ones, which leaves 9 at offset 0 and 6, 7, 8 behind it.
    EXPECT_EQ(ring.Load("ten.bin", 0, -1, -1), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ring.Data()), 4), "9678");

    // The save area wins over the bundle; the bundle is the fallback.
    WriteFile(GameDir() + "/ten.bin", "bundle");
    WriteFile(GameDir() + "/only.bin", "bundle");
    Buffer_Standard from(8, buffer_fixed, 1);
    EXPECT_EQ(from.Load("ten.bin", 0, 1, 0), 1);
    EXPECT_EQ(from.Data()[0], '0');
    EXPECT_EQ(from.Load("only.bin", 0, -1, 0), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(from.Data()), 6), "bundle");

    EXPECT_EQ(from.Load("https://example.invalid/x", 0, -1, 0), 0);
    EXPECT_EQ(from.Load("http://example.invalid/x", 0, -1, 0), 0);
    EXPECT_EQ(from.Load("missing.bin", 0, -1, 0), 0);
    WriteFile(SaveDir() + "zero.bin", "");
    Buffer_Standard z(4, buffer_fixed, 1);
    // An empty file counts as loaded and returns 1, unlike a missing one, which returns 0.
    EXPECT_EQ(z.Load("zero.bin", 0, -1, 0), 1);
    EXPECT_EQ(z.UsedSize(), 0);
}

namespace {

// The pixels of a 2 by 2 surface at four bytes each, so one row takes 8 bytes.
unsigned char g_surface[16];

bool SurfaceSize(int surface, int* width, int* height) {
    if (surface != 1) return false;
    *width = 2;
    *height = 2;
    return true;
}
// No size is passed, so the caller has to supply room for all 16 bytes; the write callback below
// likewise reads 16.
void SurfaceRead(int, void* pixels) { std::memcpy(pixels, g_surface, sizeof(g_surface)); }
void SurfaceWrite(int, const void* pixels) { std::memcpy(g_surface, pixels, sizeof(g_surface)); }

const SBufferSurfaceAccess kSurfaces = {SurfaceSize, SurfaceRead, SurfaceWrite};

}  // namespace

TEST(BufferSurface, RowsMoveThroughTheSeam) {
    Buffer_SetSurfaceAccess(&kSurfaces);
    for (int i = 0; i < 16; ++i) g_surface[i] = static_cast<unsigned char>(i);

    Buffer_Standard grow(4, buffer_grow, 4);
    grow.Seek(buffer_seek_start, 3);
    // The pixels start at position 3 despite the alignment of 4, and the position ends at 3 + 16 =
    // 19 after the buffer has grown.
    grow.GetSurface(1);
    EXPECT_EQ(grow.Position(), 19);
    EXPECT_EQ(grow.Data()[3], 0);
    EXPECT_EQ(grow.Data()[18], 15);

    Buffer_Standard fixed(12, buffer_fixed, 1);
    fixed.GetSurface(1);
    EXPECT_EQ(fixed.Position(), 8);  // the second row did not fit
    fixed.GetSurface(2);             // no such surface
    EXPECT_EQ(fixed.Position(), 8);

    Buffer_Standard tooSmall(15, buffer_fixed, 1);
    std::memset(tooSmall.Data(), 0x55, 15);
    // One byte short of the 16 needed, so nothing is written and the surface keeps its first byte,
    // 0.
    tooSmall.SetSurface(1, 0);
    EXPECT_EQ(g_surface[0], 0);
    Buffer_Standard exact(17, buffer_fixed, 1);
    std::memset(exact.Data(), 0x66, 17);
    // A 17-byte buffer can supply 16 bytes only from offset 0 or 1, so -1 and 2 are refused and 1
    // succeeds.
    exact.SetSurface(1, -1);
    EXPECT_EQ(g_surface[0], 0);
    exact.SetSurface(1, 2);
    EXPECT_EQ(g_surface[0], 0);
    exact.SetSurface(1, 1);
    EXPECT_EQ(g_surface[0], 0x66);

    // The callbacks are global, so they are removed before other tests run. Without them
    // GetSurface does nothing and the position stays at 19.
    Buffer_SetSurfaceAccess(nullptr);
    grow.GetSurface(1);
    EXPECT_EQ(grow.Position(), 19);
}
