// The immediate context: bindings are recorded as they come and sent to GL just before a draw.
#include <cstdio>
#include <cstring>

#include "core.h"

namespace platform::gpu {
namespace {

// With the upper-left clip origin GL counts winding in the flipped space, so the back end's
// clockwise front faces are GL's counter-clockwise ones.
constexpr GLenum kGlFrontWhenClockwise = GL_CW;
constexpr GLenum kGlFrontWhenCounterClockwise = GL_CCW;

// Mesa's software rasteriser (llvmpipe) shades a draw's triangle pairs that make an upright
// rectangle as one rectangle, and while its target allows (one 8-bit BGRA target, no depth buffer)
// on its 2D path, about half again faster for sprites; it looks for such pairs only in a piece of
// a draw of whole pairs (a multiple of six vertices; nine or 27 with a flat last triangle too).
// Its draw module cuts longer draws into pieces of 4095 vertices, an odd number of triangles.
// The next piece of a triangle list of `left` vertices (a multiple of three): whole quads while
// the caller vouched for them, else never a shape taken for rectangles, so that such draws are
// shaded exactly as on the general path.
std::uint32_t SoftwareDrawPiece(std::uint32_t left, bool rectangles) {
    // 4095 vertices are 1365 triangles, an odd number, so a full piece of this size is not made of
    // whole pairs.
    constexpr std::uint32_t kMostVertices = 4095;
    // Rounds the limit down to whole quads: 4095 % 6 is 3, which leaves 4092 vertices or 682
    // quads. A vouched draw of 6000 vertices goes out as 4092 and 1908.
    if (rectangles) return std::min(left, kMostVertices - kMostVertices % 6);
    if (left > kMostVertices) return kMostVertices;
    // Splitting off one triangle changes the count that is left, and the caller asks again for the
    // rest. 18 vertices go out as 3 and 15; 12 shrink through 9 and 6, so they go out as four
    // single triangles.
    if (left % 6 == 0 || left == 9 || left == 27) return 3;
    return left;
}

// Maps the back end's blend factor numbers to GL by table position. 0, 12, 13 and numbers above 15
// become GL_ZERO; 14 and 15 use the constant colour that ApplyBlend sets.
GLenum GlBlend(std::uint32_t factor) {
    static const GLenum kMap[] = {GL_ZERO, GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
                                  GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR,
                                  GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE, GL_ZERO, GL_ZERO,
                                  GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR};
    return factor < 16 ? kMap[factor] : GL_ZERO;
}

// The comparison numbers run from 1 (never) to 8 (always). Zero and numbers above 8 also give
// GL_ALWAYS, so an unset comparison lets everything pass.
GLenum GlCompare(std::uint32_t f) {
    static const GLenum kMap[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL,
                                  GL_ALWAYS};
    return f <= 8 ? kMap[f] : GL_ALWAYS;
}

// Numbers 4 and 5 stop at the ends of the stencil range, while 7 and 8 wrap round: incrementing
// 255 gives 255 with 4 and 0 with 7. Numbers outside the table keep the stored value.
GLenum GlStencilOp(std::uint32_t op) {
    static const GLenum kMap[] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP,
                                  GL_DECR_WRAP};
    return op <= 8 ? kMap[op] : GL_KEEP;
}

// Values without a case become points. Draw turns away the undefined topology before it gets here.
GLenum GlTopology(std::uint32_t topology) {
    switch (topology) {
        case kTopologyLineList: return GL_LINES;
        case kTopologyLineStrip: return GL_LINE_STRIP;
        case kTopologyTriangleList: return GL_TRIANGLES;
        case kTopologyTriangleStrip: return GL_TRIANGLE_STRIP;
        default: return GL_POINTS;
    }
}

// The arguments GL wants for one vertex attribute, as ApplyVertices passes them on.
struct SVertexFormat {
    GLint size;
    GLenum type;
    GLboolean normalized;
    // Chooses the call that hands the shader raw integers; `normalized` has no part in that one.
    bool integer;
};

// The same four bytes can reach the shader in two ways: a byte of 255 arrives as 1.0 from the
// Unorm format and as the integer 255 from the Uint one. Formats without a case are read as four
// floats.
SVertexFormat GlVertexFormat(std::uint32_t format) {
    switch (format) {
        case kFormatR32Float: return {1, GL_FLOAT, GL_FALSE, false};
        case kFormatR32G32Float: return {2, GL_FLOAT, GL_FALSE, false};
        case kFormatR32G32B32Float: return {3, GL_FLOAT, GL_FALSE, false};
        case kFormatR8G8B8A8Unorm: return {4, GL_UNSIGNED_BYTE, GL_TRUE, false};
        case kFormatR8G8B8A8Uint: return {4, GL_UNSIGNED_BYTE, GL_FALSE, true};
        default: return {4, GL_FLOAT, GL_FALSE, false};
    }
}

// Attaches one mip level to the framebuffer bound at `target`, or detaches what is there when the
// texture is null. Only a plain 2D texture passes its level on; GL accepts nothing but level 0 for
// a multisample texture.
void Attach(GLenum target, GLenum attachment, STextureImpl* texture, std::uint32_t level) {
    if (texture)
        gl.FramebufferTexture2D(target, attachment, texture->target, texture->name,
                                texture->target == GL_TEXTURE_2D ? GLint(level) : 0);
    else
        gl.FramebufferTexture2D(target, attachment, GL_TEXTURE_2D, 0, 0);
}

}  // namespace

// ---- the core's caches and state application ----

GLuint SDeviceCore::Framebuffer(const SFramebufferKey& key) {
    // Framebuffers are kept per exact set of textures and levels. A hit returns the name without
    // binding it, while a miss leaves the new framebuffer bound, so callers bind the result
    // themselves in both cases.
    for (const SFramebufferEntry& entry : framebuffers) {
        if (entry.key == key) return entry.name;
    }
    GLuint name = 0;
    gl.GenFramebuffers(1, &name);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, name);
    GLenum buffers[kMaxRenderTargets];
    for (std::uint32_t i = 0; i < kMaxRenderTargets; ++i) {
        if (key.color[i]) Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, key.color[i], key.colorLevel[i]);
        // Output i of the shader stays tied to attachment i even when slots before it are empty;
        // GL_NONE drops what is written to an empty slot.
        buffers[i] = key.color[i] ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
    }
    gl.DrawBuffers(kMaxRenderTargets, buffers);
    if (key.depth) Attach(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, key.depth, key.depthLevel);
    const GLenum status = gl.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
    // An incomplete set is reported but still cached, so the message appears when the set is made
    // and not again at each draw.
    if (status != GL_FRAMEBUFFER_COMPLETE) std::fprintf(stderr, "gpu: target set incomplete (0x%x)\n", status);
    framebuffers.push_back({key, name});
    // Making the framebuffer has moved the draw binding away from the bound targets.
    dirty |= kDirtyTargets;
    return name;
}

// Drops whatever refers to the texture. The cache compares texture pointers, so an entry left
// behind could match a later texture that lands at the same address.
void SDeviceCore::ForgetTexture(STextureImpl* texture) {
    if (IsStandIn(texture)) window = SWindowStandIn();  // its pixels go with it: nothing to read back
    if (texture == window.depth) window.depth = nullptr;
    for (std::size_t i = 0; i < framebuffers.size();) {
        const SFramebufferKey& key = framebuffers[i].key;
        bool uses = key.depth == texture;
        for (STextureImpl* c : key.color) uses = uses || c == texture;
        if (uses) {
            gl.DeleteFramebuffers(1, &framebuffers[i].name);
            // The last entry fills the gap and `i` stays put, so the entry just moved in is
            // checked next. The order of the cache carries no meaning.
            framebuffers[i] = framebuffers.back();
            framebuffers.pop_back();
        } else {
            ++i;
        }
    }
    // The scratch framebuffers would keep the storage alive until their next use.
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
    // Both attachment points are cleared on each scratch framebuffer, since the texture may have
    // been attached as colour or as depth.
    Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, nullptr, 0);
    Attach(GL_READ_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, nullptr, 0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo);
    Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, nullptr, 0);
    Attach(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, nullptr, 0);
    dirty |= kDirtyTargets;
}

// Removes each linked pair that contains this shader, vertex or pixel. The pairs are found by
// pointer, so they must not outlive the shader. A pair that failed to link holds program 0 and has
// nothing to delete.
void SDeviceCore::ForgetShader(const void* shader) {
    for (std::size_t i = 0; i < programs.size();) {
        if (programs[i].vs == shader || programs[i].ps == shader) {
            if (programs[i].program) gl.DeleteProgram(programs[i].program);
            programs[i] = programs.back();
            programs.pop_back();
        } else {
            ++i;
        }
    }
    dirty |= kDirtyProgram;
}

// Lets go of each bound object by assigning null to its slot. Plain values such as the topology,
// viewport, scissor, blend factor and sample mask stay as they were.
void SDeviceCore::UnbindAll() {
    SBindings& b = bound;
    Assign(b.vertexBuffer, static_cast<SBufferImpl*>(nullptr));
    Assign(b.layout, static_cast<SLayoutImpl*>(nullptr));
    Assign(b.vs, static_cast<SVertexShaderImpl*>(nullptr));
    Assign(b.ps, static_cast<SPixelShaderImpl*>(nullptr));
    for (auto& slot : b.vsConstants) Assign(slot, static_cast<SBufferImpl*>(nullptr));
    for (auto& slot : b.psConstants) Assign(slot, static_cast<SBufferImpl*>(nullptr));
    for (auto& slot : b.views) Assign(slot, static_cast<SSrvImpl*>(nullptr));
    for (auto& slot : b.samplers) Assign(slot, static_cast<SSamplerImpl*>(nullptr));
    Assign(b.blend, static_cast<SBlendImpl*>(nullptr));
    Assign(b.depthStencil, static_cast<SDepthStencilImpl*>(nullptr));
    Assign(b.rasterizer, static_cast<SRasterizerImpl*>(nullptr));
    for (auto& slot : b.targets) Assign(slot, static_cast<SRtvImpl*>(nullptr));
    Assign(b.depthTarget, static_cast<SDsvImpl*>(nullptr));
    // With all flags set, the next ApplyForDraw sends the complete state again instead of relying
    // on what GL still holds.
    dirty = kDirtyAll;
}

// Makes one texture level the source for ReadPixels, texture copies and blits. Only the read
// binding moves, and draws do not use it, so nothing is marked dirty.
void SDeviceCore::BindScratchRead(STextureImpl* texture, std::uint32_t level) {
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
    Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, level);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
}

// The counterpart for blit destinations. It takes over the draw binding, so the next draw has to
// bind its own targets again.
void SDeviceCore::BindScratchDraw(STextureImpl* texture, std::uint32_t level) {
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo);
    Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, level);
    dirty |= kDirtyTargets;
}

// GL applies the scissor to clears and blits, and the write masks to clears. A mask left by an
// earlier draw, say red only, would make a clear skip the other channels.
void SDeviceCore::ResetWriteState() {
    gl.Disable(GL_SCISSOR_TEST);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.DepthMask(GL_TRUE);
    gl.StencilMask(0xFF);
    // The flags make the next draw put back the masks and the scissor test that its bound states
    // ask for.
    dirty |= kDirtyBlend | kDirtyDepthStencil | kDirtyRasterizer;
}

// Returns the linked program for a shader pair, linking it on first use. Zero means the pair does
// not link; that result is cached too, so the log is printed once and Draw skips the pair from
// then on.
GLuint SDeviceCore::Program(SVertexShaderImpl* vs, SPixelShaderImpl* ps) {
    for (const SProgramEntry& entry : programs) {
        if (entry.vs == vs && entry.ps == ps) return entry.program;
    }
    GLuint program = gl.CreateProgram();
    gl.AttachShader(program, vs->shader);
    gl.AttachShader(program, ps->shader);
    // Locations take effect only at the next link, so they are set before it. Attribute i is the
    // i-th vertex shader input, the same numbering ApplyVertices uses to feed the buffers.
    for (std::size_t i = 0; i < vs->info.inputs.size(); ++i)
        gl.BindAttribLocation(program, GLuint(i), vs->info.inputs[i].variable.c_str());
    gl.LinkProgram(program);
    GLint ok = 0;
    gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        gl.GetProgramInfoLog(program, sizeof log - 1, nullptr, log);
        std::fprintf(stderr, "gpu: shader pair does not link:\n%s\n", log);
        gl.DeleteProgram(program);
        program = 0;
    } else {
        // Both stages count their constant slots from 0 but share GL's single row of uniform
        // binding points, so pixel blocks are shifted. Slot 1 becomes point 1 for the vertex
        // shader and kPixelBlockBase + 1 for the pixel shader, as ApplyForDraw binds them.
        auto bindBlocks = [&](const SShaderInfo& info, GLuint base) {
            for (const SShaderInfo::SBinding& block : info.blocks) {
                const GLuint index = gl.GetUniformBlockIndex(program, block.name.c_str());
                // A block the linker removed as unused has no index and is skipped.
                if (index != GL_INVALID_INDEX) gl.UniformBlockBinding(program, index, base + block.slot);
            }
        };
        bindBlocks(vs->info, 0);
        bindBlocks(ps->info, kPixelBlockBase);
        // Uniform1i writes to the program in use, so this one must be current first.
        gl.UseProgram(program);
        for (const SShaderInfo::SBinding& sampler : ps->info.samplers) {
            const GLint location = gl.GetUniformLocation(program, sampler.name.c_str());
            // The sampler's slot doubles as its texture unit, matching the units ApplyForDraw
            // binds textures and samplers to. The value is stored in the program, so setting it
            // once after linking is enough.
            if (location >= 0) gl.Uniform1i(location, GLint(sampler.slot));
        }
    }
    programs.push_back({vs, ps, program});
    return program;
}

// Builds the framebuffer key from the bound views and binds the result. Framebuffer 0 is used when
// the set goes straight into the window, and also when nothing is bound.
void SDeviceCore::ApplyTargets() {
    SFramebufferKey key;
    bool any = false;
    for (std::uint32_t i = 0; i < kMaxRenderTargets; ++i) {
        if (bound.targets[i]) {
            key.color[i] = bound.targets[i]->texture;
            key.colorLevel[i] = bound.targets[i]->level;
            any = true;
        }
    }
    if (bound.depthTarget) {
        key.depth = bound.depthTarget->texture;
        key.depthLevel = bound.depthTarget->level;
        any = true;
    }
    const bool toWindow = window.inWindow && DrawsIntoWindow(key);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, any && !toWindow ? Framebuffer(key) : 0);
    // The clip origin changes only on a switch between window and texture. GL counts the window's
    // rows from the bottom, so drawing there needs the lower-left origin to come out upright.
    if (toWindow == clipLowerLeft) return;
    clipLowerLeft = toWindow;
    gl.ClipControl(toWindow ? GL_LOWER_LEFT : GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Both rectangles are computed from clipLowerLeft, so values sent for the other origin would
    // now be upside down.
    dirty |= kDirtyViewport | kDirtyScissor;
}

void SDeviceCore::ApplyBlend() {
    // Stands in for the state object when none is bound; the depth and rasterizer functions below
    // do the same.
    static const SBlendDesc kDefault;
    const SBlendDesc& desc = bound.blend ? bound.blend->Desc() : kDefault;
    // The settings of target 0 are applied to all targets, as the GL calls used here are not per
    // target.
    const SRenderTargetBlendDesc& rt = desc.renderTarget[0];
    if (rt.blendEnable) {
        gl.Enable(GL_BLEND);
        gl.BlendFuncSeparate(GlBlend(rt.srcBlend), GlBlend(rt.destBlend), GlBlend(rt.srcBlendAlpha),
                             GlBlend(rt.destBlendAlpha));
        gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    } else {
        gl.Disable(GL_BLEND);
    }
    const std::uint8_t mask = rt.renderTargetWriteMask;
    // The write mask holds red, green, blue and alpha from the lowest bit up: 7 writes the colour
    // and leaves alpha alone. It applies with blending off too.
    gl.ColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);
    gl.BlendColor(bound.blendFactor[0], bound.blendFactor[1], bound.blendFactor[2], bound.blendFactor[3]);
    if (desc.alphaToCoverageEnable)
        gl.Enable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    else
        gl.Disable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    // All ones lets every sample through, so the test can be off.
    if (bound.sampleMask != 0xFFFFFFFFu) {
        gl.Enable(GL_SAMPLE_MASK);
        gl.SampleMaski(0, bound.sampleMask);
    } else {
        gl.Disable(GL_SAMPLE_MASK);
    }
}

void SDeviceCore::ApplyDepthStencil() {
    static const SDepthStencilDesc kDefault;
    const SDepthStencilDesc& desc = bound.depthStencil ? bound.depthStencil->Desc() : kDefault;
    // With the depth test off GL does not write depth either, so the write mask needs no change in
    // that case.
    if (desc.depthEnable) {
        gl.Enable(GL_DEPTH_TEST);
        gl.DepthFunc(GlCompare(desc.depthFunc));
        gl.DepthMask(desc.depthWriteMask == kDepthWriteAll ? GL_TRUE : GL_FALSE);
    } else {
        gl.Disable(GL_DEPTH_TEST);
    }
    if (desc.stencilEnable) {
        gl.Enable(GL_STENCIL_TEST);
        // The reference is cut to the eight bits a stencil value has.
        const GLint ref = GLint(bound.stencilRef & 0xFF);
        const SDepthStencilOpDesc* faces[2] = {&desc.frontFace, &desc.backFace};
        const GLenum glFaces[2] = {GL_FRONT, GL_BACK};
        for (int f = 0; f < 2; ++f) {
            gl.StencilFuncSeparate(glFaces[f], GlCompare(faces[f]->stencilFunc), ref, desc.stencilReadMask);
            gl.StencilOpSeparate(glFaces[f], GlStencilOp(faces[f]->stencilFailOp),
                                 GlStencilOp(faces[f]->stencilDepthFailOp), GlStencilOp(faces[f]->stencilPassOp));
        }
        // One write mask serves both faces, unlike the functions and operations set per face
        // above.
        gl.StencilMask(desc.stencilWriteMask);
    } else {
        gl.Disable(GL_STENCIL_TEST);
    }
}

void SDeviceCore::ApplyRasterizer() {
    static const SRasterizerDesc kDefault;
    const SRasterizerDesc& desc = bound.rasterizer ? bound.rasterizer->Desc() : kDefault;
    gl.PolygonMode(GL_FRONT_AND_BACK, desc.fillMode == kFillWireframe ? GL_LINE : GL_FILL);
    if (desc.cullMode == kCullNone) {
        gl.Disable(GL_CULL_FACE);
    } else {
        gl.Enable(GL_CULL_FACE);
        gl.CullFace(desc.cullMode == kCullFront ? GL_FRONT : GL_BACK);
    }
    gl.FrontFace(desc.frontCounterClockwise ? kGlFrontWhenCounterClockwise : kGlFrontWhenClockwise);
    if (desc.depthBias != 0) {
        gl.Enable(GL_POLYGON_OFFSET_FILL);
        // The bias is constant, in steps of the smallest depth difference the buffer resolves; the
        // zero leaves out the part that grows with a triangle's slope.
        gl.PolygonOffset(0.0f, float(desc.depthBias));
    } else {
        gl.Disable(GL_POLYGON_OFFSET_FILL);
    }
    // The two settings are opposites: GL stops clipping at the near and far planes when it clamps
    // depth.
    if (desc.depthClipEnable)
        gl.Disable(GL_DEPTH_CLAMP);
    else
        gl.Enable(GL_DEPTH_CLAMP);
    if (desc.scissorEnable)
        gl.Enable(GL_SCISSOR_TEST);
    else
        gl.Disable(GL_SCISSOR_TEST);
}

// Connects the vertex buffer to the shader's inputs, matching them to the layout's elements by
// semantic and index. An input the layout does not have gets no array and reads GL's constant
// value for that attribute.
void SDeviceCore::ApplyVertices() {
    gl.BindVertexArray(vao);
    // The attribute pointer calls below record the buffer bound here, so the binding comes first.
    gl.BindBuffer(GL_ARRAY_BUFFER, bound.vertexBuffer ? bound.vertexBuffer->name : 0);
    std::uint32_t enabled = 0;
    if (bound.vertexBuffer && bound.layout && bound.vs) {
        const auto& inputs = bound.vs->info.inputs;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            for (const SLayoutImpl::Element& e : bound.layout->elements) {
                if (e.index != inputs[i].index || !SemanticEquals(e.semantic, inputs[i].semantic)) continue;
                const SVertexFormat f = GlVertexFormat(e.format);
                // With a buffer bound, GL takes this pointer as a byte offset into it: a binding
                // offset of 64 and an element offset of 12 give 76.
                const auto* at = reinterpret_cast<const void*>(std::uintptr_t(bound.offset + e.offset));
                if (f.integer)
                    gl.VertexAttribIPointer(GLuint(i), f.size, f.type, GLsizei(bound.stride), at);
                else
                    gl.VertexAttribPointer(GLuint(i), f.size, f.type, f.normalized, GLsizei(bound.stride), at);
                gl.EnableVertexAttribArray(GLuint(i));
                enabled |= 1u << i;
                break;
            }
        }
    }
    for (std::uint32_t i = 0; i < kMaxVertexInputs; ++i) {
        // Turns off arrays that only an earlier draw needed; left on, they would go on fetching
        // from their old buffer.
        if ((enabledAttributes & (1u << i)) && !(enabled & (1u << i))) gl.DisableVertexAttribArray(i);
    }
    enabledAttributes = enabled;
}

// Sends the state marked dirty to GL and leaves the rest alone, so setters only have to record a
// value and raise a flag.
void SDeviceCore::ApplyForDraw() {
    if (dirty & kDirtyTargets) ApplyTargets();  // first: turning rows over dirties the viewport and scissor
    // Taken after ApplyTargets so that the flags it raises are acted on below. Clearing the whole
    // set then also drops the targets flag that Framebuffer raises when it makes a new entry.
    const std::uint32_t d = dirty;
    dirty = 0;
    if (d & kDirtyBlend) ApplyBlend();
    if (d & kDirtyDepthStencil) ApplyDepthStencil();
    if (d & kDirtyRasterizer) ApplyRasterizer();
    if (d & kDirtyViewport) {
        const Viewport& v = bound.viewport;
        // GL wants the lower edge, counted from the bottom, when drawing into the window. In a
        // window 600 high, a viewport at 100 with height 200 starts at 600 - 100 - 200 = 300.
        const float top = clipLowerLeft ? float(window.colour->Desc().height) - v.topLeftY - v.height : v.topLeftY;
        gl.Viewport(GLint(v.topLeftX), GLint(top), GLsizei(v.width), GLsizei(v.height));
        gl.DepthRange(v.minDepth, v.maxDepth);
    }
    if (d & kDirtyScissor) {
        const Rect& r = bound.scissor;
        const GLint top = clipLowerLeft ? GLint(window.colour->Desc().height) - r.bottom : r.top;
        // GL rejects negative sizes, so a rectangle whose edges are reversed becomes empty and
        // nothing passes.
        gl.Scissor(r.left, top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top));
    }
    if (d & kDirtyProgram) gl.UseProgram(bound.vs && bound.ps ? Program(bound.vs, bound.ps) : 0);
    // Attribute numbers follow the vertex shader's input list, so another program needs its arrays
    // set up again even if the buffer and layout are the same.
    if (d & (kDirtyVertices | kDirtyProgram)) ApplyVertices();
    if (d & kDirtyTextures) {
        for (std::uint32_t i = 0; i < kMaxShaderResources; ++i) {
            gl.ActiveTexture(GL_TEXTURE0 + i);
            gl.BindTexture(GL_TEXTURE_2D, bound.views[i] ? bound.views[i]->texture->name : 0);
        }
        // Unit 0 is left active, where the upload and copy calls bind their texture.
        gl.ActiveTexture(GL_TEXTURE0);
    }
    if (d & kDirtySamplers) {
        // A slot without a sampler gets the default one, because binding none would leave
        // filtering to the texture's own parameters.
        for (std::uint32_t i = 0; i < kMaxShaderResources; ++i)
            gl.BindSampler(i, bound.samplers[i] ? bound.samplers[i]->name : defaultSampler);
    }
    if (d & kDirtyConstants) {
        for (std::uint32_t i = 0; i < kMaxConstantBuffers; ++i) {
            gl.BindBufferBase(GL_UNIFORM_BUFFER, i, bound.vsConstants[i] ? bound.vsConstants[i]->name : 0);
            gl.BindBufferBase(GL_UNIFORM_BUFFER, kPixelBlockBase + i,
                              bound.psConstants[i] ? bound.psConstants[i]->name : 0);
        }
    }
}

// ---- the context's calls ----

void CDeviceContext::IASetVertexBuffers(std::uint32_t startSlot, std::uint32_t count, Buffer* const* buffers,
                                       const std::uint32_t* strides, const std::uint32_t* offsets) {
    // Only input slot 0 is used: every layout the back end makes reads one buffer.
    if (startSlot != 0 || count == 0 || !buffers) return;
    SBindings& b = m_core->bound;
    Assign(b.vertexBuffer, static_cast<SBufferImpl*>(buffers[0]));
    b.stride = strides ? strides[0] : 0;
    b.offset = offsets ? offsets[0] : 0;
    m_core->dirty |= kDirtyVertices;
}

// Raises no flag, because Draw reads the topology directly and passes it with the draw call.
void CDeviceContext::IASetPrimitiveTopology(std::uint32_t topology) { m_core->bound.topology = topology; }

void CDeviceContext::IASetInputLayout(CInputLayout* layout) {
    Assign(m_core->bound.layout, static_cast<SLayoutImpl*>(layout));
    m_core->dirty |= kDirtyVertices;
}

void CDeviceContext::VSSetShader(CVertexShader* shader) {
    // Setting the same shader again is common and would cost a program lookup and a new vertex
    // setup at the next draw.
    if (m_core->bound.vs == shader) return;
    Assign(m_core->bound.vs, static_cast<SVertexShaderImpl*>(shader));
    m_core->dirty |= kDirtyProgram;
}

void CDeviceContext::PSSetShader(CPixelShader* shader) {
    if (m_core->bound.ps == shader) return;
    Assign(m_core->bound.ps, static_cast<SPixelShaderImpl*>(shader));
    m_core->dirty |= kDirtyProgram;
}

// Slots past the limit are ignored, and a null array clears the range instead of leaving it. The
// three setters that follow treat their slots the same way.
void CDeviceContext::VSSetConstantBuffers(std::uint32_t startSlot, std::uint32_t count, Buffer* const* buffers) {
    for (std::uint32_t i = 0; i < count && startSlot + i < kMaxConstantBuffers; ++i)
        Assign(m_core->bound.vsConstants[startSlot + i], static_cast<SBufferImpl*>(buffers ? buffers[i] : nullptr));
    m_core->dirty |= kDirtyConstants;
}

void CDeviceContext::PSSetConstantBuffers(std::uint32_t startSlot, std::uint32_t count, Buffer* const* buffers) {
    for (std::uint32_t i = 0; i < count && startSlot + i < kMaxConstantBuffers; ++i)
        Assign(m_core->bound.psConstants[startSlot + i], static_cast<SBufferImpl*>(buffers ? buffers[i] : nullptr));
    m_core->dirty |= kDirtyConstants;
}

void CDeviceContext::PSSetShaderResources(std::uint32_t startSlot, std::uint32_t count, CShaderResourceView* const* views) {
    for (std::uint32_t i = 0; i < count && startSlot + i < kMaxShaderResources; ++i)
        Assign(m_core->bound.views[startSlot + i], static_cast<SSrvImpl*>(views ? views[i] : nullptr));
    m_core->dirty |= kDirtyTextures;
}

// Samplers share the limit of the shader resources, since each is bound to the unit of the texture
// in the same slot.
void CDeviceContext::PSSetSamplers(std::uint32_t startSlot, std::uint32_t count, CSamplerState* const* samplers) {
    for (std::uint32_t i = 0; i < count && startSlot + i < kMaxShaderResources; ++i)
        Assign(m_core->bound.samplers[startSlot + i], static_cast<SSamplerImpl*>(samplers ? samplers[i] : nullptr));
    m_core->dirty |= kDirtySamplers;
}

void CDeviceContext::OMSetBlendState(CBlendState* state, const float blendFactor[4], std::uint32_t sampleMask) {
    SBindings& b = m_core->bound;
    Assign(b.blend, static_cast<SBlendImpl*>(state));
    // A null factor means 1 in all four channels.
    for (int i = 0; i < 4; ++i) b.blendFactor[i] = blendFactor ? blendFactor[i] : 1.0f;
    b.sampleMask = sampleMask;
    m_core->dirty |= kDirtyBlend;
}

void CDeviceContext::OMSetDepthStencilState(CDepthStencilState* state, std::uint32_t stencilRef) {
    Assign(m_core->bound.depthStencil, static_cast<SDepthStencilImpl*>(state));
    m_core->bound.stencilRef = stencilRef;
    m_core->dirty |= kDirtyDepthStencil;
}

void CDeviceContext::OMSetRenderTargets(std::uint32_t count, CRenderTargetView* const* views, CDepthStencilView* depth) {
    SBindings& b = m_core->bound;
    // The whole set is replaced: slots at or past `count` are cleared, so a target from a previous
    // pass cannot stay bound behind a shorter list.
    for (std::uint32_t i = 0; i < kMaxRenderTargets; ++i)
        Assign(b.targets[i], static_cast<SRtvImpl*>(i < count && views ? views[i] : nullptr));
    Assign(b.depthTarget, static_cast<SDsvImpl*>(depth));
    m_core->dirty |= kDirtyTargets;
}

void CDeviceContext::RSSetState(CRasterizerState* state) {
    Assign(m_core->bound.rasterizer, static_cast<SRasterizerImpl*>(state));
    m_core->dirty |= kDirtyRasterizer;
}

void CDeviceContext::RSSetViewports(std::uint32_t count, const Viewport* viewports) {
    if (count == 0 || !viewports) return;
    // Only the first viewport is kept, and the scissor setter below does the same with its
    // rectangles.
    m_core->bound.viewport = viewports[0];
    m_core->dirty |= kDirtyViewport;
}

void CDeviceContext::RSSetScissorRects(std::uint32_t count, const Rect* rects) {
    if (count == 0 || !rects) return;
    // The rectangle has an effect only while the rasterizer state turns the scissor test on.
    m_core->bound.scissor = rects[0];
    m_core->dirty |= kDirtyScissor;
}

void CDeviceContext::Draw(std::uint32_t vertexCount, std::uint32_t startVertex) {
    const SBindings& b = m_core->bound;
    // A draw without both shaders or a topology is dropped before any state is sent, so its dirty
    // flags wait for the next draw.
    if (vertexCount == 0 || !b.vs || !b.ps || b.topology == kTopologyUndefined) return;
    m_core->Use();
    m_core->BeforeDraw();
    m_core->ApplyForDraw();
    // ApplyForDraw leaves the pair in the cache, so this is a lookup, and zero means that it
    // failed to link.
    if (!m_core->Program(b.vs, b.ps)) return;
    if (!m_core->software || b.topology != kTopologyTriangleList) {
        gl.DrawArrays(GlTopology(b.topology), GLint(startVertex), GLsizei(vertexCount));
        return;
    }
    // Rounding down keeps each piece a multiple of three, as SoftwareDrawPiece expects: 10
    // vertices draw 9.
    const std::uint32_t whole = vertexCount - vertexCount % 3;  // a trailing part of a triangle draws nothing
    for (std::uint32_t done = 0; done < whole;) {
        const std::uint32_t piece = SoftwareDrawPiece(whole - done, b.quadsAwayFromTexelEdges);
        // The pieces go out in their original order, so overlapping and blended triangles give the
        // same layering as one draw.
        gl.DrawArrays(GL_TRIANGLES, GLint(startVertex + done), GLsizei(piece));
        done += piece;
    }
}

// Read when a triangle list is drawn in software, so no flag is needed. It stays set until
// changed, and a caller has to withdraw it before drawing lists that are not whole quads.
void CDeviceContext::SetQuadsAwayFromTexelEdges(bool vouched) { m_core->bound.quadsAwayFromTexelEdges = vouched; }

bool CDeviceContext::RendersInSoftware() const { return m_core->software; }

Result CDeviceContext::Map(Resource* resource, std::uint32_t subresource, std::uint32_t mapType, std::uint32_t flags,
                          SMappedSubresource* mapped) {
    if (!resource || !mapped) return kInvalidArg;
    *mapped = {};
    if (m_core->Removed()) return kErrorDeviceRemoved;
    if (resource->GetKind() == Resource::Kind::kBuffer) {
        auto* buffer = static_cast<SBufferImpl*>(resource);
        const SBufferDesc& desc = buffer->Desc();
        // Only dynamic buffers can be mapped, and not twice without an Unmap between.
        if (subresource != 0 || buffer->mapped || desc.usage != kUsageDynamic) return kInvalidArg;
        if (mapType != kMapWriteDiscard && mapType != kMapWriteNoOverwrite) return kInvalidArg;
        m_core->Use();
        // Discard lets the driver hand out fresh storage while earlier draws still read the old
        // contents. The other mode skips all waiting, so the caller must stay clear of bytes that
        // pending draws still use. Neither lets the caller read.
        const GLbitfield access = GL_MAP_WRITE_BIT | (mapType == kMapWriteDiscard ? GL_MAP_INVALIDATE_BUFFER_BIT
                                                                                   : GL_MAP_UNSYNCHRONIZED_BIT);
        // This target takes no part in drawing, so binding here leaves the vertex and constant
        // buffer bindings alone.
        gl.BindBuffer(GL_COPY_WRITE_BUFFER, buffer->name);
        void* data = gl.MapBufferRange(GL_COPY_WRITE_BUFFER, 0, desc.byteWidth, access);
        gl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
        if (!data) return kOutOfMemory;
        buffer->mapped = true;
        mapped->data = data;
        mapped->rowPitch = mapped->depthPitch = desc.byteWidth;
        return kOk;
    }
    auto* texture = static_cast<STextureImpl*>(resource);
    const STexture2DDesc& desc = texture->Desc();
    // Textures are mapped only if they are staging ones. Their pixels live in ordinary memory, one
    // array per mip level, so no GL call is made and Unmap has nothing to do for them.
    if (desc.usage != kUsageStaging || subresource >= texture->levels) return kInvalidArg;
    const bool reading = mapType == kMapRead;
    // Every type other than a plain read is checked against the write flag.
    if (reading ? !(desc.cpuAccessFlags & kCpuAccessRead) : !(desc.cpuAccessFlags & kCpuAccessWrite))
        return kInvalidArg;
    mapped->data = texture->staging[subresource].data();
    mapped->rowPitch = texture->RowPitch(subresource);
    mapped->depthPitch = std::uint32_t(texture->staging[subresource].size());
    (void)flags;
    return kOk;
}

void CDeviceContext::Unmap(Resource* resource, std::uint32_t subresource) {
    if (!resource || resource->GetKind() != Resource::Kind::kBuffer) return;
    auto* buffer = static_cast<SBufferImpl*>(resource);
    if (!buffer->mapped || subresource != 0) return;
    m_core->Use();
    gl.BindBuffer(GL_COPY_WRITE_BUFFER, buffer->name);
    gl.UnmapBuffer(GL_COPY_WRITE_BUFFER);
    gl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
    buffer->mapped = false;
}

// Writes caller memory into a default buffer, a staging texture or a GL texture. Requests that do
// not fit the resource return without writing anything.
void CDeviceContext::UpdateSubresource(Resource* resource, std::uint32_t subresource, const Box* box, const void* data,
                                      std::uint32_t rowPitch, std::uint32_t depthPitch) {
    if (!resource || !data) return;
    (void)depthPitch;
    m_core->Use();
    if (resource->GetKind() == Resource::Kind::kBuffer) {
        auto* buffer = static_cast<SBufferImpl*>(resource);
        const SBufferDesc& desc = buffer->Desc();
        if (subresource != 0 || desc.usage != kUsageDefault) return;
        std::uint32_t from = 0, to = desc.byteWidth;
        // For buffers the box is a byte range from left to right: 64 to 128 writes 64 bytes, and
        // the data pointer holds the first of them.
        if (box) from = box->left, to = box->right;
        if (from >= to || to > desc.byteWidth) return;
        gl.BindBuffer(GL_COPY_WRITE_BUFFER, buffer->name);
        gl.BufferSubData(GL_COPY_WRITE_BUFFER, from, to - from, data);
        gl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
        return;
    }
    auto* texture = static_cast<STextureImpl*>(resource);
    const STexture2DDesc& desc = texture->Desc();
    const SFormatInfo& info = *texture->info;
    if (subresource >= texture->levels || desc.sampleDesc.count != 1 || info.depth) return;
    const std::uint32_t lw = texture->LevelWidth(subresource), lh = texture->LevelHeight(subresource);
    Box b = box ? *box : Box{0, 0, 0, lw, lh, 1};
    if (b.left >= b.right || b.top >= b.bottom || b.right > lw || b.bottom > lh) return;
    const std::uint32_t w = b.right - b.left, h = b.bottom - b.top;
    const auto* src = static_cast<const std::uint8_t*>(data);
    // Compressed data can be replaced only in whole blocks of 4x4 pixels, so the corner has to lie
    // on a block edge.
    if (info.compressed && ((b.left | b.top) % 4 != 0)) return;

    if (desc.usage == kUsageStaging) {
        // Counting in blocks lets one loop serve both kinds, as info.bytes is the size of a block
        // or of a pixel. A compressed region 10 wide takes (10 + 3) / 4 = 3 blocks a row.
        const std::uint32_t unit = info.compressed ? 4 : 1;
        const std::uint32_t rows = (h + unit - 1) / unit;
        const std::uint32_t bytes = (w + unit - 1) / unit * info.bytes;
        const std::uint32_t pitch = texture->RowPitch(subresource);
        std::uint8_t* dst = texture->staging[subresource].data() + (b.top / unit) * pitch + (b.left / unit) * info.bytes;
        for (std::uint32_t r = 0; r < rows; ++r) std::memcpy(dst + r * pitch, src + std::size_t(r) * rowPitch, bytes);
        return;
    }

    m_core->BeforeCopyInto(texture);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, texture->name);
    const GLint level = GLint(subresource);
    if (info.compressed) {
        const std::uint32_t blockRows = (h + 3) / 4;
        const std::uint32_t rowBytes = (w + 3) / 4 * info.bytes;
        // One row of blocks goes up at a time, so the source may have padding between its rows.
        for (std::uint32_t r = 0; r < blockRows; ++r) {
            const std::uint32_t y = b.top + 4 * r;
            // The last row may be cut short by the region's edge: with a height of 10 the third
            // row starts at 8 and passes 2.
            gl.CompressedTexSubImage2D(GL_TEXTURE_2D, level, GLint(b.left), GLint(y), GLsizei(w),
                                       GLsizei(std::min(4u, b.bottom - y)), info.internalFormat, GLsizei(rowBytes),
                                       src + std::size_t(r) * rowPitch);
        }
    } else if (rowPitch == 0 || rowPitch == w * info.bytes || rowPitch % info.bytes == 0) {
        // GL counts the row length in pixels, so a pitch of 1024 bytes at 4 bytes a pixel becomes
        // 256. Zero means rows as wide as the region.
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, rowPitch ? GLint(rowPitch / info.bytes) : 0);
        gl.TexSubImage2D(GL_TEXTURE_2D, level, GLint(b.left), GLint(b.top), GLsizei(w), GLsizei(h), info.pixelFormat,
                         info.pixelType, src);
        // The setting is global and would skew later uploads that expect tightly packed rows.
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
        // A pitch that is not a whole number of pixels cannot be given to GL, so each row is sent
        // by itself.
        for (std::uint32_t r = 0; r < h; ++r)
            gl.TexSubImage2D(GL_TEXTURE_2D, level, GLint(b.left), GLint(b.top + r), GLsizei(w), 1, info.pixelFormat,
                             info.pixelType, src + std::size_t(r) * rowPitch);
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    // The upload has replaced the texture bound at unit 0, so the next draw has to bind its own
    // again.
    m_core->dirty |= kDirtyTextures;
}

// Copies a rectangle between two textures by one of four routes, chosen by which sides are
// staging: memory to memory, upload, read back, or a copy inside GL.
void CDeviceContext::CopySubresourceRegion(Resource* dstResource, std::uint32_t dstSubresource, std::uint32_t dstX,
                                          std::uint32_t dstY, std::uint32_t dstZ, Resource* srcResource,
                                          std::uint32_t srcSubresource, const Box* srcBox) {
    if (!dstResource || !srcResource || dstResource->GetKind() != Resource::Kind::kTexture2D ||
        srcResource->GetKind() != Resource::Kind::kTexture2D || dstZ != 0)
        return;
    auto* dst = static_cast<STextureImpl*>(dstResource);
    auto* src = static_cast<STextureImpl*>(srcResource);
    const STexture2DDesc& dd = dst->Desc();
    const STexture2DDesc& sd = src->Desc();
    if (dstSubresource >= dst->levels || srcSubresource >= src->levels) return;
    if (dd.sampleDesc.count != 1 || sd.sampleDesc.count != 1) return;
    const SFormatInfo& di = *dst->info;
    const SFormatInfo& si = *src->info;
    // Nothing is converted here, so both formats need the same pixel size, and compressed and
    // depth formats are left out.
    if (di.compressed || si.compressed || di.depth || si.depth || di.bytes != si.bytes) return;
    const std::uint32_t sw = src->LevelWidth(srcSubresource), sh = src->LevelHeight(srcSubresource);
    const Box b = srcBox ? *srcBox : Box{0, 0, 0, sw, sh, 1};
    if (b.left >= b.right || b.top >= b.bottom || b.right > sw || b.bottom > sh) return;
    const std::uint32_t w = b.right - b.left, h = b.bottom - b.top;
    if (dstX + w > dst->LevelWidth(dstSubresource) || dstY + h > dst->LevelHeight(dstSubresource)) return;
    m_core->Use();

    const bool srcStaging = sd.usage == kUsageStaging;
    const bool dstStaging = dd.usage == kUsageStaging;
    if (srcStaging) {
        const std::uint32_t pitch = src->RowPitch(srcSubresource);
        const std::uint8_t* from = src->staging[srcSubresource].data() + b.top * pitch + b.left * si.bytes;
        const Box to{dstX, dstY, 0, dstX + w, dstY + h, 1};
        if (dstStaging) {
            const std::uint32_t dpitch = dst->RowPitch(dstSubresource);
            std::uint8_t* out = dst->staging[dstSubresource].data() + dstY * dpitch + dstX * di.bytes;
            for (std::uint32_t r = 0; r < h; ++r) std::memcpy(out + r * dpitch, from + r * pitch, w * di.bytes);
        } else {
            // The source pointer already stands at the box's first pixel, so only the destination
            // box is passed, along with the source's pitch.
            UpdateSubresource(dst, dstSubresource, &to, from, pitch, 0);
        }
        return;
    }
    // Both preparations come before the scratch binding, so any framebuffer they bind cannot
    // displace the source of the copy.
    m_core->BeforeRead(src);
    if (!dstStaging) m_core->BeforeCopyInto(dst);
    m_core->BindScratchRead(src, srcSubresource);
    if (dstStaging) {
        const std::uint32_t dpitch = dst->RowPitch(dstSubresource);
        std::uint8_t* out = dst->staging[dstSubresource].data() + dstY * dpitch + dstX * di.bytes;
        // Rows land in an array as wide as the whole level, not the copied box, so the row length
        // has to be the level's width.
        gl.PixelStorei(GL_PACK_ROW_LENGTH, GLint(dst->LevelWidth(dstSubresource)));
        // Reading into plain memory waits until GL has finished drawing the source, so the pixels
        // are there on return.
        gl.ReadPixels(GLint(b.left), GLint(b.top), GLsizei(w), GLsizei(h), di.pixelFormat, di.pixelType, out);
        gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    } else {
        gl.ActiveTexture(GL_TEXTURE0);
        gl.BindTexture(GL_TEXTURE_2D, dst->name);
        gl.CopyTexSubImage2D(GL_TEXTURE_2D, GLint(dstSubresource), GLint(dstX), GLint(dstY), GLint(b.left), GLint(b.top),
                             GLsizei(w), GLsizei(h));
        gl.BindTexture(GL_TEXTURE_2D, 0);
        m_core->dirty |= kDirtyTextures;
    }
}

void CDeviceContext::ResolveSubresource(Resource* dstResource, std::uint32_t dstSubresource, Resource* srcResource,
                                       std::uint32_t srcSubresource, std::uint32_t format) {
    if (!dstResource || !srcResource || dstResource->GetKind() != Resource::Kind::kTexture2D ||
        srcResource->GetKind() != Resource::Kind::kTexture2D)
        return;
    auto* dst = static_cast<STextureImpl*>(dstResource);
    auto* src = static_cast<STextureImpl*>(srcResource);
    const STexture2DDesc& dd = dst->Desc();
    const STexture2DDesc& sd = src->Desc();
    // The source must be multisampled and the destination a single-sampled default texture with
    // the same pixel size.
    if (sd.sampleDesc.count < 2 || dd.sampleDesc.count != 1 || dd.usage != kUsageDefault || srcSubresource != 0 ||
        dstSubresource >= dst->levels || src->info->depth || dst->info->bytes != src->info->bytes)
        return;
    const std::uint32_t w = dst->LevelWidth(dstSubresource), h = dst->LevelHeight(dstSubresource);
    // GL does not scale while it resolves, and the whole level is written, so the sizes have to be
    // equal.
    if (w != sd.width || h != sd.height) return;
    (void)format;
    m_core->Use();
    m_core->BeforeCopyInto(dst);
    m_core->BindScratchRead(src, 0);
    m_core->BindScratchDraw(dst, dstSubresource);
    // An active scissor would cut the blit down to its rectangle.
    m_core->ResetWriteState();
    // Blitting from a multisample source to a single-sampled one merges the samples of each pixel.
    gl.BlitFramebuffer(0, 0, GLint(w), GLint(h), 0, 0, GLint(w), GLint(h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

// Clears the whole level, whatever scissor or write mask is bound, through a framebuffer that
// holds this one view. The bound targets are not changed.
void CDeviceContext::ClearRenderTargetView(CRenderTargetView* view, const float rgba[4]) {
    if (!view || !rgba) return;
    auto* rtv = static_cast<SRtvImpl*>(view);
    m_core->Use();
    if (rtv->level == 0) m_core->BeforeChange(rtv->texture, true);
    SFramebufferKey key;
    key.color[0] = rtv->texture;
    key.colorLevel[0] = rtv->level;
    const bool toWindow = m_core->window.inWindow && rtv->texture == m_core->window.colour && rtv->level == 0;
    // While this texture's drawing goes to the window, its clear must land there as well.
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, toWindow ? 0 : m_core->Framebuffer(key));
    m_core->ResetWriteState();
    gl.ClearBufferfv(GL_COLOR, 0, rgba);
    // A cached framebuffer raises no flag of its own, so the moved draw binding is marked here.
    m_core->dirty |= kDirtyTargets;
}

void CDeviceContext::ClearDepthStencilView(CDepthStencilView* view, std::uint32_t clearFlags, float depth,
                                          std::uint8_t stencil) {
    // Without either flag there is nothing to clear, and the last branch below would otherwise
    // clear the stencil.
    if (!view || !(clearFlags & (kClearDepth | kClearStencil))) return;
    auto* dsv = static_cast<SDsvImpl*>(view);
    m_core->Use();
    m_core->BeforeChange(dsv->texture, false);
    SFramebufferKey key;
    key.depth = dsv->texture;
    key.depthLevel = dsv->level;
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, m_core->Framebuffer(key));
    m_core->ResetWriteState();
    const GLint s = stencil;
    // Clearing both in one call suits a combined format; the single calls leave the other part's
    // contents as they are.
    if ((clearFlags & kClearDepth) && (clearFlags & kClearStencil))
        gl.ClearBufferfi(GL_DEPTH_STENCIL, 0, depth, s);
    else if (clearFlags & kClearDepth)
        gl.ClearBufferfv(GL_DEPTH, 0, &depth);
    else
        gl.ClearBufferiv(GL_STENCIL, 0, &s);
    m_core->dirty |= kDirtyTargets;
}

// Hands the queued commands to the driver without waiting for them to finish.
void CDeviceContext::Flush() {
    m_core->Use();
    gl.Flush();
}

}  // namespace platform::gpu
