/*
 * Fills the process-wide function table and checks how names map to indices, how entries are read
 * back and what lookups outside the table return. A name is looked up among scripts first, then
 * extensions, then builtins, and the index range tells them apart: builtins count from 0 and
 * scripts from 100000. The fixture empties the table and the hooks on both sides of a test, so the
 * expected indices follow from the order of the Function_Add calls.
 */
#include "zarnith/value/function_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// The bodies are empty because the tests just compare the addresses, to see which routine an entry
// holds.
void F1(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F2(RValue&, CInstance*, CInstance*, int, RValue*) {}

// The script lookup hook returns this for "draw"; -1 means that no such script exists.
int g_scriptShadow = -1;

// The registry is process-wide: each test starts from an empty table and leaves one behind.
struct FunctionRegistry : ::testing::Test {
    void SetUp() override {
        Function_Free();
        Function_SetTableHooks({});
    }
    void TearDown() override {
        Function_Free();
        Function_SetTableHooks({});
    }
};
}  // namespace

TEST_F(FunctionRegistry, GrowsBy500AndKeepsIndices) {
    // 501 entries go one past the first 500, so the table has to grow. Indices 499 and 500 are
    // then read from either side of that border.
    for (int i = 0; i < 501; ++i) Function_Add(("fn_" + std::to_string(i)).c_str(), i % 2 ? F1 : F2, i);
    EXPECT_EQ(Function_Count(), 501);
    for (int i : {0, 250, 499, 500}) {
        const char* name = nullptr;
        TRoutine fn = nullptr;
        int argc = -5;
        ASSERT_TRUE(Function_Get(i, &name, &fn, &argc));
        EXPECT_EQ(std::string(name), "fn_" + std::to_string(i));
        EXPECT_EQ(fn, i % 2 ? F1 : F2);
        EXPECT_EQ(argc, i);
        EXPECT_EQ(Function_Entry(i)->reserved, -1);
    }
    int index = -7;
    EXPECT_TRUE(Function_Find("fn_500", &index));
    EXPECT_EQ(index, 500);
}

TEST_F(FunctionRegistry, FindSearchesScriptsThenExtensionsThenBuiltins) {
    Function_Add("draw", F1, 2);
    Function_Add("draw", F2, 3);  // duplicates are kept; the first wins
    Function_Add("ext_fn", F1, 0);
    int index = 99;
    EXPECT_TRUE(Function_Find("draw", &index));
    // The out value starts at 99, so a 0 here and a -1 after a failed lookup must both have been
    // written by the call.
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(Function_Find("", &index));
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(Function_Find(nullptr, &index));
    EXPECT_FALSE(Function_Find("Draw", &index));  // case matters

    SFunctionTableHooks hooks;
    hooks.scriptFind = [](const char* name) { return std::string(name) == "draw" ? g_scriptShadow : -1; };
    Function_SetTableHooks(hooks);
    // Script 4 now hides the builtin "draw" at index 0, and its index comes back as 100000 + 4.
    g_scriptShadow = 4;
    EXPECT_TRUE(Function_Find("draw", &index));
    EXPECT_EQ(index, 100004);
    // No extension package declares it: the builtin of that name.
    EXPECT_TRUE(Function_Find("ext_fn", &index));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(Function_FindBuiltin("ext_fn"), 2);
}

// -1 is a real answer, used for "any" and for the script index 150000, while -100 marks an index
// with no entry. With two entries, index 2 is already outside.
TEST_F(FunctionRegistry, GetArgCountAndGetOutsideTheTable) {
    Function_Add("one", F1, 1);
    Function_Add("any", F1, -1);
    EXPECT_EQ(Function_GetArgCount(0), 1);
    EXPECT_EQ(Function_GetArgCount(1), -1);
    EXPECT_EQ(Function_GetArgCount(150000), -1);
    EXPECT_EQ(Function_GetArgCount(-5), -100);
    EXPECT_EQ(Function_GetArgCount(2), -100);
    EXPECT_EQ(Function_GetArgCount(500003), -100);  // no extension module

    // A failed Function_Get must leave all three outputs as they were, so they start with values
    // that can be recognised.
    const char* name = "unchanged";
    TRoutine fn = F2;
    int argc = 42;
    EXPECT_FALSE(Function_Get(2, &name, &fn, &argc));  // index == count
    EXPECT_STREQ(name, "unchanged");
    EXPECT_EQ(fn, F2);
    EXPECT_EQ(argc, 42);
}

TEST_F(FunctionRegistry, ReplaceAndLongNames) {
    Function_Add("swap", F1, 0);
    Function_Replace("swap", F2);
    // Replacing an unknown name adds no entry: the long name added below gets index 1, directly
    // after "swap".
    Function_Replace("missing", F1);
    EXPECT_EQ(Function_Entry(0)->function, F2);
    // A name keeps 63 characters, so the last of these 64 is dropped without an error.
    const std::string longName(64, 'x');
    Function_Add(longName.c_str(), F1, 0);
    EXPECT_EQ(std::string(Function_Entry(1)->name), std::string(63, 'x'));
}
