#include "zarnith/vm/bytecode.h"

//                                             .d .f .i .l .b  .v .s .ds .~ .u  -  -  -  -  -  .e
const std::uint8_t g_VMTypeSlotSize[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 4};
const std::uint8_t g_VMOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

int Code_OperandSize(int type) {
    switch (type & 15) {
        case 0:
        case 3: return 8;
        case 1:
        case 2:
        case 4:
        case 5:
        case 6: return 4;
        default: return 0;
    }
}
