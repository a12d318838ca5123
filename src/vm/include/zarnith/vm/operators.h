// The operator instructions: arithmetic (mul, div, rem, mod, add, sub), the conversion
// variants of "conv", comparison ("set") and duplication ("dup"), bitwise and shift (and, or,
// xor, shl, shr) and unary (neg, not). They plug into the dispatch table after VM_Init.
#pragma once

// The epsilon of the typed number comparisons; "math_set_epsilon" replaces it.
extern double g_MathEpsilon;

// Installs the handlers and their specialised forms (once; after VM_Init).
void VM_InstallOperatorHandlers();
