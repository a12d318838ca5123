// Structs that builtins and services hand to scripts.
#pragma once

class QVObjectBase;

// A new, empty plain struct with the shared struct prototype. A struct without that prototype
// has no toString, so printing it (string(), show_debug_message) gives nothing.
QVObjectBase* Object_NewPlainStruct();
