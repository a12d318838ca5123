// Evaluating an animation curve channel: a Bezier channel of 8 points at 16 iterations, read
// at scattered positions from its cached samples, against a plain cubic Bezier evaluation of
// the same segments at the same x (the segment found, x(t) = x solved by Newton iteration as
// easing code does, y(t) returned); and "animcurve_channel_evaluate" called from bytecode.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zarnith/objects/instance.h"
#include "zarnith/builtins/objects/resource_builtins.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vmasm/assembler.h"

namespace {

// Measures reading an animation curve in three ways: through the channel object, through a direct
// Bezier solver, and through a bytecode loop that calls the builtin. All three take their shape
// from Points() and their x values from Positions(), so they do the same reads. Channel() builds
// the channel once and compares it with the solver at every position before handing it out, so a
// mismatch ends the process before any channel timing. The bytecode benchmark feeds its loop
// through three small native functions and two global counters.
constexpr int kPoints = 8;
constexpr int kPositions = 4096;

struct Point {
    float x, y;
    float inX, inY, outX, outY;  // handle offsets
};

// Eight points across 0..1 with handles a third of the way to their neighbours (so x(t) rises
// within every segment) and values that go up and down.
std::vector<Point> Points() {
    std::vector<Point> points;
    const float values[kPoints] = {0, 0.8f, 0.3f, 1, -0.2f, 0.5f, 0.45f, 1};
    const float step = 1.0f / (kPoints - 1);
    for (int i = 0; i < kPoints; ++i) {
        // Both handles of a point use the rise to the next point, so they lie on one line through
        // it. Point 1 (0.8, next 0.3) has dy = -0.5, which puts its in handle 0.167 above it and
        // its out handle 0.167 below. The last point has no next one and gets level handles.
        const float dy = i + 1 < kPoints ? values[i + 1] - values[i] : 0;
        points.push_back({step * static_cast<float>(i), values[i], -step / 3, -dy / 3, step / 3, dy / 3});
    }
    return points;
}

const std::vector<float>& Positions() {
    static const std::vector<float> positions = [] {
        std::vector<float> p;
        std::uint32_t seed = 12345;
        for (int i = 0; i < kPositions; ++i) {
            // Unsigned arithmetic wraps, and the fixed seed gives the same positions on every run.
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly, so the quotient lies in 0..1 and never reaches
            // 1.
            p.push_back(static_cast<float>(seed >> 8) / static_cast<float>(1u << 24));
        }
        return p;
    }();
    return positions;
}

// ---- the plain evaluation -----------------------------------------------------------------

struct SSegment {
    float x[4], y[4];
};

// Turns the 8 points into 7 segments with absolute control points, adding each handle offset to
// its point. The first gets x = 0, 0.048, 0.095, 0.143 and y = 0, 0.267, 0.967, 0.8.
std::vector<SSegment> Segments() {
    const std::vector<Point> p = Points();
    std::vector<SSegment> segments;
    for (int i = 0; i + 1 < kPoints; ++i) {
        const Point &a = p[i], &b = p[i + 1];
        segments.push_back({{a.x, a.x + a.outX, b.x + b.inX, b.x}, {a.y, a.y + a.outY, b.y + b.inY, b.y}});
    }
    return segments;
}

inline float Cubic(const float c[4], float t) {
    const float u = 1 - t;
    return u * u * u * c[0] + 3 * u * u * t * c[1] + 3 * u * t * t * c[2] + t * t * t * c[3];
}

// The derivative of Cubic with respect to t, which the Newton step divides by.
inline float CubicSlope(const float c[4], float t) {
    const float u = 1 - t;
    return 3 * u * u * (c[1] - c[0]) + 6 * u * t * (c[2] - c[1]) + 3 * t * t * (c[3] - c[2]);
}

// Needs at least one segment, in rising x order and each of non-zero width, as Segments() makes
// them.
float PlainBezier(const std::vector<SSegment>& segments, float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    std::size_t lo = 0, hi = segments.size();
    // Segment lo starts at or before x, and hi is either the end or a segment starting after x.
    // For x = 0.5 the middles 3, 5 and 4 start at 0.429, 0.714 and 0.571, which leaves lo = 3.
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (segments[mid].x[0] <= x) lo = mid;
        else hi = mid;
    }
    const SSegment& s = segments[lo];
    // The first guess is the linear share of the way across the segment: 0.5 in segment 3 gives t
    // = 0.5. The handles from Points() space the control points evenly in x, so here the guess is
    // already right but for rounding.
    float t = (x - s.x[0]) / (s.x[3] - s.x[0]);
    for (int i = 0; i < 8; ++i) {
        const float error = Cubic(s.x, t) - x;
        if (std::fabs(error) < 1e-6f) break;
        const float slope = CubicSlope(s.x, t);
        // A nearly flat x(t) would make the division blow up, so the current t is kept.
        if (std::fabs(slope) < 1e-6f) break;
        t = std::clamp(t - error / slope, 0.0f, 1.0f);
    }
    return Cubic(s.y, t);
}

// ---- the channel --------------------------------------------------------------------------

CAnimCurveChannel* Channel() {
    // Built on the first call and never freed, so the pointer stays good for every benchmark and
    // for the bytecode values that carry it.
    static CAnimCurveChannel* channel = [] {
        Variable_InitNames(0, 0, 0);
        auto* c = new CAnimCurveChannel();
        c->m_curveType = eCurve_Bezier;
        c->m_iterations = 16;
        for (const Point& p : Points()) {
            auto* point = new CCurvePoint();
            point->m_posx = p.x;
            point->m_value = p.y;
            point->m_handles[0] = p.inX;
            point->m_handles[1] = p.inY;
            point->m_handles[2] = p.outX;
            point->m_handles[3] = p.outY;
            c->m_points.push_back(point);
        }
        // This call and the comparison below run before any timed loop, which keeps first-use work
        // out of the figures.
        c->Evaluate(0);
        // The two evaluations answer alike (within the sampling's error).
        const std::vector<SSegment> segments = Segments();
        for (float x : Positions())
            if (std::fabs(c->Evaluate(x) - PlainBezier(segments, x)) > 0.02f) {
                std::fprintf(stderr, "channel and plain Bezier differ at %g\n", static_cast<double>(x));
                std::abort();
            }
        return c;
    }();
    return channel;
}

void BM_ChannelEvaluate(benchmark::State& state) {
    CAnimCurveChannel* channel = Channel();
    const std::vector<float>& positions = Positions();
    for (auto _ : state) {
        float sum = 0;
        for (float x : positions) sum += channel->Evaluate(x);
        // Consuming the sum keeps the compiler from removing the evaluations.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPositions);
}
BENCHMARK(BM_ChannelEvaluate);

void BM_PlainBezierNewton(benchmark::State& state) {
    const std::vector<SSegment> segments = Segments();
    const std::vector<float>& positions = Positions();
    for (auto _ : state) {
        float sum = 0;
        for (float x : positions) sum += PlainBezier(segments, x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPositions);
}
BENCHMARK(BM_PlainBezierNewton);

// ---- from bytecode ------------------------------------------------------------------------

std::int64_t g_left = 0;       // calls still to make in this run
std::size_t g_nextPosition = 0;  // index into Positions()

void Countdown(RValue& result, CInstance*, CInstance*, std::int32_t, RValue*) {
    result = RValue_Number(g_left-- > 0 ? 1.0 : 0.0);
    // Only the kind changes: the value stays the 1.0 or 0.0 written above, now read as a bool.
    result.kind = eRValueKind_bool;
}

void TheChannel(RValue& result, CInstance*, CInstance*, std::int32_t, RValue*) {
    // Puts the result in a known state first; the object pointer and kind have to be set after it
    // or they would be overwritten.
    RValue_MakeUndefined(&result);
    result.pObj = Channel();
    result.kind = eRValueKind_object;
}

void NextPosition(RValue& result, CInstance*, CInstance*, std::int32_t, RValue*) {
    const std::vector<float>& positions = Positions();
    // The index runs on from one run to the next, and the modulo wraps it to the start of the
    // list.
    result = RValue_Number(positions[g_nextPosition++ % positions.size()]);
}

void BM_EvaluateFromBytecode(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; the
    // static keeps the setup and the function registration to one pass.
    static CCode* code = [] {
        VM_Init();
        VM_SetMaxLocals(8);
        Channel();
        g_InstanceSettings.layerMode = true;
        Resource_InitFunctions();
        Function_Add("countdown", Countdown, 0);
        Function_Add("bench_channel", TheChannel, 0);
        Function_Add("bench_position", NextPosition, 0);
        // Static because the code buffer below points into its words, which must outlive this
        // lambda.
        static vmasm::Program program;
        vmasm::Error error;
        vmasm::CRuntimeNames names;
        // Arguments are pushed last first: the position, then the channel. popz drops each result,
        // so the stack doesn't grow from pass to pass.
        const std::string source =
            "loop:\n"
            "  call.i bench_position argc=0\n"
            "  call.i bench_channel argc=0\n"
            "  call.i animcurve_channel_evaluate argc=2\n"
            "  popz.v\n"
            "  call.i countdown argc=0\n"
            "  conv.v.b\n"
            "  bt loop\n"
            "  exit.i\n";
        if (!vmasm::Assemble(source, &program, &error, &names)) {
            std::fprintf(stderr, "%s\n", error.Text().c_str());
            std::abort();
        }
        auto* c = new CCode(0x7FFFFFFF, 0);
        c->buffer = new VMBuffer();
        c->buffer->words = program.words.data();
        c->buffer->size = program.SizeBytes();
        c->name = "bench";
        c->flags = kCodeFlagNoLocals;
        return c;
    }();
    // A long loop per iteration spreads the cost of entering the interpreter thinly over the
    // calls.
    const std::int64_t calls = 100000;
    for (auto _ : state) {
        // Set again for every run, because Countdown uses it up.
        g_left = calls;
        RValue result = RValue_Undefined();
        VM_Exec(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * calls);
}
BENCHMARK(BM_EvaluateFromBytecode)->Unit(benchmark::kMillisecond);

}  // namespace
