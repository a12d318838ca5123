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

inline std::string CallProgram(const std::string& name, const std::vector<std::string>& args) {
    std::string source;
    for (auto it = args.rbegin(); it != args.rend(); ++it) source += *it + "\n";  // the last argument goes first
    return source + "call.i " + name + " argc=" + std::to_string(args.size()) + "\nret.v\n";
}
