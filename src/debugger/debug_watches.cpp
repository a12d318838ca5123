// Watch expressions and breakpoint conditions: bytecode the debugger compiled with names in
// place of ids. The names are linked to the running game's ids, the code is verified like any
// code made in memory and run in a context of its own with errors muted. The code and its
// tables come from the network: every count is bounded by the bytes present and every patch
// lands inside the code.
#include "zarnith/debugger/debug_watches.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zarnith/debugger/debug_breakpoints.h"
#include "zarnith/debugger/debug_replies.h"
#include "zarnith/debugger/debug_server.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/debugger.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/string_table.h"

namespace {

// What a failed watch answers.
constexpr const char* kUnableToEvaluate = "Unable to evaluate";
// The push of a debugger string written before a string reference's operand.
constexpr std::uint32_t kDebugStringPush = 0xC0070000u;
// Variable ids fill the operand's low 27 bits.
constexpr std::uint32_t kVariableIdMask = 0x07FFFFFFu;

// Compiled code after linking: its words and the texts its debugger-string pushes name.
struct SLinkedCode {
    std::vector<std::uint32_t> words;
    std::int32_t size = 0;  // bytes of instruction words
    std::vector<std::string> strings;
};

// Where the patch of a reference lies.
bool PatchInside(const SLinkedCode& code, std::uint64_t at) { return at + 4 <= static_cast<std::uint64_t>(code.size); }

void Patch(SLinkedCode& code, std::uint64_t at, std::uint32_t value) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(code.words.data()) + at, &value, sizeof(value));
}

// A count of entries of at least entrySize bytes each: false when the request cannot hold them.
bool ReadCount(CDebugRequest& request, long entrySize, std::uint32_t* count) {
    *count = request.U32();
    return !request.Overran() && request.Entries(*count, entrySize) == *count;
}

// Items 1-5 of compiled code; function references patch the word at offset + functionShift.
// False when the code or its tables do not fit the request or a patch falls outside the code.
bool ReadCode(CDebugRequest& request, std::uint32_t functionShift, SLinkedCode* code) {
    const std::uint32_t size = request.U32();
    if (request.Overran() || size > static_cast<std::uint32_t>(request.Left())) return false;
    code->size = static_cast<std::int32_t>(size & ~3u);
    code->words.assign((size + 3) / 4, 0);
    auto* bytes = reinterpret_cast<std::uint8_t*>(code->words.data());
    for (std::uint32_t i = 0; i < size; ++i) bytes[i] = request.U8();

    std::uint32_t variables = 0;
    if (!ReadCount(request, 8, &variables)) return false;
    for (std::uint32_t v = 0; v < variables; ++v) {
        std::string name;
        std::uint32_t refs = 0;
        if (!request.String(&name) || !ReadCount(request, 8, &refs)) return false;
        for (std::uint32_t r = 0; r < refs; ++r) {
            const std::int32_t kind = request.S32();
            const std::uint64_t at = static_cast<std::uint64_t>(request.U32()) + 4;
            if (request.Overran() || !PatchInside(*code, at)) return false;
            const auto id = static_cast<std::uint32_t>(Variable_FindForDebugger(name.c_str(), kind));
            std::uint32_t operand = 0;
            std::memcpy(&operand, bytes + at, sizeof(operand));
            Patch(*code, at, (operand & ~kVariableIdMask) | (id & kVariableIdMask));
        }
    }

    std::uint32_t functions = 0;
    if (!ReadCount(request, 8, &functions)) return false;
    for (std::uint32_t f = 0; f < functions; ++f) {
        std::string name;
        std::uint32_t refs = 0;
        if (!request.String(&name) || !ReadCount(request, 4, &refs)) return false;
        int index = -1;
        if (!Function_Find(name.c_str(), &index)) index = -1;
        for (std::uint32_t r = 0; r < refs; ++r) {
            const std::uint64_t at = static_cast<std::uint64_t>(request.U32()) + functionShift;
            if (request.Overran() || !PatchInside(*code, at)) return false;
            Patch(*code, at, static_cast<std::uint32_t>(index));
        }
    }

    std::uint32_t strings = 0;
    if (!ReadCount(request, 4, &strings)) return false;
    code->strings.resize(strings);
    for (std::string& text : code->strings)
        if (!request.String(&text)) return false;

    std::uint32_t stringRefs = 0;
    if (!ReadCount(request, 4, &stringRefs)) return false;
    for (std::uint32_t s = 0; s < stringRefs; ++s) {
        const std::uint32_t at = request.U32();
        if (request.Overran() || at < 4 || !PatchInside(*code, at)) return false;
        Patch(*code, at - 4, kDebugStringPush);
    }
    return true;
}

// The instance watches run as when no code is running: made once, kept for the run, rooted.
CInstance* ScratchInstance() {
    static CInstance* scratch = nullptr;
    if (!scratch) {
        scratch = new CInstance(0, 0, 0, g_ObjectState.internalIndex, false);
        ObjectContainer_Add(scratch);
    }
    return scratch;
}

// Runs linked code in a context of its own over the running frame's self, other and locals,
// with at most the evaluation budget and what is left in the pool (which it draws from); true
// when it ran without an error (out holds its result, unset when it gave none).
bool Evaluate(const SLinkedCode& linked, RValue* out, std::int64_t* pool) {
    *out = RValue_Unset();
    if (*pool <= 0) return false;
    CCode code(-1, 0);
    code.name = "watch";
    code.buffer = new VMBuffer();
    code.buffer->words = const_cast<std::uint32_t*>(linked.words.data());
    code.buffer->size = linked.size;
    // Verified like any code made in memory: refused code does not run.
    code.buffer->PrepareHandlers(0);
    if (linked.size <= 0 || !code.buffer->refusal.empty()) return false;

    std::vector<const char*> texts;
    for (const std::string& t : linked.strings) texts.push_back(t.c_str());
    VM_SetDebuggerStrings(texts.data(), static_cast<int>(texts.size()));

    SErrorState& errors = g_ErrorState;
    const bool wasMuted = errors.muted, wasShowing = errors.showErrors, hadOccurred = errors.occurred;
    errors.muted = true;
    errors.showErrors = false;
    errors.occurred = false;
    // The evaluation neither steps nor stops nor serves the debugger inside its own request.
    SVMDebuggerState& d = g_VMDebugger;
    const int stepMode = d.stepMode;
    auto* const poll = d.poll;
    auto* const pause = d.pause;
    const bool attached = d.attached;
    const std::int64_t budget = d.budget;
    d.stepMode = -1;
    d.poll = nullptr;
    d.pause = nullptr;
    // The debug interpreter counts the instructions against the budget.
    d.attached = true;
    const std::int64_t granted = std::min(g_Debugger.evaluationBudget, *pool);
    d.budget = granted;

    VMExec* running = g_pCurrentExec;
    CInstance* self = running && running->self ? running->self : ScratchInstance();
    CInstance* other = running && running->other ? running->other : self;
    QVObjectBase* locals = running ? VM_DebuggerFrameLocals(running) : nullptr;
    bool thrown = false;
    try {
        VM_Exec(&code, self, other, out, locals, 0, nullptr);
    } catch (QVZELException&) {
        thrown = true;
    }
    g_pCurrentExec = running;

    const bool failed = thrown || errors.occurred;
    const std::int64_t spent = granted - std::max<std::int64_t>(d.budget, 0);
    *pool -= spent;
    g_Debugger.evaluationSpent += spent;
    d.stepMode = stepMode;
    d.poll = poll;
    d.pause = pause;
    d.attached = attached;
    d.budget = budget;
    errors.muted = wasMuted;
    errors.showErrors = wasShowing;
    errors.occurred = hadOccurred;
    VM_SetDebuggerStrings(nullptr, 0);
    return !failed;
}

// Whether the breakpoint at the address stops the game: always without a condition; with one,
// when its evaluation failed or gave more than 0.5.
bool BreakHolds(const std::uint32_t* address) {
    const std::vector<std::uint8_t>* condition = Debug_BreakpointConditionAt(address);
    if (!condition) return true;
    return Debug_EvaluateCondition(condition->data(), static_cast<long>(condition->size()));
}

}  // namespace

bool Debug_EvaluateCondition(const std::uint8_t* bytes, long size) {
    // The stored condition is read like a request's parameters: a header's room in front.
    std::vector<std::uint8_t> packet(kDebugRequestHeaderSize, 0);
    packet.insert(packet.end(), bytes, bytes + size);
    CDebugRequest request(packet.data(), static_cast<long>(packet.size()));
    std::string source;
    SLinkedCode code;
    if (!request.String(&source) || !ReadCode(request, 4, &code)) return true;
    RValue result = RValue_Unset();
    const bool ran = Evaluate(code, &result, &g_Debugger.conditionsLeft);
    // The payload read as a real, whatever the kind.
    const bool stop = !ran || result.val > 0.5;
    RValue_Free(&result);
    return stop;
}

void Debug_ReadWatches(CDebugReply& reply, CDebugRequest& request) {
    // A watch is at least its id, its source's byte count and the five counts of its code.
    const std::uint32_t n = request.Entries(request.U32(), 28);
    const std::size_t countAt = reply.Size();
    reply.U32(n);
    std::uint32_t written = 0;
    for (bool readable = true; written < n && readable; ++written) {
        const std::uint32_t id = request.U32();
        std::string source;
        SLinkedCode code;
        RValue result = RValue_Unset();
        readable = request.String(&source) && ReadCode(request, 0, &code);
        if (!readable || !Evaluate(code, &result, &g_Debugger.requestLeft)) {
            RValue_Free(&result);
            RValue_CreateString(&result, kUnableToEvaluate);
        }
        reply.U32(id);
        Debug_WriteValue(reply, result);
        RValue_Free(&result);
    }
    // A watch that could not be read leaves the rest of the request unreadable.
    reply.PatchU32(countAt, written);
}

void Debug_InstallConditions() { g_VMDebugger.breakHolds = BreakHolds; }
