// Native calls and extension packages through the interpreter's call path, over a library the
// test tree builds (native_test_library.cpp).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../library/library_test_support.h"
#include "../files/temp_folder.h"
#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/foundation/wad_reader.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/shell/extension_builtins.h"
#include "zarnith/shell/extension_interface.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/object.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/extension.h"
#include "zarnith/vm/native_calls.h"

using libtest::Call;
using libtest::Num;
using libtest::Str;

namespace {

// The build passes the path in as a macro. The same file is defined from, copied under other
// names, listed in the package fixture and looked up with dlopen.
const std::string kLibrary = NATIVE_TEST_LIBRARY;

// An extension function is called by its index written as the function name: Ext(8, {}) calls
// "500008", which is table_size in ExtensionProject.
std::string Ext(int id, const std::vector<std::string>& args) { return Call(std::to_string(500000 + id), args); }

// Fixture for the external_* builtins. Each test gets a fresh sandbox, and its definitions go
// through the interpreter just as script calls do. Extensions below builds on it and adds loaded
// packages.
class NativeCalls : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        m_sandbox.Create();
        // An argument count of -1 goes to the two builtins that the tests call with varying
        // numbers of arguments.
        const struct {
            const char* name;
            TRoutine routine;
            int argc;
        } kBuiltins[] = {
            {"external_define", F_ExternalDefine, -1},
            {"external_call", F_ExternalCall, -1},
            {"external_free", F_ExternalFree, 1},
            {"extension_exists", F_ExtensionExists, 1},
            {"extension_get_option_count", F_ExtensionGetOptionCount, 1},
            {"extension_get_option_names", F_ExtensionGetOptionNames, 1},
            {"extension_get_option_value", F_ExtensionGetOptionValue, 2},
            {"extension_get_options", F_ExtensionGetOptions, 1},
        };
        // SetUp runs once per test while the registry belongs to the process, so a name already
        // there is not added a second time.
        for (const auto& b : kBuiltins)
            if (Function_FindBuiltin(b.name) < 0) Function_Add(b.name, b.routine, b.argc);
    }
    // Packages go first, then the libraries, and the sandbox holding copied library files goes
    // after both. Resetting the settings here also undoes callsDisabled and the callbacks when a
    // test stops early.
    void TearDown() override {
        Extension_Free();
        DLL_FreeAll();
        g_NativeCallSettings = SNativeCallSettings{};
        m_sandbox.Remove();
        LibraryTest::TearDown();
    }

    // external_define of the test library: result type, then the argument types.
    std::string Define(const std::string& name, int result, const std::vector<int>& types,
                       const std::string& library = kLibrary) {
        // The argument count stands before the types. For add2 with result 0 and types {0, 0} the
        // values after the name are 0, 0, 2, 0, 0. In these tests type 0 is a number and type 1 a
        // text.
        std::vector<std::string> args = {Str(library), Str(name), Num(0), Num(result),
                                         Num(static_cast<double>(types.size()))};
        for (int t : types) args.push_back(Num(t));
        return Call("external_define", args);
    }
    int Defined(const std::string& name, int result, const std::vector<int>& types) {
        return static_cast<int>(NumberOf(Define(name, result, types)));
    }
    // Declares the function with a number result and number arguments, as many as are passed, then
    // calls it. It defines again on each use, which costs no new id because a repeated definition
    // gives back the first one.
    double Probe(const std::string& name, const std::vector<std::string>& args = {}) {
        std::vector<int> types(args.size(), 0);
        const int id = Defined(name, 0, types);
        std::vector<std::string> call = {Num(id)};
        call.insert(call.end(), args.begin(), args.end());
        return NumberOf(Call("external_call", call));
    }

    std::string GameDirectory() const { return m_sandbox.GameDir(); }
    std::string SaveDirectory() const { return m_sandbox.SaveDir(); }

    TempSandbox m_sandbox;
};

TEST_F(NativeCalls, EveryArgumentPlaceAndBothResults) {
    const int add = Defined("add2", 0, {0, 0});
    EXPECT_EQ(NumberOf(Call("external_call", {Num(add), Num(3), Num(4.5)})), 7.5);
    const int len = Defined("len_plus", 0, {1, 0});
    // The result carries both arguments, 3 * 1000 + 2 for "abc" and 2. The swapped call below
    // therefore gives -1000 only if the null text and the 0 both arrived.
    EXPECT_EQ(NumberOf(Call("external_call", {Num(len), Str("abc"), Num(2)})), 3002);
    // A number where a text is declared passes null; a text where a number is declared, 0.
    EXPECT_EQ(NumberOf(Call("external_call", {Num(len), Num(5), Str("x")})), -1000);
    const int tag = Defined("tag_ds", 1, {0, 1});
    EXPECT_EQ(TextOf(Call("external_call", {Num(tag), Num(7), Str("seven")})), "7:seven");
    const int third = Defined("third_text", 0, {0, 0, 1});
    // The digits show the three places: 1 * 100 + 2 * 10 + 4, the last being the length of "four".
    EXPECT_EQ(NumberOf(Call("external_call", {Num(third), Num(1), Num(2), Str("four")})), 124);
    const int join = Defined("join4", 1, {1, 1, 1, 1});
    EXPECT_EQ(TextOf(Call("external_call", {Num(join), Str("a"), Str("b"), Str("c"), Str("d")})), "abcd");
    std::vector<int> sixteen(16, 0);
    const int sum = Defined("sum16", 0, sixteen);
    std::vector<std::string> args = {Num(sum)};
    for (int i = 0; i < 16; ++i) args.push_back(Num(1));
    // With each argument 1 a plain sum would be 16. 136 is 1 + 2 + ... + 16, so each place counts
    // with its own weight and a lost argument shows in the total.
    EXPECT_EQ(NumberOf(Call("external_call", args)), 136);
    // The C++ routine form gets the values themselves, whatever their count.
    const int routine = Defined("routine_form", 0, {0});
    // One argument is declared and two are passed. 205 reads as count 2 and first value 5, so the
    // declared count does not limit this form as it limits add2 in the next test.
    EXPECT_EQ(NumberOf(Call("external_call", {Num(routine), Num(5), Num(6)})), 205);

    // A null text result: a string value without text.
    const int null = Defined("null_text", 1, {});
    const RValue& v = Eval(Call("external_call", {Num(null)}));
    EXPECT_EQ(RValue_Kind(v), static_cast<unsigned>(eRValueKind_string));
    EXPECT_EQ(RValue_GetString(&v), nullptr);
}

TEST_F(NativeCalls, DefinitionsAndFailures) {
    const int first = Defined("add2", 0, {0, 0});
    // The same library, name and types must give the same id, a rule Probe relies on when it
    // defines before each call.
    EXPECT_EQ(Defined("add2", 0, {0, 0}), first);
    // Wrong argument count, unknown id, negative id.
    EXPECT_EQ(NumberOf(Call("external_call", {Num(first), Num(1)})), 0);
    EXPECT_EQ(NumberOf(Call("external_call", {Num(99)})), 0);
    // A negative id is told apart from an unknown one: it is handed back as -1, where 99 gave 0.
    EXPECT_EQ(NumberOf(Call("external_call", {Num(-1)})), -1);
    // "-ext": arguments converted, nothing called.
    g_NativeCallSettings.callsDisabled = true;
    EXPECT_EQ(NumberOf(Call("external_call", {Num(first), Num(1), Num(2)})), 0);
    g_NativeCallSettings.callsDisabled = false;
    // Freed: every function of the library answers 0.
    Eval(Call("external_free", {Str(kLibrary)}));
    EXPECT_EQ(NumberOf(Call("external_call", {Num(first), Num(1), Num(2)})), 0);

    // The error is a part of the raised message, looked up with find, so any text around it may
    // change.
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // The first row stops before the argument count and the second announces two types but gives
    // none. The third really lists 17 types, so the limit is what refuses it and not a mismatch.
    // With five arguments a type 1 or a type 2 in any place tried here is refused.
    const std::vector<Case> errors = {
        {{Str(kLibrary), Str("add2"), Num(0), Num(0)}, "Wrong number of arguments to external_define()"},
        {{Str(kLibrary), Str("add2"), Num(0), Num(0), Num(2)}, "Wrong number of arguments to external_define()"},
        {{Str(kLibrary), Str("x"), Num(0), Num(0), Num(17), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0),
          Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)},
         "DLL functions can have at most 16 arguments"},
        {{Str(kLibrary), Str("sum16"), Num(0), Num(0), Num(5), Num(0), Num(0), Num(1), Num(0), Num(0)},
         "DLL functions with more than 4 arguments cannot have string arguments"},
        {{Str(kLibrary), Str("sum16"), Num(0), Num(0), Num(5), Num(0), Num(2), Num(0), Num(0), Num(0)},
         "DLL functions with more than 4 arguments cannot have string arguments"},
        {{Str(kLibrary), Str("no_such_function"), Num(0), Num(0), Num(0)}, "Error defining an external function."},
        {{Str("/nowhere/lib.so"), Str("add2"), Num(0), Num(0), Num(0)}, "Error defining an external function."},
    };
    for (const Case& c : errors) EXPECT_NE(ErrorOf(Call("external_define", c.args)).find(c.error), std::string::npos) << c.error;
    // Type 2 is a number up to four arguments.
    EXPECT_GE(Defined("third_text", 0, {2, 2, 1}), 0);
}

TEST_F(NativeCalls, OtherNamesInTheSameFolder) {
    const std::string folder = m_sandbox.Root() + "/libs";
    std::filesystem::create_directories(folder);
    // The file on disk is libzfoo.so while the script asks for zfoo.dll, so loading has to try the
    // name with the "lib" prefix and the .so ending.
    std::filesystem::copy_file(kLibrary, folder + "/libzfoo.so");
    const int id = static_cast<int>(NumberOf(Define("add2", 0, {0, 0}, folder + "/zfoo.dll")));
    ASSERT_GE(id, 0);
    // The definition keeps the path as the script gave it, not the name of the file that was
    // found.
    EXPECT_EQ(DLL_Get(id)->path, folder + "/zfoo.dll");
    EXPECT_EQ(NumberOf(Call("external_call", {Num(id), Num(1), Num(1)})), 2);

    // A bare name: the bundle's file, even when the save area holds one of that name too.
    std::filesystem::create_directories(SaveDirectory());
    std::filesystem::copy_file(kLibrary, GameDirectory() + "/native.so");
    // The planted file is plain text that could not load as a library. Picking it would make the
    // definition fail as well as show the wrong path.
    std::ofstream(SaveDirectory() + "native.so") << "planted";
    const int bundled = static_cast<int>(NumberOf(Define("add2", 0, {0, 0}, "native.so")));
    ASSERT_GE(bundled, 0);
    // rfind with position 0 can match only at the start, so this asks whether the path begins with
    // the bundle's folder.
    EXPECT_EQ(DLL_Get(bundled)->path.rfind(GameDirectory(), 0), 0u) << DLL_Get(bundled)->path;
    // Another name the bundle holds for a name it lacks.
    std::filesystem::copy_file(kLibrary, GameDirectory() + "/libbar.so");
    EXPECT_GE(NumberOf(Define("add2", 0, {0, 0}, "bar.dll")), 0);
}

TEST_F(NativeCalls, PreGraphicsInitCallsTheFirstFileTheGameHas) {
    std::filesystem::copy_file(kLibrary, GameDirectory() + "/pre.so");
    // The list is split at "|" and its first name has no file, so the call must go on to pre.so.
    // That library then answers, through a second function, with the length of the text it
    // received, 4 for "four".
    Extension_PreGraphicsInit("missing.so|pre.so", "PreGraphicsInitialisation", "four");
    const int length = static_cast<int>(NumberOf(Define("pre_graphics_length", 0, {}, "pre.so")));
    EXPECT_EQ(NumberOf(Call("external_call", {Num(length)})), 4);
    // Neither name exists, so nothing is called. Had the library received "no", the length would
    // have changed to 2.
    Extension_PreGraphicsInit("missing.so|other.so", "PreGraphicsInitialisation", "no");
    EXPECT_EQ(NumberOf(Call("external_call", {Num(length)})), 4);
}

TEST_F(NativeCalls, CheckFileExplainsWhyALibraryDoesNotLoad) {
    const std::string root = m_sandbox.Root();
    // Writes a file in binary mode and returns its full path, so that it can stand directly in the
    // table of cases.
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(root + "/" + name, std::ios::binary) << bytes;
        return root + "/" + name;
    };
    // 80 zero bytes are enough to pass the size check, so the machine type is what gets reported.
    std::string elf32(64 + 16, '\0');
    // The literal is split after \x7f because E is a hex digit and would be read as part of the
    // escape. Byte 4 is the ELF class, where 1 means 32-bit.
    elf32.replace(0, 5, "\x7f" "ELF\x01");
    // Offset 18 holds the low byte of e_machine in a little-endian ELF header, and 3 is i386.
    elf32[18] = 3;
    std::string mz(128, '\0');
    // Two zero bytes follow "MZ", so the first four bytes read 0x4d5a0000 in the message. In the
    // text case four letters 'h' give 0x68686868.
    mz.replace(0, 2, "MZ");
    // An empty text means that no reason was found against the file, which is what the test
    // library itself must give. The ELF case expects the tests to run as an x64 build.
    const struct {
        std::string path, text;
    } cases[] = {
        {root + "/missing.so", "File doesn't exist."},
        {root, "Path points to a directory, not a file."},
        {write("empty.so", ""), "The file is empty."},
        {write("small.so", "tiny"), "The file is too small to be a valid shared library."},
        {write("text.so", std::string(100, 'h')),
         "The file is not a valid shared library (expected a 0x7f454c46 signature, got 0x68686868)."},
        {write("pe.so", mz),
         "The file is not a valid shared library (expected a 0x7f454c46 signature, got 0x4d5a0000). Looks like a "
         "Windows DLL (PE)."},
        {write("elf32.so", elf32),
         "Machine type mismatch - library is type 3 (x86/I386, 32-bit), game is type 62 (x64/AMD64)."},
        {kLibrary, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DLL_CheckFile(c.path.c_str()), c.text) << c.path;
}

// The EXTN fixture: a native package, the runtime's own package and an empty slot.
databuild::Project ExtensionProject() {
    databuild::Project p;
    databuild::SExtensionPackage native;
    native.label = "temp";
    native.name = "NativeExt";
    databuild::SExtensionFile lib;
    lib.name = kLibrary;
    lib.initFunction = "ext_init";
    lib.finalFunction = "ext_final";
    // The third field is the id that Ext adds to 500000. Ids 4 and 5 are missing here because the
    // script file and the Vorn package below take them. Number arguments and results are type 2
    // and texts type 1. The entry without names takes up a place in the list but gives no
    // function.
    lib.functions = {
        {"ext_add", "add2", 0, 12, 2, {2, 2}, false},
        {"ext_tag", "tag_ds", 1, 12, 1, {2, 1}, false},
        {"ext_init", "ext_init", 2, 12, 2, {}, false},
        {"ext_final", "ext_final", 3, 12, 2, {}, false},
        {"init_calls", "init_calls", 6, 12, 2, {}, false},
        {"final_calls", "final_calls", 7, 12, 2, {}, false},
        {"table_size", "table_size", 8, 12, 2, {}, false},
        {"probe", "probe", 9, 12, 2, {2}, false},
        {"callbacks_given", "callbacks_given", 10, 12, 2, {}, false},
        {"", "", 0, 0, 0, {}, true},
    };
    databuild::SExtensionFile script;
    script.name = "helpers.zel";
    script.functions = {{"zel_fn", "zel_fn", 4, 12, 2, {}, false}};
    native.files = {lib, script};
    // The third field is the option's kind: 0 gives a bool, 1 a real and 2 a text, while 7 is none
    // of these and reads as undefined. "ratio" appears twice so that OptionBuiltins can tell which
    // one wins.
    native.options = {{"on", "True", 0, false},  {"off", "true", 0, false}, {"ratio", "0.1", 1, false},
                      {"title", "hello", 2, false}, {"odd", "x", 7, false},    {"ratio", "9", 1, false}};
    databuild::SExtensionPackage vorn;
    vorn.label = "VornGames";
    vorn.name = "Vorn";
    databuild::SExtensionFile vornLib;
    vornLib.name = kLibrary;
    // The entry names a real function of the library, so an undefined result from id 5 cannot come
    // from a missing symbol.
    vornLib.functions = {{"vorn_add", "add2", 5, 12, 2, {2, 2}, false}};
    vorn.files = {vornLib};
    databuild::SExtensionPackage empty;
    empty.absent = true;
    // The empty slot comes last and still counts as a package position, which the package table
    // test reads back.
    p.extensions = {native, vorn, empty};
    return p;
}

// Adds loaded packages to NativeCalls. SetUp builds the project into file bytes, loads its EXTN
// chunk, puts four callbacks into the settings and then prepares the packages, so a test starts
// with functions that can be called.
class Extensions : public NativeCalls {
protected:
    void SetUp() override {
        NativeCalls::SetUp();
        std::string error;
        databuild::Layout layout;
        ASSERT_TRUE(databuild::Build(ExtensionProject(), &m_file, &error, &layout)) << error;
        // One zero byte is kept after the data and left out of the view's size. It has to be added
        // before the view is made, because growing the vector can move the bytes the view points
        // to.
        m_file.push_back(0);
        const SWadView view{m_file.data(), static_cast<std::uint32_t>(m_file.size() - 1)};
        ASSERT_TRUE(EXTN_Load(view, layout.chunkBody["EXTN"], layout.chunkSize["EXTN"], error)) << error;
        // The callbacks and the table as the shell hands them over.
        QVTarvelInterface table;
        ExtensionInterface_Fill(table);
        // The callbacks are taken from numbered places in the table, so the numbers here must
        // change along with its layout. They are set before Extension_Prepare, which may already
        // need them.
        g_NativeCallSettings.callbacks.postEvent = table.entries[45];
        g_NativeCallSettings.callbacks.createMapFromValues = table.entries[47];
        g_NativeCallSettings.callbacks.mapAddReal = table.entries[48];
        g_NativeCallSettings.callbacks.mapAddString = table.entries[49];
        ASSERT_TRUE(Extension_Prepare(&table));
    }
    // A member and not a local, so the bytes behind the view last as long as the packages loaded
    // from it.
    std::vector<std::uint8_t> m_file;
};

TEST_F(Extensions, FunctionsAreCalledByIndexThroughTheInterpreter) {
    int index = -1;
    ASSERT_TRUE(Function_Find("ext_add", &index));
    // The index found by name is 500000 plus the function's id, and ext_add has id 0.
    EXPECT_EQ(index, 500000);
    EXPECT_EQ(Function_GetArgCount(500001), 2);
    // No function has id 99. The answer -100 differs from -1, which stands for a varying count in
    // the builtin table above.
    EXPECT_EQ(Function_GetArgCount(500099), -100);
    EXPECT_EQ(NumberOf(Ext(0, {Num(2), Num(3)})), 5);
    EXPECT_EQ(TextOf(Ext(1, {Num(4), Str("four")})), "4:four");
    // Neither a ".zel" file's function nor the runtime package's is callable.
    EXPECT_EQ(Show(Ext(4, {})), "undefined");
    EXPECT_EQ(Show(Ext(5, {Num(1), Num(2)})), "undefined");
    g_NativeCallSettings.callsDisabled = true;
    // A disabled native function answers 0, unlike the two above that cannot be called at all and
    // give undefined.
    EXPECT_EQ(NumberOf(Ext(0, {Num(2), Num(3)})), 0);
    g_NativeCallSettings.callsDisabled = false;
}

TEST_F(Extensions, TheInterfaceTableAndCallbacksReachTheLibrary) {
    EXPECT_EQ(NumberOf(Ext(8, {})), 752);
    EXPECT_EQ(NumberOf(Ext(10, {})), -1);  // no function of the package is named RegisterCallbacks
    EXPECT_GE(NumberOf(Ext(9, {Num(0)})), 0);  // the map
    EXPECT_EQ(NumberOf(Ext(9, {Num(1)})), 4);  // written up to 4
    // The probe steps depend on their order: step 2 reads back what step 1 wrote, and step 3
    // compares those bytes.
    EXPECT_EQ(NumberOf(Ext(9, {Num(2)})), 4);  // read back: 4 bytes
    EXPECT_EQ(NumberOf(Ext(9, {Num(3)})), 1);  // and the same bytes
    EXPECT_EQ(NumberOf(Ext(9, {Num(5)})), 2);  // members of the struct
    EXPECT_EQ(NumberOf(Ext(9, {Num(6)})), 2);  // names written
    EXPECT_EQ(NumberOf(Ext(9, {Num(7)})), 1);  // the struct argument handed back
    // The definition alone hands over the callbacks. The function is never called with
    // external_call, yet callbacks_given goes from -1 to 4.
    const int id = Defined("RegisterCallbacks", 0, {0, 0, 0, 0});
    EXPECT_GE(id, 0);
    EXPECT_EQ(NumberOf(Ext(10, {})), 4);
}

TEST_F(Extensions, AStructALibraryMakesPrintsItsMembers) {
    QVTarvelInterface table;
    ExtensionInterface_Fill(table);
    RValue made = RValue_Undefined();
    // Table entries carry no signature of their own, so each cast must match the function at that
    // place exactly. Entry 75 makes the struct and entry 77 adds a number member to it.
    reinterpret_cast<void (*)(RValue*)>(table.entries[75])(&made);
    reinterpret_cast<void (*)(RValue*, const char*, double)>(table.entries[77])(&made, "first", 1.0);
    EXPECT_EQ(TextOf(Call("string", {libtest::Value(made)})), "{ first : 1 }");
    // Cleared only once the string has been made, since printing reads the struct through this
    // value.
    RValue_MakeUndefined(&made);
}

TEST_F(Extensions, ArrayElementsAndThePackageTableReachTheLibrary) {
    // Runs the checks once. Each array_probe(i) below then returns the result kept for check i.
    Probe("array_checks");
    // Element 3 written into an undefined value; reads in and out of range; bad pointers and
    // the largest index change nothing; a write-mode access grows the array by reference.
    const double expected[] = {2, 7.5, 0, 10, 0, 0, 1, 213};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Probe("array_probe", {Num(i)}), expected[i]) << i;
    // Three slots, the last one empty; nothing once the packages are gone.
    EXPECT_EQ(Probe("package_table"), 32);
    // TearDown frees the packages once more, so Extension_Free must cope with having nothing
    // loaded. The probe still runs afterwards because its definition comes from external_define
    // and not from a package.
    Extension_Free();
    EXPECT_EQ(Probe("package_table"), 0);
}

// What the library's sprite completion reported, seen before the drain destroys its map.
struct SpriteReport {
    std::int32_t subtype = 0;
    // The starting value 99 is neither the status 0 nor an HTTP status used below, so a completion
    // that never ran cannot pass.
    double status = 99, httpStatus = 99, id = 99;
};
SpriteReport g_spriteReport;
// Holds the real completion function. It is a global because ReportingSpriteLoaded is passed as a
// plain function pointer and cannot capture anything.
TAsyncProcess g_spriteLoaded;

// Reads one number from a map by its text key. A map that does not exist and a key that is missing
// both give -99, which cannot be mistaken for the status 0. The temporary key is freed before
// returning, while the entry still belongs to the map.
double MapNumber(std::int32_t map, const char* key) {
    RValue k = RValue_Undefined();
    RValue_SetString(&k, key);
    const SDSMapEntry* e = DS_GetMap(map) ? DS_GetMap(map)->Find(&k) : nullptr;
    RValue_Free(&k);
    return e ? RValue_ToReal(&e->m_value) : -99;
}

// Stands in front of the real completion. That one has to run first because it fills the map read
// here, and its subtype is passed on unchanged so that the queue behaves as without the wrapper.
std::int32_t ReportingSpriteLoaded(HTTP_REQ_CONTEXT* record, void* user, std::int32_t* map) {
    g_spriteReport.subtype = g_spriteLoaded(record, user, map);
    g_spriteReport.status = MapNumber(*map, "status");
    g_spriteReport.httpStatus = MapNumber(*map, "http_status");
    g_spriteReport.id = MapNumber(*map, "id");
    return g_spriteReport.subtype;
}

TEST_F(Extensions, SpritesForResponsesTheLibraryAsksFor) {
    // RTLD_NOLOAD gives a handle only when the library is already loaded, which the fixture has
    // seen to. The record therefore comes from the same instance that the probes work on.
    void* library = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    const auto record = reinterpret_cast<void* (*)()>(dlsym(library, "sprite_record"));
    ASSERT_NE(record, nullptr);
    QVTarvelInterface table;
    ExtensionInterface_Fill(table);
    g_spriteLoaded = reinterpret_cast<TAsyncProcess>(table.entries[36]);
    const auto cleanUp = reinterpret_cast<TAsyncCleanUp>(table.entries[37]);

    const std::size_t before = g_SpriteTable.sprites.size();
    const int index = static_cast<int>(Probe("sprite_request", {Num(3), Num(4), Num(2), Num(eSpriteAdd_Smooth)}));
    // A new sprite is placed at the end of the table, so its index equals the former size.
    EXPECT_EQ(index, static_cast<int>(before));
    ASSERT_TRUE(Sprite_Exists(index));
    EXPECT_STREQ(Sprite_GetName(index), ("__newsprite" + std::to_string(index)).c_str());
    // The record puts the third request argument right after the index: a request of 3, 4, 2 is
    // stored as index, 2, 3, 4 and then the flags.
    const double fields[] = {static_cast<double>(index), 2, 3, 4, eSpriteAdd_Smooth};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Probe("sprite_record_field", {Num(i)}), fields[i]) << i;
    // No place for the index: no sprite; no request: no event, the map untouched.
    EXPECT_EQ(Probe("sprite_bad_arguments"), 11);
    EXPECT_EQ(g_SpriteTable.sprites.size(), before + 1);

    // Completions through the library's callbacks; each frees its record (the leak check sees it).
    const std::string url = "https://example.invalid/s.png";
    // A 404 fails without a message, while a 200 whose body is no image prints one. With the
    // sprite deleted before the answer arrives, the same body prints nothing.
    const struct {
        int httpStatus;
        std::string body;
        bool deleted;
        const char* printed;
    } cases[] = {{404, "x", false, ""},
                 {200, "garbage!", false, "Failed to decode data in Sprite_Add https://example.invalid/s.png\n"},
                 {200, "garbage!", true, ""}};
    for (const auto& c : cases) {
        // c refers into the array, so the difference is the row number. Row 0 uses the sprite made
        // above, and rows 1 and 2 request their own at the next two indexes.
        const int sprite = index + static_cast<int>(&c - cases);
        if (sprite != index) {
            EXPECT_EQ(Probe("sprite_request", {Num(0), Num(0), Num(1), Num(0)}), sprite);
        }
        if (c.deleted) Sprite_Delete(sprite);
        // The test neither queues nor deletes the request. Constructing it is enough for
        // Async_ProcessQueue to find it, and the buffer is as large as the body, so the copy below
        // fits.
        auto* request = new HTTP_REQ_CONTEXT(url.c_str(), static_cast<int>(c.body.size()), ReportingSpriteLoaded,
                                             cleanUp, record(), true);
        std::memcpy(request->m_pBuffer, c.body.data(), c.body.size());
        request->m_received = static_cast<int>(c.body.size());
        request->m_httpStatus = c.httpStatus;
        g_spriteReport = SpriteReport{};
        ::testing::internal::CaptureStdout();
        // Set last, because a complete request is taken up by the next drain and its body, length
        // and HTTP status must be in place by then.
        request->m_status = eAsyncStatus_Complete;
        Async_ProcessQueue();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(g_spriteReport.subtype, 60);
        // The status is 0 in each row, even when decoding fails or the sprite is gone. Of the
        // values checked, the HTTP status is what tells a 404 apart.
        EXPECT_EQ(g_spriteReport.status, 0);
        EXPECT_EQ(g_spriteReport.httpStatus, c.httpStatus);
        EXPECT_EQ(g_spriteReport.id, sprite);
        if (!c.deleted) {
            // After a failed load the sprite still exists but has no frames. The deleted one has
            // no data left to look at.
            EXPECT_EQ(Sprite_Data(sprite)->m_numFrames, 0);
        }
    }
    Sprite_ClearAll();
}

TEST_F(Extensions, InitialisationAndFinalisationFunctions) {
    // The library may stay loaded from an earlier test: counts are compared with before.
    const double init = NumberOf(Ext(6, {})), final = NumberOf(Ext(7, {}));
    // The fixture prepares the packages without running this step, so exactly one more call is
    // expected.
    ASSERT_TRUE(Extension_RunInitFunctions());
    EXPECT_EQ(NumberOf(Ext(6, {})), init + 1);
    ASSERT_TRUE(Extension_RunFinalFunctions());
    EXPECT_EQ(NumberOf(Ext(7, {})), final + 1);
}

TEST_F(Extensions, TheGameStartAndEndRunThem) {
    // Nothing here is rooted as a loaded game's objects are: the end of the game collects nothing.
    const SGCSettings settings = g_GCSettings;
    g_GCSettings.m_enabled = false;
    const double init = NumberOf(Ext(6, {})), final = NumberOf(Ext(7, {}));
    StartGame();
    EXPECT_EQ(NumberOf(Ext(6, {})), init + 1);
    EndGame();
    EXPECT_EQ(NumberOf(Ext(7, {})), final + 1);
    // The whole saved struct goes back, since the settings are global and later tests use them.
    // Only EXPECT checks come before this line, so a failed one does not skip it.
    g_GCSettings = settings;
}

TEST(ExtensionChunk, AMissingInitialisationFunctionIsRaisedAsText) {
    databuild::Project p;
    databuild::SExtensionPackage package;
    package.label = "temp";
    package.name = "Broken";
    databuild::SExtensionFile file;
    file.name = "nothing.zel";
    // The file declares no functions, so this name cannot be found. Its %s and %n are printf
    // conversions and must reach the message as plain characters, which they would not if the text
    // were used as a format.
    file.initFunction = "init_%s%n";
    package.files = {file};
    p.extensions = {package};
    std::string error;
    databuild::Layout layout;
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(databuild::Build(p, &bytes, &error, &layout));
    bytes.push_back(0);
    const SWadView view{bytes.data(), static_cast<std::uint32_t>(bytes.size() - 1)};
    ASSERT_TRUE(EXTN_Load(view, layout.chunkBody["EXTN"], layout.chunkSize["EXTN"], error));
    // The package has no native library that would need an interface table, so null is passed.
    ASSERT_TRUE(Extension_Prepare(nullptr));
    try {
        Extension_RunInitFunctions();
        ADD_FAILURE() << "no error raised";
    } catch (QVZELException& e) {
        // The raised value is a struct, and its text is read from the member "message".
        const char* message = RValue_GetString(QVObjectBase_FindByName(e.Value()->pObj, "message"));
        ASSERT_NE(message, nullptr);
        EXPECT_NE(std::string(message).find("Could not locate initialization function init_%s%n"), std::string::npos);
    }
    // This is a plain TEST without the fixture's TearDown, so the global package list has to be
    // emptied here.
    Extension_Free();
}

TEST_F(Extensions, OptionBuiltins) {
    EXPECT_EQ(NumberOf(Call("extension_exists", {Str("NativeExt")})), 1);
    EXPECT_EQ(NumberOf(Call("extension_exists", {Str("Vorn")})), 1);
    // Package names are compared with their case.
    EXPECT_EQ(NumberOf(Call("extension_exists", {Str("nativeext")})), 0);
    // The count takes in the second "ratio" and the option of unknown kind.
    EXPECT_EQ(Show(Call("extension_get_option_count", {Str("NativeExt")})), "int64 6");
    EXPECT_EQ(Show(Call("extension_get_option_count", {Str("none")})), "undefined");
    // Only the exact spelling "True" counts as true. The option "off" holds "true" in lower case
    // and reads as 0.
    EXPECT_EQ(Show(Call("extension_get_option_value", {Str("NativeExt"), Str("on")})), "bool 1");
    EXPECT_EQ(Show(Call("extension_get_option_value", {Str("NativeExt"), Str("off")})), "bool 0");
    // This is 0.1 rounded to a 32-bit float and widened again, so the value passes through single
    // precision.
    EXPECT_EQ(NumberOf(Call("extension_get_option_value", {Str("NativeExt"), Str("ratio")})), 0.10000000149011612);
    EXPECT_EQ(TextOf(Call("extension_get_option_value", {Str("NativeExt"), Str("title")})), "hello");
    EXPECT_EQ(Show(Call("extension_get_option_value", {Str("NativeExt"), Str("odd")})), "undefined");
    EXPECT_EQ(Show(Call("extension_get_option_value", {Str("NativeExt"), Str("nope")})), "undefined");
    const RValue names = Eval(Call("extension_get_option_names", {Str("NativeExt")}));
    ASSERT_EQ(RValue_Kind(names), static_cast<unsigned>(eRValueKind_array));
    const RValue options = Eval(Call("extension_get_options", {Str("NativeExt")}));
    ASSERT_EQ(RValue_Kind(options), static_cast<unsigned>(eRValueKind_object));
    EXPECT_EQ(NumberOf(libtest::ReadMember(options, "ratio")), 0.10000000149011612);  // the first "ratio"
    EXPECT_EQ(TextOf(libtest::ReadMember(options, "title")), "hello");
    // Printed as a game prints it: members in the map's order, so each is looked for.
    const std::string printed = TextOf(Call("string", {Call("extension_get_options", {Str("NativeExt")})}));
    EXPECT_EQ(printed.rfind("{ ", 0), 0u) << printed;
    EXPECT_NE(printed.find("title : \"hello\""), std::string::npos) << printed;
    EXPECT_NE(ErrorOf(Call("extension_get_option_value", {Str("NativeExt")})).find("requires two arguments"),
              std::string::npos);
    EXPECT_NE(ErrorOf(Call("extension_get_options", {})).find("requires one argument"), std::string::npos);
}

// A chunk that cannot be read must fail with an error naming EXTN and leave no package behind. The
// view writes into the file's own bytes, so each kind of damage is made in place.
TEST(ExtensionChunk, ABadChunkFailsTheLoad) {
    std::string error;
    databuild::Layout layout;
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(databuild::Build(ExtensionProject(), &file, &error, &layout));
    file.push_back(0);
    const std::uint32_t body = layout.chunkBody["EXTN"], size = layout.chunkSize["EXTN"];
    const SWadView view{file.data(), static_cast<std::uint32_t>(file.size() - 1)};
    // A package count past the chunk, then a package offset outside it.
    const std::uint32_t count = view.U32(body);
    // At four bytes an offset, 0x40000000 entries come to 2^32 bytes, which 32-bit arithmetic
    // wraps to 0. A check that multiplies in 32 bits would let this count through.
    view.PutU32(body, 0x40000000);
    EXPECT_FALSE(EXTN_Load(view, body, size, error));
    EXPECT_NE(error.find("EXTN"), std::string::npos);
    // The right count goes back first, so that the load gets as far as the package offset.
    view.PutU32(body, count);
    view.PutU32(body + 4, body + size + 100);
    EXPECT_FALSE(EXTN_Load(view, body, size, error));
    EXPECT_EQ(Extension_Count(), 0);
}

}  // namespace
