// The script views of keyframe stores ("SequenceKeyframeStore", a plain struct with its own
// bound "keyframes" member), keyframes ("SequenceKeyframe") and the twelve keyframe-data
// classes. No setter stamps a change or re-sorts: a new frame leaves the keyframe where it is
// in its store, a new channel number leaves the data where it is in its keyframe's map. What a
// replacement drops is left to the collector (a script may still hold it).
#include <cmath>
#include <iterator>
#include <vector>

#include "sequence_view_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/native_property_args.h"
#include "zarnith/value/property.h"

namespace {

// The keyframe class's prototype and the keyframe-data ones by key kind (made with the first
// object of each, rooted).
struct SKeyPrototypes {
    QVObjectBase* keyframe = nullptr;
    // Indexed by m_keyKind, like kKeyDataClasses; the two must stay the same size.
    QVObjectBase* data[eKey_Moment + 1] = {};
};
SKeyPrototypes g_keyPrototypes;

// The cast checks nothing at run time. It holds because a property table is installed only on
// objects of the class its accessors expect, so an accessor must not be put in another class's
// table.
template <typename T>
T* Self(CInstance* self) {
    return static_cast<T*>(AsObject(self));
}
CTrackKeyBase* Key(CInstance* self) { return Self<CTrackKeyBase>(self); }
// A true result means the accessor must return at once, leaving the result or the field as it was.
// Accessors for list-like values do not call this on reads, because they accept an index.
bool RefuseGet(RValue** args) { return NativeProperty_RefuseIndex(NativeGetterIndex(args)); }
bool RefuseSet(RValue** args) { return NativeProperty_RefuseIndex(NativeSetterIndex(args)); }

// ---- store --------------------------------------------------------------------------------

void StoreGetKeyframes(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    KeyframeStore_ReadKeyframes(Self<CKeyFrameStore>(self), result, NativeGetterIndex(args));
}

// The store is the script object itself here, so the missing-store message matters only to callers
// that reach the store through a pointer field.
void StoreSetKeyframes(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    KeyframeStore_WriteKeyframes(Self<CKeyFrameStore>(self), args, "");
}

// ---- keyframe -----------------------------------------------------------------------------

template <float Keyframe::*Field>
void KeyframeGetFloat(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, Self<Keyframe>(self)->*Field);
}

template <float Keyframe::*Field>
void KeyframeSetFloat(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    // Script numbers are doubles and the field is a float, so a value such as 0.1 reads back
    // slightly changed.
    Self<Keyframe>(self)->*Field = static_cast<float>(RValue_ToReal(args[0]));
}

template <bool Keyframe::*Field>
void KeyframeGetFlag(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, Self<Keyframe>(self)->*Field ? 1 : 0);
}

template <bool Keyframe::*Field>
void KeyframeSetFlag(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    Self<Keyframe>(self)->*Field = RValue_ToBool(args[0]);
}

// The live entries of the channel map in its storage order.
std::vector<CTrackKeyBase*> ChannelsInMapOrder(const Keyframe* keyframe) {
    std::vector<CTrackKeyBase*> keys;
    if (keyframe->m_channels) keyframe->m_channels->ForEach([&](std::int32_t, CTrackKeyBase* key) { keys.push_back(key); });
    return keys;
}

// A whole read is sorted by channel number, while an indexed read counts in map order. If the map
// yields channels 2, 0, 1, the whole list reads 0, 1, 2, but index 0 gives the data of channel 2.
void KeyframeGetChannels(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    const std::vector<CTrackKeyBase*> keys = ChannelsInMapOrder(Self<Keyframe>(self));
    const std::int32_t index = NativeGetterIndex(args);
    std::vector<QVObjectBase*> objects(keys.begin(), keys.end());
    if (index == ARRAY_INDEX_NONE) {
        // A stable exchange sort by channel number: equal channels keep their map order.
        for (std::size_t i = 1; i < objects.size(); ++i)
            for (std::size_t j = i; j > 0 && static_cast<CTrackKeyBase*>(objects[j - 1])->m_channel >
                                                  static_cast<CTrackKeyBase*>(objects[j])->m_channel;
                 --j)
                std::swap(objects[j - 1], objects[j]);
    }
    SequenceView_ReadList(result, objects, index);
}

void KeyframeSetChannels(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    const RefDynamicArrayOfRValue* array = SequenceView_ListArgument(args, "channels", true);
    if (!array) return;
    std::vector<QVObjectBase*> objects;
    std::int32_t bad = 0;
    // The whole array is checked before the map is cleared, so a bad entry leaves the keyframe
    // with the channels it had.
    if (!SequenceView_ObjectsOfKind(array, OBJECT_KIND_TRACKKEY, objects, bad)) {
        Error_Raise("Entry %d in array passed to channels property is not an keyframe channel", bad);
        return;
    }
    auto* keyframe = Self<Keyframe>(self);
    // The map is made on first use; until then a keyframe has a null map, which ChannelsInMapOrder
    // reads as an empty list.
    if (!keyframe->m_channels) keyframe->m_channels = new CKeyChannelMap(1);
    keyframe->m_channels->Clear();
    for (QVObjectBase* o : objects) {
        auto* key = static_cast<CTrackKeyBase*>(o);
        // The map key is the channel number the data has at this moment, so channel numbers should
        // be set before the data is assigned to a keyframe.
        keyframe->m_channels->Insert(key->m_channel, key);
        // The keyframe may be older than the data it now refers to, so the collector has to be
        // told of each new reference.
        GC_WriteBarrier(keyframe, key);
    }
}

// Each row joins a script name to its getter and setter. The script name need not match the field:
// "frame" reads and writes m_position.
constexpr SNativeProperty kKeyframeProperties[] = {
    {"frame", KeyframeGetFloat<&Keyframe::m_position>, KeyframeSetFloat<&Keyframe::m_position>},
    {"length", KeyframeGetFloat<&Keyframe::m_length>, KeyframeSetFloat<&Keyframe::m_length>},
    {"stretch", KeyframeGetFlag<&Keyframe::m_stretch>, KeyframeSetFlag<&Keyframe::m_stretch>},
    {"disabled", KeyframeGetFlag<&Keyframe::m_disabled>, KeyframeSetFlag<&Keyframe::m_disabled>},
    {"channels", KeyframeGetChannels, KeyframeSetChannels},
};

// ---- keyframe data ------------------------------------------------------------------------

template <std::int32_t CTrackKeyBase::*Field>
void KeyGetInt(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, Key(self)->*Field);
}

template <std::int32_t CTrackKeyBase::*Field>
void KeySetInt(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    Key(self)->*Field = RValue_ToInt32(args[0]);
}

template <bool CTrackKeyBase::*Field>
void KeyGetFlag(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, Key(self)->*Field ? 1 : 0);
}

template <bool CTrackKeyBase::*Field>
void KeySetFlag(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    Key(self)->*Field = RValue_ToBool(args[0]);
}

void KeyGetText(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetText(*result, Key(self)->m_text);
}

void KeySetText(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    // The field is passed by reference because the key owns its text and the call has to replace
    // the pointer itself.
    CTrackKeyBase::SetText(Key(self)->m_text, Arg_GetString(args[0], 0));
}

// Puts the key in the state without a curve. The three fields change together: a table curve has
// an index and no embedded pointer, an embedded one has index -1, the flag and the pointer.
void ClearCurve(CTrackKeyBase* key) {
    key->m_curveIndex = -1;
    key->m_curveEmbedded = false;
    key->m_embeddedCurve = nullptr;
}

void KeyGetValue(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, Key(self)->m_value);
}

void KeySetValue(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    CTrackKeyBase* key = Key(self);
    key->m_value = static_cast<float>(RValue_ToReal(args[0]));
    // A plain value replaces the curve, so whichever of the two a script assigns last is the one
    // that stays in force; KeySetColour does the same.
    ClearCurve(key);
}

// The embedded curve is preferred, and the table is asked only when the flag or the pointer is not
// set. Both must agree before the pointer is used.
void KeyGetCurve(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    const CTrackKeyBase* key = Key(self);
    SequenceView_ObjectOrMinusOne(
        result, key->m_curveEmbedded && key->m_embeddedCurve ? key->m_embeddedCurve : GetCurve(key->m_curveIndex));
}

// A curve of the table is kept by its index, any other curve as the key's own. A value that is
// no curve selects nothing: the key keeps the curve it has, which must be one of the table.
void KeySetCurve(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    CTrackKeyBase* key = Key(self);
    const RValue* v = args[0];
    // pObj is read only after the kind is known to be an object, since for other kinds the value
    // holds something else.
    QVObjectBase* o = RValue_Kind(*v) == eRValueKind_object ? v->pObj : nullptr;
    if (!o || o->m_kind != OBJECT_KIND_ANIMCURVE) {
        if (!ContainsCurve(key->m_curveIndex)) Error_Raise("Invalid curve passed to curve property of keyframe channel");
        return;
    }
    auto* curve = static_cast<CAnimCurve*>(o);
    if (ContainsCurve(curve)) {
        key->m_curveIndex = curve->m_index;
        key->m_curveEmbedded = false;
        key->m_embeddedCurve = nullptr;
    } else {
        key->m_curveIndex = -1;
        key->m_curveEmbedded = true;
        key->m_embeddedCurve = curve;
    }
    // Told to the collector in both cases, although a table curve is remembered by number alone.
    GC_WriteBarrier(key, curve);
}

// The colour word's bytes in the order alpha, red, green, blue.
constexpr int kColourShift[4] = {24, 0, 8, 16};

// Splits the word into four parts from 0 to 1. The word 0xFF0000FF has alpha 255, blue 0, green 0
// and red 255, so it reads as {1, 1, 0, 0}. An index picks one part in that order, so 0 is alpha.
void KeyGetColour(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    const auto word = static_cast<std::uint32_t>(Key(self)->m_colour);
    double parts[4];
    for (int i = 0; i < 4; ++i)
        parts[i] = static_cast<float>(static_cast<double>((word >> kColourShift[i]) & 0xFF) / 255.0);
    const std::int32_t index = NativeGetterIndex(args);
    if (index == ARRAY_INDEX_NONE) {
        SequenceView_RealArray(result, parts, 4);
        return;
    }
    if (index < 0 || index > 3) {
        Error_Raise("trying to access index %d from an array with 4 elements", index);
        return;
    }
    SetNumber(*result, parts[index]);
}

// value x 255 truncated toward zero, its low byte (values past the integers give 0).
std::uint32_t LowByte(double value) {
    const double scaled = std::trunc(value * 255.0);
    // Infinity and NaN have no integer value, so they must leave before the cast. The fmod below
    // then brings any finite number under 256 in size, which the 64-bit integer can hold.
    if (!std::isfinite(scaled)) return 0;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::fmod(scaled, 256.0)) & 0xFF);
}

// Takes either an array of four parts or the packed word as a number. Unlike the getter it refuses
// an index, so one part cannot be set alone.
void KeySetColour(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    CTrackKeyBase* key = Key(self);
    const RValue* v = args[0];
    if (RValue_Kind(*v) == eRValueKind_array) {
        double parts[4];
        // A failed read returns before the colour or the curve is touched.
        if (!SequenceView_Reals(v, 4, parts)) {
            Error_Raise("Invalid array passed to color property");
            return;
        }
        std::uint32_t word = 0;
        // Each part is one byte with a place of its own, so the ORs cannot mix. {1, 1, 0, 0.5}
        // gives 0xFF7F00FF: alpha FF, blue 7F, green 00, red FF.
        for (int i = 0; i < 4; ++i) word |= LowByte(parts[i]) << kColourShift[i];
        key->m_colour = static_cast<std::int32_t>(word);
    } else {
        key->m_colour = RValue_ToInt32(v);
    }
    ClearCurve(key);
}

void KeyGetSequence(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SequenceView_ObjectOrMinusOne(result, GetSequence(Key(self)->m_sequenceIndex));
}

// Accepts a sequence object or a table index. Anything that leads to no sequence in the table
// raises an error and keeps the old index.
void KeySetSequence(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    const RValue* v = args[0];
    CSequence* sequence = nullptr;
    if (RValue_Kind(*v) == eRValueKind_object) {
        QVObjectBase* o = v->pObj;
        // A sequence outside the table has no index to keep.
        if (o && o->m_kind == OBJECT_KIND_SEQUENCE && ContainsSequence(o)) sequence = static_cast<CSequence*>(o);
    } else {
        sequence = GetSequence(RValue_ToInt32(v));
    }
    if (!sequence) {
        Error_Raise("Invalid sequence passed to sequence property of keyframe channel");
        return;
    }
    // The key keeps the slot number and not the object, so the getter looks the slot up afresh on
    // each read and returns whatever sequence is in it then.
    Key(self)->m_sequenceIndex = sequence->m_index;
}

// One integer carries both alignments: the horizontal one in the low byte and the vertical one in
// the bits above it.
void KeyGetAlignmentV(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SequenceView_Int32(result, Key(self)->m_alignment >> 8);
}

void KeySetAlignmentV(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    CTrackKeyBase* key = Key(self);
    const auto v = static_cast<std::uint32_t>(RValue_ToInt32(args[0]));
    // Only the low byte of the new value is kept. With m_alignment 0x0101, setting 2 gives 0x0201,
    // so the horizontal part stays 1; bits above the second byte become 0.
    key->m_alignment = static_cast<std::int32_t>(((v & 0xFF) << 8) | (static_cast<std::uint32_t>(key->m_alignment) & 0xFF));
}

void KeyGetAlignmentH(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SequenceView_Int32(result, Key(self)->m_alignment & 0xFF);
}

void KeySetAlignmentH(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    CTrackKeyBase* key = Key(self);
    const auto v = static_cast<std::uint32_t>(RValue_ToInt32(args[0]));
    // Clears just the low byte, so the vertical part survives: 0x0201 set to 0 becomes 0x0200. The
    // unsigned casts keep the bit work clear of the sign.
    key->m_alignment = static_cast<std::int32_t>((static_cast<std::uint32_t>(key->m_alignment) & ~0xFFu) | (v & 0xFF));
}

// Without an index a new script array is built from the messages, so changing that array does not
// change the key; a script has to assign the array back through KeySetEvents.
void KeyGetEvents(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    const std::vector<char*>& messages = Key(self)->m_messages;
    const auto count = static_cast<std::int32_t>(messages.size());
    const std::int32_t index = NativeGetterIndex(args);
    if (index == ARRAY_INDEX_NONE) {
        SetUndefined(*result);
        RValue_CreateArray(result);
        result->pArray->SetLength(count);
        for (std::int32_t i = 0; i < count; ++i) SetText(result->pArray->m_elements[i], messages[static_cast<std::size_t>(i)]);
        return;
    }
    if (index < 0 || index >= count) {
        Error_Raise("Trying to access entry %d in an array with %d elements", index, count);
        return;
    }
    SetText(*result, messages[static_cast<std::size_t>(index)]);
}

void KeySetEvents(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    const RefDynamicArrayOfRValue* array = SequenceView_ListArgument(args, "events", true);
    if (!array) return;
    // All entries are tested before the old messages are released, so one wrong entry leaves the
    // key's list whole.
    for (std::int32_t i = 0; i < array->m_length; ++i)
        if (RValue_Kind(array->m_elements[i]) != eRValueKind_string) {
            Error_Raise("Entry %d in array passed to events property is not a string", i);
            return;
        }
    std::vector<char*>& messages = Key(self)->m_messages;
    // The vector holds bare char pointers and frees nothing itself, so each old string goes
    // through SetText with null before assign drops the pointers.
    for (char*& message : messages) CTrackKeyBase::SetText(message, nullptr);
    // SetText receives the slot by reference with its old value, so every new slot must start as
    // null and not as a pointer already released.
    messages.assign(static_cast<std::size_t>(array->m_length), nullptr);
    for (std::int32_t i = 0; i < array->m_length; ++i)
        CTrackKeyBase::SetText(messages[static_cast<std::size_t>(i)], RValue_GetString(&array->m_elements[i]));
}

#define ZN_CHANNEL {"channel", KeyGetInt<&CTrackKeyBase::m_channel>, KeySetInt<&CTrackKeyBase::m_channel>}
// The field name is pasted into the pointer-to-member, so getter and setter of a row cannot end up
// on different fields.
#define ZN_INT(name, field) {name, KeyGetInt<&CTrackKeyBase::field>, KeySetInt<&CTrackKeyBase::field>}

constexpr SNativeProperty kGraphicData[] = {ZN_CHANNEL, ZN_INT("spriteIndex", m_spriteIndex)};
constexpr SNativeProperty kAudioData[] = {ZN_CHANNEL, ZN_INT("soundIndex", m_soundIndex),
                                          ZN_INT("emitterIndex", m_emitterIndex),
                                          ZN_INT("playbackMode", m_playbackMode)};
constexpr SNativeProperty kRealData[] = {ZN_CHANNEL, {"value", KeyGetValue, KeySetValue},
                                         {"curve", KeyGetCurve, KeySetCurve}};
// Both spellings share the same accessors and therefore the same stored word.
constexpr SNativeProperty kColourData[] = {ZN_CHANNEL, {"color", KeyGetColour, KeySetColour},
                                           {"colour", KeyGetColour, KeySetColour},
                                           {"curve", KeyGetCurve, KeySetCurve}};
// The script name "value" means a different field in each table: m_bool here, m_value for real
// keys and m_text for string keys.
constexpr SNativeProperty kBoolData[] = {
    ZN_CHANNEL, {"value", KeyGetFlag<&CTrackKeyBase::m_bool>, KeySetFlag<&CTrackKeyBase::m_bool>}};
constexpr SNativeProperty kStringData[] = {ZN_CHANNEL, {"value", KeyGetText, KeySetText}};
constexpr SNativeProperty kSequenceData[] = {ZN_CHANNEL, {"sequence", KeyGetSequence, KeySetSequence}};
constexpr SNativeProperty kSpriteFramesData[] = {ZN_CHANNEL, ZN_INT("imageIndex", m_imageIndex)};
constexpr SNativeProperty kInstanceData[] = {ZN_CHANNEL, ZN_INT("objectIndex", m_objectIndex)};
constexpr SNativeProperty kTextData[] = {
    ZN_CHANNEL,
    {"text", KeyGetText, KeySetText},
    {"wrap", KeyGetFlag<&CTrackKeyBase::m_wrap>, KeySetFlag<&CTrackKeyBase::m_wrap>},
    {"alignmentV", KeyGetAlignmentV, KeySetAlignmentV},
    {"alignmentH", KeyGetAlignmentH, KeySetAlignmentH},
    ZN_INT("fontIndex", m_fontIndex)};
constexpr SNativeProperty kMessageEventData[] = {ZN_CHANNEL, {"events", KeyGetEvents, KeySetEvents}};
constexpr SNativeProperty kPlainData[] = {ZN_CHANNEL};

#undef ZN_CHANNEL
#undef ZN_INT

// One keyframe-data class per key kind, in eSequenceKeyKind order.
struct SKeyDataClass {
    const char* className;
    const char* prototypeName;
    const SNativeProperty* table;
    // The table pointer no longer carries the array's size, so the length has to travel beside it.
    std::int32_t count;
};
// Adjacent string literals are joined by the compiler, so name must be a literal:
// "SequenceTextKeyframeData" also yields "SequenceTextKeyframeDataPrototype". The table must be a
// real array for std::size to work.
#define ZN_CLASS(name, table) {name, name "Prototype", table, static_cast<std::int32_t>(std::size(table))}
// m_keyKind indexes this list directly. A new kind needs its row at the matching place, and the
// last row belongs to eKey_Moment.
constexpr SKeyDataClass kKeyDataClasses[] = {
    ZN_CLASS("SequenceGraphicKeyframeData", kGraphicData),
    ZN_CLASS("SequenceAudioKeyframeData", kAudioData),
    ZN_CLASS("SequenceRealKeyframeData", kRealData),
    ZN_CLASS("SequenceColourKeyframeData", kColourData),
    ZN_CLASS("SequenceBoolKeyframeData", kBoolData),
    ZN_CLASS("SequenceStringKeyframeData", kStringData),
    ZN_CLASS("SequenceSequenceKeyframeData", kSequenceData),
    ZN_CLASS("SequenceSpriteFramesKeyframeData", kSpriteFramesData),
    ZN_CLASS("SequenceInstanceKeyframeData", kInstanceData),
    ZN_CLASS("SequenceTextKeyframeData", kTextData),
    ZN_CLASS("SequenceMessageEventKeyframeData", kMessageEventData),
    ZN_CLASS("SequenceKeyframeData", kPlainData),
};
#undef ZN_CLASS
// Catches a missing or extra row when a kind is added, but not two rows in the wrong order.
static_assert(std::size(kKeyDataClasses) == eKey_Moment + 1);

}  // namespace

// The store must not be null; a caller that may have none has to test first. The list is copied,
// yet its entries are the store's own keyframes, so editing one through the script edits the
// store.
void KeyframeStore_ReadKeyframes(const CKeyFrameStore* store, RValue* result, std::int32_t index) {
    SequenceView_ReadList(result, std::vector<QVObjectBase*>(store->m_keyframes, store->m_keyframes + store->m_count),
                          index);
}

// Checks the index first, then the store, then the array, and replaces the keyframes only when all
// three pass. A failure at any point leaves the store as it was.
void KeyframeStore_WriteKeyframes(CKeyFrameStore* store, RValue** args, const char* missingStore) {
    if (NativeSetterIndex(args) != ARRAY_INDEX_NONE) {
        Error_Raise("Can't currently set an individual element of the keyframes property");
        return;
    }
    if (!store) {
        Error_Raise("%s", missingStore);
        return;
    }
    const RefDynamicArrayOfRValue* array = SequenceView_ListArgument(args, "keyframes", false);
    if (!array) return;
    std::vector<QVObjectBase*> objects;
    std::int32_t bad = 0;
    if (!SequenceView_ObjectsOfKind(array, OBJECT_KIND_KEYFRAME, objects, bad)) {
        Error_Raise("Invalid value found in keyframe array passed to keyframes property");
        return;
    }
    std::vector<Keyframe*> keyframes;
    for (QVObjectBase* o : objects) keyframes.push_back(static_cast<Keyframe*>(o));
    // The pointers live in a local vector that ends with this call, so the store cannot go on
    // using that buffer.
    store->SetKeyframes(keyframes.data(), static_cast<std::int32_t>(keyframes.size()));
}

// The property is created for this one store and added as a member, where keyframes and their data
// get their properties through a shared prototype.
void SequenceKeyframeStore_InitObject(CKeyFrameStore* store) {
    Object_InitPlainStruct(store);
    store->m_className = "SequenceKeyframeStore";
    store->AddObject("keyframes", Property_Create(store, StoreGetKeyframes, StoreSetKeyframes), eRValueFlag_Default);
}

void SequenceKeyframe_InitObject(Keyframe* keyframe) {
    QVObjectBase::SetupNativePrototype(keyframe, &g_keyPrototypes.keyframe, "SequenceKeyframe",
                                       "SequenceKeyframePrototype", kKeyframeProperties,
                                       static_cast<std::int32_t>(std::size(kKeyframeProperties)));
}

void CTrackKeyBase::InitScriptProperties() {
    // m_keyKind has to be set before this runs and lie between 0 and eKey_Moment, because it
    // selects both the class row and the prototype slot without a range test.
    const SKeyDataClass& c = kKeyDataClasses[m_keyKind];
    QVObjectBase::SetupNativePrototype(this, &g_keyPrototypes.data[m_keyKind], c.className, c.prototypeName, c.table,
                                       c.count);
}
