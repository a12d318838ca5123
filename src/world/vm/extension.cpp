/*
 * Loads the extension chunk of a game file, binds the functions it declares to native libraries,
 * and lets the virtual machine call them by id. One global state, g_ext, holds the packages and
 * two tables indexed by function id. EXTN_Load fills the packages, then Extension_Prepare defines
 * the natives and fills the tables that Extension_Call and the init and final runs look up, so
 * they must be called in that order. Queries by index or name read the loaded packages directly,
 * and Extension_Free empties the state again.
 */
#include "zarnith/vm/extension.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/value/array.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/plain_struct.h"
#include "zarnith/value/object.h"
#include "zarnith/value/object_container.h"
#include "zarnith/vm/native_calls.h"
#include "zarnith/vm/script.h"

namespace {

// The packages and what preparation made of their functions.
struct SExtensionState {
    std::vector<std::unique_ptr<CExtensionPackage>> packages;  // index = package index; null: empty slot
    std::vector<CExtensionPackage*> packageItems;  // the same as plain pointers, for the interface table
    SExtensionPackageTable table;                  // count and address of packageItems, as libraries see them
    std::vector<std::int32_t> nativeIds;           // per extension id: the native function id, or -1
    std::vector<std::int32_t> callKinds;           // per extension id: 0 callable, -1 not
    // Highest id found by Extension_Prepare; the two tables above then hold largestId + 1 entries.
    std::int32_t largestId = 0;
    CInstance* initInstance = nullptr;             // self of the initialisation functions; rooted till the game ends
};
SExtensionState g_ext;

// The label of the runtime's own package, whose functions are never defined.
constexpr const char* kRuntimePackage = "VornGames";

// Files of the game's own script language (".zel..."): nothing in them is native.
bool IsScriptFile(const std::string& name) {
    // Looks only at what follows the last dot and is case-sensitive: "a.zel" and "a.b.zelx" match,
    // "zel" and "a.ZEL" do not.
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot + 1, 3, "zel") == 0;
}

// Rebuilds what the package table record shows from the packages.
void PublishPackages() {
    // Must run after any change to g_ext.packages, since table.items points into packageItems,
    // whose storage may move when it is refilled. Empty slots go in as null pointers so that
    // positions stay equal to package indexes.
    g_ext.packageItems.clear();
    for (const auto& p : g_ext.packages) g_ext.packageItems.push_back(p.get());
    g_ext.table.count = static_cast<std::int32_t>(g_ext.packageItems.size());
    g_ext.table.items = g_ext.packageItems.empty() ? nullptr : g_ext.packageItems.data();
}

// A package that fails this test keeps -1 in callKinds for its ids, unless a prepared function has
// the same id.
bool Prepared(const CExtensionPackage& p) { return p.label != kRuntimePackage; }

// Reads the fields in the order the record stores them, so the calls cannot be rearranged. The
// read flag tells a real entry from a slot the chunk left out, which Extension_Prepare must skip.
void ReadFunction(CWadReader& r, std::uint32_t at, CExtensionFunction& f) {
    if (!r.Seek(at)) return;
    f.read = true;
    f.name = r.Text(true);
    f.id = r.I32();
    f.kind = r.I32();
    f.resultType = r.I32();
    f.externalName = r.Text(true);
    const std::uint32_t argc = r.U32();
    if (!r.Ok()) return;
    // The product is taken in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits
    // and pass the test. Checking first also keeps the loop below from running over a count the
    // chunk cannot back.
    if (std::uint64_t{argc} * 4 > r.Left()) {
        r.Fail("an extension function declares " + std::to_string(argc) + " arguments its chunk cannot hold");
        return;
    }
    f.argc = static_cast<std::int32_t>(argc);
    for (std::uint32_t j = 0; j < argc; ++j) {
        const std::int32_t type = r.I32();
        // Types past the sixteenth are read and dropped, while argc keeps the full declared count.
        if (j < 16) f.types[j] = type;
    }
}

void ReadFile(CWadReader& r, std::uint32_t at, CExtensionFile& file) {
    if (!r.Seek(at)) return;
    file.name = r.Text(true);
    file.finalFunction = r.Text(true);
    file.initFunction = r.Text(true);
    file.kind = r.I32();
    std::vector<std::uint32_t> functions;
    if (!r.PointerList(functions, 24, true)) return;
    // Sized to the whole list, so an entry with offset 0 stays as a default slot and the others
    // keep their positions.
    file.functions.resize(functions.size());
    for (std::size_t j = 0; j < functions.size() && r.Ok(); ++j)
        if (functions[j]) ReadFunction(r, functions[j], file.functions[j]);
}

// A list of entries at a package's offset (0: none): the offsets of its entries.
bool ReadList(CWadReader& r, std::uint32_t at, std::uint32_t minEntry, std::vector<std::uint32_t>& out) {
    // An absent list counts as success with no entries; false means that the seek or the list
    // itself failed.
    out.clear();
    if (at == 0) return true;
    return r.Seek(at) && r.PointerList(out, minEntry, true);
}

// An option's typed value: "True" alone is true; numbers go through a float as the options
// were always read.
void OptionValue(const CExtensionOption& o, RValue* result) {
    // An option type outside 0 to 2 leaves the result undefined.
    RValue_MakeUndefined(result);
    switch (o.type) {
        case 0: SetBool(*result, o.value == "True"); break;
        // The text "0.1" comes out as about 0.100000001, the float nearest to it, and text that
        // does not start with a number gives 0.
        case 1: SetNumber(*result, static_cast<double>(std::strtof(o.value.c_str(), nullptr))); break;
        case 2: SetText(*result, o.value); break;
        default: break;
    }
}

// The first option with the name wins when names repeat.
const CExtensionOption* FindOption(const CExtensionPackage& p, const char* name) {
    for (const CExtensionOption& o : p.options)
        if (o.name == name) return &o;
    return nullptr;
}

// Walks packages and files in stored order and runs the function each file names, if it names one.
// A name found neither as a script nor in the package raises an error and ends the walk with
// false, so later files are not run.
bool RunFileFunctions(bool init) {
    for (const auto& package : g_ext.packages) {
        if (!package) continue;
        for (const CExtensionFile& file : package->files) {
            const std::string& name = init ? file.initFunction : file.finalFunction;
            if (name.empty()) continue;
            // A final function gets a temporary self for its file, destroyed at the end of the
            // loop pass; init functions share one instance that outlives this call.
            std::unique_ptr<CInstance> finalSelf;
            CInstance* self;
            if (init) {
                if (!g_ext.initInstance) {
                    // Rooted: nothing else refers to it, and the collector would free it under us.
                    g_ext.initInstance = new CInstance(0, 0, 0, g_ObjectState.internalIndex, false);
                    ObjectContainer_Add(g_ext.initInstance);
                }
                self = g_ext.initInstance;
            } else {
                finalSelf = std::make_unique<CInstance>(0.0f, 0.0f, 0, 0, false);
                self = finalSelf.get();
            }
            RValue args[16];
            for (RValue& a : args) a = RValue_Undefined();
            RValue result = RValue_Undefined();
            // A script of that name takes precedence over a declared extension function.
            const int script = Script_Find(("zel_Script_" + name).c_str());
            if (script >= 0) {
                SScriptArguments block{16, args};
                Script_Perform(script, self, self, 0, &result, &block);
            } else {
                const CExtensionFunction* f = package->FindFunction(name.c_str());
                if (!f) {
                    char text[1024];
                    std::snprintf(text, sizeof(text),
                                  init ? "Could not locate initialization function %s"
                                       : "Could not locate finalization function %s",
                                  name.c_str());
                    // The message is passed as an argument, not as the format, so a percent sign
                    // in a function name is printed as it is.
                    Error_Raise("%s", text);
                    return false;
                }
                // Relies on Extension_Prepare having sized callKinds, as the bound is largestId
                // and not the table's size. A function that was found but is not callable is
                // passed over without an error.
                if (f->id >= 0 && f->id <= g_ext.largestId && g_ext.callKinds[static_cast<std::size_t>(f->id)] == 0)
                    DLL_Call(self, self, g_ext.nativeIds[static_cast<std::size_t>(f->id)], 0, args, &result);
            }
            RValue_MakeUndefined(&result);
        }
    }
    return true;
}

}  // namespace

const CExtensionFunction* CExtensionPackage::FindFunction(const char* wanted) const {
    for (const CExtensionFile& file : files)
        for (const CExtensionFunction& f : file.functions)
            if (f.name == wanted) return &f;
    return nullptr;
}

bool EXTN_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    // The old packages go first, so a failed load leaves none rather than the previous set.
    Extension_Free();
    CWadReader r(file, SWadRange{body, size});
    std::vector<std::uint32_t> packages;
    r.PointerList(packages, 20, true);
    // Reading goes into a local list that replaces g_ext.packages only once the reader reports no
    // error, so a half-read package is never published.
    std::vector<std::unique_ptr<CExtensionPackage>> loaded(packages.size());
    for (std::size_t i = 0; i < packages.size() && r.Ok(); ++i) {
        if (!packages[i]) continue;
        auto p = std::make_unique<CExtensionPackage>();
        r.Seek(packages[i]);
        p->label = r.Text(true);
        p->name = r.Text(true);
        p->third = r.Text(true);
        // Both offsets are taken before either list is read, because ReadList moves the reader
        // elsewhere.
        const std::uint32_t fileList = r.U32(), optionList = r.U32();
        std::vector<std::uint32_t> files, options;
        if (ReadList(r, fileList, 20, files)) {
            p->files.resize(files.size());
            for (std::size_t j = 0; j < files.size() && r.Ok(); ++j)
                if (files[j]) ReadFile(r, files[j], p->files[j]);
        }
        if (ReadList(r, optionList, 12, options)) {
            p->options.resize(options.size());
            for (std::size_t j = 0; j < options.size() && r.Ok(); ++j) {
                if (!options[j] || !r.Seek(options[j])) continue;
                p->options[j].name = r.Text(true);
                p->options[j].value = r.Text(true);
                p->options[j].type = r.I32();
            }
        }
        loaded[i] = std::move(p);
    }
    if (!r.Ok()) {
        error = "EXTN: " + r.Error();
        return false;
    }
    g_ext.packages = std::move(loaded);
    PublishPackages();
    return true;
}

// Works in two passes: the first finds the largest id so the tables can be sized, the second
// defines the natives and enters them. With ids 3 and 7 the tables get 8 entries, and those other
// than 3 and 7 stay -1. Functions of script files count towards the size but are not entered.
bool Extension_Prepare(const QVTarvelInterface* table) {
    g_ext.largestId = 0;
    for (const auto& p : g_ext.packages)
        if (p && Prepared(*p))
            for (const CExtensionFile& file : p->files)
                for (const CExtensionFunction& f : file.functions)
                    if (f.read) g_ext.largestId = std::max(g_ext.largestId, f.id);
    g_ext.nativeIds.assign(static_cast<std::size_t>(g_ext.largestId) + 1, -1);
    g_ext.callKinds.assign(static_cast<std::size_t>(g_ext.largestId) + 1, -1);
    for (const auto& p : g_ext.packages) {
        if (!p || !Prepared(*p)) continue;
        for (CExtensionFile& file : p->files) {
            if (IsScriptFile(file.name)) continue;
            for (CExtensionFunction& f : file.functions) {
                // Set even for entries left out of the chunk, hence before the check below.
                f.package = p.get();
                // An entry the chunk left out would only claim id 0 from the function that has it.
                if (!f.read) continue;
                int types[16] = {};
                const int argc = std::max(0, f.argc);
                for (int j = 0; j < std::min(argc, 16); ++j) types[j] = f.types[j] == 1 ? 1 : 0;
                const int native = DLL_Define(file.name.c_str(), f.externalName.c_str(), f.kind == 12 ? 0 : 1, argc,
                                              types, f.resultType == 1);
                // A function with a negative id is still defined natively but has no place in the
                // tables. If two functions share an id, the later one replaces the earlier.
                if (f.id < 0) continue;
                g_ext.nativeIds[static_cast<std::size_t>(f.id)] = native;
                g_ext.callKinds[static_cast<std::size_t>(f.id)] = 0;
            }
            // The interface entry: its C name, or the C++ name of
            // void QVExtensionInitialise(const QVTarvelInterface*, unsigned long long).
            int entryId = -1;
            for (const char* entry : {"QVExtensionInitialise", "_Z21QVExtensionInitialisePK17QVTarvelInterfacey"}) {
                entryId = DLL_Define(file.name.c_str(), entry, 0, 0, nullptr, false);
                if (entryId >= 0) break;
            }
            const DLL_RFunction* init = DLL_Get(entryId);
            if (!init || !table) continue;
            // The library gets a pointer to a local copy, so its writes do not reach the caller's
            // table. The copy ends with this loop pass, so an entry function must copy whatever it
            // wants to keep.
            QVTarvelInterface copy = *table;
            using Entry = void (*)(const QVTarvelInterface*, unsigned long long);
            reinterpret_cast<Entry>(init->entry)(&copy, sizeof(copy));
        }
    }
    return true;
}

void Extension_Free() {
    g_ext.packages.clear();
    // Republished at once, so the package table shows a count of 0 and a null address instead of
    // pointers to destroyed packages.
    PublishPackages();
    g_ext.nativeIds.clear();
    g_ext.callKinds.clear();
    g_ext.largestId = 0;
    Extension_FreeInitInstance();
}

void Extension_FreeInitInstance() {
    if (!g_ext.initInstance) return;
    // Taken out of the container before the delete, so the container is not left with a dangling
    // pointer. Resetting the pointer makes a repeated call harmless and lets a later init run
    // create a new instance.
    ObjectContainer_Remove(g_ext.initInstance);
    delete g_ext.initInstance;
    g_ext.initInstance = nullptr;
}

// Returns false, with the result untouched, for an id that is negative, beyond the table or not
// marked callable. True says only that the call was made, not that it succeeded.
bool Extension_Call(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result) {
    if (id < 0 || static_cast<std::size_t>(id) >= g_ext.callKinds.size() ||
        g_ext.callKinds[static_cast<std::size_t>(id)] != 0)
        return false;
    DLL_Call(self, other, g_ext.nativeIds[static_cast<std::size_t>(id)], argc, args, result);
    return true;
}

// Only the first function of that name in a package is considered; if its id is negative, the
// search moves on to the next package. A returned id does not promise that Extension_Call accepts
// it, since callKinds is not consulted here.
int Extension_GetFunctionId(const char* name) {
    if (!name) return -1;
    for (const auto& p : g_ext.packages) {
        if (!p) continue;
        const CExtensionFunction* f = p->FindFunction(name);
        if (f && f->id >= 0) return f->id;
    }
    return -1;
}

// Takes the first function with the id in each package and returns the first count that is not
// negative. A negative count is only remembered: with -1 in one package and 2 in a later one the
// answer is 2, with -1 alone it is -1, and an unknown id gives -100.
int Extension_GetArgCount(int id) {
    bool found = false;
    int count = -100;
    for (const auto& p : g_ext.packages) {
        if (!p) continue;
        const CExtensionFunction* first = nullptr;
        for (const CExtensionFile& file : p->files) {
            for (const CExtensionFunction& f : file.functions)
                if (f.id == id) {
                    first = &f;
                    break;
                }
            if (first) break;
        }
        if (!first) continue;
        if (first->argc >= 0) return first->argc;
        found = true;
        count = first->argc;
    }
    return found ? count : -100;
}

bool Extension_RunInitFunctions() { return RunFileFunctions(true); }
bool Extension_RunFinalFunctions() { return RunFileFunctions(false); }

// The record's address stays the same for the whole run, but its items pointer can change whenever
// the packages are republished, so it should be read afresh.
const SExtensionPackageTable* Extension_PackageTable() { return &g_ext.table; }

// Empty slots are counted too, so Extension_Get may return null for an index below this count.
int Extension_Count() { return static_cast<int>(g_ext.packages.size()); }

const CExtensionPackage* Extension_Get(int index) {
    if (index < 0 || index >= Extension_Count()) return nullptr;
    return g_ext.packages[static_cast<std::size_t>(index)].get();
}

int Extension_Find(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < Extension_Count(); ++i)
        if (const CExtensionPackage* p = Extension_Get(i); p && p->name == name) return i;
    return -1;
}

// Gives -1 when there is no such package, which differs from 0 for a package without options.
int Extension_GetOptionCount(int index) {
    const CExtensionPackage* p = Extension_Get(index);
    return p ? static_cast<int>(p->options.size()) : -1;
}

void Extension_GetOptionNames(int index, RValue* result) {
    RValue_MakeUndefined(result);
    const CExtensionPackage* p = Extension_Get(index);
    if (!p) return;
    RValue_CreateArray(result);
    // Runs from the last option down, so the first write is at the highest index: three options
    // are stored at 2, 1, 0. Without options the result is an empty array, not undefined.
    for (int i = static_cast<int>(p->options.size()) - 1; i >= 0; --i) {
        RValue name = RValue_Undefined();
        RValue_SetString(&name, p->options[static_cast<std::size_t>(i)].name.c_str());
        Array_SetElement(result, &name, nullptr, i);
        RValue_MakeUndefined(&name);
    }
}

void Extension_GetOptions(int index, RValue* result) {
    RValue_MakeUndefined(result);
    const CExtensionPackage* p = Extension_Get(index);
    if (!p) return;
    QVObjectBase* object = Object_NewPlainStruct();
    SetObject(*result, object);
    for (const CExtensionOption& o : p->options) {
        RValue value = RValue_Undefined();
        // Looks the option up by name again so that repeated names agree with
        // Extension_GetOptionValue: if "a" is listed with 1 and then 2, both passes supply 1. The
        // lookup cannot return null, as o itself is in the list.
        OptionValue(*FindOption(*p, o.name.c_str()), &value);
        object->AddRValue(o.name.c_str(), &value, eRValueFlag_Default);
        RValue_MakeUndefined(&value);
    }
}

void Extension_GetOptionValue(int index, const char* name, RValue* result) {
    RValue_MakeUndefined(result);
    const CExtensionPackage* p = Extension_Get(index);
    // A null name is stopped here because FindOption compares it with a std::string, which needs a
    // real C string. No package, no name or no match all leave the result undefined.
    const CExtensionOption* o = p && name ? FindOption(*p, name) : nullptr;
    if (o) OptionValue(*o, result);
}
