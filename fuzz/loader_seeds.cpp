// Writes the fuzzer's seed files: game-data files made by our builder, one per layout family.
#include <cstdio>
#include <fstream>
#include <string>

#include "zarnith/databuild/databuild.h"

namespace {

databuild::Code Script(int version) {
    databuild::Code c;
    c.name = "gml_Script_main";
    bool old = version < 15;
    c.words = {0xC005FFFF, 0xA0000000, old ? 0xDA020001u : 0xD9020001u, 0, 0xC005FFFB, 0xA0000000,
               0xC0060000, 0,          old ? 0x13220000u : 0x15220300u, 0xC005FFFF, 0xA0000000,
               old ? 0x9E0F0000u : 0x9D0F0000u};
    c.strings = {"hello"};
    c.variables = {{0, "x", -1, 0}, {16, "score", -5, 1}, {36, "y", -1, 2}};
    c.functions = {{8, "show_message"}};
    c.locals = 1;
    c.localNames = {"i"};
    return c;
}

databuild::Project Project(int version, bool newOptions) {
    databuild::Project p;
    p.header.bytecodeVersion = version;
    p.header.roomOrder = {0, 1};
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
        inner.startOffset = 16;
        p.codes.push_back(inner);
    }
    p.scripts = {{"main", 0, false}, {"", 0, true}};
    p.globalInit = {0};
    p.gameEnd = {0};
    p.features = {"layers"};
    p.extraChunks = {{"SPRT", {1, 2, 3, 4}}, {"NINE", {}}};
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
                 {"v10.win", 10, true}, {"v7.win", 7, false}};
    for (const auto& s : seeds) {
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!databuild::Build(Project(s.version, s.newOptions), &bytes, &error)) {
            std::fprintf(stderr, "loader_seeds: %s: %s\n", s.name, error.c_str());
            return 1;
        }
        std::ofstream out(std::string(argv[1]) + "/" + s.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}
