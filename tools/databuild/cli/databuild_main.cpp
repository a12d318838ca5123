// zarnith-databuild <project folder> <output file>: writes the game-data file of a project.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "zarnith/databuild/databuild.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zarnith-databuild <project folder> <output file>\n");
        return 2;
    }
    databuild::Project project;
    std::string error;
    if (!databuild::LoadProject(argv[1], &project, &error)) {
        std::fprintf(stderr, "zarnith-databuild: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::uint8_t> bytes;
    if (!databuild::Build(project, &bytes, &error)) {
        std::fprintf(stderr, "zarnith-databuild: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) {
        std::fprintf(stderr, "zarnith-databuild: %s: cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
