// The filter pass: a filter's shader over what has been drawn (whole target) or over one layer
// drawn apart and composited with premultiplied alpha (single layer), through pooled temporary
// surfaces.
#include <algorithm>
#include <cstring>

#include "effects_internal.h"
#include "zarnith/foundation/console.h"
#include "zarnith/graphics/camera_hooks.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/graphics/textured_quad.h"
#include "zarnith/objects/event.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/array.h"
#include "zarnith/value/conversions.h"

namespace {

// Blend factors in the state tracker's numbering (1 zero .. 15 inverse blend factor).
enum : std::uint32_t { kBlendOne = 2, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kBlendInvDestAlpha = 8 };

// Layer_CallEffectMethod sets the current event from its type and subtype before it calls a
// filter, so this test limits LayerBegin and LayerEnd to the same single draw pass (type 8, number
// 0). In other passes both return at once and stay paired.
bool InNormalDraw() { return g_CurrentEvent.type == 8 && g_CurrentEvent.number == 0; }

// A missing or unset member means whole-target mode. The member is read afresh on each call, so a
// script can switch modes between draws.
bool SingleLayerWanted(QVObjectBase* host) {
    const RValue* member = QVObjectBase_FindByName(host, kSingleLayerMember);
    return member && RValue_Kind(*member) != eRValueKind_unset && RValue_ToBool(member);
}

void IdentityMatrices() {
    SMatrix44 identity{};
    identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
    for (int slot : {kMatrixWorld, kMatrixView, kMatrixProjection}) GR_D3D_SetMatrixDirty(slot, identity);
}

// The comparison must come before Shader_SetPending. The flag is only ever raised here, so a
// change that was already waiting is not lost when the same shader is set again.
void ApplyShader(SShader* shader) {
    g_ShaderDirty = g_ShaderDirty || shader != g_CurrentShader;
    Shader_SetPending(shader);
    Shader_Apply();
}

// The surface as a quad over the whole target, with identity matrices.
void DrawWhole(std::int32_t surface, std::int32_t w, std::int32_t h) {
    // Starts at (-1, 1), the top left, and scales pixels to a span of 2: at w = 640 each pixel is
    // 2/640 wide, so 640 of them reach x = 1. The negative y scale runs down to -1.
    Texture_Draw(Surface_GetTexture(surface), 0, 0, -1, 1, 2.0f / static_cast<float>(w), -2.0f / static_cast<float>(h),
                 0, 0xFFFFFF, 1);
    // The quad must go out now, while the shader, states and target it was meant for are still
    // set; LayerEnd changes them right after.
    GR_D3D_FlushVerts();
}

// Sizes below 1 give 0 instead of a division by zero; 256 gives 0.00390625.
float Reciprocal(std::int32_t n) { return n < 1 ? 0.0f : 1.0f / static_cast<float>(n); }

void SetFloats(std::int32_t handle, double a, double b = 0, int count = 1) {
    const double values[4] = {a, b, 0, 0};
    GR_D3D_SetShaderUniformFloat(handle, count, values);
}

// The value is a sprite index and the stage is the parameter's sampler slot. Any early return
// leaves the stage and both size uniforms as they were.
void UploadSampler(const SEffectParameter& p, const RValue* value, std::int32_t stage, std::int32_t dims,
                   std::int32_t texel) {
    const std::int32_t index = RValue_ToInt32(value);
    CSprite* sprite = Sprite_Data(index);
    if (!sprite || sprite->m_kind == 1 || sprite->m_kind == 2) return;
    // Frame 0's page, whether the frame lies on a page entry or is a texture made at run time.
    const int id = Sprite_FirstFrameTextureId(index);
    // A negative id is tested first, so it never reaches the texture table.
    STexture* texture = id >= 0 && Texture_EnsureLoaded(id, false, false, false, true) ? Texture_GetBackend(id) : nullptr;
    if (!texture) return;
    // Vertices already queued belong to the old binding and have to be drawn before the stage gets
    // another texture.
    GR_D3D_FlushVerts();
    GR_D3D_SetTexture(stage, texture);
    // The sizes are the sprite's, not the texture page's: a 64 x 32 sprite sends 64, 32 and 1/64,
    // 1/32 even when its page is larger.
    const std::int32_t w = sprite->m_width, h = sprite->m_height;
    SetFloats(dims, w, h, 2);
    SetFloats(texel, Reciprocal(w), Reciprocal(h), 2);
    g_RenderStateManager.SetSamplerState(stage, kSS_AddressU, p.repeat ? 0 : 1);
    g_RenderStateManager.SetSamplerState(stage, kSS_AddressV, p.repeat ? 0 : 1);
    g_RenderStateManager.SetSamplerState(stage, kSS_MagFilter, p.filter ? 1 : 0);
    g_RenderStateManager.SetSamplerState(stage, kSS_MinFilter, p.filter ? 1 : 0);
}

// Pairs parameter j of the definition with handle j, up to the shorter list. Values come from the
// host's members on each pass, so script changes show at the next draw. The filter's shader must
// already be applied.
void UploadParameters(FilterHost* host) {
    if (!host->definition || host->paramHandles.empty()) return;
    const auto& parameters = host->definition->parameters;
    for (std::size_t j = 0; j < parameters.size() && j < host->paramHandles.size(); ++j) {
        const SEffectParameter& p = parameters[j];
        const RValue* value = QVObjectBase_FindByName(host, p.name.c_str());
        // A skipped parameter sends nothing, so its uniform is not touched in this pass.
        if (!value || RValue_Kind(*value) == eRValueKind_unset) continue;
        const std::int32_t handle = host->paramHandles[j];
        // The length sent is that of the script's array, not the definition's value count: an
        // array of 3 sends 3 values. An array given for a sampler or unknown kind is ignored.
        if (RValue_Kind(*value) == eRValueKind_array && value->pArray) {
            const RefDynamicArrayOfRValue* array = value->pArray;
            if (p.kind == eEffectParam_Float) {
                std::vector<float> values;
                for (std::int32_t i = 0; i < array->m_length; ++i)
                    values.push_back(static_cast<float>(RValue_ToReal(&array->m_elements[i])));
                GR_D3D_SetShaderUniformFloatArray(handle, array->m_length, values.data());
            } else if (p.kind == eEffectParam_Int || p.kind == eEffectParam_Bool) {
                std::vector<std::int32_t> values;
                for (std::int32_t i = 0; i < array->m_length; ++i) values.push_back(RValue_ToInt32(&array->m_elements[i]));
                GR_D3D_SetShaderUniformIntArray(handle, array->m_length, values.data());
            }
            continue;
        }
        const double one[4] = {RValue_ToReal(value), 0, 0, 0};
        switch (p.kind) {
            case eEffectParam_Float: GR_D3D_SetShaderUniformFloat(handle, 1, one); break;
            case eEffectParam_Int:
            case eEffectParam_Bool: GR_D3D_SetShaderUniformInt(handle, 1, one); break;
            case eEffectParam_Sampler:
                // The loop bound checks paramHandles only, so these two vectors must be at least
                // as long.
                UploadSampler(p, value, handle, host->dimensionHandles[j], host->texelSizeHandles[j]);
                break;
            default: break;
        }
    }
}

}  // namespace

// Reuses a free surface of exactly this size or makes one; -1 when creation fails. A reused
// surface still holds its old pixels, so the caller has to clear or cover it, and must release it
// afterwards.
std::int32_t EffectsManager::AcquireTempSurface(std::int32_t width, std::int32_t height) {
    for (STempSurface& t : g_EffectsManager.tempSurfaces) {
        if (t.inUse || t.width != width || t.height != height || !Surface_Exists(t.surface)) continue;
        t.inUse = true;
        return t.surface;
    }
    STempSurface t;
    t.width = width, t.height = height, t.inUse = true;
    t.surface = Surface_Create(width, height, -1);
    // A failed surface never enters the pool, so no later call can find it.
    if (t.surface < 0) return -1;
    g_EffectsManager.tempSurfaces.push_back(t);
    return t.surface;
}

void EffectsManager::ReleaseTempSurface(std::int32_t surface) {
    for (STempSurface& t : g_EffectsManager.tempSurfaces) {
        if (t.surface != surface) continue;
        if (!t.inUse) {
            MAIN_CONSOLE("Temporary surface %d released while not in use\n", surface);
            continue;
        }
        t.inUse = false;
        t.releasedFrame = g_EffectsManager.frame;
    }
}

// Drops entries that are idle too long or whose surface is gone, even if marked in use. Released
// in frame 10, a surface survives the prunes at 10 and 11 and is freed at 12, where the difference
// is 2.
void EffectsManager::PruneTempSurfaces() {
    auto& pool = g_EffectsManager.tempSurfaces;
    for (std::size_t i = 0; i < pool.size();) {
        STempSurface& t = pool[i];
        const bool fresh = t.inUse || g_EffectsManager.frame - t.releasedFrame <= 1;
        if (fresh && Surface_Exists(t.surface)) {
            ++i;
            continue;
        }
        Surface_Free(t.surface, false);
        // The last entry fills the gap and i stays put, so the moved entry is examined next. Order
        // in the pool does not matter.
        t = pool.back();
        pool.pop_back();
    }
}

// On success this leaves a pushed target, a pushed render state and a set layerSurface, which
// LayerEnd undoes. Each early return leaves all three alone, and layerSurface at -1 then tells
// LayerEnd that no layer was opened.
void FilterHost::LayerBegin() {
    if (!InNormalDraw() || !SingleLayerWanted(this)) return;
    std::int32_t w = GR_D3D_GetBackBufferWidth(), h = GR_D3D_GetBackBufferHeight();
    const std::int32_t target = Surface_GetTarget0();
    if (target != -1) w = Surface_GetWidth(target), h = Surface_GetHeight(target);
    const std::int32_t surface = EffectsManager::AcquireTempSurface(w, h);
    if (surface < 0) return;  // nothing to draw into: the layer goes to the target as it is
    layerSurface = surface;
    // The layer is drawn into the surface through the view it would have had on the target.
    float view[5] = {};
    SMatrix44 viewMatrix, projMatrix;
    const bool hadView = g_CameraHooks.getActiveView && g_CameraHooks.getActiveView(view, &viewMatrix, &projMatrix);
    Surface_PushTarget(0, layerSurface);
    // Zero colour and zero alpha, so pixels the layer never touches add nothing when composited,
    // and nothing remains from the surface's previous use.
    GR_ClearAlpha(0, 0);
    if (hadView && g_CameraHooks.restoreView) g_CameraHooks.restoreView(view, nullptr, nullptr);
    g_RenderStateManager.PushState();
    RenderStateManager& rs = g_RenderStateManager;
    // With ordinary alpha blending, colour gathers premultiplied on the cleared surface, but alpha
    // would come out too low. These factors add coverage instead: 0.5 over 0.5 gives 0.5 x (1 -
    // 0.5) + 0.5 = 0.75, where the plain blend gives 0.5. Other blend setups are kept as they are.
    if (rs.GetRenderState(kRS_SeparateAlphaBlendEnable) == 0 && rs.GetRenderState(kRS_SrcBlend) == kBlendSrcAlpha &&
        rs.GetRenderState(kRS_DestBlend) == kBlendInvSrcAlpha) {
        rs.SetRenderState(kRS_SeparateAlphaBlendEnable, 1);
        rs.SetRenderState(kRS_SrcBlendAlpha, kBlendInvDestAlpha);
        rs.SetRenderState(kRS_DestBlendAlpha, kBlendOne);
    }
}

// Single layer: closes what LayerBegin opened and composites the layer surface through the shader
// onto the target below. Whole target: filters the target into a temporary surface, then copies
// the result back.
void FilterHost::LayerEnd() {
    if (!InNormalDraw()) return;
    // In single-layer mode this is the layer surface LayerBegin pushed, so w and h are its size.
    const std::int32_t source = Surface_GetTarget0();
    if (source == -1) return;
    const std::int32_t w = Surface_GetWidth(source), h = Surface_GetHeight(source);
    const bool singleLayer = layerSurface != -1;
    // A single-layer filter whose "layer_begin" found no surface has drawn its layer straight to
    // the target: the layers below it are not this filter's to filter.
    if (!singleLayer && SingleLayerWanted(this)) return;
    std::int32_t temp = -1;
    if (singleLayer) {
        // Undone in the reverse order of LayerBegin. After the pop the original target is current
        // again and receives the composite.
        g_RenderStateManager.PopState();
        Surface_PopTarget();
    } else {
        // Without a temporary surface the filter is skipped before any state is pushed.
        temp = EffectsManager::AcquireTempSurface(w, h);
        if (temp < 0) return;
    }
    SShader* const savedShader = g_CurrentShader;
    g_RenderStateManager.PushState();
    SMatrix44 saved[3];
    const int slots[3] = {kMatrixWorld, kMatrixView, kMatrixProjection};
    for (int i = 0; i < 3; ++i) GR_D3D_GetMatrix(slots[i], &saved[i]);
    const float savedDepth = g_DrawDepth;
    const CCamera* camera = g_CM.GetActiveCamera();
    const float camX = camera ? camera->m_viewX : 0, camY = camera ? camera->m_viewY : 0;

    // The shader reads the source, so its output needs a different surface.
    if (!singleLayer) Surface_PushTarget(0, temp);
    // Comes before the uniforms below, which are meant for this shader.
    ApplyShader(shader);
    RenderStateManager& rs = g_RenderStateManager;
    rs.SetRenderState(kRS_ZEnable, 0);
    rs.SetRenderState(kRS_ZWriteEnable, 0);
    // Blending is off so that the whole-target pass replaces pixels, alpha included, instead of
    // mixing with what the temporary surface held.
    rs.SetRenderState(kRS_AlphaBlendEnable, 0);
    rs.SetRenderState(kRS_ColorWriteEnable, 0xFFFFFFFFu);
    rs.SetRenderState(kRS_CullMode, 0);
    IdentityMatrices();
    // Microseconds to seconds: 2500000 becomes 2.5.
    const double seconds = static_cast<double>(elapsed) / 1000000.0;
    SetFloats(uTime, seconds);
    SetFloats(uPixelTime, seconds);
    SetFloats(uSurfaceDimensions, w, h, 2);
    SetFloats(uSurfaceTexelSize, Reciprocal(w), Reciprocal(h), 2);
    SetFloats(uCamOffset, camX, camY, 2);
    SetFloats(uPreMultiplyAlpha, singleLayer ? 1 : 0);
    UploadParameters(this);
    if (singleLayer) {
        // Result = source + target x (1 - source alpha), since the layer's colour is already
        // multiplied: 0.5 at alpha 0.5 over 0.4 gives 0.5 + 0.2 = 0.7. Separate alpha goes off so
        // alpha uses the same factors.
        rs.SetRenderState(kRS_AlphaBlendEnable, 1);
        rs.SetRenderState(kRS_SeparateAlphaBlendEnable, 0);
        rs.SetRenderState(kRS_SrcBlend, kBlendOne);
        rs.SetRenderState(kRS_DestBlend, kBlendInvSrcAlpha);
    }
    g_DrawDepth = 0;
    DrawWhole(singleLayer ? layerSurface : source, w, h);
    if (singleLayer) {
        // DrawWhole has flushed, so the surface can go back to the pool; -1 marks that no layer is
        // open.
        EffectsManager::ReleaseTempSurface(layerSurface);
        layerSurface = -1;
    } else {
        Surface_PopTarget();
        // The copy back needs identity matrices on the restored target and no filter shader, or
        // the effect would be applied twice. Blending is still off, so the copy overwrites the
        // source.
        IdentityMatrices();
        ApplyShader(nullptr);
        DrawWhole(temp, w, h);
        EffectsManager::ReleaseTempSurface(temp);
    }
    g_RenderStateManager.PopState();
    ApplyShader(savedShader);
    g_DrawDepth = savedDepth;
    for (int i = 0; i < 3; ++i) GR_D3D_SetMatrixDirty(slots[i], saved[i]);
}
