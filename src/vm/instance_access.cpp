// What calls and with-blocks need of the instance tables.
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/object.h"
#include "zarnith/vm/bytecode.h"
#include "calls_internal.h"

// Only the three special ids resolve; any other id gives null.
CInstance* VM_FindFirstInstance(std::int32_t id, CInstance* self, CInstance* other) {
    switch (id) {
        case eVMInst_Self: return self;
        case eVMInst_Other: return other;
        case eVMInst_Global: return AsInstance(g_pGlobal);
        default: return nullptr;
    }
}

bool VM_BadRefsIgnored() { return false; }

// Makes room for n targets plus items[0], which stays null; targets start at index 1.
void VMWithTargets::Reserve(int n) {
    if (n + 1 <= capacity) return;
    capacity = n + 1;
    items = static_cast<CInstance**>(MEM_REALLOC(items, sizeof(CInstance*) * static_cast<std::size_t>(capacity)));
    items[0] = nullptr;
}

// The + 2 counts the null slot and the new entry: with capacity 5 and count 4, 6 > 5 reserves 10
// targets, 11 slots.
void VMWithTargets::Add(CInstance* instance) {
    if (count + 2 > capacity) Reserve(capacity < 4 ? 4 : capacity * 2);
    items[++count] = instance;
}

void VM_CollectWithTargets(std::int32_t, VMWithTargets*) {}

CInstance* VM_FindActiveInstance(std::int32_t) { return nullptr; }
