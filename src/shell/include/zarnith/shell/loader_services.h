// What the game-data loader needs of the subsystems around it. The loader reads and checks the
// file and walks the reference chains itself; names, code objects, textures, assets and the
// preparation steps belong to their subsystems, which install their part here at start-up.
// A member left null is skipped (a lookup left null finds nothing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zarnith/foundation/wad_reader.h"

struct SLoaderServices {
    // Header pass.
    void (*initFunctions)() = nullptr;  // registers every builtin function group
    // The checked CODE chunk: entry i lies at file + offsets[i] (an aligned copy of the list).
    void (*codeChunk)(const std::uint8_t* file, std::size_t size, const std::uint32_t* offsets, int count,
                      int bytecodeVersion) = nullptr;
    // The checked STRG table: entry i at file + offsets[i] is a u32 length, the text, a zero.
    void (*stringTable)(const std::uint8_t* file, const std::uint32_t* offsets, int count) = nullptr;
    // Makes the debug side file's tables (Wad_DebugSource, Wad_DebugLineTable) known.
    void (*debugTables)() = nullptr;

    // Names for linking.
    bool (*functionFind)(const char* name, int* index) = nullptr;
    // How many builtins functionFind can name (call indices below it); null: unchecked. Comes
    // with the registry's own functionFind only.
    int (*functionCount)() = nullptr;
    // How many script slots the SCPT chunk made (call indices 100000 + slot); null: unchecked.
    int (*scriptCount)() = nullptr;
    void (*variableInitNames)(int globalCount, int capacity, int localCount) = nullptr;
    int (*variableDeclare)(const char* name, int scopeKind) = nullptr;   // version 15 and later
    int (*legacyVariableFind)(const char* name) = nullptr;              // before version 15
    void (*variableLegacyList)(bool legacy) = nullptr;  // which table names ids from now on
    // One record of FUNC's local-variable name table; names[i] of count locals.
    void (*localNames)(const char* codeName, int count, const char* const* names) = nullptr;
    void (*localNamesBegin)(int codeCount) = nullptr;

    // Chunk pass.
    void (*freePrevious)() = nullptr;            // assets of an earlier load, in their order
    void (*beginChunks)(int globalSlots) = nullptr;  // collector generations, the global object
    void (*findFallbackTexture)() = nullptr;     // after the last chunk
    void (*endChunks)() = nullptr;               // collector generation 0 again
    void (*scriptsLoad)(std::uint32_t body, std::uint32_t size) = nullptr;  // SCPT

    // Textures: runs after the pages exist and TPAG was rewritten.
    void (*texturesLoaded)(const int* textureIds, int count) = nullptr;

    // PrepareGame steps in their order (the audio start-up comes first and the sounds are
    // prepared last, both called directly); each returns false to stop preparation.
    bool (*extensionPrepare)() = nullptr;
    bool (*scriptPrepare)() = nullptr;  // compiles the scripts and runs the global initialisers
    bool (*timeLinePrepare)() = nullptr;
    bool (*objectPrepare)() = nullptr;
    bool (*roomPrepare)() = nullptr;
    void (*initGraphics)() = nullptr;   // pushes the current render-state set
};

// Copies the whole record. Members left null take their default where the owner is linked in:
// the function registry (Function_Find), code objects (Code_SetChunk, Code_SetDebugSource), the
// string table (VM_SetStringTable), the variable-name table, and the loader's own global object
// with its root container and the collector's load generation and thread. Every other member
// left null is skipped.
void Loader_SetServices(const SLoaderServices& services);
const SLoaderServices& Loader_Services();

// Readers of chunks that other subsystems own ("SPRT", "ROOM", ...). Until a subsystem installs
// its reader the chunk is kept untouched in the file and nothing is said. Returns false for an
// id the dispatcher does not hand to a subsystem reader.
// A reader reads the body [body, body + size) of `file` through a WadReader. It returns false
// when the chunk cannot be used, with `error` saying why; the load then fails with that text
// and the process ends with status 1.
using ChunkReader = bool (*)(const WadView& file, std::uint32_t body, std::uint32_t size, std::string& error);
bool Loader_SetChunkReader(const char* id, ChunkReader reader);

bool PrepareGame();
