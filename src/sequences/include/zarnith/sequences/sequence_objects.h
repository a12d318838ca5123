// The objects of sequences as data: sequence assets, their tracks and tags, keyframe stores,
// keyframes and the keys of every track kind, animation curves with channels and points, and
// the fields of playing instances and their evaluation nodes. Every one is a script object the
// collector owns: a holder never deletes what it refers to, it only marks it. Change stamps let
// caches built from these objects know when to rebuild. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "zarnith/foundation/hash_map.h"
#include "zarnith/value/object.h"

class CSequenceBaseTrack;
class CTrackKeyBase;
class CAnimCurve;

// Process-wide state of the model.
struct SSequenceModel {
    // Moves on with every change of any sequence object; never reset. 64-bit so that it
    // cannot wrap in a long run.
    std::uint64_t changeCounter = 1;
    // The id the next constructed track takes; reset (with the registry) for a relaunch.
    std::int32_t nextTrackId = 0;
    // Track id -> live track; a track leaves it when the collector clears it.
    CHashMap<std::int32_t, CSequenceBaseTrack*, SHashMapIntKey> trackRegistry{128};
};
extern SSequenceModel g_SequenceModel;

// Starts track ids at 0 again and empties the registry (a relaunch).
void Sequence_ResetTrackIds();
// The live track with that id, or null.
CSequenceBaseTrack* Sequence_FindTrack(std::int32_t trackId);

// The common base: two change stamps on top of the script object.
class CSequenceBaseClass : public QVObjectBase {
public:
    CSequenceBaseClass();
    ~CSequenceBaseClass() override;
    CSequenceBaseClass(const CSequenceBaseClass&) = delete;
    CSequenceBaseClass& operator=(const CSequenceBaseClass&) = delete;

    void FreeImmediate(bool returnCells) override;
    void Free(bool returnCells, GCDecRefList* decRefs) override;

    // Pulls the children's newer stamps up into this one (containers only).
    virtual void RefreshStamp() {}
    // Refreshes once per counter value, then whether the stamp is newer than `stamp`.
    bool HasChangedSince(std::uint64_t stamp);
    // Stamps the object with the counter and moves the counter on; returns the new counter.
    std::uint64_t MarkChanged();

    std::uint64_t m_stamp = 0;        // counter value at the object's last change
    std::uint64_t m_refreshedAt = 0;  // counter value when the stamp last took in its children

protected:
    // Whether this marking pass has just scanned the object (so its children are to be queued).
    bool ScannedNow() const;
    // Raises the stamp to a child's when that child changed since `since`.
    void PullStamp(CSequenceBaseClass* child, std::uint64_t since);
};

// ---- keys ---------------------------------------------------------------------------------

// What a key holds; one per track kind carrying keys, and the two event kinds of a sequence.
enum eSequenceKeyKind : std::int32_t {
    eKey_Graphic,
    eKey_Audio,
    eKey_Real,
    eKey_Colour,
    eKey_Bool,
    eKey_String,
    eKey_Sequence,
    eKey_SpriteFrames,
    eKey_Instance,
    eKey_Text,
    eKey_MessageEvent,
    eKey_Moment,
};

class CTrackKeyBase : public CSequenceBaseClass {
public:
    explicit CTrackKeyBase(eSequenceKeyKind keyKind);
    ~CTrackKeyBase() override;
    void MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) override;
    // Gives the key the script view of its kind ("SequenceRealKeyframeData" ...).
    void InitScriptProperties();

    eSequenceKeyKind m_keyKind;  // which of the payloads below is meaningful
    std::int32_t m_channel = -1;  // channel number within its keyframe

    // Payloads (only those of the key kind are used).
    std::int32_t m_spriteIndex = -1;   // graphic
    std::int32_t m_soundIndex = -1;    // audio
    std::int32_t m_emitterIndex = -1;  // audio
    std::int32_t m_playbackMode = 0;   // audio
    float m_value = 0;                 // real
    std::int32_t m_colour = -1;        // colour, all bits set
    bool m_curveEmbedded = false;      // real, colour: the curve belongs to the key
    std::int32_t m_curveIndex = -1;    // real, colour: index in the curve table, or -1
    CAnimCurve* m_embeddedCurve = nullptr;  // real, colour: the key's own curve
    bool m_bool = false;               // bool
    char* m_text = nullptr;            // string value, text of a text key, or a moment's function name
    std::int32_t m_sequenceIndex = -1; // sequence
    std::int32_t m_imageIndex = 0;     // sprite frames
    std::int32_t m_objectIndex = -1;   // instance
    bool m_wrap = false;               // text
    std::int32_t m_alignment = 0;      // text: horizontal in the low byte, vertical above it
    std::int32_t m_fontIndex = -1;     // text
    std::vector<char*> m_messages;     // message event: owned texts, in order

    // Replaces an owned text with a copy of `text` (null clears it).
    static void SetText(char*& field, const char* text);
};

using CKeyChannelMap = CHashMap<std::int32_t, CTrackKeyBase*, SHashMapIntKey>;

class Keyframe : public CSequenceBaseClass {
public:
    Keyframe();
    ~Keyframe() override;
    void MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) override;
    void RefreshStamp() override;

    std::int32_t m_keyKind = -1;  // eSequenceKeyKind of the keys it holds; -1 until a store or builtin says
    float m_position = 0;  // frame on the sequence's timeline where it starts
    float m_length = 0;    // frames it spans
    bool m_stretch = false;
    bool m_disabled = false;
    CKeyChannelMap* m_channels = nullptr;  // channel -> key; owned map, keys belong to the collector
};

// The first key of a keyframe in the map's storage order, or null.
CTrackKeyBase* Keyframe_FirstKey(const Keyframe* keyframe);

class CKeyFrameStore : public CSequenceBaseClass {
public:
    explicit CKeyFrameStore(eSequenceKeyKind keyKind);
    ~CKeyFrameStore() override;
    void MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) override;
    void RefreshStamp() override;

    // Adds a keyframe holding `channels` (which passes to it) in position order. False, with
    // nothing changed and the map left to the caller, when one already starts at `position`.
    bool AddKeyframe(float position, float length, bool stretch, CKeyChannelMap* channels);
    std::int32_t GetKeyframeCount() const { return m_count; }
    // Replaces the whole list (the "keyframes" setters); the array is kept as given.
    void SetKeyframes(Keyframe* const* keyframes, std::int32_t count);

    eSequenceKeyKind m_keyKind;             // kind of the keys its keyframes hold
    Keyframe** m_keyframes = nullptr;       // sorted by ascending position
    std::int32_t m_count = 0;               // keyframes in use
    std::int32_t m_capacity = 0;            // room in m_keyframes
};

// ---- curves -------------------------------------------------------------------------------

class CCurvePoint : public CSequenceBaseClass {
public:
    CCurvePoint();
    float m_posx = 0;
    float m_value = 0;
    float m_handles[4] = {};  // bezier handles: in x, in y, out x, out y
};

// One point of a channel's sampled polyline.
struct CurveSample {
    float x;
    float value;
};

enum eAnimCurveType : std::int32_t { eCurve_Linear = 0, eCurve_CatmullRom = 1, eCurve_Bezier = 2 };

// The most samples one channel keeps; a channel whose points and iterations ask for more gets
// none (with a console line) rather than an allocation the size of its iteration count.
constexpr std::int64_t kCurveMaxSamples = std::int64_t{1} << 20;

class CAnimCurveChannel : public CSequenceBaseClass {
public:
    CAnimCurveChannel();
    ~CAnimCurveChannel() override;
    void MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) override;
    // Rebuilds the samples when a point changed since the channel's stamp, so that a question
    // to the channel leaves its samples current.
    void RefreshStamp() override;

    // Empties the samples and fills them by curve type (any type but catmull-rom and bezier
    // samples one per point), then raises the stamp to the newest point's.
    void BuildSamples();
    void BuildLinearSamples();
    void BuildCatmullRomSamples();
    void BuildBezierSamples();
    // Whether the samples must be rebuilt: none yet, or a point changed since the channel's
    // stamp (the points are asked at most once per value of the change counter).
    bool NeedsRebuild();
    // The samples, rebuilt first when `NeedsRebuild` says so (what evaluation and the track
    // caches read).
    const std::vector<CurveSample>& RefreshedSamples();
    // The channel's value at `position`, clamped to 0..1, on the sampled polyline.
    float Evaluate(float position);
    // Drops the samples; the next evaluation rebuilds them.
    void ClearSamples() { m_samples.clear(); }
    const std::vector<CurveSample>& Samples() const { return m_samples; }

    char* m_name = nullptr;               // owned
    std::int32_t m_curveType = 0;         // 0 linear, 1 catmull-rom, 2 bezier, others as linear
    std::int32_t m_iterations = 16;       // samples per segment of the smooth kinds
    std::vector<CCurvePoint*> m_points;   // in order; the collector owns them
    std::vector<CurveSample> m_samples;   // polyline in x order, contiguous
    std::uint64_t m_pointsCheckedAt = 0;  // change counter when the points were last asked
};

class CAnimCurve : public CSequenceBaseClass {
public:
    CAnimCurve();
    ~CAnimCurve() override;
    void MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) override;
    void RefreshStamp() override;
    void ClearWeakRefs() override;

    std::int32_t m_index = -1;                   // slot in the curve table, or -1 for a private curve
    char* m_name = nullptr;                      // owned
    std::vector<CAnimCurveChannel*> m_channels;  // the collector owns them
    bool m_loaded = false;                       // filled from the game data
};

// The curve table: every entry is rooted while it is in the table.
struct SCurveTable {
    std::vector<CAnimCurve*> slots;  // null for an empty slot
    std::int32_t count = 0;          // occupied slots
};
extern SCurveTable g_CurveTable;

// A new curve in the first free slot (rooted).
CAnimCurve* CreateCurve();
CAnimCurve* GetCurve(std::int32_t index);
bool ContainsCurve(std::int32_t index);
// Whether the object is one of the table's curves.
bool ContainsCurve(const QVObjectBase* object);
// Moves every entry `by` slots up (with its index), leaving the first `by` slots free.
void Curves_MoveUp(std::int32_t by);
// Takes the curve out of the table and the roots; the collector frees it when unreachable.
void DestroyCurve(std::int32_t index);
// Lets go of every entry (shutdown).
void Curves_FreeAll();

// ---- tracks -------------------------------------------------------------------------------

enum eSequenceTrackType : std::int32_t {
    eTrack_Undefined = 0,
    eTrack_Graphic = 1,
    eTrack_Audio = 2,
    eTrack_Real = 3,
    eTrack_Colour = 4,
    eTrack_Bool = 5,
    eTrack_String = 6,
    eTrack_Sequence = 7,
    eTrack_ClipMask = 8,
    eTrack_ClipMaskMask = 9,
    eTrack_ClipMaskSubject = 10,
    eTrack_Group = 11,
    eTrack_SpriteFrames = 13,
    eTrack_Instance = 14,
    eTrack_Text = 17,
};

enum eTrackTag : std::int32_t { eTag_Link = 0, eTag_Invisible = 1, eTag_Disable = 2 };

// A track tag: plain native data owned by its track.
struct TrackTag {
    std::int32_t kind = eTag_Link;
    std::int32_t linkedTrackId = -1;             // link: the id of the target
    CSequenceBaseTrack* linkedTrack = nullptr;   // link: the target once resolved
};
using CTrackTagMap = CHashMap<std::int32_t, TrackTag*, SHashMapIntKey>;

// A list of tracks linked through their own next and previous fields.
struct STrackList {
    CSequenceBaseTrack* first = nullptr;
    CSequenceBaseTrack* last = nullptr;
};

class CSequenceBaseTrack : public CSequenceBaseClass {
public:
    // Takes the next track id and enters the registry; `type` chooses the keyframe store.
    explicit CSequenceBaseTrack(eSequenceTrackType type);
    ~CSequenceBaseTrack() override;
    void MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) override;
    void ClearWeakRefs() override;
    // Gives the track the script view of its type ("SequenceTrack", "SequenceRealTrack" ...).
    void InitScriptProperties();

    // The track's own store (null for group and clip-mask tracks).
    CKeyFrameStore* GetKeyframeStore() const { return m_store; }
    void AddEmbeddedCurve(CAnimCurve* curve);
    // The embedded curve whose index is `curveIndex` (what a key marked embedded names), or null.
    CAnimCurve* FindEmbeddedCurve(std::int32_t curveIndex) const;
    void AddTag(std::int32_t kind, std::int32_t linkedTrackId);
    bool HasTag(std::int32_t kind) const { return m_tags && m_tags->Find(kind); }

    std::int32_t m_trackId;                      // construction order of the run
    std::int32_t m_type;                         // eSequenceTrackType
    char* m_name = nullptr;                      // owned
    std::int32_t m_subType = 0;                  // built-in parameter the track drives
    std::int32_t m_traits = 0;
    bool m_dataFlag = false;                     // flag of the track's record in the game data
    std::vector<CAnimCurve*> m_curves;           // embedded curves (in the curve table)
    CSequenceBaseTrack* m_parent = nullptr;      // null for a top-level track
    STrackList m_subTracks;                      // walked from first
    CTrackTagMap* m_tags = nullptr;              // kind -> tag; made with the first tag
    CSequenceBaseTrack* m_next = nullptr;        // links in the holder's list
    CSequenceBaseTrack* m_prev = nullptr;
    CKeyFrameStore* m_store = nullptr;           // own keyframe store, or null
    // Parameter tracks (real, colour).
    std::int32_t m_interpolation = 0;            // 0 hold, 1 linear
    // Per channel, the (position, value) points the keys give; rebuilt when the store changes.
    struct SChannelCache {
        std::int32_t count = -1;                 // -1: never requested; else points built
        std::vector<float> x, y;                 // positions and values, in order
    };
    std::vector<SChannelCache> m_channelCaches;
    std::uint64_t m_cacheStamp = 0;              // newest store stamp the caches were built from
    std::uint64_t m_cacheCheckedAt = 0;          // change counter at the last staleness check
    // Clip-mask tracks.
    CSequenceBaseTrack* m_maskTrack = nullptr;
    CSequenceBaseTrack* m_subjectTrack = nullptr;
};

// A new track of that kind with its store and script view.
CSequenceBaseTrack* Sequence_NewTrack(eSequenceTrackType type);
// The key kind of a track type, or -1 for types without a store.
std::int32_t Sequence_KeyKindOfTrack(std::int32_t type);
// The key kind of a keyframe type code: a track type with a store, 15 message events or
// 16 moments; -1 for any other.
std::int32_t Sequence_KeyKindOfKeyframeType(std::int32_t type);

// Adds a track at the front of a list (so walks from `first` see the reverse of the adding
// order). A track still in another list is taken out of it first. `holder` gets the barrier;
// `parent` is the owning track of a sub-track list, or null.
void TrackList_AddFront(STrackList& list, CSequenceBaseTrack* track, QVObjectBase* holder, CSequenceBaseTrack* parent);
// Takes a track out of the list it is in (nothing when it is in none).
void TrackList_Unlink(STrackList& list, CSequenceBaseTrack* track);

// Links, tags and stores.
CSequenceBaseTrack* Track_GetLinkedTrack(CSequenceBaseTrack* track);
// The store of the last track of the link chain; a chain coming back to a track stops at the
// last track before the repeat.
CKeyFrameStore* Track_GetLinkedKeyframeStore(CSequenceBaseTrack* track);
// The store the track's keyframes come from: its chain's, else its own.
CKeyFrameStore* Track_GetEffectiveStore(CSequenceBaseTrack* track);
std::int32_t Track_GetNumKeyframes(CSequenceBaseTrack* track);
bool Track_IsEnabled(const CSequenceBaseTrack* track);
bool Track_IsVisible(const CSequenceBaseTrack* track);
void Track_SetEnabled(CSequenceBaseTrack* track, bool enabled);
void Track_SetVisible(CSequenceBaseTrack* track, bool visible);

// ---- sequences ----------------------------------------------------------------------------

enum eSequencePlayback : std::int32_t { ePlayback_OneShot = 0, ePlayback_Loop = 1, ePlayback_PingPong = 2 };

class CSequence : public CSequenceBaseClass {
public:
    CSequence();
    ~CSequence() override;
    void MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) override;

    // Registers an event function by name when a script of that name exists.
    void AddEventFunction(std::int32_t eventNumber, std::int32_t functionIndex);
    // The distinct object indexes its instance tracks place, through sub-tracks, clip masks and
    // nested sequences, in first-found order (a sequence met again is not walked again).
    std::vector<std::int32_t> GetObjects() const;

    std::int32_t m_index = 0;            // slot in the sequence table
    char* m_name = nullptr;              // owned
    std::int32_t m_loopmode = ePlayback_OneShot;
    float m_playbackSpeed = 30;
    std::int32_t m_playbackSpeedType = 0;  // 0 frames per second, 1 frames per game frame
    float m_length = 0;
    float m_xorigin = 0;
    float m_yorigin = 0;
    float m_volume = 1;
    bool m_fromDataFile = false;         // read from the game data
    CKeyFrameStore* m_messageEventKeyframes = nullptr;
    CKeyFrameStore* m_momentKeyframes = nullptr;
    STrackList m_tracks;                 // top-level tracks, walked from first
    std::int32_t m_eventFunctionCount = 0;  // entries of the data with a name
    CHashMap<std::int32_t, std::int32_t, SHashMapIntKey> m_eventFunctions{128};  // event number -> function index
};

// The names of the sequence events by their data-file number (0-6).
constexpr std::int32_t kSequenceEventCount = 7;
extern const char* const kSequenceEventNames[kSequenceEventCount];

// ---- playback records ---------------------------------------------------------------------

class TrackEvalNode : public CSequenceBaseClass {
public:
    explicit TrackEvalNode(TrackEvalNode* parent);
    void MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) override;

    CSequenceBaseTrack* m_track = nullptr;  // the track evaluated
    float m_matrix[16] = {};
    float m_lastPosition = -1;  // head position of the last evaluation (-1: never)
    // Override flags: 1 xorigin and 2 yorigin set by script, 4 imagespeed and 8 imageindex
    // have a value from a track or a script.
    std::uint8_t m_flags = 0;
    std::int32_t m_valueMask = 0;   // apply-once parameters already applied (their set bits)
    std::int32_t m_setValues = 0;   // parameters written by the last evaluation (set bits)
    float m_posx = 0, m_posy = 0, m_rotation = 0;
    float m_scalex = 1, m_scaley = 1;
    float m_colorMultiply[4] = {1, 1, 1, 1};
    float m_colorAdd[4] = {};
    float m_xorigin = 0, m_yorigin = 0;
    float m_gain = 1, m_pitch = 1, m_falloff = 0;
    float m_imageIndex = 0, m_imageSpeed = 1;
    // Frames an image-speed track advanced since the start of the key holding the head; -1
    // when no key held it.
    float m_spriteFrame = 0;
    float m_frameSizeX = 0, m_frameSizeY = 0;
    float m_characterSpacing = 0, m_lineSpacing = 0, m_paragraphSpacing = 0;
    std::int32_t m_spriteIndex = -1;    // graphic: sprite of the active key
    std::int32_t m_emitterIndex = -1;   // audio: emitter of the playing key
    std::int32_t m_soundIndex = -1;     // audio: its voice
    std::int32_t m_sequenceId = -1;     // sequence: the nested sequence's index
    std::int32_t m_instanceId = -4;     // instance: the instance of the active key
    TrackEvalNode* m_next = nullptr;        // next sibling
    TrackEvalNode* m_parent = nullptr;
    TrackEvalNode* m_firstChild = nullptr;
    QVObjectBase* m_nested = nullptr;       // a sequence track's nested sequence
};

class CSequenceInstance : public CSequenceBaseClass {
public:
    CSequenceInstance();
    ~CSequenceInstance() override;
    // Stops its voices and frees its emitters when the collector lets it go.
    void ClearWeakRefs() override;
    void MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) override;

    std::int32_t m_id = -1;                 // slot in the instance table
    TrackEvalNode* m_activeTracks = nullptr;
    std::int32_t m_sequence = -1;           // sequence index
    float m_headPosition = 0, m_lastHeadPosition = 0;
    float m_headDirection = 1;
    float m_speedScale = 1;
    float m_volume = 1;
    bool m_paused = false, m_finished = false, m_started = false, m_wrapped = false;
    std::int32_t m_elementId = -1;          // cached element id
    // Per-key audio and placed-instance state, keyed by track paths (sequence_playback.h).
    struct SSequenceInstancePlay* m_play = nullptr;  // owned
};

// Gives an instance its "SequenceInstance" script view (its properties read and steer playback).
void SequenceInstance_InitObject(CSequenceInstance* instance);

// ---- the sequence table -------------------------------------------------------------------

struct SSequenceTable {
    std::vector<CSequence*> slots;  // capacity = size; null for an empty slot
    std::int32_t count = 0;         // occupied slots
    std::int32_t loadedCount = 0;   // sequences read from the game data
};
extern SSequenceTable g_SequenceTable;

// Puts a sequence in the first empty slot (growing by doubling) and roots it; returns the index.
std::int32_t Sequence_Insert(CSequence* sequence);
// A new empty sequence in the table.
CSequence* CreateSequence();
// Un-roots the sequence and empties its slot; the collector frees it when unreachable.
void DestroySequence(std::int32_t index);
CSequence* GetSequence(std::int32_t index);
bool ContainsSequence(std::int32_t index);
// Whether the object is one of the table's sequences.
bool ContainsSequence(const QVObjectBase* object);
// The index of the first sequence with that name, or -1.
std::int32_t FindSequence(const char* name);
bool Sequence_Exists(std::int32_t index);
std::int32_t Sequence_Find(const char* name);
const char* Sequence_GetName(std::int32_t index);
// Lets go of every entry and the loaded count.
void Sequence_FreeAll();
// The shutdown (and relaunch) step: the table emptied, track ids counted from 0 again.
void Sequence_ShutDown();
