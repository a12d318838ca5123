// The script views of tracks: "SequenceTrack", and the clip-mask, real and colour track
// classes with their extra properties. No setter stamps a change, and a track a replacement
// drops is left to the collector (a script may still hold it). A write that would make a track
// reachable from itself (through sub-tracks, mask or subject) is refused: walks, marking and
// drawing would never end.
#include <algorithm>
#include <iterator>
#include <vector>

#include "sequence_view_support.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/sequences/sequence_playback.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/native_property_args.h"

namespace {

// The prototypes of the four track classes (made with the first track of each, rooted).
struct STrackPrototypes {
    QVObjectBase* track = nullptr;     // "SequenceTrackPrototype"
    QVObjectBase* clipMask = nullptr;  // "SequenceClipMaskTrackPrototype"
    QVObjectBase* real = nullptr;      // "SequenceRealTrackPrototype"
    QVObjectBase* colour = nullptr;    // "SequenceColourPrototype"
};
STrackPrototypes g_trackPrototypes;

// The cast checks nothing, so these accessors may only be bound to track objects.
CSequenceBaseTrack* Track(CInstance* self) { return static_cast<CSequenceBaseTrack*>(AsObject(self)); }
// A true result makes the accessor return before it touches the result or the track. The tracks
// and keyframes properties skip this test because they accept an index and pass it on.
bool RefuseGet(RValue** args) { return NativeProperty_RefuseIndex(NativeGetterIndex(args)); }
bool RefuseSet(RValue** args) { return NativeProperty_RefuseIndex(NativeSetterIndex(args)); }

// Whether `target` is `from` or can be reached from it through sub-tracks, masks and subjects.
bool Reaches(CSequenceBaseTrack* from, const CSequenceBaseTrack* target) {
    // An explicit stack replaces recursion, so deep nesting cannot exhaust the call stack. Links
    // between tracks are not followed.
    std::vector<CSequenceBaseTrack*> pending{from};
    std::vector<CSequenceBaseTrack*> seen;
    while (!pending.empty()) {
        CSequenceBaseTrack* t = pending.back();
        pending.pop_back();
        // Null masks and subjects are pushed freely and dropped here. The seen list keeps shared
        // tracks from being walked twice and ends the walk even if a loop already exists.
        if (!t || std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
        if (t == target) return true;
        seen.push_back(t);
        for (CSequenceBaseTrack* s = t->m_subTracks.first; s; s = s->m_next) pending.push_back(s);
        pending.push_back(t->m_maskTrack);
        pending.push_back(t->m_subjectTrack);
    }
    return false;
}

void GetType(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, Track(self)->m_type);
}

void GetName(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetText(*result, Track(self)->m_name);
}

// The sub-type is derived from the name, so it is resolved again after the new text is in place;
// otherwise evaluation would keep writing the old parameter.
void SetName(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    CSequenceBaseTrack* track = Track(self);
    CTrackKeyBase::SetText(track->m_name, Arg_GetString(args[0], 0));
    SequenceTrack_ResolveBuiltinName(track);
}

void GetSubType(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, Track(self)->m_subType);
}

void GetTraits(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SequenceView_Int32(result, Track(self)->m_traits);
}

void SetTraits(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    Track(self)->m_traits = RValue_ToInt32(args[0]);
}

// The children are copied from the linked list into a plain list first, so that one helper can
// serve both the whole array and a single index.
void GetTracks(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    std::vector<QVObjectBase*> tracks;
    for (CSequenceBaseTrack* t = Track(self)->m_subTracks.first; t; t = t->m_next) tracks.push_back(t);
    SequenceView_ReadList(result, tracks, NativeGetterIndex(args));
}

void SetTracks(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    std::vector<CSequenceBaseTrack*> tracks;
    // A failed conversion leaves the current children untouched.
    if (!SequenceView_TrackList(args, tracks)) return;
    CSequenceBaseTrack* parent = Track(self);
    // Every entry is checked before the first child is unlinked, so a refusal leaves the old list
    // whole. An entry that is the parent itself is caught too, since a track reaches itself.
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (Reaches(tracks[i], parent)) {
            Error_Raise("Entry %d in array passed to tracks property would hold the track itself", static_cast<int>(i));
            return;
        }
    STrackList& list = parent->m_subTracks;
    // The old children all come off before the new ones go on, so a track present in both lists is
    // unlinked once and then linked afresh. Clearing m_parent keeps a dropped track from pointing
    // at a parent that no longer lists it.
    while (CSequenceBaseTrack* old = list.first) {
        TrackList_Unlink(list, old);
        old->m_parent = nullptr;
    }
    // Put at the front from the last to the first: the list ends in the array's order.
    for (auto t = tracks.rbegin(); t != tracks.rend(); ++t) TrackList_AddFront(list, *t, parent, parent);
}

// The tags state the negative, invisible or disabled, while the properties state the positive, so
// a track that has the tag reads as 0 and one without it as 1.
template <std::int32_t Kind>
void GetTagFlag(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, Track(self)->HasTag(Kind) ? 0 : 1);
}

// Takes the value in its positive sense, as the getter reports it; the same goes for enabled
// below.
void SetVisible(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    Track_SetVisible(Track(self), RValue_ToBool(args[0]));
}

void SetEnabled(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    Track_SetEnabled(Track(self), RValue_ToBool(args[0]));
}

void GetLinked(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, Track_GetLinkedTrack(Track(self)) ? 1 : 0);
}

void GetLinkedTrack(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SequenceView_ObjectOrMinusOne(result, Track_GetLinkedTrack(Track(self)));
}

// Reads through the effective store, the same one the setter writes to, and not through the
// track's own store directly. If there is none, the result is -1 whatever the index.
void GetKeyframes(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    const CKeyFrameStore* store = Track_GetEffectiveStore(Track(self));
    if (!store) {
        SetNumber(*result, -1);
        return;
    }
    KeyframeStore_ReadKeyframes(store, result, NativeGetterIndex(args));
}

void SetKeyframes(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    KeyframeStore_WriteKeyframes(Track_GetEffectiveStore(Track(self)), args, "Track data is corrupted");
}

// The member pointer is a template argument, so one body serves both mask and subject while each
// still yields a plain function for the property table.
template <CSequenceBaseTrack* CSequenceBaseTrack::*Field>
void GetClipTrack(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SequenceView_ObjectOrMinusOne(result, Track(self)->*Field);
}

// The mask (type 9) or subject (type 10) of a clip-mask track.
template <CSequenceBaseTrack* CSequenceBaseTrack::*Field, std::int32_t Type>
void SetClipTrack(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    const char* which = Type == eTrack_ClipMaskMask ? "mask" : "subject";
    const RValue* v = args[0];
    // Anything that is not an object becomes null here and so meets the same error as a wrong
    // track.
    QVObjectBase* o = RValue_Kind(*v) == eRValueKind_object ? v->pObj : nullptr;
    // The kind is tested before the cast, because m_type may only be read once the object is known
    // to be a track.
    auto* assigned = o && o->m_kind == OBJECT_KIND_SEQUENCETRACK ? static_cast<CSequenceBaseTrack*>(o) : nullptr;
    // Only a track of the matching type is accepted: a subject track cannot be set as the mask,
    // and no value can clear the field.
    if (!assigned || assigned->m_type != Type) {
        Error_Raise("Attempting to set %s track to an invalid value", which);
        return;
    }
    CSequenceBaseTrack* track = Track(self);
    // Asks whether the new track already leads to this one, since storing it would then close a
    // loop. Assigning a track to itself is covered as well.
    if (Reaches(assigned, track)) {
        Error_Raise("Attempting to set %s track to a track that holds this one", which);
        return;
    }
    track->*Field = assigned;
    // Tells the collector about the new reference from track to assigned. Any new code that stores
    // a track pointer here needs the same call.
    GC_WriteBarrier(track, assigned);
}

void GetInterpolation(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, Track(self)->m_interpolation);
}

// Accepts 0, which holds each value until the next point, and 1, which blends linearly. Other
// values are logged and the old mode stays. The mode is read at query time and not stored in the
// cached points, so a change needs no rebuild.
void SetInterpolation(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    const std::int32_t mode = RValue_ToInt32(args[0]);
    if (mode != 0 && mode != 1) {
        MAIN_CONSOLE("Trying to set interpolation property of track to out-of-bounds value %f\n",
                     RValue_ToReal(args[0]));
        return;
    }
    Track(self)->m_interpolation = mode;
}

// The shared rows are a macro so that they can be pasted into the three array initialisers below;
// a property added here appears on every track class. Rows with nullptr have no setter.
#define ZN_TRACK_PROPERTIES                                               \
    {"type", GetType, nullptr}, {"name", GetName, SetName},               \
    {"subType", GetSubType, nullptr}, {"traits", GetTraits, SetTraits},   \
    {"tracks", GetTracks, SetTracks},                                     \
    {"visible", GetTagFlag<eTag_Invisible>, SetVisible},                  \
    {"enabled", GetTagFlag<eTag_Disable>, SetEnabled},                    \
    {"linked", GetLinked, nullptr}, {"linkedTrack", GetLinkedTrack, nullptr}, \
    {"keyframes", GetKeyframes, SetKeyframes}

constexpr SNativeProperty kTrackProperties[] = {ZN_TRACK_PROPERTIES};
constexpr SNativeProperty kClipMaskProperties[] = {
    ZN_TRACK_PROPERTIES,
    {"mask", GetClipTrack<&CSequenceBaseTrack::m_maskTrack>,
     SetClipTrack<&CSequenceBaseTrack::m_maskTrack, eTrack_ClipMaskMask>},
    {"subject", GetClipTrack<&CSequenceBaseTrack::m_subjectTrack>,
     SetClipTrack<&CSequenceBaseTrack::m_subjectTrack, eTrack_ClipMaskSubject>},
};
// Serves both real and colour tracks, which differ in class name and prototype but not in
// properties.
constexpr SNativeProperty kParameterTrackProperties[] = {
    ZN_TRACK_PROPERTIES,
    {"interpolation", GetInterpolation, SetInterpolation},
};
#undef ZN_TRACK_PROPERTIES

// N is deduced from the table, so the row count passed on always matches it. The prototype is
// passed by address so that the shared slot can be filled when the first track of a class is set
// up.
template <std::size_t N>
void Setup(CSequenceBaseTrack* track, QVObjectBase** prototype, const char* className, const char* prototypeName,
           const SNativeProperty (&table)[N]) {
    QVObjectBase::SetupNativePrototype(track, prototype, className, prototypeName, table,
                                       static_cast<std::int32_t>(N));
}

}  // namespace

// Each of these four functions uses its own prototype slot; sharing one would give two classes the
// same property set.
void SequenceTrack_InitObject(CSequenceBaseTrack* track) {
    Setup(track, &g_trackPrototypes.track, "SequenceTrack", "SequenceTrackPrototype", kTrackProperties);
}

void SequenceClipMaskTrack_InitObject(CSequenceBaseTrack* track) {
    Setup(track, &g_trackPrototypes.clipMask, "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype",
          kClipMaskProperties);
}

void SequenceRealTrack_InitObject(CSequenceBaseTrack* track) {
    Setup(track, &g_trackPrototypes.real, "SequenceRealTrack", "SequenceRealTrackPrototype",
          kParameterTrackProperties);
}

void SequenceColourTrack_InitObject(CSequenceBaseTrack* track) {
    Setup(track, &g_trackPrototypes.colour, "SequenceColourTrack", "SequenceColourPrototype",
          kParameterTrackProperties);
}

// The parameter tracks take the plain view first and then their own, as the parameter-track
// base is built before the class.
void CSequenceBaseTrack::InitScriptProperties() {
    // m_type selects the class, so it must be set before this runs.
    switch (m_type) {
        // One call is enough here, because the clip-mask table already begins with the shared
        // rows.
        case eTrack_ClipMask: SequenceClipMaskTrack_InitObject(this); break;
        case eTrack_Real:
            SequenceTrack_InitObject(this);
            SequenceRealTrack_InitObject(this);
            break;
        case eTrack_Colour:
            SequenceTrack_InitObject(this);
            SequenceColourTrack_InitObject(this);
            break;
        // The mask and subject tracks of a clip mask also end up here: they get the plain view,
        // and only the clip-mask track itself has the mask and subject properties.
        default: SequenceTrack_InitObject(this); break;
    }
}
