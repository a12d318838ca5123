// Sequence objects with their defaults, keyframe stores, track lists, links and tags, change
// stamps, and what the collector does with them.
#include "sequence_test_fixture.h"

#include "zarnith/foundation/error_raise.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/variable_names.h"

namespace {

// Builds sequences, tracks, keyframe stores and curves by hand and checks how they start out,
// order themselves, link up, report changes and get collected. Objects stay alive through the
// sequence and curve tables, through ObjectContainer_Add, or through an owner that is itself held.
// A test that runs the collector must therefore root what it wants to keep and unroot it before it
// ends. Change checks follow one pattern: copy a stamp, alter something deeper in the structure,
// then ask the outer object whether it changed since.
struct SequenceModel : SequenceObjectsTest {
    // A missing member gives -999, so a lookup that fails cannot pass for the -1 that unset
    // members hold.
    static double Member(QVObjectBase* object, const char* name) {
        RValue* cell = QVObjectBase_FindByName(object, name);
        return cell ? cell->val : -999;
    }

    // The channel goes in twice, as the key's own m_channel and as the map's lookup key, and the
    // two must agree. The caller owns the map until a store accepts it.
    static CKeyChannelMap* OneKey(eSequenceKeyKind kind, std::int32_t channel) {
        auto* map = new CKeyChannelMap(1);
        auto* key = new CTrackKeyBase(kind);
        key->m_channel = channel;
        map->Insert(channel, key);
        return map;
    }
};

TEST_F(SequenceModel, NewObjectsHaveTheirDefaults) {
    CSequence* s = CreateSequence();
    EXPECT_EQ(s->m_volume, 1);
    EXPECT_EQ(s->m_playbackSpeed, 30);
    EXPECT_EQ(s->m_loopmode, 0);
    EXPECT_EQ(s->m_tracks.first, nullptr);
    EXPECT_EQ(s->m_messageEventKeyframes->m_count, 0);
    EXPECT_EQ(s->m_momentKeyframes->m_count, 0);
    EXPECT_STREQ(s->m_className, "Sequence");
    // The event members must exist and hold -1. If one were absent, Member would return -999 and
    // the name streamed at the end would tell which.
    for (const char* name : {"event_create", "event_destroy", "event_clean_up", "event_step", "event_step_begin",
                             "event_step_end", "event_async_system", "event_broadcast_message"})
        EXPECT_EQ(Member(s, name), -1) << name;

    auto* colour = new CTrackKeyBase(eKey_Colour);
    EXPECT_EQ(colour->m_colour, -1);
    EXPECT_EQ(colour->m_curveIndex, -1);
    EXPECT_FALSE(colour->m_curveEmbedded);
    EXPECT_STREQ(colour->m_className, "SequenceColourKeyframeData");
    auto* moment = new CTrackKeyBase(eKey_Moment);
    EXPECT_EQ(Member(moment, "event"), -1);
    EXPECT_STREQ(moment->m_className, "SequenceKeyframeData");

    auto* node = new TrackEvalNode(nullptr);
    EXPECT_EQ(node->m_lastPosition, -1);
    EXPECT_EQ(node->m_scalex, 1);
    EXPECT_EQ(node->m_colorMultiply[3], 1);
    auto* instance = new CSequenceInstance();
    EXPECT_EQ(instance->m_id, -1);
    EXPECT_EQ(instance->m_headDirection, 1);
    auto* channel = new CAnimCurveChannel();
    EXPECT_EQ(channel->m_iterations, 16);
    auto* curve = new CAnimCurve();
    EXPECT_EQ(curve->m_index, -1);

    // A real track brings a keyframe store of the matching key kind, while a group track has none,
    // so callers of GetKeyframeStore must expect null.
    CSequenceBaseTrack* real = Sequence_NewTrack(eTrack_Real);
    CSequenceBaseTrack* group = Sequence_NewTrack(eTrack_Group);
    EXPECT_STREQ(real->m_className, "SequenceRealTrack");
    EXPECT_STREQ(group->m_className, "SequenceTrack");
    ASSERT_NE(real->GetKeyframeStore(), nullptr);
    EXPECT_EQ(real->GetKeyframeStore()->m_keyKind, eKey_Real);
    EXPECT_EQ(group->GetKeyframeStore(), nullptr);
    // Ids count every track of the run, and the registry finds them.
    EXPECT_EQ(group->m_trackId, real->m_trackId + 1);
    EXPECT_EQ(Sequence_FindTrack(group->m_trackId), group);
}

TEST_F(SequenceModel, KeyframesStaySortedAndRefuseAnEqualPosition) {
    auto* store = new CKeyFrameStore(eKey_Graphic);
    // The store is rooted because the collector runs near the end of this test and no track owns
    // the store.
    ObjectContainer_Add(store);
    const std::uint64_t before = store->m_stamp;
    // Storage doubles when full: the third insert needs room for 3 and finds a capacity of 2, so
    // it grows to 4.
    const std::int32_t capacities[] = {1, 2, 4};
    // Inserted out of order on purpose: 10, 0, 5 must come out as 0, 5, 10.
    const float positions[] = {10, 0, 5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(store->AddKeyframe(positions[i], 1, false, OneKey(eKey_Graphic, 0)));
        EXPECT_EQ(store->m_capacity, capacities[i]);
    }
    EXPECT_EQ(store->m_keyframes[0]->m_position, 0);
    EXPECT_EQ(store->m_keyframes[1]->m_position, 5);
    EXPECT_EQ(store->m_keyframes[2]->m_position, 10);
    // Position 5 is taken, so the insert fails even though the length differs. A refused map stays
    // with the caller, which has to delete it; an accepted one belongs to the store.
    CKeyChannelMap* refused = OneKey(eKey_Graphic, 0);
    EXPECT_FALSE(store->AddKeyframe(5, 2, false, refused));
    EXPECT_EQ(store->m_count, 3);
    delete refused;  // its key is left to the collector
    EXPECT_TRUE(store->HasChangedSince(before));

    // A key changed later shows through the store's refresh.
    const std::uint64_t stamp = store->m_stamp;
    EXPECT_FALSE(store->HasChangedSince(stamp));
    Keyframe_FirstKey(store->m_keyframes[1])->MarkChanged();
    EXPECT_TRUE(store->HasChangedSince(stamp));

    // The key is reachable only through the store, its keyframe and the channel map, so its
    // survival shows that the collector walks that whole path.
    CollectAndSettle(GC_LOAD_GENERATION);
    EXPECT_TRUE(IsLive(Keyframe_FirstKey(store->m_keyframes[2])));
    ObjectContainer_Remove(store);
}

TEST_F(SequenceModel, StampsOfANewObject) {
    // A new object takes the current counter value without raising it, and the comparison is
    // strict. With the counter at 7 the point gets stamp 7 and has not changed since 7;
    // MarkChanged then lifts it above 7.
    const std::uint64_t counter = g_SequenceModel.changeCounter;
    auto* point = new CCurvePoint();
    EXPECT_EQ(point->m_stamp, counter);
    EXPECT_EQ(point->m_refreshedAt, counter);
    EXPECT_FALSE(point->HasChangedSince(counter));
    point->MarkChanged();
    EXPECT_TRUE(point->HasChangedSince(counter));
}

TEST_F(SequenceModel, ARealKeyframeAsksItsKeysCurveNotTheKey) {
    // The key names the curve by table index, so a change has to travel from the point through
    // channel, curve and key up to the store.
    CAnimCurve* curve = CreateCurve();
    auto* channel = new CAnimCurveChannel();
    auto* point = new CCurvePoint();
    channel->m_points.push_back(point);
    curve->m_channels.push_back(channel);
    auto* store = new CKeyFrameStore(eKey_Real);
    ObjectContainer_Add(store);
    CKeyChannelMap* map = OneKey(eKey_Real, 0);
    CTrackKeyBase* key = map->Find(0)->v;
    key->m_curveIndex = curve->m_index;
    store->AddKeyframe(0, 1, false, map);
    // Read after the insert, so that adding the keyframe does not itself count as the change.
    std::uint64_t stamp = store->m_stamp;
    // Once a real key names a curve, its own mark is not what the store looks at; a mark on the
    // curve's point is.
    key->MarkChanged();
    EXPECT_FALSE(store->HasChangedSince(stamp));
    point->MarkChanged();
    EXPECT_TRUE(store->HasChangedSince(stamp));
    ObjectContainer_Remove(store);
}

TEST_F(SequenceModel, TrackListsWalkInReverseAndLinksFollowTheirChain) {
    CSequence* s = CreateSequence();
    CSequenceBaseTrack* a = Sequence_NewTrack(eTrack_Graphic);
    CSequenceBaseTrack* b = Sequence_NewTrack(eTrack_Graphic);
    CSequenceBaseTrack* c = Sequence_NewTrack(eTrack_Graphic);
    // Each track goes in at the head, so adding a, b, c gives the list c, b, a, and the first one
    // added ends up as last.
    for (CSequenceBaseTrack* t : {a, b, c}) TrackList_AddFront(s->m_tracks, t, s, nullptr);
    EXPECT_EQ(s->m_tracks.first, c);
    EXPECT_EQ(c->m_next, b);
    EXPECT_EQ(b->m_next, a);
    EXPECT_EQ(s->m_tracks.last, a);

    // Just c gets keyframes. With a linked to b and b to c, both a and b report c's two keys
    // although their own stores are empty.
    c->GetKeyframeStore()->AddKeyframe(0, 1, false, OneKey(eKey_Graphic, 0));
    c->GetKeyframeStore()->AddKeyframe(4, 1, false, OneKey(eKey_Graphic, 0));
    a->AddTag(eTag_Link, b->m_trackId);
    b->AddTag(eTag_Link, c->m_trackId);
    EXPECT_EQ(Track_GetEffectiveStore(a), c->GetKeyframeStore());
    EXPECT_EQ(Track_GetNumKeyframes(a), 2);
    EXPECT_EQ(Track_GetNumKeyframes(b), 2);

    // A chain coming back to a track ends at the last track before the repeat.
    c->AddTag(eTag_Link, a->m_trackId);
    EXPECT_EQ(Track_GetLinkedKeyframeStore(a), c->GetKeyframeStore());
    // An id no track has leaves the track with its own store.
    CSequenceBaseTrack* lone = Sequence_NewTrack(eTrack_Bool);
    // The id must stay above any that the run hands out, or the link would find a real track.
    lone->AddTag(eTag_Link, 99999);
    EXPECT_EQ(Track_GetLinkedTrack(lone), nullptr);
    EXPECT_EQ(Track_GetEffectiveStore(lone), lone->GetKeyframeStore());
}

TEST_F(SequenceModel, TagsOfEnabledAndVisible) {
    CSequenceBaseTrack* t = Sequence_NewTrack(eTrack_Group);
    EXPECT_TRUE(Track_IsEnabled(t));
    EXPECT_TRUE(Track_IsVisible(t));
    // Enabling a track that is already enabled must not create a tag list.
    Track_SetEnabled(t, true);
    EXPECT_EQ(t->m_tags, nullptr);
    Track_SetEnabled(t, false);
    EXPECT_FALSE(Track_IsEnabled(t));
    EXPECT_TRUE(Track_IsVisible(t));
    // The two states are independent: enabling the track again must leave the hidden state in
    // place.
    Track_SetVisible(t, false);
    Track_SetEnabled(t, true);
    EXPECT_TRUE(Track_IsEnabled(t));
    EXPECT_FALSE(Track_IsVisible(t));
}

TEST_F(SequenceModel, TheCollectorFreesWhatNothingHoldsAndClearsTheTables) {
    // What is kept hangs on one chain: the table holds the sequence, the sequence its track, and
    // the track its embedded curve. The loose track has no such holder, only a local pointer,
    // which the collector does not count.
    CSequence* kept = CreateSequence();
    CSequenceBaseTrack* track = Sequence_NewTrack(eTrack_Real);
    TrackList_AddFront(kept->m_tracks, track, kept, nullptr);
    CAnimCurve* embedded = CreateCurve();
    track->AddEmbeddedCurve(embedded);
    CSequence* dropped = CreateSequence();
    CSequenceBaseTrack* loose = Sequence_NewTrack(eTrack_Audio);
    // Copied now, because the track cannot be read once it has been collected.
    const std::int32_t looseId = loose->m_trackId;
    CAnimCurve* looseCurve = CreateCurve();
    loose->AddEmbeddedCurve(looseCurve);
    ObjectContainer_Remove(looseCurve);  // only the loose track holds it now

    DestroySequence(dropped->m_index);
    CollectAndSettle(GC_LOAD_GENERATION);
    EXPECT_TRUE(IsLive(kept));
    EXPECT_TRUE(IsLive(track));
    EXPECT_TRUE(IsLive(embedded));
    EXPECT_FALSE(IsLive(dropped));
    EXPECT_FALSE(IsLive(loose));
    EXPECT_EQ(Sequence_FindTrack(looseId), nullptr);
    EXPECT_FALSE(ContainsCurve(1));

    // A destroyed sequence a script still holds stays; the table only lets go of it.
    CSequence* held = CreateSequence();
    QVObjectBase* holder = NewStruct();
    // The rooted struct is what keeps the destroyed sequence reachable; without this root both
    // could be collected.
    ObjectContainer_Add(holder);
    holder->AddObject("seq", held, eRValueFlag_Default);
    DestroySequence(held->m_index);
    CollectAndSettle(GC_LOAD_GENERATION);
    EXPECT_TRUE(IsLive(held));
    ObjectContainer_Remove(holder);

    // With the collector off, the table entry still holds its sequence.
    g_GCSettings.m_enabled = false;
    CollectAndSettle(GC_LOAD_GENERATION);
    EXPECT_TRUE(IsLive(kept));
    g_GCSettings.m_enabled = true;
}

}  // namespace
