// With-blocks: "pushenv" and "popenv" over one target, structs and the error cases; the body
// records self and other.
#include <gtest/gtest.h>

#include "test_game.h"
#include "zarnith/value/object.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/script.h"
#include "zarnith/vm/try_machinery.h"

namespace {

// Gives each test three fresh structs and empty records, so that a recorded pair can be told apart
// by object identity alone. Registering the target with SetTestStruct is what lets assembled code
// obtain it through the test_struct builtin.
struct With : ::testing::Test {
    void SetUp() override {
        VM_Init();
        // The name table is set up only if nothing has done so yet; a table that already exists is
        // kept.
        if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
        Script_RegisterInternalFunctions();
        RegisterTestBuiltins();
        Records().clear();
        g_ErrorState = SErrorState{};
        Error_SetContextSource({});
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
        // Compares addresses, so "?" means an object that is none of the three structs and "null"
        // means there was no object.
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
    // The enter text must push the target and run "pushenv end". With no target, control goes to
    // the end label and the body is skipped, leaving just the trailing record. Each undef call
    // supplies the one argument rec takes, and popz discards rec's result to keep the stack level.
    return enter +
           "body:\n  call.i undef argc=0\n  call.i rec argc=1\n  popz.v\n"
           "end:\n  popenv body\n"
           "  call.i undef argc=0\n  call.i rec argc=1\n  popz.v\n  exit.i\n";
}

// Inside the block the target becomes self and the former self becomes other. For -2 the target is
// O, so the body records "O/S", and after popenv the last record is "S/O" again. A struct target
// is given either below a pushed -9 or directly with bit23=1.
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
        {"  call.i test_struct argc=0\n  pushenv end bit23=1\n", {"T/S", "S/O"}},
        {"  call.i @@NullObject@@ argc=0\n  pushenv end bit23=1\n", {"S/O"}},
    };
    for (const Case& c : cases) {
        // The records are shared between cases, so without this a row would also see the pairs of
        // the rows before it.
        Records().clear();
        TestGame game(Block(c.enter), {{"event"}}, {});
        RunCode(game.MakeCode(0), AsInstance(self), AsInstance(other)) ;
        EXPECT_EQ(Seen(), c.seen) << c.enter;
    }
}

// These targets raise an error, unlike the empty ones above that skip the body: @@Null@@ under -9
// fails, whereas @@NullObject@@ under -9 passes quietly.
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

// Each drop word leaves one block, so two are needed before the branch to out, which bypasses both
// ordinary popenv instructions. The trace is "O/S" in the outer block, "T/O" in the inner one,
// whose other is the outer self, then "S/O" once both are undone.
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

}  // namespace
