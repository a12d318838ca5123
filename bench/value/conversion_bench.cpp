// The argument getters are the most-called functions of the runtime: numeric kinds must stay a
// switch with no allocation. Also the two number-to-text paths builtins use most.
#include <benchmark/benchmark.h>

#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/scratch_buffer.h"
#include "zarnith/value/value_text.h"

namespace {

void BM_ArgGetInt32(benchmark::State& state) {
    RValue args[4] = {RValue_Number(12.7), RValue_Number(-3), RValue_Int64(99), RValue_Number(1e9)};
    for (auto _ : state) {
        std::int32_t sum = 0;
        for (int i = 0; i < 4; ++i) sum += Arg_GetInt32(args, i);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ArgGetInt32);

void BM_ArgGetReal(benchmark::State& state) {
    RValue args[2] = {RValue_Number(12.7), RValue_Int64(99)};
    for (auto _ : state) {
        double sum = Arg_GetReal(args, 0) + Arg_GetReal(args, 1);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ArgGetReal);

void BM_ArgGetStringOfNumber(benchmark::State& state) {
    RValue arg = RValue_Number(1234.5678);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Arg_GetString(&arg, 0));
        ScratchBuffer_Reset();
    }
}
BENCHMARK(BM_ArgGetStringOfNumber);

void BM_ToStringShortest(benchmark::State& state) {
    RValue number = RValue_Number(0.1 + 0.2);
    for (auto _ : state) {
        RValue text = RValue_Undefined();
        JS_ToString(&text, &number);
        RValue_MakeUndefined(&text);
    }
}
BENCHMARK(BM_ToStringShortest);

}  // namespace
