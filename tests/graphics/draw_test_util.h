// What the recording back end's batch received, as vertices.
#pragma once

#include <cstring>
#include <vector>

#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/render_backend/recording/recording.h"

namespace drawtest {

template <typename V>
std::vector<V> Vertices(const SRecordedDraw& d) {
    std::vector<V> out(d.bytes.size() / sizeof(V));
    if (!out.empty()) std::memcpy(out.data(), d.bytes.data(), out.size() * sizeof(V));
    return out;
}

// Flushes the batch and hands over the draws it made since the last call.
inline std::vector<SRecordedDraw> TakeDraws() {
    GR_D3D_FlushVerts();
    std::vector<SRecordedDraw> draws = std::move(g_Recording.draws);
    g_Recording.draws.clear();
    return draws;
}

}  // namespace drawtest
