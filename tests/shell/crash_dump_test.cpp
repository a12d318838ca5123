// Crash dumps of the real program: a game whose script calls a native function that crashes,
// run headless; the dump is opened with gdb.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "zarnith/databuild/databuild.h"

namespace fs = std::filesystem;

namespace {

// Our handler, not the sanitizer's, must meet the faults.
const std::string kRunEnvironment =
    "ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0 ";

// The game: its global initialiser calls the script crash_caller, which calls a native function
// that crashes: with a text it built at run time, or with a number its assertion refuses.
const char* kProject =
    "name \"CrashGame\"\n"
    "window 64 64\n"
    "room-order 0\n"
    "room rm_crash size 64 64\n"
    "code gml_GlobalScript_start start.asm\n"
    "code gml_Script_crash_caller caller.asm\n"
    "script crash_caller gml_Script_crash_caller\n"
    "global gml_GlobalScript_start\n"
    "extern ext_crash_text ext_assert\n";
const char* kStart = "call.i crash_caller argc=0\npopz.v\nexit.i\n";

// The marker is followed by 4,000 spaces: a block that size never shares a page with the loader's
// small ones (the names of the libraries), whose pages even a small dump keeps.
const char* kTextCaller =
    "push.s \"dump-marker-\"\nconv.s.v\npush.d 4242\nconv.d.v\ncall.i string argc=1\nadd.v.v\n"
    "push.d 4000\nconv.d.v\npush.s \" \"\nconv.s.v\ncall.i string_repeat argc=2\nadd.v.v\n"
    "call.i ext_crash_text argc=1\npopz.v\nexit.i\n";
const char* kAssertCaller = "push.d -1\nconv.d.v\ncall.i ext_assert argc=1\npopz.v\nexit.i\n";

class CrashDumpTest : public SandboxTest {
protected:
    // Builds the game with the script's code into GameDir()/crash.win.
    void BuildGame(const char* caller) {
        const std::string folder = Root() + "/project";
        MakeDirs(folder);
        WriteFile(folder + "/project.txt", kProject);
        WriteFile(folder + "/start.asm", kStart);
        WriteFile(folder + "/caller.asm", caller);
        databuild::Project project;
        std::string error;
        ASSERT_TRUE(databuild::LoadProject(folder, &project, &error)) << error;
        // The project text declares the two names only as extern. This package, added after
        // loading and before Build, ties them to functions in the native test library.
        databuild::SExtensionPackage package;
        package.label = "crash";
        package.name = "CrashExt";
        databuild::SExtensionFile file;
        file.name = NATIVE_TEST_LIBRARY;
        file.functions = {{"ext_crash_text", "crash_with_text", 0, 12, 2, {1}, false},
                          {"ext_assert", "assert_positive", 1, 12, 2, {2}, false}};
        package.files = {file};
        project.extensions = {package};
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(databuild::Build(project, &bytes, &error)) << error;
        std::ofstream(GameDir() + "/crash.win", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // BuildGame has to run first, because the command names crash.win. The environment setting
    // stands in front of the command, so it holds for that one process and not for the test
    // itself.
    std::string Run(const std::string& options, int* status) {
        return RunShellCommand(kRunEnvironment + ZARNITH_EXE + " -headless " + options + " -game crash.win 2>&1",
                               status);
    }
    static std::vector<std::string> Dumps(const std::string& folder) {
        std::vector<std::string> found;
        // directory_iterator throws on a missing folder; the empty list lets the caller's size
        // check fail with the program's output instead.
        if (!fs::exists(folder)) return found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().string());
        return found;
    }
    static std::string Gdb(const std::string& dump, const std::string& commands) {
        int status = -1;
        // -nx skips gdb's start-up files and -batch quits after the commands. -iex runs before the
        // program and the dump are loaded, so debuginfod is already off when gdb looks for
        // symbols.
        const std::string gdb = std::string(GDB_PROGRAM) + " -nx -batch -iex \"set debuginfod enabled off\" ";
        return RunShellCommand(gdb + commands + " " + ZARNITH_EXE + " " + dump + " 2>&1", &status);
    }
};

// The report's lines in their order, starting at the first one.
void ExpectLinesInOrder(const std::string& output, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
        // Each search starts where the last match ended, so other lines may lie between, but no
        // text counts twice: once the script's name has matched in the stack, the "Failing
        // function is" entry needs a second occurrence of it.
        std::size_t found = output.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << line << "\n" << output;
        at = found + line.size();
    }
}

// Groups of 8, 4, 4, 4 and 12 digits make 32, and four hyphens bring the UUID to 36 characters,
// the length the test below cuts from the file name. regex_match needs the whole name to fit.
const std::regex kUuidDump("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.dmp");

TEST_F(CrashDumpTest, ANativeFaultGivesTheReportAndADumpGdbReads) {
    BuildGame(kTextCaller);
    struct Case {
        const char* option;
        bool heapReadable;
    };
    std::uintmax_t smallSize = 0, fullSize = 0;
    for (const Case& c : {Case{"", false}, Case{"-fullminidump", true}}) {
        SCOPED_TRACE(c.option);
        // The option becomes part of the folder name, giving /dumps and then /dumps-fullminidump,
        // so that each run's folder holds just its own dump and the count of one is right for
        // both.
        const std::string folder = Root() + "/dumps" + c.option;
        int status = -1;
        const std::string output = Run(std::string(c.option) + " -minidumpdir " + folder, &status);
        EXPECT_EQ(status, 1) << output;
        std::vector<std::string> dumps = Dumps(folder);
        ASSERT_EQ(dumps.size(), 1u) << output;
        const std::string dump = dumps[0];
        const std::string name = fs::path(dump).filename().string();
        EXPECT_TRUE(std::regex_match(name, kUuidDump)) << name;
        // The code is the signal number in eight hexadecimal digits: SIGSEGV is 11, hence
        // 0000000b. substr(0, 36) drops the extension from the name, and the file path is expected
        // in canonical form, with links resolved.
        ExpectLinesInOrder(output, {"\nException detected during headless!\n", "ZEL stack frame is!\n",
                                    "gml_Script_crash_caller\n", "gml_GlobalScript_start\n",
                                    "Failing function is\ngml_Script_crash_caller",
                                    "CreateMiniDump called...\n",
                                    "minidump - " + name.substr(0, 36) + "\n", "Minidump created.\n",
                                    "Minidump filepath is " + fs::canonical(dump).string() + ".\n",
                                    "Exception happened code=0000000b address=0x0000000000000000\n"});
        // Modules other than the program and the C library keep their data out: the native one too.
        const std::string excluded = std::string("Excluding module data sections: ") + NATIVE_TEST_LIBRARY + " \n";
        EXPECT_NE(output.find(excluded), std::string::npos) << output;
        EXPECT_EQ(output.find(std::string("Excluding module data sections: ") + ZARNITH_EXE), std::string::npos);
        (c.heapReadable ? fullSize : smallSize) = fs::file_size(dump);

        // The address can change from run to run, so it is taken from what the program printed;
        // group 1 is the number that x/s then reads from the dump.
        std::smatch address;
        ASSERT_TRUE(std::regex_search(output, address, std::regex("text at (0x[0-9a-f]+)"))) << output;
        const std::string gdb = Gdb(dump, "-ex bt -ex \"info threads\" -ex \"x/s " + address[1].str() + "\"");
        // The faulting frame is the native function; the runtime's call path is above it.
        std::smatch top;
        ASSERT_TRUE(std::regex_search(gdb, top, std::regex("#0 [^\\n]*crash_with_text"))) << gdb;
        EXPECT_NE(gdb.find("DLL_"), std::string::npos) << gdb;
        EXPECT_NE(gdb.find("VM_"), std::string::npos) << gdb;
        std::smatch threads;
        // gdb marks the current thread with an asterisk, so a row that begins with blanks and a 2
        // is another thread: the dump has to hold more than the one that crashed.
        ASSERT_TRUE(std::regex_search(gdb, threads, std::regex("\\n\\s+2 +(Thread|LWP)"))) << gdb;
        // Both directions are checked: the text must be found in the full dump and be absent from
        // the small one. The closing quote directly after 4242 matches because gdb ends the quoted
        // part there and shows the long run of spaces as a repeat count.
        EXPECT_EQ(gdb.find("\"dump-marker-4242\"") != std::string::npos, c.heapReadable) << gdb;
    }
    EXPECT_GT(fullSize, smallSize);
}

TEST_F(CrashDumpTest, AFailedAssertionInANativeFunctionGivesADumpToo) {
    BuildGame(kAssertCaller);
    const std::string folder = Root() + "/dumps";
    int status = -1;
    const std::string output = Run("-minidumpdir " + folder, &status);
    EXPECT_EQ(status, 1) << output;
    ExpectLinesInOrder(output,
                       {"gml_Script_crash_caller\n", "Minidump created.\n", "Exception happened code=00000006"});
    std::vector<std::string> dumps = Dumps(folder);
    ASSERT_EQ(dumps.size(), 1u) << output;
    // abort raises its signal, number 6, from inside the C library, so the native function is not
    // frame 0 and its name is accepted anywhere in the backtrace.
    EXPECT_NE(Gdb(dumps[0], "-ex bt").find("assert_positive"), std::string::npos);
}

TEST_F(CrashDumpTest, AFolderThatCannotBeMadeIsReportedAndTheRunStillEndsOne) {
    BuildGame(kTextCaller);
    WriteFile(Root() + "/plain", "a file, not a folder");
    int status = -1;
    // "plain" is a file, so no folder can be made below it and the system answers ENOTDIR, which
    // is 20 on Linux. The dump's UUID is not known beforehand, so the failure line is matched in
    // two pieces around it.
    const std::string output = Run("-minidumpdir " + Root() + "/plain/dumps", &status);
    EXPECT_EQ(status, 1) << output;
    ExpectLinesInOrder(output, {"CreateMiniDump called...\n", "CreateFile " + Root() + "/plain/dumps/",
                                ".dmp failed. Error: 20 \n", "Exception happened code=0000000b"});
    EXPECT_EQ(output.find("Minidump created."), std::string::npos) << output;
}

}  // namespace
