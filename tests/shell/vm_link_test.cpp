// The loader with the virtual machine: the builder's assembly goes through the assembler, the
// chains resolve through the real registry and variable-name table, and the loaded code runs.
#include <string>

#include "loader_test_support.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/script.h"
#include "zarnith/vm/string_table.h"

using namespace loadertest;

namespace {

// Assembles short programs, loads them against the real function registry and variable-name table,
// and runs them. The programs act through zn_print, whose routine Print appends its text to
// g_printed, and the tests compare that list with what should have run. SetUp registers zn_print
// before a load, because call names are resolved through the registry while loading, and empties
// the list so that no output carries over.
std::vector<std::string> g_printed;
ZARNITH_ROUTINE(Print) {
    if (argc > 0) g_printed.emplace_back(Arg_GetString(args, 0));
}

class VMLinkTest : public LoaderTest {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        VM_Init();
        int index = -1;
        // Registered once and left in place: this fixture's teardown does not remove it, so a
        // later test may find it there already.
        if (!Function_Find("zn_print", &index)) Function_Add("zn_print", Print, 1);
        // Starts from the services already installed and changes four of them, so the rest stay as
        // the base fixture set them.
        SLoaderServices s = Loader_Services();
        s.functionFind = nullptr;  // the registry itself
        s.variableDeclare = nullptr;
        s.legacyVariableFind = nullptr;
        s.variableInitNames = nullptr;
        Loader_SetServices(s);
        g_printed.clear();
    }
    void TearDown() override {
        Code_FreeTable();
        LoaderTest::TearDown();
    }
};

const char* kInit =
    "push.s \"hello from the data file\"\n"
    "conv.s.v\n"
    "call.i zn_print argc=1\n"
    "popz.v\n"
    "push.s \"second\"\n"
    "conv.s.v\n"
    "call.i zn_print argc=1\n"
    "popz.v\n"
    "exit.i\n"
    "push.v $lives$ kind=self\n"  // linked, never run: no instance here
    "popz.v\n";

TEST_F(VMLinkTest, AssembledCodeIsLinkedAndRuns) {
    databuild::Project p;
    databuild::Code init;
    std::string error;
    ASSERT_TRUE(databuild::AssembleCode(kInit, &init, &error)) << error;
    init.name = "gml_GlobalScript_init";
    // Both references name zn_print: a call site has its own entry, even when the function
    // repeats.
    ASSERT_EQ(init.functions.size(), 2u);
    ASSERT_EQ(init.variables.size(), 1u);
    EXPECT_EQ(init.variables[0].name, "lives");
    p.codes = {init};
    p.globalInit = {0};
    p.scripts = {{"init", 0, false}};
    databuild::Layout layout;
    std::vector<std::uint8_t> bytes = BuildFile(p, &layout);
    LoadResult r = Load(bytes);
    ASSERT_TRUE(r.ok) << r.out;

    int print = -1;
    ASSERT_TRUE(Function_Find("zn_print", &print));
    std::uint32_t block = layout.codeBlock[0];
    // push.s (8 bytes), conv (4), then call.i: its operand at 16.
    EXPECT_EQ(LoadedWord(block + 16), static_cast<std::uint32_t>(print));
    // One print sequence takes 8 + 4 + 8 + 4 = 24 bytes, two take 48 and exit 4, so push.v starts
    // at 52 and its operand lies at 56. The mask keeps the low 27 bits, which hold the variable's
    // number.
    EXPECT_STREQ(Variable_GetName(static_cast<std::int32_t>(LoadedWord(block + 56) & 0x07FFFFFF)), "lives");
    // The string table the virtual machine reads is the file's, entry for entry.
    std::uint32_t length = 0;
    // The operand of the first push.s, at offset 4, is an index into the string table. The length
    // counts the 24 characters without a terminator.
    const char* text = VM_GetString(static_cast<int>(LoadedWord(block + 4)), &length);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello from the data file");
    EXPECT_EQ(length, 24u);

    CCode* code = Code_GetByIndex(Code_AddToTable(static_cast<std::int32_t>(g_Wad.globalInitCodes[0]), 0));
    ASSERT_NE(code, nullptr);
    EXPECT_STREQ(code->name, "gml_GlobalScript_init");
    RValue result{};
    // No instance is passed; this works because exit.i comes before the instruction that reads
    // from self.
    Code_Execute(nullptr, nullptr, code, &result, 0);
    EXPECT_EQ(g_printed, (std::vector<std::string>{"hello from the data file", "second"}));
}

TEST_F(VMLinkTest, ScriptsAndGlobalInitialisersFromTheFile) {
    databuild::Project p;
    databuild::Code script, init;
    std::string error;
    ASSERT_TRUE(databuild::AssembleCode("push.s \"from the script\"\nconv.s.v\ncall.i zn_print argc=1\nret.v\n", &script,
                                        &error))
        << error;
    ASSERT_TRUE(databuild::AssembleCode("push.s \"initialised\"\nconv.s.v\ncall.i zn_print argc=1\npopz.v\nexit.i\n",
                                        &init, &error))
        << error;
    script.name = "gml_Script_main";
    init.name = "gml_GlobalScript_init";
    p.codes = {script, init};
    // The first script is found below as "main", without its prefix. The second has no name and
    // its flag set: it still counts towards Script_Count but does not exist for Script_Exists.
    p.scripts = {{"zel_Script_main", 0, false}, {"", 0, true}};
    // Index 1 in p.codes is the initialiser; index 0 is the script, which must not run by itself.
    p.globalInit = {1};
    LoadResult r = Load(BuildFile(p));
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(Script_Count(), 2);
    EXPECT_FALSE(Script_Exists(1));
    // Script numbers start at 100000, so the script at index 0 answers to exactly that value.
    EXPECT_EQ(Script_FindIndex("main"), 100000);
    // Preparing compiles the scripts and runs the global initialisers once.
    ASSERT_TRUE(PrepareGame());
    EXPECT_EQ(g_printed, (std::vector<std::string>{"initialised"}));
    RValue result = RValue_Undefined();
    EXPECT_TRUE(Script_Perform(100000, nullptr, nullptr, 0, &result, nullptr));
    EXPECT_EQ(g_printed, (std::vector<std::string>{"initialised", "from the script"}));
    // The fixture's teardown frees the code table but not the scripts.
    Script_Free();
}

TEST_F(VMLinkTest, UnknownBuiltinFromTheRegistry) {
    databuild::Project p;
    databuild::Code c;
    c.name = "c";
    c.words = {0xD9020000, 0, 0x9D0F0000};
    // The 0 is the position of the call in the code, whose function operand the loader has to fill
    // in. The name is registered nowhere, so the load must stop with the name in its message.
    c.functions = {{0, "zn_not_registered"}};
    p.codes = {c};
    LoadResult r = Load(BuildFile(p));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(g_exitStatus, 1);
    EXPECT_NE(r.out.find("Error on load\nUnable to find function zn_not_registered\n"), std::string::npos) << r.out;
}

}  // namespace
