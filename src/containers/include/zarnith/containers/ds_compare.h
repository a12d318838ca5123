// The one comparison of dynamic values behind every container search and sort: numbers within a
// tolerance, numbers against texts after parsing the text, other kinds by a fixed table.
#pragma once

#include "zarnith/value/rvalue.h"

// Tolerance of every data-structure comparison (1e-08 at start).
extern double g_DSPrecision;

// Negative when a < b, 0 when equal, positive when a > b; -2 for undefined against a number,
// object, integer, bool or ref. Unset operands raise "Cannot compare unset variables"; with
// raiseErrors, failed text conversions and arrays against number-like values raise too.
// Nested marks in the kind words are ignored.
int DS_CompareValues(const RValue* a, const RValue* b, double tolerance, bool raiseErrors);

// Stores |x| as the tolerance.
void DS_SetPrecision(double x);
