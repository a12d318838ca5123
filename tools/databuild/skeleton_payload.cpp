// Skeleton payloads for SPRT entries of kind 2: texts scrambled with the runtime's keystream.
#include "zarnith/databuild/databuild.h"
#include "zarnith/skeleton/skeleton.h"

namespace databuild {

namespace {

// Writes the least significant byte first by shifting, so 0x01020304 is stored as 04 03 02 01 on a
// host of either byte order.
void Word(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Scrambled(std::vector<std::uint8_t>& out, const std::string& text) {
    // The offset is taken before the insert, because growing the vector may move its storage. Only
    // the bytes added here are scrambled, and each text gets a call of its own.
    const std::size_t at = out.size();
    out.insert(out.end(), text.begin(), text.end());
    zskel::Text_Scramble(out.data() + at, text.size());
}

}  // namespace

std::vector<std::uint8_t> SkeletonPayload(std::uint32_t version, const std::string& json, const std::string& atlas,
                                          const std::vector<SSkeletonPage>& pages) {
    std::vector<std::uint8_t> out;
    Word(out, version);
    // The second header word is a constant zero in both layouts.
    Word(out, 0);
    Word(out, static_cast<std::uint32_t>(json.size()));
    Word(out, static_cast<std::uint32_t>(atlas.size()));
    if (version <= 1) {
        // The old layout has room for one page, so later pages are dropped. With no pages a
        // default one fills in, which keeps the header at seven words.
        const SSkeletonPage first = pages.empty() ? SSkeletonPage{} : pages.front();
        Word(out, static_cast<std::uint32_t>(first.image.size()));
        Word(out, static_cast<std::uint32_t>(first.width));
        Word(out, static_cast<std::uint32_t>(first.height));
        Scrambled(out, json);
        Scrambled(out, atlas);
        out.insert(out.end(), first.image.begin(), first.image.end());
        return out;
    }
    Word(out, static_cast<std::uint32_t>(pages.size()));
    Scrambled(out, json);
    Scrambled(out, atlas);
    for (const SSkeletonPage& page : pages) {
        Word(out, static_cast<std::uint32_t>(page.width));
        Word(out, static_cast<std::uint32_t>(page.height));
        // Here the image size follows the dimensions, while the old layout puts it before them.
        Word(out, static_cast<std::uint32_t>(page.image.size()));
        out.insert(out.end(), page.image.begin(), page.image.end());
    }
    return out;
}

}  // namespace databuild
