/*
 * Makes data files in memory, feeds them to the loader and records what the loader asks of its
 * surroundings. A test calls ResetLoader, then Load or AdoptAndReadHeader, and afterwards reads
 * the g_ globals or the captured output. ResetLoader clears those globals and installs the
 * recording exit handler and services, so it comes before each load; LoaderTest::TearDown takes
 * them out again.
 */
#include "loader_test_support.h"

#include "zarnith/foundation/memory_manager.h"

#include <cstring>

#include "zarnith/files/game_folders.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/languages.h"
#include "zarnith/shell/options.h"
#include "zarnith/vm/errors.h"

namespace loadertest {

int g_exitStatus = -1;
std::vector<std::string> g_functions;
std::vector<std::string> g_variables;
std::vector<int> g_initNames;

namespace {

// Returns instead of ending the process, so the loader may report again; the first status is kept,
// and -1 means none came.
void RecordExit(int status) {
    if (g_exitStatus < 0) g_exitStatus = status;
}

bool FindFunction(const char* name, int* index) {
    for (std::size_t i = 0; i < g_functions.size(); ++i)
        if (g_functions[i] == name) {
            *index = static_cast<int>(i);
            return true;
        }
    return false;
}

// Gives a known name its old id and a new one the next: 100000, then 100001. The name "missing" is
// never added and gets -1, for tests of a failed declaration.
int Declare(const char* name, int) {
    for (std::size_t i = 0; i < g_variables.size(); ++i)
        if (g_variables[i] == name) return 100000 + static_cast<int>(i);
    if (std::strcmp(name, "missing") == 0) return -1;
    g_variables.emplace_back(name);
    return 100000 + static_cast<int>(g_variables.size() - 1);
}

// Shares Declare's table, so looking up an unknown name also adds it.
int LegacyFind(const char* name) { return Declare(name, 0); }

void InitNames(int globals, int capacity, int locals) { g_initNames = {globals, capacity, locals}; }
void NoObjects(int) {}

}  // namespace

std::vector<std::uint8_t> BuildFile(const databuild::Project& project, databuild::Layout* layout) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    // A failed build marks the test as failed but does not stop it; the caller goes on with
    // whatever bytes there are.
    EXPECT_TRUE(databuild::Build(project, &bytes, &error, layout)) << error;
    return bytes;
}

void ResetLoader() {
    Wad_Free();
    GameFolders_Reset();
    g_CommandLine = SCommandLineSettings{};
    g_GameOptions = SGameOptions{};
    g_IniOptions = SIniOptions{};
    Header_Reset();
    g_ErrorState = SErrorState{};
    g_exitStatus = -1;
    g_functions = {"show_message", "string", "instance_create"};
    g_variables.clear();
    g_initNames.clear();
    Loader_SetExitHandler(RecordExit);
    SLoaderServices s;
    s.functionFind = FindFunction;
    s.variableDeclare = Declare;
    s.legacyVariableFind = LegacyFind;
    s.variableInitNames = InitNames;
    s.beginChunks = NoObjects;  // the global object has a test of its own
    Loader_SetServices(s);
}

void LoaderTest::TearDown() {
    Wad_Free();
    Loader_SetExitHandler(nullptr);
    Loader_SetServices(SLoaderServices{});
    g_CommandLine = SCommandLineSettings{};
}

LoadResult Load(const std::vector<std::uint8_t>& bytes) {
    ::testing::internal::CaptureStdout();
    bool ok = Wad_LoadFromMemory(bytes.data(), bytes.size());
    std::fflush(stdout);
    return {ok, ::testing::internal::GetCapturedStdout()};
}

bool AdoptAndReadHeader(const std::vector<std::uint8_t>& bytes) {
    // The caller's vector stays its own: the loader gets a separate block, whose spare last byte
    // is not counted in the size.
    auto* copy = static_cast<std::uint8_t*>(MEM_ALLOC(bytes.size() + 1));
    std::memcpy(copy, bytes.data(), bytes.size());
    Wad_Adopt(copy, static_cast<std::uint32_t>(bytes.size()));
    return WAD_ProcessHeader(g_Wad.file, g_Wad.size);
}

std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::uint32_t at) {
    std::uint32_t v;
    // Copied bytewise because `at` need not be aligned; the caller keeps at + 4 within the vector.
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

void PutWord(std::vector<std::uint8_t>* bytes, std::uint32_t at, std::uint32_t value) {
    std::memcpy(bytes->data() + at, &value, 4);
}

// Reads the loader's own copy, so it shows words as they stand after loading, and needs a file
// still held.
std::uint32_t LoadedWord(std::uint32_t at) {
    std::uint32_t v;
    std::memcpy(&v, g_Wad.file + at, 4);
    return v;
}

void ExpectDamageRefused(const databuild::Project& project, const ChunkDamage& damage) {
    ResetLoader();
    databuild::Layout layout;
    std::vector<std::uint8_t> bytes = BuildFile(project, &layout);
    // `at` counts from the chunk's body, and the project must produce that chunk, or operator[]
    // supplies offset 0.
    PutWord(&bytes, layout.chunkBody[damage.chunk] + damage.at, damage.value);
    LoadResult r = Load(bytes);
    EXPECT_FALSE(r.ok) << damage.message;
    EXPECT_EQ(g_exitStatus, 1) << damage.message;
    EXPECT_NE(r.out.find(damage.message), std::string::npos) << r.out;
}

}  // namespace loadertest
