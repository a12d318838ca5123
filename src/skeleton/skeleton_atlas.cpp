/*
 * Turns an atlas's text into pages and regions, and scrambles or unscrambles byte buffers with a
 * running key. The atlas reader goes line by line: a blank line closes a page, the next line names
 * a new one, and lines without a colon open regions that the following "key: value" lines fill.
 * The page hook runs once a page's own lines are over, and texture coordinates are worked out in a
 * last pass, after the hooks.
 */
#include <cstdlib>
#include <sstream>

#include "zarnith/skeleton/skeleton.h"

namespace zskel {

// Undoes Text_Scramble by subtracting the same key sequence, modulo 256. The key depends on a
// byte's position, so a buffer must be handled whole, from its first byte.
void Text_Unscramble(std::uint8_t* bytes, std::size_t length) {
    std::uint8_t key = kTextKeyStart;
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(bytes[i] - key);
        key = static_cast<std::uint8_t>(key + kTextKeyStep);
    }
}

// The key grows by kTextKeyStep per byte and wraps at 256; Text_Unscramble must step it
// identically.
void Text_Scramble(std::uint8_t* bytes, std::size_t length) {
    std::uint8_t key = kTextKeyStart;
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(bytes[i] + key);
        key = static_cast<std::uint8_t>(key + kTextKeyStep);
    }
}

// The first region of that name in file order wins. The pointer goes into the vector, so it lasts
// until regions changes.
const SAtlasRegion* SAtlas::Find(const std::string& name) const {
    for (const SAtlasRegion& r : regions)
        if (r.name == name) return &r;
    return nullptr;
}

namespace {

// Dropping "\r" lets texts with Windows line ends read the same as others.
std::string Trim(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Pixel numbers beyond this are no page's: the line is refused.
constexpr long kLargestNumber = 1L << 24;

// The comma-separated numbers of a value; false when one is out of range.
bool Numbers(const std::string& value, std::vector<int>& out) {
    out.clear();
    std::stringstream in(value);
    std::string part;
    while (std::getline(in, part, ',')) {
        // A part that is no number reads as 0, so "true" gives a single 0, and an empty value
        // gives no numbers. Overflow makes strtol return the largest or smallest long, which the
        // limit below refuses.
        const long n = std::strtol(Trim(part).c_str(), nullptr, 10);
        if (n > kLargestNumber || n < -kLargestNumber) return false;
        out.push_back(static_cast<int>(n));
    }
    return true;
}

}  // namespace

// On failure, out keeps what was read so far and error names the line.
bool Atlas_Read(const std::string& text, const std::string& imageDirectory, const TPageHook& hook, SAtlas& out,
                std::string& error) {
    out = SAtlas{};
    std::stringstream in(text);
    std::string raw;
    bool inPage = false, pageHooked = false;
    SAtlasRegion* region = nullptr;
    int lineNumber = 0;
    // Called at a blank line, at a region's name and at the end of the text; the flag lets just
    // the first of these reach the hook for a page.
    auto hookPage = [&] {
        if (inPage && !pageHooked && hook) hook(out.pages.back(), imageDirectory + out.pages.back().name);
        pageHooked = true;
    };
    while (std::getline(in, raw)) {
        ++lineNumber;
        const std::string line = Trim(raw);
        if (line.empty()) {
            hookPage();
            inPage = false;
            region = nullptr;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (!inPage) {
            // A page's name is the whole line, even with a colon in it.
            out.pages.push_back(SAtlasPage{line, 0, 0, 0});
            inPage = true;
            pageHooked = false;
            continue;
        }
        if (colon == std::string::npos) {
            hookPage();
            out.regions.push_back(SAtlasRegion{});
            // The push may move the regions, so the pointer is taken afresh after it.
            region = &out.regions.back();
            region->name = line;
            region->page = static_cast<int>(out.pages.size()) - 1;
            continue;
        }
        const std::string key = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
        std::vector<int> n;
        // "rotate" is compared as text below, so its number may be out of range.
        if (!Numbers(value, n) && key != "rotate") {
            error = "atlas line " + std::to_string(lineNumber) + ": number out of range";
            return false;
        }
        if (!region) {
            SAtlasPage& page = out.pages.back();
            if (key == "size" && n.size() >= 2) {
                page.width = n[0];
                page.height = n[1];
            }
            continue;
        }
        // These two are refused when short because their branches below read n[0] and n[1]
        // unchecked; the other keys are skipped when short.
        if ((key == "xy" || key == "offset") && n.size() < 2) {
            error = "atlas line " + std::to_string(lineNumber) + ": bad " + key;
            return false;
        }
        if (key == "xy") {
            region->x = n[0];
            region->y = n[1];
        } else if (key == "size" && n.size() >= 2) {
            region->width = n[0];
            region->height = n[1];
        } else if (key == "bounds" && n.size() >= 4) {
            region->x = n[0];
            region->y = n[1];
            region->width = n[2];
            region->height = n[3];
        } else if (key == "orig" && n.size() >= 2) {
            region->originalWidth = n[0];
            region->originalHeight = n[1];
        } else if (key == "offset") {
            region->offsetX = n[0];
            region->offsetY = n[1];
        } else if (key == "offsets" && n.size() >= 4) {
            region->offsetX = n[0];
            region->offsetY = n[1];
            region->originalWidth = n[2];
            region->originalHeight = n[3];
        } else if (key == "rotate") {
            region->rotate = value == "true" || value == "90";
        }
    }
    hookPage();
    // Regions without an original size were not trimmed and take their own size.
    for (SAtlasRegion& r : out.regions) {
        if (r.originalWidth == 0) r.originalWidth = r.width;
        if (r.originalHeight == 0) r.originalHeight = r.height;
        const SAtlasPage& page = out.pages[static_cast<std::size_t>(r.page)];
        if (page.width <= 0 || page.height <= 0) continue;
        // A rotated region covers height by width on its page: 64 by 32 at 0, 0 on a 128 by 128
        // page gives u2 = 32/128 = 0.25 and v2 = 64/128 = 0.5.
        const int w = r.rotate ? r.height : r.width, h = r.rotate ? r.width : r.height;
        r.u = static_cast<float>(r.x) / static_cast<float>(page.width);
        r.v = static_cast<float>(r.y) / static_cast<float>(page.height);
        r.u2 = static_cast<float>(r.x + w) / static_cast<float>(page.width);
        r.v2 = static_cast<float>(r.y + h) / static_cast<float>(page.height);
    }
    return true;
}

}  // namespace zskel
