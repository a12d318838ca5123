// A script calling a four-number extension function (function index 500000) a million times,
// beside LuaJIT's FFI calling the same library function with the JIT off ("luajit -joff" on
// lua/harness.lua with lua/ext_call.lua, timed inside Lua). Both on one processor; the ratio
// (ours / LuaJIT) is printed at the end: the goal is 1 or below.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/object.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/object_kinds.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/extension.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vmasm/assembler.h"

namespace {

// s = 0; for (i = 0; i < 1000000; i++) s += add4(i, 1, 2, 3);
const char* kCalls =
    "  push.e 0\n  conv.i.v\n  pop.v.v $s$ kind=local\n"
    "  push.e 0\n  conv.i.v\n  pop.v.v $i$ kind=local\n"
    "loop:\n"
    "  push.v $i$ kind=local\n  push.i 1000000\n  set.i.v variant=1\n  bf end\n"
    "  push.v $s$ kind=local\n"
    "  push.d 3\n  conv.d.v\n  push.d 2\n  conv.d.v\n  push.d 1\n  conv.d.v\n  push.v $i$ kind=local\n"
    "  call.i 500000 argc=4\n"
    "  add.v.v\n  pop.v.v $s$ kind=local\n"
    "  push.v $i$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $i$ kind=local\n"
    "  b loop\n"
    "end:\n  push.v $s$ kind=local\n  ret.v\n";
// The sum of 0 to 999999 is 499999500000, and the constants 1 + 2 + 3 add 6 on each of the 1000000
// passes, so 6000000 more. Every partial sum is a whole number below 2^53, so a double holds it
// exactly and main can compare with !=.
constexpr double kExpected = 500005500000.0;

// Run can be repeated on one Program because the script sets both of its locals to 0 before the
// loop. It reads the result as a number, so the source must return one.
struct Program : vmbench::AssembledCode {
    explicit Program(const char* source) : AssembledCode(source) {}
    double Run() {
        RValue result = RValue_Undefined();
        VM_Exec(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        // Copied out before the result is released on the next line.
        const double value = result.val;
        RValue_MakeUndefined(&result);
        return value;
    }
};

// Brings up the VM and a global object holding the root container, then builds a game-data image
// in memory and loads the extension from it. False makes main exit with 1 before anything is
// timed.
bool Setup() {
    VM_Init();
    BuiltIn_Init();
    Variable_InitNames(0, 0, 0);
    VM_SetMaxLocals(8);
    g_pGlobal = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
    auto* root = new GCObjectContainer();
    ObjectContainer_SetRoot(root);
    g_pGlobal->AddObject("ObjectContainer", root, eRValueFlag_Default);
    GCGeneration_AddObject(GC_LOAD_GENERATION, g_pGlobal);
    // One package with the one function, as the game-data file gives it.
    databuild::Project project;
    databuild::SExtensionPackage package;
    package.label = "bench";
    package.name = "Bench";
    databuild::SExtensionFile file;
    // The same path goes into the environment in main, so both sides call one library.
    file.name = BENCH_NATIVE_LIBRARY;
    file.functions = {{"add4", "add4", 0, 12, 2, {2, 2, 2, 2}, false}};
    package.files = {file};
    project.extensions = {package};
    std::vector<std::uint8_t> bytes;
    std::string error;
    databuild::Layout layout;
    if (!databuild::Build(project, &bytes, &error, &layout)) return false;
    // Static, so the bytes behind the view outlive this call.
    static std::vector<std::uint8_t> kept;
    kept = std::move(bytes);
    // The extra zero byte lies past the size given to the view: n built bytes make n + 1 kept and
    // a view of n. It is appended before data() is taken, since push_back may move the buffer.
    kept.push_back(0);
    const SWadView view{kept.data(), static_cast<std::uint32_t>(kept.size() - 1)};
    if (!EXTN_Load(view, layout.chunkBody["EXTN"], layout.chunkSize["EXTN"], error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    return Extension_Prepare(nullptr);
}

void Ours(benchmark::State& state, Program& p) {
    // One benchmark iteration is a whole run of the script, a million calls.
    for (auto _ : state) benchmark::DoNotOptimize(p.Run());
}

void LuaJit(benchmark::State& state) { vmbench::RunLua(state, ZARNITH_LUA_DIR, "luajit -joff", "ext_call"); }

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Done before any Lua process starts, because children inherit both the processor mask and the
    // environment variable set next.
    vmbench::PinToThisProcessor();
    ::setenv("ZARNITH_BENCH_NATIVE", BENCH_NATIVE_LIBRARY, 1);
    if (!Setup()) return 1;
    Program program(kCalls);
    // A wrong sum stops the program here, so no time is reported for calls that compute something
    // else.
    if (const double got = program.Run(); got != kExpected) {
        std::fprintf(stderr, "the calls compute %.17g, expected %.17g\n", got, kExpected);
        return 1;
    }
    // The lambda holds program by reference; it lives in main until after the runs.
    benchmark::RegisterBenchmark("Ours/ext_call", [&](benchmark::State& s) { Ours(s, program); })
        ->Unit(benchmark::kMillisecond);
    // Manual time counts the seconds the benchmark reports itself, which leaves out process
    // start-up.
    benchmark::RegisterBenchmark("LuaJitOff/ext_call", LuaJit)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    vmbench::RatioReporter reporter([](const vmbench::RunSeconds& seconds) {
        const double ours = vmbench::SecondsOf(seconds, "Ours"), luajit = vmbench::SecondsOf(seconds, "LuaJitOff");
        // A side left out by a filter has no positive time, so no ratio is printed. With 30 ms
        // against 40 ms it would be 0.75.
        if (ours > 0 && luajit > 0)
            std::printf("\n1M four-number calls: ours %.2f ms, luajit -joff %.2f ms, ratio %.2f\n", ours * 1e3,
                        luajit * 1e3, ours / luajit);
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Comes after the last run, since the script calls into the extension until then.
    Extension_Free();
    return 0;
}
