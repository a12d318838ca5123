// The header pass and the chunk pass over the game-data file, and the dispatch table that hands
// each chunk to its reader.
#include <algorithm>
#include <cstring>

#include "loader_internal.h"
#include "zarnith/audio/audio_groups.h"
#include "zarnith/audio/sound_assets.h"
#include "zarnith/effects/effects.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/embedded_images.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/objects/path.h"
#include "zarnith/objects/timeline.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/rooms/tags.h"
#include "zarnith/rooms/views.h"
#include "zarnith/sequences/anim_curve.h"
#include "zarnith/sequences/sequence_chunk.h"
#include "zarnith/shell/builtin_groups.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/languages.h"
#include "zarnith/shell/loader_services.h"
#include "zarnith/shell/options.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/sprites/skeleton_sprite.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/extension.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vm/script.h"
#include "zarnith/vm/string_table.h"
#include "zarnith/vm/variable_access.h"

namespace {

int Function_CountOfRegistry() { return Function_Count(); }

// Makes the debug side file's tables known to the code objects.
void InstallDebugTables() {
    SVMCodeDebugSource source;
    source.source = Wad_DebugSource;
    source.lineTable = Wad_DebugLineTable;
    Code_SetDebugSource(source);
}

void LoadScripts(const SWadView& file, std::uint32_t body, std::uint32_t size) {
    if (!SCPT_Load(file.data + body, size, file.data, file.size))
        Load_Fail("Error on load\nScript table of %u bytes names entries outside the file\n", size);
}

// The variable chunk's counts size the name table, every locals object and the saved-game
// global block.
void InitVariableTables(int globalCount, int capacity, int localCount) {
    Variable_InitNames(globalCount, capacity, localCount);
    VM_SetMaxLocals(localCount);
    Variable_SetGameGlobalCount(globalCount);
}

// The program's own services: the function registry, the variable-name table and the collector's
// load generation.
SLoaderServices Defaults() {
    SLoaderServices s;
    s.functionFind = Function_Find;
    s.functionCount = Function_CountOfRegistry;
    s.variableInitNames = InitVariableTables;
    s.variableDeclare = Variable_Declare;
    s.legacyVariableFind = Code_Variable_Find;
    s.beginChunks = Loader_BeginLoadObjects;
    return s;
}

// Sprites and backgrounds of an earlier load point into its file.
void FreeSpritesAndBackgrounds() {
    Sprite_ClearAll();
    Background_FreeAll();
}

SLoaderServices g_services = Defaults();

// Merged, sorted byte ranges of the bytecode blocks: the only places chains may write.
std::vector<SWadRange> g_codeBlocks;
std::uint64_t g_codeWords = 0;

enum class eHandling { Own, Subsystem, AudioGroups, Tables, Nine, Skip };

// A reader of a chunk another subsystem owns: it reads the body [body, body + size) of `file`
// through a CWadReader and returns false when the chunk cannot be used, with `error` saying why
// (the load then fails with that text and the process ends with status 1).
using TChunkReader = bool (*)(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);

struct SDispatchEntry {
    std::uint32_t id;
    eHandling handling;
    bool (*own)(std::uint32_t body, std::uint32_t size, const SWadView& file);
    TChunkReader reader;  // the owning subsystem's
};

bool ReadTablesChunk(std::uint32_t body, std::uint32_t size, const SWadView& file);
bool ReadTPAG(std::uint32_t body, std::uint32_t size, const SWadView& file);
bool ReadCodeChunkPass(std::uint32_t, std::uint32_t, const SWadView& file) {
    if (g_GameHeader.bytecodeVersion < 15) Code_ConvertOldBytecode(file);
    return true;
}
bool ReadScripts(std::uint32_t body, std::uint32_t size, const SWadView& file) {
    LoadScripts(file, body, size);
    return true;
}

// The readers that need what the header said: the format version, the function-group mask.
bool ReadObjectTypes(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    g_ObjectState.collisionPairsFlag = (g_GameHeader.functionGroups >> 57) & 1u;
    return OBJT_Load(file, body, size, g_GameHeader.bytecodeVersion, error);
}
bool ReadSprites(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    return SPRT_Load(file, body, size, static_cast<int>(g_GameHeader.majorVersion), error) &&
           Sequence_LoadSpriteSequences(file, body, size, error);
}
bool ReadBackgrounds(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    return BGND_Load(file, body, size, static_cast<int>(g_GameHeader.majorVersion), error);
}
bool ReadFonts(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    return FONT_Load(file, body, size, g_GameHeader.bytecodeVersion, error);
}
// The game's own particle shape images are bound as soon as the named images are read.
bool ReadEmbeddedImages(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    if (!EMBI_Load(file, body, size, error)) return false;
    Particle_BindShapeSprites();
    return true;
}

const SDispatchEntry g_dispatch[] = {
    {ChunkId("GEN8"), eHandling::Own, GEN8_Load, nullptr},
    {ChunkId("OPTN"), eHandling::Own, OPTN_Load, nullptr},
    {ChunkId("LANG"), eHandling::Own, LANG_Load, nullptr},
    {ChunkId("EXTN"), eHandling::Subsystem, nullptr, EXTN_Load},
    {ChunkId("SOND"), eHandling::Subsystem, nullptr, Audio_Load},
    {ChunkId("AGRP"), eHandling::AudioGroups, nullptr, AudioGroup_Load},
    {ChunkId("AUDO"), eHandling::Subsystem, nullptr, Audio_ReadGameAudio},
    {ChunkId("SPRT"), eHandling::Subsystem, nullptr, ReadSprites},
    {ChunkId("BGND"), eHandling::Subsystem, nullptr, ReadBackgrounds},
    {ChunkId("PATH"), eHandling::Subsystem, nullptr, PATH_Load},
    {ChunkId("SCPT"), eHandling::Own, ReadScripts, nullptr},
    {ChunkId("SHDR"), eHandling::Subsystem, nullptr, SHDR_Load},
    {ChunkId("FONT"), eHandling::Subsystem, nullptr, ReadFonts},
    {ChunkId("TMLN"), eHandling::Subsystem, nullptr, TMLN_Load},
    {ChunkId("OBJT"), eHandling::Subsystem, nullptr, ReadObjectTypes},
    {ChunkId("ROOM"), eHandling::Subsystem, nullptr, ROOM_Load},
    {ChunkId("TGIN"), eHandling::Subsystem, nullptr, TGIN_Load},
    {ChunkId("EMBI"), eHandling::Subsystem, nullptr, ReadEmbeddedImages},
    {ChunkId("SEQN"), eHandling::Subsystem, nullptr, SEQN_Load},
    {ChunkId("ACRV"), eHandling::Subsystem, nullptr, ACRV_Load},
    {ChunkId("TAGS"), eHandling::Subsystem, nullptr, TAGS_Load},
    {ChunkId("FEDS"), eHandling::Subsystem, nullptr, FEDS_Load},
    {ChunkId("TXTR"), eHandling::Own, TXTR_Load, nullptr},
    {ChunkId("FUNC"), eHandling::Own, FUNC_Load, nullptr},
    {ChunkId("CODE"), eHandling::Own, ReadCodeChunkPass, nullptr},
    {ChunkId("GLOB"), eHandling::Tables, ReadTablesChunk, nullptr},
    {ChunkId("ZNEN"), eHandling::Tables, ReadTablesChunk, nullptr},
    {ChunkId("FEAT"), eHandling::Tables, ReadTablesChunk, nullptr},
    {ChunkId("TPAG"), eHandling::Own, ReadTPAG, nullptr},
    {ChunkId("NINE"), eHandling::Nine, nullptr, nullptr},
    {ChunkId("STRG"), eHandling::Skip, nullptr, nullptr},
    {ChunkId("VARI"), eHandling::Skip, nullptr, nullptr},
    {ChunkId("DAFL"), eHandling::Skip, nullptr, nullptr},
    {ChunkId("HELP"), eHandling::Skip, nullptr, nullptr},
    {ChunkId("RASP"), eHandling::Skip, nullptr, nullptr},
    {ChunkId("PSPS"), eHandling::Skip, nullptr, nullptr},
    {ChunkId("STAT"), eHandling::Skip, nullptr, nullptr},
};

const SDispatchEntry* FindDispatch(std::uint32_t id) {
    for (const SDispatchEntry& e : g_dispatch)
        if (e.id == id) return &e;
    return nullptr;
}

// A count of u32 words after a u32 count at body, all inside the chunk.
bool CountedTable(const SWadView& v, std::uint32_t body, std::uint32_t size, std::uint32_t* count) {
    if (size < 4) return false;
    *count = v.U32(body);
    return *count <= (size - 4) / 4;
}

bool ReadTablesChunk(std::uint32_t body, std::uint32_t size, const SWadView& v) {
    std::uint32_t id = v.U32(body - 8);
    std::uint32_t count = 0;
    if (!CountedTable(v, body, size, &count)) {
        Load_Fail("Error on load\n%s table of %u bytes holds a count it cannot fit\n", SChunkName(id).text, size);
        return false;
    }
    if (id == ChunkId("FEAT")) {
        g_Wad.features.clear();
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t at = v.U32(body + 4 + 4 * i);
            if (at != 0 && at >= v.size) {
                Load_Fail("Error on load\nFeature name %u lies outside the file\n", i);
                return false;
            }
            g_Wad.features.push_back(v.Text(at));
        }
        return true;
    }
    std::vector<std::uint32_t>& out = id == ChunkId("GLOB") ? g_Wad.globalInitCodes : g_Wad.gameEndCodes;
    out.clear();
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(v.U32(body + 4 + 4 * i));
    return true;
}

bool ReadTPAG(std::uint32_t body, std::uint32_t size, const SWadView& v) {
    std::uint32_t count = 0;
    if (!CountedTable(v, body, size, &count)) {
        Load_Fail("Error on load\nTPAG table of %u bytes holds a count it cannot fit\n", size);
        return false;
    }
    SWadRange chunk{body, size};
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t at = v.U32(body + 4 + 4 * i);
        // Readers take the entries as 16-bit values in place.
        if (!chunk.Contains(at, 22) || at % 2 != 0) {
            Load_Fail("Error on load\nTexture-page entry %u lies outside its chunk\n", i);
            return false;
        }
    }
    g_Wad.tpagOffset = body;
    g_Wad.tpagSize = size;
    return true;
}

// Every chunk from offset 8, each inside the file.
bool WalkChunks(const SWadView& v, std::vector<SWadChunk>* out) {
    out->clear();
    std::uint32_t p = 8;
    while (p < v.size) {
        if (!v.Has(p, 8)) {
            Load_Fail("Error on load\nChunk header at %u runs past the end of the file\n", p);
            return false;
        }
        std::uint32_t id = v.U32(p), size = v.U32(p + 4);
        if (!v.Has(p + 8, size)) {
            Load_Fail("Error on load\nChunk %s at %u (size %u) runs past the end of the file\n", SChunkName(id).text, p,
                      size);
            return false;
        }
        out->push_back({id, p + 8, size});
        p += 8 + size;
    }
    return true;
}

bool ReadStrings(const SWadView& v, std::uint32_t body, std::uint32_t size) {
    std::uint32_t count = 0;
    if (!CountedTable(v, body, size, &count) || count > 0x7FFFFFFF) {
        Load_Fail("Error on load\nSTRG table of %u bytes holds a count it cannot fit\n", size);
        return false;
    }
    SWadRange chunk{body, size};
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t at = v.U32(body + 4 + 4 * i);
        bool ok = chunk.Contains(at, 4);
        std::uint32_t length = ok ? v.U32(at) : 0;
        ok = ok && chunk.Contains(std::uint64_t{at} + 4, std::uint64_t{length} + 1) && v.data[at + 4 + length] == 0;
        if (!ok) {
            Load_Fail("Error on load\nString %u lies outside its chunk or does not end where its length says\n", i);
            return false;
        }
    }
    g_Wad.stringTableOffset = body + 4;
    g_Wad.stringCount = static_cast<int>(count);
    g_Wad.stringOffsets.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) g_Wad.stringOffsets[i] = v.U32(body + 4 + 4 * i);
    return true;
}

bool Overlaps(std::uint32_t at, std::uint32_t length) {
    if (length == 0) return false;
    // First block that ends after `at`.
    auto it = std::upper_bound(g_codeBlocks.begin(), g_codeBlocks.end(), at,
                               [](std::uint32_t a, const SWadRange& r) { return a < r.offset + r.size; });
    return it != g_codeBlocks.end() && it->offset < at + length;
}

// The CODE entries, checked once the bytecode version is known.
bool ReadCodeEntries(const SWadView& v, const SWadChunk& chunk) {
    std::uint32_t count = 0;
    if (!CountedTable(v, chunk.offset, chunk.size, &count) || count > 0x7FFFFFFF) {
        Load_Fail("Error on load\nCODE table of %u bytes holds a count it cannot fit\n", chunk.size);
        return false;
    }
    bool v15 = g_GameHeader.bytecodeVersion >= 15;
    std::uint32_t headerSize = v15 ? 20 : 8;
    SWadRange body{chunk.offset, chunk.size};
    g_Wad.codes.clear();
    g_Wad.codes.reserve(count);
    g_Wad.codeOffsets.clear();
    std::vector<SWadRange> blocks;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t at = v.U32(chunk.offset + 4 + 4 * i);
        if (!body.Contains(at, headerSize)) {
            Load_Fail("Error on load\nCode entry %u lies outside its chunk\n", i);
            return false;
        }
        SWadCodeEntry e{};
        e.entryOffset = at;
        g_Wad.codeOffsets.push_back(at);
        std::uint32_t nameAt = v.U32(at);
        if (nameAt != 0 && nameAt >= v.size) {
            Load_Fail("Error on load\nName of code entry %u lies outside the file\n", i);
            return false;
        }
        e.name = v.Text(nameAt);
        e.length = v.U32(at + 4);
        std::int64_t block = at + 8;
        if (v15) {
            std::uint16_t w[2];
            std::memcpy(w, v.data + at + 8, 4);
            e.locals = w[0];
            e.argsWord = w[1];
            block = std::int64_t{at} + 12 + v.I32(at + 12);
            e.startOffset = v.U32(at + 16);
            e.shared = e.startOffset != 0;
        }
        if (block < 0 || !body.Contains(static_cast<std::uint64_t>(block), e.length) || e.length % 4 != 0 ||
            e.startOffset % 4 != 0 || e.startOffset > e.length) {
            Load_Fail("Error on load\nBytecode of code entry %u lies outside its chunk\n", i);
            return false;
        }
        e.blockOffset = static_cast<std::uint32_t>(block);
        if (e.length) blocks.push_back({e.blockOffset, e.length});
        g_Wad.codes.push_back(e);
    }
    // Merge the blocks (entries of one script share theirs).
    std::sort(blocks.begin(), blocks.end(), [](const SWadRange& a, const SWadRange& b) { return a.offset < b.offset; });
    g_codeBlocks.clear();
    g_codeWords = 0;
    for (const SWadRange& r : blocks) {
        if (!g_codeBlocks.empty() && r.offset <= g_codeBlocks.back().offset + g_codeBlocks.back().size) {
            SWadRange& last = g_codeBlocks.back();
            std::uint32_t end = std::max(last.offset + last.size, r.offset + r.size);
            last.size = end - last.offset;
        } else {
            g_codeBlocks.push_back(r);
        }
    }
    for (const SWadRange& r : g_codeBlocks) g_codeWords += r.size / 4;
    // A rewrite of a block must never reach an entry that was checked above.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (Overlaps(g_Wad.codes[i].entryOffset, headerSize)) {
            Load_Fail("Error on load\nCode entry %u overlaps bytecode\n", i);
            return false;
        }
    }
    g_Wad.hasCode = true;
    g_Wad.codeCount = static_cast<int>(count);
    g_Wad.codeOffsetsAt = chunk.offset + 4;
    return true;
}

}  // namespace

void Loader_SetServices(const SLoaderServices& services) {
    const SLoaderServices d = Defaults();
    g_services = services;
    auto fill = [](auto& member, auto fallback) {
        if (!member) member = fallback;
    };
    // A registry of the caller's own knows its own size.
    if (!services.functionFind) fill(g_services.functionCount, d.functionCount);
    fill(g_services.functionFind, d.functionFind);
    fill(g_services.variableInitNames, d.variableInitNames);
    fill(g_services.variableDeclare, d.variableDeclare);
    fill(g_services.legacyVariableFind, d.legacyVariableFind);
    fill(g_services.beginChunks, d.beginChunks);
}

const SLoaderServices& Loader_Services() { return g_services; }

namespace {

void RunSubsystemReader(const SDispatchEntry& e, const SWadView& file, const SWadChunk& c) {
    std::string error;
    if (!e.reader(file, c.offset, c.size, error)) {
        Load_Fail("Error on load\n%s chunk: %s\n", SChunkName(c.id).text, error.empty() ? "bad data" : error.c_str());
    }
}

// A group's texture list ends with the atlas pages of its skeleton sprites, which the sprites
// make as they are read. Groups and sprites come in either order, so the pages join once every
// chunk is read, and belong to the group as its listed pages do. A page that could not be made
// is left out: it would keep the group from ever counting as loaded.
void AddSkeletonAtlasPages() {
    for (STextureGroup& group : g_TextureGroups.groups) {
        for (std::int32_t index : group.skeletons) {
            const CSprite* sprite = Sprite_Data(index);
            const CSkeletonSprite* skeleton = sprite ? sprite->m_skeleton : nullptr;
            if (!skeleton || !skeleton->m_hasData) continue;
            for (int page = 0; page < skeleton->GetAtlasCount(); ++page)
                if (const int id = skeleton->GetAtlasTexture(page); id >= 0) group.textures.push_back(id);
        }
    }
    TextureGroup_AssignPages();
}

}  // namespace

bool Wad_IsCodeWord(std::uint32_t offset) {
    auto it = std::upper_bound(g_codeBlocks.begin(), g_codeBlocks.end(), offset,
                               [](std::uint32_t a, const SWadRange& r) { return a < r.offset; });
    if (it == g_codeBlocks.begin()) return false;
    --it;
    return it->Contains(offset, 4);
}

std::uint64_t Wad_CodeWordCount() { return g_codeWords; }

void Wad_ResetTables() {
    // Nothing may keep reading a file that is gone.
    Code_SetChunk(nullptr, 0, nullptr, 0, 0);
    VM_SetStringTable(nullptr, nullptr, 0);
    g_codeBlocks.clear();
    g_codeWords = 0;
    Languages_Free();
}

bool WAD_ProcessHeader(std::uint8_t* file, std::uint32_t size) {
    // What this pass records (the strings, the code entries, the chunk list) are offsets into
    // these bytes: they are the loaded file from here on.
    g_Wad.file = file;
    g_Wad.size = size;
    g_Wad.reserveSize = size + 128;
    g_Wad.failed = false;
    Header_Reset();
    Code_ResetLinkedWords();
    const SWadView v{file, size};
    std::uint32_t form = v.Has(0, 8) ? v.U32(4) : 0;
    if (size < 8 || std::uint64_t{size} != std::uint64_t{form} + 8) {
        Load_Fail("Error attempting to load wad file with unexpected size %d szFORM %d\n", static_cast<int>(size),
                  static_cast<int>(form));
        return false;
    }
    if (std::memcmp(v.data, "FORM", 4) != 0) {
        Load_Fail("Error on load\nThe file does not start with FORM\n");
        return false;
    }
    if (!WalkChunks(v, &g_Wad.chunks)) return false;

    // Every chunk once: a second copy would be read again over what the first one set up (its
    // reference chains followed over words already rewritten). Empty chunks are never read.
    bool hasHeader = false;
    for (std::size_t i = 0; i < g_Wad.chunks.size(); ++i) {
        const std::uint32_t id = g_Wad.chunks[i].id;
        if (g_Wad.chunks[i].size == 0) continue;
        hasHeader = hasHeader || id == ChunkId("GEN7") || id == ChunkId("GEN8") || id == ChunkId("GENL");
        for (std::size_t j = 0; j < i; ++j) {
            if (g_Wad.chunks[j].id == id && g_Wad.chunks[j].size != 0) {
                Load_Fail("Error on load\nChunk %s appears twice\n", SChunkName(id).text);
                return false;
            }
        }
    }
    if (!hasHeader) {
        Load_Fail("Error on load\nThe file has no header chunk (GEN8)\n");
        return false;
    }

    const SWadChunk* code = nullptr;
    const SWadChunk* vari = nullptr;
    for (const SWadChunk& c : g_Wad.chunks) {
        if (c.size == 0) continue;
        if (c.id == ChunkId("STRG")) {
            DEBUG_CONSOLE("ID_STRG\n");
            if (!ReadStrings(v, c.offset, c.size)) return false;
        } else if (c.id == ChunkId("GEN7") || c.id == ChunkId("GEN8") || c.id == ChunkId("GENL")) {
            DEBUG_CONSOLE("Get Header Information\n");
            if (!Header_ReadPass(c.offset, c.size, v)) return false;
            DEBUG_CONSOLE("InitZELFunctions\n");
            InitZELFunctions();
        } else if (c.id == ChunkId("CODE")) {
            DEBUG_CONSOLE("Code_Load()\n");
            code = &c;
        } else if (c.id == ChunkId("VARI")) {
            DEBUG_CONSOLE("VARI_Load()\n");
            vari = &c;
        }
    }
    // Code is checked with the final bytecode version, and before any chain rewrites it.
    g_codeBlocks.clear();
    g_codeWords = 0;
    if (code) {
        if (!ReadCodeEntries(v, *code)) return false;
        Code_SetChunk(file, size, g_Wad.codeOffsets.data(), g_Wad.codeCount, g_GameHeader.bytecodeVersion);
    }
    VM_SetStringTable(file, g_Wad.stringOffsets.data(), g_Wad.stringCount);
    InstallDebugTables();
    if (vari) {
        VARI_Load(vari->offset, vari->size, v);
        if (g_Wad.failed) return false;
        g_Wad.variOffset = vari->offset;
        g_Wad.variWords = vari->size / 4;
    }
    return !g_Wad.failed;
}

bool Wad_LoadAndPrepare() {
    if (!LoadGameData()) {
        MAIN_CONSOLE("Failed to load the game\n");
        return false;
    }
    DEBUG_CONSOLE("PrepareGame()\n");
    return PrepareGame();
}

bool LoadGameData() {
    DEBUG_CONSOLE("LoadGameData()\n");
    if (!WAD_ProcessChunks(g_Wad.file, g_Wad.size)) return false;
    // A game starts in the first room of its order: without one there is nothing to run.
    if (g_GameHeader.roomOrder.empty()) {
        Load_Fail("Error on load\nThe game has no room order\n");
        return false;
    }
    // The order comes before the rooms in the file: each entry is checked once they are read.
    const std::vector<std::int32_t>& order = g_GameHeader.roomOrder;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (!Room_Exists(order[i])) {
            Load_Fail("Error on load\nGEN8 chunk: room order entry %zu names room %d, which does not exist\n", i,
                      order[i]);
            return false;
        }
    }
    return true;
}

bool WAD_ProcessChunks(std::uint8_t* file, std::uint32_t size) {
    DEBUG_CONSOLE("initialise everything! %p, %u\n", static_cast<void*>(file), size);
    FreeSpritesAndBackgrounds();
    Font_Init();
    Script_Init();
    Option_Init();
    // "-noerrors" outlives the option reset: what the command line asked for stands.
    if (g_CommandLine.noErrors) {
        g_CommandLine.showErrorDialogs = false;
        g_ErrorState.showErrors = false;
    }
    if (g_services.beginChunks)
        g_services.beginChunks(std::max(g_Wad.globalVariableCount, g_Wad.instanceVariableCount));
    // Paths, time lines and rooms of an earlier load go, with the view-port scale room drawing
    // computed for them; the default camera takes its slot before the rooms' views.
    Path_ClearAll();
    TimeLine_Init();
    Room_FreeAll();
    g_GameWindow.viewScaleX = g_GameWindow.viewScaleY = 1;
    g_CM.Clear();
    if (g_InstanceSettings.layerMode) Camera_CreateDefault();

    // Every way out ends the load generation: objects made after it are the game's own, and the
    // collector may take them.
    if (!file || size <= 8 || g_Wad.failed) {
        Loader_EndLoadObjects();
        return !g_Wad.failed;
    }
    const SWadView v{file, size};
    if (std::uint64_t{v.U32(4)} + 8 != size) {
        Load_Fail("Error attempting to load wad file with unexpected size %u szFORM %u\n", size, v.U32(4));
        Loader_EndLoadObjects();
        return false;
    }

    // The pass walks the bytes it is given: every chunk it hands on lies inside them.
    std::vector<SWadChunk> chunks;
    bool allKnown = WalkChunks(v, &chunks);
    for (const SWadChunk& c : chunks) {
        SChunkName name(c.id);
        DEBUG_CONSOLE("Process Chunk: %s   %u  (%4.2fMB)\n", name.text, c.size, c.size / 1048576.0);
        if (c.size == 0) continue;
        MemoryManager::PushLabel(name.text);
        const SDispatchEntry* e = FindDispatch(c.id);
        if (!e) {
            MAIN_CONSOLE("unknown Chunk %s:%d\n", name.text, static_cast<int>(c.id));
            allKnown = false;
        } else {
            switch (e->handling) {
                case eHandling::Own:
                case eHandling::Tables: e->own(c.offset, c.size, v); break;
                case eHandling::Subsystem: RunSubsystemReader(*e, v, c); break;
                case eHandling::AudioGroups:
                    if (g_GameOptions.Get(eOption_Audio)) RunSubsystemReader(*e, v, c);
                    break;
                case eHandling::Nine: MAIN_CONSOLE("Nine-slice resource type not handled yet\n"); break;
                case eHandling::Skip: break;
            }
        }
        MemoryManager::PopLabel();
        if (g_Wad.failed) break;
    }
    // Code is verified once its chains are linked and before anything can run it.
    if (!g_Wad.failed) Wad_VerifyCode(v);
    if (!g_Wad.failed) Texture_FindFallback();
    if (!g_Wad.failed) AddSkeletonAtlasPages();
    Loader_EndLoadObjects();
    return allKnown && !g_Wad.failed;
}
