/*
 * Turns operands in the short notation into assembler source, runs it and describes the outcome as
 * text. Emit writes the pushes, RunBinary, RunUnary and RunConv add the instruction, and
 * RunProgram wraps the body and runs it twice, once with the prepared handlers and once through
 * the debug loop. The program passes its result to the builtin keep, which stores it in LastKept,
 * where Describe reads it. OperatorTestSetUp must run first, since it registers the builtins that
 * the source calls. LastKept and ListedValues are shared between programs, so they are reset
 * before each run.
 */
#include "operator_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "vm_test_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/array.h"
#include "zarnith/value/property.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/debugger.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/operators.h"

namespace {

// Filled once by OperatorTestSetUp. Operand vo1 comes from g_structs[0] and vo2 from g_structs[1].
RValue g_structs[2];
RValue g_array;

ZARNITH_ROUTINE(Keep) {
    KeptValue& k = LastKept();
    // Resets first, so text and refCount from an earlier string cannot linger when the new value
    // is not a string.
    k = KeptValue{};
    if (argc > 0) {
        k.kind = RValue_Kind(args[0]);
        // Both views of the payload are stored whatever the kind is. Describe later picks the one
        // that fits.
        k.number = args[0].val;
        k.integer = args[0].v64;
        // A string value without a record leaves text empty and refCount 0, while a record without
        // text is kept as "<null text>".
        if (k.kind == eRValueKind_string && args[0].pString) {
            k.text = args[0].pString->m_text ? args[0].pString->m_text : "<null text>";
            k.refCount = args[0].pString->m_count;
        }
    }
    result = RValue_Undefined();
}

}  // namespace

std::vector<std::string>& ListedValues() {
    static std::vector<std::string> listed;
    return listed;
}

namespace {

// The 17 digits keep distinct doubles distinct. A string shows its record's count after the @, and
// one without a record gives "vs:<null>@0".
std::string DescribeValue(const RValue& v) {
    switch (RValue_Kind(v)) {
        case eRValueKind_number: {
            char text[64];
            std::snprintf(text, sizeof text, "vd:%.17g", v.val);
            return text;
        }
        case eRValueKind_string:
            return std::string("vs:") + (v.pString && v.pString->m_text ? v.pString->m_text : "<null>") + "@" +
                   std::to_string(v.pString ? v.pString->m_count : 0);
        default: return "kind " + std::to_string(RValue_Kind(v));
    }
}

// Appends its arguments, argument 0 (the top of the stack) first.
ZARNITH_ROUTINE(List) {
    for (int i = 0; i < argc; ++i) ListedValues().push_back(DescribeValue(args[i]));
    if (argc > 0 && RValue_Kind(args[0]) == eRValueKind_string) LastKept().integer = reinterpret_cast<long long>(args[0].pString);
    result = RValue_Undefined();
}

void MakeNullString(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_SetRaw(result, eRValueKind_string, 0);
}

// The argument arrives as a number, so "vi:7" pushes 7.0 and gets back the int32 7. The number
// must fit an int32. This detour is needed because conv.i.v yields a number, not an int32 value.
void MakeInt32(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RValue_SetRaw(result, eRValueKind_int32, static_cast<std::int32_t>(args[0].val));
}
void MakeUndefined(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Undefined(); }
void MakeNull(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetRaw(result, eRValueKind_null, 0); }
void MakeUnset(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Unset(); }
void MakePtr(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_Ptr(reinterpret_cast<void*>(0x1234));
}
void MakeArray(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_Copy(&result, &g_array); }
void MakeStruct(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // Only 2 selects the second struct; any other number gives the first.
    RValue_Copy(&result, &g_structs[args[0].val == 2 ? 1 : 0]);
}

// Expected texts must use the same 17 digits: 1.5 prints as "1.5", but 0.1 as
// "0.10000000000000001".
std::string Format(double d) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", d);
    return text;
}

const char* TypeSuffix(char type) {
    switch (type) {
        case 'd': return ".d";
        case 'f': return ".f";
        case 'i': return ".i";
        case 'l': return ".l";
        case 'b': return ".b";
        case 's': return ".s";
        default: return ".v";
    }
}

// The declared type of an operand in the notation.
const char* OperandSuffix(const std::string& operand) {
    // Looks at the first letter alone, so "vd:1.5" and "vu" are both .v, while "d:1.5" is .d.
    return operand[0] == 'v' ? ".v" : TypeSuffix(operand[0]);
}

// Splits at the first colon, so "s:a:b" gives "a:b". An operand without a colon, such as "vu",
// gives an empty text.
std::string After(const std::string& operand) {
    std::size_t colon = operand.find(':');
    return colon == std::string::npos ? std::string() : operand.substr(colon + 1);
}

// Returns the source lines that leave one item on the stack for the operand.
std::string Emit(const std::string& operand) {
    const std::string value = After(operand);
    const std::string kind = operand.substr(0, operand.find(':'));
    if (kind == "d") return "push.d " + value + "\n";
    if (kind == "f") return "push.f " + value + "\n";
    // A .b operand goes through push.i so that it can hold int32 values such as 5; push.b takes
    // only true or false. The instruction still names it .b through OperandSuffix.
    if (kind == "i" || kind == "b") return "push.i " + value + "\n";
    if (kind == "l") return "push.l " + value + "\n";
    if (kind == "s") return "push.s \"" + value + "\"\n";
    if (kind == "vd") return "push.d " + value + "\nconv.d.v\n";
    if (kind == "vi") return "push.d " + value + "\nconv.d.v\ncall.i mk_int32 argc=1\n";
    if (kind == "vl") return "push.l " + value + "\nconv.l.v\n";
    if (kind == "vb") return std::string("push.b ") + (value == "0" ? "false" : "true") + "\nconv.b.v\n";
    if (kind == "vs") return "push.s \"" + value + "\"\nconv.s.v\n";
    if (kind == "vu") return "call.i mk_undefined argc=0\n";
    if (kind == "vn") return "call.i mk_null argc=0\n";
    if (kind == "vz") return "call.i mk_nullstring argc=0\n";
    if (kind == "vx") return "call.i mk_unset argc=0\n";
    if (kind == "va") return "call.i mk_array argc=0\n";
    if (kind == "vp") return "call.i mk_ptr argc=0\n";
    if (kind == "vo1") return "push.d 1\nconv.d.v\ncall.i mk_struct argc=1\n";
    if (kind == "vo2") return "push.d 2\nconv.d.v\ncall.i mk_struct argc=1\n";
    // The failure is not fatal: the program still runs, but with this operand absent from its
    // stack.
    ADD_FAILURE() << "unknown operand " << operand;
    return "";
}

// "add/1/u" -> mnemonic and the immediate: the variant in bits 8-11, "u" bit 15.
std::string Annotations(const std::string& instruction, std::string* mnemonic) {
    // Without a slash, find gives npos: the mnemonic is the whole text and the loop is skipped.
    // For "add/1/u" the immediate is 0x100 | 0x8000 = 33024, returned as " imm=33024". An option
    // other than "u" must be a number, or std::stoi throws.
    std::size_t slash = instruction.find('/');
    *mnemonic = instruction.substr(0, slash);
    unsigned imm = 0;
    while (slash != std::string::npos) {
        std::size_t next = instruction.find('/', slash + 1);
        std::string option = instruction.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
        if (option == "u")
            imm |= 0x8000;
        else
            imm |= static_cast<unsigned>(std::stoi(option)) << 8;
        slash = next;
    }
    // A zero immediate adds no annotation, so "add" and "add/0" give the same source.
    return imm ? " imm=" + std::to_string(imm) : std::string();
}

std::string Describe(const std::string& slot) {
    const KeptValue& k = LastKept();
    // For a typed slot the label comes from the slot expected, not from the kind kept, because
    // RunProgram has already converted the item to a value. An .i slot holding 7 reaches keep as a
    // number and is described as "i:7".
    if (slot != "v") {
        if (slot == "s") return "s:" + k.text;
        if (slot == "l") return "l:" + std::to_string(k.integer);
        return slot + ":" + Format(k.number);
    }
    // For a .v slot the kind found decides the label, so an instruction that leaves the wrong kind
    // of value gives a different text.
    switch (k.kind) {
        case eRValueKind_number: return "vd:" + Format(k.number);
        case eRValueKind_int32: return "vi:" + std::to_string(static_cast<std::int32_t>(k.integer));
        case eRValueKind_int64: return "vl:" + std::to_string(k.integer);
        case eRValueKind_bool: return "vb:" + Format(k.number);
        case eRValueKind_string: return "vs:" + k.text;
        case eRValueKind_undefined: return "vu";
        default: return "kind " + std::to_string(k.kind);
    }
}

}  // namespace

KeptValue& LastKept() {
    static KeptValue kept;
    return kept;
}

std::string SlotOf(const std::string& expected) {
    // The colon must be the second character, so "d:3.5" gives "d", while "vd:3.5" and "!message"
    // fall through to "v".
    if (expected.size() > 1 && expected[1] == ':' && std::strchr("dfilbs", expected[0])) return expected.substr(0, 1);
    return "v";
}

// Rows run with verified left false, so a row may pair operand types that the verifier would
// refuse.
void CheckBinary(const std::vector<BinaryCase>& cases) {
    for (const BinaryCase& c : cases)
        EXPECT_EQ(RunBinary(c.instruction, c.left, c.right, SlotOf(c.expected)), c.expected)
            << c.instruction << " (" << c.left << ", " << c.right << ")";
}

void OperatorTestSetUp() {
    VM_Init();
    // Guarded because this set-up runs again for each test, and the names should be initialised
    // once.
    if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
    EnsureBuiltin("keep", Keep, 1);
    EnsureBuiltin("mk_int32", MakeInt32, 1);
    EnsureBuiltin("mk_nullstring", MakeNullString, 0);
    EnsureBuiltin("list", List, -1);
    EnsureBuiltin("mk_undefined", MakeUndefined, 0);
    EnsureBuiltin("mk_null", MakeNull, 0);
    EnsureBuiltin("mk_unset", MakeUnset, 0);
    EnsureBuiltin("mk_ptr", MakePtr, 0);
    EnsureBuiltin("mk_array", MakeArray, 0);
    EnsureBuiltin("mk_struct", MakeStruct, 1);
    // The array's kind also tells whether the structs exist, since both are made in this branch.
    // Later set-ups keep the same values.
    if (RValue_Kind(g_array) != eRValueKind_array) {
        RValue_CreateArray(&g_array);
        for (RValue& s : g_structs) JS_NewObject(&s);
        RValue undefined = RValue_Undefined();
        g_structs[0].pObj->AddRValue("x", &undefined, eRValueFlag_Default);
    }
    // Puts back the error state, the context source and the epsilon, so that what an earlier test
    // changed does not alter outcomes.
    g_ErrorState = SErrorState{};
    Error_SetContextSource({});
    g_MathEpsilon = 0.00001;
}

namespace {
std::string RunOnce(TestCode& t, const std::string& expectSlot) {
    alignas(16) unsigned char result[16];
    // The result starts as the number -1, so a program that returns without writing it fails the
    // 12345 check below.
    RValue* r = reinterpret_cast<RValue*>(result);
    *r = RValue_Number(-1);
    LastKept() = KeptValue{};
    try {
        VM_Exec(t.code, nullptr, nullptr, r, nullptr, 0, nullptr);
    } catch (const QVZELException& e) {
        std::string message = ReadException(e.value).message;
        const std::string prefix = "Unable to find a handler for exception ReferenceError: ";
        // Finding the prefix at position 0 means the message starts with it. The long wording is
        // cut down to "ReferenceError: ..." and one trailing newline is dropped; other messages
        // stay as they are.
        if (message.rfind(prefix, 0) == 0) {
            message = "ReferenceError: " + message.substr(prefix.size());
            if (!message.empty() && message.back() == '\n') message.pop_back();
        }
        return "!" + message;
    }
    // The program returns the 12345 pushed beneath the body. If the body leaves an extra item or
    // takes one too many, something else is returned and the instruction's stack effect was wrong.
    if (RValue_Kind(*r) != eRValueKind_number || r->val != 12345) return "stack out of shape";
    return Describe(expectSlot);
}
}  // namespace

std::string RunProgram(const std::string& body, const std::string& expectSlot, bool verified) {
    std::string source = "push.i 12345\n" + body;
    // The builtin keep takes a .v argument, so a typed result is converted first: slot "i" adds
    // "conv.i.v".
    if (expectSlot != "v") source += std::string("conv") + TypeSuffix(expectSlot[0]) + ".v\n";
    // After keep has taken the result, popz drops keep's own return value. That brings the 12345
    // back to the top, and conv.i.v makes it the number RunOnce looks for.
    source += "call.i keep argc=1\npopz.v\nconv.i.v\nret.v\n";
    ListedValues().clear();
    TestCode t(source, "gml_Script_operators");
    t.InstallStrings();
    // Many programs here hold operand types on purpose that no verified block can: they drive
    // the handlers' own run-time errors.
    t.code->buffer->unverified = !verified;
    // The prepared handlers (with the specialised forms), then the debug loop, which takes
    // every instruction's general handler from the dispatch table: both must agree.
    const std::string prepared = RunOnce(t, expectSlot);
    // Saved now because the second run resets LastKept and the list.
    const KeptValue kept = LastKept();
    const std::vector<std::string> listed = ListedValues();
    ListedValues().clear();
    // RunOnce turns a QVZELException into text, so control comes back here after a runtime error
    // and the flag is cleared for later programs.
    g_VMDebugger.attached = true;
    const std::string general = RunOnce(t, expectSlot);
    g_VMDebugger.attached = false;
    // Callers that inspect LastKept see the value from the prepared run.
    LastKept() = kept;
    if (listed != ListedValues()) return "prepared and general runs listed different values";
    // A disagreement is returned as an outcome text, so it fails the caller's comparison and shows
    // both results.
    if (prepared != general) return "prepared " + prepared + " / general " + general;
    return prepared;
}

std::string RunBinary(const std::string& instruction, const std::string& left, const std::string& right,
                      const std::string& expectSlot, bool verified) {
    std::string mnemonic;
    const std::string notes = Annotations(instruction, &mnemonic);
    // The left operand is pushed first and the right ends up on top, while the suffixes name the
    // top first. For "add/1" on "vd:1" and "i:2" the instruction line is "add.i.v imm=256".
    return RunProgram(Emit(left) + Emit(right) + mnemonic + OperandSuffix(right) + OperandSuffix(left) + notes + "\n",
                      expectSlot, verified);
}

std::string RunUnary(const std::string& instruction, const std::string& operand, const std::string& expectSlot,
                     bool verified) {
    std::string mnemonic;
    const std::string notes = Annotations(instruction, &mnemonic);
    // The operand's type goes in the first suffix and the second is fixed as .d, as in "neg.i.d".
    return RunProgram(Emit(operand) + mnemonic + OperandSuffix(operand) + ".d" + notes + "\n", expectSlot, verified);
}

std::string RunConv(const std::string& operand, const std::string& to, int variant, bool verified) {
    // The source type comes first and the target second: "vd:6" to "i" gives "conv.v.i". The
    // target is also the slot read back.
    std::string body = Emit(operand) + "conv" + OperandSuffix(operand) + TypeSuffix(to[0]);
    if (variant) body += " variant=" + std::to_string(variant);
    return RunProgram(body + "\n", to, verified);
}

// The texts outlive the QuietRaise that gathered them and stay until the next one is constructed.
std::vector<std::string>& QuietRaiseTexts() {
    static std::vector<std::string> texts;
    return texts;
}

QuietRaise::QuietRaise() {
    QuietRaiseTexts().clear();
    // The handler captures nothing and reaches the list through QuietRaiseTexts. Each text is
    // copied into a string, so it does not depend on the raiser's buffer.
    Error_SetRaiseHandler([](const char* text) { QuietRaiseTexts().push_back(text); });
}

// Puts the regular handler back at the end of the scope, so later raises are no longer silenced.
QuietRaise::~QuietRaise() { Error_InstallHandler(); }
