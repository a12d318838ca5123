// A video file as a stream of decoded pieces: frames as YUYV 4:2:2 rows and sound as 16-bit
// interleaved samples at the rate the caller asks for. The FFmpeg port reads local files only;
// the null port (builds without FFmpeg) fails every open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct SVideoSourceInfo {
    std::int32_t width = 0;          // frame size in pixels as the file declares it
    std::int32_t height = 0;
    bool h264 = false;               // the video stream is H.264 (its rows are padded to 16 pixels)
    std::int64_t durationUs = 0;     // 0 when the file does not say
    bool hasAudio = false;           // sound is delivered (asked for and present)
    std::int32_t audioChannels = 0;  // 1 or 2 in the delivered samples
};

enum class eVideoPieceKind { kFrame, kSound, kEnd, kError };

struct SVideoPiece {
    eVideoPieceKind kind = eVideoPieceKind::kEnd;
    std::int64_t timeUs = 0;              // presentation time from the start of the file
    std::vector<std::uint8_t> pixels;     // kFrame: height rows of the stride set with SetRowStride
    std::vector<std::int16_t> samples;    // kSound: interleaved at the asked rate
    std::string error;                    // kError: what went wrong
};

class CVideoSource {
public:
    virtual ~CVideoSource() = default;
    virtual const SVideoSourceInfo& Info() const = 0;
    // Bytes per delivered row, at least 2 x width; set before the first Next.
    virtual void SetRowStride(std::int32_t bytes) = 0;
    // The next piece in decoding order; kEnd and kError are repeated once reached.
    virtual void Next(SVideoPiece* piece) = 0;
    // Moves to the time; pieces before it are dropped. False when the file cannot seek there.
    virtual bool Seek(std::int64_t timeUs) = 0;
};

// Opens the file at a local path (already mapped by the caller). audioRate 0 asks for no sound.
// Null with the reason in error on failure.
std::unique_ptr<CVideoSource> VideoSource_Open(const char* path, std::int32_t audioRate, std::string* error);

// Tests: the name libavformat is loaded by (null: its real soname), bound again at the next open.
// Only while no source is open.
void VideoSource_TestSetFormatLibrary(const char* soname);

}  // namespace platform
