// A minimal game-data image for the script tests: one assembled program as the bytecode block,
// a CODE chunk whose entries start at its labels, and an SCPT chunk naming some of them. The
// script table is filled and compiled from it exactly as from a loaded file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vm_test_support.h"

class CCode;
class QVObjectBase;

struct TestCodeEntry {
    TestCodeEntry(std::string n, std::string l = "", int a = 0, int f = 0)
        : name(std::move(n)), label(std::move(l)), argCount(a), flags(f) {}
    std::string name;
    std::string label;  // empty: position 0
    int argCount = 0;
    int flags = 0;      // bits 0-2 of the code flags
};

struct TestScriptEntry {
    TestScriptEntry(std::string n, int c = -1, bool k = false) : name(std::move(n)), codeIndex(c), constructor(k) {}
    std::string name;
    int codeIndex = -1;  // -1: an empty slot
    bool constructor = false;
};

class TestGame {
public:
    // Loads the image: CODE chunk, SCPT chunk, global initialisers; compiles the scripts unless
    // told otherwise.
    TestGame(const std::string& source, std::vector<TestCodeEntry> codes, std::vector<TestScriptEntry> scripts,
             std::vector<int> globalInits = {}, bool prepare = true);
    // From an assembled program (for words the listing cannot print back, such as the drop form
    // of "popenv").
    TestGame(vmasm::Program assembled, std::vector<TestCodeEntry> codes, std::vector<TestScriptEntry> scripts);
    ~TestGame();
    TestGame(const TestGame&) = delete;
    TestGame& operator=(const TestGame&) = delete;

    bool loaded = false;    // SCPT_Load's answer
    bool prepared = false;  // Script_Prepare's answer
    vmasm::Program program;
    std::vector<std::uint8_t> file;
    std::vector<std::uint32_t> codeOffsets;
    std::uint32_t scptOffset = 0;
    std::uint32_t scptSize = 0;
    std::vector<std::uint8_t> stringBlob;
    std::vector<std::uint32_t> stringOffsets;
    // Code objects made here for codes that are no script (events), by code index.
    CCode* MakeCode(int codeIndex);
    std::vector<CCode*> made;

private:
    void Load(std::vector<TestCodeEntry> codes, std::vector<TestScriptEntry> scripts, std::vector<int> globalInits,
              bool prepare);
};

// The source with every "{label}" replaced by that label's byte position.
std::string WithPositions(const std::string& source);

struct RValue;
class CInstance;

// What the recording builtin "rec" saw.
struct Recorded {
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    int argc = 0;
    std::vector<std::string> args;  // Describe() of each argument
    std::vector<std::string> stack;  // running code positions, innermost first
};
std::vector<Recorded>& Records();
// "number 2", "string 'x'", "undefined", "struct", "method", "null", "bool 1", "array 3"...
// "ref 100001" for an instance reference.
std::string Describe(const RValue& v);

// Registers the test builtins once: "rec" (records its call, returns argument 0), "arg" (the
// running code's argument n), "argc" (the running code's argument count), "add_all" (sum of
// its numbers), "new_struct", "bind" (scope, function: a method), "with_length" (method,
// length: sets its "length"), "self_of" (the self it runs with), "ticks_left" (true while g_TestTicks lasts).
// Also "test_struct" (the struct SetTestStruct names), "undef" (undefined), "unset_value" (an
// unset value), "set_arg" (n, value: assigns the running code's argument n), "member" (name,
// object), "perform_first_script" (runs script 0 through Script_Perform, a nested context),
// "run_first_as_event" (runs script 0's code as a performed event: with the running code's arguments).
void RegisterTestBuiltins();
// The set-up of the script tests: a fresh interpreter with the game's names, 8 locals, the
// internal functions and the test builtins, no records, no error state; a global struct unless
// told otherwise.
void ScriptTestSetUp(bool withGlobal = true);
void SetTestStruct(QVObjectBase* object);
// What the loader makes for the collector: a new global object holding the root container, in
// the oldest generation, so that a collection keeps what native code roots.
void MakeLoadedGlobal();
// "test_value" returns a copy of this value (undefined at first).
void SetTestValue(const RValue& value);
extern int g_TestTicks;

// Runs code with self and other; returns the result value (undefined when the stack ends
// empty).
RValue RunCode(CCode* code, CInstance* self = nullptr, CInstance* other = nullptr);
// Runs code that must raise a runtime error; returns its message.
std::string ErrorMessageOf(CCode* code, CInstance* self = nullptr);
// A new plain struct, kept as a root for the test run.
QVObjectBase* NewStruct();
