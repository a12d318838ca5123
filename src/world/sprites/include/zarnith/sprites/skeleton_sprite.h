// The skeleton data of a skeleton sprite: its atlas (pages with engine textures) and the
// skeleton read from the exporter's JSON, shared read-only by every instance of the sprite.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zarnith/foundation/wad_reader.h"
#include "zarnith/skeleton/skeleton.h"

class CInstance;
class CSkeletonInstance;
class CSprite;

class CSkeletonSprite {
public:
    // Reads a kind-2 payload at the reader's position. Null with why set when the payload does
    // not fit its chunk; otherwise a sprite, possibly incomplete (LastError tells why).
    static CSkeletonSprite* LoadFromPayload(CWadReader& reader, std::string& why);
    // Versions 2 and 3: page records follow the texts.
    static CSkeletonSprite* LoadFromPages(const std::uint8_t* texts, std::uint32_t jsonLength,
                                          std::uint32_t atlasLength, CWadReader& pages, std::uint32_t pageCount,
                                          std::string& why);
    // Versions 0 and 1: one page whose size comes from the header.
    static CSkeletonSprite* LoadFromImage(const std::uint8_t* texts, std::uint32_t jsonLength,
                                          std::uint32_t atlasLength, const std::uint8_t* image,
                                          std::uint32_t imageLength, int width, int height);
    // "<dir><name>.atlas" and "<dir><name>.json" beside path, from the save area or the bundle.
    static CSkeletonSprite* LoadFromFile(const char* path);

    ~CSkeletonSprite() { Destroy(); }
    bool IsValid() const { return m_hasAtlas && m_hasData; }
    void Destroy();
    int GetAtlasCount() const { return m_hasAtlas ? static_cast<int>(m_atlas.pages.size()) : 0; }
    int GetAtlasTexture(int page) const;
    const std::string& LastError() const { return m_error; }

    // Drawing. Frames are in the skeleton's own frames; colours are 0xBBGGRR.
    // The frame of instance's own state when it has one, else the sprite posed afresh.
    void DrawInstance(float frame, float x, float y, float xscale, float yscale, float angle, std::uint32_t colour,
                      float alpha, CInstance* instance);
    // Null names: the first animation, the default skin. With an instance its state is used.
    void Draw(const char* animation, const char* skin, float frame, float x, float y, float xscale, float yscale,
              float angle, std::uint32_t colour, float alpha, CInstance* instance);
    void DrawTime(const char* animation, const char* skin, float seconds, float x, float y, float xscale,
                  float yscale, float angle, std::uint32_t colour, float alpha);
    void DrawInstanceCopy(const CSkeletonInstance& source, const char* animation, const char* skin, float frame,
                          float x, float y, float xscale, float yscale, float angle, std::uint32_t colour,
                          float alpha);
    void DrawCollision(const char* animation, float frame, float x, float y, float xscale, float yscale, float angle,
                       CSprite* sprite);
    void DrawSkeleton(const zskel::CSkeleton& skeleton, std::uint32_t colour, float alpha);
    static void DrawBounds(const zskel::SBounds& bounds);
    // Names of the slots whose attachments hold the point, topmost first, of the instance's
    // skeleton (or this sprite posed afresh) at frame and placement.
    void FindSlotsAtPoint(CInstance* instance, const char* animation, const char* skin, float frame, float x, float y,
                          float xscale, float yscale, float angle, float px, float py,
                          std::vector<std::string>& names);

    zskel::SAtlas m_atlas;           // pages (each owning its texture) and regions
    zskel::SSkeletonData m_data;     // bones, slots, skins, events and animations
    std::string m_error;             // why the skeleton is incomplete, empty when it is not
    bool m_hasAtlas = false;         // the atlas text was read
    bool m_hasData = false;          // the JSON text was read
    bool m_premultipliedAlpha = false;  // no loading path sets it; reported by sprite_get_info
    std::unique_ptr<zskel::CClipper> m_clipper;  // made by the first clipping attachment drawn
};
