// One skeleton sprite ("spr_rig", kind 2) around a payload, written by our builder into a layer
// game's SPRT chunk and read back by the chunk reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/databuild/databuild.h"
#include "zarnith/sprites/sprite.h"

namespace skeltest {

// bytes keeps the file, which the sprite reads from, and layout where its chunks are; false with
// error set when loading fails.
inline bool LoadSkeletonSprite(const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& bytes,
                               databuild::Layout& layout, std::string* error) {
    databuild::Project p;
    p.header.majorVersion = 2;
    databuild::Sprite s;
    s.name = "spr_rig";
    s.entryVersion = 1;
    s.kind = 2;
    s.payload = payload;
    p.sprites = {s};
    std::string why;
    EXPECT_TRUE(databuild::Build(p, &bytes, &why, &layout)) << why;
    bytes.push_back(0);
    return SPRT_Load(SWadView{bytes.data(), static_cast<std::uint32_t>(bytes.size())}, layout.chunkBody["SPRT"],
                     layout.chunkSize["SPRT"], 2, *error);
}

}  // namespace skeltest
