// Feeds damaged saved games to "game_load" over a running game: a small game made by our builder
// (two rooms, one persistent, instances of an object with variables, a global) is started
// headless in process as the program starts it, a real saved game of it is made once with
// "game_save", and every input turns that saved game into a damaged one: a length to cut it to
// and byte patches at offsets the input gives. The damaged file is loaded through the builtin
// the way a script loads it, then a game step applies the load and runs the world it left. A
// finding is any crash or sanitizer report; the runtime error that a damaged globals block
// raises by design is not one.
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
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/game_save.h"
#include "zarnith/shell/game_step.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/errors.h"

namespace {

// x := 1; y := 2 (instance variables, saved with the instance).
const char* const kCreate =
    "words 0xC00F0001\nwords 0x07520000\nwords 0x4555FFFF 0xA0000000\nvar x -1\n"
    "words 0xC00F0002\nwords 0x07520000\nwords 0x4555FFFF 0xA0000000\nvar y -1\n";
const char* const kProject =
    "name \"SavedGames\"\ndisplay \"SavedGames\"\nwindow 64 64\ngame-speed 60\nroom-order 0 1\n"
    "code gml_Object_obj_a_Create_0 create.words\n"
    "object obj_a\nevent obj_a 0 0 gml_Object_obj_a_Create_0\n"
    "room rm_main size 64 64\nroom-instance rm_main obj_a 10 10 100001\nroom-instance rm_main obj_a 20 20 100002\n"
    "room rm_kept size 32 32 persistent\nroom-instance rm_kept obj_a 5 5 100003\n";

constexpr const char* kSaved = "fuzz.sav";
bool g_ready = false;
std::vector<std::uint8_t> g_save;  // the real saved game every input damages

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Calls a builtin by name with one text argument, as a script's call does.
void CallWithText(const char* name, const char* text) {
    TRoutine routine = nullptr;
    const char* found = nullptr;
    int argc = 0;
    if (!Function_Get(Function_FindBuiltin(name), &found, &routine, &argc) || !routine) std::abort();
    RValue result = RValue_Undefined();
    RValue argument = RValue_Undefined();
    RValue_CreateString(&argument, text);
    routine(result, nullptr, nullptr, 1, &argument);
    RValue_MakeUndefined(&argument);
    RValue_MakeUndefined(&result);
}

bool Setup() {
    char folder[] = "/tmp/zarnith-save-fuzz-XXXXXX";
    if (!mkdtemp(folder)) return false;
    const std::string dir = folder;
    Write(dir + "/project.txt", kProject);
    Write(dir + "/create.words", kCreate);
    databuild::Project project;
    std::string error;
    std::vector<std::uint8_t> bytes;
    if (!databuild::LoadProject(dir, &project, &error) || !databuild::Build(project, &bytes, &error)) {
        std::fprintf(stderr, "savegame_fuzzer: %s\n", error.c_str());
        std::abort();
    }
    std::ofstream(dir + "/game.win", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The save area lives in the folder too.
    setenv("HOME", folder, 1);
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    if (chdir(folder) != 0) std::abort();
    Launch_RecordMainThread();
    Launch_InstallServices();
    CommandLine_Parse(("-headless -minidumpdir " + dir + "/dumps -game " + dir + "/game.win").c_str());
    if (!StartUp_InitModules()) std::abort();
    StartUp();
    if (g_ExitCode != 0) std::abort();
    // One step so that the first room stands, then the real saved game.
    Run_GameStep();
    CallWithText("game_save", kSaved);
    std::int32_t size = 0;
    void* saved = LoadSave_ReadSaveFile(kSaved, &size);
    if (!saved || size <= 0) std::abort();
    g_save.assign(static_cast<std::uint8_t*>(saved), static_cast<std::uint8_t*>(saved) + size);
    MemoryManager::Free(saved);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    return fuzzsetup::MakeArgumentsAbsolute(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!g_ready) g_ready = Setup();
    // Two bytes: how much of the saved game to keep (0xFFFF keeps it whole); then patches of
    // three bytes each: an offset into the saved game and the byte to put there. Offsets 8 to
    // 11 (the current room) and the counts of the later blocks are where damage matters most.
    std::vector<std::uint8_t> damaged = g_save;
    if (size >= 2) {
        const std::size_t keep = static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8;
        if (keep < damaged.size()) damaged.resize(keep);
    }
    for (std::size_t at = 2; at + 3 <= size && !damaged.empty(); at += 3) {
        const std::size_t offset = (static_cast<std::size_t>(data[at]) | static_cast<std::size_t>(data[at + 1]) << 8) %
                                   damaged.size();
        damaged[offset] = data[at + 2];
    }
    if (!LoadSave_WriteSaveFile(kSaved, damaged.data(), static_cast<std::int64_t>(damaged.size()))) std::abort();
    CallWithText("game_load", kSaved);
    // The load is applied at the start of the step; the step then runs whatever world it left.
    // A damaged globals block raises "Save game format has changed", as the loader designs it:
    // the program's frame loop reports it, the fuzzer lets it go.
    try {
        Run_GameStep();
    } catch (QVZELException& thrown) {
        RValue_MakeUndefined(thrown.Value());
    }
    return 0;
}
