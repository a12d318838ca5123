/*
 * Compresses samples to a JPEG in memory and turns libjpeg's fatal errors into a C++ exception.
 * EncodeJPEG owns the state and the clean-up, while Run makes the calls that can fail. An error
 * jumps back into Run, which returns false, and EncodeJPEG throws only after everything is
 * released.
 */
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <csetjmp>

#include <jpeglib.h>

#include <stdexcept>

#include "imagefix/codec_writers.h"

namespace imagefix {
namespace {

// `manager` must stay the first member: libjpeg keeps a pointer to it, and ErrorExit casts that
// pointer back to the whole structure.
struct Error {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that this handler does not return to it.
void ErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Error*>(cinfo->err)->jump, 1); }

struct Encode {
    jpeg_compress_struct info;
    Error error;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

bool Run(Encode* e, const std::uint8_t* samples, int width, int height, int components, int quality, bool progressive) {
    // Set before the first call that can fail. The jump skips destructors, so keep objects that
    // need them out of this function.
    if (setjmp(e->error.jump)) return false;
    jpeg_create_compress(&e->info);
    jpeg_mem_dest(&e->info, &e->buffer, &e->size);
    e->info.image_width = static_cast<JDIMENSION>(width);
    e->info.image_height = static_cast<JDIMENSION>(height);
    e->info.input_components = components;
    e->info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    // The defaults are derived from the input colour space, so it is set first; quality and
    // progression then adjust them.
    jpeg_set_defaults(&e->info);
    jpeg_set_quality(&e->info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&e->info);
    jpeg_start_compress(&e->info, TRUE);
    // jpeg_write_scanlines advances next_scanline. For RGB 10 pixels wide, row 2 starts at sample
    // 60.
    while (e->info.next_scanline < e->info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples + static_cast<std::size_t>(e->info.next_scanline) * width * components);
        jpeg_write_scanlines(&e->info, &row, 1);
    }
    jpeg_finish_compress(&e->info);
    return true;
}

}  // namespace

std::vector<std::uint8_t> EncodeJPEG(const std::uint8_t* samples, int width, int height, int components, int quality,
                                     bool progressive) {
    auto* e = new Encode();
    // Creating the compressor can already fail, so the error manager is installed before Run.
    e->info.err = jpeg_std_error(&e->error.manager);
    e->error.manager.error_exit = ErrorExit;
    bool ok = Run(e, samples, width, height, components, quality, progressive);
    jpeg_destroy_compress(&e->info);
    std::vector<std::uint8_t> out;
    if (ok) out.assign(e->buffer, e->buffer + e->size);
    // jpeg_mem_dest allocates with malloc, hence free, and only once the bytes are copied.
    std::free(e->buffer);
    delete e;
    if (!ok) throw std::runtime_error("libjpeg refused the image");
    return out;
}

}  // namespace imagefix
