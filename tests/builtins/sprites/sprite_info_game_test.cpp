// A game our builder makes, run windowless by the real program: its global initialiser prints
// what "sprite_get_info" answers for sprites with and without their own sequences.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../files/built_game.h"

namespace {

// A printed value with every struct's members sorted by name (the printed order is the member
// map's); for the outermost struct, `members` receives each member's canonical text.
std::string Canonical(const std::string& text, std::size_t& at, std::map<std::string, std::string>* members = nullptr) {
    auto skip = [&] {
        while (at < text.size() && text[at] == ' ') ++at;
    };
    skip();
    if (at >= text.size()) return "";
    const char open = text[at];
    if (open == '{' || open == '[') {
        const char close = open == '{' ? '}' : ']';
        std::map<std::string, std::string> named;
        std::vector<std::string> items;
        ++at;
        for (skip(); at < text.size() && text[at] != close; skip()) {
            if (open == '{') {
                const std::size_t colon = text.find(" : ", at);
                const std::string name = text.substr(at, colon - at);
                at = colon + 3;
                named[name] = Canonical(text, at);
            } else {
                items.push_back(Canonical(text, at));
            }
            skip();
            if (at < text.size() && text[at] == ',') ++at;
        }
        ++at;
        std::string out(1, open);
        if (open == '{')
            for (const auto& [name, value] : named) items.push_back(name + ":" + value);
        for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
        if (members) *members = named;
        return out + close;
    }
    const std::size_t start = at;
    if (open == '"') at = text.find('"', at + 1) + 1;
    else
        while (at < text.size() && text[at] != ',' && text[at] != ' ' && text[at] != '}' && text[at] != ']') ++at;
    return text.substr(start, at - start);
}

class SpriteInfoGame : public SandboxTest {};

TEST_F(SpriteInfoGame, SequencesAddTheirMessagesAndFrames) {
    const std::string folder = Root() + "/info";
    MakeDirs(folder);
    WriteFile(folder + "/project.txt", R"(name "SpriteInfo"
major 2
room-order 0
room rm_info size 32 32
page 16 16
tpag 0 0 16 16 0 0 16 16 16 16 0
sprite spr_walk 16 16 speed 12 frames 0
sprite-frame spr_walk 0 1 0
sprite-frame spr_walk 1 2 2
sprite-frame spr_walk 3 1.5 1
sprite-message spr_walk 0 start
sprite-message spr_walk 2 mid again
sprite spr_talk 16 16 frames 0
sprite-message spr_talk 4 "hello there"
sprite spr_still 16 16 frames 0
sprite-frame spr_still 0 4 0
sprite spr_quiet 16 16 frames 0
sprite-sequence spr_quiet
sprite spr_plain 16 16 frames 0
code info info.asm
global info
)");
    std::string program;
    for (int sprite = 0; sprite < 5; ++sprite)
        program += "push.e " + std::to_string(sprite) +
                   "\nconv.i.v\ncall.i sprite_get_info argc=1\ncall.i show_debug_message argc=1\npopz.v\n";
    WriteFile(folder + "/info.asm", program + "push.e 0\nconv.i.v\ncall.i game_end argc=1\npopz.v\nexit.i\n");
    const std::string out = BuildAndRunGame(DATABUILD_CLI, ZARNITH_EXE, folder, GameDir());
    if (HasFailure()) return;

    // Every sprite's answer, in order: the lines that print a struct.
    std::vector<std::map<std::string, std::string>> infos;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("{ ", 0) != 0) continue;
        std::size_t at = 0;
        std::map<std::string, std::string> members;
        Canonical(line, at, &members);
        infos.push_back(members);
    }
    ASSERT_EQ(infos.size(), 5u) << out;
    // Messages: one struct per message, with its key's frame; frames: one struct per key.
    EXPECT_EQ(infos[0]["messages"],
              "[{frame:0,message:\"start\"},{frame:2,message:\"mid\"},{frame:2,message:\"again\"}]");
    EXPECT_EQ(infos[0]["frame_info"], "[{duration:1,frame:0,image_index:0},{duration:2,frame:1,image_index:2},"
                                      "{duration:1.50,frame:3,image_index:1}]");
    EXPECT_EQ(infos[0]["frame_speed"], "12");
    // No frames track: no frame information.
    EXPECT_EQ(infos[1]["messages"], "[{frame:4,message:\"hello there\"}]");
    EXPECT_EQ(infos[1].count("frame_info"), 0u);
    // No message: the array stays the number 0.
    EXPECT_EQ(infos[2]["messages"], "0");
    EXPECT_EQ(infos[2]["frame_info"], "[{duration:4,frame:0,image_index:0}]");
    EXPECT_EQ(infos[3]["messages"], "0");
    EXPECT_EQ(infos[3].count("frame_info"), 0u);
    // No sequence: neither, and no speed.
    EXPECT_EQ(infos[4].count("messages") + infos[4].count("frame_info"), 0u);
    EXPECT_EQ(infos[4]["frame_speed"], "-1");
    EXPECT_EQ(infos[4]["frames"], "[{crop_height:16,crop_width:16,h:16,original_height:16,original_width:16,"
                                  "texture:1,w:16,x:0,x_offset:0,y:0,y_offset:0}]");
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(infos[i].size(), infos[4].size() + (i % 2 ? 1 : 2)) << i;
}

}  // namespace
