#include "zarnith/platform/audio/audio_stream.h"

#include <SDL.h>

#include <cstdlib>
#include <mutex>

#include "zarnith/platform/audio/audio_drivers.h"

namespace platform {

namespace {

// The application name is set from the main thread before any open.
struct SAudioServiceState {
    std::mutex lock;              // guards the rest
    std::string name;             // the application name hint, empty until set
    bool choseDrivers = false;    // the drivers SDL may try were worked out
    bool anyDriver = false;       // and there is at least one (else SDL's audio is never started)
};
SAudioServiceState g_audioService;

// Under lock. SDL's own order less the drivers that cannot work here, worked out once and handed
// to SDL as its driver hint; false when that leaves none, and SDL's audio is then not started.
bool ChooseDrivers() {
    // The user's choice is left as it is: SDL reads the variable before any hint.
    if (const char* variable = std::getenv("SDL_AUDIODRIVER"); variable && *variable) return true;
    if (!g_audioService.choseDrivers) {
        g_audioService.choseDrivers = true;
        g_audioService.anyDriver = true;
        // A hint the program set itself is a choice too.
        if (SDL_GetHint(SDL_HINT_AUDIODRIVER)) return true;
        std::vector<std::string> order;
        for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) order.emplace_back(SDL_GetAudioDriver(i));
        std::string drivers;
        for (const std::string& driver : AudioSystem_UsableDrivers(order, AudioSystem_Probe()))
            drivers += (drivers.empty() ? "" : ",") + driver;
        g_audioService.anyDriver = !drivers.empty();
        if (g_audioService.anyDriver) SDL_SetHint(SDL_HINT_AUDIODRIVER, drivers.c_str());
    }
    return g_audioService.anyDriver;
}

bool StartService() {
    {
        std::lock_guard<std::mutex> hold(g_audioService.lock);
        if (!ChooseDrivers()) return false;
        if (!g_audioService.name.empty()) SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, g_audioService.name.c_str());
    }
    // The GPU layer owns SDL's video; audio only ever takes and gives back its own subsystem.
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

void StopService() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

SAudioStreamFormat FormatOf(const SDL_AudioSpec& opened) {
    SAudioStreamFormat format;
    format.frequency = opened.freq;
    format.channels = opened.channels;
    format.bitsPerSample = SDL_AUDIO_BITSIZE(opened.format);
    format.isFloat = SDL_AUDIO_ISFLOAT(opened.format);
    return format;
}

int FrameBytes(const SDL_AudioSpec& opened) { return opened.channels * (SDL_AUDIO_BITSIZE(opened.format) / 8); }

}  // namespace

// One open stream of either direction.
struct SAudioStream {
    SDL_AudioDeviceID id = 0;  // the service's device
    int frameBytes = 0;        // bytes per frame of the opened format
    void* user = nullptr;      // handed to the callback
};

class CAudioPlayback : public SAudioStream {
public:
    TAudioPlaybackFill fill = nullptr;

    static void SDLCALL Callback(void* self, Uint8* stream, int length) {
        auto* playback = static_cast<CAudioPlayback*>(self);
        playback->fill(playback->user, stream, length / playback->frameBytes);
    }
};

class CAudioCapture : public SAudioStream {
public:
    TAudioCapturePacket packet = nullptr;

    static void SDLCALL Callback(void* self, Uint8* stream, int length) {
        auto* capture = static_cast<CAudioCapture*>(self);
        capture->packet(capture->user, stream, length / capture->frameBytes);
    }
};

void Audio_SetApplicationName(const char* name) {
    std::lock_guard<std::mutex> hold(g_audioService.lock);
    g_audioService.name = name ? name : "";
}

namespace {

// Opens `stream` on the named device (null: the default) for 32-bit float samples, paused.
// Returns it, or null after freeing it when the service or the device cannot start.
template <typename Stream>
Stream* OpenStream(Stream* stream, const char* name, bool capture, int frequency, int channels, int frames,
                   int allow, SAudioStreamFormat* obtained) {
    if (!StartService()) {
        delete stream;
        return nullptr;
    }
    SDL_AudioSpec want{};
    want.freq = frequency;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = static_cast<Uint16>(frames);
    want.callback = &Stream::Callback;
    want.userdata = stream;
    SDL_AudioSpec have{};
    stream->id = SDL_OpenAudioDevice(name, capture ? 1 : 0, &want, &have, allow);
    if (stream->id != 0 && have.channels == 0) SDL_CloseAudioDevice(stream->id);
    if (stream->id == 0 || have.channels == 0) {
        delete stream;
        StopService();
        return nullptr;
    }
    stream->frameBytes = FrameBytes(have);
    *obtained = FormatOf(have);
    return stream;
}

template <typename Stream>
void CloseStream(Stream* stream) {
    if (!stream) return;
    SDL_CloseAudioDevice(stream->id);
    delete stream;
    StopService();
}

}  // namespace

CAudioPlayback* AudioPlayback_Open(const SAudioPlaybackRequest& request, TAudioPlaybackFill fill, void* user,
                                  SAudioStreamFormat* obtained) {
    auto* stream = new CAudioPlayback;
    stream->fill = fill;
    stream->user = user;
    int allow = (request.allowFrequencyChange ? SDL_AUDIO_ALLOW_FREQUENCY_CHANGE : 0) |
                (request.allowChannelsChange ? SDL_AUDIO_ALLOW_CHANNELS_CHANGE : 0);
    return OpenStream(stream, nullptr, false, request.frequency, request.channels, request.framesPerBlock, allow,
                      obtained);
}

void AudioPlayback_Resume(CAudioPlayback* stream) { SDL_PauseAudioDevice(stream->id, 0); }

void AudioPlayback_Close(CAudioPlayback* stream) { CloseStream(stream); }

std::vector<std::string> AudioCapture_DeviceNames() {
    std::vector<std::string> names;
    if (!StartService()) return names;
    int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (name) names.emplace_back(name);
    }
    StopService();
    return names;
}

CAudioCapture* AudioCapture_Open(const char* name, int frequency, TAudioCapturePacket packet, void* user,
                                SAudioStreamFormat* obtained) {
    auto* stream = new CAudioCapture;
    stream->packet = packet;
    stream->user = user;
    return OpenStream(stream, name, true, frequency, 1, 512, 0, obtained);
}

void AudioCapture_Resume(CAudioCapture* stream) { SDL_PauseAudioDevice(stream->id, 0); }

void AudioCapture_Close(CAudioCapture* stream) { CloseStream(stream); }

}  // namespace platform
