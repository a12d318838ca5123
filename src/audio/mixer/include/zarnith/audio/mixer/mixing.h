// Mixing and spatialisation. A device asks aluMixData for a block of frames, then aluSkipData
// moves every playing source on by the same count: mixing only reads play positions. Sources
// are resampled by linear interpolation with a 14-bit fixed-point position, placed through the
// device's panning table, and their gains ramp over a block from the previous block's values.
#pragma once

#include <cstdint>

#include "zarnith/audio/mixer/mixer_objects.h"

class ALCdevice_struct;

// Channels and bytes per sample of a format code; 0 for an unknown code.
int aluFormatChannels(int format);
int aluFormatBytes(int format);

// Renders `frames` frames of the current context into `output` (frames x output channels
// samples of the device format). With pan false nothing is panned and gains do not ramp.
// Returns false, leaving the output untouched, when there is no current context.
bool aluMixData(ALCdevice_struct* device, void* output, int frames, bool pan);
// Advances the playing sources after a block of `frames` frames; ends those whose data ran out.
void aluSkipData(ALCdevice_struct* device, int frames);

// Adds a rendered source block into the mix block, ramping each output channel from cur to tgt
// over `rampLength` frames; cur ends holding the gains reached.
void aluMixChannels(int sourceChannels, const float* in, int outputChannels, float* out, float* cur,
                    const float* tgt, int rampLength, int frames);
float aluMatrixCoefficient(int sourceChannels, int outputChannels, int sourceChannel, int outputChannel);
// The fixed-point read step of a source on its current buffer: source frames per output frame
// x 16384, with the running block's Doppler factor.
std::uint32_t aluSourceStep(const MixSource* source, const MixBuffer* buffer, const ALCdevice_struct* device);

// Speaker channels.
enum eSpeakerChannel : int {
    kFrontLeft = 0,
    kFrontRight = 1,
    kFrontCenter = 2,
    kLowFrequency = 3,
    kBackLeft = 4,
    kBackRight = 5,
    kBackCenter = 6,
    kSideLeft = 7,
    kSideRight = 8,
};

// Fills the channel count, output order and panning table from the device's format.
void aluSetupSpeakers(ALCdevice_struct* device);
// The source's gain on each output channel and its Doppler factor.
void aluComputeSourceGains(const MixSource* source, const ALCcontext* context, const ALCdevice_struct* device,
                           float gain, bool pan, SSourceGains* out);
// A direction (re = -z, im = x in listener space) as a panning-table position 0..511.
int aluPanPosition(float re, float im);
void Vec3_Normalise(float* vector);
