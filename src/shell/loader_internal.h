// Shared by the loader's files.
#pragma once

#include <cstdint>

#include "zarnith/foundation/wad_reader.h"
#include "zarnith/shell/data_file.h"

constexpr std::uint32_t ChunkId(const char (&s)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24;
}

// The four letters of an id, printable (other bytes shown as '?').
struct SChunkName {
    char text[5];
    explicit SChunkName(std::uint32_t id);
};

// The loaded file as a bounded view.
inline SWadView Wad_View() { return SWadView{g_Wad.file, g_Wad.size}; }

// A fatal load error: the text is raised as a runtime error (reported, not propagated), then
// the process ends with status 1 through the exit handler. When the handler returns, the load
// is marked failed and the caller stops.
void Load_Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Load_Exit(int status);

// Whether a 4-byte word lies inside a bytecode block of the CODE chunk (the only words that
// reference chains and code conversion may rewrite).
bool Wad_IsCodeWord(std::uint32_t offset);
// Words in all bytecode blocks: no chain can hold more references than this.
std::uint64_t Wad_CodeWordCount();
// Forgets which words the reference chains rewrote (a new file is being linked).
void Code_ResetLinkedWords();
// Old-compiler code conversion of the file's bytes (chunk pass, bytecode before version 15).
void Code_ConvertOldBytecode(const SWadView& file);

void Wad_ResetTables();

// Verifies every bytecode block in the file's bytes (after the chains are linked); a refused
// block, or one the bytes do not hold, fails the load.
bool Wad_VerifyCode(const SWadView& file);

// The global object, its root container and the load generation (chunk-pass defaults).
void Loader_BeginLoadObjects(int globalSlots);
void Loader_EndLoadObjects();
