/*
 * Checks the mapping from variable names to numeric ids: added names are numbered upward from
 * VARIABLE_ID_BASE in order of first use, while builtins such as "x" keep a small index. In the
 * first test each expectation builds on the ids handed out before it, so inserting or reordering
 * calls shifts the numbers. The second test does the same for the legacy list, which numbers names
 * by position.
 */
#include <gtest/gtest.h>

#include "value_test_support.h"

namespace {

TEST_F(ValueTest, VariableNamesGiveStableIds) {
    Variable_InitNames(4, 2, 0);
    std::int32_t a = Variable_FindOrAdd("alpha");
    EXPECT_EQ(a, VARIABLE_ID_BASE);
    EXPECT_EQ(Variable_FindOrAdd("alpha"), a);
    std::int32_t b = Variable_Declare("beta", 0);
    EXPECT_EQ(b, VARIABLE_ID_BASE + 1);
    // Past the initial capacity the table grows.
    EXPECT_EQ(Variable_FindOrAdd("gamma"), VARIABLE_ID_BASE + 2);
    EXPECT_EQ(Variable_Find("beta"), b);
    EXPECT_EQ(Variable_Find("never"), -1);
    EXPECT_STREQ(Variable_GetName(a), "alpha");
    EXPECT_STREQ(Variable_GetName(VARIABLE_ID_BASE + 50), "<unknown variable>");

    // Builtin variables keep their index and add nothing.
    EXPECT_EQ(Variable_FindOrAdd("x"), 0);
    EXPECT_EQ(Variable_Declare("y", 0), 1);
    // Variable_Find reports -1 for a builtin, while Variable_FindExisting also resolves builtins
    // and gives index 0.
    EXPECT_EQ(Variable_Find("x"), -1);
    EXPECT_EQ(Variable_FindExisting("x"), 0);
    EXPECT_STREQ(Variable_GetName(1), "y");
    EXPECT_EQ(Variable_FindForDebugger("gamma", 1), VARIABLE_ID_BASE + 2);
    EXPECT_EQ(Variable_FindForDebugger("gamma", 3), -1);
    EXPECT_EQ(Variable_FindForDebugger("x", 3), 0);
}

TEST_F(ValueTest, LegacyNameListNumbersByPosition) {
    EXPECT_EQ(Code_Variable_Find("first"), VARIABLE_ID_BASE);
    EXPECT_EQ(Code_Variable_Find("second"), VARIABLE_ID_BASE + 1);
    EXPECT_EQ(Code_Variable_Find("first"), VARIABLE_ID_BASE);
    EXPECT_EQ(Code_Variable_Find("x"), 0);
    // While the switch is on, Variable_GetName reads the legacy list, so base + 1 is "second".
    Variable_UseLegacyList(true);
    EXPECT_STREQ(Variable_GetName(VARIABLE_ID_BASE + 1), "second");
    Variable_UseLegacyList(false);
}

}  // namespace
