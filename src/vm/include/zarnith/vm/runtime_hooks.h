// Services the interpreter calls that later modules provide (the try machinery, code static
// objects). Each module installs its part once at start-up.
#pragma once

struct RValue;
class CCode;
class QVObjectBase;

struct VMRuntimeHooks {
    // Makes a copy of *value the thrown value and unwinds to the nearest try hook (sets the
    // in-flight catch state when one is found).
    void (*throwValue)(RValue* value) = nullptr;
    // The code's static object, made on first use.
    QVObjectBase* (*staticObject)(CCode* code) = nullptr;
};
void VM_SetRuntimeHooks(const VMRuntimeHooks& hooks);
// The game's largest number of locals (from the game data), the size of new locals objects.
void VM_SetMaxLocals(int count);
const VMRuntimeHooks& VM_RuntimeHooks();
