// Typed streams through buffers: appending to a growing buffer stays amortised, reads do not
// allocate, and fills run at memory speed.
#include <benchmark/benchmark.h>

#include "zarnith/files/buffer.h"

// Times typed appends, typed reads, a pattern fill and a copy out of a wrap buffer. The append
// case builds a new buffer inside the timed loop, so growth from size 0 is part of its cost; the
// other three set their buffers up once and reuse them. Each passes its result to DoNotOptimize
// and derives its rate from the iteration count.
static void BM_GrowBufferAppendU32(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Buffer_Standard b(0, buffer_grow, 4);
        for (int i = 0; i < count; ++i) b.Write(buffer_u32, SBufferValue::Int64(i));
        benchmark::DoNotOptimize(b.Data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_GrowBufferAppendU32)->Arg(1 << 16)->Arg(1 << 20);

static void BM_ReadF64(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Buffer_Standard b(count * 8, buffer_fixed, 8);
    for (int i = 0; i < count; ++i) b.Write(buffer_f64, SBufferValue::Real(i * 0.5));
    SBufferValue v;
    for (auto _ : state) {
        // The writes above and each earlier pass leave the position past the last value, so every
        // pass has to rewind first.
        b.Seek(buffer_seek_start, 0);
        double sum = 0;
        for (int i = 0; i < count; ++i) {
            b.Read(buffer_f64, &v);
            sum += v.real;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ReadF64)->Arg(1 << 16);

static void BM_FillBytes(benchmark::State& state) {
    Buffer_Standard b(static_cast<std::int32_t>(state.range(0)), buffer_fixed, 1);
    for (auto _ : state) {
        b.Fill(0, -1, buffer_u32, SBufferValue::Int64(0x01020304), -1, true);
        benchmark::DoNotOptimize(b.Data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FillBytes)->Arg(1 << 20);

static void BM_WrapCopy(benchmark::State& state) {
    Buffer_Standard src(4096, buffer_wrap, 1);
    Buffer_Standard dst(1 << 20, buffer_fixed, 1);
    for (auto _ : state) {
        // The request is 256 times the 4096-byte source, and starting at 1000 leaves only 3096
        // bytes before the source's end.
        src.Copy(1000, 1 << 20, &dst, 0);
        benchmark::DoNotOptimize(dst.Data());
    }
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_WrapCopy);
