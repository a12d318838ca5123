// What the interpreter benchmarks share: a program assembled into a code object VM_Exec runs,
// a Lua program timed inside its own interpreter (lua/harness.lua), and the reporter that
// prints the ratios of the two after the runs.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zarnith/vm/code.h"
#include "zarnith/vmasm/assembler.h"

namespace vmbench {

// A source that does not assemble ends the benchmark program.
struct AssembledCode {
    vmasm::Program program;
    CCode* code = nullptr;
    explicit AssembledCode(const std::string& source) {
        vmasm::Error error;
        vmasm::CRuntimeNames names;
        if (!vmasm::Assemble(source, &program, &error, &names)) {
            std::fprintf(stderr, "%s\n", error.Text().c_str());
            std::abort();
        }
        code = new CCode(0x7FFFFFFF, 0);
        code->buffer = new VMBuffer();
        code->buffer->words = program.words.data();
        code->buffer->size = program.SizeBytes();
        code->name = "bench";
    }
    ~AssembledCode() { delete code; }
    AssembledCode(const AssembledCode&) = delete;
    AssembledCode& operator=(const AssembledCode&) = delete;
};

// Each iteration is one process of `interpreter` on `harness` that times `program` three times
// and reports the mean seconds of one run, so process start-up is not counted. Returns the least
// of those means, -1 when the interpreter did not answer.
inline double RunLuaFile(benchmark::State& state, const char* interpreter, const std::string& harness,
                         const std::string& program) {
    const std::string command = std::string(interpreter) + " " + harness + " " + program + " 3 2>/dev/null";
    double best = -1;
    for (auto _ : state) {
        std::FILE* pipe = popen(command.c_str(), "r");
        double seconds = -1;
        if (pipe) {
            if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
            pclose(pipe);
        }
        if (seconds < 0) {
            state.SkipWithError((std::string(interpreter) + " is not installed (scripts/deps/bench.txt)").c_str());
            return -1;
        }
        state.SetIterationTime(seconds);
        best = best < 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

// harness.lua and `program`.lua of luaDir.
inline void RunLua(benchmark::State& state, const std::string& luaDir, const char* interpreter, const char* program) {
    RunLuaFile(state, interpreter, luaDir + "/harness.lua", luaDir + "/" + program + ".lua");
}

// Keeps this process, and the Lua runs it starts, on the processor it runs on: on a shared host
// the processors run at different speeds (another tenant on the core), and a ratio of two runs
// on two of them measures that. Returns the processor, -1 when it stays free to move.
inline int PinToThisProcessor() {
    const int cpu = sched_getcpu();
    if (cpu < 0) return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

// Seconds per run, by benchmark name.
using RunSeconds = std::map<std::string, double>;

// The seconds of the first benchmark whose name begins with `prefix`; -1 when none ran.
inline double SecondsOf(const RunSeconds& seconds, const std::string& prefix) {
    for (const auto& [name, value] : seconds)
        if (name.rfind(prefix, 0) == 0) return value;
    return -1.0;
}

// The console report, then `table` given the mean seconds per run of every benchmark that ran:
// processor time on both sides (the Lua harness reads os.clock and reports it as the manual
// time), so a loaded machine skews the ratios less.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::function<void(const RunSeconds&)> table) : m_table(std::move(table)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations == 0) continue;
            const bool manual = r.benchmark_name().find("manual_time") != std::string::npos;
            m_seconds[r.benchmark_name()] = (manual ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime()) /
                                            benchmark::GetTimeUnitMultiplier(r.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        m_table(m_seconds);
    }

private:
    std::function<void(const RunSeconds&)> m_table;
    RunSeconds m_seconds;
};

}  // namespace vmbench
