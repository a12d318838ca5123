// The entries of the instruction table (instruction_table.cpp): each handler file names its
// handlers and choosers here, and keeps their bodies, with their helpers, private to itself.
// They are constants, so the table is filled once without any file installing itself.
#pragma once

#include "zarnith/vm/vm_buffer.h"

namespace vmtable {

// handlers_core.cpp: constant pushes, conversions, branches, calls by constant index, ret,
// exit, popz and the special instruction's dispatcher.
extern const VMHandler kPushConstant;
extern const VMHandlerChooser kChoosePushConstant;
extern const VMHandler kPushImmediate;
extern const VMHandler kConv;
extern const VMHandlerChooser kChooseConv;
extern const VMHandler kBranch;
extern const VMHandler kBranchTrue;
extern const VMHandler kBranchFalse;
extern const VMHandler kCall;
extern const VMHandlerChooser kChooseCall;
extern const VMHandler kRet;
extern const VMHandlerChooser kChooseRet;
extern const VMHandler kExit;
extern const VMHandlerChooser kChooseExit;
extern const VMHandler kPopZOrBreak;
extern const VMHandlerChooser kChoosePopZOrBreak;

// handlers_variables.cpp: variable pushes and stores.
extern const VMHandler kPushVariable;
extern const VMHandlerChooser kChoosePushVariable;
extern const VMHandler kPushLocalShortcut;
extern const VMHandler kPushGlobalShortcut;
extern const VMHandler kPushBuiltinShortcut;
extern const VMHandler kPopVariable;
extern const VMHandlerChooser kChoosePopVariable;

// handlers_array_refs.cpp: the array-reference sub-codes of the special instruction.
extern const VMHandler kPushAF;
extern const VMHandler kPopAF;
extern const VMHandler kPushAC;
extern const VMHandler kSaveARef;
extern const VMHandler kRestoreARef;

// handlers_arith.cpp, handlers_bitwise.cpp, handlers_compare.cpp: the operators.
extern const VMHandler kMul;
extern const VMHandler kDiv;
extern const VMHandler kRem;
extern const VMHandler kMod;
extern const VMHandler kAdd;
extern const VMHandler kSub;
extern const VMHandlerChooser kChooseArith;
extern const VMHandler kAnd;
extern const VMHandler kOr;
extern const VMHandler kXor;
extern const VMHandler kShl;
extern const VMHandler kShr;
extern const VMHandlerChooser kChooseBits;
extern const VMHandler kNeg;
extern const VMHandler kNot;
extern const VMHandler kSet;
extern const VMHandlerChooser kChooseSet;
extern const VMHandler kDup;
extern const VMHandlerChooser kChooseDup;

// handlers_env.cpp: with-blocks.
extern const VMHandler kPushEnv;
extern const VMHandler kPopEnv;

// handlers_break.cpp: the other sub-codes of the special instruction.
extern const VMHandler kChkIndex;
extern const VMHandler kSetOwner;
extern const VMHandler kIsStaticOk;
extern const VMHandler kSetStatic;
extern const VMHandler kIsNullish;

}  // namespace vmtable

// Fills the dispatch table, the choosers and the special instruction's sub-codes from the
// table. VM_Init calls it; the entries are fixed, so the first call does the work.
void VM_InstallInstructionTable();
