// The vertex batch: requests with the same type, texture and kind accumulate in a staging array
// while no render state changes; anything else draws what is held first, from a ring of dynamic
// vertex buffers that are reused only in a later frame than the one that last wrote them.
#include "zarnith/render_backend/vertex_batch.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/shader_program.h"
#include "zarnith/graphics/vertex_format.h"
#include "zarnith/platform/gpu/builtin_shaders.h"
#include "zarnith/render_backend/backend_device.h"
#include "zarnith/render_backend/shaders.h"
#include "zarnith/render_backend/state_block.h"
#include "zarnith/render_backend/state_objects.h"
#include "zarnith/render_backend/textures.h"

using namespace platform::gpu;

// Callers reserve room with GR_D3D_AllocVerts and write vertices into a staging array;
// GR_D3D_FlushVerts copies them to a dynamic buffer, binds the texture and goes through
// GR_D3D_Draw, which picks the layout and shaders. Prebuilt vertex buffers share that last step. A
// type of -1 means that no batch is open. GR_D3D_CreateBuiltinLayouts must have run for the
// current device before the fixed kinds can draw, and GR_D3D_EndBatchFrame advances the frame
// number that frees ring buffers for reuse.
SVertexBatch g_VertexBatch;

namespace {

template <typename T>
void ReleaseRef(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Rounds up to a power of two: 5000 gives 8192, and 0 gives 1.
std::int32_t NextPowerOfTwo(std::int64_t n) {
    std::int64_t p = 1;
    while (p < n) p <<= 1;
    return std::int32_t(p);
}

// A new ring buffer for at least `bytes`, appended and made current.
SD3DVertexBuffer* CreateRingBuffer(SVertexBatch& b, std::int32_t bytes) {
    // A batch larger than the usual chunk gets a buffer of its own size, so one big request does
    // not fail.
    std::int32_t size = bytes > kVertexChunkBytes ? bytes : kVertexChunkBytes;
    // Cuts the size to whole vertices: with stride 24, 1000 bytes would become 984. The batch
    // still fits, since its byte count is itself a multiple of the stride.
    size -= size % b.stride;
    SBufferDesc desc;
    desc.byteWidth = std::uint32_t(size);
    desc.usage = kUsageDynamic;
    desc.bindFlags = kBindVertexBuffer;
    desc.cpuAccessFlags = kCpuAccessWrite;
    Buffer* buffer = nullptr;
    const Result r = GR_D3D_Device->CreateBuffer(&desc, nullptr, &buffer);
    GR_D3D_CheckResult(r, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
    // With a null result GR_D3D_FlushVerts skips the draw, and the batch is dropped.
    if (Failed(r)) return nullptr;
    auto* vb = new SD3DVertexBuffer;
    // The same bit 2 that GR_D3D_CreateVertexBuffer takes as dynamic and CPU-writable.
    vb->flags = 2;
    vb->buffer = buffer;
    vb->kind = b.kind;
    vb->stride = b.stride;
    vb->size = size;
    if (!b.ringFirst) {
        b.ringFirst = vb;
    } else {
        // Appended at the end, so the ring keeps the order of creation.
        SD3DVertexBuffer* last = b.ringFirst;
        while (last->next) last = last->next;
        last->next = vb;
    }
    ++b.ringCount;
    b.ringCurrent = vb;
    return vb;
}

// Prefers the rest of the current buffer, then an old one that is large enough, and creates
// another only if neither is found. The returned buffer is current, and its used field is where
// the batch goes.
SD3DVertexBuffer* ChooseRingBuffer(SVertexBatch& b, std::int32_t bytes) {
    if (SD3DVertexBuffer* cur = b.ringCurrent) {
        const std::int32_t rem = cur->used % b.stride;
        // Batches of different strides share a buffer, so the start moves up to a multiple of this
        // stride: used 40 with stride 24 leaves 16 over and becomes 48.
        if (rem) cur->used += b.stride - rem;
        if (std::int64_t(cur->used) + bytes <= cur->size) return cur;
        SD3DVertexBuffer* vb = cur->next ? cur->next : b.ringFirst;
        // Starts after the current buffer and wraps at the end; ringCount bounds the walk so that
        // each buffer is looked at once.
        for (int i = 0; i < b.ringCount; ++i) {
            if (vb->size >= bytes && vb->lastFrame < b.frame) {
                // A start of zero also makes GR_D3D_FlushVerts map with discard, which suits
                // contents nobody needs any more.
                vb->used = 0;
                b.ringCurrent = vb;
                return vb;
            }
            vb = vb->next ? vb->next : b.ringFirst;
        }
    }
    return CreateRingBuffer(b, bytes);
}

// Whether the open batch may be shaded as rectangles (GR_D3D_QuadsAwayFromTexelEdges): sprites
// of the built-in pairs only, as a game's shader may sample anywhere.
bool QuadsAwayFromTexelEdges(const SVertexBatch& b, bool fan) {
    if (fan || b.type != kPrimTriangleList || GR_D3D_CurrentDrawShader()) return false;
    if (b.kind == 16) return true;  // colour only: nothing sampled
    // The stage may have refused the texture (a surface being drawn into) and kept another.
    if (b.kind != 24 || g_D3DTextures.stages[g_BaseTextureStage] != b.texture) return false;
    const SD3DTextureResources* r = b.texture ? b.texture->resources : nullptr;  // null: all white
    // A missing copy counts as a 1 x 1 texture, for which GR_D3D_QuadsAwayFromTexelEdges returns
    // true at once.
    const int w = r ? int(r->desc.width) : 1, h = r ? int(r->desc.height) : 1;
    return GR_D3D_QuadsAwayFromTexelEdges(b.staging, b.count, w, h, g_D3DState.matrices[kMatrixWorldViewProjection],
                                          g_D3DDeviceState.viewport);
}

// Whether every vertex of the 24-byte kind carries opaque white (its colour at byte 8).
bool AllOpaqueWhite(const std::uint8_t* vertices, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint32_t colour;
        std::memcpy(&colour, vertices + std::size_t(i) * 24 + 8, sizeof colour);
        if (colour != 0xFFFFFFFFu) return false;
    }
    return true;
}

// Lighting matters only for strides other than 16 and 24, as those two kinds carry no normal.
eBuiltinPair PairForStride(std::int32_t stride) {
    if (stride == 16) return eBuiltinPair::kColour;
    if (stride == 24) return eBuiltinPair::kTextured;
    return g_D3DState.lightingMirror ? eBuiltinPair::kLit : eBuiltinPair::kNormal;
}

// The richest built-in pair whose inputs the format has; elements no input asks for are left
// unread. -1 without position and colour.
int PairForUsage(std::uint32_t usageMask) {
    constexpr std::uint32_t normal = 1u << eVertexUsage_Normal, texcoord = 1u << eVertexUsage_TexCoord;
    constexpr std::uint32_t colour = kVertexUsageMaskPosition | kVertexUsageMaskColour;
    if ((usageMask & colour) != colour) return -1;
    // The lit and normal pairs need both extra inputs. A format with a normal but no texture
    // coordinate falls through to the colour pair.
    if ((usageMask & texcoord) && (usageMask & normal))
        return int(g_D3DState.lightingMirror ? eBuiltinPair::kLit : eBuiltinPair::kNormal);
    if (usageMask & texcoord) return int(eBuiltinPair::kTextured);
    return int(eBuiltinPair::kColour);
}

std::uint32_t ElementFormat(int type) {
    switch (type) {
        case eVertexType_Float1: return kFormatR32Float;
        case eVertexType_Float2: return kFormatR32G32Float;
        case eVertexType_Float3: return kFormatR32G32B32Float;
        case eVertexType_Colour: return kFormatR8G8B8A8Unorm;
        case eVertexType_UByte4: return kFormatR8G8B8A8Uint;
        default: return kFormatR32G32B32A32Float;
    }
}

// The fixed kinds' elements by usage: position, normal, colour, texture coordinate.
struct SFixedElement {
    int usage;
    std::uint32_t format;
    std::uint32_t offset;
};
const SFixedElement kFixed16[] = {{eVertexUsage_Position, kFormatR32G32B32Float, 0},
                                 {eVertexUsage_Colour, kFormatR8G8B8A8Unorm, 12}};
// The 24-byte kind starts with the texture coordinate, unlike the others: 8 bytes of it, 4 of
// colour, 12 of position. AllOpaqueWhite and GR_D3D_QuadsAwayFromTexelEdges rely on these offsets.
const SFixedElement kFixed24[] = {{eVertexUsage_TexCoord, kFormatR32G32Float, 0},
                                 {eVertexUsage_Colour, kFormatR8G8B8A8Unorm, 8},
                                 {eVertexUsage_Position, kFormatR32G32B32Float, 12}};
// 12 bytes of position, 12 of normal, 4 of colour and 8 of texture coordinate make 36.
const SFixedElement kFixed36[] = {{eVertexUsage_Position, kFormatR32G32B32Float, 0},
                                 {eVertexUsage_Normal, kFormatR32G32B32Float, 12},
                                 {eVertexUsage_Colour, kFormatR8G8B8A8Unorm, 24},
                                 {eVertexUsage_TexCoord, kFormatR32G32Float, 28}};

// The input descriptions feeding the shader's inputs from a kind; inputs the kind has nothing
// for get none.
std::vector<SInputElementDesc> DescribeInputs(std::int32_t key, const std::vector<SShaderInput>& inputs) {
    std::vector<SInputElementDesc> out;
    // A key has two readings: with the id bit it names a registered format, without it it is the
    // byte size of a fixed kind. A size other than 16, 24 or 36 matches nothing and gives an empty
    // list.
    const SVertexFormat* format = (std::uint32_t(key) & kVertexFormatIdBit) ? VertexFormat_Find(key) : nullptr;
    const SFixedElement* fixed = nullptr;
    std::size_t fixedCount = 0;
    if (key == 16) fixed = kFixed16, fixedCount = 2;
    if (key == 24) fixed = kFixed24, fixedCount = 3;
    if (key == 36) fixed = kFixed36, fixedCount = 4;
    for (const SShaderInput& in : inputs) {
        const int usage = in.usage;
        const auto index = std::uint32_t(in.semanticIndex);
        // The elements come from GR_D3D_BuildVertexFormatLayout, so a format on which it has not
        // run describes nothing.
        if (format && format->layout) {
            for (const SVertexLayoutElement& e : format->layout->elements) {
                if (e.usage != usage || e.semanticIndex != index) continue;
                out.push_back({VertexFormat_UsageName(usage), index, e.format, 0, e.offset, kInputPerVertexData, 0});
                break;
            }
        }
        // fixedCount is zero for registered formats, so this loop runs only for the fixed kinds.
        for (std::size_t f = 0; f < fixedCount; ++f) {
            // Fixed kinds have one element per usage, so a shader input with a semantic index
            // above 0 finds none.
            if (fixed[f].usage != usage || index != 0) continue;
            out.push_back({VertexFormat_UsageName(usage), 0, fixed[f].format, 0, fixed[f].offset, kInputPerVertexData, 0});
        }
    }
    return out;
}

// A built-in shader's inputs as usages.
std::vector<SShaderInput> InputsOf(const SShaderCode& shader) {
    std::vector<SShaderInput> inputs;
    for (std::uint32_t i = 0; i < shader.inputCount; ++i) {
        const ShaderInput& in = shader.inputs[i];
        // A null semantic name is passed as an empty one, so the lookup gets a valid string.
        inputs.push_back({ShaderProgram_UsageOfSemantic(in.semanticName ? in.semanticName : ""),
                          std::int32_t(in.semanticIndex)});
    }
    return inputs;
}

}  // namespace

// Gives the bytes per vertex. A fixed kind is its own stride, so 24 gives 24; a registered format
// is looked up, and an unknown id gives 0, which callers refuse.
std::int32_t GR_D3D_ResolveStride(std::uint32_t kind) {
    if (!(kind & kVertexFormatIdBit)) return std::int32_t(kind);
    const SVertexFormat* format = VertexFormat_Find(std::int32_t(kind));
    return format ? std::int32_t(format->stride) : 0;
}

// Returns the cached layout for this key and builds it on the first request. The cache owns the
// layout, so callers must not release it. Since entries are found by key alone, one cache may
// serve only one vertex shader.
CInputLayout* GR_D3D_GetInputLayout(std::int32_t key, SD3DLayoutCache& cache, const std::vector<SShaderInput>* inputs,
                                   const SShaderCode& vertexShader) {
    auto& entries = cache.entries;
    // Consecutive draws tend to use the same kind, so the last match is tried before the search.
    // The bounds test guards an index left from a longer list.
    if (cache.lastHit >= 0 && std::size_t(cache.lastHit) < entries.size() && entries[std::size_t(cache.lastHit)].key == key)
        return entries[std::size_t(cache.lastHit)].layout;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].key != key) continue;
        cache.lastHit = std::int32_t(i);
        return entries[i].layout;
    }
    CInputLayout* layout = nullptr;
    // A null input list means a built-in shader, whose inputs are read from its own code.
    const std::vector<SInputElementDesc> elements = DescribeInputs(key, inputs ? *inputs : InputsOf(vertexShader));
    if (!elements.empty() && GR_D3D_Device) {
        if (Failed(GR_D3D_Device->CreateInputLayout(elements.data(), std::uint32_t(elements.size()), vertexShader,
                                                    &layout))) {
            layout = nullptr;
            MAIN_CONSOLE("Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
        }
    }
    // A null layout is stored as well, so a failed combination is tried and reported once rather
    // than on each draw.
    entries.push_back({key, layout});
    return layout;
}

void GR_D3D_ReleaseLayoutCache(SD3DLayoutCache& cache) {
    for (SD3DLayoutCache::Entry& e : cache.entries) ReleaseRef(e.layout);
    cache.entries.clear();
    // An index into the emptied list would be stale.
    cache.lastHit = -1;
}

void GR_D3D_BuildVertexFormatLayout(SVertexFormat* format) {
    if (!format) return;
    auto layout = std::make_unique<SVertexFormatLayout>();
    for (const SVertexFormatElement& e : format->elements) {
        SVertexLayoutElement out;
        out.usage = e.usage;
        // Numbers the elements of one usage in order of appearance: the first texture coordinate
        // gets index 0, the second 1.
        for (const SVertexLayoutElement& earlier : layout->elements) out.semanticIndex += earlier.usage == e.usage;
        out.format = ElementFormat(e.type);
        out.offset = std::uint32_t(e.offset);
        layout->elements.push_back(out);
    }
    // Moving the new layout in frees any earlier one. Input layouts already cached under this
    // format's id are not rebuilt.
    format->layout = std::move(layout);
}

void GR_D3D_FreeVertexFormatData(SVertexFormat* format) {
    if (!format) return;
    // The format's layouts go with it: its id never comes back.
    for (SD3DLayoutCache& cache : g_VertexBatch.formatLayouts) {
        auto& entries = cache.entries;
        // The index advances only when nothing is erased, as erasing moves the next entry into
        // this place.
        for (std::size_t i = 0; i < entries.size();) {
            if (entries[i].key == format->id) {
                ReleaseRef(entries[i].layout);
                entries.erase(entries.begin() + std::ptrdiff_t(i));
                // Erasing shifts the later entries, so the remembered position may now point at
                // another key.
                cache.lastHit = -1;
            } else {
                ++i;
            }
        }
    }
    format->layout.reset();
}

int GR_D3D_GetMaxBatchVerts() { return kMaxBatchVerts; }
int GR_D3D_GetVertexChunkBytes() { return kVertexChunkBytes; }

// Reserves n vertices and returns where to write them. They join the open batch if everything
// matches; otherwise that batch is drawn and a new one begins. The pointer holds only until the
// next call, which may flush or move the staging array. Null means a negative count, an unknown
// kind or no memory.
void* GR_D3D_AllocVerts(int type, STexture* texture, std::uint32_t kind, int n) {
    SVertexBatch& b = g_VertexBatch;
    if (n < 0) return nullptr;
    // Pending render state changes close the batch, since its vertices must be drawn with the old
    // states. After a flush, closed is set, so this path is not taken with no batch open.
    if (b.texture == texture && b.type == type && b.kind == kind && !g_RenderStateManager.anyDirty && !b.closed &&
        b.count + n <= b.capacityVerts) {
        std::uint8_t* p = b.staging + std::size_t(b.count) * std::size_t(b.stride);
        b.count += n;
        return p;
    }
    // A kind that names no vertex layout would have callers write whole vertices into one byte
    // each: refuse it, and leave the open batch as it is.
    const std::int32_t stride = GR_D3D_ResolveStride(kind);
    if (stride <= 0) {
        MAIN_CONSOLE("Invalid vertex format: 0x%x\n", kind);
        return nullptr;
    }
    // Read before the flush, which resets both count and type.
    const std::int32_t oldCount = b.type == -1 ? 0 : b.count;
    const bool lackedRoom = b.type != -1 && oldCount + n > b.capacityVerts;
    GR_D3D_FlushVerts();
    b.type = type;
    b.texture = texture;
    b.kind = kind;
    b.stride = stride;
    // Strips and fans cannot be joined: further vertices would connect to the earlier shape, so
    // each request is its own batch.
    b.closed = type == kPrimLineStrip || type == kPrimTriangleStrip || type == kPrimTriangleFan;
    b.count = 0;
    // If the last batch ended for want of room, the new space covers both together, so the next
    // run of this length fits. With 1000 vertices held, 500 asked for and stride 24, and the limit
    // allowing it, 1500 * 24 = 36000 bytes are needed and 65536 are allocated, room for 2730
    // vertices.
    const std::int64_t base = (lackedRoom && oldCount + n <= kMaxBatchVerts) ? oldCount : 0;
    const std::int64_t needed = (base + n) * stride;
    if (needed > b.capacityBytes) {
        const std::int32_t bytes = NextPowerOfTwo(needed);
        auto* grown = static_cast<std::uint8_t*>(std::realloc(b.staging, std::size_t(bytes)));
        if (!grown) {
            // realloc leaves the old array valid on failure, so staging and its capacity still
            // agree; only the batch is marked as not open.
            b.type = -1;
            return nullptr;
        }
        // realloc does not clear the added part, so vertices a caller reserves but leaves
        // unwritten there read as zero.
        std::memset(grown + b.capacityBytes, 0, std::size_t(bytes - b.capacityBytes));
        b.staging = grown;
        b.capacityBytes = bytes;
    }
    // Recomputed for every batch: the stride may differ from the last batch's.
    b.capacityVerts = b.capacityBytes / stride;
    b.count = n;
    return b.staging;
}

// Gives back the last n vertices of the open batch, for callers that reserved more than they
// wrote. The count stops at 0, so a call just after a flush does nothing.
void GR_D3D_UnallocVerts(int n) {
    SVertexBatch& b = g_VertexBatch;
    b.count = n > b.count ? 0 : b.count - n;
}

// Answers whether each sprite is drawn one texel to one pixel with its samples clear of texel
// borders. It projects three corners of each quad, solves for the texel steps per pixel, and tests
// one pixel centre. Any doubt gives false.
bool GR_D3D_QuadsAwayFromTexelEdges(const std::uint8_t* vertices, int count, int texW, int texH, const SMatrix44& wvp,
                                    const int viewport[4]) {
    // With a single texel, each sample reads the same colour wherever it falls.
    if (texW == 1 && texH == 1) return true;
    const float* m = wvp.m;
    // These four values show that w stays 1, so there is no perspective and the texel steps are
    // constant over a quad.
    if (texW <= 0 || texH <= 0 || m[3] != 0.0f || m[7] != 0.0f || m[11] != 0.0f || m[15] != 1.0f) return false;
    struct SCorner {
        float x, y, s, t;  // on the screen, in pixels; in texels
    };
    auto corner = [&](const std::uint8_t* v) {
        float f[6];
        std::memcpy(f, v, sizeof f);  // u, v, colour (unread), x, y, z
        const float cx = f[3] * m[0] + f[4] * m[4] + f[5] * m[8] + m[12];
        const float cy = f[3] * m[1] + f[4] * m[5] + f[5] * m[9] + m[13];
        // Maps clip space to viewport pixels with y turned over: in an 800 x 600 viewport at 0, 0,
        // x = 0 lands on 400 and y = 1 on row 0.
        return SCorner{(cx + 1.0f) * 0.5f * float(viewport[2]) + float(viewport[0]),
                      (1.0f - cy) * 0.5f * float(viewport[3]) + float(viewport[1]), f[0] * float(texW),
                      f[1] * float(texH)};
    };
    // A coordinate's distance from a texel edge at pixel centres, in texels (0 at an edge).
    auto offEdge = [](float atCentre) { return std::fabs(atCentre - std::floor(atCentre) - 0.5f); };
    // offEdge gives 0 at the centre of a texel and 0.5 at its edge: 3.5 gives 0, 3.0 gives 0.5.
    // The margin of 0.484375 therefore demands at least 1/64 of a texel between a sample and an
    // edge.
    constexpr float kSlack = 1e-4f, kMargin = 0.5f - 1.0f / 64.0f;
    // Two triangles, six vertices, make one quad; vertices left over at the end are not looked at.
    for (int q = 0; q + 6 <= count; q += 6) {
        // Only the first triangle is measured, which relies on the second continuing the same
        // mapping.
        const SCorner a = corner(vertices + q * 24), b = corner(vertices + (q + 1) * 24),
                     c = corner(vertices + (q + 2) * 24);
        const float dx1 = b.x - a.x, dy1 = b.y - a.y, dx2 = c.x - a.x, dy2 = c.y - a.y;
        const float det = dx1 * dy2 - dx2 * dy1;
        // The determinant is twice the triangle's signed area; near zero the divisions below would
        // be meaningless.
        if (std::fabs(det) < 1e-6f) return false;
        // Cramer's rule for the change in texels per pixel. For a 32-pixel square showing 32
        // texels, dx1 = 32, dy1 = 0, dx2 = 0 and dy2 = 32, so det = 1024, and dsdx = 32 * 32 /
        // 1024 = 1 with dsdy = 0.
        const float dsdx = ((b.s - a.s) * dy2 - (c.s - a.s) * dy1) / det, dsdy = (dx1 * (c.s - a.s) - dx2 * (b.s - a.s)) / det;
        const float dtdx = ((b.t - a.t) * dy2 - (c.t - a.t) * dy1) / det, dtdy = (dx1 * (c.t - a.t) - dx2 * (b.t - a.t)) / det;
        // A step of 1 or -1 along its own axis and 0 across passes, so mirrored sprites qualify,
        // while scaled or rotated ones do not.
        if (std::fabs(std::fabs(dsdx) - 1.0f) > kSlack || std::fabs(dsdy) > kSlack ||
            std::fabs(std::fabs(dtdy) - 1.0f) > kSlack || std::fabs(dtdx) > kSlack)
            return false;
        // The way from the corner to the centre of its pixel: 10.25 gives 0.25. As the steps are
        // whole texels, the other pixel centres share the same fraction and one test serves the
        // quad.
        const float px = std::floor(a.x) + 0.5f - a.x, py = std::floor(a.y) + 0.5f - a.y;
        if (offEdge(a.s + dsdx * px + dsdy * py) > kMargin || offEdge(a.t + dtdx * px + dtdy * py) > kMargin)
            return false;
    }
    return true;
}

// Draws what the batch holds, closes it, then lets the render state manager apply what is pending.
// The batch is emptied even if no buffer could be had or mapped, so a failed draw is not repeated.
void GR_D3D_FlushVerts() {
    SVertexBatch& b = g_VertexBatch;
    if (b.type != -1 && b.count > 0 && GR_D3D_Device) {
        const bool fan = b.type == kPrimTriangleFan;
        // A fan is unrolled into a triangle list: 5 vertices make 3 triangles, so 9 vertices.
        // Fewer than 3 make none.
        const std::int32_t m = fan ? (b.count >= 3 ? (b.count - 2) * 3 : 0) : b.count;
        const std::int32_t bytes = m * b.stride;
        SD3DVertexBuffer* vb = m ? ChooseRingBuffer(b, bytes) : nullptr;
        if (vb) {
            SMappedSubresource mapped;
            // The first write to a buffer discards its old contents. Later ones promise to leave
            // the written part alone, which holds because used only grows until the buffer is
            // reused.
            const Result r =
                GR_D3D_Context->Map(vb->buffer, 0, vb->used ? kMapWriteNoOverwrite : kMapWriteDiscard, 0, &mapped);
            GR_D3D_CheckResult(r, "GR_D3D_Context->Map", __FILE__, __LINE__);
            if (Succeeded(r)) {
                // Marks the buffer as written in this frame, which keeps ChooseRingBuffer from
                // restarting it before the next one.
                vb->lastFrame = b.frame;
                std::uint8_t* out = static_cast<std::uint8_t*>(mapped.data) + vb->used;
                const std::size_t s = std::size_t(b.stride);
                if (fan) {
                    for (std::int32_t i = 1; i + 1 < b.count; ++i) {
                        std::memcpy(out, b.staging, s);
                        // Vertices i and i + 1 lie side by side, so one copy takes both. For 5
                        // vertices the triangles are 0 1 2, 0 2 3 and 0 3 4.
                        std::memcpy(out + s, b.staging + s * i, s * 2);
                        out += s * 3;
                    }
                } else {
                    std::memcpy(out, b.staging, std::size_t(bytes));
                }
                GR_D3D_Context->Unmap(vb->buffer, 0);
                // Must come before the scan below, which compares the texture actually bound at
                // the stage with the batch's own.
                GR_D3D_SetTexture(g_BaseTextureStage, b.texture);
                // Both scans walk every vertex of the batch; a hardware renderer gains nothing from
                // what they find, so it is spared them.
                const bool software = GR_D3D_Context->RendersInSoftware();
                GR_D3D_Context->SetQuadsAwayFromTexelEdges(software && QuadsAwayFromTexelEdges(b, fan));
                // GR_D3D_Draw reads this flag to choose the untinted shader. It is cleared after
                // the call because prebuilt buffers use the same function without being scanned.
                b.drawUntinted = software && b.kind == 24 && AllOpaqueWhite(b.staging, b.count);
                GR_D3D_Draw(fan ? kPrimTriangleList : b.type, m, vb->used, b.kind, vb->buffer);
                b.drawUntinted = false;
                GR_D3D_Context->SetQuadsAwayFromTexelEdges(false);
                vb->used += bytes;
                ++g_D3DFrameStats.drawCalls;
                g_D3DFrameStats.verticesDrawn += m;
            }
        }
    }
    b.count = 0;
    b.type = -1;
    b.closed = true;
    // Comes after the draw, so that the held vertices were drawn with the states they were queued
    // under.
    g_RenderStateManager.Flush();
}

// The common end of batched and prebuilt drawing: finds a layout for the kind and the shaders in
// use, binds both, applies the states and issues the draw. The offset is in bytes, the count in
// vertices. Without a usable stride or layout it reports that and draws nothing.
void GR_D3D_Draw(int type, int count, int offset, std::uint32_t kind, Buffer* buffer) {
    SVertexBatch& b = g_VertexBatch;
    const std::int32_t stride = GR_D3D_ResolveStride(kind);
    if (stride <= 0) {
        MAIN_CONSOLE("Invalid vertex format: 0x%x\n", kind);
        return;
    }
    SD3DShader* shader = GR_D3D_CurrentDrawShader();
    CInputLayout* layout = nullptr;
    int pair = -1;
    if (shader) {
        layout = GR_D3D_GetShaderInputLayout(*shader, std::int32_t(kind));
    } else if (kind & kVertexFormatIdBit) {
        // The lookup cannot give null here, since GR_D3D_ResolveStride has just found a positive
        // stride for the same id.
        pair = PairForUsage(VertexFormat_Find(std::int32_t(kind))->usageMask);
        if (pair >= 0)
            layout = GR_D3D_GetInputLayout(std::int32_t(kind), b.formatLayouts[pair], nullptr,
                                           BuiltinVertexShader(eBuiltinPair(pair)));
    } else {
        // The slots must match the order in which GR_D3D_CreateBuiltinLayouts fills them.
        const int layoutIndex = stride == 16 ? 0 : stride == 24 ? 1 : stride == 36 ? 2 : -1;
        layout = layoutIndex >= 0 ? b.layouts[layoutIndex] : nullptr;
        pair = int(PairForStride(stride));
    }
    if (!layout) {
        MAIN_CONSOLE("Draw failed due to invalid input layout\n");
        return;
    }
    const std::uint32_t stride32 = std::uint32_t(stride), offset32 = std::uint32_t(offset);
    GR_D3D_Context->IASetVertexBuffers(0, 1, &buffer, &stride32, &offset32);
    // Types 1 to 5 are used directly as topology numbers and any other becomes a point list. Fans
    // therefore have to be unrolled before they get here.
    GR_D3D_Context->IASetPrimitiveTopology(type >= 1 && type <= 5 ? std::uint32_t(type) : kTopologyPointList);
    GR_D3D_Context->IASetInputLayout(layout);
    if (shader) {
        GR_D3D_Context->VSSetShader(shader->vertexShader);
        GR_D3D_Context->PSSetShader(shader->pixelShader);
        GR_D3D_ApplyStates(false);
        GR_D3D_BindConstantBuffers(*shader);
        // The game's buffers took slots the built-in pairs use: theirs go back before they next draw.
        g_D3DStateObjects.dirtyGroups |=
            kD3DDirtyMatrices | kD3DDirtyVertexConstants | kD3DDirtyLights | kD3DDirtyPixelConstants;
    } else {
        GR_D3D_Context->VSSetShader(GR_D3D_BuiltinVertexShader(pair));
        const SD3DRenderStateBlock& block = g_D3DState.block;
        // The plain shader can stand in only while neither alpha test nor fog is on.
        CPixelShader* plain =
            !block.alphaTest && !block.fogEnable ? GR_D3D_BuiltinPlainPixelShader(pair) : nullptr;
        CPixelShader* untinted = plain && b.drawUntinted && pair == int(eBuiltinPair::kTextured)
                                    ? GR_D3D_BuiltinUntintedPixelShader()
                                    : nullptr;
        // From the most specialised to the general shader: a variant that is unsuitable or could
        // not be created is null, and the next one is taken.
        GR_D3D_Context->PSSetShader(untinted ? untinted : plain ? plain : GR_D3D_BuiltinPixelShader(pair));
        GR_D3D_ApplyStates(true);
    }
    // The start vertex is 0 because the byte offset was already given with the buffer.
    GR_D3D_Context->Draw(std::uint32_t(count), 0);
}

namespace {

// Bits of SVertexBatch::builtinsTried: four per kind of shader, one per pair.
constexpr int kTriedVertex = 0, kTriedPixel = 4, kTriedPlain = 8, kTriedUntinted = 12;

// The shader in `slot`, made on the first call since the device came (a software renderer
// compiles each for a noticeable part of the start, and most games draw with few of them).
template <typename T, typename Create>
T* BuiltinShader(T*& slot, int bit, Create create) {
    SVertexBatch& b = g_VertexBatch;
    // A shader that failed earlier comes back as null without another attempt. Without a device
    // the bit stays clear, so the first call with one still tries.
    if (slot || !GR_D3D_Device || (b.builtinsTried & (1u << bit))) return slot;
    // Set before the attempt, so that a failure counts too. GR_D3D_ReleaseBatch clears the bits
    // for the next device.
    b.builtinsTried |= 1u << bit;
    GR_D3D_CheckResult(create(&slot), "", __FILE__, __LINE__);
    return slot;
}

// Also turns away the -1 that PairForUsage returns for a format without position and colour.
bool ValidPair(int pair) { return pair >= 0 && pair < 4; }

}  // namespace

CVertexShader* GR_D3D_BuiltinVertexShader(int pair) {
    if (!ValidPair(pair)) return nullptr;
    return BuiltinShader(g_VertexBatch.vertexShaders[pair], kTriedVertex + pair, [pair](CVertexShader** out) {
        return GR_D3D_Device->CreateVertexShader(BuiltinVertexShader(eBuiltinPair(pair)), out);
    });
}

CPixelShader* GR_D3D_BuiltinPixelShader(int pair) {
    if (!ValidPair(pair)) return nullptr;
    return BuiltinShader(g_VertexBatch.pixelShaders[pair], kTriedPixel + pair, [pair](CPixelShader** out) {
        return GR_D3D_Device->CreatePixelShader(BuiltinPixelShader(eBuiltinPair(pair)), out);
    });
}

CPixelShader* GR_D3D_BuiltinPlainPixelShader(int pair) {
    if (!ValidPair(pair)) return nullptr;
    return BuiltinShader(g_VertexBatch.plainPixelShaders[pair], kTriedPlain + pair, [pair](CPixelShader** out) {
        return GR_D3D_Device->CreatePixelShader(BuiltinPlainPixelShader(eBuiltinPair(pair)), out);
    });
}

CPixelShader* GR_D3D_BuiltinUntintedPixelShader() {
    return BuiltinShader(g_VertexBatch.untintedPixelShader, kTriedUntinted, [](CPixelShader** out) {
        return GR_D3D_Device->CreatePixelShader(BuiltinUntintedPixelShader(), out);
    });
}

void GR_D3D_CreateBuiltinLayouts() {
    // Dropping everything first allows this to run again for a new device without leaking the old
    // objects.
    GR_D3D_ReleaseBatch();
    if (!GR_D3D_Device) return;
    SVertexBatch& b = g_VertexBatch;
    // The layout for 36 bytes is made against the normal pair, yet GR_D3D_Draw uses it with the
    // lit pair too, so both vertex shaders must take the same inputs.
    const struct {
        std::int32_t stride;
        eBuiltinPair pair;
    } layouts[3] = {{16, eBuiltinPair::kColour}, {24, eBuiltinPair::kTextured}, {36, eBuiltinPair::kNormal}};
    for (int i = 0; i < 3; ++i) {
        const SShaderCode& shader = BuiltinVertexShader(layouts[i].pair);
        const std::vector<SInputElementDesc> elements = DescribeInputs(layouts[i].stride, InputsOf(shader));
        GR_D3D_CheckResult(
            GR_D3D_Device->CreateInputLayout(elements.data(), std::uint32_t(elements.size()), shader, &b.layouts[i]),
            "GR_D3D_Device->CreateInputLayout", __FILE__, __LINE__);
    }
}

// Frees the objects that belong to the device and drops held vertices without drawing them. The
// staging array is plain memory and stays for the next batch.
void GR_D3D_ReleaseBatch() {
    SVertexBatch& b = g_VertexBatch;
    for (SD3DVertexBuffer* vb = b.ringFirst; vb;) {
        // Read before the record is deleted.
        SD3DVertexBuffer* next = vb->next;
        ReleaseRef(vb->buffer);
        delete vb;
        vb = next;
    }
    b.ringFirst = b.ringCurrent = nullptr;
    b.ringCount = 0;
    for (auto*& s : b.vertexShaders) ReleaseRef(s);
    for (auto*& s : b.pixelShaders) ReleaseRef(s);
    for (auto*& s : b.plainPixelShaders) ReleaseRef(s);
    ReleaseRef(b.untintedPixelShader);
    b.builtinsTried = 0;
    for (auto*& l : b.layouts) ReleaseRef(l);
    for (SD3DLayoutCache& cache : b.formatLayouts) GR_D3D_ReleaseLayoutCache(cache);
    b.type = -1;
    b.count = 0;
    b.closed = true;
}

// Held vertices are dropped here, not drawn, so the last flush must come first. The higher frame
// number then makes the buffers written so far available to ChooseRingBuffer.
void GR_D3D_EndBatchFrame() {
    SVertexBatch& b = g_VertexBatch;
    ++b.frame;
    b.type = -1;
    b.count = 0;
    b.closed = true;
}

// Fills the record and creates its buffer. False means only an invalid kind: with no device, no
// vertices or a failed creation it returns true and leaves the buffer unset, which the functions
// below test for.
bool GR_D3D_CreateVertexBuffer(SD3DVertexBuffer* record, std::uint32_t kind, int count, std::uint32_t flags) {
    const std::int32_t stride = GR_D3D_ResolveStride(kind);
    if (stride <= 0) {
        MAIN_CONSOLE("Invalid vertex format: 0x%x\n", kind);
        return false;
    }
    record->kind = kind;
    record->stride = stride;
    record->flags = flags;
    const std::int64_t size = count > 0 ? std::int64_t(count) * stride : 0;
    // A size beyond an int becomes 0 and gets no buffer: 100 million vertices of 24 bytes are 2.4
    // billion bytes, above 2147483647.
    record->size = size <= 0x7FFFFFFF ? std::int32_t(size) : 0;
    if (!GR_D3D_Device || record->size <= 0) return true;
    SBufferDesc desc;
    desc.byteWidth = std::uint32_t(record->size);
    // Bit 2 of the flags chooses a buffer the CPU can map; GR_D3D_UploadVertexBuffer tests the
    // same bit to pick its way of writing.
    desc.usage = (flags & 2) ? kUsageDynamic : kUsageDefault;
    desc.bindFlags = kBindVertexBuffer;
    desc.cpuAccessFlags = (flags & 2) ? std::uint32_t(kCpuAccessWrite) : 0u;
    GR_D3D_CheckResult(GR_D3D_Device->CreateBuffer(&desc, nullptr, &record->buffer), "GR_D3D_Device->CreateBuffer",
                       __FILE__, __LINE__);
    return true;
}

void GR_D3D_UploadVertexBuffer(SD3DVertexBuffer* record, const void* data, int length) {
    if (!record || !record->buffer || !GR_D3D_Context || length <= 0) return;
    // Limited to the buffer's size, so longer data is cut off instead of written past the end.
    const std::uint32_t bytes = std::uint32_t(length < record->size ? length : record->size);
    if (record->flags & 2) {
        // A CPU-writable buffer is written through a map.
        SMappedSubresource mapped;
        // Discard gives up the whole old contents, so after a shorter upload the rest of the
        // buffer holds nothing usable.
        const Result r = GR_D3D_Context->Map(record->buffer, 0, kMapWriteDiscard, 0, &mapped);
        GR_D3D_CheckResult(r, "GR_D3D_Context->Map", __FILE__, __LINE__);
        if (Failed(r)) return;
        std::memcpy(mapped.data, data, bytes);
        GR_D3D_Context->Unmap(record->buffer, 0);
        return;
    }
    // For a buffer the box counts bytes along x; the other two axes have an extent of 1.
    const Box box{0, 0, 0, bytes, 1, 1};
    GR_D3D_Context->UpdateSubresource(record->buffer, 0, &box, data, 0, 0);
}

void GR_D3D_DrawVertexBuffer(int type, int count, int offset, std::uint32_t kind, STexture* texture,
                             SD3DVertexBuffer* record) {
    if (!record || !record->buffer || !GR_D3D_Context) return;
    // The batch was queued earlier and must be drawn first, or the order on the screen would
    // change. The flush also has the pending render states applied.
    GR_D3D_FlushVerts();
    GR_D3D_SetTexture(g_BaseTextureStage, texture);
    GR_D3D_Draw(type, count, offset, kind, record->buffer);
    ++g_D3DFrameStats.drawCalls;
}

// Only the GPU buffer goes; the record remains the caller's.
void GR_D3D_ReleaseVertexBuffer(SD3DVertexBuffer* record) {
    if (record) ReleaseRef(record->buffer);
}

// A prebuilt buffer goes straight to GR_D3D_Draw, and fans are unrolled only in GR_D3D_FlushVerts.
bool GR_D3D_CanDrawFrozen(int type) { return type != kPrimTriangleFan; }
bool GR_D3D_FrozenBufferValid() { return true; }
// Both bits of the mask 6 must be set: 7 passes, while 5 has only one of them and fails.
bool GR_D3D_CanDrawFormat(std::uint32_t usage) { return (usage & 6) == 6; }
