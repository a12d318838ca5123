/*
 * Stands in where no decoder is built in: opening returns null with a fixed reason, whatever the
 * path.
 */
#include "zarnith/platform/video/video_source.h"

namespace platform {

std::unique_ptr<CVideoSource> VideoSource_Open(const char*, std::int32_t, std::string* error) {
    if (error) *error = "this build plays no video";
    return nullptr;
}

void VideoSource_TestSetFormatLibrary(const char*) {}

}  // namespace platform
