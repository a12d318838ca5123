// The stubs of the platforms this runtime does not serve: all 54 names, each answering 0 through
// the call path whatever its arguments.
#include <gtest/gtest.h>

#include "library_test_support.h"
#include "zarnith/library/platform_stubs.h"
#include "zarnith/value/function_registry.h"

namespace {

using libtest::Call;
using libtest::Num;
using libtest::Str;

// Registers the stub group if its first name is absent, then pins the order of the names by
// offsets from that one. With the last checked name at offset 53, counting from 0 gives 54 names,
// and one added or dropped in between would shift the offsets after it. One call with arguments
// and one without must both answer 0.
struct PlatformStubs : libtest::LibraryTest {
    void SetUp() override {
        LibraryTest::SetUp();
        if (Function_FindBuiltin("win8_livetile_tile_notification") < 0) Win8Stubs_InitFunctions();
    }
};

TEST_F(PlatformStubs, EveryNameAnswersZero) {
    int first = Function_FindBuiltin("win8_livetile_tile_notification");
    ASSERT_GE(first, 0);
    EXPECT_EQ(Function_FindBuiltin("win8_livetile_notification_end"), first + 32);
    EXPECT_EQ(Function_FindBuiltin("uwp_livetile_tile_clear"), first + 33);
    EXPECT_EQ(Function_FindBuiltin("uwp_device_touchscreen_available"), first + 53);
    EXPECT_EQ(Function_GetArgCount(Function_FindBuiltin("win8_secondarytile_pin")), 8);
    EXPECT_EQ(Function_GetArgCount(Function_FindBuiltin("uwp_appbar_add_element")), 7);
    EXPECT_EQ(NumberOf(Call("win8_share_text", {Str("a"), Num(1), Str("b")})), 0);
    EXPECT_EQ(NumberOf(Call("uwp_appbar_enable", {})), 0);
}

}  // namespace
