/*
 * Builds a small game-data image in memory, hands it to the interpreter, and supplies the builtins
 * and run helpers that script tests use to see what the code did. TestGame lays out names,
 * bytecode, code entries and the script table in one byte vector, then registers that memory until
 * its destructor withdraws it. Code under test calls the builtins, which leave descriptions in the
 * shared Records list or read state the test set beforehand. ScriptTestSetUp has to run first,
 * because the builtins must be registered and the records emptied before a program runs.
 */
#include "test_game.h"

#include <cstring>

#include "zarnith/vm/code.h"
#include "zarnith/vm/script.h"
#include "zarnith/vm/string_table.h"
#include "zarnith/vm/try_machinery.h"

namespace {

// Returns the offset at which the data begins, which is how later tables refer to it. Offsets stay
// valid when the vector reallocates, where pointers would not.
std::uint32_t Append(std::vector<std::uint8_t>* file, const void* data, std::size_t size) {
    const auto at = static_cast<std::uint32_t>(file->size());
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    file->insert(file->end(), bytes, bytes + size);
    return at;
}

template <typename T>
void Put(std::vector<std::uint8_t>* file, T value) {
    Append(file, &value, sizeof(value));
}

// Pads with zeros to the next multiple of four: 13 bytes become 16, while 16 stay as they are.
void Align4(std::vector<std::uint8_t>* file) {
    while (file->size() % 4) file->push_back(0);
}

// The extra byte is the terminating zero, so the returned offset can be read as a C string.
std::uint32_t AppendText(std::vector<std::uint8_t>* file, const std::string& text) {
    return Append(file, text.c_str(), text.size() + 1);
}

}  // namespace

TestGame::TestGame(const std::string& source, std::vector<TestCodeEntry> codes, std::vector<TestScriptEntry> scripts,
                   std::vector<int> globalInits, bool prepare)
    : program(Assemble(source)) {
    Load(std::move(codes), std::move(scripts), std::move(globalInits), prepare);
}

TestGame::TestGame(vmasm::Program assembled, std::vector<TestCodeEntry> codes, std::vector<TestScriptEntry> scripts)
    : program(std::move(assembled)) {
    Load(std::move(codes), std::move(scripts), {}, true);
}

// The image is written front to back, so whatever an entry refers to by offset has to be in the
// file before the entry itself. Registration comes after the last append, since growing the vector
// could move the bytes whose address is handed over.
void TestGame::Load(std::vector<TestCodeEntry> codes, std::vector<TestScriptEntry> scripts, std::vector<int> globalInits,
                    bool prepare) {
    Append(&file, "ZTESTIMG", 8);  // offset 0 means none

    std::vector<std::uint32_t> codeNames, scriptNames;
    for (const TestCodeEntry& c : codes) codeNames.push_back(AppendText(&file, c.name));
    for (const TestScriptEntry& s : scripts) scriptNames.push_back(AppendText(&file, s.name));

    Align4(&file);
    // One copy of the program serves all code entries; they differ in their start position, not in
    // their block.
    const std::uint32_t block = Append(&file, program.words.data(), program.words.size() * 4);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const TestCodeEntry& c = codes[i];
        Align4(&file);
        const auto entry = static_cast<std::uint32_t>(file.size());
        codeOffsets.push_back(entry);
        Put<std::uint32_t>(&file, codeNames[i]);
        Put<std::uint32_t>(&file, static_cast<std::uint32_t>(program.SizeBytes()));
        Put<std::uint16_t>(&file, 8);
        // The low 13 bits hold the argument count and the top three the flags: 2 arguments with
        // flags 1 give 0x2002.
        Put<std::uint16_t>(&file, static_cast<std::uint16_t>((c.argCount & 0x1FFF) | ((c.flags & 7) << 13)));
        // The distance is counted from this field itself, 12 bytes into the entry. With the block
        // at 64 and the entry at 164 it is 64 - 176 = -112.
        Put<std::int32_t>(&file, static_cast<std::int32_t>(block) - static_cast<std::int32_t>(entry + 12));
        // The start position is a byte offset within the block, taken from the label.
        Put<std::uint32_t>(&file, c.label.empty() ? 0u : static_cast<std::uint32_t>(program.labels.at(c.label)));
    }

    Align4(&file);
    std::vector<std::uint32_t> entries;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const TestScriptEntry& s = scripts[i];
        // An empty slot keeps its place in the table as offset 0, so the scripts after it keep
        // their indices.
        if (s.codeIndex < 0) {
            entries.push_back(0);
            continue;
        }
        entries.push_back(static_cast<std::uint32_t>(file.size()));
        Put<std::uint32_t>(&file, scriptNames[i]);
        // The top bit marks a constructor and the rest is the code index: a constructor with code
        // 2 is stored as 0x80000002.
        Put<std::uint32_t>(&file, static_cast<std::uint32_t>(s.codeIndex) | (s.constructor ? 0x80000000u : 0u));
    }
    // The chunk proper is the count and the offsets, 12 bytes for two scripts. The entries lie
    // before it, and their offsets count from the start of the file, so SCPT_Load is given the
    // whole file as well.
    scptOffset = static_cast<std::uint32_t>(file.size());
    Put<std::uint32_t>(&file, static_cast<std::uint32_t>(scripts.size()));
    for (std::uint32_t e : entries) Put<std::uint32_t>(&file, e);
    scptSize = static_cast<std::uint32_t>(file.size()) - scptOffset;

    program.BuildStringTable(&stringBlob, &stringOffsets);
    VM_SetStringTable(stringBlob.data(), stringOffsets.data(), static_cast<int>(stringOffsets.size()));
    Code_SetChunk(file.data(), file.size(), codeOffsets.data(), static_cast<int>(codeOffsets.size()), 15);
    Script_Init();
    loaded = SCPT_Load(file.data() + scptOffset, scptSize, file.data(), file.size());
    Script_SetGlobalInitCodes(globalInits.data(), static_cast<int>(globalInits.size()));
    // Scripts are compiled only after a successful load; otherwise `prepared` stays false.
    if (prepare && loaded) prepared = Script_Prepare();
}

// The object belongs to this TestGame and is deleted with it, so callers must not delete it or
// keep it longer.
CCode* TestGame::MakeCode(int codeIndex) {
    made.push_back(new CCode(codeIndex, 0));
    return made.back();
}

// Undoes the set-up in reverse: code objects, scripts, code chunk, string table. The vectors are
// destroyed only after this body, so the registered memory still exists while it is being
// withdrawn.
TestGame::~TestGame() {
    for (CCode* c : made) delete c;
    Script_Free();
    Code_SetChunk(nullptr, 0, nullptr, 0, 0);
    VM_SetStringTable(nullptr, nullptr, 0);
}

#include <gtest/gtest.h>

#include "zarnith/value/conversions.h"
#include "zarnith/value/property.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/object_kinds.h"
#include "zarnith/value/object.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/calls.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vm/script.h"

// Works in two passes: each "{label}" first becomes 0 so that the source assembles and yields
// label positions, then the real numbers go in. "push.i {catch}" with catch at byte 48 ends as
// "push.i 48". This holds only while an instruction's size does not depend on its operand's value.
std::string WithPositions(const std::string& source) {
    std::string zeroed;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '{') {
            std::size_t close = source.find('}', i);
            zeroed += '0';
            i = close;
        } else {
            zeroed += source[i];
        }
    }
    vmasm::Program first = AssembleMalformed(zeroed);
    std::string out;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '{') {
            std::size_t close = source.find('}', i);
            out += std::to_string(first.labels.at(source.substr(i + 1, close - i - 1)));
            i = close;
        } else {
            out += source[i];
        }
    }
    return out;
}

// One list shared by the whole test program; a test that runs several programs clears it between
// them.
std::vector<Recorded>& Records() {
    static std::vector<Recorded> records;
    return records;
}

std::string Describe(const RValue& v) {
    char text[64];
    switch (RValue_Kind(v)) {
        // %g drops trailing zeros, so 2.0 reads "number 2", and keeps six significant digits, so
        // larger values are rounded in the text.
        case eRValueKind_number: std::snprintf(text, sizeof(text), "number %g", v.val); return text;
        case eRValueKind_string: return std::string("string '") + (RValue_GetString(&v) ? RValue_GetString(&v) : "") + "'";
        case eRValueKind_undefined: return "undefined";
        case eRValueKind_unset: return "unset";
        case eRValueKind_null: return "null";
        case eRValueKind_bool: return v.val != 0 ? "bool 1" : "bool 0";
        case eRValueKind_int64: return "int64 " + std::to_string(v.v64);
        case eRValueKind_ref: return "ref " + std::to_string(v.v32);
        // An array value without an array behind it reads "array -1", distinct from an empty one.
        case eRValueKind_array: return "array " + std::to_string(v.pArray ? v.pArray->m_length : -1);
        case eRValueKind_object:
            if (!v.pObj) return "null object";
            return v.pObj->m_kind == OBJECT_KIND_SCRIPTREF ? "method" : "struct";
        default: return "kind " + std::to_string(RValue_Kind(v));
    }
}

int g_TestTicks = 0;

namespace {

// Arguments are stored as text at the time of the call, so later changes to the values do not
// alter the record. Without arguments the result is left untouched.
ZARNITH_ROUTINE(Rec) {
    Recorded r;
    r.self = self;
    r.other = other;
    r.argc = argc;
    for (int i = 0; i < argc; ++i) r.args.push_back(Describe(args[i]));
    r.stack = VM_CallStackPositions(100);
    Records().push_back(r);
    if (argc > 0) RValue_Copy(&result, &args[0]);
}

// Looks up the arguments of the code that called it, not its own: in code entered with (5, 6),
// arg(1) gives 6. An index out of range leaves the result untouched.
ZARNITH_ROUTINE(Arg) {
    const int i = argc > 0 ? Arg_GetInt32(args, 0) : 0;
    const SVMArguments running = VM_RunningArguments();
    if (i >= 0 && i < running.argc) RValue_Copy(&result, &running.values[i]);
}

void Argc(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(VM_RunningArguments().argc); }

// Anything not of number kind adds 0, bool and int64 included: 2, "x", 3 gives 5.
ZARNITH_ROUTINE(AddAll) {
    double total = 0;
    for (int i = 0; i < argc; ++i) total += RValue_Kind(args[i]) == eRValueKind_number ? args[i].val : 0;
    result = RValue_Number(total);
}

void NewStructBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.pObj = NewStruct();
    result.kind = eRValueKind_object;
}

ZARNITH_ROUTINE(Bind) {
    if (argc == 2) VM_MakeMethod(&result, self, other, &args[0], &args[1]);
}

// The first argument must hold an object, as its pointer is used directly. That same object is
// changed and returned, not a copy.
void WithLength(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    args[0].pObj->AddReal("length", Arg_GetReal(args, 1), 0);
    RValue_Copy(&result, &args[0]);
}

void SelfOf(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    result.pObj = AsObject(self);
    result.kind = eRValueKind_object;
}

// Keeps its value from one test to the next, as ScriptTestSetUp does not reset it. While it is
// null, test_struct yields an object value with no object.
QVObjectBase* g_testStructObject = nullptr;
void TestStruct(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.pObj = g_testStructObject;
    result.kind = eRValueKind_object;
}
// Writes nothing, so the result stays what it was before the call.
void Undef(RValue&, CInstance*, CInstance*, int, RValue*) {}
RValue g_testValue = RValue_Undefined();
void TestValue(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_Copy(&result, &g_testValue); }
void UnsetValue(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Unset(); }
void SetArg(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const int i = Arg_GetInt32(args, 0);
    const SVMArguments running = VM_RunningArguments();
    // A bad index returns before the interpreter is told of a write, so nothing changes.
    if (i < 0 || i >= running.argc) return;
    VM_ArgumentsWritten();
    RValue_Copy(&running.values[i], &args[1]);
}

// The last value pushed is args[0], so a catch block need only push the name on top of the
// exception already on the stack.
void Member(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    JS_GetMember(&args[1], Arg_GetString(args, 0), &result);
}
void PerformFirstScript(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    // Script indices start at 100000 in calls, so this is script 0, run with no arguments.
    Script_Perform(100000, self, other, 0, &result, nullptr);
}
void RunFirstAsEvent(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    const CScript* first = Script_Get(0);
    Code_Execute(self, other, first ? first->code : nullptr, &result, 0);
}

void Tick(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Counts down on each call and goes on below zero: starting from 2, the answers are 1, 1, 0,
    // 0. Set g_TestTicks before each run that depends on it.
    result = RValue_Number(g_TestTicks-- > 0 ? 1 : 0);
    result.kind = eRValueKind_bool;
}

}  // namespace

// The last value is the argument count, with -1 for routines that take any number. The names are
// those the listings use after "call.i".
void RegisterTestBuiltins() {
    EnsureBuiltin("rec", Rec, -1);
    EnsureBuiltin("arg", Arg, 1);
    EnsureBuiltin("argc", Argc, 0);
    EnsureBuiltin("add_all", AddAll, -1);
    EnsureBuiltin("new_struct", NewStructBuiltin, 0);
    EnsureBuiltin("bind", Bind, 2);
    EnsureBuiltin("with_length", WithLength, 2);
    EnsureBuiltin("self_of", SelfOf, 0);
    EnsureBuiltin("ticks_left", Tick, 0);
    EnsureBuiltin("test_struct", TestStruct, 0);
    EnsureBuiltin("undef", Undef, 0);
    EnsureBuiltin("test_value", TestValue, 0);
    EnsureBuiltin("unset_value", UnsetValue, 0);
    EnsureBuiltin("set_arg", SetArg, 2);
    EnsureBuiltin("member", Member, 2);
    EnsureBuiltin("perform_first_script", PerformFirstScript, 0);
    EnsureBuiltin("run_first_as_event", RunFirstAsEvent, 0);
}

void ScriptTestSetUp(bool withGlobal) {
    VM_Init();
    if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
    VM_SetMaxLocals(8);  // as the game data sizes locals objects
    Script_RegisterInternalFunctions();
    RegisterTestBuiltins();
    // An existing global is kept, so fields set by an earlier test can still be there; passing
    // false does not remove it either.
    if (withGlobal && !g_pGlobal) g_pGlobal = NewStruct();
    Records().clear();
    g_ErrorState = SErrorState{};
    Error_SetContextSource({});
}

RValue RunCode(CCode* code, CInstance* self, CInstance* other) {
    RValue result = RValue_Undefined();
    VM_Exec(code, self, other, &result, nullptr, 0, nullptr);
    return result;
}

// Runs the code with self as other too. The exception read is also left in LastException, so a
// test can check more than the message. If nothing is raised, the test is marked failed but
// continues with an empty string.
std::string ErrorMessageOf(CCode* code, CInstance* self) {
    try {
        RValue r = RunCode(code, self, self);
        RValue_MakeUndefined(&r);
    } catch (const QVZELException& e) {
        LastException() = ReadException(e.value);
        return LastException().message;
    }
    ADD_FAILURE() << "no error";
    return {};
}

void SetTestStruct(QVObjectBase* object) { g_testStructObject = object; }

// The loading flag is on for the whole construction and cleared at the end. The container has to
// become the root before the global can take it as a member.
void MakeLoadedGlobal() {
    g_GCState.m_loadingGameData = true;
    g_pGlobal = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
    ObjectContainer_SetRoot(new GCObjectContainer());
    g_pGlobal->AddObject("ObjectContainer", ObjectContainer_GetRoot(), eRValueFlag_Default);
    GCGeneration_AddObject(GC_LOAD_GENERATION, g_pGlobal);
    g_GCState.m_loadingGameData = false;
}
void SetTestValue(const RValue& value) { RValue_Copy(&g_testValue, &value); }

// Adding the struct to the object container is what keeps it through a collection while only
// native code holds the pointer.
QVObjectBase* NewStruct() {
    RValue v = RValue_Undefined();
    JS_NewObject(&v);
    ObjectContainer_Add(v.pObj);
    return v.pObj;
}
