// Project folders read by the builder: the names a project calls and the names it writes where
// numbers go are checked with the project.txt line, sound is on unless the project turns it
// off, and a font line naming a TrueType file draws its glyphs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../files/temp_folder.h"
#include "zarnith/databuild/databuild.h"

namespace {

class ProjectCheckTest : public SandboxTest {
protected:
    // Writes the files into a fresh project folder and reads it.
    bool Load(const std::string& projectText, const std::vector<std::pair<std::string, std::string>>& files,
              databuild::Project* project, std::string* error) {
        const std::string folder = Root() + "/project" + std::to_string(m_folders++);
        MakeDirs(folder);
        WriteFile(folder + "/project.txt", projectText);
        for (const auto& [name, text] : files) WriteFile(folder + "/" + name, text);
        return databuild::LoadProject(folder, project, error);
    }
    int m_folders = 0;
};

const char* kEnd = "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\nexit.i\n";

TEST_F(ProjectCheckTest, UnknownNamesFailWithTheirProjectLine) {
    struct Case {
        const char* what;
        std::string project;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {"a misspelt builtin", "room-order 0\nroom rm\ncode c c.asm\n",
         "push.e 65\nconv.i.v\ncall.i keyboard_chek argc=1\npopz.v\nexit.i\n",
         "project.txt line 3: code c calls an unknown function 'keyboard_chek'; did you mean keyboard_check(key) → "
         "true or false?"},
        {"a call of a script nobody declared", "code c c.asm\nscript other c\n",
         "call.i gml_Script_missing argc=0\npopz.v\nexit.i\n",
         "project.txt line 1: code c calls an unknown function 'gml_Script_missing'"},
        {"an unknown event constant", "code c c.asm\nobject obj\nevent obj ev_keyprss vk_space c\n", kEnd,
         "project.txt line 3: unknown constant 'ev_keyprss'"},
        {"an unknown asset where a sprite goes", "object obj sprite spr_nothing\n", kEnd,
         "project.txt line 1: unknown constant 'spr_nothing'"},
        {"an unknown constant in the assembly", "room rm\ncode c c.asm\n",
         "push.e 1\nconv.i.v\npush.e vk_lft\nconv.i.v\ncall.i keyboard_check argc=1\npopz.v\nexit.i\n",
         "project.txt line 2: c.asm: line 3: unknown constant 'vk_lft'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        databuild::Project project;
        std::string error;
        EXPECT_FALSE(Load(c.project, {{"c.asm", c.code}}, &project, &error));
        EXPECT_EQ(error, c.message);
    }
}

// Also: a script of the project and a name declared extern may be called.
TEST_F(ProjectCheckTest, ConstantsAndAssetNamesStandForTheirNumbers) {
    databuild::Project project;
    std::string error;
    const std::string text =
        "page 16 16\ntpag 0 0 16 16 0 0 16 16 16 16 0\n"
        "sprite spr_a 16 16 frames 0\nsprite spr_b 16 16 frames 0\n"
        "audio beep.wav\nsound snd_beep\n"
        "code gml_Script_helper helper.asm\nscript gml_Script_helper gml_Script_helper\n"
        "code c c.asm\nextern ext_outside\n"
        "object obj sprite spr_b\n"
        "event obj ev_keypress vk_space c\nevent obj ev_draw ev_gui c\nevent obj ev_other ev_user3 c\n"
        "room rm\nroom-instance rm obj 0 0 100001\n";
    const std::string code = "push.e vk_left\nconv.i.v\npush.i c_white\nconv.i.v\npush.e snd_beep\nconv.i.v\n"
                             "call.i gml_Script_helper argc=0\npopz.v\ncall.i ext_outside argc=0\npopz.v\nexit.i\n";
    ASSERT_TRUE(Load(text, {{"c.asm", code}, {"helper.asm", "exit.i\n"}, {"beep.wav", "RIFF"}}, &project, &error))
        << error;
    ASSERT_EQ(project.objects.size(), 1u);
    EXPECT_EQ(project.objects[0].sprite, 1u);
    const std::vector<std::pair<int, int>> events = {{9, 32}, {8, 64}, {7, 13}};
    ASSERT_EQ(project.objects[0].events.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(project.objects[0].events[i].type, events[i].first);
        EXPECT_EQ(project.objects[0].events[i].subtype, events[i].second);
    }
    // push.e holds its value in the word; push.i in the operand after it.
    const std::vector<std::uint32_t>& words = project.codes[1].words;
    ASSERT_GE(words.size(), 6u);
    EXPECT_EQ(words[0] & 0xFFFF, 37u);
    EXPECT_EQ(words[3], 0xFFFFFFu);
    EXPECT_EQ(words[5] & 0xFFFF, 0u);
}

// The header's last instance id is what the first instance made at run time counts from: the
// builder puts it at the highest id a room gives, and refuses a given one below that.
TEST_F(ProjectCheckTest, LastInstanceIdClearsTheRoomsIds) {
    struct Case {
        const char* what;
        std::string project;
        std::int32_t lastInstanceId;  // -1: refused with the message
        std::string message;
    };
    const std::string rooms = "object obj\nroom rm\nroom-instance rm obj 0 0 100001\nroom rm2\n"
                              "room-instance rm2 obj 0 0 100007\nroom-instance rm2 obj 0 0 100003\n";
    const Case cases[] = {
        {"no line: the highest room id", rooms, 100007, ""},
        {"no instances: the default", "object obj\nroom rm\n", 100000, ""},
        {"a line above the rooms' ids", "last-instance-id 200000\n" + rooms, 200000, ""},
        {"a line at the highest id", rooms + "last-instance-id 100007\n", 100007, ""},
        {"a line below an id a room gives", "last-instance-id 100000\n" + rooms, -1,
         "project.txt line 1: last-instance-id 100000 is below the id 100007 of an instance of room rm2 (line 6): "
         "instances made while the game runs would take the ids rooms use; give at least 100007 or leave the line "
         "out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        databuild::Project project;
        std::string error;
        const bool loaded = Load(c.project, {}, &project, &error);
        if (c.lastInstanceId < 0) {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(error, c.message);
        } else {
            ASSERT_TRUE(loaded) << error;
            EXPECT_EQ(project.header.lastInstanceId, c.lastInstanceId);
        }
    }
}

// Lines may name what the file declares further down; a name declared nowhere still fails with
// its line.
TEST_F(ProjectCheckTest, NamesDeclaredFurtherDownAreFound) {
    const std::string code = "push.e rm_over\nconv.i.v\ncall.i room_goto argc=1\npopz.v\nexit.i\n";
    databuild::Project project;
    std::string error;
    ASSERT_TRUE(Load("room-order rm_main rm_over\ncode c c.asm\nevent obj_child ev_step 0 c\n"
                     "room-instance rm_main obj_child 8 8 100001 c\nlayer rm_main Instances 1 0 instances ids 100001\n"
                     "object obj_child parent obj_base sprite spr\nobject obj_base\nroom rm_main\nroom rm_over\n"
                     "page 16 16\ntpag 0 0 16 16 0 0 16 16 16 16 0\nsprite spr 16 16 frames 0\n",
                     {{"c.asm", code}}, &project, &error))
        << error;
    EXPECT_EQ(project.header.roomOrder, (std::vector<std::int32_t>{0, 1}));
    ASSERT_EQ(project.objects.size(), 2u);
    EXPECT_EQ(project.objects[0].parent, 1);
    EXPECT_EQ(project.objects[0].sprite, 0u);
    ASSERT_EQ(project.objects[0].events.size(), 1u);
    EXPECT_EQ(project.objects[0].events[0].codeIndex, 0);
    ASSERT_EQ(project.rooms.size(), 2u);
    ASSERT_EQ(project.rooms[0].instances.size(), 1u);
    EXPECT_EQ(project.rooms[0].instances[0].creationCode, 0);
    ASSERT_EQ(project.rooms[0].layers.size(), 1u);
    ASSERT_GE(project.codes[0].words.size(), 1u);
    EXPECT_EQ(project.codes[0].words[0] & 0xFFFF, 1u);  // rm_over

    const std::pair<std::string, std::string> unknown[] = {
        {"code c c.asm\nroom rm_main\n", "project.txt line 1: c.asm: line 1: unknown constant 'rm_over'"},
        {"room-order rm_main rm_ovr\nroom rm_main\nroom rm_over\n", "project.txt line 1: unknown constant 'rm_ovr'"},
        {"event obj ev_step 0\nroom rm\n", "project.txt line 1: unknown object obj"},
    };
    for (const auto& [text, message] : unknown) {
        EXPECT_FALSE(Load(text, {{"c.asm", code}}, &project, &error)) << text;
        EXPECT_EQ(error, message);
    }
}

// A fault the builder can name says how the line is written, or what the runtime's verifier
// refuses and where, instead of a load failure later.
TEST_F(ProjectCheckTest, MessagesSayWhatToDo) {
    struct Case {
        const char* what;
        std::string project;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {"a misspelt layer kind", "room rm\nlayer rm Things 1 0 instance\n", kEnd,
         "project.txt line 2: unknown layer kind 'instance': did you mean 'instances'?"},
        {"a layer kind far from any", "room rm\nlayer rm Things 1 0 crowd\n", kEnd,
         "project.txt line 2: unknown layer kind 'crowd': it is one of 'background', 'instances', 'assets', "
         "'tiles' or 'effect'"},
        {"a misspelt line kind", "objct obj\n", kEnd,
         "project.txt line 1: unknown line kind 'objct': did you mean 'object NAME [sprite N] [depth N] "
         "[parent OBJECT] [invisible] [solid] [persistent] [managed] ...'?"},
        {"a line without its words", "object obj\nroom rm\nroom-instance rm obj 0 0\n", kEnd,
         "project.txt line 3: incomplete line 'room-instance': it is written room-instance ROOM OBJECT X Y ID [CODE]"},
        {"a misspelt object setting", "object obj solidd\n", kEnd,
         "project.txt line 1: unknown object setting 'solidd': did you mean 'solid'?"},
        {"a call without its conv", "room rm\ncode c c.asm\n",
         "push.e 1\ncall.i show_debug_message argc=1\npopz.v\nexit.i\n",
         "project.txt line 2: code c would be refused when the game loads: c.asm line 2 "
         "'call.i show_debug_message argc=1': "},
        {"a stack that underflows", "room rm\ncode c c.asm\n", "push.e 1\nconv.i.v\npopz.v\npopz.v\nexit.i\n",
         "project.txt line 2: code c would be refused when the game loads: c.asm line 4 'popz.v': "},
        {"a misspelt variable kind", "code c c.asm\n", "push.v $x$ kind=othr\npopz.v\nexit.i\n",
         "project.txt line 1: c.asm: line 1: kind 'othr' is neither a number nor one of self, other, all, noone, "
         "global, builtin, local, stacktop, globalscope, static"},
        // A sound whose kind cannot decode its file would play nothing, silently, in the game.
        {"an Ogg file under the default kind", "room rm\naudio music.ogg\nsound snd_music\n", kEnd,
         "project.txt line 3: sound snd_music: kind 101 plays a WAVE, and audio 0 (music.ogg) is Ogg Vorbis: kinds "
         "102 (decoded while it plays) and 103 (decoded whole when the game loads) play it"},
        {"an Ogg file under a WAVE kind, the sound first", "sound snd_music kind 104 data 1\naudio beep.wav\n"
         "audio music.ogg\n", kEnd,
         "project.txt line 1: sound snd_music: kind 104 plays a WAVE, and audio 1 (music.ogg) is Ogg Vorbis: kinds "
         "102 (decoded while it plays) and 103 (decoded whole when the game loads) play it"},
        {"a WAVE under an Ogg kind", "audio beep.wav\nsound snd_beep kind 103\n", kEnd,
         "project.txt line 2: sound snd_beep: kind 103 plays Ogg Vorbis, and audio 0 (beep.wav) is a WAVE: kind 101 "
         "(the default) plays it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        databuild::Project project;
        std::string error;
        EXPECT_FALSE(Load(c.project, {{"c.asm", c.code}, {"music.ogg", "OggS"}, {"beep.wav", "RIFF"}}, &project, &error));
        // The verifier's own reason follows the instruction.
        EXPECT_EQ(error.substr(0, c.message.size()), c.message);
        EXPECT_GE(error.size(), c.message.size());
    }
}

// Each sound under a kind that plays its file: an Ogg decoded while playing or when loaded, a
// WAVE, and a kind that streams a file beside the game (its audio entry is not read).
TEST_F(ProjectCheckTest, SoundsUnderKindsThatPlayTheirFilesBuild) {
    databuild::Project project;
    std::string error;
    ASSERT_TRUE(Load("audio music.ogg\naudio beep.wav\nsound snd_stream kind 102\nsound snd_whole kind 103\n"
                     "sound snd_beep data 1\nsound snd_file kind 100 file music.ogg data 1\n",
                     {{"music.ogg", "OggS"}, {"beep.wav", "RIFF"}}, &project, &error))
        << error;
    EXPECT_EQ(project.sounds.size(), 4u);
}

// After kind= an object's name is its number, whatever other asset shares the name; the kind
// words stay what they are.
TEST_F(ProjectCheckTest, ObjectNamesStandForTheirNumbersAfterKind) {
    databuild::Project project;
    std::string error;
    ASSERT_TRUE(Load("page 16 16\ntpag 0 0 16 16 0 0 16 16 16 16 0\nsprite obj_player 16 16 frames 0\n"
                     "code c c.asm\nobject obj_wall\nobject obj_player\nroom rm\n",
                     {{"c.asm", "push.v $x$ kind=obj_player\npush.v $y$ kind=other ; kind=obj_wall\nadd.v.v\n"
                                "pop.v.v $x$ kind=obj_wall\nexit.i\n"}},
                     &project, &error))
        << error;
    const std::vector<std::uint32_t>& words = project.codes[0].words;
    ASSERT_GE(words.size(), 7u);
    EXPECT_EQ(words[0] & 0xFFFF, 1u);       // obj_player, the second object
    EXPECT_EQ(words[2] & 0xFFFF, 0xFFFEu);  // other
    EXPECT_EQ(words[5] & 0xFFFF, 0u);       // obj_wall
}

TEST_F(ProjectCheckTest, SoundIsOnUnlessTheProjectTurnsItOff) {
    constexpr std::uint32_t kAudioBit = 1u << 2;
    databuild::Project project;
    std::string error;
    ASSERT_TRUE(Load("room rm\n", {}, &project, &error)) << error;
    EXPECT_NE(project.options.bits & kAudioBit, 0u);
    ASSERT_TRUE(Load("room rm\noption audio off\n", {}, &project, &error)) << error;
    EXPECT_EQ(project.options.bits & kAudioBit, 0u);
}

TEST_F(ProjectCheckTest, TrueTypeFontLineDrawsTheGlyphsOnAPageOfTheirOwn) {
    databuild::Project project;
    std::string error;
    ASSERT_TRUE(Load("page 16 16\ntpag 0 0 16 16 0 0 16 16 16 16 0\n"
                     "font fnt_all " DEJAVU_SANS " 12\nfont fnt_some " DEJAVU_SANS " 24 65 70\n",
                     {}, &project, &error))
        << error;
    ASSERT_EQ(project.fonts.size(), 2u);
    ASSERT_EQ(project.pages.size(), 3u);
    const databuild::Font& all = project.fonts[0];
    const databuild::Font& some = project.fonts[1];
    EXPECT_EQ(all.glyphs.size(), 95u);  // 32 to 126: the face has no U+007F
    EXPECT_EQ(all.faceName, "DejaVu Sans");
    EXPECT_EQ(all.rangeWord & 0xFFFF, 32u);
    EXPECT_EQ(all.last, 127);
    ASSERT_EQ(some.glyphs.size(), 6u);
    EXPECT_EQ(some.glyphs.front().character, 'A');
    EXPECT_EQ(some.glyphs.back().character, 'F');
    // Each font has its own page entry on its own page; the page is a PNG as large as the entry.
    for (int f = 0; f < 2; ++f) {
        const databuild::TexturePageEntry& e = project.tpag[static_cast<std::size_t>(project.fonts[f].tpag)];
        const databuild::TexturePage& page = project.pages[static_cast<std::size_t>(e.page)];
        EXPECT_EQ(e.page, f + 1);
        EXPECT_EQ(e.width, page.width);
        EXPECT_EQ(e.height, page.height);
        ASSERT_GT(page.image.size(), 8u);
        EXPECT_EQ(page.image[1], 'P');
    }
    // Cells are a line high; letters have ink and move the pen; twice the size, twice the width.
    const databuild::FontGlyph& a12 = all.glyphs['A' - 32];
    const databuild::FontGlyph& a24 = some.glyphs[0];
    EXPECT_EQ(a12.character, 'A');
    EXPECT_GT(a12.w, 4);
    EXPECT_GT(a12.shift, 4);
    EXPECT_EQ(a12.h, all.glyphs[0].h);
    EXPECT_NEAR(a24.shift, 2 * a12.shift, 1);

    EXPECT_FALSE(Load("font fnt broken.ttf 12\n", {{"broken.ttf", "not a font"}}, &project, &error));
    EXPECT_EQ(error, "project.txt line 1: broken.ttf: not a font FreeType can read at that size");
    EXPECT_FALSE(Load("font fnt " DEJAVU_SANS " 12 90 80\n", {}, &project, &error));
    EXPECT_NE(error.find("project.txt line 1: "), std::string::npos) << error;
}

}  // namespace
