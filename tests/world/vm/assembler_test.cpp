/*
 * Checks the assembler in three ways: source lines against the exact 32-bit words they produce,
 * bad source against the start of its error message, and a whole program through a listing and
 * back. Tests that expect success start from the Assemble helper, while ErrorOf and the round trip
 * call vmasm::Assemble directly to see its bool result and its Error. Names resolve through the
 * shared TestNames(), and a builtin is registered with EnsureBuiltin before a source line calls it
 * by name.
 */
#include "zarnith/vmasm/assembler.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vm_test_support.h"
#include "zarnith/vm/listing.h"

namespace {

// Only a body to register asm_builtin with; assembling a call needs the function's id and does not
// run it.
void NoOp(RValue&, CInstance*, CInstance*, int, RValue*) {}

std::vector<std::uint32_t> Words(const std::string& source) { return Assemble(source).words; }

// EXPECT_FALSE is used because gtest's fatal ASSERT macros do not compile in a function that
// returns a value. If the source assembles after all, the failure is recorded and the text is
// still returned.
std::string ErrorOf(const std::string& source) {
    vmasm::Program program;
    vmasm::Error error;
    EXPECT_FALSE(vmasm::Assemble(source, &program, &error, &TestNames())) << source;
    return error.Text();
}

// Listing -> assembly -> listing: the same words, strings and text.
void ExpectRoundTrip(const vmasm::Program& program) {
    const std::string listing = vmasm::List(program, &TestNames());
    vmasm::Program again;
    vmasm::Error error;
    // Leaves this helper on failure, so that a program that did not assemble is not compared.
    ASSERT_TRUE(vmasm::Assemble(listing, &again, &error, &TestNames())) << error.Text() << "\n" << listing;
    EXPECT_EQ(again.words, program.words);
    EXPECT_EQ(again.strings, program.strings);
    EXPECT_EQ(vmasm::List(again, &TestNames()), listing);
}

}  // namespace

TEST(Assembler, WritesExactWords) {
    // Ids are looked up at run time and built into the expected words; registration must come
    // before the asm_builtin row is assembled.
    const std::uint32_t builtin = static_cast<std::uint32_t>(EnsureBuiltin("asm_builtin", NoOp, 2));
    const std::uint32_t x = static_cast<std::uint32_t>(TestNames().VariableId("x"));
    // Wide operands are stored low word first: 2.5 is 0x4004000000000000, written as 0 and then
    // 0x40040000. push.e keeps its operand in the low 16 bits, so -10 is 0xFFF6. pushenv stores
    // words, so 8 bytes becomes 2, and bit23 adds 0x00800000.
    struct Case {
        const char* source;
        std::vector<std::uint32_t> words;
    } cases[] = {
        {"push.d 2.5", {0xC0000000u, 0, 0x40040000u}},
        {"push.i -7", {0xC0020000u, 0xFFFFFFF9u}},
        {"push.l 4294967297", {0xC0030000u, 1, 1}},
        {"push.b true", {0xC0040000u, 1}},
        {"push.e -10", {0xC00FFFF6u}},
        {"push.i.e 5", {0x840F0005u}},
        {"push.i.i -1", {0x8402FFFFu}},
        {"conv.i.v", {0x07520000u}},
        {"conv.v.b variant=1", {0x07450100u}},
        {"popz.v", {0x9E050000u}},
        {"ret.v", {0x9C050000u}},
        {"exit.i", {0x9D020000u}},
        {"call.i asm_builtin argc=2", {0xD9020002u, builtin}},
        {"call.i 100004 argc=1", {0xD9020001u, 100004u}},
        {"call.v argc=3", {0x99050003u}},
        {"pop.v.v $x$ kind=local", {0x4555FFF9u, 0xA0000000u | x}},
        {"push.v $x$ kind=self ref=0x20000000", {0xC005FFFFu, 0x20000000u | x}},
        {"push.v $unknown$ slot=3 kind=stacktop", {0xC005FFF7u, 0x80000003u}},
        {"pushv.v kind=other", {0x8005FFFEu}},
        {"dup.i imm=0x8001", {0x86028001u}},
        {"set.i.d variant=3", {0x15020300u}},
        {"chkindex", {0xFF0FFFFFu}},
        {"break -10", {0xFF0FFFF6u}},
        {"break 5 t1=15 t2=15", {0xFFFF0005u}},
        {".word 0x12345678 7", {0x12345678u, 7}},
        {"pushenv 8 bit23=1", {0xBA800002u}},
    };
    for (const Case& c : cases) EXPECT_EQ(Words(c.source), c.words) << c.source;
}

TEST(Assembler, LabelsAndBranchTargets) {
    // Labels hold byte positions, but a branch stores its distance in words from itself. From bt
    // at 4 to done at 16 is 12 bytes, so 3; from b at 12 back to 0 is -3, which in 23 bits is
    // 0x7FFFFD and leaves bit 23 clear.
    const auto p = Assemble(
        "top:\n"
        "  push.e 1      ; a comment\n"
        "  bt done\n"
        "loop: b loop\n"
        "  b 0x00000000\n"
        "done:\n"
        "  exit.i\n");
    EXPECT_EQ(p.words, (std::vector<std::uint32_t>{0xC00F0001u, 0xB7000003u, 0xB6000000u, 0xB67FFFFDu, 0x9D020000u}));
    EXPECT_EQ(p.labels.at("top"), 0);
    EXPECT_EQ(p.labels.at("loop"), 8);
    EXPECT_EQ(p.labels.at("done"), 16);
}

TEST(Assembler, StringsAreInterned) {
    // The inner quotes and the semicolon belong to the text, so the string runs to the last quote
    // on its line. The repeated string reuses index 0.
    const auto p = Assemble("push.s \"hello world\"\npush.s \"a \"quoted\" ; text\"\npush.s \"hello world\"\n");
    EXPECT_EQ(p.strings, (std::vector<std::string>{"hello world", "a \"quoted\" ; text"}));
    EXPECT_EQ(p.words, (std::vector<std::uint32_t>{0xC0060000u, 0, 0xC0060000u, 1, 0xC0060000u, 0}));
    std::vector<std::uint8_t> blob;
    std::vector<std::uint32_t> offsets;
    p.BuildStringTable(&blob, &offsets);
    ASSERT_EQ(offsets.size(), 2u);
    // An entry takes four bytes, the text and a closing zero, so the 11 characters of "hello
    // world" put the next entry at 16.
    EXPECT_EQ(offsets[1], 4u + 11u + 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data() + offsets[1] + 4)), "a \"quoted\" ; text");
}

TEST(Assembler, BadLinesAreRejectedWithTheirLineNumber) {
    // In the listing rows the hex column holds each word's bytes low byte first: 0000069c is
    // 0x9C060000, while ret.v is 0x9C050000. The last row pairs the bytes of 2.5 with the text
    // 2.400000.
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"push.e 1\nfrob.i 2\n", "line 2: unknown mnemonic 'frob.i'"},
        {"push.e 1\n\npush.d\n", "line 3: push needs an operand"},
        {"b nowhere\n", "line 1: undefined label 'nowhere'"},
        {"b 6\n", "line 1: branch target 0x00000006 is not a multiple of 4"},
        {"push.e 70000\n", "line 1: immediate 70000 is out of range (-32768 to 32767)"},
        {"conv.i.v 3\n", "line 1: unexpected operand '3'"},
        {"conv.i.v color=3\n", "line 1: unknown annotation 'color'"},
        {"a:\na:\n", "line 2: duplicate label 'a'"},
        {"push.v $unknown$\n", "line 1: $unknown$ needs slot=N"},
        {"call.i no_such_builtin argc=1\n", "line 1: unknown builtin function 'no_such_builtin'"},
        {"push.b maybe\n", "line 1: expected true or false"},
        {"push.s \"open\n", "line 1: unterminated string"},
        {"push.i\n", "line 1: push needs an operand"},
        {"conv.i\n", "line 1: unknown mnemonic 'conv.i'"},
        {"00000000 : 0000059c                 ret.v\n00000008 : 00005207 conv.i.v\n",
         "line 2: position 0x00000008 does not follow the previous instruction (expected 0x00000004)"},
        {"00000000 : 0000069c                 ret.v\n",
         "line 1: the bytes 9c060000 disagree with the instruction text (9c050000 in the bits ff0f0000)"},
        {"00000000 : 000000c00000000000000440 push.d    2.400000\n", "line 1: the instruction lists as"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf(c.source);
        // Only the start is compared, as the last row gives just the opening words of its message.
        EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error) << c.source;
    }
}

TEST(Assembler, ListingLinesAssembleBack) {
    // Forward and backward targets, a raw word, and an unknown name with its slot and a zero ref
    // all have to survive the listing.
    const vmasm::Program program = Assemble(
        "start:\n"
        "  push.d 0.1\n"
        "  push.f 1.5\n"
        "  push.l -3\n"
        "  push.b false\n"
        "  push.s \"text with spaces\"\n"
        "  push.i.e -1\n"
        "  pop.v.v $counter$ kind=local\n"
        "  push.v $unknown$ slot=5 ref=0x00000000\n"
        "  conv.b.v\n"
        "  set.v.v variant=5\n"
        "  bf start\n"
        "  pushenv end bit23=1\n"
        "  call.i 100001 argc=2\n"
        "  dup.v imm=0x8004\n"
        "  pushac\n"
        "  break -10\n"
        "end:\n"
        "  popenv start\n"
        "  .word 0x02000000\n"
        "  ret.v\n");
    ExpectRoundTrip(program);

    // The address column of VM_ListInstruction is accepted too.
    std::string listing;
    // VM_FormatInstruction returns the byte position of the next instruction, which moves the loop
    // on, since instructions differ in length.
    for (int pos = 0; pos < program.SizeBytes();) {
        // The same address stands on each line, so the assembler cannot be taking positions from
        // it.
        listing += "[0badc0de] ";
        std::string line;
        pos = VM_FormatInstruction(program.words.data(), pos, &line);
        listing += line;
    }
    vmasm::Program again;
    vmasm::Error error;
    ASSERT_TRUE(vmasm::Assemble(listing, &again, &error, &TestNames())) << error.Text();
    EXPECT_EQ(again.words, program.words);
}
