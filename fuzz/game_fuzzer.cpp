// Runs mutated game-data files the way a player would: the real program's launch, headless, so
// the global initialisers and the game-end code of every file that loads (and verifies) run.
// The launch keeps process-wide state and a game may loop for ever, so each file runs in a
// child process with a time limit; the loader runs in this process first (with names that
// always resolve), so its coverage steers the mutations and only files that load are run.
// A finding is a child that ends by a signal other than its time limit: the sanitizers abort
// on every report.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/shell/data_file.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_wiring.h"
#include "zarnith/shell/loader_services.h"
#include "fuzz_loader_setup.h"

namespace {

std::string g_file;  // where each input is written for the child

void Setup() {
    char folder[] = "/tmp/zarnith-game-fuzz-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    g_file = std::string(folder) + "/data.win";
}

// The loader alone, in this process: whether the file is worth running.
bool Loads(const std::uint8_t* data, std::size_t size) {
    Loader_SetServices(fuzzsetup::QuietLoader());
    const bool ok = Wad_LoadFromMemory(data, size);
    Wad_Free();
    Loader_SetServices(SLoaderServices{});
    Error_SetRaiseHandler(nullptr);
    return ok;
}

void RunChild() {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    ::alarm(5);
    // A failed load ends the child at once (no exit handlers: the launch's state is not torn
    // down on that path, and its leaks are not what is fuzzed here).
    Loader_SetExitHandler([](int status) { ::_exit(status); });
    Launch_InstallServices();
    const char* argv[] = {"zarnith", "-headless", "-game", g_file.c_str()};
    Launch_Main(4, argv);
    ::_exit(0);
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
    return 0;
}
