/*
 * Looks for a help switch anywhere on the command line first, so a request for help prints the
 * usage and returns 0 before any service is installed or the launch begins.
 */
#include <cstdio>
#include <cstring>

#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_wiring.h"

namespace {
void PrintUsage() {
    std::printf("usage: zarnith [-game <data.win>] [options]\n"
                "  runs the game-data file named by -game, or data.win beside the program\n");
}
}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            PrintUsage();
            return 0;
        }
    }
    Launch_InstallServices();
    return Launch_Main(argc, argv);
}
