// TXTR: one texture page per entry; then every TPAG entry's page index becomes that page's texture id
// and the texture groups learn their pages.
#include <cstring>
#include <vector>

#include "loader_internal.h"
#include "zarnith/foundation/console.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/shell/data_file.h"

int Wad_TexturePageCount() {
    if (!g_Wad.tpagOffset) return 0;
    return static_cast<int>(Wad_View().U32(g_Wad.tpagOffset));
}

const std::int16_t* Wad_TexturePageEntry(int index) {
    if (index < 0 || index >= Wad_TexturePageCount()) return nullptr;
    std::uint32_t at = Wad_View().U32(g_Wad.tpagOffset + 4 + 4u * static_cast<std::uint32_t>(index));
    return reinterpret_cast<const std::int16_t*>(g_Wad.file + at);
}

bool TXTR_Load(std::uint32_t body, std::uint32_t size, const SWadView& v) {
    if (size < 4 || v.U32(body) > (size - 4) / 4) {
        Load_Fail("Error on load\nTXTR chunk of %u bytes holds a count it cannot fit\n", size);
        return false;
    }
    // Pages take their images from the file in place: those are never freed with a texture.
    Texture_SetGameDataTest(Wad_ContainsPointer);
    std::uint32_t count = v.U32(body);
    SWadRange chunk{body, size};
    std::vector<STXTREntry> pages(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t at = v.U32(body + 4 + 4 * i);
        if (!chunk.Contains(at, 28)) {
            Load_Fail("Error on load\nTexture page %u lies outside its chunk\n", i);
            return false;
        }
        STXTREntry& p = pages[i];
        p.flags = v.U32(at);
        p.mipLevels = v.U32(at + 4);
        p.imageSize = v.U32(at + 8);
        p.width = v.I16(at + 12);
        p.height = v.I16(at + 16);
        p.fileNumber = v.I32(at + 20);
        std::uint32_t dataAt = v.U32(at + 24);
        if (dataAt != 0) {
            if (!v.Has(dataAt, p.imageSize) || p.imageSize > 0x7FFFFFFFu) {
                Load_Fail("Error on load\nImage of texture page %u lies outside the file\n", i);
                return false;
            }
            p.image = v.data + dataAt;
        } else {
            p.imageSize = 0;
        }
    }
    // Every entry is checked before any page is made: a bad file leaves no half-made table.
    g_Wad.textureIds.assign(count, -1);
    g_TextureTable.txtrToId.assign(count, -1);
    for (std::uint32_t i = 0; i < count; ++i)
        g_Wad.textureIds[i] = Texture_LoadTXTREntry(static_cast<int>(i), pages[i]);

    // TPAG was checked when read: entries lie in their chunk on even offsets.
    std::vector<STexturePageEntry*> entries(static_cast<std::size_t>(Wad_TexturePageCount()));
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i] = reinterpret_cast<STexturePageEntry*>(
            v.data + v.U32(g_Wad.tpagOffset + 4 + 4u * static_cast<std::uint32_t>(i)));
    Texture_RemapEntries(entries.data(), static_cast<int>(entries.size()));
    TextureGroup_RemapTextures();
    TextureGroup_AssignPages();
    return true;
}
