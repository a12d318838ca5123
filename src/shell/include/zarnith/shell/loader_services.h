// What the game-data loader asks of the name tables and the collector. The program's own owners
// fill every member (Defaults in chunk_dispatch.cpp); the loader's tests stand in for them to see
// each name the file declares without the collector's global object, and the fuzz targets to
// accept any name so that every reference chain is walked.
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

    // The chunk pass's start: the collector's load generation, the global object and its root
    // container, and the collector thread. (Its end, generation 0 again, is called directly.)
    void (*beginChunks)(int globalSlots) = nullptr;
};

// Copies the whole record; members left null take the program's own.
void Loader_SetServices(const SLoaderServices& services);
const SLoaderServices& Loader_Services();

bool PrepareGame();
