/*
 * Turns the sound table of a game file into playable sounds, in stages that must run in order.
 * Audio_Load builds the sound objects and names in g_Audio, Audio_WAVs points the sounds of one
 * group at their bytes inside the file image, and Audio_PrepareSound makes a mixer buffer from
 * those bytes or leaves them to be decoded or streamed during playback. The sounds hold plain
 * pointers into the image, so it must stay in memory while they use it. The name lookups read the
 * same tables by index.
 */
#include "zarnith/audio/sound_assets.h"

#include <cstring>
#include <vector>

#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/audio_groups.h"
#include "zarnith/audio/mixer/al.h"
#include "zarnith/audio/ogg_audio.h"
#include "zarnith/audio/sound_hardware.h"
#include "zarnith/foundation/console.h"

namespace {

constexpr std::uint32_t kSoundEntryBytes = 36;

// Kinds 1 to 99 (older numbering) and 100 stream from a file; 102 decodes while playing; 103
// decodes whole when prepared; everything else is a WAVE held in memory.
void SetKindFlags(cAudio_Sound& s, std::int32_t kind) {
    if (kind == 100 || (kind >= 1 && kind <= 99)) {
        s.streamedFromFile = true;
        s.decodedWhilePlaying = true;
    } else if (kind == 102) {
        s.decodedWhilePlaying = true;
    } else if (kind == 103) {
        s.decompressOnLoad = true;
    }
}

}  // namespace

// Everything is built in local vectors and moved into g_Audio only after the last entry has
// parsed, so a failure leaves the previous sounds in place. A slot the callback does not fill
// stays null and unnamed, which keeps each index equal to its position in the entry list.
bool Audio_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    SECOND_CONSOLE("Audio_Load()\n");
    CWadReader r(file, SWadRange{body, size});
    std::vector<std::uint32_t> entries;
    if (!r.EntryList(entries, kSoundEntryBytes, error)) return false;
    std::vector<std::unique_ptr<cAudio_Sound>> assets(entries.size());
    std::vector<std::string> names(entries.size());
    std::vector<bool> named(entries.size(), false);
    const bool ok = r.EachEntry(entries, "sound", error, [&](std::uint32_t i, std::uint32_t at, std::string&) {
        CWadReader e = r.Sub(at, kSoundEntryBytes);
        const char* name = e.Text();
        const std::int32_t kind = e.I32();
        e.Skip(4);
        const char* fileName = e.Text(true);
        e.Skip(4);
        const float volume = e.F32();
        e.Skip(4);
        const std::int32_t group = e.I32();
        const std::int32_t dataIndex = e.I32();
        // One check covers all the reads above, and the entry reader's error is passed to the
        // outer reader.
        if (!e.Ok()) {
            r.Fail(e.Error());
            return false;
        }
        auto s = std::make_unique<cAudio_Sound>();
        s->name = name;
        s->fileName = fileName;
        s->gain = volume;
        s->dataIndex = dataIndex;
        s->group = group;
        s->alBuffer = 0;
        SetKindFlags(*s, kind);
        assets[i] = std::move(s);
        names[i] = name;
        named[i] = true;
        return true;
    });
    if (!ok) return false;
    g_Audio.assets = std::move(assets);
    g_Audio.names = std::move(names);
    g_Audio.named = std::move(named);
    return true;
}

bool Audio_WAVs(const SWadView& file, std::uint32_t body, std::uint32_t size, std::int32_t group,
                std::string& error) {
    SECOND_CONSOLE("Audio_WAVs()\n");
    CWadReader r(file, SWadRange{body, size});
    std::vector<std::uint32_t> entries;
    if (!r.EntryList(entries, 4, error)) return false;
    // Each entry's length must fit inside the chunk before any sound points at it.
    if (!r.EachEntry(entries, "audio entry", error, [&](std::uint32_t, std::uint32_t at, std::string& why) {
            CWadReader e = r.From(at);
            const std::uint32_t length = e.U32();
            if (!e.Ok() || length > e.Left()) {
                why = "its length of " + std::to_string(length) + " runs past the end of its chunk";
                return false;
            }
            return true;
        }))
        return false;
    for (auto& s : g_Audio.assets) {
        if (!s) continue;
        // Without any audio groups every sound is forced into group 0, so the call from
        // Audio_ReadGameAudio reaches all of them.
        if (g_AudioGroups.Count() == 0) s->group = 0;
        if (s->group != group) continue;
        if (s->dataIndex >= 0 && static_cast<std::size_t>(s->dataIndex) < entries.size()) {
            const std::uint32_t at = entries[static_cast<std::size_t>(s->dataIndex)];
            // An entry offset of 0 means no data. Otherwise the pointer is to the length prefix,
            // not to the first audio byte; Audio_PrepareSound depends on that.
            s->data = at == 0 ? nullptr : file.data + at;
        } else {
            s->data = nullptr;
        }
    }
    return true;
}

bool Audio_ReadGameAudio(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    return Audio_WAVs(file, body, size, 0, error);
}

void Audio_PrepareSound(cAudio_Sound* sound, std::int32_t group) {
    if (g_Audio.noAudio || !sound || !sound->data) return;
    if (g_AudioGroups.Count() == 0) sound->group = 0;
    else if (sound->group != group) return;
    if (sound->streamedFromFile) {
        sound->resolvedPath.clear();
        return;
    }
    std::uint32_t length;
    // Copying the prefix avoids an unaligned read. Audio_WAVs has already checked this length
    // against the end of the chunk.
    std::memcpy(&length, sound->data, 4);
    const std::uint8_t* bytes = sound->data + 4;
    if (sound->decompressOnLoad || sound->decodedWhilePlaying) {
        // These two fields are set before DecompressOgg, which is handed nothing but the sound.
        sound->compressedData = bytes;
        sound->compressedSize = length;
        if (!sound->decompressOnLoad) return;
        // The mixer owns the decoded samples from here on.
        if (const std::uint32_t buffer = DecompressOgg(sound); buffer != 0) {
            alBufferAdoptData(buffer);
            sound->alBuffer = static_cast<std::int32_t>(buffer);
        }
        return;
    }
    const std::uint32_t buffer = WAV_CreateBuffer(bytes, length);
    if (alGetError() != 0 || buffer == 0) return;
    sound->alBuffer = static_cast<std::int32_t>(buffer);
}

void Audio_PrepareSounds() {
    if (!Audio_IsOn()) return;
    // Groups are assigned first because the loop compares each sound's group with 0 and passes
    // over the others.
    g_AudioGroups.AssignSounds();
    for (auto& s : g_Audio.assets) Audio_PrepareSound(s.get(), 0);
}

std::int32_t Audio_FindByName(const char* name) {
    if (!name) return -1;
    // The search runs backwards, so of two sounds with one name, say in slots 2 and 5, slot 5 is
    // found.
    for (std::size_t i = g_Audio.names.size(); i-- > 0;)
        if (g_Audio.named[i] && g_Audio.names[i] == name) return static_cast<std::int32_t>(i);
    return -1;
}

// The returned text belongs to g_Audio.names and lasts only until Audio_Load replaces that table.
const char* Audio_GetAssetName(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(g_Audio.names.size())) return nullptr;
    const auto i = static_cast<std::size_t>(index);
    return g_Audio.named[i] ? g_Audio.names[i].c_str() : nullptr;
}

const char* Audio_GetName(std::int32_t id) {
    if (!Audio_IsOn()) return "<undefined>";
    if (id >= kAudioVoiceBase) {
        const CNoise* v = Audio_FindVoice(id);
        // A voice is named after the sound it plays; a voice that is gone becomes -1 and ends as
        // "<undefined>".
        id = v ? static_cast<std::int32_t>(v->soundId) : -1;
    }
    const char* name = Audio_GetAssetName(id);
    return name ? name : "<undefined>";
}
