// Game shaders for the pixel tests: SHDR entries written by our builder around byte code from our
// assembler, loaded by the chunk reader as the loader would.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarnith/databuild/databuild.h"
#include "zarnith/dxbcasm/fixture_shaders.h"
#include "zarnith/graphics/shader.h"

namespace gputest_builtins {

// The usual vertex stage: the matrix block in, position, colour and texture coordinate out.
inline databuild::SShaderStage WorldViewProjectionStage() {
    databuild::SShaderStage s;
    s.assembly = dxbcasm::kWorldViewProjectionVs;
    s.buffers = {{"Matrices", 0, 320}};
    s.variables = {{"zn_Matrices", 0, 0, 320, 5, 4, 4, 5}};
    s.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
    return s;
}

// A pixel stage of tools/dxbcasm's fixtures that reads no buffer.
inline databuild::SShaderStage FixturePixelStage(const char* source) {
    databuild::SShaderStage s;
    s.assembly = source;
    return s;
}

// The tint fixture: its texture times u_Tint.
inline databuild::SShaderStage TintStage() {
    databuild::SShaderStage s = FixturePixelStage(dxbcasm::kTintPs);
    s.buffers = {{"Tint", 0, 16}};
    s.variables = {{"u_Tint", 0, 0, 16, 3, 4, 1, 0}};
    s.samplers = {{"zn_BaseTexture", 0}};
    return s;
}

inline databuild::Shader GameShader(const std::string& name, databuild::SShaderStage vertex,
                                    databuild::SShaderStage pixel) {
    databuild::Shader sh;
    sh.name = name;
    sh.type = 2;
    sh.vertex = std::move(vertex);
    sh.pixel = std::move(pixel);
    return sh;
}

// Writes the shaders as an SHDR chunk into *file and reads it into the table; every one must compile.
inline ::testing::AssertionResult LoadGameShaders(const std::vector<databuild::Shader>& shaders,
                                                  std::vector<std::uint8_t>* file) {
    databuild::Project project;
    project.shaders = shaders;
    std::string error;
    databuild::Layout layout;
    if (!databuild::Build(project, file, &error, &layout)) return ::testing::AssertionFailure() << error;
    const auto size = std::uint32_t(file->size());
    file->push_back(0);
    if (!SHDR_Load(SWadView{file->data(), size}, layout.chunkBody["SHDR"], layout.chunkSize["SHDR"], error))
        return ::testing::AssertionFailure() << error;
    for (const auto& sh : g_Shaders)
        if (sh && sh->hasError) return ::testing::AssertionFailure() << sh->name << ": " << sh->errorText;
    return ::testing::AssertionSuccess();
}

}  // namespace gputest_builtins
