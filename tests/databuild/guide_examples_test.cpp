// The examples of docs/making-a-game.md, read from the guide itself: every whole game it lists
// (after a "<!-- guide example: NAME -->" line, each file as "FILE:" and an indented block) is
// built and run headless and must print the lines under its "It prints:"; every example of the
// instruction reference and every assembly fragment (after "<!-- fragment -->") assembles.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "zarnith/databuild/project_names.h"

namespace {

std::string Guide() {
    std::string text;
    EXPECT_TRUE(SandboxTest::ReadFile(GUIDE_FILE, &text)) << GUIDE_FILE;
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The indented block that starts at or after line i (blank lines before it skipped), without its
// four spaces; i ends past it.
std::string Block(const std::vector<std::string>& lines, std::size_t* i) {
    while (*i < lines.size() && lines[*i].empty()) ++*i;
    std::string block, blanks;
    for (; *i < lines.size(); ++*i) {
        const std::string& line = lines[*i];
        if (line.empty()) {
            blanks += "\n";
            continue;
        }
        if (line.compare(0, 4, "    ") != 0) break;
        block += blanks + line.substr(4) + "\n";
        blanks.clear();
    }
    return block;
}

struct SGuideExample {
    std::string name;                           // from its marker line
    std::map<std::string, std::string> files;   // project.txt and its code files
    std::vector<std::string> prints;            // the lines under "It prints:"
};

std::vector<SGuideExample> WholeExamples(const std::vector<std::string>& lines) {
    static const std::regex marker(R"(<!-- guide example: (\S+) -->)");
    // A paragraph that starts with a file's name; its block follows the paragraph.
    static const std::regex file(R"(^([A-Za-z0-9_.-]+\.(?:txt|asm))(?:[:, ].*)?$)");
    std::vector<SGuideExample> examples;
    SGuideExample* current = nullptr;
    for (std::size_t i = 0; i < lines.size();) {
        std::smatch m;
        if (std::regex_match(lines[i], m, marker)) {
            examples.push_back({m[1], {}, {}});
            current = &examples.back();
            ++i;
        } else if (lines[i].compare(0, 3, "## ") == 0) {
            current = nullptr;
            ++i;
        } else if (current && std::regex_match(lines[i], m, file)) {
            const std::string name = m[1];
            while (i < lines.size() && !lines[i].empty()) ++i;
            current->files[name] = Block(lines, &i);
        } else if (current && lines[i].size() >= 10 && lines[i].compare(lines[i].size() - 10, 10, "It prints:") == 0) {
            ++i;
            std::istringstream block(Block(lines, &i));
            for (std::string line; std::getline(block, line);) current->prints.push_back(line);
        } else {
            ++i;
        }
    }
    return examples;
}

// The code of a fragment or a reference example, with a label for each branch target it names
// but does not define, so that it assembles alone.
std::string WithLabels(const std::string& code) {
    static const std::regex branch(R"((?:^|\n)\s*(?:b|bt|bf|pushenv|popenv)\s+([A-Za-z_]\w*))");
    std::string out = code;
    for (std::sregex_iterator it(code.begin(), code.end(), branch), end; it != end; ++it) {
        const std::string label = (*it)[1];
        if (out.find(label + ":") == std::string::npos) out += "\n" + label + ":\n";
    }
    return out;
}

bool Assembles(const std::string& code, std::string* error) {
    databuild::Code assembled;
    // Any obj_ name stands for an object of the game.
    auto object = [](const std::string& name, long long*) { return name.compare(0, 4, "obj_") == 0; };
    return databuild::AssembleCode(
        WithLabels(code), &assembled, error,
        [&object](const std::string& name, long long* value) {
            return databuild::FindConstant(name, value) || object(name, value);
        },
        object);
}

class GuideExamples : public SandboxTest {};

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

TEST_F(GuideExamples, EveryWholeGameBuildsRunsAndPrintsWhatTheGuideSays) {
    const std::vector<SGuideExample> examples = WholeExamples(Lines(Guide()));
    std::vector<std::string> names;
    for (const SGuideExample& e : examples) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"hello", "operators", "args", "follow", "saveload", "particles"}));
    for (const SGuideExample& e : examples) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(e.files.count("project.txt"));
        ASSERT_FALSE(e.prints.empty());
        const std::string folder = Root() + "/" + e.name;
        MakeDirs(folder);
        for (const auto& [name, text] : e.files) WriteFile(folder + "/" + name, text);
        int status = -1;
        std::string output = RunShellCommand(std::string(DATABUILD_CLI) + " " + folder + " " + GameDir() + "/" +
                                                 e.name + ".win 2>&1",
                                             &status);
        ASSERT_EQ(status, 0) << output;
        output = RunShellCommand(std::string(ZARNITH_EXE) + " -game " + e.name + ".win 2>&1", &status);
        EXPECT_EQ(status, 0) << output;
        EXPECT_TRUE(LinesInOrder(output, e.prints)) << output;
        EXPECT_EQ(output.find("rror"), std::string::npos) << output;
    }
}

TEST(GuideReference, EveryInstructionExampleAndFragmentAssembles) {
    const std::vector<std::string> lines = Lines(Guide());
    std::vector<std::string> codes;
    bool inReference = false;
    static const std::regex row(R"(^\| `[^|]*\| [^|]*\| `([^`]+)` \|$)");
    for (std::size_t i = 0; i < lines.size();) {
        std::smatch m;
        if (lines[i].compare(0, 4, "### ") == 0) inReference = lines[i] == "### Instruction reference";
        if (lines[i] == "<!-- fragment -->") {
            ++i;
            codes.push_back(Block(lines, &i));
            continue;
        }
        if (inReference && std::regex_match(lines[i], m, row)) codes.push_back(m[1]);
        ++i;
    }
    EXPECT_GE(codes.size(), 35u);
    for (const std::string& code : codes) {
        std::string error;
        EXPECT_TRUE(Assembles(code, &error)) << code << "\n" << error;
        static const std::regex call(R"(call\.i (\w+))");
        std::smatch m;
        if (std::regex_search(code, m, call)) {
            EXPECT_TRUE(databuild::IsBuiltinFunction(m[1])) << code;
        }
    }
}

}  // namespace
