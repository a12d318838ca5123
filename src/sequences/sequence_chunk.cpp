// The SEQN layout: a sequence entry is a fixed part of 32 bytes, then its message-event
// keyframes, its tracks, its event-function entries and its moment keyframes, each a counted
// list. Tracks nest; every keyframe section starts at a multiple of 4 counted from the start of
// the file. Every count is checked against the bytes left before anything is made from it, and
// the loaded image is never written to.
#include "zarnith/sequences/sequence_chunk.h"
#include "zarnith/sequences/sequence_playback.h"

#include <cstring>
#include <limits>
#include <vector>

#include "zarnith/sequences/anim_curve.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/calls.h"

namespace {

// A keyframe record before its channel records.
constexpr std::uint32_t kKeyframeBytes = 20;
// The smallest channel record (channel number and one word).
constexpr std::uint32_t kChannelBytes = 8;
// The header is eight 4-byte words: type name, name, sub-type, traits, data flag and the counts of
// tags, curves and sub-tracks. It is also the least a track can take up, so track counts are
// checked against it.
constexpr std::uint32_t kTrackHeaderBytes = 32;
// A message-event or moment keyframe this close below the sequence's length is moved onto it.
constexpr float kEndSnap = 0.0002f;

// Only the text after the first two characters of a type name is compared, and it must match
// whole: any two characters before "RealTrack" give eTrack_Real.
struct STrackKind {
    const char* name;  // after the two-letter prefix
    eSequenceTrackType type;
};
// In the order the names are compared.
constexpr STrackKind kTrackKinds[] = {
    {"RealTrack", eTrack_Real},
    {"GraphicTrack", eTrack_Graphic},
    {"InstanceTrack", eTrack_Instance},
    {"ColourTrack", eTrack_Colour},
    {"SpriteFramesTrack", eTrack_SpriteFrames},
    {"SequenceTrack", eTrack_Sequence},
    {"AudioTrack", eTrack_Audio},
    {"TextTrack", eTrack_Text},
    {"GroupTrack", eTrack_Group},
    {"ClipMaskTrack", eTrack_ClipMask},
    {"ClipMask_Mask", eTrack_ClipMaskMask},
    {"ClipMask_Subject", eTrack_ClipMaskSubject},
    {"StringTrack", eTrack_String},
    {"BoolTrack", eTrack_Bool},
};

// The disabled flag of the keyframe just added at `position`.
void SetDisabled(CKeyFrameStore* store, float position, bool disabled) {
    // Positions are compared exactly, so callers pass the same value they gave AddKeyframe. Every
    // keyframe of the store at that position gets the flag; if two share it, the later record
    // decides for both.
    for (std::int32_t i = 0; i < store->m_count; ++i)
        if (store->m_keyframes[i]->m_position == position) store->m_keyframes[i]->m_disabled = disabled;
}

// Reads one sequence front to back. The reading methods expect the reader at their record and
// leave it just behind, so words have to be consumed in file order, even those that are not kept.
// A false or null result ends the whole read. The reader and the string are held by reference and
// must outlive this object.
class CSequenceReader {
public:
    CSequenceReader(CWadReader& r, std::string& why) : r(r), why(why) {}

    bool Sequence(CSequence* s, std::uint64_t entry);

private:
    CWadReader& r;
    std::string& why;

    // The first reason is kept, so an outer step that fails because of an inner one does not
    // replace the more exact text. The false result lets a caller report and return in one
    // statement.
    bool Fail(const std::string& text) {
        if (why.empty()) why = text;
        return false;
    }
    // Fields are read in runs and checked once at the end of a run. After a failed read this
    // copies the reader's error into `why`, unless a reason is there already.
    bool Ok() { return r.Ok() || Fail(r.Error()); }
    // A count of records of at least `each` bytes: not negative and fitting the bytes left.
    bool Count(std::int32_t& n, std::uint32_t each, const char* what) {
        n = r.I32();
        if (!Ok()) return false;
        // The product is taken in 64 bits: 1073741824 records of 20 bytes come to 21474836480,
        // where 32 bits would give exactly 0 and let the count pass.
        if (n < 0 || std::uint64_t(n) * each > r.Left())
            return Fail(std::string("its ") + what + " count " + std::to_string(n) + " does not fit the chunk");
        return true;
    }
    // A text by the offset at the position; offset 0 gives null.
    const char* OptionalText() {
        const std::uint32_t at = r.U32();
        if (at == 0) return nullptr;
        const char* text = r.TextAt(at);
        // Null stands both for an absent text and for a failed read, so a caller has to ask Ok()
        // before it takes null to mean that there is no text.
        return r.Ok() ? text : nullptr;
    }

    bool EventKeyframes(CSequence* s, CKeyFrameStore* store, bool moments);
    CSequenceBaseTrack* Track(std::int32_t depth);
    bool KeyframeSection(CSequenceBaseTrack* track);
    CTrackKeyBase* Key(eSequenceKeyKind kind, std::int32_t channel);
    CAnimCurve* Curve(bool registered);
};

// A track's curve is made with CreateCurve, a curve held inside a key with a plain new. Both are
// read by the same steps from there on.
CAnimCurve* CSequenceReader::Curve(bool registered) {
    CAnimCurve* curve = registered ? CreateCurve() : new CAnimCurve();
    curve->m_loaded = true;
    curve->MarkChanged();
    // One word lies ahead of the channels and is passed over; without the skip the channel reader
    // would start four bytes too early.
    r.Skip(4);
    std::string channelsWhy;
    if (!AnimCurve_ReadChannels(r, curve, channelsWhy)) {
        Fail(channelsWhy);
        return nullptr;
    }
    return curve;
}

// The caller has already read the channel number; what follows depends on the kind alone, from one
// word for a graphic key to three for an audio key. A wrong kind would therefore misplace
// everything read after it.
CTrackKeyBase* CSequenceReader::Key(eSequenceKeyKind kind, std::int32_t channel) {
    auto* key = new CTrackKeyBase(kind);
    key->m_channel = channel;
    switch (kind) {
        case eKey_Graphic: key->m_spriteIndex = r.I32(); break;
        case eKey_Audio:
            key->m_soundIndex = r.I32();
            key->m_emitterIndex = r.I32();
            key->m_playbackMode = r.I32();
            break;
        case eKey_Real:
        case eKey_Colour: {
            if (kind == eKey_Real) key->m_value = r.F32();
            else key->m_colour = r.I32();
            const bool embedded = r.I32() != 0;
            // The index word is in the record even when a curve is embedded, and it comes before
            // that curve, so it is read in both cases.
            key->m_curveIndex = r.I32();
            if (embedded) {
                CAnimCurve* curve = Curve(false);
                if (!curve) return nullptr;
                key->m_curveEmbedded = true;
                key->m_embeddedCurve = curve;
                GC_WriteBarrier(key, curve);
            }
            break;
        }
        // Only the low byte counts: 1 gives true, 256 gives false.
        case eKey_Bool: key->m_bool = (r.I32() & 0xFF) != 0; break;
        case eKey_String: CTrackKeyBase::SetText(key->m_text, OptionalText()); break;
        case eKey_Sequence: key->m_sequenceIndex = r.I32(); break;
        case eKey_SpriteFrames: key->m_imageIndex = r.I32(); break;
        case eKey_Instance: key->m_objectIndex = r.I32(); break;
        case eKey_Text:
            CTrackKeyBase::SetText(key->m_text, OptionalText());
            // Only the value 1 turns wrapping on, unlike the other flags here, where anything but
            // 0 does.
            key->m_wrap = r.I32() == 1;
            key->m_alignment = r.I32();
            key->m_fontIndex = r.I32();
            break;
        case eKey_MessageEvent: {
            std::int32_t n = 0;
            if (!Count(n, 4, "message")) return nullptr;
            for (std::int32_t i = 0; i < n; ++i) {
                // The pointer starts as null because SetText works on the old text too. An offset
                // of 0 still adds an entry, so the list ends with n entries.
                char* copy = nullptr;
                CTrackKeyBase::SetText(copy, OptionalText());
                key->m_messages.push_back(copy);
            }
            break;
        }
        case eKey_Moment: {
            const std::int32_t n = r.I32();
            if (n < 0 || n > 1) {
                Fail("a moment record holds " + std::to_string(n) + " names (at most 1)");
                return nullptr;
            }
            if (n == 1) CTrackKeyBase::SetText(key->m_text, OptionalText());
            break;
        }
    }
    // The reads of the simple cases are checked here, in one place; a key whose record ran past
    // the data is not handed on.
    return Ok() ? key : nullptr;
}

// Both event lists share this layout; `moments` picks only the key kind and the wording of errors.
// The sequence's length must be set before the call, since positions are compared with it.
bool CSequenceReader::EventKeyframes(CSequence* s, CKeyFrameStore* store, bool moments) {
    std::int32_t count = 0;
    if (!Count(count, kKeyframeBytes, moments ? "moment keyframe" : "message keyframe")) return false;
    for (std::int32_t k = 0; k < count; ++k) {
        float position = r.F32();
        r.F32();  // the stored length is not used: event keyframes have length 0
        const bool stretch = r.I32() != 0;
        const bool disabled = r.I32() != 0;
        std::int32_t channels = 0;
        if (!Count(channels, kChannelBytes, "channel")) return false;
        // With a length of 60, a position of 59.9999 becomes 60, while 59.99 stays. Positions at
        // or past the length are left alone.
        if (position > s->m_length - kEndSnap && position < s->m_length) position = s->m_length;
        auto* map = new CKeyChannelMap(8);
        for (std::int32_t c = 0; c < channels; ++c) {
            const std::int32_t channel = r.I32();
            CTrackKeyBase* key = Key(moments ? eKey_Moment : eKey_MessageEvent, channel);
            if (!key) {
                delete map;
                return false;
            }
            map->Insert(channel, key);
        }
        // The store takes the map over when it accepts the keyframe. A refused keyframe is dropped
        // with its map and reading goes on with the next record.
        if (store->AddKeyframe(position, 0, stretch, map)) SetDisabled(store, position, disabled);
        else delete map;
    }
    return Ok();
}

bool CSequenceReader::KeyframeSection(CSequenceBaseTrack* track) {
    // Position 41 moves on to 44, and 44 stays where it is.
    const std::uint32_t aligned = (r.Position() + 3u) & ~3u;
    if (!r.Seek(aligned)) return Ok();
    CKeyFrameStore* store = Track_GetEffectiveStore(track);
    // The kind comes from this track's own type, not from the store the keys end up in, because it
    // decides how the bytes are read.
    const auto kind = static_cast<eSequenceKeyKind>(Sequence_KeyKindOfTrack(track->m_type));
    // Only real and colour sections have this word before the count. Reading it for another kind
    // would take the count for the interpolation.
    if (kind == eKey_Real || kind == eKey_Colour) track->m_interpolation = r.I32();
    std::int32_t count = 0;
    if (!Count(count, kKeyframeBytes, "keyframe")) return false;
    for (std::int32_t k = 0; k < count; ++k) {
        const float position = r.F32();
        const float length = r.F32();
        const bool stretch = r.I32() != 0;
        const bool disabled = r.I32() != 0;
        std::int32_t channels = 0;
        if (!Count(channels, kChannelBytes, "channel")) return false;
        auto* map = new CKeyChannelMap(8);
        for (std::int32_t c = 0; c < channels; ++c) {
            const std::int32_t channel = r.I32();
            CTrackKeyBase* key = Key(kind, channel);
            if (!key) {
                delete map;
                return false;
            }
            map->Insert(channel, key);
        }
        // A linked track's keys go to the chain's last track; one without a store of the
        // right kind keeps nothing.
        if (!store || store->m_keyKind != kind || !store->AddKeyframe(position, length, stretch, map)) {
            // The keys have been read in full by now, so the reader stands at the next keyframe
            // although this one is dropped.
            delete map;
            continue;
        }
        SetDisabled(store, position, disabled);
        if (kind == eKey_Real)
            map->ForEach([store](std::int32_t, CTrackKeyBase* key) {
                // Keys can name a shared curve by index; a curve that exists is reported to the
                // collector as referenced from the store. Embedded curves were reported in Key.
                if (CAnimCurve* curve = GetCurve(key->m_curveIndex)) GC_WriteBarrier(store, curve);
            });
    }
    return Ok();
}

// Reads one track and, by recursion, all below it: header, tags, curves, sub-tracks and last its
// own keyframe section. Any failure underneath returns null through every level.
CSequenceBaseTrack* CSequenceReader::Track(std::int32_t depth) {
    // Top-level tracks have depth 0, so depths up to the limit minus one are accepted. This bounds
    // the recursion whatever the data says.
    if (depth >= kSequenceMaxTrackDepth) {
        Fail("its sub-tracks nest deeper than " + std::to_string(kSequenceMaxTrackDepth));
        return nullptr;
    }
    if (!r.Need(kTrackHeaderBytes)) {
        // Called only to copy the reader's error into `why`.
        Ok();
        return nullptr;
    }
    const std::uint32_t typeAt = r.U32();
    if (typeAt == 0) {
        Fail("a track has no type name");
        return nullptr;
    }
    const char* typeName = r.TextAt(typeAt);
    if (!Ok()) return nullptr;
    const STrackKind* kind = nullptr;
    // A name shorter than two characters must not reach the comparison, which starts two
    // characters in.
    if (std::strlen(typeName) >= 2)
        for (const STrackKind& k : kTrackKinds)
            if (std::strcmp(typeName + 2, k.name) == 0) {
                kind = &k;
                break;
            }
    if (!kind) {
        Fail(std::string("unknown track kind \"") + typeName + "\"");
        return nullptr;
    }
    CSequenceBaseTrack* track = Sequence_NewTrack(kind->type);
    CTrackKeyBase::SetText(track->m_name, OptionalText());
    track->m_subType = r.I32();
    track->m_traits = r.I32();
    track->m_dataFlag = r.I32() != 0;
    const std::int32_t tags = r.I32();
    const std::int32_t curves = r.I32();
    const std::int32_t subTracks = r.I32();
    const std::uint64_t left = r.Left();
    // This is the least the lists can take: 2 tags, 1 curve and 3 sub-tracks need 8 + 4 + 96 = 108
    // bytes. A link tag or a curve takes more, and those reads are checked as they happen.
    if (tags < 0 || curves < 0 || subTracks < 0 ||
        std::uint64_t(tags) * 4 + std::uint64_t(curves) * 4 + std::uint64_t(subTracks) * kTrackHeaderBytes > left) {
        Fail("its track counts " + std::to_string(tags) + ", " + std::to_string(curves) + ", " +
             std::to_string(subTracks) + " do not fit the chunk");
        return nullptr;
    }
    for (std::int32_t t = 0; t < tags; ++t) {
        const std::int32_t tag = r.I32();
        // A link tag is followed by a second word; the others are one word long. Unknown tags are
        // consumed and ignored.
        if (tag == eTag_Link) track->AddTag(eTag_Link, r.I32());
        else if (tag == eTag_Invisible || tag == eTag_Disable) track->AddTag(tag, -1);
    }
    for (std::int32_t c = 0; c < curves; ++c) {
        const char* curveType = OptionalText();
        if (!Ok()) return nullptr;
        // An entry with another type name, or none, takes up just its one word and adds no curve.
        if (!curveType || std::strcmp(curveType, "ZNAnimCurve") != 0) continue;
        CAnimCurve* curve = Curve(true);
        if (!curve) return nullptr;
        track->AddEmbeddedCurve(curve);
    }
    for (std::int32_t s = 0; s < subTracks; ++s) {
        CSequenceBaseTrack* sub = Track(depth + 1);
        if (!sub) return nullptr;
        // The enclosing track is passed twice here; a top-level track passes the sequence and null
        // instead.
        TrackList_AddFront(track->m_subTracks, sub, track, track);
    }
    // The track's own store decides whether a section follows in the file. Which store receives
    // the keys is settled inside KeyframeSection.
    if (track->GetKeyframeStore() && !KeyframeSection(track)) return nullptr;
    return Ok() ? track : nullptr;
}

bool CSequenceReader::Sequence(CSequence* s, std::uint64_t entry) {
    if (!r.Seek(entry)) return Ok();
    if (!r.Need(32)) return Ok();
    CTrackKeyBase::SetText(s->m_name, OptionalText());
    s->m_loopmode = r.I32();
    s->m_playbackSpeed = r.F32();
    s->m_playbackSpeedType = r.I32();
    s->m_length = r.F32();
    s->m_xorigin = static_cast<float>(r.I32());
    s->m_yorigin = static_cast<float>(r.I32());
    s->m_volume = r.F32();
    // The length read above is needed here, as message keyframes near the end are moved onto it.
    if (!Ok() || !EventKeyframes(s, s->m_messageEventKeyframes, false)) return false;
    std::int32_t tracks = 0;
    if (!Count(tracks, kTrackHeaderBytes, "track")) return false;
    for (std::int32_t t = 0; t < tracks; ++t) {
        CSequenceBaseTrack* track = Track(0);
        if (!track) return false;
        TrackList_AddFront(s->m_tracks, track, s, nullptr);
    }
    std::int32_t events = 0;
    if (!Count(events, 8, "event function")) return false;
    s->m_eventFunctionCount = 0;
    for (std::int32_t e = 0; e < events; ++e) {
        const std::int32_t number = r.I32();
        const char* name = OptionalText();
        if (!Ok()) return false;
        if (!name || !*name) continue;
        // Counts every entry with a name, also those whose number is out of range or whose
        // function is not found, so it can exceed the number of functions added.
        ++s->m_eventFunctionCount;
        int function = -1;
        if (number >= 0 && number < kSequenceEventCount && Function_Find(name, &function))
            s->AddEventFunction(number, function);
    }
    return EventKeyframes(s, s->m_momentKeyframes, true);
}

// A sequence origin as a sprite's, truncated. The origin came from a 32-bit integer, but 2^31 - 1
// is 2^31 as a float, which no 32-bit integer holds: it stays the largest one.
std::int32_t SpriteOrigin(float origin) {
    if (origin >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    // -2^31 is exact as a float and fits, so it goes on to the cast.
    if (origin < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(origin);
}

}  // namespace

// A null sequence counts as success and leaves the reader where it is. On failure `why` can be
// empty, and the callers then fall back on the reader's own error.
bool Sequence_LoadFromChunk(CSequence* sequence, CWadReader& reader, std::uint64_t entry, std::string& why) {
    if (!sequence) return true;
    CSequenceReader read(reader, why);
    return read.Sequence(sequence, entry);
}

// Gives each sprite with a sequence offset its own sequence, so the sprite table has to be filled
// first. The sprite's origin is then replaced by the sequence's. The first failure ends the loop.
bool Sequence_LoadSpriteSequences(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    CWadReader chunk(file, SWadRange{body, size});
    for (std::size_t i = 0; i < g_SpriteTable.sprites.size(); ++i) {
        CSprite* sprite = g_SpriteTable.sprites[i];
        if (!sprite || sprite->m_sequenceOffset == 0) continue;
        auto* sequence = new CSequence();
        ObjectContainer_Add(sequence);
        sequence->m_fromDataFile = true;
        sprite->m_sequence = sequence;
        // The 4 is added in 64 bits below: an offset of 4294967295 gives 4294967299, where 32 bits
        // would wrap to 3.
        std::string why;
        // A word the reader skips comes before the entry.
        if (!Sequence_LoadFromChunk(sequence, chunk, std::uint64_t{sprite->m_sequenceOffset} + 4, why)) {
            error = "sprite " + std::to_string(i) + ": its sequence: " + (why.empty() ? chunk.Error() : why);
            return false;
        }
        sprite->m_xOrigin = SpriteOrigin(sequence->m_xorigin);
        sprite->m_yOrigin = SpriteOrigin(sequence->m_yorigin);
    }
    return true;
}

bool SEQN_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    CWadReader chunk(file, SWadRange{body, size});
    chunk.Skip(4);
    std::vector<std::uint32_t> entries;
    if (!chunk.EntryList(entries, 32, error)) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto* sequence = new CSequence();
        // Inserted before the entry is looked at: an entry of 0 still yields an empty sequence, so
        // those after it keep their place in the order.
        Sequence_Insert(sequence);
        sequence->m_fromDataFile = true;
        if (entries[i] == 0) continue;
        std::string why;
        if (!Sequence_LoadFromChunk(sequence, chunk, entries[i], why)) {
            error = "sequence " + std::to_string(i) + ": " + (why.empty() ? chunk.Error() : why);
            return false;
        }
    }
    // Set only once all entries are read, and it includes the empty ones.
    g_SequenceTable.loadedCount = static_cast<std::int32_t>(entries.size());
    return true;
}

namespace {

// A method value binding function `index` with no scope.
RValue MethodOf(int index) {
    // The result need not be an object, so callers test its kind before storing it.
    RValue method = RValue_Undefined();
    const RValue scope = RValue_Undefined();
    const RValue function = RValue_Number(index);
    VM_MakeMethod(&method, nullptr, nullptr, &scope, &function);
    return method;
}

// Stores a method in the named member of `object`.
void SetMember(QVObjectBase* object, const char* name, RValue value) {
    // The value moves into the member: after the call the caller must not release it. What the
    // member held before is cleared first.
    RValue* cell = QVObjectBase_GetOrCreateByName(object, name);
    RValue_MakeUndefined(cell);
    *cell = value;
    if (RValue_Kind(value) == eRValueKind_object && value.pObj) GC_WriteBarrier(object, value.pObj);
}

}  // namespace

// Turns the function indices and moment names left by loading into method values stored on the
// sequences and keys. It needs the sequence table and the function registry filled.
bool Sequence_Prepare() {
    Sequence_InstallLayerHooks();
    for (CSequence* s : g_SequenceTable.slots) {
        if (!s) continue;
        s->m_eventFunctions.ForEach([s](std::int32_t number, std::int32_t function) {
            if (number < 0 || number >= kSequenceEventCount) return;
            RValue method = MethodOf(function);
            if (RValue_Kind(method) == eRValueKind_object) SetMember(s, kSequenceEventNames[number], method);
            else RValue_MakeUndefined(&method);
        });
        CKeyFrameStore* moments = s->m_momentKeyframes;
        for (std::int32_t k = 0; moments && k < moments->m_count; ++k) {
            // Only the first key of a moment keyframe gets a method.
            CTrackKeyBase* key = Keyframe_FirstKey(moments->m_keyframes[k]);
            if (!key || !key->m_text) continue;
            int function = -1;
            if (Function_Find(key->m_text, &function)) {
                RValue method = MethodOf(function);
                if (RValue_Kind(method) == eRValueKind_object) SetMember(key, "event", method);
                else RValue_MakeUndefined(&method);
            }
            // The name is dropped whether or not a function was found, so a second run passes over
            // this key.
            CTrackKeyBase::SetText(key->m_text, nullptr);
        }
    }
    return true;
}
