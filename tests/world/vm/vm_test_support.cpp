/*
 * Turns assembly text into code objects a test can run, and sets up and clears the runtime state
 * around them. Text goes through Assemble, which also checks the program against its own listing,
 * and MakeCode then wraps the resulting words for a TestCode. Names are resolved through the one
 * object TestNames returns. TestWorld puts up the object table and a current room, and its
 * destructor takes them down in a fixed order.
 */
#include "vm_test_support.h"

#include <gtest/gtest.h>

#include "zarnith/vm/string_table.h"

vmasm::Names& TestNames() {
    static vmasm::CRuntimeNames names;
    return names;
}

vmasm::Program AssembleMalformed(const std::string& source) {
    vmasm::Program program;
    vmasm::Error error;
    if (!vmasm::Assemble(source, &program, &error, &TestNames())) ADD_FAILURE() << error.Text();
    return program;
}

vmasm::Program Assemble(const std::string& source) {
    vmasm::Program program;
    vmasm::Error error;
    if (!vmasm::Assemble(source, &program, &error, &TestNames())) {
        ADD_FAILURE() << error.Text();
        // ADD_FAILURE does not stop the test, so the caller still gets a program back; the listing
        // check is pointless without a good one.
        return program;
    }
    // Every test program must come back from its own listing unchanged.
    const std::string listing = vmasm::List(program, &TestNames());
    // The second program must match in words and strings, and must also list to the same text,
    // which catches differences that only the listing shows.
    vmasm::Program again;
    if (!vmasm::Assemble(listing, &again, &error, &TestNames()))
        ADD_FAILURE() << "listing does not assemble: " << error.Text() << "\n" << listing;
    else if (again.words != program.words || again.strings != program.strings ||
             vmasm::List(again, &TestNames()) != listing)
        ADD_FAILURE() << "listing does not round-trip:\n" << listing;
    return program;
}

// A prefix is 11 characters: '[' at 0, eight digits, ']' at 9 and a space. "[00000010] popz.i"
// becomes "popz.i"; lines of another shape are copied as they are.
std::string WithoutAddresses(const std::string& listing) {
    std::string out;
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end = listing.find('\n', at);
        // A last line without a newline ends at the last character, so the step to end + 1
        // finishes the loop.
        if (end == std::string::npos) end = listing.size() - 1;
        std::string line = listing.substr(at, end - at + 1);
        if (line.size() > 11 && line[0] == '[' && line[9] == ']') line = line.substr(11);
        out += line;
        at = end + 1;
    }
    return out;
}

#include "zarnith/value/function_registry.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/value/rvalue.h"

void StartTestRuntime() {
    VM_Init();
    if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
    BuiltIn_Init();
    Error_InstallHandler();
}

// When the name is already registered, fn and argc are ignored and the existing entry stays.
int EnsureBuiltin(const char* name, void (*fn)(RValue&, CInstance*, CInstance*, int, RValue*), int argc) {
    int index = Function_FindBuiltin(name);
    if (index < 0) {
        Function_Add(name, fn, argc);
        // A new entry is taken to be the last one: with 3 functions before the call it gets index
        // 3.
        index = Function_Count() - 1;
    }
    return index;
}

void EnsureTraceOnBuiltin() {
    EnsureBuiltin("trace_on", [](RValue& result, CInstance*, CInstance*, int, RValue*) {
        VM_SetTraceScripts(true);
        result = RValue_Undefined();
    }, 0);
}

#include <cstring>

#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/array.h"
#include "zarnith/value/property.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/string_table.h"

namespace {
// The buffer points into program.words without copying, so the program must outlive the code
// object and its words must not be reallocated. Without a start label the code starts at offset 0.
CCode* MakeCode(const vmasm::Program& program, const char* name, int argCount, const char* startLabel, int flags) {
    auto* code = new CCode(0x7FFFFFFF, 0);
    code->buffer = new VMBuffer();
    code->buffer->words = const_cast<std::uint32_t*>(program.words.data());
    code->buffer->size = program.SizeBytes();
    code->name = name;
    code->argCount = argCount;
    code->flags = flags;
    code->startOffset = startLabel ? program.labels.at(startLabel) : 0;
    return code;
}
}  // namespace

TestCode::TestCode(const std::string& source, const char* name, int argCount, const char* startLabel, int flags)
    : program(Assemble(source)) {
    code = MakeCode(program, name, argCount, startLabel, flags);
}

// Borrows the words of the shared object, which must therefore outlive this one. Its own program
// stays empty, so InstallStrings has to be called on the shared object.
TestCode::TestCode(const TestCode& shared, const char* name, int argCount, const char* startLabel, int flags) {
    code = MakeCode(shared.program, name, argCount, startLabel, flags);
}

TestCode::TestCode(vmasm::Program assembled, const char* name) : program(std::move(assembled)) {
    // Uses the member, not the parameter, whose contents have been moved away.
    code = MakeCode(program, name, 0, nullptr, 4);
}

TestCode::~TestCode() { delete code; }

void TestCode::InstallStrings() {
    program.BuildStringTable(&stringBlob, &stringOffsets);
    VM_SetStringTable(stringBlob.data(), stringOffsets.data(), static_cast<int>(stringOffsets.size()));
}

double NumberOf(const RValue* v) { return v->val; }
unsigned KindOf(const RValue* v) { return RValue_Kind(*v); }
void SetNumber(RValue* v, double d) { *v = RValue_Number(d); }
void SetBool(RValue* v, bool b) {
    *v = RValue_Number(b ? 1.0 : 0.0);
    // Only the kind changes; the value is still held as the number 1.0 or 0.0.
    v->kind = eRValueKind_bool;
}
void SetUndefined(RValue* v) { *v = RValue_Undefined(); }

RecordedException& LastException() {
    static RecordedException e;
    return e;
}

RecordedException ReadException(const RValue& value) {
    RecordedException r;
    // A member that is absent and one that has no string both read as "<missing>". The text is
    // copied into out before the value is released.
    auto text = [&](const char* name) {
        RValue m = RValue_Undefined();
        std::string out = "<missing>";
        if (JS_GetMember(&value, name, &m) && RValue_GetString(&m)) out = RValue_GetString(&m);
        RValue_MakeUndefined(&m);
        return out;
    };
    r.message = text("message");
    r.longMessage = text("longMessage");
    r.script = text("script");
    RValue m = RValue_Undefined();
    if (JS_GetMember(&value, "line", &m)) r.line = static_cast<int>(m.val);
    RValue_MakeUndefined(&m);
    if (JS_GetMember(&value, "stacktrace", &m) && RValue_Kind(m) == eRValueKind_array) {
        for (int i = 0; i < m.pArray->m_length; ++i) {
            const char* s = RValue_GetString(&m.pArray->m_elements[i]);
            // A placeholder keeps later entries at their own index.
            r.stack.push_back(s ? s : "<not a string>");
        }
    }
    RValue_MakeUndefined(&m);
    return r;
}

TestWorld::TestWorld() : room(std::make_unique<CRoom>()) {
    Object_InitTable();
    Room_SetCurrent(room.get());
}

TestWorld::~TestWorld() {
    // The room lets go of its instances first; they are the test's to delete.
    Room_SetCurrent(nullptr);
    // The room goes while its instances still exist, and the instances go before the object types.
    room.reset();
    for (CInstance* i : instances) delete i;
    Object_FreeAll();
    Room_SetCurrent(nullptr);
    Run_RelinkList.Clear();
    Run_ReactivationList.Clear();
}

CObject* TestWorld::Type(int index, const char* name, CObject* parent) {
    auto* type = new CObject(index);
    if (name) type->SetName(name);
    type->m_pParent = parent;
    Object_AddToTable(type);
    return type;
}

CInstance* TestWorld::Make(int objectIndex, int id, bool inRoom) {
    auto* i = new CInstance(0, 0, id, objectIndex, inRoom);
    g_InstanceIdMap.Insert(id, i);
    if (inRoom) {
        CRoom& r = *room;
        // Appends to a doubly linked list; in an empty room the new instance becomes both first
        // and last.
        i->m_pPrev = r.m_pActiveLast;
        (r.m_pActiveLast ? r.m_pActiveLast->m_pNext : r.m_pActiveFirst) = i;
        r.m_pActiveLast = i;
        ++r.m_activeCount;
    }
    // Recorded even when it is not in the room, because the destructor deletes what is in this
    // list.
    instances.push_back(i);
    return i;
}
