// Local variables of running frames as plain cells, without a locals object.
//
// Most frames only read and assign their locals by the instructions that name them, so those
// instructions reach a cell by a number fixed when the block was prepared instead of a member
// lookup in an object. The cells live on a value stack of their own rather than the VM stack:
// the VM stack moves when it first grows and its items are only 4-byte aligned, while a cell
// must stay put (handlers hold its address) and be a real RValue. Whatever needs the locals as
// an object (the general variable path, static links, array references) has the frame's cells
// moved into a new object once; the frame uses that object from then on.
//
// The cells are not roots of the collector, like every other value of a running frame (its
// stack items and arguments): a collection runs between steps, when no frame runs.
#include <cstdio>
#include <cstring>

#include "zarnith/platform/stack_memory.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/object.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/vm_buffer.h"
#include "vm_internal.h"

SVMFrameValueStack g_VMFrameValues;

namespace {

// Address space for the value stack, committed as it is touched.
constexpr std::size_t kValueStackBytes = std::size_t{256} << 20;

bool Reserve() {
    void* range = platform::Memory_Reserve(kValueStackBytes);
    if (!range) return false;
    SVMFrameValueStack& s = g_VMFrameValues;
    s.base = s.top = static_cast<std::uint8_t*>(range);
    s.end = s.base + kValueStackBytes;
    return true;
}

void ReleaseCells(std::uint8_t* from, std::uint8_t* to) {
    for (auto* cell = reinterpret_cast<RValue*>(from); cell < reinterpret_cast<RValue*>(to); ++cell)
        if (RValue_NeedsRelease(*cell)) RValue_Free(cell);
}

}  // namespace

bool VM_PushFrameCells(VMExec* ctx, std::int32_t depth, std::int32_t cells) {
    SVMFrameValueStack& s = g_VMFrameValues;
    if (!s.base && !Reserve()) return false;
    const std::size_t bytes = static_cast<std::size_t>(cells) * sizeof(RValue) + sizeof(SVMFrameMark);
    // No room: the frame keeps its locals in an object, as it would without cells.
    if (bytes > static_cast<std::size_t>(s.end - s.top)) return false;
    auto* values = reinterpret_cast<RValue*>(s.top);
    for (std::int32_t i = 0; i < cells; ++i) values[i] = RValue_Unset();
    auto* mark = reinterpret_cast<SVMFrameMark*>(values + cells);
    mark->start = s.top;
    mark->ctx = ctx;
    mark->depth = depth;
    mark->live = 1;
    s.top += bytes;
    VM_FrameNeedsFullReturn(ctx);
    ctx->localValues = values;
    return true;
}

void VM_PopFrameCells(SVMFrameMark* mark) {
    std::uint8_t* start = mark->start;
    g_VMFrameValues.top = start;
    ReleaseCells(start, reinterpret_cast<std::uint8_t*>(mark));
}

void VM_MoveFrameValuesInto(VMExec* ctx, QVObjectBase* locals) {
    RValue* values = ctx->localValues;
    if (!values) return;
    ctx->localValues = nullptr;
    // The running frame's cells are the newest, or lie under those of frames a throw is leaving.
    for (SVMFrameMark* mark = VM_TopFrameMark(); mark;
         mark = mark->start == g_VMFrameValues.base ? nullptr
                                                    : reinterpret_cast<SVMFrameMark*>(mark->start - sizeof(SVMFrameMark))) {
        if (reinterpret_cast<RValue*>(mark->start) == values) {
            mark->live = 0;
            break;
        }
    }
    const SPreparedCode* p = ctx->buffer->prepared;
    for (std::int32_t i = 0; i < p->localCount; ++i) {
        RValue& cell = values[i];
        const std::uint32_t kind = cell.kind & RVALUE_KIND_MASK;
        if (kind == eRValueKind_unset) continue;
        // A move, not a copy: the member takes the cell's reference. The object is told of what
        // it now holds, as any store into it does.
        RValue* member = locals->GetOrCreateSlot(p->localIds[i]);
        *member = cell;
        cell = RValue_Unset();
        if (kind == eRValueKind_array && member->pArray) GC_WriteBarrier(locals, member->pArray);
        if (kind == eRValueKind_object && member->pObj) GC_WriteBarrier(locals, member->pObj);
    }
}

void VM_AbandonFrameValues(VMExec* ctx) {
    ctx->localValues = nullptr;
    while (SVMFrameMark* mark = VM_TopFrameMark()) {
        if (mark->ctx != ctx) break;
        VM_PopFrameCells(mark);
    }
}

void VM_DropFrameValues(std::uint8_t* top) {
    while (SVMFrameMark* mark = VM_TopFrameMark()) {
        if (reinterpret_cast<std::uint8_t*>(mark) < top) break;
        VM_PopFrameCells(mark);
    }
}
