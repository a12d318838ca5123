// What the interpreter benchmarks share: a program assembled into a code object VM_Exec runs,
// and a Lua program timed inside its own interpreter (lua/harness.lua).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zarnith/vm/code.h"
#include "zarnith/vmasm/assembler.h"

namespace vmbench {

// A source that does not assemble ends the benchmark program.
struct AssembledCode {
    vmasm::Program program;
    CCode* code = nullptr;
    explicit AssembledCode(const std::string& source) {
        vmasm::Error error;
        vmasm::RuntimeNames names;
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

// Each iteration is one process of `interpreter` on harness.lua that times `program`.lua three
// times and reports the mean seconds of one run, so process start-up is not counted.
inline void RunLua(benchmark::State& state, const std::string& luaDir, const char* interpreter, const char* program) {
    const std::string command =
        std::string(interpreter) + " " + luaDir + "/harness.lua " + luaDir + "/" + program + ".lua 3 2>/dev/null";
    for (auto _ : state) {
        std::FILE* pipe = popen(command.c_str(), "r");
        double seconds = -1;
        if (pipe) {
            if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
            pclose(pipe);
        }
        if (seconds < 0) {
            state.SkipWithError((std::string(interpreter) + " is not installed (scripts/deps/bench.txt)").c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
}

}  // namespace vmbench
