// Vertex formats: the layout of one vertex of script-built geometry, an ordered list of elements
// packed without padding. Scripts build a format between "vertex_format_begin" and
// "vertex_format_end" and hold its id; the id travels in place of a vertex stride into the back
// end, which finds the format again with VertexFormat_Find. Ids are never reused in a run. Main
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

enum eVertexType : int {
    eVertexType_Float1 = 1,
    eVertexType_Float2 = 2,
    eVertexType_Float3 = 3,
    eVertexType_Float4 = 4,
    eVertexType_Colour = 5,  // four bytes red, green, blue, alpha, read as 0..1
    eVertexType_UByte4 = 6,  // four bytes read as integers
};

// The usages are the shader input semantics the back end offers each element under.
enum eVertexUsage : int {
    eVertexUsage_Invalid = 0,
    eVertexUsage_Position = 1,
    eVertexUsage_Colour = 2,
    eVertexUsage_Normal = 3,
    eVertexUsage_TexCoord = 4,
    eVertexUsage_BlendWeight = 5,
    eVertexUsage_BlendIndices = 6,
    eVertexUsage_PSize = 7,
    eVertexUsage_Tangent = 8,
    eVertexUsage_Binormal = 9,
    eVertexUsage_TessFactor = 10,
    eVertexUsage_PositionT = 11,
    eVertexUsage_Fog = 12,
    eVertexUsage_Depth = 13,
    eVertexUsage_Sample = 14,
};

// Set in every format id, so a vertex kind tells a format from a plain stride.
constexpr std::uint32_t kVertexFormatIdBit = 0x1000000;
// The usage-mask bits of position and colour, which the built-in shaders need at least.
constexpr std::uint32_t kVertexUsageMaskPosition = 1u << eVertexUsage_Position;
constexpr std::uint32_t kVertexUsageMaskColour = 1u << eVertexUsage_Colour;

// Bytes of an element type (0 for an unknown type) and its 4-byte components (colour and
// ubyte4 count as one).
int VertexFormat_TypeSize(int type);
int VertexFormat_TypeComponents(int type);
// The semantic of a usage ("POSITION", "COLOR", ...); "INVALID" outside the table.
const char* VertexFormat_UsageName(int usage);

struct SVertexFormatElement {
    std::int32_t offset = 0;  // bytes from the start of the vertex
    std::int32_t type = 0;    // eVertexType
    std::int32_t usage = 0;   // eVertexUsage
    std::uint32_t bit = 0;    // 1 << the element's index; 0 past the 32nd element
};

// One element of the back end's input description of a format: the semantic it is offered under
// and where its bytes lie. Built by GR_D3D_BuildVertexFormatLayout.
struct SVertexLayoutElement {
    std::int32_t usage = 0;
    std::uint32_t semanticIndex = 0;  // earlier elements of the same usage
    std::uint32_t format = 0;         // the GPU layer's element format
    std::uint32_t offset = 0;
};
struct SVertexFormatLayout {
    std::vector<SVertexLayoutElement> elements;  // one per element, in format order
};
struct SVertexFormat;
// The description's usages, semantic indices and offsets, which a back end completes with its
// element formats.
std::unique_ptr<SVertexFormatLayout> VertexFormat_DescribeElements(const SVertexFormat& format);

constexpr int kVertexTypeCount = eVertexType_UByte4 + 1;
constexpr int kVertexUsageCount = eVertexUsage_Sample + 1;

struct SVertexFormat {
    std::int32_t id = 0;                          // 0 while under construction
    std::vector<SVertexFormatElement> elements;   // in the order added
    std::unique_ptr<SVertexFormatLayout> layout;  // the back end's; null until the format is ended
    std::uint32_t elementMask = 0;                // OR of the element bits: a vertex is whole with all
    std::uint32_t stride = 0;                     // bytes per vertex
    std::uint32_t usageMask = 0;                  // OR of 1 << (usage & 31)
    // The element bits of each type and of each usage in the tables, so the checked writers find
    // their element with a mask (elements past the 32nd have no bit and are not in them).
    std::uint32_t typeBits[kVertexTypeCount] = {};
    std::uint32_t usageBits[kVertexUsageCount] = {};

    std::int32_t ElementCount() const { return std::int32_t(elements.size()); }
    void AddElement(int type, int usage, std::uint32_t bit);
};

constexpr int kVertexFormatBuckets = 128;

struct SVertexFormatState {
    // The registry by id, bucket id & 127, new entries at the tail of their bucket.
    std::vector<std::unique_ptr<SVertexFormat>> buckets[kVertexFormatBuckets];
    std::int32_t count = 0;                  // registered formats
    SVertexFormat* cache = nullptr;          // the last format a lookup found
    std::unique_ptr<SVertexFormat> building; // the format under construction, if any
    std::uint32_t nextBit = 0;               // bit of the next element; 0 after the 32nd
    std::int32_t counter = 0;                // formats completed in the run: the next id's low bits
};
extern SVertexFormatState g_VertexFormats;

// What adding an element to the format under construction came to.
enum class eVertexFormatAdd { kAdded, kNotStarted, kTooManyElements };

// False when a format is under construction already (it stays).
bool VertexFormat_Begin();
// The fixed additions: refused without a format under construction or past 32 elements.
eVertexFormatAdd VertexFormat_Add(int type, int usage);
// A custom element goes in even past 32 elements, with bit 0; blend weights and indices are
// stored as texture coordinates.
eVertexFormatAdd VertexFormat_AddCustom(int type, int usage);
// Registers the format under construction and has the back end build its layout: the new id, or
// -1 when none was under construction.
std::int32_t VertexFormat_End();
// Flushes the batch, then frees the format when the id names one.
void VertexFormat_Delete(std::int32_t id);
// The registry's walk behind VertexFormat_Find: the format or null, which becomes the cache.
SVertexFormat* VertexFormat_FindRegistered(std::int32_t id);
inline SVertexFormat* VertexFormat_Find(std::int32_t id) {
    SVertexFormat* cached = g_VertexFormats.cache;
    return cached && cached->id == id ? cached : VertexFormat_FindRegistered(id);
}
// Shutdown: every format and the one under construction; ids keep counting.
void VertexFormat_FreeAll();

// Reverses the bytes of every 4-byte component of count vertices from offset of a block of size
// bytes (-1 unknown), the block a ring when wrap is set.
void VertexFormat_SwapByteOrder(const SVertexFormat* format, void* data, std::int64_t count, std::int64_t offset,
                                std::int64_t size, bool wrap);
