// The entries of the instruction table (instruction_table.cpp): each handler file names its
// handlers and choosers here, and keeps their bodies, with their helpers, private to itself.
// They are constants, so the table is filled once without any file installing itself.
#pragma once

#include "zarnith/vm/vm_buffer.h"

namespace vmtable {

// handlers_core.cpp: constant pushes, conversions, branches, calls by constant index, ret,
// exit, popz and the special instruction's dispatcher.
extern const TVMHandler kPushConstant;
extern const TVMHandlerChooser kChoosePushConstant;
extern const TVMHandler kPushImmediate;
extern const TVMHandler kConv;
extern const TVMHandlerChooser kChooseConv;
extern const TVMHandler kBranch;
extern const TVMHandler kBranchTrue;
extern const TVMHandler kBranchFalse;
extern const TVMHandler kCall;
extern const TVMHandlerChooser kChooseCall;
extern const TVMHandler kRet;
extern const TVMHandlerChooser kChooseRet;
extern const TVMHandler kExit;
extern const TVMHandlerChooser kChooseExit;
extern const TVMHandler kPopZOrBreak;
extern const TVMHandlerChooser kChoosePopZOrBreak;

// handlers_variables.cpp: variable pushes and stores.
extern const TVMHandler kPushVariable;
extern const TVMHandlerChooser kChoosePushVariable;
extern const TVMHandler kPushLocalShortcut;
extern const TVMHandler kPushGlobalShortcut;
extern const TVMHandler kPushBuiltinShortcut;
extern const TVMHandler kPopVariable;
extern const TVMHandlerChooser kChoosePopVariable;

// handlers_array_refs.cpp: the array-reference sub-codes of the special instruction.
extern const TVMHandler kPushAF;
extern const TVMHandler kPopAF;
extern const TVMHandler kPushAC;
extern const TVMHandler kSaveARef;
extern const TVMHandler kRestoreARef;

// handlers_arith.cpp, handlers_bitwise.cpp, handlers_compare.cpp: the operators.
extern const TVMHandler kMul;
extern const TVMHandler kDiv;
extern const TVMHandler kRem;
extern const TVMHandler kMod;
extern const TVMHandler kAdd;
extern const TVMHandler kSub;
extern const TVMHandlerChooser kChooseArith;
extern const TVMHandler kAnd;
extern const TVMHandler kOr;
extern const TVMHandler kXor;
extern const TVMHandler kShl;
extern const TVMHandler kShr;
extern const TVMHandlerChooser kChooseBits;
extern const TVMHandler kNeg;
extern const TVMHandler kNot;
extern const TVMHandler kSet;
extern const TVMHandlerChooser kChooseSet;
extern const TVMHandler kDup;
extern const TVMHandlerChooser kChooseDup;

// handlers_env.cpp: with-blocks.
extern const TVMHandler kPushEnv;
extern const TVMHandler kPopEnv;

// handlers_break.cpp: the other sub-codes of the special instruction.
extern const TVMHandler kChkIndex;
extern const TVMHandler kSetOwner;
extern const TVMHandler kIsStaticOk;
extern const TVMHandler kSetStatic;
extern const TVMHandler kIsNullish;

}  // namespace vmtable

// Fills the dispatch table, the choosers and the special instruction's sub-codes from the
// table. VM_Init calls it; the entries are fixed, so the first call does the work.
void VM_InstallInstructionTable();
