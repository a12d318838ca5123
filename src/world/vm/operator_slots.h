// The result slot of the typed two-operand instructions (arithmetic, bitwise and shifts) for
// their declared operand types. The handlers and the verifier both take it from here, so what a
// block is proved to hold after such an instruction is what the handler pushes.
#pragma once

// The type of the item the typed variant leaves for the declared (left, right) pair of the
// instruction in handler slot `slot`, or -1 when the pair has no result slot: the instruction
// then raises its execution error when it runs, and nothing after it runs.
int VM_TypedOperatorResult(int slot, int left, int right);
