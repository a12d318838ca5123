// zarnith-builtinlist [--names FILE] [--doc FILE] [--check FILE]
//
// Registers the builtin functions and variables as the runtime does when it starts and loads a
// game (the camera functions at start-up, then each builtin group in turn, the variables with
// the shell's accessors) and writes what it registered:
//   --names FILE   the data-file builder's list of names, a C++ source (rewritten only when it
//                  changes, so that the builder is not rebuilt for nothing)
//   --doc FILE     the reference, docs/builtins.md
//   --check FILE   exit 1 when FILE differs from the reference this program would write
// Registration runs twice, as a game of header major version 1 and as one of version 2: a few
// groups register some names for layer games only, and the reference marks them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "zarnith/objects/instance.h"
#include "zarnith/shell/builtin_groups.h"
#include "zarnith/shell/camera_builtins.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/builtin_variables.h"

namespace {

struct SFunctionEntry {
    std::string name;
    int argc = 0;
    std::string group;
    bool layerOnly = false;
    std::string signature;  // the row's text: arguments and "→" what it returns
    bool hasSignature = false;  // false: no one has written the text yet
};

struct SVariableEntry {
    std::string name;
    bool instance = false;
    bool settable = false;
};

std::string GroupName(const char* label) {
    std::string name = label ? label : "";
    while (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

std::vector<SFunctionEntry> RegisterFunctions(bool layerGame) {
    // As the header pass leaves them for a game of that version.
    g_GameHeader.majorVersion2 = layerGame;
    g_InstanceSettings.layerMode = layerGame;
    Function_Free();
    std::vector<SFunctionEntry> out;
    auto take = [&](const std::string& group) {
        for (int i = static_cast<int>(out.size()); i < Function_Count(); ++i) {
            const SBuiltinFunction* e = Function_Entry(i);
            const char* signature = Function_Signature(i);
            out.push_back({e->name, e->argc, group, false, signature ? signature : "", signature != nullptr});
        }
    };
    // The camera functions are registered when the modules start, before any game is loaded.
    Camera_InitFunctions();
    take("Camera");
    for (int g = 0; g < eBuiltinGroup_Count; ++g) {
        const auto group = static_cast<eBuiltinGroup>(g);
        BuiltinGroups_Register(group);
        take(GroupName(BuiltinGroups_Label(group)));
    }
    Function_Free();
    return out;
}

std::vector<SVariableEntry> RegisterVariables() {
    BuiltIn_Init();
    std::vector<SVariableEntry> out;
    for (std::int32_t i = 0; i < g_BuiltinVariableCount; ++i) {
        const SBuiltinVariable& v = g_BuiltinVariables[i];
        out.push_back({v.name ? v.name : "", i < g_InstanceBuiltinCount, v.settable});
    }
    BuiltIn_Free();
    return out;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string NamesSource(const std::vector<SFunctionEntry>& functions, const std::vector<SVariableEntry>& variables) {
    std::ostringstream s;
    s << "// Written by zarnith-builtinlist from the runtime's registration tables at build time.\n"
         "#include \"builtin_names.h\"\n\nnamespace databuild {\n\n"
         "const char* const kBuiltinFunctionNames[] = {\n";
    for (const SFunctionEntry& f : functions) s << "    " << Quoted(f.name) << ",\n";
    s << "};\nconst int kBuiltinFunctionArgCounts[] = {\n";
    for (const SFunctionEntry& f : functions) s << "    " << f.argc << ",\n";
    s << "};\nconst char* const kBuiltinFunctionSignatures[] = {\n";
    for (const SFunctionEntry& f : functions) s << "    " << (f.hasSignature ? Quoted(f.signature) : "nullptr") << ",\n";
    s << "};\nconst std::size_t kBuiltinFunctionNameCount = " << functions.size() << ";\n\n"
      << "const char* const kBuiltinVariableNames[] = {\n";
    for (const SVariableEntry& v : variables) s << "    " << Quoted(v.name) << ",\n";
    s << "};\nconst std::size_t kBuiltinVariableNameCount = " << variables.size() << ";\n\n}  // namespace databuild\n";
    return s.str();
}

// How a game calls the function: "draw_text(x, y, text)", "instance_create_depth(x, y, depth,
// object) → instance id".
std::string Call(const SFunctionEntry& f) {
    const std::size_t arrow = f.signature.find("→");
    std::string arguments = f.signature.substr(0, arrow);
    while (!arguments.empty() && arguments.back() == ' ') arguments.pop_back();
    std::string call = f.name + "(" + arguments + ")";
    if (arrow != std::string::npos) call.append(" ").append(f.signature, arrow);
    return call;
}

std::string Escaped(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '_' || c == '|' || c == '*') out += '\\';
        out += c;
    }
    return out;
}

std::string Reference(const std::vector<SFunctionEntry>& functions, const std::vector<SVariableEntry>& variables) {
    std::ostringstream s;
    s << "# Builtin functions and variables\n\n"
         "Every builtin that game code can call or read, in the order the runtime registers them,\n"
         "with the group that registers each function. Written by tools/builtinlist from the\n"
         "runtime's own registration tables; do not edit it by hand, run\n"
         "`zarnith-builtinlist --doc docs/builtins.md` (the program is built with the tests, in\n"
         "build/<tree>/tools/builtinlist) after adding or moving a builtin. A test fails while this\n"
         "file is stale, and the data-file builder refuses a call to a name that is not here.\n\n"
         "Call: the arguments by name, in the order a call passes them (in assembly the first is\n"
         "pushed last); those in brackets may be left out, \"...\" takes any number more. After\n"
         "the arrow, what the function returns; no arrow: nothing a game uses (undefined, or a\n"
         "value of no meaning). \"N arguments, not read\" marks a name kept for code written for\n"
         "other platforms: it does nothing here. A name alone has no call written yet.\n"
         "Arguments: the count registered; \"any\" takes any number. A builtin reads only the\n"
         "arguments it was given. \"layer games only\" marks names registered only for games of\n"
         "header major version 2 (the builder's `major 2`).\n\n"
         "## Functions\n";
    std::string group;
    std::size_t inGroup = 0;
    for (std::size_t i = 0; i < functions.size(); ++i) {
        const SFunctionEntry& f = functions[i];
        if (f.group != group || i == 0) {
            group = f.group;
            inGroup = 0;
            for (std::size_t j = i; j < functions.size() && functions[j].group == group; ++j) ++inGroup;
            s << "\n### " << group << " (" << inGroup << ")\n\n| Call | Arguments | |\n| --- | --- | --- |\n";
        }
        s << "| " << (f.hasSignature ? std::string("`").append(Call(f)).append("`") : Escaped(f.name)) << " | " << (f.argc < 0 ? std::string("any") : std::to_string(f.argc)) << " | "
          << (f.layerOnly ? "layer games only" : "") << " |\n";
    }
    for (int pass = 0; pass < 2; ++pass) {
        const bool instance = pass == 0;
        s << "\n## " << (instance ? "Instance variables" : "Global variables") << "\n\n"
          << (instance ? "Each instance has its own; code reads them as `$name$ kind=self` (or through another instance).\n\n"
                       : "One value for the game; code reads them as `$name$ kind=builtin`.\n\n")
          << "| Name | Access |\n| --- | --- |\n";
        for (const SVariableEntry& v : variables)
            if (v.instance == instance) s << "| " << Escaped(v.name) << " | " << (v.settable ? "read and write" : "read only") << " |\n";
    }
    return s.str();
}

bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::string old;
    if (ReadFile(path, &old) && old == text) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.good()) {
        std::fprintf(stderr, "zarnith-builtinlist: %s: cannot be written\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string names, doc, check;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--names") names = argv[i + 1];
        else if (option == "--doc") doc = argv[i + 1];
        else if (option == "--check") check = argv[i + 1];
        else names = doc = check = "";
    }
    if (argc < 3 || argc % 2 == 0 || (names.empty() && doc.empty() && check.empty())) {
        std::fprintf(stderr, "usage: zarnith-builtinlist [--names FILE] [--doc FILE] [--check FILE]\n");
        return 2;
    }
    // Some registrars also load their files (the high scores, the controller mappings) and say
    // they cannot outside a game: the build's output is no place for that.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = ::dup(1), savedErr = ::dup(2), quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    Launch_InstallServices();
    const std::vector<SFunctionEntry> older = RegisterFunctions(false);
    std::vector<SFunctionEntry> functions = RegisterFunctions(true);
    std::set<std::string> inOlder;
    for (const SFunctionEntry& f : older) inOlder.insert(f.name);
    for (SFunctionEntry& f : functions) f.layerOnly = inOlder.count(f.name) == 0;
    // A name only the older layout registers would still link in its games.
    std::set<std::string> inLayer;
    for (const SFunctionEntry& f : functions) inLayer.insert(f.name);
    for (const SFunctionEntry& f : older)
        if (!inLayer.count(f.name)) functions.push_back(f);
    const std::vector<SVariableEntry> variables = RegisterVariables();
    BuiltinGroups_Clear();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    ::close(quiet);

    if (!names.empty() && !WriteFile(names, NamesSource(functions, variables))) return 1;
    const std::string reference = Reference(functions, variables);
    if (!doc.empty() && !WriteFile(doc, reference)) return 1;
    if (!check.empty()) {
        std::string current;
        if (!ReadFile(check, &current) || current != reference) {
            std::fprintf(stderr,
                         "%s is stale: the runtime registers other builtins. Write it again with\n"
                         "  zarnith-builtinlist --doc %s\n",
                         check.c_str(), check.c_str());
            return 1;
        }
    }
    return 0;
}
