// SEQN and ACRV written by our builder and read back through the loader, dumped as text; the reader's
// rules for odd but valid records; damaged chunks refused with a clear message and status 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../shell/loader_test_support.h"
#include "zarnith/sequences/anim_curve.h"
#include "zarnith/sequences/sequence_chunk.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/sprites/sprite.h"

namespace {

using namespace loadertest;

// Projects described in memory are built into file bytes, loaded, and checked as one text dump or,
// with single words overwritten, expected to fail with a given message. The sequence and curve
// tables are globals that outlive a test, so the fixture empties them on both sides of it: after
// the base set-up, and before the base tear-down. The index and track id expectations below count
// from zero and depend on that fresh start.
struct SequenceChunk : LoaderTest {
    void SetUp() override {
        LoaderTest::SetUp();
        Sequence_ShutDown();
        Curves_FreeAll();
    }
    void TearDown() override {
        Sequence_ShutDown();
        Curves_FreeAll();
        LoaderTest::TearDown();
    }
};

// "%g" keeps six significant digits and drops trailing zeros, so 0.5f prints as 0.5 and 60.0f as
// 60. 59.9999f would still print as 59.9999, so a "60" in a dump means the loader changed the
// number, not the printing.
std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Null and the empty string print differently, null without quotes, so a dump tells "no name" from
// "a name of no characters".
std::string Text(const char* t) { return t ? std::string("\"") + t + "\"" : "null"; }

// Of a point's handles just the one at index 3 is printed, the one Curve() sets to 0.5. A channel
// prints on one line, however many points it has.
std::string DumpCurve(const CAnimCurve* c, const std::string& pad) {
    std::string out = pad + "curve index " + std::to_string(c->m_index) + "\n";
    for (const CAnimCurveChannel* ch : c->m_channels) {
        out += pad + "  channel " + Text(ch->m_name) + " type " + std::to_string(ch->m_curveType) + " iterations " +
               std::to_string(ch->m_iterations) + ":";
        for (const CCurvePoint* p : ch->m_points) out += " (" + Num(p->m_posx) + ", " + Num(p->m_value) + ", " + Num(p->m_handles[3]) + ")";
        out += "\n";
    }
    return out;
}

// Picks the fields to print by the key's kind, since one key type carries the fields of all kinds.
// A kind without a case here prints its channel number alone, so a new kind needs its own case
// before a dump can check its data.
std::string DumpKey(const CTrackKeyBase* k, const std::string& pad) {
    std::string out = pad + "key " + std::to_string(k->m_channel) + ":";
    switch (k->m_keyKind) {
        case eKey_Graphic: out += " sprite " + std::to_string(k->m_spriteIndex); break;
        case eKey_Audio:
            out += " sound " + std::to_string(k->m_soundIndex) + " emitter " + std::to_string(k->m_emitterIndex) +
                   " mode " + std::to_string(k->m_playbackMode);
            break;
        // Real and colour keys end in the same curve part, so the real case falls through to it.
        // The test of the kind two lines down keeps the colour word out of a real key's text.
        case eKey_Real: out += " value " + Num(k->m_value); [[fallthrough]];
        case eKey_Colour:
            if (k->m_keyKind == eKey_Colour) out += " colour " + std::to_string(k->m_colour);
            out += " curve " + std::to_string(k->m_curveIndex) + (k->m_curveEmbedded ? " embedded" : "");
            break;
        case eKey_Bool: out += k->m_bool ? " true" : " false"; break;
        case eKey_String: out += " " + Text(k->m_text); break;
        case eKey_Sequence: out += " sequence " + std::to_string(k->m_sequenceIndex); break;
        case eKey_SpriteFrames: out += " image " + std::to_string(k->m_imageIndex); break;
        case eKey_Instance: out += " object " + std::to_string(k->m_objectIndex); break;
        case eKey_Text:
            out += " " + Text(k->m_text) + (k->m_wrap ? " wrap" : " nowrap") + " align " +
                   std::to_string(k->m_alignment) + " font " + std::to_string(k->m_fontIndex);
            break;
        case eKey_MessageEvent:
            for (const char* m : k->m_messages) out += " " + Text(m);
            break;
        case eKey_Moment: out += " " + Text(k->m_text); break;
    }
    out += "\n";
    // Follows the pointer, not the m_curveEmbedded flag, so a curve present without its flag, or a
    // flag without its curve, shows up as a difference in the dump.
    if (k->m_embeddedCurve) out += DumpCurve(k->m_embeddedCurve, pad + "  ");
    return out;
}

std::string DumpStore(const CKeyFrameStore* store, const std::string& pad) {
    std::string out;
    for (std::int32_t i = 0; i < store->m_count; ++i) {
        const Keyframe* f = store->m_keyframes[i];
        out += pad + "keyframe at " + Num(f->m_position) + " length " + Num(f->m_length) +
               (f->m_stretch ? " stretch" : "") + (f->m_disabled ? " disabled" : "") + "\n";
        std::vector<const CTrackKeyBase*> keys;
        f->m_channels->ForEach([&](std::int32_t, CTrackKeyBase* k) { keys.push_back(k); });
        // The map's visiting order is no part of what is tested, so keys are put in channel order
        // to keep the text stable.
        std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return a->m_channel < b->m_channel; });
        for (const CTrackKeyBase* k : keys) out += DumpKey(k, pad + "  ");
    }
    return out;
}

// Writes a track before its sub-tracks, two spaces deeper per level. The loader puts each track in
// front of its siblings, so a list written mask, subject in the file prints as subject, mask.
std::string DumpTrack(CSequenceBaseTrack* t, const std::string& pad) {
    std::string out = pad + "track " + std::to_string(t->m_trackId) + " type " + std::to_string(t->m_type) + " " +
                      Text(t->m_name) + " subType " + std::to_string(t->m_subType) + " traits " +
                      std::to_string(t->m_traits) + (t->m_dataFlag ? " flag" : "") +
                      (Track_IsVisible(t) ? "" : " invisible") + (Track_IsEnabled(t) ? "" : " disabled");
    // Only the linked track's id is printed, which keeps the dump finite. The keyframes still
    // appear, because the store printed below is the effective one: for a linked track, that of
    // the track it leads to.
    if (CSequenceBaseTrack* linked = Track_GetLinkedTrack(t)) out += " linked " + std::to_string(linked->m_trackId);
    if (t->m_type == eTrack_Real || t->m_type == eTrack_Colour) out += " interpolation " + std::to_string(t->m_interpolation);
    out += "\n";
    for (const CAnimCurve* c : t->m_curves) out += DumpCurve(c, pad + "  ");
    if (CKeyFrameStore* store = Track_GetEffectiveStore(t)) out += DumpStore(store, pad + "  ");
    for (CSequenceBaseTrack* sub = t->m_subTracks.first; sub; sub = sub->m_next) {
        // The parent pointer has no place in the text, so it is checked here while walking. Tracks
        // directly under a sequence do not pass this check.
        EXPECT_EQ(sub->m_parent, t);
        out += DumpTrack(sub, pad + "  ");
    }
    return out;
}

// Slots holding null are skipped, but an entry the loader made from a hole is an object and prints
// with its default values. Both keyframe stores are read without a null check, so a sequence must
// own them even when they are empty.
std::string DumpTable() {
    std::string out;
    for (CSequence* s : g_SequenceTable.slots) {
        if (!s) continue;
        out += "sequence " + std::to_string(s->m_index) + " " + Text(s->m_name) + " loop " + std::to_string(s->m_loopmode) +
               " speed " + Num(s->m_playbackSpeed) + "/" + std::to_string(s->m_playbackSpeedType) + " length " +
               Num(s->m_length) + " origin " + Num(s->m_xorigin) + "," + Num(s->m_yorigin) + " volume " +
               Num(s->m_volume) + " events " + std::to_string(s->m_eventFunctionCount) + "\n";
        out += "  messages\n" + DumpStore(s->m_messageEventKeyframes, "    ");
        out += "  moments\n" + DumpStore(s->m_momentKeyframes, "    ");
        for (CSequenceBaseTrack* t = s->m_tracks.first; t; t = t->m_next) out += DumpTrack(t, "  ");
    }
    return out;
}

// What the three integers mean depends on the track kind that holds the key. On an audio track 4,
// 1, 2 reads back as sound 4, emitter 1, mode 2; on a colour track the first is the colour and the
// second the curve index.
databuild::SSeqChannel Channel(std::int32_t channel, std::int32_t a, std::int32_t b = 0, std::int32_t c = 0) {
    databuild::SSeqChannel ch;
    ch.channel = channel;
    ch.ints[0] = a;
    ch.ints[1] = b;
    ch.ints[2] = c;
    return ch;
}

// An empty list is valid input and writes a record of zero names; as a moment it reads back as a
// null text.
databuild::SSeqChannel TextChannel(std::int32_t channel, std::vector<std::string> texts) {
    databuild::SSeqChannel ch;
    ch.channel = channel;
    ch.texts = std::move(texts);
    return ch;
}

// The length matters for track keyframes alone: message and moment keyframes read back with length
// 0 whatever is passed here, as the dump shows for those given 5.
databuild::SSeqKeyframe Frame(float position, std::vector<databuild::SSeqChannel> channels, float length = 1) {
    databuild::SSeqKeyframe k;
    k.position = position;
    k.length = length;
    k.channels = std::move(channels);
    return k;
}

// The kind is stored in the file as a text, not a number, so a misspelt one builds without
// complaint and is refused at load as an unknown track kind.
databuild::SSeqTrack Track(const char* kind, const char* name, std::vector<databuild::SSeqKeyframe> frames = {}) {
    databuild::SSeqTrack t;
    t.typeName = std::string("ZN") + kind;
    t.name = name;
    t.keyframes = std::move(frames);
    return t;
}

// Makes one channel with two points: the first is left at its defaults, which read back as (0, 0,
// 0), the second is (1, y, 0.5). Tests tell curves apart by the channel name and by y.
databuild::SSeqCurve Curve(const char* channelName, float y) {
    databuild::SSeqCurve c;
    databuild::SSeqCurveChannel ch;
    ch.name = channelName;
    ch.curveType = 2;
    ch.iterations = 8;
    databuild::SSeqCurvePoint p0, p1;
    p1.posx = 1;
    p1.value = y;
    p1.handles[3] = 0.5f;
    ch.points = {p0, p1};
    c.channels = {ch};
    return c;
}

// The project behind most sequence tests. Its first sequence holds the odd records, then come a
// hole and a sequence with just a name. The expected dump, the byte offsets in
// DamagedChunksAreRefused and the ids in the tags depend on its exact contents and order, so a
// change here has to be carried into those.
databuild::Project Game() {
    databuild::Project p;
    databuild::Sequence walk;
    walk.name = "seq_walk";
    walk.loopmode = 1;
    walk.playbackSpeed = 12;
    walk.playbackSpeedType = 1;
    walk.length = 60;
    walk.xorigin = 16;
    walk.yorigin = -8;
    walk.volume = 0.5f;
    // Written late one first, and just short of 60: the dump expects them sorted by position, with
    // 59.9999 rounded to 60. The number of names also fixes the record sizes that the damage test
    // counts on.
    walk.messages = {Frame(59.9999f, {TextChannel(0, {"start", "go"})}, 5), Frame(10, {TextChannel(1, {"mid"})})};
    walk.moments = {Frame(20, {TextChannel(0, {"on_moment"})}, 5), Frame(30, {TextChannel(0, {})})};
    // Four entries go in and the dump expects an event count of 3.
    walk.eventFunctions = {{3, "scr_step"}, {-1, "scr_none"}, {9, "scr_far"}, {0, ""}};

    // Track ids follow construction order: C is 0, B 1, A 2 (pre-order, file order).
    databuild::SSeqTrack c = Track("GraphicTrack", "C", {Frame(0, {Channel(0, 7)}), Frame(4, {Channel(0, 8)}, 2)});
    databuild::SSeqTrack b = Track("GraphicTrack", "B", {Frame(9, {Channel(0, 1)})});
    // A tag is a pair of a key and a value. Key 0 links to the track with the id given as value,
    // here 0, which is C. The id is a plain number, so a track inserted before C would silently
    // turn the link elsewhere.
    b.tags = {{0, 0}};
    databuild::SSeqTrack a = Track("GraphicTrack", "A", {Frame(11, {Channel(0, 2)})});
    // Links to id 1, which is B and itself linked to C, so the effective store is found through a
    // chain of two. Key 1 with value 0 makes the track invisible; the pair with key 5 leaves no
    // trace in the dump.
    a.tags = {{0, 1}, {1, 0}, {5, 0}};

    databuild::SSeqTrack group = Track("GroupTrack", "group");
    // Booleans are stored as whole words but judged by the low byte: 1 reads as true, 256 (0x100)
    // as false because its low byte is zero, and 255 as true.
    group.subTracks = {Track("AudioTrack", "audio", {Frame(0, {Channel(2, 4, 1, 2)})}),
                       Track("BoolTrack", "bool", {Frame(0, {Channel(0, 1)}), Frame(1, {Channel(0, 256)}),
                                                   Frame(2, {Channel(0, 255)})})};
    // Key 2 with value 0 disables the group. The dump expects "disabled" on the group's own line
    // and not on its sub-tracks.
    group.tags = {{2, 0}};
    databuild::SSeqTrack real = Track("RealTrack", "real");
    real.interpolation = 1;
    databuild::SSeqChannel rk;
    rk.channel = 0;
    rk.value = 2.5f;
    // The index is -1 because this key brings its own curve. Such a curve stays with the key and
    // takes no slot in the curve table.
    rk.ints[1] = -1;
    rk.hasCurve = true;
    rk.curve = Curve("x", 3);
    databuild::SSeqChannel rk2 = rk;
    rk2.channel = 0;
    rk2.value = 9;
    rk2.hasCurve = false;
    rk2.ints[1] = 0;  // the track's own curve, first in the curve table
    // Two duplicate rules in one line. Of two keyframes at position 0 the first is kept, so value
    // 2.5 remains and 9 is dropped. Of two keys on channel 0 within the keyframe at 5 the later
    // one wins, so value 9 remains.
    real.keyframes = {Frame(0, {rk}), Frame(0, {rk2}), Frame(5, {rk, rk2})};
    // Of the three records just the one with the curve type name yields a curve; the one without a
    // type name and the one of another type are passed over without failing the load.
    real.curves = {{"ZNAnimCurve", Curve("y", 4)}, {"", {}}, {"Other", {}}};
    // The colour is a signed word: 0xFF0000FF has its top bit set and so prints as -16776961.
    databuild::SSeqTrack colour = Track("ColourTrack", "colour", {Frame(0, {Channel(0, -16776961, 0)})});
    databuild::SSeqTrack text = Track("TextTrack", "text");
    // The first integer decides wrapping, and 2 reads as no wrap. The second is the alignment, 2 x
    // 256 + 1 = 513, kept as one number; the third is the font.
    databuild::SSeqChannel tk = Channel(0, 2, 2 * 256 + 1, 4);
    tk.texts = {"hello"};
    text.keyframes = {Frame(0, {tk})};
    databuild::SSeqTrack str = Track("StringTrack", "string", {Frame(0, {TextChannel(0, {"abc"})})});
    databuild::SSeqTrack clip = Track("ClipMaskTrack", "clip");
    clip.subTracks = {Track("ClipMask_Mask", "mask"), Track("ClipMask_Subject", "subject")};
    walk.tracks = {c, b, a, group, real, colour, text, str, clip,
                   Track("SequenceTrack", "seq", {Frame(0, {Channel(0, 1)})}),
                   Track("SpriteFramesTrack", "frames", {Frame(0, {Channel(0, 3)})}),
                   Track("InstanceTrack", "inst", {Frame(0, {Channel(0, 5)})})};
    databuild::Sequence hole;
    // A hole keeps its place in the numbering: it loads as sequence 1, nameless and with defaults,
    // so "seq_plain" stays at index 2.
    hole.empty = true;
    databuild::Sequence plain;
    plain.name = "seq_plain";
    p.sequences = {walk, hole, plain};
    return p;
}

// Loads the bytes from a fresh start and expects the load refused, status 1, with the message.
void ExpectRefused(const std::vector<std::uint8_t>& bytes, const std::string& what, const char* message) {
    // One test can call this many times, so the loader state and the sequence table left by the
    // previous load are cleared first.
    ResetLoader();
    Sequence_ShutDown();
    LoadResult r = Load(bytes);
    EXPECT_FALSE(r.ok) << what;
    EXPECT_EQ(g_exitStatus, 1) << what;
    // Looks for a part of the output, so messages in the tables may stop before a number that
    // depends on the layout, such as the position after "entry 0 at".
    EXPECT_NE(r.out.find(message), std::string::npos) << what << ": " << r.out;
}

// One word of a good file replaced per case; each damaged file must be refused with its message.
struct DamagedWord {
    const char* what;
    // A byte offset from the start of the file, not of the chunk; the tests derive it from the
    // builder's layout.
    std::uint32_t at;
    std::uint32_t value;
    const char* message;
};

// Takes the array by reference so that its length is deduced and a table can grow without a count
// to keep in step. Each case damages its own copy of the good file, so one case cannot hide behind
// the damage of another.
template <std::size_t N>
void ExpectWordsRefused(const std::vector<std::uint8_t>& good, const DamagedWord (&cases)[N]) {
    for (const DamagedWord& c : cases) {
        std::vector<std::uint8_t> bad = good;
        PutWord(&bad, c.at, c.value);
        ExpectRefused(bad, c.what, c.message);
    }
}

TEST_F(SequenceChunk, BuilderAndLoaderAgree) {
    LoadResult r = Load(BuildFile(Game()));
    ASSERT_TRUE(r.ok) << r.out;
    // Tracks appear from id 15 down to 0, the reverse of file order, while ids were given in file
    // order with sub-tracks right after their parent: group 3, audio 4, bool 5, real 6. The real
    // track's curve takes slot 0 of the curve table, and the second sequence is the hole with its
    // defaults.
    const std::string expected = R"(sequence 0 "seq_walk" loop 1 speed 12/1 length 60 origin 16,-8 volume 0.5 events 3
  messages
    keyframe at 10 length 0
      key 1: "mid"
    keyframe at 60 length 0
      key 0: "start" "go"
  moments
    keyframe at 20 length 0
      key 0: "on_moment"
    keyframe at 30 length 0
      key 0: null
  track 15 type 14 "inst" subType 0 traits 0
    keyframe at 0 length 1
      key 0: object 5
  track 14 type 13 "frames" subType 0 traits 0
    keyframe at 0 length 1
      key 0: image 3
  track 13 type 7 "seq" subType 0 traits 0
    keyframe at 0 length 1
      key 0: sequence 1
  track 10 type 8 "clip" subType 0 traits 0
    track 12 type 10 "subject" subType 0 traits 0
    track 11 type 9 "mask" subType 0 traits 0
  track 9 type 6 "string" subType 0 traits 0
    keyframe at 0 length 1
      key 0: "abc"
  track 8 type 17 "text" subType 0 traits 0
    keyframe at 0 length 1
      key 0: "hello" nowrap align 513 font 4
  track 7 type 4 "colour" subType 0 traits 0 interpolation 0
    keyframe at 0 length 1
      key 0: colour -16776961 curve 0
  track 6 type 3 "real" subType 0 traits 0 interpolation 1
    curve index 0
      channel "y" type 2 iterations 8: (0, 0, 0) (1, 4, 0.5)
    keyframe at 0 length 1
      key 0: value 2.5 curve -1 embedded
        curve index -1
          channel "x" type 2 iterations 8: (0, 0, 0) (1, 3, 0.5)
    keyframe at 5 length 1
      key 0: value 9 curve 0
  track 3 type 11 "group" subType 0 traits 0 disabled
    track 5 type 5 "bool" subType 0 traits 0
      keyframe at 0 length 1
        key 0: true
      keyframe at 1 length 1
        key 0: false
      keyframe at 2 length 1
        key 0: true
    track 4 type 2 "audio" subType 0 traits 0
      keyframe at 0 length 1
        key 2: sound 4 emitter 1 mode 2
  track 2 type 1 "A" subType 0 traits 0 invisible linked 1
    keyframe at 0 length 1
      key 0: sprite 7
    keyframe at 4 length 2
      key 0: sprite 8
    keyframe at 9 length 1
      key 0: sprite 1
    keyframe at 11 length 1
      key 0: sprite 2
  track 1 type 1 "B" subType 0 traits 0 linked 0
    keyframe at 0 length 1
      key 0: sprite 7
    keyframe at 4 length 2
      key 0: sprite 8
    keyframe at 9 length 1
      key 0: sprite 1
    keyframe at 11 length 1
      key 0: sprite 2
  track 0 type 1 "C" subType 0 traits 0
    keyframe at 0 length 1
      key 0: sprite 7
    keyframe at 4 length 2
      key 0: sprite 8
    keyframe at 9 length 1
      key 0: sprite 1
    keyframe at 11 length 1
      key 0: sprite 2
sequence 1 null loop 0 speed 30/0 length 0 origin 0,0 volume 1 events 0
  messages
  moments
sequence 2 "seq_plain" loop 0 speed 30/0 length 0 origin 0,0 volume 1 events 0
  messages
  moments
)";
    EXPECT_EQ(DumpTable(), expected);
    // The hole counts as loaded: three entries, three slots.
    EXPECT_EQ(g_SequenceTable.loadedCount, 3);
    EXPECT_TRUE(g_SequenceTable.slots[0]->m_fromDataFile);
    EXPECT_EQ(Sequence_Find("seq_plain"), 2);
    // Sequence 1 has no name, yet searching for an empty name must not find it.
    EXPECT_EQ(Sequence_Find(""), -1);
    EXPECT_EQ(Sequence_Find("nothing"), -1);
    EXPECT_FALSE(Sequence_Exists(-1));
    // The slot count itself is the first index past the end, the edge where an off-by-one would
    // read outside the table.
    EXPECT_FALSE(Sequence_Exists(static_cast<std::int32_t>(g_SequenceTable.slots.size())));
    EXPECT_STREQ(Sequence_GetName(0), "seq_walk");
}

TEST_F(SequenceChunk, AnEmptyChunkLoadsNothing) {
    databuild::Project p;
    databuild::SRawChunk seqn;
    seqn.id = "SEQN";
    // Two little-endian words. The second, at byte 4, is the sequence count, here zero, the same
    // word the damage test overwrites. The chunk is given as raw bytes, so the test does not
    // depend on what the builder does with an empty list.
    seqn.body = {1, 0, 0, 0, 0, 0, 0, 0};
    p.extraChunks = {seqn};
    LoadResult r = Load(BuildFile(p));
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(g_SequenceTable.count, 0);
    EXPECT_EQ(g_SequenceTable.loadedCount, 0);
}

TEST_F(SequenceChunk, DamagedChunksAreRefused) {
    databuild::Layout layout;
    const databuild::Project game = Game();
    const std::vector<std::uint8_t> good = BuildFile(game, &layout);
    const std::uint32_t body = layout.chunkBody["SEQN"];
    const std::uint32_t walk = layout.sequenceEntry[0];
    // The sum to the track count depends on the message keyframes in Game(): 36 bytes for the one
    // with two names and 32 for the one with one name put it at walk + 104. Another message name
    // there would move it by four bytes, and the patches below would hit other words.
    const std::uint32_t firstMessage = walk + 36;  // after the fixed part and the message count
    const std::uint32_t trackCount = [&] {
        // message keyframes: 20 + (4 + 4 + 2 x 4) and 20 + (4 + 4 + 4)
        return walk + 36 + 36 + 32;
    }();
    const std::uint32_t firstTrack = trackCount + 4;
    const auto size = static_cast<std::uint32_t>(good.size());
    // The counts cover both signs: 0xFFFFFFFF is reported as -1, 0x7FFFFFFF as the largest
    // positive value, and plain 5000 is refused because it does not fit the data. The unknown-kind
    // case copies the name's offset into the type's place, so the loader reads the valid text "C"
    // and must refuse it as a kind.
    const DamagedWord cases[] = {
        {"sequence count", body + 4, 0x10000000u, "SEQN chunk: a count of 268435456 does not fit its chunk"},
        {"entry outside", body + 8, size + 16, "SEQN chunk: entry 0 at"},
        {"name outside", walk, size + 4, "SEQN chunk: sequence 0: a text at"},
        {"message count", walk + 32, 0x7FFFFFFFu, "SEQN chunk: sequence 0: its message keyframe count 2147483647"},
        {"channel count", firstMessage + 16, 0xFFFFFFFFu, "sequence 0: its channel count -1 does not fit"},
        {"message texts", firstMessage + 24, 1000000, "sequence 0: its message count 1000000 does not fit"},
        {"track count", trackCount, 5000, "sequence 0: its track count 5000 does not fit"},
        {"type name missing", firstTrack, 0, "SEQN chunk: sequence 0: a track has no type name"},
        {"type name unknown", firstTrack, Word(good, firstTrack + 4), "sequence 0: unknown track kind \"C\""},
        {"tag count", firstTrack + 20, 0x40000000u, "sequence 0: its track counts 1073741824, 0, 0 do not fit"},
        {"keyframe count", firstTrack + 32, 900000, "sequence 0: its keyframe count 900000 does not fit"},
    };
    ExpectWordsRefused(good, cases);
}

// A moment naming two functions, and sub-tracks nested past the limit, are refused.
TEST_F(SequenceChunk, UnreadableRecordsAreRefused) {
    databuild::Project twoNames;
    twoNames.sequences.resize(1);
    twoNames.sequences[0].moments = {Frame(0, {TextChannel(0, {"a", "b"})})};
    databuild::Project deep;
    deep.sequences.resize(1);
    databuild::SSeqTrack nested = Track("GroupTrack", "leaf");
    // Wraps from the inside out: the leaf ends up inside kSequenceMaxTrackDepth groups, one level
    // more than the limit allows. The expected message spells the limit as 32, so a change of the
    // constant needs a change of the text too.
    for (int i = 0; i < kSequenceMaxTrackDepth; ++i) {
        databuild::SSeqTrack outer = Track("GroupTrack", "outer");
        outer.subTracks = {nested};
        nested = outer;
    }
    deep.sequences[0].tracks = {nested};
    const std::pair<const databuild::Project*, const char*> cases[] = {
        {&twoNames, "SEQN chunk: sequence 0: a moment record holds 2 names (at most 1)"},
        {&deep, "SEQN chunk: sequence 0: its sub-tracks nest deeper than 32"},
    };
    for (const auto& [project, message] : cases) ExpectRefused(BuildFile(*project), message, message);
}

// A sprite's own sequence is read with the sprites, before SEQN: its tracks take the first ids,
// and the sprite takes its origin from it.
TEST_F(SequenceChunk, SpritesCarryTheirSequences) {
    databuild::Project p = Game();
    databuild::Sprite sprite;
    sprite.name = "spr_walk";
    // The sprite's sequence is written with entry version 2; the second sprite leaves both
    // settings alone and is expected to have no sequence.
    sprite.entryVersion = 2;
    sprite.hasSequence = true;
    sprite.sequence.name = "spr_walk";
    sprite.sequence.xorigin = 12;
    sprite.sequence.yorigin = 30;
    sprite.sequence.playbackSpeed = 8;
    sprite.sequence.tracks = {Track("SpriteFramesTrack", "frames", {Frame(0, {Channel(0, 0)}), Frame(1, {Channel(0, 1)})})};
    databuild::Sprite plain;
    plain.name = "spr_plain";
    p.sprites = {sprite, plain};
    LoadResult r = Load(BuildFile(p));
    ASSERT_TRUE(r.ok) << r.out;
    CSprite* s = Sprite_Data(0);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->m_sequence, nullptr);
    auto* q = static_cast<CSequence*>(s->m_sequence);
    EXPECT_EQ(s->m_xOrigin, 12);
    EXPECT_EQ(s->m_yOrigin, 30);
    EXPECT_EQ(q->m_playbackSpeed, 8);
    ASSERT_NE(q->m_tracks.first, nullptr);
    EXPECT_EQ(q->m_tracks.first->m_trackId, 0);
    EXPECT_EQ(Track_GetNumKeyframes(q->m_tracks.first), 2);
    EXPECT_EQ(Sprite_Data(1)->m_sequence, nullptr);
    // The table's tracks come after it.
    EXPECT_EQ(g_SequenceTable.slots[0]->m_tracks.last->m_trackId, 1);
    // The fixture empties sequences and curves but not sprites, so the test clears them itself,
    // before the second load and again at its end.
    Sprite_ClearAll();

    // The widest origins: 2^31 - 1 is 2^31 as a float, and stays the largest origin there is.
    p.sprites[0].sequence.xorigin = 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so the smallest value
    // cannot be written as one negated literal.
    p.sprites[0].sequence.yorigin = -2147483647 - 1;
    r = Load(BuildFile(p));
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(Sprite_Data(0)->m_xOrigin, 2147483647);
    EXPECT_EQ(Sprite_Data(0)->m_yOrigin, -2147483647 - 1);
    Sprite_ClearAll();
}

// ---- ACRV ---------------------------------------------------------------------------------

databuild::SAnimCurveAsset CurveAsset(const char* name, databuild::SSeqCurve curve) {
    databuild::SAnimCurveAsset asset;
    asset.name = name;
    asset.curve = std::move(curve);
    return asset;
}

// Four entries: a named curve, a nameless one without channels, one with two channels, and a hole.
// The nameless curve and the hole still take slots 1 and 3, which keeps "ac_two" at index 2.
databuild::Project Curves() {
    databuild::Project p;
    databuild::SSeqCurve two = Curve("x", 3);
    databuild::SSeqCurveChannel linear;
    // An empty channel name goes into the file and comes back as null, as the dump of the second
    // channel shows.
    linear.name = "";
    linear.curveType = 0;
    linear.iterations = 4;
    // The first point keeps its defaults, so the channel runs (0, 0), (0.5, 10), (1, -2).
    linear.points.resize(3);
    linear.points[1].posx = 0.5f;
    linear.points[1].value = 10;
    linear.points[2].posx = 1;
    linear.points[2].value = -2;
    two.channels.push_back(linear);
    databuild::SAnimCurveAsset hole;
    hole.empty = true;
    p.animCurves = {CurveAsset("ac_bounce", Curve("y", 4)), CurveAsset("", {}), CurveAsset("ac_two", two), hole};
    return p;
}

TEST_F(SequenceChunk, CurvesRoundTrip) {
    LoadResult r = Load(BuildFile(Curves()));
    ASSERT_TRUE(r.ok) << r.out;
    std::string dump;
    for (const CAnimCurve* c : g_CurveTable.slots)
        if (c) dump += Text(c->m_name) + (c->m_loaded ? " loaded\n" : "\n") + DumpCurve(c, "  ");
    EXPECT_EQ(dump, R"("ac_bounce" loaded
  curve index 0
    channel "y" type 2 iterations 8: (0, 0, 0) (1, 4, 0.5)
null loaded
  curve index 1
"ac_two" loaded
  curve index 2
    channel "x" type 2 iterations 8: (0, 0, 0) (1, 3, 0.5)
    channel null type 0 iterations 4: (0, 0, 0) (0.5, 10, 0) (1, -2, 0)
null loaded
  curve index 3
)");
    EXPECT_EQ(AnimCurve_Find("ac_two"), 2);
    // The search respects letter case, and in the next line an empty name finds neither of the two
    // nameless curves.
    EXPECT_EQ(AnimCurve_Find("AC_TWO"), -1);
    EXPECT_EQ(AnimCurve_Find(""), -1);
    EXPECT_STREQ(AnimCurve_GetName(0), "ac_bounce");
    // Null stands for two things here: a curve that exists without a name, at 1, and an index past
    // the table, at 9.
    EXPECT_EQ(AnimCurve_GetName(1), nullptr);
    EXPECT_EQ(AnimCurve_GetName(9), nullptr);
    // 0.75 lies halfway between the points at 0.5 and 1, so the linear channel gives 10 + 0.5 x
    // (-2 - 10) = 4.
    EXPECT_FLOAT_EQ(GetCurve(2)->m_channels[1]->Evaluate(0.75f), 4);
}

// Sequence keys name curves by their place in ACRV: a curve the sequence reader made first
// moves above the chunk's curves, and the key's index finds the ACRV curve.
TEST_F(SequenceChunk, ASequenceCurveMadeFirstMovesAboveTheChunksCurves) {
    databuild::Project p = Curves();
    p.sequences = Game().sequences;
    LoadResult r = Load(BuildFile(p));
    ASSERT_TRUE(r.ok) << r.out;
    // Four curves from the chunk and the real track's own curve "y". The embedded curve "x" of the
    // key is not counted, as it has no slot.
    ASSERT_EQ(g_CurveTable.count, 5);
    EXPECT_STREQ(GetCurve(0)->m_name, "ac_bounce");
    CSequenceBaseTrack* real = nullptr;
    for (CSequenceBaseTrack* t = g_SequenceTable.slots[0]->m_tracks.first; t; t = t->m_next)
        if (t->m_type == eTrack_Real) real = t;
    ASSERT_NE(real, nullptr);
    ASSERT_EQ(real->m_curves.size(), 1u);
    EXPECT_EQ(real->m_curves[0]->m_index, 4);
    EXPECT_EQ(GetCurve(4), real->m_curves[0]);
    // The track finds its curve by index, so the curve's own number, its slot and this search must
    // agree after the move.
    EXPECT_EQ(real->FindEmbeddedCurve(4), real->m_curves[0]);
    const CKeyFrameStore* store = real->GetKeyframeStore();
    // The last keyframe is the one at 5, whose surviving key names curve 0. Without ACRV that
    // index means the track's own curve; with it the same 0 means "ac_bounce", as the key's number
    // is left alone by the move.
    const CTrackKeyBase* key = Keyframe_FirstKey(store->m_keyframes[store->m_count - 1]);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->m_curveIndex, 0);
    EXPECT_STREQ(GetCurve(key->m_curveIndex)->m_name, "ac_bounce");
    // What the reader made carries its script views.
    EXPECT_STREQ(real->m_className, "SequenceRealTrack");
    EXPECT_STREQ(store->m_className, "SequenceKeyframeStore");
    EXPECT_TRUE(store->HasMember("keyframes"));
    EXPECT_STREQ(store->m_keyframes[0]->m_className, "SequenceKeyframe");
    // The key's class name depends on the kind of track, unlike the names of the store and the
    // keyframe.
    EXPECT_STREQ(key->m_className, "SequenceRealKeyframeData");
    // A run-time curve takes the first free slot.
    EXPECT_EQ(CreateCurve()->m_index, 5);
}

TEST_F(SequenceChunk, DamagedCurvesAreRefused) {
    databuild::Layout layout;
    const std::vector<std::uint8_t> good = BuildFile(Curves(), &layout);
    const std::uint32_t body = layout.chunkBody["ACRV"];
    const std::uint32_t first = layout.animCurveEntry[0];
    const auto size = static_cast<std::uint32_t>(good.size());
    // Offsets count from the first curve's entry: its name at 0, its channel count at 8, the point
    // count of its first channel at 24. The point count is tried both as a negative number, where
    // 0xFFFFFFF0 reads as -16, and as a positive one too large for the data.
    const DamagedWord cases[] = {
        {"curve count", body + 4, 0x20000000u, "ACRV chunk: a count of 536870912 does not fit its chunk"},
        {"entry outside", body + 8, size + 16, "ACRV chunk: entry 0 at"},
        {"name outside", first, size + 4, "ACRV chunk: curve 0: a text at"},
        {"channel count", first + 8, 0x7FFFFFFFu, "ACRV chunk: curve 0: its channel count 2147483647 does not fit"},
        {"point count", first + 24, 0xFFFFFFF0u, "ACRV chunk: curve 0: channel 0: its point count -16 does not fit"},
        {"point count too large", first + 24, 100000, "ACRV chunk: curve 0: channel 0: its point count 100000 does not"},
    };
    ExpectWordsRefused(good, cases);
}

}  // namespace
