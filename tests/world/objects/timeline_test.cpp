// Time-lines: moment searches, script moments added and replaced, removal keeping the count,
// and the table's slots and names.
#include <gtest/gtest.h>

#include <vector>

#include "zarnith/objects/event.h"
#include "zarnith/objects/timeline.h"

namespace {

// Only the test of the global table needs this fixture; the others work on a local CTimeLine.
struct TimeLines : ::testing::Test {
    void SetUp() override { TimeLine_Init(); }
    void TearDown() override { TimeLine_Free(); }
};

// Moments at the steps, each with an event of its own.
void Fill(CTimeLine* t, std::vector<std::int32_t> steps) {
    // The time-line takes over the events, so nothing here deletes them.
    std::vector<CEvent*> events;
    for (std::size_t i = 0; i < steps.size(); ++i) events.push_back(new CEvent());
    t->Load(steps.data(), events.data(), static_cast<std::int32_t>(steps.size()));
}

std::vector<std::int32_t> Steps(const CTimeLine& t) {
    std::vector<std::int32_t> out;
    for (std::int32_t i = 0; i < t.GetMomentCount(); ++i) out.push_back(t.GetMomentStep(i));
    return out;
}

TEST(TimeLine, MomentSearches) {
    CTimeLine t;
    // With no moments, "after" gives the count, 0, and "before" gives -1.
    EXPECT_EQ(t.FindMomentAfter(5), 0);
    EXPECT_EQ(t.FindMomentBefore(5), -1);
    Fill(&t, {0, 10, 20});
    // "After" is the first index whose step is at or past the position, or the count if there is
    // none; "before" is the last index whose step is at or below it, or -1. With steps 0, 10, 20,
    // position 10.5 gives 2 and 1, and 21 gives 3 and 2.
    struct Case {
        double position;
        std::int32_t after, before;
    } cases[] = {{-1, 0, -1}, {0, 0, 0}, {10, 1, 1}, {10.5, 2, 1}, {20, 2, 2}, {21, 3, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(t.FindMomentAfter(c.position), c.after) << c.position;
        EXPECT_EQ(t.FindMomentBefore(c.position), c.before) << c.position;
    }
    EXPECT_EQ(t.FindMoment(10), 1);
    EXPECT_EQ(t.FindMoment(11), -1);
    // An index out of range reads as step 0 or entry 0.
    EXPECT_EQ(t.GetMomentStep(7), 0);
    EXPECT_EQ(t.GetMomentEvent(-1), 0u);
}

TEST(TimeLine, ScriptMomentsKeepTheStepsAscending) {
    CTimeLine t;
    Fill(&t, {10, 30});
    // The result is the index at the time of insertion. Step 20 lands at 1, then step 5 at 0
    // pushes it to 2, which is where its script 4 is looked up below.
    EXPECT_EQ(t.InsertScriptMoment(20, 4), 1);
    EXPECT_EQ(t.InsertScriptMoment(5, 6), 0);
    EXPECT_EQ(t.InsertScriptMoment(40, 7), 4);
    EXPECT_EQ(Steps(t), (std::vector<std::int32_t>{5, 10, 20, 30, 40}));
    EXPECT_TRUE(TimeLine_IsScript(t.GetMomentEvent(2)));
    EXPECT_EQ(TimeLine_ScriptIndex(t.GetMomentEvent(2)), 4);
    // An existing step is left alone by insertion and replaced by setting.
    EXPECT_EQ(t.InsertScriptMoment(10, 9), 1);
    EXPECT_FALSE(TimeLine_IsScript(t.GetMomentEvent(1)));
    t.SetScriptMoment(10, 9);  // the event it held is deleted (the sanitizer sees a leak otherwise)
    EXPECT_EQ(TimeLine_ScriptIndex(t.GetMomentEvent(1)), 9);
    // Setting does not add a moment: step 11 does not exist, so the count stays 5.
    t.SetScriptMoment(11, 3);
    EXPECT_EQ(t.GetMomentCount(), 5);
}

TEST(TimeLine, RemovingAMomentKeepsTheCountWithAnEmptyLastMoment) {
    CTimeLine t;
    Fill(&t, {10, 20, 30, 40});
    // Kept to show that the event moves down together with its step.
    const TTimeLineEntry at30 = t.GetMomentEvent(2);
    t.RemoveMoment(20);
    EXPECT_EQ(t.GetMomentCount(), 4);
    // The later moments move down one place and the last step stays behind as a duplicate, so 10,
    // 20, 30, 40 becomes 10, 30, 40, 40. Only the entry of that last moment is cleared.
    EXPECT_EQ(Steps(t), (std::vector<std::int32_t>{10, 30, 40, 40}));
    EXPECT_EQ(t.GetMomentEvent(1), at30);
    EXPECT_EQ(t.GetMomentEvent(3), 0u);
    t.RemoveMoment(25);  // no moment there
    t.RemoveMoment(99);
    EXPECT_EQ(Steps(t), (std::vector<std::int32_t>{10, 30, 40, 40}));
    CTimeLine empty;
    empty.RemoveMoment(0);
    EXPECT_EQ(empty.GetMomentCount(), 0);
}

TEST_F(TimeLines, SlotsAndNames) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(TimeLine_Add(), i);
    EXPECT_STREQ(TimeLine_GetName(2), "__newtimeline2");
    // The moment at step 5 marks this time-line, so its move from slot 2 to slot 1 can be seen.
    Fill(TimeLine_Find(2), {5});
    EXPECT_TRUE(TimeLine_Delete(1));
    // The later time-line moves down with its name; the last slot empties.
    EXPECT_STREQ(TimeLine_GetName(1), "__newtimeline2");
    EXPECT_EQ(TimeLine_Find(1)->GetMomentStep(0), 5);
    EXPECT_FALSE(TimeLine_Exists(2));
    EXPECT_STREQ(TimeLine_GetName(2), "<undefined>");
    EXPECT_STREQ(TimeLine_GetName(-1), "<undefined>");
    // Deleting keeps the slot count, so the next added time-line gets index 3 although slot 2 is
    // empty.
    EXPECT_EQ(TimeLine_Count(), 3);
    EXPECT_EQ(TimeLine_FindByName("__newtimeline2"), 1);
    EXPECT_EQ(TimeLine_FindByName("__newtimeline1"), -1);
    EXPECT_FALSE(TimeLine_Delete(2));
    EXPECT_FALSE(TimeLine_Delete(7));
    EXPECT_EQ(TimeLine_Add(), 3);
    EXPECT_STREQ(TimeLine_GetName(3), "__newtimeline3");
    EXPECT_TRUE(TimeLine_Prepare());
}

}  // namespace
