// The interpreter against Lua: eight small programs written once as our bytecode (in the shapes
// the script compiler emits: locals, typed constants, value arithmetic, script calls, array
// and struct member access) and once as Lua (bench/vm/lua), timed in the same run. The Lua side
// runs Debian's "lua5.4" and "luajit -joff" on lua/harness.lua, which reports the seconds of
// one run measured inside Lua, so process start-up is not counted. After the runs a table of
// ratios (our time / theirs; below 1 means faster) is printed, with the memory manager's
// allocations per run of ours and per script call where the program makes calls (the goal is none
// per call and per instruction once the program runs). Each of ours runs a second time with the
// frame profiler on ("Profiled/"), in the same run: its zones sit on the builtin and script call
// paths, and the last columns give that time over the time with it off (the goal is 1.5 or below).
// The plain loop's goal is 1.2 or below of LuaJIT's interpreter ("vs luajit").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/profiler.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/object_kinds.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/value/property.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/errors.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/script.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vm/string_table.h"
#include "zarnith/vm/try_machinery.h"
#include "zarnith/vmasm/assembler.h"

#ifndef ZARNITH_LUA_DIR
#define ZARNITH_LUA_DIR "bench/vm/lua"
#endif

namespace {

struct Program;
Program* g_script = nullptr;

struct Program {
    vmasm::Program program;
    std::vector<std::uint8_t> stringBlob;
    std::vector<std::uint32_t> stringOffsets;
    CCode* code = nullptr;
    CCode* script = nullptr;
    // The script as a function value (for method calls): made on first use, kept for the run
    // (the benchmark never collects).
    CScript* scriptRecord = nullptr;
    CScriptRef* function = nullptr;
    void Select() {
        VM_SetStringTable(stringBlob.data(), stringOffsets.data(), static_cast<int>(stringOffsets.size()));
        g_script = this;
    }
    Program(std::string source, const char* scriptLabel = nullptr, int scriptArgs = 0) {
        // Argument 0 of the running function is slot 0 with kind -13: written with the name
        // that slot id has.
        for (std::size_t at; (at = source.find("@ARG0@")) != std::string::npos;)
            source.replace(at, 6, Variable_GetName(0));
        vmasm::Error error;
        vmasm::CRuntimeNames names;
        if (!vmasm::Assemble(source, &program, &error, &names)) {
            std::fprintf(stderr, "%s\n", error.Text().c_str());
            std::abort();
        }
        program.BuildStringTable(&stringBlob, &stringOffsets);
        code = Make(0, 0);
        if (scriptLabel) {
            script = Make(program.labels.at(scriptLabel), scriptArgs);
            // As a game's file gives a function compiled into a block with locals: the block's
            // count, though the function itself names none of them.
            script->localsCount = BlockLocals(source);
        }
    }
    // The local variables the program's instructions name.
    static int BlockLocals(const std::string& source) {
        std::set<std::string> names;
        for (std::size_t at = 0; (at = source.find(" kind=local", at)) != std::string::npos; ++at) {
            const std::size_t open = source.rfind('$', source.rfind('$', at - 1) - 1);
            names.insert(source.substr(open, at - open));
        }
        return static_cast<int>(names.size());
    }
    CCode* Make(int start, int args) {
        auto* c = new CCode(0x7FFFFFFF, 0);
        c->buffer = new VMBuffer();
        c->buffer->words = program.words.data();
        c->buffer->size = program.SizeBytes();
        c->name = "bench";
        c->startOffset = start;
        c->argCount = args;
        return c;
    }
    ~Program() {
        if (scriptRecord) scriptRecord->code = nullptr;  // the code is deleted below
        delete code;
        delete script;
    }
};


// "bench_function"(): the running program's script as an unbound function value.
void F_BenchFunction(RValue& result, CInstance*, CInstance*, std::int32_t, RValue*) {
    Program* p = g_script;
    if (!p || !p->script) return;
    if (!p->function) {
        p->scriptRecord = new CScript();
        p->scriptRecord->code = p->script;
        p->scriptRecord->name = "bench_method";
        p->function = RValue_NewScriptRef();
        p->function->m_script = p->scriptRecord;
        p->function->m_name = "bench_method";
        ObjectContainer_Add(p->function);
    }
    RValue_MakeUndefined(&result);
    result.pObj = p->function;
    result.kind = eRValueKind_object;
}

// "bench_max"(a, b): the larger number, a builtin as plain as Lua's math.max.
ZARNITH_ROUTINE(F_BenchMax) {
    const double a = ArgReal(argc, args, 0), b = ArgReal(argc, args, 1);
    RValue_MakeUndefined(&result);
    result.val = a > b ? a : b;
    result.kind = eRValueKind_number;
}

void Setup() {
    static bool done = [] {
        VM_Init();
        BuiltIn_Init();
        Variable_InitNames(0, 0, 0);
        VM_SetMaxLocals(8);
        Script_RegisterInternalFunctions();
        Function_Add("bench_function", F_BenchFunction, 0);
        Function_Add("bench_max", F_BenchMax, 2);
        // A game's roots: the global object holding the root container, which keeps the shared
        // prototypes, the room's instances and the method program's function value alive across
        // the collection after every run.
        g_pGlobal = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
        auto* root = new GCObjectContainer();
        ObjectContainer_SetRoot(root);
        g_pGlobal->AddObject("ObjectContainer", root, eRValueFlag_Default);
        GCGeneration_AddObject(GC_LOAD_GENERATION, g_pGlobal);
        return true;
    }();
    (void)done;
    VM_SetScriptCodeLookup([](int) { return g_script ? g_script->script : nullptr; });
}

// Allocations per run of ours, by program name (the last timed batch).
std::map<std::string, double>& Allocations() {
    static std::map<std::string, double> allocations;
    return allocations;
}

// The program's result: a number, or the length of a string.
double RunOnce(Program& p) {
    p.Select();
    RValue result = RValue_Undefined();
    VM_Exec(p.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    g_script = nullptr;
    double value = RValue_Kind(result) == eRValueKind_string && RValue_GetString(&result)
                       ? static_cast<double>(std::strlen(RValue_GetString(&result)))
                       : result.val;
    RValue_MakeUndefined(&result);
    return value;
}

// Every run's garbage is collected inside the timed run, as Lua collects its own and a game
// collects every frame; left alone, each run's objects (the array program's 16 MB array) would
// stay to the end and the next run would fault in fresh pages.
void RunOurs(benchmark::State& state, Program& p, const char* name) {
    const std::int64_t before = MemoryManager::GetCounters().allocations;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RunOnce(p));
        GC_CollectAll();
    }
    const double runs = static_cast<double>(state.iterations());
    const double allocations = static_cast<double>(MemoryManager::GetCounters().allocations - before) / runs;
    Allocations()[name] = allocations;
    state.counters["allocs/run"] = allocations;
}

// The same with the profiler on, each run one profiled frame (the tree stays from run to run,
// as it does between the debugger's polls).
void RunProfiled(benchmark::State& state, Program& p) {
    Profiler::Init("bench-profile.txt", 0, false);
    for (auto _ : state) {
        Profiler::BeginFrame();
        benchmark::DoNotOptimize(RunOnce(p));
        Profiler::EndFrame();
        GC_CollectAll();
    }
    state.counters["entries"] = static_cast<double>(g_Profiler.entries.size());
    Profiler::Shutdown();
}

void RunLua(benchmark::State& state, const char* interpreter, const char* name) {
    vmbench::RunLua(state, ZARNITH_LUA_DIR, interpreter, name);
}

// ---------------------------------------------------------------- the programs

// s = 0; for (i = 0; i < 10000000; i++) s += i * 3 % 7;
const char* kLoop =
    "  push.e 0\n  conv.i.v\n  pop.v.v $s$ kind=local\n"
    "  push.e 0\n  conv.i.v\n  pop.v.v $i$ kind=local\n"
    "loop:\n"
    "  push.v $i$ kind=local\n  push.i 10000000\n  set.i.v variant=1\n  bf end\n"
    "  push.v $s$ kind=local\n"
    "  push.v $i$ kind=local\n  push.e 3\n  mul.i.v\n  push.e 7\n  mod.i.v\n"
    "  add.v.v\n  pop.v.v $s$ kind=local\n"
    "  push.v $i$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $i$ kind=local\n"
    "  b loop\n"
    "end:\n  push.v $s$ kind=local\n  ret.v\n";

// function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } fib(27)
// The parameter n is argument 0 of the running function (kind -13).
const char* kFib =
    "  push.e 27\n  conv.i.v\n  call.i 100000 argc=1\n  ret.v\n"
    "fib:\n"
    "  push.v $@ARG0@$ kind=-13\n  push.e 2\n  set.i.v variant=1\n  bf recurse\n"
    "  push.v $@ARG0@$ kind=-13\n  ret.v\n"
    "recurse:\n"
    "  push.v $@ARG0@$ kind=-13\n  push.e 1\n  sub.i.v\n  call.i 100000 argc=1\n"
    "  push.v $@ARG0@$ kind=-13\n  push.e 2\n  sub.i.v\n  call.i 100000 argc=1\n"
    "  add.v.v\n  ret.v\n";

// s = ""; for (i = 0; i < 20000; i++) s += "ab";
const char* kStrings =
    "  push.s \"\"\n  conv.s.v\n  pop.v.v $s$ kind=local\n"
    "  push.e 0\n  conv.i.v\n  pop.v.v $i$ kind=local\n"
    "loop:\n"
    "  push.v $i$ kind=local\n  push.i 20000\n  set.i.v variant=1\n  bf end\n"
    "  push.v $s$ kind=local\n  push.s \"ab\"\n  add.s.v\n  pop.v.v $s$ kind=local\n"
    "  push.v $i$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $i$ kind=local\n"
    "  b loop\n"
    "end:\n  push.v $s$ kind=local\n  ret.v\n";

// a = []; for (i = 0; i < 1000000; i++) a[i] = i * 2; s = 0; for (i = 0; ...) s += a[i];
const char* kArray =
    "  call.i @@NewZELArray@@ argc=0\n  pop.v.v $a$ kind=local\n"
    "  push.e 0\n  conv.i.v\n  pop.v.v $i$ kind=local\n"
    "fill:\n"
    "  push.v $i$ kind=local\n  push.i 1000000\n  set.i.v variant=1\n  bf filled\n"
    "  push.v $i$ kind=local\n  push.e 2\n  mul.i.v\n"
    "  push.v $i$ kind=local\n  conv.v.i\n  pop.v.v $a$ kind=local ref=0x20000000\n"
    "  push.v $i$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $i$ kind=local\n"
    "  b fill\n"
"filled:\n"
    "  push.e 0\n  conv.i.v\n  pop.v.v $s$ kind=local\n"
    "  push.e 0\n  conv.i.v\n  pop.v.v $i$ kind=local\n"
    "sum:\n"
    "  push.v $i$ kind=local\n  push.i 1000000\n  set.i.v variant=1\n  bf end\n"
    "  push.v $s$ kind=local\n"
    "  push.v $i$ kind=local\n  conv.v.i\n  push.v $a$ kind=local ref=0x20000000\n"
    "  add.v.v\n  pop.v.v $s$ kind=local\n"
    "  push.v $i$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $i$ kind=local\n"
    "  b sum\n"
    "end:\n  push.v $s$ kind=local\n  ret.v\n";

// p = {x: 0, y: 0}; for (i = 0; i < 1000000; i++) { p.x += 1; p.y += p.x; }
const char* kStruct =
    "  push.e 0\n  conv.i.v\n  push.s \"y\"\n  conv.s.v\n  push.e 0\n  conv.i.v\n  push.s \"x\"\n  conv.s.v\n"
    "  call.i @@NewObject@@ argc=4\n  pop.v.v $p$ kind=local\n"
    "  push.e 0\n  conv.i.v\n  pop.v.v $i$ kind=local\n"
    "loop:\n"
    "  push.v $i$ kind=local\n  push.i 1000000\n  set.i.v variant=1\n  bf end\n"
    "  push.v $p$ kind=local\n  push.v $x$ kind=stacktop\n  push.e 1\n  add.i.v\n"
    "  push.v $p$ kind=local\n  pop.v.v $x$ kind=stacktop\n"
    "  push.v $p$ kind=local\n  push.v $y$ kind=stacktop\n"
    "  push.v $p$ kind=local\n  push.v $x$ kind=stacktop\n  add.v.v\n"
    "  push.v $p$ kind=local\n  pop.v.v $y$ kind=stacktop\n"
    "  push.v $i$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $i$ kind=local\n"
    "  b loop\n"
    "end:\n  push.v $p$ kind=local\n  push.v $y$ kind=stacktop\n  ret.v\n";

// p = {x: 0, add: function(v) { x += v; }}; for (i = 0; i < 1000000; i++) p.add(1); p.x
// The method is called as the compiler calls a struct member: callv with p as self.
const char* kMethod =
    "  push.e 0\n  conv.i.v\n  push.s \"x\"\n  conv.s.v\n"
    "  call.i @@NewObject@@ argc=2\n  pop.v.v $p$ kind=local\n"
    "  call.i bench_function argc=0\n  push.v $p$ kind=local\n  pop.v.v $add$ kind=stacktop\n"
    "  push.e 0\n  conv.i.v\n  pop.v.v $i$ kind=local\n"
    "loop:\n"
    "  push.v $i$ kind=local\n  push.i 1000000\n  set.i.v variant=1\n  bf end\n"
    "  push.e 1\n  conv.i.v\n"
    "  push.v $p$ kind=local\n  push.v $p$ kind=local\n  push.v $add$ kind=stacktop\n"
    "  call.v argc=1\n  popz.v\n"
    "  push.v $i$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $i$ kind=local\n"
    "  b loop\n"
    "end:\n  push.v $p$ kind=local\n  push.v $x$ kind=stacktop\n  ret.v\n"
    "add:\n"
    "  push.v $x$ kind=self\n  push.v $@ARG0@$ kind=-13\n  add.v.v\n  pop.v.v $x$ kind=self\n  exit.i\n";

// s = 0; for (i = 0; i < 1000000; i++) s += bench_max(i, 1);
const char* kBuiltins =
    "  push.e 0\n  conv.i.v\n  pop.v.v $s$ kind=local\n"
    "  push.e 0\n  conv.i.v\n  pop.v.v $i$ kind=local\n"
    "loop:\n"
    "  push.v $i$ kind=local\n  push.i 1000000\n  set.i.v variant=1\n  bf end\n"
    "  push.v $s$ kind=local\n"
    "  push.e 1\n  conv.i.v\n  push.v $i$ kind=local\n  call.i bench_max argc=2\n"
    "  add.v.v\n  pop.v.v $s$ kind=local\n"
    "  push.v $i$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $i$ kind=local\n"
    "  b loop\n"
    "end:\n  push.v $s$ kind=local\n  ret.v\n";

// with (obj) hp = 0; repeat (1000) with (obj) hp += 1; s = 0; with (obj) s += hp; over the
// 1,000 instances of object 0 (the with-loop a step event runs over a room's instances).
const char* kWith =
    "  push.i 0\n  pushenv zeroed\n"
    "zero:\n  push.e 0\n  conv.i.v\n  pop.v.v $hp$ kind=self\n"
    "zeroed:\n  popenv zero\n"
    "  push.e 0\n  conv.i.v\n  pop.v.v $r$ kind=local\n"
    "loop:\n"
    "  push.v $r$ kind=local\n  push.i 1000\n  set.i.v variant=1\n  bf end\n"
    "  push.i 0\n  pushenv next\n"
    "body:\n  push.v $hp$ kind=self\n  push.e 1\n  add.i.v\n  pop.v.v $hp$ kind=self\n"
    "next:\n  popenv body\n"
    "  push.v $r$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $r$ kind=local\n"
    "  b loop\n"
    "end:\n  push.e 0\n  conv.i.v\n  pop.v.v $s$ kind=local\n"
    "  push.i 0\n  pushenv summed\n"
    "sum:\n  push.v $s$ kind=local\n  push.v $hp$ kind=self\n  add.v.v\n  pop.v.v $s$ kind=local\n"
    "summed:\n  popenv sum\n"
    "  push.v $s$ kind=local\n  ret.v\n";

// The room the with program loops over: object 0 and its 1,000 instances, made once for the
// run (the benchmark never frees them).
void MakeWithRoom() {
    static bool done = [] {
        Object_InitTable();
        Object_AddToTable(new CObject(0));
        auto* room = new CRoom();
        Room_SetCurrent(room);
        for (int i = 0; i < 1000; ++i) room->CreateInstance(0, 0, 0);
        return true;
    }();
    (void)done;
}

struct Entry {
    const char* name;
    const char* source;
    const char* script;
    int scriptArgs;
    double expected;  // what the Lua program computes too
    double calls;     // script calls one run makes
} kPrograms[] = {
    {"loop", kLoop, nullptr, 0, 30000000, 0},
    {"fib", kFib, "fib", 1, 196418, 635621},
    {"strings", kStrings, nullptr, 0, 40000, 0},
    {"array", kArray, nullptr, 0, 999999000000, 0},
    {"struct", kStruct, nullptr, 0, 500000500000, 0},
    {"method", kMethod, "add", 1, 1000000, 1000000},
    {"with", kWith, nullptr, 0, 1000000, 0},
    {"builtins", kBuiltins, nullptr, 0, 499999500001, 0},
};

// The goals of the speed work for the programs that have one, printed beside their ratios.
const char* GoalOf(const std::string& name) {
    if (name == "builtins") return "vs lua5.4 <= 0.5";
    if (name == "method") return "vs luajit <= 1.0";
    if (name == "loop") return "vs luajit <= 1.2";
    return "";
}

// The ratio table, after the runs.
void PrintRatios(const vmbench::RunSeconds& seconds) {
    std::printf("\n%-8s %14s %14s %14s %10s %12s %12s %12s %14s %12s  %s\n", "program", "ours (ms)", "lua5.4 (ms)",
                "luajit -joff", "vs lua5.4", "vs luajit", "allocs/run", "allocs/call", "profiled (ms)", "on / off",
                "goal");
    for (const Entry& e : kPrograms) {
        auto find = [&](const std::string& prefix) { return vmbench::SecondsOf(seconds, prefix + e.name); };
        const double ours = find("Ours/"), lua = find("Lua54/"), jit = find("LuaJitOff/"), profiled = find("Profiled/");
        if (ours < 0) continue;  // filtered out
        const double allocations = Allocations().count(e.name) ? Allocations()[e.name] : -1;
        std::printf("%-8s %14.2f %14.2f %14.2f %10.2f %12.2f %12.1f %12.4f %14.2f %12.2f  %s\n", e.name, ours * 1e3,
                    lua * 1e3, jit * 1e3, lua > 0 ? ours / lua : 0, jit > 0 ? ours / jit : 0, allocations,
                    e.calls > 0 && allocations >= 0 ? allocations / e.calls : 0, profiled * 1e3,
                    profiled > 0 ? profiled / ours : 0, GoalOf(e.name));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A filter naming programs limits the work to them (profiling one program).
    std::string filter;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) filter = argv[i] + 19;
    benchmark::Initialize(&argc, argv);
    // Both sides on one processor: on a shared host the processors run at different speeds
    // (another tenant on the core), and a ratio of two runs on two of them measures that. The
    // Lua runs are child processes and keep the mask.
    if (const int cpu = vmbench::PinToThisProcessor(); cpu >= 0) std::printf("all runs on processor %d\n", cpu);
    Setup();
    MakeWithRoom();
    std::vector<Program*> programs;
    for (const Entry& e : kPrograms) {
        if (!filter.empty() && filter.find(e.name) == std::string::npos) continue;
        auto* p = new Program(e.source, e.script, e.scriptArgs);
        programs.push_back(p);
        // The two sides must compute the same thing.
        double got = 0;
        try {
            got = RunOnce(*p);
        } catch (const QVZELException& error) {
            RValue message = RValue_Undefined();
            JS_GetMember(&error.value, "message", &message);
            std::fprintf(stderr, "%s: %s\n", e.name, RValue_GetString(&message) ? RValue_GetString(&message) : "?");
            return 1;
        }
        if (got != e.expected) {
            std::fprintf(stderr, "%s computes %.17g, expected %.17g\n", e.name, got, e.expected);
            return 1;
        }
        benchmark::RegisterBenchmark((std::string("Ours/") + e.name).c_str(),
                                     [p, e](benchmark::State& s) { RunOurs(s, *p, e.name); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Profiled/") + e.name).c_str(),
                                     [p, e](benchmark::State& s) { RunProfiled(s, *p); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Lua54/") + e.name).c_str(),
                                     [e](benchmark::State& s) { RunLua(s, "lua5.4", e.name); })
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("LuaJitOff/") + e.name).c_str(),
                                     [e](benchmark::State& s) { RunLua(s, "luajit -joff", e.name); })
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    }
    vmbench::RatioReporter reporter(PrintRatios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (Program* p : programs) delete p;
    return 0;
}
