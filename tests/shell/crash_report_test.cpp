/*
 * Crashes forked child processes on purpose and checks what the crash handler prints and how the
 * process ends. Each test sets the stack source and installs the handler inside the child, so
 * these settings do not reach the test process or the next test. The child's standard output comes
 * back through a pipe together with its wait status, and the checks expect an ordinary exit with
 * status 1 in place of death by signal.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "../files/temp_folder.h"
#include "zarnith/platform/os.h"
#include "zarnith/platform/process.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/crash_report.h"

namespace {

void WriteStack(TCrashEmitFn emit) {
    emit("gml_Script_explode (line 12)");
    emit("gml_Object_obj_player_Step_0 (line 3)");
}
const char* RunningFunction() { return "gml_Script_explode"; }

// status is the raw value from waitpid, to be read with WIFEXITED and WEXITSTATUS; it is not the
// exit code itself.
struct ChildResult {
    std::string output;
    int status = -1;
};

// Runs fn in a child whose standard output is captured.
template <typename Fn>
ChildResult RunChild(Fn fn) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        // fn is meant to end the process through the handler. If it returns, status 99 tells that
        // apart from the expected 1, and _exit skips the exit handlers and buffers copied from the
        // parent.
        fn();
        ::_exit(99);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now; while that stayed open, read would not
    // report the end. Reading comes before waitpid because a child facing a full pipe would block
    // and not exit.
    ChildResult result;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, &result.status, 0);
    return result;
}

void ExpectReport(const ChildResult& r, const char* code) {
    ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(r.output.rfind("\nException detected during headless!\nZEL stack frame is!\n"
                             "gml_Script_explode (line 12)\ngml_Object_obj_player_Step_0 (line 3)\n"
                             "Failing function is\ngml_Script_explode\nException happened code=",
                             0),
              0u)
        << r.output;
    EXPECT_NE(r.output.find(code), std::string::npos) << r.output;
}

TEST(CrashReport, SegmentationFaultPrintsTheCallStackAndExitsOne) {
    ChildResult r = RunChild([] {
        CrashReport_SetStackSource(WriteStack, RunningFunction);
        CrashReport_Install();
        // Address 16 lies in the first page, which is not mapped, and comes back in the report as
        // 0x10; volatile keeps the store from being removed.
        volatile int* bad = reinterpret_cast<volatile int*>(static_cast<std::uintptr_t>(16));
        *bad = 1;
    });
    ExpectReport(r, "code=0000000b address=0x0000000000000010");
}

// Recurses until the stack runs out; the limit only keeps the compiler from calling it endless.
int Recurse(long depth, long limit) {
    // The volatile buffer costs at least 512 bytes a call, and the addition after the recursive
    // call keeps the recursion from being turned into a loop: 8 MiB of stack would be gone within
    // 16,384 calls.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth >= limit) return frame[0];
    return Recurse(depth + 1, limit) + frame[0];
}

TEST(CrashReport, AbortAndStackOverflowAreReportedToo) {
    ExpectReport(RunChild([] {
                     CrashReport_SetStackSource(WriteStack, RunningFunction);
                     CrashReport_Install();
                     std::raise(SIGABRT);
                 }),
                 "code=00000006");
    // The report runs on its own stack, so an exhausted one is reported as well.
    ExpectReport(RunChild([] {
                     CrashReport_SetStackSource(WriteStack, RunningFunction);
                     CrashReport_Install();
                     // The limit is more than 2 to the 40th calls, so the stack runs out long
                     // before it, and getpid keeps its value unknown at compile time.
                     Recurse(0, static_cast<long>(getpid()) + (1L << 40));
                 }),
                 "code=0000000b");
}

TEST(CrashReport, WithoutAStackSourceOnlyTheCrashText) {
    ChildResult r = RunChild([] {
        CrashReport_SetStackSource(nullptr, nullptr);
        CrashReport_Install();
        std::raise(SIGBUS);
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(r.output, "\nException detected during headless!\nZEL stack frame is!\n"
                        "\nException happened code=00000007 address=0x0000000000000000\n");
}

void WriteDamagedStack(TCrashEmitFn emit) {
    emit("gml_Script_first");
    // This read faults while the handler is writing the stack; volatile keeps it in the code.
    emit(*reinterpret_cast<const char* volatile*>(static_cast<std::uintptr_t>(24)));
}

TEST(CrashReport, DamagedScriptStateStillEndsWithStatusOne) {
    ChildResult r = RunChild([] {
        CrashReport_SetStackSource(WriteDamagedStack, nullptr);
        CrashReport_Install();
        std::raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    // The line emitted before the second fault stays, a marker takes the place of the rest, and
    // the closing line still follows.
    EXPECT_NE(r.output.find("gml_Script_first\n<call stack unreadable>\n\nException happened code=0000000b"),
              std::string::npos)
        << r.output;
}

// A thread of the runtime whose stack runs out is reported on its own signal stack, with its
// dump in the folder asked for; a folder given with its trailing separator gets no second one.
class CrashDumpFolder : public SandboxTest {};

TEST_F(CrashDumpFolder, AThreadOfTheRuntimeThatExhaustsItsStackGetsReportAndDump) {
    for (const std::string& folder : {Root() + "/dumps", Root() + "/file/"}) {
        SCOPED_TRACE(folder);
        WriteFile(Root() + "/file", "not a folder");
        ChildResult r = RunChild([&] {
            g_CommandLine.crashDumps = true;
            g_CommandLine.minidumpDir = folder;
            CrashReport_SetStackSource(WriteStack, RunningFunction);
            CrashReport_Install();
            platform::SThreadHandle thread;
            platform::Thread_Create(
                &thread, [](void*) { Recurse(0, static_cast<long>(getpid()) + (1L << 40)); }, nullptr, "Overflow", 1);
            // The overflow ends the whole process, so this join is not expected to return; if it
            // did, the child would exit with 99.
            platform::Thread_Join(&thread);
        });
        // The path /file/ leads through a plain file, so making the dump fails there with ENOTDIR
        // (20); the trailing slash tells the two cases apart.
        const bool made = folder.back() != '/';
        ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
        EXPECT_EQ(WEXITSTATUS(r.status), 1);
        EXPECT_EQ(r.output.rfind("\nException detected during headless!\nZEL stack frame is!\n", 0), 0u) << r.output;
        EXPECT_NE(r.output.find("gml_Script_explodeCreateMiniDump called...\nminidump - "), std::string::npos);
        const std::string end = made ? ".dmp.\n" : ".dmp failed. Error: 20 \n";
        EXPECT_NE(r.output.find(end + "\nException happened code=0000000b"), std::string::npos) << r.output;
        const std::string expected = made ? "Minidump created.\nMinidump filepath is " + folder + "/"
                                          : "CreateFile " + folder;
        std::size_t at = r.output.find(expected);
        ASSERT_NE(at, std::string::npos) << r.output;
        // The UUID and the extension follow at once.
        EXPECT_EQ(r.output.compare(at + expected.size() + 36, 4, ".dmp"), 0) << r.output;
        const std::string uuid = r.output.substr(at + expected.size(), 36);
        EXPECT_EQ(Exists((made ? folder + "/" : folder) + uuid + ".dmp"), made);
        EXPECT_EQ(r.output.find("//"), std::string::npos) << r.output;
    }
}

TEST(CrashReport, AFaultInsideTheHandlerEndsTheProcessAtOnceWithStatusOne) {
    ChildResult r = RunChild([] {
        // Should the handler loop or hang instead, the alarm ends the child by signal.
        ::alarm(5);
        CrashReport_SetStackSource(WriteStack, RunningFunction);
        CrashReport_FaultInHandlerForTests(true);
        CrashReport_Install();
        std::raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << r.output;
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_NE(r.output.find("Failing function is\ngml_Script_explode"), std::string::npos) << r.output;
    // The stack text is out but the closing line is not: the fault raised inside the handler ends
    // the process between the two, without a second report.
    EXPECT_EQ(r.output.find("Exception happened"), std::string::npos) << r.output;
}

}  // namespace
