// The vertex-buffer builtins. The element writers come in two sets under the same names: checked
// writers that place each element at its offset in the format, and release-mode writers that
// append elements in call order with no more checks than keep them inside the buffer.
#include <bit>
#include <cstring>
#include <iterator>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "builtin_support.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/vertex_buffer.h"
#include "zarnith/builtins/graphics/vertex_builtins.h"
#include "zarnith/graphics/vertex_format.h"

namespace {

// ---- argument reading ----
// Writers run per element of every vertex: numbers, the usual argument, are read in place, and
// everything else goes through the general getters.

inline std::int32_t IndexArg(int argc, RValue* args) {
    const RValue& v = args[0];
    if (RValue_Kind(v) == eRValueKind_number && v.val >= 0 && v.val < 2147483648.0) return std::int32_t(v.val);
    return ArgInt(argc, args, 0);
}

inline float FloatArg(int argc, RValue* args, int i) {
    const RValue& v = args[i];
    return RValue_Kind(v) == eRValueKind_number ? float(v.val) : ArgFloat(argc, args, i);
}

inline std::uint32_t WordArg(int argc, RValue* args, int i) {
    const RValue& v = args[i];
    if (RValue_Kind(v) == eRValueKind_number && v.val >= 0 && v.val < 4294967296.0) return std::uint32_t(v.val);
    return ArgUInt(argc, args, i);
}

// Arguments that are all numbers, the case the writers take without a reader. The whole kind
// word is tested, saving the mask: a number with anything in the top bits goes to the readers,
// which take it alike.
template <int N>
inline bool AllNumbers(const RValue* args) {
    static_assert(eRValueKind_number == 0);
    std::uint32_t kinds = 0;
    for (int i = 0; i < N; ++i) kinds |= args[i].kind;
    return kinds == 0;
}

// A number truncated to 64 bits as the processor does it, NaN and out of range giving the minimum:
// as unsigned, a value in 0..limit-1 is exactly one the general readers take to the same integer
// (-0.9 truncates to 0 there too), and anything else lies beyond every index and 32-bit word.
inline std::uint64_t Truncated(double v) {
#if defined(__x86_64__)
    return std::uint64_t(_mm_cvttsd_si64(_mm_set_sd(v)));
#else
    return v >= -9223372036854775808.0 && v < 9223372036854775808.0 ? std::uint64_t(std::int64_t(v)) : 1ull << 63;
#endif
}

// Alpha 0..1 as a byte: truncated, clamped to 0..255 (NaN to 0). A number argument is made a
// float as the readers do.
#if defined(__x86_64__)
// Kept in a vector register throughout; maxss gives its second operand, 0, for NaN.
inline std::uint32_t AlphaByte(float alpha) {
    const __m128 a = _mm_mul_ss(_mm_set_ss(alpha), _mm_set_ss(255.0f));
    return std::uint32_t(_mm_cvttss_si32(_mm_min_ss(_mm_max_ss(a, _mm_setzero_ps()), _mm_set_ss(255.0f))));
}
// Alpha scaled and truncated without the clamp, which leaves a value in 0..255 as it is: NaN and
// values out of range give the minimum.
inline std::int32_t AlphaTruncated(const double& alpha) {
    return _mm_cvttss_si32(_mm_set_ss(float(alpha) * 255.0f));
}
#else
inline std::uint32_t AlphaByte(float alpha) {
    const float a = alpha * 255.0f;
    return a >= 255.0f ? 255u : a > 0.0f ? std::uint32_t(a) : 0u;
}
inline std::int32_t AlphaTruncated(const double& alpha) {
    const float a = float(alpha) * 255.0f;
    return a > -1.0f && a < 256.0f ? std::int32_t(a) : -1;
}
#endif

// ---- the writers ----
// Each kind says how many arguments it takes, which elements it fills and the bytes it makes.

// Make reads the arguments with the general readers. Given arguments that are all numbers,
// NumbersFit says whether MakeFromNumbers makes the same bytes: the values that need a general
// reader (words below -2^31) are left to Make.

template <int N>
struct SFloatsOf {
    static constexpr std::uint32_t kBytes = 4 * N;
    static void Make(int argc, RValue* args, std::uint8_t* out) {
        for (int i = 0; i < N; ++i) {
            const float f = FloatArg(argc, args, 1 + i);
            std::memcpy(out + 4 * i, &f, 4);
        }
    }
    static bool NumbersFit(const RValue*) { return true; }
    static void MakeFromNumbers(const RValue* args, std::uint8_t* out) {
        int i = 0;
#if defined(__x86_64__)
        // Two at a time: one conversion of a pair rounds each as the single one does.
        for (; i + 1 < N; i += 2) {
            const __m128d pair = _mm_loadh_pd(_mm_load_sd(&args[1 + i].val), &args[2 + i].val);
            _mm_storel_pi(reinterpret_cast<__m64*>(out + 4 * i), _mm_cvtpd_ps(pair));
        }
#endif
        for (; i < N; ++i) {
            const float f = float(args[1 + i].val);
            std::memcpy(out + 4 * i, &f, 4);
        }
    }
};

// Words from the numbers at args[first..first+count-1]. The general reader takes a number to the
// low 32 bits of its truncation to 64 bits, and one below -2^31 (or below -2^63) to 0x80000000: a
// truncation from -2^31 up is taken alike, and the minimum that NaN and out of range give is not.
template <int First, int Count>
struct SWordsFrom {
    static bool Fit(const RValue* args) {
        for (int i = First; i < First + Count; ++i)
            if (std::int64_t(Truncated(args[i].val)) < -2147483648ll) return false;
        return true;
    }
    static std::uint32_t At(const RValue* args, int i) { return std::uint32_t(Truncated(args[i].val)); }
};

struct SColourAlpha {
    static constexpr std::uint32_t kBytes = 4;
    static void Store(std::uint32_t colour, std::uint32_t alphaByte, std::uint8_t* out) {
        const std::uint32_t word = (colour & 0xFFFFFFu) | (alphaByte << 24);
        std::memcpy(out, &word, 4);
    }
    static void Make(int argc, RValue* args, std::uint8_t* out) {
        Store(WordArg(argc, args, 1), AlphaByte(FloatArg(argc, args, 2)), out);
    }
    // An alpha that needs the clamp goes to Make.
    static bool NumbersFit(const RValue* args) {
        return SWordsFrom<1, 1>::Fit(args) && std::uint32_t(AlphaTruncated(args[2].val)) <= 255u;
    }
    // The colour's word with the alpha byte over its top byte: the bytes of Store, in two stores
    // rather than three operations.
    static void MakeFromNumbers(const RValue* args, std::uint8_t* out) {
        static_assert(std::endian::native == std::endian::little, "the top byte of a word is its last");
        const std::uint32_t colour = SWordsFrom<1, 1>::At(args, 1);
        const std::uint8_t alpha = std::uint8_t(AlphaTruncated(args[2].val));
        std::memcpy(out, &colour, 4);
        out[3] = alpha;
    }
};

struct SWord {
    static constexpr std::uint32_t kBytes = 4;
    static void Store(std::uint32_t word, std::uint8_t* out) { std::memcpy(out, &word, 4); }
    static void Make(int argc, RValue* args, std::uint8_t* out) { Store(WordArg(argc, args, 1), out); }
    static bool NumbersFit(const RValue* args) { return SWordsFrom<1, 1>::Fit(args); }
    static void MakeFromNumbers(const RValue* args, std::uint8_t* out) { Store(SWordsFrom<1, 1>::At(args, 1), out); }
};

struct SBytes4 {
    static constexpr std::uint32_t kBytes = 4;
    static void Make(int argc, RValue* args, std::uint8_t* out) {
        for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(WordArg(argc, args, 1 + i));
    }
    static bool NumbersFit(const RValue* args) { return SWordsFrom<1, 4>::Fit(args); }
    static void MakeFromNumbers(const RValue* args, std::uint8_t* out) {
        for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(SWordsFrom<1, 4>::At(args, 1 + i));
    }
};

// A writer: its name in warnings (usage-matched writers only), argument count, the usage it
// matches (0: any) and the element type.
template <class Bytes, int Argc, int Usage, int Type, const char* Name>
struct SWriter : Bytes {
    static constexpr int kArgc = Argc;
    static constexpr int kUsage = Usage;
    static bool Matches(const SVertexFormatElement& e) { return e.type == Type && (Usage == 0 || e.usage == Usage); }
    // The bits of the matching elements among the first 32.
    static std::uint32_t Bits(const SVertexFormat& f) { return f.typeBits[Type] & (Usage ? f.usageBits[Usage] : ~0u); }
    static const char* WarningName() { return Name; }
};

constexpr char kPositionName[] = "vertex_position";
constexpr char kPosition3dName[] = "vertex_position_3d";
constexpr char kColourName[] = "vertex_colour";
constexpr char kArgbName[] = "vertex_argb";
constexpr char kTexcoordName[] = "vertex_texcoord";
constexpr char kNormalName[] = "vertex_normal";
constexpr char kNoName[] = "";

using TWPosition = SWriter<SFloatsOf<2>, 3, eVertexUsage_Position, eVertexType_Float2, kPositionName>;
using TWPosition3d = SWriter<SFloatsOf<3>, 4, eVertexUsage_Position, eVertexType_Float3, kPosition3dName>;
using TWColour = SWriter<SColourAlpha, 3, eVertexUsage_Colour, eVertexType_Colour, kColourName>;
using TWArgb = SWriter<SWord, 2, eVertexUsage_Colour, eVertexType_Colour, kArgbName>;
using TWTexcoord = SWriter<SFloatsOf<2>, 3, eVertexUsage_TexCoord, eVertexType_Float2, kTexcoordName>;
using TWNormal = SWriter<SFloatsOf<3>, 4, eVertexUsage_Normal, eVertexType_Float3, kNormalName>;
using TWFloat1 = SWriter<SFloatsOf<1>, 2, 0, eVertexType_Float1, kNoName>;
using TWFloat2 = SWriter<SFloatsOf<2>, 3, 0, eVertexType_Float2, kNoName>;
using TWFloat3 = SWriter<SFloatsOf<3>, 4, 0, eVertexType_Float3, kNoName>;
using TWFloat4 = SWriter<SFloatsOf<4>, 5, 0, eVertexType_Float4, kNoName>;
using TWUByte4 = SWriter<SBytes4, 5, 0, eVertexType_UByte4, kNoName>;

std::uint64_t BitsOf(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// The buffer the first argument names, null for none: the cached record when it is the number a
// writer named last, else the table's, which is then cached.
[[gnu::always_inline]] inline Buffer_Vertex* WriterBuffer(int argc, RValue* args) {
    const RValue& v = args[0];
    const bool number = RValue_Kind(v) == eRValueKind_number;
    if (number && BitsOf(v.val) == g_VertexBuffers.lastHandleBits && g_VertexBuffers.lastBuffer != &g_VertexBufferNone)
        return g_VertexBuffers.lastBuffer;
    Buffer_Vertex* b = VertexBuffer_Get(IndexArg(argc, args));
    if (b && number) VertexBuffer_CacheHandle(BitsOf(v.val), b);
    return b;
}

// An element's bytes from the arguments, numbers read in place.
template <class W>
[[gnu::always_inline]] inline void MakeBytes(int argc, RValue* args, std::uint8_t* out) {
    if (AllNumbers<W::kArgc>(args) && W::NumbersFit(args))
        W::MakeFromNumbers(args, out);
    else
        W::Make(argc, args, out);
}

// The buffer a checked builtin writes, its count and state checked in order.
[[gnu::always_inline]] inline Buffer_Vertex* CheckedBuffer(int argc, RValue* args, int expected) {
    if (argc != expected) {
        Error_Raise("VERTEX BUILDER: Illegal argument count");
        return nullptr;
    }
    Buffer_Vertex* b = WriterBuffer(argc, args);
    if (!b || b->frozen) {
        Error_Raise("VERTEX BUILDER: Illegal vertex buffer specified.");
        return nullptr;
    }
    if (b->buildingFormatId == -1) {
        Error_Raise("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return nullptr;
    }
    return b;
}

// The walk over every element in format order, for what the element bits cannot tell: elements
// past the 32nd, and the two refusals.
template <class W>
[[gnu::noinline]] const SVertexFormatElement* WalkForElement(const SVertexFormat& format, std::uint32_t written) {
    bool matched = false;
    for (const SVertexFormatElement& e : format.elements) {
        if (!W::Matches(e)) continue;
        matched = true;
        if (!(written & e.bit)) return &e;
    }
    Error_Raise(matched ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                        : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    return nullptr;
}

// The first matching element of the format not yet written in this vertex; null once refused.
// Element i < 32 has bit 1 << i, so the lowest unwritten matching bit is the first in order.
template <class W>
[[gnu::always_inline]] inline const SVertexFormatElement* ElementToWrite(const SVertexFormat& format,
                                                                         std::uint32_t written) {
    const std::uint32_t unwritten = W::Bits(format) & ~written;
    if (unwritten) return &format.elements[std::size_t(std::countr_zero(unwritten))];
    return WalkForElement<W>(format, written);
}

[[gnu::noinline]] void WarnOutOfOrder(const char* name, int lines) {
    for (int i = 0; i < lines; ++i)
        SECOND_CONSOLE("warning - %s - vertex buffer is being filled out of order, should be filled in same "
                       "order as format declaration\n",
                       name);
}

// Adds an element's bit to the vertex being written, a vertex whose bits are all written being
// whole: where the element's bytes go. The counters go before the bytes, as in the release-mode
// writers.
[[gnu::always_inline]] inline std::uint8_t* PlaceElement(Buffer_Vertex& b, const SVertexFormat& format,
                                                         const SVertexFormatElement& element) {
    std::uint8_t* to = b.data + b.writePos + element.offset;
    const std::uint32_t mask = b.writtenMask | element.bit;
    if (mask == format.elementMask) {
        b.writtenMask = 0;
        ++b.vertexCount;
        b.writePos += format.stride;
    } else {
        b.writtenMask = mask;
    }
    return to;
}

// Every check in its order, each refusal reported.
template <class W>
[[gnu::noinline]] void WriteCheckedInGeneral(RValue& result, int argc, RValue* args) {
    SetNumber(result, 0);
    Buffer_Vertex* b = CheckedBuffer(argc, args, W::kArgc);
    if (!b) return;
    const SVertexFormat* format = VertexFormat_Find(b->buildingFormatId);
    if (!format) return Error_Raise("VERTEX BUILDER: vertex format invalid\n\n");
    const SVertexFormatElement* element = ElementToWrite<W>(*format, b->writtenMask);
    if (!element) return;
    std::uint8_t bytes[16];
    MakeBytes<W>(argc, args, bytes);  // before anything changes: a refused argument leaves the vertex as it was
    // A vertex starts with room for all of it; the test stays for every element, since release-mode
    // writes in between may have moved the write position.
    if (!VertexBuffer_Room(*b, format->stride, format->stride)) return;
    // One line per lower element still missing (elements past the 32nd have none).
    if (W::kUsage && element->bit) {
        if (const std::uint32_t missing = (element->bit - 1) & ~b->writtenMask)
            WarnOutOfOrder(W::WarningName(), std::popcount(missing));
    }
    std::memcpy(PlaceElement(*b, *format, *element), bytes, W::kBytes);
}

// The common case passes every check with nothing to report: numbers that need no general reader,
// the cached buffer building with room for a vertex (its append limit), the cached format, an
// unwritten element among the first 32 and, for the usage-matched writers, every lower element
// written. Anything else takes every check in order.
template <class W>
ZARNITH_ROUTINE(F_VertexWriteChecked) {
    if (argc != W::kArgc || !AllNumbers<W::kArgc>(args) || BitsOf(args[0].val) != g_VertexBuffers.lastHandleBits)
        return WriteCheckedInGeneral<W>(result, argc, args);
    Buffer_Vertex& b = *g_VertexBuffers.lastBuffer;
    const SVertexFormat* format = g_VertexFormats.cache;
    if (b.writePos >= b.appendLimit || !format || format->id != b.buildingFormatId)
        return WriteCheckedInGeneral<W>(result, argc, args);
    const std::uint32_t written = b.writtenMask, unwritten = W::Bits(*format) & ~written;
    const std::uint32_t bit = unwritten & (0u - unwritten);  // the lowest
    // A result holding a string, array, object or pointer takes the general path, which releases
    // it; any other is overwritten without a call, so the common case needs no frame.
    const std::uint32_t resultKind = RValue_Kind(result);
    if (!unwritten || (W::kUsage && ((bit - 1) & ~written)) || !W::NumbersFit(args) ||
        RValue_KindHoldsReference(resultKind) || resultKind == eRValueKind_ptr)
        return WriteCheckedInGeneral<W>(result, argc, args);
    result = RValue_Number(0);
    W::MakeFromNumbers(args, PlaceElement(b, *format, format->elements[std::size_t(std::countr_zero(unwritten))]));
}

// Appends an element at `at`, which has room for it: `make` puts its bytes at the address given,
// then the counters move on. The data and write position are read before the bytes (a byte store
// may alias anything); the count down after them is one decrement in memory, and the element that
// makes a vertex whole returns from its own branch, out of the straight line.
template <class W, class Make>
[[gnu::always_inline]] inline void Append(Buffer_Vertex& b, std::uint32_t at, Make make) {
    std::uint8_t* data = b.data;
    b.writePos = at + W::kBytes;
    make(data + at);
    if (--b.elementsLeft == 0) [[unlikely]] {
        ++b.vertexCount;
        b.elementsLeft = b.writesPerVertex;
    }
}

// Every call the common case below leaves: other kinds of argument, a buffer that is missing, not
// building or frozen, and growth.
// (noipa keeps the routine's own registers, so the writers reach it with a jump.)
template <class W>
[[gnu::noipa]] ZARNITH_ROUTINE(AppendInGeneral) {
    if (argc < W::kArgc) return;
    Buffer_Vertex* b = WriterBuffer(argc, args);
    if (!b || b->frozen || b->buildingFormatId == -1) return;
    std::uint8_t bytes[16];
    W::Make(argc, args, bytes);
    if (!VertexBuffer_Room(*b, b->buildingStride, W::kBytes)) return;
    Append<W>(*b, b->writePos, [&bytes](std::uint8_t* to) { std::memcpy(to, bytes, W::kBytes); });
}

// Numbers into buffer b: appended when it is building with room (the append limit stands for the
// state and room tests) and the values need no general reader.
template <class W>
[[gnu::always_inline]] inline void AppendNumbers(RValue& result, CInstance* self, CInstance* other, int argc,
                                                 RValue* args, Buffer_Vertex& b) {
    const std::uint32_t at = b.writePos;
    if (at >= b.appendLimit || !W::NumbersFit(args)) return AppendInGeneral<W>(result, self, other, argc, args);
    Append<W>(b, at, [args](std::uint8_t* to) { W::MakeFromNumbers(args, to); });
}

// A buffer other than the cached one: looked up in the table and cached.
template <class W>
[[gnu::noipa]] ZARNITH_ROUTINE(AppendNumbersUncached) {
    const std::uint64_t index = Truncated(args[0].val);
    const auto& slots = g_VertexBuffers.slots;
    Buffer_Vertex* b = index < slots.size() ? slots[index].get() : nullptr;
    if (!b) return AppendInGeneral<W>(result, self, other, argc, args);
    VertexBuffer_CacheHandle(BitsOf(args[0].val), b);
    AppendNumbers<W>(result, self, other, argc, args, *b);
}

// A run of writes into one buffer finds it in the cache.
// (Aligned to a cache line, the straight path takes the fewest fetch blocks.)
template <class W>
[[gnu::aligned(64)]] ZARNITH_ROUTINE(F_VertexWriteRelease) {
    static_assert(W::kBytes <= kVertexElementMaxBytes);
    if (argc < W::kArgc || !AllNumbers<W::kArgc>(args)) return AppendInGeneral<W>(result, self, other, argc, args);
    if (BitsOf(args[0].val) != g_VertexBuffers.lastHandleBits)
        return AppendNumbersUncached<W>(result, self, other, argc, args);
    AppendNumbers<W>(result, self, other, argc, args, *g_VertexBuffers.lastBuffer);
}

// ---- submitting and freezing ----

bool ValidPrimitive(const Buffer_Vertex& b, std::int32_t type) {
    return type >= kPrimPointList && type <= (b.frozen ? kPrimTriangleStrip : kPrimTriangleFan);
}

// The release-mode "vertex_submit": a call that names nothing it can draw does nothing.
ZARNITH_ROUTINE(VertexBuffer_Submit) {
    SetNumber(result, -1);
    if (argc < 3) return;
    Buffer_Vertex* b = VertexBuffer_Get(IndexArg(argc, args));
    const std::int32_t type = ArgInt(argc, args, 1);
    if (!b || b->contentsFormatId == -1 || !ValidPrimitive(*b, type)) return;
    VertexBuffer_Draw(*b, type, VertexBuffer_Texture(ArgPtrOrInt64(argc, args, 2)));
}

ZARNITH_ROUTINE(F_VertexSubmit) {
    SetNumber(result, -1);
    if (argc != 3) return Error_Raise("vertex_submit: Illegal argument count");
    Buffer_Vertex* b = VertexBuffer_Get(IndexArg(argc, args));
    if (!b) return Error_Raise("vertex_submit: Illegal vertex buffer specified.");
    if (b->contentsFormatId == -1) return Error_Raise("vertex_submit: Must finish with vertex_end() before submitting.");
    const std::int32_t type = ArgInt(argc, args, 1);
    if (!ValidPrimitive(*b, type)) return Error_Raise("vertex_submit: Primitive type error.");
    switch (VertexBuffer_Draw(*b, type, VertexBuffer_Texture(ArgPtrOrInt64(argc, args, 2)))) {
        case eVertexSubmit::kFormatInvalid: return Error_Raise("vertex_submit: vertex format invalid");
        case eVertexSubmit::kFormatUnsupported:
            return Error_Raise(
                "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need "
                "position and colour)");
        case eVertexSubmit::kDrawn:
        case eVertexSubmit::kTooLarge: return;
    }
}

ZARNITH_ROUTINE(F_VertexFreeze) {
    SetNumber(result, -1);
    if (argc != 1) return Error_Raise("vertex_freeze: Illegal argument count");
    Buffer_Vertex* b = VertexBuffer_Get(IndexArg(argc, args));
    if (!b || b->frozen) return Error_Raise("vertex_freeze: Illegal vertex buffer specified.");
    if (b->buildingFormatId != -1) return Error_Raise("vertex_freeze: must end the vertex builder first");
    SetNumber(result, VertexBuffer_Freeze(*b));
}

ZARNITH_ROUTINE(F_VertexFreezeRelease) {
    SetNumber(result, -1);
    if (argc < 1) return;
    Buffer_Vertex* b = VertexBuffer_Get(IndexArg(argc, args));
    if (!b || b->frozen || !b->data || b->buildingFormatId != -1 || !VertexFormat_Find(b->contentsFormatId)) return;
    SetNumber(result, VertexBuffer_Freeze(*b));
}

// ---- the table ----

ZARNITH_ROUTINE(F_VertexCreateBuffer) {
    SetNumber(result, -1);
    if (argc != 0) return Error_Raise("vertex_create_buffer: Illegal argument count");
    SetNumber(result, VertexBuffer_Create(0x8000));
}

ZARNITH_ROUTINE(F_VertexCreateBufferExt) {
    std::uint64_t capacity = ArgUInt(argc, args, 0);
    if (capacity < 256) capacity = 256;
    if (capacity > kVertexBufferMaxBytes) capacity = kVertexBufferMaxBytes;
    SetNumber(result, VertexBuffer_Create(capacity));
}

ZARNITH_ROUTINE(F_VertexDeleteBuffer) {
    SetNumber(result, -1);
    if (argc != 1) return Error_Raise("vertex_delete_buffer: Illegal argument count");
    const std::int32_t index = IndexArg(argc, args);
    if (!VertexBuffer_Get(index)) return Error_Raise("vertex_delete_buffer: Invalid vertex buffer specified");
    VertexBuffer_Delete(index);
}

ZARNITH_ROUTINE(F_VertexBegin) {
    Buffer_Vertex* b = VertexBuffer_Get(ArgInt(argc, args, 0));
    if (!b || b->frozen) return Error_Raise("Illegal vertex buffer specified");
    const SVertexFormat* format = VertexFormat_Find(ArgInt(argc, args, 1));
    if (!format) return Error_Raise("Illegal vertex format specified");
    VertexBuffer_Begin(*b, *format);
}

ZARNITH_ROUTINE(F_VertexEnd) {
    Buffer_Vertex* b = VertexBuffer_Get(ArgInt(argc, args, 0));
    if (!b || b->frozen) return Error_Raise("Illegal vertex buffer specified.");
    if (b->writtenMask != 0) return Error_Raise("Must finish writing vertex before end.");
    VertexBuffer_End(*b);
}

ZARNITH_ROUTINE(F_VertexGetNumber) {
    SetNumber(result, 0);
    if (argc != 1) return Error_Raise("vertex_get_number: Illegal argument count");
    const Buffer_Vertex* b = VertexBuffer_Get(IndexArg(argc, args));
    if (!b) return Error_Raise("vertex_get_number: specified vertex buffer doesn't exists");
    SetNumber(result, b->vertexCount);
}

ZARNITH_ROUTINE(F_VertexGetBufferSize) {
    const Buffer_Vertex* b = VertexBuffer_Get(ArgInt(argc, args, 0));
    if (!b) {
        SetNumber(result, -1);
        return Error_Raise("Vertex Buffer index is out of range");
    }
    SetNumber(result, b->capacity);
}

// The two conversions from binary buffers: their checks, with `name` before every message, then
// the conversion `make` (source, format) -> index or -1.
template <class Make>
void FromBinaryBuffer(RValue& result, int argc, RValue* args, int expected, const char* name, Make make) {
    SetNumber(result, -1);
    if (argc != expected) return Error_Raise("%s: Illegal argument count", name);
    IBuffer* source = BufferManager_Get(ArgInt(argc, args, 0));
    if (!source) return Error_Raise("%s: specified buffer doesn't exists", name);
    // A format without elements has no vertices to count.
    const SVertexFormat* format = VertexFormat_Find(ArgInt(argc, args, 1));
    if (!format || format->stride == 0) return Error_Raise("%s: specified vertex format doesn't exist", name);
    const int index = make(*source, *format);
    if (index < 0) return Error_Raise("%s: could not create vertex buffer", name);
    SetNumber(result, index);
}

ZARNITH_ROUTINE(F_VertexCreateBufferFromBuffer) {
    FromBinaryBuffer(result, argc, args, 2, "vertex_create_buffer_from_buffer", VertexBuffer_CreateFromBinary);
}

ZARNITH_ROUTINE(F_VertexCreateBufferFromBufferExt) {
    FromBinaryBuffer(result, argc, args, 4, "vertex_create_buffer_from_buffer_ext",
                     [argc, args](IBuffer& source, const SVertexFormat& format) {
                         return VertexBuffer_CreateFromBinaryRange(source, format, ArgInt(argc, args, 2),
                                                                   ArgInt(argc, args, 3));
                     });
}

// The writers, checked, in their place in the order; the release mode swaps in the forms below.
const SFunctionRow kWriters[] = {
    {"vertex_position", F_VertexWriteChecked<TWPosition>, 3, "buffer, x, y"},
    {"vertex_position_3d", F_VertexWriteChecked<TWPosition3d>, 4, "buffer, x, y, z"},
    {"vertex_colour", F_VertexWriteChecked<TWColour>, 3, "buffer, colour, alpha"},
    {"vertex_color", F_VertexWriteChecked<TWColour>, 3, "buffer, colour, alpha"},
    {"vertex_argb", F_VertexWriteChecked<TWArgb>, 2, "buffer, argb"},
    {"vertex_texcoord", F_VertexWriteChecked<TWTexcoord>, 3, "buffer, u, v"},
    {"vertex_normal", F_VertexWriteChecked<TWNormal>, 4, "buffer, nx, ny, nz"},
    {"vertex_float1", F_VertexWriteChecked<TWFloat1>, 2, "buffer, f1"},
    {"vertex_float2", F_VertexWriteChecked<TWFloat2>, 3, "buffer, f1, f2"},
    {"vertex_float3", F_VertexWriteChecked<TWFloat3>, 4, "buffer, f1, f2, f3"},
    {"vertex_float4", F_VertexWriteChecked<TWFloat4>, 5, "buffer, f1, f2, f3, f4"},
    {"vertex_ubyte4", F_VertexWriteChecked<TWUByte4>, 5, "buffer, b1, b2, b3, b4"},
    {"vertex_submit", F_VertexSubmit, 3, "buffer, primitive type, texture"},
    {"vertex_freeze", F_VertexFreeze, 1, "buffer"},
};
// The same names without the checks, for the release mode.
const SFunctionRow kReleaseWriters[] = {
    {"vertex_position", F_VertexWriteRelease<TWPosition>, 3, "buffer, x, y"},
    {"vertex_position_3d", F_VertexWriteRelease<TWPosition3d>, 4, "buffer, x, y, z"},
    {"vertex_colour", F_VertexWriteRelease<TWColour>, 3, "buffer, colour, alpha"},
    {"vertex_color", F_VertexWriteRelease<TWColour>, 3, "buffer, colour, alpha"},
    {"vertex_argb", F_VertexWriteRelease<TWArgb>, 2, "buffer, argb"},
    {"vertex_texcoord", F_VertexWriteRelease<TWTexcoord>, 3, "buffer, u, v"},
    {"vertex_normal", F_VertexWriteRelease<TWNormal>, 4, "buffer, nx, ny, nz"},
    {"vertex_float1", F_VertexWriteRelease<TWFloat1>, 2, "buffer, f1"},
    {"vertex_float2", F_VertexWriteRelease<TWFloat2>, 3, "buffer, f1, f2"},
    {"vertex_float3", F_VertexWriteRelease<TWFloat3>, 4, "buffer, f1, f2, f3"},
    {"vertex_float4", F_VertexWriteRelease<TWFloat4>, 5, "buffer, f1, f2, f3, f4"},
    {"vertex_ubyte4", F_VertexWriteRelease<TWUByte4>, 5, "buffer, b1, b2, b3, b4"},
    {"vertex_submit", VertexBuffer_Submit, 3, "buffer, primitive type, texture"},
    {"vertex_freeze", F_VertexFreezeRelease, 1, "buffer"},
};
static_assert(std::size(kWriters) == std::size(kReleaseWriters));

}  // namespace

void VertexBufferFunctions_Register() {
    const SFunctionRow buffers[] = {
        {"vertex_create_buffer", F_VertexCreateBuffer, 0, "→ vertex buffer id"},
        {"vertex_create_buffer_ext", F_VertexCreateBufferExt, 1, "size → vertex buffer id"},
        {"vertex_delete_buffer", F_VertexDeleteBuffer, 1, "buffer"},
        {"vertex_begin", F_VertexBegin, 2, "buffer, format"},
        {"vertex_end", F_VertexEnd, 1, "buffer"},
    };
    Function_AddTable(buffers);
    // The writers start checked; the release mode swaps them.
    Function_AddTable(kWriters);
    const SFunctionRow queries[] = {
        {"vertex_get_number", F_VertexGetNumber, 1, "buffer → vertex count"},
        {"vertex_get_buffer_size", F_VertexGetBufferSize, 1, "buffer → capacity in bytes"},
        {"vertex_create_buffer_from_buffer", F_VertexCreateBufferFromBuffer, 2, "buffer, format → vertex buffer id"},
        {"vertex_create_buffer_from_buffer_ext", F_VertexCreateBufferFromBufferExt, 4,
         "buffer, format, source offset, vertex count → vertex buffer id"},
    };
    Function_AddTable(queries);
}

void VertexBuilder_SelectWriters(bool checked) {
    // The mode is a script's choice while the game runs, after registration: the entries change.
    for (const SFunctionRow& row : checked ? kWriters : kReleaseWriters) Function_Replace(row.name, row.routine);
}
