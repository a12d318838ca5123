/*
 * Works out which audio drivers have something to talk to, using only environment variables and
 * the file system, without opening a device or connecting to a server. AudioSystem_Probe gathers
 * one flag per sound system, and AudioSystem_UsableDrivers filters the service's driver list by
 * those flags. A positive flag means only that a trace was found, so opening the driver can still
 * fail.
 */
#include "zarnith/platform/audio/audio_drivers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace platform {

namespace {

// A variable that is set but empty counts as not set.
bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool IsSocket(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The folders a user's sound servers put their sockets in.
std::vector<std::string> RuntimeFolders(const char* ownVariable) {
    std::vector<std::string> folders;
    if (ownVariable && IsSet(ownVariable)) folders.emplace_back(std::getenv(ownVariable));
    if (IsSet("XDG_RUNTIME_DIR")) folders.emplace_back(std::getenv("XDG_RUNTIME_DIR"));
    // Added even without XDG_RUNTIME_DIR, so user 1000 still gets /run/user/1000. A folder listed
    // twice only costs another stat.
    folders.push_back("/run/user/" + std::to_string(::getuid()));
    return folders;
}

bool AnySocket(const std::vector<std::string>& folders, const char* name) {
    for (const std::string& folder : folders)
        if (IsSocket(folder + "/" + name)) return true;
    return false;
}

// A card in /proc/asound/cards (which says "--- no soundcards ---" otherwise) or a PCM node.
bool HasAlsaCard() {
    // If the file cannot be opened, the loop ends at once and the device nodes decide.
    std::ifstream cards("/proc/asound/cards");
    std::string line;
    while (std::getline(cards, line))
        if (line.find_first_not_of(' ') != std::string::npos && line.find("no soundcards") == std::string::npos)
            return true;
    // Passing an error code makes a missing /dev/snd an empty walk instead of an exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", error))
        if (entry.path().filename().string().rfind("pcm", 0) == 0) return true;
    return false;
}

bool HasAlsaConfiguration() {
    if (IsSet("ALSA_CONFIG_PATH") || Exists("/etc/asound.conf")) return true;
    const char* home = std::getenv("HOME");
    return home && *home && Exists(std::string(home) + "/.asoundrc");
}

// Goes by the file name alone: an entry starting with "sock" is enough, without the socket test
// used for the other servers.
bool HasSndioSocket() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp/sndio", error))
        if (entry.path().filename().string().rfind("sock", 0) == 0) return true;
    return false;
}

}  // namespace

SAudioSystemPresence AudioSystem_Probe() {
    SAudioSystemPresence presence;
    // Kept in a variable because both the alsa and the sndio flag depend on it.
    const bool card = HasAlsaCard();
    presence.alsa = card || HasAlsaConfiguration();
    presence.oss = IsSet("AUDIODEV") || Exists("/dev/dsp") || Exists("/dev/sound/dsp");
    // Without a server of its own, sndio on Linux opens the ALSA card directly.
    presence.sndio = IsSet("AUDIODEVICE") || HasSndioSocket() || card;
    std::vector<std::string> pulseFolders = RuntimeFolders(nullptr);
    for (std::string& folder : pulseFolders) folder += "/pulse";
    // These system-wide folders already end in "pulse", so they are added after the loop that
    // appends it.
    pulseFolders.push_back("/run/pulse");
    pulseFolders.push_back("/var/run/pulse");
    presence.pulseaudio = IsSet("PULSE_SERVER") || AnySocket(pulseFolders, "native");
    // PipeWire's socket is looked for directly in the runtime folder, so no suffix is added here.
    std::vector<std::string> pipewireFolders = RuntimeFolders("PIPEWIRE_RUNTIME_DIR");
    pipewireFolders.push_back("/run/pipewire");
    presence.pipewire = IsSet("PIPEWIRE_REMOTE") || AnySocket(pipewireFolders, "pipewire-0");
    return presence;
}

std::vector<std::string> AudioSystem_UsableDrivers(const std::vector<std::string>& serviceOrder,
                                                   const SAudioSystemPresence& presence) {
    struct SNeed {
        const char* driver;
        bool present;
    };
    const SNeed needs[] = {
        {"alsa", presence.alsa},        {"dsp", presence.oss},           {"sndio", presence.sndio},
        {"pulseaudio", presence.pulseaudio}, {"pipewire", presence.pipewire},
        {"disk", false},                {"dummy", false},
    };
    std::vector<std::string> usable;
    for (const std::string& driver : serviceOrder) {
        // Starts true so that a driver missing from the table is kept. With only alsa present, the
        // order "pulseaudio", "alsa", "jack", "dummy" becomes "alsa", "jack".
        bool keep = true;
        for (const SNeed& need : needs)
            if (driver == need.driver) keep = need.present;
        if (keep) usable.push_back(driver);
    }
    return usable;
}

}  // namespace platform
