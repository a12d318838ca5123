// Typed element access, alignment, wrapping, growth and the fast kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "zarnith/files/buffer.h"
#include "zarnith/foundation/memory_manager.h"

namespace {

// Most cases pass a real even for integer types, so the conversion from double is exercised as
// well as the storage.
SBufferValue R(double v) { return SBufferValue::Real(v); }
SBufferValue I(std::int64_t v) { return SBufferValue::Int64(v); }
SBufferValue T(const char* s) { return SBufferValue::Text(s); }

// Goes by the length, since a buffer_text element is stored without a zero byte.
std::string Text(const SBufferValue& v) { return std::string(v.text, v.length); }

// Returns ints so that a byte list compares with plain literals and a failure prints numbers
// rather than characters. There is no range check: from + count must stay within the buffer.
std::vector<int> Bytes(const IBuffer& b, int from, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(b.Data()[from + i]);
    return out;
}

}  // namespace

// Each case writes one element into a new buffer, seeks back and reads it again. Alignment 1 adds
// no padding, so position and used size both equal the stored size.
TEST(Buffer, EveryElementTypeRoundTrips) {
    // Integers out of range keep their low bits: 300 - 256 = 44, 200 - 256 = -56, 70000 - 65536 =
    // 4464. Fractions are cut towards zero, so -5.9 gives -5. A u32 reads back as int64 because
    // 4294967295 does not fit an int32. buffer_string adds a zero byte to its size ("abc" takes 4)
    // and buffer_text does not. A real written as a string becomes "2.50", but a whole one becomes
    // "7".
    struct Case {
        int type;
        SBufferValue in;
        eBufferValueKind kind;
        double number;      // expected number (integer kinds compare exactly)
        const char* text;   // expected text for the string kinds
        int size;           // bytes stored
    } cases[] = {
        {buffer_u8, R(300), eBufferValueKind::kInt32, 44, nullptr, 1},
        {buffer_s8, R(200), eBufferValueKind::kInt32, -56, nullptr, 1},
        {buffer_u16, R(70000), eBufferValueKind::kInt32, 4464, nullptr, 2},
        {buffer_s16, R(40000), eBufferValueKind::kInt32, -25536, nullptr, 2},
        {buffer_u32, R(4294967295.0), eBufferValueKind::kInt64, 4294967295.0, nullptr, 4},
        {buffer_u32, R(-1), eBufferValueKind::kInt64, 4294967295.0, nullptr, 4},
        {buffer_s32, R(-5.9), eBufferValueKind::kInt32, -5, nullptr, 4},
        {buffer_f16, R(1.5), eBufferValueKind::kReal, 1.5, nullptr, 2},
        {buffer_f32, R(0.1), eBufferValueKind::kReal, static_cast<double>(0.1f), nullptr, 4},
        {buffer_f64, R(0.1), eBufferValueKind::kReal, 0.1, nullptr, 8},
        {buffer_bool, R(1), eBufferValueKind::kInt32, 1, nullptr, 1},
        {buffer_bool, R(0.3), eBufferValueKind::kInt32, 0, nullptr, 1},
        {buffer_u64, I(-2), eBufferValueKind::kInt64, -2, nullptr, 8},
        {buffer_string, T("abc"), eBufferValueKind::kString, 0, "abc", 4},
        {buffer_string, R(2.5), eBufferValueKind::kString, 0, "2.50", 5},
        {buffer_string, R(7), eBufferValueKind::kString, 0, "7", 2},
        {buffer_text, T("xy"), eBufferValueKind::kString, 0, "xy", 2},
    };
    for (const Case& c : cases) {
        Buffer_Standard b(16, buffer_fixed, 1);
        ASSERT_EQ(b.Write(c.type, c.in), 0) << c.type;
        EXPECT_EQ(b.Position(), c.size) << c.type;
        EXPECT_EQ(b.UsedSize(), c.size) << c.type;
        b.Seek(buffer_seek_start, 0);
        SBufferValue out;
        ASSERT_EQ(b.Read(c.type, &out), 0) << c.type;
        ASSERT_EQ(out.kind, c.kind) << c.type;
        // Reals are compared exactly: the f32 case expects 0.1f widened to double, not 0.1. The
        // integers here are all small enough for a double to hold without loss.
        if (c.kind == eBufferValueKind::kString) EXPECT_EQ(Text(out), c.text);
        else if (c.kind == eBufferValueKind::kReal) EXPECT_EQ(out.real, c.number) << c.type;
        else EXPECT_EQ(static_cast<double>(out.integer), c.number) << c.type;
    }
}

// The s16 value -2 is 0xFFFE, stored as FE FF. The double 1.0 is 0x3FF0000000000000, so its two
// nonzero bytes come last.
TEST(Buffer, MultiByteValuesAreLittleEndian) {
    Buffer_Standard b(16, buffer_fixed, 1);
    b.Write(buffer_u32, R(0x11223344));
    b.Write(buffer_s16, R(-2));
    b.Write(buffer_f64, R(1.0));
    EXPECT_EQ(Bytes(b, 0, 6), (std::vector<int>{0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF}));
    EXPECT_EQ(Bytes(b, 6, 8), (std::vector<int>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
}

// A write that does not fit doubles the size until it does. From size 0, 2 bytes needed give 4,
// and the 9 bytes of "abcdefgh" with its zero give 16.
TEST(Buffer, GrowBuffersDoubleToFit) {
    Buffer_Standard a(0, buffer_grow, 1);
    EXPECT_EQ(a.Write(buffer_u16, R(1)), 0);
    EXPECT_EQ(a.Size(), 4);
    Buffer_Standard b(0, buffer_grow, 1);
    EXPECT_EQ(b.Write(buffer_string, T("abcdefgh")), 0);
    EXPECT_EQ(b.Size(), 16);

    Buffer_Standard c(10, buffer_grow, 1);
    // Seeking past the end does not grow the buffer; the write does. Byte 100 needs 101 bytes, so
    // 10 goes through 20, 40 and 80 to 160. The used size becomes 101, counting the skipped bytes
    // too.
    c.Seek(buffer_seek_start, 100);
    EXPECT_EQ(c.Write(buffer_u8, R(7)), 0);
    EXPECT_EQ(c.Size(), 160);
    EXPECT_EQ(c.Data()[100], 7);
    EXPECT_EQ(c.UsedSize(), 101);

    // Growth past the largest size is refused rather than overflowing.
    c.Seek(buffer_seek_start, IBuffer::kMaxSize);
    // The refused write must leave the old memory and size in place.
    EXPECT_EQ(c.Write(buffer_u8, R(1)), -2);
    EXPECT_EQ(c.Size(), 160);
}

// The second write starts at position 1, which is rounded up to 4 before the four bytes are
// stored. The padding is skipped, not cleared.
TEST(Buffer, AlignmentPadsThePosition) {
    Buffer_Standard b(16, buffer_fixed, 4);
    // Pokes mark the gap with 0xAA without moving the position, so the first write still lands at
    // 0.
    b.Poke(1, buffer_u8, R(0xAA));
    b.Poke(2, buffer_u8, R(0xAA));
    b.Poke(3, buffer_u8, R(0xAA));
    b.Write(buffer_u8, R(1));
    b.Write(buffer_u32, R(0x01020304));
    EXPECT_EQ(Bytes(b, 0, 8), (std::vector<int>{1, 0xAA, 0xAA, 0xAA, 4, 3, 2, 1}));
    EXPECT_EQ(b.Position(), 8);
    EXPECT_EQ(b.UsedSize(), 8);

    // A requested alignment is raised to the next power of two and kept within 1 to 1024: 3
    // becomes 4, 600 becomes 1024, and 5000 is cut to 1024.
    struct {
        int requested, actual;
    } rounding[] = {{0, 1}, {1, 1}, {3, 4}, {8, 8}, {600, 1024}, {5000, 1024}};
    for (auto r : rounding) {
        Buffer_Standard x(3, buffer_fixed, r.requested);
        EXPECT_EQ(x.Alignment(), r.actual);
        // The memory itself starts at an aligned address, so an aligned offset is also an aligned
        // pointer.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(x.Data()) % static_cast<std::uintptr_t>(r.actual), 0u);
    }
}

// The size 10 is not a multiple of the alignment 4, so positions after a wrap no longer match the
// logical offset. The third write starts at 8 and fills bytes 8, 9, 0 and 1.
TEST(Buffer, WrapBufferCarriesThePhaseRoundTheEnd) {
    Buffer_Standard b(10, buffer_wrap, 4);
    b.Write(buffer_u32, R(0x11111111));
    b.Write(buffer_u32, R(0x22222222));
    b.Write(buffer_u32, R(0x33333333));
    EXPECT_EQ(Bytes(b, 8, 2), (std::vector<int>{0x33, 0x33}));
    EXPECT_EQ(Bytes(b, 0, 2), (std::vector<int>{0x33, 0x33}));
    EXPECT_EQ(b.Position(), 2);
    // The phase is what the completed turns add to the position for alignment: 10 % 4 = 2.
    // Position 2 plus phase 2 is 4, already aligned, so the next write starts at 2 without
    // padding. Without the phase it would skip to 4.
    EXPECT_EQ(b.AlignmentPhase(), 2);
    // The write ran round the end, so every byte counts as used.
    EXPECT_EQ(b.UsedSize(), 10);
    b.Write(buffer_u32, R(0x44444444));  // logical offset 12
    EXPECT_EQ(Bytes(b, 2, 4), (std::vector<int>{0x44, 0x44, 0x44, 0x44}));
    EXPECT_EQ(b.Position(), 6);

    // A string longer than the buffer wraps as often as needed.
    Buffer_Standard s(4, buffer_wrap, 1);
    // The ten characters go down as abcd, efgh, ij. The last two overwrite e and f, and the
    // position ends at 10 % 4 = 2.
    EXPECT_EQ(s.Write(buffer_text, T("abcdefghij")), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.Data()), 4), "ijgh");
    EXPECT_EQ(s.Position(), 2);
}

// A write that does not fit returns -2 and stores nothing, not even the part that would fit. Bad
// types and null text return -1 instead.
TEST(Buffer, FixedBufferRefusesWhatDoesNotFit) {
    Buffer_Standard b(6, buffer_fixed, 1);
    b.Seek(buffer_seek_start, 4);
    EXPECT_EQ(b.Write(buffer_u32, R(1)), -2);
    EXPECT_EQ(b.Position(), 4);
    EXPECT_EQ(b.UsedSize(), 0);

    Buffer_Standard c(6, buffer_fixed, 2);
    // Position 5 is rounded up to 6 before the size is checked, so the failed write still moves
    // the position by the padding.
    c.Seek(buffer_seek_start, 5);
    EXPECT_EQ(c.Write(buffer_u8, R(1)), -2);
    EXPECT_EQ(c.Position(), 6);  // the aligned position is kept

    Buffer_Standard v(2, buffer_vbuffer, 1);
    EXPECT_EQ(v.Write(buffer_u32, R(1)), -2);
    // Types 0 and 14 lie just outside the valid range, one at each end.
    EXPECT_EQ(b.Write(0, R(1)), -1);
    EXPECT_EQ(b.Write(14, R(1)), -1);
    EXPECT_EQ(b.Write(buffer_string, SBufferValue::Text(nullptr)), -1);
}

// A failed read at the end returns -1, sets the result to the real -3 and keeps the position.
// Callers can therefore see the failure in the return code or in the value.
TEST(Buffer, ReadsPastTheEnd) {
    Buffer_Standard b(8, buffer_fixed, 1);
    for (int i = 0; i < 8; ++i) b.Poke(i, buffer_u8, R(i + 1));
    b.Seek(buffer_seek_start, 6);
    // Starts with another value to prove that the failed read overwrites it.
    SBufferValue out = R(123);
    EXPECT_EQ(b.Read(buffer_s32, &out), -1);
    EXPECT_EQ(out.kind, eBufferValueKind::kReal);
    EXPECT_EQ(out.real, -3);
    EXPECT_EQ(b.Position(), 6);

    Buffer_Standard w(8, buffer_wrap, 1);
    for (int i = 0; i < 8; ++i) w.Poke(i, buffer_u8, R(i + 1));
    w.Seek(buffer_seek_start, 6);
    EXPECT_EQ(w.Read(buffer_s32, &out), 0);
    // The read takes bytes 6, 7, 0 and 1, holding 7, 8, 1 and 2. Low byte first, that is
    // 0x02010807.
    EXPECT_EQ(out.integer, 0x02010807);
    EXPECT_EQ(w.Position(), 2);

    // A bad type leaves 0 and does not move the (aligned) position.
    Buffer_Standard a(8, buffer_fixed, 4);
    a.Seek(buffer_seek_start, 1);
    EXPECT_EQ(a.Read(99, &out), -1);
    EXPECT_EQ(out.real, 0);
    EXPECT_EQ(a.Position(), 4);

    // A string without a zero byte gives the rest of the buffer.
    Buffer_Standard s(4, buffer_fixed, 1);
    s.Write(buffer_text, T("abcd"));
    s.Seek(buffer_seek_start, 1);
    EXPECT_EQ(s.Read(buffer_string, &out), 0);
    EXPECT_EQ(Text(out), "bcd");
    // The position moves past the three characters and one more, as if a zero byte had been there.
    // It ends one beyond the size of 4, and the next read fails.
    EXPECT_EQ(s.Position(), 5);
    EXPECT_EQ(s.Read(buffer_string, &out), -1);
    EXPECT_EQ(out.real, -3);
}

// Results below 0 become 0 for every origin. Seeks from the end also stop at the size, so -4 gives
// 10, while a seek from the start may go past it and gives 50.
TEST(Buffer, Seeking) {
    Buffer_Standard b(10, buffer_fixed, 1);
    b.Seek(buffer_seek_start, 1);
    EXPECT_EQ(b.Seek(buffer_seek_relative, -3), 0);
    EXPECT_EQ(b.Seek(buffer_seek_end, 4), 6);
    EXPECT_EQ(b.Seek(buffer_seek_end, 40), 0);
    EXPECT_EQ(b.Seek(buffer_seek_end, -4), 10);
    EXPECT_EQ(b.Seek(buffer_seek_start, 50), 50);
    EXPECT_EQ(b.Seek(buffer_seek_start, -5), 0);
    EXPECT_EQ(b.Seek(7, 3), 0);
    b.Seek(buffer_seek_start, std::numeric_limits<std::int64_t>::max() - 1);
    // The sum would overflow a signed 64-bit integer, so it stops at the largest value instead.
    EXPECT_EQ(b.Seek(buffer_seek_relative, std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max());
}

// The wrap rules as a plain loop over single turns, to check the arithmetic that replaces it.
TEST(Buffer, WrapSeekMatchesTurnByTurnRule) {
    // The sizes and alignments include pairs that divide evenly and pairs that do not. Only the
    // uneven ones change the phase on a turn.
    for (int size : {1, 3, 10, 13}) {
        for (int align : {1, 2, 4, 8}) {
            for (int start = 0; start < size; ++start) {
                for (int offset : {-40, -13, -11, -10, -3, -1, 0, 1, 9, 10, 25, 77}) {
                    Buffer_Standard b(size, buffer_wrap, align);
                    b.Seek(buffer_seek_start, start);
                    b.Write(buffer_u8, R(0));  // gives the phase something to carry
                    long long pos = b.Position();
                    long long phase = b.AlignmentPhase();
                    long long p = pos + offset;
                    // Going back a turn takes size % align off the phase. Adding align first keeps
                    // the result from going negative: size 10, align 4 and phase 0 give (4 + 0 -
                    // 2) % 4 = 2.
                    while (p < 0) {
                        phase = (align + phase - (size % align)) % align;
                        p += size;
                    }
                    // A forward turn adds the size to the phase, so the same buffer goes from
                    // phase 0 to 10 % 4 = 2.
                    while (p >= size) {
                        phase = (phase + size) % align;
                        p -= size;
                    }
                    EXPECT_EQ(b.Seek(buffer_seek_relative, offset), p);
                    EXPECT_EQ(b.AlignmentPhase(), phase) << size << " " << align << " " << start << " " << offset;
                }
            }
        }
    }
    // Far offsets take no time.
    Buffer_Standard b(7, buffer_wrap, 4);
    EXPECT_EQ(b.Seek(buffer_seek_relative, 7LL * 1000000000000LL + 3), 3);
    // From position 3, whole turns drop out and 3 - 4 = -1 wraps to 6.
    EXPECT_EQ(b.Seek(buffer_seek_relative, -7LL * 1000000000000LL - 4), 6);
}

// There is no turn to take here, and a modulo by the size would divide by zero. Elements are
// refused, byte copies give 0, and peek, poke and fill do nothing. A seek is not reduced, so 5
// stays 5.
TEST(Buffer, WrapBufferOfSizeZeroNeverLoops) {
    Buffer_Standard b(0, buffer_wrap, 4);
    SBufferValue out;
    EXPECT_EQ(b.Write(buffer_u32, R(1)), -2);
    EXPECT_EQ(b.Read(buffer_u32, &out), -1);
    EXPECT_EQ(out.real, -3);
    EXPECT_EQ(b.Seek(buffer_seek_relative, -5), 0);
    EXPECT_EQ(b.Seek(buffer_seek_relative, 5), 5);
    // Peek leaves the result alone when it has nothing to read, unlike Read, which stored -3
    // above.
    out = R(9);
    b.Peek(3, buffer_u8, &out);
    EXPECT_EQ(out.real, 9);
    b.Poke(3, buffer_u8, R(1));
    char bytes[4];
    EXPECT_EQ(b.ReadBytes(bytes, 1, 4), 0);
    EXPECT_EQ(b.WriteBytes(bytes, 1, 4), 0);
    b.Fill(0, 10, buffer_u8, R(1), -1, true);
    EXPECT_EQ(b.UsedSize(), 0);
}

// Peek and poke take their own offset and neither use nor move the position. A poke does raise the
// used size to its own end, here 1 + 2 = 3.
TEST(Buffer, PeekAndPoke) {
    Buffer_Standard b(8, buffer_grow, 4);
    b.Poke(1, buffer_u16, R(0x0102));  // no alignment for pokes
    EXPECT_EQ(Bytes(b, 1, 2), (std::vector<int>{2, 1}));
    EXPECT_EQ(b.UsedSize(), 3);
    EXPECT_EQ(b.Position(), 0);
    SBufferValue out;
    b.Peek(1, buffer_u16, &out);
    EXPECT_EQ(out.integer, 0x0102);

    // Out of range: nothing happens, the result is untouched, a grow buffer does not grow.
    out = R(42);
    b.Peek(-1, buffer_u8, &out);
    // The start is in range but the second byte would be at 8, so the whole peek is refused.
    b.Peek(7, buffer_u16, &out);
    EXPECT_EQ(out.real, 42);
    b.Poke(7, buffer_u16, R(1));
    b.Poke(8, buffer_u8, R(1));
    b.Poke(-1, buffer_u8, R(1));
    b.Poke(0, 0, R(1));
    EXPECT_EQ(b.Size(), 8);
    EXPECT_EQ(b.UsedSize(), 3);
    // A bad type differs from a bad offset: the result is set to 0 instead of being left alone.
    b.Peek(0, 99, &out);
    EXPECT_EQ(out.kind, eBufferValueKind::kReal);
    EXPECT_EQ(out.real, 0);

    // Strings: peek reads to the first zero; poke needs room for the zero byte.
    b.Poke(4, buffer_string, T("abc"));
    b.Peek(4, buffer_string, &out);
    EXPECT_EQ(Text(out), "abc");
    // Needs four bytes with its zero, but only 6 and 7 are left. A partial write would have
    // damaged "abc", which fills 4 to 7.
    b.Poke(6, buffer_string, T("xyz"));
    b.Peek(4, buffer_text, &out);
    EXPECT_EQ(Text(out), "abc");
    // At the very end a string peek gives an empty string, not an untouched result.
    b.Peek(8, buffer_string, &out);
    EXPECT_EQ(Text(out), "");

    // Wrap offsets are reduced by modulo, however far.
    Buffer_Standard w(10, buffer_wrap, 1);
    // The offset comes down to 9, so the low byte AA goes to the last place and BB wraps to 0.
    w.Poke(10LL * 1000000000LL + 9, buffer_u16, R(0xBBAA));
    EXPECT_EQ(w.Data()[9], 0xAA);
    EXPECT_EQ(w.Data()[0], 0xBB);
    EXPECT_EQ(w.UsedSize(), 10);
    w.Peek(29, buffer_u16, &out);
    EXPECT_EQ(out.integer, 0xBBAA);
}

TEST(Buffer, ResizeKeepsDataAndResetsAPositionPastTheEnd) {
    Buffer_Standard b(8, buffer_fixed, 1);
    b.Write(buffer_u32, R(0x04030201));
    b.Write(buffer_u32, R(0x08070605));
    // The result is the number of bytes kept, not the new size: growing from 8 to 16 gives 8. The
    // added bytes read as zero.
    EXPECT_EQ(b.Resize(16), 8);
    EXPECT_EQ(b.Position(), 8);
    EXPECT_EQ(Bytes(b, 0, 10), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0}));
    EXPECT_EQ(b.Resize(6), 6);
    // The old position 8 lies past the new size 6 and goes back to 0 rather than to the new end.
    EXPECT_EQ(b.Position(), 0);
    EXPECT_EQ(b.UsedSize(), 6);
    EXPECT_EQ(b.Resize(-1), 6);  // refused
    EXPECT_EQ(b.Size(), 6);

    // Memory that the buffer does not own is left alone, and owned after a resize.
    unsigned char outside[4] = {9, 9, 9, 9};
    {
        // The last argument says the buffer does not own the array. Pokes still write through to
        // it, but the resize moves to memory of the buffer's own, so the destructor must not free
        // the array.
        Buffer_Standard o(outside, 4, buffer_fixed, 1, false);
        EXPECT_EQ(o.Data(), outside);
        o.Poke(0, buffer_u8, R(1));
        o.Resize(8);
        EXPECT_TRUE(o.OwnsMemory());
        EXPECT_EQ(o.Data()[0], 1);
    }
    EXPECT_EQ(outside[0], 1);
    EXPECT_EQ(outside[1], 9);
}

// Blocks and byte copies ignore the alignment. WriteBlock takes everything or returns an error
// code, while ReadBytes and WriteBytes return how many bytes were copied, possibly fewer than
// asked.
TEST(Buffer, BlocksAndBytes) {
    const unsigned char src[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Buffer_Standard g(4, buffer_grow, 4);
    EXPECT_EQ(g.WriteBlock(buffer_s8, src, 3), -4);
    g.Seek(buffer_seek_start, 1);
    EXPECT_EQ(g.WriteBlock(buffer_u8, src, 6), 0);  // no alignment; grows to max(2 x 4, 7)
    EXPECT_EQ(g.Size(), 8);
    EXPECT_EQ(g.Position(), 7);
    Buffer_Standard w(4, buffer_wrap, 1);
    // Five bytes are more than one whole turn of this buffer, so the block is refused even though
    // the kind wraps.
    EXPECT_EQ(w.WriteBlock(buffer_u8, src, 5), -2);

    // Wrap byte copies run round the end; other kinds are cut.
    w.Seek(buffer_seek_start, 3);
    EXPECT_EQ(w.WriteBytes(src, 1, 6), 6);
    EXPECT_EQ(Bytes(w, 0, 4), (std::vector<int>{6, 3, 4, 5}));  // 1 at 3, 2..5 at 0..3, 6 at 0
    EXPECT_EQ(w.Position(), 1);
    EXPECT_EQ(w.UsedSize(), 4);
    unsigned char out[10] = {};
    w.Seek(buffer_seek_start, 2);
    // The two counts multiply to 6 bytes. Reading starts at 2 and passes the end once, so bytes 2
    // and 3 come out twice.
    EXPECT_EQ(w.ReadBytes(out, 2, 3), 6);
    EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{4, 5, 6, 3, 4, 5}));
    EXPECT_EQ(w.Position(), 0);

    Buffer_Standard f(4, buffer_fixed, 1);
    f.Seek(buffer_seek_start, 2);
    EXPECT_EQ(f.WriteBytes(src, 1, 10), 2);
    EXPECT_EQ(f.Position(), 4);
    EXPECT_EQ(f.WriteBytes(src, 1, 1), 0);
    f.Seek(buffer_seek_start, 3);
    EXPECT_EQ(f.ReadBytes(out, 1, 10), 1);
    EXPECT_EQ(f.ReadBytes(out, -1, 10), 0);
    EXPECT_EQ(f.ReadBytes(nullptr, 1, 10), 0);

    Buffer_Standard e(2, buffer_grow, 8);
    e.Seek(buffer_seek_start, 3);
    EXPECT_EQ(e.WriteBytes(src, 1, 4), 4);
    // Byte copies grow to just what is needed, 3 + 4 = 7, where an element write would double.
    EXPECT_EQ(e.Size(), 7);  // exactly, no doubling
    EXPECT_EQ(e.UsedSize(), 7);
}

TEST(Buffer, StringsThroughTheScratchPath) {
    Buffer_Standard b(0, buffer_grow, 1);
    EXPECT_EQ(b.WriteString("hello"), 0);
    // A null string is not an error: it is stored as the single character 0x04 and a zero byte.
    EXPECT_EQ(b.WriteString(nullptr), 0);
    EXPECT_EQ(Bytes(b, 6, 2), (std::vector<int>{4, 0}));
    b.Seek(buffer_seek_start, 0);
    char* s = b.ReadString();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "hello");
    // ReadString hands over its own copy, which the caller must release with MemoryManager::Free.
    MemoryManager::Free(s);
    s = b.ReadString();
    EXPECT_STREQ(s, "\x04");
    MemoryManager::Free(s);
    b.Seek(buffer_seek_end, 0);
    EXPECT_EQ(b.ReadString(), nullptr);
}

// The largest finite half is 65504. 65520 lies midway to the next step and becomes infinity. 1 +
// 2^-11 lies midway between 0x3C00 and 0x3C01 and goes up, where rounding to even would go down.
// Subnormals count in steps of 2^-24, so 2^-15 is 512 steps, 0x0200.
TEST(HalfFloat, EncodesAsSavedBuffersExpect) {
    struct {
        double in;
        std::uint16_t out;
    } cases[] = {
        {1.0, 0x3C00},
        {65504.0, 0x7BFF},
        {65520.0, 0x7C00},
        {100000.0, 0x7C00},
        {1.0 + std::ldexp(1.0, -11), 0x3C01},
        {std::ldexp(1.0, -24), 0x0001},
        {std::ldexp(1.0, -46), 0x0000},
        {-0.0, 0x8000},
        {std::nan(""), 0x7E00},
        {-INFINITY, 0xFC00},
        {-2.0, 0xC000},
        {std::ldexp(1.0, -14), 0x0400},
        {std::ldexp(1.0, -15), 0x0200},
        // Rounds up across the subnormal boundary into the smallest normal.
        {std::ldexp(1.0, -14) * (1.0 - std::ldexp(1.0, -12)), 0x0400},
    };
    for (auto c : cases) EXPECT_EQ(Half_FromDouble(c.in), c.out) << c.in;

    EXPECT_EQ(Half_ToFloat(0x3C00), 1.0f);
    EXPECT_EQ(Half_ToFloat(0x7BFF), 65504.0f);
    EXPECT_EQ(Half_ToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(Half_ToFloat(0x03FF), std::ldexp(1023.0f, -24));
    EXPECT_TRUE(std::isinf(Half_ToFloat(0xFC00)) && Half_ToFloat(0xFC00) < 0);
    EXPECT_TRUE(std::isnan(Half_ToFloat(0x7E00)));
    EXPECT_TRUE(std::signbit(Half_ToFloat(0x8000)));
    // Covers every finite half without a sign bit. Each fits a float exactly, so encoding it again
    // must give back the same bits.
    for (std::uint32_t h = 0; h < 0x7C00; ++h) {
        EXPECT_EQ(Half_FromDouble(Half_ToFloat(static_cast<std::uint16_t>(h))), h);
    }
}

// This kind stores only u8 and ignores the requested alignment of 8: two writes fill two bytes.
// Its codes differ from the standard kind: -4 for another type, and -2 with a result of 0 for a
// read at the end.
TEST(Buffer, FastKindTakesBytesOnly) {
    Buffer_Fast b(2, buffer_fast, 8);
    EXPECT_EQ(b.Write(buffer_s16, R(1)), -4);
    // 258 keeps its low byte, 2, which is read back below.
    EXPECT_EQ(b.Write(buffer_u8, R(258)), 0);
    EXPECT_EQ(b.Write(buffer_u8, R(3)), 0);
    EXPECT_EQ(b.Write(buffer_u8, R(4)), -2);
    EXPECT_EQ(b.UsedSize(), 2);
    b.Seek(buffer_seek_start, 0);
    SBufferValue out;
    EXPECT_EQ(b.Read(buffer_u8, &out), 0);
    EXPECT_EQ(out.kind, eBufferValueKind::kReal);  // a real, not an int32
    EXPECT_EQ(out.real, 2);
    EXPECT_EQ(b.Read(buffer_u16, &out), -4);
    b.Seek(buffer_seek_end, 0);
    out = R(5);
    EXPECT_EQ(b.Read(buffer_u8, &out), -2);
    EXPECT_EQ(out.real, 0);
    b.Peek(1, buffer_u8, &out);
    EXPECT_EQ(out.real, 3);
    // An offset past the end sets the result to 0, where the standard kind leaves it untouched.
    b.Peek(2, buffer_u8, &out);
    EXPECT_EQ(out.real, 0);

    Buffer_Fast p(4, buffer_fast, 1);
    p.Poke(2, buffer_u8, R(9));
    EXPECT_EQ(p.UsedSize(), 3);
    p.Poke(4, buffer_u8, R(9));
    p.Poke(0, buffer_u16, R(9));
    EXPECT_EQ(Bytes(p, 0, 4), (std::vector<int>{0, 0, 9, 0}));
}
