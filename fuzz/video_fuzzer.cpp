// Feeds arbitrary bytes as a video file to the video source: the container is probed among the
// formats games ship, then every piece is decoded (frames converted, sound resampled at 44.1 kHz),
// the source seeks back to the start and decodes a few pieces more. A finding is any crash or
// sanitizer report; refusals and errors are the expected answer to damaged files. The file is
// rewritten in place for every input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "zarnith/platform/video/video_source.h"

namespace {

// Pieces decoded per input: enough for every seed clip, few enough to keep runs counted in
// inputs short.
constexpr int kPieces = 400;

// The input file, removed at exit.
struct SInputFile {
    std::string path = "/tmp/zarnith-video-fuzz-" + std::to_string(::getpid());
    ~SInputFile() { ::unlink(path.c_str()); }
};

const std::string& InputPath() {
    static const SInputFile file;
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(InputPath().c_str(), "wb");
    if (!file) return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written) return 0;
    std::string error;
    std::unique_ptr<platform::CVideoSource> source = platform::VideoSource_Open(InputPath().c_str(), 44100, &error);
    if (!source) return 0;
    const platform::SVideoSourceInfo& info = source->Info();
    // The player refuses sizes past 16384 on a side; the source is only ever asked for those.
    if (info.width <= 0 || info.height <= 0 || info.width > 16384 || info.height > 16384 ||
        std::int64_t(info.width) * info.height > (std::int64_t(1) << 22))
        return 0;
    source->SetRowStride(2 * info.width);
    platform::SVideoPiece piece;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < (pass == 0 ? kPieces : kPieces / 8); ++i) {
            source->Next(&piece);
            if (piece.kind == platform::eVideoPieceKind::kEnd || piece.kind == platform::eVideoPieceKind::kError) break;
            if (piece.kind == platform::eVideoPieceKind::kFrame &&
                piece.pixels.size() != std::size_t(2 * info.width) * std::size_t(info.height))
                __builtin_trap();  // every frame arrives at the declared size
        }
        if (!source->Seek(0)) break;
    }
    return 0;
}
