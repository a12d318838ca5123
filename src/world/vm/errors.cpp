/*
 * Collects the running code positions, turns an error message into a report with an event header
 * and a source line, and then throws it as a script exception or shows it and may end the game.
 * Raised errors pass from the installed handler or VM_Error to Error_RaiseMessage.
 * Exception_HandleUncaught takes an exception that nobody caught, reports it or hands it to a
 * script handler, and ends the process. These paths share g_ErrorState: while it is muted, the
 * handler and VM_Error record the error and return to the raiser. Method_Call, which runs the
 * script handler, also accepts function numbers.
 */
#include "zarnith/vm/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/input/input_state.h"
#include "zarnith/objects/event.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/array.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/value_text.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/calls.h"
#include "zarnith/vm/debug_info.h"
#include "zarnith/vm/error_dialog.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/string_table.h"
#include "vm_internal.h"

SErrorState g_ErrorState;
// While this is undefined, an uncaught exception is reported with the built-in text; a callable
// value takes over and supplies the exit code.
RValue g_UnhandledExceptionHandler = RValue_Undefined();

namespace {

// Callbacks that describe the game's current event. Each one is tested before use, so a source may
// leave some unset.
SErrorContextSource g_context;

// One running code position.
struct SPosition {
    const char* name;       // the code's name (the caller's saved name for callers)
    std::string lineName;   // "#line" name of the position, when the line table gives one
    int line;               // -1 without a line table
    std::string lineText;
    bool hasLines;
    bool caller;
};

// name is kept as a borrowed pointer, so a position must not outlive the code it came from. The
// line text is copied into a string because VMDebugInfo_GetLineText reuses one static buffer for
// the next position.
SPosition MakePosition(const char* name, VMBuffer* lines, const char* source, int pc, bool caller) {
    SPosition p{name ? name : "", {}, -1, {}, lines != nullptr, caller};
    const SVMDebugEntry* entry = VMDebugInfo_FindEntry(lines, pc);
    char* lineName = nullptr;
    p.line = VMDebugInfo_GetLine(entry, source, &lineName);
    if (lineName) {
        p.lineName = lineName;
        MEM_FREE(lineName);
    }
    if (lines) p.lineText = VMDebugInfo_GetLineText(entry, source);
    return p;
}

// Every running code position, innermost first: each context's running code, then the callers
// saved in its frame records.
std::vector<SPosition> CollectPositions() {
    std::vector<SPosition> out;
    for (VMExec* c = g_pCurrentExec; c; c = c->older) {
        const CCode* code = c->code;
        out.push_back(MakePosition(VM_CodeName(code), code ? code->lines : nullptr, code ? code->sourceAgain : nullptr,
                                   VM_CurrentPc(c), false));
        // Frames are counted by depth as well as followed by pointer, and a record that fails the
        // marker test ends the process rather than being read further. A caller without code is
        // skipped, yet still uses up one of the depth steps.
        VMCallFrame* f = c->frame;
        for (int i = 0; f && i < c->depth; ++i) {
            if (!VM_IsFrameRecord(f)) VM_FatalTrap("frame marker");
            if (const CCode* caller = f->callerCode)
                out.push_back(
                    MakePosition(caller->name, caller->lines, caller->sourceAgain, VM_FrameCallerPc(f), true));
            f = f->callerFrame;
        }
    }
    return out;
}

std::string Format(std::size_t limit, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string Format(std::size_t limit, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This call just measures, on a copy, because a va_list cannot be read twice. For "abc" n is
    // 3, four characters are allocated to fit the terminator, and the string is cut back to 3.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string s;
    if (n > 0) {
        s.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(s.data(), s.size(), format, args);
        s.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    if (s.size() > limit) s.resize(limit);
    return s;
}

const char* OrUndefined(const char* s) { return s ? s : "<undefined>"; }

// Ends the process from inside the running game. Its rooms, instances and sprites are live and a
// step may be half done, so the tables' static destructors must not run under it (they would
// read one another after they were freed). Output is flushed, the quick-exit handlers stop the
// threads that read those tables, and the process ends.
[[noreturn]] void ExitFromTheGame(int status) {
    std::fflush(nullptr);
    std::quick_exit(status);
}

// When muted this returns to whoever raised the error, so code after an Error_Raise must still
// leave by itself, as Method_Call does.
void RaiseHandler(const char* text) {
    if (g_ErrorState.muted) {
        g_ErrorState.occurred = true;
        return;
    }
    Error_RaiseMessage(text, true, false);
}

}  // namespace

void Error_SetContextSource(const SErrorContextSource& source) { g_context = source; }

void Error_InstallHandler() { Error_SetRaiseHandler(RaiseHandler); }

// Does not return unless muted: the message, cut to 1023 characters, is thrown or else shown
// before the process ends. Muted, it ends the code of a given ctx and returns, so the caller must
// not carry on as if it had succeeded.
void VM_Error(VMExec* ctx, const char* format, ...) {
    g_ErrorState.occurred = true;
    if (g_ErrorState.muted) {
        if (ctx) VM_EndCodeOnError(ctx);
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Error_RaiseMessage(text, true, false);
    // Shown rather than thrown: nothing can continue the code.
    ExitFromTheGame(-1);
}

void Error_Show(const char* text, bool abort) {
    SErrorState& s = g_ErrorState;
    if (s.aborting) return;
    if (s.abortOnEveryError) abort = true;
    if (!s.headless && s.showErrors) {
        bool end = Error_ShowDialog(text, !abort);
        // A request to abort cannot be taken back by the dialog; otherwise its answer decides.
        // With the dialog turned off, an error that does not abort is logged and the game goes on.
        if (!abort) abort = end;
    }
    IO_Clear();
    s.lastText = text;
    if (!s.muted) Console_Main().Output("ERROR!!! :: %s\n", text);
    s.shown = true;
    if (abort) {
        // Marked before endGame runs, so an Error_Show from inside it returns at the top instead
        // of ending the game again.
        s.aborting = true;
        if (g_context.endGame) g_context.endGame();
    }
}

// abort decides what happens when the text is shown and has no effect on a throw. noThrow forces
// showing. Control comes back to the caller only in the shown case.
void Error_RaiseMessage(const char* text, bool abort, bool noThrow) {
    // 1. Call stack, innermost first; 2. the action number.
    int eventType = 0, eventNumber = 0, eventObject = -1, actionIndex = 0;
    if (g_context.eventContext) g_context.eventContext(&eventType, &eventNumber, &eventObject, &actionIndex);
    // A shader's stored error, raised when the shader is selected, gets the compilation banner.
    const SShader* failedShader = g_ShaderErrorContext.shader;
    // A failed shader outranks the running event: -1 picks the shader header below, as -2 picks
    // the room header.
    if (failedShader) eventType = -1;
    int actionNumber = actionIndex + 1;

    const std::vector<SPosition> positions = CollectPositions();
    std::vector<std::string> stack;
    for (const SPosition& p : positions) {
        // Trailing digits of such a line name replace the action number: "zel_Object_Create_3"
        // gives 3. The loop goes outward and overwrites, so the outermost matching position wins;
        // a name without trailing digits changes nothing.
        if (!p.lineName.empty() && p.lineName.compare(0, 10, "zel_Object") == 0) {
            std::size_t end = p.lineName.size();
            std::size_t begin = end;
            while (begin > 0 && p.lineName[begin - 1] >= '0' && p.lineName[begin - 1] <= '9') --begin;
            if (begin < end) actionNumber = std::atoi(p.lineName.c_str() + begin);
        }
        // The code running in a context is given by its "#line" name when there is one, without
        // line text; saved callers use their code name together with the text.
        if (!p.caller) {
            stack.push_back(Format(1023, "%s (line %d)", p.lineName.empty() ? p.name : p.lineName.c_str(), p.line));
        } else if (p.hasLines) {
            stack.push_back(Format(1023, "%s (line %d) - %s", p.name, p.line, p.lineText.c_str()));
        } else {
            stack.push_back(p.name);
        }
    }

    // 3. Header by the event context.
    std::string header;
    if (eventType == -2) {
        header = Format(32767, "%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "",
                        OrUndefined(g_context.roomName ? g_context.roomName() : nullptr), text);
    } else if (eventType == -1) {
        const bool fragment = failedShader && failedShader->errorStage == 1;
        const char* shader = failedShader ? failedShader->name : nullptr;
        header = Format(32767, "%s%s\n\n\n%s\n",
                        fragment ? "FATAL ERROR in Fragment Shader compilation\n\nShaderName: "
                                 : "FATAL ERROR in Vertex Shader compilation\n\nShaderName: ",
                        OrUndefined(shader), text);
    } else if (eventType == kEventTypeTimelineMoment) {
        // For a timeline moment the event number is the time step and the event object is the
        // index of the time line.
        header = Format(32767, "%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", "", actionNumber,
                        eventNumber, OrUndefined(g_context.timeLineName ? g_context.timeLineName(eventObject) : nullptr),
                        text);
    } else {
        header = Format(32767, "%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", "", actionNumber,
                        OrUndefined(g_context.eventName ? g_context.eventName(eventType, eventNumber) : nullptr),
                        OrUndefined(g_context.objectName ? g_context.objectName(eventObject) : nullptr), text);
    }

    // 4. Long text.
    TErrStreamConsole longText;
    longText.Output("%s\n", header.c_str());
    const SPosition* current = nullptr;
    if (g_pCurrentExec) {
        // front() exists here because CollectPositions adds an entry for each context, and there
        // is at least this one.
        current = &positions.front();
        const char* name = current->lineName.empty() ? current->name : current->lineName.c_str();
        if (current->hasLines)
            longText.Output(" at %s (line %d) - %s\n", name, current->line, current->lineText.c_str());
        else
            longText.Output("at %s\n", VM_CodeName(g_pCurrentExec->code) ? VM_CodeName(g_pCurrentExec->code) : "");
    }

    // 5. Throw the script exception.
    if (!noThrow && Variable_NamesInitialised()) {
        const char* script = "unknown";
        if (current && !current->lineName.empty())
            script = current->lineName.c_str();
        else if (g_pCurrentExec && VM_CodeName(g_pCurrentExec->code))
            script = VM_CodeName(g_pCurrentExec->code);
        QVZELException e;
        Exception_Create(e.Value(), text, longText.Text(), script, current ? current->line : -1, stack);
        throw e;
    }
    // 6. Otherwise show it.
    Error_Show(longText.Text(), abort);
}

// The caller owns the returned text and releases it with MEM_FREE. It holds one "name:line" per
// position, innermost first, with -1 where no line is known.
char* VM_GetCallStack() {
    std::string text;
    if (!g_pCurrentExec) {
        text = "allocated_outside_vm:-1";
    } else {
        for (const SPosition& p : CollectPositions()) text += Format(1023, "%s:%d\n", p.name, p.line);
    }
    auto* out = static_cast<char*>(MEM_ALLOC(text.size() + 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

std::vector<std::string> VM_CallStackPositions(int max) {
    std::vector<std::string> out;
    for (const SPosition& p : CollectPositions()) {
        if (static_cast<int>(out.size()) >= max) break;
        out.push_back(p.hasLines ? Format(1023, "%s:%d", p.name, p.line) : std::string(p.name));
    }
    return out;
}

TErrStreamConsole::TErrStreamConsole() : m_capacity(102400) {
    m_text = static_cast<char*>(MEM_ALLOC(m_capacity));
    m_text[0] = 0;
}

TErrStreamConsole::~TErrStreamConsole() { MEM_FREE(m_text); }

int TErrStreamConsole::Output(const char* format, ...) {
    char scratch[16384];
    va_list args;
    va_start(args, format);
    // One call adds at most 16383 characters and the rest is cut; the return value counts what was
    // added.
    int n = std::vsnprintf(scratch, sizeof(scratch), format, args);
    va_end(args);
    if (n < 0) return 0;
    std::size_t added = std::strlen(scratch);
    std::size_t used = std::strlen(m_text);
    if (used + added + 2 > m_capacity) {
        // The old capacity already exceeds the used part, so adding the new length plus 1024 is
        // enough: 102400 with 102000 used and 500 added grows to 103924.
        m_capacity += added + 1024;
        m_text = static_cast<char*>(MEM_REALLOC(m_text, m_capacity));
    }
    std::memcpy(m_text + used, scratch, added + 1);
    return static_cast<int>(added);
}

void VM_FatalTrap(const char* what) {
    std::fprintf(stderr, "VM: corrupted %s on the VM stack\n", what);
    std::fflush(stderr);
    // _Exit runs no handlers or destructors, which could read the corrupted state; that is why
    // stderr is flushed by hand.
    std::_Exit(3);
}

void VM_RaiseStackOverflow(VMExec* ctx) {
    g_ErrorState.occurred = true;
    // With the handler installed this normally throws, and the lines below are then skipped.
    if (!g_ErrorState.muted) Error_Raise("Stack overflow detected - %s", ctx && VM_CodeName(ctx->code) ? VM_CodeName(ctx->code) : "");
    // Muted (or shown rather than thrown): the code cannot go on. Raised between instructions as
    // well, where no instruction names what the stack holds: that is left as it is.
    if (ctx) {
        VM_EndCodeOnError(ctx);
        ctx->errorPc = -1;
    }
}

// Builds the exception that scripts see. Its class name and the members longMessage and stacktrace
// are read back by Exception_HandleUncaught, so renaming one must be done in both places.
void Exception_Create(RValue* result, const char* message, const char* longMessage, const char* script, int line,
                      const std::vector<std::string>& stack) {
    QVObjectBase* prototype = RValue_NewStruct();
    prototype->m_className = "[[QVZELException]]";
    prototype->m_flags |= eObjectFlag_Extensible;
    prototype->m_getOwnProperty = JS_OrdinaryGetOwnProperty;
    RValue toString = RValue_Undefined();
    toString.pObj = JS_CreateBuiltinFunction(JS_StructToString, 0, false);
    toString.kind = eRValueKind_object;
    prototype->AddRValue("toString", &toString, eRValueFlag_Configurable | eRValueFlag_Writable);

    JS_NewObject(result);
    QVObjectBase* e = result->pObj;
    e->m_className = "QVZELException";
    e->SetPrototype(prototype);
    e->AddString("message", message, eRValueFlag_Default);
    e->AddString("longMessage", longMessage, eRValueFlag_Default);
    e->AddString("script", script, eRValueFlag_Default);
    e->AddReal("line", line, eRValueFlag_Default);
    RValue trace = RValue_Undefined();
    RValue_CreateArray(&trace);
    for (int i = static_cast<int>(stack.size()) - 1; i >= 0; --i) {
        RValue text = RValue_Undefined();
        RValue_CreateString(&text, stack[static_cast<std::size_t>(i)].c_str());
        Array_SetElement(&trace, &text, e, i);
        RValue_MakeUndefined(&text);
    }
    e->AddRValue("stacktrace", &trace, eRValueFlag_Default);
    RValue_MakeUndefined(&trace);
}

// Ends the process instead of returning. A script handler gets the exception and its result
// becomes the exit code; without one, the report is shown with abort set and the code is 1.
void Exception_HandleUncaught(const RValue* value) {
    int exitCode = 1;
    if (JS_IsCallable(&g_UnhandledExceptionHandler)) {
        RValue result = RValue_Number(1);
        RValue argument = *value;
        RValue* args[1] = {&argument};
        CInstance* global = AsInstance(g_pGlobal);
        Method_Call(global, global, &result, 1, &g_UnhandledExceptionHandler, args);
        // Muted after the handler has run, so errors raised by the handler are still reported
        // while later ones are merely recorded.
        g_ErrorState.muted = true;
        exitCode = RValue_ToInt32(&result);
        RValue_MakeUndefined(&result);
    } else {
        TErrStreamConsole text;
        const bool isException = RValue_Kind(*value) == eRValueKind_object && value->pObj &&
                                 value->pObj->m_className && std::strcmp(value->pObj->m_className, "QVZELException") == 0;
        if (isException) {
            const std::string rule(92, '#');
            RValue member = RValue_Undefined();
            text.Output("%s\n", rule.c_str());
            if (JS_GetMember(value, "longMessage", &member) && RValue_GetString(&member))
                text.Output("%s", RValue_GetString(&member));
            RValue_MakeUndefined(&member);
            text.Output("%s\n", rule.c_str());
            if (JS_GetMember(value, "stacktrace", &member) && RValue_Kind(member) == eRValueKind_array && member.pArray) {
                for (std::int32_t i = 0; i < member.pArray->m_length; ++i) {
                    const char* line = RValue_GetString(&member.pArray->m_elements[i]);
                    text.Output("%s\n", line ? line : "");
                }
            }
            RValue_MakeUndefined(&member);
        } else {
            RValue printed = RValue_Undefined();
            if (JS_ToString(&printed, value) == eCall_Ok) {
                const char* s = RValue_GetString(&printed);
                text.Output("%s\n", s ? s : "");
            }
            RValue_MakeUndefined(&printed);
        }
        Error_Show(text.Text(), true);
    }
    ExitFromTheGame(exitCode);
}

namespace {
// A value released when the scope ends, also by an exception.
struct SOwnedValue {
    RValue v = RValue_Undefined();
    ~SOwnedValue() { RValue_MakeUndefined(&v); }
};
}  // namespace

void Method_Call(CInstance* self, CInstance* other, RValue* result, int argc, const RValue* callable, RValue** args) {
    // Holds the copy through both Error_Raise and the called code, either of which may throw.
    SOwnedValue owned;
    RValue& method = owned.v;
    RValue_Copy(&method, callable);
    switch (RValue_Kind(method)) {
        case eRValueKind_number:
        case eRValueKind_int32:
        case eRValueKind_int64:
        case eRValueKind_bool: {
            SCallable target;
            if (!Function_ResolveCallable(&method, &target)) {
                Error_Raise("attempting to call invalid function with script index %d", RValue_ToInt32(&method));
                return;
            }
            RValue made = RValue_Undefined();
            RValue scope = RValue_Undefined();
            // A plain number names a function; it is wrapped into a method with self and other,
            // and then takes the same path as a method value.
            VM_MakeMethod(&made, self, other, &scope, &method);
            RValue_MakeUndefined(&method);
            method = made;
            break;
        }
        default: break;
    }
    if (RValue_Kind(method) != eRValueKind_object || !method.pObj || method.pObj->m_kind != OBJECT_KIND_SCRIPTREF) {
        Error_Raise("argument is not a method, unable to call");
        return;
    }
    auto* function = static_cast<CScriptRef*>(method.pObj);
    // Done after the checks, so a refused call leaves result as it was.
    RValue_MakeUndefined(result);
    if (function->m_compiledFunction) {
        // A bound self object takes the place of the passed self; without one the caller's self is
        // used. This branch passes the argument pointers on as they are.
        CInstance* bound = RValue_Kind(function->m_boundSelf) == eRValueKind_object
                               ? AsInstance(function->m_boundSelf.pObj)
                               : self;
        function->m_compiledFunction(bound, other, result, argc, args);
    } else {
        std::vector<RValue> copies(static_cast<std::size_t>(argc > 0 ? argc : 0), RValue_Undefined());
        // JS_CallFunction takes the arguments as one contiguous array, so they are copied out of
        // the pointer list and released after the call.
        for (int i = 0; i < argc; ++i) RValue_Copy(&copies[static_cast<std::size_t>(i)], args[i]);
        JS_CallFunction(AsObject(self), AsObject(other), result, function, argc, copies.data());
        for (RValue& c : copies) RValue_MakeUndefined(&c);
    }
}

namespace {
// "debug_get_callstack" ([max]): the running code positions and a final 0.
ZARNITH_ROUTINE(F_DebugGetCallstack) {
    const int max = ArgInt(argc, args, 0, 100);
    const std::vector<std::string> positions = VM_CallStackPositions(max);
    RValue_CreateArray(&result);
    const int n = static_cast<int>(positions.size());
    RValue zero = RValue_Number(0);
    // The closing 0 goes in first at the highest index: with two positions, index 2 gets the 0,
    // then indexes 1 and 0 get their text.
    Array_SetElement(&result, &zero, nullptr, n);
    for (int i = n - 1; i >= 0; --i) {
        RValue text = RValue_Undefined();
        RValue_CreateString(&text, positions[static_cast<std::size_t>(i)].c_str());
        Array_SetElement(&result, &text, nullptr, i);
        RValue_MakeUndefined(&text);
    }
}
}  // namespace

void VMError_InitFunctions() {
    const SFunctionRow rows[] = {{"debug_get_callstack", F_DebugGetCallstack, -1, "[max] → array"}};
    Function_AddTable(rows);
}
