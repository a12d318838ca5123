// Which of the audio service's drivers are worth trying on this machine. A driver whose sound
// server or hardware is absent only fails, slowly and with error lines of its own on stderr (ALSA
// prints eight when there is no card), so those are left out; an explicit SDL_AUDIODRIVER is
// never changed.
#pragma once

#include <string>
#include <vector>

namespace platform {

// What the machine offers to the drivers that need something.
struct SAudioSystemPresence {
    bool alsa = false;        // an ALSA card, or an ALSA configuration that may name a card-less device
    bool oss = false;         // an OSS device node (or AUDIODEV naming one)
    bool sndio = false;       // a sndio server socket (or AUDIODEVICE naming one)
    bool pulseaudio = false;  // a PulseAudio server socket (or PULSE_SERVER)
    bool pipewire = false;    // a PipeWire server socket (or PIPEWIRE_REMOTE)
};

// Looks at /proc, /dev, the servers' sockets and their variables.
SAudioSystemPresence AudioSystem_Probe();

// The drivers to try, in the service's own order: those that need something absent are left out,
// and those the service never tries unasked ("disk", "dummy") too. Drivers it does not know are kept.
std::vector<std::string> AudioSystem_UsableDrivers(const std::vector<std::string>& serviceOrder,
                                                   const SAudioSystemPresence& presence);

}  // namespace platform
