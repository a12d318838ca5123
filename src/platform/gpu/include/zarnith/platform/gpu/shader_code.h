// What a shader is made from. The layer draws with GLSL; shaders that arrive as Direct3D byte
// code are turned into this same form (GLSL plus its binding tables) before they reach the
// device, so one creation call serves both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::gpu {

enum class eShaderLanguage : std::uint32_t {
    kGlsl = 1,        // text of a complete GLSL 3.30+ shader, "#version" line included
    kD3dBytecode = 2, // a Direct3D shader-model 4/5 byte-code container (the tables are read from it)
};

// A vertex-shader input: the semantic the input layout matches it by, and the GLSL variable.
struct ShaderInput {
    const char* semanticName;
    std::uint32_t semanticIndex;
    const char* variable;
};

// A GLSL uniform block and the constant-buffer slot of its stage that feeds it.
struct SShaderBlockBinding {
    const char* blockName;
    std::uint32_t slot;
};

// A GLSL sampler uniform and the shader-resource/sampler slot that feeds it.
struct SShaderSamplerBinding {
    const char* uniformName;
    std::uint32_t slot;
};

struct SShaderCode {
    eShaderLanguage language = eShaderLanguage::kGlsl;
    const void* code = nullptr;
    std::size_t size = 0;  // bytes of code; for GLSL the text need not be zero-terminated
    const ShaderInput* inputs = nullptr;  // vertex shaders only, in declaration order
    std::uint32_t inputCount = 0;
    const SShaderBlockBinding* blocks = nullptr;
    std::uint32_t blockCount = 0;
    const SShaderSamplerBinding* samplers = nullptr;
    std::uint32_t samplerCount = 0;
};

// Tests: look for vkd3d-shader under this soname (null: the real one) when byte code next
// needs translating.
void ShaderTranslation_TestSetLibrary(const char* vkd3dSoname);

}  // namespace platform::gpu
