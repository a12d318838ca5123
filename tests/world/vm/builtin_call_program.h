// Programs that call one builtin by name, as game code does: each argument is the assembler
// text that pushes it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

inline std::string N(double v) {
    std::ostringstream s;
    s.precision(17);
    s << "push.d " << v << "\nconv.d.v";
    return s.str();
}
inline std::string S(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v"; }
inline const std::string kUndefined = "call.i undef argc=0";

// The arguments of a call passing fewer than its builtin reads, pushed over three strings that
// are no number: a builtin reading past the passed count would take one for a missing argument.
inline std::vector<std::string> OverStrings(std::vector<std::string> args) {
    const std::string past = S("past the arguments");
    args.back() = past + "\n" + past + "\n" + past + "\n" + args.back();
    return args;
}

inline std::string CallProgram(const std::string& name, const std::vector<std::string>& args) {
    std::string source;
    for (auto it = args.rbegin(); it != args.rend(); ++it) source += *it + "\n";  // the last argument goes first
    return source + "call.i " + name + " argc=" + std::to_string(args.size()) + "\nret.v\n";
}
