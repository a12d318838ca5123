// The runtime's four built-in shader pairs (colour, textured, normal, lit) and the byte layouts
// of the constant buffers they read. The back end fills the buffers with these structs and
// binds them by slot: vertex slots 0 matrices, 1 material, 2 lights; pixel slot 0 material.
// Texture and sampler of the textured pairs are slot 0.
#pragma once

#include <cstdint>

#include "zarnith/platform/gpu/shader_code.h"

namespace platform::gpu {

enum class eBuiltinPair { kColour, kTextured, kNormal, kLit };

const SShaderCode& BuiltinVertexShader(eBuiltinPair pair);
const SShaderCode& BuiltinPixelShader(eBuiltinPair pair);
// The same pixel shaders without alpha test and fog, for draws with both off.
const SShaderCode& BuiltinPlainPixelShader(eBuiltinPair pair);
// The textured pair's plain pixel shader without the vertex colour, for vertices all opaque white.
const SShaderCode& BuiltinUntintedPixelShader();

constexpr std::uint32_t kMatricesSlot = 0;        // vertex stage
constexpr std::uint32_t kVertexMaterialSlot = 1;  // vertex stage
constexpr std::uint32_t kLightsSlot = 2;          // vertex stage
constexpr std::uint32_t kPixelMaterialSlot = 0;   // pixel stage

// Matrices are 16 floats row-major; vertices are row vectors: p' = (p, 1) x M.
struct SMatrixConstants {
    float worldmat[16];
    float worldviewmat[16];
    float worldviewprojmat[16];
};

struct SVertexMaterialConstants {
    std::int32_t lightingenable;
    std::int32_t fogenable;
    float fogstart;
    float rcpfogrange;
};

struct SLightSlot {
    float posdir[3];
    float range;
    float diffusecol[4];
};

struct SLightingConstants {
    float ambientcol[4];
    SLightSlot m_dirlights[8];
    SLightSlot m_pointlights[8];
};

struct SPixelMaterialConstants {
    std::int32_t fogenable;
    float fogcol[3];
    std::int32_t alphatestenable;
    float alpharef;
    float pad[2];
};

static_assert(sizeof(SMatrixConstants) == 192);
static_assert(sizeof(SVertexMaterialConstants) == 16);
static_assert(sizeof(SLightingConstants) == 528);
static_assert(sizeof(SPixelMaterialConstants) == 32);

}  // namespace platform::gpu
