// Shared by the loader tests: building files, loading them with recorded exits, and name
// tables that stand in for the virtual machine's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/databuild/databuild.h"
#include "zarnith/shell/data_file.h"
#include "zarnith/shell/loader_services.h"

namespace loadertest {

// The exit status the loader asked for, or -1.
extern int g_exitStatus;
// Names the fake registry knows: index = position (builtins), then any name given to it.
extern std::vector<std::string> g_functions;
// Variables declared, in order: id = 100000 + position.
extern std::vector<std::string> g_variables;
extern std::vector<int> g_initNames;  // global count, capacity, local count of the last call

std::vector<std::uint8_t> BuildFile(const databuild::Project& project, databuild::Layout* layout = nullptr);

// Resets every loader state and installs the fake services.
void ResetLoader();

struct LoadResult {
    bool ok;
    std::string out;  // standard output during the load
};
LoadResult Load(const std::vector<std::uint8_t>& bytes);
// A copy of the bytes becomes the loaded file and the header pass runs (its answer); the chunk
// pass is left to the test.
bool AdoptAndReadHeader(const std::vector<std::uint8_t>& bytes);

std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::uint32_t at);
void PutWord(std::vector<std::uint8_t>* bytes, std::uint32_t at, std::uint32_t value);
std::uint32_t LoadedWord(std::uint32_t at);

// One word of a chunk's body overwritten, and the text the refused load must print.
struct ChunkDamage {
    const char* chunk;
    std::uint32_t at;  // byte offset inside the chunk body
    std::uint32_t value;
    const char* message;
};
// Builds the project with the damage, loads it after a reset and expects the load to fail with
// status 1 and the message.
void ExpectDamageRefused(const databuild::Project& project, const ChunkDamage& damage);

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override { ResetLoader(); }
    void TearDown() override;
};

}  // namespace loadertest
