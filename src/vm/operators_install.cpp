/*
 * Registers the operator instructions by running the three vmop installers.
 */
#include "zarnith/vm/operators.h"

#include "operators_internal.h"

void VM_InstallOperatorHandlers() {
    vmop::VM_InstallArithmeticHandlers();
    vmop::VM_InstallBitwiseHandlers();
    vmop::VM_InstallCompareHandlers();
}
