// The surface builtins through assembled programs over the recording back end: the two nesting
// limits of the target stack, the messages, ids and targets, and surfaces whose texture or size
// cannot be used.
#include "gpu_builtins_fixture.h"
#include "zarnith/graphics/display_info.h"
#include "graphics_group.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/render_backend/recording/recording.h"

namespace gputest_builtins {
namespace {

using libtest::Str;

// Calls the surface builtins as small programs and judges them in three ways: by the number
// returned, by the text of the error raised, and by what the recording back end logged or counted.
// The fixture gives every test an empty recording and fresh surface state, so target depth and ids
// do not leak between tests. Create, Raises and Logged wrap the three kinds of check, and most
// tests leave the target stack balanced by resetting as often as they set.
constexpr const char* kStackFull =
    "Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().";
// Differs from the text above only in its small first letter. The search is case-sensitive, so a
// test can tell which of the two limits refused the push.
constexpr const char* kBackendStackFull =
    "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().";
constexpr const char* kUnbalanced = "Unbalanced surface stack. you are trying to pop a surface that has not been set.";
constexpr const char* kNoSurface = "Trying to use non-existing surface.";

class SurfaceBuiltins : public GpuBuiltinTest {
protected:
    void SetUp() override {
        GpuBuiltinTest::SetUp();
        if (Function_FindBuiltin("surface_create") < 0) RegisterGraphicsFamilies();
        g_Recording.Clear();
        g_Surfaces = SSurfaceState();
        g_ApplicationSurface = SApplicationSurface();
    }
    void TearDown() override {
        // Surfaces and textures are released first, and the state that describes them is replaced
        // afterwards.
        Surface_FreeAll();
        Texture_FreeAll();
        g_Surfaces = SSurfaceState();
        g_ApplicationSurface = SApplicationSurface();
        GpuBuiltinTest::TearDown();
    }
    // Returns the new id, or -1 when the builtin refuses the size without raising.
    int Create(int w = 8, int h = 8) { return int(NumberOf(Call("surface_create", {Num(w), Num(h)}))); }
    // Looks for the message anywhere in the error, which may hold more text around it. The inner
    // check prints the real error, and the returned result lets the caller add which call it was.
    bool Raises(const std::string& expression, const std::string& message) {
        const std::string error = ErrorOf(expression);
        EXPECT_NE(error.find(message), std::string::npos) << error;
        return error.find(message) != std::string::npos;
    }
    bool Logged(const std::string& prefix) {
        for (const std::string& line : g_Recording.calls)
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

TEST_F(SurfaceBuiltins, OneSurfaceNestsSeventeenTimes) {
    const int s = Create();
    // Setting the surface that is already the target uses up an entry of the builtins' stack but
    // does not reach the back end, whose level therefore stays at 1 below.
    for (int i = 0; i < kSurfaceStackSize; ++i) ASSERT_EQ(NumberOf(Call("surface_set_target", {Num(s)})), 1) << i;
    EXPECT_TRUE(Raises(Call("surface_set_target", {Num(s)}), kStackFull));
    EXPECT_EQ(g_Recording.targetLevel, 1) << "only the first push changed the target";
    for (int i = 0; i < kSurfaceStackSize; ++i) ASSERT_EQ(NumberOf(Call("surface_reset_target")), 1) << i;
    EXPECT_EQ(g_Recording.targetLevel, 0);
    EXPECT_EQ(NumberOf(Call("surface_get_target")), -1);
    EXPECT_TRUE(Raises(Call("surface_reset_target"), kUnbalanced));
}

// Every push here changes the target, so each one takes a back-end level. The eighth is refused
// there although the builtins' own stack, with room for seventeen, is far from full.
TEST_F(SurfaceBuiltins, EighthDistinctSurfaceFillsTheBackEndStack) {
    int ids[8];
    for (int& id : ids) id = Create();
    for (int i = 0; i < 7; ++i) ASSERT_EQ(NumberOf(Call("surface_set_target", {Num(ids[i])})), 1) << i;
    EXPECT_TRUE(Raises(Call("surface_set_target", {Num(ids[7])}), kBackendStackFull));
    // The refused push left nothing behind: seven resets balance the stack again.
    EXPECT_EQ(NumberOf(Call("surface_get_target")), ids[6]);
    for (int i = 6; i >= 0; --i) {
        ASSERT_EQ(NumberOf(Call("surface_reset_target")), 1) << i;
        // After reset i the surface below it is current again; when i is 0 nothing is left and the
        // answer is -1.
        EXPECT_EQ(NumberOf(Call("surface_get_target")), i ? ids[i - 1] : -1);
    }
    EXPECT_EQ(g_Recording.targetLevel, 0);
    EXPECT_TRUE(Raises(Call("surface_reset_target"), kUnbalanced));
}

TEST_F(SurfaceBuiltins, Messages) {
    // Adding 50 to this id gives one that has not been created, which serves as the missing
    // surface throughout.
    const int s = Create();
    const struct {
        std::string call;
        const char* message;
    } cases[] = {
        {Call("surface_create", {Num(0), Num(10)}),
         "Can't create a surface with either a width or height with a value less than or equal to zero"},
        {Call("surface_create_ext", {Num(1), Num(1), Num(1)}), "surface_create_ext() not supported"},
        {Call("surface_resize", {Num(s), Num(8193), Num(10)}), "Invalid surface dimensions"},
        {Call("surface_resize", {Num(s + 50), Num(10), Num(10)}), "Surface does not exist"},
        {Call("surface_set_target", {Num(s + 50)}), "Trying to set a surface target that does not exist."},
        {Call("surface_getpixel", {Num(s + 50), Num(0), Num(0)}), kNoSurface},
        {Call("surface_save", {Num(s + 50), Str("x.png")}), kNoSurface},
        {Call("surface_copy", {Num(s), Num(0), Num(0), Num(s + 50)}), kNoSurface},
        {Call("draw_surface_ext", {Num(s + 50), Num(0), Num(0), Num(1), Num(1), Num(0), Num(0), Num(1)}), kNoSurface},
    };
    for (const auto& c : cases) EXPECT_TRUE(Raises(c.call, c.message)) << c.call;
    // The largest accepted size, next to the 8193 refused in the table.
    EXPECT_EQ(NumberOf(Call("surface_resize", {Num(s), Num(8192), Num(10)})), 1);
    EXPECT_EQ(NumberOf(Call("surface_get_width", {Num(s)})), 8192);
    // Asking for the size of a missing surface answers -1, where most other calls in this test
    // raise.
    EXPECT_EQ(NumberOf(Call("surface_get_width", {Num(s + 50)})), -1);

    // While the surface is a target it can be neither freed nor resized; the reset at the end
    // lifts this and balances the stack.
    EXPECT_EQ(NumberOf(Call("surface_set_target", {Num(s)})), 1);
    EXPECT_TRUE(Raises(Call("surface_free", {Num(s)}),
                       "Surface in use via surface_set_target(). It can not be freed until it has been removed from "
                       "the surface stack."));
    EXPECT_TRUE(Raises(Call("surface_resize", {Num(s), Num(4), Num(4)}), "It can not be resized"));
    EXPECT_EQ(NumberOf(Call("surface_reset_target")), 1);
}

TEST_F(SurfaceBuiltins, IdsAndTargets) {
    const int a = Create();
    Eval(Call("surface_free", {Num(a)}));
    EXPECT_EQ(NumberOf(Call("surface_exists", {Num(a)})), 0);
    const int b = Create();
    EXPECT_EQ(b, a + 1) << "ids are not reused";

    // The application surface is never freed by script.
    g_ApplicationSurface.id = b;
    Eval(Call("surface_free", {Num(b)}));
    EXPECT_EQ(NumberOf(Call("surface_exists", {Num(b)})), 1);
    // From here on b is an ordinary surface again and can serve as a target like any other.
    g_ApplicationSurface.id = kNoApplicationSurface;

    const int c = Create();
    EXPECT_EQ(NumberOf(Call("surface_set_target", {Num(b)})), 1);
    EXPECT_EQ(NumberOf(Call("surface_set_target_ext", {Num(1), Num(c)})), 1);
    EXPECT_EQ(NumberOf(Call("surface_get_target_ext", {Num(1)})), c);
    // Slot 4 is out of range: reading it gives -1 and setting it answers 0, neither raising an
    // error.
    EXPECT_EQ(NumberOf(Call("surface_get_target_ext", {Num(4)})), -1);
    EXPECT_EQ(NumberOf(Call("surface_set_target_ext", {Num(4), Num(c)})), 0);
    EXPECT_EQ(NumberOf(Call("surface_reset_target")), 1);
    EXPECT_EQ(NumberOf(Call("surface_get_target_ext", {Num(1)})), -1) << "the slot-0 reset restores slot 1";
    // One reset was enough for both slots, so setting slot 1 did not add a stack entry of its own.
    EXPECT_EQ(g_Surfaces.depth, 0);

    EXPECT_EQ(NumberOf(Call("surface_get_depth_disable")), 0);
    Eval(Call("surface_depth_disable", {Num(1)}));
    EXPECT_EQ(NumberOf(Call("surface_get_depth_disable")), 1);
}

// A surface whose page lost its texture reads, saves and copies as a missing one, and sizes no
// texture can have are refused before anything is allocated.
TEST_F(SurfaceBuiltins, UnusableTexturesAndSizes) {
    const int s = Create(), other = Create();
    // Takes the texture away while the surface keeps its id, so the calls below find a surface but
    // no usable page.
    Texture_Free(Surface_GetTexture(s));
    // Forgets what creating the surfaces logged, so the checks below see only the calls that
    // follow.
    g_Recording.calls.clear();
    EXPECT_EQ(NumberOf(Call("surface_getpixel_ext", {Num(s), Num(0), Num(0)})), 0);
    Eval(Call("surface_save", {Num(s), Str("lost.png")}));
    Eval(Call("surface_copy", {Num(other), Num(0), Num(0), Num(s)}));
    // The lost surface was the source in the line above and is the destination here; both
    // directions must be dropped.
    Eval(Call("surface_copy", {Num(s), Num(0), Num(0), Num(other)}));
    EXPECT_EQ(NumberOf(Call("surface_set_target", {Num(s)})), 0);
    EXPECT_FALSE(Logged("ReadPixels")) << g_Recording.Text();
    EXPECT_FALSE(Logged("CopySurfaceRect")) << g_Recording.Text();
    EXPECT_FALSE(Logged("PushRenderTarget")) << g_Recording.Text();

    const int textures = g_Recording.textures;
    EXPECT_EQ(NumberOf(Call("surface_create", {Num(16385), Num(1)})), -1);
    // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits, so a check on a 32-bit product would let
    // this size through.
    EXPECT_EQ(NumberOf(Call("surface_create", {Num(65536), Num(65536)})), -1);
    EXPECT_EQ(g_Recording.textures, textures);
    // 70000 x 70000 = 4,900,000,000 pixels, also more than 32 bits can hold. The surface itself is
    // fine, so only the requested area can stop the read.
    Eval(Call("surface_save_part", {Num(other), Str("big.png"), Num(0), Num(0), Num(70000), Num(70000)}));
    EXPECT_FALSE(Logged("ReadPixels")) << g_Recording.Text();
}

TEST_F(SurfaceBuiltins, CopyDrawsWithBlendingOff) {
    const int dest = Create(), src = Create(4, 4);
    Eval(Call("gpu_set_blendenable", {Num(1)}));
    // Neither on nor off, so the check fails if the listener never sees a copy.
    std::uint32_t blendAtCopy = 99;
    // Samples the blend state at the moment the copy is logged, because by the time the builtin
    // returns it has been put back to 1.
    g_Recording.listener = [&](const std::string& line) {
        if (line.rfind("CopySurfaceRect", 0) == 0) blendAtCopy = g_RenderStateManager.currentRender[kRS_AlphaBlendEnable];
    };
    Eval(Call("surface_copy_part", {Num(dest), Num(1), Num(2), Num(src), Num(0), Num(0), Num(3), Num(3)}));
    // The listener holds a reference to a local variable, so it has to be removed before the test
    // returns.
    g_Recording.listener = nullptr;
    EXPECT_EQ(blendAtCopy, 0u);
    // Destination 1, 2, then source corner 0, 0, then size 3 x 3, in the order the back end
    // receives them.
    EXPECT_TRUE(Logged("CopySurfaceRect 1 2 0 0 3 3")) << g_Recording.Text();
    EXPECT_EQ(g_RenderStateManager.currentRender[kRS_AlphaBlendEnable], 1u) << "the script's state comes back";
    EXPECT_EQ(g_Surfaces.depth, 0);
}

}  // namespace
}  // namespace gputest_builtins
