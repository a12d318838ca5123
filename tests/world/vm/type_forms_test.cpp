// Every instruction with every type byte, as the verifier takes it and as it runs. What each
// form does is written down here by the instruction set (pushes of types without a stack item
// push nothing, a "dup" of a type byte above .s does nothing, a swap of a type other than .i and
// .v raises, typed operators on such types raise their execution error...). Each form is put
// after the items it reads and checked twice: the verifier accepts exactly the forms that can
// run, and proves the stack they leave (or that nothing runs after those that always raise);
// then the form runs, leaving that stack or raising its error. Operators on two value types
// are the operator tables' (operator_table_test.cpp); branches and with-blocks hold an offset
// where the types would be, and the special instruction (opcode 0xFF) reads none.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "operator_harness.h"
#include "vm_test_support.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/debugger.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/verifier.h"
#include "zarnith/vm/vm_buffer.h"

namespace {

constexpr int D = 0, F = 1, I = 2, L = 3, B = 4, V = 5, S = 6, DS = 7, DEL = 8, U = 9, E = 15;

bool Valued(int t) { return t <= S; }
bool Readable(int t) { return Valued(t) || t == U; }  // as a script value: .u is undefined
std::vector<int> Item(int t) { return Valued(t) ? std::vector<int>{t} : std::vector<int>{}; }

// Bytes of an item of each type on the stack (types 10 to 14 are unused: none).
int Width(int t) {
    static const int kWidth[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 4};
    return kWidth[t];
}
int OperandBytes(int t) {
    static const int kBytes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    return kBytes[t];
}

enum Run { kRuns, kRaises, kEither, kEnds };  // kEnds: "ret" and "exit" end the run themselves

struct Form {
    bool loads = true;
    std::vector<int> pops;    // the items it reads, top first
    std::vector<int> pushes;  // the items it leaves, bottom first
    bool ends = false;        // it always raises: nothing after it runs
    Run run = kRuns;
};

Form Raises(std::vector<int> pops = {}) {
    Form f;
    f.pops = std::move(pops);
    f.ends = true;
    f.run = kRaises;
    return f;
}

std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The variants of the two-operand instructions that read script values: comparison kinds 7 to
// 15; "add" 1 and 2, "rem" none, the other arithmetic 1; the bitwise ones any but 0.
bool Dynamic(int slot, int variant) {
    if (slot == eVMSlot_Set) return variant >= 7;
    if (slot == eVMSlot_Rem) return false;
    if (slot == eVMSlot_Add) return variant == 1 || variant == 2;
    const bool arithmetic = slot >= eVMSlot_Mul && slot <= eVMSlot_Sub;
    return arithmetic ? variant == 1 : variant != 0;
}

// What the instruction set says the form does. Variable forms name the global x, set to 3 first
// (reads may find nothing there: no game runs here); a call by index calls "mk_undefined".
Form Expected(int slot, bool operand, int t1, int t2, int imm) {
    const int typeByte = t2 << 4 | t1;
    const int variant = (imm >> 8) & 0xF;
    Form f;
    switch (slot) {
        case eVMSlot_Push:
            if (t1 == V) {
                f.pushes = {V};
                f.run = kEither;
            } else if (t1 == E) {
                f.pushes = {I};
            } else if (t1 == DS) {
                f.pushes = {S};
            } else {
                f.pushes = Item(t1);  // types 8 to 14 push nothing
            }
            return f;
        case eVMSlot_PushLoc:
        case eVMSlot_PushGlb:
        case eVMSlot_PushBltn:
            if (!operand) {
                f.loads = false;  // the variable reference is the operand
                return f;
            }
            f.pushes = {V};
            f.run = kEither;  // whether the slot holds a value is the variable's business
            return f;
        case eVMSlot_PushI: f.pushes = {I}; return f;
        case eVMSlot_Pop: {
            if (t1 == E) {  // the swap form: the two top items of the second type's width exchange
                const int w = Width(t2);
                if (w == 0) return f;
                const int unit = w == 4 ? I : w == 8 ? D : V;
                f.pops = {unit, unit};
                f.pushes = {unit, unit};
                return f;
            }
            if (t1 != V && t1 != I) return Raises();  // "Instruction malformed"
            if (t1 == V && t2 == DEL) {
                f.pushes = {V};  // the delete's result; a global's delete does what it may
                f.run = kEither;
                return f;
            }
            if (!Valued(t2) || t2 == F) return Raises();  // "Pop :: Execution Engine" (.u of a global too)
            f.pops = {t2};
            if (!operand) f.run = kEither;  // "popv": slot -1
            return f;
        }
        case eVMSlot_Dup:
            if (typeByte > S) return f;  // nothing
            if (imm & 0x8000) {
                if (t1 != I && t1 != V) {
                    f.run = kRaises;  // "currently unhandled by DoDup swap mode", the stack as it was
                    return f;
                }
                f.pops = {t1, t1};
                f.pushes = {t1, t1};
                return f;
            }
            f.pops = {t1};
            f.pushes = {t1, t1};
            return f;
        case eVMSlot_Conv:
            if (variant & 3) {
                if (!Readable(t1)) return Raises();
                f.pops = Item(t1);
                f.pushes = {(variant & 1) ? B : V};
                return f;
            }
            if (!Valued(t1) || !Valued(t2)) return Raises();  // "DoConv :: Execution Error"
            f.pops = {t1};
            f.pushes = {t2};
            return f;
        case eVMSlot_Neg:
        case eVMSlot_Not:
            if (variant == 1 || variant == 2) {
                if (!Readable(t1)) return Raises(Item(t1));
                f.pops = Item(t1);
                f.pushes = {slot == eVMSlot_Not && variant == 1 ? B : V};
                return f;
            }
            if (!Valued(t1)) return f;  // nothing happens
            f.pops = {t1};
            f.pushes = {t1 == S ? V : t1};
            return f;
        case eVMSlot_Call:
            if (t1 == I) {
                if (!operand) f.loads = false;  // the function index is the operand
                f.pushes = {V};
                return f;
            }
            if (t1 == V) {
                f.pops = {V, V};  // callee, then its self: the number 3 is not callable
                f.pushes = {V};
                f.run = kRaises;
                return f;
            }
            return Raises();  // "DoCall :: Execution Engine type error"
        case eVMSlot_Ret:
            f.pops = Item(t1);
            f.ends = true;
            f.run = kEnds;
            return f;
        case eVMSlot_Exit:
            f.ends = true;
            f.run = kEnds;
            return f;
        case eVMSlot_PopZ:
        case eVMSlot_Break:  // opcodes other than 0xFF in slot 31 are "popz"
            f.pops = Item(t1);
            return f;
        default: {  // two-operand operators and comparisons
            const std::vector<int> both = Join(Item(t1), Item(t2));
            if (Dynamic(slot, variant)) {
                if (!Readable(t1) || !Readable(t2)) return Raises(both);  // an unset operand
                f.pops = both;
                f.pushes = {slot == eVMSlot_Set ? B : V};
                if (slot == eVMSlot_Set && variant == 11) f.run = kRaises;  // "in" a number
                return f;
            }
            if (slot == eVMSlot_Set) {  // typed: a type without an item matches nothing
                f.pops = both;
                f.pushes = {B};
                return f;
            }
            return Raises(both);  // the execution error
        }
    }
}

const char* PushOf(int t) {
    switch (t) {
        case D: return "push.d 3\n";
        case F: return "push.f 3\n";
        case I: return "push.i 3\n";
        case B: return "push.b true\n";
        case L: return "push.l 3\n";
        case S: return "push.s \"3\"\n";
        default: return "push.d 3\nconv.d.v\n";
    }
}

std::string PopzOf(int t) { return std::string("popz.") + "dfilbvs"[t] + "\n"; }

std::string Hex(std::uint32_t w) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", w);
    return text;
}

// The run's outcome: "ran" (the sentinel came back), "!message" for an error, or another text.
std::string RunOnce(TestCode& t) {
    alignas(16) unsigned char result[16];
    RValue* r = reinterpret_cast<RValue*>(result);
    *r = RValue_Number(-1);
    try {
        VM_Exec(t.code, nullptr, nullptr, r, nullptr, 0, nullptr);
    } catch (const QVZELException& e) {
        return "!" + ReadException(e.value).message;
    }
    const bool ran = RValue_Kind(*r) == eRValueKind_number && r->val == 12345;
    RValue_MakeUndefined(r);
    return ran ? "ran" : "other end";
}

struct TypeForms : ::testing::Test {
    void SetUp() override { OperatorTestSetUp(); }
};

TEST_F(TypeForms, EveryInstructionWithEveryTypeByteLoadsAsItRuns) {
    // x's reference word and the called builtin.
    const std::uint32_t xRef = Assemble("push.v $x$ kind=global\n").words[1];
    const std::uint32_t callee = static_cast<std::uint32_t>(Function_FindBuiltin("mk_undefined"));
    const std::string setX = "push.d 3\nconv.d.v\npop.v.v $x$ kind=global\npush.i 12345\n";
    const std::uint32_t kGlobal = 0xFFFB;  // -5

    struct SlotForms {
        int slot;
        std::vector<int> immediates;
    };
    std::vector<int> kinds;
    for (int k = 0; k < 16; ++k) kinds.push_back(k << 8);
    const SlotForms slots[] = {
        {eVMSlot_Push, {static_cast<int>(kGlobal)}}, {eVMSlot_PushLoc, {static_cast<int>(kGlobal)}},
        {eVMSlot_PushGlb, {static_cast<int>(kGlobal)}}, {eVMSlot_PushBltn, {static_cast<int>(kGlobal)}},
        {eVMSlot_PushI, {7}}, {eVMSlot_Pop, {static_cast<int>(kGlobal)}},
        {eVMSlot_Dup, {0, 0x8000 | 1 << 11 | 1}}, {eVMSlot_Conv, {0, 0x100, 0x200, 0x400}},
        {eVMSlot_Mul, {0, 0x100, 0x200}}, {eVMSlot_Div, {0, 0x100, 0x200}}, {eVMSlot_Rem, {0, 0x100, 0x200}},
        {eVMSlot_Mod, {0, 0x100, 0x200}}, {eVMSlot_Add, {0, 0x100, 0x200}}, {eVMSlot_Sub, {0, 0x100, 0x200}},
        {eVMSlot_And, {0, 0x100}}, {eVMSlot_Or, {0, 0x100}}, {eVMSlot_Xor, {0, 0x100}},
        {eVMSlot_Neg, {0, 0x100, 0x200, 0x300}}, {eVMSlot_Not, {0, 0x100, 0x200, 0x300}},
        {eVMSlot_Shl, {0, 0x100}}, {eVMSlot_Shr, {0, 0x100, 0x8100}}, {eVMSlot_Set, kinds},
        {eVMSlot_Call, {0}}, {eVMSlot_Ret, {0}}, {eVMSlot_Exit, {0}}, {eVMSlot_PopZ, {0}}, {eVMSlot_Break, {0}},
    };
    std::map<std::string, vmasm::Program> prefixes;
    std::map<std::string, std::vector<std::uint32_t>> tails;
    int checked = 0;
    for (const SlotForms& forms : slots) {
        for (int imm : forms.immediates) {
            for (bool operand : {false, true}) {
                for (int typeByte = 0; typeByte < 256; ++typeByte) {
                    const int t1 = typeByte & 0xF, t2 = typeByte >> 4;
                    const int slot = forms.slot;
                    const bool binary = (slot >= eVMSlot_Mul && slot <= eVMSlot_Set && slot != eVMSlot_Neg &&
                                         slot != eVMSlot_Not);
                    if (binary && Valued(t1) && Valued(t2)) continue;  // the operator tables' pairs
                    int im = imm;
                    if (slot == eVMSlot_Pop && t1 == E) im = Width(t2) / 4;  // the swap of two items
                    const Form f = Expected(slot, operand, t1, t2, im);

                    const std::uint32_t opcode = 0x80u | (operand ? 0x40u : 0) | static_cast<std::uint32_t>(slot);
                    const std::uint32_t word = opcode << 24 | static_cast<std::uint32_t>(typeByte) << 16 |
                                               (static_cast<std::uint32_t>(im) & 0xFFFF);
                    // The items it reads after the sentinel, the instruction, and a tail that
                    // takes what it leaves (assembled once for each shape).
                    std::string prefix = setX;
                    for (auto it = f.pops.rbegin(); it != f.pops.rend(); ++it) prefix += PushOf(*it);
                    std::string tail;
                    if (f.ends) {
                        tail = "popz.v\npopz.v\npopz.v\npopz.v\npopz.v\npopz.v\n";  // refused if reached
                    } else {
                        for (auto it = f.pushes.rbegin(); it != f.pushes.rend(); ++it) tail += PopzOf(*it);
                    }
                    tail += "conv.i.v\nret.v\n";
                    auto [p, fresh] = prefixes.try_emplace(prefix);
                    if (fresh) p->second = Assemble(prefix);
                    auto [q, freshTail] = tails.try_emplace(tail);
                    if (freshTail) q->second = Assemble(tail).words;
                    vmasm::Program program = p->second;
                    program.words.push_back(word);
                    if (operand) {
                        const bool variable = slot <= eVMSlot_PushBltn || slot == eVMSlot_Pop;
                        const std::uint32_t value = variable ? xRef : slot == eVMSlot_Call ? callee : 0;
                        for (int k = 0; k < OperandBytes(t1) / 4; ++k) program.words.push_back(k == 0 ? value : 0);
                    }
                    const std::int32_t next = program.SizeBytes();
                    program.words.insert(program.words.end(), q->second.begin(), q->second.end());

                    SCOPED_TRACE(Hex(word) + (operand ? " with its operand" : ""));
                    ++checked;
                    SVerifyResult r;
                    r.itemsAtPc = next;
                    const std::int32_t start = 0;
                    const bool loaded = VM_VerifyCode(program.words.data(), program.SizeBytes(), &start, 1,
                                                      SVerifyLimits{}, &r);
                    ASSERT_EQ(loaded, f.loads) << r.message;
                    if (!loaded) continue;
                    bool reached = false;
                    for (const SVerifiedInstruction& i : r.instructions)
                        if (i.pc == next) reached = i.reachable;
                    ASSERT_EQ(reached, !f.ends);
                    if (!f.ends) {
                        std::vector<std::int8_t> items = {I};
                        for (int t : f.pushes) items.push_back(static_cast<std::int8_t>(t));
                        ASSERT_EQ(r.itemsAt, items);
                    }

                    // Run as the loader runs a verified block: the prepared handlers, then the
                    // debug loop's general ones. An operand word after an instruction that takes
                    // none only moves the next one, which the verifier found above.
                    const bool takesOperand = slot <= eVMSlot_Pop || slot == eVMSlot_Call;
                    // Of the instructions that read no second type, a few second types run.
                    const bool readsSecond = binary || slot == eVMSlot_Pop || slot == eVMSlot_Dup || slot == eVMSlot_Conv;
                    if (!readsSecond && t2 != 0 && t2 != U && t2 != E) continue;
                    if (operand && !takesOperand) continue;
                    TestCode t(program, "gml_Script_forms");
                    t.InstallStrings();
                    std::string outcomes[2];
                    for (int pass = 0; pass < 2; ++pass) {
                        g_VMDebugger.attached = pass == 1;
                        outcomes[pass] = RunOnce(t);
                        g_VMDebugger.attached = false;
                    }
                    ASSERT_EQ(outcomes[0], outcomes[1]);
                    const std::string& o = outcomes[0];
                    ASSERT_EQ(o.find("is refused"), std::string::npos) << o;
                    const bool raised = o[0] == '!';
                    const bool fits = f.run == kRuns     ? o == "ran"
                                      : f.run == kRaises ? raised
                                      : f.run == kEither ? (o == "ran" || raised)
                                                         : true;
                    EXPECT_TRUE(fits) << o;
                }
            }
        }
    }
    EXPECT_GT(checked, 30000);
}

}  // namespace
