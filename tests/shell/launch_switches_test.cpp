// The interpreter's command-line switches through the real launch: a game whose global
// initialiser calls a script, sends a "debug_event" command and calls the script again, run
// headless in process with the switches on its command line and an "options.ini" beside it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "launch_sandbox.h"
#include "zarnith/foundation/console.h"
#include "zarnith/shell/builtin_groups.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/interpreter.h"

namespace {

// Script `script` runs code "gml_Script_greet": the trace names the script, not its code.
std::string Project(const std::string& script) {
    return "name \"Switches\"\nwindow 64 64\ndebug-disabled 1\nroom-order 0\n"
           "room rm_main size 64 64\n"
           "code gml_GlobalScript_start start.asm\n"
           "code gml_Script_greet greet.asm\n"
           "script " + script + " gml_Script_greet\n"
           "global gml_GlobalScript_start\n";
}
const char* const kGreet = "push.s \"greeted\"\nconv.s.v\ncall.i show_debug_message argc=1\npopz.v\nexit.i\n";

// greet(); debug_event(command); show_debug_message("sent"); greet();
std::string Start(const std::string& script, const std::string& command) {
    return "call.i " + script + " argc=0\npopz.v\n"
           "push.s \"" + command + "\"\nconv.s.v\ncall.i debug_event argc=1\npopz.v\n"
           "push.s \"sent\"\nconv.s.v\ncall.i show_debug_message argc=1\npopz.v\n"
           "call.i " + script + " argc=0\npopz.v\nexit.i\n";
}

using Lines = std::vector<std::string>;

class LaunchSwitchesTest : public LaunchSandboxTest {
protected:
    void SetUp() override {
        LaunchSandboxTest::SetUp();
        Launch_InstallServices();
    }
    void TearDown() override {
        BuiltinGroups_Clear();
        VM_SetTraceScripts(false);
        Console_SetSystemDebugger(false);
        g_CodeExecutionOff = false;
        LaunchSandboxTest::TearDown();
    }
    // What a run printed: the lines the code and the trace wrote on standard output, and the
    // code's lines that reached the system debugger output.
    struct Output {
        Lines out;
        Lines debugger;
    };
    // Builds the game, runs it and gives back what it printed.
    Output Run(const std::vector<const char*>& options, const std::string& ini, const std::string& command,
               const std::string& script = "gml_Script_greet") {
        const std::string folder = Root() + "/project";
        MakeDirs(folder);
        WriteFile(folder + "/project.txt", Project(script));
        WriteFile(folder + "/greet.asm", kGreet);
        WriteFile(folder + "/start.asm", Start(script, command));
        BuildGame(folder, "switches.win");
        WriteFile(GameDir() + "/options.ini", ini);
        const std::string dumps = Root() + "/dumps";
        const std::string game = GameDir() + "/switches.win";
        std::vector<const char*> args = {"zarnith", "-headless", "-minidumpdir", dumps.c_str()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("-game");
        args.push_back(game.c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = Launch_Main(static_cast<int>(args.size()), args.data());
        std::istringstream err(testing::internal::GetCapturedStderr());
        std::istringstream out(testing::internal::GetCapturedStdout());
        EXPECT_EQ(status, 0);
        Output printed;
        for (std::string line; std::getline(out, line);)
            if (line == "greeted" || line.rfind("script", 0) == 0) printed.out.push_back(line);
        for (std::string line; std::getline(err, line);)
            if (line == "greeted" || line == "sent") printed.debugger.push_back(line);
        return printed;
    }
};

const Lines kUntraced = {"greeted", "greeted"};
const Lines kTraced = {"script = gml_GlobalScript_start", "script call = gml_Script_greet", "greeted",
                       "script call = gml_Script_greet", "greeted"};

// "-trace" names every run and script call unless "options.ini" says otherwise; "-oldexec" runs
// no code at all. The "debug_event" trace commands switch the flag of "-vmtrace", which nothing
// reads: the script-call trace stays as the command line and "options.ini" left it.
TEST_F(LaunchSwitchesTest, CommandLineSwitchesReachTheInterpreter) {
    struct Case {
        std::vector<const char*> options;
        const char* ini;
        const char* command;
        Lines lines;
        bool vmTrace;
    };
    const Case cases[] = {
        {{}, "", "gg_callback", kUntraced, false},
        {{"-trace"}, "", "VMTraceOff", kTraced, false},
        {{"-trace"}, "[DEFAULT]\nTrace=0\n", "gg_callback", kUntraced, false},
        {{}, "[DEFAULT]\nTrace=1\n", "gg_callback", kTraced, false},
        {{}, "", "VMTraceOn", kUntraced, true},
        {{"-vmtrace"}, "", "VMTraceOff", kUntraced, false},
        {{"-vmtrace"}, "", "gg_callback", kUntraced, true},
        {{"-oldexec", "-trace"}, "", "gg_callback", {}, false},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const char* option : c.options) name += std::string(option) + " ";
        SCOPED_TRACE(name + "| " + c.ini + " | " + c.command);
        EXPECT_EQ(Run(c.options, c.ini, c.command).out, c.lines);
        EXPECT_EQ(g_CommandLine.vmTrace, c.vmTrace);
        g_CommandLine = SCommandLineSettings{};
        VM_SetTraceScripts(false);
        g_CodeExecutionOff = false;
    }
}

// A script named apart from its code: each call's trace line gives the script's name.
TEST_F(LaunchSwitchesTest, TheScriptCallTraceNamesTheScript) {
    const Lines traced = {"script = gml_GlobalScript_start", "script call = greet", "greeted", "script call = greet",
                          "greeted"};
    EXPECT_EQ(Run({"-trace"}, "", "gg_callback", "greet").out, traced);
}

// "OutputDebugOn" and "OutputDebugOff" switch the copy of every console message to the system
// debugger output as "-outputdebugstring" does, from the next message on.
TEST_F(LaunchSwitchesTest, DebugEventSwitchesTheSystemDebuggerOutput) {
    struct Case {
        std::vector<const char*> options;
        const char* command;
        Lines debugger;
    };
    const Case cases[] = {
        {{}, "gg_callback", {}},
        {{}, "OutputDebugOn", {"sent", "greeted"}},
        {{"-outputdebugstring"}, "gg_callback", {"greeted", "sent", "greeted"}},
        {{"-outputdebugstring"}, "OutputDebugOff", {"greeted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options.empty() ? "" : c.options[0]) + " | " + c.command);
        EXPECT_EQ(Run(c.options, "", c.command).debugger, c.debugger);
        g_CommandLine = SCommandLineSettings{};
        Console_SetSystemDebugger(false);
    }
}

}  // namespace
