// Variable reads and writes in a loop: locals, self (a user variable and an instance builtin),
// globals, and the general path (instance kind taken from the stack) for comparison. Counters
// report variable instructions per second.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zarnith/objects/instance.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vm/variable_access.h"
#include "zarnith/vm/variable_handlers.h"
#include "zarnith/vmasm/assembler.h"

namespace {

// Passes left for the running program. RunLoop refills it before each VM_Exec, because a finished
// run leaves it at -1.
std::int64_t g_count = 0;
void Countdown(RValue& result, CInstance*, CInstance*, std::int32_t, RValue*) {
    // The test comes before the decrement: starting from 2, the calls answer true, true, false.
    result = RValue_Number(g_count-- > 0 ? 1.0 : 0.0);
    // Only the kind is changed, so the value stays the 1.0 or 0.0 that RValue_Number stored.
    result.kind = eRValueKind_bool;
}

CInstance* g_self = nullptr;

void Setup() {
    // The static's initialiser runs once per process, so every benchmark can call Setup and share
    // the same globals and instance.
    static bool done = [] {
        VM_Init();
        Variable_InitNames(0, 0, 0);
        BuiltIn_Init();
        Variable_InitGlobalVarFlags();
        VM_SetMaxLocals(8);
        Function_Add("countdown", Countdown, 0);
        g_pGlobal = QVObjectBase::Alloc(16, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
        g_self = new CInstance(0, 0, 100001, 0, false);
        // Both holders get their slots before timing starts, so the loops read existing variables
        // from the first pass.
        for (const char* name : {"g", "hp", "a"}) {
            *g_pGlobal->GetOrCreateSlot(Variable_FindOrAdd(name)) = RValue_Number(1);
            *g_self->GetOrCreateSlot(Variable_FindOrAdd(name)) = RValue_Number(2);
        }
        return true;
    }();
    (void)done;
}

// The body repeated until the countdown ends.
struct Program : vmbench::AssembledCode {
    // The body is pasted in as text, so each of its lines must end with a newline. It runs before
    // the first countdown call, and has to leave the stack as it found it because the branch goes
    // back to the top.
    explicit Program(const std::string& body)
        : AssembledCode("loop:\n" + body + "  call.i countdown argc=0\n  conv.v.b\n  bt loop\n  exit.i\n") {}
};

// variableInstructions must match the variable pushes and pops in body by hand; it affects only
// the reported rate.
void RunLoop(benchmark::State& state, const std::string& body, int variableInstructions) {
    Setup();
    Program p(body);
    const std::int64_t iterations = 1000000;
    for (auto _ : state) {
        g_count = iterations;
        RValue result = RValue_Undefined();
        VM_Exec(p.code, g_self, g_self, &result, nullptr, 0, nullptr);
        benchmark::DoNotOptimize(result);
    }
    // With 4 variable instructions, each benchmark iteration adds 4,000,000 to the total, which
    // kIsRate divides by the measured time.
    state.counters["variable instructions/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * iterations * variableInstructions), benchmark::Counter::kIsRate);
}

// The loop alone, to subtract.
void BM_EmptyLoop(benchmark::State& state) { RunLoop(state, "", 0); }
BENCHMARK(BM_EmptyLoop)->Unit(benchmark::kMillisecond);

void BM_LocalReadWrite(benchmark::State& state) {
    // The five are three pops and two pushes of $a$ and $b$; push.e and conv.i.v are not counted.
    // $a$ is written before it is read.
    RunLoop(state,
            "  push.e 1\n  conv.i.v\n  pop.v.v $a$ kind=local\n"
            "  push.v $a$ kind=local\n  pop.v.v $b$ kind=local\n"
            "  push.l.v $b$\n  pop.v.v $a$ kind=local\n",
            5);
}
BENCHMARK(BM_LocalReadWrite)->Unit(benchmark::kMillisecond);

void BM_SelfReadWrite(benchmark::State& state) {
    RunLoop(state, "  push.v $hp$ kind=self\n  pop.v.v $a$ kind=self\n  push.v $a$ kind=self\n  pop.v.v $hp$ kind=self\n",
            4);
}
BENCHMARK(BM_SelfReadWrite)->Unit(benchmark::kMillisecond);

void BM_SelfBuiltinReadWrite(benchmark::State& state) {
    RunLoop(state, "  push.v $xstart$ kind=self\n  pop.v.v $ystart$ kind=self\n", 2);
}
BENCHMARK(BM_SelfBuiltinReadWrite)->Unit(benchmark::kMillisecond);

void BM_GlobalReadWrite(benchmark::State& state) {
    RunLoop(state,
            "  push.v $g$ kind=global\n  pop.v.v $hp$ kind=global\n  push.g.v $hp$\n  pop.v.v $g$ kind=global\n", 4);
}
BENCHMARK(BM_GlobalReadWrite)->Unit(benchmark::kMillisecond);

// The same self traffic with the instance kind on the stack: the general decode and access.
void BM_SelfReadWriteGeneral(benchmark::State& state) {
    // The names must be initialised before the lookups below; RunLoop's own Setup call then does
    // nothing.
    Setup();
    const int hp = Variable_FindOrAdd("hp"), a = Variable_FindOrAdd("a");
    char body[512];
    // Each push.e -1 puts the instance kind on top of the stack, above the value in the case of a
    // pop. The slots follow BM_SelfReadWrite: read hp, write a, read a, write hp.
    std::snprintf(body, sizeof(body),
                  "  push.e -1\n  push.v $unknown$ slot=%d\n  push.e -1\n  pop.v.v $unknown$ slot=%d\n"
                  "  push.e -1\n  push.v $unknown$ slot=%d\n  push.e -1\n  pop.v.v $unknown$ slot=%d\n",
                  hp, a, a, hp);
    RunLoop(state, body, 4);
}
BENCHMARK(BM_SelfReadWriteGeneral)->Unit(benchmark::kMillisecond);

}  // namespace
