#include "zarnith/vm/vm_buffer.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/debugger.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/verifier.h"
#include "operators_internal.h"
#include "instruction_handlers.h"
#include "vm_internal.h"

namespace {

TVMHandler g_dispatch[eVMSlot_Count];
TVMHandlerChooser g_choosers[eVMSlot_Count];

// Prepared code by (words, size). Buffers of one script's functions share an entry; a buffer
// that claims more bytes of the same words than the entry covers gets an entry of its own.
std::map<std::pair<const std::uint32_t*, std::int32_t>, SPreparedCode*>& PreparedMap() {
    static std::map<std::pair<const std::uint32_t*, std::int32_t>, SPreparedCode*> map;
    return map;
}

// Gives every local variable the block's instructions name a cell, in first-use order.
void NumberLocals(SPreparedCode* p) {
    const std::int32_t mapEntries = p->size / 4 + 1;
    p->localOffsetOfWord = static_cast<std::int32_t*>(MEM_ALLOC(sizeof(std::int32_t) * static_cast<std::size_t>(mapEntries)));
    for (std::int32_t i = 0; i < mapEntries; ++i) p->localOffsetOfWord[i] = -1;
    std::unordered_map<std::int32_t, std::int32_t> cellOf;
    std::vector<std::int32_t> ids;
    for (std::int32_t index = 0; index < p->count; ++index) {
        const std::int32_t pc = p->pcOfIndex[index];
        const std::uint32_t w = p->words[pc / 4];
        if (!VM_NamesLocalVariable(w) || pc + 8 > p->size) continue;
        const auto id = static_cast<std::int32_t>(p->words[pc / 4 + 1] & kVarRefSlotMask);
        auto [it, added] = cellOf.emplace(id, static_cast<std::int32_t>(ids.size()));
        if (added) ids.push_back(id);
        p->localOffsetOfWord[pc / 4 + 1] = it->second * static_cast<std::int32_t>(sizeof(RValue));
    }
    p->localCount = static_cast<std::int32_t>(ids.size());
    p->localIds = static_cast<std::int32_t*>(MEM_ALLOC(sizeof(std::int32_t) * (ids.size() + 1)));
    std::copy(ids.begin(), ids.end(), p->localIds);
}

// Whether `w` is "conv.i.v".
bool IsConvIntToValue(std::uint32_t w) {
    return VM_WordSlot(w) == eVMSlot_Conv && VM_WordVariant(w) == 0 && VM_WordType1(w) == eVMType_Int &&
           VM_WordType2(w) == eVMType_Variable;
}

// Gives each instruction that starts a known sequence the fused handler for it. Every entry is
// matched against the handlers chosen for single instructions, so a branch into the middle of a
// sequence finds the later instructions' own (possibly fused) entries.
void Fuse(SPreparedCode* p) {
    constexpr int kLongest = 10;  // "s += f(1, 2, 3)" on a local
    std::vector<TVMHandler> single(p->handlers, p->handlers + p->count);
    // Per entry, the nearest end of a fused sequence it lies inside (a sequence's fallback runs
    // its later entries one by one up to that end); -1: none.
    std::vector<std::int32_t> insideUpTo(static_cast<std::size_t>(p->count) + 1, -1);
    for (std::int32_t i = 0; i <= p->count; ++i) p->nextIndex[i] = i + 1;
    for (std::int32_t i = 0; i + 1 < p->count; ++i) {
        const std::uint32_t* at[kLongest];
        const int available = std::min<std::int32_t>(kLongest, p->count - i);
        for (int k = 0; k < available; ++k) at[k] = p->words + p->pcOfIndex[i + k] / 4;
        int covered = 0;
        const TVMHandler* chosen = single.data() + i;
        TVMHandler fused = VM_FuseBuiltinCall(at, chosen, available, &covered);
        if (!fused) fused = VM_FuseUpdate(at, chosen, available, &covered);
        if (!fused) fused = VM_FuseElement(at, chosen, available, &covered);
        if (!fused) fused = vmop::FuseLocalComparison(at, chosen, available, &covered);
        if (!fused) fused = vmop::FuseLocalArithmetic(at, chosen, available, &covered);
        if (!fused) fused = vmop::FuseArgumentComparison(at, chosen, available, &covered);
        if (!fused) fused = vmop::FuseArgumentArithmetic(at, chosen, available, &covered);
        if (!fused) fused = vmop::FuseComparison(at, chosen, available, &covered);
        if (!fused) fused = vmop::FuseArithmetic(at, chosen, available, &covered);
        if (!fused) fused = VM_FuseConstantValue(at, chosen, available, &covered);
        if (fused) {
            p->handlers[i] = fused;
            p->nextIndex[i] = i + covered;
            for (std::int32_t k = i + 1; k < i + covered; ++k) {
                std::int32_t& upTo = insideUpTo[static_cast<std::size_t>(k)];
                if (upTo < 0 || i + covered < upTo) upTo = i + covered;
            }
        }
    }
    // "a[i] = x * k": the value and the element store that takes it in one handler.
    for (std::int32_t i = 0; i + 5 < p->count; ++i) {
        if (p->nextIndex[i] != i + 3 || p->nextIndex[i + 3] != i + 6) continue;
        const std::uint32_t* at[6];
        for (int k = 0; k < 6; ++k) at[k] = p->words + p->pcOfIndex[i + k] / 4;
        if (TVMHandler both = VM_FuseArithThenElementStore(at, single.data() + i, p->handlers + i, 6)) {
            p->handlers[i] = both;
            p->nextIndex[i] = i + 6;
        }
    }
    // A plain branch to an instruction of the block (or its end) needs no move: its entry only
    // counts the branch and the loop goes on at the target. A target elsewhere keeps the handler
    // that raises the error.
    for (std::int32_t i = 0; i < p->count; ++i) {
        const std::uint32_t w = p->words[p->pcOfIndex[i] / 4];
        if (VM_WordSlot(w) != eVMSlot_B || single[static_cast<std::size_t>(i)] != VM_BranchAlways) continue;
        const std::int64_t target = static_cast<std::int64_t>(p->pcOfIndex[i]) + VM_WordBranchBytes(w);
        if (target < 0 || target > p->size || (target & 3) != 0) continue;
        const std::int32_t index = p->indexOfPc[target / 4];
        if (index < 0) continue;
        p->handlers[i] = VM_BranchPrepared;
        p->nextIndex[i] = index;
    }
    // "x += k" on a local ending a loop body, and the branch back: one handler for both.
    for (std::int32_t i = 0; i + 4 < p->count; ++i) {
        if (p->nextIndex[i] != i + 4 || p->handlers[i + 4] != VM_BranchPrepared) continue;
        if (TVMHandler both = VM_LocalUpdateThenBranch(p->handlers[i])) {
            p->handlers[i] = both;
            p->nextIndex[i] = p->nextIndex[i + 4];
        }
    }
    // That step on a local, when the branch goes to the loop's test of the same local: the step
    // and the test in one handler, the loop going on in the body.
    for (std::int32_t i = 0; i + 4 < p->count; ++i) {
        bool subtract = false;
        if (!VM_IsLocalStepThenBranch(p->handlers[i], &subtract)) continue;
        const std::int32_t t = p->nextIndex[i];
        const std::int32_t stepWord = p->pcOfIndex[i] / 4, testWord = t < p->count ? p->pcOfIndex[t] / 4 : -1;
        // The handler finds the branch word from the step's words.
        if (testWord < 0 || p->pcOfIndex[i + 4] / 4 != stepWord + 6 || p->localOffsetOfWord[stepWord + 1] < 0 ||
            p->localOffsetOfWord[stepWord + 1] != p->localOffsetOfWord[testWord + 1])
            continue;
        if (TVMHandler both = vmop::FuseStepThenLocalTest(subtract, p->handlers[t])) {
            p->handlers[i] = both;
            p->nextIndex[i] = p->nextIndex[t];
            // Where the handler finds the test's index from the branch word with the offsets it
            // reads the step's local with: no instruction names a local there.
            p->localOffsetOfWord[stepWord + 6] = t;
        }
    }
    // "x += y * k" (-=, *=; y op k, then op2 k2 too) on locals: the read of x, the arithmetic and
    // the update of x in one handler, x never pushed. The store must be x's own plain one.
    for (std::int32_t i = 0; i + 2 < p->count; ++i) {
        const std::int32_t update = p->nextIndex[i + 1];
        const std::int32_t upTo = insideUpTo[static_cast<std::size_t>(i)];
        if (p->handlers[i] != single[static_cast<std::size_t>(i)] || p->nextIndex[i] != i + 1 || update + 1 >= p->count ||
            p->nextIndex[update] != update + 2 || (upTo >= 0 && update + 2 > upTo))
            continue;
        const std::int32_t readWord = p->pcOfIndex[i] / 4, storeWord = p->pcOfIndex[update + 1] / 4;
        constexpr std::uint32_t kPlainStore = kVarRefNoIndex | kVarRefKindInImmediate;
        if (!vmop::IsPlainLocalRead(p->words + readWord, single[static_cast<std::size_t>(i)]) ||
            !VM_NamesLocalVariable(p->words[storeWord]) || (p->words[storeWord + 1] & kPlainStore) != kPlainStore ||
            p->localOffsetOfWord[readWord + 1] < 0 || p->localOffsetOfWord[readWord + 1] != p->localOffsetOfWord[storeWord + 1])
            continue;
        if (TVMHandler both = vmop::FuseLocalUpdate(p->handlers[i + 1], p->handlers[update])) {
            p->handlers[i] = both;
            p->nextIndex[i] = update + 2;
        }
    }
    // An update ending the code ("x += v; exit", a short method): one entry that moves the run.
    for (std::int32_t i = 0; i + 4 < p->count; ++i) {
        const std::int32_t upTo = insideUpTo[static_cast<std::size_t>(i)];
        if (p->nextIndex[i] != i + 4 || (upTo >= 0 && i + 5 > upTo) ||
            (p->handlers[i + 4] != VM_ExitPrepared && p->handlers[i + 4] != VM_ReturnValue))
            continue;
        if (TVMHandler both = VM_UpdateThenReturn(p->handlers[i], p->handlers[i + 4] == VM_ExitPrepared)) {
            p->handlers[i] = both;
            p->nextIndex[i] = p->nextIndex[i + 4];
        }
    }
    // A parameter read runs the entry after it (as fused or prepared above) itself, and so does
    // a loop test that is not taken: the loop goes on past that entry. From the last entry back,
    // so a run of such entries chains whole.
    for (std::int32_t i = p->count - 2; i >= 0; --i) {
        const std::int32_t upTo = insideUpTo[static_cast<std::size_t>(i)];
        const bool argumentTest = vmop::ArgumentComparisonRunsEntryAfter(p->handlers[i]);
        if (argumentTest && upTo >= 0 && p->nextIndex[p->nextIndex[i]] > upTo) {
            p->handlers[i] = single[static_cast<std::size_t>(i)];
            p->nextIndex[i] = i + 1;
        }
        // Not where it would run an entry past the end of a sequence it lies inside.
        if (p->handlers[i] == VM_PushArgument && VM_IsPlainArgumentRead(p->words + p->pcOfIndex[i] / 4, VM_PushArgument) &&
            p->handlers[i + 1] == VM_ReturnValue && (upTo < 0 || i + 2 <= upTo)) {
            p->handlers[i] = VM_ReturnArgument;
            p->nextIndex[i] = i + 2;
            continue;
        }
        if (p->handlers[i] == VM_PushArgument && (upTo < 0 || p->nextIndex[i + 1] <= upTo))
            p->handlers[i] = VM_PushArgumentThenNext;
        // "push.e k; conv.i.v" as one entry (its constant fused), then a method call through a local.
        if (i + 2 < p->count && p->nextIndex[i] == i + 2 && single[static_cast<std::size_t>(i)] == VM_PushImmediate &&
            p->handlers[i] != VM_PushImmediate && IsConvIntToValue(p->words[p->pcOfIndex[i + 1] / 4]) &&
            p->handlers[i + 2] == VM_CallLocalMethod && (upTo < 0 || p->nextIndex[i + 2] <= upTo)) {
            p->handlers[i] = VM_PushNumberThenCallLocalMethod;
            p->nextIndex[i] = p->nextIndex[i + 2];
            continue;
        }
        if (TVMHandler pushThenNext = VM_PushConstantThenNext(p->handlers[i]);
            pushThenNext && p->nextIndex[i] == i + 2 && i + 2 < p->count && (upTo < 0 || p->nextIndex[i + 2] <= upTo)) {
            p->handlers[i] = pushThenNext;
            p->nextIndex[i] = p->nextIndex[i + 2];
            continue;
        }
        if (TVMHandler popThenNext = VM_PopZThenNext(p->handlers[i]); popThenNext && (upTo < 0 || p->nextIndex[i + 1] <= upTo)) {
            p->handlers[i] = popThenNext;
            p->nextIndex[i] = p->nextIndex[p->nextIndex[i]];
            continue;
        }
        if (TVMHandler callThenNext = VM_BuiltinCallThenNext(p->handlers[i]);
            callThenNext && p->nextIndex[i] == i + 1 && (upTo < 0 || p->nextIndex[i + 1] <= upTo)) {
            p->handlers[i] = callThenNext;
            p->nextIndex[i] = p->nextIndex[i + 1];
            continue;
        }
        if (TVMHandler callThenNext = VM_BuiltinCallOfItemsThenNext(p->handlers[i]); callThenNext) {
            const std::int32_t after = p->nextIndex[i];
            if (after < p->count && (upTo < 0 || p->nextIndex[after] <= upTo)) {
                p->handlers[i] = callThenNext;
                p->nextIndex[i] = p->nextIndex[after];
            }
            continue;
        }
        if (p->handlers[i] != VM_PushArgumentThenNext && !vmop::ComparisonRunsEntryAfter(p->handlers[i]) &&
            !(argumentTest && p->handlers[i] != single[static_cast<std::size_t>(i)]))
            continue;
        p->nextIndex[i] = p->nextIndex[p->nextIndex[i]];
    }
    // A loop's step and test (as fused above) runs the body's first entry itself, the loop going
    // on past it, as chained above (the body as it now runs): a loop body that a return enters
    // (a call in the loop) then goes round without the loop. Not inside a sequence that runs its
    // parts itself.
    for (std::int32_t i = 0; i < p->count; ++i) {
        TVMHandler runsBody = vmop::StepThenLocalTestRunningBody(p->handlers[i]);
        if (!runsBody || insideUpTo[static_cast<std::size_t>(i)] >= 0) continue;
        // The handler finds the body from the test the step's branch goes to.
        const std::int32_t branchWord = p->pcOfIndex[i] / 4 + 6;
        const std::int64_t testWord = branchWord + static_cast<std::int64_t>(VM_WordBranchWords(p->words[branchWord]));
        const std::int32_t body = p->nextIndex[i];
        if (testWord < 0 || testWord >= p->size / 4 || p->indexOfPc[testWord] < 0 ||
            body != p->indexOfPc[testWord] + 4 || body >= p->count)
            continue;
        p->handlers[i] = runsBody;
        p->nextIndex[i] = p->nextIndex[body];
    }
    // A parameter test whose branch, taken, goes to the call or return its argument feeds (an
    // entry that runs no other itself) runs that entry too: the recursive call of a recursion, made
    // by the test itself where it is f(a - k) of the same argument. One whose next entry returns the
    // same argument returns it itself.
    for (std::int32_t i = 0; i + 4 < p->count; ++i) {
        if (!vmop::ArgumentComparisonRunsEntryAfter(p->handlers[i])) continue;
        int ways = 0;
        const std::int32_t branch = p->pcOfIndex[i + 3];
        const std::int64_t target = static_cast<std::int64_t>(branch) + VM_WordBranchBytes(p->words[branch / 4]);
        const std::int32_t t = (target >= 0 && target < p->size && (target & 3) == 0) ? p->indexOfPc[target / 4] : -1;
        const std::uint32_t* test = p->words + p->pcOfIndex[i] / 4;
        if (t >= 0 && vmop::IsArgumentMinusConstantCall(p->handlers[t]) &&
            ((test[1] ^ p->words[p->pcOfIndex[t] / 4 + 1]) & kVarRefSlotMask) == 0)
            ways |= 4;
        else if (t >= 0 && (vmop::ArgumentArithmeticEndsByCallOrReturn(p->handlers[t]) || p->handlers[t] == VM_ReturnArgument))
            ways |= 1;
        const std::uint32_t* after = p->words + p->pcOfIndex[i + 4] / 4;
        if (p->handlers[i + 4] == VM_ReturnArgument && ((test[1] ^ after[1]) & kVarRefSlotMask) == 0) ways |= 2;
        // The call right after that return ("push.v a; ret.v": two entries, three words): the test
        // knows its place and word without looking them up.
        if ((ways & 6) == 6 && t == i + 6 && p->pcOfIndex[t] == p->pcOfIndex[i + 4] + 12) ways |= 8;
        if (TVMHandler going = vmop::ArgumentComparisonGoingOn(p->handlers[i], ways)) p->handlers[i] = going;
    }
    // A with-body of one entry (as it runs, after everything above), run by its "popenv" for each
    // further instance.
    for (std::int32_t i = 1; i < p->count; ++i) {
        const std::uint32_t w = p->words[p->pcOfIndex[i] / 4];
        if (VM_WordSlot(w) != eVMSlot_PopEnv || single[static_cast<std::size_t>(i)] != vmtable::kPopEnv) continue;
        const std::int64_t target = static_cast<std::int64_t>(p->pcOfIndex[i]) + VM_WordBranchBytes(w);
        if (target < 0 || target >= p->size || (target & 3) != 0) continue;
        const std::int32_t body = p->indexOfPc[target / 4];
        if (body >= 0 && body < i && p->nextIndex[body] == i) p->handlers[i] = VM_PopEnvRunningBody;
    }
}

}  // namespace

bool VM_NamesLocalsFrom(const SPreparedCode* p, std::int32_t start) {
    if (p->localCount == 0) return false;
    if (start < 0 || start >= p->size || (start & 3) != 0 || p->indexOfPc[start / 4] < 0) return true;
    const std::int32_t tryHook = Function_FindBuiltin("@@try_hook@@");
    std::vector<bool> seen(static_cast<std::size_t>(p->count) + 1, false);
    std::vector<std::int32_t> work{p->indexOfPc[start / 4]};
    while (!work.empty()) {
        const std::int32_t i = work.back();
        work.pop_back();
        if (i >= p->count || seen[static_cast<std::size_t>(i)]) continue;
        seen[static_cast<std::size_t>(i)] = true;
        const std::int32_t pc = p->pcOfIndex[i];
        const std::uint32_t w = p->words[pc / 4];
        if (VM_NamesLocalVariable(w)) return true;
        const int slot = VM_WordSlot(w);
        // A try hook resumes at positions pushed before it: every cell, rather than follow them.
        if (slot == eVMSlot_Call && VM_WordHasOperand(w) && pc + 8 <= p->size && tryHook >= 0 &&
            static_cast<std::int32_t>(p->words[pc / 4 + 1]) == tryHook)
            return true;
        if (slot == eVMSlot_Ret || slot == eVMSlot_Exit) continue;
        if (slot == eVMSlot_B || slot == eVMSlot_Bt || slot == eVMSlot_Bf || slot == eVMSlot_PushEnv ||
            slot == eVMSlot_PopEnv) {
            const std::int64_t target = static_cast<std::int64_t>(pc) + VM_WordBranchBytes(w);
            if (target < 0 || target > p->size || (target & 3) != 0 || p->indexOfPc[target / 4] < 0)
                return true;
            work.push_back(p->indexOfPc[target / 4]);
            if (slot == eVMSlot_B) continue;
        }
        work.push_back(i + 1);
    }
    return false;
}

namespace {

SPreparedCode* Prepare(const std::uint32_t* words, std::int32_t size) {
    const std::int32_t mapEntries = size / 4 + 1;
    std::int32_t count = 0;
    for (std::int32_t pc = 0; pc < size;) {
        ++count;
        pc += VM_InstructionLength(words[pc / 4]);
    }
    auto* p = new SPreparedCode{};
    p->words = words;
    p->size = size;
    p->refs = 0;
    p->count = count;
    p->handlers = static_cast<TVMHandler*>(MEM_ALLOC(sizeof(TVMHandler) * static_cast<std::size_t>(count + 1)));
    p->indexOfPc = static_cast<std::int32_t*>(MEM_ALLOC(sizeof(std::int32_t) * static_cast<std::size_t>(mapEntries)));
    p->pcOfIndex = static_cast<std::int32_t*>(MEM_ALLOC(sizeof(std::int32_t) * static_cast<std::size_t>(count + 1)));
    p->nextIndex = static_cast<std::int32_t*>(MEM_ALLOC(sizeof(std::int32_t) * static_cast<std::size_t>(count + 1)));
    p->wordAt = static_cast<const std::uint32_t**>(MEM_ALLOC(sizeof(std::uint32_t*) * static_cast<std::size_t>(count + 1)));
    p->stays = static_cast<std::uint8_t*>(MEM_ALLOC(static_cast<std::size_t>(count + 1)));
    std::memset(p->stays, 0, static_cast<std::size_t>(count + 1));
    for (std::int32_t i = 0; i < mapEntries - 1; ++i) p->indexOfPc[i] = -1;
    // The block's end maps to the end marker, so a branch to it or a return after the last
    // instruction ends the loop like running off the end does.
    p->indexOfPc[mapEntries - 1] = count;
    std::int32_t index = 0;
    for (std::int32_t pc = 0; pc < size;) {
        const std::uint32_t w = words[pc / 4];
        const int length = VM_InstructionLength(w);
        p->indexOfPc[pc / 4] = index;
        p->pcOfIndex[index] = pc;
        // An operand cut off by the end of the block is never read.
        p->handlers[index] = (pc + length > size) ? VM_TruncatedInstruction : VM_ChooseHandler(w, words + pc / 4 + 1);
        ++index;
        pc += length;
    }
    p->handlers[count] = VM_EndOfBlock;
    NumberLocals(p);
    Fuse(p);
    // Past the block when its last operand is cut off: the loop ends either way.
    p->pcOfIndex[count] = count > 0 ? p->pcOfIndex[count - 1] + VM_InstructionLength(words[p->pcOfIndex[count - 1] / 4])
                                    : 0;
    for (std::int32_t i = 0; i < count; ++i) p->wordAt[i] = words + p->pcOfIndex[i] / 4;
    // The end marker is called like any entry, but past the block there may be no word to read.
    static constexpr std::uint32_t kNoWords[2] = {0, 0};
    p->wordAt[count] = kNoWords;
    return p;
}

void FreePrepared(SPreparedCode* p) {
    MEM_FREE(p->handlers);
    MEM_FREE(p->indexOfPc);
    MEM_FREE(p->pcOfIndex);
    MEM_FREE(p->nextIndex);
    MEM_FREE(p->wordAt);
    MEM_FREE(p->stays);
    MEM_FREE(p->refusedHandlers);
    MEM_FREE(p->localOffsetOfWord);
    MEM_FREE(p->localIds);
    delete p;
}

// Verifies the block from the starts it has passed with plus `start`. String and function
// indices stay unchecked here: the handlers look each one up and a miss never reads outside a
// table (the loader checks a file's indices against its tables, where a miss fails the load).
bool VerifyFrom(SPreparedCode* p, std::int32_t start, std::string* refusal) {
    auto& starts = p->verifiedStarts;
    if (std::find(starts.begin(), starts.end(), start) != starts.end()) return true;
    SVerifyLimits limits;
    limits.tryHookIndex = Function_FindBuiltin("@@try_hook@@");
    starts.push_back(start);
    SVerifyResult result;
    if (VM_VerifyCode(p->words, p->size, starts.data(), static_cast<int>(starts.size()), limits, &result)) {
        p->ends = std::move(result.ends);
        p->errorEnds = std::move(result.errorEnds);
        return true;
    }
    starts.pop_back();
    *refusal = "offset " + std::to_string(result.offset) + ": " + result.message;
    if (!p->refusedHandlers) {
        p->refusedHandlers = static_cast<TVMHandler*>(MEM_ALLOC(sizeof(TVMHandler) * static_cast<std::size_t>(p->count + 1)));
        for (std::int32_t i = 0; i < p->count; ++i) p->refusedHandlers[i] = VM_RefusedCode;
        p->refusedHandlers[p->count] = VM_EndOfBlock;
    }
    return false;
}

// While it lives, the debugger's break words inside a block are lifted: the block is read from
// the instructions they stand over. A break word read as an instruction would put every length,
// handler, fusion and local of the block after it out of step with the real instructions (a
// block first run while its breakpoints are armed).
class CBreakWordsLifted {
public:
    CBreakWordsLifted(const std::uint32_t* words, std::int32_t size) {
        for (const SVMBreakpoint& b : g_VMDebugger.breakpoints) {
            if (!b.used || b.address < words || b.address >= words + size / 4 || *b.address == b.savedWord) continue;
            m_lifted.emplace_back(b.address, *b.address);
            *b.address = b.savedWord;
        }
    }
    ~CBreakWordsLifted() {
        for (const auto& [address, word] : m_lifted) *address = word;
    }
    CBreakWordsLifted(const CBreakWordsLifted&) = delete;
    CBreakWordsLifted& operator=(const CBreakWordsLifted&) = delete;

private:
    std::vector<std::pair<std::uint32_t*, std::uint32_t>> m_lifted;  // each word lifted and what stood there
};

}  // namespace

bool VM_BlockItemsAt(const VMBuffer* buffer, std::int32_t pc, std::vector<std::int8_t>* items, std::int32_t* untouched) {
    SPreparedCode* p = buffer ? buffer->prepared : nullptr;
    if (!p || p->verifiedStarts.empty()) return false;
    // Verified again from the starts it passed with, over the instructions under any break words.
    const CBreakWordsLifted lifted(p->words, p->size);
    SVerifyLimits limits;
    limits.tryHookIndex = Function_FindBuiltin("@@try_hook@@");
    SVerifyResult result;
    result.itemsAtPc = pc;
    if (!VM_VerifyCode(p->words, p->size, p->verifiedStarts.data(), static_cast<int>(p->verifiedStarts.size()), limits,
                       &result))
        return false;
    *items = std::move(result.itemsAt);
    *untouched = result.untouchedItemsAt;
    return true;
}

std::uint8_t* VM_EndOfBlock(std::uint32_t, std::uint8_t* sp, const std::uint32_t*, VMExec* ctx) {
    // Whoever ran it set the index one past it, as for any entry.
    --ctx->handlerIndex;
    ctx->pc = ctx->buffer->size;
    VM_MarkMoved(ctx, kVMMovedLook);
    return sp;
}

// Every instruction of a refused buffer raises: code that does not verify never runs, whether
// it came from a file or was built in memory.
std::uint8_t* VM_RefusedCode(std::uint32_t, std::uint8_t* sp, const std::uint32_t*, VMExec* ctx) {
    const char* name = VM_CodeName(ctx->code) ? VM_CodeName(ctx->code) : "<unnamed>";
    VM_Error(ctx, "Code %s is refused at %s", name, ctx->buffer ? ctx->buffer->refusal.c_str() : "");
    return sp;
}

void VM_SetSlotHandler(int slot, TVMHandler handler) {
    if (slot >= 0 && slot < eVMSlot_Count) g_dispatch[slot] = handler;
}

TVMHandler VM_GetSlotHandler(int slot) {
    TVMHandler h = (slot >= 0 && slot < eVMSlot_Count) ? g_dispatch[slot] : nullptr;
    return h ? h : VM_UnknownInstruction;
}

void VM_SetSlotChooser(int slot, TVMHandlerChooser chooser) {
    if (slot >= 0 && slot < eVMSlot_Count) g_choosers[slot] = chooser;
}

TVMHandler VM_ChooseHandler(std::uint32_t word, const std::uint32_t* operand) {
    const int slot = VM_WordSlot(word);
    if (TVMHandlerChooser chooser = g_choosers[slot]) {
        if (TVMHandler h = chooser(word, operand)) return h;
    }
    return VM_GetSlotHandler(slot);
}

int VM_PreparedBlockCount() { return static_cast<int>(PreparedMap().size()); }

VMBuffer::~VMBuffer() {
    ReleaseHandlers();
    if (ownsWords) MEM_FREE(words);
}

void VMBuffer::PrepareHandlers(std::int32_t start) {
    if (handlers) return;
    if (!words || size <= 0) return;
    const CBreakWordsLifted lifted(words, size);
    auto& map = PreparedMap();
    auto key = std::make_pair(static_cast<const std::uint32_t*>(words), size);
    auto it = map.find(key);
    SPreparedCode* p;
    if (it != map.end()) {
        p = it->second;
    } else {
        p = Prepare(words, size);
        map.emplace(key, p);
    }
    ++p->refs;
    prepared = p;
    refusal.clear();
    handlers = (unverified || VerifyFrom(p, start, &refusal)) ? p->handlers : p->refusedHandlers;
    indexOfPc = p->indexOfPc;
    pcOfIndex = p->pcOfIndex;
    localOffsetsFromWords = static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(p->localOffsetOfWord) -
                                                       reinterpret_cast<std::uintptr_t>(p->words));
    nextIndex = p->nextIndex;
    wordAt = p->wordAt;
    stays = p->stays;
}

void VMBuffer::ReleaseHandlers() {
    SPreparedCode* p = prepared;
    prepared = nullptr;
    handlers = nullptr;
    indexOfPc = nullptr;
    pcOfIndex = nullptr;
    localOffsetsFromWords = 0;
    nextIndex = nullptr;
    wordAt = nullptr;
    stays = nullptr;
    if (!p || --p->refs > 0) return;
    PreparedMap().erase(std::make_pair(p->words, p->size));
    FreePrepared(p);
}
