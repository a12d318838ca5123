// Filling a script vertex buffer the way the interpreter does: 100,000 vertices of position,
// colour and texture coordinates, three writer calls per vertex with argument arrays of values,
// through the checked writers and the release-mode writers, beside a plain copy of the same bytes.
// Each writer row reports x_memcpy, its CPU time over the copy's (run the copy in the same program).
// Goals: release mode within 10x of the copy per vertex, checked mode within 2x of release mode.
// The calls-alone row makes the same three calls per vertex to a routine that does nothing: the
// part of every writer row that no writer can take out; the one-writer rows put one release-mode
// writer back in its place.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "zarnith/graphics/vertex_buffer.h"
#include "zarnith/builtins/graphics/vertex_builtins.h"
#include "zarnith/graphics/vertex_format.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"

namespace {

constexpr int kVertices = 100000;

// Registering installs the checked writers, so it comes before any choice of writers.
void RegisterOnce() {
    if (Function_FindBuiltin("vertex_begin") < 0) {
        VertexFormatFunctions_Register();
        VertexBufferFunctions_Register();
    }
}

TRoutine Routine(const char* name) {
    RegisterOnce();
    return Function_Entry(Function_FindBuiltin(name))->function;
}

// A buffer and a (position, colour, texcoord) format, made through the builtins.
struct Target {
    int buffer = -1;
    int format = -1;
    Target() {
        RValue result = RValue_Undefined();
        Routine("vertex_format_begin")(result, nullptr, nullptr, 0, nullptr);
        Routine("vertex_format_add_position")(result, nullptr, nullptr, 0, nullptr);
        Routine("vertex_format_add_colour")(result, nullptr, nullptr, 0, nullptr);
        Routine("vertex_format_add_texcoord")(result, nullptr, nullptr, 0, nullptr);
        Routine("vertex_format_end")(result, nullptr, nullptr, 0, nullptr);
        format = int(result.val);
        Routine("vertex_create_buffer")(result, nullptr, nullptr, 0, nullptr);
        buffer = int(result.val);
    }
    ~Target() {
        VertexBuffer_FreeAll();
        VertexFormat_FreeAll();
    }
};

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds per iteration of the copy's last run; 0 until it has run.
double g_copySeconds = 0;

// The state loop of `body`, which does one iteration; the CPU seconds per iteration.
template <class Body>
double TimedLoop(benchmark::State& state, Body body) {
    const double start = ThreadCpuSeconds();
    for (auto _ : state) body();
    return (ThreadCpuSeconds() - start) / double(state.iterations());
}

void ReportAgainstCopy(benchmark::State& state, double seconds) {
    if (g_copySeconds > 0) state.counters["x_memcpy"] = seconds / g_copySeconds;
    state.SetItemsProcessed(state.iterations() * kVertices);
}

// Builds kVertices vertices of the target's format with the three writers (the position's x
// counting up), between vertex_begin and vertex_end.
void FillBuffer(benchmark::State& state, Target& t, TRoutine position, TRoutine colour, TRoutine texcoord) {
    const TRoutine begin = Routine("vertex_begin"), end = Routine("vertex_end");
    const double b = t.buffer;
    RValue beginArgs[2] = {RValue_Number(b), RValue_Number(t.format)};
    RValue positionArgs[3] = {RValue_Number(b), RValue_Number(0), RValue_Number(0)};
    RValue colourArgs[3] = {RValue_Number(b), RValue_Number(0xFFFFFF), RValue_Number(1)};
    RValue texcoordArgs[3] = {RValue_Number(b), RValue_Number(0.5), RValue_Number(0.5)};
    RValue result = RValue_Undefined();
    const double seconds = TimedLoop(state, [&] {
        begin(result, nullptr, nullptr, 2, beginArgs);
        for (int i = 0; i < kVertices; ++i) {
            positionArgs[1].val = i;
            position(result, nullptr, nullptr, 3, positionArgs);
            colour(result, nullptr, nullptr, 3, colourArgs);
            texcoord(result, nullptr, nullptr, 3, texcoordArgs);
        }
        end(result, nullptr, nullptr, 1, beginArgs);
        benchmark::DoNotOptimize(VertexBuffer_Get(t.buffer)->data);
    });
    ReportAgainstCopy(state, seconds);
}

void Writers(benchmark::State& state, bool checked) {
    RegisterOnce();
    VertexBuilder_SelectWriters(checked);
    Target t;
    FillBuffer(state, t, Routine("vertex_position"), Routine("vertex_colour"), Routine("vertex_texcoord"));
    if (VertexBuffer_Get(t.buffer)->vertexCount != kVertices) state.SkipWithError("wrong vertex count");
    VertexBuilder_SelectWriters(true);
}

void BM_VertexWritersChecked(benchmark::State& state) { Writers(state, true); }
void BM_VertexWritersRelease(benchmark::State& state) { Writers(state, false); }

ZARNITH_ROUTINE(NoWrite) {}

void BM_VertexCallsAlone(benchmark::State& state) {
    Target t;
    TRoutine none = NoWrite;
    benchmark::DoNotOptimize(none);  // called through the pointer, as the writers are
    FillBuffer(state, t, none, none, none);
}

// One release-mode writer in its place beside two calls that do nothing: what that writer adds to
// the calls-alone row.
void BM_VertexOneWriter(benchmark::State& state) {
    const char* const names[] = {"vertex_position", "vertex_colour", "vertex_texcoord"};
    const auto which = std::size_t(state.range(0));
    RegisterOnce();
    VertexBuilder_SelectWriters(false);
    Target t;
    TRoutine writers[3] = {NoWrite, NoWrite, NoWrite};
    writers[which] = Routine(names[which]);
    FillBuffer(state, t, writers[0], writers[1], writers[2]);
    state.SetLabel(names[which]);
    VertexBuilder_SelectWriters(true);
}

void BM_VertexBytesCopy(benchmark::State& state) {
    std::vector<std::uint8_t> from(std::size_t(kVertices) * 20, 1), to(from.size());
    g_copySeconds = TimedLoop(state, [&] {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    });
    state.SetItemsProcessed(state.iterations() * kVertices);
}

}  // namespace

BENCHMARK(BM_VertexBytesCopy);
BENCHMARK(BM_VertexWritersRelease);
BENCHMARK(BM_VertexWritersChecked);
BENCHMARK(BM_VertexCallsAlone);
BENCHMARK(BM_VertexOneWriter)->DenseRange(0, 2);
