// Keyframe lookup, heads and their wrap, track paths, the evaluation tree and the key queues,
// on sequences built in memory.
#include "sequence_test_fixture.h"
#include "zarnith/sequences/sequence_playback.h"

namespace {

// Drives playback from the bottom up: finding keys at a position or in a range, wrapping the head,
// evaluating parameter tracks, and walking a nested track tree. Tests describe keyframes as short
// lists, which the helpers turn into filled stores or tracks. Objects that no table holds go into
// the rooted list and are released at teardown. The track stack, the instance table and the key
// queues are global, so a test must leave the stack balanced, while teardown empties the other
// two. Parameter values are read through per-track caches that are rebuilt when a key's curve
// changes.
struct Key {
    float position, length;
    bool stretch = false;
};

struct SequencePlayback : SequenceObjectsTest {
    // Roots, instances and queues are let go before the base teardown runs. The queues hold plain
    // pointers to keyframes, so entries left over would reach into the next test.
    void TearDown() override {
        for (QVObjectBase* o : rooted) ObjectContainer_Remove(o);
        SequenceManager_FreeInstances();
        g_SequenceQueues = SSequenceQueues{};
        SequenceObjectsTest::TearDown();
    }

    // The store is rooted before it is filled and stays so until teardown, so a test can use it
    // without an owning track.
    CKeyFrameStore* Store(std::initializer_list<Key> keys, eSequenceKeyKind kind = eKey_Real) {
        auto* store = new CKeyFrameStore(kind);
        ObjectContainer_Add(store);
        rooted.push_back(store);
        Fill(store, keys, kind);
        return store;
    }
    // Each entry becomes one keyframe with a single key on channel 0. A repeated position in the
    // list is refused by the store and shows up as a failure here.
    static void Fill(CKeyFrameStore* store, std::initializer_list<Key> keys, eSequenceKeyKind kind) {
        for (const Key& k : keys) {
            auto* map = new CKeyChannelMap(1);
            auto* key = new CTrackKeyBase(kind);
            key->m_channel = 0;
            map->Insert(0, key);
            EXPECT_TRUE(store->AddKeyframe(k.position, k.length, k.stretch, map));
        }
    }

    std::vector<QVObjectBase*> rooted;  // let go at the end
};

TEST_F(SequencePlayback, FindKeyAtTheKeysHoldingAPosition) {
    CKeyFrameStore* two = Store({{0, 10}, {10, 5}});
    CKeyFrameStore* stretched = Store({{10, 1, true}, {30, 5}});
    // A key covers its start but not its end: {0, 10} holds 9.5, while 10 belongs to the next key.
    // Position 15 is past {10, 5} when the sequence runs to 100, but still counts as that key when
    // 15 is the sequence's end. A stretched key reaches up to the next one, so the key at 10 holds
    // 29 despite its length of 1.
    const struct {
        CKeyFrameStore* store;
        float x, end;
        std::int32_t expected;
    } cases[] = {
        {two, 9.5f, 100, 0}, {two, 10, 100, 1}, {two, 15, 100, -1}, {two, 15, 15, 1},
        {two, -1, 100, -1},  {stretched, 29, 100, 0}, {stretched, 30, 100, 1}, {stretched, 9, 100, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyFrameStore_FindKeyAt(c.store, c.x, c.end), c.expected) << "x " << c.x << " end " << c.end;
    EXPECT_EQ(KeyFrameStore_FindKeyAt(Store({}), 0, 0), -1);
}

TEST_F(SequencePlayback, FindKeysInRangeByDirectionAndEdge) {
    CKeyFrameStore* three = Store({{0, 1}, {5, 1}, {9, 1}});
    CKeyFrameStore* pair = Store({{5, 1}, {10, 1}});
    CKeyFrameStore* low = Store({{0, 1}, {5, 1}});
    // Going forward, the far end of the range is left out unless edge is set and that end is the
    // sequence's end: 5 to 10 finds key 0 alone, or keys 0 and 1 with edge. Going backward, first
    // and last come in playing order, so 5 to 0 gives first 1 and last 0.
    const struct {
        CKeyFrameStore* store;
        float a, b, d;
        bool edge;
        float end;
        bool found;
        std::int32_t first, last;
    } cases[] = {
        {three, 0, 5, 1, false, 10, true, 0, 0},
        {pair, 5, 10, 1, true, 10, true, 0, 1},
        {pair, 5, 10, 1, false, 10, true, 0, 0},
        {low, 5, 0, -1, false, 10, true, 1, 0},
        {three, 20, 30, 1, false, 40, false, -1, -1},
    };
    for (const auto& c : cases) {
        std::int32_t first = -1, last = -1;
        EXPECT_EQ(KeyFrameStore_FindKeysInRange(c.store, c.a, c.b, c.d, c.edge, c.end, &first, &last), c.found)
            << c.a << " to " << c.b;
        // With nothing found the two outputs have no meaning, so they are not compared.
        if (!c.found) continue;
        EXPECT_EQ(first, c.first) << c.a << " to " << c.b;
        EXPECT_EQ(last, c.last) << c.a << " to " << c.b;
    }
}

TEST_F(SequencePlayback, FindCrossedKeyframesAcrossAWrapOrABounce) {
    CKeyFrameStore* keys = Store({{0, 1}, {1, 1}, {15, 1}, {29, 1}});
    // Slot 0 holds the keys met before the wrap or bounce, slot 1 those met after it. Each slot
    // has its own first and last index.
    std::int32_t f[2], l[2];
    // Loop 28 -> 2 over the end of 30: the keys up to the end, then those from 0.
    ASSERT_TRUE(KeyFrameStore_FindCrossedKeyframes(keys, ePlayback_Loop, 1, 30, 28, 2, 1, true, true, f, l));
    EXPECT_EQ(f[0], 3);
    EXPECT_EQ(l[0], 3);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(l[1], 1);
    // Ping-pong after a bounce at 0: back from 1 to 0, then on from 0 to 2.
    ASSERT_TRUE(KeyFrameStore_FindCrossedKeyframes(keys, ePlayback_PingPong, 1, 30, 1, 2, 1, false, true, f, l));
    // The direction passed in is the one after the bounce. The first leg runs backward, so its
    // first index is 1 and its last 0. The key at 0 is the turning point and appears in both legs.
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(l[0], 0);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(l[1], 1);
    // An unknown playback mode finds nothing, even though the keys at 0 and 1 lie between 0 and 2.
    EXPECT_FALSE(KeyFrameStore_FindCrossedKeyframes(keys, 7, 1, 30, 0, 2, 1, true, false, f, l));
}

TEST_F(SequencePlayback, LoopKeyAtTheNewHeadWaitsForTheNextStep) {
    // A step covers where the head was but not where it arrives. The key at 1 is therefore skipped
    // on arrival and reported when the head leaves 1, so it fires once rather than twice.
    CKeyFrameStore* message = Store({{1, 0}});
    std::int32_t f[2], l[2];
    // 29 -> 1 (wrapped): nothing; 1 -> 3: the key once; 3 -> 5: nothing.
    EXPECT_FALSE(KeyFrameStore_FindCrossedKeyframes(message, ePlayback_Loop, 0.5f, 30, 29, 1, 1, true, true, f, l));
    EXPECT_TRUE(KeyFrameStore_FindCrossedKeyframes(message, ePlayback_Loop, 0.5f, 30, 1, 3, 1, true, false, f, l));
    EXPECT_EQ(f[0], 0);
    EXPECT_FALSE(KeyFrameStore_FindCrossedKeyframes(message, ePlayback_Loop, 0.5f, 30, 3, 5, 1, true, false, f, l));
}

TEST_F(SequencePlayback, KeyLengthOfPlainAndStretchedKeys) {
    // A plain key returns its own length. A stretched one runs to one short of the next key, 30 -
    // 10 - 1 = 19, or of the sequence's end if it is last, 60 - 30 - 1 = 29. An index outside the
    // store gives 0.
    CKeyFrameStore* keys = Store({{0, 4}, {10, 1, true}, {30, 2, true}});
    EXPECT_EQ(KeyFrameStore_GetKeyLength(keys, 0, 60), 4);
    EXPECT_EQ(KeyFrameStore_GetKeyLength(keys, 1, 60), 19);
    EXPECT_EQ(KeyFrameStore_GetKeyLength(keys, 2, 60), 29);
    EXPECT_EQ(KeyFrameStore_GetKeyLength(keys, -1, 60), 0);
    EXPECT_EQ(KeyFrameStore_GetKeyLength(keys, 3, 60), 0);
}

TEST_F(SequencePlayback, WrapHeadPerMode) {
    CSequence* s = CreateSequence();
    s->m_length = 60;
    // One-shot clamps to 0 or 60 and finishes only at the end it is moving toward, so -0.5 going
    // forward becomes 0 without finishing. Loop keeps the remainder, 61.5 - 60 = 1.5. Ping-pong
    // mirrors, 61 to 59 with the direction flipped; 125 is a full round trip of 120 plus 5, so it
    // keeps its direction, and exactly 60 already turns back. An unknown mode leaves a head of 70
    // as it is.
    const struct {
        std::int32_t mode;
        float head, direction;
        float expectedHead, expectedDirection;
        bool finished, wrapped;
    } cases[] = {
        {ePlayback_OneShot, 61, 1, 60, 1, true, true},
        {ePlayback_OneShot, -0.5f, 1, 0, 1, false, false},
        {ePlayback_OneShot, -0.5f, -1, 0, -1, true, true},
        {ePlayback_OneShot, -2, -1, 0, -1, true, true},
        {ePlayback_OneShot, 30, 1, 30, 1, false, false},
        {ePlayback_Loop, 61.5f, 1, 1.5f, 1, false, true},
        {ePlayback_Loop, -0.5f, -1, 59.5f, -1, false, true},
        {ePlayback_Loop, 60.5f, 1, 0.5f, 1, false, true},
        {ePlayback_PingPong, 61, 1, 59, -1, false, true},
        {ePlayback_PingPong, -1, -1, 1, 1, false, true},
        {ePlayback_PingPong, 125, 1, 5, 1, false, true},
        {ePlayback_PingPong, 60, 1, 60, -1, false, true},
        {5, 70, 1, 70, 1, false, false},
    };
    for (const auto& c : cases) {
        s->m_loopmode = c.mode;
        // Head and direction are both read and written by the call, so each case works on copies.
        float head = c.head, direction = c.direction;
        bool finished = false, wrapped = false;
        Sequence_WrapHead(s, &head, &direction, &finished, &wrapped);
        EXPECT_FLOAT_EQ(head, c.expectedHead) << "mode " << c.mode << " head " << c.head;
        EXPECT_EQ(direction, c.expectedDirection) << "mode " << c.mode << " head " << c.head;
        EXPECT_EQ(finished, c.finished) << "mode " << c.mode << " head " << c.head;
        EXPECT_EQ(wrapped, c.wrapped) << "mode " << c.mode << " head " << c.head;
    }
    // Without length loop and ping-pong leave the head alone (no division by 0).
    s->m_length = 0;
    for (std::int32_t mode : {ePlayback_Loop, ePlayback_PingPong}) {
        s->m_loopmode = mode;
        float head = 5, direction = 1;
        // Both flags start as true here, so the checks pass only if the call writes them even when
        // it leaves the head alone.
        bool finished = true, wrapped = true;
        Sequence_WrapHead(s, &head, &direction, &finished, &wrapped);
        EXPECT_EQ(head, 5);
        EXPECT_FALSE(finished);
        EXPECT_FALSE(wrapped);
    }
}

TEST_F(SequencePlayback, TrackPathsHashAndMapFromTheStack) {
    int a = 0, b = 0;
    const void* one[] = {&a};
    // The hash takes the low 32 bits of each address on the path. The empty path hashes to 0.
    const auto x = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&a));
    EXPECT_EQ(STrackPath::Hash(one, 1), (x << 24) | (x >> 7));
    EXPECT_EQ(STrackPath::Hash(one, 0), 0u);

    TrackPathMap<int> map;
    // The map's key is the whole stack at the time of the call. The value 7 is stored under a then
    // b, so after the pop the shorter path of a alone finds nothing.
    TrackStack_Push(&a);
    TrackStack_Push(&b);
    map.InsertCurrent(7);
    TrackStack_Pop();
    EXPECT_EQ(map.FindCurrent(), nullptr);
    // Keys of their own: addresses past the end of one may be b's, wherever the compiler puts it.
    int others[20] = {};
    // Twenty more paths below a make the map hold 21 entries, after which the first one must still
    // be found.
    for (int i = 0; i < 20; ++i) {
        TrackStack_Push(&others[i]);
        map.InsertCurrent(100 + i);
        TrackStack_Pop();
    }
    TrackStack_Push(&b);
    ASSERT_NE(map.FindCurrent(), nullptr);
    EXPECT_EQ(*map.FindCurrent(), 7);
    // Removing one path must not hide others, so an entry from the middle of the loop is looked up
    // afterwards.
    map.RemoveCurrent();
    EXPECT_EQ(map.FindCurrent(), nullptr);
    TrackStack_Pop();
    TrackStack_Push(&others[13]);
    ASSERT_NE(map.FindCurrent(), nullptr);
    EXPECT_EQ(*map.FindCurrent(), 113);
    TrackStack_Pop();
    // The second pop takes off a, which has stayed on the stack since the start. The count of 20
    // is the 21 inserted paths less the removed one.
    TrackStack_Pop();
    EXPECT_EQ(map.Count(), 20u);
    EXPECT_EQ(g_TrackStack.count, 0);
}

TEST_F(SequencePlayback, ResolvingParameterNames) {
    CSequenceBaseTrack* t = Sequence_NewTrack(eTrack_Real);
    ObjectContainer_Add(t);
    rooted.push_back(t);
    // Names resolve to parameter numbers, also when written in capitals. An unknown name and a
    // null one both give 0. The number is also the parameter's bit in a node's m_setValues.
    const struct {
        const char* name;
        std::int32_t param;
    } cases[] = {{"Position", 14}, {"IMAGE_ANGLE", 8}, {"image_blend", 10}, {"frame_size", 20},
                 {"lineSpacing", 22}, {"gain", 5}, {"speed", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        CTrackKeyBase::SetText(t->m_name, c.name);
        // No parameter has this number, so a result of 0 has to come from the call and not from a
        // value left in the field.
        t->m_subType = -5;
        SequenceTrack_ResolveBuiltinName(t);
        EXPECT_EQ(t->m_subType, c.param) << (c.name ? c.name : "null");
    }
}

TEST_F(SequencePlayback, InstanceTableReusesSlots) {
    CSequenceInstance* a = SequenceManager_CreateInstance();
    CSequenceInstance* b = SequenceManager_CreateInstance();
    EXPECT_EQ(a->m_id, 0);
    EXPECT_EQ(b->m_id, 1);
    SequenceManager_DestroyInstance(a);
    // A freed slot, a negative id and an id past the end all read as null. The count is of live
    // instances, not of slots.
    EXPECT_EQ(SequenceManager_GetInstance(0), nullptr);
    EXPECT_EQ(SequenceManager_GetInstance(-1), nullptr);
    EXPECT_EQ(SequenceManager_GetInstance(9), nullptr);
    EXPECT_EQ(g_SequenceInstances.count, 1);
    // The new instance takes the freed slot 0, so an id kept after its instance is destroyed can
    // later name a different one. Instance 1 does not move.
    CSequenceInstance* c = SequenceManager_CreateInstance();
    EXPECT_EQ(c->m_id, 0);
    EXPECT_EQ(SequenceManager_GetInstance(1), b);
    SequenceManager_DestroyInstance(nullptr);
}

TEST_F(SequencePlayback, NestedAndSelfNestedSequencesInTheTree) {
    // Parent: a sequence track with a key at 20 (length 30) holding a child of length 10; the
    // child holds a sequence track naming the parent itself.
    CSequence* parent = CreateSequence();
    CSequence* child = CreateSequence();
    parent->m_length = 60;
    child->m_length = 10;
    CSequenceBaseTrack* outer = Sequence_NewTrack(eTrack_Sequence);
    Fill(outer->GetKeyframeStore(), {{20, 30}}, eKey_Sequence);
    Keyframe_FirstKey(outer->GetKeyframeStore()->m_keyframes[0])->m_sequenceIndex = child->m_index;
    TrackList_AddFront(parent->m_tracks, outer, parent, nullptr);
    CSequenceBaseTrack* inner = Sequence_NewTrack(eTrack_Sequence);
    Fill(inner->GetKeyframeStore(), {{0, 10}}, eKey_Sequence);
    Keyframe_FirstKey(inner->GetKeyframeStore()->m_keyframes[0])->m_sequenceIndex = parent->m_index;
    // Tracks are added at the front, so the group added next comes before this one, and the child
    // nodes follow the same order.
    TrackList_AddFront(child->m_tracks, inner, child, nullptr);
    CSequenceBaseTrack* group = Sequence_NewTrack(eTrack_Group);
    TrackList_AddFront(child->m_tracks, group, child, nullptr);

    CSequenceInstance* instance = SequenceManager_CreateInstance();
    instance->m_sequence = parent->m_index;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The nested head is the parent's head less the key's position, wrapped by the child's own
    // loop mode: 25.7 - 20 = 5.7; 45 - 20 = 25, which one-shot clamps to 10; 35 - 20 = 15, which
    // loop brings to 5.
    const struct {
        std::int32_t mode;
        float previous, head, nested;
    } cases[] = {{ePlayback_OneShot, 25, 25.7f, 5.7f}, {ePlayback_OneShot, 44, 45, 10}, {ePlayback_Loop, 34, 35, 5}};
    for (const auto& c : cases) {
        child->m_loopmode = c.mode;
        // The parent must be on the stack during evaluation. That is how the inner track is
        // recognised as naming a sequence already being walked, which stops endless recursion.
        TrackStack_Push(parent);
        SequenceInstance_EvaluateTracks(instance, parent, &instance->m_activeTracks, nullptr, identity, nullptr,
                                        parent->m_tracks.first, c.head, c.previous, 1, false);
        // Popped before the ASSERT checks, since a failing ASSERT leaves the test at once and
        // would leave the parent on the global stack.
        TrackStack_Pop();
        TrackEvalNode* node = instance->m_activeTracks;
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->m_sequenceId, child->m_index);
        // The child's group node (first in its list) evaluated at the nested head; the self-nested
        // track got a node that entered nothing.
        TrackEvalNode* first = node->m_firstChild;
        ASSERT_NE(first, nullptr);
        EXPECT_FLOAT_EQ(first->m_lastPosition, c.nested) << "parent head " << c.head;
        ASSERT_NE(first->m_next, nullptr);
        EXPECT_EQ(first->m_next->m_sequenceId, -1);
        EXPECT_EQ(g_TrackStack.count, 0);
    }
    // At 19.9 the key does not count yet.
    TrackStack_Push(parent);
    SequenceInstance_EvaluateTracks(instance, parent, &instance->m_activeTracks, nullptr, identity, nullptr,
                                    parent->m_tracks.first, 19.9f, 19, 1, false);
    TrackStack_Pop();
    // The head is not rounded up to 20. The node must also drop the child it entered in the
    // earlier cases and go back to -1.
    EXPECT_EQ(instance->m_activeTracks->m_sequenceId, -1);
}

TEST_F(SequencePlayback, QueuedKeysOfAOneShotHeadAtItsEnd) {
    CSequence* s = CreateSequence();
    s->m_length = 60;
    s->m_playbackSpeed = 2;
    s->m_playbackSpeedType = 1;
    // The second key sits exactly at the sequence's end and has no length. Forward steps normally
    // leave out the position they arrive at, so it is queued only because a one-shot head stops
    // there and will never step past it.
    Fill(s->m_messageEventKeyframes, {{59, 1}, {60, 0}}, eKey_MessageEvent);
    CSequenceInstance* instance = SequenceManager_CreateInstance();
    // The step is read from the instance's last and current head, here 59 to 60. Both keys are
    // queued in order of position, with the element id of 4 passed through to the entry.
    instance->m_lastHeadPosition = 59;
    instance->m_headPosition = 60;
    SequenceInstance_QueueMessageEvents(instance, s, 4, 60);
    ASSERT_EQ(g_SequenceQueues.messages.size(), 2u);
    EXPECT_EQ(g_SequenceQueues.messages[0].elementId, 4);
    EXPECT_EQ(g_SequenceQueues.messages[1].keyframe, s->m_messageEventKeyframes->m_keyframes[1]);
}

TEST_F(SequencePlayback, SpriteFramesTrackFrameAt) {
    CSequenceBaseTrack* t = Sequence_NewTrack(eTrack_SpriteFrames);
    ObjectContainer_Add(t);
    rooted.push_back(t);
    Fill(t->GetKeyframeStore(), {{0, 1, true}, {10, 1, true}}, eKey_SpriteFrames);
    // Frames are interpolated between the two keys' image indices. The first keeps its default, so
    // position 4 gives 0 + 4 / 10 * 5 = 2. A position before the first key gives -1.
    Keyframe_FirstKey(t->GetKeyframeStore()->m_keyframes[1])->m_imageIndex = 5;
    EXPECT_FLOAT_EQ(SpriteFramesTrack_GetFrameAt(t, 4), 2);
    EXPECT_FLOAT_EQ(SpriteFramesTrack_GetFrameAt(t, -1), -1);

    CSequenceBaseTrack* single = Sequence_NewTrack(eTrack_SpriteFrames);
    ObjectContainer_Add(single);
    rooted.push_back(single);
    // A lone stretched key counts on from its image index by one frame per unit of position: 3 +
    // 0.5 = 3.5. Without the stretch its length of 0 covers nothing, so the answer is -1.
    Fill(single->GetKeyframeStore(), {{0, 0, true}}, eKey_SpriteFrames);
    Keyframe_FirstKey(single->GetKeyframeStore()->m_keyframes[0])->m_imageIndex = 3;
    EXPECT_FLOAT_EQ(SpriteFramesTrack_GetFrameAt(single, 0.5f), 3.5f);
    single->GetKeyframeStore()->m_keyframes[0]->m_stretch = false;
    EXPECT_FLOAT_EQ(SpriteFramesTrack_GetFrameAt(single, 0.5f), -1);
}

TEST_F(SequencePlayback, ApplyTransformMovesScalesAndTurns) {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The arguments after the matrix are position, scale, angle and origin. Points multiply as row
    // vectors, with the offset in elements 12 and 13. The x offset is 100 - 10 * 2 = 80, so x = 11
    // lands on 11 * 2 + 80 = 102.
    Sequence_ApplyTransform(m, 100, 50, 2, 3, 0, 10, 5);
    // A point at the origin (10, 5) lands on (100, 50); one at (11, 5) one x scale further.
    EXPECT_FLOAT_EQ(10 * m[0] + 5 * m[4] + m[12], 100);
    EXPECT_FLOAT_EQ(10 * m[1] + 5 * m[5] + m[13], 50);
    EXPECT_FLOAT_EQ(11 * m[0] + 5 * m[4] + m[12], 102);
}

// A parameter track in the roots with keys (position, length, value or colour, stretched).
struct ParamKey {
    float position, length, value;
    bool stretch = false;
    std::int32_t colour = 0;
};

// Builds a rooted track whose name decides which parameter it drives. Interpolation 1 blends
// between keys and 0 holds the earlier one.
CSequenceBaseTrack* ParamTrack(std::vector<QVObjectBase*>& rooted, eSequenceTrackType type, const char* name,
                               std::initializer_list<ParamKey> keys, std::int32_t interpolation = 1) {
    CSequenceBaseTrack* t = Sequence_NewTrack(type);
    ObjectContainer_Add(t);
    rooted.push_back(t);
    CTrackKeyBase::SetText(t->m_name, name);
    // Must follow SetText, because the parameter number is worked out from the name the track has
    // at this moment.
    SequenceTrack_ResolveBuiltinName(t);
    t->m_interpolation = interpolation;
    for (const ParamKey& k : keys) {
        auto* map = new CKeyChannelMap(1);
        // Colour tracks get one key holding a packed colour. Other tracks get the same value on
        // channels 0 and 1, so a parameter with x and y receives both.
        for (std::int32_t channel = 0; channel < (type == eTrack_Colour ? 1 : 2); ++channel) {
            auto* key = new CTrackKeyBase(type == eTrack_Colour ? eKey_Colour : eKey_Real);
            key->m_channel = channel;
            key->m_value = k.value;
            key->m_colour = k.colour;
            map->Insert(channel, key);
        }
        EXPECT_TRUE(t->GetKeyframeStore()->AddKeyframe(k.position, k.length, k.stretch, map));
    }
    return t;
}

TEST_F(SequencePlayback, RealTrackValuesFromTheirPoints) {
    CSequenceBaseTrack* two = ParamTrack(rooted, eTrack_Real, "gain", {{0, 1, 2}, {10, 1, 4}});
    CSequenceBaseTrack* held = ParamTrack(rooted, eTrack_Real, "gain", {{0, 1, 2}, {10, 1, 4}}, 0);
    CSequenceBaseTrack* single = ParamTrack(rooted, eTrack_Real, "gain", {{0, 10, 7}});
    CSequenceBaseTrack* stretched = ParamTrack(rooted, eTrack_Real, "gain", {{0, 10, 7, true}});
    // Halfway between 2 and 4 the blending track gives 3 and the holding one stays at 2. Outside
    // its range a single key still gives its value, so both -3 and 20 read 7.
    const struct {
        CSequenceBaseTrack* track;
        float at, length, expected;
    } cases[] = {{two, 5, 60, 3}, {held, 5, 60, 2}, {single, 20, 60, 7}, {single, -3, 60, 7}, {stretched, 31, 30, 7}};
    for (const auto& c : cases) {
        float v = -1;
        ASSERT_TRUE(SequenceTrack_GetValueAt(c.track, 0, c.at, c.length, &v, nullptr)) << c.at;
        EXPECT_FLOAT_EQ(v, c.expected) << c.at;
    }
    // The cache holds a key's start and end as two points. A plain key ends at its own length of
    // 10, while a stretched one ignores that length.
    EXPECT_EQ(single->m_channelCaches[0].x, (std::vector<float>{0, 10}));
    EXPECT_EQ(stretched->m_channelCaches[0].x, (std::vector<float>{0, 31}));
    // A disabled track has no value.
    Track_SetEnabled(two, false);
    float v = -1;
    EXPECT_FALSE(SequenceTrack_GetValueAt(two, 0, 5, 60, &v, nullptr));
    // Integrals: one point of 2 over [3, 8] is 10, and nothing backwards.
    CSequenceBaseTrack* flat = ParamTrack(rooted, eTrack_Real, "image_speed", {{0, 0, 2}});
    // Reading a value first fills the channel cache of the new track before it is integrated. The
    // area is then 2 * (8 - 3) = 10.
    ASSERT_TRUE(SequenceTrack_GetValueAt(flat, 0, 0, 60, &v, nullptr));
    ASSERT_TRUE(SequenceTrack_Integrate(flat, 0, 3, 8, &v));
    EXPECT_FLOAT_EQ(v, 10);
    // The output still holds 10 from the call before, so the 0 must really be written. A reversed
    // range succeeds with 0 rather than giving a negative area.
    ASSERT_TRUE(SequenceTrack_Integrate(flat, 0, 8, 3, &v));
    EXPECT_FLOAT_EQ(v, 0);
    // A ramp from 0 to 10 over [0, 10], linear: 50 under it.
    CSequenceBaseTrack* ramp = ParamTrack(rooted, eTrack_Real, "image_speed", {{0, 1, 0}, {10, 1, 10}});
    ASSERT_TRUE(SequenceTrack_GetValueAt(ramp, 0, 0, 60, &v, nullptr));
    ASSERT_TRUE(SequenceTrack_Integrate(ramp, 0, 0, 10, &v));
    EXPECT_FLOAT_EQ(v, 50);
}

TEST_F(SequencePlayback, ColourTracksPackTheirChannels) {
    CSequenceBaseTrack* red = ParamTrack(rooted, eTrack_Colour, "image_blend", {{0, 1, 0, false, static_cast<std::int32_t>(0xFF0000FFu)}});
    std::uint32_t packed = 0;
    float unused;
    // A colour comes back through the last argument, as four packed bytes. With a single key and
    // no curve the key's colour passes through unchanged.
    ASSERT_TRUE(SequenceTrack_GetValueAt(red, 0, 0, 60, &unused, &packed));
    EXPECT_EQ(packed, 0xFF0000FFu);
    // A curve overshooting above 1 packs as 255, below 0 as 0.
    CSequenceBaseTrack* curved = ParamTrack(rooted, eTrack_Colour, "image_blend", {{0, 10, 0}});
    auto* curve = new CAnimCurve();
    auto* channel = new CAnimCurveChannel();
    curve->m_channels = {channel};
    // Curve values for colours are on a scale of 0 to 255, so 382.5 stands for 1.5 and has to be
    // limited before packing. Otherwise it would not fit its byte.
    for (float value : {382.5f, -100.0f}) {
        auto* point = new CCurvePoint();
        // Curve positions run from 0 to 1 over the key's length of 10, so track position 0 reads
        // the first point and position 10 the second.
        point->m_posx = channel->m_points.empty() ? 0.0f : 1.0f;
        point->m_value = value;
        channel->m_points.push_back(point);
    }
    CTrackKeyBase* key = Keyframe_FirstKey(curved->GetKeyframeStore()->m_keyframes[0]);
    // The flag makes the key use its own curve pointer instead of looking one up by index, so this
    // curve needs no place in the table. Its one channel feeds all four bytes of the colour.
    key->m_curveEmbedded = true;
    key->m_embeddedCurve = curve;
    curved->m_interpolation = 0;
    ASSERT_TRUE(SequenceTrack_GetValueAt(curved, 0, 0, 60, &unused, &packed));
    EXPECT_EQ(packed, 0xFFFFFFFFu);
    ASSERT_TRUE(SequenceTrack_GetValueAt(curved, 0, 10, 60, &unused, &packed));
    EXPECT_EQ(packed, 0u);
}

TEST_F(SequencePlayback, ParametersIntoTheNodeAndApplyOnce) {
    CSequenceBaseTrack* graphic = Sequence_NewTrack(eTrack_Graphic);
    ObjectContainer_Add(graphic);
    rooted.push_back(graphic);
    CSequenceBaseTrack* position = ParamTrack(rooted, eTrack_Real, "Position", {{0, 1, 5}, {10, 1, 15}});
    CSequenceBaseTrack* gain = ParamTrack(rooted, eTrack_Colour, "gain", {{0, 1, 0, false, -1}});
    TrackList_AddFront(graphic->m_subTracks, gain, graphic, graphic);
    TrackList_AddFront(graphic->m_subTracks, position, graphic, graphic);
    auto* node = new TrackEvalNode(nullptr);
    ObjectContainer_Add(node);
    rooted.push_back(node);
    // The last argument is a mask of bits per parameter; -1 has them all set and stands for having
    // no parent. Position at 5 lies halfway from 5 to 15, giving 10 for both x and y.
    SequenceTrack_EvaluateParameters(graphic, 5, 60, node, -1);
    EXPECT_FLOAT_EQ(node->m_posx, 10);
    EXPECT_FLOAT_EQ(node->m_posy, 10);
    EXPECT_EQ(node->m_gain, 1);  // "gain" on a colour track writes nothing
    // The bit for gain is set although the colour track wrote no gain, so a set bit alone does not
    // prove that the value came from the track.
    EXPECT_EQ(node->m_setValues, (1 << 14) | (1 << 5));

    // Apply-once: without a parent only the first evaluation writes it.
    position->m_dataFlag = true;
    // A new node is needed because the first one has already had its position written, and
    // apply-once depends on that.
    auto* fresh = new TrackEvalNode(nullptr);
    ObjectContainer_Add(fresh);
    rooted.push_back(fresh);
    SequenceTrack_EvaluateParameters(graphic, 5, 60, fresh, -1);
    EXPECT_FLOAT_EQ(fresh->m_posx, 10);
    // At 8 the track's value would be 13, but the node keeps the 10 from its first evaluation.
    SequenceTrack_EvaluateParameters(graphic, 8, 60, fresh, -1);
    EXPECT_FLOAT_EQ(fresh->m_posx, 10);
    // Under a parent that writes position every time it applies at every evaluation.
    const std::int32_t parentWrites = ~(1 << 14);
    SequenceTrack_EvaluateParameters(graphic, 8, 60, fresh, parentWrites);
    EXPECT_FLOAT_EQ(fresh->m_posx, 13);
    SequenceTrack_EvaluateParameters(graphic, 9, 60, fresh, parentWrites);
    EXPECT_FLOAT_EQ(fresh->m_posx, 14);
}

TEST_F(SequencePlayback, ACurveChangeRebuildsOnlyTheTracksNamingIt) {
    CAnimCurve* curve = CreateCurve();
    auto* channel = new CAnimCurveChannel();
    auto* point = new CCurvePoint();
    point->m_value = 3;
    channel->m_points.push_back(point);
    curve->m_channels.push_back(channel);
    CSequenceBaseTrack* curved = ParamTrack(rooted, eTrack_Real, "gain", {{0, 10, 0}});
    // Naming the curve makes the key's own value of 0 irrelevant for channel 0. It is done before
    // the first read, so no cache exists yet that would have to be rebuilt.
    curved->GetKeyframeStore()->m_keyframes[0]->m_channels->Find(0)->v->m_curveIndex = curve->m_index;
    CSequenceBaseTrack* plain = ParamTrack(rooted, eTrack_Real, "gain", {{0, 10, 1}});
    float v = 0;
    ASSERT_TRUE(SequenceTrack_GetValueAt(curved, 0, 0, 60, &v, nullptr));
    EXPECT_FLOAT_EQ(v, 3);
    // The plain track is read once as well, so that it has a cache whose stamp can be compared
    // later.
    ASSERT_TRUE(SequenceTrack_GetValueAt(plain, 0, 0, 60, &v, nullptr));
    const std::uint64_t plainStamp = plain->m_cacheStamp;
    const std::uint64_t curvedStamp = curved->m_cacheStamp;
    point->m_value = 6;
    // Writing the field does not raise a stamp by itself. Without this mark the curved track would
    // go on serving 3 from its cache.
    point->MarkChanged();
    ASSERT_TRUE(SequenceTrack_GetValueAt(curved, 0, 0, 60, &v, nullptr));
    EXPECT_FLOAT_EQ(v, 6);
    EXPECT_GT(curved->m_cacheStamp, curvedStamp);
    ASSERT_TRUE(SequenceTrack_GetValueAt(plain, 0, 0, 60, &v, nullptr));
    // The plain track names no curve, so its cache must survive a change elsewhere. An equal stamp
    // shows that it was not rebuilt.
    EXPECT_EQ(plain->m_cacheStamp, plainStamp);
}

}  // namespace
