/*
 * Opens shared libraries, finds functions in them and calls them by integer id. DLL_Define opens
 * or reuses the library, looks up the entry and fills a record in g_native; DLL_Call finds that
 * record by id and passes the arguments through the shim or, for a builtin routine, hands the
 * values over directly. DLL_Free closes a library but keeps its records without a module, which
 * DLL_Call takes as nothing to call. DLL_FreeAll drops the records too, so ids start again from 0.
 */
#include "zarnith/vm/native_calls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "native_call_shim.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/platform/file_system.h"
#include "zarnith/platform/shared_library.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"

SNativeCallSettings g_NativeCallSettings;

namespace {

// The defined functions: the first `count` records are ids; one record past them may hold a
// definition whose entry was not found, which the next definition replaces.
struct SNativeTable {
    // Held by pointer, so a record handed out by DLL_Get keeps its address when the vector grows;
    // DLL_FreeAll ends its life.
    std::vector<std::unique_ptr<DLL_RFunction>> records;  // index = function id
    int count = 0;                                         // defined functions
    std::string lastCheckedPath;                           // the file DLL_CheckFile looked at last
    std::string lastExplanation;                           // and what it said
};
SNativeTable g_native;

// Tried in this order, with %s replaced by the file name up to its first dot: "foo.dll" is looked
// for as "libfoo.so", then "foo_x64.so".
constexpr const char* kAlternativeNames[] = {"lib%s.so",  "%s_x64.so",  "lib%s_x64.so", "%s_arm.so",
                                             "lib%s_arm.so", "%s_arm64.so", "lib%s_arm64.so"};

// Where a library name leads: the bundle's file first, then the save area's, else the name.
// A full path is taken as it is.
std::string ResolveLibrary(const char* name) {
    if (name[0] == '/') return name;
    char path[1024];
    // An area counts only if it reports the file and also gives a path that is not empty;
    // otherwise the search moves on.
    if (LoadSave_BundleFileExists(name) && LoadSave_GetBundlePath(path, sizeof(path), name) == 0 && path[0])
        return path;
    if (LoadSave_SaveFileExists(name) && LoadSave_GetSavePath(path, sizeof(path), name) == 0 && path[0]) return path;
    // Callers read a result without a slash as a name found in neither area.
    return name;
}

bool FileExists(const std::string& path) { return platform::Path_GetKind(path.c_str(), true) == platform::ePathKind::kFile; }

// The other names a library may carry, tried in the folder of the resolved path (or, for a
// bare name, where the bundle and the save area would have it).
void* OpenAlternative(const std::string& resolved, std::string* used) {
    const std::size_t slash = resolved.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : resolved.substr(0, slash + 1);
    const std::string bare = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    // The stem ends at the first dot, so "foo.1.dll" gives "foo". A name without a dot has no
    // alternatives.
    const std::size_t dot = bare.find('.');
    if (dot == std::string::npos) return nullptr;
    const std::string stem = bare.substr(0, dot);
    for (const char* form : kAlternativeNames) {
        char name[512];
        std::snprintf(name, sizeof(name), form, stem.c_str());
        std::string candidate;
        if (!folder.empty()) {
            candidate = folder + name;
            if (!FileExists(candidate)) continue;
        } else {
            candidate = ResolveLibrary(name);
            // A bare result means the bundle and the save area both lack this form, so it is not
            // opened.
            if (candidate.find('/') == std::string::npos) continue;
        }
        // A file that exists but does not open leaves the loop running, and the next form gets its
        // turn. The output is written only on success.
        if (void* library = platform::SharedLibrary_Open(candidate.c_str(), nullptr)) {
            *used = candidate;
            return library;
        }
    }
    return nullptr;
}

std::string TypeList(int argc, const int* types) {
    std::string out;
    for (int i = 0; i < argc; ++i) {
        if (i) out += ", ";
        out += std::to_string(types[i]);
    }
    return out;
}

// Reads little-endian whatever the host's byte order: bytes 0x3E 0x00 give 62.
std::uint16_t U16At(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Returns the module, or null after printing why. With reuse, a module already held by a defined
// function is returned instead of opening the file again.
void* DLL_LoadLibrary(const char* library, const char* functionName, bool reuse, std::string* outPath) {
    if (!library) library = "";
    std::string path = ResolveLibrary(library);
    // Set before the alternative names are tried, so records carry the resolved path even when
    // "foo.dll" was really opened as "libfoo.so". The reuse scan compares paths of that same form.
    if (outPath) *outPath = path;
    if (reuse) {
        // The newest record with this path settles it: if DLL_Free has cleared its module, the
        // scan stops and the library is opened again.
        for (int i = g_native.count - 1; i >= 0; --i) {
            const DLL_RFunction* f = g_native.records[static_cast<std::size_t>(i)].get();
            if (f && f->path == path) {
                if (f->module) return f->module;
                break;
            }
        }
    }
    std::string error;
    void* module = platform::SharedLibrary_Open(path.c_str(), &error);
    // The same string goes in and comes out. This works because OpenAlternative takes the name
    // apart before its loop and writes the output last.
    if (!module) module = OpenAlternative(path, &path);
    if (module) return module;
    // Repeated failures on one path inspect the file once: defining ten functions of a missing
    // library in a row checks it for the first only. A bare name is not inspected, as it leads to
    // no known file.
    if (path != g_native.lastCheckedPath) {
        g_native.lastCheckedPath = path;
        g_native.lastExplanation = path.find('/') == std::string::npos ? std::string() : DLL_CheckFile(path.c_str());
    }
    const std::string& why = g_native.lastExplanation;
    Console_Second().Output("dlopen(\"%s\") for function \"%s\" failed (\"%s\")%s%s\n", path.c_str(),
                            functionName ? functionName : "", error.c_str(), why.empty() ? "" : ". ", why.c_str());
    return nullptr;
}

// Tries three spellings of the name and records in kind which one matched, as DLL_Call passes
// arguments differently for kind 2. When none matches, kind is left as it was, and a message is
// printed only if types were given.
void* DLL_FindFunction(void* module, const char* path, const char* name, std::int32_t* kind, int argc,
                       const int* types) {
    if (void* entry = platform::SharedLibrary_Symbol(module, name)) {
        *kind = 0;
        return entry;
    }
    int bytes = 0;
    // The decorated name ends in the size of the arguments: 8 bytes for a number, 4 for a text.
    // One of each gives "_name@12"; without types each argument counts 8.
    for (int i = 0; i < argc; ++i) bytes += (types && types[i]) ? 4 : 8;
    char decorated[512];
    std::snprintf(decorated, sizeof(decorated), "_%s@%d", name, bytes);
    if (void* entry = platform::SharedLibrary_Symbol(module, decorated)) {
        *kind = 1;
        return entry;
    }
    // A builtin routine (TRoutine) called `name`, as g++ mangles it.
    char mangled[600];
    // The mangled form puts the name's length before it, so "foo" starts with "_Z3foo".
    std::snprintf(mangled, sizeof(mangled), "_Z%zu%sR6RValueP9CInstanceS2_iPS_", std::strlen(name), name);
    if (void* entry = platform::SharedLibrary_Symbol(module, mangled)) {
        *kind = 2;
        return entry;
    }
    if (types)
        Console_Second().Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n", name,
                                path ? path : "", TypeList(argc, types).c_str());
    return nullptr;
}

// Returns the function's id, or -1 on failure. Defining the same path and name again keeps the id
// and replaces the argument count, the types and the result type.
int DLL_Define(const char* library, const char* name, int, int argc, const int* types, bool textResult) {
    if (!name) name = "";
    if (argc > kNativeMaxArguments) {
        Console_Main().Output("ERROR :: DLL_Define :: function %s has too many parameters (limit 16) - has %d\n",
                              name, argc);
        return -1;
    }
    if (argc < 0) argc = 0;
    // The shim has callers with texts for up to four arguments only, so a text among five or more
    // could not be passed as declared.
    if (argc > 4 && types) {
        for (int i = 0; i < argc; ++i) {
            if (types[i] == 0) continue;
            Console_Main().Output(
                "ERROR :: DLL_Define :: function %s has more than 4 parameters and they are not all numbers\n", name);
            return -1;
        }
    }
    std::string path;
    void* module = DLL_LoadLibrary(library, name, true, &path);
    if (!module) return -1;
    int id = -1;
    for (int i = 0; i < g_native.count; ++i) {
        const DLL_RFunction* f = g_native.records[static_cast<std::size_t>(i)].get();
        if (f->path == path && f->name == name) id = i;
    }
    if (id < 0) {
        const auto slot = static_cast<std::size_t>(g_native.count);
        // Growing by several leaves null records past count, which is why DLL_FreeAll tests each
        // pointer while loops up to count need not.
        if (g_native.records.size() <= slot) g_native.records.resize(slot + 5);
        auto record = std::make_unique<DLL_RFunction>();
        record->module = module;
        record->path = path;
        record->name = name;
        record->entry = DLL_FindFunction(module, path.c_str(), name, &record->kind, argc, types);
        // Read before the move, which leaves record empty.
        const bool found = record->entry != nullptr;
        g_native.records[slot] = std::move(record);
        if (!found) return -1;
        id = g_native.count++;
    }
    DLL_RFunction& f = *g_native.records[static_cast<std::size_t>(id)];
    // A redefinition after DLL_Free opens the library again.
    if (!f.module) f.module = module;
    f.argc = argc;
    // The types past argc are cleared as well, so none linger from an earlier definition with more
    // arguments.
    for (int i = 0; i < kNativeMaxArguments; ++i) f.types[i] = (types && i < argc) ? types[i] : 0;
    f.resultType = textResult ? 1 : 0;
    // Matched anywhere in the name. Such a function is called right here, during its definition,
    // to hand the library the four callbacks.
    if (std::strstr(name, "RegisterCallbacks")) {
        const SNativeCallbacks& c = g_NativeCallSettings.callbacks;
        using Register = void (*)(void*, void*, void*, void*);
        reinterpret_cast<Register>(f.entry)(c.postEvent, c.createMapFromValues, c.mapAddReal, c.mapAddString);
    }
    return id;
}

const DLL_RFunction* DLL_Get(int id) {
    if (id < 0 || id >= g_native.count) return nullptr;
    return g_native.records[static_cast<std::size_t>(id)].get();
}

void DLL_Call(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result) {
    // The result starts as number 0, which is what the caller sees for an unknown id, a closed
    // library or a wrong argument count.
    RValue_MakeUndefined(result);
    *result = RValue_Number(0.0);
    const DLL_RFunction* f = DLL_Get(id);
    if (!f || !f->module) return;
    // A builtin routine takes the values themselves and writes the result itself, so it is called
    // ahead of the count check and the conversion.
    if (f->kind == 2) {
        reinterpret_cast<TRoutine>(f->entry)(*result, self, other, argc, args);
        return;
    }
    if (argc != f->argc) return;
    // Zeroed because each value fills one array by its own kind, while the mask follows the
    // declared type. A number passed for a text parameter therefore arrives as a null text, and a
    // string passed for a number as 0.
    double numbers[kNativeMaxArguments] = {};
    const char* texts[kNativeMaxArguments] = {};
    unsigned textMask = 0;
    for (int i = 0; i < argc; ++i) {
        const RValue& a = args[i];
        switch (RValue_Kind(a)) {
            case eRValueKind_number:
            case eRValueKind_int32:
            case eRValueKind_int64:
            case eRValueKind_bool:
            case eRValueKind_ref: numbers[i] = Arg_GetReal(args, i); break;
            // A pointer value goes on unchanged in the place of a text, so an address can be given
            // to a parameter declared as text.
            case eRValueKind_ptr: texts[i] = static_cast<const char*>(a.ptr); break;
            case eRValueKind_string: texts[i] = RValue_GetString(&a); break;
            default: break;
        }
        if (f->types[i] != 0) textMask |= 1u << i;
    }
    if (g_NativeCallSettings.callsDisabled) return;
    const bool textResult = f->resultType == 1;
    const native_shim::SResult r = native_shim::Call(f->entry, argc, textMask, textResult, numbers, texts);
    if (!textResult) {
        result->val = r.number;
        return;
    }
    // A null text leaves a string value without text.
    RValue_SetString(result, r.text);
}

// The path must equal the resolved path in the records; the short name given to DLL_Define matches
// only if it resolved to itself.
void DLL_Free(const char* path) {
    if (!path) return;
    void* unloaded = nullptr;
    for (int i = 0; i < g_native.count; ++i) {
        DLL_RFunction& f = *g_native.records[static_cast<std::size_t>(i)];
        if (f.path != path || !f.module) continue;
        // Functions of one library share its module, so it is closed at the first match and merely
        // cleared in the others.
        if (!unloaded) {
            unloaded = f.module;
            platform::SharedLibrary_Close(unloaded);
        }
        f.module = nullptr;
    }
}

void DLL_FreeAll() {
    std::vector<void*> open;
    // Goes over all records, including one past count whose entry was not found, as that one holds
    // an open module too. Each module is listed once so that it is closed once.
    for (const auto& f : g_native.records)
        if (f && f->module && std::find(open.begin(), open.end(), f->module) == open.end()) open.push_back(f->module);
    for (void* m : open) platform::SharedLibrary_Close(m);
    g_native.records.clear();
    g_native.count = 0;
    g_native.lastCheckedPath.clear();
    g_native.lastExplanation.clear();
}

const char* DLL_MachineTypeName(int machine) {
    switch (machine) {
        case 2: return "SPARC";
        case 3: return "x86/I386";
        case 8: return "MIPS";
        case 20: return "POWERPC";
        case 21: return "POWERPC64";
        case 40: return "ARM";
        case 50: return "IA64";
        case 62: return "x64/AMD64";
        case 183: return "ARM64";
        case 243: return "RISCV";
        default: return "Unknown";
    }
}

// Returns an empty string when the header fits this platform, otherwise a sentence that
// DLL_LoadLibrary adds to its message.
std::string DLL_CheckFile(const char* path) {
    const platform::ePathKind kind = platform::Path_GetKind(path, true);
    if (kind == platform::ePathKind::kMissing) return "File doesn't exist.";
    if (kind == platform::ePathKind::kDirectory) return "Path points to a directory, not a file.";
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return "Couldn't open the file for inspection.";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    const long long size = platform::File_GetSize(file);
    if (size == 0) return "The file is empty.";
    if (size <= 64) return "The file is too small to be a valid shared library.";
    // Twenty bytes reach just past the two-byte machine field at offset 18.
    std::uint8_t head[20];
    if (std::fread(head, 1, sizeof(head), file) != sizeof(head)) return "Couldn't check the ELF signature for the file.";
    if (!(head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "The file is not a valid shared library (expected a 0x7f454c46 signature, got 0x%02x%02x%02x%02x).",
                      head[0], head[1], head[2], head[3]);
        std::string out = text;
        if (head[0] == 'M' && head[1] == 'Z') {
            out += " Looks like a Windows DLL (PE).";
        } else {
            static const std::uint8_t kMac[4][4] = {
                {0xCE, 0xFA, 0xED, 0xFE}, {0xCF, 0xFA, 0xED, 0xFE}, {0xCA, 0xFE, 0xBA, 0xBE}, {0xFE, 0xED, 0xFA, 0xCE}};
            for (const auto& m : kMac)
                if (std::memcmp(head, m, 4) == 0) {
                    out += " Looks like a Mac binary (DyLib).";
                    break;
                }
        }
        return out;
    }
    const int machine = U16At(head + 18);
    // Byte 4 is the ELF class, 2 for 64-bit. Machine 62 in a 32-bit file is still a mismatch and
    // is reported with ", 32-bit".
    const bool is64 = head[4] == 2;
    if (machine == 62 && is64) return std::string();
    // Affects the wording only: machine 243 has a name but is reported as a "Possible machine
    // type".
    const bool known = machine == 3 || machine == 50 || machine == 62 || machine == 183;
    char text[200];
    std::snprintf(text, sizeof(text), "%s mismatch - library is type %d (%s%s), game is type 62 (x64/AMD64).",
                  known ? "Machine type" : "Possible machine type", machine, DLL_MachineTypeName(machine),
                  is64 ? "" : ", 32-bit");
    return text;
}

// Returns 0 once the function has been called and -1 when the library or the function is not
// found. No record is made, so the function gets no id.
int DLL_CallInitFunction(const char* file, const char* entryName, const char* argument) {
    std::string path;
    void* module = DLL_LoadLibrary(file, entryName, false, &path);
    if (!module) return -1;
    std::int32_t kind = 0;
    // Declares the single argument a text, so the decorated spelling looked for ends in "@4".
    const int types[1] = {1};
    void* entry = DLL_FindFunction(module, path.c_str(), entryName, &kind, 1, types);
    if (!entry) return -1;
    using Init = void (*)(const char*);
    reinterpret_cast<Init>(entry)(argument ? argument : "");
    return 0;
}

void Extension_PreGraphicsInit(const char* files, const char* entryName, const char* argument) {
    const std::string list = files ? files : "";
    std::size_t start = 0;
    // For "a|b" the tokens start at 0 and 2, then start becomes 4, past the size of 3, and the
    // loop ends. Empty tokens are skipped.
    while (start <= list.size()) {
        std::size_t bar = list.find('|', start);
        if (bar == std::string::npos) bar = list.size();
        const std::string token = list.substr(start, bar - start);
        start = bar + 1;
        if (token.empty()) continue;
        if (!LoadSave_BundleFileExists(token.c_str()) && !LoadSave_SaveFileExists(token.c_str())) continue;
        DLL_CallInitFunction(token.c_str(), entryName, argument);
        // The first file that exists ends the search, even if its init function could not be
        // called.
        return;
    }
    Console_Main().Output("Failed to initialized extension, tried files: %s.\n", list.c_str());
}
