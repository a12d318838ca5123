// The variable instructions: "push" of variables, "push.l", "push.g", "push.b", "pop" (store,
// delete and the swap form) with the fast stores the preparation step picks, and the array
// reference sub-codes of the special instruction ("pushaf", "popaf", "pushac", "savearef",
// "restorearef").
#pragma once

// VM_Init installs them with the rest of the instruction table.

// The array reference saved by "savearef".
class RefDynamicArrayOfRValue;
extern RefDynamicArrayOfRValue* g_SavedArrayReference;
