// Textures, sampler stages, the render-target stack, read-back, copies and clears on a headless
// device brought up by the graphics start-up.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "gpu_test_util.h"
#include "imagefix/codec_writers.h"
#include "imagefix/qoif_writer.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/render_backend/backend_device.h"
#include "zarnith/render_backend/textures.h"

namespace {

using backendtest::ResetBackEnd;
using gputest::Near;
using gputest::Rgba;

// The side of the square back buffer in pixels. The clear-and-copy test places its rectangles and
// its expected picture by it, and finds pixel (x, y) of the read-back at y * kSize + x.
constexpr int kSize = 64;

// Pixel (x, y) of the test pattern: every pixel different, alpha varying too.
std::uint32_t Pattern(int x, int y) { return Rgba(x * 2 + 1, y * 3 + 2, (x ^ y) & 0xFF, 255 - ((x + y) & 0x7F)); }

// Rows are packed top to bottom without padding, four bytes a pixel in the same memory order as an
// Rgba word, so a read-back can be compared with this buffer by memcmp.
std::vector<std::uint8_t> PatternPixels(int w, int h) {
    std::vector<std::uint8_t> bytes(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = Pattern(x, y);
            std::memcpy(&bytes[(std::size_t(y) * w + x) * 4], &p, 4);
        }
    return bytes;
}

// Lays out the raw image form: the four-byte tag, then width, height and kind as 32-bit words in
// the machine's own byte order, then the pixels from byte 16. The sizes are not compared with the
// pixel data, so a test can write a header that disagrees with what follows. In the tests here
// kind 0 goes with 32-bit pixels and kind 1 with 16-bit 5-6-5 ones.
std::vector<std::uint8_t> RawBlob(int w, int h, std::uint32_t kind, const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> blob(16 + pixels.size());
    std::memcpy(blob.data(), "RAW ", 4);
    const std::uint32_t header[3] = {std::uint32_t(w), std::uint32_t(h), kind};
    std::memcpy(blob.data() + 4, header, 12);
    std::copy(pixels.begin(), pixels.end(), blob.begin() + 16);
    return blob;
}

// The width is that of the whole buffer's row, not of the area of interest. The copy through
// memcpy avoids reading a byte buffer as 32-bit words. Nothing is range checked, so x and y must
// lie inside the buffer.
std::uint32_t PixelAt(const std::uint8_t* pixels, int w, int x, int y) {
    std::uint32_t p;
    std::memcpy(&p, pixels + (std::size_t(y) * w + x) * 4, 4);
    return p;
}

// Captures what the debug console prints while alive (it prints only with a debug-output file).
class DebugOutput {
public:
    // The capture starts here and lasts until Take, so only the calls under test should stand
    // between the two.
    DebugOutput() : m_path(::testing::TempDir() + "zarnith_texture_debug.txt") {
        Console_SetDebugOutputFile(m_path.c_str());
        ::testing::internal::CaptureStdout();
    }
    // Call it once for each object and before another one is made: this is what ends the capture,
    // and GoogleTest allows only one capture of standard output at a time. It also turns the
    // console's debug output off again before removing the file.
    std::string Take() {
        std::string text = ::testing::internal::GetCapturedStdout();
        Console_SetDebugOutputFile(nullptr);
        std::remove(m_path.c_str());
        return text;
    }

private:
    std::string m_path;
};

// Starts the graphics layer without a window for each test and shuts it down afterwards. A test
// frees the surfaces it makes itself; the back buffer's texture is only borrowed.
class BackendTextures : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset has to come before the start-up, so that no record left by an earlier test is
        // taken for a live one.
        ResetBackEnd();
        ASSERT_TRUE(GR_D3D_Init(nullptr, kSize, kSize, 0));
        back = g_D3DDeviceState.backBufferTexture;
        ASSERT_NE(back, nullptr);
    }
    void TearDown() override {
        GR_Shutdown();
        // Checked between the shutdown and the reset: ResetBackEnd replaces the whole texture
        // record, after which the list would be empty whatever had been left in it.
        EXPECT_EQ(g_D3DTextures.all, nullptr) << "every texture freed";
        ResetBackEnd();
    }
    STexture* Surface(int w, int h) { return GR_D3D_CreateTexture(w, h, 0, kTexCreateRenderTarget, kTexFormatRGBA); }
    // Copies the read-back into a vector of Rgba-style words and frees the block at once, so
    // callers own nothing. An empty result means the read gave null; otherwise there are w * h
    // words, including those for parts of the rectangle that lie off the texture.
    std::vector<std::uint32_t> Read(STexture* t, int x, int y, int w, int h) {
        std::uint8_t* p = GR_D3D_ReadPixels(t, x, y, w, h);
        std::vector<std::uint32_t> out;
        if (!p) return out;
        out.resize(std::size_t(w) * h);
        std::memcpy(out.data(), p, out.size() * 4);
        MEM_FREE(p);
        return out;
    }
    // A texture of the pattern, made from pixels.
    STexture* PatternTexture(int w, int h) {
        // This buffer is gone when the function returns, so a texture read or rebuilt later has to
        // hold its own copy of the pixels.
        const std::vector<std::uint8_t> pixels = PatternPixels(w, h);
        return GR_D3D_CreateTextureFromPixels(pixels.data(), w, h, nullptr);
    }
    STexture* back = nullptr;
};

// The same picture goes through each form and must come back unchanged. The odd size of 7 x 5
// gives rows of 28 bytes, so padding that a mapped resource adds at a row's end would show up as
// shifted pixels if the read-back kept it.
TEST_F(BackendTextures, EveryImageFormReadsBackByteExact) {
    constexpr int w = 7, h = 5;
    const std::vector<std::uint8_t> pixels = PatternPixels(w, h);
    const std::vector<std::uint8_t> qoi = imagefix::EncodeQOIF(pixels.data(), w, h);
    struct Case {
        const char* form;
        std::vector<std::uint8_t> blob;
    } cases[] = {
        {"RAW ", RawBlob(w, h, 0, pixels)},
        {"PNG", imagefix::EncodePNGRGBA(pixels.data(), w, h)},
        {"fioq", qoi},
        {"2zoq", imagefix::CompressQOIF(qoi)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        STextureInfo info;
        STexture* t = GR_D3D_CreateTextureFromImage(c.blob.data(), int(c.blob.size()), &info, 0, true);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);
        EXPECT_EQ(info.bitsPerPixel, 32);
        // Creation reports the size from the header alone. The read below is what forces the
        // decoding and the upload, which is why the GPU-copy flag is checked only after it.
        EXPECT_EQ(t->resources, nullptr) << "nothing decoded before it is needed";
        std::uint8_t* read = GR_D3D_ReadPixels(t, 0, 0, w, h);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::memcmp(read, pixels.data(), pixels.size()), 0);
        EXPECT_TRUE(t->flags & kTexHasGpuCopy);
        MEM_FREE(read);
        GR_D3D_FreeSurface(t);
    }
}

// Two kinds of failure are kept apart: data whose form is not recognised gives null, while a
// recognised form that cannot be decoded gives a 1 x 1 texture that never gets a GPU copy. Callers
// of the second kind still own a texture and must free it.
TEST_F(BackendTextures, UnreadableImagesGiveNoTextureOrAnEmptyOne) {
    const std::vector<std::uint8_t> pixels = PatternPixels(4, 4);
    std::vector<std::uint8_t> shortRaw = RawBlob(4, 4, 0, pixels);
    shortRaw.pop_back();  // one byte short of its 4 x 4 pixels
    // 0x10000 x 0x10000 is 2^32 pixels, a count that wraps to 0 in 32 bits. A size check done in
    // 32 bits would find the 64 bytes that follow the header more than enough.
    std::vector<std::uint8_t> hugeRaw = RawBlob(0x10000, 0x10000, 0, pixels);
    std::vector<std::uint8_t> badPng = imagefix::EncodePNGRGBA(pixels.data(), 4, 4);
    // Twenty bytes keep the 8-byte signature, the first chunk's length and type, and the width,
    // but cut the height off. The data is still recognised as a PNG and fails only when its header
    // is read.
    badPng.resize(20);
    const char unknown[] = "GIF89a......";
    EXPECT_EQ(GR_D3D_CreateTextureFromImage(unknown, sizeof unknown, nullptr, 0, true), nullptr);
    // Two bytes are fewer than a four-byte tag, so the length has to be looked at before the tag.
    EXPECT_EQ(GR_D3D_CreateTextureFromImage("RA", 2, nullptr, 0, true), nullptr);

    for (const std::vector<std::uint8_t>* blob : {&shortRaw, &hugeRaw, &badPng}) {
        DebugOutput debug;
        STextureInfo info;
        STexture* t = GR_D3D_CreateTextureFromImage(blob->data(), int(blob->size()), &info, 0, true);
        const std::string text = debug.Take();  // the PNG reader may have spoken first
        // Compares only what follows the last newline. With no newline at all rfind gives npos,
        // and adding 1 wraps it to 0, so the whole text is compared.
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), "an error occured");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(info.width, 1);
        EXPECT_EQ(info.height, 1);
        GR_D3D_PrefetchTexture(t);
        EXPECT_EQ(t->resources, nullptr) << "binds as the default texture";
        GR_D3D_FreeSurface(t);
    }
}

// Eight texels at two bytes each make 16 bytes of data. The texture must keep the 16-bit format on
// the GPU instead of being widened, so its colours are checked by drawing it into an RGBA surface
// and reading that.
TEST_F(BackendTextures, Raw565UploadsTwoBytesPerPixel) {
    // Red, green, blue, white / black, grey, yellow, cyan.
    const std::uint16_t texels[8] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x8410, 0xFFE0, 0x07FF};
    std::vector<std::uint8_t> bytes(sizeof texels);
    std::memcpy(bytes.data(), texels, sizeof texels);
    const std::vector<std::uint8_t> blob = RawBlob(4, 2, 1, bytes);
    STextureInfo info;
    STexture* t = GR_D3D_CreateTextureFromImage(blob.data(), int(blob.size()), &info, 0, true);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(info.bitsPerPixel, 16);
    EXPECT_EQ(t->format, kTexFormat565);
    GR_D3D_PrefetchTexture(t);
    ASSERT_NE(t->resources, nullptr);
    EXPECT_EQ(t->resources->desc.format, std::uint32_t(platform::gpu::kFormatB5G6R5Unorm));

    // Drawn 1:1 into an RGBA surface, every texel comes out as its colour.
    STexture* surface = Surface(4, 2);
    ASSERT_TRUE(GR_D3D_PushRenderTarget());
    ASSERT_TRUE(GR_D3D_SetRenderTarget(0, surface));
    // The viewport matches the surface, so one texel covers one pixel and no filtering can mix
    // neighbours.
    GR_D3D_SetViewport(0, 0, 4, 2);
    GR_D3D_CopySurfaceRect(surface, 0, 0, t, 0, 0, 4, 2);
    GR_D3D_PopRenderTarget();
    const std::vector<std::uint32_t> out = Read(surface, 0, 0, 4, 2);
    // The grey texel 0x8410 holds red 16, green 32 and blue 16. Widened to eight bits that is 16 *
    // 255 / 31 = 132 and 32 * 255 / 63 = 130, hence the slightly uneven grey. Near allows for
    // rounding in the conversion.
    const std::uint32_t expected[8] = {Rgba(255, 0, 0),   Rgba(0, 255, 0),     Rgba(0, 0, 255),   Rgba(255, 255, 255),
                                       Rgba(0, 0, 0),     Rgba(132, 130, 132), Rgba(255, 255, 0), Rgba(0, 255, 255)};
    ASSERT_EQ(out.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(Near(out[std::size_t(i)], expected[i])) << i;
    GR_D3D_FreeSurface(surface);
    GR_D3D_FreeSurface(t);
}

// Both functions are plain arithmetic, so this test needs no device and does not use the fixture.
// A mip count of 0 asks for the full chain; another value counts the levels below the base, so 2
// gives 3 levels, and 20 is cut to the 9 that 256 x 256 can have. The longer side decides and
// halves rounding down: 5 goes to 2 and then 1, which makes 3 levels.
TEST(TextureMips, LevelCountsAndAverages) {
    struct {
        int w, h, mipCount, levels;
    } const counts[] = {{256, 256, 0, 9}, {256, 256, 2, 3}, {256, 256, 8, 9}, {256, 256, 20, 9},
                        {300, 1, 0, 9},   {1, 1, 0, 1},     {5, 3, 0, 3}};
    for (const auto& c : counts)
        EXPECT_EQ(GR_D3D_MipLevelCount(c.w, c.h, c.mipCount), c.levels) << c.w << "x" << c.h << " " << c.mipCount;

    // A line averages neighbours in pairs; a block averages 2 x 2, each channel truncated.
    const std::uint8_t line[12] = {0, 10, 255, 1, 3, 20, 254, 2, 9, 9, 9, 9};
    std::uint8_t half[4];
    // Three pixels halve to one, made from the first two; the third is dropped. By channel: (0 +
    // 3) / 2 = 1, (10 + 20) / 2 = 15, (255 + 254) / 2 = 254 and (1 + 2) / 2 = 1.
    GR_D3D_BuildMipLevel(line, 3, 1, half);
    EXPECT_EQ(std::vector<std::uint8_t>(half, half + 4), (std::vector<std::uint8_t>{1, 15, 254, 1}));
    // The same bytes taken as a column must give the same pixel, so neither direction is treated
    // specially.
    GR_D3D_BuildMipLevel(line, 1, 3, half);
    EXPECT_EQ(std::vector<std::uint8_t>(half, half + 4), (std::vector<std::uint8_t>{1, 15, 254, 1}));
    // The four pixels are summed before the division: red 7 / 4 = 1, green 3 / 4 = 0, blue 4 / 4 =
    // 1, alpha 1018 / 4 = 254. Averaging in two truncating steps could lose more.
    const std::uint8_t block[16] = {1, 0, 0, 255, 2, 0, 0, 255, 2, 0, 0, 254, 2, 3, 4, 254};
    GR_D3D_BuildMipLevel(block, 2, 2, half);
    EXPECT_EQ(std::vector<std::uint8_t>(half, half + 4), (std::vector<std::uint8_t>{1, 0, 1, 254}));
}

TEST_F(BackendTextures, MipModesDecideTheLevelsOfTheCopy) {
    // Mode 1 gives levels to a texture whether marked or not, mode 2 only to a marked one, and
    // modes 0 and -1 to neither. The full chain of a 64 x 40 texture has 7 levels, counted from
    // the 64: 64, 32, 16, 8, 4, 2, 1.
    struct {
        int mode;
        bool marked;
        int mipCount;
        std::uint32_t levels;
    } const cases[] = {{1, false, 0, 7}, {1, false, 2, 3}, {0, true, 0, 1}, {2, true, 0, 7}, {2, false, 0, 1}, {-1, true, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " marked " << c.marked << " mipCount " << c.mipCount);
        STexture* t = GR_D3D_CreateTexture(64, 40, c.mipCount, c.marked ? kTexCreateMipmap : 0, kTexFormatRGBA);
        GR_D3D_EnsureTextureResources(t, true, c.mode);
        ASSERT_NE(t->resources, nullptr);
        EXPECT_EQ(t->resources->desc.mipLevels, c.levels);
        // Switching mipmapping off and on again rebuilds the copy with the levels the mode asks.
        GR_D3D_EnsureTextureResources(t, true, 0);
        EXPECT_EQ(t->resources->desc.mipLevels, 1u);
        GR_D3D_EnsureTextureResources(t, true, 1);
        EXPECT_EQ(t->resources->desc.mipLevels, c.mipCount ? std::uint32_t(c.mipCount + 1) : 7u);
        GR_D3D_FreeSurface(t);
    }
    // A format without levels is not rebuilt over and over for its mark.
    STexture* t = GR_D3D_CreateTexture(8, 8, 0, kTexCreateMipmap, kTexFormat565);
    GR_D3D_EnsureTextureResources(t, true, 2);
    // The pointer is compared because the level count could not tell a kept copy from a rebuilt
    // one: both would have a single level.
    SD3DTextureResources* first = t->resources;
    GR_D3D_EnsureTextureResources(t, true, 2);
    EXPECT_EQ(t->resources, first);
    GR_D3D_FreeSurface(t);
}

TEST_F(BackendTextures, CreationFlagsSizesAndEdgeRepeat) {
    // The width is cut to the device's limit while the height, which fits, is left alone. The
    // extra bit 8 in the creation flags leaves no trace in the texture's own flags.
    STexture* wide = GR_D3D_CreateTexture(20000, 100, 3, kTexCreateMipmap | kTexCreateKeep | 8, kTexFormatRGBA);
    EXPECT_EQ(wide->width, GR_D3D_GetMaxTextureSize());
    EXPECT_EQ(wide->height, 100);
    EXPECT_EQ(wide->mipCount, 3);
    EXPECT_EQ(wide->flags, kTexMipmapMark | kTexKeep);
    EXPECT_NE(wide->pixels, nullptr);
    // The same size and mip count as above, but as a render target: the width is kept, the mip
    // count is dropped to 0 and no pixels are held in main memory.
    STexture* target = GR_D3D_CreateTexture(20000, 100, 3, kTexCreateRenderTarget | kTexCreateDepth, kTexFormatRGBA);
    EXPECT_EQ(target->width, 20000) << "render targets are not clamped";
    EXPECT_EQ(target->mipCount, 0);
    EXPECT_EQ(target->flags, kTexHasDepth);
    EXPECT_EQ(target->pixels, nullptr);
    // A zero side is accepted and gives a texture with no pixels. Prefetching it must do nothing,
    // as there is no size to make a GPU copy with.
    STexture* empty = GR_D3D_CreateTexture(0, 10, 0, 0, kTexFormatRGBA);
    EXPECT_EQ(empty->width, 0);
    EXPECT_EQ(empty->pixels, nullptr);
    GR_D3D_PrefetchTexture(empty);
    EXPECT_EQ(empty->resources, nullptr);

    // A 2 x 2 image in a 4 x 4 texture: its last column and row repeat once, the rest stays 0.
    STexture* t = GR_D3D_CreateTexture(4, 4, 0, 0, kTexFormatRGBA);
    // The GPU copy is made before the data is set, so the write below has to reach a copy that
    // already exists as well as the pixels in main memory. Both are compared afterwards.
    GR_D3D_PrefetchTexture(t);
    const std::uint32_t image[4] = {Rgba(1, 2, 3), Rgba(4, 5, 6), Rgba(7, 8, 9), Rgba(10, 11, 12)};
    // The image fills columns and rows 0 and 1; column 2 repeats column 1 and row 2 repeats row 1,
    // with the corner (2, 2) taking image[3]. A blended sample at the image's edge then mixes with
    // the same colour and not with 0.
    EXPECT_TRUE(GR_D3D_SetTextureData(t, 0, 2, 2, image));
    const std::uint32_t o = 0;
    const std::uint32_t expected[16] = {image[0], image[1], image[1], o, image[2], image[3], image[3], o,
                                        image[2], image[3], image[3], o, o,        o,        o,        o};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(PixelAt(t->pixels, 4, i % 4, i / 4), expected[i]) << "cpu " << i;
    const std::vector<std::uint32_t> gpu = Read(t, 0, 0, 4, 4);
    ASSERT_EQ(gpu.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(gpu[std::size_t(i)], expected[i]) << "gpu " << i;
    for (STexture* x : {wide, target, empty, t}) GR_D3D_FreeSurface(x);
}

// One texture has its pixels as the source and the other an encoded image. Dropping the GPU copies
// must lose neither, so both are read back after the flush and compared byte for byte.
TEST_F(BackendTextures, FlushedCopiesAreMadeAgainFromTheirSource) {
    const std::vector<std::uint8_t> pixels = PatternPixels(6, 4);
    const std::vector<std::uint8_t> png = imagefix::EncodePNGRGBA(pixels.data(), 6, 4);
    STexture* fromPixels = PatternTexture(6, 4);
    STexture* fromImage = GR_D3D_CreateTextureFromImage(png.data(), int(png.size()), nullptr, 0, true);
    for (STexture* t : {fromPixels, fromImage}) GR_D3D_PrefetchTexture(t);
    // Bound before the flush on purpose. Setting the same texture again afterwards must make a new
    // copy, which a shortcut for a texture that is already bound would miss.
    GR_D3D_SetTexture(0, fromPixels);
    GR_D3D_FlushTextures(false);
    for (STexture* t : {fromPixels, fromImage}) {
        EXPECT_EQ(t->resources, nullptr);
        EXPECT_FALSE(t->flags & kTexHasGpuCopy);
    }
    EXPECT_NE(back->resources, nullptr) << "the back buffer is kept";
    EXPECT_EQ(g_D3DTextures.levels[0].slots[0], back);
    GR_D3D_SetTexture(0, fromPixels);
    EXPECT_NE(fromPixels->resources, nullptr) << "bound again after its flush";
    for (STexture* t : {fromPixels, fromImage}) {
        std::uint8_t* read = GR_D3D_ReadPixels(t, 0, 0, 6, 4);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(std::memcmp(read, pixels.data(), pixels.size()), 0);
        MEM_FREE(read);
        GR_D3D_FreeSurface(t);
    }
}

// A group counts as fetched only while every page has its GPU copy: making or dropping one, for
// whatever reason, tells the page's group.
TEST_F(BackendTextures, GpuCopiesComingAndGoingUpdateTheirGroup) {
    const std::vector<std::uint8_t> pixels = PatternPixels(6, 4);
    const int id = Texture_CreateFromImageData(6, 4, pixels.data(), int(pixels.size()));
    STexturePage* page = Texture_Find(id);
    ASSERT_NE(page, nullptr);
    STextureGroup group;
    group.name = "Level";
    group.textures = {id};
    // The link has two sides: the group lists the page's id, and the page holds the group's index,
    // set on the next line. The page's side is how a change to its GPU copy finds the group.
    g_TextureGroups.groups = {group};
    page->group = 0;
    // A reference into the vector, so that later checks see the live flags. It is valid only while
    // the vector is not resized or replaced; TextureGroup_FreeAll therefore comes after the last
    // check.
    const STextureGroup& g = g_TextureGroups.groups[0];
    // Works out the starting state by hand. From here on the test never calls it again, so later
    // changes to the flags must come from the texture calls themselves.
    TextureGroup_UpdateStatus(0);
    EXPECT_TRUE(g.loaded);
    EXPECT_FALSE(g.fetched);
    GR_D3D_PrefetchTexture(page->texture);
    EXPECT_TRUE(g.fetched);
    GR_D3D_FlushTextures(true);
    EXPECT_FALSE(g.fetched);
    GR_D3D_SetTexture(0, page->texture);  // bound for drawing: made again
    EXPECT_TRUE(g.fetched);
    GR_D3D_SetTexture(0, nullptr);
    Texture_Free(id);
    EXPECT_FALSE(g.loaded);
    TextureGroup_FreeAll();
}

// Levels run from 0 to 7, so seven pushes succeed and the eighth is refused without moving the
// level.
TEST_F(BackendTextures, TargetStackHoldsEightLevels) {
    SD3DTextures& x = g_D3DTextures;
    ASSERT_EQ(x.level, 0);
    for (int i = 1; i <= 7; ++i) {
        EXPECT_TRUE(GR_D3D_PushRenderTarget()) << i;
        EXPECT_EQ(x.levels[i].slots[0], back) << "a push copies the level";
    }
    EXPECT_FALSE(GR_D3D_PushRenderTarget());
    EXPECT_EQ(x.level, 7);
    // Nine pops for seven pushes: the two extra ones still report success.
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(GR_D3D_PopRenderTarget());
    EXPECT_EQ(x.level, 0) << "a pop at level 0 stays there";

    // Slot 0 also owns the depth buffer; slot 1 does not; there is no slot 4.
    STexture* a = Surface(8, 8);
    STexture* b = Surface(8, 8);
    ASSERT_TRUE(GR_D3D_PushRenderTarget());
    EXPECT_TRUE(GR_D3D_SetRenderTarget(1, b));
    EXPECT_EQ(x.levels[1].depthOwner, back);
    EXPECT_TRUE(GR_D3D_SetRenderTarget(0, a));
    EXPECT_EQ(x.levels[1].depthOwner, a);
    EXPECT_FALSE(GR_D3D_SetRenderTarget(4, b));
    EXPECT_EQ(x.levels[1].slots[1], b);
    EXPECT_EQ(x.levels[0].slots[0], back) << "the level below is untouched";
    // The pop has to come before the two frees, because a surface that is a current target cannot
    // be freed.
    GR_D3D_PopRenderTarget();
    GR_D3D_FreeSurface(a);
    GR_D3D_FreeSurface(b);
}

TEST_F(BackendTextures, TargetsAreNotSampledAndNotFreed) {
    SD3DTextures& x = g_D3DTextures;
    STexture* surface = Surface(8, 8);
    STexture* other = PatternTexture(8, 8);
    // At level 0 no check is made.
    GR_D3D_SetTexture(1, back);
    EXPECT_EQ(x.stages[1], back);

    ASSERT_TRUE(GR_D3D_PushRenderTarget());
    ASSERT_TRUE(GR_D3D_SetRenderTarget(0, surface));
    // Gives stage 2 an earlier binding, so that a refused call can be seen to leave it in place.
    GR_D3D_SetTexture(2, other);
    struct {
        STexture* texture;
        const char* message;
    } const refused[] = {
        {surface, "Trying to set texture that is also bound as surface - bailing...\n"},
    };
    for (const auto& r : refused) {
        DebugOutput debug;
        GR_D3D_SetTexture(2, r.texture);
        EXPECT_EQ(debug.Take(), r.message);
        EXPECT_EQ(x.stages[2], other) << "the binding is unchanged";
    }
    // A depth owner that is not a colour target is refused with its own message.
    ASSERT_TRUE(GR_D3D_SetRenderTarget(0, nullptr));
    // Set by hand because SetRenderTarget on slot 0 changes the colour target and the depth owner
    // together. With slot 0 empty, only the depth check can refuse the texture.
    x.levels[x.level].depthOwner = surface;
    {
        DebugOutput debug;
        GR_D3D_SetTexture(2, surface);
        EXPECT_EQ(debug.Take(), "Trying to set texture that is also bound as depth buffer - bailing...\n");
    }
    // Makes the surface the current target again, which is the condition the free below must
    // refuse.
    ASSERT_TRUE(GR_D3D_SetRenderTarget(0, surface));

    // Freeing the current target raises the script error and leaves it alive.
    std::string error;
    try {
        GR_D3D_FreeSurface(surface);
    } catch (const SRuntimeError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "Cannot free this surface - call surface_reset_target before calling surface_free\n");
    // Looks for the surface by comparing addresses in the list of textures, so the check would not
    // touch its memory had it been freed.
    bool alive = false;
    for (STexture* t = x.all; t; t = t->next) alive |= t == surface;
    EXPECT_TRUE(alive);
    GR_D3D_PopRenderTarget();
    // Allowed now that the surface is no longer a target. It puts the surface on a stage so that
    // the free has a binding to clear.
    GR_D3D_SetTexture(3, surface);
    GR_D3D_FreeSurface(surface);  // popped: it goes, and leaves the stage it was bound to
    EXPECT_EQ(x.stages[3], nullptr);
    GR_D3D_FreeSurface(other);
}

// A rectangle that partly overlaps the texture comes back at its full size with 0 where it lies
// outside: read from (-5, -5), Pattern(0, 0) stands at column 5, row 5. One that misses the
// texture or has no area gives null, as (-10, 0) does at width 10, ending at x = -1. The last two
// cases overlap the texture and are refused for their size.
TEST_F(BackendTextures, ReadBackClipsToTheTexture) {
    STexture* t = PatternTexture(100, 100);
    struct {
        int x, y, w, h;
        bool null;
    } const cases[] = {
        {-5, -5, 10, 10, false}, {0, 0, 100, 100, false}, {95, 97, 10, 6, false}, {-3, 40, 200, 2, false},
        {100, 0, 1, 1, true},    {0, 100, 5, 5, true},    {-10, 0, 10, 4, true},  {0, 0, 0, 5, true},
        {0, 0, 5, -1, true},     {0, 0, 16385, 1, true},  {0, 0, 1, 0x40000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        const std::vector<std::uint32_t> out = Read(t, c.x, c.y, c.w, c.h);
        if (c.null) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), std::size_t(c.w) * c.h);
        // Mismatches are counted, so a broken read gives one failure for the case and not
        // thousands.
        int wrong = 0;
        for (int j = 0; j < c.h; ++j)
            for (int i = 0; i < c.w; ++i) {
                const int tx = c.x + i, ty = c.y + j;
                const std::uint32_t want = tx >= 0 && ty >= 0 && tx < 100 && ty < 100 ? Pattern(tx, ty) : 0;
                wrong += out[std::size_t(j) * c.w + i] != want;
            }
        EXPECT_EQ(wrong, 0);
    }
    GR_D3D_FreeSurface(t);
}

// Clipping must skip the right source pixels as well as shorten the rows. At (-2, -1) texture
// pixel (0, 0) takes block[1 * 4 + 2], the seventh colour. At (98, 98) only the block's top left 2
// x 2 lands. At (100, 0) nothing may change; an unclipped write would run on into the start of row
// 1.
TEST_F(BackendTextures, WritesAreClippedRowByRow) {
    struct {
        int x, y;
    } const cases[] = {{98, 98}, {-2, -1}, {10, 20}, {100, 0}};
    const std::uint32_t block[16] = {Rgba(1, 1, 1),  Rgba(2, 2, 2),  Rgba(3, 3, 3),  Rgba(4, 4, 4),
                                     Rgba(5, 5, 5),  Rgba(6, 6, 6),  Rgba(7, 7, 7),  Rgba(8, 8, 8),
                                     Rgba(9, 9, 9),  Rgba(10, 10, 10), Rgba(11, 11, 11), Rgba(12, 12, 12),
                                     Rgba(13, 13, 13), Rgba(14, 14, 14), Rgba(15, 15, 15), Rgba(16, 16, 16)};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        // A fresh texture for each position, since the check expects the untouched pattern
        // everywhere outside the block.
        STexture* t = PatternTexture(100, 100);
        GR_D3D_WritePixels(block, t, c.x, c.y, 4, 4);
        const std::vector<std::uint32_t> out = Read(t, 0, 0, 100, 100);
        ASSERT_EQ(out.size(), 10000u);
        int wrong = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                const int bx = x - c.x, by = y - c.y;
                const bool inBlock = bx >= 0 && by >= 0 && bx < 4 && by < 4;
                wrong += out[std::size_t(y) * 100 + x] != (inBlock ? block[by * 4 + bx] : Pattern(x, y));
            }
        EXPECT_EQ(wrong, 0);
        GR_D3D_FreeSurface(t);
    }
}

TEST_F(BackendTextures, ClearsCopiesAndTargetsDrawWhereTheyShould) {
    const std::uint32_t red = Rgba(200, 0, 0), blue = Rgba(0, 0, 220), green = Rgba(0, 180, 0);
    ASSERT_TRUE(GR_BeginFrame());
    GR_SetViewport(0, 0, kSize, kSize);
    GR_D3D_Clear(1, red, 1.0f, 0);
    // Depth and stencil only: the colour stays.
    GR_D3D_Clear(2, blue, 1.0f, 0);
    // A sub-viewport clear leaves the pixels outside it alone.
    GR_SetViewport(8, 8, 16, 24);
    // Covers x from 8 to 23 and y from 8 to 31. The probes below sit on the last pixel inside,
    // (23, 31), and on the first ones outside to the right and below.
    GR_D3D_Clear(3, blue, 1.0f, 0);
    // A surface drawn into through the stack, then copied onto the back buffer.
    STexture* surface = Surface(16, 16);
    ASSERT_TRUE(GR_D3D_PushRenderTarget());
    ASSERT_TRUE(GR_D3D_SetRenderTarget(0, surface));
    GR_SetViewport(0, 0, 16, 16);
    GR_D3D_Clear(1, green, 1.0f, 0);
    GR_SetViewport(4, 4, 8, 4);
    // Yellow fills x 4 to 11 and y 4 to 7 of the surface, off centre, so a copy that is flipped or
    // shifted would be noticed.
    GR_D3D_Clear(1, Rgba(250, 250, 0), 1.0f, 0);
    GR_D3D_PopRenderTarget();
    GR_SetViewport(0, 0, kSize, kSize);
    // The source starts at row 2, so surface pixel (x, y) lands at (36 + x, 28 + y): yellow (4, 4)
    // goes to (40, 32). The copy covers x 36 to 51, which leaves (52, 30) red.
    GR_D3D_CopySurfaceRect(back, 36, 30, surface, 0, 2, 16, 12);
    // Submits any vertices still held in the batch, so that the read below sees the finished
    // picture.
    GR_D3D_FlushVerts();

    const std::vector<std::uint32_t> out = Read(back, 0, 0, kSize, kSize);
    ASSERT_EQ(out.size(), std::size_t(kSize * kSize));
    auto at = [&](int x, int y) { return out[std::size_t(y) * kSize + x]; };
    EXPECT_TRUE(Near(at(2, 2), red));
    EXPECT_TRUE(Near(at(8, 8), blue));
    EXPECT_TRUE(Near(at(23, 31), blue));
    EXPECT_TRUE(Near(at(24, 31), red));
    EXPECT_TRUE(Near(at(23, 32), red));
    EXPECT_TRUE(Near(at(36, 30), green));
    EXPECT_TRUE(Near(at(40, 32), Rgba(250, 250, 0))) << "surface (4, 4) lands 2 rows up";
    EXPECT_TRUE(Near(at(52, 30), red));
    gputest::Image image;
    image.width = image.height = kSize;
    image.rgba.resize(out.size() * 4);
    std::memcpy(image.rgba.data(), out.data(), image.rgba.size());
    EXPECT_TRUE(gputest::MatchesExpected(image, "clear_copy", ZARNITH_BACKEND_EXPECTED_DIR));
    GR_EndFrame(true);
    GR_D3D_FreeSurface(surface);
}

TEST_F(BackendTextures, BuiltinImagesBecomeTextures) {
    // The table has to be set before a texture is made from one of its indices.
    BuiltinImage_SetTable(BuiltinImage_GetProgramTable());
    STexture* particle = BuiltinImage_CreateTexture(1);
    ASSERT_NE(particle, nullptr);
    EXPECT_EQ(particle->width, 64);
    EXPECT_EQ(particle->height, 64);
    EXPECT_EQ(particle->format, kTexFormatRGBA);
    STexture* splash = BuiltinImage_CreateTexture(17);
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->width, 1920);
    EXPECT_EQ(splash->height, 1080);
    const std::vector<std::uint32_t> pixels = Read(splash, 0, 0, 1920, 1080);
    ASSERT_EQ(pixels.size(), 1920u * 1080u);
    int translucent = 0;
    // Alpha is the top byte of each word, so this counts pixels that are not fully opaque. The
    // splash image must have none.
    for (std::uint32_t p : pixels) translucent += (p >> 24) != 255;
    EXPECT_EQ(translucent, 0);
    // The count itself is one past the last index and must give null.
    EXPECT_EQ(BuiltinImage_CreateTexture(kBuiltinImageCount), nullptr);
    GR_D3D_FreeSurface(particle);
    GR_D3D_FreeSurface(splash);
    EXPECT_NE(BuiltinImage_GetData(17, nullptr), nullptr) << "the table's image data is never freed";
}

}  // namespace
