// The operator instructions: arithmetic (mul, div, rem, mod, add, sub), the conversion
// variants of "conv", comparison ("set") and duplication ("dup"), bitwise and shift (and, or,
// xor, shl, shr) and unary (neg, not). VM_Init installs them with the rest of the instruction table.
#pragma once

// The epsilon of the typed number comparisons; "math_set_epsilon" replaces it.
extern double g_MathEpsilon;
