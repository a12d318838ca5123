// The audio drivers tried at start: SDL's order less those whose hardware or server is absent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarnith/platform/audio/audio_drivers.h"

namespace {

using platform::AudioSystem_UsableDrivers;
using platform::SAudioSystemPresence;
using Drivers = std::vector<std::string>;

const Drivers kServiceOrder = {"pulseaudio", "alsa", "sndio", "pipewire", "jack", "dsp", "disk", "dummy"};

SAudioSystemPresence With(bool alsa, bool oss, bool sndio, bool pulseaudio, bool pipewire) {
    SAudioSystemPresence p;
    p.alsa = alsa;
    p.oss = oss;
    p.sndio = sndio;
    p.pulseaudio = pulseaudio;
    p.pipewire = pipewire;
    return p;
}

TEST(AudioDrivers, OnlyThoseWhoseHardwareOrServerIsThereStayInTheServiceOrder) {
    struct Case {
        const char* what;
        SAudioSystemPresence presence;
        Drivers usable;
    };
    // Drivers the filter does not know (jack here) stay; "disk" and "dummy" are never tried unasked.
    const Case cases[] = {
        {"nothing", With(false, false, false, false, false), {"jack"}},
        {"a card", With(true, false, true, false, false), {"alsa", "sndio", "jack"}},
        {"servers", With(false, false, false, true, true), {"pulseaudio", "pipewire", "jack"}},
        {"oss only", With(false, true, false, false, false), {"jack", "dsp"}},
        {"everything", With(true, true, true, true, true), {"pulseaudio", "alsa", "sndio", "pipewire", "jack", "dsp"}},
    };
    for (const Case& c : cases) EXPECT_EQ(AudioSystem_UsableDrivers(kServiceOrder, c.presence), c.usable) << c.what;
    EXPECT_EQ(AudioSystem_UsableDrivers({"pulseaudio", "alsa", "dsp", "dummy"}, With(false, false, false, false, false)),
              Drivers{});
}

}  // namespace
