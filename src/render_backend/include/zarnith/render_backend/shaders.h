// The back end's compiled game shaders: each one's tables (shared with the recording back end,
// zarnith/graphics/shader_program.h) with the device objects behind them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zarnith/graphics/shader_program.h"
#include "zarnith/platform/gpu/gpu_device.h"
#include "zarnith/render_backend/vertex_batch.h"

struct SD3DShader {
    std::string name;                                       // the asset's, for console lines
    platform::gpu::CVertexShader* vertexShader = nullptr;    // null when released
    platform::gpu::CPixelShader* pixelShader = nullptr;      // null when released
    std::int32_t flags = 0;                                 // 0, not read
    SShaderProgram program;                                 // reflections, shadows, uniforms, samplers, inputs
    std::vector<platform::gpu::Buffer*> buffers;            // device copy of each constant buffer
    SD3DLayoutCache layouts;                                // input layouts by vertex kind; failures kept as null
};
extern std::vector<std::unique_ptr<SD3DShader>> g_D3DShaders;

// The current game shader's record when it can draw (device objects made), else null.
SD3DShader* GR_D3D_CurrentDrawShader();
// Uploads dirty buffers and binds every buffer to its stage's slot.
void GR_D3D_BindConstantBuffers(SD3DShader& shader);
// The layout feeding the shader's inputs from a vertex kind (cached, null when it cannot).
platform::gpu::CInputLayout* GR_D3D_GetShaderInputLayout(SD3DShader& shader, std::int32_t kind);
