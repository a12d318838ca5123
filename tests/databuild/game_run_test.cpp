// Games from project folders run by the real program, headless: the keys example steered by a
// recorded input file, instances made at run time, text in a font the builder drew from a
// TrueType file, and a game that ends while its Ogg streams decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "gpu_test_util.h"
#include "soundfix/ogg_writer.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/input/input_state.h"
#include "zarnith/input/legacy_input_file.h"

namespace fs = std::filesystem;

namespace {

class GameRunTest : public SandboxTest {
protected:
    void Build(const std::string& project, const std::string& out) {
        int status = -1;
        const std::string output = RunShellCommand(std::string(DATABUILD_CLI) + " " + project + " " + out + " 2>&1", &status);
        ASSERT_EQ(status, 0) << output;
    }
    // The program's output (standard output and error) and its exit status.
    std::string Run(const std::string& arguments, int* status) {
        return RunShellCommand(std::string(ZARNITH_EXE) + " " + arguments + " 2>&1", status);
    }
};

constexpr int kVkSpace = 0x20, kVkRight = 0x27, kVkDown = 0x28, kVkEscape = 0x1B;

// One "-playback" record per step: the keys held at that step, and those that went down then;
// the mouse at the window position mouseXAt gives (0 without it).
void WriteSteps(const std::string& path, int steps, const std::function<std::vector<int>(int)>& heldAt,
                const std::function<int(int)>& mouseXAt = nullptr) {
    std::ofstream out(path, std::ios::binary);
    std::vector<int> before;
    for (int step = 1; step <= steps; ++step) {
        g_IOFrame = IOFrameState{};
        if (mouseXAt) g_IOFrame.mouseX = mouseXAt(step);
        const std::vector<int> held = heldAt(step);
        for (int key : held) {
            g_IOFrame.keyHeld[key] = 1;
            if (std::find(before.begin(), before.end(), key) == before.end()) g_IOFrame.keyPressed[key] = 1;
        }
        for (int key : before)
            if (std::find(held.begin(), held.end(), key) == held.end()) g_IOFrame.keyReleased[key] = 1;
        before = held;
        std::uint8_t record[kLegacyFrameBytes];
        IO_EncodeLegacyFrame(record);
        out.write(reinterpret_cast<const char*>(record), sizeof record);
    }
    g_IOFrame = IOFrameState{};
}

// An output the builder cannot write is refused with the reason: the folder it names is
// missing, or what the system said (here: the path is a folder).
TEST_F(GameRunTest, AnOutputThatCannotBeWrittenSaysWhy) {
    const struct {
        std::string output;
        std::string message;
    } cases[] = {
        {Root() + "/missing/data.win",
         Root() + "/missing/data.win: cannot be written: the folder " + Root() + "/missing does not exist (create it first)"},
        {Root(), Root() + ": cannot be written: Is a directory"},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string output =
            RunShellCommand(std::string(DATABUILD_CLI) + " " + KEYS_DIR + " " + c.output + " 2>&1", &status);
        EXPECT_NE(status, 0) << c.output;
        EXPECT_EQ(output, "zarnith-databuild: " + c.message + "\n");
    }
}

// Whether the output holds these whole lines in this order (other lines may come between).
bool LinesInOrder(const std::string& output, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
        std::size_t found = at;
        while ((found = output.find(line + "\n", found)) != std::string::npos && found > 0 && output[found - 1] != '\n')
            ++found;
        if (found == std::string::npos) return false;
        at = found + line.size() + 1;
    }
    return true;
}

// Right for 30 steps and down for 20 (two pixels a step each), then Space once.
TEST_F(GameRunTest, KeysExampleFollowsTheRecordedKeys) {
    Build(KEYS_DIR, GameDir() + "/keys.win");
    WriteSteps(GameDir() + "/steps.rec", 200, [](int step) -> std::vector<int> {
        if (step <= 30) return {kVkRight};
        if (step <= 50) return {kVkDown};
        if (step == 60) return {kVkSpace};
        return {};
    });
    int status = -1;
    const std::string output = Run("-game keys.win -playback steps.rec", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Space at x 212, y 152\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Keys example: the player stopped at x 212, y 152, score 10\n###game_end###0\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("rror"), std::string::npos) << output;
}

// The keys example without input: nobody moves and nothing scores.
TEST_F(GameRunTest, KeysExampleEndsByItselfWithoutInput) {
    Build(KEYS_DIR, GameDir() + "/keys.win");
    int status = -1;
    const std::string output = Run("-game keys.win", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Keys example: the player stopped at x 152, y 112, score 0\n"), std::string::npos)
        << output;
}

// The breakout example played from a recording: the mouse puts the paddle under the first
// ball three times (each catch sends it back to the bricks), then the balls fall; in the
// game-over room Space starts a new game, and Escape ends that one once its ball has broken
// its first brick. The game prints the score at each end.
TEST_F(GameRunTest, BreakoutExamplePlaysFromARecording) {
    Build(BREAKOUT_DIR, GameDir() + "/breakout.win");
    WriteSteps(
        GameDir() + "/steps.rec", 900,
        [](int step) -> std::vector<int> {
            if (step == 800) return {kVkSpace};
            if (step == 870) return {kVkEscape};
            return {};
        },
        [](int step) {
            if (step >= 266) return 25;
            if (step >= 178) return 158;
            return step >= 90 ? 296 : 0;
        });
    int status = -1;
    const std::string output = Run("-game breakout.win -playback steps.rec", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(LinesInOrder(output, {"Breakout: a new game", "Breakout: Game over, score 120", "Breakout: a new game",
                                      "Breakout: Escape pressed, score 10", "###game_end###0"}))
        << output;
    EXPECT_EQ(output.find("rror"), std::string::npos) << output;
}

// Without input the three balls fall past the paddle, and the game-over room ends the game.
TEST_F(GameRunTest, BreakoutExampleEndsByItselfWithoutInput) {
    Build(BREAKOUT_DIR, GameDir() + "/breakout.win");
    int status = -1;
    const std::string output = Run("-game breakout.win", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(LinesInOrder(output, {"Breakout: a new game", "Breakout: Game over, score 80",
                                      "Breakout: nobody pressed Space, score 80", "###game_end###0"}))
        << output;
}

// A room instance makes another when it is created: the new one gets the next free id, each
// Create runs once, and no id is on a layer twice.
TEST_F(GameRunTest, InstancesMadeAtRunTimeTakeIdsNoRoomGives) {
    const std::string folder = Root() + "/made";
    MakeDirs(folder);
    WriteFile(folder + "/project.txt",
              "name \"MadeGame\"\nwindow 64 64\nobject obj_spawner\nobject obj_made\n"
              "code gml_Object_obj_spawner_Create_0 spawner_create.asm\ncode gml_Object_obj_spawner_Step_0 end.asm\n"
              "code gml_Object_obj_made_Create_0 made_create.asm\n"
              "event obj_spawner ev_create 0 gml_Object_obj_spawner_Create_0\n"
              "event obj_spawner ev_step 0 gml_Object_obj_spawner_Step_0\n"
              "event obj_made ev_create 0 gml_Object_obj_made_Create_0\n"
              "room rm size 64 64\nroom-instance rm obj_spawner 0 0 100001\n"
              "layer rm Instances 1 0 instances ids 100001\nroom-order rm\n");
    const std::string say = "call.i string argc=1\nadd.v.v\ncall.i show_debug_message argc=1\npopz.v\n";
    WriteFile(folder + "/spawner_create.asm",
              "push.s \"spawner \"\nconv.s.v\npush.v $id$ kind=self\n" + say +
                  "push.e obj_made\nconv.i.v\npush.e 0\nconv.i.v\npush.e 0\nconv.i.v\npush.e 0\nconv.i.v\n"
                  "call.i instance_create_depth argc=4\npopz.v\nexit.i\n");
    WriteFile(folder + "/made_create.asm", "push.s \"made \"\nconv.s.v\npush.v $id$ kind=self\n" + say + "exit.i\n");
    WriteFile(folder + "/end.asm", "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\nexit.i\n");
    Build(folder, GameDir() + "/made.win");
    int status = -1;
    const std::string output = Run("-game made.win", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("spawner ref 100001\nmade ref 100002\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("made ref 100001"), std::string::npos) << output;
    EXPECT_EQ(output.find("multiple times"), std::string::npos) << output;
}

// "Hello" in a 16-point DejaVu Sans the builder drew: string_width is the glyphs' advances (and
// their kerning), and the text's black ink lies inside the box it measured, nowhere else.
TEST_F(GameRunTest, TrueTypeFontMeasuresAndDrawsThroughTheGame) {
    const std::string folder = Root() + "/text";
    MakeDirs(folder);
    WriteFile(folder + "/project.txt",
              "name \"TextGame\"\nwindow 160 60\ngame-speed 60\nroom-order 0\n"
              "font fnt_text " DEJAVU_SANS " 16\n"
              "code gml_Object_obj_text_Create_0 create.asm\ncode gml_Object_obj_text_Draw_0 draw.asm\n"
              "code gml_Object_obj_text_Step_0 step.asm\n"
              "object obj_text\nevent obj_text ev_create 0 gml_Object_obj_text_Create_0\n"
              "event obj_text ev_draw 0 gml_Object_obj_text_Draw_0\n"
              "event obj_text ev_step 0 gml_Object_obj_text_Step_0\n"
              "room rm size 160 60 speed 60\nroom-instance rm obj_text 0 0 100001\n"
              "layer rm Instances 1 0 instances ids 100001\n");
    WriteFile(folder + "/create.asm", "push.e 0\nconv.i.v\npop.v.v $steps$ kind=self\nexit.i\n");
    WriteFile(folder + "/draw.asm",
              "push.e fnt_text\nconv.i.v\ncall.i draw_set_font argc=1\npopz.v\n"
              "push.e c_black\nconv.i.v\ncall.i draw_set_colour argc=1\npopz.v\n"
              "push.s \"Hello\"\nconv.s.v\npush.e 20\nconv.i.v\npush.e 10\nconv.i.v\ncall.i draw_text argc=3\npopz.v\n"
              "exit.i\n");
    // At the third step: the width, the frame drawn so far saved, and the end.
    WriteFile(folder + "/step.asm",
              "push.v $steps$ kind=self\npush.e 1\nadd.i.v\npop.v.v $steps$ kind=self\n"
              "push.v $steps$ kind=self\npush.e 3\nconv.i.v\nset.v.v variant=5\nbf done\n"
              "push.e fnt_text\nconv.i.v\ncall.i draw_set_font argc=1\npopz.v\n"
              "push.s \"width \"\nconv.s.v\npush.s \"Hello\"\nconv.s.v\ncall.i string_width argc=1\n"
              "call.i string argc=1\nadd.v.v\ncall.i show_debug_message argc=1\npopz.v\n"
              "push.s \"text.png\"\nconv.s.v\npush.v $application_surface$ kind=builtin\n"
              "call.i surface_save argc=2\npopz.v\n"
              "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\ndone:\nexit.i\n");
    Build(folder, GameDir() + "/text.win");

    databuild::Project project;
    std::string error;
    ASSERT_TRUE(databuild::LoadProject(folder, &project, &error)) << error;
    const std::vector<databuild::FontGlyph>& glyphs = project.fonts[0].glyphs;
    auto glyph = [&](char c) { return glyphs[static_cast<std::size_t>(c - 32)]; };
    int width = 0;
    const std::string text = "Hello";
    for (std::size_t i = 0; i < text.size(); ++i) {
        width += glyph(text[i]).shift;
        if (i > 0)
            for (const databuild::SFontKerning& k : glyph(text[i]).kerning)
                if (k.other == text[i - 1]) width += k.amount;
    }
    const int lineHeight = glyph('H').h;

    int status = -1;
    const std::string output = Run("-game text.win", &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("width " + std::to_string(width) + "\n"), std::string::npos) << output;
    std::string saved;
    for (const auto& entry : fs::recursive_directory_iterator(Root() + "/xdg"))
        if (entry.path().filename() == "text.png") saved = entry.path().string();
    gputest::Image frame;
    ASSERT_TRUE(gputest::ReadPng(saved, &frame)) << output;
    int inside = 0, outside = 0;
    for (std::uint32_t y = 0; y < frame.height; ++y)
        for (std::uint32_t x = 0; x < frame.width; ++x) {
            const std::uint8_t* p = &frame.rgba[(std::size_t(y) * frame.width + x) * 4];
            if (p[0] > 96) continue;  // not ink
            const bool inBox = x >= 10 && x < 10u + static_cast<std::uint32_t>(width) && y >= 20 &&
                               y < 20u + static_cast<std::uint32_t>(lineHeight);
            ++(inBox ? inside : outside);
        }
    EXPECT_GT(inside, 40) << "the text's ink";
    EXPECT_EQ(outside, 0) << "ink outside the measured box";
}

// A game that starts Ogg streams and ends at once: the streaming threads open them while the
// game shuts down, and they must be done before the game data they decode from is freed (else an
// open reads freed memory: "ov_open_callbacks error -132", or the sanitizer's report). 64 streams
// keep the threads opening for long enough that most runs caught it; the game runs 5 times.
TEST_F(GameRunTest, GameEndingWhileOggStreamsOpenEndsCleanly) {
    const std::string folder = Root() + "/oggend";
    MakeDirs(folder);
    const std::vector<std::uint8_t> music = soundfix::OggSine(48000, 2, 4.0);
    WriteFile(folder + "/music.ogg", std::string(music.begin(), music.end()));
    WriteFile(folder + "/project.txt",
              "name \"OggEnd\"\nwindow 64 64\ngame-speed 60\naudio music.ogg\nsound snd_music kind 102\n"
              "object obj_game\ncode gml_Object_obj_game_Create_0 create.asm\n"
              "event obj_game ev_create 0 gml_Object_obj_game_Create_0\n"
              "room rm size 64 64 speed 60\nroom-instance rm obj_game 0 0 100001\nroom-order rm\n");
    // for (i = 0; i < 64; i++) audio_play_sound(snd_music, 1, false); game_end(0);
    WriteFile(folder + "/create.asm",
              "push.e 0\nconv.i.v\npop.v.v $i$ kind=self\nloop:\n"
              "push.e 0\nconv.i.v\npush.e 1\nconv.i.v\npush.e snd_music\nconv.i.v\n"
              "call.i audio_play_sound argc=3\npopz.v\n"
              "push.v $i$ kind=self\npush.e 1\nadd.i.v\npop.v.v $i$ kind=self\n"
              "push.v $i$ kind=self\npush.e 64\nconv.i.v\nset.v.v variant=1\nbt loop\n"
              "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\nexit.i\n");
    Build(folder, GameDir() + "/oggend.win");
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        int status = -1;
        const std::string output = Run("-game oggend.win", &status);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output.find("ov_open_callbacks"), std::string::npos) << output;
        EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
    }
}

}  // namespace
