// The script views of tracks, keyframe stores, keyframes, keyframe data, evaluation nodes and
// the instance's element id, read and written by assembled programs; every suite runs with the
// collector enabled and disabled.
#include <memory>

#include "sequence_script_support.h"
#include "zarnith/objects/instance.h"
#include "zarnith/builtins/objects/resource_builtins.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/gc.h"

namespace {

using namespace seqtest;

// The test parameter is the collector setting, applied in SetUp after the base fixture has made
// its sequence and undone first in TearDown. Tests build objects through Track, Eval and the
// sequence builtins, then drive property tables through Check.
struct SequenceViews : SequenceScript, ::testing::WithParamInterface<bool> {
    void SetUp() override {
        SequenceScript::SetUp();
        // The lookup gives a negative number while the builtin is unregistered, so the
        // registration is skipped once an earlier test has done it.
        if (Function_FindBuiltin("sequence_track_new") < 0) {
            // The sequence builtins exist in games with layers only.
            const bool layerMode = g_InstanceSettings.layerMode;
            // The flag is raised just for the registration call and then put back, so the tests
            // run with the layer mode they started with.
            g_InstanceSettings.layerMode = true;
            Resource_InitFunctions();
            g_InstanceSettings.layerMode = layerMode;
        }
        // The setting is global and outlives the test, so the old value is kept for TearDown.
        m_collectorWas = g_GCSettings.m_enabled;
        g_GCSettings.m_enabled = GetParam();
    }
    void TearDown() override {
        g_GCSettings.m_enabled = m_collectorWas;
        // Curves are emptied here because the base fixture's TearDown empties only the sequence
        // side, and the colour and curve test leaves a curve in the table.
        Curves_FreeAll();
        SequenceScript::TearDown();
    }
    // A new track of that type as a value (kept by the harness).
    RValue Track(eSequenceTrackType type) {
        RValue v = ObjectValue(Sequence_NewTrack(type));
        Value(v);
        return v;
    }
    // As the harness shows values, with the int32 values a few properties give.
    std::string Show(const std::string& expression) {
        const RValue& v = Eval(expression);
        // The separate prefix makes the kind part of the expected text: traits must read as "int32
        // 0", and "number 0" would fail.
        return RValue_Kind(v) == eRValueKind_int32 ? "int32 " + std::to_string(v.v32) : Describe(v);
    }
    // The cast is unchecked, so the value must already be known to hold a track.
    static CSequenceBaseTrack* TrackOf(const RValue& v) { return static_cast<CSequenceBaseTrack*>(v.pObj); }
    // Writes and then reads back, or expects the write's error when `error` is given.
    struct Case {
        // With an error given, the read text is the value that must remain after the refusal. For
        // example, writing 1 to the type of a real track must fail and still read 3.
        const char* name;
        std::string value;
        const char* read;        // Describe of the value read back ("" to skip)
        const char* error = "";  // the write's error, when it must fail
    };
    // Cases run in order on the one object, so a later row sees what earlier rows wrote. The
    // read-back happens after refused writes too, which is how a row proves that nothing was
    // changed.
    void Check(const RValue& object, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // An empty error means that the write has to succeed, which Eval carries out.
            if (*c.error) {
                EXPECT_EQ(ErrorOf(WriteMember(object, c.name, c.value)), c.error) << c.name;
            } else {
                Eval(WriteMember(object, c.name, c.value));
            }
            if (*c.read) {
                EXPECT_EQ(Show(ReadMember(object, c.name)), c.read) << c.name << " <- " << c.value;
            }
        }
    }
    bool m_collectorWas = true;
};

// The generator ends the test names in On or Off in place of gtest's default index.
INSTANTIATE_TEST_SUITE_P(Collector, SequenceViews, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// ---- tracks -------------------------------------------------------------------------------

TEST_P(SequenceViews, TrackClassesAndSharedPrototypes) {
    // The prototype names are spelled out because they can't be built from the class name: type 4
    // has SequenceColourTrack but SequenceColourPrototype. Types 1 and 11 share one class and
    // prototype name.
    const struct {
        int type;
        const char* className;
        const char* prototypeName;
    } classes[] = {
        {1, "SequenceTrack", "SequenceTrackPrototype"},
        {3, "SequenceRealTrack", "SequenceRealTrackPrototype"},
        {4, "SequenceColourTrack", "SequenceColourPrototype"},
        {8, "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype"},
        {11, "SequenceTrack", "SequenceTrackPrototype"},
    };
    for (const auto& c : classes) {
        const RValue& made = Eval(Call("sequence_track_new", {Num(c.type)}));
        ASSERT_EQ(RValue_Kind(made), eRValueKind_object);
        EXPECT_STREQ(made.pObj->m_className, c.className);
        EXPECT_STREQ(made.pObj->m_prototype->m_className, c.prototypeName);
    }
    // Two track types with one prototype object between them. That makes the write of "mine" below
    // a real test: it has to land on a itself, since a member stored on the prototype would show
    // up on b as well.
    const RValue a = Track(eTrack_Graphic), b = Track(eTrack_Audio);
    EXPECT_EQ(a.pObj->m_prototype, b.pObj->m_prototype);
    Eval(WriteMember(a, "mine", Num(5)));
    EXPECT_EQ(Show(ReadMember(a, "mine")), "number 5");
    EXPECT_TRUE(a.pObj->HasMember("mine"));
    EXPECT_FALSE(b.pObj->HasMember("mine"));
    EXPECT_EQ(Show(ReadMember(b, "type")), "number 2");
    EXPECT_EQ(Show(ReadMember(a, "type")), "number 1");
}

TEST_P(SequenceViews, TrackScalarProperties) {
    const RValue t = Track(eTrack_Real);
    // Taken before the table of writes and compared at the very end, so one comparison covers them
    // together.
    const std::uint64_t stamp = TrackOf(t)->m_stamp;
    EXPECT_EQ(Show(ReadMember(t, "name")), "string ''");
    EXPECT_EQ(Show(ReadMember(t, "traits")), "int32 0");
    EXPECT_EQ(Show(ReadMember(t, "interpolation")), "number 0");
    ::testing::internal::CaptureStdout();
    // subType follows the name and can't be written: it reads 18 after the name IMAGE_INDEX and 0
    // after "image index", with a space for the underscore. The traits value is cut toward zero,
    // so -3.7 gives -3. The out-of-range interpolation values 2 and -1 leave the 1 written before
    // them.
    Check(t, {
                 {"name", Str("IMAGE_INDEX"), "string 'IMAGE_INDEX'"},
                 {"subType", Num(3), "number 18", "Unable to set property"},
                 {"name", Str("image index"), ""},
                 {"subType", Num(0), "number 0", "Unable to set property"},
                 {"name", Num(7), "string '7'"},
                 {"traits", Num(-3.7), "int32 -3"},
                 {"visible", Num(0), "number 0"},
                 {"visible", Bool(false), "number 0"},
                 {"enabled", Num(0), "number 0"},
                 {"interpolation", Num(1), "number 1"},
                 {"interpolation", Num(2), "number 1"},
                 {"interpolation", Num(-1), "number 1"},
                 {"type", Num(1), "number 3", "Unable to set property"},
                 {"linked", Num(1), "number 0", "Unable to set property"},
                 {"linkedTrack", Num(1), "number -1", "Unable to set property"},
             });
    // One capture spans the whole table, so this also checks that the other rows printed nothing
    // and that the two messages came in order.
    EXPECT_EQ(Printed(),
              "Trying to set interpolation property of track to out-of-bounds value 2.000000\n"
              "Trying to set interpolation property of track to out-of-bounds value -1.000000\n");
    CSequenceBaseTrack* track = TrackOf(t);
    // visible was written as false twice, as 0 and as a bool, so a count of 2 shows that a
    // repeated write adds no second tag. Writing true takes the tags away again, down to 0.
    EXPECT_EQ(track->m_tags->m_numUsed, 2);  // one invisible tag, one disabled
    Check(t, {{"visible", Bool(true), "number 1"}, {"enabled", Num(1), "number 1"}});
    EXPECT_EQ(track->m_tags->m_numUsed, 0);
    EXPECT_EQ(ErrorOf(ReadElement(t, "name", 0)), "trying to index a property which is not an array");
    EXPECT_EQ(ErrorOf(WriteElement(t, "name", 0, Str("x"))), "trying to index a property which is not an array");
    // The name still holds the 7 from the table, so the refused indexed write did not reach it.
    EXPECT_EQ(Show(ReadMember(t, "name")), "string '7'");
    // Setters mark nothing changed.
    EXPECT_EQ(track->m_stamp, stamp);
}

TEST_P(SequenceViews, TrackLinksAndKeyframes) {
    const RValue a = Track(eTrack_Graphic), b = Track(eTrack_Graphic), group = Track(eTrack_Group);
    CKeyFrameStore* store = TrackOf(a)->m_store;
    store->AddKeyframe(0, 1, false, nullptr);
    store->AddKeyframe(5, 1, false, nullptr);
    // The link is stored as a tag holding the target's track id, not a pointer; reading
    // linkedTrack turns the id back into the track object.
    TrackOf(b)->AddTag(eTag_Link, TrackOf(a)->m_trackId);
    EXPECT_EQ(Show(ReadMember(b, "linked")), "number 1");
    EXPECT_EQ(Eval(ReadMember(b, "linkedTrack")).pObj, a.pObj);
    // A linked track's keyframes are its target's; two reads are two arrays.
    const std::vector<QVObjectBase*> first = Objects(ReadMember(b, "keyframes"));
    // b has had no keyframe added to it, so these two can come only from the store of a.
    EXPECT_EQ(first, (std::vector<QVObjectBase*>{store->m_keyframes[0], store->m_keyframes[1]}));
    const RValue one = Eval(ReadMember(a, "keyframes"));
    const RValue other = Eval(ReadMember(a, "keyframes"));
    // The arrays differ but hold the same keyframe objects, so adding to an array that was read
    // does not add to the track.
    EXPECT_NE(one.pArray, other.pArray);
    EXPECT_EQ(Eval(ReadElement(b, "keyframes", 1)).pObj, store->m_keyframes[1]);
    EXPECT_EQ(ErrorOf(ReadElement(b, "keyframes", 2)), "trying to access index 2 from an array with 2 elements");
    // Writing through the linked track changes the shared store, in the order given.
    Eval(WriteMember(b, "keyframes", ArrayOf({ObjectValue(first[1]), ObjectValue(first[0])})));
    // The write went to b, yet the store of a is now in the order 5, 0.
    EXPECT_EQ(store->m_keyframes[0], first[1]);
    EXPECT_EQ(ErrorOf(WriteElement(b, "keyframes", 0, Num(1))),
              "Can't currently set an individual element of the keyframes property");
    EXPECT_EQ(ErrorOf(WriteMember(b, "keyframes", ArrayOf({ObjectValue(first[0]), RValue_Number(1)}))),
              "Invalid value found in keyframe array passed to keyframes property");
    // The first entry was a valid keyframe, so a count of 2 shows that the array was refused as a
    // whole.
    EXPECT_EQ(store->m_count, 2);
    // A group track has no keyframe list to give. A read answers -1 quietly, but a write is an
    // error even with an empty array.
    EXPECT_EQ(Show(ReadMember(group, "keyframes")), "number -1");
    EXPECT_EQ(ErrorOf(WriteMember(group, "keyframes", ArrayOf({}))), "Track data is corrupted");
}

TEST_P(SequenceViews, SubTrackListsRefuseRingsAndMoveTracks) {
    // One set of tracks is moved about through the whole test, so each step starts from the lists
    // the previous one left. p begins with a, b and c; b then goes to q, and q goes to the
    // sequence and from there to c.
    const RValue p = Track(eTrack_Group), q = Track(eTrack_Group);
    const RValue a = Track(eTrack_Graphic), b = Track(eTrack_Graphic), c = Track(eTrack_Group);
    auto tracks = [&](const RValue& t) { return Objects(ReadMember(t, "tracks")); };
    const std::vector<QVObjectBase*> abc{a.pObj, b.pObj, c.pObj};
    Eval(WriteMember(p, "tracks", ArrayOf({a, b, c})));
    // Unlike the tracks of a sequence, sub-tracks read back in the order they were written.
    EXPECT_EQ(tracks(p), abc);
    EXPECT_EQ(TrackOf(b)->m_parent, TrackOf(p));
    // Its own array back keeps every track in order.
    Eval(WriteMember(p, "tracks", ReadMember(p, "tracks")));
    EXPECT_EQ(tracks(p), abc);
    EXPECT_EQ(Eval(ReadElement(p, "tracks", 2)).pObj, c.pObj);
    EXPECT_EQ(ErrorOf(ReadElement(p, "tracks", 3)), "trying to access index 3 from an array with 3 elements");

    // Each refusal leaves every list as it was.
    const RValue keyframe = Eval(Call("sequence_keyframe_new", {Num(1)}));
    Value(keyframe);
    // The bad entry mostly follows valid ones, so an implementation that moved tracks while
    // checking would be caught halfway. The number in the message is the zero-based place of the
    // bad entry. In the last row c is already a sub-track of p, so putting p inside c would close
    // a ring.
    const struct {
        const RValue* target;
        std::string value;
        const char* error;
    } refused[] = {
        {&p, ArrayOf({a, keyframe}), "Entry 1 in array passed to tracks property is not a track"},
        {&p, ArrayOf({a, b, a}), "Entry 2 in array passed to tracks property names a track already in the array"},
        {&p, ArrayOf({a, p}), "Entry 1 in array passed to tracks property would hold the track itself"},
        {&c, ArrayOf({p}), "Entry 0 in array passed to tracks property would hold the track itself"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(ErrorOf(WriteMember(*r.target, "tracks", r.value)), r.error);
        // Both lists are looked at after every refusal, because a failed write to c could
        // otherwise have pulled p or its tracks out of place unseen.
        EXPECT_EQ(tracks(p), abc);
        EXPECT_TRUE(tracks(c).empty());
    }
    // A single element can be read, but replacing one is refused; a script has to write the whole
    // array.
    EXPECT_EQ(ErrorOf(WriteElement(p, "tracks", 0, Num(1))),
              "Can't currently set an individual element of the tracks property");
    // A track taken into another list leaves its old one.
    Eval(WriteMember(q, "tracks", ArrayOf({b})));
    // b closes up without a gap: c moves from index 2 to index 1.
    EXPECT_EQ(tracks(p), (std::vector<QVObjectBase*>{a.pObj, c.pObj}));
    EXPECT_EQ(TrackOf(b)->m_parent, TrackOf(q));
    // A sequence's track taken as a sub-track leaves the sequence.
    Eval(WriteMember(m_value, "tracks", ArrayOf({q})));
    // c is still a sub-track of p, and q holds b, so the tree is now p, c, q, b from the top down.
    // No ring arises, since q holds neither p nor c.
    Eval(WriteMember(c, "tracks", ArrayOf({q})));
    EXPECT_TRUE(Objects(ReadMember(m_value, "tracks")).empty());
    EXPECT_EQ(tracks(c), (std::vector<QVObjectBase*>{q.pObj}));
    // An empty array leaves none; the dropped tracks are still whole objects.
    Eval(WriteMember(p, "tracks", ArrayOf({})));
    EXPECT_TRUE(tracks(p).empty());
    // Emptying the list has to clear the parent as well, or a dropped track would still point at
    // p.
    EXPECT_EQ(TrackOf(a)->m_parent, nullptr);
    EXPECT_EQ(Show(ReadMember(a, "type")), "number 1");
}

TEST_P(SequenceViews, ClipMaskTracks) {
    const RValue clip = Track(eTrack_ClipMask), mask = Track(eTrack_ClipMaskMask), subject = Track(eTrack_ClipMaskSubject);
    // An unset mask reads as -1 rather than undefined. The keyframes read gives -1 as well, as it
    // does on a group track.
    EXPECT_EQ(Show(ReadMember(clip, "mask")), "number -1");
    EXPECT_EQ(Show(ReadMember(clip, "keyframes")), "number -1");
    Eval(WriteMember(clip, "mask", Value(mask)));
    Eval(WriteMember(clip, "subject", Value(subject)));
    EXPECT_EQ(Eval(ReadMember(clip, "mask")).pObj, mask.pObj);
    EXPECT_EQ(Eval(ReadMember(clip, "subject")).pObj, subject.pObj);
    // A subject track is refused as a mask, so the track's type is checked and not merely that the
    // value is a track.
    EXPECT_EQ(ErrorOf(WriteMember(clip, "mask", Value(subject))), "Attempting to set mask track to an invalid value");
    EXPECT_EQ(ErrorOf(WriteMember(clip, "subject", Num(3))), "Attempting to set subject track to an invalid value");
    EXPECT_EQ(ErrorOf(WriteElement(clip, "mask", 0, Value(mask))), "trying to index a property which is not an array");
    // A mask that holds the clip-mask track would make a ring.
    const RValue ring = Track(eTrack_ClipMaskMask);
    Eval(WriteMember(ring, "tracks", ArrayOf({clip})));
    EXPECT_EQ(ErrorOf(WriteMember(clip, "mask", Value(ring))),
              "Attempting to set mask track to a track that holds this one");
    // The failed write keeps the mask set earlier and does not clear it.
    EXPECT_EQ(Eval(ReadMember(clip, "mask")).pObj, mask.pObj);
    // And a clip-mask track cannot then take its own mask as a sub-track.
    EXPECT_EQ(ErrorOf(WriteMember(mask, "tracks", ArrayOf({ring}))),
              "Entry 0 in array passed to tracks property would hold the track itself");
    EXPECT_TRUE(Objects(ReadMember(mask, "tracks")).empty());
}

// ---- keyframe stores and keyframes --------------------------------------------------------

TEST_P(SequenceViews, StoresAndKeyframes) {
    const RValue t = Track(eTrack_Graphic);
    CKeyFrameStore* store = TrackOf(t)->m_store;
    const RValue s = ObjectValue(store);
    EXPECT_STREQ(store->m_className, "SequenceKeyframeStore");
    // Stores have no prototype class of their own, unlike tracks and keyframe data; theirs is the
    // plain object one.
    EXPECT_STREQ(store->m_prototype->m_className, "[[Object]]");
    for (float frame : {0.0f, 5.0f, 10.0f}) store->AddKeyframe(frame, 2, false, nullptr);
    // A copy of the pointers, needed because the writes below reorder the store's own array.
    const std::vector<QVObjectBase*> kept(store->m_keyframes, store->m_keyframes + 3);
    EXPECT_EQ(Objects(ReadMember(s, "keyframes")), kept);
    // A negative index is out of range and does not count from the end.
    EXPECT_EQ(ErrorOf(ReadElement(s, "keyframes", -1)), "trying to access index -1 from an array with 3 elements");
    // Reversed stays reversed; a frame past its neighbour moves nothing.
    Eval(WriteMember(s, "keyframes", ArrayOf({ObjectValue(kept[2]), ObjectValue(kept[1]), ObjectValue(kept[0])})));
    EXPECT_EQ(Objects(ReadMember(s, "keyframes")), (std::vector<QVObjectBase*>{kept[2], kept[1], kept[0]}));
    // This is the keyframe first added at frame 0, which the reversed write has put in the last
    // place.
    const RValue k = ObjectValue(kept[0]);
    EXPECT_STREQ(kept[0]->m_className, "SequenceKeyframe");
    const std::uint64_t stamp = static_cast<Keyframe*>(kept[0])->m_stamp;
    // Text and bools convert to numbers, so "3.5" reads 3.5 and true reads 1. The frame of 20 is
    // left in place for the check that follows.
    Check(k, {
                 {"frame", Num(20), "number 20"},
                 {"length", Str("3.5"), "number 3.5"},
                 {"stretch", Bool(true), "number 1"},
                 {"disabled", Num(1), "number 1"},
                 {"disabled", Num(0), "number 0"},
             });
    // The stored frames now run 10, 5, 20. Setting a frame does not sort the store, so code
    // walking it can't rely on rising frames after script writes.
    EXPECT_EQ(store->m_keyframes[2], kept[0]);
    EXPECT_EQ(static_cast<Keyframe*>(kept[0])->m_stamp, stamp);
    EXPECT_EQ(ErrorOf(ReadElement(k, "frame", 0)), "trying to index a property which is not an array");
    // Not a keyframe: refused whole.
    EXPECT_EQ(ErrorOf(WriteMember(s, "keyframes", ArrayOf({k, RValue_Number(0)}))),
              "Invalid value found in keyframe array passed to keyframes property");
    // k was a valid first entry, so a store cut down to it would give 1 here instead of 3.
    EXPECT_EQ(store->m_count, 3);
    EXPECT_EQ(ErrorOf(WriteElement(s, "keyframes", 0, Value(k))),
              "Can't currently set an individual element of the keyframes property");
}

TEST_P(SequenceViews, KeyframeChannels) {
    const RValue k = Eval(Call("sequence_keyframe_new", {Num(1)}));
    Value(k);
    auto* keyframe = static_cast<Keyframe*>(k.pObj);
    std::vector<RValue> keys;
    // Channels are given out of order so that sorting shows: keys[0] is on channel 2, keys[1] on
    // channel 0 and keys[2] on channel 1.
    for (int channel : {2, 0, 1}) {
        RValue key = Eval(Call("sequence_keyframedata_new", {Num(1)}));
        Value(key);
        Eval(WriteMember(key, "channel", Num(channel)));
        keys.push_back(key);
    }
    Eval(WriteMember(k, "channels", ArrayOf(keys)));
    // A whole read sorts by channel, so the keys come back as 0, 1, 2 whatever order the array was
    // written in.
    EXPECT_EQ(Objects(ReadMember(k, "channels")), (std::vector<QVObjectBase*>{keys[1].pObj, keys[2].pObj, keys[0].pObj}));
    // One entry by its place in the map, not by channel.
    std::vector<QVObjectBase*> mapOrder;
    // The expected order is taken from the map itself, since an indexed read follows the map's own
    // layout. It may therefore differ from the place the key has in a whole read.
    keyframe->m_channels->ForEach([&](std::int32_t, CTrackKeyBase* key) { mapOrder.push_back(key); });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Eval(ReadElement(k, "channels", i)).pObj, mapOrder[static_cast<std::size_t>(i)]);
    EXPECT_EQ(ErrorOf(ReadElement(k, "channels", 3)), "trying to access index 3 from an array with 3 elements");
    // A new channel number leaves the key where it is in the map.
    Eval(WriteMember(keys[0], "channel", Num(0)));
    // The map files a key under the channel it had when the array was written. keys[0] now says
    // channel 0 but is still found under 2, until the channels are written again.
    EXPECT_EQ(keyframe->m_channels->Find(2)->v, keys[0].pObj);
    // Two of one channel: the second stays.
    Eval(WriteMember(k, "channels", ArrayOf({keys[1], keys[0]})));
    EXPECT_EQ(Objects(ReadMember(k, "channels")), (std::vector<QVObjectBase*>{keys[0].pObj}));
    EXPECT_EQ(ErrorOf(WriteMember(k, "channels", ArrayOf({keys[1], k}))),
              "Entry 1 in array passed to channels property is not an keyframe channel");
    EXPECT_EQ(ErrorOf(WriteElement(k, "channels", 0, Value(keys[1]))),
              "Can't currently set an individual element of the channels property");
    // keys[1] was a valid first entry on the same channel, so it would stand here had the refused
    // array been taken in part.
    EXPECT_EQ(Objects(ReadMember(k, "channels")), (std::vector<QVObjectBase*>{keys[0].pObj}));
}

// ---- keyframe data ------------------------------------------------------------------------

TEST_P(SequenceViews, KeyframeDataClasses) {
    // Rows give the type number, the class it must produce and the writes to try. Index values are
    // cut to whole numbers, so 4.9 gives 4. Alignments keep the low 8 bits: 0x1FF and -1 both read
    // 255, and 0x102 reads 2.
    const struct {
        int type;
        const char* className;
        std::vector<Case> cases;
    } classes[] = {
        {1, "SequenceGraphicKeyframeData", {{"spriteIndex", Num(4.9), "number 4"}}},
        {2, "SequenceAudioKeyframeData",
         {{"soundIndex", Num(3), "number 3"}, {"emitterIndex", Num(-2), "number -2"}, {"playbackMode", Num(1), "number 1"}}},
        {3, "SequenceRealKeyframeData", {{"value", Num(0.5), "number 0.5"}, {"curve", Num(0), "number -1",
                                          "Invalid curve passed to curve property of keyframe channel"}}},
        {4, "SequenceColourKeyframeData", {{"curve", Num(1), "number -1", "Invalid curve passed to curve property of keyframe channel"}}},
        {5, "SequenceBoolKeyframeData", {{"value", Num(1), "number 1"}, {"value", Bool(false), "number 0"}}},
        {6, "SequenceStringKeyframeData", {{"value", Num(12), "string '12'"}, {"value", Str("hi"), "string 'hi'"}}},
        {7, "SequenceSequenceKeyframeData",
         {{"sequence", Num(5), "number -1", "Invalid sequence passed to sequence property of keyframe channel"}}},
        {13, "SequenceSpriteFramesKeyframeData", {{"imageIndex", Num(7), "number 7"}}},
        {14, "SequenceInstanceKeyframeData", {{"objectIndex", Num(2), "number 2"}}},
        {17, "SequenceTextKeyframeData",
         {{"text", Num(1), "string '1'"}, {"wrap", Num(1), "number 1"}, {"fontIndex", Num(3), "number 3"},
          {"alignmentH", Num(0x1FF), "int32 255"}, {"alignmentV", Num(-1), "int32 255"},
          {"alignmentH", Num(2), "int32 2"}, {"alignmentV", Num(0x102), "int32 2"}}},
        {15, "SequenceMessageEventKeyframeData", {}},
        {16, "SequenceKeyframeData", {{"channel", Num(3), "number 3"}}},
    };
    // Indexed by type number, so it has to reach 17, the highest type in the table.
    QVObjectBase* first[18] = {};
    for (const auto& c : classes) {
        RValue key = Eval(Call("sequence_keyframedata_new", {Num(c.type)}));
        // Handing the key to the harness keeps it usable after the loop, where the objects of
        // types 1 and 17 are looked at again through this array.
        Value(key);
        EXPECT_STREQ(key.pObj->m_className, c.className);
        EXPECT_STREQ(key.pObj->m_prototype->m_className, (std::string(c.className) + "Prototype").c_str());
        // A new key belongs to no channel until a script gives it one.
        EXPECT_EQ(Show(ReadMember(key, "channel")), "number -1") << c.className;
        const std::uint64_t stamp = key.pObj->m_kind == OBJECT_KIND_TRACKKEY ? static_cast<CTrackKeyBase*>(key.pObj)->m_stamp : 0;
        Check(key, c.cases);
        EXPECT_EQ(static_cast<CTrackKeyBase*>(key.pObj)->m_stamp, stamp) << c.className;
        // Another object of the class shares the prototype.
        RValue again = Eval(Call("sequence_keyframedata_new", {Num(c.type)}));
        EXPECT_EQ(again.pObj->m_prototype, key.pObj->m_prototype);
        first[c.type] = key.pObj;
    }
    // The text key's alignment keeps each half apart.
    EXPECT_EQ(static_cast<CTrackKeyBase*>(first[17])->m_alignment, 0x202);
    EXPECT_EQ(ErrorOf(ReadElement(ObjectValue(first[1]), "spriteIndex", 0)),
              "trying to index a property which is not an array");
}

TEST_P(SequenceViews, ColourCurveAndSequenceKeys) {
    RValue colour = Eval(Call("sequence_keyframedata_new", {Num(4)}));
    Value(colour);
    auto* key = static_cast<CTrackKeyBase*>(colour.pObj);
    // The array runs alpha, red, green, blue, while the packed number has alpha in the top byte
    // and red in the lowest. Alpha 1 and red 1 therefore give 0xFF0000FF.
    Eval(WriteMember(colour, "color", ArrayOf({RValue_Number(1), RValue_Number(1), RValue_Number(0), RValue_Number(0)})));
    EXPECT_EQ(static_cast<std::uint32_t>(key->m_colour), 0xFF0000FFu);
    // Both spellings name the same property: the value went in through color and is read through
    // colour. Index 0 is alpha and index 2 is green.
    EXPECT_EQ(Show(ReadElement(colour, "colour", 0)), "number 1");
    EXPECT_EQ(Show(ReadElement(colour, "colour", 2)), "number 0");
    const RValue& read = Eval(ReadMember(colour, "colour"));
    ASSERT_EQ(RValue_Kind(read), eRValueKind_array);
    EXPECT_EQ(read.pArray->m_length, 4);
    EXPECT_EQ(ErrorOf(ReadElement(colour, "color", 4)), "trying to access index 4 from an array with 4 elements");
    Eval(WriteMember(colour, "color", ArrayOf({RValue_Number(0.5), RValue_Number(0), RValue_Number(0), RValue_Number(0)})));
    // The scaled value is cut, not rounded: 0.5 * 255 is 127.5 and is stored as 127.
    EXPECT_EQ(static_cast<std::uint32_t>(key->m_colour) >> 24, 127u);
    Eval(WriteMember(colour, "colour", ArrayOf({RValue_Number(1), RValue_Number(2), RValue_Number(0), RValue_Number(0)})));
    // Components are not limited to 1. Red 2 scales to 510, which is 0x1FE, and its low byte is
    // 0xFE, or 254.
    EXPECT_EQ(key->m_colour & 0xFF, 254);
    // A plain number is stored as it stands, so its alpha byte is 0 here.
    Eval(WriteMember(colour, "color", Num(0x00FF00)));
    EXPECT_EQ(key->m_colour, 0x00FF00);
    // Three components are not enough; alpha can't be left out of the array.
    EXPECT_EQ(ErrorOf(WriteMember(colour, "color", ArrayOf({RValue_Number(1), RValue_Number(1), RValue_Number(1)}))),
              "Invalid array passed to color property");
    EXPECT_EQ(ErrorOf(WriteElement(colour, "color", 1, Num(1))), "trying to index a property which is not an array");
    // Neither the short array nor the indexed write touched the colour.
    EXPECT_EQ(key->m_colour, 0x00FF00);

    // Curves: one of the table by index, a curve of its own kept as the object.
    CAnimCurve* table = CreateCurve();
    // Made directly instead of through CreateCurve, so this curve has no place in the table and a
    // key can refer to it just by the object.
    auto* own = new CAnimCurve();
    RValue real = Eval(Call("sequence_keyframedata_new", {Num(3)}));
    Value(real);
    auto* realKey = static_cast<CTrackKeyBase*>(real.pObj);
    Eval(WriteMember(real, "curve", Value(ObjectValue(table))));
    // For a curve of the table the key stores the index, and the read turns that back into the
    // same object.
    EXPECT_EQ(realKey->m_curveIndex, table->m_index);
    EXPECT_EQ(Eval(ReadMember(real, "curve")).pObj, table);
    Eval(WriteMember(real, "curve", Num(7)));  // no curve: the key keeps its own
    // A fresh key raises an error for an invalid curve, as the class table above shows. This key
    // already has one, and the bad index passes without an error or a change.
    EXPECT_EQ(Eval(ReadMember(real, "curve")).pObj, table);
    Eval(WriteMember(real, "value", Num(2)));
    // A fixed value and a curve exclude each other: writing the value drops the curve.
    EXPECT_EQ(Show(ReadMember(real, "curve")), "number -1");
    Eval(WriteMember(real, "curve", Value(ObjectValue(own))));
    // The flag marks that the key refers to the curve object itself and not to a table index.
    EXPECT_TRUE(realKey->m_curveEmbedded);
    EXPECT_EQ(Eval(ReadMember(real, "curve")).pObj, own);
    // Reading from one key and writing to another shares the curve; both reads give the same
    // object, not a copy.
    Eval(WriteMember(colour, "curve", ReadMember(real, "curve")));
    EXPECT_EQ(Eval(ReadMember(colour, "curve")).pObj, own);
    Eval(WriteMember(colour, "color", Num(1)));
    // On a colour key it is the color write that drops the curve, as the value write does on a
    // real key.
    EXPECT_EQ(Show(ReadMember(colour, "curve")), "number -1");

    // Sequence keys: the object or its index; the stored value is the sequence's own index.
    RValue nested = Eval(Call("sequence_keyframedata_new", {Num(7)}));
    Value(nested);
    Eval(WriteMember(nested, "sequence", Value(m_value)));
    EXPECT_EQ(Eval(ReadMember(nested, "sequence")).pObj, m_sequence);
    CSequence* second = CreateSequence();
    Eval(WriteMember(nested, "sequence", Num(second->m_index)));
    EXPECT_EQ(Eval(ReadMember(nested, "sequence")).pObj, second);
    // The colour key is an object but no sequence, so the class is checked and the second sequence
    // stays in place.
    EXPECT_EQ(ErrorOf(WriteMember(nested, "sequence", Value(colour))),
              "Invalid sequence passed to sequence property of keyframe channel");
    EXPECT_EQ(Eval(ReadMember(nested, "sequence")).pObj, second);
}

TEST_P(SequenceViews, MessageEventKeys) {
    RValue key = Eval(Call("sequence_keyframedata_new", {Num(15)}));
    Value(key);
    RValue one = StringValue("one"), two = StringValue("two");
    Eval(WriteMember(key, "events", ArrayOf({one, two})));
    EXPECT_EQ(Show(ReadElement(key, "events", 1)), "string 'two'");
    const RValue& all = Eval(ReadMember(key, "events"));
    ASSERT_EQ(RValue_Kind(all), eRValueKind_array);
    EXPECT_EQ(all.pArray->m_length, 2);
    // The wording differs from the other array properties, which speak of an index and not an
    // entry. Error texts are compared in full, so the two must not be merged without changing the
    // tests.
    EXPECT_EQ(ErrorOf(ReadElement(key, "events", 2)), "Trying to access entry 2 in an array with 2 elements");
    EXPECT_EQ(ErrorOf(WriteMember(key, "events", ArrayOf({one, RValue_Number(3)}))),
              "Entry 1 in array passed to events property is not a string");
    EXPECT_EQ(ErrorOf(WriteElement(key, "events", 0, Str("x"))),
              "Can't currently set an individual element of the events property");
    // The refused array started with the same "one", so this check is about the indexed write,
    // which would have left "x".
    EXPECT_EQ(Show(ReadElement(key, "events", 0)), "string 'one'");
    Eval(WriteMember(key, "events", Num(3)));  // not an array: ignored
    // A value of the wrong kind is dropped without an error, unlike an array with a wrong entry,
    // and the two messages stay.
    EXPECT_EQ(static_cast<CTrackKeyBase*>(key.pObj)->m_messages.size(), 2u);
    // The test made these two strings itself and did not hand them to the harness, so it clears
    // them here.
    RValue_MakeUndefined(&one);
    RValue_MakeUndefined(&two);
}

// ---- evaluation nodes ---------------------------------------------------------------------

TEST_P(SequenceViews, EvaluationNodes) {
    // The node starts without a parent or a track. Both matter later: parent reads -1, and what
    // the kind-specific properties give depends on the track set by hand below.
    auto* node = new TrackEvalNode(nullptr);
    const RValue n = ObjectValue(node);
    Value(n);
    EXPECT_STREQ(node->m_className, "SequenceEvalNode");
    // Matrix then posx: the matrix write keeps posx, the posx write rebuilds the matrix.
    std::vector<RValue> sixteen;
    // Element i holds i + 1, so a value read back tells which place it came from: index 12 must
    // give 13.
    for (int i = 0; i < 16; ++i) sixteen.push_back(RValue_Number(i + 1));
    Eval(WriteMember(n, "matrix", ArrayOf(sixteen)));
    EXPECT_EQ(Show(ReadElement(n, "matrix", 12)), "number 13");
    EXPECT_EQ(Show(ReadMember(n, "posx")), "number 0");
    // A matrix write marks bits 8, 14 and 15 together, though the position values themselves stay
    // as they were.
    EXPECT_EQ(node->m_setValues, (1 << 8) | (1 << 14) | (1 << 15));
    Eval(WriteMember(n, "posx", Num(7)));
    // posx lives in element 12 of the matrix, which goes from 13 to 7.
    EXPECT_EQ(Show(ReadElement(n, "matrix", 12)), "number 7");
    EXPECT_EQ(Show(ReadElement(n, "matrix", 0)), "number 1");
    Eval(WriteElement(n, "matrix", 3, Num(9)));
    EXPECT_EQ(node->m_matrix[3], 9);
    // Write errors begin with a capital letter and read errors with a small one, and the tests
    // compare the exact text.
    EXPECT_EQ(ErrorOf(WriteElement(n, "matrix", 16, Num(9))), "Trying to access index 16 from an array with 16 elements");
    EXPECT_EQ(ErrorOf(ReadElement(n, "matrix", 16)), "trying to access index 16 from an array with 16 elements");
    EXPECT_EQ(ErrorOf(WriteMember(n, "matrix", ArrayOf({RValue_Number(1)}))), "Invalid array passed to matrix property");

    // Colours: read whole as [alpha, red, green, blue], one component by its stored place.
    const float multiply[4] = {1, 0.5f, 0, 0.25f};
    // The node stores red, green, blue, alpha. These values are {1, 0.5, 0, 0.25}, so a whole read
    // must give [0.25, 1, 0.5, 0].
    std::copy(multiply, multiply + 4, node->m_colorMultiply);
    const RValue& whole = Eval(ReadMember(n, "colormultiply"));
    ASSERT_EQ(RValue_Kind(whole), eRValueKind_array);
    EXPECT_EQ(whole.pArray->m_elements[0].val, 0.25);
    EXPECT_EQ(whole.pArray->m_elements[2].val, 0.5);
    // An indexed read does not use the order of the whole read: index 0 is red here, while element
    // 0 of the whole array is alpha.
    EXPECT_EQ(Show(ReadElement(n, "colourmultiply", 0)), "number 1");
    // Cleared so that the check after the next write sees just the bits that this write sets.
    node->m_setValues = 0;
    Eval(WriteMember(n, "coloradd", Num(255)));
    // A number is unpacked with red in the lowest byte, so 255 gives red 1 and leaves the others,
    // alpha included, at 0.
    EXPECT_EQ(std::vector<float>(node->m_colorAdd, node->m_colorAdd + 4), (std::vector<float>{1, 0, 0, 0}));
    EXPECT_EQ(std::vector<float>(node->m_colorMultiply, node->m_colorMultiply + 4),
              (std::vector<float>{1, 0.5f, 0, 0.25f}));
    EXPECT_EQ(node->m_setValues, 1 << 9);
    Eval(WriteMember(n, "colourmultiply", ArrayOf({RValue_Number(0.5), RValue_Number(1), RValue_Number(0), RValue_Number(1)})));
    // The array is turned from alpha first to alpha last: [0.5, 1, 0, 1] is stored as {1, 0, 1,
    // 0.5}.
    EXPECT_EQ(std::vector<float>(node->m_colorMultiply, node->m_colorMultiply + 4), (std::vector<float>{1, 0, 1, 0.5f}));
    EXPECT_EQ(node->m_setValues, (1 << 9) | (1 << 10));
    node->m_setValues = 0;
    Eval(WriteElement(n, "colouradd", 3, Num(0.75)));
    EXPECT_EQ(node->m_colorAdd[3], 0.75f);
    // Writing one component changes the stored value but marks no bit, whereas a whole write of
    // coloradd sets bit 9.
    EXPECT_EQ(node->m_setValues, 0);
    EXPECT_EQ(ErrorOf(WriteElement(n, "coloradd", 4, Num(1))), "Trying to access index 4 from an array with 4 elements");
    EXPECT_EQ(ErrorOf(ReadElement(n, "coloradd", -1)), "trying to access index -1 from an array with 4 elements");
    EXPECT_EQ(ErrorOf(WriteMember(n, "coloradd", ArrayOf({RValue_Number(1)}))), "Invalid array passed to colorAdd property");
    EXPECT_EQ(ErrorOf(WriteMember(n, "colormultiply", ArrayOf({}))), "Invalid array passed to colorMultiply property");

    // Scalars, origins and image values with their override flags.
    node->m_flags = 0;
    Check(n, {
                 {"xorigin", Num(3), "number 3"},
                 {"gain", Num(0.5), "number 0.5"},
                 {"imagespeed", Num(2), "number 2"},
                 {"rotation", Num(90), "number 90"},
             });
    // The exact value matters: the four writes may raise these two flags and must leave the other
    // bits clear.
    EXPECT_EQ(node->m_flags, 1 | 4);
    EXPECT_EQ(ErrorOf(ReadElement(n, "gain", 0)), "trying to index a property which is not an array");

    // Kind-specific reads on a graphic-track node.
    node->m_track = TrackOf(Track(eTrack_Graphic));
    // These fields are filled directly, since scripts can't write them. The instance id is set on
    // purpose on a node whose track is not an instance track.
    node->m_spriteIndex = 6;
    node->m_instanceId = 100012;
    // What a read gives depends on the track's type: the sprite index 6 shows, but the instance id
    // reads -4 although 100012 is stored. frameSizeX differs from the read-only ones, as the write
    // raises no error yet has no effect.
    Check(n, {
                 {"spriteIndex", Num(1), "number 6", "Unable to set property"},
                 {"instanceID", Num(1), "number -4", "Unable to set property"},
                 {"soundIndex", Num(1), "number -1", "Unable to set property"},
                 {"sequence", Num(1), "number -1", "Unable to set property"},
                 {"frameSizeX", Num(40), "number -1"},
             });
    // Checked on the field itself, because the -1 that scripts read would also hide a stored
    // value.
    EXPECT_EQ(node->m_frameSizeX, 0);
    EXPECT_EQ(Eval(ReadMember(n, "track")).pObj, node->m_track);
    EXPECT_EQ(Show(ReadMember(n, "parent")), "number -1");
    // A text-track node takes its layout values and their parameter bits.
    node->m_track = TrackOf(Track(eTrack_Text));
    node->m_setValues = 0;
    Check(n, {{"frameSizeX", Num(40), "number 40"}, {"lineSpacing", Num(2), "number 2"}});
    // The bits were cleared just before, so the two layout writes account for bits 20 and 22 and
    // nothing else is marked.
    EXPECT_EQ(node->m_setValues, (1 << 20) | (1 << 22));
    // The field still holds 6 from above; it is the change to a text track that hides it.
    EXPECT_EQ(Show(ReadMember(n, "spriteIndex")), "number -1");

    // The child list.
    auto* child = new TrackEvalNode(node);
    // Passing the parent to the constructor does not put the child in the parent's list here, so
    // the test links it by hand before reading activeTracks.
    node->m_firstChild = child;
    EXPECT_EQ(Objects(ReadMember(n, "activeTracks")), (std::vector<QVObjectBase*>{child}));
    EXPECT_EQ(Eval(ReadMember(ObjectValue(child), "parent")).pObj, node);
    EXPECT_EQ(ErrorOf(ReadElement(n, "activeTracks", 1)), "trying to access index 1 from an array with 1 elements");
    EXPECT_EQ(ErrorOf(WriteMember(n, "activeTracks", ArrayOf({}))), "Unable to set property");
}

// ---- instances ---------------------------------------------------------------------------

TEST_P(SequenceViews, InstanceProperties) {
    // Set before the writes because the head position is limited by the length of the attached
    // sequence: 12 reads back as 10 and -5 as 0.
    m_sequence->m_length = 10;
    auto* instance = new CSequenceInstance();
    const RValue vi = ObjectValue(instance);
    EXPECT_EQ(Describe(Eval(ReadMember(vi, "sequence"))), "number -1");
    // The sequence rows must come before the head rows, which need a sequence with a length. Bad
    // sequences print a message and raise no error. Of the head direction only the sign is kept,
    // with 0 counting as forward, so 0.25 gives 1 and -3 gives -1. Volume has a lower limit of 0
    // but lets 3 through, and speedScale may be negative.
    struct Write {
        const char* name;
        std::string value;
        const char* read;
        const char* printed;
    } writes[] = {
        {"sequence", Num(0), "", "setting sequence ID 0!!!\n"},
        {"sequence", Num(57), "", "sequence property - specified sequence does not exist\n"},
        {"sequence", Value(Track(eTrack_Group)), "", "sequence property - specified object is not a sequence\n"},
        {"sequence", Value(m_value), "", "setting sequence ID -2147483648!!!\n"},  // the object as a number
        {"headPosition", Num(-5), "number 0", ""},
        {"headPosition", Num(12), "number 10", ""},
        {"headPosition", Num(4.5), "number 4.5", ""},
        {"headDirection", Num(0), "number 1", ""},
        {"headDirection", Num(-3), "number -1", ""},
        {"headDirection", Num(0.25), "number 1", ""},
        {"speedScale", Num(-2), "number -2", ""},
        {"volume", Num(-1), "number 0", ""},
        {"volume", Num(3), "number 3", ""},
    };
    for (const Write& w : writes) {
        ::testing::internal::CaptureStdout();
        Eval(WriteMember(vi, w.name, w.value));
        EXPECT_EQ(Printed(), w.printed) << w.name;
        if (*w.read) {
            EXPECT_EQ(Describe(Eval(ReadMember(vi, w.name))), w.read) << w.name;
        }
    }
    // The refused rows came before the one that wrote the object, so this confirms that the last
    // write took effect despite the odd number it prints.
    EXPECT_EQ(Eval(ReadMember(vi, "sequence")).pObj, m_sequence);
    // Writing the head position moves the last position along with it; 4.5 was the last value
    // written.
    EXPECT_EQ(instance->m_lastHeadPosition, 4.5f);
    for (const char* name : {"paused", "finished", "activeTracks", "elementID", "async_load", "event_data"})
        EXPECT_EQ(ErrorOf(WriteMember(vi, name, Num(1))), "Unable to set property") << name;
    EXPECT_EQ(Describe(Eval(ReadMember(vi, "paused"))), "number 0");
    EXPECT_EQ(ErrorOf(ReadElement(vi, "volume", 0)), "trying to index a property which is not an array");
    // With nothing evaluated yet the list is an empty array, not the -1 used for a missing object.
    EXPECT_TRUE(Objects(ReadMember(vi, "activeTracks")).empty());
    EXPECT_EQ(ErrorOf(ReadElement(vi, "activeTracks", 0)), "trying to access index 0 from an array with 0 elements");
}

TEST_P(SequenceViews, ElementIdFollowsTheElementShowingTheInstance) {
    auto* instance = new CSequenceInstance();
    // Layer elements refer to the instance by this number, so an element added with index 3 shows
    // it and one with 9 does not.
    instance->m_id = 3;
    const RValue vi = ObjectValue(instance);
    Value(vi);
    EXPECT_EQ(Show(ReadMember(vi, "elementID")), "number -1");  // no room
    auto room = std::make_unique<CRoom>();
    // Run_Room is a global that the lookup depends on, so the previous room is kept and put back
    // at the end.
    CRoom* const previous = Run_Room;
    Run_Room = room.get();
    CLayer* layer = CLayerManager::AddLayer(room.get(), 0, "Sequences");
    // Adds a sequence element for the given instance index to the layer and gives the id of the
    // new element, which the reads below are compared with.
    auto add = [&](std::int32_t instanceIndex) {
        auto* e = static_cast<CLayerSequenceElement*>(CLayerManager::GetNewElement(eLayerElementType_Sequence));
        e->m_instanceIndex = instanceIndex;
        return CLayerManager::AddNewElement(room.get(), layer, e, false);
    };
    // A room and a layer are not enough: without an element for the instance the answer is still
    // -1.
    EXPECT_EQ(Show(ReadMember(vi, "elementID")), "number -1");
    // An element that shows another instance comes first, so a lookup that just took the first
    // element of the layer would fail.
    add(9);
    const std::int32_t first = add(3);
    EXPECT_EQ(NumberOf(ReadMember(vi, "elementID")), first);
    // The read also stores the id it found in the instance, which is why the steps below remove
    // that element and ask again.
    EXPECT_EQ(instance->m_elementId, first);
    CLayerManager::RemoveElement(room.get(), first, false, false);
    const std::int32_t again = add(3);
    EXPECT_NE(again, first);
    // The stored id now names a removed element, so the read has to notice this and search again
    // instead of returning it.
    EXPECT_EQ(NumberOf(ReadMember(vi, "elementID")), again);
    CLayerManager::RemoveElement(room.get(), again, false, false);
    EXPECT_EQ(Show(ReadMember(vi, "elementID")), "number -1");
    // When the search finds nothing the stored id is reset too, so no stale id is left in the
    // instance.
    EXPECT_EQ(instance->m_elementId, -1);
    room.reset();
    Run_Room = previous;
}

}  // namespace
