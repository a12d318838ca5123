// Helpers shared by the interpreter tests: a console that keeps what it is given, the
// variable names of assembled programs, and a small set of test builtins.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vmasm/assembler.h"

struct CaptureConsole : tagIConsole {
    std::string text;
    int Output(const char* format, ...) override {
        char buffer[4096];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
        text += buffer;
        return n;
    }
};

// Variable names of assembled test programs: the runtime's name table.
vmasm::Names& TestNames();

// Assembles a program or fails the test with the assembler's message; the program must also
// come back from its own listing unchanged (AssembleMalformed skips that for cut-off code).
vmasm::Program Assemble(const std::string& source);
vmasm::Program AssembleMalformed(const std::string& source);

// Drops the address column ("[xxxxxxxx] ") of listing lines.
std::string WithoutAddresses(const std::string& listing);

struct RValue;
class CInstance;
// The interpreter, the variable names, the builtin variables and the error handler, as the
// event and room tests need them before each case.
void StartTestRuntime();
// Registers a builtin unless one of that name exists; returns its index.
int EnsureBuiltin(const char* name, void (*fn)(RValue&, CInstance*, CInstance*, int, RValue*), int argc);
// Registers "trace_on", a builtin of no arguments that turns the script trace on (the caller turns
// it off again).
void EnsureTraceOnBuiltin();

#include <memory>

class CCode;

// A code object running an assembled program (no CODE chunk needed). Functions sharing the
// block are made with the same program and another start label.
struct TestCode {
    vmasm::Program program;
    std::vector<std::uint8_t> stringBlob;
    std::vector<std::uint32_t> stringOffsets;
    CCode* code = nullptr;
    TestCode(const std::string& source, const char* name, int argCount = 0, const char* startLabel = nullptr,
             int flags = 4);
    TestCode(const TestCode& shared, const char* name, int argCount, const char* startLabel, int flags = 4);
    TestCode(vmasm::Program assembled, const char* name);
    ~TestCode();
    TestCode(const TestCode&) = delete;
    TestCode& operator=(const TestCode&) = delete;
    void InstallStrings();
};

// Raw access to 16-byte values in tests.
double NumberOf(const RValue* v);
unsigned KindOf(const RValue* v);
void SetNumber(RValue* v, double d);
void SetBool(RValue* v, bool b);
void SetUndefined(RValue* v);

// Records the exception objects runtime errors would make.
struct RecordedException {
    std::string message, longMessage, script;
    int line = 0;
    std::vector<std::string> stack;
};
RecordedException& LastException();
// Reads the members of a script exception object.
RecordedException ReadException(const RValue& value);
// The message of the runtime error a call raises, or "" when it raises none.
template <typename F>
std::string RaisedMessage(F&& call) {
    try {
        call();
    } catch (const QVZELException& e) {
        return ReadException(e.value).message;
    }
    return "";
}

class CObject;
class CRoom;
// A current room with object types and instances, torn down in the right order.
struct TestWorld {
    std::unique_ptr<CRoom> room;
    std::vector<CInstance*> instances;
    TestWorld();
    ~TestWorld();
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;
    // An object type in the table, named when a name is given.
    CObject* Type(int index, const char* name = nullptr, CObject* parent = nullptr);
    // An instance in the id map and, when inRoom, last in the room's active list.
    CInstance* Make(int objectIndex, int id, bool inRoom = true);
};
