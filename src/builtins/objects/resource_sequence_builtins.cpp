// The sequence and animation-curve builtins: sequences, tracks, keyframes and keyframe data
// made, looked up and read, and curves with their channels and points made and evaluated.
// Lookups that find nothing leave the default result; only a missing table entry on creation,
// a wrong argument count and a few argument kinds raise.
#include <cstring>
#include <vector>

#include "resource_builtins_support.h"
#include "zarnith/objects/instance.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/sequences/anim_curve.h"
#include "zarnith/sequences/sequence_args.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/sequences/sequence_playback.h"
#include "zarnith/value/array.h"
#include "zarnith/value/object_kinds.h"

namespace {

// An array of numbers in order.
void NumberArray(RValue& result, const std::vector<std::int32_t>& numbers) {
    // Replaces whatever default the caller put in result, so an empty list gives an empty array
    // and not the caller's -1 or 0.
    Resource_MakeArray(result);
    for (std::int32_t n : numbers) Resource_Append(result, RValue_Number(n));
}

// The argument at `index` (undefined when it was not passed).
const RValue& Arg(int argc, RValue* args, int index) { return ArgValue(argc, args, index); }

// A curve argument: a curve object or a curve-table index. `wrongObject` tells an object of
// another kind (or a null object) apart from an index naming nothing.
CAnimCurve* CurveFromArg(const RValue& arg, bool* wrongObject = nullptr) {
    // Cleared on entry, so the flag is valid on every return path and the caller need not reset it
    // between calls.
    if (wrongObject) *wrongObject = false;
    if (RValue_Kind(arg) == eRValueKind_object) {
        // The cast itself checks nothing; the m_kind test is what makes it valid, and the null
        // test has to come before it.
        if (arg.pObj && arg.pObj->m_kind == OBJECT_KIND_ANIMCURVE) return static_cast<CAnimCurve*>(arg.pObj);
        if (wrongObject) *wrongObject = true;
        return nullptr;
    }
    // A value that cannot serve as an index ends as null with wrongObject still false, so callers
    // see it the same way as an index of an empty slot.
    return Sequence_ArgIsIndex(arg) ? GetCurve(RValue_ToInt32(&arg)) : nullptr;
}

// Whether argument 0 holds an entry: an object of the right kind that the table holds, or an
// index of an occupied slot (strings read as indexes).
template <typename ContainsObject, typename ContainsIndex>
bool EntryExists(int argc, RValue* args, std::int32_t kind, ContainsObject containsObject, ContainsIndex containsIndex) {
    const RValue& arg = ArgValue(argc, args, 0);
    // Being of the right kind is not enough: the table must hold the object. A script can keep an
    // entry after destroying it, and this test is about the table, not about the script's
    // reference.
    if (RValue_Kind(arg) == eRValueKind_object) return arg.pObj && arg.pObj->m_kind == kind && containsObject(arg.pObj);
    // Strings are let through by name because ArgInt can read them; other kinds that are no index
    // answer false without being converted.
    if (!Sequence_ArgIsIndex(arg) && RValue_Kind(arg) != eRValueKind_string) return false;
    return containsIndex(ArgInt(argc, args, 0));
}

// What the create, destroy and get builtins of the sequence and curve tables need.
template <typename T>
struct STable {
    const char* prefix;                    // of the builtin names
    const char* noun;                      // in their messages
    // Null means that no entry could be made, which CreateEntry reports as an error.
    T* (*create)();
    // Takes an object or an index and answers null when it names nothing.
    T* (*fromArg)(const RValue& arg);
    T* (*get)(std::int32_t index);
    // Takes an index, not a pointer, so DestroyEntry first makes sure that the slot holds the very
    // entry it was given.
    void (*destroy)(std::int32_t index);
    bool (*fromGameData)(const T* entry);  // such entries are never destroyed by scripts
};

// The new entry goes to the script as an object, not as an index. When creation fails and errors
// are muted, the script gets -1.
template <typename T>
void CreateEntry(const STable<T>& table, RValue& result) {
    SetNumber(result, -1);
    T* entry = table.create();
    if (!entry) {
        Error_Raise("%s_create() - could not create new %s", table.prefix, table.noun);
        return;
    }
    SetObject(result, entry);
}

// Works for both tables. The result stays -1 on success too, so it does not tell a script whether
// anything was destroyed.
template <typename T>
void DestroyEntry(const STable<T>& table, RValue& result, int argc, RValue* args) {
    SetNumber(result, -1);
    // When errors are muted, a wrong count carries on: a missing argument reads as undefined and
    // the lookup below decides, while extra arguments are ignored.
    if (argc != 1) Error_Raise("%s_destroy() - requires a %s ID or object", table.prefix, table.noun);
    T* entry = table.fromArg(Arg(argc, args, 0));
    if (!entry) {
        Error_Raise("%s_destroy() - specified %s not valid", table.prefix, table.noun);
        return;
    }
    // Has to follow the null test, since it reads the entry. An entry from the game data is left
    // in its table even when the error is muted.
    if (table.fromGameData(entry)) {
        Error_Raise("%s_destroy() - can't delete a %s created in the IDE", table.prefix, table.noun);
        return;
    }
    // Only un-rooted: a script may still hold it, and the collector frees it when none does.
    if (table.get(entry->m_index) == entry) table.destroy(entry->m_index);
}

// Accepts an index or an object, and answers with the object in both cases, so a script can use it
// to turn either form into an object.
template <typename T>
void GetEntry(const STable<T>& table, RValue& result, int argc, RValue* args) {
    SetNumber(result, -1);
    if (argc != 1) Error_Raise("%s_get() - requires a %s ID", table.prefix, table.noun);
    T* entry = table.fromArg(Arg(argc, args, 0));
    if (!entry) {
        Error_Raise("%s_get() - specified %s not valid", table.prefix, table.noun);
        return;
    }
    SetObject(result, entry);
}

const STable<CSequence> kSequences{"sequence", "sequence", CreateSequence, Sequence_GetFromArg, GetSequence,
                                   DestroySequence, [](const CSequence* s) { return s->m_fromDataFile; }};
// CurveFromArg needs a wrapper because a default argument is not part of a function's type, so its
// address does not fit the one-parameter pointer. The prefix and noun differ here, which gives
// messages such as "animcurve_destroy() - specified curve not valid".
const STable<CAnimCurve> kCurves{"animcurve", "curve", CreateCurve, [](const RValue& arg) { return CurveFromArg(arg); },
                                 GetCurve, DestroyCurve, [](const CAnimCurve* c) { return c->m_loaded; }};

// ---- sequences ----------------------------------------------------------------------------

ZARNITH_ROUTINE(F_SequenceCreate) { CreateEntry(kSequences, result); }

ZARNITH_ROUTINE(F_SequenceDestroy) {
    DestroyEntry(kSequences, result, argc, args);
}

ZARNITH_ROUTINE(F_SequenceGet) {
    GetEntry(kSequences, result, argc, args);
}

ZARNITH_ROUTINE(F_SequenceExists) {
    if (argc != 1) Error_Raise("sequence_exists() - requires a sequence ID or struct");
    // The lambdas choose between the two forms of ContainsSequence, by object and by index. The
    // overloaded name alone could not be passed, since the template could not deduce which form is
    // meant.
    const bool exists = EntryExists(
        argc, args, OBJECT_KIND_SEQUENCE, [](const QVObjectBase* o) { return ContainsSequence(o); },
        [](std::int32_t index) { return ContainsSequence(index); });
    SetNumber(result, exists ? 1 : 0);
}

// What the first argument of a getter or setter with `count` arguments names; null (after the
// error for a wrong count) when there is nothing to do.
template <typename T>
T* FirstArg(T* (*fromArg)(const RValue&), const char* name, int count, int argc, RValue* args) {
    // The count is tested before args[0] is read. This covers an empty argument list as long as
    // callers ask for at least one argument, as the ones here do with 1 or 2.
    if (argc != count) {
        Error_Raise("%s() - wrong number of arguments", name);
        return nullptr;
    }
    // A lookup that finds nothing returns null without an error, so the caller's default result
    // stands.
    return fromArg(args[0]);
}

// Fixes the lookup, so that each sequence getter and setter states just its own name and argument
// count. The count is exact, and extra arguments raise.
CSequence* SequenceOf(const char* name, int count, int argc, RValue* args) {
    return FirstArg(Sequence_GetFromArg, name, count, argc, args);
}

ZARNITH_ROUTINE(F_SequenceGetName) {
    SetNumber(result, -1);
    if (CSequence* s = SequenceOf("sequence_get_name", 1, argc, args)) SetText(result, s->m_name);
}

ZARNITH_ROUTINE(F_SequenceGetLength) {
    SetNumber(result, -1);
    // A length set through sequence_length is at least 0, so it cannot be confused with the -1 for
    // a missing sequence.
    if (CSequence* s = SequenceOf("sequence_get_length", 1, argc, args)) SetNumber(result, s->m_length);
}

ZARNITH_ROUTINE(F_SequenceGetFps) {
    SetNumber(result, -1);
    if (CSequence* s = SequenceOf("sequence_get_fps", 1, argc, args)) SetNumber(result, s->m_playbackSpeed);
}

ZARNITH_ROUTINE(F_SequenceGetLoopmode) {
    SetNumber(result, -1);
    if (CSequence* s = SequenceOf("sequence_get_loopmode", 1, argc, args)) SetNumber(result, s->m_loopmode);
}

// Like the other setters of this group, it leaves -1 as the result whether or not the sequence was
// found and changed.
ZARNITH_ROUTINE(F_SequenceName) {
    SetNumber(result, -1);
    if (CSequence* s = SequenceOf("sequence_name", 2, argc, args)) CTrackKeyBase::SetText(s->m_name, ArgText(argc, args, 1));
}

ZARNITH_ROUTINE(F_SequenceLength) {
    SetNumber(result, -1);
    CSequence* s = SequenceOf("sequence_length", 2, argc, args);
    if (!s) return;
    const std::int32_t length = ArgInt(argc, args, 1);
    // Negative lengths become 0: -5 is stored as 0 and 60 as 60.0. The argument is read as an
    // integer although the field is a float, so lengths set here are whole numbers.
    s->m_length = static_cast<float>(length < 0 ? 0 : length);
}

ZARNITH_ROUTINE(F_SequenceFps) {
    SetNumber(result, -1);
    CSequence* s = SequenceOf("sequence_fps", 2, argc, args);
    if (!s) return;
    const float speed = ArgFloat(argc, args, 1);
    // Written as "greater than 0" so that a NaN, which fails every comparison, also ends as 0. A
    // speed of -2 gives 0, and 29.5 is kept.
    s->m_playbackSpeed = speed > 0 ? speed : 0;
}

ZARNITH_ROUTINE(F_SequenceLoopmode) {
    SetNumber(result, -1);
    if (CSequence* s = SequenceOf("sequence_loopmode", 2, argc, args)) s->m_loopmode = ArgInt(argc, args, 1);
}

// Follows the m_next links of one list, so the ids come in list order and tracks nested below are
// not included. A null first track gives an empty vector.
std::vector<std::int32_t> TrackIds(const CSequenceBaseTrack* first) {
    std::vector<std::int32_t> ids;
    for (const CSequenceBaseTrack* t = first; t; t = t->m_next) ids.push_back(t->m_trackId);
    return ids;
}

ZARNITH_ROUTINE(F_SequenceGetTracks) {
    SetNumber(result, -1);
    // Lists the top-level tracks; sequence_track_get_tracks goes one level further down. A
    // sequence without tracks gives an empty array, a missing sequence the number -1.
    if (CSequence* s = SequenceOf("sequence_get_tracks", 1, argc, args)) NumberArray(result, TrackIds(s->m_tracks.first));
}

ZARNITH_ROUTINE(F_SequenceGetObjects) {
    SetNumber(result, -1);
    if (CSequence* s = SequenceOf("sequence_get_objects", 1, argc, args)) NumberArray(result, s->GetObjects());
}

// ---- tracks and keyframes -----------------------------------------------------------------

bool IsTrackType(std::int32_t type) {
    // The range test depends on the order of the enum: a type inserted between eTrack_Graphic and
    // eTrack_Group becomes creatable without a change here. Types outside that range have to be
    // named one by one.
    return (type >= eTrack_Graphic && type <= eTrack_Group) || type == eTrack_SpriteFrames ||
           type == eTrack_Instance || type == eTrack_Text;
}

// The type code of a "_new" builtin (after the error, when errors are muted, 0 without one).
std::int32_t TypeArg(const char* name, int argc, RValue* args) {
    if (argc != 1) Error_Raise("%s() - requires a type parameter", name);
    return ArgInt(argc, args, 0);
}

ZARNITH_ROUTINE(F_SequenceTrackNew) {
    SetNumber(result, -1);
    const std::int32_t type = TypeArg("sequencetrack_new", argc, args);
    if (!IsTrackType(type)) {
        Error_Raise("Unsupported track type");
        return;
    }
    // The cast to the enum comes after the check, so a number that is no supported type does not
    // reach Sequence_NewTrack.
    SetObject(result, Sequence_NewTrack(static_cast<eSequenceTrackType>(type)));
}

ZARNITH_ROUTINE(F_SequenceKeyframeNew) {
    SetNumber(result, -1);
    const std::int32_t type = TypeArg("sequencekeyframe_new", argc, args);
    // The script's type code is not the key kind that is stored; this call maps one to the other,
    // with a negative answer for unsupported codes. It is tested before anything is allocated, so
    // the error path has nothing to release.
    const std::int32_t kind = Sequence_KeyKindOfKeyframeType(type);
    if (kind < 0) {
        Error_Raise("Unsupported keyframe type");
        return;
    }
    auto* keyframe = new Keyframe();
    keyframe->m_keyKind = kind;
    // The map is created before the keyframe is handed out, and no key is put into it here. Key
    // data is made separately by sequence_keyframedata_new.
    keyframe->m_channels = new CKeyChannelMap(1);
    SetObject(result, keyframe);
}

ZARNITH_ROUTINE(F_SequenceKeyframeDataNew) {
    SetNumber(result, -1);
    const std::int32_t type = TypeArg("sequencekeyframedata_new", argc, args);
    // Uses the same mapping as sequence_keyframe_new, so one type code given to both builtins
    // yields a keyframe and key data of the same kind.
    const std::int32_t kind = Sequence_KeyKindOfKeyframeType(type);
    if (kind < 0) {
        Error_Raise("Unsupported keyframe type");
        return;
    }
    SetObject(result, new CTrackKeyBase(static_cast<eSequenceKeyKind>(kind)));
}

// The counterpart of SequenceOf for tracks, with the same strict count and the same silent null
// for a value that names no track.
CSequenceBaseTrack* TrackOf(const char* name, int count, int argc, RValue* args) {
    return FirstArg(SequenceTrack_GetFromArg, name, count, argc, args);
}

ZARNITH_ROUTINE(F_SequenceTrackGetName) {
    SetNumber(result, -1);
    if (CSequenceBaseTrack* t = TrackOf("sequence_track_get_name", 1, argc, args)) SetText(result, t->m_name);
}

ZARNITH_ROUTINE(F_SequenceTrackGetType) {
    SetNumber(result, -1);
    if (CSequenceBaseTrack* t = TrackOf("sequence_track_get_type", 1, argc, args)) SetNumber(result, t->m_type);
}

ZARNITH_ROUTINE(F_SequenceTrackGetNumKeyframes) {
    // The default is 0, so a value that is no track looks the same as a track without keyframes.
    SetNumber(result, 0);
    if (CSequenceBaseTrack* t = TrackOf("sequence_track_get_numkeyframes", 1, argc, args))
        SetNumber(result, Track_GetNumKeyframes(t));
}

ZARNITH_ROUTINE(F_SequenceTrackGetTracks) {
    // For a missing track the script receives the number 0, not an array, whereas a track without
    // sub-tracks gives an empty array.
    SetNumber(result, 0);
    if (CSequenceBaseTrack* t = TrackOf("sequence_track_get_tracks", 1, argc, args))
        NumberArray(result, TrackIds(t->m_subTracks.first));
}

ZARNITH_ROUTINE(F_SequenceTrackGetAnimCurves) {
    SetNumber(result, -1);
    CSequenceBaseTrack* t = TrackOf("sequence_track_get_animcurves", 1, argc, args);
    if (!t) return;
    std::vector<std::int32_t> indexes;
    // An empty slot is written as -1 and not skipped, so positions in the array match those in the
    // track: curves 4, none and 7 give [4, -1, 7].
    for (const CAnimCurve* curve : t->m_curves) indexes.push_back(curve ? curve->m_index : -1);
    NumberArray(result, indexes);
}

// The curve-table index of a real key's curve, -1 when it has none.
std::int32_t KeyCurveIndex(const CSequenceBaseTrack* track, const CTrackKeyBase* key) {
    // The same field has two meanings: for an embedded curve it is looked up within the track,
    // otherwise in the global curve table. The answer is the found curve's own m_index, which need
    // not equal the number stored in the key.
    const CAnimCurve* curve =
        key->m_curveEmbedded ? track->FindEmbeddedCurve(key->m_curveIndex) : GetCurve(key->m_curveIndex);
    return curve ? curve->m_index : -1;
}

ZARNITH_ROUTINE(F_SequenceTrackGetKeyframe) {
    SetNumber(result, -1);
    CSequenceBaseTrack* track = TrackOf("sequence_track_get_keyframe", 2, argc, args);
    const std::int32_t number = ArgInt(argc, args, 1);
    // A wrong argument count has already given a null track, so it ends here together with a
    // negative keyframe number.
    if (!track || number < 0) return;
    const CKeyFrameStore* store = Track_GetLinkedKeyframeStore(track);
    // The number is a position in the store, counted from 0: with three keyframes 0 to 2 are
    // valid, and 3 leaves -1 without an error.
    if (!store || number >= store->m_count) return;
    const Keyframe* keyframe = store->m_keyframes[number];
    const CTrackKeyBase* key = Keyframe_FirstKey(keyframe);
    if (!keyframe || !key) return;
    // The shared fields are widened to double here because the map calls below pass every number
    // as a double, flags included, as 1 or 0.
    const double position = keyframe->m_position, length = keyframe->m_length;
    const double stretch = keyframe->m_stretch ? 1 : 0, disabled = keyframe->m_disabled ? 1 : 0;
// Entries are written in threes: name, number, text, where a null text marks a numeric entry.
// These four entries open every map, so the count passed first has to be 4 plus the entries that
// follow, for example 4 + 3 = 7 for audio. A new entry needs the count raised with it.
#define ZN_KEYFRAME_COMMON "key", position, nullptr, "length", length, nullptr, "stretch", stretch, nullptr, \
                           "disabled", disabled, nullptr
    std::int32_t map = -1;
    // The track's type decides which fields of the key are read, and with that which names the map
    // contains.
    switch (track->m_type) {
        case eTrack_Graphic:
            map = DS_CreateMapFromValues(5, ZN_KEYFRAME_COMMON, "sprite_index", double(key->m_spriteIndex), nullptr);
            break;
        case eTrack_Audio:
            map = DS_CreateMapFromValues(7, ZN_KEYFRAME_COMMON, "sound_index", double(key->m_soundIndex), nullptr,
                                         "emitter_index", double(key->m_emitterIndex), nullptr, "mode",
                                         double(key->m_playbackMode), nullptr);
            break;
        // Carries both the plain value and the curve index, so a script can tell from a
        // curve_index of -1 that no curve was found for the key.
        case eTrack_Real:
            map = DS_CreateMapFromValues(6, ZN_KEYFRAME_COMMON, "value", double(key->m_value), nullptr, "curve_index",
                                         double(KeyCurveIndex(track, key)), nullptr);
            break;
        case eTrack_Colour:
            // Made unsigned before the conversion, so that a colour with its top bit set stays
            // positive: 0xFF0000FF becomes 4278190335 and not -16776961.
            map = DS_CreateMapFromValues(5, ZN_KEYFRAME_COMMON, "value",
                                         double(static_cast<std::uint32_t>(key->m_colour)), nullptr);
            break;
        case eTrack_Bool:
            map = DS_CreateMapFromValues(5, ZN_KEYFRAME_COMMON, "value", key->m_bool ? 1.0 : 0.0, nullptr);
            break;
        case eTrack_String:
            // The number is a mere placeholder beside a text. A missing text is replaced by an
            // empty one, because a null in this position is the mark of a numeric entry.
            map = DS_CreateMapFromValues(5, ZN_KEYFRAME_COMMON, "value", 0.0, key->m_text ? key->m_text : "");
            break;
        case eTrack_Sequence:
            map = DS_CreateMapFromValues(5, ZN_KEYFRAME_COMMON, "sequence_index", double(key->m_sequenceIndex), nullptr);
            break;
        case eTrack_Instance:
            map = DS_CreateMapFromValues(5, ZN_KEYFRAME_COMMON, "object_index", double(key->m_objectIndex), nullptr);
            break;
        case eTrack_Text:
            // Both alignments are packed into one integer, the horizontal in the low byte and the
            // vertical in the next: 0x0201 gives alignmentV 2 and alignmentH 1. With five entries
            // of its own, the count is 9.
            map = DS_CreateMapFromValues(9, ZN_KEYFRAME_COMMON, "text", 0.0, key->m_text ? key->m_text : "", "wrap",
                                         key->m_wrap ? 1.0 : 0.0, nullptr, "alignmentV",
                                         double((key->m_alignment >> 8) & 0xff), nullptr, "alignmentH",
                                         double(key->m_alignment & 0xff), nullptr, "font_index",
                                         double(key->m_fontIndex), nullptr);
            break;
        default: return;  // sprite frames, clip masks and groups have no form
    }
#undef ZN_KEYFRAME_COMMON
    // The script receives the id of a newly made map on each call, and nothing here frees it.
    SetNumber(result, map);
}

// ---- animation curves ---------------------------------------------------------------------

ZARNITH_ROUTINE(F_AnimCurveCreate) { CreateEntry(kCurves, result); }

ZARNITH_ROUTINE(F_AnimCurveDestroy) {
    DestroyEntry(kCurves, result, argc, args);
}

ZARNITH_ROUTINE(F_AnimCurveGet) {
    GetEntry(kCurves, result, argc, args);
}

ZARNITH_ROUTINE(F_AnimCurveExists) {
    if (argc != 1) Error_Raise("animcurve_exists() - requires an animcurve ID or struct");
    // Wrapped in lambdas for the same reason as in sequence_exists: ContainsCurve is used both by
    // object and by index.
    const bool exists = EntryExists(
        argc, args, OBJECT_KIND_ANIMCURVE, [](const QVObjectBase* o) { return ContainsCurve(o); },
        [](std::int32_t index) { return ContainsCurve(index); });
    SetNumber(result, exists ? 1 : 0);
}

ZARNITH_ROUTINE(F_AnimCurveGetChannel) {
    SetNumber(result, -1);
    if (argc != 2) {
        Error_Raise("animcurve_get_channel() - wrong number of arguments");
        return;
    }
    bool wrongObject = false;
    CAnimCurve* curve = CurveFromArg(args[0], &wrongObject);
    // Tested before the curve, since both cases give a null curve: an object of the wrong kind
    // raises, while an index that names nothing quietly leaves -1.
    if (wrongObject) {
        Error_Raise("animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
        return;
    }
    if (!curve) return;
    // A string is always taken as a name, even when it contains digits. Names are compared
    // exactly, case included, and the first match wins; no match leaves -1 without an error,
    // whereas a bad number raises.
    if (RValue_Kind(args[1]) == eRValueKind_string) {
        const char* name = RValue_GetString(&args[1]);
        for (CAnimCurveChannel* channel : curve->m_channels)
            if (channel && channel->m_name && name && std::strcmp(channel->m_name, name) == 0) {
                SetObject(result, channel);
                return;
            }
        return;
    }
    const std::int32_t number = ArgInt(argc, args, 1);
    // The size is cast to a signed type so that both sides of the comparison are signed. With two
    // channels 0 and 1 are accepted, and 2 or -1 raises.
    if (number < 0 || number >= static_cast<std::int32_t>(curve->m_channels.size())) {
        Error_Raise("animcurve_get_channel() - specified channel index out of range");
        return;
    }
    CAnimCurveChannel* channel = curve->m_channels[static_cast<std::size_t>(number)];
    // A slot within range can still be null, which is why the name searches skip such slots as
    // well.
    if (!channel) {
        Error_Raise("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    SetObject(result, channel);
}

ZARNITH_ROUTINE(F_AnimCurveGetChannelIndex) {
    SetNumber(result, -1);
    if (argc != 2) {
        Error_Raise("animcurve_get_channel_index() - wrong number of arguments");
        return;
    }
    CAnimCurve* curve = CurveFromArg(args[0]);
    // Stricter than animcurve_get_channel: any first argument without a curve raises, an unused
    // index included, so wrongObject is not asked for.
    if (!curve) {
        Error_Raise("animcurve_get_channel_index() - specified curve not valid");
        return;
    }
    if (RValue_Kind(args[1]) != eRValueKind_string) {
        Error_Raise("animcurve_get_channel_index() - second parameter must be a channel name");
        return;
    }
    const char* name = RValue_GetString(&args[1]);
    // Counts every slot, null ones too, so the answer can be passed back to animcurve_get_channel
    // as a number. If slot 0 is null and slot 1 carries the name, the result is 1.
    for (std::size_t i = 0; i < curve->m_channels.size(); ++i) {
        const CAnimCurveChannel* channel = curve->m_channels[i];
        if (channel && channel->m_name && name && std::strcmp(channel->m_name, name) == 0) {
            SetNumber(result, static_cast<double>(i));
            return;
        }
    }
}

ZARNITH_ROUTINE(F_AnimCurveChannelEvaluate) {
    SetNumber(result, 0);
    if (argc != 2) {
        Error_Raise("animcurvechannel_evaluate() - wrong number of arguments");
        return;
    }
    // The order matters: pObj is read once the value is known to be an object, and m_kind once the
    // pointer is known to be non-null. After that the cast below is valid.
    if (RValue_Kind(args[0]) != eRValueKind_object || !args[0].pObj ||
        args[0].pObj->m_kind != OBJECT_KIND_ANIMCURVECHANNEL) {
        Error_Raise("animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    auto* channel = static_cast<CAnimCurveChannel*>(args[0].pObj);
    SetNumber(result, channel->Evaluate(ArgFloat(argc, args, 1)));
}

ZARNITH_ROUTINE(F_AnimCurveChannelNew) {
    // The channel stands alone: no curve is involved, and the result is the only place it is
    // handed to.
    SetObject(result, new CAnimCurveChannel());
}

ZARNITH_ROUTINE(F_AnimCurvePointNew) { SetObject(result, new CCurvePoint()); }

// Places another object (or binds an instance, ids from 10000) where the instance tracks of a
// playing sequence place `object`.
ZARNITH_ROUTINE(F_SequenceInstanceOverrideObject) {
    SetNumber(result, -1);
    if (argc != 3) Error_Raise("sequence_instance_override_object() - wrong number of arguments");
    const RValue& first = ArgValue(argc, args, 0);
    // pObj is read for object values alone; any other kind becomes null and fails the check below
    // together with a real null object.
    QVObjectBase* object = RValue_Kind(first) == eRValueKind_object ? first.pObj : nullptr;
    if (!object || object->m_kind != OBJECT_KIND_SEQUENCEINSTANCE) {
        // Muted, a value that is no sequence instance is still never read as one.
        Error_Raise("sequence_instance_override_object() - specified sequence instance is not valid");
        return;
    }
    auto* instance = static_cast<CSequenceInstance*>(object);
    // The instance keeps an index, not a pointer, so the sequence is looked up on each call. If it
    // is no longer in the table, the call ends quietly with -1.
    CSequence* sequence = GetSequence(instance->m_sequence);
    if (!sequence) return;
    const std::int32_t filter = ArgInt(argc, args, 1), replacement = ArgInt(argc, args, 2);
    // The stack is left as it was also when a created instance's event raises an error.
    struct SPushed {
        // The depth is taken when pushed is declared, before the push below. Setting the count
        // back, instead of popping once, also drops whatever was pushed further in: a depth of 3
        // returns to 3 even if an error struck at 5.
        std::int32_t depth = g_TrackStack.count;
        ~SPushed() { g_TrackStack.count = depth; }
    } pushed;
    // Has to come after pushed is declared; otherwise the saved depth would include this entry and
    // it would stay on the stack.
    TrackStack_Push(sequence);
    SequenceInstance_SpawnTrackInstances(instance, sequence->m_tracks.last, filter, replacement, -1);
}

// The third column is the argument count, 0 for the builtins that just create something. It has to
// agree with the count that a routine checks itself, since scripts meet both.
constexpr SFunctionRow kSequenceBuiltins[] = {
    {"sequence_create", F_SequenceCreate, 0, "→ new sequence object"},
    {"sequence_destroy", F_SequenceDestroy, 1, "sequence → number"},
    {"sequence_exists", F_SequenceExists, 1, "sequence → true or false"},
    {"sequence_get", F_SequenceGet, 1, "sequence → sequence object"},
    {"sequence_get_name", F_SequenceGetName, 1, "sequence → string"},
    {"sequence_get_length", F_SequenceGetLength, 1, "sequence → length"},
    {"sequence_get_fps", F_SequenceGetFps, 1, "sequence → playback speed"},
    {"sequence_get_loopmode", F_SequenceGetLoopmode, 1, "sequence → loop mode"},
    {"sequence_name", F_SequenceName, 2, "sequence, text → number"},
    {"sequence_length", F_SequenceLength, 2, "sequence, length → number"},
    {"sequence_fps", F_SequenceFps, 2, "sequence, speed → number"},
    {"sequence_loopmode", F_SequenceLoopmode, 2, "sequence, mode → number"},
    {"sequence_get_tracks", F_SequenceGetTracks, 1, "sequence → array"},
    {"sequence_get_objects", F_SequenceGetObjects, 1, "sequence → array"},
    {"sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3,
     "sequence instance object, object index, instance id → number"},
    {"sequence_track_new", F_SequenceTrackNew, 1, "type code → new track object"},
    {"sequence_track_get_name", F_SequenceTrackGetName, 1, "track → string"},
    {"sequence_track_get_type", F_SequenceTrackGetType, 1, "track → number"},
    {"sequence_track_get_numkeyframes", F_SequenceTrackGetNumKeyframes, 1, "track → number"},
    {"sequence_track_get_tracks", F_SequenceTrackGetTracks, 1, "track → array"},
    {"sequence_track_get_animcurves", F_SequenceTrackGetAnimCurves, 1, "track → array"},
    {"sequence_track_get_keyframe", F_SequenceTrackGetKeyframe, 2, "track, keyframe → id"},
    {"sequence_keyframe_new", F_SequenceKeyframeNew, 1, "type code → new keyframe object"},
    {"sequence_keyframedata_new", F_SequenceKeyframeDataNew, 1, "type code → new keyframe-data object"},
    {"animcurve_create", F_AnimCurveCreate, 0, "→ new struct"},
    {"animcurve_destroy", F_AnimCurveDestroy, 1, "curve → number"},
    {"animcurve_exists", F_AnimCurveExists, 1, "curve → true or false"},
    {"animcurve_get", F_AnimCurveGet, 1, "curve → struct"},
    {"animcurve_get_channel", F_AnimCurveGetChannel, 2, "curve, channel number or name → struct"},
    {"animcurve_get_channel_index", F_AnimCurveGetChannelIndex, 2, "curve, channel name → channel number"},
    {"animcurve_channel_evaluate", F_AnimCurveChannelEvaluate, 2, "channel object, position → number"},
    {"animcurve_channel_new", F_AnimCurveChannelNew, 0, "→ new struct"},
    {"animcurve_point_new", F_AnimCurvePointNew, 0, "→ new struct"},
};

}  // namespace

void ResourceSequences_InitFunctions() {
    // Registered only when rooms have layers.
    if (!g_InstanceSettings.layerMode) return;
    // The layer setting is read once, during this call, so it has to be final before the
    // registrars run; a later change neither adds nor removes these builtins.
    Function_AddTable(kSequenceBuiltins);
}
