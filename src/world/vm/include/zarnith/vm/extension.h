// Extension packages of the game-data file (EXTN): their files, functions and options; the
// functions defined from native libraries at preparation, called by id (function index
// 500000 + id); the packages' initialisation and finalisation functions; the option lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/foundation/wad_reader.h"
#include "zarnith/value/routine.h"

struct CExtensionPackage;

struct CExtensionFunction {
    std::string name;          // as game code calls it
    std::string externalName;  // the library's exported name
    std::int32_t kind = 0;     // 12: called by the C convention with a plain name
    std::int32_t id = 0;
    std::int32_t argc = -1;
    std::int32_t types[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};  // 1 a text, 2 a number
    std::int32_t resultType = 2;
    CExtensionPackage* package = nullptr;  // set at preparation
    bool read = false;  // false: the chunk listed no entry, and the defaults stand
};

struct CExtensionFile {
    std::string name;
    std::int32_t kind = 0;  // kept, unused
    std::string initFunction, finalFunction;
    std::vector<CExtensionFunction> functions;
};

struct CExtensionOption {
    std::string name, value;
    std::int32_t type = 0;  // 0 a boolean, 1 a number, 2 a text
};

struct CExtensionPackage {
    std::string name, label, third;
    std::vector<CExtensionFile> files;
    std::vector<CExtensionOption> options;

    const CExtensionFunction* FindFunction(const char* name) const;
};

// The 94 services an extension library receives through its "QVExtensionInitialise" entry, in
// their fixed order; the shell fills them (entries 54 and 55 are addresses of data).
constexpr int kExtensionInterfaceEntries = 94;
struct QVTarvelInterface {
    void* entries[kExtensionInterfaceEntries] = {};
};
static_assert(sizeof(QVTarvelInterface) == 752, "extensions are handed a table of 752 bytes");

// The package table as extension libraries read it through their interface table: a first
// word kept 0, the package count, then the packages (null for an empty slot). One record for
// the whole run, current after every load and free.
struct SExtensionPackageTable {
    std::uint64_t reserved = 0;
    std::int32_t count = 0;
    CExtensionPackage* const* items = nullptr;
};
static_assert(offsetof(SExtensionPackageTable, count) == 8 && offsetof(SExtensionPackageTable, items) == 16,
              "libraries find the count after the first word and the packages after the count");
const SExtensionPackageTable* Extension_PackageTable();

// Reads the EXTN chunk body [body, body + size); false with error saying what is bad, and no
// package stays loaded then.
bool EXTN_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);
// Defines every native function of every package and hands `table` to each library exporting
// the interface entry (a null table: libraries are not initialised).
bool Extension_Prepare(const QVTarvelInterface* table);
// Forgets the packages and the per-id tables (a new load, shutdown).
void Extension_Free();

bool Extension_Call(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result);
int Extension_GetFunctionId(const char* name);
int Extension_GetArgCount(int id);
bool Extension_RunInitFunctions();
bool Extension_RunFinalFunctions();
// The instance the initialisation functions ran with goes when the game ends: it knows its
// object type, which the shutdown frees before the packages.
void Extension_FreeInitInstance();

int Extension_Count();
const CExtensionPackage* Extension_Get(int index);  // null for an empty slot or outside the table
int Extension_Find(const char* name);
int Extension_GetOptionCount(int index);
void Extension_GetOptionNames(int index, RValue* result);
void Extension_GetOptions(int index, RValue* result);
void Extension_GetOptionValue(int index, const char* name, RValue* result);
