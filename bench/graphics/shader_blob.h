// Reflection blobs around assembled byte code, as SHDR entries carry them: the benchmarks' game
// shaders.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zarnith/dxbcasm/assembler.h"
#include "zarnith/dxbcasm/fixture_shaders.h"

namespace benchshader {

// The texture times the vertex colour.
inline constexpr char kPassThroughPs[] = DXBCASM_FIXTURE_PS_INPUTS R"(
dcl_sampler s0, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps linear v1.xyzw
dcl_input_ps linear v2.xy
dcl_output o0.xyzw
dcl_temps 1
sample r0.xyzw, v2.xyxx, t0.xyzw, s0
mul o0.xyzw, r0.xyzw, v1.xyzw
ret
)";

// A reflection blob around assembled byte code: no buffers or samplers but what is given.
struct BlobList {
    // Entries are written in this order. Each becomes one word for the name's offset followed by
    // its own words unchanged, so the caller must supply the right number of words for that kind
    // of list.
    std::vector<std::pair<std::string, std::vector<std::int32_t>>> entries;  // name, the words after it
};
// Lays the blob out as 13 header words, the four lists' entries, the names and then the byte code.
// Returns false with out untouched if the assembly fails; on success out's old contents are
// replaced.
inline bool Blob(const char* assembly, const BlobList& buffers, const BlobList& variables, const BlobList& samplers,
          const BlobList& inputs, std::vector<std::uint8_t>* out) {
    std::vector<std::uint8_t> code;
    dxbcasm::Error error;
    if (!dxbcasm::Assemble(assembly, &code, &error)) return false;
    std::vector<std::uint32_t> words(13, 0);
    std::vector<std::pair<std::size_t, std::string>> names;
    const BlobList* lists[4] = {&buffers, &variables, &samplers, &inputs};
    const int headerCount[4] = {1, 2, 3, 5}, headerOffset[4] = {7, 8, 9, 11};
    for (int l = 0; l < 4; ++l) {
        words[std::size_t(headerCount[l])] = std::uint32_t(lists[l]->entries.size());
        // Taken before the list's entries are appended, so it is the byte offset of the first one:
        // 13 * 4 = 52 for the first list that isn't empty. An empty list keeps offset 0.
        if (!lists[l]->entries.empty()) words[std::size_t(headerOffset[l])] = std::uint32_t(words.size() * 4);
        for (const auto& [name, rest] : lists[l]->entries) {
            // The name's offset depends on the final word count, so a 0 holds its place and its
            // index is kept for the loop below.
            names.emplace_back(words.size(), name);
            words.push_back(0);
            for (std::int32_t w : rest) words.push_back(std::uint32_t(w));
        }
    }
    std::vector<std::uint8_t> text;
    for (const auto& [at, name] : names) {
        // No words are added from here on, so words.size() * 4 is where the text starts. With a
        // single entry zn_BaseTexture {0, 0} there are 16 words: the name lands at 64, takes 15
        // bytes, is padded to 16, and the code starts at 80.
        words[at] = std::uint32_t(words.size() * 4 + text.size());
        text.insert(text.end(), name.begin(), name.end());
        text.push_back(0);
    }
    while (text.size() % 4) text.push_back(0);
    words[6] = std::uint32_t(code.size());
    words[12] = std::uint32_t(words.size() * 4 + text.size());
    out->resize(words.size() * 4);
    std::memcpy(out->data(), words.data(), out->size());
    out->insert(out->end(), text.begin(), text.end());
    out->insert(out->end(), code.begin(), code.end());
    return true;
}

}  // namespace benchshader
