// Game shaders drawn headless by the real back end: byte code from our assembler inside SHDR
// reflection blobs, selected and fed by the builtins, compared with stored images (tolerance 2).
#include <cstring>
#include <string>
#include <vector>

#include "../../render_backend/backend_test_util.h"
#include "gpu_builtins_fixture.h"
#include "graphics_group.h"
#include "game_shaders_fixture.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/builtins/graphics/shader_builtins.h"
#include "zarnith/graphics/textured_quad.h"
#include "zarnith/graphics/texture_table.h"

namespace gputest_builtins {
namespace {

using backendtest::ResetBackEnd;
using libtest::Num;
using libtest::Str;
using namespace gputest;

constexpr int kSize = 64;

// Ambient plus the first light's colour when lighting is on, else the vertex colour.
const char kLitPs[] = DXBCASM_FIXTURE_PS_INPUTS R"(
dcl_constantbuffer cb0[10], immediateIndexed
dcl_input_ps linear v1.xyzw
dcl_output o0.xyzw
dcl_temps 1
ine r0.x, cb0[9].x, l(0)
add r0.yzw, cb0[0].xxyz, cb0[1].xxyz
movc o0.xyz, r0.xxxx, r0.yzwy, v1.xyzx
mov o0.w, l(1.0)
ret
)";

class ShaderPixels : public GpuBuiltinTest {
protected:
    void SetUp() override {
        GpuBuiltinTest::SetUp();
        if (Function_FindBuiltin("shader_set") < 0) Shader_InitFunctions();
        if (Function_FindBuiltin("surface_create") < 0) RegisterGraphicsFamilies();
        ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(40, 40, 40)));
        databuild::Shader lit = GameShader("sh_lit", WorldViewProjectionStage(), FixturePixelStage(kLitPs));
        lit.pixel.buffers = {{"Lights", 0, 160}};
        lit.pixel.variables = {{"zn_AmbientColour", 0, 0, 16, 3, 4, 1, 0},
                               {"zn_Lights_Colour", 0, 16, 128, 3, 4, 1, 8},
                               {"zn_LightingEnabled", 0, 144, 4, 2, 1, 1, 0}};
        ASSERT_TRUE(LoadGameShaders({GameShader("sh_tint", WorldViewProjectionStage(), TintStage()), lit,
                                     GameShader("sh_discard", WorldViewProjectionStage(),
                                                FixturePixelStage(dxbcasm::kDiscardLoopPs)),
                                     GameShader("sh_rows", WorldViewProjectionStage(), FixturePixelStage(dxbcasm::kRowsPs))},
                                    &file));
        // A 2 x 2 page: white, red / green, blue.
        const std::uint8_t pixels[16] = {255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
        texture = Texture_CreateFromImageData(2, 2, pixels, 16);
        ASSERT_GE(texture, 0);
    }
    void TearDown() override {
        Eval(Call("shader_reset", {Num(0)}));
        Shader_FreeAll();
        Texture_FreeAll();
        GR_Shutdown();
        ResetBackEnd();
        ResetGraphicsState();
        GpuBuiltinTest::TearDown();
    }
    void Square(float x, float y, float scale) {
        STexturePageEntry page{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, std::int16_t(texture)};
        EXPECT_TRUE(TPE_Draw(&page, 0, 0, x, y, scale, scale, 0, 0xFFFFFF, 1));
    }
    ::testing::AssertionResult Matches(const Image& image, const char* name) {
        return gputest::MatchesExpected(image, name, ZARNITH_GRAPHICS_EXPECTED_DIR);
    }

    std::vector<std::uint8_t> file;
    int texture = -1;
};

TEST_F(ShaderPixels, TintOverASpriteAndAfterACameraMove) {
    Eval(Call("shader_set", {Num(0)}));
    const int tint = int(NumberOf(Call("shader_get_uniform", {Num(0), Str("u_Tint")})));
    Eval(Call("shader_set_uniform_f", {Num(tint), Num(1), Num(0.5), Num(1), Num(1)}));
    Square(4, 4, 12);
    // Moving the view moves what the shader draws: the matrices follow every change.
    SMatrix44 view;
    GR_D3D_GetMatrix(kMatrixView, &view);
    view.m[12] -= 30;
    GR_D3D_SetMatrix(kMatrixView, view);
    Square(4 + 30 + 30, 36, 6);  // lands at (34, 36)
    const Image image = backendtest::GrabFrame(kSize, kSize);
    EXPECT_TRUE(Near(image.At(8, 8), Rgba(255, 128, 255)));
    EXPECT_TRUE(Near(image.At(24, 8), Rgba(255, 0, 0)));
    EXPECT_TRUE(Near(image.At(8, 24), Rgba(0, 128, 0)));
    EXPECT_TRUE(Near(image.At(36, 38), Rgba(255, 128, 255)));
    EXPECT_TRUE(Near(image.At(60, 60), Rgba(40, 40, 40)));
    EXPECT_TRUE(Matches(image, "shader_tint"));
}

TEST_F(ShaderPixels, LitShaderFedByTheLightTable) {
    Eval(Call("draw_light_define_ambient", {Num(0x000040)}));
    Eval(Call("draw_light_define_direction", {Num(0), Num(0), Num(0), Num(1), Num(0x008000)}));
    Eval(Call("draw_light_enable", {Num(0), Num(1)}));
    Eval(Call("draw_set_lighting", {Num(1)}));
    Eval(Call("shader_set", {Num(1)}));
    Square(0, 0, 32);
    const Image image = backendtest::GrabFrame(kSize, kSize);
    EXPECT_TRUE(Near(image.At(30, 30), Rgba(64, 128, 0)));
    EXPECT_TRUE(Matches(image, "shader_lit"));
}

TEST_F(ShaderPixels, QuadClearWithAShaderCurrent) {
    Eval(Call("shader_set", {Num(0)}));
    GR_D3D_SetViewport(16, 16, 32, 32);
    GR_D3D_Clear(1, Rgba(0, 0, 200), 1.0f, 0);
    GR_D3D_SetViewport(0, 0, kSize, kSize);
    EXPECT_EQ(g_CurrentShader, g_Shaders[0].get());
    const int tint = int(NumberOf(Call("shader_get_uniform", {Num(0), Str("u_Tint")})));
    Eval(Call("shader_set_uniform_f", {Num(tint), Num(1), Num(1), Num(1), Num(1)}));
    Square(0, 0, 4);
    const Image image = backendtest::GrabFrame(kSize, kSize);
    EXPECT_TRUE(Near(image.At(30, 30), Rgba(0, 0, 200)));
    EXPECT_TRUE(Near(image.At(2, 2), Rgba(255, 255, 255)));
    EXPECT_TRUE(Near(image.At(60, 60), Rgba(40, 40, 40)));
    EXPECT_TRUE(Matches(image, "shader_quad_clear"));
}

// The pixel stages with discard and a loop, and with the pixel position, read from SHDR.
TEST_F(ShaderPixels, DiscardLoopAndPixelRowsFromTheChunk) {
    Eval(Call("shader_set", {Num(2)}));
    Square(0, 0, 16);  // left half discarded, the right red
    Eval(Call("shader_set", {Num(3)}));
    Square(32, 0, 16);  // green above row 16, blue below
    Square(0, 40, 8);   // all below row 16: blue
    const Image image = backendtest::GrabFrame(kSize, kSize);
    EXPECT_TRUE(Near(image.At(8, 16), Rgba(40, 40, 40)));
    EXPECT_TRUE(Near(image.At(24, 16), Rgba(255, 0, 0)));
    EXPECT_TRUE(Near(image.At(48, 15), Rgba(0, 255, 0)));
    EXPECT_TRUE(Near(image.At(48, 16), Rgba(0, 0, 255)));
    EXPECT_TRUE(Near(image.At(8, 48), Rgba(0, 0, 255)));
    EXPECT_TRUE(Matches(image, "shader_discard_rows"));
}

// Drawing into a surface with a shader current (the matrices follow the target) and drawing the
// surface through it and without it.
TEST_F(ShaderPixels, SurfaceDrawnIntoAndDrawnThroughAShader) {
    const int surface = int(NumberOf(Call("surface_create", {Num(16), Num(16)})));
    ASSERT_GE(surface, 0);
    Eval(Call("shader_set", {Num(0)}));
    const int tint = int(NumberOf(Call("shader_get_uniform", {Num(0), Str("u_Tint")})));
    Eval(Call("shader_set_uniform_f", {Num(tint), Num(1), Num(1), Num(0), Num(1)}));
    ASSERT_EQ(NumberOf(Call("surface_set_target", {Num(surface)})), 1);
    Eval(Call("draw_clear", {Num(0)}));
    Square(0, 0, 8);
    Eval(Call("surface_reset_target"));
    Eval(Call("shader_set_uniform_f", {Num(tint), Num(0.5), Num(1), Num(1), Num(1)}));
    Eval(Call("draw_surface", {Num(surface), Num(32), Num(32)}));
    Eval(Call("shader_reset"));
    Eval(Call("draw_surface", {Num(surface), Num(0), Num(32)}));
    const Image image = backendtest::GrabFrame(kSize, kSize);
    EXPECT_TRUE(Near(image.At(4, 36), Rgba(255, 255, 0)));  // white, tinted yellow in the surface
    EXPECT_TRUE(Near(image.At(12, 36), Rgba(255, 0, 0)));
    EXPECT_TRUE(Near(image.At(4, 44), Rgba(0, 255, 0)));
    EXPECT_TRUE(Near(image.At(12, 44), Rgba(0, 0, 0)));
    EXPECT_TRUE(Near(image.At(36, 36), Rgba(128, 255, 0)));  // and again by the second tint
    EXPECT_TRUE(Near(image.At(44, 36), Rgba(128, 0, 0)));
    EXPECT_TRUE(Near(image.At(8, 8), Rgba(40, 40, 40)));
    EXPECT_TRUE(Matches(image, "shader_surface"));
}

// Byte code the translator cannot take (checksums valid) is refused, not the end of the game:
// the shader reports that it did not compile and selecting it raises the device's error text,
// while the shaders beside it draw.
TEST_F(ShaderPixels, ByteCodeTheTranslatorCannotTakeIsRefused) {
    const char* const refused[] = {
        // r1 read under dcl_temps 1
        DXBCASM_FIXTURE_PS_INPUTS R"(
dcl_input_ps linear v1.xyzw
dcl_output o0.xyzw
dcl_temps 1
mov r0.xyzw, v1.xyzw
mov o0.xyzw, r1.xyzw
ret
)",
        // r3 written with no dcl_temps at all
        DXBCASM_FIXTURE_PS_INPUTS R"(
dcl_input_ps linear v1.xyzw
dcl_output o0.xyzw
mov r3.xyzw, v1.xyzw
mov o0.xyzw, v1.xyzw
ret
)",
    };
    for (const char* pixel : refused) {
        Eval(Call("shader_reset", {Num(0)}));
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(LoadGameShaders({GameShader("sh_tint", WorldViewProjectionStage(), TintStage()),
                                      GameShader("sh_refused", WorldViewProjectionStage(), FixturePixelStage(pixel))},
                                     &file));
        const std::string console = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(console.find("gpu: shader byte code refused: "), std::string::npos) << console;
        EXPECT_EQ(NumberOf(Call("shader_is_compiled", {Num(0)})), 1);
        EXPECT_EQ(NumberOf(Call("shader_is_compiled", {Num(1)})), 0);
        EXPECT_EQ(ErrorOf(Call("shader_set", {Num(1)})), "Pixel shader not compatible with this device");
        Eval(Call("shader_reset", {Num(0)}));
    }
    Eval(Call("shader_set", {Num(0)}));
    const int tint = int(NumberOf(Call("shader_get_uniform", {Num(0), Str("u_Tint")})));
    Eval(Call("shader_set_uniform_f", {Num(tint), Num(1), Num(1), Num(1), Num(1)}));
    GR_Clear(Rgba(40, 40, 40));
    Square(0, 0, 16);
    EXPECT_TRUE(Near(backendtest::GrabFrame(kSize, kSize).At(8, 8), Rgba(255, 255, 255)));
}

TEST_F(ShaderPixels, AnInputTheSixteenByteKindLacksAndADeviceReset) {
    Eval(Call("shader_set", {Num(0)}));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    GR_DrawLine(0, 0, 10, 10);  // 16-byte vertices: no TEXCOORD for the shader
    GR_D3D_FlushVerts();
    GR_DrawLine(0, 0, 10, 10);  // the failed pairing is not tried again
    GR_D3D_FlushVerts();
    const std::string console = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    const std::string layout = "Could not generate input layout (is there a mismatch between your shader and vertex format?)\n";
    EXPECT_NE(console.find(layout), std::string::npos) << console;
    EXPECT_EQ(console.find(layout), console.rfind(layout)) << console;
    EXPECT_NE(console.find("Draw failed due to invalid input layout\n"), std::string::npos) << console;

    // After a lost device the shader is made again with its uniform values.
    const int tint = int(NumberOf(Call("shader_get_uniform", {Num(0), Str("u_Tint")})));
    Eval(Call("shader_set_uniform_f", {Num(tint), Num(0.5), Num(1), Num(1), Num(1)}));
    GR_D3D_ResetDevice();
    GR_Clear(Rgba(40, 40, 40));
    Square(0, 0, 16);
    const Image image = backendtest::GrabFrame(kSize, kSize);
    EXPECT_TRUE(Near(image.At(8, 8), Rgba(128, 255, 255)));
}

}  // namespace
}  // namespace gputest_builtins
