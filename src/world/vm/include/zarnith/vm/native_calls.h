// Functions of native shared libraries that game code calls: the table of defined functions,
// finding and loading a library, resolving an entry under its name forms, and the call itself
// (script values in, a double or a text out).
#pragma once

#include <cstdint>
#include <string>

#include "zarnith/value/routine.h"

constexpr int kNativeMaxArguments = 16;

// One defined native function; its index in the table is its id.
struct DLL_RFunction {
    std::string path;          // the resolved library path it was defined from
    void* module = nullptr;    // the open library; null once DLL_Free unloaded it
    std::string name;          // the exported name asked for
    void* entry = nullptr;
    // How the entry was found and is called: 0 the plain C name, 1 "_name@N", 2 the C++ name of
    // a routine taking (result, self, other, argc, args).
    std::int32_t kind = 0;
    std::int32_t argc = 0;                          // 0 to 16
    std::int32_t types[kNativeMaxArguments] = {};  // 0 a number (double), else a text
    std::int32_t resultType = 0;                    // 0 a number, 1 a text
};

// The four services handed to a function whose name holds "RegisterCallbacks": posting an
// asynchronous event, making a map from values, adding a number and adding a text to a map.
struct SNativeCallbacks {
    void* postEvent = nullptr;
    void* createMapFromValues = nullptr;
    void* mapAddReal = nullptr;
    void* mapAddString = nullptr;
};

// What the table lives by: the callbacks above and the "-ext" switch.
struct SNativeCallSettings {
    SNativeCallbacks callbacks;
    bool callsDisabled = false;  // "-ext": calls convert their arguments and answer 0
};
extern SNativeCallSettings g_NativeCallSettings;

// Defines (or redefines, for the same resolved path and name) a function; its id, or -1 with a
// console line saying why. types holds argc entries (null: all numbers).
int DLL_Define(const char* library, const char* name, int callingKind, int argc, const int* types,
               bool textResult);
// Calls a defined function; the result is the number 0 for an unknown id, a freed library or a
// wrong argument count.
void DLL_Call(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result);
const DLL_RFunction* DLL_Get(int id);
// Unloads the library of every function defined from exactly this path.
void DLL_Free(const char* path);
// Forgets every definition and unloads every library (shutdown and tests).
void DLL_FreeAll();

// Resolves and opens a library; outPath receives the path used. With `reuse`, a library that a
// defined function already holds open is taken again.
void* DLL_LoadLibrary(const char* library, const char* functionName, bool reuse, std::string* outPath);
// The entry of `name` in an open library; kind receives how it was found (see DLL_RFunction).
// Null without a console line when types is null.
void* DLL_FindFunction(void* module, const char* path, const char* name, std::int32_t* kind, int argc,
                       const int* types);
// Why a file cannot be loaded as a library of this machine; empty when nothing is wrong.
std::string DLL_CheckFile(const char* path);
// The machine name of an ELF machine number, as the messages give it.
const char* DLL_MachineTypeName(int machine);

// "PreGraphicsInitFile" of options.ini: the first of the '|'-separated files that the bundle or
// the save area holds gets its entry called with the argument text.
void Extension_PreGraphicsInit(const char* files, const char* entryName, const char* argument);
int DLL_CallInitFunction(const char* file, const char* entryName, const char* argument);
