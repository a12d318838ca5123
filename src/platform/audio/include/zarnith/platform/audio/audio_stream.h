// Sound output and capture streams of the system's audio service (SDL2 audio here). The mixer
// renders into an output stream from the service's own thread and receives captured packets the
// same way; nothing else in the tree talks to the audio service. The service honours
// SDL_AUDIODRIVER, so "dummy" and "disk" stand in where there is no sound card.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The sample layout a stream delivers or takes, frame by frame, channels interleaved.
struct SAudioStreamFormat {
    int frequency = 0;      // frames per second
    int channels = 0;       // samples per frame
    int bitsPerSample = 0;  // 8, 16 or 32
    bool isFloat = false;   // the samples are 32-bit floats
};

// Called on the service's thread with room for `frames` frames in the opened format.
using TAudioPlaybackFill = void (*)(void* user, void* output, int frames);
// Called on the service's thread with one packet of `frames` frames in the opened format.
using TAudioCapturePacket = void (*)(void* user, const void* data, int frames);

struct SAudioPlaybackRequest {
    int frequency = 48000;
    int channels = 2;
    int framesPerBlock = 512;
    bool allowFrequencyChange = true;  // else the service converts to the asked rate
    bool allowChannelsChange = true;   // else the service converts to the asked channel count
};

class CAudioPlayback;
class CAudioCapture;

// The name the game's streams carry in the system's sound settings; applies to later opens.
void Audio_SetApplicationName(const char* name);

// Opens the default output for 32-bit float samples, paused. Null when the service or the
// output cannot start; `obtained` then is left alone.
CAudioPlayback* AudioPlayback_Open(const SAudioPlaybackRequest& request, TAudioPlaybackFill fill, void* user,
                                  SAudioStreamFormat* obtained);
// The fill callback starts being called.
void AudioPlayback_Resume(CAudioPlayback* stream);
// Stops the stream; returns once the fill callback has returned for the last time.
void AudioPlayback_Close(CAudioPlayback* stream);

// The names of the capture devices the service offers now.
std::vector<std::string> AudioCapture_DeviceNames();
// Opens the capture device of that exact name for mono 32-bit float samples at `frequency`,
// paused. Null when it cannot be opened.
CAudioCapture* AudioCapture_Open(const char* name, int frequency, TAudioCapturePacket packet, void* user,
                                SAudioStreamFormat* obtained);
void AudioCapture_Resume(CAudioCapture* stream);
// Stops the stream; returns once the packet callback has returned for the last time.
void AudioCapture_Close(CAudioCapture* stream);

}  // namespace platform
