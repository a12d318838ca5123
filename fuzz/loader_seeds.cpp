// Writes the fuzzer's seed files: game-data files made by our builder, one per layout family.
#include <cstdio>
#include <fstream>
#include <string>

#include "soundfix/wave_writer.h"
#include "zarnith/databuild/databuild.h"

namespace {

// Code that verifies, so that mutations reach past the verifier: variables, a call, strings,
// a comparison and branches, a with-block over a value, arithmetic, dup and a store. Functions
// share the block from offset 128 (the stack is empty there on every path).
databuild::Code Script(int version) {
    databuild::Code c;
    c.name = "gml_Script_main";
    c.strings = {"hello"};
    c.locals = 1;
    c.localNames = {"i"};
    if (version < 15) {
        // The older opcodes: push, call (26), exit (30).
        c.words = {0xC005FFFF, 0xA0000000, 0xDA020001, 0, 0x9E0F0000};
        c.variables = {{0, "x", -1, 0}};
        c.functions = {{8, "show_debug_message"}};
        return c;
    }
    c.words = {0xC00F0001,                          // 0   push.e 1
               0x07520000,                          // 4   conv.i.v
               0x86050000,                          // 8   dup.v 0
               0x86050000,                          // 12  dup.v 0
               0x4555FFFF, 0xA0000000,              // 16  pop.v.v self.x
               0x4555FFFF, 0xA0000000,              // 24  pop.v.v self.y
               0x4555FFFB, 0xA0000000,              // 32  pop.v.v global.score
               0xC005FFFF, 0xA0000000,              // 40  push.v self.x
               0xD9020001, 0,                       // 48  call.i show_debug_message argc=1
               0x9E050000,                          // 56  popz.v
               0xC005FFFB, 0xA0000000,              // 60  push.v global.score
               0xC0060000, 0,                       // 68  push.s "hello"
               0x07560000,                          // 76  conv.s.v
               0x15550300,                          // 80  set.v.v ==
               0xB8000003,                          // 84  bf 96
               0x84000007,                          // 88  push.i 7
               0x9E020000,                          // 92  popz.i
               0xC005FFFF, 0xA0000000,              // 96  push.v self.x
               0x840FFFF7,                          // 104 push.i -9
               0xBA000004,                          // 108 pushenv 124
               0xC005FFFF, 0xA0000000,              // 112 push.v self.y
               0x9E050000,                          // 120 popz.v
               0xBB7FFFFD,                          // 124 popenv 112
               0xC0000000, 0x00000000, 0x40040000,  // 128 push.d 2.5
               0x84000003,                          // 140 push.i 3
               0x0C020000,                          // 144 add.i.d
               0x07500000,                          // 148 conv.d.v
               0x86050000,                          // 152 dup.v 0
               0x4555FFFF, 0xA0000000,              // 156 pop.v.v self.y
               0x9C050000};                         // 164 ret.v
    c.variables = {{16, "x", -1, 0},  {24, "y", -1, 2},  {32, "score", -5, 1}, {40, "x", -1, 0},
                   {60, "score", -5, 1}, {96, "x", -1, 0}, {112, "y", -1, 2}, {156, "y", -1, 2}};
    c.functions = {{48, "show_debug_message"}};
    return c;
}

databuild::Project Project(int version, bool newOptions) {
    databuild::Project p;
    p.header.bytecodeVersion = version;
    // A multi-room order, each entry naming a room of the room chunk.
    p.header.roomOrder = {1, 0};
    p.rooms.resize(2);
    p.rooms[0].name = "rm_first";
    p.rooms[1].name = "rm_second";
    p.options.newLayout = newOptions;
    p.options.constants = {{"@@SleepMargin", "4"}, {"Level", "2"}};
    p.hasLanguages = true;
    p.languages.entryNames = {"greeting"};
    p.languages.languages = {{"English", "GB", {"Hi"}}};
    p.pages = {{0, 0, 4, 4, 0, {1, 2, 3, 4, 5, 6, 7, 8}}, {0, 0, 2, 2, 1, {}}};
    databuild::TexturePageEntry e;
    e.page = 1;
    p.tpag = {e, databuild::TexturePageEntry{}};
    p.codes = {Script(version)};
    if (version >= 15) {
        databuild::Code inner;
        inner.name = "gml_Script_inner";
        inner.sharesBlockOf = 0;
        inner.startOffset = 128;
        p.codes.push_back(inner);
    }
    p.scripts = {{"main", 0, false}, {"", 0, true}};
    p.globalInit = {0};
    p.gameEnd = {0};
    p.features = {"layers"};
    // A font with a page entry and a kerned glyph, an empty slot, and one without a name or glyphs:
    // the entry layout follows the version.
    databuild::Font font;
    font.name = "fnt_main";
    font.faceName = "Face";
    font.rangeWord = 0x03010020;
    font.tpag = 0;
    font.glyphs = {{32, 0, 0, 4, 8, 4, 0, {}}, {65, 4, 0, 5, 8, 6, 0, {{32, -1}, {86, 2}}}};
    databuild::Font gap;
    gap.empty = true;
    p.fonts = {font, gap, databuild::Font{}};
    // A shader with both reflection blobs, one whose vertex slot holds the build tool's error text,
    // an empty slot, a versioned entry with no stages and one whose pixel byte code is refused.
    databuild::Shader shader;
    shader.name = "sh_main";
    shader.vertex.assembly = "vs_4_0\n.input POSITION0 v0.xyz\n.output SV_Position0 o0.xyzw\ndcl_input v0.xyz\n"
                             "dcl_output_siv o0.xyzw, position\nmov o0.xyz, v0.xyzx\nmov o0.w, l(1.0)\nret\n";
    shader.vertex.buffers = {{"Globals", 0, 336}};
    shader.vertex.variables = {{"zn_Matrices", 0, 0, 320, 5, 4, 4, 5}, {"_u_Tint", 0, 320, 16, 3, 4, 1, 0}};
    shader.vertex.inputs = {{"POSITION", 0}};
    shader.pixel.assembly = "ps_4_0\n.output SV_Target0 o0.xyzw\ndcl_output o0.xyzw\nmov o0.xyzw, l(1.0, 1.0, 1.0, 1.0)\nret\n";
    shader.pixel.samplers = {{"zn_BaseTexture", 0}};
    shader.attributes = {"in_Position"};
    databuild::Shader failed;
    failed.name = "sh_failed";
    failed.vertex.errorText = "error X3000: syntax error";
    failed.pixel.present = false;
    databuild::Shader versioned;
    versioned.name = "sh_versioned";
    versioned.version = 2;
    versioned.vertex.present = versioned.pixel.present = false;
    databuild::Shader none;
    none.empty = true;
    // Byte code the translator cannot take (it reads r1 under dcl_temps 1), checksum valid.
    databuild::Shader undeclared = shader;
    undeclared.name = "sh_undeclared";
    undeclared.pixel.assembly = "ps_4_0\n.output SV_Target0 o0.xyzw\ndcl_output o0.xyzw\ndcl_temps 1\n"
                                "mov r0.xyzw, l(1.0, 1.0, 1.0, 1.0)\nmov o0.xyzw, r1.xyzw\nret\n";
    p.shaders = {shader, failed, none, versioned, undeclared};
    p.extraChunks = {{"SPRT", {1, 2, 3, 4}}, {"NINE", {}}};
    return p;
}

// Sounds of two groups, an empty slot, a streamed kind and a WAVE with an extra chunk; the audio
// option is on so that AGRP is read too.
databuild::Project WithSounds() {
    databuild::Project p = Project(17, true);
    p.options.bits |= 1u << 2;
    soundfix::SWaveDescription wave;
    wave.samples = soundfix::ToneSamples(16, 1, 16);
    wave.between = {{"LIST", {1, 2, 3}}};
    p.audio = {{soundfix::EncodeWave(wave)}, {{}, true}};
    p.audioGroups = {"audiogroup_default", "music"};
    databuild::Sound a;
    a.name = "snd_a";
    a.fileName = "a.wav";
    databuild::Sound b = a;
    b.name = "snd_b";
    b.kind = 5;
    b.group = 1;
    b.dataIndex = 1;
    databuild::Sound empty;
    empty.empty = true;
    p.sounds = {a, empty, b};
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: loader_seeds <folder>\n");
        return 2;
    }
    const struct {
        const char* name;
        int version;
        bool newOptions;
    } seeds[] = {{"v17.win", 17, true}, {"v15.win", 15, true}, {"v14.win", 14, true},
                 {"v10.win", 10, true}, {"v7.win", 7, false},
                 {"sounds.win", 17, true}};
    for (const auto& s : seeds) {
        std::vector<std::uint8_t> bytes;
        std::string error;
        const bool sounds = std::string(s.name) == "sounds.win";
        if (!databuild::Build(sounds ? WithSounds() : Project(s.version, s.newOptions), &bytes, &error)) {
            std::fprintf(stderr, "loader_seeds: %s: %s\n", s.name, error.c_str());
            return 1;
        }
        std::ofstream out(std::string(argv[1]) + "/" + s.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
