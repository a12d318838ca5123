// zarnith-databuild <project folder> <output file>: writes the game-data file of a project and the
// page files of its external texture pages beside it.
// zarnith-databuild --constants FILE: writes the reference of the named constants (docs/constants.md);
// --check-constants FILE exits 1 when FILE differs from it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zarnith/databuild/databuild.h"
#include "zarnith/databuild/project_names.h"

namespace {

// Why a file could not be written, in words the user can act on: a folder on the way that is
// missing, or the system's own reason (no permission, a full disk...).
std::string WriteFailure(const std::filesystem::path& path, int error) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return "the folder " + folder.string() + " does not exist (create it first)";
    return error ? std::strerror(error) : "the write failed";
}

// The constants' reference written to, or compared with, a file.
int ConstantsReferenceCommand(const std::string& option, const char* path) {
    const std::string reference = databuild::ConstantsReference();
    if (option == "--constants") {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << reference;
        out.flush();
        if (out.good()) return 0;
        std::fprintf(stderr, "zarnith-databuild: %s: cannot be written\n", path);
        return 1;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (current == reference) return 0;
    std::fprintf(stderr, "%s is stale: the builder's named constants differ. Write it again with\n"
                 "  zarnith-databuild --constants %s\n", path, path);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && (std::string(argv[1]) == "--constants" || std::string(argv[1]) == "--check-constants"))
        return ConstantsReferenceCommand(argv[1], argv[2]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: zarnith-databuild <project folder> <output file>\n"
                             "       zarnith-databuild --constants FILE | --check-constants FILE\n");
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
    errno = 0;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out.good()) {
        std::fprintf(stderr, "zarnith-databuild: %s: cannot be written: %s\n", argv[2], WriteFailure(argv[2], errno).c_str());
        return 1;
    }
    // External texture pages go beside the data file, where the runtime's bundle lookup finds them.
    const std::filesystem::path folder = std::filesystem::path(argv[2]).parent_path();
    for (const auto& [name, data] : databuild::PageFiles(project)) {
        const std::filesystem::path path = folder / name;
        std::error_code ec;
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
        errno = 0;
        std::ofstream page(path, std::ios::binary | std::ios::trunc);
        page.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        page.flush();
        if (!page.good()) {
            std::fprintf(stderr, "zarnith-databuild: %s: cannot be written: %s\n", path.c_str(),
                         WriteFailure(path, errno).c_str());
            return 1;
        }
    }
    return 0;
}
