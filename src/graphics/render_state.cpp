/*
 * Keeps a copy of the device's render and sampler states, so that a state goes to the device only
 * when it differs from what was last recorded as sent. Setters change the current arrays and flag
 * differences from the applied arrays in bit masks; SendDirty walks those masks, sends the values
 * and records them as applied. PushState and PopState save and restore only the current arrays, so
 * a restored state reaches the device at the next flush. Reset loads the defaults and flags
 * everything for sending.
 */
#include "zarnith/graphics/render_state.h"

#include <bit>
#include <cstring>

#include "zarnith/files/buffer.h"
#include "zarnith/foundation/console.h"
#include "zarnith/graphics/gr_d3d.h"

// The last field is true where the 32-bit state value is the bit pattern of a float rather than an
// integer, as with the two fog distances.
const SRenderStateKey g_RenderStateKeys[18] = {
    {"blendenable", kRS_AlphaBlendEnable, false},   {"ztestenable", kRS_ZEnable, false},
    {"zfunc", kRS_ZFunc, false},                    {"zwriteenable", kRS_ZWriteEnable, false},
    {"fogenable", kRS_FogEnable, false},            {"fogcolor", kRS_FogColor, false},
    {"fogstart", kRS_FogStart, true},               {"fogend", kRS_FogEnd, true},
    {"cullmode", kRS_CullMode, false},              {"srcblend", kRS_SrcBlend, false},
    {"destblend", kRS_DestBlend, false},            {"srcblendalpha", kRS_SrcBlendAlpha, false},
    {"destblendalpha", kRS_DestBlendAlpha, false},  {"sepalphaenable", kRS_SeparateAlphaBlendEnable, false},
    {"colorwriteenable", kRS_ColorWriteEnable, false}, {"alphatestenable", kRS_AlphaTestEnable, false},
    {"alphatestref", kRS_AlphaRef, false},          {"alphatestfunc", kRS_AlphaFunc, false},
};

const SRenderStateKey g_SamplerStateKeys[10] = {
    {"magfilter", kSS_MagFilter, false}, {"minfilter", kSS_MinFilter, false}, {"addressu", kSS_AddressU, false},
    {"addressv", kSS_AddressV, false},   {"mipfilter", kSS_MipFilter, false}, {"mipmip", kSS_MinMip, true},
    {"maxmip", kSS_MaxMip, true},        {"mipbias", kSS_MipBias, true},      {"maxaniso", kSS_MaxAniso, false},
    {"mipenable", kSS_MipEnable, false},
};

// Indexed by state id, so the order of the values is fixed by position. Float states are stored as
// their bits: 0x3F800000 is 1.0.
const std::uint32_t g_RenderStateDefaults[kRenderStateCount] = {
    0,           // 0: never loaded by Reset
    0, 3, 2, 1, 0, 5, 6, 0, 4, 0, 5, 1, 0, 0, 0, 1,
    0,           // 17 fogstart 0.0
    0x3F800000,  // 18 fogend 1.0
    0, 0, 0, 0, 3, 15, 0, 1, 1, 1, 8, 0,
    0xFFFFFFFF, 0xFFFFFFFF,  // 31, 32 stencil masks
    0, 5, 6,
};

// One stage's worth of values, which Reset repeats for each stage.
const std::uint32_t g_SamplerStateDefaults[kSamplerStateCount] = {
    1, 1, 1, 1, 1,
    0,           // mipmip 0.0
    0x41800000,  // maxmip 16.0
    0,           // mipbias 0.0
    16, 2,
};

namespace {

// Slot 0 of the stack gets the defaults before anything can push, so that popping an empty stack
// brings back states that draw rather than all zeros (no blend factors, no colour writes).
RenderStateManager MakeStartManager() {
    RenderStateManager manager;
    // Has to run before the copies below, since they take the defaults from the current arrays
    // that it fills.
    manager.Reset();
    std::memcpy(manager.stack[0].renderStates, manager.currentRender, sizeof manager.currentRender);
    std::memcpy(manager.stack[0].samplerStates, manager.currentSampler, sizeof manager.currentSampler);
    return manager;
}

}  // namespace

// The default tables hold only constants, so they already have their values when this initialiser
// calls Reset.
RenderStateManager g_RenderStateManager = MakeStartManager();

// Does no range check: the id must already be valid. A set bit means that the value differs from
// the applied one, so a change that is undone before the flush costs nothing: with 1 applied,
// setting 0 raises the bit and setting 1 again drops it. The caller must run RecomputeAnyDirty
// afterwards.
void RenderStateManager::SetRender(int id, std::uint32_t value) {
    if (value == currentRender[id]) return;
    const std::uint64_t bit = std::uint64_t{1} << id;
    if (value != appliedRender[id])
        renderDirty |= bit;
    else
        renderDirty &= ~bit;
    currentRender[id] = value;
}

// The sampler version of SetRender, with its mask split over two 64-bit words: slot 70 is bit 6 of
// word 1. It too leaves the range check and RecomputeAnyDirty to the caller.
void RenderStateManager::SetSlot(int slot, std::uint32_t value) {
    if (value == currentSampler[slot]) return;
    const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
    if (value != appliedSampler[slot])
        samplerDirty[slot / 64] |= bit;
    else
        samplerDirty[slot / 64] &= ~bit;
    currentSampler[slot] = value;
}

// An id out of range is ignored without a message.
void RenderStateManager::SetRenderState(int id, std::uint32_t value) {
    if (id < 0 || id >= kRenderStateCount) return;
    SetRender(id, value);
    RecomputeAnyDirty();
}

void RenderStateManager::SetSamplerState(int stage, int id, std::uint32_t value) {
    if (stage < 0 || stage >= kSamplerStageCount || id < 0 || id >= kSamplerStateCount) return;
    // Stages lie one after another in a flat array, so a slot is the stage times the states per
    // stage, plus the id.
    SetSlot(stage * kSamplerStateCount + id, value);
    RecomputeAnyDirty();
}

// Gives the value last set, whether or not it has been flushed; a bad id reads as 0, which can
// also be a real value.
std::uint32_t RenderStateManager::GetRenderState(int id) const {
    return (id >= 0 && id < kRenderStateCount) ? currentRender[id] : 0;
}

std::uint32_t RenderStateManager::GetSamplerState(int stage, int id) const {
    if (stage < 0 || stage >= kSamplerStageCount || id < 0 || id >= kSamplerStateCount) return 0;
    return currentSampler[stage * kSamplerStateCount + id];
}

// Gives the value last recorded as sent. Reset writes the defaults here too, ahead of sending
// them.
std::uint32_t RenderStateManager::GetAppliedSamplerState(int stage, int id) const {
    if (stage < 0 || stage >= kSamplerStageCount || id < 0 || id >= kSamplerStateCount) return 0;
    return appliedSampler[stage * kSamplerStateCount + id];
}

// Walks the set bits only, lowest first, so states go out in ascending order; bits past the last
// state (set by ForceFlush) are ignored.
void RenderStateManager::SendDirty() {
    for (std::uint64_t bits = renderDirty; bits; bits &= bits - 1) {
        const int id = std::countr_zero(bits);
        // Ids come in ascending order, so the first one past the end means that no valid bit is
        // left.
        if (id >= kRenderStateCount) break;
        GR_D3D_SetRenderState(id, currentRender[id]);
        appliedRender[id] = currentRender[id];
    }
    renderDirty = 0;
    for (int word = 0; word < 2; ++word) {
        for (std::uint64_t bits = samplerDirty[word]; bits; bits &= bits - 1) {
            const int slot = word * 64 + std::countr_zero(bits);
            if (slot >= kSamplerSlotCount) break;
            GR_D3D_SetSamplerState(slot / kSamplerStateCount, slot % kSamplerStateCount, currentSampler[slot]);
            appliedSampler[slot] = currentSampler[slot];
        }
        samplerDirty[word] = 0;
    }
    anyDirty = 0;
}

void RenderStateManager::Flush() { SendDirty(); }

// Sends every state, including those whose current and applied values already agree.
void RenderStateManager::ForceFlush() {
    renderDirty = samplerDirty[0] = samplerDirty[1] = ~std::uint64_t{0};
    anyDirty = 1;
    SendDirty();
}

// Applied and current values are made equal here, so the comparison in the setters would find
// nothing to send; the full masks are what get the defaults to the device. The saved stack and its
// depth stay as they are.
void RenderStateManager::Reset() {
    for (int id = 1; id < kRenderStateCount; ++id) appliedRender[id] = currentRender[id] = g_RenderStateDefaults[id];
    currentRender[0] = appliedRender[0];
    for (int slot = 0; slot < kSamplerSlotCount; ++slot)
        appliedSampler[slot] = currentSampler[slot] = g_SamplerStateDefaults[slot % kSamplerStateCount];
    renderDirty = samplerDirty[0] = samplerDirty[1] = ~std::uint64_t{0};
    RecomputeAnyDirty();
}

// Saves into the slot at depth, then moves up. In the last slot the save still happens but depth
// stays put, so a further push overwrites that slot and the next pop restores the one below it.
void RenderStateManager::PushState() {
    SRenderStateSet& set = stack[depth];
    std::memcpy(set.renderStates, currentRender, sizeof currentRender);
    std::memcpy(set.samplerStates, currentSampler, sizeof currentSampler);
    if (depth >= kRenderStateStackSlots - 1) {
        MAIN_CONSOLE("GPU state stack has run out of space\n");
        return;
    }
    ++depth;
}

// On an empty stack this restores slot 0, which holds the defaults until the first push writes
// over it, and from then on the last set saved there.
void RenderStateManager::PopState() {
    if (depth < 1) {
        MAIN_CONSOLE("Attempting to drop below bottom of GPU state stack\n");
        depth = 0;
    } else {
        --depth;
    }
    const SRenderStateSet& set = stack[depth];
    // Going through the setters raises bits only for values that differ from the applied ones, and
    // anyDirty is worked out once after both loops.
    for (int id = 0; id < kRenderStateCount; ++id) SetRender(id, set.renderStates[id]);
    for (int slot = 0; slot < kSamplerSlotCount; ++slot) SetSlot(slot, set.samplerStates[slot]);
    RecomputeAnyDirty();
}

// Reads the set that the next PopState would restore, without changing anything.
std::uint32_t RenderStateManager::PeekPrevState(int id) const {
    if (depth < 1) {
        MAIN_CONSOLE("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
        return 0;
    }
    return (id >= 0 && id < kRenderStateCount) ? stack[depth - 1].renderStates[id] : 0;
}

std::uint32_t RenderStateManager::PeekPrevSamplerState(int stage, int id) const {
    if (depth < 1) {
        MAIN_CONSOLE("RenderStateManager::PeekPrevSamplerState() - state stack is empty so nothing to read\n");
        return 0;
    }
    if (stage < 0 || stage >= kSamplerStageCount || id < 0 || id >= kSamplerStateCount) return 0;
    return stack[depth - 1].samplerStates[stage * kSamplerStateCount + id];
}

// Writes the current render states from id 1 up, leaving out id 0 and the sampler states. Each
// takes four bytes, lowest first whatever the machine's byte order: 0x3F800000 goes out as 00 00
// 80 3F. The result is the number of states, not of bytes.
int RenderStateManager::WriteToBuffer(IBuffer* buffer) const {
    std::uint8_t bytes[(kRenderStateCount - 1) * 4];
    for (int id = 1; id < kRenderStateCount; ++id) {
        const std::uint32_t v = currentRender[id];
        std::uint8_t* p = &bytes[(id - 1) * 4];
        p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8), p[2] = std::uint8_t(v >> 16), p[3] = std::uint8_t(v >> 24);
    }
    buffer->WriteBytes(bytes, 1, sizeof bytes);
    return kRenderStateCount - 1;
}
