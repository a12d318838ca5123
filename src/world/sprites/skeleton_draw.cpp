// Skeleton sprites on the screen: a pose turned into textured triangles for the vertex batch,
// slot by slot in draw order, with the slots' blend modes when switched on, the tint-black colour
// for game shaders, clipping, and the lines of bounding boxes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/instance.h"
#include "zarnith/sprites/skeleton_instance.h"
#include "zarnith/sprites/skeleton_sprite.h"
#include "zarnith/sprites/sprite.h"

namespace {

// Two triangles, 0-1-2 and 2-3-0, sharing the edge between corners 0 and 2.
constexpr std::uint16_t kQuadIndices[6] = {0, 1, 2, 2, 3, 0};
// DrawSkeleton saves and restores by position in this list, so saved[i] belongs to
// kBlendStates[i].
constexpr int kBlendStates[4] = {kRS_SrcBlend, kRS_DestBlend, kRS_SrcBlendAlpha, kRS_DestBlendAlpha};
// Largest triangle list one allocation of the batch takes.
constexpr std::size_t kMaxListVerts = (kMaxBatchVerts / 3) * 3;

// Source and destination factors of a slot's blend mode.
void BlendFactors(zskel::eBlendMode mode, std::uint32_t& source, std::uint32_t& destination) {
    switch (mode) {
        case zskel::eBlendMode::Additive: source = 5, destination = 2; break;
        case zskel::eBlendMode::Multiply: source = 9, destination = 6; break;
        case zskel::eBlendMode::Screen: source = 2, destination = 4; break;
        // A mode without a case of its own gets 5 and 6, the pair DrawSkeleton also starts from.
        default: source = 5, destination = 6; break;
    }
}

std::uint32_t Channel(float value) { return static_cast<std::uint32_t>(static_cast<std::int64_t>(value * 255.0f)) & 0xFF; }

// The names of a slot's setup pose reapplied to the skin set by name (none: the default skin).
void SetSkinByName(CSkeletonInstance& s, const char* skin) {
    if (skin) {
        // SetSkin lets go of a script skin even when the names agree, so a skin already worn under
        // this name must not reach it.
        if (std::strcmp(skin, s.GetSkinName()) != 0) s.SetSkin(skin);
    } else {
        s.SetSkin(nullptr);
    }
}

// A line of a bounding box: the graphics core's line, or with a game shader current a line
// through the batch that the shader sees.
void Skeleton_DrawLine(float x1, float y1, float x2, float y2) {
    if (!g_CurrentShader) {
        GR_DrawLine(x1, y1, x2, y2);
        return;
    }
    // The texture is white and both corners read it at 0,0, so the draw colour alone decides how
    // the line looks.
    auto* v = static_cast<SVertex24*>(GR_D3D_AllocVerts(kPrimLineList, g_GraphicsFrame.whiteTexture, 24, 2));
    if (!v) return;
    v[0] = SVertex24{0, 0, g_DrawState.colour, x1, y1, g_DrawDepth};
    v[1] = SVertex24{0, 0, g_DrawState.colour, x2, y2, g_DrawDepth};
}

}  // namespace

// Vertices are flat x, y pairs. The outer box is drawn first, then each polygon as a closed
// outline.
void CSkeletonSprite::DrawBounds(const zskel::SBounds& b) {
    Skeleton_DrawLine(b.minX, b.minY, b.minX, b.maxY);
    Skeleton_DrawLine(b.minX, b.maxY, b.maxX, b.maxY);
    Skeleton_DrawLine(b.maxX, b.maxY, b.maxX, b.minY);
    Skeleton_DrawLine(b.maxX, b.minY, b.minX, b.minY);
    for (const auto& p : b.polygons) {
        const std::size_t n = p.vertices.size() / 2;
        for (std::size_t k = 0; k < n; ++k) {
            // The last corner joins the first: with n = 4, k = 3 gives m = 0.
            const std::size_t m = (k + 1) % n;
            Skeleton_DrawLine(p.vertices[k * 2], p.vertices[k * 2 + 1], p.vertices[m * 2], p.vertices[m * 2 + 1]);
        }
    }
}

// Expects a skeleton already posed by Update, which the callers here run first. The colour has red
// in its lowest byte, and its top byte is not read because alpha comes separately.
void CSkeletonSprite::DrawSkeleton(const zskel::CSkeleton& skeleton, std::uint32_t colour, float alpha) {
    SSkeletonDrawSettings& st = g_SkeletonDrawSettings;
    std::uint32_t saved[4] = {};
    if (st.slotBlendModes)
        for (int i = 0; i < 4; ++i) saved[i] = g_RenderStateManager.GetRenderState(kBlendStates[i]);
    bool shaderChanged = false;
    // The tint handle is kept in the shared settings and looked up again when the current shader
    // differs from the last one. shaderChanged then forces one upload, since the new shader has
    // not been sent the value in tintSent.
    if (g_CurrentShader != st.lastShader) {
        st.lastShader = g_CurrentShader;
        st.tintHandle = g_CurrentShader ? GR_D3D_GetShaderUniform(g_CurrentShader, "zn_SpineTintBlackColour") : -1;
        shaderChanged = true;
    }
    const float red = static_cast<float>(colour & 0xFF) / 255.0f;
    const float green = static_cast<float>(colour >> 8 & 0xFF) / 255.0f;
    const float blue = static_cast<float>(colour >> 16 & 0xFF) / 255.0f;
    for (int drawn : skeleton.DrawOrder()) {
        const zskel::SSlot& slot = skeleton.Slots()[static_cast<std::size_t>(drawn)];
        const zskel::SAttachment* a = slot.attachment;
        // The clipper is told of empty slots too, so that a clip can end at a slot that shows
        // nothing.
        if (!a) {
            if (m_clipper) m_clipper->EndSlot(slot);
            continue;
        }
        if (st.slotBlendModes) {
            std::uint32_t source = 5, destination = 6;
            BlendFactors(slot.data->blend, source, destination);
            g_RenderStateManager.SetRenderState(kRS_SrcBlend, source);
            g_RenderStateManager.SetRenderState(kRS_SrcBlendAlpha, source);
            g_RenderStateManager.SetRenderState(kRS_DestBlend, destination);
            g_RenderStateManager.SetRenderState(kRS_DestBlendAlpha, destination);
        }
        const bool coloured = a->type == zskel::eAttachmentType::Region || a->type == zskel::eAttachmentType::Mesh;
        const zskel::SColour ac = coloured ? a->colour : zskel::SColour{};
        // Slot, attachment and draw colours multiply, packed in the same byte order as the
        // incoming colour. With white slot and attachment, colour 0x0000FF and alpha 0.5 give
        // 0x7F0000FF.
        const std::uint32_t word = Channel(slot.colour.a * ac.a * alpha) << 24 |
                                   Channel(slot.colour.b * ac.b * blue) << 16 |
                                   Channel(slot.colour.g * ac.g * green) << 8 | Channel(slot.colour.r * ac.r * red);
        if (g_CurrentShader && st.tintHandle >= 0) {
            const bool dark = slot.data->hasDark;
            // A slot without a dark colour sends black, so the tint of the slot before it does not
            // linger.
            const float value[4] = {red * (dark ? slot.dark.r : 0), green * (dark ? slot.dark.g : 0),
                                    blue * (dark ? slot.dark.b : 0), alpha};
            // Vertices already batched belong to the old tint and must be flushed before the
            // uniform changes. Comparing first keeps slots of equal tint in one batch.
            if (shaderChanged || std::memcmp(value, st.tintSent, sizeof value) != 0) {
                GR_D3D_FlushVerts();
                std::memcpy(st.tintSent, value, sizeof value);
                GR_D3D_SetShaderUniformFloatArray(st.tintHandle, 4, value);
                shaderChanged = false;
            }
        }
        const float* uvs = nullptr;
        const std::uint16_t* indices = nullptr;
        std::size_t indexCount = 0;
        if (a->type == zskel::eAttachmentType::Region) {
            skeleton.WorldVertices(slot, st.scratch);
            uvs = a->uvs;
            indices = kQuadIndices;
            indexCount = 6;
        } else if (a->type == zskel::eAttachmentType::Mesh) {
            skeleton.WorldVertices(slot, st.scratch);
            uvs = a->meshUvs.data();
            indices = a->triangles.data();
            indexCount = a->triangles.size();
        } else if (a->type == zskel::eAttachmentType::Clipping) {
            // A clipping attachment leaves indexCount at 0 and draws nothing itself; it affects
            // the slots after it. The clipper is kept in the sprite for later draws.
            if (!m_clipper) m_clipper = std::make_unique<zskel::CClipper>();
            m_clipper->Start(skeleton, slot);
        }
        // Taken after WorldVertices has filled the shared scratch vector, because resizing that
        // vector may move its storage.
        const float* positions = st.scratch.data();
        if (indexCount > 0 && m_clipper && m_clipper->Active()) {
            // Clipping yields its own positions, uvs and indices, so all the pointers and the
            // count must switch together. A slot clipped away entirely leaves a count of 0 and
            // skips the loop below.
            m_clipper->Clip(positions, uvs, indices, indexCount);
            positions = m_clipper->positions.data();
            uvs = m_clipper->uvs.data();
            indices = m_clipper->triangles.data();
            indexCount = m_clipper->triangles.size();
        }
        const STexturePage* page = indexCount > 0 ? Texture_Get(a->texture) : nullptr;
        for (std::size_t done = 0; page && page->texture && done < indexCount;) {
            // The cap is a multiple of 3, so no triangle is split between allocations. With a cap
            // of 6, 15 indices would go as 6, 6 and 3.
            const std::size_t n = std::min(indexCount - done, kMaxListVerts);
            auto* v = static_cast<SVertex24*>(
                GR_D3D_AllocVerts(kPrimTriangleList, page->texture, 24, static_cast<int>(n)));
            // A failed allocation drops the rest of this slot; the slots after it are still tried.
            if (!v) break;
            for (std::size_t k = 0; k < n; ++k) {
                // The batch takes no indices, so shared corners are written out once for each
                // triangle that uses them.
                const std::size_t i = indices[done + k];
                v[k] = SVertex24{uvs[i * 2], uvs[i * 2 + 1], word, positions[i * 2], positions[i * 2 + 1], g_DrawDepth};
            }
            done += n;
        }
        // Told after the slot is drawn, so the slot that ends a clip is still clipped by it.
        if (m_clipper) m_clipper->EndSlot(slot);
    }
    // Stops a clip with no end slot reached from running on into the next skeleton drawn through
    // this clipper.
    if (m_clipper) m_clipper->End();
    if (st.slotBlendModes)
        for (int i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kBlendStates[i], saved[i]);
}

// Draws the instance's own record as it stands. Without one, Draw poses a temporary with the first
// animation and the default skin.
void CSkeletonSprite::DrawInstance(float frame, float x, float y, float xscale, float yscale, float angle,
                                   std::uint32_t colour, float alpha, CInstance* instance) {
    CSkeletonInstance* s = instance ? instance->GetSkeletonInstance() : nullptr;
    if (!s) {
        Draw(nullptr, nullptr, frame, x, y, xscale, yscale, angle, colour, alpha, nullptr);
        return;
    }
    // Passing the instance lets Update take the frame rate from its sprite and run its animation
    // update event, even when the pose is unchanged.
    s->Update(frame, x, y, xscale, yscale, angle, nullptr, instance);
    DrawSkeleton(s->m_skeleton, colour, alpha);
    if (s->m_drawCollision) DrawBounds(s->m_bounds);
}

// An instance's own record keeps the animation and skin set here after the draw. Without one, a
// temporary record is built and freed on each call.
void CSkeletonSprite::Draw(const char* animation, const char* skin, float frame, float x, float y, float xscale,
                           float yscale, float angle, std::uint32_t colour, float alpha, CInstance* instance) {
    if (!IsValid()) return;
    std::unique_ptr<CSkeletonInstance> temporary;
    CSkeletonInstance* s = instance ? instance->GetSkeletonInstance() : nullptr;
    if (!s) {
        temporary = std::make_unique<CSkeletonInstance>(m_data);
        s = temporary.get();
    }
    const zskel::SAnimation* before = s->m_currentAnimation;
    // A null name sets the first animation again on each call, while a name already on track 0 is
    // left alone so that repeated draws do not restart it.
    if (!animation)
        s->SetAnimation(nullptr, true, nullptr);
    else if (std::strcmp(animation, s->GetAnimationName(0)) != 0)
        s->SetAnimation(animation, true, nullptr);
    SetSkinByName(*s, skin);
    // SetAnimation leaves m_dirty alone when a mix begins, so a changed animation is marked here
    // or Update could skip the pose.
    if (s->m_currentAnimation != before) s->m_dirty = true;
    // The instance is not passed on, so this draw runs no animation update event.
    s->Update(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    DrawSkeleton(s->m_skeleton, colour, alpha);
}

// The pose depends on the given time alone, because a fresh record is built for each call.
void CSkeletonSprite::DrawTime(const char* animation, const char* skin, float seconds, float x, float y,
                               float xscale, float yscale, float angle, std::uint32_t colour, float alpha) {
    if (!IsValid()) return;
    CSkeletonInstance s(m_data);
    if (animation) s.SetAnimation(animation, true, nullptr);
    if (skin || m_data.defaultSkin) SetSkinByName(s, skin);
    // One track plays the animation just set, so its duration cancels out: time x rate, rounded.
    const float frame = std::floor(seconds * Skeleton_FrameRate(nullptr) + 0.5f);
    s.Update(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    DrawSkeleton(s.m_skeleton, colour, alpha);
}

// Works on a copy, so the source keeps its animation, skin and pose. The order matters: changing
// the skin resets the slots, so the source's attachments are put back last.
void CSkeletonSprite::DrawInstanceCopy(const CSkeletonInstance& source, const char* animation, const char* skin,
                                       float frame, float x, float y, float xscale, float yscale, float angle,
                                       std::uint32_t colour, float alpha) {
    std::unique_ptr<CSkeletonInstance> copy(Skeleton_Copy(&source));
    if (!copy) return;
    copy->SetAnimation(animation, true, nullptr);
    // The skin drawn is the named one or the data's default, never the source's script skin.
    copy->ReleaseSkinObject();
    if (skin || source.m_data->defaultSkin) SetSkinByName(*copy, skin);
    copy->Update(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    // The slots show what the source's show, as far as the copy's own attachments reach.
    auto& slots = copy->m_skeleton.Slots();
    const auto& shown = source.m_skeleton.Slots();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (!copy->CanSetAttachment(shown[i].data->name.c_str(),
                                    shown[i].attachment ? shown[i].attachment->name.c_str() : nullptr) ||
            i >= slots.size())
            continue;
        // Skeleton_Copy passes over cleared slots, so they are cleared here.
        if (!shown[i].attachment) {
            slots[i].attachment = nullptr;
        } else if (const zskel::SAttachment* a = copy->FindCreated(shown[i].attachment->name)) {
            slots[i].attachment = a;
        }
    }
    DrawSkeleton(copy->m_skeleton, colour, alpha);
}

// Draws outlines without textures. The sprite passed in supplies the frame rate that turns the
// frame into animation time.
void CSkeletonSprite::DrawCollision(const char* animation, float frame, float x, float y, float xscale,
                                    float yscale, float angle, CSprite* sprite) {
    if (!IsValid()) return;
    CSkeletonInstance s(m_data);
    if (animation) s.SetAnimation(animation, true, nullptr);
    s.Update(frame, x, y, xscale, yscale, angle, sprite, nullptr);
    DrawBounds(s.m_bounds);
}
