#include <cstdio>
#include <cstring>
#include <string>

#include "zarnith/shell/command_line.h"

namespace {
const int kVersion[4] = {2022, 9, 0, 63};

void PrintBanner() {
    std::printf("\n***************************************\n*     Vorn Games Tarvel v%d.%d(%d)[r%d]    *\n"
                "***************************************\t \n",
                kVersion[0], kVersion[1], kVersion[2], kVersion[3]);
}

void PrintUsage() {
    std::printf("usage: zarnith [-game <data.win>] [options]\n"
                "  runs the game-data file named by -game, or data.win beside the program\n");
}
}  // namespace

int main(int argc, char** argv) {
    std::string commandLine = CommandLine_FromArguments(argc, argv);
    CommandLine_Parse(commandLine.c_str());
    PrintBanner();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            PrintUsage();
            return 0;
        }
    }
    PrintUsage();
    return 0;
}
