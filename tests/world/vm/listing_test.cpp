/*
 * Checks the text that the instruction lister produces, byte for byte. Most cases feed
 * hand-encoded words through Line to VM_FormatInstruction, while the ListCode tests wrap words in
 * a VMBuffer and capture what VM_ListCode prints. Variable and builtin ids are looked up at run
 * time, so the expected text for those two operands is built in the test. The string table is
 * state shared with the VM, so the test that sets it also clears it.
 */
#include "zarnith/vm/listing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vm_test_support.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/string_table.h"
#include "zarnith/vm/vm_buffer.h"

namespace {

void NoOp(RValue&, CInstance*, CInstance*, int, RValue*) {}

// The position is a byte offset into words, not an index: position 8 formats words[2].
std::string Line(const std::vector<std::uint32_t>& words, int position = 0) {
    std::string line;
    VM_FormatInstruction(words.data(), position, &line);
    return line;
}

// Copies the bit pattern rather than the numeric value, since an .f operand is stored as raw float
// bits: 0.25f gives 0x3E800000, listed low byte first as 0000803e.
std::uint32_t Bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

}  // namespace

TEST(Listing, LinesAreByteExact) {
    const std::uint32_t hp = static_cast<std::uint32_t>(TestNames().VariableId("hp"));
    char hpBytes[9];
    // Spells the operand word 0xA0000000 | hp low byte first, as the listing does, so the 0xA0 tag
    // lands in the last byte. An id of 5 gives "050000a0".
    std::snprintf(hpBytes, sizeof(hpBytes), "%02x%02x%02x%02x", hp & 0xFF, (hp >> 8) & 0xFF, (hp >> 16) & 0xFF,
                  0xA0 | (hp >> 24));
    const int builtin = EnsureBuiltin("listing_builtin", NoOp, 1);
    struct Case {
        std::vector<std::uint32_t> words;
        int position;
        // Null marks the call to the registered builtin, whose text is built in the loop because
        // its index is not fixed.
        const char* line;
    } cases[] = {
        // An immediate of 0xFFFF is the signed -1.
        {{0x840FFFFFu}, 0, "00000000 : ffff0f84                 push.i.e  -1\n"},
        // Branch targets are absolute and in hex: offset -1 at position 8 is 4.
        {{0, 0, 0xB67FFFFFu}, 8, "00000008 : ffff7fb6                 b         0x00000004\n"},
        {{0xB8000003u}, 0, "00000000 : 030000b8                 bf        0x0000000c\n"},
        {{0x07520000u}, 0, "00000000 : 00005207                 conv.i.v  \n"},
        {{0x9C050000u}, 0, "00000000 : 0000059c                 ret.v     \n"},
        {{0xC0000000u, 0x00000000u, 0x40040000u}, 0, "00000000 : 000000c00000000000000440 push.d    2.500000\n"},
        {{0xC0040000u, 1}, 0, "00000000 : 000004c001000000         push.b    true\n"},
        {{0xC0040000u, 2}, 0, "00000000 : 000004c002000000         push.b    false\n"},
        {{0xC0010000u, Bits(0.25f)}, 0, "00000000 : 000001c00000803e         push.f    0.250000\n"},
        {{0xC0020000u, 0xFFFFFFF9u}, 0, "00000000 : 000002c0f9ffffff         push.i    -7\n"},
        {{0xC0030000u, 0xFFFFFFFFu, 0x7FFFFFFFu}, 0, "00000000 : 000003c0ffffffffffffff7f push.l    9223372036854775807\n"},
        {{0xC00FFFF6u}, 0, "00000000 : f6ff0fc0                 push.e    -10\n"},
        {{0xC005FFFFu, 0x800186A0u}, 0, "00000000 : ffff05c0a0860180         push.v    $unknown$\n"},
        {{0xD9020002u, static_cast<std::uint32_t>(builtin)}, 0, nullptr},
        {{0xD9020000u, 100003u}, 0, "00000000 : 000002d9a3860100         call.i    100003\n"},
        {{0x99050001u}, 0, "00000000 : 01000599                 call.v    \n"},
        {{0xFF0FFFFFu}, 0, "00000000 : ffff0fff                 chkindex  -1\n"},
        {{0xFF0FFFF6u}, 0, "00000000 : f6ff0fff                 break     -10\n"},
        {{0x02000000u}, 0, "00000000 : 00000002                 unknown.d.d\n"},
        // ".ds" is one character wider than the two the field counts for a suffix.
        {{0x9E070000u}, 0, "00000000 : 0000079e                 popz.ds    \n"},
    };
    // Stands outside the table because its bytes depend on the id of hp.
    EXPECT_EQ(Line({0x4555FFF9u, 0xA0000000u | hp}),
              std::string("00000000 : f9ff5545") + hpBytes + "         pop.v.v   $hp$\n");
    for (const Case& c : cases) {
        std::string expected;
        if (c.line) {
            expected = c.line;
        } else {
            char id[16];
            // Writes the index as one low byte and three zero bytes, so the expectation holds only
            // for indexes below 256: 26 gives "1a000000".
            std::snprintf(id, sizeof(id), "%02x000000", builtin);
            expected = std::string("00000000 : 020002d9") + id + "         call.i    listing_builtin\n";
        }
        EXPECT_EQ(Line(c.words, c.position), expected);
    }
}

TEST(Listing, StringOperandsComeFromTheStringTable) {
    // Entries: u32 length, text, zero byte.
    std::vector<std::uint8_t> blob = {2, 0, 0, 0, 'h', 'i', 0, 3, 0, 0, 0, '%', 's', '!', 0};
    // The first entry takes 4 + 2 + 1 = 7 bytes, so the second starts at 7.
    std::vector<std::uint32_t> offsets = {0, 7};
    VM_SetStringTable(blob.data(), offsets.data(), 2);
    EXPECT_EQ(Line({0xC0060000u, 1}), "00000000 : 000006c001000000         push.s    \"%s!\"\n");
    // An index outside the table lists as the empty text.
    EXPECT_EQ(Line({0xC0060000u, 9}), "00000000 : 000006c009000000         push.s    \"\"\n");
    // The blob and offsets die with this test, so the table is taken out before another test can
    // list strings from it.
    VM_SetStringTable(nullptr, nullptr, 0);
}

TEST(Listing, ListCodePrintsEveryInstructionWithItsAddress) {
    std::vector<std::uint32_t> words = {0x840F0001u, 0x07520000u, 0x9C050000u};
    VMBuffer buffer;
    buffer.words = words.data();
    // The size counts bytes: three words make 12.
    buffer.size = 12;
    CaptureConsole console;
    VM_ListCode(&buffer, &console);
    char prefix[16];
    // The prefix holds the low 32 bits of the code's address, so it is computed here. It is 11
    // characters long: two brackets, eight digits and a space.
    std::snprintf(prefix, sizeof(prefix), "[%08x] ",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(words.data()) & 0xFFFFFFFFu));
    EXPECT_EQ(console.text.substr(0, 11), prefix);
    EXPECT_EQ(WithoutAddresses(console.text),
              "00000000 : 01000f84                 push.i.e  1\n"
              "00000004 : 00005207                 conv.i.v  \n"
              "00000008 : 0000059c                 ret.v     \n");
}

TEST(Listing, ListCodeStopsBeforeACutOffInstruction) {
    // The ret.v fills bytes 0 to 3. The push.d would end at 16, past the size of 12, so just the
    // first line is expected.
    std::vector<std::uint32_t> words = {0x9C050000u, 0xC0000000u, 0};
    VMBuffer buffer;
    buffer.words = words.data();
    buffer.size = 12;  // the push.d needs 12 bytes from position 4
    CaptureConsole console;
    VM_ListCode(&buffer, &console);
    EXPECT_EQ(WithoutAddresses(console.text), "00000000 : 0000059c                 ret.v     \n");
}

TEST(Listing, OpcodeNamesAndSuffixes) {
    // Opcode 0xFF takes its name from the immediate: 0xFFFF - 8 is 0xFFF7, the signed 16-bit -9.
    EXPECT_STREQ(VM_OpcodeName(0xFF, 0xFFFFu - 8), "restorearef");
    EXPECT_STREQ(VM_OpcodeName(0xFF, 0), "break");
    EXPECT_STREQ(VM_OpcodeName(0x42, 0), "unknown");
    EXPECT_STREQ(VM_TypeSuffix(12), "");
    EXPECT_STREQ(VM_TypeSuffix(8), ".~");
}
