// The texture builtins through the interpreter: sizes of images on their pages, coordinates of a
// texture-page entry, values that are neither a page nor an entry, and the texture global scale.
#include <cstdint>

#include "gpu_builtins_fixture.h"
#include "zarnith/graphics/image_codec.h"
#include "graphics_group.h"
#include "zarnith/graphics/texture_table.h"

namespace {

using namespace gputest_builtins;
using libtest::Int64;

class TextureBuiltins : public GpuBuiltinTest {
protected:
    void SetUp() override {
        GpuBuiltinTest::SetUp();
        if (Function_FindBuiltin("texture_get_uvs") < 0) RegisterGraphicsFamilies();
        Texture_ResetTable();
        Texture_SetGlobalScale(1);
    }
    void TearDown() override {
        Texture_FreeAll();
        Texture_SetGlobalScale(1);
        GpuBuiltinTest::TearDown();
    }
    // A page whose image (w x h) is smaller than its texture (tw x th).
    static int Page(int w, int h, int tw, int th) {
        const std::uint32_t pixel = 0xFFFFFFFF;
        const int id = Texture_CreateFromImageData(1, 1, &pixel, 4);
        STexturePage* p = Texture_Find(id);
        p->width = std::int16_t(w), p->height = std::int16_t(h);
        p->textureWidth = std::int16_t(tw), p->textureHeight = std::int16_t(th);
        p->texelWidth = 1.0f / float(tw), p->texelHeight = 1.0f / float(th);
        return id;
    }
    static std::string Pointer(const void* p) { return Int64(static_cast<long long>(reinterpret_cast<std::uintptr_t>(p))); }
};

TEST_F(TextureBuiltins, SizesAreTheImagesShareOfItsTexture) {
    const int id = Page(100, 48, 128, 64);
    struct Case {
        std::string value;
        double width, height;
    } const cases[] = {
        {Num(id), 0.78125, 0.75},
        {Num(-1), 1, 1},
        {Num(id + 1), 1, 1},
        {Int64(0x41414141), 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(NumberOf(Call("texture_get_width", {c.value})), c.width) << c.value;
        EXPECT_DOUBLE_EQ(NumberOf(Call("texture_get_height", {c.value})), c.height) << c.value;
    }
}

TEST_F(TextureBuiltins, UvsOfAnEntryAndTheDefaultForAnythingElse) {
    Page(4, 4, 4, 4);  // id 0: a small number is an id, never an entry
    const int id = Page(256, 256, 256, 256);
    STexturePageEntry entry{64, 32, 32, 16, 2, 3, 32, 16, 36, 20, std::int16_t(id)};
    STexturePageEntry forged = entry;
    Texture_RegisterEntry(&entry);
    const std::vector<double> expected = {0.25, 0.125, 0.375, 0.1875, 2, 3, 32.0 / 36, 0.8};
    const std::vector<double> none = {0, 0, 1, 1, 0, 0, 1, 1};
    const std::vector<double> got = ArrayOf(Call("texture_get_uvs", {Pointer(&entry)}));
    ASSERT_EQ(got.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(got[i], expected[i], 1e-6) << i;
    // An unregistered copy is not read, however real its bytes are.
    for (const std::string& value : {Pointer(&forged), Num(id), Num(0), Num(-1), Int64(0x7fff00001000)})
        EXPECT_EQ(ArrayOf(Call("texture_get_uvs", {value})), none) << value;
    // An entry whose page is gone gives the default too.
    Texture_Free(id);
    EXPECT_EQ(ArrayOf(Call("texture_get_uvs", {Pointer(&entry)})), none);
}

TEST_F(TextureBuiltins, GlobalScaleTakesPowersOfTwoOnly) {
    Eval(Call("texture_global_scale", {Num(2)}));
    EXPECT_EQ(Texture_GetGlobalScale(), 2);
    for (double bad : {0.0, -2.0, 3.0, 6.0}) {
        EXPECT_NE(ErrorOf(Call("texture_global_scale", {Num(bad)}))
                      .find("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)"),
                  std::string::npos)
            << bad;
        EXPECT_EQ(Texture_GetGlobalScale(), 2) << "unchanged by " << bad;
    }
    // Preload and priority take any value quietly; the priority reaches no back end here.
    const int id = Page(8, 8, 8, 8);
    for (const std::string& value : {Num(id), Num(-1), Int64(0x41414141)}) {
        EXPECT_EQ(RValue_Kind(Eval(Call("texture_preload", {value}))), eRValueKind_undefined) << value;
        EXPECT_EQ(RValue_Kind(Eval(Call("texture_set_priority", {value, Num(5)}))), eRValueKind_undefined) << value;
    }
}

}  // namespace
