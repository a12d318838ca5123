// The shader builtins through assembled programs over the recording back end.
#include <cstring>
#include <string>
#include <vector>

#include "../../library/library_test_support.h"
#include "../../world/vm/vm_test_support.h"
#include "gpu_builtins_fixture.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/builtins/graphics/shader_builtins.h"
#include "zarnith/graphics/shader_program.h"
#include "zarnith/render_backend/recording/recording.h"

namespace {

using gputest_builtins::Numbers;
using libtest::Call;
using libtest::Num;
using libtest::Str;

// Two small shaders, one that compiles and one carrying a stored error, are built into a data file
// in memory and loaded through SHDR_Load, which fills g_Shaders with handles 0 and 1 in project
// order. The tests then call the builtins and look in three places: the values returned,
// g_CurrentShader, and the uniform bytes kept in the program's constant buffers. g_Recording shows
// which calls went on to the back end. Uniform setters work on the current shader, so those tests
// select one first and reset it at the end.
const char kVertexAsm[] = "vs_4_0\n.output SV_Position0 o0.xyzw\ndcl_output_siv o0.xyzw, position\n"
                          "mov o0.xyzw, l(0, 0, 0, 1.0)\nret\n";
const char kPixelAsm[] = "ps_4_0\n.output SV_Target0 o0.xyzw\ndcl_output o0.xyzw\nmov o0.xyzw, l(1.0, 1.0, 1.0, 1.0)\nret\n";

class ShaderBuiltins : public gputest_builtins::GpuBuiltinTest {
protected:
    void SetUp() override {
        GpuBuiltinTest::SetUp();
        // SetUp runs for each test, so the lookup keeps the rows from being registered a second
        // time.
        if (Function_FindBuiltin("shader_set") < 0) Shader_InitFunctions();
        g_Recording.Clear();
        databuild::Project project;
        databuild::Shader good;
        good.name = "sh_good";
        good.type = 2;
        good.vertex.assembly = kVertexAsm;
        // 144 bytes hold u_Four at offset 0 (16 bytes) and u_Matrices at offset 16 (128 bytes, two
        // matrices of 64). These offsets and sizes are what the Shadow calls below rely on.
        good.vertex.buffers = {{"Globals", 0, 144}};
        good.vertex.variables = {{"u_Four", 0, 0, 16, 3, 4, 1, 0}, {"u_Matrices", 0, 16, 128, 5, 4, 4, 2}};
        good.pixel.assembly = kPixelAsm;
        good.pixel.buffers = {{"Pixel", 0, 16}};
        // The pixel stage numbers its own buffers from 0, but in the loaded program this one
        // follows the vertex buffer and is read as buffer 1. The variable likewise becomes uniform
        // 2, found as u_Ints without the leading underscore.
        good.pixel.variables = {{"_u_Ints", 0, 0, 16, 2, 4, 1, 0}};
        // Scripts ask for s_Noise, without the prefix, and get the slot 2 given here.
        good.pixel.samplers = {{"sampler__s_Noise", 2}};
        databuild::Shader broken;
        broken.name = "sh_broken";
        broken.vertex.errorText = "bad vertex code";
        broken.pixel.present = false;
        project.shaders = {good, broken};
        std::string error;
        databuild::Layout layout;
        ASSERT_TRUE(databuild::Build(project, &file, &error, &layout)) << error;
        // The size is taken before the extra zero byte is appended, so that byte lies outside the
        // view. The view is made afterwards because push_back may move the data.
        const auto size = std::uint32_t(file.size());
        file.push_back(0);
        ASSERT_TRUE(SHDR_Load(SWadView{file.data(), size}, layout.chunkBody["SHDR"], layout.chunkSize["SHDR"], error))
            << error;
        // Drops the calls made while loading, so a test searches only its own.
        g_Recording.calls.clear();
    }
    void TearDown() override {
        Shader_FreeAll();
        GpuBuiltinTest::TearDown();
    }
    // The bytes of a uniform in the good shader's buffers.
    template <typename T>
    std::vector<T> Shadow(int buffer, int offset, int count) {
        std::vector<T> out(static_cast<std::size_t>(count));
        // Reads shader 0 only. The offset is in bytes and the count in elements of T; nothing
        // checks the range, so both must fit the buffer sizes declared in SetUp.
        std::memcpy(out.data(), Shader_Program(g_Shaders[0].get())->constantBuffers[std::size_t(buffer)].shadow.data() + offset,
                    sizeof(T) * out.size());
        return out;
    }

    // The loader receives a view of these bytes, so they are a member and outlive the shaders,
    // which TearDown frees first.
    std::vector<std::uint8_t> file;
};

TEST_F(ShaderBuiltins, SelectionAndQueries) {
    EXPECT_EQ(NumberOf(Call("shaders_are_supported")), 1);
    EXPECT_EQ(NumberOf(Call("shader_current")), -1);
    // The pending selection is what scripts see, before it is applied.
    Shader_SetPending(g_Shaders[0].get());
    EXPECT_EQ(NumberOf(Call("shader_current")), 0);
    // Nothing is applied yet: the query above already answers 0 while the current shader is still
    // null.
    EXPECT_EQ(g_CurrentShader, nullptr);
    Eval(Call("shader_set", {Num(0)}));
    EXPECT_EQ(g_CurrentShader, g_Shaders[0].get());
    EXPECT_EQ(g_BaseTextureStage, -1);  // no base-texture sampler
    Eval(Call("shader_reset", {Num(0)}));
    EXPECT_EQ(g_CurrentShader, nullptr);
    EXPECT_EQ(NumberOf(Call("shader_current")), -1);
    EXPECT_EQ(g_BaseTextureStage, 0);

    // With two shaders loaded, 2 is the first handle past the end.
    EXPECT_EQ(ErrorOf(Call("shader_set", {Num(2)})), "Illegal shader handle");
    EXPECT_EQ(TextOf(Call("shader_get_name", {Num(1)})), "sh_broken");
    EXPECT_EQ(ErrorOf(Call("shader_get_name", {Num(7)})), "Illegal shader index 7");
    EXPECT_EQ(NumberOf(Call("shader_get_uniform", {Num(0), Str("u_Ints")})), 2);
    // An unknown uniform name gives -1, whereas a bad shader handle raises an error.
    EXPECT_EQ(NumberOf(Call("shader_get_uniform", {Num(0), Str("u_None")})), -1);
    EXPECT_EQ(ErrorOf(Call("shader_get_uniform", {Num(-1), Str("u_Four")})), "Illegal shader handle");
    EXPECT_EQ(NumberOf(Call("shader_get_sampler_index", {Num(0), Str("s_Noise")})), 2);
    EXPECT_EQ(NumberOf(Call("shader_is_compiled", {Num(0)})), 1);
    EXPECT_EQ(NumberOf(Call("shader_is_compiled", {Num(1)})), 0);
    EXPECT_EQ(ErrorOf(Call("shader_is_compiled", {Num(3)})), "Illegal shader handle");
}

TEST_F(ShaderBuiltins, ACompileErrorRaisesTheShaderBanner) {
    EXPECT_EQ(ErrorOf(Call("shader_set", {Num(1)})), "bad vertex code");
    EXPECT_NE(LastException().longMessage.find("FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_broken"),
              std::string::npos)
        << LastException().longMessage;
    // The error does not undo the selection, so the reset below is needed to leave no broken
    // shader current.
    EXPECT_EQ(g_CurrentShader, g_Shaders[1].get());  // it stays current
    Eval(Call("shader_reset", {Num(0)}));
}

TEST_F(ShaderBuiltins, UniformSetters) {
    Eval(Call("shader_set", {Num(0)}));
    // At most four values, truncated toward zero by the integer setter.
    Eval(Call("shader_set_uniform_f", {Num(0), Num(1), Num(2), Num(3), Num(4), Num(5), Num(6)}));
    // Six values went in, but u_Four holds four floats, so 5 and 6 are dropped and 16 bytes are
    // sent.
    EXPECT_EQ(Shadow<float>(0, 0, 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_NE(g_Recording.Text().find("SetShaderConstants 0 16\n"), std::string::npos);
    // Truncation gives 2 and -2; rounding down would have made the second value -3.
    Eval(Call("shader_set_uniform_i", {Num(2), Num(2.7), Num(-2.7)}));
    EXPECT_EQ(Shadow<std::int32_t>(1, 0, 2), (std::vector<std::int32_t>{2, -2}));
    Eval(Call("shader_set_uniform_f", {Num(0)}));
    // A call without values still reaches the back end, with a length of zero.
    EXPECT_NE(g_Recording.Text().find("SetShaderConstants 0 0\n"), std::string::npos);

    // Matrix arrays: whole matrices only; fewer than 16 elements is an error.
    std::vector<double> twenty(20);
    for (int i = 0; i < 20; ++i) twenty[std::size_t(i)] = i;
    Eval(Call("shader_set_uniform_matrix_array", {Num(1), Numbers(twenty)}));
    // Twenty elements contain one whole matrix, 16 floats or 64 bytes; the last four are left out.
    EXPECT_NE(g_Recording.Text().find("SetShaderConstants 1 64\n"), std::string::npos);
    // u_Matrices starts at byte 16 and element 15 lies 15 * 4 = 60 bytes further on, so this is
    // the last float written.
    EXPECT_EQ(Shadow<float>(0, 16 + 60, 1)[0], 15.0f);
    EXPECT_EQ(ErrorOf(Call("shader_set_uniform_matrix_array", {Num(1), Numbers(std::vector<double>(15, 1.0))})),
              "Illegal array count");
    EXPECT_EQ(ErrorOf(Call("shader_set_uniform_f_array", {Num(0), Num(3)})), "Illegal argument type");
    EXPECT_EQ(ErrorOf(Call("shader_set_uniform_i_array", {Num(0), Numbers({})})), "Illegal array count");
    Eval(Call("shader_set_uniform_f_array", {Num(0), Numbers({9, 8})}));
    EXPECT_EQ(Shadow<float>(0, 0, 2), (std::vector<float>{9, 8}));
    GR_D3D_SetMatrix(kMatrixWorld, gputest_builtins::IdentityMatrix());
    // With no array given, the back end's world matrix is used. The identity begins 1, 0 where the
    // earlier array left 0, 1, so old data cannot pass.
    Eval(Call("shader_set_uniform_matrix", {Num(1)}));  // the world matrix
    EXPECT_EQ(Shadow<float>(0, 16, 2), (std::vector<float>{1, 0}));
    Eval(Call("shader_reset", {Num(0)}));
}

TEST_F(ShaderBuiltins, TextureStagesAndTexels) {
    // Texture ids that name no texture give a texel size of 1 instead of an error.
    EXPECT_EQ(NumberOf(Call("texture_get_texel_width", {Num(-1)})), 1);
    EXPECT_EQ(NumberOf(Call("texture_get_texel_height", {Num(123456)})), 1);
    g_Recording.calls.clear();
    Eval(Call("texture_set_stage", {Num(2), Num(-1)}));
    EXPECT_NE(g_Recording.Text().find("SetTexture 2"), std::string::npos) << g_Recording.Text();
}

}  // namespace
