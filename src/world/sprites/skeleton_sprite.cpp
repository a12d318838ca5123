/*
 * Builds skeleton sprites from a versioned payload or from loose files, and releases them again.
 * Payload data goes from the reader, through the layout for its version, to one shared builder;
 * loose files are read and parsed on their own path. On both paths the atlas is parsed first,
 * creating the page textures through a hook, and the JSON is then read against it. A damaged
 * payload gives null and a reason in why, while a parse failure still gives a sprite, whose flags
 * tell how far it got.
 */
#include "zarnith/sprites/skeleton_sprite.h"

#include <cstring>
#include <vector>

#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/image_codec.h"
#include "zarnith/graphics/texture_table.h"

namespace {

// Borrows its bytes: data points into the payload being read, so that block must stay alive until
// Build has run.
struct SPageImage {
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    int width = 0, height = 0;
};

// The texts are unscrambled in a copy: the game data keeps its bytes as they were read.
std::string PlainText(const std::uint8_t* bytes, std::uint32_t length) {
    std::string text(reinterpret_cast<const char*>(bytes), length);
    zskel::Text_Unscramble(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    return text;
}

// Reads the atlas and the skeleton; page images come from the table in page order, surplus
// pages reusing the last image.
CSkeletonSprite* Build(const std::string& json, const std::string& atlas, const std::vector<SPageImage>& images) {
    auto* s = new CSkeletonSprite();
    std::size_t next = 0;
    auto hook = [&](zskel::SAtlasPage& page, const std::string&) {
        // The id is set before the early return, so a page without an image holds -1, which
        // Destroy skips.
        page.texture = -1;
        if (images.empty()) return;
        const SPageImage& image = images[next];
        page.width = image.width;
        page.height = image.height;
        page.texture = Texture_CreateFromImageData(0, 0, image.data, static_cast<int>(image.length));
        // Stops at the last image: with 2 images and 4 pages, the pages take images 0, 1, 1 and 1,
        // through a create call for each.
        if (next + 1 < images.size()) ++next;
    };
    s->m_hasAtlas = zskel::Atlas_Read(atlas, "", hook, s->m_atlas, s->m_error);
    if (s->m_hasAtlas) s->m_hasData = zskel::SkeletonData_ReadJson(json, s->m_atlas, s->m_data, s->m_error);
    return s;
}

// The file from the save area when it is there, else from the bundle; empty when neither.
bool ReadGameFile(const std::string& name, std::string& out) {
    std::int32_t size = 0;
    void* bytes = nullptr;
    if (LoadSave_SaveFileExists(name.c_str()))
        bytes = LoadSave_ReadSaveFile(name.c_str(), &size);
    else if (LoadSave_BundleFileExists(name.c_str()))
        bytes = LoadSave_ReadBundleFile(name.c_str(), &size);
    if (!bytes) return false;
    out.assign(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
    MemoryManager::Free(bytes);
    return true;
}

}  // namespace

CSkeletonSprite* CSkeletonSprite::LoadFromPayload(CWadReader& r, std::string& why) {
    const std::uint32_t version = r.U32();
    // Read just to step over the word; without it the fields that follow would be taken from the
    // wrong place.
    r.U32();
    const std::uint32_t jsonLength = r.U32(), atlasLength = r.U32();
    if (version <= 1) {
        const std::uint32_t imageLength = r.U32();
        const int width = r.I32(), height = r.I32();
        // The two texts lie back to back. Their sum is taken in 64 bits because 32 would wrap:
        // lengths 0xFFFFFFFF and 2 would ask for 1 byte.
        const std::uint8_t* texts = r.Bytes(std::uint64_t{jsonLength} + atlasLength);
        const std::uint8_t* image = r.Bytes(imageLength);
        if (!r.Ok()) {
            why = "skeleton payload: " + r.Error();
            return nullptr;
        }
        return LoadFromImage(texts, jsonLength, atlasLength, image, imageLength, width, height);
    }
    const std::uint32_t pageCount = r.U32();
    const std::uint8_t* texts = r.Bytes(std::uint64_t{jsonLength} + atlasLength);
    if (!r.Ok()) {
        why = "skeleton payload: " + r.Error();
        return nullptr;
    }
    if (version > 3) {
        // A later layout is not ours to guess: the sprite stays without skeleton data.
        auto* s = new CSkeletonSprite();
        s->m_error = "skeleton payload version " + std::to_string(version) + " is not supported";
        return s;
    }
    return LoadFromPages(texts, jsonLength, atlasLength, r, pageCount, why);
}

CSkeletonSprite* CSkeletonSprite::LoadFromPages(const std::uint8_t* texts, std::uint32_t jsonLength,
                                                std::uint32_t atlasLength, CWadReader& r, std::uint32_t pageCount,
                                                std::string& why) {
    // A page record takes at least 12 bytes, its three 4-byte fields, so 30 bytes left allow 2
    // pages at most. Testing this first keeps a damaged count from sizing the vector below.
    if (pageCount > r.Left() / 12) {
        why = "skeleton payload: a page count of " + std::to_string(pageCount) + " does not fit its chunk";
        return nullptr;
    }
    std::vector<SPageImage> images(pageCount);
    for (SPageImage& page : images) {
        page.width = r.I32();
        page.height = r.I32();
        page.length = r.U32();
        page.data = r.Bytes(page.length);
    }
    if (!r.Ok()) {
        why = "skeleton payload: " + r.Error();
        return nullptr;
    }
    return Build(PlainText(texts, jsonLength), PlainText(texts + jsonLength, atlasLength), images);
}

CSkeletonSprite* CSkeletonSprite::LoadFromImage(const std::uint8_t* texts, std::uint32_t jsonLength,
                                                std::uint32_t atlasLength, const std::uint8_t* image,
                                                std::uint32_t imageLength, int width, int height) {
    return Build(PlainText(texts, jsonLength), PlainText(texts + jsonLength, atlasLength),
                 {SPageImage{image, imageLength, width, height}});
}

// Takes folder and base name from path and ignores its extension, so spr/hero.png loads
// spr/hero.atlas and spr/hero.json. When either is missing, the new sprite comes back without any
// parsing.
CSkeletonSprite* CSkeletonSprite::LoadFromFile(const char* path) {
    const std::string p = path;
    const std::size_t slash = p.find_last_of("/\\");
    const std::size_t dot = p.find_last_of('.');
    // Without a separator the folder is the root of the save area or bundle.
    const std::string directory = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A dot counts as the extension only past the first character of the name: a.b/hero gives
    // hero, and .hero keeps its dot.
    const std::string name = p.substr(nameStart, dot != std::string::npos && dot > nameStart ? dot - nameStart
                                                                                              : std::string::npos);
    auto* s = new CSkeletonSprite();
    std::string atlasText, jsonText;
    if (!ReadGameFile(directory + name + ".atlas", atlasText) || !ReadGameFile(directory + name + ".json", jsonText))
        return s;
    auto hook = [](zskel::SAtlasPage& page, const std::string& imagePath) {
        page.texture = -1;
        std::string bytes;
        if (!ReadGameFile(imagePath, bytes)) return;
        int width = 0, height = 0;
        const std::uint8_t* pixels = ReadPNG(bytes.data(), static_cast<int>(bytes.size()), &width, &height, false);
        if (pixels) {
            page.width = width;
            page.height = height;
            page.texture = Texture_CreateFromImageData(width, height, pixels, width * height * 4);
        }
        // Called after the texture is made, since pixels is used until then, and also when
        // decoding failed.
        ReadPNG_Release();
    };
    s->m_hasAtlas = zskel::Atlas_Read(atlasText, directory, hook, s->m_atlas, s->m_error);
    if (!s->m_hasAtlas) return s;
    if (!s->m_atlas.regions.empty()) {
        const zskel::SAtlasRegion& r = s->m_atlas.regions.front();
        Console_Main().Output("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
    }
    if (!s->m_atlas.pages.empty()) {
        const zskel::SAtlasPage& page = s->m_atlas.pages.front();
        Console_Main().Output("First page name: %s, size: %d, %d\n", page.name.c_str(), page.width, page.height);
    }
    s->m_hasData = zskel::SkeletonData_ReadJson(jsonText, s->m_atlas, s->m_data, s->m_error);
    if (s->m_hasData)
        Console_Main().Output("Default skin name: %s\n",
                              s->m_data.defaultSkin ? s->m_data.defaultSkin->name.c_str() : "");
    else
        Console_Main().Output("Error: %s\n", s->m_error.c_str());
    return s;
}

// Textures are freed before the atlas is reset because the page list holds their ids. A second
// call finds no pages and frees nothing.
void CSkeletonSprite::Destroy() {
    m_data = zskel::SSkeletonData{};
    for (const zskel::SAtlasPage& page : m_atlas.pages)
        if (page.texture >= 0 && m_hasAtlas) Texture_Free(page.texture);
    m_atlas = zskel::SAtlas{};
    m_hasAtlas = m_hasData = false;
}

// An index out of range falls back to page 0: with 2 pages, 5 gives page 0. The result is -1
// without an atlas or pages, or when the page itself got no texture.
int CSkeletonSprite::GetAtlasTexture(int page) const {
    if (!m_hasAtlas || m_atlas.pages.empty()) return -1;
    if (page <= 0 || page >= static_cast<int>(m_atlas.pages.size())) page = 0;
    return m_atlas.pages[static_cast<std::size_t>(page)].texture;
}
