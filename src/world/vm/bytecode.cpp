#include "zarnith/vm/bytecode.h"

//                                             .d .f .i .l .b  .v .s .ds .~ .u  -  -  -  -  -  .e
const std::uint8_t g_VMTypeSlotSize[16] = {8, 4, 4, 8, 4, kVMValueSize, 8, 8, 0, 0, 0, 0, 0, 0, 0, 4};
// The one operand-size table: the interpreter, the verifier, the listing, the assembler and the
// loader's walks all decode instruction lengths from it.
const std::uint8_t g_VMOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

// The listing and the loader's walks count no operand after a debug-string push (which never
// occurs in a file); everything else is the interpreter's table.
int Code_OperandSize(int type) { return (type & 15) == eVMType_DebugString ? 0 : g_VMOperandSize[type & 15]; }
