// Audio groups: group 0 is the game-data file and always loaded; group g keeps its data in
// "audiogroup<g>.dat" in the bundle. A load reads the file, prepares the group's sounds on
// "Audio group load thread" and reports with one Save-Load event; an unload waits until no voice
// of the group plays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zarnith/foundation/thread.h"
#include "zarnith/foundation/wad_reader.h"

struct cAudio_Sound;

enum eAudioGroupState : std::int32_t {
    eAudioGroup_Unloaded = 0,
    eAudioGroup_Loading = 1,
    eAudioGroup_Loaded = 2,
    eAudioGroup_Unloading = 3,
};

struct CAudioGroup {
    std::int32_t state = eAudioGroup_Unloaded;  // written on the main thread only
    std::int32_t index = 0;
    std::int32_t soundCount = 0;                // sound assets of the group
    std::int32_t prepared = 0;                  // sounds prepared in the current load
    std::int32_t progress = 0;                  // 0 to 100, under the thread's lock
    bool threadStarted = false;                 // the current load runs on the thread
    std::uint8_t* fileData = nullptr;           // the whole group file while loading or loaded
    std::int32_t fileSize = 0;
    std::string name;                           // from AGRP; "" when it had none
    bool named = false;
    std::unique_ptr<Thread> thread;             // made on the first load, kept for the run
    std::vector<cAudio_Sound*> sounds;          // the group's sounds in asset order

    ~CAudioGroup();
};

struct CAudioGroupManager {
    std::vector<std::unique_ptr<CAudioGroup>> groups;  // empty without an AGRP chunk

    void Init(std::int32_t count);
    void AssignSounds();
    bool LoadGroup(std::int32_t g);
    bool UnloadGroup(std::int32_t g);
    void Tick();
    bool IsLoaded(std::int32_t g) const;
    std::int32_t GetProgress(std::int32_t g);
    const char* GetName(std::int32_t g) const;
    CAudioGroup* GetGroup(std::int32_t g) const;
    std::int32_t Count() const { return static_cast<std::int32_t>(groups.size()); }
    // Waits for every load thread and frees every group.
    void Clear();
};
extern CAudioGroupManager g_AudioGroups;

// Chunk reader (AGRP).
bool AudioGroup_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);
bool AudioGroup_HasNoVoices(std::int32_t g);
void AudioGroup_StopAll(std::int32_t g);
void AudioGroup_SetGain(std::int32_t g, float gain, std::int32_t milliseconds);
