// The game-data file: found, read whole and kept in memory for the whole run; chunk records
// point into it by file offset (0 always means none). Two passes read it: the header pass
// (WAD_ProcessHeader) before the window exists, and the chunk pass (WAD_ProcessChunks) that hands
// each chunk to the reader of the subsystem owning it.
//
// The file is outside input. Every offset, count and size read from it is checked against the
// file before use; a damaged file ends loading with an error text and exit status 1 (through
// the exit handler), never with a read or write outside the loaded bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class IniFile;
struct SWadView;

// One chunk as the structure walk found it.
struct SWadChunk {
    std::uint32_t id;      // four letters, the first in the lowest byte
    std::uint32_t offset;  // of the body, from the start of the file
    std::uint32_t size;    // of the body
};

// One record of FUNC's local-variable name table: a code object's name and its locals' names
// (pointers into the file, "" for offset 0). Kept for the run; the program reads none of them.
struct SWadLocalNames {
    const char* codeName;
    std::vector<const char*> names;
};

// One code entry of the CODE chunk, checked by the header pass.
struct SWadCodeEntry {
    std::uint32_t entryOffset;
    const char* name;           // null for name offset 0
    std::uint32_t length;       // bytes of bytecode
    std::uint32_t blockOffset;  // file offset of the bytecode block (entry + 8 before version 15)
    std::uint32_t startOffset;  // version 15 and later
    std::uint16_t locals;
    std::uint16_t argsWord;
    bool shared;                // shares another entry's block (version 15 and later)
};

struct SLoadedGame {
    std::uint8_t* file = nullptr;  // the bytes, followed by one zero byte
    std::uint32_t size = 0;
    std::uint32_t reserveSize = 0;  // size + 128
    std::string path;               // resolved game file path
    std::string workingDirectory;   // folder of the game file with its separator, or ""
    bool workingDirectoryComputed = false;
    std::string iniPath;            // "options.ini" beside the game file, or ""
    IniFile* ini = nullptr;

    std::vector<SWadChunk> chunks;  // every chunk in file order, checked against the file

    // STRG: the offset list (each entry: u32 length, the text, a zero byte), and an aligned
    // copy of it for readers that index it as words.
    std::uint32_t stringTableOffset = 0;
    std::vector<std::uint32_t> stringOffsets;
    int stringCount = 0;

    // CODE
    bool hasCode = false;
    int codeCount = 0;
    std::uint32_t codeOffsetsAt = 0;  // file offset of the entry-offset list
    std::vector<std::uint32_t> codeOffsets;  // an aligned copy of it
    std::vector<SWadCodeEntry> codes;

    // VARI (header pass)
    std::uint32_t variOffset = 0;
    std::uint32_t variWords = 0;
    int globalVariableCount = 0;
    int instanceVariableCount = 0;
    int localVariableCount = 0;

    // Tables of the chunk pass.
    std::uint32_t tpagOffset = 0;  // TPAG chunk body, 0 when none
    std::uint32_t tpagSize = 0;
    std::vector<std::uint32_t> globalInitCodes;  // GLOB
    std::vector<std::uint32_t> gameEndCodes;     // ZNEN
    std::vector<const char*> features;           // FEAT, null for offset 0
    std::vector<SWadLocalNames> localNames;      // FUNC's local-variable name table
    std::vector<int> textureIds;                 // per TXTR page

    // Debug side file (".qvdebug"): whole bytes and its three tables (0 when absent).
    std::uint8_t* debugFile = nullptr;
    std::uint32_t debugSize = 0;
    std::uint32_t debugDBGI = 0, debugDBGISize = 0;
    std::uint32_t debugSCPT = 0, debugSCPTSize = 0;
    std::uint32_t debugINST = 0, debugINSTSize = 0;

    bool failed = false;  // a fatal load error was reported
};

extern SLoadedGame g_Wad;

// Where fatal load errors end the process. The default calls std::exit; tests and the fuzzer
// install one that returns, and the pass then stops and reports failure.
using TLoaderExitHandler = void (*)(int status);
void Loader_SetExitHandler(TLoaderExitHandler handler);  // null restores std::exit

// Finds and reads the game file named by g_CommandLine.gameFile, "options.ini" and the debug
// side file beside it. Ends the process (exit status 1) when it cannot; false when the exit
// handler returned.
bool TarvelLoadGame();

// The header pass over the whole file (GEN8, STRG, CODE, VARI): the bytes become the loaded file
// (g_Wad.file and size), since what the pass records are offsets into them. False on a fatal
// error.
bool WAD_ProcessHeader(std::uint8_t* file, std::uint32_t size);
// "LoadGameData()\n", then the chunk pass over the loaded file.
bool LoadGameData();
// The chunk pass over the bytes given (the header pass's, or a copy of them: the offsets it
// records are read later through the loaded file), every chunk and entry checked against them.
// False when a chunk id was not recognised or loading failed.
bool WAD_ProcessChunks(std::uint8_t* file, std::uint32_t size);

// Start-up's load step once the virtual machine is ready: LoadGameData, writing "Failed to load
// the game\n" to the main log when it fails, then PrepareGame. True when the game can start.
bool Wad_LoadAndPrepare();

// Readers this module owns (bodies are offsets into `file`).
bool FUNC_Load(std::uint32_t body, std::uint32_t size, const SWadView& file);
bool VARI_Load(std::uint32_t body, std::uint32_t size, const SWadView& file);
bool TXTR_Load(std::uint32_t body, std::uint32_t size, const SWadView& file);

// Text of STRG entry i and its length, or null outside the table.
const char* Wad_GetString(int index, std::uint32_t* length = nullptr);
// Whether a pointer lies inside the loaded game-data file.
bool Wad_ContainsPointer(const void* p);
// The texture-page entry (22 bytes) at TPAG index i, or null.
const std::int16_t* Wad_TexturePageEntry(int index);
int Wad_TexturePageCount();

// Takes a side file read whole (a MEM_ALLOC block with one zero byte after `size`) and records
// its tables; a file whose form size does not match is kept but gives no tables.
void Wad_ReadDebugFile(std::uint8_t* bytes, std::uint32_t size);
// Debug side file: a code's source text, its line table (pairs of int32: instruction position,
// source position) and an instance name; null when absent or outside the side file.
const char* Wad_DebugSource(int codeIndex);
const std::int32_t* Wad_DebugLineTable(int codeIndex, int* entryCount);
const char* Wad_DebugInstanceName(int index);

// Installs a file that is already in memory (taking ownership of a MEM_ALLOC block whose byte
// after `size` is zero), as TarvelLoadGame would; for tests and the fuzzer.
void Wad_Adopt(std::uint8_t* file, std::uint32_t size);
// Frees the file, the side file and every table (shutdown, tests).
void Wad_Free();

// Reads a data file from memory: copies the bytes, then runs the header pass and the chunk
// pass. The whole load as start-up makes it, for tools, tests and the fuzzer.
bool Wad_LoadFromMemory(const std::uint8_t* bytes, std::size_t size);
