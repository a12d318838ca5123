// The runtime's four built-in shader pairs (colour, textured, normal, lit) and the byte layouts
// of the constant buffers they read. The back end fills the buffers with these structs and
// binds them by slot: vertex slots 0 matrices, 1 material, 2 lights; pixel slot 0 material.
// Texture and sampler of the textured pairs are slot 0.
#pragma once

#include <cstdint>

#include "zarnith/platform/gpu/shader_code.h"

namespace platform::gpu {

enum class BuiltinPair { kColour, kTextured, kNormal, kLit };

const ShaderCode& BuiltinVertexShader(BuiltinPair pair);
const ShaderCode& BuiltinPixelShader(BuiltinPair pair);
// The same pixel shaders without alpha test and fog, for draws with both off.
const ShaderCode& BuiltinPlainPixelShader(BuiltinPair pair);
// The textured pair's plain pixel shader without the vertex colour, for vertices all opaque white.
const ShaderCode& BuiltinUntintedPixelShader();

constexpr std::uint32_t kMatricesSlot = 0;        // vertex stage
constexpr std::uint32_t kVertexMaterialSlot = 1;  // vertex stage
constexpr std::uint32_t kLightsSlot = 2;          // vertex stage
constexpr std::uint32_t kPixelMaterialSlot = 0;   // pixel stage

// Matrices are 16 floats row-major; vertices are row vectors: p' = (p, 1) x M.
struct MatrixConstants {
    float worldmat[16];
    float worldviewmat[16];
    float worldviewprojmat[16];
};

struct VertexMaterialConstants {
    std::int32_t lightingenable;
    std::int32_t fogenable;
    float fogstart;
    float rcpfogrange;
};

struct LightSlot {
    float posdir[3];
    float range;
    float diffusecol[4];
};

struct LightingConstants {
    float ambientcol[4];
    LightSlot m_dirlights[8];
    LightSlot m_pointlights[8];
};

struct PixelMaterialConstants {
    std::int32_t fogenable;
    float fogcol[3];
    std::int32_t alphatestenable;
    float alpharef;
    float pad[2];
};

static_assert(sizeof(MatrixConstants) == 192);
static_assert(sizeof(VertexMaterialConstants) == 16);
static_assert(sizeof(LightingConstants) == 528);
static_assert(sizeof(PixelMaterialConstants) == 32);

}  // namespace platform::gpu
