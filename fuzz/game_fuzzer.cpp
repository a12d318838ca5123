// Runs mutated game-data files the way a player would: the real program (built with the same
// sanitizers), headless, so the global initialisers and the game-end code of every file that
// loads (and verifies) run. A game may loop for ever and the launch keeps process-wide state, so
// each file runs in a process of its own with a time limit; the program is started afresh
// (exec) so that none of the fuzzer's own signal and exit handling is inherited. The loader runs
// in this process first (with names that always resolve): its coverage steers the mutations and
// only files that load are run. A finding is a run that ends by a signal other than its time
// limit, or one that leaves a crash dump: the sanitizers abort on every report, and the
// program's crash handler (on in headless runs) turns a fatal signal into a dump and status 1.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zarnith/fonts/font_table.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/shell/data_file.h"
#include "zarnith/shell/loader_services.h"
#include "fuzz_loader_setup.h"

namespace {

std::string g_file;   // where each input is written for the child
std::string g_dumps;  // the child's crash-dump folder, empty after every run that did not crash

void Setup() {
    char folder[] = "/tmp/zarnith-game-fuzz-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    g_file = std::string(folder) + "/data.win";
    g_dumps = std::string(folder) + "/dumps";
}

bool LeftADump() {
    DIR* dir = ::opendir(g_dumps.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') found = true;
    }
    ::closedir(dir);
    return found;
}

// The loader alone, in this process: whether the file is worth running.
bool Loads(const std::uint8_t* data, std::size_t size) {
    Loader_SetServices(fuzzsetup::QuietLoader());
    const bool ok = Wad_LoadFromMemory(data, size);
    Wad_Free();
    // The runtime's shut-down frees the fonts and the texture table's slots; this check ends like one.
    Font_Shutdown();
    Texture_ResetTable();
    Loader_SetServices(SLoaderServices{});
    Error_SetRaiseHandler(nullptr);
    return ok;
}

[[noreturn]] void RunChild() {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    ::alarm(5);  // kept across exec; the default action ends the run
    ::signal(SIGALRM, SIG_DFL);
    const char* argv[] = {ZARNITH_EXE, "-headless", "-minidumpdir", g_dumps.c_str(), "-game", g_file.c_str(), nullptr};
    ::execv(ZARNITH_EXE, const_cast<char* const*>(argv));
    ::_exit(127);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (g_file.empty()) Setup();
    if (!Loads(data, size)) return 0;
    std::FILE* out = std::fopen(g_file.c_str(), "wb");
    if (!out) std::abort();
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) std::abort();
    if (child == 0) RunChild();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGALRM) {
        std::fprintf(stderr, "game_fuzzer: the game ended by signal %d\n", WTERMSIG(status));
        std::abort();
    }
    if (LeftADump()) {
        std::fprintf(stderr, "game_fuzzer: the game crashed; its dump is in %s\n", g_dumps.c_str());
        std::abort();
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        std::fprintf(stderr, "game_fuzzer: cannot start %s\n", ZARNITH_EXE);
        std::abort();
    }
    return 0;
}
