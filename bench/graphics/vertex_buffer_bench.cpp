// Filling a script vertex buffer the way the interpreter does: 100,000 vertices of position,
// colour and texture coordinates, three writer calls per vertex with argument arrays of values,
// through the checked writers and the release-mode writers, beside a plain copy of the same bytes.
// Goals: release mode within 10x of the copy per vertex, checked mode within 2x of release mode.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "zarnith/graphics/vertex_buffer.h"
#include "zarnith/graphics/vertex_builtins.h"
#include "zarnith/graphics/vertex_format.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"

namespace {

constexpr int kVertices = 100000;

TRoutine Routine(const char* name) {
    if (Function_FindBuiltin("vertex_begin") < 0) {
        VertexFormatFunctions_Register();
        VertexBufferFunctions_Register();
    }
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

void FillBuffer(benchmark::State& state, bool checked) {
    VertexBuilder_SelectWriters(checked);
    Target t;
    const TRoutine begin = Routine("vertex_begin"), end = Routine("vertex_end");
    const TRoutine position = Routine("vertex_position"), colour = Routine("vertex_colour"),
                   texcoord = Routine("vertex_texcoord");
    const double b = t.buffer;
    RValue beginArgs[2] = {RValue_Number(b), RValue_Number(t.format)};
    RValue positionArgs[3] = {RValue_Number(b), RValue_Number(0), RValue_Number(0)};
    RValue colourArgs[3] = {RValue_Number(b), RValue_Number(0xFFFFFF), RValue_Number(1)};
    RValue texcoordArgs[3] = {RValue_Number(b), RValue_Number(0.5), RValue_Number(0.5)};
    RValue result = RValue_Undefined();
    for (auto _ : state) {
        begin(result, nullptr, nullptr, 2, beginArgs);
        for (int i = 0; i < kVertices; ++i) {
            positionArgs[1].val = i;
            position(result, nullptr, nullptr, 3, positionArgs);
            colour(result, nullptr, nullptr, 3, colourArgs);
            texcoord(result, nullptr, nullptr, 3, texcoordArgs);
        }
        end(result, nullptr, nullptr, 1, beginArgs);
        benchmark::DoNotOptimize(VertexBuffer_Get(t.buffer)->data);
    }
    if (VertexBuffer_Get(t.buffer)->vertexCount != kVertices) state.SkipWithError("wrong vertex count");
    state.SetItemsProcessed(state.iterations() * kVertices);
    VertexBuilder_SelectWriters(true);
}

void BM_VertexWritersChecked(benchmark::State& state) { FillBuffer(state, true); }
void BM_VertexWritersRelease(benchmark::State& state) { FillBuffer(state, false); }

void BM_VertexBytesCopy(benchmark::State& state) {
    std::vector<std::uint8_t> from(std::size_t(kVertices) * 20, 1), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

}  // namespace

BENCHMARK(BM_VertexBytesCopy);
BENCHMARK(BM_VertexWritersRelease);
BENCHMARK(BM_VertexWritersChecked);
