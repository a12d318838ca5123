// Time sources: frames are handed to the roots by hand (real time to the global and call-later
// roots, delta_time to the game root) and the pass runs as the game step runs it. Callbacks are
// test builtins; the script builtins run through the interpreter's call path.
#include <cmath>
#include <functional>
#include <sstream>

#include "../library/library_test_support.h"
#include "../world/vm/test_game.h"
#include "zarnith/sequences/time_source_builtins.h"
#include "zarnith/sequences/time_sources.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object_container.h"
#include "zarnith/vm/calls.h"

namespace {

using namespace libtest;

// The pass each callback ran in, with its arguments ("3:1 number 7").
std::vector<std::string> g_fired;
// Number of the running pass. Frame raises it before the pass, so the first pass after SetUp is 1
// and a callback notes the pass it runs in.
int g_pass = 0;
// What the callback under test does beyond noting itself.
std::function<void(int argc, RValue* args)> g_action;

// The call is noted before g_action runs, so inside an action g_fired already includes the current
// call: a size of 1 there means the very first firing. Several actions use that to act once.
ZARNITH_ROUTINE(F_Fire) {
    std::string line = std::to_string(g_pass) + ":" + std::to_string(argc);
    for (int i = 0; i < argc; ++i) line += " " + Describe(args[i]);
    g_fired.push_back(line);
    if (g_action) g_action(argc, args);
    result = RValue_Number(99);
}

// The registry index of ts_fire as a script number, which is how a builtin is passed as a
// callback. It is looked up at each call, so SetUp must have registered ts_fire first.
RValue Callback() { return RValue_Number(Function_FindBuiltin("ts_fire")); }

// A function object around the test callback.
RValue FunctionObject() {
    // The method is made over the builtin's index with an undefined scope. Tests use it where the
    // source has to keep a collected object alive, which a plain index would not exercise.
    RValue index = Callback(), scope = RValue_Undefined(), made = RValue_Undefined();
    VM_MakeMethod(&made, nullptr, nullptr, &scope, &index);
    return made;
}

// One frame: real time to the global and call-later roots, the same as delta_time to the game root.
void Frame(std::int64_t microseconds) {
    ++g_pass;
    // Time is handed over before the pass runs, so sources under the global root count this frame
    // in this very pass: one frame of 3500000 makes a one-second source fire in pass 1.
    TimeSource_AdvanceRealTime(microseconds);
    TimeSource_RunPass(microseconds);
}

// Turns the ids used in the case tables into roots: 0 is the global root and 1 the game root. Any
// other id gives the call-later root.
CTimeSource* Root(int id) {
    switch (id) {
        case kTimeSourceGlobalRoot: return TimeSource_GlobalRoot();
        case kTimeSourceGameRoot: return TimeSource_GameRoot();
        default: return TimeSource_CallLaterRoot();
    }
}

// Creates a source under the parent with the test callback and no arguments. The defaults repeat
// forever (-1) and fire once the period is reached. The source comes back in the initial state and
// counts nothing until it, or a parent above it, is started.
CConfigurableTimeSource* Make(CTimeSource* parent, double period, int units, std::int64_t reps = -1,
                              int expiry = eTimeSourceExpiry_After) {
    CConfigurableTimeSource* s = parent->CreateChild(period, units, Callback(), nullptr, reps, expiry);
    EXPECT_NE(s, nullptr);
    return s;
}

// Each test begins with no sources, ids starting again at 3, pass 0 and an empty log. Expected ids
// and pass numbers in the tests rest on that.
struct TimeSources : LibraryTest {
    void SetUp() override {
        LibraryTest::SetUp();
        // Clears what earlier code in the same process may have left in the shared source tree,
        // and puts the id counter and the roots back to their starting state.
        TimeSource_FreeAll();
        // What the loader makes: the container whose objects the collector keeps.
        if (!ObjectContainer_GetRoot()) ObjectContainer_SetRoot(new GCObjectContainer());
        // Registrations outlive a single test, so both are guarded by a lookup and happen once per
        // process. The time source builtins go in as one block before ts_fire, and
        // TheTableOrderAndCounts needs their indices to be consecutive.
        if (Function_FindBuiltin("time_source_create") < 0) TimeSource_InitFunctions();
        // The argument count of -1 accepts any number, since the tests call it with none, one and
        // two arguments.
        if (Function_FindBuiltin("ts_fire") < 0) Function_Add("ts_fire", F_Fire, -1);
        g_fired.clear();
        g_pass = 0;
        g_action = nullptr;
    }
    void TearDown() override {
        // Actions capture sources and locals of the test body, which are about to go out of reach.
        // Dropping the action first means nothing can call into them afterwards.
        g_action = nullptr;
        TimeSource_FreeAll();
        LibraryTest::TearDown();
    }
    // The passes in which the source's callback ran.
    static std::vector<int> FiredPasses() {
        // stoi stops at the colon, so "61:0" gives 61. A pass in which two sources fired appears
        // twice in the result.
        std::vector<int> passes;
        for (const std::string& f : g_fired) passes.push_back(std::stoi(f));
        return passes;
    }
};

// Covers how elapsed time turns into firings for both units and both expiry types. Second-based
// sources count microseconds and frame-based ones count passes, whatever time the pass carries.
TEST_F(TimeSources, ExpiryCountingAndRepetitions) {
    // One source and the frames fed to it. The last two rows of fields are checked after all
    // frames have run; remaining is -1 for an endless source, and elapsed is in microseconds or
    // passes depending on the units.
    struct Case {
        const char* what;
        int root;
        double period;
        int units;
        std::int64_t reps;
        int expiry;
        std::vector<std::pair<std::int64_t, int>> frames;  // (microseconds, how many frames)
        std::vector<int> fired;                            // passes whose callback ran
        std::int32_t state;
        std::int64_t remaining, completed, elapsed;
    };
    // In the first case 60 steps give 996000 and the 61st gives 1012600, so it fires and carries
    // 12600 over. Pass 121 reaches 1008600 and carries 8600, and pass 122 adds 16600 to make
    // 25200. The second case carries -4000 and then -8000, and two more steps also give 25200.
    // After the last repetition the period is not taken off, so the three-repetition case ends
    // with 2 elapsed rather than 0.
    const Case cases[] = {
        {"after: the pass that reaches the period", 0, 1, 0, -1, 1, {{16600, 122}}, {61, 121}, 1, -1, 2, 25200},
        // 60 steps leave 4000 short and one more would overshoot by 12600: fires early, and the
        // shortfall lengthens the next period.
        {"nearest: a step early", 0, 1, 0, -1, 0, {{16600, 122}}, {60, 120}, 1, -1, 2, 25200},
        {"forever", 1, 1, 1, -1, 1, {{1000, 4}}, {1, 2, 3, 4}, 1, -1, 4, 0},
        {"three repetitions, then stopped", 1, 2, 1, 3, 1, {{1000, 8}}, {2, 4, 6}, 3, 0, 3, 2},
        {"a stall fires once and keeps the remainder", 0, 1, 0, -1, 1, {{3500000, 1}}, {1}, 1, -1, 1, 500000},
        {"frames count one per pass under the global root", 0, 3, 1, -1, 1, {{1, 1}, {5000000, 1}, {0, 1}}, {3}, 1, -1, 1, 0},
        {"frames count one per pass under the game root", 1, 3, 1, -1, 1, {{0, 2}, {9000000, 1}}, {3}, 1, -1, 1, 0},
        {"one repetition of half a second", 1, 0.5, 0, 1, 1, {{250000, 3}}, {2}, 3, 0, 1, 500000},
    };
    for (const Case& c : cases) {
        // Rebuilds the fixture for each case, so sources of earlier cases neither fire into this
        // log nor shift the pass numbers, which start from 1 again.
        TearDown();
        SetUp();
        CConfigurableTimeSource* s = Make(Root(c.root), c.period, c.units, c.reps, c.expiry);
        s->Start();
        // Runs the groups in order without resetting anything between them, so the pass number
        // keeps rising across groups.
        for (const auto& [microseconds, count] : c.frames)
            for (int i = 0; i < count; ++i) Frame(microseconds);
        EXPECT_EQ(FiredPasses(), c.fired) << c.what;
        EXPECT_EQ(s->m_state, c.state) << c.what;
        EXPECT_EQ(s->m_remaining, c.remaining) << c.what;
        EXPECT_EQ(s->m_completed, c.completed) << c.what;
        EXPECT_EQ(s->m_elapsed, c.elapsed) << c.what;
    }
}

// The stored period is a whole number of microseconds or frames, at least 1. Fractions of a frame
// are cut off, not rounded: 2.7 becomes 2. NaN is stored as 1 without a warning, and 1e300 seconds
// is held to the largest double below 2^63, so the conversion to a 64-bit integer cannot overflow.
TEST_F(TimeSources, PeriodsAreClippedAndTruncatedWithTheirWarnings) {
    struct Case {
        double period;
        int units;
        std::int64_t stored;
        const char* printed;
    } cases[] = {
        {2.5, 1, 2, "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n"},
        {0.5, 1, 1, "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n"},
        {0, 0, 1, "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n"},
        {0.5, 0, 500000, ""},
        {2.7, 1, 2, "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n"},
        {NAN, 0, 1, ""},
        {1e300, 0, 0x7FFFFFFFFFFFFC00LL, ""},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        // Output is captured around this one call, so each case sees just the warning its own
        // creation printed. The sources are never started, as the period is fixed at creation.
        CConfigurableTimeSource* s = Make(TimeSource_GlobalRoot(), c.period, c.units);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.period;
        EXPECT_EQ(s->m_period, c.stored) << c.period;
    }
}

// Follows the states through a small tree: two started sources, one left initial, and a child
// under the first. Pausing or resuming a root reaches its descendants, but leaves sources that
// were never started in the initial state.
TEST_F(TimeSources, StatesThroughPauseResumeStopResetAndStart) {
    CConfigurableTimeSource* a = Make(TimeSource_GameRoot(), 10, 1);
    CConfigurableTimeSource* b = Make(TimeSource_GameRoot(), 10, 1);
    CConfigurableTimeSource* c = Make(TimeSource_GameRoot(), 10, 1);
    CConfigurableTimeSource* child = Make(a, 10, 1);
    a->Start();  // the child with it
    b->Start();
    // Paused on its own before the root is, to see whether the later resume of the root tells the
    // two kinds of pause apart. It does not.
    b->Pause();
    // Pausing the root carries down two levels, to the sources and to the child below one of them.
    TimeSource_GameRoot()->Pause();
    EXPECT_EQ(a->m_state, eTimeSourceState_Paused);
    EXPECT_EQ(child->m_state, eTimeSourceState_Paused);
    EXPECT_EQ(b->m_state, eTimeSourceState_Paused);
    EXPECT_EQ(c->m_state, eTimeSourceState_Initial);
    Frame(1000);
    EXPECT_EQ(a->m_elapsed, 0);  // paused sources do not count
    TimeSource_GameRoot()->Resume();
    EXPECT_EQ(a->m_state, eTimeSourceState_Active);
    EXPECT_EQ(b->m_state, eTimeSourceState_Active);  // paused on its own before, resumed too
    EXPECT_EQ(c->m_state, eTimeSourceState_Initial);
    // The same frame as before, now counted: the period is 10 frames, so elapsed goes from 0 to 1
    // and nothing fires.
    Frame(1000);
    EXPECT_EQ(a->m_elapsed, 1);

    a->Stop();
    EXPECT_EQ(a->m_state, eTimeSourceState_Stopped);
    EXPECT_EQ(a->m_elapsed, 0);
    c->Stop();  // never started: stays initial
    EXPECT_EQ(c->m_state, eTimeSourceState_Initial);
    // Unlike a stop, a reset takes a source back to initial, and it takes the children along.
    a->Reset();
    EXPECT_EQ(a->m_state, eTimeSourceState_Initial);
    EXPECT_EQ(child->m_state, eTimeSourceState_Initial);

    // A finished source is re-armed by a start.
    CConfigurableTimeSource* once = Make(TimeSource_GameRoot(), 1, 1, 2);
    once->Start();
    Frame(1);
    Frame(1);
    EXPECT_EQ(once->m_state, eTimeSourceState_Stopped);
    EXPECT_EQ(once->m_remaining, 0);
    // A stop normally zeroes elapsed, as it did for the ten-frame source above. Here the count
    // left by the last repetition survives, because a source with no repetitions left ignores the
    // stop.
    once->Stop();  // no repetitions left: stays as it is
    EXPECT_EQ(once->m_elapsed, 1);
    // Restores the configured two repetitions and clears elapsed, while the completed count keeps
    // its 2: it adds up over the source's life, not per start.
    once->Start();
    EXPECT_EQ(once->m_remaining, 2);
    EXPECT_EQ(once->m_elapsed, 0);
    EXPECT_EQ(once->m_completed, 2);
}

// An id is used up even when the creation fails, so ids can have gaps but never repeat until
// everything is freed.
TEST_F(TimeSources, IdsStartAtThreeAndAreNeverReusedAndARelaunchStartsOver) {
    EXPECT_EQ(Make(TimeSource_GlobalRoot(), 1, 0)->m_id, 3);
    // Goes through the script builtin because the bad unit raises an error there. The id is taken
    // before the settings are checked, which the next creation shows.
    EXPECT_EQ(ErrorOf(Call("time_source_create", {Num(0), Num(1), Num(7), Num(Callback().val)})),
              "Illegal time source unit type: 7");
    EXPECT_EQ(Make(TimeSource_GameRoot(), 1, 0)->m_id, 5);  // the failed one took 4
    TimeSource_CallLaterRoot()->CreateCallLater(1, 0, Callback(), false);
    // Counts the two sources made here and the call-later one. The failed creation and the
    // built-in roots are not included.
    EXPECT_EQ(TimeSource_GetCount(), 3);
    // Leaves a root in a changed state so that the checks after FreeAll show that the roots are
    // put back to active, not just emptied of children.
    TimeSource_GameRoot()->Pause();
    TimeSource_FreeAll();
    EXPECT_EQ(TimeSource_GetCount(), 0);
    EXPECT_EQ(TimeSource_GameRoot()->m_state, eTimeSourceState_Active);
    EXPECT_EQ(Make(TimeSource_GlobalRoot(), 1, 0)->m_id, 3);
}

// A source must keep its callback's function object and its argument array reachable for the
// collector, since script code may hold no other reference to them.
TEST_F(TimeSources, CallbackGetsItsArgumentsAndAFunctionObjectStaysRooted) {
    RValue args = RValue_Undefined();
    RValue_CreateArray(&args);
    RValue seven = RValue_Number(7);
    Array_SetElement(&args, &seven, nullptr, 0);
    RValue function = FunctionObject();
    CConfigurableTimeSource* s = TimeSource_GlobalRoot()->CreateChild(1, 1, function, &args, 1, 1);
    // Gives up the test's own reference to the array before the checks, so the source is what
    // keeps it from here on.
    RValue_MakeUndefined(&args);
    ASSERT_NE(s->m_proxy, nullptr);
    // The root container holds what the collector keeps, so membership of the proxy and of the
    // array stands for both being protected.
    EXPECT_TRUE(ObjectContainer_GetRoot()->Contains(s->m_proxy));
    EXPECT_TRUE(ObjectContainer_GetRoot()->Contains(s->m_arguments));
    s->Start();
    Frame(1);
    EXPECT_EQ(g_fired, (std::vector<std::string>{"1:1 number 7"}));
}

// Destroying a source during a pass marks it, and the pass deletes it when it is done with it.
// This keeps a source valid while its own callback is still on the stack.
TEST_F(TimeSources, ACallbackDestroyingItsOwnSourceEndsItInTheSamePass) {
    CConfigurableTimeSource* parent = Make(TimeSource_GlobalRoot(), 1, 1);
    CConfigurableTimeSource* child = Make(parent, 1, 1);
    const std::int32_t parentId = parent->m_id;
    parent->Start();
    g_action = [parentId](int, RValue*) {
        // Limits the action to the parent's call. Had the child run as well, it would log a second
        // entry, and the size check after the frame would catch it.
        if (g_fired.size() != 1) return;
        ::testing::internal::CaptureStdout();
        // A plain destroy refuses a source that has children and changes nothing. The index in the
        // message is 3 because the parent is the first source made in this test.
        TimeSource_Destroy(parentId);  // it has children: refused
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Error: Cannot destroy the time source (index 3) until its children have been destroyed\n");
        TimeSource_DestroyTree(parentId);
        EXPECT_EQ(TimeSource_Find(parentId), nullptr);  // marked: no longer found
        EXPECT_EQ(TimeSource_GetCount(), 2);             // but not deleted while it runs
    };
    Frame(1);
    (void)child;
    // The child, marked with its parent, is deleted when the pass reaches it, without running;
    // the parent after its children.
    EXPECT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(TimeSource_GetCount(), 0);

    // Without children: the plain destroy marks it, the pass deletes it.
    CConfigurableTimeSource* alone = Make(TimeSource_GameRoot(), 1, 1, 3);
    const std::int32_t aloneId = alone->m_id;
    alone->Start();
    // Made after the source that destroys itself, so the pass reaches it second. It shows that
    // removing a source in mid-pass does not lose the siblings behind it.
    CConfigurableTimeSource* later = Make(TimeSource_GameRoot(), 1, 1);
    later->Start();
    g_action = [aloneId](int, RValue*) {
        if (TimeSource_Find(aloneId)) TimeSource_Destroy(aloneId);
    };
    // Clears the entry left by the first half, so the size below counts this frame alone: one call
    // from each of the two sources.
    g_fired.clear();
    Frame(1);
    EXPECT_EQ(g_fired.size(), 2u);  // the sibling after it still ran
    EXPECT_EQ(TimeSource_GetCount(), 1);
    EXPECT_EQ(TimeSource_Find(aloneId), nullptr);
}

// A pass does not examine sources created while it runs. Otherwise a callback that keeps creating
// sources that are due could keep one pass going without end.
TEST_F(TimeSources, ASourceCreatedByACallbackWaitsForTheNextPass) {
    CConfigurableTimeSource* maker = Make(TimeSource_GlobalRoot(), 1, 1, 1);
    maker->Start();
    std::int32_t made = -1;
    g_action = [&made](int, RValue*) {
        // The new source shares this callback, so without the check its own firing in pass 2 would
        // create yet another source.
        if (made >= 0) return;
        CConfigurableTimeSource* s = TimeSource_GlobalRoot()->CreateChild(1, 1, Callback(), nullptr, 1, 1);
        s->Start();
        s->m_elapsed = 5;  // due at once, were it examined in this pass
        made = s->m_id;
    };
    Frame(1);
    EXPECT_EQ(FiredPasses(), (std::vector<int>{1}));
    // The maker has used its single repetition but still counts: a finished source stays until it
    // is destroyed, unlike a finished call_later.
    EXPECT_EQ(TimeSource_GetCount(), 2);
    Frame(1);
    EXPECT_EQ(FiredPasses(), (std::vector<int>{1, 2}));
}

// Reconfiguring replaces the argument array and the function that the running call still uses.
// Both old objects must outlive the call and be released after it.
TEST_F(TimeSources, ACallbackReconfiguringItsOwnSourceKeepsWhatTheCallUses) {
    RValue args = RValue_Undefined();
    RValue_CreateArray(&args);
    RValue text = RValue_Undefined();
    RValue_CreateString(&text, "first");
    Array_SetElement(&args, &text, nullptr, 0);
    RValue_MakeUndefined(&text);
    RValue function = FunctionObject();
    CConfigurableTimeSource* s = TimeSource_GlobalRoot()->CreateChild(1, 1, function, &args, -1, 1);
    RValue_MakeUndefined(&args);
    s->Start();
    // Raw pointers, kept to ask the container about these exact objects after the source has let
    // go of them.
    RefDynamicArrayOfRValue* oldArguments = s->m_arguments;
    TSCallback_GCProxy* oldProxy = s->m_proxy;
    g_action = [s, oldArguments, oldProxy](int argc, RValue* given) {
        if (g_fired.size() != 1) return;
        RValue empty = RValue_Undefined();
        RValue_CreateArray(&empty);
        // Changes everything the call depends on: a plain builtin index instead of the function
        // object, an empty array, a period of 2 and two repetitions.
        ASSERT_TRUE(s->Configure(2, 1, Callback(), &empty, 2, 1));
        RValue_MakeUndefined(&empty);
        // The call's arguments and function are still held while it runs.
        EXPECT_TRUE(ObjectContainer_GetRoot()->Contains(oldArguments));
        EXPECT_TRUE(ObjectContainer_GetRoot()->Contains(oldProxy));
        ASSERT_EQ(argc, 1);
        EXPECT_EQ(Describe(given[0]), "string 'first'");
    };
    Frame(1);
    // The frame is over, so the hold taken for the call has ended and neither object stays in the
    // container.
    EXPECT_FALSE(ObjectContainer_GetRoot()->Contains(oldArguments));
    EXPECT_FALSE(ObjectContainer_GetRoot()->Contains(oldProxy));
    // Settling the finished repetition must not write over the new settings: the source is
    // initial, not active, and has to be started again.
    EXPECT_EQ(s->m_state, eTimeSourceState_Initial);  // the reconfiguration stands
    EXPECT_EQ(s->m_period, 2);
    EXPECT_EQ(s->m_argumentCount, 0);
}

// Call-later sources need no start. With periods of two frames and one frame, pass 1 fires the
// loop alone and pass 2 fires both, giving 1, 2, 2.
TEST_F(TimeSources, CallLaterFiresOnceAndGoesOrLoopsUntilCancelled) {
    const std::int32_t once = TimeSource_CallLater(2, 1, Callback(), false);
    const std::int32_t loop = TimeSource_CallLater(1, 1, Callback(), true);
    EXPECT_EQ(TimeSource_Find(once), nullptr);  // invisible to the time_source_* operations
    Frame(1);
    Frame(1);
    EXPECT_EQ(FiredPasses(), (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(TimeSource_GetCount(), 1);  // the single one is gone
    ::testing::internal::CaptureStdout();
    // Cancels three ids: one that has already fired and gone, the built-in root, and the live
    // loop. The first two each print an error and the last prints nothing.
    TimeSource_CallCancel(once);
    TimeSource_CallCancel(kTimeSourceCallLaterRoot);
    TimeSource_CallCancel(loop);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error: Index 3 does not correspond to an existing time source\n"
              "Error: Cannot destroy a built-in time source\n");
    EXPECT_EQ(TimeSource_GetCount(), 0);
    // A looping call that cancels itself from its callback.
    const std::int32_t self = TimeSource_CallLater(1, 1, Callback(), true);
    g_action = [self](int, RValue*) { TimeSource_CallCancel(self); };
    // The first of these frames is pass 3, where the call fires and cancels itself. The second
    // shows that it does not fire again.
    Frame(1);
    Frame(1);
    EXPECT_EQ(FiredPasses(), (std::vector<int>{1, 2, 2, 3}));
    EXPECT_EQ(TimeSource_GetCount(), 0);
}

// --- through the interpreter ----------------------------------------------------------------------

struct TimeSourceBuiltins : TimeSources {
    // Runs the expression and returns what it gave with what it printed: "number 3 | text".
    std::string Run(const std::string& expression) {
        ::testing::internal::CaptureStdout();
        // The expression is evaluated while stdout is captured, so console errors and warnings can
        // be compared together with the returned value.
        const std::string shown = Show(expression);
        // The harness notes each program it frees; only the builtins' lines count here.
        std::istringstream lines(::testing::internal::GetCapturedStdout());
        std::string printed, line;
        // getline drops the line ends and each kept line gets one back, so the expected texts can
        // be compared with their trailing newline.
        while (std::getline(lines, line))
            if (line.rfind("Script_Free called", 0) != 0) printed += line + "\n";
        return shown + " | " + printed;
    }
};

// The steps form one script session: each runs on the tree the earlier ones left, and ids 3, 4 and
// 5 follow from their order. Inserting a step that creates a source shifts the later ids.
TEST_F(TimeSourceBuiltins, CasesWithTheirConsoleText) {
    const std::string cb = Num(Callback().val);
    const std::string A3 = "Error: Index 3 does not correspond to an existing time source\n";
    struct Step {
        std::string expression;
        std::string expected;
    };
    // Leaving out the repetitions means one, both on creation and on reconfigure: source 4 starts
    // endless, where the remaining count reads undefined, and reads 1 once reconfigured.
    // Destroying root 0 is refused on its own, but with the tree flag it removes 3 and 4 and keeps
    // the root. The tempo conversions both divide 60 by their argument, so 120 gives 0.5 and 0
    // gives infinity.
    const Step steps[] = {
        {Call("time_source_create", {Num(0), Num(1), Num(0), cb}), "number 3 | "},
        {Call("time_source_get_parent", {Num(3)}), "number 0 | "},
        {Call("time_source_get_state", {Num(3)}), "number 0 | "},
        {Call("time_source_start", {Num(3)}), "undefined | "},
        {Call("time_source_get_state", {Num(3)}), "number 1 | "},
        {Call("time_source_get_period", {Num(3)}), "number 1 | "},
        {Call("time_source_get_units", {Num(3)}), "number 0 | "},
        {Call("time_source_get_reps_remaining", {Num(3)}), "number 1 | "},
        {Call("time_source_get_time_remaining", {Num(3)}), "number 1 | "},
        {Call("time_source_get_state", {Num(0)}), "undefined | "},
        {Call("time_source_get_period", {Num(0)}), "undefined | "},
        {Call("time_source_get_state", {Num(1)}), "number 1 | "},
        {Call("time_source_pause", {Num(1)}), "undefined | "},
        {Call("time_source_get_state", {Num(1)}), "number 2 | "},
        {Call("time_source_resume", {Num(1)}), "undefined | "},
        {Call("time_source_pause", {Num(0)}), "undefined | Error: Cannot change the state of a stateless built-in time source\n"},
        {Call("time_source_stop", {Num(1)}), "undefined | Error: Cannot stop a built-in time source\n"},
        {Call("time_source_reset", {Num(0)}), "undefined | Error: Cannot reset a built-in time source\n"},
        {Call("time_source_reconfigure", {Num(1), Num(1), Num(0), cb}), "undefined | Error: Cannot reset a built-in time source\n"},
        {Call("time_source_destroy", {Num(0)}), "undefined | Error: Cannot destroy a built-in time source\n"},
        {Call("time_source_get_period", {Num(42)}),
         "undefined | Error: Index 42 does not correspond to an existing time source\n"},
        // A child under 3; 3 cannot go before it.
        {Call("time_source_create", {Num(3), Num(2.5), Num(1), cb, kArray, Num(-1), Num(0)}),
         "number 4 | Warning: Non-integral period for a frame-based time source will be converted to an integer.\n"},
        {Call("time_source_get_reps_remaining", {Num(4)}), "undefined | "},
        {Call("time_source_get_period", {Num(4)}), "number 2 | "},
        {Call("time_source_get_children", {Num(0)}), "array 1 | "},
        {Call("time_source_destroy", {Num(3)}),
         "undefined | Error: Cannot destroy the time source (index 3) until its children have been destroyed\n"},
        {Call("time_source_exists", {Num(4)}), "bool 1 | "},
        {Call("time_source_exists", {Num(0)}), "bool 1 | "},
        {Call("time_source_exists", {Num(2)}), "bool 0 | "},
        {Call("time_source_reconfigure", {Num(4), Num(3), Num(1), cb}), "undefined | "},
        {Call("time_source_get_reps_remaining", {Num(4)}), "number 1 | "},
        {Call("time_source_destroy", {Num(0), Bool(true)}), "undefined | "},
        {Call("time_source_exists", {Num(3)}), "bool 0 | "},
        {Call("time_source_get_children", {Num(0)}), "array 0 | "},
        {Call("time_source_start", {Num(3)}), "undefined | " + A3},
        // call_later ids are only reachable through call_cancel.
        {Call("call_later", {Num(1), Num(1), cb}), "number 5 | "},
        {Call("time_source_exists", {Num(5)}), "bool 0 | "},
        {Call("time_source_stop", {Num(5)}), "undefined | Error: Index 5 does not correspond to an existing time source\n"},
        {Call("call_cancel", {Num(5)}), "undefined | "},
        {Call("call_cancel", {Num(5)}), "undefined | Error: Index 5 does not correspond to an existing time source\n"},
        {Call("time_bpm_to_seconds", {Num(120)}), "number 0.5 | "},
        {Call("time_seconds_to_bpm", {Num(0.5)}), "number 120 | "},
        {Call("time_seconds_to_bpm", {Num(0)}), "number inf | "},
    };
    for (const Step& s : steps) EXPECT_EQ(Run(s.expression), s.expected) << s.expression;
}

// Bad settings raise a script error, while operations on unknown or built-in sources print to the
// console and carry on. Legal units here are 0 and 1, and repetitions must be -1 or positive.
TEST_F(TimeSourceBuiltins, BadSettingsAndArgumentCountsRaise) {
    const std::string cb = Num(Callback().val);
    struct Case {
        std::string expression;
        const char* message;
    } cases[] = {
        {Call("time_source_create", {Num(0), Num(1), Num(0)}), "time_source_create: 4-7 arguments are required"},
        {Call("time_source_reconfigure", {Num(0), Num(1), Num(0)}),
         "time_source_reconfigure: 4-7 arguments are required"},
        {Call("time_source_create", {Num(0), Num(1), Num(2), cb}), "Illegal time source unit type: 2"},
        {Call("time_source_create", {Num(0), Num(1), Num(0), Str("f")}), "Time source callback must be a method or function"},
        {Call("time_source_create", {Num(0), Num(1), Num(0), cb, Num(3)}), "Time source callback arguments must be an array"},
        {Call("time_source_create", {Num(0), Num(1), Num(0), cb, kArray, Num(0)}), "Illegal time source repetition value: 0"},
        {Call("time_source_create", {Num(0), Num(1), Num(0), cb, kArray, Num(-2)}), "Illegal time source repetition value: -2"},
        {Call("time_source_create", {Num(0), Num(1), Num(0), cb, kArray, Num(1), Num(2)}), "Illegal time source expiry type: 2"},
        {Call("call_later", {Num(1), Num(0)}), "call_later: 3-4 arguments are required"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.expression), c.message) << c.expression;
    // The failed creations above must leave no half-configured source in the tree, even though
    // each may have used up an id.
    EXPECT_EQ(TimeSource_GetCount(), 0);  // nothing was created
}

// Pins the registration order as well as the counts, since scripts refer to builtins by index. A
// count of -1 leaves checking to the builtin, which is where messages such as "4-7 arguments are
// required" come from.
TEST_F(TimeSourceBuiltins, TheTableOrderAndCounts) {
    const std::pair<const char*, int> table[] = {
        {"time_source_create", -1}, {"time_source_destroy", -1}, {"time_source_start", 1}, {"time_source_stop", 1},
        {"time_source_pause", 1}, {"time_source_resume", 1}, {"time_source_reset", 1}, {"time_source_reconfigure", -1},
        {"time_source_get_period", 1}, {"time_source_get_reps_completed", 1}, {"time_source_get_reps_remaining", 1},
        {"time_source_get_units", 1}, {"time_source_get_time_remaining", 1}, {"time_source_get_state", 1},
        {"time_source_get_parent", 1}, {"time_source_get_children", 1}, {"time_source_exists", 1},
        {"time_seconds_to_bpm", 1}, {"time_bpm_to_seconds", 1}, {"call_later", -1}, {"call_cancel", 1},
    };
    const int first = Function_FindBuiltin("time_source_create");
    // The bound is the number of table entries, so a row added to the table needs it raised too.
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(Function_FindBuiltin(table[i].first), first + i) << table[i].first;
        EXPECT_EQ(Function_GetArgCount(first + i), table[i].second) << table[i].first;
    }
}

// Takes the whole path from script to pass: creation and start through the builtins, firing from
// the frame loop, and the results read back through the builtins.
TEST_F(TimeSourceBuiltins, AScriptCallbackRunsWithItsArgumentsFromThePass) {
    const std::string cb = Num(Callback().val);
    RValue args = RValue_Undefined();
    RValue_CreateArray(&args);
    RValue v = RValue_Number(5);
    Array_SetElement(&args, &v, nullptr, 0);
    // Reuses the same value for the second element. The first keeps its 5, as the logged arguments
    // show.
    RValue_CreateString(&v, "x");
    Array_SetElement(&args, &v, nullptr, 1);
    RValue_MakeUndefined(&v);
    // Parent 1 is the game root, with a period of two frames and two repetitions. It is the first
    // source made here, so the returned id is 3.
    EXPECT_EQ(NumberOf(Call("time_source_create", {Num(1), Num(2), Num(1), cb, Value(args), Num(2)})), 3);
    RValue_MakeUndefined(&args);
    Eval(Call("time_source_start", {Num(3)}));
    // Passes 2 and 4 use up the two repetitions, and the fifth frame shows that the stopped source
    // stays silent.
    for (int i = 0; i < 5; ++i) Frame(16666);
    EXPECT_EQ(g_fired, (std::vector<std::string>{"2:2 number 5 string 'x'", "4:2 number 5 string 'x'"}));
    EXPECT_EQ(NumberOf(Call("time_source_get_reps_completed", {Num(3)})), 2);
    EXPECT_EQ(NumberOf(Call("time_source_get_state", {Num(3)})), 3);
    // Elapsed is left at the full period of 2 after the last repetition, so 2 - 2 leaves 0 rather
    // than a whole new period.
    EXPECT_EQ(NumberOf(Call("time_source_get_time_remaining", {Num(3)})), 0);
}

}  // namespace
