// The debugger's breakpoint command: addresses from the debugger name instruction words of the
// loaded code; each is checked against that code before the interpreter's table takes it.
#include "zarnith/debugger/debug_breakpoints.h"

#include <array>
#include <vector>

#include "zarnith/debugger/debug_packet.h"
#include "zarnith/debugger/debug_server.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/debugger.h"

namespace {

// The compiled condition of each slot of the interpreter's breakpoint table (empty: none).
std::array<std::vector<std::uint8_t>, kVMBreakpointSlots> g_conditions;

// The word as the code has it, looking through a break word standing over it.
std::uint32_t RealWord(const std::uint32_t* at) {
    for (const SVMBreakpoint& b : g_VMDebugger.breakpoints)
        if (b.used && b.address == at) return b.savedWord;
    return *at;
}

// A breakpoint slot with this address, or -1.
int SlotOf(const std::uint32_t* at) {
    for (int i = 0; i < kVMBreakpointSlots; ++i)
        if (g_VMDebugger.breakpoints[i].used && g_VMDebugger.breakpoints[i].address == at) return i;
    return -1;
}

void Add(std::uint32_t* at, std::vector<std::uint8_t> condition) {
    if (SlotOf(at) >= 0) return;  // the first condition stays
    for (int i = 0; i < kVMBreakpointSlots; ++i) {
        SVMBreakpoint& b = g_VMDebugger.breakpoints[i];
        if (b.used) continue;
        b = SVMBreakpoint{at, *at, true};
        g_conditions[static_cast<std::size_t>(i)] = std::move(condition);
        return;
    }
}

void Remove(const std::uint32_t* at) {
    const int slot = SlotOf(at);
    if (slot < 0) return;
    g_VMDebugger.breakpoints[slot] = SVMBreakpoint{nullptr, 0, false};
    g_conditions[static_cast<std::size_t>(slot)].clear();
}

}  // namespace

std::uint32_t* Debug_InstructionAt(std::uint64_t address) {
    if (address % 4 != 0) return nullptr;
    for (CCode* code = Code_First(); code; code = code->next) {
        const VMBuffer* buffer = code->buffer;
        if (!buffer || !buffer->words || buffer->size < 4) continue;
        const auto start = reinterpret_cast<std::uintptr_t>(buffer->words);
        const std::uint64_t size = static_cast<std::uint64_t>(buffer->size) & ~3ull;
        if (address < start || address >= start + size) continue;
        const std::uint64_t wanted = (address - start) / 4;
        const std::uint64_t count = size / 4;
        std::uint64_t at = 0;
        while (at < count && at < wanted) at += static_cast<std::uint64_t>(VM_InstructionLength(RealWord(buffer->words + at)) / 4);
        return at == wanted ? buffer->words + at : nullptr;
    }
    return nullptr;
}

void Debug_SetBreakpoints(const std::uint8_t* data, long length, bool oldStyle) {
    CDebugRequest request(data, length);
    std::uint32_t n = request.U32();
    g_Debugger.breakpointsReceived = true;
    // An entry is at least an address and the add word (and a condition size).
    n = request.Entries(n, oldStyle ? 12 : 16);
    for (std::uint32_t i = 0; i < n && !request.Overran(); ++i) {
        const std::uint64_t address = request.U64();
        const bool add = request.U32() != 0;
        std::vector<std::uint8_t> condition;
        if (!oldStyle) {
            const std::uint32_t size = request.U32();
            if (size > static_cast<std::uint32_t>(request.Left())) break;
            condition.resize(size);
            for (std::uint8_t& byte : condition) byte = request.U8();
        }
        std::uint32_t* at = Debug_InstructionAt(address);
        if (!at) continue;
        if (add) {
            Add(at, std::move(condition));
        } else {
            Remove(at);
        }
    }
}

const std::vector<std::uint8_t>* Debug_BreakpointCondition(int slot) {
    if (slot < 0 || slot >= kVMBreakpointSlots || !g_VMDebugger.breakpoints[slot].used) return nullptr;
    const auto& c = g_conditions[static_cast<std::size_t>(slot)];
    return c.empty() ? nullptr : &c;
}

const std::vector<std::uint8_t>* Debug_BreakpointConditionAt(const std::uint32_t* address) {
    return Debug_BreakpointCondition(SlotOf(address));
}

void Debug_ClearBreakpoints() {
    for (int i = 0; i < kVMBreakpointSlots; ++i) {
        g_VMDebugger.breakpoints[i] = SVMBreakpoint{nullptr, 0, false};
        g_conditions[static_cast<std::size_t>(i)].clear();
    }
}
