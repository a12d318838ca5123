// The debug side file (".qvdebug"): code sources, line tables and instance names.
#include "loader_internal.h"
#include "zarnith/debugger/debug_replies.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"

// Takes ownership of bytes and frees any earlier side file. The lookups below use only the chunk
// offsets recorded here.
void Wad_ReadDebugFile(std::uint8_t* bytes, std::uint32_t size) {
    if (g_Wad.debugFile) MEM_FREE(g_Wad.debugFile);
    g_Wad.debugFile = bytes;
    g_Wad.debugSize = size;
    Debug_SetSideFile(bytes, size, Wad_DebugInstanceName);
    // Zero stands for a chunk that was not found. It cannot clash with a real one, whose data
    // starts at 16 or later.
    g_Wad.debugDBGI = g_Wad.debugSCPT = g_Wad.debugINST = 0;
    SWadView v{bytes, size};
    // The second word must be the size without the 8 header bytes: 100 for a file of 108. The sum
    // is 64-bit so a huge value cannot wrap into a match. On a mismatch the file is kept with no
    // chunks recorded.
    if (size < 8 || std::uint64_t{v.U32(4)} + 8 != size) return;
    for (std::uint32_t p = 8; v.Has(p, 8);) {
        std::uint32_t id = v.U32(p), length = v.U32(p + 4);
        DEBUG_CONSOLE("Process Chunk: %s   %d\n", SChunkName(id).text, static_cast<int>(length));
        // A chunk running past the end stops the walk before its offset is stored; those already
        // found stay usable.
        if (!v.Has(p + 8, length)) break;
        if (id == ChunkId("DBGI")) {
            g_Wad.debugDBGI = p + 8;
            g_Wad.debugDBGISize = length;
        } else if (id == ChunkId("SCPT")) {
            g_Wad.debugSCPT = p + 8;
            g_Wad.debugSCPTSize = length;
        } else if (id == ChunkId("INST")) {
            g_Wad.debugINST = p + 8;
            g_Wad.debugINSTSize = length;
        }
        p += 8 + length;
    }
}

namespace {

// Word i of a counted table (u32 count, then words) inside a side-file chunk, or false.
bool TableWord(std::uint32_t chunk, std::uint32_t chunkSize, std::uint32_t tableAt, std::uint32_t i,
               std::uint32_t* out) {
    SWadView v{g_Wad.debugFile, g_Wad.debugSize};
    SWadRange r{chunk, chunkSize};
    if (!chunk || !r.Contains(tableAt, 4)) return false;
    std::uint32_t count = v.U32(tableAt);
    // For a table at 100, word 2 lies at 112. The 64-bit sum keeps a large index from wrapping
    // back into the chunk.
    if (i >= count || !r.Contains(std::uint64_t{tableAt} + 4 + 4ull * i, 4)) return false;
    *out = v.U32(tableAt + 4 + 4 * i);
    return true;
}

}  // namespace

// Takes two steps: the table word leads to a record, and the record's first word is the offset of
// the text.
const char* Wad_DebugSource(int codeIndex) {
    std::uint32_t at = 0, textAt = 0;
    if (codeIndex < 0 || !TableWord(g_Wad.debugSCPT, g_Wad.debugSCPTSize, g_Wad.debugSCPT,
                                    static_cast<std::uint32_t>(codeIndex), &at))
        return nullptr;
    SWadView v{g_Wad.debugFile, g_Wad.debugSize};
    if (!v.Has(at, 4)) return nullptr;
    textAt = v.U32(at);
    return v.Text(textAt);
}

const std::int32_t* Wad_DebugLineTable(int codeIndex, int* entryCount) {
    std::uint32_t record = 0, at = 0;
    if (codeIndex < 0) return nullptr;
    std::uint32_t dbgi = g_Wad.debugDBGI, size = g_Wad.debugDBGISize;
    if (!TableWord(dbgi, size, dbgi, static_cast<std::uint32_t>(codeIndex), &record)) return nullptr;
    SWadView v{g_Wad.debugFile, g_Wad.debugSize};
    std::uint32_t n = v.U32(dbgi);
    // The second table directly follows the first: with 3 entries it starts 16 bytes into the
    // chunk. The first table's word is the index into it.
    std::uint32_t secondTable = dbgi + 4 + 4 * n;
    // The table is handed out as 32-bit words in place: an unaligned record counts as none.
    if (!TableWord(dbgi, size, secondTable, record, &at) || at == 0 || at % 4 != 0) return nullptr;
    if (!v.Has(at, 4)) return nullptr;
    std::uint32_t words = v.U32(at);
    if (!v.Has(std::uint64_t{at} + 4, 4ull * words)) return nullptr;
    // An entry is two words, so 10 words give a count of 5. The pointer returned skips the word
    // count and stays valid only while the side file is loaded.
    if (entryCount) *entryCount = static_cast<int>(words / 2);
    return reinterpret_cast<const std::int32_t*>(v.data + at + 4);
}

const char* Wad_DebugInstanceName(int index) {
    std::uint32_t at = 0;
    if (index < 0 || !TableWord(g_Wad.debugINST, g_Wad.debugINSTSize, g_Wad.debugINST,
                                static_cast<std::uint32_t>(index), &at))
        return nullptr;
    return SWadView{g_Wad.debugFile, g_Wad.debugSize}.Text(at);
}
