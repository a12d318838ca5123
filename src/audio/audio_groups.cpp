/*
 * Loads and unloads groups of sounds on demand. AudioGroup_Load creates the groups from the game
 * file, AssignSounds ties the sounds to them, and LoadGroup reads a group's own file and prepares
 * its sounds on a thread. Tick must run regularly: it alone moves a group from Loading to Loaded
 * and from Unloading to Unloaded, and it frees the buffers and file bytes. Group 0 has no separate
 * file here and counts as loaded at all times. The progress figure is shared with the thread under
 * the thread's TermMutex.
 */
#include "zarnith/audio/audio_groups.h"

#include <cstdio>
#include <cstring>

#include "zarnith/async/async_events.h"
#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/mixer/al.h"
#include "zarnith/audio/sound_assets.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"

CAudioGroupManager g_AudioGroups;

namespace {

constexpr std::int32_t kSaveLoadEvent = 72;

const char* StateName(std::int32_t state) {
    switch (state) {
        case eAudioGroup_Loading: return "Loading...";
        case eAudioGroup_Loaded: return "Loaded";
        case eAudioGroup_Unloading: return "Unloading...";
        default: return "Unloaded";
    }
}

// Setting the state a group already has does nothing, so the console gets one line per real
// change.
void SetState(CAudioGroup& group, std::int32_t state) {
    if (group.state == state) return;
    group.state = state;
    MAIN_CONSOLE("Audio group %d -> %s\n", group.index, StateName(state));
}

// Clears the pointer after freeing, so the destructor can call this again on a group that Tick has
// already unloaded.
void FreeFileData(CAudioGroup& group) {
    if (group.fileData) MemoryManager::Free(group.fileData);
    group.fileData = nullptr;
    group.fileSize = 0;
}

// The thread reads only its own group record and the sounds of that group.
void AudioGroup_PrepareSounds(CAudioGroup& group) {
    // Goes through the whole asset table and picks out sounds by group number, so it does not
    // touch the group's own sounds list.
    for (auto& s : g_Audio.assets) {
        if (!s || s->group != group.index) continue;
        Audio_PrepareSound(s.get(), group.index);
        ++group.prepared;
        if (group.thread) {
            CMutexGuard lock(group.thread->TermMutex());
            // Whole percent, rounded down: 3 of 8 sounds gives 37. The lock pairs with the one in
            // GetProgress.
            group.progress = group.soundCount > 0 ? group.prepared * 100 / group.soundCount : 100;
        }
    }
}

// The user data is the group passed to Start. Groups are allocated one by one on the heap, so
// their address stays the same when the vector holding them grows.
int LoadThreadBody(Thread* thread) {
    AudioGroup_PrepareSounds(*static_cast<CAudioGroup*>(thread->UserData()));
    return 0;
}

}  // namespace

// The thread has to end first, since it works on this record and on sounds that can point into the
// file bytes.
CAudioGroup::~CAudioGroup() {
    if (thread) thread->WaitForExit();
    FreeFileData(*this);
}

// Drops earlier groups, then makes new ones whose index equals their place in the vector, which
// GetGroup relies on.
void CAudioGroupManager::Init(std::int32_t count) {
    Clear();
    for (std::int32_t i = 0; i < count; ++i) {
        auto g = std::make_unique<CAudioGroup>();
        g->index = i;
        groups.push_back(std::move(g));
    }
}

// Waits for every thread before the first group is destroyed. The destructor waits again, so
// WaitForExit has to accept a second call.
void CAudioGroupManager::Clear() {
    for (auto& g : groups)
        if (g->thread) g->thread->WaitForExit();
    groups.clear();
}

CAudioGroup* CAudioGroupManager::GetGroup(std::int32_t g) const {
    if (g < 0 || g >= Count()) return nullptr;
    return groups[static_cast<std::size_t>(g)].get();
}

// Rebuilds counts and lists from nothing, so it can be run again. The lists hold plain pointers to
// sounds owned by g_Audio.assets, so they hold good only while those sounds exist. A sound with a
// group number out of range joins no group.
void CAudioGroupManager::AssignSounds() {
    if (groups.empty() || g_Audio.assets.empty()) return;
    for (auto& g : groups) {
        g->soundCount = 0;
        g->sounds.clear();
    }
    for (auto& s : g_Audio.assets)
        if (s && s->group >= 0 && s->group < Count()) ++groups[static_cast<std::size_t>(s->group)]->soundCount;
    for (auto& s : g_Audio.assets)
        if (s && s->group >= 0 && s->group < Count()) groups[static_cast<std::size_t>(s->group)]->sounds.push_back(s.get());
}

// Returns true once loading has begun, not when it is done; IsLoaded turns true after a later
// Tick. Group 0, a group without sounds and a group that is not unloaded are refused.
bool CAudioGroupManager::LoadGroup(std::int32_t g) {
    CAudioGroup* group = GetGroup(g);
    if (g <= 0 || !group || group->soundCount == 0 || group->state != eAudioGroup_Unloaded) return false;
    char name[128];
    std::snprintf(name, sizeof name, "audiogroup%d.dat", g);
    std::int32_t size = 0;
    auto* bytes = static_cast<std::uint8_t*>(LoadSave_ReadBundleFile(name, &size));
    if (!bytes) {
        MAIN_CONSOLE("Failed to load %s\n", name);
        return false;
    }
    // The first chunk must be a non-empty AUDO chunk whose entries lie inside it.
    const SWadView file{bytes, static_cast<std::uint32_t>(size)};
    // The tag sits at byte 8, the chunk size at 12 and the chunk body at 16, so fewer than 16
    // bytes cannot be valid.
    std::uint32_t chunkSize = 0;
    if (size >= 16) std::memcpy(&chunkSize, bytes + 12, 4);
    std::string error;
    // The order matters: the size test comes before the tag is read, and the chunk must fit in the
    // file before Audio_WAVs walks its entries.
    if (size < 16 || std::memcmp(bytes + 8, "AUDO", 4) != 0 || chunkSize == 0 || !file.Has(16, chunkSize) ||
        !Audio_WAVs(file, 16, chunkSize, g, error)) {
        MAIN_CONSOLE("Format error loading %s\n", name);
        MemoryManager::Free(bytes);
        return false;
    }
    // From here the group owns the bytes, and FreeFileData releases them. The format failure above
    // has to free them itself.
    group->fileData = bytes;
    group->fileSize = size;
    SetState(*group, eAudioGroup_Loading);
    // The counters are reset before Start, because the thread raises them as soon as it runs.
    group->prepared = 0;
    {
        if (!group->thread) group->thread = std::make_unique<Thread>();
        CMutexGuard lock(group->thread->TermMutex());
        group->progress = 0;
    }
    group->threadStarted = group->thread->Start(LoadThreadBody, group, "Audio group load thread", 1);
    // If no thread could start, the sounds are prepared here, at the cost of blocking the caller.
    // The state stays Loading, so Tick still finishes the load and posts the same event.
    if (!group->threadStarted) AudioGroup_PrepareSounds(*group);
    return true;
}

// Only begins the unload: the sounds are told to stop, and Tick frees the data once no voice uses
// the group. Until then the Unloading state keeps LoadGroup from starting over.
bool CAudioGroupManager::UnloadGroup(std::int32_t g) {
    CAudioGroup* group = GetGroup(g);
    if (g <= 0 || !group || group->state != eAudioGroup_Loaded) return false;
    SetState(*group, eAudioGroup_Unloading);
    AudioGroup_StopAll(g);
    return true;
}

void CAudioGroupManager::Tick() {
    for (std::int32_t g = 1; g < Count(); ++g) {
        CAudioGroup& group = *groups[static_cast<std::size_t>(g)];
        if (group.state == eAudioGroup_Unloading) {
            // OpenAL refuses to delete a buffer still attached to a source, so the group is left
            // for a later Tick while a voice plays from it.
            if (!AudioGroup_HasNoVoices(g)) continue;
            for (cAudio_Sound* s : group.sounds) {
                if (s->alBuffer > 0 && alIsBuffer(static_cast<std::uint32_t>(s->alBuffer))) {
                    const auto id = static_cast<std::uint32_t>(s->alBuffer);
                    alDeleteBuffers(1, &id);
                }
                s->alBuffer = -1;
                // Nothing may read the freed file through the sound.
                s->data = nullptr;
                s->compressedData = nullptr;
                s->compressedSize = 0;
            }
            FreeFileData(group);
            SetState(group, eAudioGroup_Unloaded);
        } else if (group.state == eAudioGroup_Loading) {
            // A running thread is looked at again on the next Tick rather than waited for, so the
            // caller does not stall.
            if (!group.thread || group.thread->IsRunning()) continue;
            SetState(group, eAudioGroup_Loaded);
            if (group.threadStarted) group.thread->WaitForExit();
            // Each map entry takes three arguments: key, number and text. The first argument
            // counts entries, so two entries are followed by six values.
            const std::int32_t map =
                DS_CreateMapFromValues(2, "type", 0.0, "audiogroup_load", "group_id", static_cast<double>(g), nullptr);
            Async_PostEvent(map, kSaveLoadEvent);
        }
    }
}

bool CAudioGroupManager::IsLoaded(std::int32_t g) const {
    if (g == 0) return true;
    const CAudioGroup* group = GetGroup(g);
    return group && group->state == eAudioGroup_Loaded;
}

// Can return 100 while the group is still Loading, between the last prepared sound and the next
// Tick. Use IsLoaded to decide whether sounds can be played.
std::int32_t CAudioGroupManager::GetProgress(std::int32_t g) {
    if (g == 0) return 100;
    CAudioGroup* group = GetGroup(g);
    if (!group) return 0;
    if (group->state == eAudioGroup_Loaded) return 100;
    if (group->state != eAudioGroup_Loading || !group->thread) return 0;
    CMutexGuard lock(group->thread->TermMutex());
    return group->progress;
}

const char* CAudioGroupManager::GetName(std::int32_t g) const {
    const CAudioGroup* group = GetGroup(g);
    return group && group->named ? group->name.c_str() : "<undefined>";
}

// Reads the group names from a chunk of the game file. Names are collected first and the groups
// replaced only when every entry has been read, so a failed read leaves the existing groups alone.
// An empty list also leaves them alone, but returns true.
bool AudioGroup_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    SECOND_CONSOLE("AudioGroup_Load()\n");
    CWadReader r(file, SWadRange{body, size});
    std::vector<std::uint32_t> entries;
    if (!r.EntryList(entries, 4, error)) return false;
    std::vector<std::string> names(entries.size());
    std::vector<bool> named(entries.size(), false);
    // Each entry is read through a reader of its own, limited to 4 bytes; its error is copied to
    // the outer reader.
    if (!r.EachEntry(entries, "audio group", error, [&](std::uint32_t i, std::uint32_t at, std::string&) {
            CWadReader e = r.Sub(at, 4);
            names[i] = e.Text();
            named[i] = e.Ok();
            if (!e.Ok()) r.Fail(e.Error());
            return e.Ok();
        }))
        return false;
    if (!entries.empty()) g_AudioGroups.Init(static_cast<std::int32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        g_AudioGroups.groups[i]->name = names[i];
        g_AudioGroups.groups[i]->named = named[i];
    }
    return true;
}

// A voice whose sound can no longer be found is not counted as belonging to the group.
bool AudioGroup_HasNoVoices(std::int32_t g) {
    for (auto& v : g_Audio.voices) {
        if (!v->active) continue;
        const cAudio_Sound* s = Audio_GetSound(static_cast<std::int32_t>(v->soundId));
        if (s && s->group == g) return false;
    }
    return true;
}

// Does nothing while audio is off. Tick does not assume the voices are gone after this call; it
// checks AudioGroup_HasNoVoices.
void AudioGroup_StopAll(std::int32_t g) {
    if (!Audio_IsOn()) return;
    for (auto& v : g_Audio.voices) {
        if (!v->active) continue;
        const cAudio_Sound* s = Audio_GetSound(static_cast<std::int32_t>(v->soundId));
        if (s && s->group == g) Audio_StopVoice(v.get(), false);
    }
}

// The place in the asset table is the sound id, which is why this loop counts instead of walking
// the pointers.
void AudioGroup_SetGain(std::int32_t g, float gain, std::int32_t milliseconds) {
    for (std::size_t i = 0; i < g_Audio.assets.size(); ++i)
        if (g_Audio.assets[i] && g_Audio.assets[i]->group == g)
            Audio_SoundGain(static_cast<std::int32_t>(i), gain, milliseconds);
}
