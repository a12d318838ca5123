// What a room of many instances costs a step, as a player's game meets it: whole game steps
// (`Run_GameStep`: every event pass, the draw walk and the collector) headless, in a layer-mode
// room of 1,000, 10,000 and 50,000 instances without a sprite, for three objects: one without a
// Step event, one whose Step event adds 1 to x and one whose Step event adds 1 to a variable of
// its own. Beside them, in the same run, Lua 5.4 stepping 10,000 objects with `objs[i]:step()`
// (lua/instances.lua, timed inside Lua by bench/vm/lua/harness.lua). After the runs a table gives
// each object's cost an instance step as the slope between the sizes (the fixed cost of a step
// drops out), its ratio to Lua's method call, and the time a room's end takes at each size.
// Every figure is the best of the repetitions ("--benchmark_repetitions=N"), all on one processor.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../vm/bench_support.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/rooms/views.h"
#include "zarnith/shell/game_step.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/room_flow.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/object.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/object_kinds.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vmasm/assembler.h"

#ifndef ZARNITH_LUA_DIR
#define ZARNITH_LUA_DIR "bench/rooms/lua"
#endif
#ifndef ZARNITH_LUA_HARNESS
#define ZARNITH_LUA_HARNESS "bench/vm/lua/harness.lua"
#endif

namespace {

constexpr int kSizes[] = {1000, 10000, 50000};
// Lua's run: 100 steps of 10,000 objects.
constexpr double kLuaCallsPerRun = 1e6;

enum eObject { kNoStep = 0, kStepX = 1, kStepOwn = 2 };
const char* const kObjectNames[] = {"no_step", "step_x", "step_own"};

// An event's code, assembled as the script compiler emits "x += 1" and "n += 1".
CCode* MakeCode(const char* source, const char* name) {
    auto* program = new vmasm::Program();  // lives for the run, as the game's bytecode does
    vmasm::Error error;
    vmasm::CRuntimeNames names;
    if (!vmasm::Assemble(source, program, &error, &names)) {
        std::fprintf(stderr, "%s\n", error.Text().c_str());
        std::abort();
    }
    auto* code = new CCode(0x7FFFFFFF, 0);
    code->buffer = new VMBuffer();
    code->buffer->words = program->words.data();
    code->buffer->size = program->SizeBytes();
    code->name = name;
    code->flags = 4;
    return code;
}

void AddEvent(CObject* type, std::int32_t eventType, std::int32_t subtype, const char* source, const char* name) {
    auto* e = new CEvent();
    e->m_code = MakeCode(source, name);
    type->AddOwnEvent(eventType, subtype, e);
}

void SetUpGame() {
    VM_Init();
    if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
    BuiltIn_Init();
    Error_InstallHandler();
    Run_InitState();
    // A game's roots: the global object holding the root container, which keeps the room's
    // instances alive through the collections of every step (made as the game's load makes them).
    g_GCState.m_loadingGameData = true;
    g_pGlobal = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
    auto* root = new GCObjectContainer();
    ObjectContainer_SetRoot(root);
    g_pGlobal->AddObject("ObjectContainer", root, eRValueFlag_Default);
    GCGeneration_AddObject(GC_LOAD_GENERATION, g_pGlobal);
    GC_StartThread();
    g_GCState.m_loadingGameData = false;
    g_EventDispatch.newRoomCode = &g_RunState.newRoomCode;
    g_GameHeader.majorVersion2 = true;
    g_InstanceSettings.layerMode = true;
    GR_SetBackbufferSize(640, 480);
    Camera_InstallGraphicsHooks();
    Object_InitTable();
    Object_AddToTable(new CObject(kNoStep));
    auto* stepX = new CObject(kStepX);
    Object_AddToTable(stepX);
    AddEvent(stepX, eEvent_Step, eStep_Normal,
             "push.v $x$ kind=self\npush.e 1\nadd.i.v\npop.v.v $x$ kind=self\nexit.i\n", "gml_Object_step_x_Step_0");
    auto* stepOwn = new CObject(kStepOwn);
    Object_AddToTable(stepOwn);
    AddEvent(stepOwn, eEvent_Create, 0, "push.e 0\nconv.i.v\npop.v.v $n$ kind=self\nexit.i\n",
             "gml_Object_step_own_Create_0");
    AddEvent(stepOwn, eEvent_Step, eStep_Normal,
             "push.v $n$ kind=self\npush.e 1\nadd.i.v\npop.v.v $n$ kind=self\nexit.i\n",
             "gml_Object_step_own_Step_0");
    Object_LinkParents();
    Object_BuildEventLists();
    Room_FreeAll();
}

// A fresh room of `count` instances of the object, started as a game enters it.
void StartTestRoom(eObject object, int count) {
    Room_FreeAll();
    Room_SetLastInstanceID(100000);
    Room_Add();
    Room_LoadRoomOrder({0});
    CRoom* room = Room_GetRoom(0);
    room->m_width = room->m_height = 1024;
    room->m_speed = 1000000;  // a speed no step reaches: nothing waits
    for (int i = 0; i < count; ++i)
        room->AddStoredInstance(static_cast<float>(i % 1000), static_cast<float>(i / 1000), object);
    StartRoom(0, false);
}

// Processor time of the whole process: the collector's thread works for the steps too.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Best seconds of one step, and of a room's end, by (object, size).
std::map<std::pair<int, int>, double> g_stepSeconds, g_endSeconds;
double g_luaSeconds = -1;

void Keep(std::map<std::pair<int, int>, double>& into, std::pair<int, int> key, double seconds) {
    auto [it, added] = into.emplace(key, seconds);
    if (!added) it->second = std::min(it->second, seconds);
}

void RunSteps(benchmark::State& state, eObject object, int count) {
    StartTestRoom(object, count);
    const double start = CpuSeconds();
    for (auto _ : state) Run_GameStep();
    Keep(g_stepSeconds, {object, count}, (CpuSeconds() - start) / static_cast<double>(state.iterations()));
    // The first instance starts at x 0: each step's event moved it by 1.
    if (object == kStepX && Run_Room->m_pActiveFirst->i_x != static_cast<float>(state.iterations()))
        state.SkipWithError("the Step event did not run once a step");
    const double endStart = CpuSeconds();
    EndRoom(false);
    Keep(g_endSeconds, {object, count}, CpuSeconds() - endStart);
    state.counters["instances"] = count;
}

void RunLua(benchmark::State& state) {
    const double best = vmbench::RunLuaFile(state, "lua5.4", ZARNITH_LUA_HARNESS, std::string(ZARNITH_LUA_DIR) + "/instances.lua");
    if (best >= 0) g_luaSeconds = g_luaSeconds < 0 ? best : std::min(g_luaSeconds, best);
}

// Microseconds an instance step: the slope between two sizes.
double Slope(int object, int from, int to) {
    const auto a = g_stepSeconds.find({object, from}), b = g_stepSeconds.find({object, to});
    if (a == g_stepSeconds.end() || b == g_stepSeconds.end()) return -1;
    return (b->second - a->second) / (to - from) * 1e6;
}

void PrintTable() {
    const double lua = g_luaSeconds > 0 ? g_luaSeconds / kLuaCallsPerRun * 1e6 : -1;
    std::printf("\nlua5.4 objs[i]:step(): %.4f us a call\n", lua);
    std::printf("%-9s %12s %12s %12s %14s %14s %9s %9s  %s\n", "object", "1k (ms)", "10k (ms)", "50k (ms)",
                "us/inst 1-10k", "us/inst 10-50k", "vs lua", "- events", "goal");
    const double passes = Slope(kNoStep, kSizes[1], kSizes[2]);
    for (int object : {kNoStep, kStepX, kStepOwn}) {
        auto ms = [&](int size) {
            auto it = g_stepSeconds.find({object, size});
            return it == g_stepSeconds.end() ? -1.0 : it->second * 1e3;
        };
        const double slope = Slope(object, kSizes[1], kSizes[2]);
        // The event alone: the object's slope less the passes that run no code.
        const double event = object == kNoStep || passes < 0 ? -1 : slope - passes;
        const char* goal = object == kNoStep ? "<= 0.1 us an instance" : object == kStepX ? "event <= 3x lua" : "event <= 2x lua";
        std::printf("%-9s %12.3f %12.3f %12.3f %14.4f %14.4f %9.2f %9.4f  %s\n", kObjectNames[object], ms(kSizes[0]),
                    ms(kSizes[1]), ms(kSizes[2]), Slope(object, kSizes[0], kSizes[1]), slope,
                    lua > 0 && event > 0 ? event / lua : (lua > 0 && object == kNoStep ? slope / lua : 0), event, goal);
    }
    std::printf("\nroom end (ms)");
    for (int size : kSizes) std::printf("  %dk: %.3f", size / 1000, g_endSeconds.count({kNoStep, size}) ? g_endSeconds[{kNoStep, size}] * 1e3 : -1.0);
    std::printf("   goal: 10k <= 5 ms, linear\n");
}

// The console report; the table once every run is in.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        PrintTable();
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // One processor for both sides: on a shared machine processors run at different speeds.
    if (const int cpu = vmbench::PinToThisProcessor(); cpu >= 0) std::printf("all runs on processor %d\n", cpu);
    SetUpGame();
    for (int object : {kNoStep, kStepX, kStepOwn}) {
        for (int size : kSizes) {
            // About a second of steps at the start of the work.
            const int steps = std::max(20, 2000000 / size);
            benchmark::RegisterBenchmark((std::string("Steps/") + kObjectNames[object] + "/" + std::to_string(size)).c_str(),
                                         [object, size](benchmark::State& s) { RunSteps(s, static_cast<eObject>(object), size); })
                ->Iterations(steps)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("Lua54/instances", RunLua)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
