// imagefix: turns a PNG into the compact texture form.
//   imagefix [--bzip2] input.png output
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "imagefix/qoif_writer.h"

int main(int argc, char** argv) {
    bool compress = false;
    int arg = 1;
    // The option counts only in first place. From here `arg` is the input's position and `arg + 1`
    // the output's.
    if (arg < argc && std::strcmp(argv[arg], "--bzip2") == 0) {
        compress = true;
        ++arg;
    }
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: imagefix [--bzip2] input.png output\n");
        return 2;
    }
    // libpng's simplified reader expects a zeroed structure with the version filled in before the
    // first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, argv[arg])) {
        std::fprintf(stderr, "imagefix: %s: %s\n", argv[arg], image.message);
        return 1;
    }
    // Set between the two read calls, this makes libpng convert whatever the PNG holds to 8-bit
    // RGBA. The size macro depends on it: a 3 x 2 image needs 24 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, the layout the encoder indexes.
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        std::fprintf(stderr, "imagefix: %s: %s\n", argv[arg], image.message);
        return 1;
    }
    // Encoding finishes before the output is opened, so an image with a side over 65535 or a bzip2
    // failure leaves an existing output file as it was.
    try {
        std::vector<std::uint8_t> out = imagefix::EncodeQOIF(rgba.data(), static_cast<int>(image.width),
                                                              static_cast<int>(image.height));
        if (compress) out = imagefix::CompressQOIF(out);
        std::ofstream file(argv[arg + 1], std::ios::binary);
        file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        if (!file) {
            std::fprintf(stderr, "imagefix: cannot write %s\n", argv[arg + 1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "imagefix: %s\n", e.what());
        return 1;
    }
    return 0;
}
