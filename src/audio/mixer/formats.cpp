/*
 * Looks up a format code's channel count and sample width in one constant table, which both public
 * functions search through Find.
 */
#include "zarnith/audio/mixer/al.h"
#include "zarnith/audio/mixer/mixing.h"

namespace {

struct SFormatInfo {
    int code;
    int channels;
    int bytes;
};

// One frame takes channels times bytes, so AL_FORMAT_51CHN16 needs 6 x 2 = 12 bytes. A code
// without a row gives 0 from both lookups, which makes a frame size computed from them 0 as well:
// check it before dividing by it.
constexpr SFormatInfo kFormats[] = {
    {AL_FORMAT_MONO8, 1, 1},        {AL_FORMAT_MONO16, 1, 2},        {AL_FORMAT_STEREO8, 2, 1},
    {AL_FORMAT_STEREO16, 2, 2},     {AL_FORMAT_QUAD8, 4, 1},         {AL_FORMAT_QUAD16, 4, 2},
    {AL_FORMAT_QUAD32, 4, 4},       {AL_FORMAT_51CHN8, 6, 1},        {AL_FORMAT_51CHN16, 6, 2},
    {AL_FORMAT_51CHN32, 6, 4},      {AL_FORMAT_61CHN8, 7, 1},        {AL_FORMAT_61CHN16, 7, 2},
    {AL_FORMAT_61CHN32, 7, 4},      {AL_FORMAT_71CHN8, 8, 1},        {AL_FORMAT_71CHN16, 8, 2},
    {AL_FORMAT_71CHN32, 8, 4},      {AL_FORMAT_QUAD8_LOKI, 4, 1},    {AL_FORMAT_QUAD16_LOKI, 4, 2},
    {AL_FORMAT_MONO_FLOAT32, 1, 4}, {AL_FORMAT_STEREO_FLOAT32, 2, 4}, {AL_FORMAT_MONO_DOUBLE, 1, 8},
    {AL_FORMAT_STEREO_DOUBLE, 2, 8},
};

const SFormatInfo* Find(int format) {
    for (const SFormatInfo& info : kFormats)
        if (info.code == format) return &info;
    return nullptr;
}

}  // namespace

int aluFormatChannels(int format) {
    const SFormatInfo* info = Find(format);
    return info ? info->channels : 0;
}

int aluFormatBytes(int format) {
    const SFormatInfo* info = Find(format);
    return info ? info->bytes : 0;
}
