// Feeds arbitrary bytes to the game-data loader (both passes, the tables, the chains) and to
// the debug side-file reader. A finding is any crash or sanitizer report; load errors are
// the expected answer to damaged input.
#include <cstdint>
#include <cstring>

#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/audio_groups.h"
#include "zarnith/audio/sound_assets.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/fonts/font.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/shell/data_file.h"
#include "zarnith/shell/languages.h"
#include "zarnith/shell/loader_services.h"
#include "fuzz_loader_setup.h"

namespace {

bool g_ready = false;

void Setup() {
    Loader_SetServices(fuzzsetup::QuietLoader());
    g_ready = true;
}

// Reads everything the rest of the runtime may read after a successful load.
void Touch() {
    volatile std::size_t sink = 0;
    for (int i = 0; i < g_Wad.stringCount; ++i) {
        std::uint32_t length = 0;
        const char* t = Wad_GetString(i, &length);
        sink = sink + (t ? t[length] + std::strlen(t) : 0);
    }
    for (int i = 0; i < Wad_TexturePageCount(); ++i) sink = sink + static_cast<std::size_t>(Wad_TexturePageEntry(i)[10]);
    for (const SWadCodeEntry& e : g_Wad.codes) {
        if (e.name) sink = sink + std::strlen(e.name);
        for (std::uint32_t pc = 0; pc + 4 <= e.length; pc += 4) sink = sink + g_Wad.file[e.blockOffset + pc + 3];
    }
    for (const SWadLocalNames& record : g_Wad.localNames) {
        sink = sink + std::strlen(record.codeName);
        for (const char* name : record.names) sink = sink + std::strlen(name);
    }
    for (std::size_t i = 0; i < g_Audio.assets.size(); ++i) {
        if (const char* n = Audio_GetAssetName(static_cast<std::int32_t>(i))) sink = sink + std::strlen(n);
        const cAudio_Sound* s = g_Audio.assets[i].get();
        if (!s || !s->data) continue;
        std::uint32_t length = 0;
        std::memcpy(&length, s->data, 4);
        if (length) sink = sink + s->data[4] + s->data[3 + length];
        sink = sink + s->fileName.size();
    }
    for (std::int32_t g = 0; g < g_AudioGroups.Count(); ++g) sink = sink + std::strlen(g_AudioGroups.GetName(g));
    // Font records are read in place: every glyph and pair must lie in the file.
    for (const CFontZN* f : g_FontTable.fonts) {
        if (!f) continue;
        if (f->name) sink = sink + std::strlen(f->name);
        if (f->pageEntry) sink = sink + static_cast<std::size_t>(f->pageEntry->texture);
        for (int i = 0; i < f->glyphCount; ++i)
            for (int k = 0; k < f->glyphs[i]->kerningCount; ++k) sink = sink + static_cast<std::size_t>(f->glyphs[i]->Pairs()[k].amount);
    }
    for (const char* n : g_FontTable.names)
        if (n) sink = sink + std::strlen(n);
    // Shader names and attribute names point into the file; error texts are copies.
    for (const auto& s : g_Shaders) {
        sink = sink + std::strlen(s->name) + s->errorText.size();
        for (const char* a : s->attributeNames) sink = sink + std::strlen(a);
    }
    for (const char* f : g_Wad.features)
        if (f) sink = sink + std::strlen(f);
    for (const SLanguage& l : g_Languages.languages)
        for (const char* t : l.texts)
            if (t) sink = sink + std::strlen(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!g_ready) Setup();
    if (Wad_LoadFromMemory(data, size)) Touch();
    // The same bytes as a debug side file.
    auto* copy = static_cast<std::uint8_t*>(MEM_ALLOC_NOCLEAR(size + 1));
    if (size) std::memcpy(copy, data, size);
    copy[size] = 0;
    Wad_ReadDebugFile(copy, static_cast<std::uint32_t>(size));
    volatile std::size_t sink = 0;
    for (int i = 0; i < 4; ++i) {
        int entries = 0;
        if (const std::int32_t* lines = Wad_DebugLineTable(i, &entries))
            for (int k = 0; k < entries * 2; ++k) sink = sink + static_cast<std::size_t>(lines[k]);
        if (const char* s = Wad_DebugSource(i)) sink = sink + std::strlen(s);
        if (const char* s = Wad_DebugInstanceName(i)) sink = sink + std::strlen(s);
    }
    Audio_FreeAll();
    // The program's shut-down frees the fonts; here every input ends like one.
    Font_Shutdown();
    Shader_FreeAll();
    g_Recording.shaders.clear();  // the back end's table only grows in a run; one input is a run here
    Wad_Free();
    // The runtime's shut-down frees the texture table's slots; here every input ends like one.
    Texture_ResetTable();
    return 0;
}
