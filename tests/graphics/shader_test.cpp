// Game shaders in the graphics core over the recording back end: reflection blobs, the SHDR
// table, uniform lookups and writes, and what Shader_Apply hands the shader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zarnith/databuild/databuild.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/lighting.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/shader_program.h"
#include "zarnith/render_backend/recording/recording.h"

namespace {

using databuild::SShaderStage;

// Both assembly texts are minimal: a position passed through and a constant white. Neither reads a
// constant buffer or a sampler; the uniforms and samplers that the tests look up come from the
// lists filled in by VertexStage and PixelStage.
const char kVertexAsm[] = R"(vs_4_0
.input POSITION0 v0.xyz
.output SV_Position0 o0.xyzw
dcl_input v0.xyz
dcl_output_siv o0.xyzw, position
mov o0.xyz, v0.xyzx
mov o0.w, l(1.0)
ret
)";
const char kPixelAsm[] = R"(ps_4_0
.output SV_Target0 o0.xyzw
dcl_output o0.xyzw
mov o0.xyzw, l(1.0, 1.0, 1.0, 1.0)
ret
)";

// A vertex stage with the built-in uniforms, a float3[4], a matrix and a uniform both stages
// have; a pixel stage with an underscored name and the base texture.
SShaderStage VertexStage() {
    SShaderStage s;
    s.assembly = kVertexAsm;
    s.buffers = {{"Globals", 0, 1024}};
    // After the name come the index into this stage's buffers, the byte offset and the byte size.
    // The four float3 of u_Points take 3 * 16 + 12 = 60 bytes and end at 380, which leaves four
    // bytes of padding before u_Matrix. Keep the order: the tests use positions in this list as
    // uniform handles.
    s.variables = {{"zn_Matrices", 0, 0, 320, 5, 4, 4, 5},
                   {"u_Points", 0, 320, 60, 3, 3, 1, 4},
                   {"u_Matrix", 0, 384, 64, 5, 4, 4, 0},
                   {"u_Tint", 0, 448, 16, 3, 4, 1, 0},
                   {"zn_AmbientColour", 0, 464, 16, 3, 4, 1, 0},
                   {"zn_Lights_Direction", 0, 480, 128, 3, 4, 1, 8},
                   {"zn_Lights_Colour", 0, 608, 128, 3, 4, 1, 8},
                   {"zn_Lights_PosRange", 0, 736, 128, 3, 4, 1, 8},
                   {"zn_LightingEnabled", 0, 864, 4, 2, 1, 1, 0},
                   {"u_Other", 5, 0, 4, 3, 1, 1, 0}};  // names no buffer: dropped
    s.inputs = {{"POSITION", 0}, {"BLENDWEIGHT", 0}, {"MYSTERY", 2}};
    return s;
}

SShaderStage PixelStage() {
    SShaderStage s;
    s.assembly = kPixelAsm;
    s.buffers = {{"Pixel", 1, 32}};
    s.variables = {{"u_Tint", 0, 0, 16, 3, 4, 1, 0}, {"_u_Scale", 0, 16, 4, 3, 1, 1, 0}};
    s.samplers = {{"sampler__zn_BaseTexture", 3}, {"gm_Other", 1}};
    return s;
}

std::vector<std::uint8_t> Blob(const SShaderStage& stage) {
    std::vector<std::uint8_t> blob;
    std::string error;
    EXPECT_TRUE(databuild::ShaderBlob(stage, &blob, &error)) << error;
    return blob;
}

// Reads a blob as the loader would find it: a zero byte kept after its end.
bool Read(std::vector<std::uint8_t> blob, std::string* fault, SShaderReflection* out = nullptr) {
    SShaderReflection scratch;
    // Taken before the extra byte goes in, so the reader's limit is the blob's true size. The blob
    // is passed by value, and the caller's bytes stay as they were.
    const auto room = std::uint32_t(blob.size());
    blob.push_back(0);
    return ShaderReflection_Read(blob.data(), room, out ? out : &scratch, fault);
}

void Put(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST(ShaderReflection, ReadsTheListsAndRefusesWhatDoesNotFit) {
    const std::vector<std::uint8_t> good = Blob(VertexStage());
    SShaderReflection r;
    std::string fault;
    ASSERT_TRUE(Read(good, &fault, &r)) << fault;
    ASSERT_EQ(r.buffers.size(), 1u);
    EXPECT_EQ(r.buffers[0].size, 1024);
    // The entry whose buffer index is 5 is still counted: the reader keeps it, and it is dropped
    // when the program's uniform table is built.
    EXPECT_EQ(r.variables.size(), 10u);
    EXPECT_EQ(r.variables[1].name, "u_Points");
    EXPECT_EQ(r.inputs[2].semantic, "MYSTERY");
    EXPECT_EQ(r.inputs[2].index, 2);
    EXPECT_GT(r.byteCode.size(), 32u);
    EXPECT_EQ(std::memcmp(r.byteCode.data(), "DXBC", 4), 0);

    // Start of the variable list, from the low two bytes of its header field, so it holds for
    // offsets below 64 KiB. Entries are 32 bytes with the variable's offset at byte 8. Writing
    // 1000 at variables + 32 + 8 thus moves the second entry, u_Points, to end at 1060, past the
    // buffer's 1024.
    const std::uint32_t variables = good[0x20] | good[0x21] << 8;
    const struct {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        const char* fault;
    } cases[] = {
        {"cut header", [](auto& b) { b.resize(0x30); }, "header does not fit"},
        {"huge count", [](auto& b) { Put(b, 0x08, 0x7FFFFFF); }, "variable list does not fit"},
        {"negative count", [](auto& b) { Put(b, 0x14, 0xFFFFFFFF); }, "negative input count"},
        {"list offset zero", [](auto& b) { Put(b, 0x1C, 0); }, "constant-buffer list does not fit"},
        {"name outside", [&](auto& b) { Put(b, variables, 0x100000); }, "variable name lies outside"},
        {"code outside", [](auto& b) { Put(b, 0x18, 0x100000); }, "byte code does not fit"},
        {"no code", [](auto& b) { Put(b, 0x18, 0); }, "byte code does not fit"},
        {"past its buffer", [&](auto& b) { Put(b, variables + 32 + 8, 1000); }, "u_Points lies past the end"},
        {"buffer above 64 KiB", [](auto& b) { Put(b, b[0x1C] + 16, 65537); }, "of 65537 bytes"},
    };
    for (const auto& c : cases) {
        // Each case damages a fresh copy of a blob already shown to read, so its one change causes
        // the refusal. The text comparison then makes sure that the intended check fired and not
        // another one.
        std::vector<std::uint8_t> bad = good;
        c.damage(bad);
        EXPECT_FALSE(Read(bad, &fault)) << c.what;
        EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ": " << fault;
    }
}

// Takes shaders through the whole path: a project is built into file bytes, SHDR_Load turns the
// chunk into g_Shaders, and the tests look up, write or apply, then check the shadow buffers and
// recorded calls. The shader table, light table and recording are global, so they are cleared
// around each test. The file bytes are a member and outlive the shaders that TearDown frees.
class Shaders : public ::testing::Test {
protected:
    void SetUp() override {
        g_Recording.Clear();
        g_LightTable = SLightTable();
        Error_SetRaiseHandler(nullptr);
    }
    void TearDown() override { Shader_FreeAll(); }

    // Builds a file of these shaders and runs the chunk reader over its SHDR chunk.
    bool Load(const std::vector<databuild::Shader>& shaders, std::string* error,
              const std::function<void(std::vector<std::uint8_t>&, const databuild::Layout&)>& damage = {}) {
        databuild::Project project;
        project.shaders = shaders;
        std::string why;
        if (!databuild::Build(project, &file, &why, &layout)) {
            ADD_FAILURE() << why;
            return false;
        }
        // Damage is done to the finished file before the closing zero byte is added, so the size a
        // lambda sees is the size the loader will be given.
        if (damage) damage(file, layout);
        const auto size = std::uint32_t(file.size());
        file.push_back(0);
        const SWadView view{file.data(), size};
        return SHDR_Load(view, layout.chunkBody["SHDR"], layout.chunkSize["SHDR"], *error);
    }
    static databuild::Shader Good(const char* name) {
        databuild::Shader s;
        s.name = name;
        s.vertex = VertexStage();
        s.pixel = PixelStage();
        return s;
    }

    std::vector<std::uint8_t> file;
    databuild::Layout layout;
};

TEST_F(Shaders, TheTableFromTheChunk) {
    databuild::Shader empty;
    empty.empty = true;
    databuild::Shader vertexFailed = Good("sh_broken_vs");
    vertexFailed.vertex = SShaderStage();
    vertexFailed.vertex.errorText = "line 3: syntax error";
    vertexFailed.pixel.present = false;
    databuild::Shader neither = Good("sh_neither");
    neither.vertex.present = neither.pixel.present = false;
    neither.version = 2;
    databuild::Shader versioned = Good("sh_v1");
    versioned.version = 1;
    versioned.type = 3;
    versioned.attributes = {"in_Position", "in_Colour"};
    std::string error;
    ::testing::internal::CaptureStdout();
    // A shader that can't be compiled does not fail the load; it keeps its index and carries an
    // error text. Five slots go in, and the indices are sh_plain 0, sh_broken_vs 1, sh_neither 2
    // and sh_v1 3.
    ASSERT_TRUE(Load({Good("sh_plain"), empty, vertexFailed, neither, versioned}, &error)) << error;
    const std::string console = ::testing::internal::GetCapturedStdout();

    // The empty slot takes no index.
    ASSERT_EQ(g_Shaders.size(), 4u);
    EXPECT_EQ(Shader_FindByName("sh_v1"), 3);
    EXPECT_EQ(Shader_FindByName("sh_V1"), -1);
    EXPECT_STREQ(Shader_GetName(2), "sh_neither");
    EXPECT_STREQ(Shader_GetName(4), "<undefined>");
    const SShader& plain = *g_Shaders[0];
    EXPECT_FALSE(plain.hasError);
    EXPECT_EQ(plain.backendShader, 0);
    EXPECT_EQ(plain.baseTextureStage, 3);
    EXPECT_EQ(plain.uMatrices, 0);
    EXPECT_EQ(plain.uAmbientColour, 4);
    EXPECT_EQ(plain.uLightingEnabled, 8);
    const SShader& broken = *g_Shaders[1];
    EXPECT_EQ(broken.errorText, "line 3: syntax error");
    EXPECT_EQ(broken.errorStage, 0);
    EXPECT_EQ(broken.backendShader, -1);
    EXPECT_EQ(g_Shaders[2]->errorText, "Invalid shader");
    EXPECT_NE(console.find("Invalid shader (is it marked as incompatible type for this target?) \"sh_neither\":"),
              std::string::npos);
    EXPECT_EQ(g_Shaders[3]->type, 3);
    EXPECT_EQ(g_Shaders[3]->attributeNames.size(), 2u);
    EXPECT_STREQ(g_Shaders[3]->attributeNames[1], "in_Colour");

    // The compiled tables: the uniform named in no buffer is dropped, pixel entries follow.
    const SShaderProgram* p = Shader_Program(&plain);
    ASSERT_NE(p, nullptr);
    // Ten vertex entries less u_Other, plus two from the pixel stage. u_Tint is there twice, at 3
    // and at 9. The pixel stage's buffer 0 becomes buffer 1 of the program, after the vertex
    // stage's only buffer.
    EXPECT_EQ(p->uniforms.size(), 11u);
    EXPECT_EQ(p->uniforms[9].name, "u_Tint");
    EXPECT_EQ(p->uniforms[9].buffer, 1);
    ASSERT_EQ(p->inputs.size(), 3u);
    EXPECT_EQ(p->inputs[1].usage, 5);  // BLENDWEIGHT
    EXPECT_EQ(p->inputs[2].usage, 4);  // outside the table: a texture coordinate
    EXPECT_EQ(p->inputs[2].semanticIndex, 2);
}

TEST_F(Shaders, DamagedEntriesAndBlobs) {
    std::string error;
    // An entry outside the file fails the load and names the shader.
    EXPECT_FALSE(Load({Good("a"), Good("b")}, &error, [](auto& f, const auto& l) {
        // The chunk body starts with a four-byte count, followed by one four-byte file offset per
        // shader. list + 4 is the second offset, hence shader 1 in the error.
        const std::uint32_t list = l.chunkBody.at("SHDR") + 4;
        const std::uint32_t outside = std::uint32_t(f.size()) + 100;
        std::memcpy(f.data() + list + 4, &outside, 4);
    }));
    EXPECT_EQ(error.rfind("shader 1: ", 0), 0u) << error;
    // A forged attribute count does too.
    EXPECT_FALSE(Load({Good("a")}, &error, [](auto& f, const auto& l) {
        // Multiplied by four, this count wraps to zero in 32-bit arithmetic, so a size check built
        // on such a product would let it through.
        const std::uint32_t count = 0x40000000;
        std::memcpy(f.data() + l.shaderEntry[0] + 40, &count, 4);
    }));
    EXPECT_NE(error.find("shader 0: attribute count"), std::string::npos) << error;
    // A damaged blob leaves only that shader uncompiled, with a line naming the fault.
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(Load({Good("a"), Good("b")}, &error, [](auto& f, const auto& l) {
        // Byte 4 of the blob is its constant-buffer count. The vertex stage is left intact and
        // still reads, so the error belongs to stage 1.
        const std::uint32_t huge = 0x7FFFFFF;
        std::memcpy(f.data() + l.shaderPixelBlob[1] + 4, &huge, 4);
    })) << error;
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(g_Shaders[0]->hasError);
    EXPECT_EQ(g_Shaders[1]->errorText, "Pixel shader not compatible with this device");
    EXPECT_EQ(g_Shaders[1]->errorStage, 1);
    EXPECT_NE(console.find("Shader \"b\": pixel stage: constant-buffer list does not fit the blob"), std::string::npos)
        << console;
    // A blob starting past the file's end is refused the same way.
    ASSERT_TRUE(Load({Good("a")}, &error, [](auto& f, const auto& l) {
        // Byte 32 of the entry holds the vertex blob's offset. This load replaces the table of the
        // one before, so g_Shaders[0] below is the new shader.
        const std::uint32_t outside = std::uint32_t(f.size()) + 4;
        std::memcpy(f.data() + l.shaderEntry[0] + 32, &outside, 4);
    }));
    EXPECT_EQ(g_Shaders[0]->errorText, "Vertex shader not compatible with this device");
}

TEST_F(Shaders, LookupsAndWrites) {
    std::string error;
    databuild::Shader transposing = Good("t");
    transposing.type = 1;
    databuild::Shader plainType = Good("p");
    plainType.type = 2;
    ASSERT_TRUE(Load({transposing, plainType}, &error)) << error;
    SShader* t = g_Shaders[0].get();
    // The lookup also accepts a name that the shader holds with an underscore in front, so u_Scale
    // finds _u_Scale. It does not work the other way round: _u_Tint fails although u_Tint exists.
    EXPECT_EQ(GR_D3D_GetShaderUniform(t, "u_Scale"), 10);
    EXPECT_EQ(GR_D3D_GetShaderUniform(t, "_u_Scale"), 10);
    EXPECT_EQ(GR_D3D_GetShaderUniform(t, "_u_Tint"), -1);  // no underscore form in the shader
    EXPECT_EQ(GR_D3D_GetShaderUniform(t, "u_Tint"), 3);    // the vertex entry comes first
    EXPECT_EQ(GR_D3D_GetShaderUniform(t, nullptr), -1);
    // Samplers may be named with or without the prefix sampler__, but gm_ is part of the name. The
    // result is the texture stage: this sampler is first in its list and still gives 3.
    EXPECT_EQ(GR_D3D_GetShaderSamplerIndex(t, "zn_BaseTexture"), 3);
    EXPECT_EQ(GR_D3D_GetShaderSamplerIndex(t, "sampler__zn_BaseTexture"), 3);
    EXPECT_EQ(GR_D3D_GetShaderSamplerIndex(t, "gm_Other"), 1);
    EXPECT_EQ(GR_D3D_GetShaderSamplerIndex(t, "Other"), -1);

    // Set directly, without Shader_Apply, because the setters write to the current shader's shadow
    // copy. t stays valid until the table is reloaded or freed.
    g_PendingShader = g_CurrentShader = t;
    SShaderProgram& p = *Shader_Program(t);
    auto vertexFloats = [&](int offset, int count) {
        std::vector<float> out(static_cast<std::size_t>(count));
        std::memcpy(out.data(), p.constantBuffers[0].shadow.data() + offset, std::size_t(count) * 4);
        return out;
    };
    // The float3[4] uniform (60 bytes): 12 floats land one register apart; 16 and 2 are refused.
    std::vector<float> twelve(16);
    for (int i = 0; i < 16; ++i) twelve[std::size_t(i)] = float(i + 1);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(GR_D3D_SetShaderUniformFloatArray(1, 12, twelve.data()));
    // Fifteen floats are the uniform's 60 bytes. Each float3 starts a new 16-byte register, so
    // indices 3, 7 and 11 are the gaps, and the last row has none.
    EXPECT_EQ(vertexFloats(320, 15), (std::vector<float>{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12}));
    EXPECT_FALSE(GR_D3D_SetShaderUniformFloatArray(1, 16, twelve.data()));
    EXPECT_FALSE(GR_D3D_SetShaderUniformFloatArray(1, 2, twelve.data()));
    // A partial row after the whole ones is cut to the uniform: 13 floats write 4 rows and no more.
    const float stamp = 99.0f;
    // Four whole rows use up the uniform, so a thirteenth float would fall at 320 + 4 * 16 = 384,
    // on u_Matrix. The stamp at 380 sits right after the uniform's end and shows whether the last
    // row is written too wide.
    std::memcpy(p.constantBuffers[0].shadow.data() + 380, &stamp, 4);
    EXPECT_TRUE(GR_D3D_SetShaderUniformFloatArray(1, 13, twelve.data()));
    EXPECT_EQ(vertexFloats(380, 1)[0], 99.0f);
    const std::string console = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("Trying to set too much data for shader uniform u_Points...\n"), std::string::npos);
    EXPECT_NE(console.find("Trying to set too little data for shader uniform u_Points...\n"), std::string::npos);

    // A type-1 shader's 4x4 matrices go in transposed, never past the uniform.
    float two[32];
    for (int i = 0; i < 32; ++i) two[i] = float(i);
    // Two matrices are 128 bytes for a uniform of 64. The first is written and the call still
    // succeeds, while the second would have covered u_Tint at 448. Transposing puts two[4] at
    // index 1 and two[1] at index 4.
    EXPECT_TRUE(GR_D3D_SetShaderUniformMatrix(2, 2, two));
    const std::vector<float> turned = vertexFloats(384, 16);
    EXPECT_EQ(turned[1], 4.0f);
    EXPECT_EQ(turned[4], 1.0f);
    EXPECT_EQ(vertexFloats(448, 1)[0], 0.0f);  // u_Tint after it is untouched
    g_PendingShader = g_CurrentShader = g_Shaders[1].get();
    EXPECT_TRUE(GR_D3D_SetShaderUniformMatrix(2, 1, two));
    float asGiven[16];
    std::memcpy(asGiven, Shader_Program(g_CurrentShader)->constantBuffers[0].shadow.data() + 384, 64);
    EXPECT_EQ(asGiven[1], 1.0f);

    // The shared name's handle writes the vertex stage's buffer only; integers truncate.
    const double tint[4] = {0.25, 0.5, 0.75, 1.0};
    // Handle 3 is the vertex entry. The pixel stage's own u_Tint is handle 9, in
    // constantBuffers[1], and stays zero.
    EXPECT_TRUE(GR_D3D_SetShaderUniformFloat(3, 4, tint));
    SShaderProgram& q = *Shader_Program(g_CurrentShader);
    float seen[4];
    std::memcpy(seen, q.constantBuffers[0].shadow.data() + 448, 16);
    EXPECT_EQ(seen[2], 0.75f);
    std::memcpy(seen, q.constantBuffers[1].shadow.data(), 16);
    EXPECT_EQ(seen[2], 0.0f);
    const double reals[4] = {2.7, -2.7, 0, 0};
    // The values are stored as 32-bit integers, not turned back into floats, so the shadow has to
    // be read as integers. The cut is toward zero: -2.7 gives -2, not -3.
    EXPECT_TRUE(GR_D3D_SetShaderUniformInt(3, 2, reals));
    std::int32_t ints[2];
    std::memcpy(ints, q.constantBuffers[0].shadow.data() + 448, 8);
    EXPECT_EQ(ints[0], 2);
    EXPECT_EQ(ints[1], -2);
    // Nothing is written without a current shader, for -1, or past the table.
    EXPECT_FALSE(GR_D3D_SetShaderUniformFloat(-1, 1, tint));
    EXPECT_FALSE(GR_D3D_SetShaderUniformFloat(11, 1, tint));
    // g_PendingShader is still set here, so a pending shader alone does not make a write succeed.
    g_CurrentShader = nullptr;
    EXPECT_FALSE(GR_D3D_SetShaderUniformFloat(3, 1, tint));
}

TEST_F(Shaders, ApplyHandsOverMatricesAmbientAndLightsInOrder) {
    std::string error;
    databuild::Shader lit = Good("lit");
    lit.type = 2;  // matrices as given
    ASSERT_TRUE(Load({lit}, &error)) << error;
    // Colours keep red in the low byte: 0x0000FF is pure red, and in the ambient 0x80402010 red is
    // 0x10 = 16 and alpha is 0x80 = 128.
    Light_DefineDirection(1, 0, 0, 1, 0x0000FF);
    Light_Enable(1, true);
    Light_DefinePoint(2, 1, 2, 3, 50, 0x00FF00);  // disabled: its colour goes as zero
    Light_SetAmbient(0x80402010);
    Light_SetLighting(true);
    g_Recording.calls.clear();
    Shader_SetPending(g_Shaders[0].get());
    EXPECT_TRUE(g_ShaderDirty);
    Shader_Apply();
    std::string uploads;
    for (const std::string& call : g_Recording.calls)
        if (call.rfind("SetShaderConstants", 0) == 0) uploads += call + "\n";
    // Each line gives a uniform's position in the table and its byte size: five matrices of 64
    // bytes make 320, and each light array is 8 * 16 = 128. The u_ uniforms, not written in this
    // test, are absent.
    EXPECT_EQ(uploads,
              "SetShaderConstants 0 320\nSetShaderConstants 4 16\nSetShaderConstants 5 128\n"
              "SetShaderConstants 6 128\nSetShaderConstants 7 128\nSetShaderConstants 8 4\n");
    EXPECT_EQ(g_Recording.calls.front(), "FlushVerts");
    EXPECT_EQ(g_BaseTextureStage, 3);
    const SShaderProgram& p = *Shader_Program(g_CurrentShader);
    float ambient[4], colours[12];
    std::memcpy(ambient, p.constantBuffers[0].shadow.data() + 464, 16);
    EXPECT_FLOAT_EQ(ambient[0], 16.0f / 255);
    EXPECT_FLOAT_EQ(ambient[3], 128.0f / 255);
    std::memcpy(colours, p.constantBuffers[0].shadow.data() + 608, 48);
    // Each light has four floats, so light 1 starts at index 4 and light 2 at 8. Index 9 is the
    // second light's green, which would be 1.0 if that light were enabled.
    EXPECT_FLOAT_EQ(colours[4], 1.0f);  // light 1 red
    EXPECT_FLOAT_EQ(colours[9], 0.0f);  // light 2 green, disabled
    std::int32_t enabled;
    std::memcpy(&enabled, p.constantBuffers[0].shadow.data() + 864, 4);
    EXPECT_EQ(enabled, 1);

    // Matrices follow every change while the shader is current; lights wait for the next apply.
    g_Recording.calls.clear();
    SMatrix44 view{};
    view.m[0] = view.m[5] = view.m[10] = view.m[15] = 1;
    view.m[12] = -100;
    // Setting one matrix uploads the whole 320-byte block at once, right after the back end's own
    // SetMatrix. The ambient change that follows reaches the shader at the next Shader_Apply.
    GR_D3D_SetMatrix(kMatrixView, view);
    Light_SetAmbient(0);
    EXPECT_EQ(g_Recording.Text().find("SetShaderConstants 4"), std::string::npos);
    EXPECT_NE(g_Recording.Text().find("SetMatrix 0\nSetShaderConstants 0 320\n"), std::string::npos) << g_Recording.Text();
    float block[80];
    std::memcpy(block, p.constantBuffers[0].shadow.data(), sizeof block);
    EXPECT_EQ(block[12], -100.0f);  // the view's translation, in the first matrix as given

    // Selecting the built-in shaders takes stage 0 again.
    Shader_SetPending(nullptr);
    Shader_Apply();
    EXPECT_EQ(g_BaseTextureStage, 0);
}

}  // namespace
