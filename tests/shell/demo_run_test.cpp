// The real program on games made by our data-file builder: the demo in examples/ and a second
// game for the relaunch.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../files/temp_folder.h"
#include "gpu_test_util.h"
#include "soundfix/wave_writer.h"
#include "zarnith/platform/audio/audio_drivers.h"

namespace fs = std::filesystem;

namespace {

struct RunResult {
    std::string output;
    int status = -1;
};

RunResult RunCommand(const std::string& command) {
    RunResult r;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) r.output.append(buffer, n);
    int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class DemoRunTest : public SandboxTest {
protected:
    // The program run headless, which writes crash dumps: into the sandbox, never the save area.
    std::string Headless() const { return std::string(ZARNITH_EXE) + " -headless -minidumpdir " + Root() + "/dumps"; }
    void Build(const std::string& project, const std::string& out) {
        RunResult r = RunCommand(std::string(DATABUILD_CLI) + " " + project + " " + out + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // A copy of the demo whose message and exit status differ.
    void MakeVariant(const std::string& folder, const std::string& message, int status) {
        MakeDirs(folder);
        fs::copy_file(std::string(DEMO_DIR) + "/project.txt", folder + "/project.txt");
        std::ifstream in(std::string(DEMO_DIR) + "/hello.asm");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text.replace(text.find("Hello from the Zarnith demo!"), 28, message);
        text.replace(text.find("push.e 0"), 8, "push.e " + std::to_string(status));
        WriteFile(folder + "/hello.asm", text);
    }
    // Writes a one-off game's files (name, text) under its own folder, builds "<name>.win" and
    // runs it with a main loop.
    RunResult BuildAndRun(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string folder = Root() + "/" + name;
        MakeDirs(folder);
        for (const auto& [file, text] : files) WriteFile(folder + "/" + file, text);
        Build(folder, GameDir() + "/" + name + ".win");
        return RunCommand(std::string(ZARNITH_EXE) + " -game " + name + ".win 2>&1");
    }
};

TEST_F(DemoRunTest, HeadlessRunsTheGlobalInitialisersAndExitsZero) {
    Build(DEMO_DIR, GameDir() + "/data.win");
    // data.win in the working folder is found without -game.
    RunResult r = RunCommand(Headless() + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Hello from the Zarnith demo!\n42\n###game_end###0\n"), std::string::npos) << r.output;
}

TEST_F(DemoRunTest, ExitRelaunchesOnceWithTheSecondGame) {
    MakeVariant(Root() + "/first", "first game", 0);
    MakeVariant(Root() + "/second", "second game", 4);
    Build(Root() + "/first", GameDir() + "/first.win");
    Build(Root() + "/second", GameDir() + "/second.win");
    RunResult r = RunCommand(Headless() + " -game first.win -exit second.win 2>&1");
    EXPECT_EQ(r.status, 4) << r.output;  // the second game's game_end code
    std::size_t first = r.output.find("first game\n");
    std::size_t second = r.output.find("second game\n");
    ASSERT_NE(first, std::string::npos) << r.output;
    ASSERT_NE(second, std::string::npos) << r.output;
    EXPECT_LT(first, second);
    EXPECT_EQ(r.output.find("second game\n", second + 1), std::string::npos);  // once only
}

TEST_F(DemoRunTest, WindowlessMainLoopEndsOnGameEnd) {
    Build(DEMO_DIR, GameDir() + "/data.win");
    RunResult r = RunCommand(std::string(ZARNITH_EXE) + " -game data.win 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("###game_end###0\n"), std::string::npos) << r.output;
}

// The demo scripts/run.sh runs: its room's instances step until the timer ends the game.
TEST_F(DemoRunTest, BounceDemoRunsWithoutAWindowAndEndsByItself) {
    Build(BOUNCE_DIR, GameDir() + "/bounce.win");
    RunResult r = RunCommand(std::string(ZARNITH_EXE) + " -game bounce.win 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Bounce demo: 240 steps, the end.\n###game_end###0\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("rror"), std::string::npos) << r.output;
}

TEST_F(DemoRunTest, MissingOrDamagedGameExitsOne) {
    EXPECT_EQ(RunCommand(Headless() + " -game none.win 2>&1").status, 1);
    WriteFile(GameDir() + "/bad.win", "FORM\x10\0\0\0GEN8");
    EXPECT_EQ(RunCommand(Headless() + " -game bad.win 2>&1").status, 1);
}

// Each hostile variant of the demo ends the run with status 1 and says why, before any of the
// game's code runs.
TEST_F(DemoRunTest, HostileGamesExitOneBeforeRunning) {
    struct Case {
        const char* what;
        std::string from, to;  // project.txt edit ("" keeps it)
        std::string asmFrom, asmTo;
        const char* message;
    };
    const Case cases[] = {
        {"an unknown chunk", "game-speed 60\n", "game-speed 60\nchunk ZZZZ zz.bin\n", "", "",
         "unknown Chunk ZZZZ:"},
        {"no room order", "room-order 0\nroom rm_hello size 640 360\n", "", "", "", "The game has no room order"},
        {"a room order naming a missing room", "room-order 0\n", "room-order 0 5\n", "", "",
         "GEN8 chunk: room order entry 1 names room 5, which does not exist"},
        // Written unchecked: the builder refuses such code itself.
        {"code that reads a string as a double", "hello.asm\n", "hello.asm unchecked\n", "conv.s.v", "conv.d.v",
         "Code gml_GlobalScript_hello is refused at offset 8: the instruction expects a .d item where the stack "
         "holds .s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = Root() + "/hostile";
        fs::remove_all(folder);
        MakeVariant(folder, "should not run", 0);
        std::ifstream projectIn(folder + "/project.txt");
        std::string project((std::istreambuf_iterator<char>(projectIn)), std::istreambuf_iterator<char>());
        if (!c.from.empty()) project.replace(project.find(c.from), c.from.size(), c.to);
        WriteFile(folder + "/project.txt", project);
        WriteFile(folder + "/zz.bin", "zzzz");
        if (!c.asmFrom.empty()) {
            std::ifstream in(folder + "/hello.asm");
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            text.replace(text.find(c.asmFrom), c.asmFrom.size(), c.asmTo);
            WriteFile(folder + "/hello.asm", text);
        }
        Build(folder, GameDir() + "/hostile.win");
        RunResult r = RunCommand(Headless() + " -game hostile.win 2>&1");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("should not run"), std::string::npos) << r.output;
    }
    WriteFile(GameDir() + "/empty.win", std::string("FORM\0\0\0\0", 8));
    RunResult r = RunCommand(Headless() + " -game empty.win 2>&1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("The file has no header chunk (GEN8)"), std::string::npos) << r.output;
}

// A game with sounds: the sound table is read, the output falls back to the null device when the
// system's output cannot be opened, and "-noaudio" opens none.
class SoundGameTest : public DemoRunTest {
protected:
    // A game with a sound that prints the sound's index and ends: "sounds.win".
    void BuildSoundGame() {
        const std::string folder = Root() + "/sounds";
        MakeDirs(folder);
        soundfix::SWaveDescription wave;
        wave.samples = soundfix::ToneSamples(2205, 1, 16);
        const std::vector<std::uint8_t> bytes = soundfix::EncodeWave(wave);
        WriteFile(folder + "/tone.wav", std::string(bytes.begin(), bytes.end()));
        WriteFile(folder + "/main.asm",
                  "push.s \"snd_tone\"\nconv.s.v\ncall.i asset_get_index argc=1\ncall.i show_debug_message argc=1\n"
                  "popz.v\npush.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\nexit.i\n");
        WriteFile(folder + "/project.txt",
                  "name \"Sounds\"\nwindow 64 64\nroom-order 0\nroom rm_main size 64 64\noption audio on\naudio tone.wav\n"
                  "sound snd_click\nsound snd_tone file \"tone.wav\"\ncode gml_GlobalScript_main main.asm\n"
                  "global gml_GlobalScript_main\n");
        Build(folder, GameDir() + "/sounds.win");
    }
    static constexpr const char* kFallback = "Falling back to use dummy output.";
};

TEST_F(SoundGameTest, GameWithSoundsRunsOnTheNullDevice) {
    BuildSoundGame();
    RunResult r = RunCommand("SDL_AUDIODRIVER=no-such-driver " + Headless() +
                             " -game sounds.win 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Audio_Load()\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(kFallback), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n1\n###game_end###0\n"), std::string::npos) << r.output;
    r = RunCommand("SDL_AUDIODRIVER=no-such-driver " + Headless() +
                   " -noaudio -game sounds.win 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find(kFallback), std::string::npos) << r.output;
}

// Without a sound card and without a sound server, the start tries no driver that can only fail:
// none of the system's error lines reach stderr, only the runtime's own fallback line.
TEST_F(SoundGameTest, WithoutASoundDeviceTheStartIsQuiet) {
    const platform::SAudioSystemPresence presence = platform::AudioSystem_Probe();
    if (presence.alsa || presence.oss || presence.sndio) GTEST_SKIP() << "this machine has a sound device";
    BuildSoundGame();
    const RunResult r = RunCommand("env -u SDL_AUDIODRIVER " + Headless() + " -game sounds.win 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("ALSA lib"), std::string::npos) << r.output;
    if (!presence.pulseaudio && !presence.pipewire) {
        EXPECT_NE(r.output.find(kFallback), std::string::npos) << r.output;
    }
    EXPECT_NE(r.output.find("\n1\n###game_end###0\n"), std::string::npos) << r.output;
}

// Two rooms built by our builder, run in the real program: every event says its name, so the
// output shows the order of the room changes and the step passes until the game ends.
TEST_F(DemoRunTest, TwoRoomGameLogsItsEventOrder) {
    const std::string folder = Root() + "/tworooms";
    MakeDirs(folder);
    std::string project = "name \"TwoRooms\"\nwindow 64 64\ngame-speed 60\nroom-order 0 1\n";
    std::string events;
    // (object, type, subtype, text, extra code)
    const std::tuple<const char*, int, int, const char*, const char*> list[] = {
        {"obj_a", 0, 0, "A create", ""},
        {"obj_a", 7, 4, "A room start", ""},
        {"obj_a", 3, 1, "A begin step", ""},
        {"obj_a", 3, 0, "A step", "push.d 1\nconv.d.v\ncall.i room_goto argc=1\npopz.v\n"},
        {"obj_a", 3, 2, "A end step", ""},
        {"obj_a", 7, 5, "A room end", ""},
        {"obj_b", 0, 0, "B create", ""},
        {"obj_b", 7, 4, "B room start", ""},
        {"obj_b", 3, 0, "B step", "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\n"},
        {"obj_b", 3, 2, "B end step", ""},
        {"obj_b", 7, 5, "B room end", ""},
        {"obj_b", 7, 3, "B game end", ""},
    };
    int n = 0;
    for (const auto& [object, type, subtype, text, extra] : list) {
        const std::string name = "gml_Event_" + std::to_string(n++);
        WriteFile(folder + "/" + name + ".asm", std::string("push.s \"") + text +
                                                    "\"\nconv.s.v\ncall.i show_debug_message argc=1\npopz.v\n" +
                                                    extra + "exit.i\n");
        project += "code " + name + " " + name + ".asm\n";
        events += "event " + std::string(object) + " " + std::to_string(type) + " " + std::to_string(subtype) + " " +
                  name + "\n";
    }
    project += "object obj_a\nobject obj_b\n" + events;
    project += "room rm_a size 64 64\nroom rm_b size 64 64\n";
    project += "room-instance rm_a obj_a 8 8 100001\nroom-instance rm_b obj_b 8 8 100002\n";
    WriteFile(folder + "/project.txt", project);
    Build(folder, GameDir() + "/tworooms.win");
    RunResult r = RunCommand(std::string(ZARNITH_EXE) + " -game tworooms.win 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    std::string order;
    std::size_t at = 0;
    for (std::size_t end; (end = r.output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = r.output.substr(at, end - at);
        if (line.size() > 2 && (line[0] == 'A' || line[0] == 'B') && line[1] == ' ') order += line + "|";
    }
    EXPECT_EQ(order,
              "A create|A room start|A begin step|A step|A room end|B create|B room start|B step|B room end|"
              "B game end|")
        << r.output;
}

// The header's game speed is the layer-mode game's frame rate from the start: the variable and
// the builtin read it before any frame has run (a timer without a rate would say 30 there).
TEST_F(DemoRunTest, LayerGameRunsAtTheHeadersGameSpeed) {
    RunResult r = BuildAndRun(
        "speed", {{"create.asm",
                   "push.v $room_speed$ kind=builtin\ncall.i show_debug_message argc=1\npopz.v\n"
                   "push.e 0\nconv.i.v\ncall.i game_get_speed argc=1\ncall.i show_debug_message argc=1\npopz.v\n"
                   "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\nexit.i\n"},
                  {"project.txt",
                   "name \"Speed\"\nmajor 2\nwindow 64 64\ngame-speed 45\nroom-order 0\n"
                   "code gml_Object_obj_speed_Create_0 create.asm\nobject obj_speed\n"
                   "event obj_speed 0 0 gml_Object_obj_speed_Create_0\n"
                   "room rm_speed size 64 64\nroom-instance rm_speed obj_speed 8 8 100001\n"}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("45\n45\n###game_end###0\n"), std::string::npos) << r.output;
}

// A builder game whose listener prints what each system event tells, and ends after five steps.
TEST_F(DemoRunTest, TheGameHearsTheAudioSystemStatusOnceAfterItStarts) {
    const std::string project = Root() + "/status";
    MakeDirs(project);
    WriteFile(project + "/project.txt",
              "name \"AudioStatus\"\nmajor 2\nwindow 64 64\ngame-speed 60\nroom-order 0\n"
              "code gml_Object_obj_listen_Create_0 create.asm\n"
              "code gml_Object_obj_listen_Step_0 step.asm\n"
              "code gml_Object_obj_listen_Other_75 listen.asm\n"
              "object obj_listen invisible\n"
              "event obj_listen 0 0 gml_Object_obj_listen_Create_0\n"
              "event obj_listen 3 0 gml_Object_obj_listen_Step_0\n"
              "event obj_listen 7 75 gml_Object_obj_listen_Other_75\n"
              "room rm_main size 64 64 speed 60\n"
              "room-instance rm_main obj_listen 0 0 100001\n");
    WriteFile(project + "/create.asm", "push.e 0\nconv.i.v\npop.v.v $steps$ kind=self\nexit.i\n");
    WriteFile(project + "/step.asm",
              "push.v $steps$ kind=self\npush.e 1\nadd.i.v\npop.v.v $steps$ kind=self\n"
              "push.v $steps$ kind=self\npush.e 5\nconv.i.v\nset.v.v variant=5\nbf done\n"
              "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\ndone:\nexit.i\n");
    WriteFile(project + "/listen.asm",
              "push.s \"event_type\"\nconv.s.v\npush.v $async_load$ kind=builtin\n"
              "call.i ds_map_find_value argc=2\ncall.i show_debug_message argc=1\npopz.v\n"
              "push.s \"status\"\nconv.s.v\npush.v $async_load$ kind=builtin\n"
              "call.i ds_map_find_value argc=2\ncall.i show_debug_message argc=1\npopz.v\nexit.i\n");
    Build(project, GameDir() + "/status.win");
    const RunResult r = RunCommand(std::string(ZARNITH_EXE) + " -noaudio -game status.win 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string heard = "audio_system_status\navailable\n";
    const std::size_t first = r.output.find(heard);
    ASSERT_NE(first, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(heard, first + 1), std::string::npos) << r.output;
}

// A runtime error nothing catches, raised in a Step event while rooms, instances and sprites are
// live: the error is shown, the process ends with status 1, and the game's tables are not torn
// down under it (the sanitizer run would report a use after free or leaks).
TEST_F(DemoRunTest, UncaughtErrorInAStepEndsTheRunWithStatusOne) {
    const std::string folder = Root() + "/fault";
    MakeDirs(folder);
    WriteFile(folder + "/step.asm",
              "push.s \"before the fault\"\nconv.s.v\ncall.i show_debug_message argc=1\npopz.v\n"
              "push.s \"a\"\nconv.s.v\npush.e 3\nconv.i.v\nsub.v.v\npopz.v\nexit.i\n");
    WriteFile(folder + "/project.txt",
              "name \"Fault\"\nmajor 2\nwindow 64 64\nroom-order 0\n"
              "code gml_Object_obj_fault_Step_0 step.asm\nobject obj_fault\n"
              "event obj_fault 3 0 gml_Object_obj_fault_Step_0\n"
              "room rm_fault size 64 64\nroom-instance rm_fault obj_fault 8 8 100001\n"
              "room-instance rm_fault obj_fault 16 8 100002\n");
    Build(folder, GameDir() + "/fault.win");
    RunResult r = RunCommand(std::string(ZARNITH_EXE) + " -game fault.win 2>&1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("before the fault\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("gml_Object_obj_fault_Step_0"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
}

// "dup" forms a compiler may emit load and run as the instruction set says: a type byte above .s
// does nothing, and the swap mode of a .d raises its error when it runs (the file loads).
TEST_F(DemoRunTest, DupFormsLoadAndRunAsTheirTypesSay) {
    RunResult r = BuildAndRun(
        "dups", {{"step.asm", "push.d 1.5\npush.d 2.5\n.word 0x86070000\n"
                              "push.s \"after the dup that does nothing\"\nconv.s.v\n"
                              "call.i show_debug_message argc=1\npopz.v\n"
                              ".word 0x86008801\npopz.d\npopz.d\nexit.i\n"},
                 {"project.txt", "name \"Dups\"\nmajor 2\nwindow 64 64\nroom-order 0\n"
                                 "code gml_Object_obj_dup_Step_0 step.asm\nobject obj_dup\n"
                                 "event obj_dup 3 0 gml_Object_obj_dup_Step_0\n"
                                 "room rm_dup size 64 64\nroom-instance rm_dup obj_dup 8 8 100001\n"}});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.find("is refused"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("after the dup that does nothing\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Argument type 0 currently unhandled by DoDup swap mode"), std::string::npos) << r.output;
}

// A persistent instance is still carried when the game ends: it must be gone before the object
// types are freed, or the final collection would unlink it from a freed type.
TEST_F(DemoRunTest, PersistentInstanceAliveAtGameEndShutsDownCleanly) {
    RunResult r = BuildAndRun(
        "keep", {{"end.asm", "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\nexit.i\n"},
                 {"project.txt",
                  "name \"Keep\"\nwindow 64 64\nroom-order 0\nobject obj_keep persistent\n"
                  "code gml_Object_obj_keep_Step_0 end.asm\nevent obj_keep 3 0 gml_Object_obj_keep_Step_0\n"
                  "room rm_keep size 64 64\nroom-instance rm_keep obj_keep 0 0 100001\n"}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("###game_end###0\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
}

// A room with layer effects, built by our builder and drawn by the real program: a white sky, a
// layer named "filter_tint" whose FEDS definition tints by (1, 0.5, 0.25), an effect layer whose
// room record names the same filter with a colour parameter of (1, 0, 1), and a layer that the
// room's creation code gives the first layer's instance, so that it tints once more. Each runs
// over the whole application surface, which the game saves at its third Post Draw.
TEST_F(DemoRunTest, FilterLayersTintTheApplicationSurface) {
    const std::string folder = Root() + "/filtered";
    MakeDirs(folder);
    WriteFile(folder + "/tint.json", R"({"name":"_filter_tint","type":"filter","parameters":[
        {"name":"u_Tint","type":"float","elements":4,"defaults":[1,0.5,0.25,1]}]})");
    WriteFile(folder + "/post_draw.asm",
              "push.v $frames$ kind=self\npush.e 1\nadd.i.v\npop.v.v $frames$ kind=self\n"
              "push.v $frames$ kind=self\npush.e 3\nconv.i.v\nset.v.v variant=5\nbf done\n"
              "push.s \"filtered.png\"\nconv.s.v\npush.v $application_surface$ kind=builtin\n"
              "call.i surface_save argc=2\npopz.v\n"
              "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\ndone:\nexit.i\n");
    WriteFile(folder + "/create.asm", "push.e 0\nconv.i.v\npop.v.v $frames$ kind=self\nexit.i\n");
    WriteFile(folder + "/room_create.asm",
              "push.s \"filter_tint\"\nconv.s.v\ncall.i layer_get_fx argc=1\n"
              "push.s \"Again\"\nconv.s.v\ncall.i layer_set_fx argc=2\npopz.v\nexit.i\n");
    WriteFile(folder + "/project.txt",
              "name \"TestGame\"\nmajor 2\nwindow 32 32\ngame-speed 60\nroom-order 0\n"
              "shader _filter_tint_shader type 2\n"
              "shader-code vertex fixture world-view-projection\n"
              "shader-buffer vertex Matrices 0 320\n"
              "shader-variable vertex zn_Matrices 0 0 320 kind 5 columns 4 rows 4 elements 5\n"
              "shader-input vertex POSITION\nshader-input vertex COLOR\nshader-input vertex TEXCOORD\n"
              "shader-code pixel fixture tint\n"
              "shader-buffer pixel Tint 0 16\n"
              "shader-variable pixel u_Tint 0 0 16\n"
              "shader-sampler pixel zn_BaseTexture 0\n"
              "effect _filter_tint tint.json\n"
              "code gml_Object_obj_shot_Create_0 create.asm\n"
              "code gml_Object_obj_shot_Draw_77 post_draw.asm\n"
              "code gml_RoomCC_rm_main_Create room_create.asm\n"
              "object obj_shot\n"
              "event obj_shot 0 0 gml_Object_obj_shot_Create_0\n"
              "event obj_shot 8 77 gml_Object_obj_shot_Draw_77\n"
              "room rm_main size 32 32 speed 60 code gml_RoomCC_rm_main_Create\n"
              "room-instance rm_main obj_shot 0 0 100001\n"
              "layer rm_main Instances 1 0 instances ids 100001\n"
              "layer rm_main Again 5 80 effect\n"
              "layer rm_main Purple 2 90 effect\n"
              "layer-fx rm_main Purple _filter_tint colour u_Tint \"#FFFF00FF\"\n"
              "layer rm_main filter_tint 3 100 effect\n"
              "layer rm_main Sky 4 200 background colour 0xFFFFFFFF\n");
    Build(folder, GameDir() + "/filtered.win");
    RunResult r = RunCommand(std::string(ZARNITH_EXE) + " -noaudio -game filtered.win 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("rror"), std::string::npos) << r.output;
    gputest::Image image;
    ASSERT_TRUE(gputest::ReadPng(SaveDir() + "filtered.png", &image)) << r.output;
    EXPECT_TRUE(gputest::MatchesExpected(image, "filter_layers", SHELL_EXPECTED_DIR));
}

// A layer room whose data holds a sequence element: a ball turning on a graphic track, placed
// at (32, 32) twice its size. The program runs it headless for ten steps and saves its last
// drawn frame.
TEST_F(DemoRunTest, LayerRoomDrawsItsSequenceElement) {
    const std::string folder = Root() + "/sequence";
    MakeDirs(folder);
    fs::copy_file(std::string(BOUNCE_DIR) + "/art.png", folder + "/art.png");
    WriteFile(folder + "/create.asm", "push.e 0\nconv.i.v\npop.v.v $steps$ kind=self\nexit.i\n");
    WriteFile(folder + "/step.asm",
              "push.v $steps$ kind=self\npush.e 1\nadd.i.v\npop.v.v $steps$ kind=self\n"
              "push.v $steps$ kind=self\npush.e 10\nconv.i.v\nset.v.v variant=5\nbf done\n"
              "push.s \"last.png\"\nconv.s.v\npush.v $application_surface$ kind=builtin\n"
              "call.i surface_save argc=2\npopz.v\n"
              "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\ndone:\nexit.i\n");
    WriteFile(folder + "/project.txt",
              "name \"SequenceRoom\"\nmajor 2\nwindow 64 64\ngame-speed 60\nroom-order 0\n"
              "page 64 32 image art.png\ntpag 0 0 16 16 0 0 16 16 16 16 0\nsprite spr_ball 16 16 frames 0\n"
              "sequence sq_turn 60 60 loop origin 8 8\n"
              "sequence-graphic sq_turn 0 position 0 0 rotation 0 90\n"
              "code gml_Object_obj_shot_Create_0 create.asm\ncode gml_Object_obj_shot_Step_0 step.asm\n"
              "object obj_shot invisible\n"
              "event obj_shot 0 0 gml_Object_obj_shot_Create_0\nevent obj_shot 3 0 gml_Object_obj_shot_Step_0\n"
              "room rm_main size 64 64 speed 60\nroom-instance rm_main obj_shot 0 0 100001\n"
              "layer rm_main Instances 1 0 instances ids 100001\nlayer rm_main Art 2 100 assets\n"
              "layer-sequence rm_main Art sq_turn 32 32 scale 2 2\n");
    Build(folder, GameDir() + "/sequence.win");
    RunResult r = RunCommand(std::string(ZARNITH_EXE) + " -game sequence.win 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    std::string saved;
    for (const auto& entry : fs::recursive_directory_iterator(Root() + "/xdg"))
        if (entry.path().filename() == "last.png") saved = entry.path().string();
    gputest::Image frame;
    ASSERT_TRUE(gputest::ReadPng(saved, &frame)) << r.output;
    EXPECT_TRUE(gputest::MatchesExpected(frame, "sequence_room_program", ZARNITH_ROOMS_EXPECTED_DIR));
}

}  // namespace
