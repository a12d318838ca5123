// "file_find_first" over a large folder: every entry is looked up once among the names already
// listed, so a search costs about as much per name at 200,000 names as at 25,000. The same
// folder serves as save area and bundle, as a game's folder holding both does: every name is
// found twice and listed once.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zarnith/files/file_find.h"

namespace {

// A folder of count empty files, removed when the benchmark ends.
struct ManyFiles {
    std::string folder;
    explicit ManyFiles(std::int64_t count) {
        char name[] = "/tmp/zarnith_find_XXXXXX";
        folder = ::mkdtemp(name) ? name : "";
        for (std::int64_t i = 0; !folder.empty() && i < count; ++i) {
            char file[64];
            std::snprintf(file, sizeof file, "/f%07lld.txt", static_cast<long long>(i));
            const int fd = ::open((folder + file).c_str(), O_CREAT | O_WRONLY, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    ~ManyFiles() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

void BM_FileFindAll(benchmark::State& state) {
    ManyFiles files(state.range(0));
    const std::string pattern = files.folder + "/*";
    std::int32_t found = 0;
    for (auto _ : state) {
        SFileFindList list;
        File_FindAll(&list, pattern.c_str(), pattern.c_str(), 0);
        found = list.count;
        list.Clear();
    }
    if (found != state.range(0)) state.SkipWithError("not every file was listed once");
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FileFindAll)->RangeMultiplier(2)->Range(25000, 200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
