// Sprites made while the game runs, through the interpreter's call path on the headless back end:
// image strips from the bundle and the save area, replacement, copies, merges, alpha transfer,
// surface grabs, saving as PNG, frames read back from texture pages, downloads, and the texture
// debug lines the back end prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../files/temp_folder.h"
#include "../../foundation/await.h"
#include "../files/http_test_peer.h"
#include "../../library/library_test_support.h"
#include "../../render_backend/backend_test_util.h"
#include "imagefix/codec_writers.h"
#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/databuild/vector_payload.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/crc32.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/bitmap32.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/image_codec.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/network/http_requests.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/builtins/objects/resource_builtins.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/sprites/vector_sprite.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"

using namespace libtest;
namespace fs = std::filesystem;

namespace {

std::uint32_t Rgba(int r, int g, int b, int a = 255) {
    return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 | std::uint32_t(a) << 24;
}

// An image of w x h pixels given as 0xAABBGGRR words, encoded as PNG.
std::string Png(int w, int h, const std::vector<std::uint32_t>& px) {
    std::vector<std::uint8_t> rgba(px.size() * 4);
    std::memcpy(rgba.data(), px.data(), rgba.size());
    const std::vector<std::uint8_t> bytes = imagefix::EncodePNGRGBA(rgba.data(), w, h);
    return std::string(bytes.begin(), bytes.end());
}

// Three 4 x 4 frames side by side: red, green, blue.
std::string StripPng() {
    std::vector<std::uint32_t> px(12 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) px[y * 12 + x] = x < 4 ? Rgba(255, 0, 0) : x < 8 ? Rgba(0, 255, 0) : Rgba(0, 0, 255);
    return Png(12, 4, px);
}

// White with a black 2 x 2 block at (1, 0): the bottom-left colour is the background.
std::string BlockPng() {
    std::vector<std::uint32_t> px(16, Rgba(255, 255, 255));
    for (int y = 0; y < 2; ++y)
        for (int x = 1; x < 3; ++x) px[y * 4 + x] = Rgba(0, 0, 0);
    return Png(4, 4, px);
}

std::uint32_t Pixel(const CSprite* s, int frame, int x, int y) {
    const CBitmap32* b = s->m_bitmaps[frame];
    return b->GetPixelBuffer()->pixels[y * b->GetWidth() + x];
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RuntimeSprites : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Layer mode registers the texture builtins too.
        g_InstanceSettings.layerMode = true;
        if (Function_FindBuiltin("asset_get_index") < 0) Resource_InitFunctions();
        Object_FreeAll();
        Object_InitTable();
        // A game folder and a save area of our own.
        m_sandbox.Create();
        fs::create_directories(SaveDir());
        Write(GameDir() + "strip.png", StripPng());
        Write(GameDir() + "block.png", BlockPng());
        Sprite_ClearAll();
        ASSERT_TRUE(backendtest::StartPixelFrame(16, 0xFF000000u));
    }
    void TearDown() override {
        Sprite_ClearAll();
        Object_FreeAll();
        g_InstanceSettings.layerMode = false;
        Surface_FreeAll();
        Texture_FreeAll();
        GR_Shutdown();
        backendtest::ResetBackEnd();
        g_DrawState = SDrawState();
        g_TextureGroups.groups.clear();
        g_TextureDebug = STextureDebugState{};
        m_sandbox.Remove();
        LibraryTest::TearDown();
    }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string GameDir() const { return m_sandbox.GameDir() + "/"; }
    std::string SaveDir() const { return m_sandbox.SaveDir(); }
    double Add(const char* name, int frames, bool removeBack = false, int xo = 0, int yo = 0) {
        return NumberOf(Call("sprite_add", {Str(name), Num(frames), Bool(removeBack), Bool(false), Num(xo), Num(yo)}));
    }
    // A sprite whose frames are page entries of the game data, on a page made of these pixels.
    CSprite* FileSprite(int w, int h, const std::vector<std::uint32_t>& page, int pageW, int pageH,
                        std::vector<STexturePageEntry> entries) {
        const int id = Texture_CreateFromImageData(pageW, pageH, page.data(), int(page.size() * 4));
        std::vector<STexturePageEntry>& mine = m_entries.emplace_back(std::move(entries));
        for (STexturePageEntry& e : mine) {
            e.texture = std::int16_t(id);
            Texture_RegisterEntry(&e);
        }
        CSprite* s = Sprite_Data(Sprite_AddEmpty());
        s->m_width = w;
        s->m_height = h;
        s->m_numFrames = int(mine.size());
        s->m_tpe = new STexturePageEntry*[mine.size()];
        for (std::size_t i = 0; i < mine.size(); ++i) s->m_tpe[i] = &mine[i];
        s->m_bboxMode = 1;
        return s;
    }
    // What the call printed, less the interpreter's own line about freeing its scripts.
    std::string Printed(const std::string& expression) {
        ::testing::internal::CaptureStdout();
        Eval(expression);
        std::istringstream lines(::testing::internal::GetCapturedStdout());
        std::string text, line;
        while (std::getline(lines, line))
            if (line.rfind("Script_Free called", 0) != 0) text += line + "\n";
        return text;
    }

    TempSandbox m_sandbox;
    std::list<std::vector<STexturePageEntry>> m_entries;  // sprites point into them
};

TEST_F(RuntimeSprites, AddCutsAnImageIntoFrames) {
    EXPECT_EQ(Add("strip.png", 3, false, 1, 2), 0);
    const CSprite* s = Sprite_Data(0);
    struct Case {
        const char* query;
        double value;
    } cases[] = {{"sprite_get_number", 3}, {"sprite_get_width", 4},  {"sprite_get_height", 4},
                 {"sprite_get_xoffset", 1}, {"sprite_get_yoffset", 2}, {"sprite_get_bbox_right", 3}};
    for (const Case& c : cases) EXPECT_EQ(NumberOf(Call(c.query, {Num(0)})), c.value) << c.query;
    EXPECT_EQ(Pixel(s, 1, 3, 3), Rgba(0, 255, 0));
    EXPECT_EQ(Pixel(s, 2, 0, 0), Rgba(0, 0, 255));
    // Its own textures and whole-frame entries; no precise masks for an add.
    ASSERT_TRUE(s->m_ownsTPE);
    EXPECT_EQ(s->m_tpe[2]->ow, 4);
    EXPECT_EQ(s->m_tpe[2]->texture, s->m_textures[2]);
    EXPECT_GE(s->m_textures[2], 0);
    EXPECT_EQ(s->m_numMasks, 0);
    EXPECT_EQ(TextOf(Call("sprite_get_name", {Num(0)})), "__newsprite0");

    // Each failure leaves the table as it was: the next add gets the same index.
    Write(GameDir() + "junk.png", "hello, not an image");
    Write(GameDir() + "shape.qvs", StripPng());
    struct SFailure {
        const char* name;
        int frames;
    } failures[] = {{"missing.png", 1}, {"junk.png", 1}, {"strip.png", 13}, {"shape.qvs", 1}};
    for (const SFailure& f : failures) EXPECT_EQ(Add(f.name, f.frames), -1) << f.name;
    EXPECT_EQ(Sprite_Count(), 1);
    EXPECT_EQ(Add("block.png", 0), 1);  // a count below 1 is one frame

    // The save area comes before the bundle.
    Write(SaveDir() + "block.png", Png(2, 2, std::vector<std::uint32_t>(4, Rgba(9, 9, 9))));
    EXPECT_EQ(Add("block.png", 1), 2);
    EXPECT_EQ(NumberOf(Call("sprite_get_width", {Num(2)})), 2);
}

namespace {

void PutU16LE(std::string* b, std::size_t at, int v) {
    (*b)[at] = static_cast<char>(v & 0xFF);
    (*b)[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void PutU16BE(std::string* b, std::size_t at, int v) {
    (*b)[at] = static_cast<char>((v >> 8) & 0xFF);
    (*b)[at + 1] = static_cast<char>(v & 0xFF);
}
void PutU32BE(std::string* b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// Real small images whose headers then declare another size: what a few hostile bytes say.
std::string GifDeclaring(int screenW, int screenH, int frameW, int frameH) {
    imagefix::SGIFDescription g;
    g.screenWidth = g.screenHeight = 2;
    g.globalColours = {{0, 0, 0}, {255, 255, 255}};
    imagefix::SGIFFrame f;
    f.width = f.height = 1;
    f.indices = {1};
    g.frames = {f};
    const std::vector<std::uint8_t> bytes = imagefix::EncodeGIF(g);
    std::string b(bytes.begin(), bytes.end());
    PutU16LE(&b, 6, screenW);
    PutU16LE(&b, 8, screenH);
    const std::size_t frame = b.find('\x2C', 13 + 6);  // the image descriptor after the colour table
    PutU16LE(&b, frame + 5, frameW);
    PutU16LE(&b, frame + 7, frameH);
    return b;
}
std::string JpegDeclaring(int w, int h) {
    const std::vector<std::uint8_t> samples(8 * 8 * 3, 128);
    const std::vector<std::uint8_t> bytes = imagefix::EncodeJPEG(samples.data(), 8, 8, 3, 90, false);
    std::string b(bytes.begin(), bytes.end());
    const std::size_t sof = b.find("\xFF\xC0");
    PutU16BE(&b, sof + 5, h);
    PutU16BE(&b, sof + 7, w);
    return b;
}
std::string PngDeclaring(int w, int h) {
    std::string b = Png(2, 2, std::vector<std::uint32_t>(4, Rgba(1, 2, 3)));
    PutU32BE(&b, 16, static_cast<std::uint32_t>(w));
    PutU32BE(&b, 20, static_cast<std::uint32_t>(h));
    // The chunk's CRC covers its type and data; the PNG form inverts the register at the end.
    PutU32BE(&b, 29, ~CRC32_Block(b.data() + 12, 17));
    return b;
}

}  // namespace

// Images whose headers declare more pixels than the readers decode (a side past 16384, or more
// than 8192 x 8192 in all), or none, are refused from the header: "sprite_add" answers -1, the
// game goes on (no runtime error, also for JPEG), and the heap never holds the declared image.
TEST_F(RuntimeSprites, ImagesDeclaringTooManyPixelsAreRefusedFromTheHeader) {
    const struct {
        const char* name;
        std::string bytes;
        double expected;
    } cases[] = {
        {"side.gif", GifDeclaring(16385, 1, 1, 1), -1},
        {"screen.gif", GifDeclaring(16384, 16384, 1, 1), -1},
        {"frame.gif", GifDeclaring(4, 4, 8193, 8193), -1},
        {"side.jpg", JpegDeclaring(16385, 1), -1},
        {"huge.jpg", JpegDeclaring(16384, 16384), -1},
        {"empty.jpg", JpegDeclaring(0, 0), -1},
        {"side.png", PngDeclaring(16385, 1), -1},
        {"huge.png", PngDeclaring(16384, 16384), -1},
        // What they were made from still loads.
        {"small.gif", GifDeclaring(2, 2, 1, 1), 0},
        {"small.jpg", JpegDeclaring(8, 8), 1},
        {"small.png", PngDeclaring(2, 2), 2},
    };
    constexpr std::int64_t kSlack = 16 << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(GameDir() + c.name, c.bytes);
        const MemoryManager::SCounters before = MemoryManager::GetCounters();
        EXPECT_EQ(Add(c.name, 1), c.expected);
        EXPECT_LE(MemoryManager::GetCounters().heapPeak, std::max(before.heapPeak, before.heapBytes + kSlack));
    }
    EXPECT_EQ(Sprite_Count(), 3);
}

// A vector file through the sandbox: its size, box and radius from the timeline, a mask that
// makes it precise, its kind; a damaged file fails as an unreadable one.
TEST_F(RuntimeSprites, VectorFilesAreAddedFromTheSandbox) {
    databuild::Vector v;
    databuild::VectorItem item;
    item.kind = 3;  // an empty item
    databuild::VectorItem ramps;  // a linear and a radial ramp from black to white
    ramps.subshapes.resize(1);
    for (int kind : {0, 1}) {
        databuild::VectorFill g;
        g.type = 2;
        g.gradientKind = kind;
        g.stops = {{0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
        ramps.subshapes[0].fills.push_back(g);
    }
    v.items = {item, ramps};
    v.bounds[1] = 200, v.bounds[3] = 100;  // 10 x 5 pixels
    v.frames.resize(2);
    v.width = 10, v.height = 5;
    v.masks = {{0xB1}};  // 50 pixels set
    std::vector<std::uint8_t> bytes = databuild::VectorPayload(v);
    Write(GameDir() + "shape.QVS", std::string(bytes.begin(), bytes.end()));
    bytes.resize(bytes.size() - 6);
    Write(GameDir() + "cut.qvs", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(Add("cut.qvs", 1), -1);
    EXPECT_EQ(Add("shape.QVS", 1, false, 2, 1), 0);
    const CSprite* s = Sprite_Data(0);
    EXPECT_EQ(s->m_kind, eSpriteKind_Vector);
    struct Case {
        const char* query;
        double value;
    } cases[] = {{"sprite_get_number", 2},    {"sprite_get_width", 10},      {"sprite_get_height", 5},
                 {"sprite_get_xoffset", 2},   {"sprite_get_bbox_right", 10}, {"sprite_get_bbox_bottom", 5}};
    for (const Case& c : cases) EXPECT_EQ(NumberOf(Call(c.query, {Num(0)})), c.value) << c.query;
    EXPECT_EQ(s->m_boundingRadius, 8);  // from (2, 1) to (10, 5): 8.9 truncated
    ASSERT_EQ(s->m_numMasks, 1);
    EXPECT_TRUE(s->m_precise);
    EXPECT_EQ(s->m_masks[0].m_bits[9], 0xC0);

    // Ramp texels: weights 128 and 128 halfway along the line; the radial centre at (31, 31),
    // ratio 255 31 texels away, ratio 123 at 15.
    const auto& fills = s->m_vectorItems[1].subshapes[0].fills;
    auto texel = [](int id, int x, int y) {
        std::uint8_t* p = GR_D3D_ReadPixels(Texture_GetBackend(id), x, y, 1, 1);
        EXPECT_NE(p, nullptr);
        if (!p) return 0u;
        const std::uint32_t word = p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
        MEM_FREE(p);
        return word;
    };
    EXPECT_EQ(texel(fills[0]->rampTexture, 128, 0), 0xFE7F7F7Fu);
    EXPECT_EQ(texel(fills[1]->rampTexture, 31, 31), 0xFF000000u);
    EXPECT_EQ(texel(fills[1]->rampTexture, 62, 31), 0xFFFFFFFFu);
    EXPECT_EQ(texel(fills[1]->rampTexture, 46, 31), 0xFE7A7A7Au);
}

TEST_F(RuntimeSprites, RemovedBackgroundGivesTheAutomaticBox) {
    EXPECT_EQ(Add("block.png", 1, true), 0);
    const CSprite* s = Sprite_Data(0);
    EXPECT_EQ(Pixel(s, 0, 0, 3) >> 24, 0u);
    EXPECT_EQ(Pixel(s, 0, 1, 0), Rgba(0, 0, 0));
    struct Case {
        const char* edge;
        double value;
    } cases[] = {{"sprite_get_bbox_left", 1}, {"sprite_get_bbox_top", 0}, {"sprite_get_bbox_right", 2},
                 {"sprite_get_bbox_bottom", 1}};
    for (const Case& c : cases) EXPECT_EQ(NumberOf(Call(c.edge, {Num(0)})), c.value) << c.edge;
}

TEST_F(RuntimeSprites, ReplaceKeepsTheIndex) {
    Add("strip.png", 3);
    EXPECT_EQ(NumberOf(Call("sprite_replace", {Num(0), Str("block.png"), Num(1), Bool(true), Bool(false), Num(0), Num(0)})), 1);
    const CSprite* s = Sprite_Data(0);
    EXPECT_EQ(s->m_numFrames, 1);
    EXPECT_EQ(s->m_index, 0);
    EXPECT_EQ(Sprite_Find("__newsprite0"), 0);
    // Replacement asks for precise masks; they exist when the background was removed.
    EXPECT_EQ(s->m_numMasks, 1);
    Eval(Call("sprite_replace", {Num(0), Str("block.png"), Num(1), Bool(false), Bool(false), Num(0), Num(0)}));
    EXPECT_EQ(Sprite_Data(0)->m_numMasks, 0);

    EXPECT_EQ(NumberOf(Call("sprite_replace", {Num(5), Str("block.png"), Num(1), Num(0), Num(0), Num(0), Num(0)})), -1);
    EXPECT_EQ(NumberOf(Call("sprite_replace", {Num(0), Str("missing.png"), Num(1), Num(0), Num(0), Num(0), Num(0)})), 0);
    EXPECT_EQ(NumberOf(Call("sprite_replace", {Num(0), Str("strip.png"), Num(50), Num(0), Num(0), Num(0), Num(0)})), 0);
    EXPECT_EQ(Sprite_Data(0)->m_numFrames, 1);  // a failed replacement keeps the frames
}

TEST_F(RuntimeSprites, DuplicateAssignAndMerge) {
    Add("strip.png", 3);
    Write(SaveDir() + "small.png", Png(2, 2, {Rgba(1, 1, 1), Rgba(2, 2, 2), Rgba(3, 3, 3), Rgba(4, 4, 4)}));
    Add("small.png", 1);
    EXPECT_EQ(NumberOf(Call("sprite_duplicate", {Num(0)})), 2);
    const CSprite* copy = Sprite_Data(2);
    EXPECT_EQ(copy->m_numFrames, 3);
    EXPECT_EQ(copy->m_width, 4);
    EXPECT_NE(copy->m_bitmaps[1], Sprite_Data(0)->m_bitmaps[1]);
    EXPECT_EQ(Pixel(copy, 1, 2, 2), Rgba(0, 255, 0));
    EXPECT_NE(copy->m_textures[0], Sprite_Data(0)->m_textures[0]);

    Eval(Call("sprite_assign", {Num(1), Num(0)}));
    EXPECT_EQ(Sprite_Data(1)->m_numFrames, 3);
    EXPECT_EQ(Sprite_Data(1)->m_width, 4);
    EXPECT_EQ(TextOf(Call("sprite_get_name", {Num(1)})), "__newsprite1");

    // The small frames are scaled up to the destination's size, nearest neighbour.
    Add("small.png", 1);  // index 3
    Eval(Call("sprite_merge", {Num(0), Num(3)}));
    const CSprite* merged = Sprite_Data(0);
    EXPECT_EQ(merged->m_numFrames, 4);
    EXPECT_EQ(merged->m_bitmaps[3]->GetWidth(), 4);
    EXPECT_EQ(Pixel(merged, 3, 3, 3), Rgba(4, 4, 4));
    EXPECT_EQ(Pixel(merged, 3, 0, 2), Rgba(3, 3, 3));
    EXPECT_EQ(merged->m_tpe[3]->ow, 4);
    // Merging into itself doubles the frames.
    Eval(Call("sprite_merge", {Num(3), Num(3)}));
    EXPECT_EQ(Sprite_Data(3)->m_numFrames, 2);
}

TEST_F(RuntimeSprites, CopyAndMergeRefusals) {
    Add("strip.png", 3);  // 0
    Add("block.png", 1);  // 1
    Add("block.png", 1);  // 2
    Sprite_Data(1)->m_kind = eSpriteKind_Vector;
    Sprite_Data(2)->m_kind = eSpriteKind_Skeleton;
    FileSprite(2, 2, std::vector<std::uint32_t>(4, Rgba(1, 2, 3)), 2, 2, {{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, 0}});  // 3
    struct Case {
        std::string call;
        const char* error;
    } cases[] = {
        {Call("sprite_assign", {Num(9), Num(0)}), "Cannot assign to or from non-existing sprite"},
        {Call("sprite_merge", {Num(0), Num(9)}), "Cannot merge to or from non-existing sprite"},
        {Call("sprite_assign", {Num(1), Num(0)}),
         "sprite_assign: not supported for vector sprites - destination sprite is a vector sprite"},
        {Call("sprite_merge", {Num(0), Num(1)}),
         "sprite_merge: not supported for vector sprites - source sprite is a vector sprite"},
        {Call("sprite_assign", {Num(2), Num(0)}),
         "sprite_assign: not supported for skeleton based sprites - destination sprite is a skeleton sprite"},
        {Call("sprite_merge", {Num(0), Num(2)}),
         "sprite_merge: not supported for skeleton based sprites - source sprite is a skeleton sprite"},
        {Call("sprite_duplicate", {Num(1)}), "sprite_duplicate: not supported for vector sprites"},
        {Call("sprite_duplicate", {Num(2)}), "sprite_duplicate: not supported for skeleton based sprites"},
        {Call("sprite_merge", {Num(3), Num(0)}), "sprite_merge() requires the destination sprite to have been duplicated"},
        {Call("sprite_merge", {Num(0), Num(3)}), "sprite_merge() requires the source sprite to have been duplicated"},
        {Call("sprite_set_alpha_from_sprite", {Num(3), Num(0)}),
         "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated"},
        {Call("sprite_set_alpha_from_sprite", {Num(0), Num(3)}),
         "sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated"},
        {Call("sprite_set_alpha_from_sprite", {Num(1), Num(0)}),
         "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite"},
        {Call("sprite_add_from_surface", {Num(3), Num(0), Num(0), Num(0), Num(1), Num(1), Num(0), Num(0)}),
         "sprite_add_from_surface() requires the destination sprite to have been duplicated"},
        {Call("sprite_save", {Num(1), Num(0), Str("x.png")}), "sprite_save: not supported for vector sprites"},
        {Call("sprite_save_strip", {Num(1), Str("x.png")}), "sprite_save_strip: not supported for vector sprites"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.error) << c.call;
    EXPECT_EQ(Sprite_Data(0)->m_numFrames, 3);  // refused merges changed nothing
    EXPECT_EQ(NumberOf(Call("sprite_duplicate", {Num(9)})), -1);
    EXPECT_EQ(Show(Call("sprite_set_alpha_from_sprite", {Num(0), Num(9)})), "undefined");
}

TEST_F(RuntimeSprites, DeleteEmptiesTheSlot) {
    Add("strip.png", 3);
    EXPECT_EQ(NumberOf(Call("sprite_delete", {Num(0)})), 1);
    EXPECT_EQ(NumberOf(Call("sprite_exists", {Num(0)})), 0);
    EXPECT_EQ(Sprite_Find("__newsprite0"), -1);
    EXPECT_EQ(TextOf(Call("sprite_get_name", {Num(0)})), "<undefined>");
    EXPECT_EQ(NumberOf(Call("sprite_delete", {Num(0)})), -1);
    // The slot stays empty: a deleted sprite cannot be assigned to, and adds append.
    EXPECT_EQ(Add("block.png", 1), 1);
    EXPECT_EQ(ErrorOf(Call("sprite_assign", {Num(0), Num(1)})), "Cannot assign to or from non-existing sprite");
}

// Frames on a page of the game data are read back when a copy needs pixels of its own; a page
// stored at half size still draws its frames at full size.
TEST_F(RuntimeSprites, DataFileFramesAreReadBack) {
    std::vector<std::uint32_t> page(8 * 4, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) page[y * 8 + x] = (x >= 1 && x <= 2 && y >= 1) ? Rgba(200, 10, 10) : 0;
    page[0 * 8 + 4] = page[0 * 8 + 5] = page[1 * 8 + 4] = page[1 * 8 + 5] = Rgba(10, 200, 10);
    CSprite* full = FileSprite(4, 4, page, 8, 4, {{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0}});
    full->m_transparent = true;
    EXPECT_EQ(NumberOf(Call("sprite_duplicate", {Num(0)})), 1);
    const CSprite* copy = Sprite_Data(1);
    ASSERT_EQ(copy->m_numBitmaps, 1);
    EXPECT_TRUE(copy->m_ownsTPE);
    EXPECT_EQ(Pixel(copy, 0, 1, 3), Rgba(200, 10, 10));
    EXPECT_EQ(Pixel(copy, 0, 0, 0), 0u);

    // The automatic box of the file sprite reads its frame back only for the computation.
    Eval(Call("sprite_set_bbox_mode", {Num(0), Num(0)}));
    EXPECT_EQ(full->m_bbox.left, 1.0f);
    EXPECT_EQ(full->m_bbox.top, 1.0f);
    EXPECT_EQ(full->m_bbox.right, 2.0f);
    EXPECT_EQ(full->m_bbox.bottom, 3.0f);
    EXPECT_EQ(full->m_numBitmaps, 0);
    EXPECT_EQ(full->GetFrameRect(0).right, 4.0f);
    EXPECT_EQ(full->GetFrameBitmap(0), nullptr);
    EXPECT_EQ(Printed(Call("sprite_save", {Num(0), Num(0), Str("none.png")})),
              "sprite_save() failed - no bitmap data available\n");
    EXPECT_EQ(Printed(Call("sprite_save_strip", {Num(0), Str("none.png")})),
              "sprite_save_strip() failed - Missing bitmap data\n");

    // 2 x 2 pixels on the page stand for a 4 x 4 frame.
    CSprite* half = FileSprite(4, 4, page, 8, 4, {{4, 0, 2, 2, 0, 0, 4, 4, 4, 4, 0}});
    EXPECT_EQ(NumberOf(Call("sprite_duplicate", {Num(half->m_index)})), 3);
    const CSprite* halfCopy = Sprite_Data(3);
    ASSERT_EQ(halfCopy->m_numBitmaps, 1);
    EXPECT_EQ(halfCopy->m_bitmaps[0]->GetWidth(), 2);
    const STexturePageEntry* e = halfCopy->m_tpe[0];
    EXPECT_EQ(e->w, 2);
    EXPECT_EQ(e->tw, 4);
    EXPECT_EQ(e->ow, 4);
    EXPECT_EQ(e->oh, 4);
    // Saved at the frame's own size, never read past its pixels.
    Eval(Call("sprite_save", {Num(3), Num(0), Str("half.png")}));
    Eval(Call("sprite_save_strip", {Num(3), Str("halfstrip.png")}));
    const std::string saved = ReadAll(SaveDir() + "half.png"), strip = ReadAll(SaveDir() + "halfstrip.png");
    int w = 0, h = 0;
    ASSERT_TRUE(PNG_GetSize(saved.data(), int(saved.size()), &w, &h));
    EXPECT_EQ(w, 2);
    ASSERT_TRUE(PNG_GetSize(strip.data(), int(strip.size()), &w, &h));
    EXPECT_EQ(w, 4);

    // An entry from the file whose drawn size is below its page size, placed partly outside
    // its frame: one pixel per page pixel, clipped to the frame.
    CSprite* odd = FileSprite(4, 4, page, 8, 4, {{4, 0, 2, 2, 3, 3, 1, 1, 4, 4, 0}});
    EXPECT_EQ(NumberOf(Call("sprite_duplicate", {Num(odd->m_index)})), 5);
    const CSprite* oddCopy = Sprite_Data(5);
    ASSERT_EQ(oddCopy->m_numBitmaps, 1);
    EXPECT_EQ(Pixel(oddCopy, 0, 3, 3), Rgba(10, 200, 10));
    EXPECT_EQ(Pixel(oddCopy, 0, 2, 2), 0u);

    // Entries a sprite made are no texture values once it is gone.
    const std::int64_t value = std::int64_t(reinterpret_cast<std::intptr_t>(oddCopy->m_tpe[0]));
    STextureValue resolved;
    EXPECT_TRUE(Texture_ResolveValue(value, &resolved));
    Eval(Call("sprite_delete", {Num(5)}));
    EXPECT_FALSE(Texture_ResolveValue(value, &resolved));
}

TEST_F(RuntimeSprites, PlaceholderIsACircle) {
    GR_SetColour(0x00FF00);
    const int index = Sprite_AddEmpty();
    EXPECT_EQ(Sprite_FillPlaceholder(index), index);
    const CSprite* s = Sprite_Data(index);
    ASSERT_EQ(s->m_numFrames, 1);
    EXPECT_EQ(s->m_width, 64);
    EXPECT_EQ(Pixel(s, 0, 32, 32), Rgba(0, 255, 0));
    EXPECT_EQ(Pixel(s, 0, 1, 1) >> 24, 0u);  // outside the circle: background removed
    EXPECT_EQ(s->m_numMasks, 1);
}

TEST_F(RuntimeSprites, SurfacesGiveSpritesAndFrames) {
    const int surface = Surface_Create(8, 8);
    ASSERT_GE(surface, 0);
    std::vector<std::uint32_t> px(64);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) px[y * 8 + x] = Rgba(x * 30, y * 30, 100);
    GR_D3D_WritePixels(px.data(), Texture_GetBackend(Surface_GetTexture(surface)), 0, 0, 8, 8);

    EXPECT_EQ(NumberOf(Call("sprite_create_from_surface",
                            {Num(surface), Num(2), Num(1), Num(4), Num(3), Bool(false), Bool(false), Num(1), Num(1)})),
              0);
    const CSprite* s = Sprite_Data(0);
    EXPECT_EQ(s->m_width, 4);
    EXPECT_EQ(s->m_height, 3);
    EXPECT_EQ(s->m_xOrigin, 1);
    EXPECT_EQ(Pixel(s, 0, 0, 0), Rgba(60, 30, 100));
    EXPECT_EQ(Pixel(s, 0, 3, 2), Rgba(150, 90, 100));

    // Wholly outside the surface: the new sprite stays empty.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(NumberOf(Call("sprite_create_from_surface",
                            {Num(surface), Num(100), Num(100), Num(4), Num(4), Num(0), Num(0), Num(0), Num(0)})),
              1);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(NumberOf(Call("sprite_get_number", {Num(1)})), 0);

    // A 2 x 2 grab becomes a second frame of the sprite's size.
    Eval(Call("sprite_add_from_surface", {Num(0), Num(surface), Num(0), Num(0), Num(2), Num(2), Num(0), Num(0)}));
    EXPECT_EQ(s->m_numFrames, 2);
    EXPECT_EQ(s->m_bitmaps[1]->GetWidth(), 4);
    EXPECT_EQ(Pixel(s, 1, 3, 2), Rgba(30, 30, 100));
}

TEST_F(RuntimeSprites, SavedPngsReadBack) {
    Add("strip.png", 3);
    Eval(Call("sprite_save", {Num(0), Num(1), Str("frame.png")}));
    Eval(Call("sprite_save_strip", {Num(0), Str("all.png")}));
    struct Case {
        const char* file;
        int width;
        int x;
        std::uint32_t colour;
    } cases[] = {{"frame.png", 4, 3, Rgba(0, 255, 0)}, {"all.png", 12, 8, Rgba(0, 0, 255)}, {"all.png", 12, 0, Rgba(255, 0, 0)}};
    for (const Case& c : cases) {
        const std::string bytes = ReadAll(SaveDir() + c.file);
        int w = 0, h = 0;
        const std::uint8_t* rgba = ReadPNG(bytes.data(), int(bytes.size()), &w, &h, false);
        ASSERT_NE(rgba, nullptr) << c.file;
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, 4);
        std::uint32_t p;
        std::memcpy(&p, rgba + (std::size_t(3) * w + c.x) * 4, 4);
        EXPECT_EQ(p, c.colour) << c.file << " x " << c.x;
        ReadPNG_Release();
    }
    EXPECT_EQ(Printed(Call("sprite_save", {Num(0), Num(7), Str("bad.png")})),
              "sprite_save() failed - no bitmap data available\n");
    EXPECT_FALSE(fs::exists(SaveDir() + "bad.png"));
}

TEST_F(RuntimeSprites, AlphaComesFromTheOtherSpritesGreyLevels) {
    Write(GameDir() + "five.png", Png(5, 1, std::vector<std::uint32_t>(5, Rgba(255, 255, 255))));
    Write(GameDir() + "grey.png", Png(3, 1, {Rgba(30, 30, 30), Rgba(60, 60, 60), Rgba(90, 90, 90)}));
    Add("five.png", 5);
    Add("grey.png", 3);
    Eval(Call("sprite_set_alpha_from_sprite", {Num(0), Num(1)}));
    const CSprite* s = Sprite_Data(0);
    const std::uint32_t expected[] = {30, 60, 90, 30, 60};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Pixel(s, i, 0, 0) >> 24, expected[i]) << "frame " << i;
}

// The graphics start-up makes the textures of run-time images again; images of the game data
// keep their page entries.
TEST_F(RuntimeSprites, StartUpRemakesRunTimeTextures) {
    Add("strip.png", 3);
    CSprite* file = FileSprite(2, 2, std::vector<std::uint32_t>(4, Rgba(1, 2, 3)), 2, 2, {{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, 0}});
    STexturePageEntry* fileEntry = file->m_tpe[0];
    auto* b = new CBackground();
    b->m_bitmap = new CBitmap32(3, 2, 0x0000FF);
    g_BackgroundTable.backgrounds.push_back(b);
    g_BackgroundTable.names.push_back("bg");
    Background_InitTextures();
    Sprite_InitTextures();
    ASSERT_GE(b->m_texture, 0);
    ASSERT_NE(b->m_tpe, nullptr);
    EXPECT_TRUE(b->m_ownsTPE);
    EXPECT_EQ(b->m_tpe->ow, 3);
    EXPECT_EQ(b->m_tpe->texture, b->m_texture);
    EXPECT_EQ(Texture_Find(b->m_texture)->width, 3);
    const CSprite* s = Sprite_Data(0);
    EXPECT_EQ(s->m_tpe[2]->texture, s->m_textures[2]);
    EXPECT_EQ(Texture_Find(s->m_textures[2])->width, 4);
    EXPECT_EQ(file->m_tpe[0], fileEntry);
    EXPECT_EQ(file->m_textures, nullptr);
    Background_FreeAll();
}

// What the finished download's callback reports, seen before the drain destroys its map.
struct SLoadedReport {
    std::int32_t subtype = 0;
    double status = 99, httpStatus = 99, id = 99;
    std::string filename;
};
SLoadedReport g_report;

double MapNumber(CDS_Map* map, const char* key) {
    RValue k = RValue_Undefined();
    RValue_SetString(&k, key);
    const SDSMapEntry* e = map->Find(&k);
    RValue_Free(&k);
    return e ? RValue_ToReal(&e->m_value) : -99;
}

std::int32_t ReportingProcess(HTTP_REQ_CONTEXT* record, void* user, std::int32_t* map) {
    g_report.subtype = Sprite_OnImageLoaded(record, user, map);
    CDS_Map* m = DS_GetMap(*map);
    g_report.status = MapNumber(m, "status");
    g_report.httpStatus = MapNumber(m, "http_status");
    g_report.id = MapNumber(m, "id");
    RValue k = RValue_Undefined();
    RValue_SetString(&k, "filename");
    const SDSMapEntry* e = m->Find(&k);
    g_report.filename = e && RValue_GetString(&e->m_value) ? RValue_GetString(&e->m_value) : "";
    RValue_Free(&k);
    return g_report.subtype;
}

void FreeRequest(HTTP_REQ_CONTEXT* record) { Sprite_FreeAddRequest(record->m_pUserData); }

TEST_F(RuntimeSprites, DownloadsFillTheSpriteWhenTheyArrive) {
    // A PNG served on 127.0.0.1: the sprite is empty until the download has been delivered.
    const std::string png = StripPng();
    {
        std::ofstream(m_sandbox.Root() + "/strip.png", std::ios::binary) << png;
        HttpPeer peer(m_sandbox.Root());
        ASSERT_GT(peer.port, 0);
        EXPECT_EQ(Add(peer.Url("/file/strip.png").c_str(), 3), 0);
        EXPECT_EQ(NumberOf(Call("sprite_get_number", {Num(0)})), 0);
        testwait::Await([&] {
            HTTP_ReapWorkers();
            Async_ProcessQueue();
            return NumberOf(Call("sprite_get_number", {Num(0)})) != 0;
        });
        EXPECT_EQ(NumberOf(Call("sprite_get_number", {Num(0)})), 3);
    }

    struct Case {
        int httpStatus;
        std::string body;
        double status;
        double frames;
    } cases[] = {{200, png, 0, 3}, {404, png, 0, 0}, {200, "", -1, 0}, {200, "garbage!", 0, 0}};
    for (const Case& c : cases) {
        int index = -1;
        SSpriteAddRequest* request = Sprite_CreateAsyncRequest(&index, 0, 0, 3, 0);
        auto* record = new HTTP_REQ_CONTEXT("https://example.invalid/s.png", int(c.body.size()), ReportingProcess,
                                            FreeRequest, request, true);
        if (!c.body.empty()) std::memcpy(record->m_pBuffer, c.body.data(), c.body.size());
        record->m_received = int(c.body.size());
        record->m_httpStatus = c.httpStatus;
        g_report = SLoadedReport{};
        ::testing::internal::CaptureStdout();
        record->m_status = eAsyncStatus_Complete;
        Async_ProcessQueue();
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_report.subtype, 60);
        EXPECT_EQ(g_report.status, c.status) << c.httpStatus << " " << c.body.size();
        EXPECT_EQ(g_report.httpStatus, c.httpStatus);
        EXPECT_EQ(g_report.id, index);
        EXPECT_EQ(g_report.filename, "https://example.invalid/s.png");
        EXPECT_EQ(Sprite_Data(index)->m_numFrames, c.frames) << c.httpStatus << " " << c.body.size();
        if (c.body == "garbage!") {
            EXPECT_EQ(printed, "Failed to decode data in Sprite_Add https://example.invalid/s.png\n");
        }
    }
}

// The back end prints a line on the second console (its "-output" file here) when a texture's
// GPU copy is made or dropped: textures of a group from level 1, every texture from level 2.
TEST_F(RuntimeSprites, TextureDebugLines) {
    const std::string log = m_sandbox.Root() + "/output.txt";
    Console_SetOutputFile(log.c_str());
    std::vector<std::uint32_t> px(4, Rgba(1, 1, 1));
    const int grouped = Texture_CreateFromImageData(2, 2, px.data(), 16);
    const int loose = Texture_CreateFromImageData(2, 2, px.data(), 16);
    STextureGroup group;
    group.name = "ui";
    group.textures = {grouped};
    g_TextureGroups.groups.push_back(group);
    const std::string groupLines = "Texture unpacked - Group: \"ui\", Texture ID: " + std::to_string(grouped) +
                                   ", Width: 2, Height 2\nTexture flushed - Group: \"ui\", Texture ID: " +
                                   std::to_string(grouped) + ", Width: 2, Height 2\n";
    const std::string looseLines = "Texture unpacked - Group: None, Texture ID: " + std::to_string(loose) +
                                   ", Width: 2, Height 2\nTexture flushed - Group: None, Texture ID: " +
                                   std::to_string(loose) + ", Width: 2, Height 2\n";
    struct Case {
        int level;
        std::string lines;
    } cases[] = {{0, ""}, {1, groupLines}, {2, groupLines + looseLines}};
    for (const Case& c : cases) {
        fs::remove(log);
        Eval(Call("texture_debug_messages", {Num(c.level)}));
        for (int id : {grouped, loose}) {
            GR_D3D_PrefetchTexture(Texture_GetBackend(id));
            GR_D3D_FlushTexture(Texture_GetBackend(id));
        }
        // The console carries the script runs' own notices too.
        std::string lines, text = ReadAll(log);
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            if (text.compare(at, 8, "Texture ") == 0) lines += text.substr(at, end + 1 - at);
        EXPECT_EQ(lines, c.lines) << "level " << c.level;
    }
    Console_SetOutputFile(nullptr);
}

}  // namespace
