// fontfix DESCRIPTION FONT.ttf [PAGE.png PAGE-WIDTH]: writes the TrueType file of a glyph
// description and, when asked, its page image, printing the page's glyph lines for the builder.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "fontfix/fontfix.h"
#include "imagefix/codec_writers.h"

namespace {

// A failed open leaves the stream in its failed state and the write then does nothing, so the one
// check at the end covers both steps.
bool Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    // The count includes the program name: 3 is the font alone, 5 adds the page pair. 4 is refused
    // because a page image needs its width.
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: fontfix DESCRIPTION FONT.ttf [PAGE.png PAGE-WIDTH]\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    // These iterators read the buffer directly and leave the stream's state alone, so `in` still
    // tells below whether the open succeeded.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fontfix::Font font;
    std::string error;
    // When the open failed, the parser isn't run and `error` stays empty, which selects "cannot
    // read".
    if (!in || !fontfix::ParseDescription(text, &font, &error)) {
        std::fprintf(stderr, "fontfix: %s: %s\n", argv[1], error.empty() ? "cannot read" : error.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> file = fontfix::WriteTrueType(font);
    // An empty result means the font cannot be written as described; the output path is then left
    // untouched.
    if (file.empty() || !Write(argv[2], file)) {
        std::fprintf(stderr, "fontfix: cannot write %s\n", argv[2]);
        return 1;
    }
    if (argc == 5) {
        const fontfix::Page page = fontfix::DrawPage(font, std::atoi(argv[4]));
        if (!Write(argv[3], imagefix::EncodePNGRGBA(page.rgba.data(), page.width, page.height))) {
            std::fprintf(stderr, "fontfix: cannot write %s\n", argv[3]);
            return 1;
        }
        // Printed only after the image write has succeeded, so a failed page gives the builder no
        // glyph lines.
        std::fputs(page.Lines().c_str(), stdout);
    }
    return 0;
}
