// TXTR: one texture per page; then every TPAG entry's page index becomes that page's texture id.
#include <cstring>
#include <vector>

#include "loader_internal.h"
#include "zarnith/foundation/console.h"
#include "zarnith/shell/loader_services.h"

int Wad_TexturePageCount() {
    if (!g_Wad.tpagOffset) return 0;
    return static_cast<int>(Wad_View().U32(g_Wad.tpagOffset));
}

const std::int16_t* Wad_TexturePageEntry(int index) {
    if (index < 0 || index >= Wad_TexturePageCount()) return nullptr;
    std::uint32_t at = Wad_View().U32(g_Wad.tpagOffset + 4 + 4u * static_cast<std::uint32_t>(index));
    return reinterpret_cast<const std::int16_t*>(g_Wad.file + at);
}

bool TXTR_Load(std::uint32_t body, std::uint32_t size) {
    WadView v = Wad_View();
    const SLoaderServices& s = Loader_Services();
    if (size < 4 || v.U32(body) > (size - 4) / 4) {
        Load_Fail("Error on load\nTXTR chunk of %u bytes holds a count it cannot fit\n", size);
        return false;
    }
    std::uint32_t count = v.U32(body);
    WadRange chunk{body, size};
    std::vector<STextureSource> pages(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t at = v.U32(body + 4 + 4 * i);
        if (!chunk.Contains(at, 28)) {
            Load_Fail("Error on load\nTexture page %u lies outside its chunk\n", i);
            return false;
        }
        STextureSource& p = pages[i];
        p.flags = v.U32(at);
        p.scaled = v.U32(at + 4);
        p.dataSize = v.U32(at + 8);
        p.width = static_cast<int>(v.U32(at + 12) & 0xFFFF);
        p.height = static_cast<int>(v.U32(at + 16) & 0xFFFF);
        p.group = v.I32(at + 20);
        p.pageIndex = static_cast<int>(i);
        std::uint32_t dataAt = v.U32(at + 24);
        if (dataAt != 0) {
            if (!v.Has(dataAt, p.dataSize)) {
                Load_Fail("Error on load\nImage of texture page %u lies outside the file\n", i);
                return false;
            }
            p.data = v.data + dataAt;
        } else {
            p.dataSize = 0;
        }
    }
    g_Wad.textureIds.assign(count, -1);
    for (std::uint32_t i = 0; i < count; ++i)
        g_Wad.textureIds[i] = s.createTexture ? s.createTexture(pages[i]) : static_cast<int>(i);

    int entries = Wad_TexturePageCount();
    for (int i = 0; i < entries; ++i) {
        std::uint32_t at = v.U32(g_Wad.tpagOffset + 4 + 4u * static_cast<std::uint32_t>(i)) + 20;
        std::int16_t page = v.I16(at);
        if (page < 0 || static_cast<std::uint32_t>(page) >= count) {
            MAIN_CONSOLE("what!!!!\n");
            continue;
        }
        std::int16_t id = static_cast<std::int16_t>(g_Wad.textureIds[static_cast<std::size_t>(page)]);
        std::memcpy(v.data + at, &id, 2);
    }
    if (s.texturesLoaded) s.texturesLoaded(g_Wad.textureIds.data(), static_cast<int>(count));
    return true;
}
