// Meshes in script vertex formats, built by assembled programs and drawn headless by the real back
// end, through the batch and from frozen device buffers; compared with stored images (tolerance 2).
#include "../../render_backend/backend_test_util.h"
#include "game_shaders_fixture.h"
#include "gpu_builtins_fixture.h"
#include "zarnith/builtins/graphics/shader_builtins.h"
#include "zarnith/graphics/vertex_buffer.h"
#include "zarnith/builtins/graphics/vertex_builtins.h"
#include "zarnith/graphics/vertex_format.h"

namespace gputest_builtins {
namespace {

using backendtest::ResetBackEnd;
using libtest::Num;
using namespace gputest;

// Side in pixels of the square frame that every test draws and grabs. The mesh corners, the
// sampled points and the stored images all assume 64, and the lit test repeats it as a literal in
// its projection, so a change here has to be carried through all of them.
constexpr int kSize = 64;

// Runs at both ends of each test, so no buffer or format made by one test is still there for the
// next.
void ResetVertexState() {
    VertexBuffer_FreeAll();
    VertexFormat_FreeAll();
}

// The usual vertex stage without a colour input: its colour comes out white.
const char kNoColourVs[] = R"(vs_4_0
.input POSITION0 v0.xyz
.input TEXCOORD0 v1.xy
.output SV_Position0 o0.xyzw
.output COLOR0 o1.xyzw
.output TEXCOORD0 o2.xy
dcl_constantbuffer cb0[20], immediateIndexed
dcl_input v0.xyz
dcl_input v1.xy
dcl_output_siv o0.xyzw, position
dcl_output o1.xyzw
dcl_output o2.xy
dcl_temps 1
)" DXBCASM_FIXTURE_WORLD_VIEW_PROJECTION R"(mov o1.xyzw, l(1.0, 1.0, 1.0, 1.0)
mov o2.xy, v1.xyxx
ret
)";

// Fixture whose helpers go through the script functions, not the C++ vertex interface: Format
// gives a format id, Quad or a hand-made list gives the writer calls, and Mesh plays those calls
// into a new buffer that can be frozen or submitted.
class VertexBufferPixels : public GpuBuiltinTest {
protected:
    void SetUp() override {
        GpuBuiltinTest::SetUp();
        // The lookup keeps the functions from being registered a second time when an earlier test
        // has already added them.
        if (Function_FindBuiltin("vertex_format_begin") < 0) {
            VertexFormatFunctions_Register();
            VertexBufferFunctions_Register();
        }
        ResetVertexState();
        // A fatal failure here skips the test body, though TearDown still runs. The grey 90 is
        // also the colour the tests expect wherever no mesh was drawn.
        ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(90, 90, 90)));
    }
    void TearDown() override {
        // Vertex buffers, formats and textures are released while the graphics layer is still up;
        // only then is it shut down and its state reset, with the base fixture last, the reverse
        // of SetUp.
        ResetVertexState();
        Texture_FreeAll();
        GR_Shutdown();
        ResetBackEnd();
        ResetGraphicsState();
        GpuBuiltinTest::TearDown();
    }
    // The order of the names is the order of the elements in the format, so the vertices given to
    // Mesh must make their writer calls in that same order.
    int Format(const std::vector<std::string>& additions) {
        Eval(Call("vertex_format_begin"));
        for (const std::string& name : additions) Eval(Call(name));
        return int(NumberOf(Call("vertex_format_end")));
    }
    // Each vertex is a list of writer calls (name and arguments after the buffer).
    using Vertex = std::vector<std::pair<std::string, std::vector<double>>>;
    // Puts the buffer id in front of each writer's arguments: {"vertex_colour", {0xFFFFFF, 1}} is
    // run as vertex_colour(buffer, 0xFFFFFF, 1). The buffer comes back already closed by
    // vertex_end, ready for vertex_freeze or vertex_submit.
    int Mesh(int format, const std::vector<Vertex>& vertices) {
        const int buffer = int(NumberOf(Call("vertex_create_buffer")));
        Eval(Call("vertex_begin", {Num(buffer), Num(format)}));
        for (const Vertex& v : vertices) {
            for (const auto& [writer, values] : v) {
                std::vector<std::string> args = {Num(buffer)};
                for (double d : values) args.push_back(Num(d));
                Eval(Call(writer, args));
            }
        }
        Eval(Call("vertex_end", {Num(buffer)}));
        return buffer;
    }
    ::testing::AssertionResult Matches(const Image& image, const char* name) {
        return gputest::MatchesExpected(image, name, ZARNITH_GRAPHICS_EXPECTED_DIR);
    }
    // Two triangles over the rectangle, texture corners from 0 to 1; each vertex writes `first`
    // (when named), then its texture coordinate and its position.
    static std::vector<Vertex> Quad(double x0, double y0, double x1, double y1,
                                    const std::pair<std::string, std::vector<double>>& first) {
        // Each row is x, y, u, v. The two triangles share the diagonal from (x1, y0) to (x0, y1),
        // and its ends are written twice because a triangle list has no indices.
        const double corners[6][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x0, y1, 0, 1},
                                      {x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
        std::vector<Vertex> out;
        for (const auto& c : corners) {
            Vertex v;
            // Passing {} for `first` leaves an empty name, which suits a format that starts
            // directly with the texture coordinate.
            if (!first.first.empty()) v.push_back(first);
            v.push_back({"vertex_texcoord", {c[2], c[3]}});
            v.push_back({"vertex_position", {c[0], c[1]}});
            out.push_back(v);
        }
        return out;
    }
};

TEST_F(VertexBufferPixels, TexturedMeshInACustomFormat) {
    // A 2 x 2 texture: red, green / blue, white.
    const std::uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    const int texture = Texture_CreateFromImageData(2, 2, pixels, 16);
    ASSERT_GE(texture, 0);
    // Colour, texture coordinates, then position: the layout follows the format, not the fixed kinds.
    const int format = Format({"vertex_format_add_colour", "vertex_format_add_texcoord", "vertex_format_add_position"});
    auto quad = [](double x0, double y0, double x1, double y1, double colour) {
        return Quad(x0, y0, x1, y1, {"vertex_colour", {colour, 1}});
    };
    const int batched = Mesh(format, quad(4, 4, 28, 28, 0xFFFFFF));
    // 0x80FF80 halves red and blue and keeps green, so the blue texel should come out as (0, 0,
    // 128) while the green one is unchanged.
    const int frozen = Mesh(format, quad(36, 20, 60, 44, 0x80FF80));
    Eval(Call("vertex_freeze", {Num(frozen)}));
    Eval(Call("vertex_submit", {Num(batched), Num(kPrimTriangleList), Num(texture)}));
    Eval(Call("vertex_submit", {Num(frozen), Num(kPrimTriangleList), Num(texture)}));

    const Image image = backendtest::GrabFrame(kSize, kSize);
    // The samples lie well away from the middle of a quad, where the texels meet. Pixel 8 in the
    // quad from 4 to 28 gives u = (8.5 - 4) / 24, about 0.19, in the first texel; pixel 24 gives
    // about 0.85, in the second.
    EXPECT_TRUE(Near(image.At(8, 8), Rgba(255, 0, 0)));
    EXPECT_TRUE(Near(image.At(24, 24), Rgba(255, 255, 255)));
    EXPECT_TRUE(Near(image.At(56, 24), Rgba(0, 255, 0)));  // green tinted by the frozen mesh's colour
    EXPECT_TRUE(Near(image.At(40, 40), Rgba(0, 0, 128)));
    EXPECT_TRUE(Near(image.At(32, 60), Rgba(90, 90, 90)));
    EXPECT_TRUE(Matches(image, "vertex_buffer_custom_format"));
}

// Meshes through game shaders: one in a format with colour under the tint, and one with no colour,
// which the built-in shaders refuse, under a shader whose inputs it has.
TEST_F(VertexBufferPixels, MeshesThroughGameShaders) {
    if (Function_FindBuiltin("shader_set") < 0) Shader_InitFunctions();
    databuild::SShaderStage noColour = WorldViewProjectionStage();
    noColour.assembly = kNoColourVs;
    // The list has to name the same inputs as the .input lines of kNoColourVs, which reads a
    // position and a texture coordinate only.
    noColour.inputs = {{"POSITION", 0}, {"TEXCOORD", 0}};
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(LoadGameShaders({GameShader("sh_tint", WorldViewProjectionStage(), TintStage()),
                                 GameShader("sh_plain", noColour, TintStage())},
                                &file));
    // A 2 x 2 texture: red, green / blue, white.
    const std::uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    const int texture = Texture_CreateFromImageData(2, 2, pixels, 16);
    ASSERT_GE(texture, 0);
    const int coloured = Format({"vertex_format_add_colour", "vertex_format_add_texcoord", "vertex_format_add_position"});
    const int bare = Format({"vertex_format_add_texcoord", "vertex_format_add_position"});
    const int tinted = Mesh(coloured, Quad(4, 4, 28, 28, {"vertex_colour", {0xFFFFFF, 1}}));
    const int plain = Mesh(bare, Quad(36, 4, 60, 28, {}));
    const int frozen = Mesh(bare, Quad(36, 36, 60, 60, {}));
    Eval(Call("vertex_freeze", {Num(frozen)}));

    // Submitted before any shader is set, so the built-in shaders get the mesh and refuse it for
    // its missing colour. The same buffer is drawn further down under shader 1.
    EXPECT_EQ(ErrorOf(Call("vertex_submit", {Num(plain), Num(kPrimTriangleList), Num(texture)})),
              "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position "
              "and colour)");
    // The ids 0 and 1 follow the order of the list given to LoadGameShaders. Shader 0 gets a red
    // tint of 0.5 and shader 1 a tint of 1, each while it is the current shader.
    for (int shader : {0, 1}) {
        Eval(Call("shader_set", {Num(shader)}));
        const int tint = int(NumberOf(Call("shader_get_uniform", {Num(shader), libtest::Str("u_Tint")})));
        Eval(Call("shader_set_uniform_f", {Num(tint), Num(shader ? 1 : 0.5), Num(1), Num(1), Num(1)}));
    }
    // The tint is not set again, so the halved red in the left quad also shows that shader 0 kept
    // its value while shader 1 was in use.
    Eval(Call("shader_set", {Num(0)}));
    Eval(Call("vertex_submit", {Num(tinted), Num(kPrimTriangleList), Num(texture)}));
    Eval(Call("shader_set", {Num(1)}));
    Eval(Call("vertex_submit", {Num(plain), Num(kPrimTriangleList), Num(texture)}));
    Eval(Call("vertex_submit", {Num(frozen), Num(kPrimTriangleList), Num(texture)}));
    Eval(Call("shader_reset"));

    const Image image = backendtest::GrabFrame(kSize, kSize);
    // The frame has already been read back, so the shaders can go before the checks; TearDown does
    // not free them itself.
    Shader_FreeAll();
    // With red halved, the red texel gives (128, 0, 0) and the white one (128, 255, 255). The two
    // quads under shader 1 keep the plain texture colours.
    EXPECT_TRUE(Near(image.At(8, 8), Rgba(128, 0, 0)));
    EXPECT_TRUE(Near(image.At(24, 24), Rgba(128, 255, 255)));
    EXPECT_TRUE(Near(image.At(40, 8), Rgba(255, 0, 0)));
    EXPECT_TRUE(Near(image.At(56, 24), Rgba(255, 255, 255)));
    EXPECT_TRUE(Near(image.At(56, 56), Rgba(255, 255, 255)));
    EXPECT_TRUE(Near(image.At(8, 56), Rgba(90, 90, 90)));
    EXPECT_TRUE(Matches(image, "shader_vertex_buffers"));
}

TEST_F(VertexBufferPixels, FrozenMeshIsMadeAgainAfterADeviceReset) {
    const int format = Format({"vertex_format_add_position", "vertex_format_add_colour"});
    std::vector<Vertex> triangle;
    for (const auto& p : {std::pair{8.0, 8.0}, std::pair{56.0, 8.0}, std::pair{8.0, 56.0}})
        triangle.push_back({{"vertex_position", {p.first, p.second}}, {"vertex_colour", {0x00FF00, 1}}});
    const int frozen = Mesh(format, triangle);
    // The result is checked because the test is only about frozen meshes: a mesh left unfrozen
    // could still draw correctly after the reset and hide a failure.
    EXPECT_EQ(NumberOf(Call("vertex_freeze", {Num(frozen)})), 0);
    GR_D3D_ResetDevice();
    // Clears again so that the grey check does not depend on what the reset left of the frame
    // begun in SetUp.
    GR_Clear(Rgba(90, 90, 90));
    Eval(Call("vertex_submit", {Num(frozen), Num(kPrimTriangleList), Num(-1)}));
    const Image image = backendtest::GrabFrame(kSize, kSize);
    // The slanted edge is the line x + y = 64: (16, 16) adds up to 32 and is inside, (48, 48) adds
    // up to 96 and is outside, though still within the triangle's bounding box.
    EXPECT_TRUE(Near(image.At(16, 16), Rgba(0, 255, 0)));
    EXPECT_TRUE(Near(image.At(48, 48), Rgba(90, 90, 90)));
}

TEST_F(VertexBufferPixels, LitMeshOfPositionNormalColourTexcoord) {
    Eval(Call("matrix_set", {Num(kMatrixWorld), Call("matrix_build_identity")}));
    Eval(Call("matrix_set", {Num(kMatrixView), Call("matrix_build_identity")}));
    // With identity world and view matrices and a 64 by 64 orthographic view, one unit is one
    // pixel and the origin falls at the centre of the frame, so the squares centred on x = -20, 0
    // and 20 are sampled at pixels 12, 32 and 52.
    Eval(Call("matrix_set", {Num(kMatrixProjection),
                             Call("matrix_build_projection_ortho", {Num(64), Num(64), Num(0), Num(400)})}));
    Eval(Call("draw_set_lighting", {Num(1)}));
    Eval(Call("draw_light_define_ambient", {Num(0x202020)}));
    // Light 0 shines along +z, so a normal of (0, 0, -1) faces it fully and (0, 0, 1) gets nothing
    // from it.
    Eval(Call("draw_light_define_direction", {Num(0), Num(0), Num(0), Num(1), Num(0xFFFFFF)}));
    Eval(Call("draw_light_enable", {Num(0), Num(1)}));
    const int format = Format({"vertex_format_add_position_3d", "vertex_format_add_normal", "vertex_format_add_colour",
                               "vertex_format_add_texcoord"});
    // Left square faces the light, right one faces away; the middle strip leans half-way.
    auto square = [](double cx, double half, double nx, double nz, double colour) {
        const double x0 = cx - half, x1 = cx + half, y0 = -20, y1 = 20;
        const double corners[6][2] = {{x0, y1}, {x1, y1}, {x0, y0}, {x1, y1}, {x1, y0}, {x0, y0}};
        std::vector<Vertex> out;
        for (const auto& c : corners)
            out.push_back({{"vertex_position_3d", {c[0], c[1], 10}},
                           {"vertex_normal", {nx, 0, nz}},
                           {"vertex_colour", {colour, 1}},
                           {"vertex_texcoord", {0, 0}}});
        return out;
    };
    std::vector<Vertex> mesh = square(-20, 8, 0, -1, 0xFFFFFF);
    for (const Vertex& v : square(20, 8, 0, 1, 0xFFFFFF)) mesh.push_back(v);
    for (const Vertex& v : square(0, 6, -0.70710678, -0.70710678, 0x00FFFF)) mesh.push_back(v);
    Eval(Call("vertex_submit", {Num(Mesh(format, mesh)), Num(kPrimTriangleList), Num(-1)}));

    const Image image = backendtest::GrabFrame(kSize, kSize);
    EXPECT_TRUE(Near(image.At(12, 32), Rgba(255, 255, 255)));
    EXPECT_TRUE(Near(image.At(52, 32), Rgba(32, 32, 32)));
    // The half-way normal gives 0.7071 * 255, about 180, on top of the ambient 32. The mesh colour
    // has no blue, yet blue is still 32: the ambient light is added without being scaled by the
    // vertex colour.
    EXPECT_TRUE(Near(image.At(32, 32), Rgba(32 + 180, 32 + 180, 32), 3));
    EXPECT_TRUE(Matches(image, "vertex_buffer_lit"));
}

}  // namespace
}  // namespace gputest_builtins
