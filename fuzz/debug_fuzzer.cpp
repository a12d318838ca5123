// Feeds debugger requests to ProcessDebugPacket over a loaded game: a small game made by our
// builder (a room with instances of an object whose events run code, a script) is started
// headless in process as the program starts it, then every input is cut into requests whose
// command and parameters come from the input. Breakpoints are lifted and forgotten after each
// input, and the debugger's state is reset. A finding is any crash or sanitizer report.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "absolute_arguments.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/debugger/debug_breakpoints.h"
#include "zarnith/debugger/debug_server.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/vm/debugger.h"

namespace {

// x := 1; y := 2; a call of the script, whose code keeps a local.
const char* const kCreate =
    "words 0xC00F0001\nwords 0x07520000\nwords 0x4555FFFF 0xA0000000\nvar x -1\n"
    "words 0xC00F0002\nwords 0x07520000\nwords 0x4555FFFF 0xA0000000\nvar y -1\n"
    "words 0xD9020000 0\ncall helper\nwords 0x9E050000\n";
const char* const kHelper =
    "words 0xC00F0005\nwords 0x07520000\nwords 0x4555FFF9 0xA0000000\nvar count -7\n"
    "words 0xC0060000 0\nstring hello\nwords 0x07560000\nwords 0x9C050000\n";
const char* const kProject =
    "name \"Debugged\"\ndisplay \"Debugged\"\nwindow 64 64\ngame-speed 60\nroom-order 0\n"
    "code gml_Object_obj_a_Create_0 create.words\ncode gml_Script_helper helper.words\n"
    "script helper gml_Script_helper\n"
    "object obj_a\nevent obj_a 0 0 gml_Object_obj_a_Create_0\n"
    "room rm_main size 64 64\nroom-instance rm_main obj_a 10 10 100001\nroom-instance rm_main obj_a 20 20 100002\n";

bool g_ready = false;

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool Setup() {
    char folder[] = "/tmp/zarnith-debug-fuzz-XXXXXX";
    if (!mkdtemp(folder)) return false;
    const std::string dir = folder;
    Write(dir + "/project.txt", kProject);
    Write(dir + "/create.words", kCreate);
    Write(dir + "/helper.words", kHelper);
    databuild::Project project;
    std::string error;
    std::vector<std::uint8_t> bytes;
    if (!databuild::LoadProject(dir, &project, &error) || !databuild::Build(project, &bytes, &error)) {
        std::fprintf(stderr, "debug_fuzzer: %s\n", error.c_str());
        std::abort();
    }
    std::ofstream(dir + "/game.win", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Whatever files the requests' code writes land in the folder.
    if (chdir(folder) != 0) std::abort();
    Launch_RecordMainThread();
    Launch_InstallServices();
    CommandLine_Parse(("-headless -minidumpdir " + dir + "/dumps -game " + dir + "/game.win").c_str());
    if (!StartUp_InitModules()) std::abort();
    StartUp();
    // The game must have loaded, or the requests would meet no game.
    if (g_ExitCode != 0) std::abort();
    // The connected debugger's hooks, without a port.
    Debug_SetConnected(true);
    return true;
}

// A request: the 16-byte header around parameters taken from the input.
std::vector<std::uint8_t> Packet(std::uint32_t command, const std::uint8_t* params, std::size_t size,
                                 std::uint32_t claimed) {
    std::vector<std::uint8_t> p(16 + size);
    const std::uint32_t header[4] = {0xBE11C0DEu, 44, claimed, command};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) p[static_cast<std::size_t>(i * 4 + b)] = static_cast<std::uint8_t>(header[i] >> (8 * b));
    for (std::size_t i = 0; i < size; ++i) p[16 + i] = params[i];
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    return fuzzsetup::MakeArgumentsAbsolute(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!g_ready) g_ready = Setup();
    // Requests one after another: a command byte, a length byte, that many parameter bytes;
    // the length word says the truth unless the command byte's top bit asks otherwise.
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::uint32_t command = data[at] & 0x1F;
        const bool lie = (data[at] & 0x80) != 0;
        std::size_t n = data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        // Quit, restart and step change no memory the next input would see; they still run.
        const std::uint32_t claimed = lie ? static_cast<std::uint32_t>(n * 7 + 3) : static_cast<std::uint32_t>(16 + n);
        std::vector<std::uint8_t> packet = Packet(command, data + at, n, claimed);
        ProcessDebugPacket(nullptr, packet.data(), static_cast<long>(packet.size()));
        at += n;
    }
    VM_DebuggerLiftTraps();
    Debug_ClearBreakpoints();
    g_VMDebugger.stepMode = -1;
    g_Debugger.paused = false;
    g_Debugger.restartPending = false;
    g_VMDebugger.keepTrapsRemoved = false;
    return 0;
}
