// JPEG reading over libjpeg (API 6b), straight from the caller's memory.
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "image_internal.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/image_codec.h"

namespace {

struct SJPEGError {
    jpeg_error_mgr manager;  // first, so the library's error pointer is ours too
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool refusedSize;  // the image has no pixels or more than the readers decode: no runtime error
};

// Everything one decode touches lives here, on the heap, so that nothing in the frame that
// calls setjmp changes between the jump and its landing.
struct SJPEGDecode {
    jpeg_decompress_struct info;
    SJPEGError error;
    jpeg_source_mgr source;
    std::uint8_t* row = nullptr;
    std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
};

// libjpeg's fatal-error hook: report, then leave the library's frames by long jump; the
// runtime error is raised only once the decoder is back in our own code.
void JPEG_ErrorExit(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<SJPEGError*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    error->refusedSize = code == JERR_EMPTY_IMAGE || code == JERR_IMAGE_TOO_BIG;
    cinfo->err->format_message(cinfo, error->message);
    cinfo->err->output_message(cinfo);
    std::longjmp(error->jump, 1);
}

void SourceInit(j_decompress_ptr) {}
void SourceTerm(j_decompress_ptr) {}

// Past the end of the data the library gets an end-of-image marker, as often as it asks, so
// a truncated file ends the decode instead of looping or reading on.
boolean SourceFill(j_decompress_ptr cinfo) {
    static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

void SourceSkip(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    std::size_t n = static_cast<std::size_t>(count);
    if (n > src->bytes_in_buffer) n = src->bytes_in_buffer;
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

void Abort(SJPEGDecode* j, const char* message, bool refusedSize) {
    std::snprintf(j->error.message, sizeof(j->error.message), "%s", message);
    j->error.refusedSize = refusedSize;
    std::longjmp(j->error.jump, 1);
}

bool Decode(SJPEGDecode* j, const void* data, int length) {
    if (setjmp(j->error.jump)) return false;
    jpeg_create_decompress(&j->info);
    j->source.init_source = SourceInit;
    j->source.fill_input_buffer = SourceFill;
    j->source.skip_input_data = SourceSkip;
    j->source.resync_to_restart = jpeg_resync_to_restart;
    j->source.term_source = SourceTerm;
    j->source.next_input_byte = static_cast<const JOCTET*>(data);
    j->source.bytes_in_buffer = length > 0 ? static_cast<std::size_t>(length) : 0;
    j->info.src = &j->source;

    int header;
    while ((header = jpeg_read_header(&j->info, FALSE)) == JPEG_HEADER_TABLES_ONLY) {
    }
    if (header == JPEG_SUSPENDED) return false;
    if (!Image_DecodeSizeAllowed(j->info.image_width, j->info.image_height)) Abort(j, "JPEG image too large", true);

    jpeg_start_decompress(&j->info);
    j->width = static_cast<int>(j->info.output_width);
    j->height = static_cast<int>(j->info.output_height);
    const int components = j->info.output_components;
    j->row = static_cast<std::uint8_t*>(MEM_ALLOC(static_cast<std::size_t>(j->width) * components));
    j->pixels = Image_AllocPixels(j->width, j->height, true);
    if (!j->row || !j->pixels) Abort(j, "JPEG image too large", true);

    while (j->info.output_scanline < j->info.output_height) {
        std::uint8_t* out = j->pixels + static_cast<std::size_t>(j->info.output_scanline) * j->width * 4;
        JSAMPROW rows[1] = {j->row};
        if (jpeg_read_scanlines(&j->info, rows, 1) != 1) break;
        const std::uint8_t* in = j->row;
        for (int x = 0; x < j->width; ++x, out += 4) {
            switch (components) {
                case 1: out[0] = out[1] = out[2] = in[x]; out[3] = 255; break;
                case 3: std::memcpy(out, in + x * 3, 3); out[3] = 255; break;
                case 4: std::memcpy(out, in + x * 4, 4); break;  // CMYK stays as it is
                default: break;
            }
        }
    }
    jpeg_finish_decompress(&j->info);
    return true;
}

}  // namespace

namespace {

std::uint8_t* ReadJPEGOrRaise(const void* data, int length, int* width, int* height, bool raise) {
    if (!data) return nullptr;
    auto* j = new SJPEGDecode();
    j->info.err = jpeg_std_error(&j->error.manager);
    j->error.manager.error_exit = JPEG_ErrorExit;
    const bool ok = Decode(j, data, length);
    jpeg_destroy_decompress(&j->info);
    MemoryManager::Free(j->row);
    std::uint8_t* pixels = j->pixels;
    if (ok) {
        *width = j->width;
        *height = j->height;
        delete j;
        return pixels;
    }
    MemoryManager::Free(pixels);
    char message[JMSG_LENGTH_MAX];
    std::memcpy(message, j->error.message, sizeof(message));
    const bool raised = message[0] != 0;
    const bool refusedSize = j->error.refusedSize;
    delete j;
    if (refusedSize) {
        // Undecodable like a PNG or GIF of that size: the caller answers failure, the game goes on.
        Console_Main().Output("ReadJPEG :: %s\n", message);
        return nullptr;
    }
    if (raised && raise) Error_Raise("%s", message);
    return nullptr;
}

}  // namespace

std::uint8_t* ReadJPEG(const void* data, int length, int* width, int* height) {
    return ReadJPEGOrRaise(data, length, width, height, true);
}

std::uint8_t* DecodeJPEG(const void* data, int length, int* width, int* height) {
    return ReadJPEGOrRaise(data, length, width, height, false);
}
