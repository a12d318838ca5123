/*
 * Builds vertex formats element by element, registers them by id and swaps the byte order of data
 * laid out in them. Only one format is under construction at a time: VertexFormat_Begin opens it,
 * the add functions append to it, and VertexFormat_End moves it into a bucket and has its device
 * layout built. All of them share g_VertexFormats, whose cache must never outlive the format it
 * points to.
 */
#include "zarnith/graphics/vertex_format.h"

#include <utility>

#include "zarnith/graphics/gr_d3d.h"

SVertexFormatState g_VertexFormats;

namespace {

// VertexFormat_UsageName indexes this table by usage value, so its order must match the usage
// constants.
const char* const kUsageNames[] = {"INVALID", "POSITION",  "COLOR",      "NORMAL",    "TEXCOORD",
                                   "BLENDWEIGHT", "BLENDINDICES", "PSIZE", "TANGENT", "BINORMAL",
                                   "TESSFACTOR", "POSITIONT", "FOG",      "DEPTH",     "SAMPLE"};

std::vector<std::unique_ptr<SVertexFormat>>& BucketOf(std::int32_t id) {
    // Masking picks the low bits of the id, which reaches every bucket only if their number is a
    // power of two.
    return g_VertexFormats.buckets[std::uint32_t(id) & (kVertexFormatBuckets - 1)];
}

eVertexFormatAdd Append(int type, int usage, bool fixed) {
    SVertexFormatState& s = g_VertexFormats;
    if (!s.building) return eVertexFormatAdd::kNotStarted;
    // Each element takes the next single bit. Once the shifts have pushed it out, nextBit is 0:
    // fixed formats refuse more elements, while custom ones still append, without a bit of their
    // own.
    if (fixed && s.nextBit == 0) return eVertexFormatAdd::kTooManyElements;
    s.building->AddElement(type, usage, s.nextBit);
    s.nextBit <<= 1;
    return eVertexFormatAdd::kAdded;
}

void Release(SVertexFormat& format) {
    if (format.layout) GR_D3D_FreeVertexFormatData(&format);
    format.layout.reset();
}

}  // namespace

int VertexFormat_TypeSize(int type) {
    switch (type) {
        case eVertexType_Float1: return 4;
        case eVertexType_Float2: return 8;
        case eVertexType_Float3: return 12;
        case eVertexType_Float4: return 16;
        case eVertexType_Colour:
        case eVertexType_UByte4: return 4;
        default: return 0;
    }
}

// Counts four-byte units, which is why a colour or four packed bytes count as 1;
// VertexFormat_SwapByteOrder steps through elements by this number.
int VertexFormat_TypeComponents(int type) {
    switch (type) {
        case eVertexType_Float1:
        case eVertexType_Colour:
        case eVertexType_UByte4: return 1;
        case eVertexType_Float2: return 2;
        case eVertexType_Float3: return 3;
        case eVertexType_Float4: return 4;
        default: return 0;
    }
}

const char* VertexFormat_UsageName(int usage) {
    return usage >= 0 && usage <= eVertexUsage_Sample ? kUsageNames[usage] : kUsageNames[0];
}

void SVertexFormat::AddElement(int type, int usage, std::uint32_t bit) {
    SVertexFormatElement e;
    // The stride so far is the new element's offset, so elements are packed without gaps: Float3,
    // Colour and Float2 land at 0, 12 and 16, with a final stride of 24.
    e.offset = std::int32_t(stride);
    e.type = type;
    e.usage = usage;
    e.bit = bit;
    elements.push_back(e);
    elementMask |= bit;
    if (type >= 0 && type < kVertexTypeCount) typeBits[type] |= bit;
    if (usage >= 0 && usage < kVertexUsageCount) usageBits[usage] |= bit;
    stride += std::uint32_t(VertexFormat_TypeSize(type));
    usageMask |= 1u << (std::uint32_t(usage) & 31u);
}

std::unique_ptr<SVertexFormatLayout> VertexFormat_DescribeElements(const SVertexFormat& format) {
    auto layout = std::make_unique<SVertexFormatLayout>();
    for (const SVertexFormatElement& e : format.elements) {
        SVertexLayoutElement out;
        out.usage = e.usage;
        // The index counts earlier elements of the same usage, so two TEXCOORD elements get 0 and
        // 1.
        for (const SVertexLayoutElement& earlier : layout->elements) out.semanticIndex += earlier.usage == e.usage;
        out.offset = std::uint32_t(e.offset);
        layout->elements.push_back(out);
    }
    return layout;
}

bool VertexFormat_Begin() {
    SVertexFormatState& s = g_VertexFormats;
    if (s.building) return false;
    s.building = std::make_unique<SVertexFormat>();
    s.nextBit = 1;
    return true;
}

eVertexFormatAdd VertexFormat_Add(int type, int usage) { return Append(type, usage, true); }

eVertexFormatAdd VertexFormat_AddCustom(int type, int usage) {
    // Custom blend data joins the texture coordinates and is numbered among them.
    if (usage == eVertexUsage_BlendWeight || usage == eVertexUsage_BlendIndices) usage = eVertexUsage_TexCoord;
    return Append(type, usage, false);
}

std::int32_t VertexFormat_End() {
    SVertexFormatState& s = g_VertexFormats;
    if (!s.building) return -1;
    const std::int32_t id = s.counter | std::int32_t(kVertexFormatIdBit);
    ++s.counter;
    SVertexFormat* format = s.building.get();
    format->id = id;
    // The move empties building, which lets the next VertexFormat_Begin succeed. The raw pointer
    // stays valid, as only ownership changes hands.
    BucketOf(id).push_back(std::move(s.building));
    ++s.count;
    s.nextBit = 0;
    GR_D3D_BuildVertexFormatLayout(format);
    return id;
}

SVertexFormat* VertexFormat_FindRegistered(std::int32_t id) {
    SVertexFormatState& s = g_VertexFormats;
    for (const auto& format : BucketOf(id)) {
        // A hit refreshes the cache and a miss clears it.
        if (format->id == id) return s.cache = format.get();
    }
    s.cache = nullptr;
    return nullptr;
}

void VertexFormat_Delete(std::int32_t id) {
    // Batched vertices may still use the format, so they are drawn before it is freed.
    GR_D3D_FlushVerts();
    SVertexFormatState& s = g_VertexFormats;
    auto& bucket = BucketOf(id);
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        if ((*it)->id != id) continue;
        Release(**it);
        if (s.cache == it->get()) s.cache = nullptr;
        bucket.erase(it);
        --s.count;
        return;
    }
}

void VertexFormat_FreeAll() {
    GR_D3D_FlushVerts();
    SVertexFormatState& s = g_VertexFormats;
    for (auto& bucket : s.buckets) {
        for (auto& format : bucket) Release(*format);
        bucket.clear();
    }
    // The id counter is left alone, so ids given out earlier are not issued again.
    s.count = 0;
    s.cache = nullptr;
    s.building.reset();
    s.nextBit = 0;
}

void VertexFormat_SwapByteOrder(const SVertexFormat* format, void* data, std::int64_t count, std::int64_t offset,
                                std::int64_t size, bool wrap) {
    if (!format || !data || count <= 0 || (size < 0 && wrap)) return;
    const std::int64_t stride = format->stride;
    if (stride <= 0) return;
    bool ring = false;
    if (size >= 0) {
        if (size == 0) return;
        if (!wrap) {
            if (offset < 0 || offset >= size) return;
            // Only whole vertices inside the block are swapped: with size 100, offset 10 and
            // stride 24, a count of 5 is cut to 3. A negative size means no bound is checked.
            if (offset + count * stride > size) count = (size - offset) / stride;
        } else {
            if (count * stride > size) count = size / stride;
            offset %= size;
            if (offset < 0) offset += size;
            // The slower wrapped addressing is used only when the range really crosses the end.
            ring = offset + count * stride > size;
        }
    }
    auto* bytes = static_cast<std::uint8_t*>(data);
    std::int64_t start = offset;
    for (std::int64_t v = 0; v < count; ++v) {
        for (const SVertexFormatElement& e : format->elements) {
            const int components = VertexFormat_TypeComponents(e.type);
            for (int c = 0; c < components; ++c) {
                std::int64_t at = start + e.offset + 4 * c;
                std::uint8_t* p[4];
                // Each byte is wrapped by itself, because a four-byte unit can straddle the end of
                // the ring.
                for (int b = 0; b < 4; ++b) p[b] = bytes + (ring ? (at + b) % size : at + b);
                std::swap(*p[0], *p[3]);
                std::swap(*p[1], *p[2]);
            }
        }
        start = ring ? (start + stride) % size : start + stride;
    }
}
