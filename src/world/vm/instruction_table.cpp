// The instruction table: which handler runs each instruction slot, which chooser picks its
// short forms when a block is prepared, and which handler runs each sub-code of the special
// instruction. This is the one place that fills the dispatch table.
#include "zarnith/vm/errors.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/handlers.h"
#include "instruction_handlers.h"
#include "vm_internal.h"

namespace {

struct SSlotEntry {
    int slot;
    const TVMHandler* handler;
    const TVMHandlerChooser* chooser;  // null: the handler runs every form of the slot
};

// The entries are constants defined in other files: the table holds their addresses, so it does
// not depend on the order the files are initialised in.
const SSlotEntry kSlotTable[] = {
    {eVMSlot_Push, &vmtable::kPushVariable, &vmtable::kChoosePushVariable},
    {eVMSlot_PushLoc, &vmtable::kPushLocalShortcut, nullptr},
    {eVMSlot_PushGlb, &vmtable::kPushGlobalShortcut, nullptr},
    {eVMSlot_PushBltn, &vmtable::kPushBuiltinShortcut, nullptr},
    {eVMSlot_PushI, &vmtable::kPushImmediate, nullptr},
    {eVMSlot_Pop, &vmtable::kPopVariable, &vmtable::kChoosePopVariable},
    {eVMSlot_Dup, &vmtable::kDup, &vmtable::kChooseDup},
    {eVMSlot_Conv, &vmtable::kConv, &vmtable::kChooseConv},
    {eVMSlot_Mul, &vmtable::kMul, &vmtable::kChooseArith},
    {eVMSlot_Div, &vmtable::kDiv, &vmtable::kChooseArith},
    {eVMSlot_Rem, &vmtable::kRem, &vmtable::kChooseArith},
    {eVMSlot_Mod, &vmtable::kMod, &vmtable::kChooseArith},
    {eVMSlot_Add, &vmtable::kAdd, &vmtable::kChooseArith},
    {eVMSlot_Sub, &vmtable::kSub, &vmtable::kChooseArith},
    {eVMSlot_And, &vmtable::kAnd, &vmtable::kChooseBits},
    {eVMSlot_Or, &vmtable::kOr, &vmtable::kChooseBits},
    {eVMSlot_Xor, &vmtable::kXor, &vmtable::kChooseBits},
    {eVMSlot_Neg, &vmtable::kNeg, nullptr},
    {eVMSlot_Not, &vmtable::kNot, nullptr},
    {eVMSlot_Shl, &vmtable::kShl, &vmtable::kChooseBits},
    {eVMSlot_Shr, &vmtable::kShr, &vmtable::kChooseBits},
    {eVMSlot_Set, &vmtable::kSet, &vmtable::kChooseSet},
    {eVMSlot_B, &vmtable::kBranch, nullptr},
    {eVMSlot_Bt, &vmtable::kBranchTrue, nullptr},
    {eVMSlot_Bf, &vmtable::kBranchFalse, nullptr},
    {eVMSlot_Call, &vmtable::kCall, &vmtable::kChooseCall},
    {eVMSlot_PushEnv, &vmtable::kPushEnv, nullptr},
    {eVMSlot_PopEnv, &vmtable::kPopEnv, nullptr},
    {eVMSlot_Ret, &vmtable::kRet, &vmtable::kChooseRet},
    {eVMSlot_Exit, &vmtable::kExit, &vmtable::kChooseExit},
    {eVMSlot_PopZ, &vmtable::kPopZOrBreak, &vmtable::kChoosePopZOrBreak},
    {eVMSlot_Break, &vmtable::kPopZOrBreak, &vmtable::kChoosePopZOrBreak},
};
static_assert(sizeof(kSlotTable) / sizeof(kSlotTable[0]) == eVMSlot_Count, "every slot has an entry");

struct SBreakEntry {
    int code;
    const TVMHandler* handler;
};

constexpr TVMHandler kDebuggerTrap = VM_DebuggerTrap;

const SBreakEntry kBreakTable[] = {
    {eVMBreak_Debugger, &kDebuggerTrap},
    {eVMBreak_ChkIndex, &vmtable::kChkIndex},
    {eVMBreak_PushAF, &vmtable::kPushAF},
    {eVMBreak_PopAF, &vmtable::kPopAF},
    {eVMBreak_PushAC, &vmtable::kPushAC},
    {eVMBreak_SetOwner, &vmtable::kSetOwner},
    {eVMBreak_IsStaticOk, &vmtable::kIsStaticOk},
    {eVMBreak_SetStatic, &vmtable::kSetStatic},
    {eVMBreak_SaveARef, &vmtable::kSaveARef},
    {eVMBreak_RestoreARef, &vmtable::kRestoreARef},
    {eVMBreak_IsNullish, &vmtable::kIsNullish},
};

}  // namespace

void VM_InstallInstructionTable() {
    static const bool installed = [] {
        Error_InstallHandler();
        for (const SSlotEntry& e : kSlotTable) {
            VM_SetSlotHandler(e.slot, *e.handler);
            VM_SetSlotChooser(e.slot, e.chooser ? *e.chooser : nullptr);
        }
        for (const SBreakEntry& e : kBreakTable) VM_SetBreakHandler(e.code, *e.handler);
        return true;
    }();
    (void)installed;
}
