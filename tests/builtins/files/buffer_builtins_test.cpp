// The buffer builtins through the virtual machine's call path: assembled programs call them by
// name with their arguments, as game code does.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../files/zlib_of_zeros.h"
#include "../../library/library_test_support.h"
#include "builtin_call_program.h"
#include "../../files/temp_folder.h"
#include "test_game.h"
#include "zarnith/async/async_events.h"
#include "zarnith/files/buffer.h"
#include "zarnith/builtins/files/buffer_builtins.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/lowest_free_set.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"

namespace {

using libtest::Fails;
using libtest::Invoke;
using libtest::Number;
using libtest::Result;
using libtest::Text;
using libtest::kArray;

// A buffer holding these bytes (used size set), of the kind given.
int MakeBuffer(const std::string& bytes, int type = buffer_fixed, int size = -1) {
    // Size falls back to the number of bytes when none is given. An explicit size must be at least
    // bytes.size(), since the copy goes straight into the storage. The copy leaves the position
    // alone, so MakeBuffer("abcdef", buffer_grow, 10) has size 10 and used size 6, and its first
    // read starts at "a".
    int index = static_cast<int>(Number("buffer_create", {N(size < 0 ? bytes.size() : size), N(type), N(1)}));
    IBuffer* b = BufferManager_Get(index);
    std::memcpy(b->Data(), bytes.data(), bytes.size());
    b->RaiseUsedSize(static_cast<std::int64_t>(bytes.size()));
    return index;
}

std::string Contents(int index) {
    IBuffer* b = BufferManager_Get(index);
    return b ? std::string(reinterpret_cast<const char*>(b->Data()), b->Size()) : "<none>";
}

// Runs a shell command and returns what it printed.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[4096];
    // fread returns 0 at the end of the output, which ends the loop; a shorter last chunk is
    // appended by its real length, so binary output with zero bytes survives too.
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
    ::pclose(pipe);
    return out;
}

// Starts each test with an empty buffer table, so the first buffer made gets index 0. Several
// tests rely on that by using literal indices, such as 40 for one that cannot exist.
struct BufferBuiltins : SandboxTest {
    void SetUp() override {
        SandboxTest::SetUp();
        ScriptTestSetUp();
        // Looks for one name of the set before registering, so a set that is already in the
        // function registry is not added a second time.
        if (Function_FindBuiltin("buffer_create") < 0) Buffer_InitFunctions();
        BufferManager_FreeAll();
    }
    void TearDown() override {
        // The queue runs first: a pending load still holds its buffer, and a pending save still
        // has a file to write. Freeing the table or removing the sandbox before that would take
        // these away from the waiting work.
        Async_ProcessQueue();
        BufferAsync_Reset();
        BufferManager_FreeAll();
        // Takes back the vertex source a test may have installed; VertexBufferCopies begins by
        // expecting that none is there.
        Buffer_SetVertexAccess(nullptr);
        SandboxTest::TearDown();
    }
    // Writes to one fixed path, so a second call replaces the first file, and a path must be used
    // before the next call. The temporary stream closes at the end of its statement, which puts
    // the bytes on disk before a shell command reads them.
    std::string FileOf(const std::string& bytes) {
        std::string path = Root() + "/bytes.bin";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// The two arrays run in parallel, and the position matters: name i must have the index of
// buffer_create plus i. A builtin added in the middle shifts all later ones, so it needs an entry
// at the same place in both arrays and a new loop bound.
TEST_F(BufferBuiltins, RegisteredInOrderWithTheirCounts) {
    const char* names[] = {"buffer_create", "buffer_delete", "buffer_write", "buffer_read", "buffer_poke",
                           "buffer_peek", "buffer_seek", "buffer_save", "buffer_save_ext", "buffer_load",
                           "buffer_load_ext", "buffer_load_partial", "buffer_save_async", "buffer_load_async",
                           "buffer_async_group_begin", "buffer_async_group_end", "buffer_async_group_option",
                           "buffer_copy", "buffer_exists", "buffer_get_type", "buffer_get_alignment", "buffer_fill",
                           "buffer_get_size", "buffer_tell", "buffer_resize", "buffer_md5", "buffer_sha1",
                           "buffer_crc32", "buffer_base64_encode", "buffer_base64_decode",
                           "buffer_base64_decode_ext", "buffer_sizeof", "buffer_get_address", "buffer_get_surface",
                           "buffer_set_surface", "buffer_set_used_size", "buffer_create_from_vertex_buffer",
                           "buffer_create_from_vertex_buffer_ext", "buffer_copy_from_vertex_buffer",
                           "buffer_compress", "buffer_decompress"};
    const int counts[] = {3, 1, 3, 2, 4, 3, 3, 2, 4, 1, 3, 5, 4, 4, 1, 0, 2, 5, 1, 1, 1,
                          5, 1, 1, 2, 3, 3, 3, 3, 1, 3, 1, 1, 3, 3, 2, 3, 5, 5, 3, 1};
    int first = Function_FindBuiltin("buffer_create");
    for (int i = 0; i < 41; ++i) {
        EXPECT_EQ(Function_FindBuiltin(names[i]), first + i) << names[i];
        EXPECT_EQ(Function_GetArgCount(first + i), counts[i]) << names[i];
    }
}

TEST_F(BufferBuiltins, TableGrowsByDoublingAndReusesTheLowestIndex) {
    // The 33rd buffer no longer fits in 32 entries, so doubling gives a capacity of 64, while the
    // highest index in use is 32.
    for (int i = 0; i < 33; ++i) EXPECT_EQ(Number("buffer_create", {N(4), N(buffer_grow), N(1)}), i);
    int highest = 0;
    int capacity = 0;
    EXPECT_EQ(BufferManager_Count(&highest, &capacity), 33);
    EXPECT_EQ(highest, 32);
    EXPECT_EQ(capacity, 64);
    Invoke("buffer_delete", {N(5)});
    Invoke("buffer_delete", {N(9)});
    Invoke("buffer_delete", {N(5)});  // already free: nothing, silently
    Invoke("buffer_delete", {N(1000)});
    // Indices 5 and 9 are free now. If the second delete of 5 had freed it again, 5 could be
    // handed out twice; instead the order is 5, then 9, then 33, the first index never used.
    EXPECT_EQ(Number("buffer_create", {N(4), N(buffer_grow), N(1)}), 5);
    EXPECT_EQ(Number("buffer_create", {N(4), N(buffer_grow), N(1)}), 9);
    EXPECT_EQ(Number("buffer_create", {N(4), N(buffer_grow), N(1)}), 33);
}

// A flood of buffers (a packet's each) finds each free index without a walk over the taken ones.
TEST_F(BufferBuiltins, ManyBuffersTakeTheLowestFreeIndexInAFewSteps) {
    constexpr int kCount = 20000;
    // The counter keeps running across tests, so only the difference from this point is judged.
    const std::int64_t before = CLowestFreeSet::WordsVisited();
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(BufferManager_Create(1, buffer_fixed, 1), i);
    // Freed in mixed order on purpose: the new buffers below must get 17, 9000 and 15000, sorted
    // by index and not by time of deletion.
    for (int index : {15000, 17, 9000}) Invoke("buffer_delete", {N(index)});
    EXPECT_EQ(Number("buffer_create", {N(4), N(buffer_grow), N(1)}), 17);
    EXPECT_EQ(Number("buffer_create", {N(4), N(buffer_grow), N(1)}), 9000);
    EXPECT_EQ(Number("buffer_create", {N(4), N(buffer_grow), N(1)}), 15000);
    EXPECT_EQ(Number("buffer_create", {N(4), N(buffer_grow), N(1)}), kCount);
    // The budget is 16 words for each of about 20010 requests, some 320000. Rescanning from the
    // start each time, even at 64 indices a word, would visit about 20000 * 20000 / 128, or 3
    // million.
    EXPECT_LE(CLowestFreeSet::WordsVisited() - before, 16 * (kCount + 10));
}

TEST_F(BufferBuiltins, CreateChecksItsArguments) {
    // Size 0 is legal and takes a table entry; only negative sizes are refused below. This buffer
    // is the one entry counted after the failing calls.
    int empty = static_cast<int>(Number("buffer_create", {N(0), N(buffer_grow), N(1)}));
    EXPECT_EQ(Number("buffer_get_size", {N(empty)}), 0);
    EXPECT_EQ(Number("buffer_get_type", {N(empty)}), buffer_grow);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{N(16), N(buffer_fixed), N(0)}, "buffer_create: Illegal alignment size 0"},
        {{N(16), N(buffer_fixed), N(1025)}, "buffer_create: Illegal alignment size 1025"},
        {{N(-1), N(buffer_fixed), N(1)}, "buffer_create: Illegal size -1"},
        {{N(16), N(9), N(1)},
         "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer"},
    };
    for (const Case& c : cases) EXPECT_EQ(Fails("buffer_create", c.args), c.message);
    int count = BufferManager_Count(nullptr, nullptr);
    EXPECT_EQ(count, 1);  // the failures took no entry
    // An alignment of 3 is accepted but reads back as 4, the next power of two.
    EXPECT_EQ(Number("buffer_get_alignment", {N(Number("buffer_create", {N(8), N(buffer_fixed), N(3)}))}), 4);
}

TEST_F(BufferBuiltins, QueriesTakeAnyValueAndOthersRaiseForABadIndex) {
    MakeBuffer("abc");  // 0
    MakeBuffer("abc");  // 1
    MakeBuffer("abc");  // 2
    MakeBuffer("abcd", buffer_wrap);  // 3
    struct Case {
        std::string arg;
        double exists, type;
    } cases[] = {
        {N(3), 1, buffer_wrap}, {S("3"), 1, buffer_wrap}, {kUndefined, 0, -1}, {kArray, 0, -1}, {N(40), 0, -1}, {N(-1), 0, -1},
    };
    // Neither query raises: an undefined value, an array or an index out of range counts as no
    // buffer, giving false and -1. The string "3" is converted and finds the buffer made last.
    for (const Case& c : cases) {
        Result exists = Invoke("buffer_exists", {c.arg});
        EXPECT_EQ(exists.kind, static_cast<unsigned>(eRValueKind_bool)) << c.arg;
        EXPECT_EQ(exists.number, c.exists) << c.arg;
        EXPECT_EQ(Number("buffer_get_type", {c.arg}), c.type) << c.arg;
    }
    // The other builtins raise instead. Most messages here carry the index; those of compress and
    // decompress name the builtin and leave the index out.
    EXPECT_EQ(Fails("buffer_tell", {N(7)}), "Illegal Buffer Index 7");
    EXPECT_EQ(Fails("buffer_md5", {N(-2), N(0), N(-1)}), "Illegal Buffer Index -2");
    EXPECT_EQ(Fails("buffer_compress", {N(7), N(0), N(-1)}), "Error in buffer_compress(): Illegal Buffer Index");
    EXPECT_EQ(Fails("buffer_decompress", {N(7)}), "Error in buffer_decompress(): Illegal Buffer Index");
}

TEST_F(BufferBuiltins, ReadWriteSeekAndUsedSize) {
    int fixed = MakeBuffer("", buffer_fixed, 4);
    // The u16 moves the position from 0 to 2. The u32 would then need bytes 2 to 5 of a 4-byte
    // buffer, so it answers -2 and leaves the position at 2.
    EXPECT_EQ(Number("buffer_write", {N(fixed), N(buffer_u16), N(513)}), 0);
    EXPECT_EQ(Number("buffer_write", {N(fixed), N(buffer_u32), N(1)}), -2);  // no room
    EXPECT_EQ(Number("buffer_tell", {N(fixed)}), 2);
    EXPECT_EQ(Number("buffer_seek", {N(fixed), N(buffer_seek_start), N(0)}), 0);
    EXPECT_EQ(Number("buffer_read", {N(fixed), N(buffer_u16)}), 513);
    // 513 is 0x0201 and is stored low byte first, so byte 0 holds 1 and byte 1 holds 2.
    EXPECT_EQ(Number("buffer_peek", {N(fixed), N(0), N(buffer_u8)}), 1);
    Invoke("buffer_poke", {N(fixed), N(3), N(buffer_u8), N(9)});
    EXPECT_EQ(Number("buffer_peek", {N(fixed), N(3), N(buffer_u8)}), 9);
    Invoke("buffer_seek", {N(fixed), N(buffer_seek_start), N(3)});
    // Four bytes from position 3 would end at 7, past the size of 4. A fixed buffer raises for
    // this, while the fast buffer below returns 0 without an error.
    EXPECT_EQ(Fails("buffer_read", {N(fixed), N(buffer_u32)}), "Attempting to read from outside the buffer, returning 0");
    int fast = MakeBuffer("", buffer_fast, 2);
    Invoke("buffer_seek", {N(fast), N(buffer_seek_start), N(2)});
    EXPECT_EQ(Number("buffer_read", {N(fast), N(buffer_u8)}), 0);  // quietly

    // The used size can be raised, never lowered.
    int grow = MakeBuffer("abcdef", buffer_grow, 10);
    Invoke("buffer_set_used_size", {N(grow), N(3)});
    EXPECT_EQ(BufferManager_Get(grow)->UsedSize(), 6);
    Invoke("buffer_set_used_size", {N(grow), N(8)});
    EXPECT_EQ(BufferManager_Get(grow)->UsedSize(), 8);
    EXPECT_EQ(Fails("buffer_set_used_size", {N(grow), N(-1)}), "Illegal size passed to buffer_set_used_size -1");

    Invoke("buffer_fill", {N(grow), N(0), N(buffer_u8), N(7), N(4)});
    // The fill covers bytes 0 to 3, so the "e" at 4 must survive. The literal is split before the
    // "e" because it is a hex digit and would otherwise be read as part of the \x07 escape.
    EXPECT_EQ(Contents(grow).substr(0, 5), std::string("\x07\x07\x07\x07" "e"));
    Invoke("buffer_resize", {N(grow), N(20)});
    EXPECT_EQ(Number("buffer_get_size", {N(grow)}), 20);
    EXPECT_EQ(Number("buffer_sizeof", {N(buffer_f64)}), 8);
    Result address = Invoke("buffer_get_address", {N(grow)});
    EXPECT_EQ(address.kind, static_cast<unsigned>(eRValueKind_ptr));
}

TEST_F(BufferBuiltins, CopyAndDelete) {
    int a = MakeBuffer("hello");
    int b = MakeBuffer("", buffer_grow, 2);
    // Copies "ell" from offset 1 to offset 1. The destination has 2 bytes and needs 4, so it
    // grows; its byte 0 keeps its zero. The expected string is given a length because a leading
    // zero byte would end it at once.
    EXPECT_EQ(Number("buffer_copy", {N(a), N(1), N(3), N(b), N(1)}), 0);
    EXPECT_EQ(Contents(b), std::string("\0ell", 4));
    // The same buffer is refused as source and destination even where the two ranges, 0 to 1 and
    // from 3 on, do not overlap.
    EXPECT_EQ(Fails("buffer_copy", {N(a), N(0), N(2), N(a), N(3)}), "Source and Destination buffers can't be the same");
    EXPECT_EQ(Fails("buffer_copy", {N(50), N(0), N(2), N(a), N(3)}), "Illegal Source Buffer Index 50");
    EXPECT_EQ(Fails("buffer_copy", {N(a), N(0), N(2), N(51), N(3)}), "Illegal Destination Buffer Index 51");

    // Stands in for work that still needs the buffer. Each AddUse needs its ReleaseUse, since the
    // delete raises as long as a use is counted and leaves the buffer in the table.
    BufferManager_Get(a)->AddUse();  // a pending load into it
    EXPECT_EQ(Fails("buffer_delete", {N(a)}), "Cannot delete buffer, it's in use by 1 others");
    EXPECT_NE(BufferManager_Get(a), nullptr);
    BufferManager_Get(a)->ReleaseUse();
    Invoke("buffer_delete", {N(a)});
    EXPECT_EQ(BufferManager_Get(a), nullptr);
}

TEST_F(BufferBuiltins, SaveAndLoadThroughTheSaveArea) {
    int a = MakeBuffer("0123456789");
    EXPECT_EQ(Number("buffer_save", {N(a), S("whole.bin")}), 0);
    // The last two arguments are offset and size: 3 bytes from offset 2 are "234".
    Invoke("buffer_save_ext", {N(a), S("part.bin"), N(2), N(3)});
    std::string text;
    ASSERT_TRUE(ReadFile(SaveDir() + "whole.bin", &text));
    EXPECT_EQ(text, "0123456789");
    ASSERT_TRUE(ReadFile(SaveDir() + "part.bin", &text));
    EXPECT_EQ(text, "234");
    // A name that cannot be written still answers 0.
    EXPECT_EQ(Number("buffer_save", {N(a), S("no/such/../../../../outside.bin")}), 0);

    int loaded = static_cast<int>(Number("buffer_load", {S("whole.bin")}));
    EXPECT_EQ(Contents(loaded), "0123456789");
    EXPECT_EQ(Number("buffer_get_type", {N(loaded)}), buffer_grow);
    // A load that fails must not leave an empty buffer behind, so the count is compared before and
    // after.
    int count = BufferManager_Count(nullptr, nullptr);
    EXPECT_EQ(Number("buffer_load", {S("missing.bin")}), -1);
    EXPECT_EQ(BufferManager_Count(nullptr, nullptr), count);

    int into = MakeBuffer("abcdefgh");
    // The offset is the place in the buffer: the 3 bytes land on 5 to 7 and exactly fill the 8.
    // The partial load below takes file offset 7, size 2 and buffer offset 0, so "78" replaces
    // "ab".
    Invoke("buffer_load_ext", {N(into), S("part.bin"), N(5)});
    EXPECT_EQ(Contents(into), "abcde234");
    Invoke("buffer_load_partial", {N(into), S("whole.bin"), N(7), N(2), N(0)});
    EXPECT_EQ(Contents(into), "78cde234");
}

TEST_F(BufferBuiltins, DigestsMatchCoreutils) {
    int abc = MakeBuffer("abc");
    EXPECT_EQ(Text("buffer_md5", {N(abc), N(0), N(-1)}), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Text("buffer_sha1", {N(abc), N(0), N(-1)}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The usual CRC-32 of "abc" is 0x352441C2. The builtin returns its complement, so its result
    // cannot be compared directly with that of other tools.
    EXPECT_EQ(Number("buffer_crc32", {N(abc), N(0), N(-1)}), 3403398717.0);  // 0xCADBBE3D: not inverted

    // A megabyte of varied bytes: every block path and the length words of the padding.
    std::string big(1 << 20, '\0');
    // A fixed formula gives the same bytes on every run, and a failure can be repeated.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    int large = MakeBuffer(big);
    std::string path = FileOf(big);
    // The tool prints the digest followed by the file name; the first 32 hex digits are the MD5,
    // and the first 40 the SHA-1.
    EXPECT_EQ(Text("buffer_md5", {N(large), N(0), N(-1)}), Shell("md5sum " + path).substr(0, 32));
    EXPECT_EQ(Text("buffer_sha1", {N(large), N(0), N(-1)}), Shell("sha1sum " + path).substr(0, 40));
    // Lengths around the 56-byte padding edge.
    for (int n : {55, 56, 63, 64, 65, 119, 120}) {
        // Both digests work on 64-byte blocks and add one marker byte and an 8-byte length. 55 + 9
        // = 64 still fits in one block, while 56 needs a second; 119 + 9 = 128 and 120 repeat this
        // one block later.
        int b = MakeBuffer(big.substr(0, n));
        std::string file = FileOf(big.substr(0, n));
        EXPECT_EQ(Text("buffer_md5", {N(b), N(0), N(-1)}), Shell("md5sum " + file).substr(0, 32)) << n;
        EXPECT_EQ(Text("buffer_sha1", {N(b), N(0), N(-1)}), Shell("sha1sum " + file).substr(0, 40)) << n;
    }
}

TEST_F(BufferBuiltins, DigestRanges) {
    auto md5 = [this](const std::string& bytes) { return Shell("md5sum " + FileOf(bytes)).substr(0, 32); };
    int wrap = MakeBuffer("abcd", buffer_wrap);
    // A wrap buffer continues at its start: from offset 2, four bytes are c, d, a, b, and eight go
    // round twice. Offset -1 counts back to the last byte, so two bytes from there are "da".
    EXPECT_EQ(Text("buffer_md5", {N(wrap), N(2), N(4)}), md5("cdab"));
    EXPECT_EQ(Text("buffer_md5", {N(wrap), N(2), N(8)}), md5("cdabcdab"));
    EXPECT_EQ(Text("buffer_md5", {N(wrap), N(-1), N(2)}), md5("da"));
    int fixed = MakeBuffer("abcd");
    EXPECT_EQ(Text("buffer_md5", {N(fixed), N(2), N(40)}), md5("cd"));  // cut at the end
    EXPECT_EQ(Text("buffer_md5", {N(fixed), N(-5), N(1)}), md5("a"));   // offset clamped
    // The whole size counts, not the used size.
    int part = MakeBuffer("ab", buffer_fixed, 4);
    EXPECT_EQ(Text("buffer_md5", {N(part), N(0), N(-1)}), md5(std::string("ab\0\0", 4)));

    int empty = MakeBuffer("", buffer_grow, 0);
    // The digests differ on an empty buffer: MD5 gives undefined, SHA-1 gives the digest of an
    // empty message, and the CRC gives its start value 0xFFFFFFFF, as no byte has changed it.
    EXPECT_EQ(Invoke("buffer_md5", {N(empty), N(0), N(-1)}).kind, static_cast<unsigned>(eRValueKind_undefined));
    EXPECT_EQ(Text("buffer_sha1", {N(empty), N(0), N(-1)}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Number("buffer_crc32", {N(empty), N(0), N(-1)}), 4294967295.0);
    // Five bytes from offset 3 of "abcd" wrap to d, a, b, c, d, so the CRC must equal that of a
    // plain buffer holding "dabcd".
    EXPECT_EQ(Number("buffer_crc32", {N(wrap), N(3), N(5)}), Number("buffer_crc32", {N(MakeBuffer("dabcd")), N(0), N(-1)}));
}

TEST_F(BufferBuiltins, Base64) {
    std::string bytes;
    // Counting down from 255 puts high bytes first, so even the short inputs reach the end of the
    // alphabet: FF FE FD encodes to "//79". The lengths 0 to 5 cover each padding case, and 256
    // covers each byte value.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(255 - i);
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 256u}) {
        std::string in = bytes.substr(0, n);
        int b = MakeBuffer(in, buffer_grow, 300);  // room beyond the used bytes is not encoded
        // Without -w 0 the tool breaks its lines, and the 256-byte case would differ by the
        // newlines.
        std::string expected = n ? Shell("base64 -w 0 " + FileOf(in)) : "";
        EXPECT_EQ(Text("buffer_base64_encode", {N(b), N(0), N(-1)}), expected) << n;
        if (n == 0) continue;
        int decoded = static_cast<int>(Number("buffer_base64_decode", {S(expected)}));
        EXPECT_EQ(Contents(decoded), in) << n;
    }
    int part = MakeBuffer("hello world");
    EXPECT_EQ(Text("buffer_base64_encode", {N(part), N(6), N(3)}), "d29y");

    struct Case {
        const char* text;
        const char* bytes;  // "<none>" when nothing is decoded
    } cases[] = {
        {"QQ", "A"},
        {"QUJD QUJD", "ABC"},  // a space ends the text
        {"QUI=QUJD", "AB"},    // so does the padding
        {"QUJDR", "ABC"},      // a lone last character gives nothing
        {"", "<none>"},
        {"*QUJD", "<none>"},
    };
    // A negative index means that no buffer was made. In the table, "QQ" shows that missing
    // padding is accepted: two characters carry 12 bits, enough for one byte, while a lone
    // character carries only 6.
    for (const Case& c : cases) {
        int index = static_cast<int>(Number("buffer_base64_decode", {S(c.text)}));
        EXPECT_EQ(index < 0 ? std::string("<none>") : Contents(index), c.bytes) << c.text;
    }

    int small = MakeBuffer("xy", buffer_fixed);
    Invoke("buffer_base64_decode_ext", {N(small), S("QUJD"), N(1)});  // 3 bytes, room for one
    EXPECT_EQ(Contents(small), "xA");
    int wrap = MakeBuffer("xyz", buffer_wrap);
    // From offset 2 of 3, "A" lands on byte 2, then "B" and "C" wrap to bytes 0 and 1, which gives
    // "BCA".
    Invoke("buffer_base64_decode_ext", {N(wrap), S("QUJD"), N(2)});
    EXPECT_EQ(Contents(wrap), "BCA");
    int grow = MakeBuffer("xy", buffer_grow);
    // A grow buffer is extended from 2 to 4 bytes to take the three decoded ones, and the "y" at
    // offset 1 is overwritten.
    Invoke("buffer_base64_decode_ext", {N(grow), S("QUJD"), N(1)});
    EXPECT_EQ(Contents(grow), "xABC");
}

TEST_F(BufferBuiltins, CompressedBuffersAreZlibData) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "buffer " + std::to_string(i % 37) + ";";
    // The two leading bytes lie outside the compressed range, which starts at offset 2. If the
    // offset were ignored, "xx" would come back in the unpacked text.
    int source = MakeBuffer("xx" + text, buffer_grow);
    int packed = static_cast<int>(Number("buffer_compress", {N(source), N(2), N(-1)}));
    ASSERT_GE(packed, 0);
    IBuffer* p = BufferManager_Get(packed);
    EXPECT_EQ(p->Type(), buffer_grow);
    EXPECT_EQ(p->Position(), 0);
    // Contents returns the full size, so spare room after the stream would end up in z and in the
    // file written from it.
    EXPECT_EQ(p->UsedSize(), p->Size());
    std::string z = Contents(packed);
    ASSERT_GE(z.size(), 2u);
    // 0x78 0x9C is the zlib header for a 32 KB window and the default compression level.
    EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(z[1]), 0x9C);
    std::string path = FileOf(z);
    // Python's zlib inflates the data as an independent check; a round trip through
    // buffer_decompress alone would miss a mistake made the same way on both sides.
    EXPECT_EQ(Shell("python3 -c \"import sys,zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],'rb').read()))\" " + path),
              text);

    int unpacked = static_cast<int>(Number("buffer_decompress", {N(packed)}));
    ASSERT_GE(unpacked, 0);
    EXPECT_EQ(Contents(unpacked), text);  // exactly the range's length

    // A fast source gives a fast buffer with its position at the end.
    int fast = MakeBuffer("hello", buffer_fast);
    int fastPacked = static_cast<int>(Number("buffer_compress", {N(fast), N(0), N(-1)}));
    IBuffer* fp = BufferManager_Get(fastPacked);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(fp->Type(), buffer_fast);
    EXPECT_EQ(fp->Position(), fp->Size());
    // Unpacking starts at the beginning of the data and not at the position, which stands at the
    // end of this fast buffer.
    EXPECT_EQ(Contents(static_cast<int>(Number("buffer_decompress", {N(fastPacked)}))), "hello");

    // Eight bytes of size but none used: compression goes by the used size and finds nothing to
    // pack. The digests above count the whole size instead.
    int empty = MakeBuffer("", buffer_grow, 8);
    EXPECT_EQ(Number("buffer_compress", {N(empty), N(0), N(-1)}), -1);
}

TEST_F(BufferBuiltins, CorruptCompressedDataFailsCleanly) {
    std::string z = Contents(static_cast<int>(Number("buffer_compress", {N(MakeBuffer(std::string(5000, 'q'))), N(0), N(-1)})));
    // A zlib stream ends with a 4-byte Adler-32 checksum. Cutting 5 bytes also takes part of the
    // data, while badTrailer changes only the checksum, so its data inflates completely and just
    // the final comparison can reject it. The last input is a header with nothing after it.
    std::string flipped = z;
    flipped[flipped.size() / 2] ^= 0x5A;
    std::string badTrailer = z;
    badTrailer.back() ^= 1;
    const std::string inputs[] = {"not zlib at all", z.substr(0, z.size() - 5), flipped, badTrailer, std::string("\x78\x9C", 2)};
    for (const std::string& in : inputs) {
        // Counted before MakeBuffer runs in the next statement, so the one extra entry is the
        // source; a failed decompression must not keep its output buffer.
        int count = BufferManager_Count(nullptr, nullptr);
        EXPECT_EQ(Number("buffer_decompress", {N(MakeBuffer(in))}), -1) << in.size();
        EXPECT_EQ(BufferManager_Count(nullptr, nullptr), count + 1);  // only the source was added
    }
}

// Data inflating to more than the limit (docs/limits.md) is refused as it inflates, with -1 and a
// console line; data inflating to the limit itself is taken whole.
TEST_F(BufferBuiltins, DecompressStopsAtItsLimit) {
    constexpr std::int64_t kLimit = std::int64_t{256} << 20;
    const struct {
        std::int64_t inflated;
        bool taken;
    } cases[] = {{kLimit, true}, {kLimit + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inflated);
        const std::string packed = ZlibOfZeros(c.inflated);
        // Zeros pack at roughly 1000 to 1, so 256 MiB needs only a few hundred kilobytes. The
        // check makes sure that a small input is what reaches the limit.
        ASSERT_LT(packed.size(), 2u << 20);
        const int source = MakeBuffer(packed);
        // Output is captured around the decompression alone, so the line searched for below comes
        // from that call.
        testing::internal::CaptureStdout();
        const int unpacked = static_cast<int>(Number("buffer_decompress", {N(source)}));
        const std::string printed = testing::internal::GetCapturedStdout();
        if (c.taken) {
            ASSERT_GE(unpacked, 0);
            EXPECT_EQ(BufferManager_Get(unpacked)->Size(), c.inflated);
            // Gives back the 256 MiB before the next case inflates as much again.
            Invoke("buffer_delete", {N(unpacked)});
        } else {
            EXPECT_EQ(unpacked, -1);
            EXPECT_NE(printed.find("inflate refused: the data inflates to more than 268435456 bytes"), std::string::npos)
                << printed;
        }
    }
}

// A graphics core stand-in with three vertex buffers of 12-byte vertices: 0 normal, 1 frozen,
// 2 without a format, 3 with a format no one knows.
struct TestVertices {
    static unsigned char bytes[48];
    // The source's fields are the bytes, the vertex count, the frozen flag and the format. Index 2
    // reports format -1 for no format, and index 3 reports 99, which Stride does not know; any
    // other index is refused as missing.
    static bool Get(int index, SBufferVertexSource* out) {
        if (index < 0 || index > 3) return false;
        *out = SBufferVertexSource{bytes, 4, index == 1, index == 2 ? -1 : (index == 3 ? 99 : 7)};
        return true;
    }
    // The size of a vertex comes from its format in a separate call, so a vertex buffer can exist
    // and still be unusable because its format is refused here.
    static bool Stride(int format, std::int32_t* stride) {
        if (format != 7) return false;
        *stride = 12;
        return true;
    }
};
unsigned char TestVertices::bytes[48];

TEST_F(BufferBuiltins, VertexBufferCopies) {
    // With no access installed, even index 0 counts as a missing vertex buffer.
    EXPECT_EQ(Fails("buffer_create_from_vertex_buffer", {N(0), N(buffer_fixed), N(1)}),
              "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist.");
    // The table is handed over by address and used by later builtin calls, so it is static and not
    // a local that ends with the test.
    static const SBufferVertexAccess access{TestVertices::Get, TestVertices::Stride};
    Buffer_SetVertexAccess(&access);
    for (int i = 0; i < 48; ++i) TestVertices::bytes[i] = static_cast<unsigned char>(i);
    auto vertexBytes = [](int first, int count) {
        return std::string(reinterpret_cast<const char*>(TestVertices::bytes) + first * 12, count * 12);
    };

    EXPECT_EQ(Contents(static_cast<int>(Number("buffer_create_from_vertex_buffer", {N(0), N(buffer_grow), N(1)}))),
              vertexBytes(0, 4));
    // Start 2 and count 5 ask for vertices 2 to 6, but only 2 and 3 exist, so bytes 24 to 47 are
    // copied.
    EXPECT_EQ(Contents(static_cast<int>(Number("buffer_create_from_vertex_buffer_ext",
                                               {N(0), N(buffer_fixed), N(1), N(2), N(5)}))),
              vertexBytes(2, 2));  // the count is cut at the last vertex
    int destination = MakeBuffer("", buffer_grow, 4);
    // The arguments are source, first vertex, count, destination and byte offset. Vertex 3 is 12
    // bytes, which at offset 2 end at 14, so the 4-byte destination grows and its first two bytes
    // stay zero.
    Invoke("buffer_copy_from_vertex_buffer", {N(0), N(3), N(1), N(destination), N(2)});
    EXPECT_EQ(Contents(destination), std::string(2, '\0') + vertexBytes(3, 1));

    // Each case spoils one thing in an otherwise valid call, so the message shows which check
    // fired. Start 4 is the first vertex out of range, as the four are numbered from 0.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"buffer_create_from_vertex_buffer", {N(9), N(0), N(1)}, "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist."},
        {"buffer_create_from_vertex_buffer", {N(1), N(0), N(1)}, "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer."},
        {"buffer_create_from_vertex_buffer", {N(2), N(0), N(1)}, "buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer."},
        {"buffer_create_from_vertex_buffer", {N(0), N(0), N(2000)}, "buffer_create_from_vertex_buffer: Illegal alignment size"},
        {"buffer_create_from_vertex_buffer_ext", {N(0), N(0), N(1), N(0), N(0)}, "buffer_create_from_vertex_buffer_ext: Specified number of verts invalid."},
        {"buffer_create_from_vertex_buffer_ext", {N(0), N(0), N(1), N(4), N(1)}, "buffer_create_from_vertex_buffer_ext: Specified start vertex out of range."},
        {"buffer_create_from_vertex_buffer_ext", {N(3), N(0), N(1), N(0), N(1)}, "buffer_create_from_vertex_buffer_ext: vertex format is invalid."},
        {"buffer_copy_from_vertex_buffer", {N(9), N(0), N(1), N(destination), N(0)}, "buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index"},
        {"buffer_copy_from_vertex_buffer", {N(1), N(0), N(1), N(destination), N(0)}, "buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer."},
        {"buffer_copy_from_vertex_buffer", {N(0), N(-1), N(1), N(destination), N(0)}, "buffer_copy_from_vertex_buffer: Specified start vertex out of range."},
        {"buffer_copy_from_vertex_buffer", {N(0), N(0), N(-3), N(destination), N(0)}, "buffer_copy_from_vertex_buffer: Specified number of verts invalid."},
        {"buffer_copy_from_vertex_buffer", {N(0), N(0), N(1), N(60), N(0)}, "buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index"},
    };
    for (const Case& c : cases) EXPECT_EQ(Fails(c.name, c.args), c.message) << c.name;
}

TEST_F(BufferBuiltins, HugeVertexBuffersFailInsteadOfOverflowing) {
    // 2^27 vertices of 64 bytes: 8 GB, which wraps to 0 in 32 bits.
    static const SBufferVertexAccess huge{
        [](int, SBufferVertexSource* out) {
            *out = SBufferVertexSource{TestVertices::bytes, 1 << 27, false, 7};
            return true;
        },
        [](int, std::int32_t* stride) {
            *stride = 64;
            return true;
        }};
    Buffer_SetVertexAccess(&huge);
    int count = BufferManager_Count(nullptr, nullptr);
    EXPECT_EQ(Fails("buffer_create_from_vertex_buffer", {N(0), N(buffer_fixed), N(1)}),
              "buffer_create_from_vertex_buffer: Error occurred created buffer");
    // The _ext builtin reports this failure under the name of the plain one, so both calls expect
    // the same text.
    EXPECT_EQ(Fails("buffer_create_from_vertex_buffer_ext", {N(0), N(buffer_fixed), N(1), N(0), N(1 << 27)}),
              "buffer_create_from_vertex_buffer: Error occurred created buffer");
    EXPECT_EQ(BufferManager_Count(nullptr, nullptr), count);
}

TEST_F(BufferBuiltins, SurfacesThatDoNotExistRaise) {
    // The buffer is a valid one, so the error can only come from the surface.
    int b = MakeBuffer("abcd");
    EXPECT_EQ(Fails("buffer_get_surface", {N(b), N(3), N(0)}), "surface does not exist 3");
    EXPECT_EQ(Fails("buffer_set_surface", {N(b), N(4), N(0)}), "surface does not exist 4");
}

}  // namespace

TEST_F(BufferBuiltins, AsyncSaveTakesItsClampedRangeAtTheCall) {
    int a = MakeBuffer("0123456789");
    // offset, size -> the bytes saved; ranges reaching outside the written bytes are cut as
    // buffer_save_ext cuts them.
    const struct {
        // A size of -1 means up to the end. A negative offset becomes 0 and the size is kept, so
        // -5, 3 saves "012". An offset past the end moves to the last byte, so 20, 2 saves "9".
        int offset, size;
        const char* bytes;
    } cases[] = {{2, 3, "234"}, {0, -1, "0123456789"}, {-5, 3, "012"}, {8, 100, "89"}, {20, 2, "9"}};
    std::vector<double> ids;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        ids.push_back(Number("buffer_save_async", {N(a), S("s" + std::to_string(i)), N(cases[i].offset), N(cases[i].size)}));
    // Each call returns an id of its own, higher than the one before, so saves in flight can be
    // told apart.
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
    // Changed before the work runs: the files still hold what the buffer held at the calls.
    Invoke("buffer_fill", {N(a), N(0), N(buffer_u8), N(33), N(10)});
    // Nothing is on disk until the queue has run. Saves made outside a group go to the folder
    // "default" in the save area.
    EXPECT_FALSE(Exists(SaveDir() + "default/s0"));
    Async_ProcessQueue();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string text;
        ASSERT_TRUE(ReadFile(SaveDir() + "default/s" + std::to_string(i), &text)) << i;
        EXPECT_EQ(text, cases[i].bytes) << i;
    }
}

TEST_F(BufferBuiltins, AsyncGroupsCheckTheirCalls) {
    int a = MakeBuffer("abc");
    // The group name becomes a folder in the save area, as "slot/one" shows below, so separators,
    // blanks and the dot names are refused. Only the fact that an error is raised is checked here.
    for (const char* bad : {"a b", "a\tb", "a/b", "a\\b", ".", ".."})
        EXPECT_NE(Fails("buffer_async_group_begin", {S(bad)}), "") << bad;
    EXPECT_EQ(Fails("buffer_async_group_end", {}), "no matching buffer_group_begin");
    Invoke("buffer_async_group_begin", {S("slot")});
    EXPECT_EQ(Fails("buffer_async_group_begin", {S("other")}), "only one buffer group at a time");
    EXPECT_EQ(Fails("buffer_async_group_end", {}), "no content in group to save");
    // Still open after that error.
    EXPECT_EQ(Number("buffer_save_async", {N(a), S("one"), N(0), N(3)}), -1);
    // Inside a group a call just adds to it and returns -1; the id for the whole group comes from
    // buffer_async_group_end.
    EXPECT_EQ(Number("buffer_save_async", {N(a), S("two"), N(1), N(1)}), -1);
    EXPECT_EQ(Fails("buffer_load_async", {N(a), S("one"), N(0), N(-1)}), "mixing async save and loads in the same group");
    EXPECT_EQ(Fails("buffer_save_async", {N(99), S("x"), N(0), N(1)}), "Illegal Buffer Index 99");
    // The refused load and the bad index before this neither close the group nor spoil it: its two
    // saves still go out. Once this call succeeds the group is closed, so the next end raises.
    EXPECT_GE(Number("buffer_async_group_end", {}), 0);
    EXPECT_EQ(Fails("buffer_async_group_end", {}), "no matching buffer_group_begin");
    Async_ProcessQueue();
    std::string text;
    ASSERT_TRUE(ReadFile(SaveDir() + "slot/one", &text));
    EXPECT_EQ(text, "abc");
    ASSERT_TRUE(ReadFile(SaveDir() + "slot/two", &text));
    EXPECT_EQ(text, "b");
}

TEST_F(BufferBuiltins, AsyncLoadHoldsItsBufferUntilItArrives) {
    MakeDirs(SaveDir());
    WriteFile(SaveDir() + "data.bin", "hello world");
    int small = MakeBuffer("", buffer_fixed, 5);
    int grow = MakeBuffer("", buffer_grow, 2);
    EXPECT_GE(Number("buffer_load_async", {N(small), S("data.bin"), N(0), N(-1)}), 0);
    EXPECT_GE(Number("buffer_load_async", {N(grow), S("data.bin"), N(1), N(5)}), 0);
    // The queued load counts as a use of the buffer, so a delete is refused until the queue has
    // delivered the data.
    EXPECT_EQ(Fails("buffer_delete", {N(small)}), "Cannot delete buffer, it's in use by 1 others");
    Async_ProcessQueue();
    // The fixed buffer is cut at its end; the grow buffer grows to fit.
    EXPECT_EQ(Contents(small), "hello");
    // The 5 bytes go to offset 1, so the buffer grows from 2 to 6 and keeps its zero byte in
    // front.
    EXPECT_EQ(Contents(grow), std::string("\0hello", 6));
    Invoke("buffer_delete", {N(small)});
    EXPECT_EQ(BufferManager_Get(small), nullptr);
}

TEST_F(BufferBuiltins, AsyncLoadGroupMixingTheBundleIsRefusedAndReleasesItsBuffers) {
    MakeDirs(SaveDir());
    WriteFile(GameDir() + "/bundled.bin", "B");
    WriteFile(SaveDir() + "saved.bin", "S");
    int a = MakeBuffer("xy");
    Invoke("buffer_async_group_begin", {S("g")});
    Invoke("buffer_load_async", {N(a), S("saved.bin"), N(0), N(-1)});
    Invoke("buffer_load_async", {N(a), S("bundled.bin"), N(1), N(-1)});
    EXPECT_EQ(Fails("buffer_async_group_end", {}), "Do not mix buffer loads from bundle and savedata in one group.");
    // The refused group must drop the use that each of its two loads had on the buffer, or the
    // buffer could never be deleted.
    EXPECT_EQ(BufferManager_Get(a)->UseCount(), 0);
    // The group stays open, emptied; a single bundle file on its own is fine.
    EXPECT_EQ(Fails("buffer_async_group_end", {}), "no content in group to save");
    Async_ProcessQueue();
    EXPECT_EQ(Contents(a), "xy");
    // The -1 shows that this load joined the group "g", still open after both errors; outside a
    // group the answer would be an id.
    EXPECT_EQ(Number("buffer_load_async", {N(a), S("bundled.bin"), N(1), N(-1)}), -1);
    EXPECT_GE(Number("buffer_async_group_end", {}), 0);
    Async_ProcessQueue();
    EXPECT_EQ(Contents(a), "xB");
}

TEST_F(BufferBuiltins, AsyncGroupOptions) {
    // The result is 1 for the first two options and 0 for the others. The account index and an
    // unknown name both answer 0, so a caller cannot tell them apart.
    EXPECT_EQ(Number("buffer_async_group_option", {S("showdialog"), N(1)}), 1);
    EXPECT_EQ(Number("buffer_async_group_option", {S("subtitle"), S("Saving")}), 1);
    EXPECT_EQ(Number("buffer_async_group_option", {S("accountindex"), N(2)}), 0);
    EXPECT_EQ(Number("buffer_async_group_option", {S("no such option"), N(2)}), 0);
    // The write allow-list takes only folders below the temporary folder or the save area.
    const std::string below = Root() + "/written";
    const struct {
        std::string folder;
        bool allowed;
    } cases[] = {{"/", false}, {"/etc", false}, {Root() + "/../../etc", false}, {"relative", false},
                 {below, true}, {SaveDir() + "inner", true}};
    for (const auto& c : cases) {
        // Cleared for each case, so that a folder allowed earlier cannot make a later one pass.
        // The option answers 0 whether it takes the folder or not, so the list itself is checked.
        // The case with "/../../etc" begins with the temporary folder's path but leads out of it.
        FileAllowList_Clear(FileAllowList_Write());
        EXPECT_EQ(Number("buffer_async_group_option", {S("temprloc"), S(c.folder)}), 0);
        EXPECT_EQ(FileAllowList_HasPrefix(FileAllowList_Write(), (c.folder + "/f").c_str()), c.allowed) << c.folder;
    }
    FileAllowList_Clear(FileAllowList_Write());
    Invoke("buffer_async_group_option", {S("temprloc"), S(below)});
    MakeDirs(below);
    int a = MakeBuffer("ok");
    // The folder lies outside the save area, so this absolute path can be written only because the
    // option put it on the write allow-list.
    Invoke("buffer_save", {N(a), S(below + "/f.bin")});
    std::string text;
    ASSERT_TRUE(ReadFile(below + "/f.bin", &text));
    EXPECT_EQ(text, "ok");
}
