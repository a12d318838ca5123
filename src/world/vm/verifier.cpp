// The bytecode verifier (see verifier.h): an abstract run of the block over the types of the
// stack items, one state per instruction, merged where paths meet.
//
// The stack is modelled in 4-byte cells, the unit the handlers move bytes in. Each cell knows
// the type of the item it belongs to and its part (0 = the part at the lowest address, the one
// the stack pointer names when the item is on top), so byte moves that split an item are
// caught when the item is next read. A with-block frame is a single opaque cell: its size
// depends on how many instances the block runs for.
#include "zarnith/vm/verifier.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>

#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/listing.h"
#include "operator_slots.h"

namespace {

constexpr std::uint8_t kEnvCell = 10;  // a with-block frame
constexpr std::size_t kMaxCells = 16384;         // 64 KB of stack in one code
constexpr std::uint64_t kMaxStoredCells = 1u << 25;  // states kept for one block

struct SCell {
    std::uint8_t type;   // eVMDataType of the item, or kEnvCell
    std::uint8_t part;   // 0 = the item's lowest address
    std::uint8_t known;  // the item is a constant (4-byte integers and values made from them)
    std::int32_t value;  // the constant
    bool SameShape(const SCell& o) const { return type == o.type && part == o.part; }
};

using State = std::vector<SCell>;  // bottom first; back() is the cell at the stack pointer

int CellsOf(int type) {
    switch (type) {
        case eVMType_Double:
        case eVMType_Long:
        case eVMType_String: return 2;
        case eVMType_Float:
        case eVMType_Int:
        case eVMType_Bool: return 1;
        case eVMType_Variable: return 4;
        default: return 0;
    }
}

// Types a handler may read in place of each other: same width, no reference held.
int ClassOf(int type) {
    switch (type) {
        case eVMType_Float:
        case eVMType_Int:
        case eVMType_Bool: return 1;
        case eVMType_Double:
        case eVMType_Long: return 2;
        case eVMType_String: return 3;
        case eVMType_Variable: return 4;
        default: return 0;
    }
}

bool IsPlain(int type) { return type <= eVMType_Bool; }
bool IsValueType(int type) { return type <= eVMType_String; }  // .d to .s

// How the dynamic variants read an operand of a declared type as a script value: .d to .s take
// their item, ".u" reads undefined from no bytes, and every other type reads an unset value,
// which the instruction refuses by throwing (nothing after it runs).
bool ReadsAsValue(int type) { return IsValueType(type) || type == eVMType_Unset; }

std::uint32_t WordAt(const std::uint32_t* words, std::int32_t pc) {
    std::uint32_t w;
    std::memcpy(&w, reinterpret_cast<const std::uint8_t*>(words) + pc, 4);
    return w;
}

// A push of the constant -9 as one 4-byte word ("push.i", "push.e").
bool IsShortPushMinusNine(std::uint32_t w) {
    if (VM_InstructionLength(w) != 4 || VM_WordImm16(w) != eVMInst_StackTop) return false;
    const int slot = VM_WordSlot(w);
    return slot == eVMSlot_PushI || (slot == eVMSlot_Push && VM_WordType1(w) == eVMType_Error);
}

// ---------------------------------------------------------------- operators

// Whether an instruction's variant makes it dynamic (a ".v" result whatever the types).
bool DynamicVariant(int slot, int variant) {
    switch (slot) {
        case eVMSlot_Add: return variant == 1 || variant == 2;
        case eVMSlot_Sub:
        case eVMSlot_Mul:
        case eVMSlot_Div:
        case eVMSlot_Mod: return variant == 1;
        case eVMSlot_Rem: return false;
        default: return variant != 0;  // and, or, xor, shl, shr
    }
}

// ---------------------------------------------------------------- the verifier

struct SEdge {
    std::int32_t target;  // byte offset
    State state;
};

class CVerifier {
public:
    CVerifier(const std::uint32_t* words, std::int32_t size, const SVerifyLimits& limits, SVerifyResult* result)
        : m_words(words), m_size(size), m_limits(limits), m_result(result) {}

    bool Run(const std::int32_t* starts, int startCount);

private:
    bool Fail(std::int32_t pc, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool Decode();
    bool IsTarget(std::int32_t pc) const {
        return pc == m_size || (pc >= 0 && pc < m_size && pc % 4 == 0 && m_index[pc / 4] >= 0);
    }
    bool Merge(std::int32_t target, const State& state, std::int32_t from);
    bool Step(int index, State s, std::vector<SEdge>* out);

    // Stack helpers: each fails the instruction at m_pc.
    bool Need(const State& s, std::size_t cells);
    bool PopItem(State& s, int type, SCell* top = nullptr);
    bool PeekItem(const State& s, std::size_t atCell, int type);
    bool PushItem(State& s, int type, bool known = false, std::int32_t value = 0);
    bool NoFrameIn(const State& s, std::size_t cells);
    bool PopReference(State& s, std::uint32_t w, bool hasOperand, std::uint32_t ref, int* kind, bool* kindKnown);
    bool PopTargets(State& s, int kind, bool kindKnown);

    // An operand of an operator instruction: the types above .s occupy no bytes there.
    bool PopOperand(State& s, int type) { return CellsOf(type) == 0 || PopItem(s, type); }

    // Each sets *ends when the instruction always raises an error, so nothing after it runs.
    bool StepPush(std::uint32_t w, State& s);
    bool StepPop(std::uint32_t w, State& s, bool* ends);
    bool StepDup(std::uint32_t w, State& s);
    bool StepConv(std::uint32_t w, State& s, bool* ends);
    bool StepOperator(std::uint32_t w, State& s, bool* ends);
    bool StepCall(std::uint32_t w, State& s, std::vector<SEdge>* out, bool* ends);
    bool StepBreak(std::uint32_t w, State& s);
    // Records the items of `s` as an end at `pc` (each distinct end once).
    void AddEnd(std::int32_t pc, const State& s, int pushed = -1);
    // Records, for an error raised by the instruction at `pc`, the items at the bottom of `s`
    // (its entry state) within the `untouched` cells, when they hold a reference to let go.
    void AddErrorEnd(std::int32_t pc, const State& s, std::size_t untouched);

    const std::uint32_t* m_words;    // the block
    std::int32_t m_size;             // its bytes
    SVerifyLimits m_limits;          // tables indices are checked against
    SVerifyResult* m_result;         // receives the refusal and the facts
    std::vector<std::int32_t> m_pcs;    // byte offset of each instruction
    std::vector<std::int32_t> m_index;  // instruction index by word, -1 for operand words
    std::vector<State> m_states;        // entry state by instruction
    std::vector<bool> m_reached;        // whether the entry state is set
    std::uint64_t m_storedCells = 0;    // cells held in m_states
    std::int32_t m_pc = 0;              // instruction being stepped
    // Cells from the bottom that the instruction being stepped leaves alone (it reads, moves
    // or pops none of them), then that count for each instruction's last step.
    std::size_t m_untouched = 0;
    std::vector<std::size_t> m_untouchedBy;
};

void CVerifier::AddErrorEnd(std::int32_t pc, const State& s, std::size_t untouched) {
    SVerifiedEnd end;
    end.pc = pc;
    bool holdsReferences = false;
    // Whole items only, bottom first; a with-block frame among them keeps them all.
    for (std::size_t k = 0; k < untouched;) {
        const SCell& c = s[k];
        if (c.type == kEnvCell) return;
        const int n = CellsOf(c.type);
        if (n == 0 || c.part != n - 1 || k + static_cast<std::size_t>(n) > untouched) break;
        bool whole = true;
        for (int j = 1; j < n; ++j)
            whole = whole && s[k + static_cast<std::size_t>(j)].type == c.type && s[k + static_cast<std::size_t>(j)].part == n - 1 - j;
        if (!whole) break;
        end.items.push_back(static_cast<std::int8_t>(c.type));
        holdsReferences = holdsReferences || c.type == eVMType_String || c.type == eVMType_Variable;
        k += static_cast<std::size_t>(n);
    }
    if (holdsReferences) m_result->errorEnds.push_back(std::move(end));
}

void CVerifier::AddEnd(std::int32_t pc, const State& s, int pushed) {
    SVerifiedEnd end;
    end.pc = pc;
    for (const SCell& c : s)
        if (c.part == 0) end.items.push_back(c.type == kEnvCell ? kVerifiedWithFrame : static_cast<std::int8_t>(c.type));
    if (pushed >= 0) end.items.push_back(static_cast<std::int8_t>(pushed));
    std::vector<SVerifiedEnd>& ends = m_result->ends;
    if (std::find(ends.begin(), ends.end(), end) == ends.end()) ends.push_back(std::move(end));
}

bool CVerifier::Fail(std::int32_t pc, const char* format, ...) {
    if (m_result->offset >= 0) return false;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    m_result->offset = pc;
    m_result->message = text;
    return false;
}

bool CVerifier::Decode() {
    m_index.assign(static_cast<std::size_t>(m_size / 4), -1);
    for (std::int32_t pc = 0; pc < m_size;) {
        const std::uint32_t w = WordAt(m_words, pc);
        const int length = VM_InstructionLength(w);
        if (length > m_size - pc) return Fail(pc, "instruction %08x runs past the end of the code", w);
        m_index[static_cast<std::size_t>(pc / 4)] = static_cast<std::int32_t>(m_pcs.size());
        m_pcs.push_back(pc);
        pc += length;
    }
    return true;
}

bool CVerifier::Need(const State& s, std::size_t cells) {
    if (s.size() < cells) return Fail(m_pc, "the instruction reads below the code's first stack item");
    m_untouched = std::min(m_untouched, s.size() - cells);
    return NoFrameIn(s, cells);
}

bool CVerifier::NoFrameIn(const State& s, std::size_t cells) {
    for (std::size_t j = 0; j < cells && j < s.size(); ++j)
        if (s[s.size() - 1 - j].type == kEnvCell) return Fail(m_pc, "the instruction reads into a with-block frame");
    return true;
}

bool CVerifier::PeekItem(const State& s, std::size_t atCell, int type) {
    const int n = CellsOf(type);
    if (n == 0) return Fail(m_pc, "type %d has no stack item", type);
    if (!Need(s, atCell + static_cast<std::size_t>(n))) return false;
    for (int j = 0; j < n; ++j) {
        const SCell& c = s[s.size() - 1 - atCell - static_cast<std::size_t>(j)];
        if (ClassOf(c.type) != ClassOf(type) || c.part != j || (c.type != type && !IsPlain(c.type)))
            return Fail(m_pc, "the instruction expects a %s item where the stack holds %s", VM_TypeSuffix(type),
                        c.type == kEnvCell ? "a with-block frame" : VM_TypeSuffix(c.type));
    }
    return true;
}

bool CVerifier::PopItem(State& s, int type, SCell* top) {
    if (!PeekItem(s, 0, type)) return false;
    if (top) *top = s.back();
    s.resize(s.size() - static_cast<std::size_t>(CellsOf(type)));
    return true;
}

bool CVerifier::PushItem(State& s, int type, bool known, std::int32_t value) {
    const int n = CellsOf(type);
    if (s.size() + static_cast<std::size_t>(n) > kMaxCells) return Fail(m_pc, "the stack grows beyond %zu bytes", kMaxCells * 4);
    for (int j = n - 1; j >= 0; --j)
        s.push_back(SCell{static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(j),
                         static_cast<std::uint8_t>(known && j == 0), known && j == 0 ? value : 0});
    return true;
}

// The index and instance kind a variable reference takes off the stack.
bool CVerifier::PopReference(State& s, std::uint32_t w, bool hasOperand, std::uint32_t ref, int* kind, bool* kindKnown) {
    *kindKnown = true;
    if (!hasOperand) {
        *kind = VM_WordImm16(w);
        return true;
    }
    const bool writeRef = (ref & (kVarRefNoIndex | kVarRefReference)) == (kVarRefNoIndex | kVarRefReference);
    if (!(ref & kVarRefNoIndex) || writeRef) {
        if (!PopItem(s, eVMType_Int)) return false;
    }
    if (ref & kVarRefKindInImmediate) {
        *kind = VM_WordImm16(w);
    } else {
        if (!PopItem(s, eVMType_Int)) return false;
        *kindKnown = false;
        *kind = 0;
    }
    if (ref & kVarRefInstanceId) *kind += kInstanceIdBase;
    return true;
}

// Kinds -9 and -10 read their targets from the stack (a kind from the stack never does: the
// handlers treat those as no target).
bool CVerifier::PopTargets(State& s, int kind, bool kindKnown) {
    if (!kindKnown) return true;
    if (kind == eVMInst_StackTop) return PopItem(s, eVMType_Variable);
    if (kind == eVMInst_Computed) return PopItem(s, eVMType_Variable) && PopItem(s, eVMType_Variable);
    return true;
}

bool CVerifier::StepPush(std::uint32_t w, State& s) {
    const int t1 = VM_WordType1(w);
    const bool hasOperand = VM_WordHasOperand(w);
    const std::uint32_t operand = hasOperand ? WordAt(m_words, m_pc + 4) : 0;
    switch (t1) {
        case eVMType_Variable: {
            int kind;
            bool known;
            if (!PopReference(s, w, hasOperand, operand, &kind, &known)) return false;
            if (!PopTargets(s, kind, known)) return false;
            return PushItem(s, eVMType_Variable);
        }
        case eVMType_Error: return PushItem(s, eVMType_Int, true, VM_WordImm16(w));
        case eVMType_Double:
        case eVMType_Float:
        case eVMType_Int:
        case eVMType_Long:
        case eVMType_Bool:
        case eVMType_String:
            // Without its operand word the handler pushes the constant 0 (string 0 of the table,
            // or the empty string when the table has none).
            if (hasOperand && t1 == eVMType_String && m_limits.stringCount >= 0 &&
                operand >= static_cast<std::uint32_t>(m_limits.stringCount))
                return Fail(m_pc, "string %u is not in the string table", operand);
            return PushItem(s, t1, t1 == eVMType_Int, static_cast<std::int32_t>(operand));
        case eVMType_DebugString:
            // A text of the debugger's table for one evaluation: the handler checks its index
            // and pushes a string item.
            return PushItem(s, eVMType_String);
        default: return true;  // types 8 to 14 push nothing
    }
}

bool CVerifier::StepPop(std::uint32_t w, State& s, bool* ends) {
    const int t1 = VM_WordType1(w), t2 = VM_WordType2(w);
    const bool hasOperand = VM_WordHasOperand(w);
    const std::uint32_t ref = hasOperand ? WordAt(m_words, m_pc + 4) : 0;
    if (t1 == eVMType_Error) {
        // The swap form: moves whole cells among the code's own items.
        const std::int32_t width = g_VMTypeSlotSize[t2];
        const std::int32_t o = static_cast<std::int8_t>(w & 0xFF) * 4;
        const std::int32_t m = static_cast<std::int8_t>((w >> 8) & 0xFF) * 4;
        if (o < width || m < 0) return Fail(m_pc, "a swap that moves items outside the stack");
        if (!Need(s, static_cast<std::size_t>((o + std::max(o, width)) / 4))) return false;
        if (!Need(s, static_cast<std::size_t>(m / 4))) return false;
        std::vector<SCell> bytes(static_cast<std::size_t>((o + std::max(o, width)) / 4));
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = s[s.size() - 1 - i];
        std::vector<SCell> moved = bytes;
        const std::size_t wc = static_cast<std::size_t>(width / 4), oc = static_cast<std::size_t>(o / 4);
        for (std::size_t i = 0; i < oc; ++i) moved[oc - wc + i] = bytes[oc + i];
        for (std::size_t i = 0; i < wc; ++i) moved[oc + i] = bytes[i];
        for (std::size_t i = 0; i < moved.size(); ++i) s[s.size() - 1 - i] = moved[i];
        s.resize(s.size() - static_cast<std::size_t>(m / 4));
        return true;
    }
    // Any other first type is a malformed store, and a value of a type the store cannot take
    // (.f, or one without a stack item) is refused by the handler: both raise.
    if (t1 != eVMType_Variable && t1 != eVMType_Int) {
        *ends = true;
        return true;
    }
    int kind;
    bool known;
    if (t1 == eVMType_Int) {
        if (!IsValueType(t2) || t2 == eVMType_Float) {
            *ends = true;
            return true;
        }
        if (!PopItem(s, t2)) return false;
        if (!PopReference(s, w, hasOperand, ref, &kind, &known)) return false;
        return PopTargets(s, kind, known);
    }
    // The store to a local the preparation step may choose reads the index by bit 31 alone.
    if (t2 == eVMType_Variable && hasOperand && VM_WordImm16(w) == eVMInst_Local &&
        (ref & (kVarRefNoIndex | kVarRefReference)) == (kVarRefNoIndex | kVarRefReference))
        return Fail(m_pc, "a store to a local through a write reference");
    if (!PopReference(s, w, hasOperand, ref, &kind, &known)) return false;
    if (!PopTargets(s, kind, known)) return false;
    // The handler pushes the result as a whole value of kind bool.
    if (t2 == eVMType_Delete) return PushItem(s, eVMType_Variable);
    // ".u" clears a local of the locals chain; with any other kind it is a value the store
    // cannot take.
    if (t2 == eVMType_Unset) {
        *ends = known && kind != eVMInst_LocalChain;
        return true;
    }
    if (!IsValueType(t2) || t2 == eVMType_Float) {
        *ends = true;
        return true;
    }
    return PopItem(s, t2);
}

bool CVerifier::StepDup(std::uint32_t w, State& s) {
    // A type byte above .s (a second type, or a first type without a stack item) leaves the
    // stack as it is.
    const int typeByte = static_cast<int>((w >> 16) & 0xFF);
    if (typeByte > eVMType_String) return true;
    const int type = typeByte;
    if (w & 0x8000) {
        // The swap mode moves 4-byte and value units only; for the other types it raises
        // (through the error that returns when errors are silenced, the stack unchanged).
        if (type != eVMType_Int && type != eVMType_Variable) return true;
        const std::size_t unit = type == eVMType_Int ? 1 : 4;
        const std::size_t m = (w & 0x7FF) * unit, k = ((w >> 11) & 0xF) * unit;
        if (!Need(s, m + k)) return false;
        // The top m units end below the k units under them.
        std::rotate(s.end() - static_cast<long>(m + k), s.end() - static_cast<long>(m), s.end());
        return true;
    }
    const std::size_t n = (w & 0x7FFF) + 1;
    const std::size_t per = static_cast<std::size_t>(CellsOf(type));
    const std::size_t cells = n * per;
    if (!Need(s, cells)) return false;
    if (s.size() + cells > kMaxCells) return Fail(m_pc, "the stack grows beyond %zu bytes", kMaxCells * 4);
    if (type == eVMType_Variable || type == eVMType_String) {
        // Each copy takes a reference of its own, so the copied bytes must be whole items.
        for (std::size_t i = 0; i < n; ++i)
            if (!PeekItem(s, i * per, type)) return false;
    } else {
        for (std::size_t j = 0; j < cells; ++j)
            if (!IsPlain(s[s.size() - 1 - j].type))
                return Fail(m_pc, "dup%s copies the bytes of a %s item", VM_TypeSuffix(type),
                            VM_TypeSuffix(s[s.size() - 1 - j].type));
    }
    s.insert(s.end(), s.end() - static_cast<long>(cells), s.end());
    return true;
}

bool CVerifier::StepConv(std::uint32_t w, State& s, bool* ends) {
    const int from = VM_WordType1(w), to = VM_WordType2(w);
    const int variant = VM_WordVariant(w);
    if (variant & 3) {
        // The item read as a script value: to a bool, or to a number value.
        if (!ReadsAsValue(from)) {
            *ends = true;
            return true;
        }
        if (!PopOperand(s, from)) return false;
        return PushItem(s, (variant & 1) ? eVMType_Bool : eVMType_Variable);
    }
    // A pair outside .d to .s is the conversion's execution error.
    if (!IsValueType(from) || !IsValueType(to)) {
        *ends = true;
        return true;
    }
    SCell top{};
    if (!PopItem(s, from, &top)) return false;
    const bool known = top.known && from == eVMType_Int && (to == eVMType_Int || to == eVMType_Variable);
    return PushItem(s, to, known, top.value);
}

bool CVerifier::StepOperator(std::uint32_t w, State& s, bool* ends) {
    const int slot = VM_WordSlot(w);
    const int t1 = VM_WordType1(w), t2 = VM_WordType2(w);
    const int variant = VM_WordVariant(w);
    if (slot == eVMSlot_Neg || slot == eVMSlot_Not) {
        if (variant == 1 || variant == 2) {
            if (!ReadsAsValue(t1)) {
                *ends = true;
                return true;
            }
            if (!PopOperand(s, t1)) return false;
            return PushItem(s, slot == eVMSlot_Not && variant == 1 ? eVMType_Bool : eVMType_Variable);
        }
        if (!IsValueType(t1)) return true;  // the typed forms change nothing of any other type
        if (!PopItem(s, t1)) return false;
        return PushItem(s, t1 == eVMType_String ? eVMType_Variable : t1);
    }
    // Comparison kinds 7 to 15 and the dynamic variants read both operands as script values.
    const bool dynamic = slot == eVMSlot_Set ? variant >= 7 : DynamicVariant(slot, variant);
    if (dynamic && (!ReadsAsValue(t1) || !ReadsAsValue(t2))) {
        // Both operands are read (and let go of) before the unset one throws.
        State read = s;
        if (!PopOperand(read, t1) || !PopOperand(read, t2)) return false;
        *ends = true;
        return true;
    }
    if (!PopOperand(s, t1) || !PopOperand(s, t2)) return false;
    // A typed comparison of a type without a stack item matches nothing; kind 0 compares nothing.
    if (slot == eVMSlot_Set) return PushItem(s, eVMType_Bool);
    if (dynamic) return PushItem(s, eVMType_Variable);
    const int result = VM_TypedOperatorResult(slot, t2, t1);
    // A declared pair without a result slot raises the instruction's execution error when it
    // runs: a compiler may emit one, and nothing after it runs on this path.
    if (result < 0) {
        *ends = true;
        return true;
    }
    return PushItem(s, result);
}

bool CVerifier::StepCall(std::uint32_t w, State& s, std::vector<SEdge>* out, bool* ends) {
    const int t1 = VM_WordType1(w);
    const int n = static_cast<int>(w & 0xFFFF);
    if (t1 == eVMType_Variable) {
        for (int i = 0; i < n + 2; ++i)
            if (!PopItem(s, eVMType_Variable)) return false;
        return PushItem(s, eVMType_Variable);
    }
    if (t1 != eVMType_Int) {
        *ends = true;  // the call's type error
        return true;
    }
    if (!VM_WordHasOperand(w)) return Fail(m_pc, "a call without its function index");
    const std::int32_t f = static_cast<std::int32_t>(WordAt(m_words, m_pc + 4));
    if (f < 0 || (f < kFunctionIndexScriptBase && m_limits.builtinCount >= 0 && f >= m_limits.builtinCount))
        return Fail(m_pc, "function %d is not a builtin", f);
    if (f >= kFunctionIndexScriptBase && f < kFunctionIndexFromStack && m_limits.scriptCount >= 0 &&
        f - kFunctionIndexScriptBase >= m_limits.scriptCount)
        return Fail(m_pc, "function %d is not a script", f);
    if (f == kFunctionIndexFromStack && n == 0) return Fail(m_pc, "a call by index without the index");
    SCell args[2] = {};
    for (int i = 0; i < n; ++i)
        if (!PopItem(s, eVMType_Variable, i < 2 ? &args[i] : nullptr)) return false;
    if (f == m_limits.tryHookIndex && m_limits.tryHookIndex >= 0) {
        // Argument 0 (on top) is the catch position, argument 1 the finally position; either
        // resumes with the stack as it was below the arguments plus the thrown value.
        if (n != 2 || !args[0].known || !args[1].known) return Fail(m_pc, "try positions that are not constants");
        for (const SCell& a : args) {
            if (a.value != -1 && (a.value == m_size || !IsTarget(a.value)))
                return Fail(m_pc, "try position %d is not an instruction", a.value);
        }
        // A throw resumes at the catch, or at the finally when there is no catch.
        const std::int32_t resume = args[0].value != -1 ? args[0].value : args[1].value;
        if (resume != -1) {
            State resumed = s;
            if (!PushItem(resumed, eVMType_Variable)) return false;
            out->push_back(SEdge{resume, std::move(resumed)});
        }
    }
    return PushItem(s, eVMType_Variable);
}

bool CVerifier::StepBreak(std::uint32_t w, State& s) {
    switch (VM_WordImm16(w)) {
        case eVMBreak_ChkIndex: return PeekItem(s, 0, eVMType_Int);
        case eVMBreak_PushAF:
        case eVMBreak_PushAC: return PopItem(s, eVMType_Int) && PeekItem(s, 0, eVMType_Variable);
        case eVMBreak_PopAF:
            return PopItem(s, eVMType_Int) && PopItem(s, eVMType_Variable) && PopItem(s, eVMType_Variable);
        case eVMBreak_SetOwner: return PopItem(s, eVMType_Int);
        case eVMBreak_IsStaticOk: return PushItem(s, eVMType_Bool);
        case eVMBreak_SetStatic:
        case eVMBreak_SaveARef:
        case eVMBreak_RestoreARef: return true;
        case eVMBreak_IsNullish: return PeekItem(s, 0, eVMType_Variable) && PushItem(s, eVMType_Bool);
        default: return Fail(m_pc, "special instruction %d", VM_WordImm16(w));
    }
}

// One instruction: its effect on the state and where control goes next.
bool CVerifier::Step(int index, State s, std::vector<SEdge>* out) {
    m_pc = m_pcs[static_cast<std::size_t>(index)];
    m_untouched = s.size();
    const std::uint32_t w = WordAt(m_words, m_pc);
    const std::int32_t next = m_pc + VM_InstructionLength(w);
    const int slot = VM_WordSlot(w);
    auto branchTarget = [&](std::int32_t* target) {
        *target = m_pc + VM_WordBranchBytes(w);
        if (!IsTarget(*target)) return Fail(m_pc, "branch target %d is not an instruction", *target);
        return true;
    };
    std::int32_t target = 0;
    switch (slot) {
        case eVMSlot_Push:
            if (!StepPush(w, s)) return false;
            break;
        case eVMSlot_PushLoc:
        case eVMSlot_PushGlb:
        case eVMSlot_PushBltn:
            if (!VM_WordHasOperand(w)) return Fail(m_pc, "a variable push without its reference");
            if (!PushItem(s, eVMType_Variable)) return false;
            break;
        case eVMSlot_PushI:
            if (!PushItem(s, eVMType_Int, true, VM_WordImm16(w))) return false;
            break;
        case eVMSlot_Pop: {
            bool ends = false;
            if (!StepPop(w, s, &ends)) return false;
            if (ends) return true;
            break;
        }
        case eVMSlot_Dup:
            if (!StepDup(w, s)) return false;
            break;
        case eVMSlot_Conv: {
            bool ends = false;
            if (!StepConv(w, s, &ends)) return false;
            if (ends) return true;
            break;
        }
        case eVMSlot_B:
            if (!branchTarget(&target)) return false;
            out->push_back(SEdge{target, std::move(s)});
            return true;
        case eVMSlot_Bt:
        case eVMSlot_Bf:
            if (!PopItem(s, eVMType_Int) || !branchTarget(&target)) return false;
            out->push_back(SEdge{target, s});
            break;
        case eVMSlot_Call: {
            bool ends = false;
            if (!StepCall(w, s, out, &ends)) return false;
            if (ends) return true;
            break;
        }
        case eVMSlot_PushEnv: {
            if (w & 0x00800000u) {
                if (!PopItem(s, eVMType_Variable)) return false;
            } else {
                SCell top{};
                if (!PopItem(s, eVMType_Int, &top)) return false;
                if (VM_PushEnvTakesValue(m_words, m_pc, m_index.data())) {
                    if (!top.known || top.value != eVMInst_StackTop)
                        return Fail(m_pc, "with-block target -9 on one path only");
                    if (!PopItem(s, eVMType_Variable)) return false;
                }
            }
            if (s.size() >= kMaxCells) return Fail(m_pc, "with-blocks nested too deep");
            s.push_back(SCell{kEnvCell, 0, 0, 0});
            if (!branchTarget(&target)) return false;
            out->push_back(SEdge{target, s});
            break;
        }
        case eVMSlot_PopEnv: {
            if (s.empty() || s.back().type != kEnvCell) return Fail(m_pc, "popenv without its with-block frame on top");
            m_untouched = std::min(m_untouched, s.size() - 1);
            if (((w >> 16) & 0xFF) != 0xF0) {
                if (!branchTarget(&target)) return false;
                out->push_back(SEdge{target, s});
            }
            s.pop_back();
            break;
        }
        case eVMSlot_Ret: {
            const int t1 = VM_WordType1(w);
            // The value stays on the stack where the run ends; "ret.e" pushes undefined first.
            // A type without a stack item returns no bytes.
            AddEnd(m_pc, s, t1 == eVMType_Error ? eVMType_Variable : -1);
            if (t1 != eVMType_Error && CellsOf(t1) > 0 && !PopItem(s, t1)) return false;
            return true;
        }
        case eVMSlot_Exit:
            AddEnd(m_pc, s);
            return true;
        case eVMSlot_PopZ:
        case eVMSlot_Break:
            if (VM_WordOpcode(w) == eVMOp_Break) {
                // No handler can be installed for a sub-code outside -10..0: the instruction
                // always raises "Unhandled break instruction", so nothing runs after it.
                if (VM_WordImm16(w) > 0 || VM_WordImm16(w) < eVMBreak_IsNullish) return true;
                if (!StepBreak(w, s)) return false;
            } else if (IsValueType(VM_WordType1(w))) {
                if (!PopItem(s, VM_WordType1(w))) return false;
            }
            break;
        default: {
            bool ends = false;
            if (!StepOperator(w, s, &ends)) return false;
            if (ends) return true;
            break;
        }
    }
    out->push_back(SEdge{next, std::move(s)});
    return true;
}

bool CVerifier::Merge(std::int32_t target, const State& state, std::int32_t from) {
    if (target == m_size) return true;  // the code ends there
    const int index = m_index[static_cast<std::size_t>(target / 4)];
    State& have = m_states[static_cast<std::size_t>(index)];
    if (!m_reached[static_cast<std::size_t>(index)]) {
        m_storedCells += state.size();
        if (m_storedCells > kMaxStoredCells) return Fail(from, "the code is too large to verify");
        have = state;
        m_reached[static_cast<std::size_t>(index)] = true;
        return true;
    }
    if (have.size() != state.size())
        return Fail(from, "the stack holds %zu bytes on one path to %d and %zu on another", have.size() * 4, target,
                    state.size() * 4);
    for (std::size_t i = 0; i < have.size(); ++i) {
        if (!have[i].SameShape(state[i]))
            return Fail(from, "the paths to %d leave different items on the stack", target);
    }
    return true;
}

bool CVerifier::Run(const std::int32_t* starts, int startCount) {
    m_result->offset = -1;
    m_result->message.clear();
    m_result->instructions.clear();
    m_result->ends.clear();
    m_result->errorEnds.clear();
    if (m_size < 0 || m_size % 4 != 0) return Fail(0, "code of %d bytes", m_size);
    if (!Decode()) return false;
    m_states.assign(m_pcs.size(), State{});
    m_reached.assign(m_pcs.size(), false);
    m_untouchedBy.assign(m_pcs.size(), 0);
    std::deque<int> work;
    std::vector<bool> queued(m_pcs.size(), false);
    auto enqueue = [&](std::int32_t target) {
        if (target == m_size) return;
        const int i = m_index[static_cast<std::size_t>(target / 4)];
        if (!queued[static_cast<std::size_t>(i)]) {
            queued[static_cast<std::size_t>(i)] = true;
            work.push_back(i);
        }
    };
    for (int k = 0; k < startCount; ++k) {
        const std::int32_t start = starts[k];
        if (!IsTarget(start)) return Fail(start, "start offset %d is not an instruction", start);
        if (!Merge(start, State{}, start)) return false;
        enqueue(start);
    }
    std::vector<SEdge> out;
    while (!work.empty()) {
        const int i = work.front();
        work.pop_front();
        queued[static_cast<std::size_t>(i)] = false;
        out.clear();
        if (!Step(i, m_states[static_cast<std::size_t>(i)], &out)) return false;
        m_untouchedBy[static_cast<std::size_t>(i)] = m_untouched;
        for (SEdge& e : out) {
            const int target = e.target == m_size ? -1 : m_index[static_cast<std::size_t>(e.target / 4)];
            const bool first = target >= 0 && !m_reached[static_cast<std::size_t>(target)];
            // Constants known on one path only are forgotten where paths meet.
            bool changed = first;
            if (target >= 0 && !first) {
                State& have = m_states[static_cast<std::size_t>(target)];
                if (have.size() == e.state.size()) {
                    for (std::size_t c = 0; c < have.size(); ++c) {
                        if (have[c].known && (!e.state[c].known || e.state[c].value != have[c].value)) {
                            have[c].known = 0;
                            changed = true;
                        }
                    }
                }
            }
            if (e.target == m_size) AddEnd(m_size, e.state);
            if (!Merge(e.target, e.state, m_pc)) return false;
            if (changed) enqueue(e.target);
        }
    }
    // The facts a handler may trust.
    m_result->instructions.resize(m_pcs.size());
    for (std::size_t i = 0; i < m_pcs.size(); ++i) {
        SVerifiedInstruction& f = m_result->instructions[i];
        f.pc = m_pcs[i];
        f.reachable = m_reached[i];
        if (!f.reachable) continue;
        const State& s = m_states[i];
        std::size_t j = s.size();
        int items = 0;
        while (j > 0 && s[j - 1].type != kEnvCell) {
            const SCell& c = s[j - 1];
            if (c.part == 0) {
                if (items == 0) f.topType = static_cast<std::int8_t>(c.type);
                if (items == 1) f.secondType = static_cast<std::int8_t>(c.type);
                ++items;
            }
            --j;
        }
        f.stackBytes = static_cast<std::int32_t>((s.size() - j) * 4);
        f.itemsAboveFrame = items;
        f.withDepth = static_cast<std::int32_t>(std::count_if(s.begin(), s.end(), [](const SCell& c) { return c.type == kEnvCell; }));
        AddErrorEnd(f.pc, s, m_untouchedBy[i]);
        if (f.pc == m_result->itemsAtPc) {
            for (std::size_t k = 0; k < s.size(); ++k) {
                if (s[k].part != 0) continue;
                m_result->itemsAt.push_back(s[k].type == kEnvCell ? kVerifiedWithFrame : static_cast<std::int8_t>(s[k].type));
                if (k < m_untouchedBy[i]) m_result->untouchedItemsAt += 1;
            }
        }
    }
    m_result->ok = true;
    return true;
}

}  // namespace

bool VM_PushEnvTakesValue(const std::uint32_t* words, std::int32_t pc, const std::int32_t* indexOfPc) {
    if (pc >= 4 && indexOfPc[pc / 4 - 1] >= 0) return IsShortPushMinusNine(WordAt(words, pc - 4));
    if (pc >= 8 && indexOfPc[pc / 4 - 2] >= 0) {
        const std::uint32_t w = WordAt(words, pc - 8);
        return VM_InstructionLength(w) == 8 && VM_WordSlot(w) == eVMSlot_Push && VM_WordType1(w) == eVMType_Int &&
               static_cast<std::int32_t>(WordAt(words, pc - 4)) == eVMInst_StackTop;
    }
    return false;
}

bool VM_VerifyCode(const std::uint32_t* words, std::int32_t size, const std::int32_t* starts, int startCount,
                   const SVerifyLimits& limits, SVerifyResult* result) {
    result->ok = false;
    CVerifier v(words, size, limits, result);
    return v.Run(starts, startCount);
}
