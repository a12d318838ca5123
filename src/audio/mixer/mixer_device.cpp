/*
 * Opens, queries and closes mixer devices and passes capture calls on to them. Opening takes a
 * device from the maker if one is set, else tries the real output and, when that reports an error,
 * replaces it with the null device. Bring takes whichever device it is through open, speakers,
 * reset and start, in that order. Closing stops, closes and deletes the device, so the pointer is
 * dead afterwards.
 */
#include "zarnith/audio/mixer/mixer_device.h"

#include <atomic>

#include "output_device.h"
#include "zarnith/audio/mixer/capture_device.h"
#include "zarnith/audio/mixer/mixing.h"
#include "zarnith/foundation/console.h"
#include "zarnith/platform/audio/audio_stream.h"

namespace {

std::atomic<TALCDeviceMaker> g_deviceMaker{nullptr};  // tests' stand-in for the device choice

// Speakers, reset and start, each checked through the error slot when asked.
bool Bring(ALCdevice_struct* device, bool check) {
    device->OpenPlayback("null");
    if (check && alGetError() != AL_NO_ERROR) return false;
    aluSetupSpeakers(device);
    if (check && alGetError() != AL_NO_ERROR) return false;
    device->ResetPlayback();
    if (check && alGetError() != AL_NO_ERROR) return false;
    device->StartPlayback();
    // Without the check the result is true whatever the steps did, so callers that pass false
    // ignore it.
    return !check || alGetError() == AL_NO_ERROR;
}

}  // namespace

ALCdevice_struct::~ALCdevice_struct() = default;

void alcTest_SetDeviceMaker(TALCDeviceMaker maker) { g_deviceMaker.store(maker); }

ALCdevice_struct* alcOpenDevice(const char*) {
    // A maker replaces both the output and its fallback. Its device must come from new, because
    // alcCloseDevice deletes it.
    if (TALCDeviceMaker maker = g_deviceMaker.load()) {
        ALCdevice_struct* device = maker();
        Bring(device, false);
        return device;
    }
    ALCdevice_struct* device = new ALCdevice_output;
    if (Bring(device, true)) return device;
    // The output's destructor closes any stream still open, so a half-opened device needs no
    // separate close.
    delete device;
    SECOND_CONSOLE("Could not initialize audio output device.  Falling back to use dummy output.\n");
    device = new ALCdevice_null;
    Bring(device, false);
    return device;
}

void alcSetApplicationName(const char* name) { platform::Audio_SetApplicationName(name); }

bool alcCloseDevice(ALCdevice_struct* device) {
    if (!device) return true;
    // Stopping first makes the output's callback write silence while the stream is still open;
    // closing then ends the stream before the object goes.
    device->StopPlayback();
    device->ClosePlayback();
    delete device;
    return true;
}

const char* alcGetString(ALCdevice_struct* device, int parameter) {
    switch (parameter) {
        case ALC_DEVICE_SPECIFIER: return device ? "QVOpenAL Device" : nullptr;
        case ALC_CAPTURE_DEVICE_SPECIFIER:
            // With no device the query means the list of capture devices, not the name of one.
            if (!device) return Capture_EnumerateDevices();
            MAIN_CONSOLE("QVOpenAl alcGetString currently does not support getting the name of a device\n");
            return nullptr;
        default:
            MAIN_CONSOLE("QVOpenAl alcGetString currently does not support parameter %d\n", parameter);
            return nullptr;
    }
}

void alcGetIntegerv(ALCdevice_struct* device, int parameter, int size, int* values) {
    if (parameter != ALC_CAPTURE_SAMPLES) {
        MAIN_CONSOLE("QVOpenAl alcGetIntegerv currently does not support parameter %d\n", parameter);
        return;
    }
    // A null device reads as 0 samples; a missing or empty values array is left alone.
    if (values && size >= 1) values[0] = device ? device->AvailableSamples() : 0;
}

ALCdevice_struct* alcCaptureOpenDevice(const char* name, int, int, int) { return Capture_OpenDevice(name); }

bool alcCaptureCloseDevice(ALCdevice_struct* device) {
    if (!device) return true;
    device->StopCapture();
    // There is no delete here, unlike in alcCloseDevice.
    device->CloseCapture();
    return true;
}

void alcCaptureStart(ALCdevice_struct* device) {
    if (device) device->StartCapture();
}

void alcCaptureStop(ALCdevice_struct* device) {
    if (device) device->StopCapture();
}

int alcCaptureSamples(ALCdevice_struct* device, void* buffer, int samples) {
    return device && buffer ? device->CaptureSamples(buffer, samples) : 0;
}
