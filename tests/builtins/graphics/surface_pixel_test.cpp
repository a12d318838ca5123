// Surfaces drawn headless by the real back end through assembled programs: drawing into a surface
// and reading it back, copies that replace pixels, and screenshots written as PNG files into the
// save area and decoded again.
#include <unistd.h>

#include <filesystem>

#include "../../render_backend/backend_test_util.h"
#include "gpu_builtins_fixture.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/graphics/bitmap.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/graphics_builtins.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_table.h"

namespace gputest_builtins {
namespace {

namespace fs = std::filesystem;
using backendtest::ResetBackEnd;
using libtest::Str;
using namespace gputest;

constexpr int kSize = 64;
constexpr std::uint32_t kGrey = Rgba(40, 40, 40);

class SurfacePixels : public GpuBuiltinTest {
protected:
    void SetUp() override {
        GpuBuiltinTest::SetUp();
        if (Function_FindBuiltin("surface_create") < 0) GraphicsFunctions_Register();
        ResetBackEnd();
        Texture_ResetTable();
        g_DrawState = SDrawState();
        g_Surfaces = SSurfaceState();
        ASSERT_TRUE(GR_D3D_Init(nullptr, kSize, kSize, 0));
        ASSERT_TRUE(GR_BeginFrame());
        GR_SetViewport(0, 0, kSize, kSize);
        GR_SetOrthoView(0, 0, kSize, kSize, 0);
        GR_Clear(kGrey);

        root_ = fs::temp_directory_path() / ("zarnith_surface_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "game");
        ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
        GameFolders_Reset();
        GameFolders_SetDataFile((root_ / "game" / "data.win").c_str());
        GameFolders_SetGameName("SurfaceTest");
    }
    void TearDown() override {
        GameFolders_Reset();
        ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(root_);
        Texture_FreeAll();
        GR_Shutdown();
        ResetBackEnd();
        g_Surfaces = SSurfaceState();
        g_DrawState = SDrawState();
        ResetGraphicsState();
        GpuBuiltinTest::TearDown();
    }
    int Create(int w, int h) { return int(NumberOf(Call("surface_create", {Num(w), Num(h)}))); }
    std::uint32_t Pixel(int s, int x, int y) {
        return std::uint32_t(NumberOf(Call("surface_getpixel_ext", {Num(s), Num(x), Num(y)})));
    }
    Image Saved(const char* name) {
        Image image;
        EXPECT_TRUE(ReadPng((root_ / "xdg" / "SurfaceTest" / name).string(), &image)) << name;
        return image;
    }
    fs::path root_;
};

TEST_F(SurfacePixels, DrawIntoASurfaceAndReadItBack) {
    const int s = Create(16, 16);
    ASSERT_GE(s, 0);
    ASSERT_EQ(NumberOf(Call("surface_set_target", {Num(s)})), 1);
    Eval(Call("draw_clear", {Num(0x0000FF)}));
    Eval(Call("draw_set_colour", {Num(0x00FF00)}));
    Eval(Call("draw_rectangle", {Num(4), Num(4), Num(11), Num(11), Num(0)}));
    ASSERT_EQ(NumberOf(Call("surface_reset_target")), 1);

    EXPECT_TRUE(Near(Pixel(s, 0, 0), Rgba(255, 0, 0)));
    EXPECT_TRUE(Near(Pixel(s, 8, 8), Rgba(0, 255, 0)));
    EXPECT_EQ(NumberOf(Call("surface_getpixel", {Num(s), Num(8), Num(8)})), 0x00FF00);
    EXPECT_EQ(Pixel(s, 40, 3), 0u) << "outside the surface";
    // The frame kept its own pixels, viewport and view: the surface lands where it is drawn.
    Eval(Call("draw_surface", {Num(s), Num(20), Num(30)}));
    const Image frame = backendtest::GrabFrame(kSize, kSize);
    EXPECT_TRUE(Near(frame.At(5, 5), kGrey));
    EXPECT_TRUE(Near(frame.At(21, 31), Rgba(255, 0, 0)));
    EXPECT_TRUE(Near(frame.At(28, 38), Rgba(0, 255, 0)));
    EXPECT_TRUE(Near(frame.At(37, 47), kGrey));
    EXPECT_TRUE(Near(std::uint32_t(NumberOf(Call("draw_getpixel_ext", {Num(28), Num(38)}))), Rgba(0, 255, 0)));

    TBitmap* bitmap = Surface_GrabBitmap(s, 12, 12, 8, 8);  // half outside: the rest reads 0
    ASSERT_NE(bitmap, nullptr);
    std::uint8_t* row = nullptr;
    int pitch = 0;
    ASSERT_NE(bitmap->Lock(0, &row, &pitch), nullptr);
    EXPECT_TRUE(Near(Rgba(row[0], row[1], row[2], row[3]), Rgba(255, 0, 0)));
    EXPECT_EQ(Rgba(row[4 * 4], row[4 * 4 + 1], row[4 * 4 + 2], row[4 * 4 + 3]), 0u);
    bitmap->Unlock(0);
    delete bitmap;
}

TEST_F(SurfacePixels, CopiesReplacePixels) {
    Create(4, 4);  // so that the copies' destination is not surface 0
    const int dest = Create(16, 16), src = Create(8, 8);
    ASSERT_EQ(NumberOf(Call("surface_set_target", {Num(dest)})), 1);
    Eval(Call("draw_clear", {Num(0xFF0000)}));
    Eval(Call("surface_reset_target"));
    ASSERT_EQ(NumberOf(Call("surface_set_target", {Num(src)})), 1);
    Eval(Call("draw_clear_alpha", {Num(0x0000FF), Num(0.5)}));
    Eval(Call("surface_reset_target"));

    Eval(Call("surface_copy", {Num(dest), Num(2), Num(2), Num(src)}));
    EXPECT_TRUE(Near(Pixel(dest, 3, 3), Rgba(255, 0, 0, 128))) << std::hex << Pixel(dest, 3, 3);
    EXPECT_TRUE(Near(Pixel(dest, 1, 1), Rgba(0, 0, 255)));
    Eval(Call("surface_copy_part", {Num(dest), Num(12), Num(0), Num(src), Num(0), Num(0), Num(2), Num(2)}));
    EXPECT_TRUE(Near(Pixel(dest, 13, 1), Rgba(255, 0, 0, 128)));
    EXPECT_TRUE(Near(Pixel(dest, 14, 1), Rgba(0, 0, 255)));
}

TEST_F(SurfacePixels, ScreenSaveWritesTheFrameAsItIs) {
    GR_Clear(Rgba(255, 0, 0));
    Eval(Call("draw_set_colour", {Num(0xFF0000)}));  // blue
    Eval(Call("draw_rectangle", {Num(40), Num(0), Num(63), Num(63), Num(0)}));
    Eval(Call("screen_save", {Str("shot.png")}));
    const Image shot = Saved("shot.png");
    ASSERT_EQ(shot.width, std::uint32_t(kSize));
    ASSERT_EQ(shot.height, std::uint32_t(kSize));
    EXPECT_TRUE(Near(shot.At(5, 5), Rgba(255, 0, 0))) << "red stays red";
    EXPECT_TRUE(Near(shot.At(50, 5), Rgba(0, 0, 255)));

    Eval(Call("screen_save_part", {Str("part.png"), Num(-10), Num(60), Num(20), Num(20)}));
    const Image part = Saved("part.png");
    EXPECT_EQ(part.width, 10u);
    EXPECT_EQ(part.height, 4u);

    const int s = Create(8, 8);
    ASSERT_EQ(NumberOf(Call("surface_set_target", {Num(s)})), 1);
    Eval(Call("draw_clear_alpha", {Num(0x00FF00), Num(0)}));
    Eval(Call("surface_reset_target"));
    Eval(Call("surface_save_part", {Num(s), Str("surface.png"), Num(2), Num(2), Num(3), Num(2)}));
    const Image saved = Saved("surface.png");
    EXPECT_EQ(saved.width, 3u);
    EXPECT_EQ(saved.height, 2u);
    EXPECT_TRUE(Near(saved.At(0, 0), Rgba(0, 255, 0, 0))) << "alpha as read";
}

}  // namespace
}  // namespace gputest_builtins
