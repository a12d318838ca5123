// With-blocks: "pushenv" and "popenv" over one target, structs and the error cases; the body
// records self and other.
#include <gtest/gtest.h>

#include "test_game.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/object.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vm/script.h"
#include "zarnith/vm/try_machinery.h"

namespace {

struct With : ::testing::Test {
    void SetUp() override {
        ScriptTestSetUp(false);
        self = NewStruct();
        other = NewStruct();
        target = NewStruct();
        SetTestStruct(target);
    }
    QVObjectBase* self = nullptr;
    QVObjectBase* other = nullptr;
    QVObjectBase* target = nullptr;

    // "self/other" of each record, with S, O and T for the three structs.
    std::vector<std::string> Seen() {
        auto name = [&](CInstance* i) -> std::string {
            QVObjectBase* o = AsObject(i);
            return o == self ? "S" : o == other ? "O" : o == target ? "T" : o ? "?" : "null";
        };
        std::vector<std::string> out;
        for (const Recorded& r : Records()) out.push_back(name(r.self) + "/" + name(r.other));
        return out;
    }
};

using Strings = std::vector<std::string>;

// The body records once per target; after the block one more record shows the restored pair.
std::string Block(const std::string& enter) {
    return enter +
           "body:\n  call.i undef argc=0\n  call.i rec argc=1\n  popz.v\n"
           "end:\n  popenv body\n"
           "  call.i undef argc=0\n  call.i rec argc=1\n  popz.v\n  exit.i\n";
}

TEST_F(With, OneTargetStructsAndNone) {
    struct Case {
        const char* enter;
        Strings seen;
    } cases[] = {
        {"  push.i -1\n  pushenv end\n", {"S/S", "S/O"}},
        {"  push.i -6\n  pushenv end\n", {"S/S", "S/O"}},
        {"  push.i -2\n  pushenv end\n", {"O/S", "S/O"}},
        {"  push.i -4\n  pushenv end\n", {"S/O"}},
        {"  push.i -8\n  pushenv end\n", {"S/O"}},
        {"  push.i 7\n  pushenv end\n", {"S/O"}},              // an object index without instances
        {"  push.d 100005\n  conv.d.i\n  pushenv end\n", {"S/O"}},  // an instance id naming nothing
        {"  call.i test_struct argc=0\n  push.i -9\n  pushenv end\n", {"T/S", "S/O"}},
        {"  call.i undef argc=0\n  push.i -9\n  pushenv end\n", {"S/O"}},
        {"  call.i @@NullObject@@ argc=0\n  push.i -9\n  pushenv end\n", {"S/O"}},
        // -9 computed at run time names nothing (the value below is taken only after a push of -9).
        {"  call.i test_struct argc=0\n  push.e -9\n  conv.i.v\n  conv.v.i\n  pushenv end\n", {"S/O"}},
        {"  call.i test_struct argc=0\n  pushenv end bit23=1\n", {"T/S", "S/O"}},
        {"  call.i @@NullObject@@ argc=0\n  pushenv end bit23=1\n", {"S/O"}},
    };
    for (const Case& c : cases) {
        Records().clear();
        TestGame game(Block(c.enter), {{"event"}}, {});
        RunCode(game.MakeCode(0), AsInstance(self), AsInstance(other)) ;
        EXPECT_EQ(Seen(), c.seen) << c.enter;
    }
}

TEST_F(With, Errors) {
    struct Case {
        const char* enter;
        const char* message;
    } cases[] = {
        {"  push.i -5\n  pushenv end\n", "Cannot use global in with statement"},
        {"  push.i -7\n  pushenv end\n", "Cannot use local in with statement"},
        {"  call.i @@Null@@ argc=0\n  push.i -9\n  pushenv end\n", "invalid with reference"},
        {"  push.e 3\n  conv.i.v\n  pushenv end bit23=1\n", "FOo"},
    };
    for (const Case& c : cases) {
        TestGame game(Block(c.enter), {{"event"}}, {});
        EXPECT_EQ(ErrorMessageOf(game.MakeCode(0), AsInstance(self)), c.message) << c.enter;
    }
}

TEST_F(With, LeavingEarlyAndNesting) {
    // with (other) { rec; with (T) { rec; break out of both } } rec
    TestGame game(AssembleMalformed(
        "  push.i -2\n  pushenv outer_end\n"
        "outer:\n  call.i undef argc=0\n  call.i rec argc=1\n  popz.v\n"
        "  call.i test_struct argc=0\n  pushenv inner_end bit23=1\n"
        "inner:\n  call.i undef argc=0\n  call.i rec argc=1\n  popz.v\n"
        "  .word 0xBBF00000\n"  // popenv drop: leave the inner block
        "  .word 0xBBF00000\n"  // and the outer one
        "  b out\n"
        "inner_end:\n  popenv inner\n"
        "outer_end:\n  popenv outer\n"
        "out:\n  call.i undef argc=0\n  call.i rec argc=1\n  popz.v\n  exit.i\n"),
        {{"event"}}, {});
    RunCode(game.MakeCode(0), AsInstance(self), AsInstance(other));
    EXPECT_EQ(Seen(), (Strings{"O/S", "T/O", "S/O"}));
}

// The ids of the selves the body ran with (self_of records them through rec), then the pair
// after the block as "S/O" when restored.
struct WithInstances : With {
    std::vector<std::string> Run(const std::string& enter, CInstance* runSelf = nullptr) {
        Records().clear();
        TestGame game(Block(enter), {{"event"}}, {});
        CInstance* s = runSelf ? runSelf : AsInstance(self);
        RunCode(game.MakeCode(0), s, AsInstance(other));
        std::vector<std::string> out;
        for (const Recorded& r : Records()) {
            if (AsObject(r.self) == self && AsObject(r.other) == other) {
                out.push_back("S/O");
            } else if (AsObject(r.self)->m_kind == OBJECT_KIND_INSTANCE) {
                out.push_back(std::to_string(reinterpret_cast<CInstance*>(r.self)->i_id));
            } else {
                out.push_back("?");
            }
        }
        return out;
    }
};

TEST_F(WithInstances, OrderOverOneTwoAndThreeInstances) {
    TestWorld world;
    world.Type(0);
    world.Type(1);
    world.Type(2);
    world.Make(0, 100001);
    world.Make(1, 100002);
    world.Make(1, 100003);
    world.Make(2, 100004);
    world.Make(2, 100005);
    world.Make(2, 100006);
    struct Case {
        int object;
        Strings seen;
    } cases[] = {
        {0, {"100001", "S/O"}},
        {1, {"100002", "100003", "S/O"}},                // two: first, then second
        {2, {"100006", "100005", "100004", "S/O"}},      // three or more: last to first
        {7, {"S/O"}},                                    // no such type
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run("  push.i " + std::to_string(c.object) + "\n  pushenv end\n"), c.seen) << c.object;
    // The other during the body is the self the block started with.
    Run("  push.i 2\n  pushenv end\n");
    for (std::size_t i = 0; i + 1 < Records().size(); ++i) EXPECT_EQ(AsObject(Records()[i].other), self);
}

TEST_F(WithInstances, TheBodyWritesEachInstance) {
    // with (obj) { hp = order; order += 1 } with order a local of the running code.
    TestWorld world;
    world.Type(0);
    CInstance* a = world.Make(0, 100001);
    CInstance* b = world.Make(0, 100002);
    CInstance* c = world.Make(0, 100003);
    TestGame game(
        "  push.e 1\n  conv.i.v\n  pop.v.v $order$ kind=local\n"
        "  push.i 0\n  pushenv end\n"
        "body:\n  push.v $order$ kind=local\n  pop.v.v $hp$ kind=self\n"
        "  push.v $order$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $order$ kind=local\n"
        "end:\n  popenv body\n  push.v $order$ kind=local\n  ret.v\n",
        {{"event"}}, {});
    EXPECT_EQ(Describe(RunCode(game.MakeCode(0), AsInstance(self), AsInstance(other))), "number 4");
    auto hp = [](CInstance* i) {
        RValue* cell = AsObject(i)->GetOrCreateSlot(Variable_FindOrAdd("hp"));
        return Describe(*cell);
    };
    EXPECT_EQ(hp(c), "number 1");
    EXPECT_EQ(hp(b), "number 2");
    EXPECT_EQ(hp(a), "number 3");
}

TEST_F(WithInstances, DescendantsPendingListsAndInactiveInstances) {
    TestWorld world;
    CObject* parent = world.Type(0);
    world.Type(1, nullptr, parent);
    CInstance* a = world.Make(0, 100001);
    world.Make(1, 100002);
    CInstance* gone = world.Make(1, 100003);
    gone->m_Instflags |= eInstanceFlag_Destroyed;
    CInstance* asleep = world.Make(0, 100004);
    asleep->m_Instflags |= eInstanceFlag_Deactivated;
    // Queued for relinking while still in its type's lists: taken once.
    Run_RelinkList.Add(a);
    // Woken up, still in the room's deactivated list until the pending work.
    CInstance* waiting = world.Make(1, 100005, false);
    waiting->m_Instflags |= eInstanceFlag_InDeactivatedList;
    Run_ReactivationList.Add(waiting);
    EXPECT_EQ(Run("  push.i 0\n  pushenv end\n"), (Strings{"100005", "100002", "100001", "S/O"}));
    // All active instances of the room, in list order (two: first, then second).
    EXPECT_EQ(Run("  push.i -3\n  pushenv end\n"), (Strings{"100001", "100002", "S/O"}));
    // An instance id names that instance while it is active.
    EXPECT_EQ(Run("  push.d 100002\n  conv.d.i\n  pushenv end\n"), (Strings{"100002", "S/O"}));
    EXPECT_EQ(Run("  push.d 100004\n  conv.d.i\n  pushenv end\n"), (Strings{"S/O"}));
    EXPECT_EQ(Run("  push.d 100002\n  conv.d.v\n  push.i -9\n  pushenv end\n"), (Strings{"100002", "S/O"}));
}

TEST_F(WithInstances, LeavingEarlyFreesTheIteratorArray) {
    TestWorld world;
    world.Type(0);
    for (int id = 100001; id <= 100004; ++id) world.Make(0, id);
    Records().clear();
    TestGame game(AssembleMalformed(
                      "  push.i 0\n  pushenv end\n"
                      "body:\n  call.i undef argc=0\n  call.i rec argc=1\n  popz.v\n"
                      "  .word 0xBBF00000\n  b out\n"
                      "end:\n  popenv body\n"
                      "out:\n  call.i undef argc=0\n  call.i rec argc=1\n  popz.v\n  exit.i\n"),
                  {{"event"}}, {});
    RunCode(game.MakeCode(0), AsInstance(self), AsInstance(other));
    ASSERT_EQ(Records().size(), 2u);
    EXPECT_EQ(reinterpret_cast<CInstance*>(Records()[0].self)->i_id, 100004);
    EXPECT_EQ(AsObject(Records()[1].self), self);
    EXPECT_EQ(AsObject(Records()[1].other), other);
}

// An error that ends a block over three or more instances skips its "popenv": the catch it
// reaches frees the block's target array, and so does the end of the run when nothing catches
// it (the leak check sees any left). A try inside the body leaves the block's array alone.
TEST_F(WithInstances, AnErrorLeavingTheBlockFreesTheIteratorArray) {
    TestWorld world;
    world.Type(0);
    for (int id = 100001; id <= 100004; ++id) world.Make(0, id);
    const std::string hook =
        "  push.i -1\n  conv.i.v\n  push.i {catch}\n  conv.i.v\n  call.i @@try_hook@@ argc=2\n  popz.v\n";
    const std::string catchEnd = "  call.i @@try_unhook@@ argc=0\n  popz.v\n  call.i @@finish_catch@@ argc=0\n  popz.v\n";
    const std::string rec = "  call.i undef argc=0\n  call.i rec argc=1\n  popz.v\n";
    // try { with (obj) { rec; error } } catch { rec }
    Records().clear();
    TestGame caught(WithPositions(hook + "  push.i 0\n  pushenv end\nbody:\n" + rec + "  break -11\n" +
                                  "end:\n  popenv body\n  exit.i\ncatch:\n  popz.v\n" + catchEnd + rec + "  exit.i\n"),
                    {{"event"}}, {});
    RunCode(caught.MakeCode(0), AsInstance(self), AsInstance(other));
    ASSERT_EQ(Records().size(), 2u);
    EXPECT_EQ(reinterpret_cast<CInstance*>(Records()[0].self)->i_id, 100004);
    EXPECT_EQ(AsObject(Records()[1].self), self);
    // with (obj) { error }
    TestGame uncaught("  push.i 0\n  pushenv end\nbody:\n  break -11\nend:\n  popenv body\n  exit.i\n", {{"event"}}, {});
    EXPECT_EQ(ErrorMessageOf(uncaught.MakeCode(0), AsInstance(self)), "Unhandled break instruction 0000fff5");
    // with (obj) { try { error } catch { } rec }: the walk goes on over every instance.
    Records().clear();
    TestGame inside(WithPositions("  push.i 0\n  pushenv end\nbody:\n" + hook + "  break -11\n" +
                                  "catch:\n  popz.v\n" + catchEnd + rec + "end:\n  popenv body\n  exit.i\n"),
                    {{"event"}}, {});
    RunCode(inside.MakeCode(0), AsInstance(self), AsInstance(other));
    EXPECT_EQ(Records().size(), 4u);
}

TEST_F(WithInstances, MethodCallsThroughALocalHoldingAnInstanceRunOnIt) {
    // p = the instance 100001; p.m = method(undefined, setx); p.m(7); p.m(8); return p.x: the
    // instance is self at both calls (the fused call site leaves instances to the general call).
    TestWorld world;
    world.Type(0);
    CInstance* a = world.Make(0, 100001);
    TestGame game(
        "event:\n  push.d 100001\n  conv.d.v\n  call.i @@GetInstance@@ argc=1\n  pop.v.v $p$ kind=local\n"
        "  push.d 100000\n  conv.d.v\n  call.i undef argc=0\n  call.i bind argc=2\n"
        "  push.v $p$ kind=local\n  pop.v.v $m$ kind=stacktop\n"
        "  push.e 0\n  conv.i.v\n  pop.v.v $k$ kind=local\n"
        "top:\n  push.v $k$ kind=local\n  push.e 7\n  add.i.v\n  push.v $p$ kind=local\n  push.v $p$ kind=local\n"
        "  push.v $m$ kind=stacktop\n  call.v argc=1\n  popz.v\n"
        "  push.v $k$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $k$ kind=local\n"
        "  push.v $k$ kind=local\n  push.i 2\n  set.i.v variant=1\n  bt top\n"
        "  push.v $p$ kind=local\n  push.v $x$ kind=stacktop\n  ret.v\n"
        "setx:\n  push.e 0\n  conv.i.v\n  call.i arg argc=1\n  pop.v.v $x$ kind=self\n"
        "  call.i undef argc=0\n  call.i rec argc=1\n  popz.v\n  exit.i\n",
        {{"gml_Script_setx", "setx", 1}, {"event", "event"}}, {{"setx", 0}});
    Records().clear();
    RValue result = RunCode(game.MakeCode(1), AsInstance(self), AsInstance(other));
    EXPECT_EQ(Describe(result), "number 8");
    ASSERT_EQ(Records().size(), 2u);
    EXPECT_EQ(Records()[0].self, a);
    EXPECT_EQ(Records()[1].self, a);
}

TEST_F(WithInstances, InstanceIdsNameSelvesOfCallsAndGetInstance) {
    TestWorld world;
    world.Type(0);
    CInstance* a = world.Make(0, 100001);
    // callv of an unbound method with an instance id as its self.
    TestGame game(
        "event:\n  push.d 100001\n  conv.d.v\n  push.d 100000\n  conv.d.v\n  call.v argc=0\n  popz.v\n"
        "  push.d 100001\n  conv.d.v\n  call.i @@GetInstance@@ argc=1\n  call.i rec argc=1\n  popz.v\n"
        "  push.d 100009\n  conv.d.v\n  call.i @@GetInstance@@ argc=1\n  call.i rec argc=1\n  popz.v\n"
        "  exit.i\n"
        "script:\n  call.i undef argc=0\n  call.i rec argc=1\n  ret.v\n",
        {{"gml_Script_s", "script"}, {"event", "event"}}, {{"s", 0}});
    Records().clear();
    RunCode(game.MakeCode(1), AsInstance(self), AsInstance(other));
    ASSERT_EQ(Records().size(), 3u);
    EXPECT_EQ(Records()[0].self, a);
    EXPECT_EQ(Records()[1].args, (Strings{"struct"}));
    EXPECT_EQ(Records()[2].args, (Strings{"null object"}));
}

}  // namespace

// with (obj) { hp += 2; flag += 1; } — the update runs in place on each instance's number; a
// bool member takes the four instructions as they stand.
TEST_F(WithInstances, MemberUpdatesByAConstantReachEachInstance) {
    TestWorld world;
    world.Type(0);
    CInstance* a = world.Make(0, 100001);
    CInstance* b = world.Make(0, 100002);
    TestGame game(
        "  push.i 0\n  pushenv set\n"
        "zero:\n  push.e 10\n  conv.i.v\n  pop.v.v $hp$ kind=self\n"
        "  push.e 1\n  conv.i.v\n  conv.v.b\n  conv.b.v\n  pop.v.v $flag$ kind=self\n"
        "set:\n  popenv zero\n"
        "  push.i 0\n  pushenv done\n"
        "body:\n  push.v $hp$ kind=self\n  push.e 2\n  add.i.v\n  pop.v.v $hp$ kind=self\n"
        "  push.v $flag$ kind=self\n  push.i 1\n  add.i.v\n  pop.v.v $flag$ kind=self\n"
        "done:\n  popenv body\n  exit.i\n",
        {{"event"}}, {});
    try {
        RunCode(game.MakeCode(0), AsInstance(self), AsInstance(other));
    } catch (const QVZELException& e) {
        FAIL() << ReadException(e.value).message;
    }
    auto member = [](CInstance* i, const char* name) {
        RValue* cell = AsObject(i)->GetOrCreateSlot(Variable_FindOrAdd(name));
        return Describe(*cell);
    };
    for (CInstance* i : {a, b}) {
        EXPECT_EQ(member(i, "hp"), "number 12");
        EXPECT_EQ(member(i, "flag"), "number 2");
    }
}

// with (obj) hp += 2 over four instances: "popenv" runs a body of one entry itself for each
// instance, and gives what the instructions apart give ("|": a push and pop of nothing between
// them): in place on a number, as they stand on a bool (the last instance runs first).
TEST_F(WithInstances, AOneEntryBodyGivesWhatItsInstructionsApartGive) {
    std::string outcome[2];
    for (const bool apart : {false, true}) {
        TestWorld world;
        world.Type(0);
        std::vector<CInstance*> made;
        for (int id = 100001; id <= 100004; ++id) made.push_back(world.Make(0, id));
        const int hp = Variable_FindOrAdd("hp");
        for (int k = 0; k < 4; ++k) {
            RValue* cell = AsObject(made[k])->GetOrCreateSlot(hp);
            *cell = RValue_Number(k == 2 ? 1.0 : 10.0 * k);
            if (k == 2) cell->kind = eRValueKind_bool;
        }
        std::string body = "push.v $hp$ kind=self\n|push.e 2\n|add.i.v\n|pop.v.v $hp$ kind=self\n";
        for (std::size_t at; (at = body.find('|')) != std::string::npos;)
            body.replace(at, 1, apart ? "push.e 0\npopz.i\n" : "");
        TestGame game("  push.i 0\n  pushenv done\nbody:\n" + body + "done:\n  popenv body\n  exit.i\n", {{"event"}}, {});
        const std::string error = RaisedMessage([&] { RunCode(game.MakeCode(0), AsInstance(self), AsInstance(other)); });
        outcome[apart] = error.empty() ? "" : "error: " + error;
        for (CInstance* i : made) outcome[apart] += " " + Describe(*AsObject(i)->GetOrCreateSlot(hp));
    }
    EXPECT_EQ(outcome[0], outcome[1]);
    EXPECT_EQ(outcome[0], " number 2 number 12 number 3 number 32");
}
