/*
 * Locates the running program and the default data.win, and makes relative paths absolute against
 * the current directory.
 */
#include "zarnith/shell/program_folders.h"

#include <cstdio>

#include "zarnith/files/path_normalise.h"
#include "zarnith/platform/file_system.h"
#include "zarnith/platform/process.h"

namespace {

constexpr std::size_t kPathMax = 4096;

bool OpensForReading(const std::string& path) {
    std::FILE* file = platform::File_Open(path.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

}  // namespace

// The path is looked up on the first call and kept, so the pointer stays valid. It is an empty
// string if the lookup fails.
const char* GetProgramPath() {
    static std::string path = [] {
        char buffer[kPathMax];
        return platform::Process_GetExecutablePath(buffer, sizeof(buffer)) ? std::string(buffer) : std::string();
    }();
    return path.c_str();
}

// "/games/run" gives "/games", "/run" gives "/" and a bare "run" gives ".".
std::string Program_FolderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A data file beside the program wins over one in the current directory; an empty result means
// neither opens.
std::string Program_FindDefaultDataFile() {
    const char* program = GetProgramPath();
    if (program[0] != '\0') {
        std::string beside = Program_FolderOf(program) + "/data.win";
        if (OpensForReading(beside)) return beside;
    }
    if (OpensForReading("data.win")) return Program_MakeAbsolute("data.win");
    return std::string();
}

// Returns the path unchanged if it is empty or a step fails.
std::string Program_MakeAbsolute(const std::string& path) {
    if (path.empty()) return path;
    char base[kPathMax];
    if (!platform::Directory_GetCurrent(base, sizeof(base))) return path;
    char out[kPathMax];
    if (!Path_Normalise(out, sizeof(out), base, path.c_str())) return path;
    return out;
}
