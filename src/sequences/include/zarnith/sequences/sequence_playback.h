// Playing sequences: which keys a head holds or crossed, the stack of objects an evaluation is
// walking (whose contents name a key inside one playing sequence), maps keyed by those names,
// the instance table, heads and their wrap per playback mode, the evaluation of track trees
// into evaluation nodes, and the queues of message and moment keys a head crossed. Main thread
// only.
#pragma once

#include <cstdint>
#include <vector>

#include "zarnith/sequences/sequence_objects.h"

class CLayer;
class CRoom;
struct CLayerSequenceElement;
struct SDrawRect;

// ---- keyframe lookup ----------------------------------------------------------------------

// The index of the key whose span holds `x`, or -1; a key ending exactly at `end` holds `end`.
std::int32_t KeyFrameStore_FindKeyAt(const CKeyFrameStore* store, float x, float end);
// The run of keys touched between `a` and `b` moving in `direction`; `edge` lets a key at the
// far end (`end` forward, 0 backward) count. The run is given in the direction of travel.
bool KeyFrameStore_FindKeysInRange(const CKeyFrameStore* store, float a, float b, float direction, bool edge,
                                   float end, std::int32_t* first, std::int32_t* last);
// Up to two runs of keys a head crossed in one step under the playback mode (loop and
// ping-pong heads can pass an end); `inverseStep` is 1 / frames per step.
bool KeyFrameStore_FindCrossedKeyframes(const CKeyFrameStore* store, std::int32_t mode, float inverseStep,
                                        float length, float previous, float now, float direction, bool edge,
                                        bool wrapped, std::int32_t firsts[2], std::int32_t lasts[2]);
// A key's length; a stretched one reaches the next key (or `end`) less one frame. 0 for an
// index outside the store.
float KeyFrameStore_GetKeyLength(const CKeyFrameStore* store, std::int32_t index, float end);

// ---- track stack and track paths ----------------------------------------------------------

// The objects being walked, from a playing sequence down to one key. Grows by doubling and is
// never shrunk, so a steady state pushes without allocating.
struct STrackStack {
    std::vector<const void*> entries;  // capacity kept between walks
    std::int32_t count = 0;            // entries in use
};
extern STrackStack g_TrackStack;

void TrackStack_Push(const void* object);
void TrackStack_Pop();

// A copy of the stack: the name of one key inside one playing sequence.
struct STrackPath {
    std::vector<const void*> entries;

    static STrackPath Copy();
    static std::uint32_t Hash(const void* const* entries, std::int32_t count);
    std::uint32_t Hash() const { return Hash(entries.data(), static_cast<std::int32_t>(entries.size())); }
    bool Equals(const void* const* other, std::int32_t count) const;
};

// An open-addressing map from track paths to per-key state; looked up straight from the
// stack, so a lookup copies nothing.
template <typename V>
class TrackPathMap {
public:
    struct Entry {
        std::uint32_t hash = 0;  // 0: empty; else the path hash with the top bit cleared, plus one
        STrackPath path;
        V value{};
    };

    // The state of the path now on the stack, or null.
    V* FindCurrent() { return Find(g_TrackStack.entries.data(), g_TrackStack.count); }
    V* Find(const void* const* entries, std::int32_t count) {
        if (m_used == 0) return nullptr;
        const std::uint32_t h = Key(entries, count);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Entry& e = m_slots[i];
            if (e.hash == 0) return nullptr;
            if (e.hash == h && e.path.Equals(entries, count)) return &e.value;
        }
    }
    // Adds (or replaces) the state of the path now on the stack.
    V* InsertCurrent(const V& value) {
        if (V* found = FindCurrent()) {
            *found = value;
            return found;
        }
        if (m_slots.empty() || (m_used + 1) * 10 > m_slots.size() * 6) Grow();
        const std::uint32_t h = Key(g_TrackStack.entries.data(), g_TrackStack.count);
        Entry* e = Place(h);
        e->hash = h;
        e->path = STrackPath::Copy();
        e->value = value;
        ++m_used;
        return &e->value;
    }
    // Forgets the state of the path now on the stack.
    void RemoveCurrent() {
        V* v = FindCurrent();
        if (!v) return;
        std::vector<Entry> old;
        old.swap(m_slots);
        m_slots.resize(old.size());
        m_used = 0;
        for (Entry& e : old)
            if (e.hash != 0 && &e.value != v) {
                Entry* n = Place(e.hash);
                *n = std::move(e);
                ++m_used;
            }
    }
    template <typename F>
    void ForEach(F f) {
        for (Entry& e : m_slots)
            if (e.hash != 0) f(e.value);
    }
    void Clear() {
        m_slots.clear();
        m_used = 0;
    }
    std::size_t Count() const { return m_used; }

private:
    static std::uint32_t Key(const void* const* entries, std::int32_t count) {
        return (STrackPath::Hash(entries, count) & 0x7FFFFFFFu) + 1;
    }
    Entry* Place(std::uint32_t h) {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask)
            if (m_slots[i].hash == 0) return &m_slots[i];
    }
    void Grow() {
        std::vector<Entry> old;
        old.swap(m_slots);
        m_slots.resize(old.empty() ? 8 : old.size() * 2);
        for (Entry& e : old)
            if (e.hash != 0) *Place(e.hash) = std::move(e);
    }

    std::vector<Entry> m_slots;  // power-of-two size
    std::size_t m_used = 0;      // occupied slots
};

// What an audio key of one playing instance is doing.
struct SSequenceAudioState {
    std::int32_t voice = -1;    // playing voice, or -1
    std::int32_t state = 1;     // the direction the voice started with
    std::int32_t emitter = -1;  // the key's emitter, or -1
};

// The instance an instance key of one playing instance placed.
struct SSequenceTrackInstance {
    std::int32_t overrideObject = -1;  // object placed in place of the key's, or -1
    std::int32_t instanceId = -1;      // the placed instance, or -1
    bool owned = false;                // the sequence created it (and may destroy it)
};

// Playing state of a sequence instance beyond its script-visible fields.
struct SSequenceInstancePlay {
    TrackPathMap<SSequenceAudioState> audioStates;
    TrackPathMap<SSequenceTrackInstance> trackInstances;
};

// ---- the instance table -------------------------------------------------------------------

struct SSequenceInstanceTable {
    std::vector<CSequenceInstance*> slots;  // null for an empty slot; an instance's id is its slot
    std::int32_t count = 0;                 // occupied slots
};
extern SSequenceInstanceTable g_SequenceInstances;

// A new instance in the first empty slot (rooted); its sequence is set by the caller.
CSequenceInstance* SequenceManager_CreateInstance();
// Releases the instances its tracks placed, frees its emitters, empties its slot and un-roots
// it; the collector frees the object.
void SequenceManager_DestroyInstance(CSequenceInstance* instance);
CSequenceInstance* SequenceManager_GetInstance(std::int32_t id);
// Every instance let go (shutdown).
void SequenceManager_FreeInstances();
// Lets go of every instance that the instance tracks placed (and destroys those it created).
void SequenceInstance_ReleaseTrackInstances(CSequenceInstance* instance);
// Sets or clears the in-a-sequence mark and the link of every placed instance.
void SequenceInstance_LinkTrackInstances(CSequenceInstance* instance, bool link);
void SequenceInstance_StopSounds(CSequenceInstance* instance);
void SequenceInstance_Pause(CSequenceInstance* instance);
void SequenceInstance_Play(CSequenceInstance* instance);

// Calls the sequence's "event_create" (0), "event_destroy" (1), "event_clean_up" (12) or, for
// type 3, "event_step"/"event_step_begin"/"event_step_end" with the instance as self.
void SequenceManager_PerformEvent(CSequenceInstance* instance, std::int32_t type, std::int32_t subtype);
// The same event method on every unpaused, unfinished instance of the room's sequence elements;
// also (7, 75) "event_async_system" and (7, 76) "event_broadcast_message".
void SequenceManager_PerformRoomEvent(CRoom* room, std::int32_t type, std::int32_t subtype);

// Lets the layers create, run, draw and destroy sequence instances through the sequence system.
void Sequence_InstallLayerHooks();
// Draws the element's tracks as its instance's last update left them (sequence_draw.cpp).
void SequenceElement_Draw(const SDrawRect& rect, CLayer* layer, CLayerSequenceElement* element);

// ---- heads --------------------------------------------------------------------------------

// x modulo m into [0, m); x unchanged when m <= 0.
float Sequence_PositiveFmod(float x, float m);
// Applies the playback mode to a head. A loop or ping-pong sequence of length 0 or less keeps
// its head as it is.
void Sequence_WrapHead(const CSequence* sequence, float* head, float* direction, bool* finished, bool* wrapped);

// ---- evaluation ---------------------------------------------------------------------------

// Evaluates a track list (from `first`, in list order) under `parent`; nodes are kept in
// `*cursor` and its next links. A sequence already on the track stack is not entered again.
void SequenceInstance_EvaluateTracks(CSequenceInstance* instance, CSequence* sequence, TrackEvalNode** cursor,
                                     TrackEvalNode* parent, const float world[16], CSequenceBaseTrack* parentTrack,
                                     CSequenceBaseTrack* first, float head, float previous, float direction,
                                     bool force);
// Writes the parameter sub-tracks of the node's track into the node.
void SequenceTrack_EvaluateParameters(CSequenceBaseTrack* track, float head, float length, TrackEvalNode* node,
                                      std::int32_t inheritedMask);
// Creates (or, with an object filter, overrides) the instances the instance tracks of a track
// list place, walking from `last` back to the first. Filter -1 with replacement -1 places what
// is missing; a replacement of 10000 or more is an instance id, otherwise an object index.
void SequenceInstance_SpawnTrackInstances(CSequenceInstance* instance, CSequenceBaseTrack* last,
                                          std::int32_t objectFilter, std::int32_t replacement, std::int32_t layerId);
// One emitter per audio key not yet known (the first update).
void SequenceInstance_CreateAudioEmitters(CSequenceInstance* instance, CSequenceBaseTrack* last);
// The sprite frame a sprite-frames track gives at a head position, -1 when none.
float SpriteFramesTrack_GetFrameAt(const CSequenceBaseTrack* track, float position);
// The sequence of sprite frames a sprite's frames follow, or null.
CSequence* Sequence_OfSprite(std::int32_t sprite);

// A parameter track's value of channel `channel` at a head position (a colour track: the four
// channels packed into `colour`); false when it has none. The Linked form asks the last track
// of the link chain.
bool SequenceTrack_GetValueAt(CSequenceBaseTrack* track, std::int32_t channel, float position, float length,
                              float* value, std::uint32_t* colour);
bool SequenceTrack_GetLinkedValueAt(CSequenceBaseTrack* track, std::int32_t channel, float position, float length,
                                    float* value, std::uint32_t* colour);
// One channel's value from its points (built on first request, rebuilt when the store changed).
bool SequenceTrack_GetChannelValue(CSequenceBaseTrack* track, std::int32_t channel, float position, float length,
                                   float* value);
// The area under a channel over [from, to]; false when there is nothing to integrate.
bool SequenceTrack_Integrate(CSequenceBaseTrack* track, std::int32_t channel, float from, float to, float* value);

// Sets a track's driven parameter from its name.
void SequenceTrack_ResolveBuiltinName(CSequenceBaseTrack* track);

// M := M x L with L = T(-xorigin, -yorigin) x S(xscale, yscale) x Rz(angle) x T(x, y).
void Sequence_ApplyTransform(float m[16], float x, float y, float xscale, float yscale, float angle, float xorigin,
                             float yorigin);

// ---- key queues ---------------------------------------------------------------------------

struct SSequenceQueueEntry {
    Keyframe* keyframe = nullptr;
    std::int32_t elementId = -1;                // message queues
    CSequenceInstance* instance = nullptr;      // moment queue
};
struct SSequenceQueues {
    std::vector<SSequenceQueueEntry> messages;        // sequence messages (elements)
    std::vector<SSequenceQueueEntry> moments;         // moment keys
    std::vector<SSequenceQueueEntry> spriteMessages;  // messages of sprites' sequences
    double gameRate = 60;  // frames per second of the game at the last update
};
extern SSequenceQueues g_SequenceQueues;

// Queues the message (or moment) keys the instance's head crossed this step.
void SequenceInstance_QueueMessageEvents(CSequenceInstance* instance, CSequence* sequence, std::int32_t elementId,
                                         double gameSpeed);
void SequenceInstance_QueueMomentEvents(CSequenceInstance* instance, CSequence* sequence, double gameSpeed);
// Queues the message keys of a sprite's sequence crossed between two positions.
void Sequence_HandleMessageEvents(CSequence* sequence, std::int32_t id, double gameSpeed, float speedFactor,
                                  float direction, float previous, float now);
// Delivers the sprite-message queue ("sprite event"); the caller empties it afterwards.
void Sequence_ProcessBroadcastMessages();
// Delivers the sequence-message queue ("sequence event").
void Sequence_ProcessSequenceMessages();
// Calls the functions of the queued moment keys.
void Sequence_ProcessMoments();

// The per-step update of every sequence element of the room at the game rate `gameRate`
// (frames per second), ending with the sequence messages and then the moments.
void SequenceManager_UpdateRoomInstances(CRoom* room, double gameRate);
