// The LANG chunk.
#include "loader_internal.h"
#include "zarnith/shell/languages.h"

SLanguages g_Languages;

namespace {

// Offset 0 skips the range test; any other offset must lie inside the file. On failure the output
// pointer is left as it was.
bool TextAt(const SWadView& v, std::uint32_t at, const char** out) {
    std::uint32_t offset = v.U32(at);
    if (offset != 0 && offset >= v.size) return false;
    *out = v.Text(offset);
    return true;
}

}  // namespace

void Languages_Free() { g_Languages = SLanguages{}; }

bool LANG_Load(std::uint32_t body, std::uint32_t size, const SWadView& v) {
    // The old table goes first, so a failed load leaves no languages rather than the previous
    // game's.
    Languages_Free();
    if (size < 12) {
        Load_Fail("Error on load\nLANG chunk of %u bytes is too short\n", size);
        return false;
    }
    std::int32_t languages = v.I32(body + 4);
    std::int32_t entries = v.I32(body + 8);
    // Both counts must fit the chunk, also when the other one is 0.
    std::uint64_t need = 12 + 4ull * static_cast<std::uint32_t>(entries) +
                         std::uint64_t{static_cast<std::uint32_t>(languages)} * (8 + 4ull * static_cast<std::uint32_t>(entries));
    // Two languages of three texts need 12 + 4 * 3 + 2 * (8 + 4 * 3) = 64 bytes: counts, entry
    // names, then a name, a region and the texts for each language.
    if (languages < 0 || entries < 0 || need > size) {
        Load_Fail("Error on load\nLANG chunk of %u bytes cannot hold %d languages of %d texts\n", size, languages,
                  entries);
        return false;
    }
    if (languages == 0 || entries == 0) {
        g_Languages.current = -1;
        return true;
    }
    // Filled aside and moved into place only when complete, so the jump to outside never leaves a
    // half-read table behind.
    SLanguages table;
    std::uint32_t at = body + 12;
    table.entryNames.resize(static_cast<std::size_t>(entries));
    for (auto& name : table.entryNames) {
        if (!TextAt(v, at, &name)) goto outside;
        at += 4;
    }
    table.languages.resize(static_cast<std::size_t>(languages));
    for (SLanguage& l : table.languages) {
        if (!TextAt(v, at, &l.name) || !TextAt(v, at + 4, &l.region)) goto outside;
        at += 8;
        l.texts.resize(static_cast<std::size_t>(entries));
        // Texts follow the order of entryNames, so one index serves both.
        for (auto& text : l.texts) {
            if (!TextAt(v, at, &text)) goto outside;
            at += 4;
        }
    }
    table.current = 0;
    g_Languages = std::move(table);
    return true;
outside:
    Load_Fail("Error on load\nA LANG text lies outside the file\n");
    return false;
}
