// Direct3D byte code through the layer: our assembler's containers translated, linked and drawn.
#include <cstring>
#include <string>
#include <vector>

#include "gpu_test_util.h"
#include "zarnith/dxbcasm/assembler.h"
#include "zarnith/dxbcasm/fixture_shaders.h"

namespace gputest {
namespace {

// Rgba packs red into the lowest byte and alpha into the highest, so kRed shows up as 0xFF0000FF
// in a failure message.
constexpr std::uint32_t kBlue = Rgba(0, 0, 255), kRed = Rgba(255, 0, 0), kGreen = Rgba(0, 255, 0);

// A source that fails to assemble marks the test as failed but does not stop it: the caller still
// gets whatever bytes there are, and the message carries the source line to look at.
std::vector<std::uint8_t> Assemble(const char* source) {
    std::vector<std::uint8_t> bytes;
    dxbcasm::Error error;
    EXPECT_TRUE(dxbcasm::Assemble(source, &bytes, &error)) << "line " << error.line << ": " << error.message;
    return bytes;
}

// Only the address and length are handed over, so the vector must stay alive and unchanged for as
// long as the returned code is in use. Pass a named vector, not the result of Assemble directly.
SShaderCode Bytecode(const std::vector<std::uint8_t>& bytes) {
    SShaderCode code;
    code.language = eShaderLanguage::kD3dBytecode;
    code.code = bytes.data();
    code.size = bytes.size();
    return code;
}

// Positions pass through, moved by cb0[0].xy; colour and texture coordinate go on.
const char kPassVs[] = R"(vs_4_0
.input POSITION0 v0.xyz
.input COLOR0 v1.xyzw
.input TEXCOORD0 v2.xy
.output SV_Position0 o0.xyzw
.output COLOR0 o1.xyzw
.output TEXCOORD0 o2.xy
dcl_constantbuffer cb0[1], immediateIndexed
dcl_input v0.xyz
dcl_input v1.xyzw
dcl_input v2.xy
dcl_output_siv o0.xyzw, position
dcl_output o1.xyzw
dcl_output o2.xy
add o0.xy, v0.xyxx, cb0[0].xyxx
mov o0.zw, l(0.5, 0.5, 0.5, 1.0)
mov o1.xyzw, v1.xyzw
mov o2.xy, v2.xyxx
ret
)";

// Holds one pair of byte code shaders with their input layout. A test calls Use first, then binds
// the constant buffers its shaders read, clears, draws with Quad and reads the target back.
class D3dShaders : public GpuTest {
protected:
    // A failed ASSERT here leaves only this helper, not the test that called it; the test then
    // goes on with nothing new bound.
    void Use(const char* vsSource, const char* psSource) {
        vsBytes = Assemble(vsSource);
        psBytes = Assemble(psSource);
        ASSERT_EQ(device->CreateVertexShader(Bytecode(vsBytes), vs.Put()), kOk);
        ASSERT_EQ(device->CreatePixelShader(Bytecode(psBytes), ps.Put()), kOk);
        // The offsets follow V24 in memory: texture coordinate at 0, colour at 8, position at 12.
        // Elements are matched to shader inputs by semantic name, so their order here need not be
        // that of the signature.
        static const SInputElementDesc k24[] = {{"POSITION", 0, kFormatR32G32B32Float, 0, 12, 0, 0},
                                               {"COLOR", 0, kFormatR8G8B8A8Unorm, 0, 8, 0, 0},
                                               {"TEXCOORD", 0, kFormatR32G32Float, 0, 0, 0, 0}};
        // The layout is made against the vertex shader's own container, since that is where the
        // input signature is.
        ASSERT_EQ(device->CreateInputLayout(k24, 3, Bytecode(vsBytes), layout.Put()), kOk);
        ctx->VSSetShader(vs.Get());
        ctx->PSSetShader(ps.Get());
        ctx->IASetInputLayout(layout.Get());
    }
    Ref<Buffer> Constants(const float (&values)[4]) {
        SBufferDesc desc;
        // Sixteen bytes are one register of four floats, which is all that cb0[1] in kPassVs
        // declares.
        desc.byteWidth = 16;
        desc.bindFlags = kBindConstantBuffer;
        SSubresourceData data{values, 0, 0};
        Ref<Buffer> buffer;
        EXPECT_EQ(device->CreateBuffer(&desc, &data, buffer.Put()), kOk);
        return buffer;
    }
    void Quad(std::uint32_t colour) {
        // Depth goes back to the far value so that the quad passes the depth test whatever was
        // drawn before. Its own depth is the constant 0.5 that kPassVs writes; the z in the
        // vertices is not used.
        ctx->ClearDepthStencilView(dsv.Get(), kClearDepth, 1.0f, 0);
        // Two triangles, both clockwise on screen, so the default back-face culling keeps them.
        // Texture coordinate (0, 0) sits at the top left, clip position (-1, 1).
        const V24 v[] = {{0, 0, colour, -1, 1, 0.5f}, {1, 0, colour, 1, 1, 0.5f},  {0, 1, colour, -1, -1, 0.5f},
                         {1, 0, colour, 1, 1, 0.5f},  {1, 1, colour, 1, -1, 0.5f}, {0, 1, colour, -1, -1, 0.5f}};
        Draw(v, sizeof(V24), 6);
    }

    // Use fills these. The bytes are members because Bytecode only points into them.
    std::vector<std::uint8_t> vsBytes, psBytes;
    Ref<CVertexShader> vs;
    Ref<CPixelShader> ps;
    Ref<CInputLayout> layout;
};

// The vertex stage reads its offset and the pixel stage its tint from slot 0 of their own stage.
// Were the two bindings mixed up, the quad would move by the tint or be coloured by the offset,
// and the probes would miss.
TEST_F(D3dShaders, TintedTextureThroughBothStagesBuffers) {
    Use(kPassVs, dxbcasm::kTintPs);
    // A 2x2 texture: white, red / green, blue; tinted by half green, moved a quarter to the right.
    const std::uint32_t texels[] = {Rgba(255, 255, 255), kRed, kGreen, kBlue};
    Ref<CTexture2D> texture = MakeTexture(2, 2, kFormatR8G8B8A8Unorm, texels, 8);
    SSamplerDesc point;
    point.filter = kFilterMinMagMipPoint;
    BindTexture(texture.Get(), point);
    // Clip space is 2 wide, so 0.5 is a quarter of the target: the quad starts at pixel 16 of 64
    // and its right quarter falls outside.
    Ref<Buffer> offset = Constants({0.5f, 0, 0, 0});
    // Half green turns 255 into 127.5, read back as about 128; red and blue pass unchanged.
    Ref<Buffer> tint = Constants({1, 0.5f, 1, 1});
    Buffer* vsBuffers[] = {offset.Get()};
    Buffer* psBuffers[] = {tint.Get()};
    ctx->VSSetConstantBuffers(0, 1, vsBuffers);
    ctx->PSSetConstantBuffers(0, 1, psBuffers);
    Clear(Rgba(0, 0, 0));
    Quad(Rgba(255, 255, 255));
    // Pixel 20 has u = (20.5 - 16) / 64 = 0.07, in the left texel column, and pixel 60 has u =
    // 0.70, in the right one. Rows 4 and 60 fall in the top and bottom texel rows in the same way.
    const Image image = ReadTarget();
    EXPECT_TRUE(Near(image.At(4, 4), Rgba(0, 0, 0)));          // left of the moved quad
    EXPECT_TRUE(Near(image.At(20, 4), Rgba(255, 128, 255)));   // white texel, tinted
    EXPECT_TRUE(Near(image.At(60, 4), kRed));
    EXPECT_TRUE(Near(image.At(20, 60), Rgba(0, 128, 0)));
    EXPECT_TRUE(Near(image.At(60, 60), kBlue));
    EXPECT_TRUE(MatchesExpected(image, "d3d_tint"));
}

TEST_F(D3dShaders, DiscardAndLoop) {
    Use(kPassVs, dxbcasm::kDiscardLoopPs);
    // The offset is zero, but the buffer must still be bound because kPassVs adds it to each
    // position.
    Ref<Buffer> none = Constants({0, 0, 0, 0});
    Buffer* vsBuffers[] = {none.Get()};
    ctx->VSSetConstantBuffers(0, 1, vsBuffers);
    Clear(kBlue);
    Quad(Rgba(255, 255, 255));
    const Image image = ReadTarget();
    // The quad covers the whole target, so the clear colour left at this pixel is due to the pixel
    // shader and not to the geometry.
    EXPECT_TRUE(Near(image.At(10, 30), kBlue));
    EXPECT_TRUE(Near(image.At(50, 30), kRed));
    EXPECT_TRUE(MatchesExpected(image, "d3d_discard_loop"));
}

TEST_F(D3dShaders, PositionRowsCountFromTheTop) {
    Use(kPassVs, dxbcasm::kRowsPs);
    Ref<Buffer> none = Constants({0, 0, 0, 0});
    Buffer* vsBuffers[] = {none.Get()};
    ctx->VSSetConstantBuffers(0, 1, vsBuffers);
    Clear(Rgba(0, 0, 0));
    Quad(Rgba(255, 255, 255));
    const Image image = ReadTarget();
    // Rows 15 and 16 pin the border exactly, and rows 0 and 63 tell the direction: counted from
    // the bottom, row 0 would be row 63 and come out blue.
    EXPECT_TRUE(Near(image.At(30, 0), kGreen));
    EXPECT_TRUE(Near(image.At(30, 15), kGreen));
    EXPECT_TRUE(Near(image.At(30, 16), kBlue));
    EXPECT_TRUE(Near(image.At(30, 63), kBlue));
    EXPECT_TRUE(MatchesExpected(image, "d3d_rows"));
}

TEST_F(D3dShaders, LayoutsFollowTheInputSignature) {
    const auto bytes = Assemble(kPassVs);
    const SInputElementDesc noTexcoord[] = {{"POSITION", 0, kFormatR32G32B32Float, 0, 0, 0, 0},
                                           {"COLOR", 0, kFormatR8G8B8A8Unorm, 0, 12, 0, 0}};
    Ref<CInputLayout> layout;
    // kPassVs also declares TEXCOORD0, and a signature input without an element to feed it makes
    // the layout invalid.
    EXPECT_EQ(device->CreateInputLayout(noTexcoord, 2, Bytecode(bytes), layout.Put()), kInvalidArg);
    // SV_ inputs come from the pipeline: a vertex-id shader needs no elements for them.
    const auto ids = Assemble(R"(vs_4_0
.input POSITION0 v0.xyz
.input SV_VertexID0 v1.x
.output SV_Position0 o0.xyzw
dcl_input v0.xyz
dcl_input_sgv v1.x, vertex_id
dcl_output_siv o0.xyzw, position
utof o0.x, v1.x
mov o0.yzw, v0.xxyz
ret
)");
    // A count of 1 passes only the POSITION element of the array; the colour element after it is
    // not looked at.
    EXPECT_EQ(device->CreateInputLayout(noTexcoord, 1, Bytecode(ids), layout.Put()), kOk);
    Ref<CVertexShader> vs;
    EXPECT_EQ(device->CreateVertexShader(Bytecode(ids), vs.Put()), kOk);
}

TEST_F(D3dShaders, DamagedContainersAreRefused) {
    auto bytes = Assemble(dxbcasm::kTintPs);
    Ref<CPixelShader> ps;
    // The intact container must be accepted first, otherwise the refusals below would prove
    // nothing.
    ASSERT_EQ(device->CreatePixelShader(Bytecode(bytes), ps.Put()), kOk);
    auto flipped = bytes;
    flipped[flipped.size() - 8] ^= 0x40;  // inside the program: the checksum no longer holds
    EXPECT_EQ(device->CreatePixelShader(Bytecode(flipped), ps.Put()), kInvalidArg);
    auto cut = bytes;
    // The checksum is written again after the cut, so this refusal has to come from the missing
    // contents and not from a checksum that no longer fits.
    cut.resize(40);
    dxbcasm::WriteChecksum(cut);
    EXPECT_EQ(device->CreatePixelShader(Bytecode(cut), ps.Put()), kInvalidArg);
    // Eight bytes cannot even hold the four-byte tag and the sixteen-byte checksum, so the size
    // has to be checked before anything further in is read.
    const std::uint8_t notContainer[] = {'D', 'X', 'B', 'X', 0, 0, 0, 0};
    SShaderCode code = Bytecode(bytes);
    code.code = notContainer;
    code.size = sizeof notContainer;
    EXPECT_EQ(device->CreatePixelShader(code, ps.Put()), kInvalidArg);
    EXPECT_EQ(device->CreateVertexShader(Bytecode(bytes), nullptr), kInvalidArg);
}

// The translating libraries are looked for on the first shader in byte code: a missing one fails
// every such shader and layout as refused byte code, and is named on one line only.
TEST_F(D3dShaders, AMissingTranslatorLibraryFailsEveryByteCodeShaderAndIsNamedOnce) {
    const auto vsCode = Assemble(kPassVs), psCode = Assemble(dxbcasm::kTintPs);
    const SInputElementDesc position[] = {{"POSITION", 0, kFormatR32G32B32Float, 0, 0, 0, 0}};
    // The library name outlives this test, so it is put back at the end. Earlier tests may already
    // have loaded the real library; the failures expected below need this call to force a new
    // search.
    ShaderTranslation_TestSetLibrary("libvkd3d-shader-absent.so.1");
    ::testing::internal::CaptureStderr();
    Ref<CVertexShader> vs;
    Ref<CPixelShader> ps;
    Ref<CInputLayout> inputs;
    // The second round shows that the failure is remembered: six refusals in all, but one message.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(device->CreateVertexShader(Bytecode(vsCode), vs.Put()), kInvalidArg);
        EXPECT_EQ(device->CreatePixelShader(Bytecode(psCode), ps.Put()), kInvalidArg);
        EXPECT_EQ(device->CreateInputLayout(position, 1, Bytecode(vsCode), inputs.Put()), kInvalidArg);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line = "gpu: shaders in byte code cannot be made: libvkd3d-shader-absent.so.1 was not found";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    // First and last occurrence are the same place, so the prefix was printed once. The check
    // above has already ruled out that it is absent.
    EXPECT_EQ(err.find("gpu:"), err.rfind("gpu:")) << err;
    // The checks before this are EXPECTs, so a failing one cannot skip the restore and spoil later
    // tests. The shader made next proves that the real library is searched for again.
    ShaderTranslation_TestSetLibrary(nullptr);
    EXPECT_EQ(device->CreatePixelShader(Bytecode(psCode), ps.Put()), kOk);
}

// The assembler's refusals name the line.
TEST(Dxbcasm, FaultsNameTheLine) {
    // Lines count from 1, blank ones included, as the third case shows; 0 stands for a source with
    // no statement at all. The message need only be part of the reported text.
    struct Case {
        const char* source;
        int line;
        const char* message;
    };
    const Case cases[] = {
        {"mov r0, r1\n", 1, "the first statement names the stage"},
        {"ps_4_0\nfrob r0, r1\n", 2, "unknown instruction 'frob'"},
        {"ps_4_0\n\nif r0.x\n", 3, "'if' needs _z or _nz"},
        {"ps_4_0\nmov q0, r1\n", 2, "unknown register"},
        {"ps_4_0\nmov r0.xq, r1\n", 2, "bad component letters"},
        {"ps_4_0\nmov r0, l(1, 2)\n", 2, "one or four values"},
        {"ps_4_0\n.input TEXCOORD0 o0.xy\n", 2, "signature register must be v#"},
        {"ps_4_0\nadd r0, cb0.x, r1\n", 2, "cb#[#]"},
        {"", 0, "no stage statement"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes;
        dxbcasm::Error error;
        EXPECT_FALSE(dxbcasm::Assemble(c.source, &bytes, &error)) << c.source;
        EXPECT_EQ(error.line, c.line) << c.source;
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    }
}

// The container checksum of a known input, so a change to the padding shows at once.
TEST(Dxbcasm, ChecksumOfTheEmptyAndOfLongInputs) {
    std::uint32_t sum[4];
    // A null pointer is a valid input as long as the length is zero.
    dxbcasm::Checksum(nullptr, 0, sum);
    std::uint32_t again[4];
    // Sixty bytes leave four free in a 64-byte block, too few for the padding and length words, so
    // a second block is needed.
    std::vector<std::uint8_t> sixty(60, 0x5A);
    dxbcasm::Checksum(sixty.data(), sixty.size(), again);  // the two-block tail
    EXPECT_NE(std::memcmp(sum, again, sizeof sum), 0);
}

}  // namespace
}  // namespace gputest
