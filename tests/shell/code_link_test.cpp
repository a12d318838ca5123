// Reference chains of FUNC and VARI, the local-variable name table, and old-compiler code.
#include "loader_test_support.h"
#include "zarnith/shell/header_chunk.h"

using namespace loadertest;

namespace {

constexpr std::uint32_t kVarOperand = 0xA0000000;  // no index, kind in the immediate

databuild::Code CurrentScript() {
    databuild::Code c;
    c.name = "gml_Script_a";
    c.words = {0xC005FFFF, kVarOperand,   // 0  push.v self.x
               0xD9020001, 0,             // 8  call.i show_message
               0x9E050000,                // 16 popz.v (a function's body starts with an empty stack)
               0xC005FFFB, kVarOperand,   // 20 push.v global.score
               0x4555FFFF, kVarOperand,   // 28 pop.v.v self.x
               0xD9020000, 0,             // 36 call.i string
               0xD9020001, 0,             // 44 call.i show_message
               0xC0060000, 0,             // 52 push.s "hi"
               0x9D0F0000};               // 60 exit
    c.strings = {"hi"};
    c.variables = {{0, "x", -1, 0}, {20, "score", -5, 1}, {28, "x", -1, 0}};
    c.functions = {{8, "show_message"}, {36, "string"}, {44, "show_message"}};
    c.locals = 2;
    c.localNames = {"i", "j"};
    return c;
}

// The local-variable name records the load kept, one text each.
std::vector<std::string> LocalRecords() {
    std::vector<std::string> out;
    for (const SWadLocalNames& record : g_Wad.localNames) {
        std::string r = std::string(record.codeName) + ":";
        for (const char* name : record.names) r += std::string(" ") + name;
        out.push_back(r);
    }
    return out;
}

using CodeLinkTest = LoaderTest;

// Pins which word a chain names: the instruction word for variables, the operand word for
// functions (version 15 and later); distances count from the reference.
TEST_F(CodeLinkTest, CurrentVersionChainsAreLinked) {
    databuild::Project p;
    p.codes = {CurrentScript()};
    databuild::Code second;
    second.name = "gml_Script_b";
    second.words = {0xC005FFFF, kVarOperand, 0xD9020001, 0, 0x9D0F0000};
    second.variables = {{0, "x", -1, 0}};
    second.functions = {{8, "show_message"}};
    p.codes.push_back(second);
    databuild::Code inner;
    inner.name = "gml_Script_inner";
    inner.sharesBlockOf = 0;
    inner.startOffset = 20;
    p.codes.push_back(inner);
    databuild::Layout layout;
    std::vector<std::uint8_t> bytes = BuildFile(p, &layout);
    std::uint32_t block = layout.codeBlock[0], block2 = layout.codeBlock[1];
    EXPECT_EQ(layout.codeBlock[2], block);

    std::uint32_t func = layout.chunkBody["FUNC"];
    ASSERT_EQ(Word(bytes, func), 2u);
    EXPECT_EQ(Word(bytes, func + 8), 3u);               // show_message: three references
    EXPECT_EQ(Word(bytes, func + 12), block + 12);      // the first call's operand word
    EXPECT_EQ(Word(bytes, block + 12), 36u);            // to the next operand
    EXPECT_EQ(Word(bytes, block + 48), block2 + 12 - (block + 48));
    std::uint32_t vari = layout.chunkBody["VARI"];
    EXPECT_EQ(Word(bytes, vari + 12 + 16), block);      // x: the first push's instruction word
    EXPECT_EQ(Word(bytes, block + 4), kVarOperand | 28);

    LoadResult r = Load(bytes);
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(g_variables, (std::vector<std::string>{"x", "score"}));
    EXPECT_EQ(g_initNames, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(g_Wad.globalVariableCount, 1);
    EXPECT_EQ(LoadedWord(block + 4), kVarOperand | 100000);
    EXPECT_EQ(LoadedWord(block + 24), kVarOperand | 100001);
    EXPECT_EQ(LoadedWord(block + 32), kVarOperand | 100000);
    EXPECT_EQ(LoadedWord(block2 + 4), kVarOperand | 100000);
    EXPECT_EQ(LoadedWord(block + 12), 0u);  // show_message
    EXPECT_EQ(LoadedWord(block + 40), 1u);  // string
    EXPECT_EQ(LoadedWord(block + 48), 0u);
    EXPECT_EQ(LoadedWord(block2 + 12), 0u);
    EXPECT_EQ(LoadedWord(block), 0xC005FFFFu);  // instruction words untouched
    std::uint32_t length = 0;
    EXPECT_STREQ(Wad_GetString(static_cast<int>(LoadedWord(block + 56)), &length), "hi");
    ASSERT_EQ(g_Wad.codes.size(), 3u);
    EXPECT_STREQ(g_Wad.codes[0].name, "gml_Script_a");
    EXPECT_EQ(g_Wad.codes[0].locals, 2);
    EXPECT_TRUE(g_Wad.codes[2].shared);
    EXPECT_EQ(g_Wad.codes[2].blockOffset, block);
    EXPECT_EQ(g_Wad.codes[2].startOffset, 20u);
    EXPECT_EQ(LocalRecords(),
              (std::vector<std::string>{"gml_Script_a: i j", "gml_Script_b:", "gml_Script_inner:"}));
}

TEST_F(CodeLinkTest, OldVersionChainsAndOpcodeConversion) {
    databuild::Project p;
    p.header.bytecodeVersion = 14;
    databuild::Code c;
    c.name = "old";
    c.words = {0xC005FFFF, kVarOperand,  // 0  push.v self.a
               0xDA020000, 0x13220000,   // 8  call (old 26): the operand looks like a compare
               0x13550000,               // 16 old compare 19
               0x4142FFFF, kVarOperand,  // 20 pop (old 1)
               0xC005FFFF, kVarOperand,  // 28 b
               0xC005FFFF, kVarOperand,  // 36 c
               0xDA020001, 0,            // 44 call
               0x9E0F0000};              // 52 exit (old 30)
    c.variables = {{0, "a"}, {20, "a"}, {28, "b"}, {36, "c"}};
    c.functions = {{8, "show_message"}, {44, "show_message"}};
    p.codes = {c};
    databuild::Layout layout;
    std::vector<std::uint8_t> bytes = BuildFile(p, &layout);
    std::uint32_t block = layout.codeBlock[0];
    std::uint32_t func = layout.chunkBody["FUNC"];
    EXPECT_EQ(Word(bytes, func + 8), block + 8);  // the call's instruction word
    EXPECT_EQ(Word(bytes, block + 12), 36u);      // distance kept in its operand
    EXPECT_EQ(block, layout.chunkBody["CODE"] + 4 + 4 + 8);  // right after the entry

    LoadResult r = Load(bytes);
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(LoadedWord(block), 0xC005FFFFu);
    EXPECT_EQ(LoadedWord(block + 4), kVarOperand | 100000);
    EXPECT_EQ(LoadedWord(block + 8), 0xD9020000u);
    EXPECT_EQ(LoadedWord(block + 12), 0u);          // operand: linked, never converted
    EXPECT_EQ(LoadedWord(block + 16), 0x15550300u);  // compare 19 -> set with kind 3
    EXPECT_EQ(LoadedWord(block + 20), 0x4542FFFFu);
    EXPECT_EQ(LoadedWord(block + 24), kVarOperand | 100000);
    EXPECT_EQ(LoadedWord(block + 32), kVarOperand | 100001);
    EXPECT_EQ(LoadedWord(block + 40), kVarOperand | 100002);
    EXPECT_EQ(LoadedWord(block + 48), 0u);
    EXPECT_EQ(LoadedWord(block + 52), 0x9D0F0000u);
    EXPECT_FALSE(g_GameHeader.version15);
}

TEST_F(CodeLinkTest, ShortVariableChunkOnlyResetsTheNames) {
    databuild::Project p;
    p.header.bytecodeVersion = 14;
    databuild::Code c;
    c.name = "one";
    c.words = {0xC005FFFF, kVarOperand, 0xC005FFFF, kVarOperand};
    c.variables = {{0, "a"}, {8, "b"}};  // two 12-byte entries: under 32 bytes
    p.codes = {c};
    databuild::Layout layout;
    std::vector<std::uint8_t> bytes = BuildFile(p, &layout);
    ASSERT_TRUE(Load(bytes).ok);
    EXPECT_EQ(g_initNames, (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(g_variables.empty());
    EXPECT_EQ(LoadedWord(layout.codeBlock[0] + 4), kVarOperand);
}

struct FailCase {
    const char* what;
    const char* function;
    const char* variable;
    std::uint32_t refCount;  // written over the first FUNC entry's count, ~0 keeps it
    const char* text;
};

TEST_F(CodeLinkTest, UnresolvedNamesEndTheLoad) {
    const FailCase cases[] = {
        {"unknown function", "no_such_fn", "x", ~0u, "Error on load\nUnable to find function no_such_fn\n"},
        {"unknown function, no references", "no_such_fn", "x", 0, "Error on load\nUnable to find function no_such_fn\n"},
        {"unknown variable", "show_message", "missing", ~0u, "Error on load\nUnable to find variable missing\n"},
    };
    for (const FailCase& f : cases) {
        SCOPED_TRACE(f.what);
        ResetLoader();
        databuild::Project p;
        databuild::Code c;
        c.name = "c";
        c.words = {0xC005FFFF, kVarOperand, 0xD9020001, 0};
        c.variables = {{0, f.variable}};
        c.functions = {{8, f.function}};
        p.codes = {c};
        databuild::Layout layout;
        std::vector<std::uint8_t> bytes = BuildFile(p, &layout);
        if (f.refCount != ~0u) PutWord(&bytes, layout.chunkBody["FUNC"] + 8, f.refCount);
        LoadResult r = Load(bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(g_exitStatus, 1);
        EXPECT_NE(r.out.find(f.text), std::string::npos) << r.out;
    }
}

TEST_F(CodeLinkTest, KnownFunctionWithoutReferencesRewritesNothing) {
    databuild::Project p;
    databuild::Code c;
    c.name = "c";
    c.words = {0xD9020000, 0, 0xD9020000, 0};
    c.functions = {{0, "string"}, {8, "string"}};
    p.codes = {c};
    databuild::Layout layout;
    std::vector<std::uint8_t> bytes = BuildFile(p, &layout);
    PutWord(&bytes, layout.chunkBody["FUNC"] + 8, 0);
    ASSERT_TRUE(Load(bytes).ok);
    EXPECT_EQ(LoadedWord(layout.codeBlock[0] + 4), 8u);  // still the chain distance
}

}  // namespace

#include "zarnith/value/variable_names.h"

namespace {

TEST_F(CodeLinkTest, LinksThroughTheVariableNameTable) {
    SLoaderServices s;
    s.functionFind = Loader_Services().functionFind;  // the variable members take their defaults
    Loader_SetServices(s);
    for (int version : {17, 14}) {
        SCOPED_TRACE(version);
        databuild::Project p;
        p.header.bytecodeVersion = version;
        databuild::Code c = CurrentScript();
        if (version < 15) {
            // The same words in the old opcodes: call 0xDA, pop 0x41, exit 0x9E.
            c.words[2] = c.words[9] = c.words[11] = 0xDA020001;
            c.words[4] = 0xB7000001;  // b to the next word (no inner function here)
            c.words[7] = 0x4155FFFF;
            c.words[15] = 0x9E0F0000;
        }
        // A third name, so that the older 12-byte VARI entries reach the 32 bytes that link.
        c.words.insert(c.words.end(), {0xC005FFFF, kVarOperand});
        c.variables.push_back({64, "lives", -1, 2});
        p.codes = {c};
        databuild::Layout layout;
        std::vector<std::uint8_t> bytes = BuildFile(p, &layout);
        ResetLoader();
        Loader_SetServices(s);
        LoadResult r = Load(bytes);
        ASSERT_TRUE(r.ok) << r.out;
        std::uint32_t block = layout.codeBlock[0];
        EXPECT_STREQ(Variable_GetName(static_cast<std::int32_t>(LoadedWord(block + 4) & 0x07FFFFFF)), "x");
        EXPECT_STREQ(Variable_GetName(static_cast<std::int32_t>(LoadedWord(block + 24) & 0x07FFFFFF)), "score");
        EXPECT_EQ(LoadedWord(block + 4), LoadedWord(block + 32));
    }
}

}  // namespace
