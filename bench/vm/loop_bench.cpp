// Interpreter loop programs: a counted loop, a branchy loop, a loop of script calls and
// arithmetic loops, each written in our assembly and run by VM_Exec. Counters report
// instructions per second and time per instruction.
#include <benchmark/benchmark.h>

#include <string>

#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/operators.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vm/variable_handlers.h"
#include "zarnith/vmasm/assembler.h"

namespace {

std::int64_t g_count = 0;
// The loop counter lives in the builtin until the operator instructions exist.
void Countdown(RValue& result, CInstance*, CInstance*, std::int32_t, RValue*) {
    result = RValue_Number(g_count-- > 0 ? 1.0 : 0.0);
    result.kind = eRValueKind_bool;
}

struct Program {
    vmasm::Program program;
    CCode* code = nullptr;
    CCode* script = nullptr;
    Program(const std::string& source, const char* scriptLabel = nullptr, int flags = kCodeFlagNoLocals) {
        vmasm::Error error;
        vmasm::CRuntimeNames names;
        if (!vmasm::Assemble(source, &program, &error, &names)) {
            std::fprintf(stderr, "%s\n", error.Text().c_str());
            std::abort();
        }
        code = Make(0, flags);
        if (scriptLabel) script = Make(program.labels.at(scriptLabel), flags);
    }
    CCode* Make(int start, int flags) {
        auto* c = new CCode(0x7FFFFFFF, 0);
        c->buffer = new VMBuffer();
        c->buffer->words = program.words.data();
        c->buffer->size = program.SizeBytes();
        c->name = "bench";
        c->flags = flags;
        c->startOffset = start;
        return c;
    }
    ~Program() {
        delete code;
        delete script;
    }
};

void Setup() {
    static bool done = [] {
        VM_Init();
        VM_SetMaxLocals(8);
        Variable_InitNames(0, 0, 0);
        Function_Add("countdown", Countdown, 0);
        return true;
    }();
    (void)done;
}

void RunLoop(benchmark::State& state, Program& p, int instructionsPerIteration) {
    const std::int64_t iterations = 1000000;
    for (auto _ : state) {
        g_count = iterations;
        RValue result = RValue_Undefined();
        VM_Exec(p.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * iterations * instructionsPerIteration);
    state.counters["iterations/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * iterations), benchmark::Counter::kIsRate);
    state.counters["s/instruction"] =
        benchmark::Counter(static_cast<double>(state.iterations() * iterations * instructionsPerIteration),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// call.i (builtin), conv, bt: three instructions per iteration.
void BM_CountedLoop(benchmark::State& state) {
    Setup();
    Program p(
        "loop:\n"
        "  call.i countdown argc=0\n"
        "  conv.v.b\n"
        "  bt loop\n"
        "  exit.i\n");
    RunLoop(state, p, 3);
}
BENCHMARK(BM_CountedLoop)->Unit(benchmark::kMillisecond);

// Eight taken and untaken branches on constants around the counting call: 18 instructions.
void BM_BranchyLoop(benchmark::State& state) {
    Setup();
    Program p(
        "loop:\n"
        "  push.e 1\n"
        "  bf never\n"
        "  push.e 0\n"
        "  bt never\n"
        "  push.b true\n"
        "  bt a\n"
        "  b never\n"
        "a:\n"
        "  push.e 0\n"
        "  bf b\n"
        "  b never\n"
        "b:\n"
        "  push.i 7\n"
        "  conv.i.b\n"
        "  bf never\n"
        "  call.i countdown argc=0\n"
        "  conv.v.b\n"
        "  bt loop\n"
        "  exit.i\n"
        "never:\n"
        "  exit.i\n");
    RunLoop(state, p, 17);
}
BENCHMARK(BM_BranchyLoop)->Unit(benchmark::kMillisecond);

// A script call per iteration: frame written and popped, constant returned.
void BM_ScriptCallLoop(benchmark::State& state) {
    Setup();
    static Program* current = nullptr;
    Program p(
        "loop:\n"
        "  call.i 100000 argc=0\n"
        "  popz.v\n"
        "  call.i countdown argc=0\n"
        "  conv.v.b\n"
        "  bt loop\n"
        "  exit.i\n"
        "script:\n"
        "  push.e 1\n"
        "  conv.i.v\n"
        "  ret.v\n",
        "script");
    current = &p;
    VM_SetScriptCodeLookup([](int) { return current->script; });
    RunLoop(state, p, 8);
}
BENCHMARK(BM_ScriptCallLoop)->Unit(benchmark::kMillisecond);

// Counted loops that keep their counter on the stack (1000000 iterations, as RunLoop expects).

// Typed doubles: push, sub, dup, push, set, bt: six instructions per iteration.
void BM_ArithmeticLoopDoubles(benchmark::State& state) {
    Setup();
    Program p(
        "  push.d 1000000\n"
        "loop:\n"
        "  push.d 1\n"
        "  sub.d.d\n"
        "  dup.d\n"
        "  push.d 0\n"
        "  set.d.d variant=6\n"  // >
        "  bt loop\n"
        "  popz.d\n"
        "  exit.i\n");
    RunLoop(state, p, 6);
}
BENCHMARK(BM_ArithmeticLoopDoubles)->Unit(benchmark::kMillisecond);

// The shapes compiled scripts use: a number value with int32 and double constants, through
// mul, add, mod, sub and the comparison: fourteen instructions per iteration.
void BM_ArithmeticLoopValues(benchmark::State& state) {
    Setup();
    Program p(
        "  push.d 1000000\n"
        "  conv.d.v\n"
        "loop:\n"
        "  dup.v\n"
        "  push.d 0.5\n"
        "  mul.d.v\n"
        "  push.i 3\n"
        "  add.i.v\n"
        "  push.d 7\n"
        "  mod.d.v\n"
        "  popz.v\n"
        "  push.i 1\n"
        "  sub.i.v\n"
        "  dup.v\n"
        "  push.i 0\n"
        "  set.i.v variant=6\n"  // >
        "  bt loop\n"
        "  popz.v\n"
        "  exit.i\n");
    RunLoop(state, p, 14);
}
BENCHMARK(BM_ArithmeticLoopValues)->Unit(benchmark::kMillisecond);

// The same loop on int32 operands: add, and, shl, xor and the comparison.
void BM_ArithmeticLoopInts(benchmark::State& state) {
    Setup();
    Program p(
        "  push.i 1000000\n"
        "loop:\n"
        "  dup.i\n"
        "  push.i 3\n"
        "  add.i.i\n"
        "  push.i 255\n"
        "  and.i.i\n"
        "  push.i 2\n"
        "  shl.i.i\n"
        "  popz.i\n"
        "  push.i 1\n"
        "  sub.i.i\n"
        "  dup.i\n"
        "  push.i 0\n"
        "  set.i.i variant=6\n"  // >
        "  bt loop\n"
        "  popz.i\n"
        "  exit.i\n");
    RunLoop(state, p, 14);
}
BENCHMARK(BM_ArithmeticLoopInts)->Unit(benchmark::kMillisecond);

// A script's counted loop over locals: for (var i = 0; i < 1000000; i++) sum += i * 0.5;
// fourteen instructions per iteration, five of them variable accesses.
void BM_ArithmeticLoopLocals(benchmark::State& state) {
    Setup();
    Program p(
        "  push.e 0\n"
        "  conv.i.v\n"
        "  pop.v.v $i$ kind=local\n"
        "  push.e 0\n"
        "  conv.i.v\n"
        "  pop.v.v $sum$ kind=local\n"
        "  b cond\n"
        "body:\n"
        "  push.v $sum$ kind=local\n"
        "  push.v $i$ kind=local\n"
        "  push.d 0.5\n"
        "  mul.d.v\n"
        "  add.v.v\n"
        "  pop.v.v $sum$ kind=local\n"
        "  push.v $i$ kind=local\n"
        "  push.e 1\n"
        "  add.i.v\n"
        "  pop.v.v $i$ kind=local\n"
        "cond:\n"
        "  push.v $i$ kind=local\n"
        "  push.i 1000000\n"
        "  set.i.v variant=1\n"  // <
        "  bt body\n"
        "  push.v $sum$ kind=local\n"
        "  ret.v\n",
        nullptr, 0);
    RValue check = RValue_Undefined();
    VM_Exec(p.code, nullptr, nullptr, &check, nullptr, 0, nullptr);
    if (check.val != 249999750000.0) {
        state.SkipWithError("the loop computed a wrong sum");
        return;
    }
    RunLoop(state, p, 14);
}
BENCHMARK(BM_ArithmeticLoopLocals)->Unit(benchmark::kMillisecond);

}  // namespace
