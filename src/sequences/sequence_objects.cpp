/*
 * Implements the garbage-collected objects a sequence is built from, and the global tables that
 * find tracks and curves by number. Data nests downwards: a track has a keyframe store, the store
 * has keyframes, a keyframe's channels hold keys, and a key names its curve or sequence by index.
 * Two walks follow that nesting: MarkAndQueueChildren shows the collector what is reachable, and
 * RefreshStamp pulls newer change stamps up from the children when HasChangedSince asks. The
 * stamps come from one shared counter in g_SequenceModel. Tracks and curves leave their global
 * tables in ClearWeakRefs, and a track may link to another and use its keyframes instead of its
 * own.
 */
#include "zarnith/sequences/sequence_objects.h"
#include "sequence_view_support.h"
#include "zarnith/sequences/sequence_playback.h"

#include <algorithm>
#include <cstring>

#include "zarnith/foundation/text_copy.h"
#include "zarnith/value/collector.h"

SSequenceModel g_SequenceModel;

namespace {

// Nulling the caller's pointer means a second call on the same field does nothing, since delete[]
// accepts null.
void FreeText(char*& text) {
    delete[] text;
    text = nullptr;
}

}  // namespace

// The field owns its text. The old buffer goes before the new copy is made, so text must not point
// into the field's own buffer, and Text_NewCopy has to return memory that delete[] can release.
void CTrackKeyBase::SetText(char*& field, const char* text) {
    FreeText(field);
    field = Text_NewCopy(text);
}

// Only the registry is emptied; tracks still alive keep their old ids, so a later track can
// receive the same number as one of them.
void Sequence_ResetTrackIds() {
    g_SequenceModel.nextTrackId = 0;
    g_SequenceModel.trackRegistry.Clear();
}

// Returns null for an id that is not registered. The registry holds plain pointers, which stay
// valid because a track removes its entry in ClearWeakRefs.
CSequenceBaseTrack* Sequence_FindTrack(std::int32_t trackId) {
    auto* entry = g_SequenceModel.trackRegistry.Find(trackId);
    return entry ? entry->v : nullptr;
}

// ---- base ---------------------------------------------------------------------------------

CSequenceBaseClass::CSequenceBaseClass() : QVObjectBase(0, eRValueKind_unset) {
    RegisterWithCollector();
    // Both fields take the counter's old value, so a new object is already one step behind and its
    // first HasChangedSince runs a refresh. With the counter at 4, both become 4 and the counter
    // 5.
    m_stamp = m_refreshedAt = g_SequenceModel.changeCounter++;
}

CSequenceBaseClass::~CSequenceBaseClass() {
    // The collector is told to forget the object while it still owns its slot; -1 then records
    // that no slot is held.
    if (m_tableSlot >= 0) {
        GC_ForgetObject(this);
        GCObjectTable::ReleaseSlot(m_tableSlot);
        m_tableSlot = -1;
    }
}

// Released on the main thread: the global tables are left here.
void CSequenceBaseClass::FreeImmediate(bool returnCells) {
    ClearWeakRefs();
    FreeMembers(returnCells, nullptr);
    delete this;
}

// Unlike FreeImmediate, this does not call ClearWeakRefs, so the global tables are not touched on
// this path. Both end in delete this, so the object must come from new and must not be used
// afterwards.
void CSequenceBaseClass::Free(bool returnCells, GCDecRefList* decRefs) {
    FreeMembers(returnCells, decRefs);
    delete this;
}

// Stamps are refreshed lazily, at most once per counter value: m_refreshedAt remembers the counter
// at the last walk, so repeated questions with no change in between cost one comparison. Any
// change anywhere moves the counter and makes the next question walk the children again. The test
// is strict: an object stamped 9 has changed since 8 but not since 9.
bool CSequenceBaseClass::HasChangedSince(std::uint64_t stamp) {
    if (m_refreshedAt < g_SequenceModel.changeCounter) {
        RefreshStamp();
        m_refreshedAt = g_SequenceModel.changeCounter;
    }
    return stamp < m_stamp;
}

// Returns the advanced counter, not the object's new stamp: with the counter at 7 the stamp
// becomes 7 and the result is 8.
std::uint64_t CSequenceBaseClass::MarkChanged() {
    m_stamp = g_SequenceModel.changeCounter++;
    return g_SequenceModel.changeCounter;
}

// The MarkAndQueueChildren overrides call the base version first and test this afterwards, so
// children are queued only when the object carries the current collection's epoch.
bool CSequenceBaseClass::ScannedNow() const { return m_markEpoch == g_GCState.m_epoch; }

// Asking the child first makes it refresh from its own children, so a change deep down climbs one
// level per call. The stamp is only raised, so after several children the parent holds the newest:
// from 5, children at 9 and 7 leave it at 9.
void CSequenceBaseClass::PullStamp(CSequenceBaseClass* child, std::uint64_t since) {
    if (child && child->HasChangedSince(since) && child->m_stamp > m_stamp) m_stamp = child->m_stamp;
}

namespace {

// Accepts null, so the results of table lookups can be passed in without a check.
void Mark(QVObjectBase* object) {
    if (object) QVObjectBase::QueueMark(object, false);
}

}  // namespace

// ---- keys and keyframes -------------------------------------------------------------------

CTrackKeyBase::CTrackKeyBase(eSequenceKeyKind keyKind) : m_keyKind(keyKind) {
    m_kind = OBJECT_KIND_TRACKKEY;
    InitScriptProperties();
    if (keyKind == eKey_Moment) AddReal("event", -1, eRValueFlag_Default);
}

CTrackKeyBase::~CTrackKeyBase() {
    FreeText(m_text);
    for (char*& message : m_messages) FreeText(message);
}

// Keys refer to curves and sequences by index, so the object is looked up at each mark; an index
// with nothing behind it yields null and is skipped.
void CTrackKeyBase::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    if (!ScannedNow()) return;
    if (m_keyKind == eKey_Real || m_keyKind == eKey_Colour) {
        Mark(GetCurve(m_curveIndex));
        Mark(m_embeddedCurve);
    } else if (m_keyKind == eKey_Sequence) {
        Mark(GetSequence(m_sequenceIndex));
    }
}

Keyframe::Keyframe() {
    m_kind = OBJECT_KIND_KEYFRAME;
    SequenceKeyframe_InitObject(this);
}

// Deletes the map alone. The keys in it are collected objects, kept alive through the marking
// below.
Keyframe::~Keyframe() { delete m_channels; }

void Keyframe::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    if (!ScannedNow() || !m_channels) return;
    m_channels->ForEach([](std::int32_t, CTrackKeyBase* key) { Mark(key); });
}

void Keyframe::RefreshStamp() {
    if (!m_channels) return;
    // Taken before the loop because PullStamp raises m_stamp as it goes; each child is compared
    // with the same starting point.
    const std::uint64_t since = m_stamp;
    // A real key's values come from its table curve: that curve is asked, not the key.
    m_channels->ForEach([&](std::int32_t, CTrackKeyBase* key) {
        if (!key) return;
        if (key->m_keyKind == eKey_Real)
            PullStamp(GetCurve(key->m_curveIndex), since);
        else
            PullStamp(key, since);
    });
}

CTrackKeyBase* Keyframe_FirstKey(const Keyframe* keyframe) {
    if (!keyframe || !keyframe->m_channels) return nullptr;
    CTrackKeyBase* first = nullptr;
    // ForEach offers no early exit here, so the rest are visited and ignored. Null entries are
    // passed over, and a keyframe with no usable key gives null.
    keyframe->m_channels->ForEach([&](std::int32_t, CTrackKeyBase* key) {
        if (!first) first = key;
    });
    return first;
}

CKeyFrameStore::CKeyFrameStore(eSequenceKeyKind keyKind) : m_keyKind(keyKind) {
    m_kind = OBJECT_KIND_KEYFRAMESTORE;
    SequenceKeyframeStore_InitObject(this);
}

CKeyFrameStore::~CKeyFrameStore() { delete[] m_keyframes; }

void CKeyFrameStore::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    if (!ScannedNow()) return;
    for (std::int32_t i = 0; i < m_count; ++i) Mark(m_keyframes[i]);
}

void CKeyFrameStore::RefreshStamp() {
    const std::uint64_t since = m_stamp;
    for (std::int32_t i = 0; i < m_count; ++i) PullStamp(m_keyframes[i], since);
}

namespace {

// Doubles until the request fits, starting from 1 since doubling 0 would loop forever: capacity 4
// with 9 needed gives 16. The new array starts zeroed, so slots beyond the copied ones are null.
void GrowTo(Keyframe**& array, std::int32_t& capacity, std::int32_t needed) {
    if (needed <= capacity) return;
    std::int32_t grown = capacity == 0 ? 1 : capacity;
    while (grown < needed) grown *= 2;
    auto* bigger = new Keyframe*[static_cast<std::size_t>(grown)]();
    if (array) std::memcpy(bigger, array, sizeof(Keyframe*) * static_cast<std::size_t>(capacity));
    delete[] array;
    array = bigger;
    capacity = grown;
}

}  // namespace

// Keeps the keyframes sorted by position with no two at the same one. The match is exact float
// equality, so 1.0 and 1.001 can both exist. On false nothing has been stored and channels still
// belongs to the caller; on true the new keyframe owns the map and deletes it in its destructor.
bool CKeyFrameStore::AddKeyframe(float position, float length, bool stretch, CKeyChannelMap* channels) {
    for (std::int32_t i = 0; i < m_count; ++i)
        if (m_keyframes[i]->m_position == position) return false;
    // Finds the first keyframe that lies later, or the end if there is none. For 0, 10, 20 and a
    // new 15 this gives 2, and 20 moves to index 3.
    std::int32_t at = m_count;
    for (std::int32_t i = 0; i < m_count; ++i) {
        if (m_keyframes[i]->m_position > position) {
            at = i;
            break;
        }
    }
    auto* keyframe = new Keyframe();
    keyframe->m_keyKind = m_keyKind;
    keyframe->m_position = position;
    keyframe->m_length = length;
    keyframe->m_stretch = stretch;
    keyframe->m_channels = channels ? channels : new CKeyChannelMap(1);
    // The map was filled before this keyframe existed, so the collector has to be told of each
    // key's new holder.
    keyframe->m_channels->ForEach([keyframe](std::int32_t, CTrackKeyBase* key) { GC_WriteBarrier(keyframe, key); });
    GrowTo(m_keyframes, m_capacity, m_count + 1);
    // Runs from the back so that each pointer is moved before its slot is overwritten.
    for (std::int32_t i = m_count; i > at; --i) m_keyframes[i] = m_keyframes[i - 1];
    m_keyframes[at] = keyframe;
    ++m_count;
    GC_WriteBarrier(this, keyframe);
    // The keyframe is stamped before the store, so the store ends up newer: with the counter at 20
    // they get 20 and 21, and a later refresh finds nothing to pull from this keyframe.
    keyframe->MarkChanged();
    MarkChanged();
    return true;
}

// Replaces the contents with the given pointers in the given order. Nothing is sorted or checked
// for duplicates, so the caller must supply non-null keyframes in rising position, which
// AddKeyframe relies on.
void CKeyFrameStore::SetKeyframes(Keyframe* const* keyframes, std::int32_t count) {
    GrowTo(m_keyframes, m_capacity, count);
    for (std::int32_t i = 0; i < count; ++i) {
        m_keyframes[i] = keyframes[i];
        GC_WriteBarrier(this, keyframes[i]);
    }
    m_count = count;
}

// ---- curves -------------------------------------------------------------------------------

SCurveTable g_CurveTable;

CAnimCurveChannel::~CAnimCurveChannel() { FreeText(m_name); }

void CAnimCurveChannel::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    if (!ScannedNow()) return;
    for (CCurvePoint* point : m_points) Mark(point);
}

CAnimCurve::~CAnimCurve() { FreeText(m_name); }

void CAnimCurve::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    if (!ScannedNow()) return;
    for (CAnimCurveChannel* channel : m_channels) Mark(channel);
}

void CAnimCurve::RefreshStamp() {
    const std::uint64_t since = m_stamp;
    for (CAnimCurveChannel* channel : m_channels) PullStamp(channel, since);
}

namespace {

// Takes a curve out of the table and the roots when it is there.
void LeaveCurveTable(CAnimCurve* curve) {
    // A curve's m_index alone does not prove that it is in the table, so the slot must hold this
    // very curve; otherwise another curve with that index would be dropped. The curve is not
    // deleted, it only stops being a root.
    const std::int32_t index = curve->m_index;
    if (index < 0 || index >= static_cast<std::int32_t>(g_CurveTable.slots.size())) return;
    if (g_CurveTable.slots[static_cast<std::size_t>(index)] != curve) return;
    g_CurveTable.slots[static_cast<std::size_t>(index)] = nullptr;
    --g_CurveTable.count;
    ObjectContainer_Remove(curve);
}

}  // namespace

void CAnimCurve::ClearWeakRefs() {
    LeaveCurveTable(this);
    QVObjectBase::ClearWeakRefs();
}

// Reuses the lowest free slot, so the index of a removed curve can be given out again. A full
// table doubles: with 4 slots taken it grows to 8 and the new curve gets index 4. Adding it to the
// object container roots it until LeaveCurveTable.
CAnimCurve* CreateCurve() {
    auto* curve = new CAnimCurve();
    std::size_t at = 0;
    while (at < g_CurveTable.slots.size() && g_CurveTable.slots[at]) ++at;
    if (at == g_CurveTable.slots.size()) g_CurveTable.slots.resize(g_CurveTable.slots.empty() ? 1 : at * 2, nullptr);
    g_CurveTable.slots[at] = curve;
    ++g_CurveTable.count;
    curve->m_index = static_cast<std::int32_t>(at);
    ObjectContainer_Add(curve);
    return curve;
}

// Frees the lowest indices by shifting each curve: with by = 3, the curve at 1 moves to 4 and a
// table of 4 slots becomes 7. Only the table and the curves' own m_index change; the curve indices
// stored in keys are left as they were.
void Curves_MoveUp(std::int32_t by) {
    if (by <= 0 || g_CurveTable.count == 0) return;
    std::vector<CAnimCurve*> moved(g_CurveTable.slots.size() + static_cast<std::size_t>(by), nullptr);
    for (std::size_t i = 0; i < g_CurveTable.slots.size(); ++i) {
        CAnimCurve* curve = g_CurveTable.slots[i];
        if (!curve) continue;
        moved[i + static_cast<std::size_t>(by)] = curve;
        curve->m_index = static_cast<std::int32_t>(i) + by;
    }
    g_CurveTable.slots = std::move(moved);
}

CAnimCurve* GetCurve(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(g_CurveTable.slots.size())) return nullptr;
    return g_CurveTable.slots[static_cast<std::size_t>(index)];
}

bool ContainsCurve(std::int32_t index) { return GetCurve(index) != nullptr; }

bool ContainsCurve(const QVObjectBase* object) {
    for (const CAnimCurve* curve : g_CurveTable.slots)
        if (curve && curve == object) return true;
    return false;
}

void DestroyCurve(std::int32_t index) {
    if (CAnimCurve* curve = GetCurve(index)) LeaveCurveTable(curve);
}

void Curves_FreeAll() {
    // LeaveCurveTable nulls slots in place without resizing the vector, so it can be called while
    // looping over it.
    for (CAnimCurve* curve : g_CurveTable.slots)
        if (curve) LeaveCurveTable(curve);
    g_CurveTable = SCurveTable{};
}

// ---- tracks -------------------------------------------------------------------------------

std::int32_t Sequence_KeyKindOfTrack(std::int32_t type) {
    switch (type) {
        case eTrack_Graphic: return eKey_Graphic;
        case eTrack_Audio: return eKey_Audio;
        case eTrack_Real: return eKey_Real;
        case eTrack_Colour: return eKey_Colour;
        case eTrack_Bool: return eKey_Bool;
        case eTrack_String: return eKey_String;
        case eTrack_Sequence: return eKey_Sequence;
        case eTrack_SpriteFrames: return eKey_SpriteFrames;
        case eTrack_Instance: return eKey_Instance;
        case eTrack_Text: return eKey_Text;
        // -1 stands for a type without a key kind; the track constructor then creates no keyframe
        // store.
        default: return -1;
    }
}

std::int32_t Sequence_KeyKindOfKeyframeType(std::int32_t type) {
    if (type == 15) return eKey_MessageEvent;
    if (type == 16) return eKey_Moment;
    return Sequence_KeyKindOfTrack(type);
}

CSequenceBaseTrack::CSequenceBaseTrack(eSequenceTrackType type)
    : m_trackId(g_SequenceModel.nextTrackId++), m_type(type) {
    m_kind = OBJECT_KIND_SEQUENCETRACK;
    g_SequenceModel.trackRegistry.Insert(m_trackId, this);
    InitScriptProperties();
    const std::int32_t keyKind = Sequence_KeyKindOfTrack(type);
    if (keyKind >= 0) {
        m_store = new CKeyFrameStore(static_cast<eSequenceKeyKind>(keyKind));
        GC_WriteBarrier(this, m_store);
    }
}

// Tags are plain heap objects owned by the track and are deleted one by one before their map. The
// store and the embedded curves are collected objects and are not deleted here.
CSequenceBaseTrack::~CSequenceBaseTrack() {
    FreeText(m_name);
    if (m_tags) {
        m_tags->ForEach([](std::int32_t, TrackTag* tag) { delete tag; });
        delete m_tags;
    }
}

CSequenceBaseTrack* Sequence_NewTrack(eSequenceTrackType type) { return new CSequenceBaseTrack(type); }

void CSequenceBaseTrack::AddEmbeddedCurve(CAnimCurve* curve) {
    m_curves.push_back(curve);
    GC_WriteBarrier(this, curve);
}

CAnimCurve* CSequenceBaseTrack::FindEmbeddedCurve(std::int32_t curveIndex) const {
    for (CAnimCurve* curve : m_curves)
        if (curve && curve->m_index == curveIndex) return curve;
    return nullptr;
}

void CSequenceBaseTrack::AddTag(std::int32_t kind, std::int32_t linkedTrackId) {
    if (!m_tags) m_tags = new CTrackTagMap(8);
    // A track has at most one tag of each kind; a new one replaces the old, which is freed before
    // its map entry goes.
    if (auto* old = m_tags->Find(kind)) {
        delete old->v;
        m_tags->Delete(kind);
    }
    auto* tag = new TrackTag();
    tag->kind = kind;
    tag->linkedTrackId = linkedTrackId;
    m_tags->Insert(kind, tag);
}

void CSequenceBaseTrack::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    if (!ScannedNow()) return;
    for (CAnimCurve* curve : m_curves) Mark(curve);
    Mark(m_parent);
    for (CSequenceBaseTrack* t = m_subTracks.first; t; t = t->m_next) Mark(t);
    // Marking the neighbours keeps a whole list alive through any of its tracks.
    Mark(m_prev);
    Mark(m_next);
    Mark(m_store);
    CSequenceBaseTrack* linked = Track_GetLinkedTrack(this);
    Mark(linked);
    // Marks the store at the far end of the link chain, since that is where a linked track's
    // keyframes are read from.
    if (linked) Mark(Track_GetLinkedKeyframeStore(this));
    if (m_type == eTrack_ClipMask && !linked) {
        Mark(m_maskTrack);
        Mark(m_subjectTrack);
    }
}

void CSequenceBaseTrack::ClearWeakRefs() {
    for (CAnimCurve* curve : m_curves)
        if (curve) LeaveCurveTable(curve);
    // After Sequence_ResetTrackIds a newer track may be registered under the same id, so the entry
    // is removed only if it is this track.
    if (Sequence_FindTrack(m_trackId) == this) g_SequenceModel.trackRegistry.Delete(m_trackId);
    QVObjectBase::ClearWeakRefs();
}

// Membership is checked by walking the list first: for a track from another list, the code below
// could overwrite this list's first or last. A track that is not found is left unchanged, which
// lets DetachFromOldList try one sequence after another.
void TrackList_Unlink(STrackList& list, CSequenceBaseTrack* track) {
    bool inList = false;
    for (CSequenceBaseTrack* t = list.first; t; t = t->m_next)
        if (t == track) {
            inList = true;
            break;
        }
    if (!inList) return;
    if (track->m_prev) track->m_prev->m_next = track->m_next;
    else list.first = track->m_next;
    if (track->m_next) track->m_next->m_prev = track->m_prev;
    else list.last = track->m_prev;
    track->m_next = track->m_prev = nullptr;
}

namespace {

// Takes a track out of whatever list holds it (its parent's or a sequence's).
void DetachFromOldList(CSequenceBaseTrack* track) {
    if (track->m_parent) {
        TrackList_Unlink(track->m_parent->m_subTracks, track);
    } else {
        // A track alone in a sequence's list has no neighbours: it is that list's first.
        for (CSequence* sequence : g_SequenceTable.slots)
            if (sequence && (track->m_next || track->m_prev || sequence->m_tracks.first == track))
                TrackList_Unlink(sequence->m_tracks, track);
    }
    // A list no table sequence holds (a run-time sequence outside the table) still links it:
    // cut those links so no two lists share a track.
    if (track->m_prev) track->m_prev->m_next = track->m_next;
    if (track->m_next) track->m_next->m_prev = track->m_prev;
    track->m_next = track->m_prev = nullptr;
    track->m_parent = nullptr;
}

}  // namespace

// Detaching comes first because the track may already be in this list: adding B to the front of A,
// B first leaves A alone, then gives B, A. Reading list.first earlier could link the track to
// itself. holder is the object reported to the collector as referring to the track; parent becomes
// its m_parent.
void TrackList_AddFront(STrackList& list, CSequenceBaseTrack* track, QVObjectBase* holder, CSequenceBaseTrack* parent) {
    DetachFromOldList(track);
    track->m_next = list.first;
    if (list.first) list.first->m_prev = track;
    else list.last = track;
    list.first = track;
    track->m_prev = nullptr;
    track->m_parent = parent;
    GC_WriteBarrier(holder, track);
}

CSequenceBaseTrack* Track_GetLinkedTrack(CSequenceBaseTrack* track) {
    if (!track || !track->m_tags) return nullptr;
    auto* entry = track->m_tags->Find(eTag_Link);
    if (!entry) return nullptr;
    TrackTag* link = entry->v;
    // The id is resolved on first use and the pointer is then kept. A failed lookup is not
    // remembered, so a link to a track created later starts working once that track is registered.
    if (!link->linkedTrack) link->linkedTrack = Sequence_FindTrack(link->linkedTrackId);
    return link->linkedTrack;
}

// Follows links to the last track and returns its store; a track without a link gives its own. For
// A to B to C and back to A, starting at A, the walk stops at C.
CKeyFrameStore* Track_GetLinkedKeyframeStore(CSequenceBaseTrack* track) {
    if (!track) return nullptr;
    // Walk with a visited list: a chain that returns to a track ends at the track before.
    std::vector<CSequenceBaseTrack*> seen{track};
    CSequenceBaseTrack* at = track;
    for (;;) {
        CSequenceBaseTrack* next = Track_GetLinkedTrack(at);
        if (!next || std::find(seen.begin(), seen.end(), next) != seen.end()) break;
        seen.push_back(next);
        at = next;
    }
    return at->GetKeyframeStore();
}

// The store to read keyframes from: a linked track's own store is passed over in favour of the one
// at the end of its chain.
CKeyFrameStore* Track_GetEffectiveStore(CSequenceBaseTrack* track) {
    if (!track) return nullptr;
    if (CSequenceBaseTrack* linked = Track_GetLinkedTrack(track)) return Track_GetLinkedKeyframeStore(linked);
    return track->GetKeyframeStore();
}

std::int32_t Track_GetNumKeyframes(CSequenceBaseTrack* track) {
    CKeyFrameStore* store = Track_GetEffectiveStore(track);
    return store ? store->GetKeyframeCount() : 0;
}

// Enabled and visible are the states without a tag, so a new track is both until a tag is added.
bool Track_IsEnabled(const CSequenceBaseTrack* track) { return !track->HasTag(eTag_Disable); }
bool Track_IsVisible(const CSequenceBaseTrack* track) { return !track->HasTag(eTag_Invisible); }

namespace {

void SetTagState(CSequenceBaseTrack* track, std::int32_t kind, bool present) {
    // Besides skipping needless work, this guarantees that the removal below finds a tag to
    // delete.
    if (track->HasTag(kind) == present) return;
    if (!track->m_tags) track->m_tags = new CTrackTagMap(8);
    if (present) {
        // -1 is only a filler, as the linked id is looked up for eTag_Link tags alone.
        track->AddTag(kind, -1);
    } else {
        delete track->m_tags->Find(kind)->v;
        track->m_tags->Delete(kind);
    }
}

}  // namespace

void Track_SetEnabled(CSequenceBaseTrack* track, bool enabled) { SetTagState(track, eTag_Disable, !enabled); }
void Track_SetVisible(CSequenceBaseTrack* track, bool visible) { SetTagState(track, eTag_Invisible, !visible); }

// ---- playback records ---------------------------------------------------------------------

TrackEvalNode::TrackEvalNode(TrackEvalNode* parent) : m_parent(parent) {
    m_kind = OBJECT_KIND_TRACKEVALNODE;
    SequenceEvalNode_InitObject(this);
}

// Marking the parent as well as the first child and the next node keeps the whole tree alive
// through any one of its nodes. The nested object is marked only when the node's track is a
// sequence track.
void TrackEvalNode::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    if (!ScannedNow()) return;
    Mark(m_track);
    if (m_track && m_track->m_type == eTrack_Sequence) Mark(m_nested);
    Mark(m_next);
    Mark(m_parent);
    Mark(m_firstChild);
}

CSequenceInstance::CSequenceInstance() : m_play(new SSequenceInstancePlay) {
    m_kind = OBJECT_KIND_SEQUENCEINSTANCE;
    SequenceInstance_InitObject(this);
}

CSequenceInstance::~CSequenceInstance() { delete m_play; }

// The sequence is held by index and looked up at each mark, so one no longer found there is not
// kept alive by this instance. m_play is owned outright and freed in the destructor.
void CSequenceInstance::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    if (!ScannedNow()) return;
    Mark(GetSequence(m_sequence));
    Mark(m_activeTracks);
}
