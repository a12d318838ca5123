// The variable instructions: "push" of variables, "push.l", "push.g", "push.b", "pop" (store,
// delete and the swap form) with the fast stores the preparation step picks, and the array
// reference sub-codes of the special instruction ("pushaf", "popaf", "pushac", "savearef",
// "restorearef").
#pragma once

// Installs the handlers and choosers (after VM_Init; once is enough, again is harmless).
void VM_InstallVariableHandlers();
// The array reference sub-codes alone (VM_InstallVariableHandlers installs them too).
void VM_InstallArrayReferenceHandlers();

// The array reference saved by "savearef".
class RefDynamicArrayOfRValue;
extern RefDynamicArrayOfRValue* g_SavedArrayReference;
