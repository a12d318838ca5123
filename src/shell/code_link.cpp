// Linking the bytecode to functions and variables (FUNC, VARI) and converting the code of older
// compilers to the current opcodes.
//
// Reference chains: each FUNC or VARI entry names the first reference; the word there holds the
// distance to the next one until it is overwritten with the resolved index. Which word a
// reference names (see docs/data-file.md):
//   variables: the instruction word; the operand that is rewritten is the word after it;
//   functions, version 15 and later: the operand word itself (the one rewritten);
//   functions, before version 15: the instruction word; the operand is the word after it.
// The distance is counted from the reference, not from the rewritten word.
#include <string>
#include <unordered_set>
#include <vector>

#include "loader_internal.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/loader_services.h"
#include "zarnith/value/variable_names.h"

namespace {

std::int32_t SignExtend(std::uint32_t value, int bits) {
    std::uint32_t shift = 32 - bits;
    return static_cast<std::int32_t>(value << shift) >> shift;
}

// The next link of a chain, or false when it leaves the file's offset range.
bool Advance(std::uint32_t* ref, std::int64_t delta) {
    std::int64_t next = std::int64_t{*ref} + delta;
    if (next < 0 || next > 0xFFFFFFFFll) return false;
    *ref = static_cast<std::uint32_t>(next);
    return true;
}

// Words the chains of this load have rewritten: a chain that comes back to one (a loop, or two
// chains through one word) would read an index as a distance.
std::unordered_set<std::uint32_t> g_linkedWords;

bool FirstVisit(const char* what, const char* name, std::uint32_t word) {
    if (g_linkedWords.insert(word).second) return true;
    Load_Fail("Error on load\nThe references to %s %s come back to the word at %u\n", what, name, word);
    return false;
}

bool CheckChainLength(const char* what, const char* name, std::uint32_t count) {
    if (count <= Wad_CodeWordCount()) return true;
    Load_Fail("Error on load\n%s %s has %u references, more than the code holds\n", what, name, count);
    return false;
}

bool ReadLocalNames(const SWadView& v, std::uint32_t at, std::uint32_t end) {
    g_Wad.localNames.clear();
    if (at + 4 > end) return true;  // no table
    std::uint32_t codes = v.U32(at);
    at += 4;
    if (codes > (end - at) / 8) goto bad;
    for (std::uint32_t c = 0; c < codes; ++c) {
        if (end - at < 8) goto bad;
        std::uint32_t locals = v.U32(at), nameAt = v.U32(at + 4);
        at += 8;
        if (locals > (end - at) / 8 || (nameAt && nameAt >= v.size)) goto bad;
        std::vector<const char*> names(locals);
        for (std::uint32_t i = 0; i < locals; ++i) {
            std::uint32_t t = v.U32(at + 8 * i + 4);
            if (t && t >= v.size) goto bad;
            names[i] = v.Text(t) ? v.Text(t) : "";
        }
        at += 8 * locals;
        g_Wad.localNames.push_back({v.Text(nameAt) ? v.Text(nameAt) : "", std::move(names)});
    }
    return true;
bad:
    Load_Fail("Error on load\nThe local-variable name table does not fit its chunk\n");
    return false;
}

const std::uint8_t kOldToNew[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                    20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};

}  // namespace

void Code_ResetLinkedWords() { g_linkedWords.clear(); }

bool FUNC_Load(std::uint32_t body, std::uint32_t size, const SWadView& v) {
    const SLoaderServices& s = Loader_Services();
    bool v15 = g_GameHeader.bytecodeVersion >= 15;
    std::uint32_t end = body + size;
    std::uint32_t at = body, count;
    if (v15) {
        if (size < 4 || v.U32(body) > (size - 4) / 12) {
            Load_Fail("Error on load\nFUNC chunk of %u bytes holds a count it cannot fit\n", size);
            return false;
        }
        count = v.U32(body);
        at += 4;
    } else {
        count = size / 12;
    }
    for (std::uint32_t i = 0; i < count; ++i, at += 12) {
        std::uint32_t nameAt = v.U32(at), refs = v.U32(at + 4), ref = v.U32(at + 8);
        if (nameAt && nameAt >= v.size) {
            Load_Fail("Error on load\nName of function %u lies outside the file\n", i);
            return false;
        }
        const char* name = v.Text(nameAt);
        int index = -1;
        if (!name || !s.functionFind || !s.functionFind(name, &index)) {
            Load_Fail("Error on load\nUnable to find function %s\n", name ? name : "");
            return false;
        }
        if (!CheckChainLength("Function", name, refs)) return false;
        for (std::uint32_t r = 0; r < refs; ++r) {
            std::uint32_t word = v15 ? ref : ref + 4;
            if (ref > 0xFFFFFFFBu || !v.Has(word, 4) || !Wad_IsCodeWord(word)) {
                Load_Fail("Error on load\nReference %u to function %s lies outside the code\n", r, name);
                return false;
            }
            if (!FirstVisit("function", name, word)) return false;
            std::int32_t delta = v.I32(word);
            v.PutU32(word, static_cast<std::uint32_t>(index));
            if (r + 1 < refs && !Advance(&ref, delta)) {
                Load_Fail("Error on load\nReference %u to function %s lies outside the code\n", r + 1, name);
                return false;
            }
        }
    }
    if (v15) return ReadLocalNames(v, at, end);
    return true;
}

bool VARI_Load(std::uint32_t body, std::uint32_t size, const SWadView& v) {
    const SLoaderServices& s = Loader_Services();
    if (size < 32) {
        if (s.variableInitNames) s.variableInitNames(0, 0, 0);
        return false;
    }
    bool v15 = g_GameHeader.bytecodeVersion >= 15;
    Variable_UseLegacyList(!v15);
    std::uint32_t at = body, end = body + size, entrySize = v15 ? 20 : 12;
    if (v15) {
        g_Wad.globalVariableCount = v.I32(body);
        std::int32_t instances = v.I32(body + 4);
        g_Wad.instanceVariableCount = instances == 0 ? 2 : instances;
        g_Wad.localVariableCount = v.I32(body + 8);
        at += 12;
    } else {
        g_Wad.globalVariableCount = g_Wad.instanceVariableCount = g_Wad.localVariableCount = 0;
    }
    int capacity = static_cast<int>((end - at + 19) / 20);
    // The counts size tables and the global object: a damaged header must not ask for more
    // than the names the chunk can hold, with room to spare for names added while running.
    const std::int64_t limit = std::int64_t{capacity} + 65536;
    if (g_Wad.globalVariableCount < 0 || g_Wad.instanceVariableCount < 0 || g_Wad.localVariableCount < 0 ||
        g_Wad.globalVariableCount > limit || g_Wad.instanceVariableCount > limit || g_Wad.localVariableCount > limit) {
        Load_Fail("Error on load\nVARI chunk declares %d global, %d instance and %d local variables, more than it "
                  "can hold\n",
                  g_Wad.globalVariableCount, g_Wad.instanceVariableCount, g_Wad.localVariableCount);
        g_Wad.globalVariableCount = g_Wad.instanceVariableCount = g_Wad.localVariableCount = 0;
        return false;
    }
    if (s.variableInitNames) s.variableInitNames(g_Wad.globalVariableCount, capacity, g_Wad.localVariableCount);
    // A trailing part shorter than an entry holds no entry.
    for (; end - at >= entrySize; at += entrySize) {
        std::uint32_t nameAt = v.U32(at);
        if (v15 && nameAt == 0) break;
        if (nameAt && nameAt >= v.size) {
            Load_Fail("Error on load\nName of a variable lies outside the file\n");
            return false;
        }
        const char* name = v.Text(nameAt);
        std::uint32_t refs, ref;
        int id = -1;
        if (v15) {
            std::int32_t scope = v.I32(at + 4), varId = v.I32(at + 8);
            refs = v.U32(at + 12);
            ref = v.U32(at + 16);
            if (name && s.variableDeclare) id = s.variableDeclare(name, varId == -6 ? -6 : scope);
        } else {
            refs = v.U32(at + 4);
            ref = v.U32(at + 8);
            if (name && s.legacyVariableFind) id = s.legacyVariableFind(name);
        }
        if (id < 0) {
            Load_Fail("Error on load\nUnable to find variable %s\n", name ? name : "");
            return false;
        }
        if (!CheckChainLength("Variable", name, refs)) return false;
        for (std::uint32_t r = 0; r < refs; ++r) {
            if (ref > 0xFFFFFFFBu || !v.Has(ref + 4, 4) || !Wad_IsCodeWord(ref + 4)) {
                Load_Fail("Error on load\nReference %u to variable %s lies outside the code\n", r, name);
                return false;
            }
            if (!FirstVisit("variable", name, ref + 4)) return false;
            std::uint32_t old = v.U32(ref + 4);
            v.PutU32(ref + 4, (old & 0xF8000000u) | (static_cast<std::uint32_t>(id) & 0x07FFFFFFu));
            std::int32_t delta = v15 ? SignExtend(old & 0x0FFFFFFFu, 28) : SignExtend(old & 0x1FFFFFFFu, 29);
            if (r + 1 < refs && !Advance(&ref, delta)) {
                Load_Fail("Error on load\nReference %u to variable %s lies outside the code\n", r + 1, name);
                return false;
            }
        }
    }
    return true;
}

void Code_ConvertOldBytecode(const SWadView& v) {
    for (const SWadCodeEntry& e : g_Wad.codes) {
        if (e.length == 0 || e.shared || !v.Has(e.blockOffset, e.length)) continue;
        std::uint32_t pc = 0;
        while (pc + 4 <= e.length) {
            std::uint32_t at = e.blockOffset + pc;
            std::uint32_t w = v.U32(at);
            std::uint32_t top = w >> 24;
            std::uint32_t op = kOldToNew[top & 0x1F];
            std::uint32_t converted = ((top & 0xE0) | op) << 24 | (w & 0x00FFFFFFu);
            if (op == 21) converted = (converted & 0xFFFF00FFu) | (((top - 16) & 0xFF) << 8);
            v.PutU32(at, converted);
            pc += 4;
            if (top & 0x40) pc += static_cast<std::uint32_t>(Code_OperandSize(static_cast<int>((w >> 16) & 0xF)));
        }
    }
}
