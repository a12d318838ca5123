// The graphics core's one record of the fixed-function GPU state games can change, and the
// stack of saved state sets.
//
// Every state is a 32-bit word (float states hold the bits of an IEEE single; nothing here reads
// them as floats). Each state has a current value, which drawing code sets and reads, and an
// applied value, which the back end last received; a dirty bit is set exactly while the two
// differ. The vertex batch tests `anyDirty` before every append and breaks the batch when it is
// set, so any number of changes between two draws cost one batch break and one flush.
//
// Blend factors, compare functions and stencil operations keep the older numbering throughout
// (blend 1 zero .. 15 inverse blend factor, compare 1 never .. 8 always, stencil 1 keep .. 8
// decrement); the back end maps them onto the GPU layer. Main thread only.
#pragma once

#include <cstdint>

class IBuffer;

enum RenderStateId : int {
    kRS_Unused0 = 0,           // stored, stacked and sent; ignored by the back end
    kRS_ZEnable = 1,           // "ztestenable"
    kRS_FillMode = 2,          // 1 or 2 wireframe, anything else solid
    kRS_ShadeMode = 3,         // ignored by the back end
    kRS_ZWriteEnable = 4,      // "zwriteenable"
    kRS_AlphaTestEnable = 5,   // "alphatestenable"
    kRS_SrcBlend = 6,          // "srcblend"
    kRS_DestBlend = 7,         // "destblend"
    kRS_CullMode = 8,          // "cullmode": 0 none, 1 and 2 the two windings
    kRS_ZFunc = 9,             // "zfunc"
    kRS_AlphaRef = 10,         // "alphatestref", 0-255
    kRS_AlphaFunc = 11,        // "alphatestfunc": stored and reported only
    kRS_AlphaBlendEnable = 12, // "blendenable"
    kRS_FogEnable = 13,        // "fogenable"
    kRS_Unused14 = 14,
    kRS_FogColor = 15,         // "fogcolor", 0xBBGGRR
    kRS_FogTableMode = 16,     // ignored by the back end
    kRS_FogStart = 17,         // "fogstart" (float)
    kRS_FogEnd = 18,           // "fogend" (float)
    kRS_Unused19 = 19,
    kRS_RangeFogEnable = 20,   // ignored by the back end
    kRS_Lighting = 21,         // draw_set_lighting; picks the lit built-in shader
    kRS_Unused22 = 22,
    kRS_FogVertexMode = 23,    // ignored by the back end
    kRS_ColorWriteEnable = 24, // "colorwriteenable": bit 0 red .. bit 3 alpha
    kRS_StencilEnable = 25,
    kRS_StencilFail = 26,
    kRS_StencilZFail = 27,
    kRS_StencilPass = 28,
    kRS_StencilFunc = 29,
    kRS_StencilRef = 30,
    kRS_StencilReadMask = 31,
    kRS_StencilWriteMask = 32,
    kRS_SeparateAlphaBlendEnable = 33,  // "sepalphaenable": stored and reported only
    kRS_SrcBlendAlpha = 34,    // "srcblendalpha"
    kRS_DestBlendAlpha = 35,   // "destblendalpha"
};

enum SamplerStateId : int {
    kSS_MagFilter = 0,   // "magfilter": 0 point, 1 linear
    kSS_MinFilter = 1,   // "minfilter"
    kSS_AddressU = 2,    // "addressu": 0 wrap, non-zero clamp
    kSS_AddressV = 3,    // "addressv"
    kSS_MipFilter = 4,   // "mipfilter": 0 point, 1 linear, 2 anisotropic
    kSS_MinMip = 5,      // "mipmip" (float)
    kSS_MaxMip = 6,      // "maxmip" (float)
    kSS_MipBias = 7,     // "mipbias" (float)
    kSS_MaxAniso = 8,    // "maxaniso"
    kSS_MipEnable = 9,   // "mipenable": handed to the texture set-up, not a sampler state
};

constexpr int kRenderStateCount = 36;
constexpr int kSamplerStateCount = 10;
constexpr int kSamplerStageCount = 8;
constexpr int kSamplerSlotCount = kSamplerStageCount * kSamplerStateCount;  // slot = stage * 10 + id
constexpr int kRenderStateStackSlots = 32;

// The names gpu_get_state and gpu_set_state use, in the order gpu_get_state walks them.
struct SRenderStateKey {
    const char* key;
    int id;
    bool isFloat;
};
extern const SRenderStateKey g_RenderStateKeys[18];
extern const SRenderStateKey g_SamplerStateKeys[10];

// What Reset loads.
extern const std::uint32_t g_RenderStateDefaults[kRenderStateCount];
extern const std::uint32_t g_SamplerStateDefaults[kSamplerStateCount];

struct SRenderStateSet {
    std::uint32_t renderStates[kRenderStateCount];
    std::uint32_t samplerStates[kSamplerSlotCount];  // stage-major
};

class RenderStateManager {
public:
    // Constant time and allocation-free: the draw paths call these for every sprite and text.
    void SetRenderState(int id, std::uint32_t value);
    void SetSamplerState(int stage, int id, std::uint32_t value);
    std::uint32_t GetRenderState(int id) const;
    std::uint32_t GetSamplerState(int stage, int id) const;
    std::uint32_t GetAppliedSamplerState(int stage, int id) const;

    // Sends the dirty states to the back end in ascending order and makes them applied.
    void Flush();
    // Sends every state.
    void ForceFlush();
    // Loads the defaults into both copies and marks everything dirty; sends nothing. Render state
    // 0 and the stack are left alone.
    void Reset();

    void PushState();
    void PopState();
    std::uint32_t PeekPrevState(int id) const;
    std::uint32_t PeekPrevSamplerState(int stage, int id) const;

    // Current render states 1-35 as little-endian words at the buffer's position; returns 35.
    int WriteToBuffer(IBuffer* buffer) const;

    // The order of these fields is the record's documented layout.
    std::uint64_t renderDirty = 0;       // bit i: render state i's current differs from applied
    std::uint64_t samplerDirty[2] = {};  // bit j of the 80-bit field: sampler slot j differs
    std::uint32_t appliedRender[kRenderStateCount] = {};   // last sent to the back end
    std::uint32_t appliedSampler[kSamplerSlotCount] = {};  // last sent, stage-major
    std::uint32_t currentRender[kRenderStateCount] = {};   // in force for new drawing
    std::uint32_t currentSampler[kSamplerSlotCount] = {};  // in force, stage-major
    std::uint64_t anyDirty = 0;          // non-zero while any dirty bit is set
    SRenderStateSet stack[kRenderStateStackSlots] = {};  // slot k: the set pushed at depth k
    int depth = 0;                       // sets on the stack, 0..31

private:
    void SetSlot(int slot, std::uint32_t value);
    void SetRender(int id, std::uint32_t value);
    void RecomputeAnyDirty() { anyDirty = renderDirty | samplerDirty[0] | samplerDirty[1]; }
    void SendDirty();
};

// The one instance, alive for the whole run. At program start it is reset and slot 0 of the
// stack holds the defaults, so a pop of a stack that was never pushed restores usable states.
extern RenderStateManager g_RenderStateManager;
