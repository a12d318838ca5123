// The sequence asset, its "Sequence" script view and the sequence table.
#include <cmath>
#include <cstring>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "sequence_view_support.h"
#include "zarnith/sequences/sequence_args.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/array.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/native_property_args.h"

// A slot's place is the sequence's index, so entries are never moved. Free slots are null and
// count tells how many are taken, which can be fewer than slots.size().
SSequenceTable g_SequenceTable;

const char* const kSequenceEventNames[kSequenceEventCount] = {
    "event_create", "event_destroy", "event_clean_up", "event_step", "event_step_begin", "event_step_end",
    "event_async_system",
};

namespace {

// The prototype every sequence shares (made with the first sequence, rooted).
QVObjectBase* g_sequencePrototype = nullptr;

CSequence* Seq(CInstance* self) { return static_cast<CSequence*>(AsObject(self)); }
std::int32_t GetterIndex(RValue** args) { return NativeGetterIndex(args); }
std::int32_t SetterIndex(RValue** args) { return NativeSetterIndex(args); }
bool RefuseIndex(std::int32_t index) { return NativeProperty_RefuseIndex(index); }

// A plain number is read directly; other kinds go through the general conversion.
double NumberOf(const RValue* v) { return RValue_Kind(*v) == eRValueKind_number ? v->val : RValue_ToReal(v); }

void GetName(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseIndex(GetterIndex(args))) return;
    SetText(*result, Seq(self)->m_name);
}

// Names are not checked for duplicates; FindSequence returns the lowest slot that has the name.
void SetName(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseIndex(SetterIndex(args))) return;
    CSequence* s = Seq(self);
    CTrackKeyBase::SetText(s->m_name, Arg_GetString(args[0], 0));
}

template <std::int32_t CSequence::*Field>
void GetInt(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseIndex(GetterIndex(args))) return;
    SetNumber(*result, Seq(self)->*Field);
}

template <std::int32_t CSequence::*Field, std::uint32_t Limit>
void SetLimited(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseIndex(SetterIndex(args))) return;
    const std::int32_t value = RValue_ToInt32(args[0]);
    // As unsigned, a negative value becomes huge, so one comparison covers both ends: -1 turns
    // into 4294967295 and fails like 3 does for a limit of 2.
    if (static_cast<std::uint32_t>(value) > Limit) {
        const char* name = Field == &CSequence::m_loopmode ? "loopmode" : "playbackSpeedType";
        // A refused value is only logged and the script runs on with the old setting. The message
        // shows the number before its conversion to an integer.
        MAIN_CONSOLE("Trying to set %s property of sequence to out-of-bounds value %f\n", name, NumberOf(args[0]));
        return;
    }
    Seq(self)->*Field = value;
}

template <float CSequence::*Field>
void GetFloat(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseIndex(GetterIndex(args))) return;
    SetNumber(*result, Seq(self)->*Field);
}

template <float CSequence::*Field>
void SetFloat(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseIndex(SetterIndex(args))) return;
    float value = static_cast<float>(NumberOf(args[0]));
    if (Field == &CSequence::m_length && value < 0) value = 0;
    // Written as a negated test so that NaN, which fails every comparison, also becomes 0.
    if (Field == &CSequence::m_volume && !(value > 0)) value = 0;
    Seq(self)->*Field = value;
}

// The index is refused here, so a sequence gives its keyframes only as a whole list; a missing
// store reads as -1.
template <CKeyFrameStore* CSequence::*Store>
void GetKeyframes(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseIndex(GetterIndex(args))) return;
    const CKeyFrameStore* store = Seq(self)->*Store;
    if (!store) {
        SetNumber(*result, -1);
        return;
    }
    KeyframeStore_ReadKeyframes(store, result, ARRAY_INDEX_NONE);
}

template <CKeyFrameStore* CSequence::*Store>
void SetKeyframes(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    KeyframeStore_WriteKeyframes(Seq(self)->*Store, args, "Sequence data is corrupted");
}

void GetTracks(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    std::vector<QVObjectBase*> tracks;
    for (CSequenceBaseTrack* t = Seq(self)->m_tracks.first; t; t = t->m_next) tracks.push_back(t);
    SequenceView_ReadList(result, tracks, GetterIndex(args));
}

// A track named twice would link the list into a ring: such an array is refused, and a track
// still in another list leaves it first.
void SetTracks(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    std::vector<CSequenceBaseTrack*> tracks;
    // The list is gathered and checked in full before the sequence is touched, so a refused array
    // leaves its tracks in place.
    if (!SequenceView_TrackList(args, tracks)) return;
    CSequence* s = Seq(self);
    // The old tracks leave the list unlinked, so none still points into the new one.
    while (s->m_tracks.first) TrackList_Unlink(s->m_tracks, s->m_tracks.first);
    for (CSequenceBaseTrack* t : tracks) TrackList_AddFront(s->m_tracks, t, s, nullptr);
}

// The second argument of SetLimited is the highest value allowed: loopmode takes 0 to 2 and
// playbackSpeedType 0 or 1.
constexpr SNativeProperty kSequenceProperties[] = {
    {"name", GetName, SetName},
    {"loopmode", GetInt<&CSequence::m_loopmode>, SetLimited<&CSequence::m_loopmode, 2>},
    {"playbackSpeed", GetFloat<&CSequence::m_playbackSpeed>, SetFloat<&CSequence::m_playbackSpeed>},
    {"playbackSpeedType", GetInt<&CSequence::m_playbackSpeedType>, SetLimited<&CSequence::m_playbackSpeedType, 1>},
    {"length", GetFloat<&CSequence::m_length>, SetFloat<&CSequence::m_length>},
    {"xorigin", GetFloat<&CSequence::m_xorigin>, SetFloat<&CSequence::m_xorigin>},
    {"yorigin", GetFloat<&CSequence::m_yorigin>, SetFloat<&CSequence::m_yorigin>},
    {"volume", GetFloat<&CSequence::m_volume>, SetFloat<&CSequence::m_volume>},
    {"messageEventKeyframes", GetKeyframes<&CSequence::m_messageEventKeyframes>,
     SetKeyframes<&CSequence::m_messageEventKeyframes>},
    {"momentKeyframes", GetKeyframes<&CSequence::m_momentKeyframes>, SetKeyframes<&CSequence::m_momentKeyframes>},
    {"tracks", GetTracks, SetTracks},
};

}  // namespace

// Makes a sequence that is complete for scripts but not yet in the table; Sequence_Insert gives it
// an index. The kind is what the argument and curve-like checks test before they cast an object to
// CSequence.
CSequence::CSequence() {
    m_kind = OBJECT_KIND_SEQUENCE;
    SetupNativePrototype(this, &g_sequencePrototype, "Sequence", "SequencePrototype", kSequenceProperties,
                         static_cast<std::int32_t>(std::size(kSequenceProperties)));
    // Every event starts as a real member with the value -1, so a script can read it before any
    // handler is assigned.
    for (const char* name : kSequenceEventNames) AddReal(name, -1, eRValueFlag_Default);
    AddReal("event_broadcast_message", -1, eRValueFlag_Default);
    m_messageEventKeyframes = new CKeyFrameStore(eKey_MessageEvent);
    m_momentKeyframes = new CKeyFrameStore(eKey_Moment);
    GC_WriteBarrier(this, m_messageEventKeyframes);
    GC_WriteBarrier(this, m_momentKeyframes);
}

// The name is the one thing freed by hand here; the stores and tracks belong to the collector.
CSequence::~CSequence() { delete[] m_name; }

// Every collected object that the sequence holds by pointer must be queued here, or it could be
// freed while still in use. A new pointer field of that sort needs its own line.
void CSequence::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    if (!ScannedNow()) return;
    if (m_messageEventKeyframes) QueueMark(m_messageEventKeyframes, false);
    if (m_momentKeyframes) QueueMark(m_momentKeyframes, false);
    for (CSequenceBaseTrack* t = m_tracks.first; t; t = t->m_next) QueueMark(t, false);
}

void CSequence::AddEventFunction(std::int32_t eventNumber, std::int32_t functionIndex) {
    m_eventFunctions.Insert(eventNumber, functionIndex);
}

namespace {

struct SObjectWalk {
    std::vector<std::int32_t> objects;                      // found so far, in order
    std::unordered_set<const CSequenceBaseClass*> walked;   // sequences and tracks entered: loops end
};

// Declared ahead because the walk is recursive: tracks lead to sequences, and sequences lead back
// to tracks.
void WalkTracks(const CSequenceBaseTrack* first, SObjectWalk& walk);

void WalkSequence(const CSequence* sequence, SObjectWalk& walk) {
    // The insert fails for a sequence already entered. If A plays B and B plays A, the second
    // arrival at A stops here.
    if (!sequence || !walk.walked.insert(sequence).second) return;
    WalkTracks(sequence->m_tracks.first, walk);
}

// Every key of every keyframe of the track's own store.
template <typename Visit>
void EachKey(const CSequenceBaseTrack* track, Visit&& visit) {
    const CKeyFrameStore* store = track->m_store;
    if (!store) return;
    for (std::int32_t i = 0; i < store->m_count; ++i) {
        const Keyframe* keyframe = store->m_keyframes[i];
        if (keyframe && keyframe->m_channels)
            keyframe->m_channels->ForEach([&](std::int32_t, CTrackKeyBase* key) {
                if (key) visit(key);
            });
    }
}

// Handles the track's own content first and its sub-tracks afterwards, which fixes the order of
// the found objects. The type decides which field of a key is read, as all key kinds share one
// class.
void WalkTrack(const CSequenceBaseTrack* track, SObjectWalk& walk) {
    if (!track || !walk.walked.insert(track).second) return;
    if (track->m_type == eTrack_Instance) {
        EachKey(track, [&](const CTrackKeyBase* key) {
            const std::int32_t object = key->m_objectIndex;
            // This return leaves only the visitor, so the walk goes on with the next key; -1
            // stands for no object.
            if (object == -1) return;
            for (std::int32_t found : walk.objects)
                if (found == object) return;
            walk.objects.push_back(object);
        });
    } else if (track->m_type == eTrack_ClipMask) {
        // The mask and the subject hang on pointers of their own, outside the sub-track list, so
        // the loop below would not reach them by itself.
        WalkTrack(track->m_maskTrack, walk);
        WalkTrack(track->m_subjectTrack, walk);
    } else if (track->m_type == eTrack_Sequence) {
        // An index whose slot is empty or out of range gives null, which WalkSequence ignores.
        EachKey(track, [&](const CTrackKeyBase* key) { WalkSequence(GetSequence(key->m_sequenceIndex), walk); });
    }
    WalkTracks(track->m_subTracks.first, walk);
}

void WalkTracks(const CSequenceBaseTrack* first, SObjectWalk& walk) {
    for (const CSequenceBaseTrack* track = first; track; track = track->m_next) WalkTrack(track, walk);
}

}  // namespace

// Each call walks afresh and so reflects the present keys. An object used by several keys or
// nested sequences is listed once, at its first place.
std::vector<std::int32_t> CSequence::GetObjects() const {
    SObjectWalk walk;
    WalkSequence(this, walk);
    return walk.objects;
}

// ---- the table ----------------------------------------------------------------------------

std::int32_t Sequence_Insert(CSequence* sequence) {
    auto& slots = g_SequenceTable.slots;
    // A full table grows before the search, so the loop below is sure to meet a null slot. With
    // two slots both taken, the table doubles to four and the new sequence gets index 2; otherwise
    // the lowest free slot is used again.
    if (g_SequenceTable.count == static_cast<std::int32_t>(slots.size()))
        slots.resize(slots.empty() ? 1 : slots.size() * 2, nullptr);
    std::size_t at = 0;
    while (slots[at]) ++at;
    slots[at] = sequence;
    ++g_SequenceTable.count;
    sequence->m_index = static_cast<std::int32_t>(at);
    // Table entries are always rooted, whether or not the collector runs.
    ObjectContainer_Add(sequence);
    return sequence->m_index;
}

CSequence* CreateSequence() {
    auto* sequence = new CSequence();
    Sequence_Insert(sequence);
    return sequence;
}

CSequence* GetSequence(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(g_SequenceTable.slots.size())) return nullptr;
    return g_SequenceTable.slots[static_cast<std::size_t>(index)];
}

bool ContainsSequence(std::int32_t index) { return GetSequence(index) != nullptr; }

// Compares addresses only and does not read the object, so null or an object of another kind
// simply gives false.
bool ContainsSequence(const QVObjectBase* object) {
    for (const CSequence* s : g_SequenceTable.slots)
        if (s && s == object) return true;
    return false;
}

// Empties the slot and drops the root, but deletes nothing: the collector frees the sequence once
// nobody holds it. The slots do not shrink, so other indices stay valid. The object keeps its old
// m_index, which means nothing without a ContainsSequence check on the object.
void DestroySequence(std::int32_t index) {
    CSequence* sequence = GetSequence(index);
    if (!sequence) return;
    g_SequenceTable.slots[static_cast<std::size_t>(index)] = nullptr;
    --g_SequenceTable.count;
    ObjectContainer_Remove(sequence);
}

// The comparison is case-sensitive and unnamed sequences are skipped. The -1 for no match can go
// straight into GetSequence, which turns it into null.
std::int32_t FindSequence(const char* name) {
    if (!name) return -1;
    for (CSequence* s : g_SequenceTable.slots)
        if (s && s->m_name && std::strcmp(s->m_name, name) == 0) return s->m_index;
    return -1;
}

bool Sequence_Exists(std::int32_t index) { return ContainsSequence(index); }
std::int32_t Sequence_Find(const char* name) { return FindSequence(name); }

// The pointer is the sequence's own string, so it must not be kept across a rename or the end of
// the sequence.
const char* Sequence_GetName(std::int32_t index) {
    const CSequence* s = GetSequence(index);
    return s ? s->m_name : nullptr;
}

void Sequence_ShutDown() {
    Sequence_FreeAll();
    Sequence_ResetTrackIds();
}

void Sequence_FreeAll() {
    // Each entry goes through DestroySequence so that its root is removed too; resetting the table
    // alone would leave the sequences rooted. Empty slots are skipped there.
    for (std::size_t i = 0; i < g_SequenceTable.slots.size(); ++i) DestroySequence(static_cast<std::int32_t>(i));
    g_SequenceTable = SSequenceTable{};
}

// ---- arguments ----------------------------------------------------------------------------

bool Sequence_ArgIsIndex(const RValue& arg) {
    switch (RValue_Kind(arg)) {
        case eRValueKind_number:
        case eRValueKind_bool:
        case eRValueKind_int32:
        case eRValueKind_int64:
        case eRValueKind_ref: return true;
        default: return false;
    }
}

// An object is accepted by its kind alone, even when it is not in the table. Strings are looked up
// by name and numeric kinds by index; other kinds give null.
CSequence* Sequence_GetFromArg(const RValue& arg) {
    if (RValue_Kind(arg) == eRValueKind_object)
        return arg.pObj && arg.pObj->m_kind == OBJECT_KIND_SEQUENCE ? static_cast<CSequence*>(arg.pObj) : nullptr;
    if (RValue_Kind(arg) == eRValueKind_string) return GetSequence(FindSequence(RValue_GetString(&arg)));
    return Sequence_ArgIsIndex(arg) ? GetSequence(RValue_ToInt32(&arg)) : nullptr;
}

// Tracks have no lookup by name here, so a string gives null, unlike for sequences.
CSequenceBaseTrack* SequenceTrack_GetFromArg(const RValue& arg) {
    if (RValue_Kind(arg) == eRValueKind_object)
        return arg.pObj && arg.pObj->m_kind == OBJECT_KIND_SEQUENCETRACK ? static_cast<CSequenceBaseTrack*>(arg.pObj)
                                                                         : nullptr;
    return Sequence_ArgIsIndex(arg) ? Sequence_FindTrack(RValue_ToInt32(&arg)) : nullptr;
}
