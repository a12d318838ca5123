// Image readers (PNG, JPEG, GIF and the compact "fioq"/"2zoq" texture form) that turn files
// held in memory into blocks of RGBA pixels, and the PNG writer.
//
// A decoded image is width x height pixels of bytes R, G, B, A, rows top to bottom, stride
// width x 4. Blocks from ReadJPEG, ReadGIF, QOIF_Decode and the asynchronous decoders belong
// to the caller, who frees them with Image_FreePixels. The block that ReadPNG returns stays
// with the PNG reader until ReadPNG_Release.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs on a job-worker thread; the callee takes ownership of the pixel block (null on failure,
// with width and height -1).
using ImageDecodedCallback = void (*)(std::uint8_t* pixels, int width, int height, std::int64_t user);

constexpr std::uint32_t kQOIFMagicPlain = 0x716F6966;       // "fioq"
constexpr std::uint32_t kQOIFMagicCompressed = 0x716F7A32;  // "2zoq"

// The largest image the PNG writer takes, in pixels (the largest texture the GPU takes).
constexpr std::int64_t kImageMaxPixels = std::int64_t{16384} * 16384;

// The largest image any reader decodes: a side of at most 16384 pixels and at most 8192 x 8192
// pixels in all (256 MiB of RGBA). A few bytes of header can declare gigabytes of pixels, so
// every reader asks this from the header, before it allocates, and refuses a larger image (or
// one without pixels) as undecodable (docs/limits.md).
constexpr std::int64_t kImageDecodeMaxSide = 16384;
constexpr std::int64_t kImageDecodeMaxPixels = std::int64_t{8192} * 8192;
constexpr std::int64_t kImageDecodeMaxBytes = kImageDecodeMaxPixels * 4;
bool Image_DecodeSizeAllowed(std::int64_t width, std::int64_t height);

// Main thread only. With halve set, the image is halved while the texture global scale allows.
std::uint8_t* ReadPNG(const void* data, int length, int* width, int* height, bool halve);
void ReadPNG_Release();
bool PNG_GetSize(const void* data, int length, int* width, int* height);
bool ReadPNG_Async(const void* data, int length, ImageDecodedCallback callback, std::int64_t user, bool halve);

// Raises a runtime error (Error_Raise) with libjpeg's message when the data is not a JPEG the
// library can read; yields null when that error is muted. An image of a size the readers refuse
// (above, or 0 x 0) yields null with the message on the console and no runtime error.
std::uint8_t* ReadJPEG(const void* data, int length, int* width, int* height);
// The same without the runtime error: null for anything it cannot read (data loaded with the game).
std::uint8_t* DecodeJPEG(const void* data, int length, int* width, int* height);
// Only the first frame is decoded, placed on the logical screen.
std::uint8_t* ReadGIF(const void* data, int length, int* width, int* height);

// Width and height are written only on success. Any thread.
std::uint8_t* QOIF_Decode(const void* data, std::uint32_t length, int* width, int* height, bool halve);
bool QOIF_DecodeAsync(const void* data, int length, ImageDecodedCallback callback, std::int64_t user, bool halve);
bool QOIF_GetSize(const void* data, int length, int* width, int* height);

void Image_FreePixels(void* pixels);

// 2 x 2 box average from a source image into a destination of about half its size; may work
// in place (destination == source).
void HalfTextureRGBA(int destWidth, int destHeight, void* dest, int sourceWidth, int sourceHeight, const void* source);

// Writes width x height RGBA pixels as an 8-bit RGBA PNG under the given name in the save area.
bool write_png_file(const char* name, const void* pixels, int width, int height);

// libpng output callbacks for a PNG written into a CBufferedFile (the write structure's output
// pointer). A write that stores fewer bytes than asked fails the encode (png_error), so the
// writer answers false instead of keeping a truncated image; no output pointer writes nothing.
// The flush does nothing: the bytes reach the disk when the file is closed.
struct png_struct_def;
void PngFile_WriteCallback(png_struct_def* png, unsigned char* bytes, std::size_t count);
void PngFile_FlushCallback(png_struct_def* png);

// The texture global scale (1 at start) that halving readers use.
int Texture_GetGlobalScale();
void Texture_SetGlobalScale(int scale);
