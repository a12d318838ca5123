// The sequence and animation-curve builtins through the interpreter's call path, with the
// script views of curves, channels and points they hand out.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "../../library/library_test_support.h"
#include "../../value/value_test_support.h"
#include "test_game.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/objects/instance.h"
#include "zarnith/builtins/objects/resource_builtins.h"
#include "zarnith/rooms/tags.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/gc.h"
#include "zarnith/vm/errors.h"

using namespace libtest;

namespace {

// Anything that is not an array, or is an array value with a null pointer, falls back to Describe,
// so a builtin that returned -1 shows up in the mismatch text instead of crashing the test. Two
// numbers 1 and 0 come out as "[number 1, number 0]".
std::string Elements(const RValue& v) {
    if (RValue_Kind(v) != eRValueKind_array || !v.pArray) return Describe(v);
    std::string text = "[";
    for (std::int32_t i = 0; i < v.pArray->m_length; ++i)
        text += (i ? ", " : "") + Describe(v.pArray->m_elements[i]);
    return text + "]";
}

// Builds a script array holding the given values at indexes 0 to size - 1 and returns the
// expression text under which a call or a member write can use it. An empty list still gives an
// array, which the collector test relies on to clear a property.
std::string ArrayArg(const std::vector<RValue>& values) {
    RValue a = RValue_Undefined();
    RValue_CreateArray(&a);
    for (std::size_t i = 0; i < values.size(); ++i)
        Array_SetElement(&a, &values[i], nullptr, static_cast<std::int32_t>(i));
    // Value has to see the array before the next line resets the local to undefined; in the other
    // order the expression would stand for undefined.
    std::string expression = Value(a);
    RValue_MakeUndefined(&a);
    return expression;
}

// A map's entries as "key=value" in key order.
std::string MapText(std::int32_t handle) {
    CDS_Map* map = DS_GetMap(handle);
    // A stale or wrong handle yields readable text, so the comparison fails with a message rather
    // than on a null map.
    if (!map) return "no map";
    std::vector<std::string> entries;
    // ForEach need not visit the entries in any useful order, so they are collected first and
    // sorted afterwards. Keys are read as strings; values go through Describe, which puts the type
    // into the expected text, as in "key=number 4".
    map->ForEach([&](const SDSMapEntry* e) { entries.push_back(std::string(RValue_GetString(&e->m_key)) + "=" + Describe(e->m_value)); });
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string& e : entries) text += (text.empty() ? "" : ", ") + e;
    return text;
}

// Empties the sequence and curve tables around each test, because they are global and many checks
// use fixed indexes such as curve 0 and 1. Tests mix native pointers with script calls: ObjectOf
// turns a call's result into a pointer and Obj turns a pointer back into an argument.
class SequenceBuiltins : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        g_InstanceSettings.layerMode = true;
        // The function table outlives a single test, so the builtins are registered only when a
        // lookup does not find them yet.
        if (Function_FindBuiltin("sequence_create") < 0) Resource_InitFunctions();
        Sequence_ShutDown();
        Curves_FreeAll();
    }
    void TearDown() override {
        // Many tests provoke script errors on purpose; the state is reset so that the last one
        // does not leak into the next test.
        g_ErrorState = SErrorState{};
        Sequence_ShutDown();
        Curves_FreeAll();
        // Frees the maps that sequence_track_get_keyframe hands out by handle, which the tests do
        // not destroy themselves.
        DS_FreeAll();
        g_InstanceSettings.layerMode = false;
        LibraryTest::TearDown();
    }
    // The object a call hands back (a test failure for any other kind).
    QVObjectBase* ObjectOf(const std::string& expression) {
        const RValue& v = Eval(expression);
        if (RValue_Kind(v) != eRValueKind_object) {
            // The ASSERT_ macros return from a void function and cannot be used here, so the
            // failure is recorded, the test carries on and the caller receives null.
            ADD_FAILURE() << expression << " gave " << Describe(v);
            return nullptr;
        }
        return v.pObj;
    }
    std::string Obj(QVObjectBase* object) { return Value(ObjectValue(object)); }
};

// One sequence is reached in three ways, by its object, by name and by index, and all must lead to
// the same native object.
TEST_F(SequenceBuiltins, SequencesByObjectNameAndIndex) {
    CSequence* s = static_cast<CSequence*>(ObjectOf(Call("sequence_create")));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_kind, OBJECT_KIND_SEQUENCE);
    const std::string seq = Obj(s);
    // A setter gives -1 even when it works, the same number a failed lookup gives, so success is
    // proved by the getters that follow and not by this result.
    EXPECT_EQ(NumberOf(Call("sequence_name", {seq, Str("seq_a")})), -1);
    EXPECT_EQ(TextOf(Call("sequence_get_name", {Str("seq_a")})), "seq_a");
    EXPECT_EQ(TextOf(Call("sequence_get_name", {Num(s->m_index)})), "seq_a");
    EXPECT_EQ(ObjectOf(Call("sequence_get", {Str("seq_a")})), s);

    // Rows run in order on the same sequence, each a write followed by a read. Length and fps are
    // raised to 0 when negative; length also loses its fraction (12.7 reads back as 12) while fps
    // keeps it (7.5). The loop mode is stored unchecked, so 7 and -3 come back as they are.
    struct Case {
        const char* setter;
        double value;
        const char* getter;
        double expected;
    } cases[] = {
        {"sequence_length", -5, "sequence_get_length", 0},   {"sequence_length", 12.7, "sequence_get_length", 12},
        {"sequence_fps", -1, "sequence_get_fps", 0},         {"sequence_fps", 7.5, "sequence_get_fps", 7.5},
        {"sequence_loopmode", 7, "sequence_get_loopmode", 7}, {"sequence_loopmode", -3, "sequence_get_loopmode", -3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumberOf(Call(c.setter, {seq, Num(c.value)})), -1) << c.setter;
        EXPECT_EQ(NumberOf(Call(c.getter, {seq})), c.expected) << c.setter << " " << c.value;
    }
    // Names that find nothing keep the default result.
    EXPECT_EQ(NumberOf(Call("sequence_get_name", {Str("nothing")})), -1);
    EXPECT_EQ(NumberOf(Call("sequence_get_length", {Num(40)})), -1);
    // An object of the wrong kind is treated like an index that finds nothing: -1 and no error.
    EXPECT_EQ(NumberOf(Call("sequence_fps", {Obj(new CAnimCurve()), Num(3)})), -1);

    // The getters are given one argument too many here, and the setters below one too few; the
    // count has to match exactly in both directions.
    for (const char* name : {"sequence_get_name", "sequence_get_length", "sequence_get_fps", "sequence_get_loopmode",
                             "sequence_get_tracks", "sequence_get_objects"})
        EXPECT_EQ(ErrorOf(Call(name, {seq, Num(1)})), std::string(name) + "() - wrong number of arguments");
    for (const char* name : {"sequence_name", "sequence_length", "sequence_fps", "sequence_loopmode"})
        EXPECT_EQ(ErrorOf(Call(name, {seq})), std::string(name) + "() - wrong number of arguments");
    // Unlike the property getters, which answer -1 for an unknown sequence, sequence_get raises an
    // error.
    EXPECT_EQ(ErrorOf(Call("sequence_get", {Num(99)})), "sequence_get() - specified sequence not valid");
    EXPECT_EQ(ErrorOf(Call("sequence_get", {})), "sequence_get() - requires a sequence ID");
}

TEST_F(SequenceBuiltins, ExistsAndDestroy) {
    CSequence* loaded = CreateSequence();
    // This flag alone makes sequence_destroy refuse; it is set by hand because the test loads no
    // data file.
    loaded->m_fromDataFile = true;
    CSequence* made = static_cast<CSequence*>(ObjectOf(Call("sequence_create")));
    const std::string madeValue = Obj(made);
    // The index is copied while the sequence is alive, so the old slot can be asked about after
    // the destroy without reading the object.
    const double madeIndex = made->m_index;
    EXPECT_EQ(NumberOf(Call("sequence_exists", {madeValue})), 1);
    EXPECT_EQ(NumberOf(Call("sequence_exists", {Num(madeIndex)})), 1);
    // The text "1" is converted to a number and finds the sequence in that slot. The tables were
    // emptied in SetUp, so two sequences are enough to fill it.
    EXPECT_EQ(NumberOf(Call("sequence_exists", {Str("1")})), 1) << "strings are indexes here";
    EXPECT_EQ(NumberOf(Call("sequence_exists", {Obj(new CAnimCurve())})), 0);
    EXPECT_EQ(NumberOf(Call("sequence_exists", {Num(5)})), 0);

    EXPECT_EQ(ErrorOf(Call("sequence_destroy", {Num(loaded->m_index)})),
              "sequence_destroy() - can't delete a sequence created in the IDE");
    // A refused destroy must leave the table entry in place, still pointing at the same object.
    EXPECT_EQ(GetSequence(loaded->m_index), loaded);
    EXPECT_EQ(ErrorOf(Call("sequence_destroy", {Num(9)})), "sequence_destroy() - specified sequence not valid");
    EXPECT_EQ(NumberOf(Call("sequence_destroy", {madeValue})), -1);
    EXPECT_EQ(NumberOf(Call("sequence_exists", {Num(madeIndex)})), 0);
    // The object is still passed as a value here, yet the answer is 0: existing means being
    // registered in the table, not merely being a sequence object.
    EXPECT_EQ(NumberOf(Call("sequence_exists", {madeValue})), 0) << "out of the table";
    EXPECT_EQ(ErrorOf(Call("sequence_exists", {})), "sequence_exists() - requires a sequence ID or struct");
    EXPECT_EQ(ErrorOf(Call("sequence_destroy", {})), "sequence_destroy() - requires a sequence ID or object");
}

// The numeric type argument decides the class name and key kind of what is created. Tracks,
// keyframes and key data are three separate object kinds with their own m_kind, and a type valid
// for one builtin may be refused by another.
TEST_F(SequenceBuiltins, NewTracksKeyframesAndKeyData) {
    CSequenceBaseTrack* real = static_cast<CSequenceBaseTrack*>(ObjectOf(Call("sequence_track_new", {Num(3)})));
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->m_kind, OBJECT_KIND_SEQUENCETRACK);
    EXPECT_STREQ(real->m_className, "SequenceRealTrack");
    ASSERT_NE(real->GetKeyframeStore(), nullptr);
    EXPECT_EQ(real->GetKeyframeStore()->m_keyKind, eKey_Real);
    EXPECT_EQ(real->GetKeyframeStore()->m_kind, OBJECT_KIND_KEYFRAMESTORE);
    auto* group = static_cast<CSequenceBaseTrack*>(ObjectOf(Call("sequence_track_new", {Num(11)})));
    // A group track has no keyframe store at all, so code that walks tracks must check
    // GetKeyframeStore for null before using it.
    EXPECT_EQ(group->GetKeyframeStore(), nullptr);
    EXPECT_EQ(NumberOf(Call("sequence_track_get_type", {Obj(group)})), 11);
    // Track builtins accept the track's numeric id as well as the object.
    EXPECT_EQ(NumberOf(Call("sequence_track_get_type", {Num(real->m_trackId)})), 3);
    // A new track has an empty name, which is a valid answer; only an unknown track id gives -1.
    EXPECT_EQ(TextOf(Call("sequence_track_get_name", {Obj(real)})), "");
    EXPECT_EQ(NumberOf(Call("sequence_track_get_name", {Num(999)})), -1);
    // Types 15 and 16 are refused for tracks although the keyframe builtins below accept them:
    // those keys exist without a track type that could be created here.
    for (double type : {0.0, 12.0, 15.0, 16.0, 18.0})
        EXPECT_EQ(ErrorOf(Call("sequence_track_new", {Num(type)})), "Unsupported track type") << type;
    // The error spells the function as sequencetrack_new(), not as the builtin is registered; the
    // whole text is compared, so this spelling is part of the expected behaviour.
    EXPECT_EQ(ErrorOf(Call("sequence_track_new", {})), "sequencetrack_new() - requires a type parameter");

    auto* message = static_cast<Keyframe*>(ObjectOf(Call("sequence_keyframe_new", {Num(15)})));
    EXPECT_EQ(message->m_kind, OBJECT_KIND_KEYFRAME);
    EXPECT_EQ(message->m_keyKind, eKey_MessageEvent);
    // A new keyframe already owns an empty channel map, so data can be inserted without creating
    // the map first.
    ASSERT_NE(message->m_channels, nullptr);
    EXPECT_EQ(message->m_channels->m_numUsed, 0);
    EXPECT_EQ(static_cast<Keyframe*>(ObjectOf(Call("sequence_keyframe_new", {Num(17)})))->m_keyKind, eKey_Text);
    auto* text = static_cast<CTrackKeyBase*>(ObjectOf(Call("sequence_keyframedata_new", {Num(17)})));
    EXPECT_EQ(text->m_kind, OBJECT_KIND_TRACKKEY);
    EXPECT_EQ(text->m_keyKind, eKey_Text);
    EXPECT_STREQ(text->m_className, "SequenceTextKeyframeData");
    EXPECT_EQ(static_cast<CTrackKeyBase*>(ObjectOf(Call("sequence_keyframedata_new", {Num(16)})))->m_keyKind,
              eKey_Moment);
    for (const char* name : {"sequence_keyframe_new", "sequence_keyframedata_new"})
        for (double type : {8.0, 11.0, 12.0, -1.0}) EXPECT_EQ(ErrorOf(Call(name, {Num(type)})), "Unsupported keyframe type");
    EXPECT_EQ(ErrorOf(Call("sequence_keyframe_new", {})), "sequencekeyframe_new() - requires a type parameter");
    EXPECT_EQ(ErrorOf(Call("sequence_keyframedata_new", {})), "sequencekeyframedata_new() - requires a type parameter");
}

// Checks what the list builtins return: tracks as numeric ids in list order, curves as table
// indexes in the order they were embedded.
TEST_F(SequenceBuiltins, TrackListsAndCurves) {
    CSequence* s = CreateSequence();
    CSequenceBaseTrack* a = Sequence_NewTrack(eTrack_Graphic);
    CSequenceBaseTrack* b = Sequence_NewTrack(eTrack_Group);
    CSequenceBaseTrack* sub = Sequence_NewTrack(eTrack_Real);
    // Each track goes to the front, so adding a and then b gives the order b, a. A top-level track
    // is added with its sequence and a null parent track; the sub-track below is added with the
    // group in both places.
    TrackList_AddFront(s->m_tracks, a, s, nullptr);
    TrackList_AddFront(s->m_tracks, b, s, nullptr);
    TrackList_AddFront(b->m_subTracks, sub, b, b);
    CAnimCurve* first = CreateCurve();
    CAnimCurve* second = CreateCurve();
    // The curves are embedded in reverse of their creation, so the expected "[number 1, number 0]"
    // can only come from the track's own order, not from the curve table.
    sub->AddEmbeddedCurve(second);
    sub->AddEmbeddedCurve(first);
    const std::string ids = "[number " + std::to_string(b->m_trackId) + ", number " + std::to_string(a->m_trackId) + "]";
    EXPECT_EQ(Elements(Eval(Call("sequence_get_tracks", {Obj(s)}))), ids);
    EXPECT_EQ(Elements(Eval(Call("sequence_track_get_tracks", {Obj(b)}))),
              "[number " + std::to_string(sub->m_trackId) + "]");
    EXPECT_EQ(Elements(Eval(Call("sequence_track_get_tracks", {Obj(a)}))), "[]");
    // An unknown track has no common result: the track list and the keyframe count answer 0, the
    // curve list -1.
    EXPECT_EQ(NumberOf(Call("sequence_track_get_tracks", {Num(-4)})), 0);
    EXPECT_EQ(Elements(Eval(Call("sequence_track_get_animcurves", {Obj(sub)}))), "[number 1, number 0]");
    EXPECT_EQ(NumberOf(Call("sequence_track_get_animcurves", {Num(-4)})), -1);
    EXPECT_EQ(NumberOf(Call("sequence_track_get_numkeyframes", {Obj(a)})), 0);
    // A keyframe without any channel map still counts as a keyframe.
    a->GetKeyframeStore()->AddKeyframe(0, 1, false, nullptr);
    EXPECT_EQ(NumberOf(Call("sequence_track_get_numkeyframes", {Obj(a)})), 1);
    EXPECT_EQ(NumberOf(Call("sequence_track_get_numkeyframes", {Num(-4)})), 0);
    for (const char* name : {"sequence_track_get_name", "sequence_track_get_type", "sequence_track_get_numkeyframes",
                             "sequence_track_get_tracks", "sequence_track_get_animcurves"})
        EXPECT_EQ(ErrorOf(Call(name, {})), std::string(name) + "() - wrong number of arguments");
}

// Every row stores a key with the same full set of fields, and the returned map must hold only
// those that belong to the track's type. A sprite index of 7, for instance, appears for the
// graphic track and nowhere else.
TEST_F(SequenceBuiltins, KeyframeMapsPerTrackType) {
    struct Case {
        eSequenceTrackType type;
        std::size_t entries;
        const char* text;
    } cases[] = {
        {eTrack_Graphic, 5, "disabled=number 1, key=number 4, length=number 2, sprite_index=number 7, stretch=number 1"},
        {eTrack_Audio, 7,
         "disabled=number 1, emitter_index=number 2, key=number 4, length=number 2, mode=number 1, sound_index=number 3, "
         "stretch=number 1"},
        {eTrack_Real, 6,
         "curve_index=number 0, disabled=number 1, key=number 4, length=number 2, stretch=number 1, value=number 0.5"},
        {eTrack_Colour, 5, "disabled=number 1, key=number 4, length=number 2, stretch=number 1, value=number 4.29497e+09"},
        {eTrack_Bool, 5, "disabled=number 1, key=number 4, length=number 2, stretch=number 1, value=number 1"},
        {eTrack_String, 5, "disabled=number 1, key=number 4, length=number 2, stretch=number 1, value=string 'words'"},
        {eTrack_Sequence, 5, "disabled=number 1, key=number 4, length=number 2, sequence_index=number 6, stretch=number 1"},
        {eTrack_Instance, 5, "disabled=number 1, key=number 4, length=number 2, object_index=number 9, stretch=number 1"},
        {eTrack_Text, 9,
         "alignmentH=number 1, alignmentV=number 2, disabled=number 1, font_index=number 5, key=number 4, "
         "length=number 2, stretch=number 1, text=string 'words', wrap=number 1"},
    };
    // Fills curve slot 0, the index the keys below name, so that the real track can report
    // curve_index 0.
    CreateCurve();
    for (const Case& c : cases) {
        CSequenceBaseTrack* track = Sequence_NewTrack(c.type);
        // The key's kind is derived from the track type, so the key always matches the store it is
        // put into.
        auto* key = new CTrackKeyBase(static_cast<eSequenceKeyKind>(Sequence_KeyKindOfTrack(c.type)));
        key->m_spriteIndex = 7;
        key->m_soundIndex = 3;
        key->m_emitterIndex = 2;
        key->m_playbackMode = 1;
        key->m_value = 0.5f;
        key->m_curveIndex = 0;
        key->m_bool = true;
        CTrackKeyBase::SetText(key->m_text, "words");
        key->m_sequenceIndex = 6;
        key->m_objectIndex = 9;
        key->m_wrap = true;
        // The two alignments are packed into one number: the low byte of 0x201 is 1 and is
        // reported as alignmentH, the next byte is 2 and is reported as alignmentV.
        key->m_alignment = 0x201;
        key->m_fontIndex = 5;
        auto* channels = new CKeyChannelMap(1);
        channels->Insert(0, key);
        // The arguments come back in the map as key 4, length 2 and stretch 1.
        ASSERT_TRUE(track->GetKeyframeStore()->AddKeyframe(4, 2, true, channels));
        // AddKeyframe takes no disabled flag, so it is set on the stored keyframe afterwards;
        // without this the expected "disabled=number 1" would not appear.
        track->GetKeyframeStore()->m_keyframes[0]->m_disabled = true;
        const double handle = NumberOf(Call("sequence_track_get_keyframe", {Obj(track), Num(0)}));
        ASSERT_GE(handle, 0) << c.type;
        EXPECT_EQ(DS_GetMap(static_cast<std::int32_t>(handle))->Size(), static_cast<std::int32_t>(c.entries)) << c.type;
        EXPECT_EQ(MapText(static_cast<std::int32_t>(handle)), c.text) << c.type;
        // The second argument is a position in the track's list and not a time. With one keyframe
        // only 0 is valid, although the keyframe itself sits at 4.
        EXPECT_EQ(NumberOf(Call("sequence_track_get_keyframe", {Obj(track), Num(1)})), -1);
        EXPECT_EQ(NumberOf(Call("sequence_track_get_keyframe", {Obj(track), Num(-1)})), -1);
    }
    // A real key naming no curve, or an embedded curve the track lacks.
    CSequenceBaseTrack* real = Sequence_NewTrack(eTrack_Real);
    auto* key = new CTrackKeyBase(eKey_Real);
    key->m_curveIndex = 0;
    // The embedded flag makes index 0 refer to the track's own curves. This track has none, so the
    // map reports -1 even though the global table does hold a curve 0.
    key->m_curveEmbedded = true;
    auto* channels = new CKeyChannelMap(1);
    channels->Insert(0, key);
    real->GetKeyframeStore()->AddKeyframe(0, 1, false, channels);
    const double handle = NumberOf(Call("sequence_track_get_keyframe", {Obj(real), Num(0)}));
    EXPECT_NE(MapText(static_cast<std::int32_t>(handle)).find("curve_index=number -1"), std::string::npos);

    for (eSequenceTrackType type : {eTrack_ClipMask, eTrack_Group, eTrack_SpriteFrames}) {
        CSequenceBaseTrack* track = Sequence_NewTrack(type);
        // Where the type has a store, a keyframe is added at position 0, so the -1 below comes
        // from the track type and not from an empty list. The group track has no store, hence the
        // check.
        if (track->GetKeyframeStore()) track->GetKeyframeStore()->AddKeyframe(0, 1, false, nullptr);
        EXPECT_EQ(NumberOf(Call("sequence_track_get_keyframe", {Obj(track), Num(0)})), -1) << type;
    }
    EXPECT_EQ(ErrorOf(Call("sequence_track_get_keyframe", {Num(0)})),
              "sequence_track_get_keyframe() - wrong number of arguments");
}

// Objects of instance tracks, through groups, clip masks and nested sequences; a sequence that
// nests itself is walked once.
TEST_F(SequenceBuiltins, ObjectsOfASequence) {
    // Adds one keyframe of length 1 whose key data sits in channel 0. The caller's fill sets the
    // index that matters for the track type before the key is stored.
    auto addKey = [](CSequenceBaseTrack* track, float at, auto fill) {
        auto* key = new CTrackKeyBase(static_cast<eSequenceKeyKind>(Sequence_KeyKindOfTrack(track->m_type)));
        fill(key);
        auto* channels = new CKeyChannelMap(1);
        channels->Insert(0, key);
        track->GetKeyframeStore()->AddKeyframe(at, 1, false, channels);
    };
    // Makes an instance track with one key per object index. The keys are placed at 0, 1, 2 and so
    // on, so with length 1 they follow each other without overlapping.
    auto instances = [&](std::initializer_list<std::int32_t> objects) {
        CSequenceBaseTrack* track = Sequence_NewTrack(eTrack_Instance);
        float at = 0;
        for (std::int32_t o : objects) addKey(track, at++, [o](CTrackKeyBase* k) { k->m_objectIndex = o; });
        return track;
    };
    CSequence* outer = CreateSequence();
    CSequence* inner = CreateSequence();
    TrackList_AddFront(inner->m_tracks, instances({7, 5}), inner, nullptr);
    CSequenceBaseTrack* nest = Sequence_NewTrack(eTrack_Sequence);
    addKey(nest, 0, [&](CTrackKeyBase* k) { k->m_sequenceIndex = inner->m_index; });
    // The outer sequence nests itself, which would recurse without end if visited sequences were
    // not remembered. The key after it names sequence 40, which does not exist and has to be
    // skipped.
    addKey(nest, 1, [&](CTrackKeyBase* k) { k->m_sequenceIndex = outer->m_index; });
    addKey(nest, 2, [](CTrackKeyBase* k) { k->m_sequenceIndex = 40; });
    CSequenceBaseTrack* clip = Sequence_NewTrack(eTrack_ClipMask);
    // A clip mask keeps its two tracks in members of their own and not in the sub-track list, so a
    // walk over sub-tracks alone would miss objects 11 and 12.
    clip->m_maskTrack = instances({11});
    // An object index of -1 names no object and must not reach the result.
    clip->m_subjectTrack = instances({-1, 12});
    CSequenceBaseTrack* group = Sequence_NewTrack(eTrack_Group);
    TrackList_AddFront(group->m_subTracks, instances({3, 5}), group, group);
    // Because every add goes to the front, the walk meets these four in reverse: the plain
    // instances, the group, the nested sequences, then the clip mask.
    TrackList_AddFront(outer->m_tracks, clip, outer, nullptr);
    TrackList_AddFront(outer->m_tracks, nest, outer, nullptr);
    TrackList_AddFront(outer->m_tracks, group, outer, nullptr);
    TrackList_AddFront(outer->m_tracks, instances({5, 2, 5}), outer, nullptr);
    // Each object is listed once, at its first appearance. The plain track gives 5 and 2, the
    // group adds 3, the inner sequence adds 7 (its 5 is already known), the mask adds 11 and the
    // subject adds 12.
    EXPECT_EQ(Elements(Eval(Call("sequence_get_objects", {Obj(outer)}))),
              "[number 5, number 2, number 3, number 7, number 11, number 12]");
    EXPECT_EQ(Elements(Eval(Call("sequence_get_objects", {Num(inner->m_index)}))), "[number 7, number 5]");
    EXPECT_EQ(NumberOf(Call("sequence_get_objects", {Num(30)})), -1);
}

TEST_F(SequenceBuiltins, CurvesAndTheirChannels) {
    CAnimCurve* loaded = CreateCurve();
    // Marks the curve as loaded, which is what makes animcurve_destroy refuse it further down.
    loaded->m_loaded = true;
    CTrackKeyBase::SetText(loaded->m_name, "ac_loaded");
    auto* curve = static_cast<CAnimCurve*>(ObjectOf(Call("animcurve_create")));
    ASSERT_NE(curve, nullptr);
    // The loaded curve took slot 0 of the emptied table; the index checks in the rest of the test
    // depend on this order of creation.
    EXPECT_EQ(curve->m_index, 1);
    const std::string c = Obj(curve);
    auto* channel = static_cast<CAnimCurveChannel*>(ObjectOf(Call("animcurve_channel_new")));
    EXPECT_EQ(channel->m_iterations, 16);
    EXPECT_STREQ(channel->m_className, "AnimationCurveChannel");
    auto* point = static_cast<CCurvePoint*>(ObjectOf(Call("animcurve_point_new")));
    EXPECT_STREQ(point->m_className, "CurvePoint");
    CTrackKeyBase::SetText(channel->m_name, "x");
    // The null second entry is deliberate: index 1 is inside the range but holds no channel, which
    // must give a different error from index 2, the first one past the end.
    curve->m_channels = {channel, nullptr};
    // The channel list was written directly and not through the script property, so the collector
    // has to be told that the curve now refers to the channel.
    GC_WriteBarrier(curve, channel);

    EXPECT_EQ(ObjectOf(Call("animcurve_get_channel", {c, Str("x")})), channel);
    EXPECT_EQ(ObjectOf(Call("animcurve_get_channel", {Num(1), Num(0)})), channel);
    // An unknown channel name is an ordinary miss and gives -1, while a bad channel index raises
    // an error.
    EXPECT_EQ(NumberOf(Call("animcurve_get_channel", {c, Str("y")})), -1);
    EXPECT_EQ(NumberOf(Call("animcurve_get_channel", {Num(7), Num(0)})), -1);
    EXPECT_EQ(ErrorOf(Call("animcurve_get_channel", {c, Num(2)})),
              "animcurve_get_channel() - specified channel index out of range");
    EXPECT_EQ(ErrorOf(Call("animcurve_get_channel", {c, Num(-1)})),
              "animcurve_get_channel() - specified channel index out of range");
    EXPECT_EQ(ErrorOf(Call("animcurve_get_channel", {c, Num(1)})), "animcurve_get_channel() - specified channel is invalid");
    EXPECT_EQ(ErrorOf(Call("animcurve_get_channel", {Obj(channel), Num(0)})),
              "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
    EXPECT_EQ(ErrorOf(Call("animcurve_get_channel", {c})), "animcurve_get_channel() - wrong number of arguments");
    EXPECT_EQ(NumberOf(Call("animcurve_get_channel_index", {c, Str("x")})), 0);
    EXPECT_EQ(NumberOf(Call("animcurve_get_channel_index", {c, Str("z")})), -1);
    // An unknown curve index is an error in this builtin, whereas animcurve_get_channel answers -1
    // for one.
    EXPECT_EQ(ErrorOf(Call("animcurve_get_channel_index", {Num(9), Str("x")})),
              "animcurve_get_channel_index() - specified curve not valid");
    EXPECT_EQ(ErrorOf(Call("animcurve_get_channel_index", {c, Num(0)})),
              "animcurve_get_channel_index() - second parameter must be a channel name");

    EXPECT_EQ(NumberOf(Call("animcurve_exists", {c})), 1);
    EXPECT_EQ(NumberOf(Call("animcurve_exists", {Num(0)})), 1);
    EXPECT_EQ(NumberOf(Call("animcurve_exists", {Obj(CreateSequence())})), 0);
    // A curve object that was never entered in the table does not exist for script, just like one
    // that has been destroyed.
    EXPECT_EQ(NumberOf(Call("animcurve_exists", {Obj(new CAnimCurve())})), 0);
    EXPECT_EQ(ObjectOf(Call("animcurve_get", {Num(0)})), loaded);
    EXPECT_EQ(ErrorOf(Call("animcurve_get", {Num(5)})), "animcurve_get() - specified curve not valid");
    EXPECT_EQ(ErrorOf(Call("animcurve_get", {Str("ac_loaded")})), "animcurve_get() - specified curve not valid")
        << "curves are not looked up by name";
    EXPECT_EQ(NumberOf(Call("animcurve_exists", {Str("0")})), 1) << "strings are indexes here";
    EXPECT_EQ(ErrorOf(Call("animcurve_destroy", {Num(0)})), "animcurve_destroy() - can't delete a curve created in the IDE");
    EXPECT_EQ(ErrorOf(Call("animcurve_destroy", {Obj(channel)})), "animcurve_destroy() - specified curve not valid");
    EXPECT_EQ(NumberOf(Call("animcurve_destroy", {c})), -1);
    EXPECT_EQ(NumberOf(Call("animcurve_exists", {Num(1)})), 0);
    EXPECT_EQ(NumberOf(Call("animcurve_exists", {c})), 0);
    // The freed slot is taken again without growing the table.
    const std::size_t capacity = g_CurveTable.slots.size();
    EXPECT_EQ(static_cast<CAnimCurve*>(ObjectOf(Call("animcurve_create")))->m_index, 1);
    EXPECT_EQ(g_CurveTable.slots.size(), capacity);
    EXPECT_EQ(ErrorOf(Call("animcurve_exists", {})), "animcurve_exists() - requires an animcurve ID or struct");
    EXPECT_EQ(ErrorOf(Call("animcurve_get", {})), "animcurve_get() - requires a curve ID");
    EXPECT_EQ(ErrorOf(Call("animcurve_destroy", {})), "animcurve_destroy() - requires a curve ID or object");

    // Curve names are assets of kind 12.
    CTrackKeyBase::SetText(curve->m_name, "ac_made");
    EXPECT_EQ(NumberOf(Call("asset_get_index", {Str("ac_loaded")})), 0);
    EXPECT_EQ(NumberOf(Call("asset_get_type", {Str("ac_loaded")})), AssetKind_AnimCurve);
    EXPECT_STREQ(Asset_GetName(0, AssetKind_AnimCurve), "ac_loaded");
    // Slot 1 now belongs to the curve created after the destroy, which has no name. "ac_made" was
    // written to the destroyed curve, and asset lookups must not find it through the old index.
    EXPECT_EQ(Asset_GetName(1, AssetKind_AnimCurve), nullptr);
}

// Channels and points built by script through their properties, then evaluated.
TEST_F(SequenceBuiltins, ScriptBuiltCurvesEvaluate) {
    auto* channel = static_cast<CAnimCurveChannel*>(ObjectOf(Call("animcurve_channel_new")));
    const std::string ch = Obj(channel);
    std::vector<RValue> points;
    // Two points, (0, 0) and (1, 10), so a linear channel has the value 10 * x between them.
    for (auto [x, v] : {std::pair{0.0, 0.0}, {1.0, 10.0}}) {
        auto* point = static_cast<CCurvePoint*>(ObjectOf(Call("animcurve_point_new")));
        const RValue pv = ObjectValue(point);
        Eval(WriteMember(pv, "posx", Num(x)));
        Eval(WriteMember(pv, "value", Num(v)));
        points.push_back(pv);
    }
    Eval(WriteMember(ObjectValue(channel), "points", ArrayArg(points)));
    ASSERT_EQ(channel->m_points.size(), 2u);
    // At 0.25 the line gives 2.5. Outside the points nothing is extrapolated: 1.5 gives the last
    // value, 10, and -3 the first, 0.
    EXPECT_EQ(NumberOf(Call("animcurve_channel_evaluate", {ch, Num(0.25)})), 2.5);
    EXPECT_EQ(NumberOf(Call("animcurve_channel_evaluate", {ch, Num(1.5)})), 10);
    EXPECT_EQ(NumberOf(Call("animcurve_channel_evaluate", {ch, Num(-3)})), 0);
    // A point's new value is seen by the next evaluation.
    Eval(WriteMember(points[1], "value", Num(20)));
    // Only the point was written, not the channel, so the channel must notice the change by
    // itself. The line now runs from 0 to 20 and gives 10 at its middle; outdated samples would
    // give 5.
    EXPECT_EQ(NumberOf(Call("animcurve_channel_evaluate", {ch, Num(0.5)})), 10);
    // "type" and "iterations" empty the samples; any type is stored, unknown ones sample as linear.
    Eval(WriteMember(ObjectValue(channel), "type", Num(2)));
    EXPECT_TRUE(channel->Samples().empty());
    Eval(WriteMember(ObjectValue(channel), "iterations", Num(1)));
    EXPECT_EQ(NumberOf(Call("animcurve_channel_evaluate", {ch, Num(0.5)})), 10);
    // Samples are rebuilt by an evaluation, so the count is checked after one. Type 2 with a
    // single iteration turns the two points into three samples.
    EXPECT_EQ(channel->Samples().size(), 3u);
    Eval(WriteMember(ObjectValue(channel), "type", Num(9)));
    EXPECT_EQ(NumberOf(ReadMember(ObjectValue(channel), "type")), 9);
    // Linear again between 0 and 20: 0.75 gives 15, and the two points themselves are the only
    // samples.
    EXPECT_EQ(NumberOf(Call("animcurve_channel_evaluate", {ch, Num(0.75)})), 15);
    EXPECT_EQ(channel->Samples().size(), 2u);

    EXPECT_EQ(ErrorOf(Call("animcurve_channel_evaluate", {ch})), "animcurvechannel_evaluate() - wrong number of arguments");
    // A channel can only be passed as an object; a number is not looked up as an index.
    EXPECT_EQ(ErrorOf(Call("animcurve_channel_evaluate", {Num(0), Num(0)})),
              "animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
}

TEST_F(SequenceBuiltins, CurveScriptViews) {
    auto* curve = static_cast<CAnimCurve*>(ObjectOf(Call("animcurve_create")));
    auto* channel = static_cast<CAnimCurveChannel*>(ObjectOf(Call("animcurve_channel_new")));
    auto* point = static_cast<CCurvePoint*>(ObjectOf(Call("animcurve_point_new")));
    const RValue cv = ObjectValue(curve), chv = ObjectValue(channel), pv = ObjectValue(point);
    Value(cv);
    Value(chv);
    Value(pv);

    // Assigning a number to the name converts it to text.
    Eval(WriteMember(cv, "name", Num(12)));
    EXPECT_STREQ(curve->m_name, "12");
    Eval(WriteMember(chv, "name", Str("alpha")));
    EXPECT_EQ(TextOf(ReadMember(chv, "name")), "alpha");
    EXPECT_EQ(NumberOf(ReadMember(chv, "iterations")), 16);
    EXPECT_EQ(NumberOf(ReadMember(pv, "posx")), 0);
    // The stamp is read before the write, because replacing the channel list has to raise it.
    const std::uint64_t before = curve->m_stamp;
    // The same channel may appear twice in one curve; the list keeps both entries.
    Eval(WriteMember(cv, "channels", ArrayArg({chv, chv})));
    EXPECT_GT(curve->m_stamp, before);
    ASSERT_EQ(curve->m_channels.size(), 2u);
    EXPECT_EQ(Eval(ReadElement(cv, "channels", 1)).pObj, channel);
    // rfind with position 0 tests whether the text begins with "array".
    EXPECT_EQ(Show(ReadMember(cv, "channels")).rfind("array", 0), 0u) << Show(ReadMember(cv, "channels"));
    Eval(WriteMember(chv, "points", ArrayArg({pv})));
    EXPECT_EQ(Eval(ReadElement(chv, "points", 0)).pObj, point);

    // Each expression must fail with its exact text. The rows cover indexing a property that holds
    // a single value, reading outside the list on either side, writing one element of a list, and
    // assigning an array that contains an object of the wrong kind.
    struct Case {
        std::string expression;
        const char* error;
    } cases[] = {
        {ReadElement(cv, "name", 0), "trying to index a property which is not an array"},
        {ReadElement(chv, "type", 0), "trying to index a property which is not an array"},
        {ReadElement(pv, "value", 0), "trying to index a property which is not an array"},
        {WriteElement(pv, "posx", 0, Num(1)), "trying to index a property which is not an array"},
        {ReadElement(chv, "points", 1), "Trying to access entry 1 in an array with 1 elements"},
        {ReadElement(cv, "channels", -1), "Trying to access entry -1 in an array with 2 elements"},
        {WriteElement(chv, "points", 0, Value(pv)), "Can't currently set an individual element of the points property"},
        {WriteElement(cv, "channels", 0, Value(chv)),
         "Can't currently set an individual element of the channels property"},
        {WriteMember(chv, "points", ArrayArg({pv, chv})), "Entry 1 in array passed to points property is not a point"},
        {WriteMember(cv, "channels", ArrayArg({pv})),
         "Entry 0 in array passed to channels property is not an animation curve channel"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.expression), c.error) << c.expression;
    // Refused or ignored values leave the lists as they were.
    Eval(WriteMember(chv, "points", Num(3)));
    // The number 3 was ignored without an error, and the refused array had a valid point as entry
    // 0. The count is still 1, so an assignment is checked as a whole and never partly applied.
    EXPECT_EQ(channel->m_points.size(), 1u);
    EXPECT_EQ(curve->m_channels.size(), 2u);
}

}  // namespace

namespace {

// With the collector off nothing would ever free a replaced or destroyed object; they are
// still never deleted while a script may hold them.
TEST_F(SequenceBuiltins, WithTheCollectorOffHeldObjectsStay) {
    // The setting is global and is switched back on at the end. The test uses only EXPECT_ checks,
    // which do not leave it early, so that last line is reached.
    g_GCSettings.m_enabled = false;
    auto* curve = static_cast<CAnimCurve*>(ObjectOf(Call("animcurve_create")));
    auto* channel = static_cast<CAnimCurveChannel*>(ObjectOf(Call("animcurve_channel_new")));
    auto* point = static_cast<CCurvePoint*>(ObjectOf(Call("animcurve_point_new")));
    auto* sequence = static_cast<CSequence*>(ObjectOf(Call("sequence_create")));
    const RValue cv = ObjectValue(curve), chv = ObjectValue(channel), pv = ObjectValue(point);
    Eval(WriteMember(chv, "points", ArrayArg({pv})));
    Eval(WriteMember(cv, "channels", ArrayArg({chv})));
    // Empty arrays drop the point from the channel and then the channel from the curve. After that
    // only the values held by the test refer to them, the situation in which deleting on
    // replacement would leave dangling pointers.
    Eval(WriteMember(chv, "points", ArrayArg({})));
    Eval(WriteMember(cv, "channels", ArrayArg({})));
    EXPECT_EQ(NumberOf(Call("animcurve_destroy", {Value(cv)})), -1);
    EXPECT_EQ(NumberOf(Call("sequence_destroy", {Obj(sequence)})), -1);
    // Every one still answers (the address sanitizer reports a use after free otherwise).
    Eval(WriteMember(pv, "value", Num(3)));
    EXPECT_EQ(NumberOf(ReadMember(pv, "value")), 3);
    EXPECT_EQ(NumberOf(ReadMember(chv, "iterations")), 16);
    EXPECT_EQ(TextOf(ReadMember(cv, "name")), "");
    // The name is read from the object itself, so it still answers after the sequence has left the
    // table, unlike sequence_exists.
    EXPECT_EQ(TextOf(Call("sequence_get_name", {Obj(sequence)})), "");
    g_GCSettings.m_enabled = true;
}

}  // namespace
