#include "zarnith/builtins/graphics/gif_quantiser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#define ZARNITH_GIF_AVX2 1
#define ZARNITH_GIF_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define ZARNITH_GIF_AVX2 0
#define ZARNITH_GIF_TARGET_AVX2
#endif

namespace {

// GCC vector types: the same source serves the baseline and, inlined into a function built for
// AVX2, the wide form; every lane does exactly the arithmetic of one neuron or candidate, so both
// give the same bits.
typedef std::int32_t TInts __attribute__((vector_size(32)));

constexpr int kReserved = 3;
constexpr double kBeta = 1.0 / 1024, kBetaGamma = 1.0;
// A far colour for the unused lanes of a cell's candidate block: its key beats no real one.
constexpr std::int32_t kFar = 1 << 12;
constexpr int kRankBits = 9;

// Every helper taking or giving a vector is always inlined: a call would pass the vector by the
// caller's convention (AVX2 or baseline), which need not be the callee's.
#define ZARNITH_GIF_INLINE __attribute__((always_inline)) inline

template <class V>
ZARNITH_GIF_INLINE V Load(const void* at) {
    V v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

template <class V>
ZARNITH_GIF_INLINE void Store(void* at, V v) {
    std::memcpy(at, &v, sizeof v);
}

// Clears the sign bits, as fabs does.
template <class V>
ZARNITH_GIF_INLINE V Abs(V v) {
    typedef std::int64_t Bits __attribute__((vector_size(sizeof(V))));
    constexpr std::int64_t kMagnitude = std::numeric_limits<std::int64_t>::max();
    return reinterpret_cast<V>(reinterpret_cast<Bits>(v) & kMagnitude);
}

struct SContestState {
    double* blue;
    double* green;
    double* red;
    double* freq;
    double* bias;
};

// N doubles at once: 4 with AVX2; 2 on the baseline, where SSE2 compares and selects them
// directly (four would be taken apart lane by lane).
template <int N>
struct SLanes {
    typedef double TDoubles __attribute__((vector_size(8 * N)));
    typedef std::int64_t TLongs __attribute__((vector_size(8 * N)));
};

// Over neurons 3 to 255: the closest neuron and the one closest after its bias, each the first
// on ties; every neuron's frequency decays and its bias grows by the new frequency. The reserved
// neurons ride along with an infinite distance; their frequency and bias are never read.
template <int N>
ZARNITH_GIF_INLINE int ContestBody(const SContestState& s, const double colour[3]) {
    using TDoubles = typename SLanes<N>::TDoubles;
    using TLongs = typename SLanes<N>::TLongs;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const TDoubles cb = TDoubles{} + colour[0], cg = TDoubles{} + colour[1], cr = TDoubles{} + colour[2];
    const TDoubles infinite = TDoubles{} + kInf;
    TDoubles bestDist = infinite, bestBiased = infinite;
    TLongs bestAt = {}, bestBiasedAt = {}, at;
    for (int lane = 0; lane < N; ++lane) at[lane] = lane;
    for (int i = 0; i < 256; i += N) {
        TDoubles dist = Abs(Load<TDoubles>(s.blue + i) - cb) + Abs(Load<TDoubles>(s.green + i) - cg) +
                       Abs(Load<TDoubles>(s.red + i) - cr);
        if (i < kReserved) dist = at < kReserved ? infinite : dist;
        TDoubles freq = Load<TDoubles>(s.freq + i);
        TDoubles bias = Load<TDoubles>(s.bias + i);
        const TDoubles biased = dist - bias;
        const TLongs closer = dist < bestDist;
        bestDist = closer ? dist : bestDist;
        bestAt = closer ? at : bestAt;
        const TLongs closerBiased = biased < bestBiased;
        bestBiased = closerBiased ? biased : bestBiased;
        bestBiasedAt = closerBiased ? at : bestBiasedAt;
        freq -= kBeta * freq;
        bias += kBetaGamma * freq;
        Store(s.freq + i, freq);
        Store(s.bias + i, bias);
        at += N;
    }
    int best = static_cast<int>(bestAt[0]), biasedBest = static_cast<int>(bestBiasedAt[0]);
    double d = bestDist[0], b = bestBiased[0];
    for (int lane = 1; lane < N; ++lane) {
        const int n = static_cast<int>(bestAt[lane]);
        if (bestDist[lane] < d || (bestDist[lane] == d && n < best)) d = bestDist[lane], best = n;
        const int m = static_cast<int>(bestBiasedAt[lane]);
        if (bestBiased[lane] < b || (bestBiased[lane] == b && m < biasedBest)) b = bestBiased[lane], biasedBest = m;
    }
    s.freq[best] += kBeta;
    s.bias[best] -= kBetaGamma;
    return biasedBest;
}

int ContestBaseline(const SContestState& s, const double colour[3]) { return ContestBody<2>(s, colour); }
ZARNITH_GIF_TARGET_AVX2 int ContestWide(const SContestState& s, const double colour[3]) {
    return ContestBody<4>(s, colour);
}

// The least of the lanes.
ZARNITH_GIF_INLINE std::int32_t Least(TInts v) {
    TInts s = __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    v = s < v ? s : v;
    s = __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    v = s < v ? s : v;
    s = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
    v = s < v ? s : v;
    return v[0];
}

ZARNITH_GIF_INLINE TInts Splat(std::int32_t x) { return TInts{} + x; }

ZARNITH_GIF_INLINE TInts Abs(TInts v) { return v < 0 ? -v : v; }

// A candidate's key orders by distance, then by the order in which the walk from the pixel's
// green meets it (start, one below, one above, two below...): t = 2 * (position - start) gives
// that rank as t for t >= 0 and -t - 1 below.
ZARNITH_GIF_INLINE int NearestBody(const std::int32_t* block, int blocks, int b, int g, int r,
                                   int start) {
    const TInts vb = Splat(b), vg = Splat(g), vr = Splat(r), v0 = Splat(start);
    TInts best = Splat(INT32_MAX);
    for (int n = 0; n < blocks; ++n, block += 32) {
        const TInts dist =
            Abs(Load<TInts>(block) - vb) + Abs(Load<TInts>(block + 8) - vg) + Abs(Load<TInts>(block + 16) - vr);
        const TInts t = (Load<TInts>(block + 24) - v0) << 1;
        const TInts key = dist << kRankBits | (t ^ (t >> 31));
        best = key < best ? key : best;
    }
    const int rank = Least(best) & ((1 << kRankBits) - 1);
    const int half = (rank + 1) >> 1, below = -(rank & 1);
    return start + ((half ^ below) - below);
}

// Per lane of the candidate blocks, its least distance to any colour of the cell (lo to
// lo + side - 1 in blue, green, red) into near; the answer is the least of the greatest distances.
ZARNITH_GIF_INLINE int BoundsBody(const std::int32_t* block, int blocks, const int lo[3], int side,
                                  std::int32_t* near) {
    const TInts lob = Splat(lo[0]), log = Splat(lo[1]), lor = Splat(lo[2]);
    const TInts hib = lob + (side - 1), hig = log + (side - 1), hir = lor + (side - 1);
    const TInts zero = Splat(0);
    TInts least = Splat(INT32_MAX);
    for (int n = 0; n < blocks; ++n, block += 32) {
        const TInts vb = Load<TInts>(block), vg = Load<TInts>(block + 8), vr = Load<TInts>(block + 16);
        TInts ob = lob - vb, og = log - vg, orr = lor - vr;
        const TInts ab = vb - hib, ag = vg - hig, ar = vr - hir;
        ob = ob > ab ? ob : ab;
        og = og > ag ? og : ag;
        orr = orr > ar ? orr : ar;
        Store(near + 8 * n, (ob > zero ? ob : zero) + (og > zero ? og : zero) + (orr > zero ? orr : zero));
        TInts fb = vb - lob, fg = vg - log, fr = vr - lor;
        const TInts gb = hib - vb, gg = hig - vg, gr = hir - vr;
        const TInts far = (fb > gb ? fb : gb) + (fg > gg ? fg : gg) + (fr > gr ? fr : gr);
        least = far < least ? far : least;
    }
    return Least(least);
}

// Every pixel's nearest colour; a cell not listed yet is listed through build.
ZARNITH_GIF_INLINE void MapBody(const std::uint32_t* pixels, std::int64_t count,
                                std::uint8_t* indices, const int index[256],
                                const std::int32_t* cellStart, int (*build)(void*, int),
                                void* quantiser, const std::int32_t* const* candidates) {
    constexpr int kShift = CGifNeuralQuantiser::kCellShift, kSideShift = 8 - kShift;
    for (std::int64_t k = 0; k < count; ++k) {
        const std::uint32_t p = pixels[k];
        const int b = static_cast<int>((p >> 16) & 255), g = static_cast<int>((p >> 8) & 255),
                  r = static_cast<int>(p & 255);
        const int cell = (((b >> kShift) << kSideShift | (g >> kShift)) << kSideShift) | (r >> kShift);
        std::int32_t start = cellStart[cell];
        if (start < 0) start = build(quantiser, cell);
        const std::int32_t* list = *candidates + start;
        indices[k] = static_cast<std::uint8_t>(NearestBody(list + 8, list[0], b, g, r, index[g]));
    }
}

void MapBaseline(const std::uint32_t* pixels, std::int64_t count, std::uint8_t* indices, const int index[256],
                 const std::int32_t* cellStart, int (*build)(void*, int), void* quantiser,
                 const std::int32_t* const* candidates) {
    MapBody(pixels, count, indices, index, cellStart, build, quantiser, candidates);
}
ZARNITH_GIF_TARGET_AVX2 void MapWide(const std::uint32_t* pixels, std::int64_t count, std::uint8_t* indices,
                                     const int index[256], const std::int32_t* cellStart,
                                     int (*build)(void*, int), void* quantiser,
                                     const std::int32_t* const* candidates) {
    MapBody(pixels, count, indices, index, cellStart, build, quantiser, candidates);
}
int BoundsBaseline(const std::int32_t* block, int blocks, const int lo[3], int side, std::int32_t* near) {
    return BoundsBody(block, blocks, lo, side, near);
}
ZARNITH_GIF_TARGET_AVX2 int BoundsWide(const std::int32_t* block, int blocks, const int lo[3], int side,
                                       std::int32_t* near) {
    return BoundsBody(block, blocks, lo, side, near);
}

bool HasAvx2() {
#if ZARNITH_GIF_AVX2
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

CGifNeuralQuantiser::CGifNeuralQuantiser(eGifVectors vectors) : m_wide(vectors == eGifVectors::best && HasAvx2()) {}

void CGifNeuralQuantiser::Learn(const std::uint32_t* pixels, std::int64_t count) {
    m_blue[0] = m_green[0] = m_red[0] = 0;
    m_blue[1] = m_green[1] = m_red[1] = 255;
    m_blue[2] = m_green[2] = m_red[2] = 0;
    for (int i = kReserved; i < 256; ++i) m_blue[i] = m_green[i] = m_red[i] = (i - kReserved) * 255.0 / 253.0;
    for (int i = 0; i < 256; ++i) {
        m_freq[i] = 1.0 / 256;
        m_bias[i] = 0;
    }
    const SContestState state{m_blue, m_green, m_red, m_freq, m_bias};
    const std::int64_t n = count;
    const std::int64_t samples = n / 30;
    // Frames under 3000 pixels would give a period of 0: they learn every sample.
    std::int64_t delta = samples / 100;
    if (delta < 1) delta = 1;
    const std::int64_t step = n % 499 ? 499 : n % 491 ? 491 : n % 487 ? 487 : 503;
    std::int64_t alpha = 1024, radius = 2048;
    int rad = 0;
    double a = 0;
    // The pull on the neighbour at distance d: fixed while alpha and the radius are.
    double pull[64];
    auto setRadius = [&] {
        rad = static_cast<int>(radius >> 6);
        if (rad <= 1) rad = 0;
        a = static_cast<double>(alpha) / 1024.0;
        const double rr = static_cast<double>(rad) * rad;
        for (int d = 1; d < rad; ++d) pull[d] = a * (rr - static_cast<double>(d - 1) * (d - 1)) / rr;
    };
    setRadius();
    std::int64_t pos = 0;
    for (std::int64_t i = 0; i < samples; ++i) {
        const std::uint32_t p = pixels[pos];
        const double colour[3] = {static_cast<double>((p >> 16) & 255), static_cast<double>((p >> 8) & 255),
                                  static_cast<double>(p & 255)};
        if (i == 0) {
            m_blue[2] = colour[0];
            m_green[2] = colour[1];
            m_red[2] = colour[2];
        }
        int chosen = -1;
        for (int k = 0; k < kReserved && chosen < 0; ++k)
            if (m_blue[k] == colour[0] && m_green[k] == colour[1] && m_red[k] == colour[2]) chosen = k;
        if (chosen < 0) chosen = m_wide ? ContestWide(state, colour) : ContestBaseline(state, colour);
        if (chosen >= kReserved) {
            auto move = [&](int at, double f) {
                m_blue[at] -= (m_blue[at] - colour[0]) * f;
                m_green[at] -= (m_green[at] - colour[1]) * f;
                m_red[at] -= (m_red[at] - colour[2]) * f;
            };
            move(chosen, a);
            if (rad > 0) {
                const int hi = std::min(chosen + rad, 256), lo = std::max(chosen - rad, 2);
                for (int d = 1; chosen + d < hi || chosen - d > lo; ++d) {
                    if (chosen + d < hi) move(chosen + d, pull[d]);
                    if (chosen - d > lo) move(chosen - d, pull[d]);
                }
            }
        }
        pos += step;
        while (pos >= n) pos -= n;
        if ((i + 1) % delta == 0) {
            alpha -= alpha / 39;
            radius -= radius / 30;
            setRadius();
        }
    }

    // Round to colours, then sort them by green (selection sort, first on ties) and index the
    // sorted order by green.
    const double* channels[3] = {m_blue, m_green, m_red};
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) {
            const int v = static_cast<int>(channels[c][i] + 0.5);
            m_map[i][c] = v < 0 ? 0 : (v > 255 ? 255 : v);
        }
        m_map[i][3] = i;
    }
    int previous = 0, start = 0;
    for (int i = 0; i < 256; ++i) {
        int smallest = i, value = m_map[i][1];
        for (int j = i + 1; j < 256; ++j)
            if (m_map[j][1] < value) {
                smallest = j;
                value = m_map[j][1];
            }
        if (smallest != i)
            for (int c = 0; c < 4; ++c) std::swap(m_map[i][c], m_map[smallest][c]);
        if (value != previous) {
            m_index[previous] = (start + i) >> 1;
            for (int j = previous + 1; j < value; ++j) m_index[j] = i;
            previous = value;
            start = i;
        }
    }
    m_index[previous] = (start + 255) >> 1;
    for (int j = previous + 1; j < 256; ++j) m_index[j] = 255;

    // Every colour as the candidates of the whole of colour space, the list the first cells
    // are narrowed from.
    m_candidates.assign(8 + 32 * 32, 0);
    m_candidates[0] = 32;
    for (int e = 0; e < 256; ++e) {
        std::int32_t* lane = m_candidates.data() + 8 + 32 * (e / 8) + e % 8;
        lane[0] = m_map[e][0];
        lane[8] = m_map[e][1];
        lane[16] = m_map[e][2];
        lane[24] = e;
    }
    m_coarseStart.assign(static_cast<std::size_t>(kCoarsePerSide) * kCoarsePerSide * kCoarsePerSide, -1);
    m_cellStart.assign(static_cast<std::size_t>(kCellsPerSide) * kCellsPerSide * kCellsPerSide, -1);
}

void CGifNeuralQuantiser::Palette(std::uint8_t palette[768]) const {
    for (int k = 0; k < 256; ++k) {
        palette[3 * k] = static_cast<std::uint8_t>(m_map[k][2]);
        palette[3 * k + 1] = static_cast<std::uint8_t>(m_map[k][1]);
        palette[3 * k + 2] = static_cast<std::uint8_t>(m_map[k][0]);
    }
}

int CGifNeuralQuantiser::Walk(std::uint32_t pixel) const {
    const int b = static_cast<int>((pixel >> 16) & 255), g = static_cast<int>((pixel >> 8) & 255),
              r = static_cast<int>(pixel & 255);
    int best = 1000, answer = -1;
    int i = m_index[g], j = i - 1;
    auto consider = [&](int at, int greenGap) {
        int dist = greenGap + std::abs(m_map[at][0] - b);
        if (dist >= best) return;
        dist += std::abs(m_map[at][2] - r);
        if (dist < best) {
            best = dist;
            answer = at;
        }
    };
    while (i < 256 || j >= 0) {
        if (i < 256) {
            const int gap = m_map[i][1] - g;
            if (gap >= best) {
                i = 256;
            } else {
                consider(i, std::abs(gap));
                ++i;
            }
        }
        if (j >= 0) {
            const int gap = g - m_map[j][1];
            if (gap >= best) {
                j = -1;
            } else {
                consider(j, std::abs(gap));
                --j;
            }
        }
    }
    return answer;
}

// A colour can be nearest somewhere in a cell only when its least distance to the cell is no
// more than the greatest distance of some colour to the cell: beyond that, that colour is strictly
// nearer everywhere in the cell. A cell's candidates are narrowed from those of the coarse cell
// holding it, which are narrowed from all the colours.
int CGifNeuralQuantiser::ListCandidates(std::int32_t source, const int lo[3], int side) {
    const int blocks = m_candidates[static_cast<std::size_t>(source)];
    alignas(32) std::int32_t near[256];
    const std::int32_t* from = m_candidates.data() + source + 8;
    const int farthest =
        m_wide ? BoundsWide(from, blocks, lo, side, near) : BoundsBaseline(from, blocks, lo, side, near);
    const auto start = static_cast<std::int32_t>(m_candidates.size());
    // Room for every source lane, so that the source stays in place while copied from.
    const std::size_t room = m_candidates.size() + 8 + 32 * static_cast<std::size_t>(blocks);
    if (room > m_candidates.capacity()) m_candidates.reserve(std::max(room, 2 * m_candidates.capacity()));
    from = m_candidates.data() + source + 8;
    m_candidates.resize(m_candidates.size() + 8, 0);
    int listed = 0;
    for (int lane = 0; lane < 8 * blocks; ++lane) {
        if (near[lane] > farthest) continue;
        if (listed % 8 == 0) m_candidates.resize(m_candidates.size() + 32, kFar);
        const std::int32_t* in = from + 32 * (lane / 8) + lane % 8;
        std::int32_t* out = m_candidates.data() + start + 8 + 32 * (listed / 8) + listed % 8;
        for (int c = 0; c < 32; c += 8) out[c] = in[c];
        ++listed;
    }
    m_candidates[static_cast<std::size_t>(start)] = (listed + 7) / 8;
    return start;
}

int CGifNeuralQuantiser::BuildCell(int cell) {
    constexpr int kDown = kCoarseShift - kCellShift;
    const int b = cell / (kCellsPerSide * kCellsPerSide), g = (cell / kCellsPerSide) % kCellsPerSide,
              r = cell % kCellsPerSide;
    const int coarse = ((b >> kDown) * kCoarsePerSide + (g >> kDown)) * kCoarsePerSide + (r >> kDown);
    std::int32_t& coarseStart = m_coarseStart[static_cast<std::size_t>(coarse)];
    if (coarseStart < 0) {
        const int lo[3] = {(b >> kDown) << kCoarseShift, (g >> kDown) << kCoarseShift, (r >> kDown) << kCoarseShift};
        coarseStart = ListCandidates(0, lo, 1 << kCoarseShift);
    }
    const int lo[3] = {b << kCellShift, g << kCellShift, r << kCellShift};
    const std::int32_t start = ListCandidates(coarseStart, lo, 1 << kCellShift);
    m_cellStart[static_cast<std::size_t>(cell)] = start;
    return start;
}

void CGifNeuralQuantiser::Map(const std::uint32_t* pixels, std::int64_t count, std::uint8_t* indices) {
    // Listing a cell may move the candidates: the search reads them through this pointer.
    struct SLister {
        CGifNeuralQuantiser* quantiser;
        const std::int32_t* candidates;
    } lister{this, m_candidates.data()};
    auto build = [](void* self, int cell) {
        auto* l = static_cast<SLister*>(self);
        const int start = l->quantiser->BuildCell(cell);
        l->candidates = l->quantiser->m_candidates.data();
        return start;
    };
    if (m_wide)
        MapWide(pixels, count, indices, m_index, m_cellStart.data(), build, &lister, &lister.candidates);
    else
        MapBaseline(pixels, count, indices, m_index, m_cellStart.data(), build, &lister, &lister.candidates);
}
