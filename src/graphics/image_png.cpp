// PNG reading over libpng, straight from the caller's memory, and the PNG writer.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "image_internal.h"
#include "zarnith/foundation/console.h"
#include "zarnith/files/buffered_file.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/image_codec.h"

namespace {

// One PNG decode in progress.
struct SPNGDecoder {
    bool error = false;
    // Borrowed from the caller and never freed here; it must outlive every read made through this
    // decoder.
    const std::uint8_t* data = nullptr;
    int length = 0;
    int width = 0;
    int height = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    // Owned by the decoder unless released through FreeDecoderKeepPixels. A block set before
    // ReadPNGPixels is used as it is.
    std::uint8_t* pixels = nullptr;
    // One pointer per row into pixels, so only the table itself is freed.
    png_bytep* rows = nullptr;
    int cursor = 0;
};

// The decode whose pixels ReadPNG handed out, held until ReadPNG_Release. Main thread only.
SPNGDecoder* g_pngSlot = nullptr;

// libpng's read hook. It delivers exactly count bytes or leaves through png_error, so cursor stays
// between 8 and length and the subtraction below cannot go negative before its unsigned cast.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* d = static_cast<SPNGDecoder*>(png_get_io_ptr(png));
    // A truncated file becomes a decode error instead of a read past the data.
    if (count > static_cast<png_size_t>(d->length - d->cursor)) png_error(png, "unexpected end of PNG data");
    std::memcpy(out, d->data + d->cursor, count);
    d->cursor += static_cast<int>(count);
}

// Clearing the pointers lets this run twice on one decoder, which happens on errors: Fail calls it
// first and FreeDecoder again later.
void DestroyStructures(SPNGDecoder* d) {
    if (d->png) png_destroy_read_struct(&d->png, d->info ? &d->info : nullptr, d->endInfo ? &d->endInfo : nullptr);
    d->png = nullptr;
    d->info = nullptr;
    d->endInfo = nullptr;
}

// Drops only the libpng structures. The pixels and rows stay with the decoder until its owner
// calls FreeDecoder.
bool Fail(SPNGDecoder* d) {
    DestroyStructures(d);
    d->error = true;
    Console_Main().Output("ReadPNG :: a PNG error occured\n");
    return false;
}

// Reads the header and sets up the transformations that turn every supported image into
// 8-bit RGBA rows of exactly width x 4 bytes.
bool ReadPNGHeader(SPNGDecoder* d) {
    // The length is tested first because png_sig_cmp looks at eight bytes.
    if (!d->data || d->length < 8 || png_sig_cmp(d->data, 0, 8) != 0) {
        Console_Main().Output("Not a PNG\n");
        return Fail(d);
    }
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!d->png) return Fail(d);
    d->info = png_create_info_struct(d->png);
    d->endInfo = png_create_info_struct(d->png);
    if (!d->info || !d->endInfo) return Fail(d);
    // From here on a png_error, whether from libpng, the read hook or the checks below, lands on
    // this line and becomes a false return.
    if (setjmp(png_jmpbuf(d->png))) return Fail(d);

    // The signature was already checked in place, so reading starts at byte 8. This must agree
    // with png_set_sig_bytes, or libpng would look for the signature in the wrong bytes.
    d->cursor = 8;
    png_set_read_fn(d->png, d, ReadFromMemory);
    png_set_sig_bytes(d->png, 8);
    png_read_info(d->png, d->info);
    // Checked before the sizes are narrowed to int and before any pixel block is sized from them.
    if (!Image_DecodeSizeAllowed(png_get_image_width(d->png, d->info), png_get_image_height(d->png, d->info)))
        png_error(d->png, "PNG image too large");

    const int depth = png_get_bit_depth(d->png, d->info);
    const int type = png_get_color_type(d->png, d->info);
    bool hasTransparency = false;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_bytep trans = nullptr;
        int count = 0;
        png_color_16p colour = nullptr;
        // A palette with a tRNS chunk gets its alpha from the palette expansion below, so only one
        // without it needs the opaque filler. Adding both would not give four channels with the
        // right alpha.
        hasTransparency = png_get_tRNS(d->png, d->info, &trans, &count, &colour) != 0 && count > 0;
    }
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(d->png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_RGB || (type == PNG_COLOR_TYPE_PALETTE && !hasTransparency))
        png_set_add_alpha(d->png, 0xFF, PNG_FILLER_AFTER);
    png_uint_32 width = 0, height = 0;
    int ihdrDepth = 0, ihdrType = 0;
    png_get_IHDR(d->png, d->info, &width, &height, &ihdrDepth, &ihdrType, nullptr, nullptr, nullptr);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(d->png);
    // 16-bit channels and packed grey would not fit a width x 4 row.
    if (depth == 16) png_set_strip_16(d->png);
    if ((type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) && depth < 8)
        png_set_expand_gray_1_2_4_to_8(d->png);
    png_set_interlace_handling(d->png);
    // All transformations must be requested before this call, which updates info so that
    // png_get_rowbytes reports the converted row. A 16-bit grey-alpha image 100 pixels wide starts
    // at 400 bytes a row, grows to 800 as RGBA and returns to 400 once stripped to 8 bits.
    png_read_update_info(d->png, d->info);

    // ReadPNGPixels spaces its row pointers width x 4 bytes apart, so a longer row would run into
    // the next one and, at the last row, past the block.
    if (png_get_rowbytes(d->png, d->info) != static_cast<png_size_t>(width) * 4)
        png_error(d->png, "PNG rows do not decode to 8-bit RGBA");
    d->width = static_cast<int>(width);
    d->height = static_cast<int>(height);
    return true;
}

// Continues a successful header read through the pixels. Uses the decoder's block when it has
// one (width x height x 4 bytes), else allocates one.
bool ReadPNGPixels(SPNGDecoder* d) {
    // The jump target set in ReadPNGHeader died when that function returned, so this one must be
    // set before any further libpng call.
    if (setjmp(png_jmpbuf(d->png))) return Fail(d);
    if (!d->pixels) {
        d->pixels = Image_AllocPixels(d->width, d->height, false);
        if (!d->pixels) png_error(d->png, "out of memory");
    }
    const std::size_t rowBytes = static_cast<std::size_t>(d->width) * 4;
    // Stored in the decoder and not in a local, so that FreeDecoder can still find the table after
    // a jump out of png_read_image.
    d->rows = static_cast<png_bytep*>(MEM_ALLOC(sizeof(png_bytep) * static_cast<std::size_t>(d->height)));
    if (!d->rows) png_error(d->png, "out of memory");
    for (int i = 0; i < d->height; ++i) d->rows[i] = d->pixels + static_cast<std::size_t>(i) * rowBytes;
    png_read_image(d->png, d->rows);
    return true;
}

// Frees everything but the pixel block.
void FreeDecoderKeepPixels(SPNGDecoder* d) {
    // Deletes d as well, so the caller must have copied d->pixels beforehand and owns the block
    // from then on.
    DestroyStructures(d);
    MemoryManager::Free(d->rows);
    delete d;
}

void FreeDecoder(SPNGDecoder* d) {
    MemoryManager::Free(d->pixels);
    FreeDecoderKeepPixels(d);
}

// Worker side of ReadPNG_Async. A first decoder reads only the header to learn the size, then a
// second one decodes into a block allocated for that size. It leaves g_pngSlot alone, as that
// belongs to the main thread.
void PNGDecodeJob(void* p) {
    auto* job = static_cast<SImageDecodeJob*>(p);
    int width = -1, height = -1;
    std::uint8_t* pixels = nullptr;

    auto* header = new SPNGDecoder();
    header->data = static_cast<const std::uint8_t*>(job->data);
    header->length = job->length;
    bool ok = ReadPNGHeader(header);
    // Copied out now because the next line deletes the decoder.
    int w = header->width, h = header->height;
    FreeDecoder(header);

    if (ok) {
        auto* d = new SPNGDecoder();
        d->data = static_cast<const std::uint8_t*>(job->data);
        d->length = job->length;
        d->pixels = Image_AllocPixels(w, h, true);
        // The second read must describe the same image the block was sized for.
        if (d->pixels && ReadPNGHeader(d) && d->width == w && d->height == h && ReadPNGPixels(d)) {
            pixels = d->pixels;
            width = w;
            height = h;
            if (job->halve) Image_HalveByScale(pixels, &width, &height, Texture_GetGlobalScale());
            FreeDecoderKeepPixels(d);
        } else {
            FreeDecoder(d);
        }
    }
    // Called once on success and failure alike; a failed decode passes null and -1 x -1. The
    // pixels are not freed afterwards, so they are the callback's to deal with. The job record
    // goes last, since the call still reads user from it.
    job->callback(pixels, width, height, job->user);
    MemoryManager::Free(job);
}

// Growing output buffer of the PNG writer.
struct SPNGOutput {
    // Grown by WriteToMemory and freed by write_png_file, whether or not the encoding succeeds.
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

void WriteToMemory(png_structp png, png_bytep bytes, png_size_t count) {
    auto* out = static_cast<SPNGOutput*>(png_get_io_ptr(png));
    if (out->size + count > out->capacity) {
        // Doubles until the new bytes fit: with 4000 bytes held, a capacity of 4096 and 5000 more
        // arriving, 9000 are needed and the capacity goes 4096, 8192, 16384.
        std::size_t capacity = out->capacity ? out->capacity : 4096;
        while (capacity < out->size + count) capacity *= 2;
        void* grown = MEM_REALLOC(out->data, capacity);
        // out->data is replaced only after this test, so a failed growth does not lose the pointer
        // that write_png_file frees.
        if (!grown) png_error(png, "out of memory");
        out->data = static_cast<std::uint8_t*>(grown);
        out->capacity = capacity;
    }
    std::memcpy(out->data + out->size, bytes, count);
    out->size += count;
}

// Given to libpng because a null flush hook may select its stdio default, which would treat the
// SPNGOutput as a FILE.
void FlushNothing(png_structp) {}

enum class eWriteStage { InitIO, Header, Bytes, End };

// Encodes into out; prints the stage's message on failure.
bool EncodePNG(png_structp png, png_infop info, SPNGOutput* out, png_bytep* rows, const std::uint8_t* pixels,
               int width, int height) {
    // Volatile because it changes between setjmp and the jump back; an ordinary local would have
    // an indeterminate value in the switch.
    volatile eWriteStage stage = eWriteStage::InitIO;
    if (setjmp(png_jmpbuf(png))) {
        switch (stage) {
            case eWriteStage::InitIO: Console_Main().Output("[write_png_file] Error during init_io\n"); break;
            case eWriteStage::Header: Console_Main().Output("[write_png_file] Error during writing header\n"); break;
            case eWriteStage::Bytes: Console_Main().Output("[write_png_file] Error during writing bytes"); break;
            case eWriteStage::End: Console_Main().Output("[write_png_file] Error during end of write"); break;
        }
        return false;
    }
    png_set_write_fn(png, out, WriteToMemory, FlushNothing);

    stage = eWriteStage::Header;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);

    stage = eWriteStage::Bytes;
    // rows is null when write_png_file found the size over the limit or could not allocate the
    // table. A zero width or height does not get this far, as png_set_IHDR already rejects it and
    // the header message is printed.
    if (!rows || !pixels) png_error(png, "no pixels");
    for (int i = 0; i < height; ++i)
        rows[i] = const_cast<std::uint8_t*>(pixels) + static_cast<std::size_t>(i) * width * 4;
    png_write_image(png, rows);

    stage = eWriteStage::End;
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

// The returned block stays owned by g_pngSlot: the caller must not free it, and it is valid only
// until the next ReadPNG or ReadPNG_Release.
std::uint8_t* ReadPNG(const void* data, int length, int* width, int* height, bool halve) {
    const int scale = halve ? Texture_GetGlobalScale() : 1;
    // Each call decodes its own data; a decode still held is let go first.
    ReadPNG_Release();
    auto* d = new SPNGDecoder();
    d->data = static_cast<const std::uint8_t*>(data);
    d->length = length;
    // The order matters: after a failed header d->png is null, and ReadPNGPixels needs it for its
    // jump target.
    if (!ReadPNGHeader(d) || !ReadPNGPixels(d)) {
        FreeDecoder(d);
        *width = -1;
        *height = -1;
        return nullptr;
    }
    Image_HalveByScale(d->pixels, &d->width, &d->height, scale);
    g_pngSlot = d;
    *width = d->width;
    *height = d->height;
    return d->pixels;
}

void ReadPNG_Release() {
    if (!g_pngSlot) return;
    FreeDecoder(g_pngSlot);
    // Cleared so that a second release, or the one at the start of the next ReadPNG, does not free
    // the same decoder again.
    g_pngSlot = nullptr;
}

// Runs the whole header step, so it also answers false for a file whose size or row layout ReadPNG
// would refuse. No pixels are decoded, and a block held from ReadPNG stays valid.
bool PNG_GetSize(const void* data, int length, int* width, int* height) {
    auto* d = new SPNGDecoder();
    d->data = static_cast<const std::uint8_t*>(data);
    d->length = length;
    bool ok = ReadPNGHeader(d);
    *width = ok ? d->width : -1;
    *height = ok ? d->height : -1;
    FreeDecoder(d);
    return ok;
}

// True means only that the job was queued; a decode that fails later is reported through the
// callback.
bool ReadPNG_Async(const void* data, int length, ImageDecodedCallback callback, std::int64_t user, bool halve) {
    return ImageJobs_QueueDecode(PNGDecodeJob, data, length, callback, user, halve);
}

void PngFile_WriteCallback(png_structp png, png_bytep bytes, png_size_t count) {
    auto* file = static_cast<CBufferedFile*>(png_get_io_ptr(png));
    if (!file) return;
    // A short write leaves through png_error, so whoever installs this hook must have set a jump
    // target on png.
    if (file->Write(bytes, 1, static_cast<std::int64_t>(count)) != static_cast<std::int64_t>(count))
        png_error(png, "short write");
}

void PngFile_FlushCallback(png_structp) {}

bool write_png_file(const char* name, const void* pixels, int width, int height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        Console_Main().Output("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        Console_Main().Output("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    SPNGOutput out;
    png_bytep* rows = nullptr;
    // Multiplied in 64 bits, since 65536 x 65536 would not fit in an int. On refusal rows stays
    // null and EncodePNG reports the failure, which keeps the cleanup on one path.
    if (width > 0 && height > 0 && static_cast<std::int64_t>(width) * height <= kImageMaxPixels)
        rows = static_cast<png_bytep*>(MEM_ALLOC(sizeof(png_bytep) * static_cast<std::size_t>(height)));
    // out and rows live in this frame, outside the function that calls setjmp, so both can be
    // freed below after a jump.
    bool ok = EncodePNG(png, info, &out, rows, static_cast<const std::uint8_t*>(pixels), width, height);
    MemoryManager::Free(rows);
    png_destroy_write_struct(&png, &info);
    // The file is written only once the whole image is encoded, and then replaces any old one
    // in one step, so a failure leaves no partial file behind. The save area maps the name and
    // creates the missing folders.
    if (ok) ok = LoadSave_WriteSaveFile(name, out.data, static_cast<std::int64_t>(out.size));
    MemoryManager::Free(out.data);
    return ok;
}
