// Variables by name, the collector's builtins, events and alarms, through the interpreter.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../world/vm/test_game.h"
#include "../world/vm/vm_test_support.h"
#include "library_test_support.h"
#include "zarnith/library/library_misc_builtins.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/object.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/variable_access.h"

namespace {

using libtest::Call;
using libtest::Num;
using libtest::Str;

// The payload goes in before the kind is set to object, and starting from undefined gives the
// remaining fields defined values. The result is only handed to libtest::Value, which keeps its
// own copy.
RValue ObjectValue(QVObjectBase* object) {
    RValue v = RValue_Undefined();
    v.pObj = object;
    v.kind = eRValueKind_object;
    return v;
}

// Adds the event, alarm, variable access and collector builtins to what LibraryTest registers. A
// group is registered only when a name from it cannot be found, so running SetUp again for the
// next test does not add it twice. The collector settings are global, so they go back to their
// defaults both before and after a test; otherwise a test that switches the collector off would
// affect later ones.
struct MiscBuiltins : libtest::LibraryTest {
    void SetUp() override {
        LibraryTest::SetUp();
        BuiltIn_Init();
        Variable_InitGlobalVarFlags();
        // One lookup answers for the event perform, event user and alarm groups together, so the
        // three registrations have to stay side by side under this condition.
        if (Function_FindBuiltin("event_inherited") < 0) {
            EventPerform_InitFunctions();
            EventUser_InitFunctions();
            Alarm_InitFunctions();
        }
        if (Function_FindBuiltin("variable_global_get") < 0) VariableAccess_InitFunctions();
        if (Function_FindBuiltin("gc_collect") < 0) Collector_InitFunctions();
        g_GCSettings = SGCSettings{};
    }
    void TearDown() override {
        g_GCSettings = SGCSettings{};
        LibraryTest::TearDown();
    }
    // Each call stores another held value, so an expression list that uses S(s) twice reads two
    // entries. Both carry the same object pointer, which is why a write through one is seen
    // through the other.
    std::string S(QVObjectBase* object) { return libtest::Value(ObjectValue(object)); }
};

TEST_F(MiscBuiltins, StructVariables) {
    QVObjectBase* s = NewStruct();
    Eval(Call("variable_struct_set", {S(s), Str("hp"), Num(4)}));
    EXPECT_EQ(Show(Call("variable_struct_get", {S(s), Str("hp")})), "number 4");
    // The post form stores the new value and yields the old one: 5 goes in and 4 comes out. The
    // pre form further down yields what it has just stored, so 6 goes in and 6 comes out.
    EXPECT_EQ(Show(Call("variable_struct_set_post", {S(s), Str("hp"), Num(5)})), "number 4");
    EXPECT_EQ(Show(Call("variable_struct_get", {S(s), Str("hp")})), "number 5");
    EXPECT_EQ(Show(Call("variable_struct_set_pre", {S(s), Str("hp"), Num(6)})), "number 6");
    EXPECT_EQ(Show(Call("variable_struct_exists", {S(s), Str("hp")})), "bool 1");
    EXPECT_EQ(Show(Call("variable_struct_exists", {S(s), Str("never_named")})), "bool 0");
    // A missing member reads as undefined instead of raising an error, so get alone cannot tell it
    // from a member that holds undefined; exists can.
    EXPECT_EQ(Show(Call("variable_struct_get", {S(s), Str("never_named")})), "undefined");
    Eval(Call("variable_struct_set", {S(s), Str("mp"), Str("full")}));
    EXPECT_EQ(Show(Call("variable_struct_names_count", {S(s)})), "number 2");
    // The names call is nested as the argument of array_length, so the array passes from one
    // builtin to the other inside a single program.
    EXPECT_EQ(Show(Call("array_length", {Call("variable_struct_get_names", {S(s)})})), "number 2");

    // Removal has to show up in exists, in the name list and in the count. Taking out hp leaves mp
    // alone in the list, and taking out mp as well gives a count of 0 and an array that prints
    // with two spaces between its brackets.
    Eval(Call("variable_struct_remove", {S(s), Str("hp")}));
    EXPECT_EQ(Show(Call("variable_struct_exists", {S(s), Str("hp")})), "bool 0");
    EXPECT_EQ(TextOf(Call("string", {Call("variable_struct_get_names", {S(s)})})), "[ \"mp\" ]");
    Eval(Call("variable_struct_remove", {S(s), Str("mp")}));
    EXPECT_EQ(Show(Call("variable_struct_names_count", {S(s)})), "number 0");
    EXPECT_EQ(TextOf(Call("string", {Call("variable_struct_get_names", {S(s)})})), "[  ]");

    // Internal names are refused before the target is looked at.
    EXPECT_EQ(ErrorOf(Call("variable_instance_set", {Num(424242), Str("@@secret"), Num(1)})),
              "illegal to use internal names (names that start with @@)");
    // The target here is a real struct, so the same message shows that the refusal does not depend
    // on the target being absent.
    EXPECT_EQ(ErrorOf(Call("variable_struct_set_pre", {S(s), Str("@@x"), Num(1)})),
              "illegal to use internal names (names that start with @@)");
    // No target: nothing happens, reads are undefined and counts -1.
    EXPECT_EQ(Show(Call("variable_instance_get", {Num(424242), Str("hp")})), "undefined");
    // The -1 keeps a missing target apart from a struct without members, which counted 0 above.
    EXPECT_EQ(Show(Call("variable_instance_names_count", {Num(424242)})), "number -1");
    EXPECT_EQ(Show(Call("variable_instance_exists", {Num(424242), Str("hp")})), "bool 0");
}

TEST_F(MiscBuiltins, GlobalVariables) {
    Eval(Call("variable_global_set", {Str("score"), Num(12)}));
    EXPECT_EQ(Show(Call("variable_global_get", {Str("score")})), "number 12");
    EXPECT_EQ(Show(Call("variable_global_exists", {Str("score")})), "bool 1");
    EXPECT_EQ(Show(Call("variable_global_exists", {Str("no_such_global")})), "bool 0");
    // Target -5 is the global object for the instance builtins too.
    EXPECT_EQ(Show(Call("variable_instance_get", {Num(-5), Str("score")})), "number 12");
    // Writing through target -5 and reading back with the global builtin checks the opposite
    // direction, so both families share one store.
    Eval(Call("variable_instance_set", {Num(-5), Str("score"), Num(13)}));
    EXPECT_EQ(Show(Call("variable_global_get", {Str("score")})), "number 13");
    // "x" is an instance builtin: the global builtins neither write nor read it.
    Eval(Call("variable_global_set", {Str("x"), Num(3)}));
    // Had the write landed where this read looks, the answer would be 3.
    EXPECT_EQ(Show(Call("variable_global_get", {Str("x")})), "undefined");
}

TEST_F(MiscBuiltins, InstanceVariablesByObjectIndex) {
    TestWorld world;
    world.Type(0, "obj_a");
    world.Make(0, 100001);
    CInstance* second = world.Make(0, 100002);
    // The two instances get different values, 10 and 20, so a read by object index reveals which
    // of them answered.
    Eval(Call("variable_instance_set", {Num(100001), Str("hp"), Num(10)}));
    Eval(Call("variable_instance_set", {Num(100002), Str("hp"), Num(20)}));
    // An object index reads the first instance of the type only.
    EXPECT_EQ(Show(Call("variable_instance_get", {Num(0), Str("hp")})), "number 10");
    EXPECT_EQ(Show(Call("variable_instance_get", {Num(100002), Str("hp")})), "number 20");
    // Only the second instance receives ammo. A check by object index therefore has to go past the
    // first instance to find it, unlike the read above, which stops there.
    Eval(Call("variable_instance_set", {Num(100002), Str("ammo"), Num(3)}));
    // Any live instance of the type that has the variable answers.
    EXPECT_EQ(Show(Call("variable_instance_exists", {Num(0), Str("ammo")})), "bool 1");
    // Deactivating the only holder turns the answer to false although its variable was not
    // removed, so inactive instances do not count as live here.
    second->m_Instflags |= eInstanceFlag_Deactivated;
    EXPECT_EQ(Show(Call("variable_instance_exists", {Num(0), Str("ammo")})), "bool 0");
    second->m_Instflags &= ~eInstanceFlag_Deactivated;
}

TEST_F(MiscBuiltins, AlarmsAndEvents) {
    TestWorld world;
    world.Type(0, "obj_a");
    CInstance* a = world.Make(0, 100001);
    // Both calls run in one program. The popz.v drops the value that alarm_set leaves, so that
    // ret.v returns only what alarm_get pushed.
    const std::string program = Call("alarm_set", {Num(3), Num(7)}) + "\npopz.v\n" + Call("alarm_get", {Num(3)});
    TestGame game(program + "\nret.v\n", {{"event"}}, {});
    // The program is run directly because Eval passes no instance, and the alarm builtins need one
    // as self.
    RValue got = RunCode(game.MakeCode(0), a, a);
    EXPECT_EQ(Describe(got), "number 7");
    // Reading the instance itself makes sure that the value is in slot 3, which a matching pair of
    // set and get calls could not prove alone.
    EXPECT_EQ(a->GetAlarm(3), 7);
    // Reads at 12 and at -1 both give -1 and raise no error.
    for (double index : {12.0, -1.0}) {
        TestGame read(Call("alarm_get", {Num(index)}) + "\nret.v\n", {{"event"}}, {});
        EXPECT_EQ(Describe(RunCode(read.MakeCode(0), a, a)), "number -1");
    }
    TestGame write(Call("alarm_set", {Num(12), Num(5)}) + "\nret.v\n", {{"event"}}, {});
    // The write at index 12 has to finish quietly; an error raised here would leave RunCode as an
    // exception and fail the test.
    RunCode(write.MakeCode(0), a, a);
    // Without an instance as self the event builtins do nothing and raise nothing.
    Eval(Call("event_user", {Num(3)}));
    // Eval gives RunCode the code alone, so there is no self. Any error raised would be caught in
    // Eval and reported as a failure.
    Eval(Call("event_perform", {Num(7), Num(13)}));
    Eval(Call("event_inherited"));
}

// What the "note" builtin saw: the running event and its object.
struct Noted {
    // The selfId is -1 when the builtin runs without an instance.
    std::int32_t type, number, object, selfId;
};
// Global because a builtin is a plain function and cannot capture a test's locals. It has to be
// cleared before each run whose entries are counted.
std::vector<Noted> g_noted;
// Reads the current event at the moment of the call, so the entries show in which order the event
// bodies ran and for which object.
void F_Note(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    g_noted.push_back({g_CurrentEvent.type, g_CurrentEvent.number, g_CurrentEvent.object, self ? self->i_id : -1});
    result = RValue_Undefined();
}

TEST_F(MiscBuiltins, EventsRunByHand) {
    EnsureBuiltin("note", F_Note, 0);
    g_noted.clear();
    // The types go before the events they hold.
    std::vector<std::unique_ptr<TestCode>> codes;
    // Locals are destroyed in reverse order: the world with its types first, then the events, then
    // the codes the events point to. Holding them by unique_ptr keeps their addresses fixed while
    // the vectors grow.
    std::vector<std::unique_ptr<CEvent>> events;
    TestWorld world;
    CObject* parent = world.Type(1, "obj_parent");
    CObject* child = world.Type(2, "obj_child");
    CObject* orphan = world.Type(3, "obj_orphan");
    child->m_parentIndex = 1;
    // Assembles the body, wraps it in an event and attaches that to the type. The code is pushed
    // first because the event takes its pointer, and the type receives a raw pointer while the
    // vector keeps ownership.
    const auto define = [&](CObject* type, int eventType, int number, const std::string& body) {
        codes.push_back(std::make_unique<TestCode>(body + "exit.i", "gml_Object_test_0", 0, nullptr, 4));
        events.push_back(std::make_unique<CEvent>());
        events.back()->m_code = codes.back()->code;
        type->AddOwnEvent(eventType, number, events.back().get());
    };
    const std::string note = "call.i note argc=0\npopz.v\n";
    const std::string inherited = "call.i event_inherited argc=0\npopz.v\n";
    define(parent, eEvent_Other, 13, note);
    // The inherited call comes before the note, so the parent's entry must be recorded ahead of
    // the child's.
    define(child, eEvent_Other, 13, inherited + note);
    define(orphan, eEvent_Other, 13, inherited + note);
    // Linking follows the parent index and all the event definitions, so the whole hierarchy is in
    // place when it runs.
    Object_LinkParents();
    CInstance* instance = world.Make(2, 100001);
    CInstance* lone = world.Make(3, 100002);

    // Runs an expression with the instance as both self and other, then releases the result. What
    // matters is left in g_noted.
    const auto run = [&](CInstance* self, const std::string& expression) {
        TestGame game(expression + "\nret.v\n", {{"event"}}, {});
        RValue r = RunCode(game.MakeCode(0), self, self);
        RValue_MakeUndefined(&r);
    };
    // User event 3 is "other" event 13; the child's version climbs to its parent's.
    run(instance, Call("event_user", {Num(3)}));
    // An assertion that stops the test, since the checks below index two entries.
    ASSERT_EQ(g_noted.size(), 2u);
    EXPECT_EQ(g_noted[0].object, 1);
    EXPECT_EQ(g_noted[0].type, eEvent_Other);
    EXPECT_EQ(g_noted[0].number, 13);
    // After the parent's version returns, the current event names object 2 again, while self was
    // the same instance throughout.
    EXPECT_EQ(g_noted[1].object, 2);
    EXPECT_EQ(g_noted[1].selfId, 100001);
    g_noted.clear();
    run(instance, Call("event_perform", {Num(eEvent_Other), Num(13)}));
    EXPECT_EQ(g_noted.size(), 2u);
    g_noted.clear();
    // Another type's event on self.
    run(instance, Call("event_perform_object", {Num(1), Num(eEvent_Other), Num(13)}));
    // Starting at object 1 skips the child's version, so there is one entry. Self is still the
    // child instance, 100001.
    ASSERT_EQ(g_noted.size(), 1u);
    EXPECT_EQ(g_noted[0].object, 1);
    EXPECT_EQ(g_noted[0].selfId, 100001);
    g_noted.clear();
    // Without a parent "event_inherited" runs nothing and raises nothing.
    run(lone, Call("event_user", {Num(3)}));
    // The single entry comes from the orphan's own note, which shows that its body carried on
    // after the inherited call found nothing.
    ASSERT_EQ(g_noted.size(), 1u);
    EXPECT_EQ(g_noted[0].object, 3);
}

TEST_F(MiscBuiltins, CollectorSettingsAndStats) {
    Eval(Call("gc_enable", {libtest::Bool(false)}));
    EXPECT_EQ(Show(Call("gc_is_enabled")), "number 0");
    Eval(Call("gc_enable", {libtest::Bool(true)}));
    EXPECT_EQ(Show(Call("gc_is_enabled")), "number 1");
    // A negative target time is stored as 0, and the value comes back as an int64.
    Eval(Call("gc_target_frame_time", {libtest::Int64(-5)}));
    EXPECT_EQ(Show(Call("gc_get_target_frame_time")), "int64 0");
    Eval(Call("gc_target_frame_time", {libtest::Int64(250)}));
    EXPECT_EQ(Show(Call("gc_get_target_frame_time")), "int64 250");
    Eval(Call("gc_collect"));
    // The call leaves a request for generation 3 in the collector's state, which is what is
    // checked here. The fixture does not reset that state, so it is cleared by hand below.
    EXPECT_TRUE(g_GCCollector.m_explicitRequest);
    EXPECT_EQ(g_GCCollector.m_requestedGeneration, 3);
    g_GCCollector = SGCCollectorState{};

    // This is program text and not a result, so every use below calls gc_get_stats again.
    const std::string stats = Call("gc_get_stats");
    for (const char* member : {"objects_touched", "objects_collected", "traversal_time"})
        EXPECT_EQ(Show(Call("variable_struct_get", {stats, Str(member)})), "number 0") << member;
    EXPECT_EQ(Show(Call("variable_struct_get", {stats, Str("num_generations")})), "number 5");
    // The per-generation array has one entry for each of the 5 generations reported above.
    EXPECT_EQ(Show(Call("array_length", {Call("variable_struct_get", {stats, Str("num_objects_in_generation")})})),
              "number 5");
}

}  // namespace
