// The copy rule runs inline in every module that moves values: a number copy must cost a mask
// test and a 16-byte move, and reference kinds pay only behind the branch. Member reads by id
// go through the member map.
#include <benchmark/benchmark.h>

#include <string>

#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/variable_names.h"

namespace {

void BM_CopyNumber(benchmark::State& state) {
    RValue src = RValue_Number(1.5);
    RValue dst = RValue_Undefined();
    for (auto _ : state) {
        RValue_Copy(&dst, &src);
        benchmark::DoNotOptimize(dst);
    }
}
BENCHMARK(BM_CopyNumber);

void BM_CopyString(benchmark::State& state) {
    RValue src;
    RValue_CreateString(&src, "text");
    RValue dst = RValue_Undefined();
    for (auto _ : state) {
        RValue_Copy(&dst, &src);
        benchmark::DoNotOptimize(dst);
    }
    RValue_MakeUndefined(&dst);
    RValue_MakeUndefined(&src);
}
BENCHMARK(BM_CopyString);

void BM_MemberRead(benchmark::State& state) {
    QVObjectBase* object = RValue_NewStruct();
    std::int32_t ids[16];
    for (int i = 0; i < 16; ++i) {
        std::string name = "member" + std::to_string(i);
        object->AddReal(name.c_str(), i, eRValueFlag_Default);
        ids[i] = Variable_FindOrAdd(name.c_str());
    }
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(object->GetVarRef(ids[i++ & 15]));
    }
    QVObjectBase::FreeToPool(object, false);
}
BENCHMARK(BM_MemberRead);

}  // namespace
