// GLSL of the built-in pairs. Buffers keep the byte layouts above: where std140 would move a
// field (the pixel material's float3 after an int), the block is declared as 16-byte registers.
#include "zarnith/platform/gpu/builtin_shaders.h"

#include <cstring>

namespace platform::gpu {
namespace {

#define ZN_VS_HEADER                                                                          \
    "#version 330 core\n"                                                                     \
    "layout(std140) uniform ModelViewProjectionConstantBuffer {\n"                            \
    "    mat4 worldmat; mat4 worldviewmat; mat4 worldviewprojmat;\n"                          \
    "};\n"                                                                                    \
    "layout(std140) uniform MaterialConstantBuffer {\n"                                       \
    "    int lightingenable; int fogenable; float fogstart; float rcpfogrange;\n"             \
    "};\n"                                                                                    \
    "float FogFactor(vec4 p) {\n"                                                             \
    "    return fogenable != 0 ? ((worldviewmat * p).z - fogstart) * rcpfogrange : 0.0;\n"    \
    "}\n"

// Stored row-major for row vectors, read column-major by GLSL: M * p here is (p, 1) x M there.
const char kColourVs[] = ZN_VS_HEADER
    "in vec3 in_Position;\n"
    "in vec4 in_Colour;\n"
    "out vec4 v_Colour;\n"
    "out float v_Fog;\n"
    "void main() {\n"
    "    vec4 p = vec4(in_Position, 1.0);\n"
    "    gl_Position = worldviewprojmat * p;\n"
    "    v_Colour = in_Colour;\n"
    "    v_Fog = FogFactor(p);\n"
    "}\n";

// The normal pair draws as the textured one: its normal is declared only for the vertex layout.
#define ZN_TEXTURED_VS_BODY                     \
    "in vec4 in_Colour;\n"                      \
    "in vec2 in_TexCoord;\n"                    \
    "out vec4 v_Colour;\n"                      \
    "out vec2 v_TexCoord;\n"                    \
    "out float v_Fog;\n"                        \
    "void main() {\n"                           \
    "    vec4 p = vec4(in_Position, 1.0);\n"    \
    "    gl_Position = worldviewprojmat * p;\n" \
    "    v_Colour = in_Colour;\n"               \
    "    v_TexCoord = in_TexCoord;\n"           \
    "    v_Fog = FogFactor(p);\n"               \
    "}\n"

const char kTexturedVs[] = ZN_VS_HEADER "in vec3 in_Position;\n" ZN_TEXTURED_VS_BODY;

const char kNormalVs[] = ZN_VS_HEADER "in vec3 in_Position;\n" "in vec3 in_Normal;\n" ZN_TEXTURED_VS_BODY;

const char kLitVs[] = ZN_VS_HEADER
    "struct Light { vec3 posdir; float range; vec4 diffusecol; };\n"
    "layout(std140) uniform LightingConstantBuffer {\n"
    "    vec4 ambientcol; Light m_dirlights[8]; Light m_pointlights[8];\n"
    "};\n"
    "in vec3 in_Position;\n"
    "in vec3 in_Normal;\n"
    "in vec4 in_Colour;\n"
    "in vec2 in_TexCoord;\n"
    "out vec4 v_Colour;\n"
    "out vec2 v_TexCoord;\n"
    "out float v_Fog;\n"
    "void main() {\n"
    "    vec4 p = vec4(in_Position, 1.0);\n"
    "    gl_Position = worldviewprojmat * p;\n"
    "    vec4 c = in_Colour;\n"
    "    if (lightingenable != 0) {\n"
    "        vec3 n = normalize(mat3(worldmat) * in_Normal);\n"
    "        vec3 w = (worldmat * p).xyz;\n"
    "        vec3 sum = vec3(0.0);\n"
    "        for (int i = 0; i < 8; ++i)\n"
    "            sum += max(dot(-n, m_dirlights[i].posdir), 0.0) * m_dirlights[i].diffusecol.rgb;\n"
    "        for (int i = 0; i < 8; ++i) {\n"
    "            vec3 d = w - m_pointlights[i].posdir;\n"
    "            float dist = length(d);\n"
    "            float inside = dist < m_pointlights[i].range ? 1.0 : 0.0;\n"
    "            vec3 towards = dist > 0.0 ? d / dist : vec3(0.0);\n"
    "            sum += inside * max(dot(-n, towards), 0.0) * m_pointlights[i].diffusecol.rgb;\n"
    "        }\n"
    "        c.rgb = min(sum * c.rgb + ambientcol.rgb, vec3(1.0));\n"
    "    }\n"
    "    v_Colour = c;\n"
    "    v_TexCoord = in_TexCoord;\n"
    "    v_Fog = FogFactor(p);\n"
    "}\n";

// Registers: [0] = fogenable (int bits), fogcol.rgb; [1] = alphatestenable (int bits), alpharef, pad.
#define ZN_PS_HEADER                                                                          \
    "#version 330 core\n"                                                                     \
    "layout(std140) uniform PixelMaterialConstantBuffer { vec4 pixelmaterial[2]; };\n"        \
    "in vec4 v_Colour;\n"                                                                     \
    "in float v_Fog;\n"                                                                       \
    "out vec4 o_Colour;\n"                                                                    \
    "vec4 Finish(vec4 c) {\n"                                                                 \
    "    if (floatBitsToInt(pixelmaterial[1].x) != 0 && pixelmaterial[1].y >= c.a) discard;\n" \
    "    if (floatBitsToInt(pixelmaterial[0].x) != 0)\n"                                      \
    "        c.rgb = c.rgb + clamp(v_Fog, 0.0, 1.0) * (pixelmaterial[0].yzw - c.rgb);\n"      \
    "    return c;\n"                                                                         \
    "}\n"

const char kColourPs[] = ZN_PS_HEADER
    "void main() { o_Colour = Finish(v_Colour); }\n";

const char kTexturedPs[] = ZN_PS_HEADER
    "uniform sampler2D simpleTexture;\n"
    "in vec2 v_TexCoord;\n"
    "void main() { o_Colour = Finish(texture(simpleTexture, v_TexCoord) * v_Colour); }\n";

// Without alpha test and fog every pixel would take the same path through Finish: the software
// rasteriser still pays for the test, the blend towards the fog colour and the uniform reads on
// every pixel, which is most of a sprite's cost there. These skip them; the back end picks them
// while both are off.
#define ZN_PLAIN_PS_HEADER \
    "#version 330 core\n"  \
    "in vec4 v_Colour;\n"  \
    "out vec4 o_Colour;\n"

const char kPlainColourPs[] = ZN_PLAIN_PS_HEADER "void main() { o_Colour = v_Colour; }\n";

const char kPlainTexturedPs[] = ZN_PLAIN_PS_HEADER
    "uniform sampler2D simpleTexture;\n"
    "in vec2 v_TexCoord;\n"
    "void main() { o_Colour = texture(simpleTexture, v_TexCoord) * v_Colour; }\n";

// The textured pixel shader without alpha test and fog for vertices that all carry opaque white:
// the product with the colour would leave every texel as it is. Mesa's software rasteriser draws
// a shader that only samples its texture about twice as fast as one that also multiplies.
const char kUntintedTexturedPs[] = ZN_PLAIN_PS_HEADER
    "uniform sampler2D simpleTexture;\n"
    "in vec2 v_TexCoord;\n"
    "void main() { o_Colour = texture(simpleTexture, v_TexCoord); }\n";

const ShaderInput kColourInputs[] = {{"POSITION", 0, "in_Position"}, {"COLOR", 0, "in_Colour"}};
const ShaderInput kTexturedInputs[] = {
    {"POSITION", 0, "in_Position"}, {"COLOR", 0, "in_Colour"}, {"TEXCOORD", 0, "in_TexCoord"}};
const ShaderInput kNormalInputs[] = {{"POSITION", 0, "in_Position"},
                                     {"NORMAL", 0, "in_Normal"},
                                     {"COLOR", 0, "in_Colour"},
                                     {"TEXCOORD", 0, "in_TexCoord"}};

const SShaderBlockBinding kVertexBlocks[] = {{"ModelViewProjectionConstantBuffer", kMatricesSlot},
                                            {"MaterialConstantBuffer", kVertexMaterialSlot},
                                            {"LightingConstantBuffer", kLightsSlot}};
const SShaderBlockBinding kPixelBlocks[] = {{"PixelMaterialConstantBuffer", kPixelMaterialSlot}};
const SShaderSamplerBinding kPixelSamplers[] = {{"simpleTexture", 0}};

SShaderCode Vertex(const char* text, std::size_t size, const ShaderInput* inputs, std::uint32_t inputCount,
                  std::uint32_t blockCount) {
    SShaderCode code;
    code.code = text;
    code.size = size;
    code.inputs = inputs;
    code.inputCount = inputCount;
    code.blocks = kVertexBlocks;
    code.blockCount = blockCount;
    return code;
}

SShaderCode Pixel(const char* text, std::size_t size, bool textured, bool material = true) {
    SShaderCode code;
    code.code = text;
    code.size = size;
    code.blocks = material ? kPixelBlocks : nullptr;
    code.blockCount = material ? 1 : 0;
    code.samplers = textured ? kPixelSamplers : nullptr;
    code.samplerCount = textured ? 1 : 0;
    return code;
}

const SShaderCode kVertexShaders[] = {
    Vertex(kColourVs, sizeof kColourVs - 1, kColourInputs, 2, 2),
    Vertex(kTexturedVs, sizeof kTexturedVs - 1, kTexturedInputs, 3, 2),
    Vertex(kNormalVs, sizeof kNormalVs - 1, kNormalInputs, 4, 2),
    Vertex(kLitVs, sizeof kLitVs - 1, kNormalInputs, 4, 3),
};

const SShaderCode kPixelShaders[] = {
    Pixel(kColourPs, sizeof kColourPs - 1, false),
    Pixel(kTexturedPs, sizeof kTexturedPs - 1, true),
    Pixel(kTexturedPs, sizeof kTexturedPs - 1, true),
    Pixel(kTexturedPs, sizeof kTexturedPs - 1, true),
};

const SShaderCode kPlainPixelShaders[] = {
    Pixel(kPlainColourPs, sizeof kPlainColourPs - 1, false, false),
    Pixel(kPlainTexturedPs, sizeof kPlainTexturedPs - 1, true, false),
    Pixel(kPlainTexturedPs, sizeof kPlainTexturedPs - 1, true, false),
    Pixel(kPlainTexturedPs, sizeof kPlainTexturedPs - 1, true, false),
};

}  // namespace

const SShaderCode& BuiltinVertexShader(eBuiltinPair pair) { return kVertexShaders[static_cast<int>(pair)]; }
const SShaderCode& BuiltinPixelShader(eBuiltinPair pair) { return kPixelShaders[static_cast<int>(pair)]; }
const SShaderCode& BuiltinPlainPixelShader(eBuiltinPair pair) { return kPlainPixelShaders[static_cast<int>(pair)]; }
const SShaderCode& BuiltinUntintedPixelShader() {
    static const SShaderCode code = Pixel(kUntintedTexturedPs, sizeof kUntintedTexturedPs - 1, true, false);
    return code;
}

}  // namespace platform::gpu
