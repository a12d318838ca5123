// What the game-data loader asks of the name tables, the collector and the preparation steps.
// The program's own owners fill every member (Defaults in chunk_dispatch.cpp); the loader's tests
// stand in for them to see each name the file declares and each step in its order, and the fuzz
// targets to accept any name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zarnith/foundation/wad_reader.h"

struct SLoaderServices {
    // Names for linking.
    bool (*functionFind)(const char* name, int* index) = nullptr;
    // How many builtins functionFind can name (call indices below it); null: unchecked. Comes
    // with the registry's own functionFind only.
    int (*functionCount)() = nullptr;
    void (*variableInitNames)(int globalCount, int capacity, int localCount) = nullptr;
    int (*variableDeclare)(const char* name, int scopeKind) = nullptr;   // version 15 and later
    int (*legacyVariableFind)(const char* name) = nullptr;              // before version 15

    // Chunk pass.
    void (*beginChunks)(int globalSlots) = nullptr;  // collector generations, the global object
    void (*endChunks)() = nullptr;                   // collector generation 0 again

    // Steps of PrepareGame, in their order; each returns false to stop preparation. The audio
    // start-up before them, the time lines between the scripts and the objects, and the rooms,
    // sequences and sounds after them are called directly.
    bool (*extensionPrepare)() = nullptr;
    bool (*scriptPrepare)() = nullptr;  // compiles the scripts and runs the global initialisers
    bool (*objectPrepare)() = nullptr;
};

// Copies the whole record; members left null take the program's own.
void Loader_SetServices(const SLoaderServices& services);
const SLoaderServices& Loader_Services();

bool PrepareGame();
