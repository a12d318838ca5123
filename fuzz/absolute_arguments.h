// Fuzz targets that move into a folder of their own during set-up: corpus folders and artifact
// paths named relative to where the fuzzer was started must be made absolute first, in
// LLVMFuzzerInitialize, before libFuzzer reads them.
#pragma once

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace fuzzsetup {

inline int MakeArgumentsAbsolute(int* argc, char*** argv) {
    // libFuzzer keeps the pointers it is handed for the whole run.
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    char here[4096];
    if (!getcwd(here, sizeof here)) return 0;
    const std::string cwd = here;
    const auto absolute = [&cwd](const std::string& path) {
        return path.empty() || path[0] == '/' ? path : cwd + "/" + path;
    };
    static const char* const kPathFlags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict="};
    for (int i = 0; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        if (i > 0 && !arg.empty() && arg[0] != '-') arg = absolute(arg);
        for (const char* flag : kPathFlags)
            if (arg.rfind(flag, 0) == 0) arg = flag + absolute(arg.substr(std::strlen(flag)));
        arguments.push_back(arg);
    }
    for (std::string& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    *argv = pointers.data();
    return 0;
}

}  // namespace fuzzsetup
