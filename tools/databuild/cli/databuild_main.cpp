// zarnith-databuild <project folder> <output file>: writes the game-data file of a project and the
// page files of its external texture pages beside it.
#include <cstdio>
#include <filesystem>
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
    // External texture pages go beside the data file, where the runtime's bundle lookup finds them.
    const std::filesystem::path folder = std::filesystem::path(argv[2]).parent_path();
    for (const auto& [name, data] : databuild::PageFiles(project)) {
        const std::filesystem::path path = folder / name;
        std::error_code ec;
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
        std::ofstream page(path, std::ios::binary | std::ios::trunc);
        page.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if (!page.good()) {
            std::fprintf(stderr, "zarnith-databuild: %s: cannot be written\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
