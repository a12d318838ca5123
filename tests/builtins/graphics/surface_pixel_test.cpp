// Surfaces drawn headless by the real back end through assembled programs: drawing into a surface
// and reading it back, copies that replace pixels, and screenshots written as PNG files into the
// save area and decoded again.
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "../../render_backend/backend_test_util.h"
#include "gpu_builtins_fixture.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/graphics/bitmap.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/builtins/graphics/gif_recording.h"
#include "graphics_group.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/value/function_registry.h"
#include <gif_lib.h>
#include <cstring>
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_table.h"

namespace gputest_builtins {
namespace {

namespace fs = std::filesystem;
using backendtest::ResetBackEnd;
using libtest::Str;
using namespace gputest;

// Runs assembled programs that call the drawing, surface and GIF builtins, then checks the pixels
// they leave in surfaces, in the frame, in PNG files and in decoded GIFs. The state they share is
// global (draw state, surface table, texture table, game folders, back end), so SetUp builds it
// afresh and TearDown puts it back in a fixed order. A drawing test sets a surface as target,
// draws, and resets the target before it reads pixels or copies. The GIF tests reuse that setup,
// add their own builtins and decode what was saved with giflib instead of comparing bytes.
constexpr int kSize = 64;
// Colour of every pixel of the frame that no test has drawn on. Rgba takes red, green, blue, while
// the builtins take one number with red in the low byte: 0x0000FF is red and 0xFF0000 is blue.
constexpr std::uint32_t kGrey = Rgba(40, 40, 40);

class SurfacePixels : public GpuBuiltinTest {
protected:
    void SetUp() override {
        GpuBuiltinTest::SetUp();
        // Looks for one name of the families first, so that a later test in the same process does
        // not register them a second time.
        if (Function_FindBuiltin("surface_create") < 0) RegisterGraphicsFamilies();
        ResetBackEnd();
        Texture_ResetTable();
        g_DrawState = SDrawState();
        g_Surfaces = SSurfaceState();
        // If the back end does not start, this ASSERT ends SetUp and googletest skips the test
        // body, but TearDown still runs.
        ASSERT_TRUE(GR_D3D_Init(nullptr, kSize, kSize, 0));
        ASSERT_TRUE(GR_BeginFrame());
        GR_SetViewport(0, 0, kSize, kSize);
        GR_SetOrthoView(0, 0, kSize, kSize, 0);
        GR_Clear(kGrey);

        // The process id keeps test processes that run side by side out of each other's folders;
        // leftovers of an earlier process with the same id are removed next.
        root_ = fs::temp_directory_path() / ("zarnith_surface_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "game");
        ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
        // The folders are reset once XDG_DATA_HOME points below root_ and before the data file and
        // game name are given. Files saved by a test then land in root_/xdg/SurfaceTest, where
        // Saved looks for them.
        GameFolders_Reset();
        GameFolders_SetDataFile((root_ / "game" / "data.win").c_str());
        GameFolders_SetGameName("SurfaceTest");
    }
    void TearDown() override {
        GameFolders_Reset();
        ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(root_);
        // Textures are freed while the back end is still up; GR_Shutdown and the reset of the
        // global states come after.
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
        // The packed pixel comes back as a double, which holds each 32-bit value exactly, so the
        // cast loses nothing.
        return std::uint32_t(NumberOf(Call("surface_getpixel_ext", {Num(s), Num(x), Num(y)})));
    }
    Image Saved(const char* name) {
        Image image;
        // EXPECT, because an ASSERT cannot be used in a function that returns a value. When the
        // file cannot be read, the caller gets the default image and its own size checks report
        // too.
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
    // The last 0 asks for a filled rectangle, and both corners are inside it: green covers 4 to 11
    // in x and y, red stays around it.
    Eval(Call("draw_rectangle", {Num(4), Num(4), Num(11), Num(11), Num(0)}));
    ASSERT_EQ(NumberOf(Call("surface_reset_target")), 1);

    EXPECT_TRUE(Near(Pixel(s, 0, 0), Rgba(255, 0, 0)));
    EXPECT_TRUE(Near(Pixel(s, 8, 8), Rgba(0, 255, 0)));
    // The plain form returns the colour without alpha, in the builtins' order with red lowest; the
    // _ext form used by Pixel carries alpha as well.
    EXPECT_EQ(NumberOf(Call("surface_getpixel", {Num(s), Num(8), Num(8)})), 0x00FF00);
    EXPECT_EQ(Pixel(s, 40, 3), 0u) << "outside the surface";
    // The frame kept its own pixels, viewport and view: the surface lands where it is drawn.
    Eval(Call("draw_surface", {Num(s), Num(20), Num(30)}));
    // Drawn at (20, 30), the 16 x 16 surface covers x 20 to 35 and y 30 to 45. Frame (21, 31) is
    // thus its pixel (1, 1), red, (28, 38) is its (8, 8), green, and (37, 47) lies past it.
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
    // Column 0 of the grab is surface pixel (12, 12), just past the green square, so it is red.
    EXPECT_TRUE(Near(Rgba(row[0], row[1], row[2], row[3]), Rgba(255, 0, 0)));
    // Column 4 is surface x 12 + 4 = 16, the first one outside a surface 16 wide, hence 0 in all
    // four channels.
    EXPECT_EQ(Rgba(row[4 * 4], row[4 * 4 + 1], row[4 * 4 + 2], row[4 * 4 + 3]), 0u);
    bitmap->Unlock(0);
    // The grabbed bitmap belongs to the caller, who unlocks it and then deletes it.
    delete bitmap;
}

TEST_F(SurfacePixels, CopiesReplacePixels) {
    Create(4, 4);  // so that the copies' destination is not surface 0
    const int dest = Create(16, 16), src = Create(8, 8);
    ASSERT_EQ(NumberOf(Call("surface_set_target", {Num(dest)})), 1);
    Eval(Call("draw_clear", {Num(0xFF0000)}));
    Eval(Call("surface_reset_target"));
    ASSERT_EQ(NumberOf(Call("surface_set_target", {Num(src)})), 1);
    // Half alpha tells replacing from blending: a blend over the opaque blue would leave a mix of
    // both colours, while a copy leaves red with alpha near 128.
    Eval(Call("draw_clear_alpha", {Num(0x0000FF), Num(0.5)}));
    Eval(Call("surface_reset_target"));

    Eval(Call("surface_copy", {Num(dest), Num(2), Num(2), Num(src)}));
    EXPECT_TRUE(Near(Pixel(dest, 3, 3), Rgba(255, 0, 0, 128))) << std::hex << Pixel(dest, 3, 3);
    EXPECT_TRUE(Near(Pixel(dest, 1, 1), Rgba(0, 0, 255)));
    // Two by two pixels at (12, 0) fill x 12 and 13, so (13, 1) is the last one copied and (14, 1)
    // the first one left blue.
    Eval(Call("surface_copy_part", {Num(dest), Num(12), Num(0), Num(src), Num(0), Num(0), Num(2), Num(2)}));
    EXPECT_TRUE(Near(Pixel(dest, 13, 1), Rgba(255, 0, 0, 128)));
    EXPECT_TRUE(Near(Pixel(dest, 14, 1), Rgba(0, 0, 255)));

    // Rectangles whose far edges pass the ends of the int range leave this pixel as it was.
    const double edge = 2147483647.0;
    // Each row is destination x and y, source x and y, width and height. The first puts the source
    // at the top of the int range, the second the destination, and the third starts at -2147483648
    // with width -2, so adding position and size overflows an int in each.
    for (const auto& args : std::vector<std::vector<double>>{{0, 0, edge, edge, 2, 2},
                                                              {edge, edge, 0, 0, 2, 2},
                                                              {-edge - 1, 0, 0, 0, -2, 2}}) {
        Eval(Call("surface_copy_part", {Num(dest), Num(args[0]), Num(args[1]), Num(src), Num(args[2]), Num(args[3]),
                                        Num(args[4]), Num(args[5])}));
    }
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

    // The part is cut to the frame: x from -10 with width 20 leaves columns 0 to 9, and y from 60
    // with height 20 leaves rows 60 to 63.
    Eval(Call("screen_save_part", {Str("part.png"), Num(-10), Num(60), Num(20), Num(20)}));
    const Image part = Saved("part.png");
    EXPECT_EQ(part.width, 10u);
    EXPECT_EQ(part.height, 4u);

    const int s = Create(8, 8);
    ASSERT_EQ(NumberOf(Call("surface_set_target", {Num(s)})), 1);
    // Green with alpha 0 shows that the file stores the pixel as the surface holds it: neither
    // blended with a background nor turned to black or opaque.
    Eval(Call("draw_clear_alpha", {Num(0x00FF00), Num(0)}));
    Eval(Call("surface_reset_target"));
    Eval(Call("surface_save_part", {Num(s), Str("surface.png"), Num(2), Num(2), Num(3), Num(2)}));
    const Image saved = Saved("surface.png");
    EXPECT_EQ(saved.width, 3u);
    EXPECT_EQ(saved.height, 2u);
    EXPECT_TRUE(Near(saved.At(0, 0), Rgba(0, 255, 0, 0))) << "alpha as read";
}


// GIF recording: files and buffers decoded again by giflib.
class GifRecording : public SurfacePixels {
protected:
    void SetUp() override {
        SurfacePixels::SetUp();
        const struct {
            const char* name;
            TRoutine routine;
            int argc;
        } kGif[] = {{"gif_open", F_GifOpen, -1},
                    {"gif_add_surface", F_GifAddSurface, 3},
                    {"gif_save", F_GifSave, 2},
                    {"gif_save_buffer", F_GifSaveBuffer, 1}};
        for (const auto& b : kGif)
            if (Function_FindBuiltin(b.name) < 0) Function_Add(b.name, b.routine, b.argc);
    }
    void TearDown() override {
        // Recordings and buffers that a test left open are released before the base class takes
        // the back end down.
        Gif_CloseAll();
        BufferManager_FreeAll();
        SurfacePixels::TearDown();
    }
    int Open(const std::vector<std::string>& args) { return int(NumberOf(Call("gif_open", args))); }
    // A surface of four quadrants: red, green, blue and white.
    int Quadrants(int size) {
        const int s = Create(size, size);
        EXPECT_EQ(NumberOf(Call("surface_set_target", {Num(s)})), 1);
        // Red fills the whole surface first and the three rectangles cover the other quadrants, so
        // only the top left one stays red.
        Eval(Call("draw_clear", {Num(0x0000FF)}));
        const int h = size / 2;
        const struct {
            int x, y, colour;
        } parts[] = {{h, 0, 0x00FF00}, {0, h, 0xFF0000}, {h, h, 0xFFFFFF}};
        for (const auto& q : parts) {
            Eval(Call("draw_set_colour", {Num(q.colour)}));
            // Far corners are inclusive, hence the - 1: for size 64, h is 32 and the green
            // quadrant runs from (32, 0) to (63, 31).
            Eval(Call("draw_rectangle", {Num(q.x), Num(q.y), Num(q.x + h - 1), Num(q.y + h - 1), Num(0)}));
        }
        Eval(Call("surface_reset_target"));
        return s;
    }
    struct Decoded {
        GifFileType* gif = nullptr;
        // Closes the file on each way out of a test, also when an ASSERT returns early; gif is
        // null if opening failed.
        ~Decoded() {
            int error = 0;
            if (gif) DGifCloseFile(gif, &error);
        }
    };
    // Input callback for giflib: copies what is left, up to n bytes, and moves the pair in
    // UserData forward. At the end of the data it returns fewer than n, which giflib takes as a
    // read error.
    static int ReadMemory(GifFileType* gif, GifByteType* out, int n) {
        auto* at = static_cast<std::pair<const std::uint8_t*, std::size_t>*>(gif->UserData);
        const int take = int(std::min<std::size_t>(std::size_t(n), at->second));
        std::memcpy(out, at->first, std::size_t(take));
        at->first += take;
        at->second -= std::size_t(take);
        return take;
    }
    void DecodeBuffer(int buffer, Decoded* out, bool frames = true) {
        IBuffer* b = BufferManager_Get(buffer);
        ASSERT_NE(b, nullptr);
        // Kept in a member because giflib holds its address for as long as the file is open. It
        // points into the buffer's own bytes, so the buffer must outlive the decoding.
        m_bytes = {b->Data(), std::size_t(b->UsedSize())};
        int error = 0;
        out->gif = DGifOpen(&m_bytes, ReadMemory, &error);
        ASSERT_NE(out->gif, nullptr);
        // A recording with no frames passes false and has only its header looked at.
        if (frames) {
            ASSERT_EQ(DGifSlurp(out->gif), GIF_OK);
        }
    }
    std::pair<const std::uint8_t*, std::size_t> m_bytes;
};

TEST_F(GifRecording, HandlesBackgroundAndSaves) {
    // Handles are the lowest free numbers, from 0. Saving a recording, to a buffer or a file,
    // frees its handle, so a second save of the same one gives -1.
    EXPECT_EQ(Open({Num(100), Num(100), Num(0x0000FF)}), 0);
    EXPECT_EQ(Open({Num(50), Num(50)}), 1);
    const int buffer = int(NumberOf(Call("gif_save_buffer", {Num(0)})));
    ASSERT_GE(buffer, 0);
    Decoded red;
    DecodeBuffer(buffer, &red, false);
    EXPECT_EQ(red.gif->SBackGroundColor, 224);  // the cube entry of pure red
    EXPECT_EQ(red.gif->SWidth, 100);
    EXPECT_EQ(Open({Num(10), Num(10)}), 0);  // the saved handle is free again
    EXPECT_EQ(NumberOf(Call("gif_save", {Num(1), Str("empty.gif")})), 0);
    EXPECT_EQ(NumberOf(Call("gif_save", {Num(1), Str("empty.gif")})), -1);
    EXPECT_EQ(NumberOf(Call("gif_save_buffer", {Num(7)})), -1);
    EXPECT_TRUE(fs::exists(root_ / "xdg" / "SurfaceTest" / "empty.gif"));
    // Zero, negative and too large sizes give -1, while a missing dimension, as in the call below,
    // is an error that stops the program.
    for (const auto& size : std::vector<std::vector<std::string>>{{Num(0), Num(10)}, {Num(10), Num(-1)}, {Num(16385), Num(1)}})
        EXPECT_EQ(Open(size), -1);
    EXPECT_NE(ErrorOf(Call("gif_open", {Num(10)})).find("gif_open: must specify dimensions for gif"), std::string::npos);
}

TEST_F(GifRecording, FramesCarryTheirBlocksDelaysAndColourTables) {
    const int s = Quadrants(64);
    const int gif = Open({Num(100), Num(100), Num(0xFF0000)});  // blue: entry 3
    // After the delay come the window's offset in the surface, (10, 10), and the quantisation,
    // where 0 maps the pixels to the fixed colour cube.
    EXPECT_EQ(NumberOf(Call("gif_add_surface", {Num(gif), Num(s), Num(5), Num(10), Num(10), Num(0)})), 0);
    EXPECT_EQ(NumberOf(Call("gif_add_surface", {Num(gif), Num(s), Num(7)})), 0);
    // A missing surface or recording gives -1 and adds no frame, which is why ImageCount is 2
    // below.
    EXPECT_EQ(NumberOf(Call("gif_add_surface", {Num(gif), Num(999), Num(7)})), -1);
    EXPECT_EQ(NumberOf(Call("gif_add_surface", {Num(5), Num(s), Num(7)})), -1);
    ASSERT_EQ(NumberOf(Call("gif_save", {Num(gif), Str("clip.gif")})), 0);
    int error = 0;
    Decoded file;
    file.gif = DGifOpenFileName((root_ / "xdg" / "SurfaceTest" / "clip.gif").c_str(), &error);
    ASSERT_NE(file.gif, nullptr);
    ASSERT_EQ(DGifSlurp(file.gif), GIF_OK);
    ASSERT_EQ(file.gif->ImageCount, 2);
    const int delays[2] = {5, 7};
    for (int f = 0; f < 2; ++f) {
        const SavedImage& frame = file.gif->SavedImages[f];
        ASSERT_NE(frame.ImageDesc.ColorMap, nullptr) << "a local colour table";
        // giflib keeps the application name and its data as separate blocks, and the graphics
        // control block with the delay makes the third.
        ASSERT_GE(frame.ExtensionBlockCount, 3);
        EXPECT_EQ(frame.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(frame.ExtensionBlocks[0].Bytes), 11), "NETSCAPE2.0");
        GraphicsControlBlock control;
        ASSERT_EQ(DGifSavedExtensionToGCB(file.gif, f, &control), GIF_OK);
        EXPECT_EQ(control.DelayTime, delays[f]);
        EXPECT_EQ(control.TransparentColor, NO_TRANSPARENT_COLOR);
    }
    // Unquantised: the cube, the window copied at (10, 10), the background around it.
    const SavedImage& cube = file.gif->SavedImages[0];
    const GifColorType c224 = cube.ImageDesc.ColorMap->Colors[224];
    // The cube index has three bits of red, three of green and two of blue, so 224 is red 7, green
    // 0, blue 0. Colours are the middles of their steps: 7 * 32 + 15 = 239, 15, and 31 for the
    // wider blue step.
    EXPECT_EQ((std::vector<int>{c224.Red, c224.Green, c224.Blue}), (std::vector<int>{239, 15, 31}));
    auto at = [&](const SavedImage& img, int x, int y) { return int(img.RasterBits[y * 100 + x]); };
    EXPECT_EQ(at(cube, 0, 0), 224);    // red quadrant, from (10, 10)
    EXPECT_EQ(at(cube, 25, 0), 4 * 7);  // green from (35, 10)
    EXPECT_EQ(at(cube, 53, 53), 255);  // white
    // Image x 54 is surface x 64, one past the last column, and so the first one with the
    // background entry.
    EXPECT_EQ(at(cube, 54, 0), 3);     // past the surface: background
    EXPECT_EQ(at(cube, 99, 99), 3);
}

TEST_F(GifRecording, AQuantisedFourColourImageKeepsItsColours) {
    const int s = Quadrants(64);
    const int gif = Open({Num(64), Num(64)});
    ASSERT_EQ(NumberOf(Call("gif_add_surface", {Num(gif), Num(s), Num(1), Num(0), Num(0), Num(2)})), 0);
    const int buffer = int(NumberOf(Call("gif_save_buffer", {Num(gif)})));
    Decoded decoded;
    DecodeBuffer(buffer, &decoded);
    ASSERT_EQ(decoded.gif->ImageCount, 1);
    const SavedImage& frame = decoded.gif->SavedImages[0];
    const struct {
        int x, y, r, g, b;
    } expected[] = {{5, 5, 255, 0, 0}, {40, 5, 0, 255, 0}, {5, 40, 0, 0, 255}, {40, 40, 255, 255, 255}};
    for (const auto& e : expected) {
        // The palette's order is up to the quantiser, so the test compares the colour an index
        // leads to and not the index.
        const GifColorType c = frame.ImageDesc.ColorMap->Colors[frame.RasterBits[e.y * 64 + e.x]];
        EXPECT_NEAR(c.Red, e.r, 2) << e.x << "," << e.y;
        EXPECT_NEAR(c.Green, e.g, 2) << e.x << "," << e.y;
        EXPECT_NEAR(c.Blue, e.b, 2) << e.x << "," << e.y;
    }
    // Too few pixels to learn from: refused, nothing kept (the sanitizer sees no leak).
    const int small = Open({Num(20), Num(20)});
    // Without the last argument the frame is quantised, and 20 x 20 = 400 pixels are refused. The
    // recording stays open: with quantisation 0 the next call adds the same frame.
    EXPECT_NE(ErrorOf(Call("gif_add_surface", {Num(small), Num(s), Num(1)})).find("Gif too small"), std::string::npos);
    EXPECT_EQ(NumberOf(Call("gif_add_surface", {Num(small), Num(s), Num(1), Num(0), Num(0), Num(0)})), 0);
}

// Frames of fewer than 3000 pixels learn on every sample.
TEST(GifQuantiser, SmallFramesStillLearn) {
    std::vector<std::uint32_t> pixels(600);
    // Odd pixels are red and even ones green, with red in the low byte, so indices[1] below leads
    // to the palette entry learnt for red.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 2 ? 0x0000FFu : 0x00FF00u;
    std::uint8_t palette[768];
    std::vector<std::uint8_t> indices(pixels.size());
    Gif_Quantise(pixels.data(), std::int64_t(pixels.size()), palette, indices.data());
    const std::uint8_t* red = palette + 3 * indices[1];
    EXPECT_NEAR(red[0], 255, 2);
    EXPECT_NEAR(red[1], 0, 2);
}

}  // namespace
}  // namespace gputest_builtins
