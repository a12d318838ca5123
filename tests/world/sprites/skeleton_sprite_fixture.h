// Skeleton sprites (kind 2) around payloads, written by our builder into a layer game's SPRT
// chunk and read back by the chunk reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/databuild/databuild.h"
#include "zarnith/sprites/sprite.h"

namespace skeltest {

// Skeleton sprites "spr_rig", "spr_rig1"... around the payloads in order. bytes keeps the file,
// which the sprites read from, and layout where its chunks are; false with error set when loading
// fails.
inline bool LoadSkeletonSprites(const std::vector<std::vector<std::uint8_t>>& payloads,
                                std::vector<std::uint8_t>& bytes, databuild::Layout& layout, std::string* error) {
    databuild::Project p;
    p.header.majorVersion = 2;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        databuild::Sprite s;
        s.name = i == 0 ? "spr_rig" : "spr_rig" + std::to_string(i);
        s.entryVersion = 1;
        s.kind = 2;
        s.payload = payloads[i];
        p.sprites.push_back(s);
    }
    std::string why;
    EXPECT_TRUE(databuild::Build(p, &bytes, &why, &layout)) << why;
    bytes.push_back(0);
    return SPRT_Load(SWadView{bytes.data(), static_cast<std::uint32_t>(bytes.size())}, layout.chunkBody["SPRT"],
                     layout.chunkSize["SPRT"], 2, *error);
}

inline bool LoadSkeletonSprite(const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& bytes,
                               databuild::Layout& layout, std::string* error) {
    return LoadSkeletonSprites({payload}, bytes, layout, error);
}

}  // namespace skeltest
