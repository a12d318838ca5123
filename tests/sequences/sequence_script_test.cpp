// The "Sequence" script view read and written by assembled programs, and the preparation that
// binds event and moment functions as methods.
#include "sequence_script_support.h"
#include "zarnith/sequences/sequence_chunk.h"
#include "zarnith/value/function_registry.h"

namespace {

using namespace seqtest;

// The writes run in table order on one sequence, so a row's expected read can depend on earlier
// rows: the three out-of-range loopmode rows read back 2 because the first row stored 2. A refused
// value keeps the old one and prints a line, while length -5 and volume -1 silently become 0.
// Values convert to the property's kind, so the text 12.5 reads as a number and the name 7 as a
// string.
TEST_F(SequenceScript, DefaultsConversionsAndLimits) {
    const std::pair<const char*, const char*> defaults[] = {
        {"loopmode", "number 0"}, {"playbackSpeed", "number 30"}, {"playbackSpeedType", "number 0"},
        {"length", "number 0"},   {"volume", "number 1"},         {"xorigin", "number 0"},
        {"event_step", "number -1"}, {"event_broadcast_message", "number -1"},
    };
    for (const auto& [name, shown] : defaults) EXPECT_EQ(Describe(Eval(ReadMember(m_value, name))), shown) << name;
    EXPECT_TRUE(Objects(ReadMember(m_value, "messageEventKeyframes")).empty());
    EXPECT_TRUE(Objects(ReadMember(m_value, "tracks")).empty());

    // Taken before the table so that the comparison after the loop covers the whole run of writes.
    const std::uint64_t stamp = m_sequence->m_stamp;
    struct Write {
        const char* name;
        std::string value;
        const char* read;
        const char* printed;
    } writes[] = {
        {"loopmode", Num(2), "number 2", ""},
        {"loopmode", Num(3), "number 2", "Trying to set loopmode property of sequence to out-of-bounds value 3.000000\n"},
        {"loopmode", Num(-1), "number 2", "Trying to set loopmode property of sequence to out-of-bounds value -1.000000\n"},
        {"loopmode", Num(123456789), "number 2",
         "Trying to set loopmode property of sequence to out-of-bounds value 123456789.000000\n"},
        {"playbackSpeedType", Num(2), "number 0",
         "Trying to set playbackSpeedType property of sequence to out-of-bounds value 2.000000\n"},
        {"length", Num(-5), "number 0", ""},
        {"volume", Num(-1), "number 0", ""},
        {"playbackSpeed", Str("12.5"), "number 12.5", ""},
        {"name", Num(7), "string '7'", ""},
    };
    // Printed() ends the capture, so a row needs its own. An empty expected text also checks that
    // the write was silent.
    for (const Write& w : writes) {
        ::testing::internal::CaptureStdout();
        Eval(WriteMember(m_value, w.name, w.value));
        EXPECT_EQ(Printed(), w.printed) << w.name;
        EXPECT_EQ(Describe(Eval(ReadMember(m_value, w.name))), w.read) << w.name;
    }
    // The setters mark nothing changed.
    EXPECT_EQ(m_sequence->m_stamp, stamp);
    EXPECT_EQ(ErrorOf(ReadElement(m_value, "name", 0)), "trying to index a property which is not an array");
}

TEST_F(SequenceScript, TracksAndKeyframeLists) {
    CSequenceBaseTrack* a = Sequence_NewTrack(eTrack_Graphic);
    CSequenceBaseTrack* b = Sequence_NewTrack(eTrack_Graphic);
    CSequenceBaseTrack* c = Sequence_NewTrack(eTrack_Graphic);
    const RValue va = ObjectValue(a), vb = ObjectValue(b), vc = ObjectValue(c);
    Eval(WriteMember(m_value, "tracks", ArrayOf({va, vb, vc})));
    // The sequence's list reads back in the reverse of the array written: [a, b, c] comes back as
    // [c, b, a], so index 2 is a. The sub-track list of a track keeps the written order instead.
    EXPECT_EQ(Objects(ReadMember(m_value, "tracks")), (std::vector<QVObjectBase*>{c, b, a}));
    EXPECT_EQ(Eval(ReadElement(m_value, "tracks", 2)).pObj, a);
    EXPECT_EQ(ErrorOf(ReadElement(m_value, "tracks", 3)), "trying to access index 3 from an array with 3 elements");

    // A track named twice is refused with nothing changed; one taken from another sequence
    // leaves that sequence's list.
    EXPECT_EQ(ErrorOf(WriteMember(m_value, "tracks", ArrayOf({va, va}))),
              "Entry 1 in array passed to tracks property names a track already in the array");
    // The first entry was valid by itself, so a count of 3 shows that the refusal came before the
    // old list was touched.
    EXPECT_EQ(Objects(ReadMember(m_value, "tracks")).size(), 3u);
    CSequence* other = CreateSequence();
    const RValue vo = ObjectValue(other);
    Eval(WriteMember(vo, "tracks", ArrayOf({vb})));
    EXPECT_EQ(Objects(ReadMember(m_value, "tracks")), (std::vector<QVObjectBase*>{c, a}));
    EXPECT_EQ(Objects(ReadMember(vo, "tracks")), (std::vector<QVObjectBase*>{b}));
    EXPECT_EQ(ErrorOf(WriteMember(m_value, "tracks", ArrayOf({va, RValue_Number(1)}))),
              "Entry 1 in array passed to tracks property is not a track");

    // Keyframe lists: a number in the array is refused and the store stays as it was.
    CKeyFrameStore* moments = m_sequence->m_momentKeyframes;
    // AddKeyframe places by position: 4 and then 2 are added, and the read gives 2 first. A script
    // write keeps the array's order instead, which the last check uses to put 4 before 2.
    moments->AddKeyframe(4, 0, false, nullptr);
    moments->AddKeyframe(2, 0, false, nullptr);
    const std::vector<QVObjectBase*> stored = Objects(ReadMember(m_value, "momentKeyframes"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(static_cast<Keyframe*>(stored[0])->m_position, 2);
    EXPECT_EQ(ErrorOf(WriteMember(m_value, "momentKeyframes", ArrayOf({ObjectValue(stored[0]), RValue_Number(1)}))),
              "Invalid value found in keyframe array passed to keyframes property");
    EXPECT_EQ(moments->m_count, 2);
    // A whole list is taken in its own order.
    Eval(WriteMember(m_value, "momentKeyframes", ArrayOf({ObjectValue(stored[1]), ObjectValue(stored[0])})));
    EXPECT_EQ(Objects(ReadMember(m_value, "momentKeyframes")), (std::vector<QVObjectBase*>{stored[1], stored[0]}));
}

TEST_F(SequenceScript, PreparationBindsEventAndMomentFunctions) {
    int function = -1;
    // The index is used on the next line, so the test stops here if the name is missing.
    // array_length merely serves as a function that exists.
    ASSERT_TRUE(Function_Find("array_length", &function));
    // Event 3 is the one read back as event_step; event_create gets no function and stays at -1.
    m_sequence->AddEventFunction(3, function);
    auto* unknown = new CKeyChannelMap(1);
    auto* unknownKey = new CTrackKeyBase(eKey_Moment);
    CTrackKeyBase::SetText(unknownKey->m_text, "no_such_function");
    unknown->Insert(0, unknownKey);
    auto* known = new CKeyChannelMap(1);
    auto* knownKey = new CTrackKeyBase(eKey_Moment);
    CTrackKeyBase::SetText(knownKey->m_text, "array_length");
    known->Insert(0, knownKey);
    // Both names must be in place before Sequence_Prepare, the step that turns them into methods.
    m_sequence->m_momentKeyframes->AddKeyframe(0, 0, false, unknown);
    m_sequence->m_momentKeyframes->AddKeyframe(5, 0, false, known);
    // No event function is added here, so its event_step of -1 shows that binding is done per
    // sequence.
    CSequence* bare = CreateSequence();

    // An unknown moment function is not a failure: the result is still true, and that key's event
    // reads -1.
    EXPECT_TRUE(Sequence_Prepare());
    EXPECT_EQ(Describe(Eval(ReadMember(m_value, "event_step"))), "method");
    EXPECT_EQ(Describe(Eval(ReadMember(m_value, "event_create"))), "number -1");
    EXPECT_EQ(Describe(Eval(ReadMember(ObjectValue(bare), "event_step"))), "number -1");
    EXPECT_EQ(Describe(Eval(ReadMember(ObjectValue(unknownKey), "event"))), "number -1");
    // The name is dropped even though no function was found, so the key has no text left to look
    // up afterwards.
    EXPECT_EQ(unknownKey->m_text, nullptr);
    EXPECT_EQ(Describe(Eval(ReadMember(ObjectValue(knownKey), "event"))), "method");
    EXPECT_EQ(knownKey->m_text, nullptr);
}

}  // namespace
