// The variable instructions over every instance kind, the builtin-variable registry and the
// variable access layer, run as assembled programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "vm_test_support.h"
#include "../objects/test_sprites.h"
#include "zarnith/files/buffer.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/rollback_gate.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/array.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/errors.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vm/variable_access.h"
#include "zarnith/vm/variable_handlers.h"

namespace {

int Id(const char* name) { return Variable_FindOrAdd(name); }

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

double Member(QVObjectBase* object, const char* name) {
    RValue* cell = object->FindMapSlot(Id(name));
    return cell && RValue_Kind(*cell) != eRValueKind_unset ? cell->val : -999;
}
void SetMember(QVObjectBase* object, const char* name, double value) {
    *object->GetOrCreateSlot(Id(name)) = RValue_Number(value);
}

QVObjectBase* g_struct = nullptr;
RValue g_array = RValue_Undefined();

void MakeStruct(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.pObj = g_struct;
    result.flags = 0;
    result.kind = eRValueKind_object;
}
void MakeArray(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_Copy(&result, &g_array); }
void MakeUndefined(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Undefined(); }
void MakeUnset(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Unset(); }
void NewArray(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_MakeUndefined(&result);
    RValue_CreateArray(&result);
}
ZARNITH_ROUTINE(Sum) {
    double total = 0;
    for (int i = 0; i < argc; ++i) total += args[i].val;
    result = RValue_Number(total);
}
// The greater of two numbers, through the checked readers (an argument not passed reads as 0, a
// string raises the readers' error naming the builtin).
ZARNITH_ROUTINE(Greater) {
    result = RValue_Number(std::max(ArgReal(argc, args, 0), ArgReal(argc, args, 1)));
}
ZARNITH_ROUTINE(FirstArgument) {
    if (argc > 0) RValue_Copy(&result, &args[0]);
}
void NoResult(RValue&, CInstance*, CInstance*, int, RValue*) {}

struct Vars : ::testing::Test {
    void SetUp() override {
        VM_Init();
        if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
        BuiltIn_Init();
        Variable_InitGlobalVarFlags();
        VM_SetMaxLocals(8);
        g_pGlobal = QVObjectBase::Alloc(16, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
        g_struct = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
        Object_InitPlainStruct(g_struct);
        EnsureBuiltin("make_struct", MakeStruct, 0);
        EnsureBuiltin("make_array", MakeArray, 0);
        EnsureBuiltin("make_undefined", MakeUndefined, 0);
        EnsureBuiltin("make_unset", MakeUnset, 0);
        EnsureBuiltin("sum", Sum, -1);
        EnsureBuiltin("greater", Greater, 2);
        EnsureBuiltin("first_argument", FirstArgument, 1);
        EnsureBuiltin("no_result", NoResult, 1);
        g_ErrorState = SErrorState{};
        g_VMBadRefsIgnore = false;
        g_RollbackGate = SRollbackGate{};
    }
    void TearDown() override {
        RValue_MakeUndefined(&g_array);
        g_pGlobal = nullptr;
    }
};

struct Result {
    RValue value = RValue_Unset();
    ~Result() { RValue_MakeUndefined(&value); }
};

void Exec(TestCode& t, Result* r, CInstance* self = nullptr, CInstance* other = nullptr, int argc = 0,
         RValue* args = nullptr) {
    VM_Exec(t.code, self, other, &r->value, nullptr, argc, args);
}

double RunNumber(const std::string& source, CInstance* self = nullptr, CInstance* other = nullptr, int argc = 0,
                 RValue* args = nullptr) {
    TestCode t(source, "gml_Object_obj_a_Step_0", 0, nullptr, 0);
    t.InstallStrings();
    Result r;
    Exec(t, &r, self, other, argc, args);
    return r.value.val;
}

std::string ErrorOf(const std::string& source, CInstance* self = nullptr, CInstance* other = nullptr, int argc = 0,
                    RValue* args = nullptr) {
    TestCode t(source, "gml_Object_obj_a_Step_0", 0, nullptr, 0);
    t.InstallStrings();
    try {
        Result r;
        Exec(t, &r, self, other, argc, args);
    } catch (const QVZELException& e) {
        return ReadException(e.value).message;
    }
    return "<no error>";
}

// ---------------------------------------------------------------- registry

TEST_F(Vars, RegistryKeepsTheFixedOrder) {
    EXPECT_EQ(BuiltIn_Find("x"), 0);
    EXPECT_EQ(BuiltIn_Find("alarm"), 16);
    EXPECT_STREQ(BuiltIn_GetName(g_InstanceBuiltinCount - 1), "drawn_by_sequence");
    EXPECT_EQ(BuiltIn_Find("argument_relative"), g_InstanceBuiltinCount);
    EXPECT_EQ(BuiltIn_Find("argument15"), g_InstanceBuiltinCount + 17);
    EXPECT_EQ(BuiltIn_Find("font_texture_page_size"), BuiltIn_Find("os_type") - 1);
    EXPECT_STREQ(BuiltIn_GetName(g_BuiltinVariableCount - 1), "rollback_api_server");
    EXPECT_STREQ(BuiltIn_GetName(-1), "<unknown built-in variable>");
    EXPECT_STREQ(BuiltIn_GetName(g_BuiltinVariableCount), "<unknown built-in variable>");
    EXPECT_EQ(BuiltIn_Find("no_such_variable"), -1);
    EXPECT_STREQ(Variable_GetName(BuiltIn_Find("room_speed")), "room_speed");
    EXPECT_EQ(Variable_FindOrAdd("view_xview"), BuiltIn_Find("view_xview"));
    EXPECT_TRUE(g_BuiltinVariables[BuiltIn_Find("x")].settable);
    EXPECT_FALSE(g_BuiltinVariables[BuiltIn_Find("object_index")].settable);
    EXPECT_FALSE(g_BuiltinVariables[BuiltIn_Find("rollback_game_running")].settable);
}

TEST_F(Vars, The501stRegistrationIsRefused) {
    const int before = g_BuiltinVariableCount;
    for (int i = before; i < kBuiltinVariableMax; ++i) BuiltIn_Add(("extra" + std::to_string(i)).c_str(), nullptr, nullptr);
    EXPECT_EQ(g_BuiltinVariableCount, 500);
    EXPECT_EQ(BuiltIn_Find("extra499"), 499);
    ::testing::internal::CaptureStderr();
    BuiltIn_Add("one_too_many", nullptr, nullptr);
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("INTERNAL ERROR: Adding too many variables"), std::string::npos);
    EXPECT_EQ(g_BuiltinVariableCount, 500);
    EXPECT_EQ(BuiltIn_Find("one_too_many"), -1);
    BuiltIn_Init();
    EXPECT_EQ(g_BuiltinVariableCount, before);
}

TEST_F(Vars, DumpNamesMarksReadOnlyVariables) {
    const auto dir = std::filesystem::temp_directory_path() / ("vnames_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    BuiltIn_DumpNames();
    std::filesystem::current_path(cwd);
    std::ifstream in(dir / "vnames.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(static_cast<int>(lines.size()), g_BuiltinVariableCount);
    EXPECT_EQ(lines[0], "x");
    EXPECT_EQ(lines[BuiltIn_Find("object_index")], "object_index*");
}

// ---------------------------------------------------------------- instance kinds

struct Kinds : Vars {
    TestWorld world;
    CInstance *a1, *a2, *b1;
    void SetUp() override {
        Vars::SetUp();
        CObject* a = world.Type(0, "obj_a");
        world.Type(1, "obj_b", a);
        world.Type(5, "obj_empty");
        a1 = world.Make(0, 100001);
        a2 = world.Make(0, 100002);
        b1 = world.Make(1, 100003);
        SetMember(a1, "hp", 1);
        SetMember(a2, "hp", 2);
        SetMember(b1, "hp", 3);
        SetMember(g_pGlobal, "hp", 50);
    }
};

TEST_F(Kinds, ReadsByInstanceKind) {
    struct Case {
        const char* source;
        double value;
    } cases[] = {
        {"push.v $hp$ kind=self", 1},
        {"push.v $hp$ kind=other", 2},
        {"push.v $hp$ kind=all", 1},
        {"push.v $hp$ kind=0", 1},
        {"push.v $hp$ kind=1", 3},
        {"push.v $hp$ kind=3 ref=0xE0000000", 3},
        {"push.e 0\npush.v $unknown$ slot=100000 ref=0x80000000", -999},  // replaced below
        {"push.v $hp$ kind=global", 50},
        {"push.v $hp$ kind=builtin", 1},
        {"push.v $hp$ kind=-8", 1},
        {"push.i 100002\nconv.i.v\npush.v $hp$ kind=stacktop", 2},
        {"push.e -2\nconv.i.v\npush.v $hp$ kind=stacktop", 2},
        {"push.v $hp$ kind=globalscope", 50},
    };
    for (const Case& c : cases) {
        std::string source = c.source;
        double expected = c.value;
        if (expected == -999) {
            // The instance kind taken from the stack.
            source = Fmt("push.e 1\npush.v $unknown$ slot=%d ref=0x80000000", Id("hp"));
            expected = 3;
        }
        EXPECT_EQ(RunNumber(source + "\nret.v", a1, a2), expected) << c.source;
    }
}

// Values under the reference are targets only where the immediate says so (what verified code
// was proven for): -9 taken from the stack names no target, a read of nothing.
TEST_F(Kinds, StackTopKindFromTheStackNamesNoTarget) {
    const std::string source =
        Fmt("push.i 100002\nconv.i.v\npush.e -9\npush.v $unknown$ slot=%d ref=0x80000000\npop.e.v imm=4\nret.v",
            Id("hp"));
    EXPECT_EQ(ErrorOf(source, a1, a2), Fmt("Variable <unknown_object>.hp(%d, %d) not set before reading it.", Id("hp"),
                                           static_cast<int>(0x80000000u)));
}

TEST_F(Kinds, WritesByInstanceKind) {
    RunNumber("push.e 7\nconv.i.v\npop.v.v $hp$ kind=self\nexit.i", a1, a2);
    EXPECT_EQ(Member(a1, "hp"), 7);
    RunNumber("push.e 8\nconv.i.v\npop.v.v $hp$ kind=other\nexit.i", a1, a2);
    EXPECT_EQ(Member(a2, "hp"), 8);
    // An object index writes its instances and its descendants'.
    RunNumber("push.e 9\nconv.i.v\npop.v.v $hp$ kind=0\nexit.i", a1, a2);
    EXPECT_EQ(Member(a1, "hp"), 9);
    EXPECT_EQ(Member(a2, "hp"), 9);
    EXPECT_EQ(Member(b1, "hp"), 9);
    RunNumber("push.e 4\nconv.i.v\npop.v.v $hp$ kind=2 ref=0xE0000000\nexit.i", a1, a2);
    EXPECT_EQ(Member(a2, "hp"), 4);
    RunNumber("push.e 6\nconv.i.v\npop.v.v $hp$ kind=global\nexit.i", a1, a2);
    EXPECT_EQ(Member(g_pGlobal, "hp"), 6);
    RunNumber("push.e 5\nconv.i.v\npush.i 100003\nconv.i.v\npop.v.v $hp$ kind=stacktop\nexit.i", a1, a2);
    EXPECT_EQ(Member(b1, "hp"), 5);
    // Value types of the two pop forms.
    RunNumber(Fmt("push.d 2.5\npop.i.d %u kind=self\nexit.i", 0xA0000000u | Id("hp")), a1, a2);
    EXPECT_EQ(Member(a1, "hp"), 2.5);
    RunNumber(Fmt("push.l 12\npop.i.l %u kind=self\nexit.i", 0xA0000000u | Id("hp")), a1, a2);
    EXPECT_EQ(RValue_Kind(*a1->FindMapSlot(Id("hp"))), eRValueKind_number);
    RunNumber("push.l 12\npop.v.l $hp$ kind=self\nexit.i", a1, a2);
    EXPECT_EQ(RValue_Kind(*a1->FindMapSlot(Id("hp"))), eRValueKind_int64);
    EXPECT_EQ(a1->FindMapSlot(Id("hp"))->v64, 12);
}

TEST_F(Kinds, DeactivatedAndDestroyedInstances) {
    a1->m_Instflags |= eInstanceFlag_Deactivated;
    // By object index a deactivated instance is skipped; by id it is still reached.
    EXPECT_EQ(RunNumber("push.v $hp$ kind=0\nret.v", a2, a2), 2);
    EXPECT_EQ(RunNumber("push.v $hp$ kind=1 ref=0xE0000000\nret.v", a2, a2), 1);
    RunNumber("push.e 0\nconv.i.v\npop.v.v $hp$ kind=0\nexit.i", a2, a2);
    EXPECT_EQ(Member(a1, "hp"), 1);
    EXPECT_EQ(Member(a2, "hp"), 0);
    a2->m_Instflags |= eInstanceFlag_Destroyed;
    EXPECT_EQ(ErrorOf("push.v $hp$ kind=2 ref=0xE0000000\nret.v", a1, a1),
              "Unable to find any instance for object index '100002' name '<undefined>'");
    // A destroyed instance by id is skipped silently by a write.
    RValue v = RValue_Number(3);
    EXPECT_FALSE(Variable_SetByTarget(100002, Id("hp"), ARRAY_INDEX_NONE, &v));
}

TEST_F(Kinds, PendingListsTakePartInTargetAccess) {
    CInstance* late = world.Make(1, 100010, false);
    SetMember(late, "hp", 11);
    Run_RelinkList.Add(late);
    // A type whose list holds nothing live: the pending lists answer.
    for (CInstance* i : {a1, a2, b1}) i->m_Instflags |= eInstanceFlag_Deactivated;
    EXPECT_EQ(RunNumber("push.v $hp$ kind=1\nret.v", a1, a1), 11);
    // Writes go to the pending instance too; one that is only in a pending list and destroyed
    // counts as found without being written.
    RValue v = RValue_Number(12);
    EXPECT_TRUE(Variable_SetByTarget(1, Id("hp"), ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(Member(late, "hp"), 12);
    late->m_Instflags |= eInstanceFlag_Destroyed;
    b1->m_Instflags |= eInstanceFlag_Destroyed;
    g_ErrorState = SErrorState{};
    EXPECT_FALSE(Variable_SetByTarget(1, Id("hp"), ARRAY_INDEX_NONE, &v));
    EXPECT_FALSE(g_ErrorState.occurred);
}

TEST_F(Kinds, CheckedReadForBuiltins) {
    RValue out = RValue_Unset();
    ASSERT_TRUE(Variable_GetByTargetChecked(1, Id("hp"), ARRAY_INDEX_NONE, &out));
    EXPECT_EQ(out.val, 3);
    try {
        Variable_GetByTargetChecked(5, Id("hp"), ARRAY_INDEX_NONE, &out);
        ADD_FAILURE() << "no error";
    } catch (const QVZELException& e) {
        EXPECT_EQ(ReadException(e.value).message, "Unable to find any instance for object index '5' name 'obj_empty'");
    }
}

TEST_F(Kinds, MessagesOfFailedAccess) {
    const int hp = Id("hp"), mp = Id("mp"), tmp = Id("tmp"), nope = Id("nope");
    const int none = static_cast<int>(0x80000000u);
    struct Case {
        std::string source;
        std::string message;
    } cases[] = {
        {"push.v $hp$ kind=noone\nret.v",
         Fmt("Variable <unknown_object>.hp(%d, %d) not set before reading it.", hp, none)},
        {"push.v $hp$ kind=-14\nret.v",
         Fmt("Variable <unknown_object>.hp(%d, %d) not set before reading it.", hp, none)},
        {"push.v $mp$ kind=self\nret.v", Fmt("Variable obj_a.mp(%d, %d) not set before reading it.", mp, none)},
        {"push.v $hp$ kind=5\nret.v", "Unable to find any instance for object index '5' name 'obj_empty'"},
        {"push.v $hp$ kind=9 ref=0xE0000000\nret.v",
         "Unable to find any instance for object index '100009' name '<undefined>'"},
        {"push.e 1\nconv.i.v\npop.v.v $hp$ kind=5\nexit.i",
         "Unable to find any instance for object index '5' name 'obj_empty'"},
        {"push.e 1\nconv.i.v\npop.v.v $hp$ kind=all\nexit.i",
         "Pop :: Execution Error - Variable references invalid object (-3).hp"},
        {"push.e 1\nconv.i.v\npop.v.v $hp$ kind=noone\nexit.i",
         "Pop :: Execution Error - Variable references invalid object (-4).hp"},
        {"push.l.v $tmp$\nret.v", Fmt("local variable tmp(%d) not set before reading it.", tmp)},
        {"push.v $tmp$ kind=local\nret.v",
         Fmt("Variable <unknown_object>.tmp(%d, %d) not set before reading it.", tmp, none)},
        {"push.g.v $nope$\nret.v", Fmt("global variable name 'nope' index (%d) not set before reading it.", nope)},
        {"push.e 3\nconv.i.v\npop.v.v $argument_count$ kind=builtin\nexit.i",
         "unable to set built in variable argument_count\n"},
        {"push.e 3\nconv.i.v\npop.v.v $object_index$ kind=self\nexit.i",
         "unable to set built in variable object_index\n"},
        {"push.b.v $unknown$ slot=600\nret.v",
         Fmt("DoPushBuiltin :: variable index is out of range 600 max is %d", g_BuiltinVariableCount)},
        {"call.i make_undefined argc=0\npush.v $hp$ kind=stacktop\nret.v",
         Fmt("Variable <unknown_object>.hp(%d, %d) cannot be resolved.", hp, none)},
        {"push.i 100009\nconv.i.v\npush.v $hp$ kind=stacktop\nret.v",
         "Unable to find instance for object index 100009"},
        {"push.e 1\nconv.i.v\npop.v.u $hp$ kind=self\nexit.i", "Pop :: Execution Engine"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.source, a1, a2), c.message) << c.source;
    // An unset target is a ReferenceError, which nothing catches here.
    EXPECT_NE(ErrorOf("call.i make_unset argc=0\npush.v $hp$ kind=stacktop\nret.v", a1, a2).find("cannot be resolved"),
              std::string::npos);
    // With bad references ignored, both read as undefined.
    g_VMBadRefsIgnore = true;
    TestCode t("call.i make_undefined argc=0\npush.v $hp$ kind=stacktop\nret.v", "bad_refs", 0, nullptr, 0);
    Result r;
    Exec(t, &r, a1, a2);
    EXPECT_EQ(RValue_Kind(r.value), eRValueKind_undefined);
}

TEST_F(Kinds, InstanceBuiltins) {
    // Alarms: index 3 truncated; a plain view of the record.
    RunNumber(Fmt("push.e 3\npush.d 2.7\npop.i.d %u kind=self\nexit.i", 0x20000000u | BuiltIn_Find("alarm")), a1, a1);
    EXPECT_EQ(a1->i_timer[3], 2);
    EXPECT_EQ(RunNumber("push.e 3\npush.v $alarm$ kind=self ref=0x20000000\nret.v", a1, a1), 2);
    EXPECT_EQ(RunNumber("push.v $alarm$ kind=self\nret.v", a1, a1), -1);
    EXPECT_EQ(RunNumber("push.v $object_index$ kind=other\nret.v", a1, b1), 1);
    // "id" reads as an instance reference.
    TestCode t("push.v $id$ kind=self\nret.v", "id", 0, nullptr, 0);
    Result r;
    Exec(t, &r, a2, a2);
    EXPECT_EQ(RValue_Kind(r.value), eRValueKind_ref);
    EXPECT_EQ(static_cast<std::uint64_t>(r.value.v64), 0x7FF8000000000000ull | 100002u);
    // A builtin id on a struct is an ordinary slot.
    RValue v = RValue_Number(5);
    ASSERT_TRUE(Variable_SetValue(AsInstance(g_struct), BuiltIn_Find("x"), ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(g_struct->FindMapSlot(BuiltIn_Find("x"))->val, 5);
}

// "x += k" (and "x -= k") on an instance's builtin x runs in place as one handler: it must give
// what the four instructions apart give ("|": a push and pop of nothing between them), x a float
// of its own instance moved through the setter (box dirty, queued for the collision tree), never
// another instance's; a struct's x holding text takes the general path and its error.
TEST_F(Kinds, UpdatesOfXGiveWhatTheirInstructionsGive) {
    struct Case {
        const char* kind;
        const char* push;
        const char* op;
        bool onStruct;
    } cases[] = {
        {"self", "push.e 1", "add.i.v", false},
        {"self", "push.i 100000", "sub.i.v", false},
        {"other", "push.e 1", "add.i.v", false},
        {"self", "push.e 1", "add.i.v", true},
    };
    a1->m_Instflags |= eInstanceFlag_Solid;
    a2->m_Instflags |= eInstanceFlag_Solid;
    for (const Case& c : cases) {
        std::string outcome[2];
        for (const bool apart : {false, true}) {
            for (CInstance* i : {a1, a2}) {
                i->i_x = 0.1f;
                i->m_Instflags &= ~static_cast<std::uint32_t>(eInstanceFlag_BBoxDirty);
            }
            Collision_ResetTree();
            RValue text = RValue_Undefined();
            RValue_SetString(&text, "a");
            RValue_Copy(g_struct->GetOrCreateSlot(Id("x")), &text);
            RValue_MakeUndefined(&text);
            std::string body = Fmt("push.v $x$ kind=%s\n|%s\n|%s\n|pop.v.v $x$ kind=%s\n", c.kind, c.push, c.op, c.kind);
            for (std::size_t at; (at = body.find('|')) != std::string::npos;)
                body.replace(at, 1, apart ? "push.e 0\npopz.i\n" : "");
            CInstance* self = c.onStruct ? AsInstance(g_struct) : a2;
            const std::string error = ErrorOf(body + "exit.i", self, a1);
            std::string& o = outcome[apart];
            o = error;
            for (CInstance* i : {a1, a2})
                o += Fmt(" x %.9g%s%s", i->i_x, i->m_Instflags & eInstanceFlag_BBoxDirty ? " dirty" : "",
                         i->m_treeRefreshLink.m_pList == &g_Collision.m_refresh ? " queued" : "");
        }
        EXPECT_EQ(outcome[0], outcome[1]) << c.kind << " " << c.op << (c.onStruct ? " on a struct" : "");
        // The instance whose x the code names moved, as a float; the other stayed.
        const std::string moved = Fmt("x %.9g dirty queued", static_cast<float>(0.1f + (c.op[0] == 'a' ? 1.0 : -100000.0)));
        const std::string stayed = "x 0.100000001";
        if (c.onStruct)
            EXPECT_NE(outcome[0].find("<no error>"), 0u) << outcome[0];
        else if (c.kind[0] == 's')
            EXPECT_EQ(outcome[0], "<no error> " + stayed + " " + moved) << c.op;
        else
            EXPECT_EQ(outcome[0], "<no error> " + moved + " " + stayed);
    }
}

// ---------------------------------------------------------------- builtin variables

// Instance variables of self; global ones through the builtin target.
const char* KindFor(const char* name) { return BuiltIn_Find(name) < g_InstanceBuiltinCount ? "self" : "builtin"; }
void Put(CInstance* self, const char* name, double value) {
    RunNumber(Fmt("push.d %.17g\nconv.d.v\npop.v.v $%s$ kind=%s\nexit.i", value, name, KindFor(name)), self, self);
}
void PutAt(CInstance* self, const char* name, int index, double value) {
    RunNumber(Fmt("push.e %d\npush.d %.17g\npop.i.d %u kind=self\nexit.i", index, value,
                  0x20000000u | static_cast<unsigned>(BuiltIn_Find(name))),
              self, self);
}
void PutText(CInstance* self, const char* name, const char* text) {
    TestCode t(Fmt("push.s \"%s\"\nconv.s.v\npop.v.v $%s$ kind=%s\nexit.i", text, name, KindFor(name)), "put", 0,
               nullptr, 0);
    t.InstallStrings();
    Result r;
    Exec(t, &r, self, self);
}
double Get(CInstance* self, const char* name) {
    return RunNumber(Fmt("push.v $%s$ kind=%s\nret.v", name, KindFor(name)), self, self);
}
double GetAt(CInstance* self, const char* name, int index) {
    return RunNumber(Fmt("push.e %d\npush.v $%s$ kind=%s ref=0x20000000\nret.v", index, name, KindFor(name)), self, self);
}
// The value a builtin variable reads, whole (strings, undefined, references).
struct Read {
    Result r;
    Read(CInstance* self, const char* name) {
        TestCode t(Fmt("push.v $%s$ kind=%s\nret.v", name, KindFor(name)), "read", 0, nullptr, 0);
        Exec(t, &r, self, self);
    }
    int Kind() const { return RValue_Kind(r.value); }
    std::string Text() const {
        const char* text = RValue_GetString(&r.value);
        return text ? text : "<not a string>";
    }
};

TEST_F(Kinds, InstanceVariablesConvertAndKeepRelatedStateCurrent) {
    // Alarms: truncated; no index, and any index outside 0..11, is alarm 0 for writes too.
    struct AlarmCase {
        int index;
        double value;
        int alarm;
        int stored;
    } alarms[] = {{3, 2.7, 3, 2}, {3, -2.7, 3, -2}, {12, 5, 0, 5}, {-1, 6, 0, 6}, {30000, 7, 0, 7}};
    for (const AlarmCase& c : alarms) {
        PutAt(a1, "alarm", c.index, c.value);
        EXPECT_EQ(a1->i_timer[c.alarm], c.stored) << c.index;
    }
    EXPECT_EQ(Get(a1, "alarm"), 7);
    EXPECT_EQ(GetAt(a1, "alarm", 12), 7);

    // Flags: visible and persistent round in single precision and test for non-zero; time-line
    // flags round and test above 0.5.
    struct FlagCase {
        const char* name;
        std::uint32_t bit;
        double value;
        bool set;
    } flags[] = {
        {"visible", eInstanceFlag_Visible, 0.5, false},         {"visible", eInstanceFlag_Visible, 0.6, true},
        {"visible", eInstanceFlag_Visible, -0.6, true},         {"persistent", eInstanceFlag_Persistent, 0.4, false},
        {"timeline_running", eInstanceFlag_TimelineRunning, 0.6, true},
        {"timeline_running", eInstanceFlag_TimelineRunning, -3, false},
        {"timeline_loop", eInstanceFlag_TimelineLoops, 1, true},
    };
    for (const FlagCase& c : flags) {
        if (c.set)  // from the other state
            a1->m_Instflags &= ~c.bit;
        else
            a1->m_Instflags |= c.bit;
        Put(a1, c.name, c.value);
        EXPECT_EQ((a1->m_Instflags & c.bit) != 0, c.set) << c.name << " := " << c.value;
        EXPECT_EQ(Get(a1, c.name), c.set ? 1 : 0) << c.name;
    }

    // Position and motion go through the instance's setters.
    a1->m_Instflags &= ~static_cast<std::uint32_t>(eInstanceFlag_BBoxDirty);
    Put(a1, "x", 12.5);
    EXPECT_EQ(a1->i_x, 12.5f);
    EXPECT_TRUE(a1->m_Instflags & eInstanceFlag_BBoxDirty);
    Put(a1, "vspeed", 0);
    Put(a1, "hspeed", -3);
    EXPECT_EQ(Get(a1, "direction"), 180);
    EXPECT_EQ(Get(a1, "speed"), 3);
    Put(a1, "direction", 450);
    EXPECT_EQ(Get(a1, "direction"), 90);
    EXPECT_NEAR(Get(a1, "vspeed"), -3, 1e-5);

    // image_single: below 0 restarts the animation, else picks a still frame.
    a1->i_imageindex = 1.5f;
    a1->i_imagespeed = 0.25f;
    EXPECT_EQ(Get(a1, "image_single"), -1);
    Put(a1, "image_single", -1);
    EXPECT_EQ(a1->i_imagespeed, 1.0f);
    EXPECT_EQ(a1->i_imageindex, 1.5f);
    Put(a1, "image_single", 2);
    EXPECT_EQ(a1->i_imageindex, 2.0f);
    EXPECT_EQ(a1->i_imagespeed, 0.0f);

    // The plain-draw bit follows alpha and blend.
    a1->m_Instflags &= ~static_cast<std::uint32_t>(eInstanceFlag_PlainDraw);
    Put(a1, "image_alpha", 1);
    EXPECT_TRUE(a1->m_Instflags & eInstanceFlag_PlainDraw);
    Put(a1, "image_blend", 0xFF0000);
    EXPECT_FALSE(a1->m_Instflags & eInstanceFlag_PlainDraw);
    EXPECT_EQ(Get(a1, "image_blend"), 0xFF0000);

    // Path and time-line state: absent values until a write makes the record.
    ASSERT_EQ(a2->pPath, nullptr);
    EXPECT_EQ(Get(a2, "path_scale"), 0);
    EXPECT_EQ(Get(a2, "path_index"), -1);
    EXPECT_EQ(Get(a2, "timeline_speed"), -1);
    Put(a2, "path_speed", 4);
    ASSERT_NE(a2->pPath, nullptr);
    EXPECT_EQ(Get(a2, "timeline_speed"), 1);
    Put(a2, "path_position", 1.5);
    EXPECT_EQ(Get(a2, "path_position"), 1);
    Put(a2, "timeline_index", 2.5);
    EXPECT_EQ(Get(a2, "timeline_index"), 2);

    // Sprite measures are 0 without the sprite.
    a1->i_spriteindex = 12345;
    EXPECT_EQ(Get(a1, "sprite_width"), 0);

    // Values every instance reads alike.
    g_EventData.map = 4;
    EXPECT_EQ(Get(a2, "event_data"), 4);
    g_EventData = SEventData{};
    EXPECT_EQ(Get(a2, "event_data"), -1);
    EXPECT_EQ(Get(a2, "webgl_enabled"), 1);
    EXPECT_EQ(Get(a2, "layer"), -1);
}

// No longer solid: out of the tree, unless every type is tracked (a query against all keeps
// every instance there).
TEST_F(Kinds, ClearingSolidLeavesTheTreeOnlyWhenNothingTracksTheInstance) {
    TestSprite(0, 32, 16, 0, 31, eSpriteCollision_Rectangle);
    a1->SetSpriteIndex(0);
    for (bool allTracked : {false, true}) {
        Put(a1, "solid", 1);
        Collision_AddInstance(a1);
        ASSERT_TRUE(a1->m_Instflags & eInstanceFlag_InCollisionTree);
        g_Collision.m_allTracked = allTracked;
        Put(a1, "solid", 0);
        EXPECT_EQ((a1->m_Instflags & eInstanceFlag_InCollisionTree) != 0, allTracked);
        Collision_RemoveInstance(a1);
    }
    g_Collision.m_allTracked = false;
    Collision_Free();
    Sprite_ClearAll();
}

TEST_F(Kinds, DepthWritesQueueTheInstanceOnceAndOnlyOnChange) {
    g_DepthChangedList.Clear();
    a1->i_depth = 10;
    Put(a1, "depth", 10);
    EXPECT_EQ(g_DepthChangedList.m_count, 0);
    Put(a1, "depth", 20);
    Put(a1, "depth", -5.5);
    EXPECT_EQ(g_DepthChangedList.m_count, 1);
    EXPECT_EQ(Get(a1, "depth"), -5.5);
    g_DepthChangedList.Clear();
}

TEST_F(Kinds, LayerMovesTheInstanceAndReadsOnlyTheRoomsOwnLayers) {
    CRoom* room = world.room.get();
    CLayer* named = CLayerManager::AddLayer(room, 100, "Instances");
    CLayer* dynamic = CLayerManager::AddNewDynamicLayer(room, 50);
    ASSERT_TRUE(named && dynamic);
    Put(a1, "layer", named->m_id + 0.9);  // truncated
    EXPECT_TRUE(a1->m_Instflags & eInstanceFlag_OnLayer);
    EXPECT_EQ(Get(a1, "layer"), named->m_id);
    EXPECT_EQ(CLayerManager::GetLayerIDOfInstance(room, a1->i_id), named->m_id);  // its element moved
    Put(a1, "layer", dynamic->m_id);
    EXPECT_EQ(a1->m_nLayerID, dynamic->m_id);
    EXPECT_EQ(CLayerManager::GetLayerIDOfInstance(room, a1->i_id), dynamic->m_id);
    EXPECT_EQ(Get(a1, "layer"), -1);  // a layer made for a depth is not the game's
    Put(a1, "layer", 99999);          // no such layer: off every layer
    EXPECT_FALSE(a1->m_Instflags & eInstanceFlag_OnLayer);
    EXPECT_EQ(CLayerManager::GetLayerIDOfInstance(room, a1->i_id), -1);
    EXPECT_EQ(Get(a1, "layer"), -1);
}

TEST_F(Kinds, PhysicsVariablesWithoutABody) {
    // Reads give undefined; every write meets the guards, world ones only within a room.
    EXPECT_EQ(Read(a1, "phy_rotation").Kind(), eRValueKind_undefined);
    EXPECT_EQ(Read(a1, "phy_collision_x").Kind(), eRValueKind_undefined);
    const std::string noBody =
        "Can not set the physics property for object \"obj_a\", as physics have not been enabled for this object.";
    EXPECT_EQ(ErrorOf("push.e 1\nconv.i.v\npop.v.v $phy_rotation$ kind=self\nexit.i", a1, a1), noBody);
    EXPECT_EQ(ErrorOf("push.e 1\nconv.i.v\npop.v.v $phy_speed_x$ kind=self\nexit.i", a1, a1),
              "Can not set any physics properties as physics has not been in this room.");
    world.room->m_physicsWorld = true;
    EXPECT_EQ(ErrorOf("push.e 1\nconv.i.v\npop.v.v $phy_speed_x$ kind=self\nexit.i", a1, a1), noBody);
    Room_SetCurrent(nullptr);
    EXPECT_EQ(ErrorOf("push.e 1\nconv.i.v\npop.v.v $phy_position_x$ kind=self\nexit.i", a1, a1), "<no error>");
    EXPECT_EQ(ErrorOf("push.e 1\nconv.i.v\npop.v.v $phy_bullet$ kind=self\nexit.i", a1, a1), noBody);
    Room_SetCurrent(world.room.get());
}

TEST_F(Kinds, RoomVariablesAndTheirDefaultsWithoutARoom) {
    CRoom& room = *world.room;
    EXPECT_EQ(Get(a1, "instance_count"), 3);
    EXPECT_EQ(GetAt(a1, "instance_id", 1), 100002);
    EXPECT_EQ(GetAt(a1, "instance_id", 3), -4);
    Put(a1, "room_width", 300.5);  // ties to even
    EXPECT_EQ(room.m_width, 300);
    RunNumber(Fmt("push.e 9\npush.d 7.25\npop.i.d %u kind=builtin\nexit.i",
                  0x20000000u | static_cast<unsigned>(BuiltIn_Find("background_x"))));  // outside 0..7: background 0
    EXPECT_EQ(room.m_backgrounds[0].x, 7.25f);
    EXPECT_EQ(Get(a1, "background_x"), 7.25);
    Put(a1, "background_visible", 0.6);
    EXPECT_TRUE(room.m_backgrounds[0].visible);
    PutText(a1, "room_caption", "Level 1");
    EXPECT_EQ(Read(a1, "room_caption").Text(), "Level 1");
    Put(a1, "room_caption", 3);  // not a string: no caption
    EXPECT_EQ(Read(a1, "room_caption").Text(), "");

    Room_SetCurrent(nullptr);
    for (const char* name : {"instance_count", "room_width", "background_x", "background_color", "room_persistent"})
        EXPECT_EQ(Get(a1, name), -1) << name;
    EXPECT_EQ(GetAt(a1, "instance_id", 0), -4);
    EXPECT_EQ(Read(a1, "room_caption").Text(), "");
    Put(a1, "room_width", 99);  // nothing to write
    Room_SetCurrent(world.room.get());
    EXPECT_EQ(room.m_width, 300);
}

TEST_F(Vars, FolderErrorAndEventVariables) {
    GameFolders_Reset();
    EXPECT_EQ(Read(nullptr, "working_directory").Text(), "/");  // no data file yet
    GameFolders_SetDataFile("/games/demo/data.win");
    EXPECT_EQ(Read(nullptr, "working_directory").Text(), "/games/demo/");
    GameFolders_Reset();
    const std::string temp = Read(nullptr, "temp_directory").Text();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '/');

    Put(nullptr, "error_occurred", 0.6);
    EXPECT_TRUE(g_ErrorState.shown);
    Put(nullptr, "error_occurred", 0.4);
    EXPECT_FALSE(g_ErrorState.shown);
    PutText(nullptr, "error_last", "boom");
    EXPECT_EQ(Read(nullptr, "error_last").Text(), "boom");

    EXPECT_EQ(Get(nullptr, "event_action"), 0);
    EXPECT_EQ(Get(nullptr, "rollback_game_running"), 0);
    // Without the shell its variables have nothing to show.
    EXPECT_EQ(Read(nullptr, "score").Kind(), eRValueKind_undefined);
}

// ---------------------------------------------------------------- other kinds

TEST_F(Vars, LocalsAndTheLocalChain) {
    EXPECT_EQ(RunNumber("push.e 4\nconv.i.v\npop.v.v $tmp$ kind=local\npush.v $tmp$ kind=local\nret.v"), 4);
    EXPECT_EQ(RunNumber("push.e 4\nconv.i.v\npop.v.v $tmp$ kind=local\npush.l.v $tmp$\nret.v"), 4);
    EXPECT_EQ(RunNumber("push.e 6\nconv.i.v\npop.v.v $tmp$ kind=local\npush.v $tmp$ kind=-12\nret.v"), 6);
    EXPECT_EQ(RunNumber("push.e 6\nconv.i.v\npop.v.v $tmp$ kind=local\npush.e 2\nconv.i.v\n"
                        "pop.v.v $tmp$ kind=-12\npush.v $tmp$ kind=-8\nret.v"),
              2);
    // ".u" makes the chain's local undefined.
    TestCode t("push.e 6\nconv.i.v\npop.v.v $tmp$ kind=local\npop.v.u $tmp$ kind=-12\npush.l.v $tmp$\nret.v", "u", 0,
               nullptr, 0);
    Result r;
    Exec(t, &r);
    EXPECT_EQ(RValue_Kind(r.value), eRValueKind_undefined);
}

// What a program gives: its result ("number 6", "string 'ab'", "undefined", "struct") or the
// message of the error it raises ("error: ...").
std::string Outcome(const std::string& source) {
    TestCode t(source, "gml_Object_obj_a_Step_0", 0, nullptr, 0);
    t.InstallStrings();
    try {
        Result r;
        Exec(t, &r);
        switch (RValue_Kind(r.value)) {
            case eRValueKind_number: return Fmt("number %g", r.value.val);
            case eRValueKind_string: return Fmt("string '%s'", RValue_GetString(&r.value));
            case eRValueKind_undefined: return "undefined";
            case eRValueKind_object: return "struct";
            default: return Fmt("kind %u", RValue_Kind(r.value));
        }
    } catch (const QVZELException& e) {
        return "error: " + ReadException(e.value).message;
    }
}

TEST_F(Vars, LocalsReadAndWrittenAlikeBeforeAndAfterTheyBecomeAnObject) {
    // Each program runs as it stands, and again after a "push.l" has made the frame's locals an
    // object: results and errors are the same.
    const std::string toObject = "push.e 0\nconv.i.v\npop.v.v $zz$ kind=local\npush.l.v $zz$\npopz.v\n";
    EnsureBuiltin("new_array", NewArray, 0);
    const std::string newArray = "call.i new_array argc=0\n";
    struct Case {
        std::string source;
        const char* outcome;
    } cases[] = {
        {"push.e 2\nconv.i.v\npop.v.v $a$ kind=local\npush.v $a$ kind=local\npush.e 3\nmul.i.v\n"
         "pop.v.v $a$ kind=local\npush.v $a$ kind=local\nret.v",
         "number 6"},
        // Strings: a copy out of a local, an overwrite releasing the old text, text over a number.
        {"push.s \"ab\"\nconv.s.v\npop.v.v $s$ kind=local\npush.v $s$ kind=local\npop.v.v $t$ kind=local\n"
         "push.v $s$ kind=local\npush.s \"cd\"\nadd.s.v\npop.v.v $s$ kind=local\n"
         "push.v $t$ kind=local\npush.v $s$ kind=local\nadd.v.v\nret.v",
         "string 'ababcd'"},
        {"push.e 1\nconv.i.v\npop.v.v $s$ kind=local\npush.s \"ab\"\nconv.s.v\npop.v.v $s$ kind=local\n"
         "push.e 4\nconv.i.v\npop.v.v $s$ kind=local\npush.v $s$ kind=local\nret.v",
         "number 4"},
        // A struct in a local, its member written and read through it.
        {"call.i make_struct argc=0\npop.v.v $p$ kind=local\npush.e 5\nconv.i.v\npush.v $p$ kind=local\n"
         "pop.v.v $hp$ kind=stacktop\npush.v $p$ kind=local\npush.v $hp$ kind=stacktop\nret.v",
         "number 5"},
        // An array: appended to, copied whole into another local (one array, two holders), written
        // through the copy.
        {newArray + "pop.v.v $a$ kind=local\npush.e 1\nconv.i.v\npush.e 0\npop.v.v $a$ kind=local ref=0x20000000\n"
                    "push.e 2\nconv.i.v\npush.e 1\npop.v.v $a$ kind=local ref=0x20000000\n"
                    "push.v $a$ kind=local\npop.v.v $b$ kind=local\n"
                    "push.e 9\nconv.i.v\npush.e 0\npop.v.v $b$ kind=local ref=0x20000000\n"
                    "push.e 0\npush.v $a$ kind=local ref=0x20000000\npush.e 1\n"
                    "push.v $a$ kind=local ref=0x20000000\npush.e 10\nmul.i.v\nadd.v.v\nret.v",
         "number 29"},
        {"call.i make_undefined argc=0\npop.v.v $u$ kind=local\npush.v $u$ kind=local\nret.v", "undefined"},
        // Unset locals, never written or written unset, read as they always did.
        {"push.v $never$ kind=local\nret.v", "error: Variable <unknown_object>.never("},
        {"call.i make_unset argc=0\npop.v.v $u$ kind=local\npush.v $u$ kind=local\nret.v", nullptr},
        {"push.e 4\npush.v $never$ kind=local ref=0x20000000\nret.v", nullptr},
    };
    for (const Case& c : cases) {
        const std::string asCells = Outcome(c.source);
        if (c.outcome) {
            EXPECT_EQ(asCells.substr(0, std::strlen(c.outcome)), c.outcome) << c.source;
        }
        EXPECT_EQ(Outcome(toObject + c.source), asCells) << c.source;
    }
}

TEST_F(Vars, StructMembersAndLocalElementsInTheirShortForms) {
    // Members a struct on the stack holds itself, members its prototype holds (read through,
    // written onto the struct), and a builtin variable's name, an ordinary member of a struct.
    QVObjectBase* prototype = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
    Object_InitPlainStruct(prototype);
    SetMember(prototype, "speed", 7);
    g_struct->SetPrototype(prototype);
    EXPECT_EQ(RunNumber("push.e 5\nconv.i.v\ncall.i make_struct argc=0\npop.v.v $hp$ kind=stacktop\n"
                        "call.i make_struct argc=0\npush.v $hp$ kind=stacktop\nret.v"),
              5);
    EXPECT_EQ(RunNumber("call.i make_struct argc=0\npush.v $speed$ kind=stacktop\nret.v"), 7);
    EXPECT_EQ(RunNumber("push.e 9\nconv.i.v\ncall.i make_struct argc=0\npop.v.v $speed$ kind=stacktop\n"
                        "call.i make_struct argc=0\npush.v $speed$ kind=stacktop\nret.v"),
              9);
    EXPECT_EQ(Member(prototype, "speed"), 7);
    EXPECT_EQ(RunNumber("push.e 4\nconv.i.v\npop.v.v $x$ kind=self\npush.v $x$ kind=self\nret.v", AsInstance(g_struct)), 4);
    EXPECT_EQ(Member(g_struct, "x"), 4);
    EXPECT_NE(ErrorOf("call.i make_struct argc=0\npush.v $missing$ kind=stacktop\nret.v").find("not set before reading"),
              std::string::npos);

    // Elements of a local array: stores in range and one past the end, a store further out
    // (the gap reads 0), and a read out of range.
    const std::string fill = "push.e 1\nconv.i.v\npush.e 0\npop.v.v $a$ kind=local ref=0x20000000\n"
                             "push.e 2\nconv.i.v\npush.e 1\npop.v.v $a$ kind=local ref=0x20000000\n"
                             "push.e 3\nconv.i.v\npush.e 1\npop.v.v $a$ kind=local ref=0x20000000\n"
                             "push.e 6\nconv.i.v\npush.e 3\npop.v.v $a$ kind=local ref=0x20000000\n";
    EXPECT_EQ(RunNumber(fill + "push.e 0\npush.v $a$ kind=local ref=0x20000000\npush.e 1\n"
                               "push.v $a$ kind=local ref=0x20000000\nadd.v.v\npush.e 2\n"
                               "push.v $a$ kind=local ref=0x20000000\nadd.v.v\npush.e 3\n"
                               "push.v $a$ kind=local ref=0x20000000\nadd.v.v\nret.v"),
              10);
    EXPECT_NE(ErrorOf(fill + "push.e 4\npush.v $a$ kind=local ref=0x20000000\nret.v").find("out of range [4]"),
              std::string::npos);
}

// ---------------------------------------------------------------- remembered member cells

// Reads and writes of struct, self and instance members remember the cell they found, per
// instruction. Each case runs the same program twice with a change in between; the second run
// must see the change as a first run would.
std::string Outcome(TestCode& t, CInstance* self = nullptr) {
    try {
        Result r;
        Exec(t, &r, self, self);
        switch (RValue_Kind(r.value)) {
            case eRValueKind_number: return Fmt("%g", r.value.val);
            case eRValueKind_string: return std::string("\"") + RValue_GetString(&r.value) + "\"";
            case eRValueKind_array: return "array";
            case eRValueKind_unset: return "unset";
            default: return Fmt("kind %u", RValue_Kind(r.value));
        }
    } catch (const QVZELException& e) {
        return ReadException(e.value).message;
    }
}

void ReadGauge(CInstance*, CInstance*, RValue* result, std::int32_t, RValue**) { *result = RValue_Number(77); }
double g_gaugeWritten = 0;
void WriteGauge(CInstance*, CInstance*, RValue*, std::int32_t, RValue** args) { g_gaugeWritten = args[0]->val; }

// Changes to the struct make_struct hands out, made between two runs of a program that reads or
// writes its member x; each may replace the struct.
void RemoveX(QVObjectBase*& s) { s->RemoveMember(Variable_FindOrAdd("x")); }
// y takes x's old cell from the value pool.
void RemakeYAndX(QVObjectBase*& s) {
    s->RemoveMember(Variable_FindOrAdd("x"));
    SetMember(s, "y", 9);
    SetMember(s, "x", 2);
}
void GrowPast40(QVObjectBase*& s) {
    for (int i = 0; i < 40; ++i) SetMember(s, Fmt("g%d", i).c_str(), i);
    SetMember(s, "x", 3);
}
// Freed to its kind's free list and handed out again at the same address.
void FreeAndReuse(QVObjectBase*& s) {
    QVObjectBase* old = s;
    QVObjectBase::FreeToPool(s, true);
    s = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
    Object_InitPlainStruct(s);
    EXPECT_EQ(s, old);
    SetMember(s, "y", 9);
    SetMember(s, "x", 4);
    SetMember(s, "m1", 1);
}
void HoldText(QVObjectBase*& s) { s->AddString("x", "text", eRValueFlag_Default); }
void HoldGauge(QVObjectBase*& s) {
    s->AddObject("x", Property_Create(nullptr, ReadGauge, WriteGauge), eRValueFlag_Default);
}
void PrototypeHoldsX(QVObjectBase*& s) {
    QVObjectBase* prototype = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
    Object_InitPlainStruct(prototype);
    SetMember(prototype, "x", 6);
    s->SetPrototype(prototype);
    s->RemoveMember(Variable_FindOrAdd("x"));
}

TEST_F(Vars, RememberedMemberCellsFollowChangesToTheStruct) {
    const int x = Id("x");
    auto fill = [](QVObjectBase* s, int count) {
        for (int i = 0; i < count; ++i) SetMember(s, Fmt("m%d", i).c_str(), i);
    };
    struct Case {
        const char* name;
        void (*change)(QVObjectBase*& s);  // may replace the struct make_struct hands out
        const char* read;                  // what "s.x" reads afterwards
        const char* written;               // x and y after "s.x = 5", as "x y"
    };
    const Case cases[] = {
        {"nothing changes", [](QVObjectBase*&) {}, "1", "5 -999"},
        {"x removed", RemoveX,
         "Variable <unknown_object>.x(%d, -2147483648) not set before reading it.", "5 -999"},
        {"x removed, y and x made again", RemakeYAndX, "2", "5 9"},
        {"the map grows past 40 members", GrowPast40, "3", "5 -999"},
        {"struct freed and its memory reused", FreeAndReuse, "4", "5 9"},
        {"x holds a string", HoldText, "\"text\"", "5 -999"},
        {"x holds an array",
         [](QVObjectBase*& s) {
             RValue array = RValue_Undefined();
             RValue_CreateArray(&array);
             s->AddRValue("x", &array, eRValueFlag_Default);
             RValue_MakeUndefined(&array);
         },
         "array", "5 -999"},
        {"x is a property with a getter and a setter", HoldGauge, "77", "property 5"},
        {"x removed, the prototype has it", PrototypeHoldsX, "6", "5 -999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool write : {false, true}) {
            g_struct = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
            Object_InitPlainStruct(g_struct);
            fill(g_struct, 3);
            SetMember(g_struct, "x", 1);
            g_gaugeWritten = 0;
            TestCode t(write ? "push.e 5\nconv.i.v\ncall.i make_struct argc=0\npop.v.v $x$ kind=stacktop\n"
                               "call.i make_struct argc=0\npush.v $m0$ kind=stacktop\nret.v"
                             : "call.i make_struct argc=0\npush.v $x$ kind=stacktop\nret.v",
                       "gml_Object_obj_a_Step_0", 0, nullptr, 0);
            t.InstallStrings();
            ASSERT_EQ(Outcome(t), write ? "0" : "1");
            c.change(g_struct);
            if (write) {
                Outcome(t);
                const RValue* cell = g_struct->FindMapSlot(x);
                const std::string got = cell && RValue_IsProperty(cell)
                                            ? Fmt("property %g", g_gaugeWritten)
                                            : Fmt("%g %g", Member(g_struct, "x"), Member(g_struct, "y"));
                EXPECT_EQ(got, c.written);
            } else {
                EXPECT_EQ(Outcome(t), Fmt(c.read, x));
            }
        }
    }
}

// p.x, p.x = 5 and p.x += 3 with p a local holding a struct run as sequences that never push
// p. Each program runs twice with a change to the struct in between; the second run gives what
// the instructions one by one give.
TEST_F(Vars, MembersOfAStructInALocalFollowChangesToTheStruct) {
    const std::string hold = "call.i make_struct argc=0\npop.v.v $p$ kind=local\n";
    const std::string readBack = "push.v $p$ kind=local\npush.v $x$ kind=stacktop\nret.v";
    const std::string programs[] = {
        hold + readBack,
        hold + "push.e 5\nconv.i.v\npush.v $p$ kind=local\npop.v.v $x$ kind=stacktop\n" + readBack,
        hold + "push.v $p$ kind=local\npush.v $x$ kind=stacktop\npush.e 3\nadd.i.v\n"
               "push.v $p$ kind=local\npop.v.v $x$ kind=stacktop\n" + readBack,
        hold + "push.v $p$ kind=local\npush.v $x$ kind=stacktop\npush.i 100000\nsub.i.v\n"
               "push.v $p$ kind=local\npop.v.v $x$ kind=stacktop\n" + readBack,
        // p.x += p.m1
        hold + "push.v $p$ kind=local\npush.v $x$ kind=stacktop\npush.v $p$ kind=local\npush.v $m1$ kind=stacktop\n"
               "add.v.v\npush.v $p$ kind=local\npop.v.v $x$ kind=stacktop\n" + readBack,
        // v = 2; p.x -= v
        hold + "push.e 2\nconv.i.v\npop.v.v $v$ kind=local\npush.v $p$ kind=local\npush.v $x$ kind=stacktop\n"
               "push.v $v$ kind=local\nsub.v.v\npush.v $p$ kind=local\npop.v.v $x$ kind=stacktop\n" + readBack,
    };
    const char* unset = "Variable <unknown_object>.x(%d, -2147483648) not set before reading it.";
    struct Case {
        const char* name;
        void (*change)(QVObjectBase*& s);  // may replace the struct make_struct hands out
        const char* second[6];             // the second run of each program; "set N": the setter got N
    };
    const Case cases[] = {
        {"nothing changes", [](QVObjectBase*&) {}, {"1", "5", "7", "-199999", "3", "-3"}},
        {"x removed", RemoveX, {unset, "5", unset, unset, unset, unset}},
        {"x removed, y and x made again", RemakeYAndX,
         {"2", "5", "5", "-99998", "3", "0"}},
        {"the map grows past 40 members", GrowPast40,
         {"3", "5", "6", "-99997", "4", "1"}},
        {"struct freed and its memory reused", FreeAndReuse,
         {"4", "5", "7", "-99996", "5", "2"}},
        // Built alike, so x sits in the bucket the sites remember for the first one.
        {"another struct built alike",
         [](QVObjectBase*& s) {
             s = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
             Object_InitPlainStruct(s);
             for (int i = 0; i < 3; ++i) SetMember(s, Fmt("m%d", i).c_str(), i);
             SetMember(s, "x", 8);
         },
         {"8", "5", "11", "-99992", "9", "6"}},
        {"x holds a string", HoldText,
         {"\"text\"", "5", "DoAdd :: Execution Error", "unable to convert string \"text\" to float",
          "DoAdd :: Execution Error", "unable to convert string \"text\" to float"}},
        {"m1 holds a string", [](QVObjectBase*& s) { s->AddString("m1", "text", eRValueFlag_Default); },
         {"1", "5", "7", "-199999", "unable to convert string \"text\" to float", "-3"}},
        {"x is a property with a getter and a setter", HoldGauge,
         {"77", "77 set 5", "77 set 80", "77 set -99923", "77 set 78", "77 set 75"}},
        {"x removed, the prototype has it", PrototypeHoldsX,
         {"6", "5", "9", "-99994", "7", "4"}},
    };
    const char* first[6] = {"1", "5", "4", "-99999", "2", "-1"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int program = 0; program < 6; ++program) {
            g_struct = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
            Object_InitPlainStruct(g_struct);
            for (int i = 0; i < 3; ++i) SetMember(g_struct, Fmt("m%d", i).c_str(), i);
            SetMember(g_struct, "x", 1);
            g_gaugeWritten = 0;
            TestCode t(programs[program], "gml_Object_obj_a_Step_0", 0, nullptr, 0);
            t.InstallStrings();
            ASSERT_EQ(Outcome(t), first[program]);
            c.change(g_struct);
            std::string got = Outcome(t);
            if (g_gaugeWritten != 0) got += Fmt(" set %g", g_gaugeWritten);
            EXPECT_EQ(got, Fmt(c.second[program], Id("x"))) << programs[program];
        }
    }
}

// A local that holds no struct, or an instance, reads and writes members as the instructions
// one by one do: an instance's builtin variable through its getter and setter, and the error of
// a member read on a number placed at the member's instruction.
TEST_F(Vars, MemberAccessThroughALocalThatHoldsNoStruct) {
    TestWorld world;
    world.Type(0, "obj_m");
    CInstance* a = world.Make(0, 100001);
    RValue instance = RValue_Unset();
    instance.pObj = AsObject(a);
    instance.kind = eRValueKind_object;
    const std::string hold = "push.v $x$ kind=-13\npop.v.v $p$ kind=local\n";  // p = argument0
    const std::string readX = "push.v $p$ kind=local\npush.v $x$ kind=stacktop\nret.v";
    const std::string addX = "push.v $p$ kind=local\npush.v $x$ kind=stacktop\npush.e 3\nadd.i.v\n"
                             "push.v $p$ kind=local\npop.v.v $x$ kind=stacktop\n";
    double got = -1;
    EXPECT_EQ(RaisedMessage([&] { got = RunNumber(hold + addX + readX, nullptr, nullptr, 1, &instance); }), "");
    EXPECT_EQ(got, 3);
    EXPECT_EQ(a->i_x, 3);
    RValue number = RValue_Number(5);
    TestCode t(hold + readX, "gml_Object_obj_a_Step_0", 0, nullptr, 0);
    t.InstallStrings();
    static const char source[] = "p = argument0;\nreturn p.x;\n";
    std::vector<std::int32_t> lines{0, 0, 24, 15};  // pc 24 (the member read) -> line 2
    VMBuffer table;
    table.words = reinterpret_cast<std::uint32_t*>(lines.data());
    table.size = 16;
    t.code->lines = &table;
    t.code->sourceAgain = source;
    RecordedException e;
    try {
        Result r;
        Exec(t, &r, nullptr, nullptr, 1, &number);
    } catch (const QVZELException& ex) {
        e = ReadException(ex.value);
    }
    t.code->lines = nullptr;
    EXPECT_NE(e.message, "");
    EXPECT_EQ(e.line, 2) << e.message;
}

// x += v with x a local or a member of self and v an argument, a local or a member of self runs
// as one handler while both hold numbers; otherwise the four instructions run as they stand,
// with their results and errors (x is read before v).
TEST_F(Vars, UpdatesByAVariableGiveWhatTheirInstructionsGive) {
    TestWorld world;
    world.Type(0, "obj_m");
    CInstance* instance = world.Make(0, 100001);
    SetMember(g_struct, "hp", 4);
    auto set = [](const char* name, const char* kind, const char* value) {
        return std::string(value) + "\npop.v.v $" + name + "$ kind=" + kind + "\n";
    };
    auto update = [](const char* x, const char* v, const char* op) {
        return std::string("push.v ") + x + "\npush.v " + v + "\n" + op + "\npop.v.v " + x + "\n";
    };
    const std::string x7 = set("x", "local", "push.e 7\nconv.i.v"), v2 = set("v", "local", "push.e 2\nconv.i.v");
    const char* localX = "$x$ kind=local";
    const char* localV = "$v$ kind=local";
    const char* argument0 = "$x$ kind=-13";
    const char* selfHp = "$hp$ kind=self";
    const std::string readX = "push.v $x$ kind=local\nret.v", readHp = "push.v $hp$ kind=self\nret.v";
    const std::string unset = "Variable <unknown_object>.%s(%d, -2147483648) not set before reading it.";
    const struct {
        std::string source;
        bool onStruct;  // self is the struct with hp = 4, else none
        const char* expected;
    } cases[] = {
        {x7 + v2 + update(localX, localV, "add.v.v") + readX, false, "9"},
        {x7 + v2 + update(localX, localV, "sub.v.v") + readX, false, "5"},
        {x7 + update(localX, argument0, "add.v.v") + readX, false, "10"},
        {x7 + update(localX, selfHp, "add.v.v") + readX, true, "11"},
        {update(selfHp, argument0, "add.v.v") + readHp, true, "7"},
        {v2 + update(selfHp, localV, "sub.v.v") + readHp, true, "2"},
        {x7 + set("v", "local", "push.e 1\nconv.i.v\nconv.v.b\nconv.b.v") + update(localX, localV, "add.v.v") + readX,
         false, "8"},
        // Errors: of x when neither is set, of v when x is a number, of the operation.
        {update(localX, localV, "add.v.v") + readX, false, "x unset"},
        {x7 + update(localX, localV, "add.v.v") + readX, false, "v unset"},
        {set("x", "local", "push.s \"a\"\nconv.s.v") + v2 + update(localX, localV, "sub.v.v") + readX, false,
         "unable to convert string \"a\" to float"},
        {x7 + set("v", "local", "push.s \"a\"\nconv.s.v") + update(localX, localV, "sub.v.v") + readX, false,
         "unable to convert string \"a\" to float"},
    };
    for (const auto& c : cases) {
        RValue argument = RValue_Number(3);
        TestCode t(c.source, "gml_Object_obj_a_Step_0", 0, nullptr, 0);
        t.InstallStrings();
        SetMember(g_struct, "hp", 4);
        CInstance* self = c.onStruct ? AsInstance(g_struct) : nullptr;
        std::string got;
        const std::string error = RaisedMessage([&] {
            Result r;
            Exec(t, &r, self, self, 1, &argument);
            got = Fmt("%g", r.value.val);
        });
        std::string expected = c.expected;
        if (expected == "x unset") expected = Fmt(unset.c_str(), "x", Id("x"));
        if (expected == "v unset") expected = Fmt(unset.c_str(), "v", Id("v"));
        EXPECT_EQ(error.empty() ? got : error, expected) << c.source;
    }
    // An instance's builtin variable takes its setter.
    RValue argument = RValue_Number(3);
    TestCode t(update("$x$ kind=self", argument0, "add.v.v") + "push.e 0\nconv.i.v\nret.v", "gml_Object_obj_m_Step_0",
               0, nullptr, 0);
    t.InstallStrings();
    EXPECT_EQ(RaisedMessage([&] {
                  Result r;
                  Exec(t, &r, instance, instance, 1, &argument);
                  Exec(t, &r, instance, instance, 1, &argument);
              }),
              "");
    EXPECT_EQ(instance->i_x, 6);
}

TEST_F(Vars, RememberedGlobalMembers) {
    TestCode read("push.v $gm$ kind=global\nret.v", "gml_Script_read", 0, nullptr, 0);
    TestCode write("push.e 5\nconv.i.v\npop.v.v $gm$ kind=global\npush.e 0\nconv.i.v\nret.v", "gml_Script_write", 0,
                   nullptr, 0);
    SetMember(g_pGlobal, "gm", 1);
    g_pGlobal->FindMapSlot(Id("gm"))->flags = eRValueFlag_Default;
    EXPECT_EQ(Outcome(read), "1");
    EXPECT_EQ(Outcome(write), "0");
    EXPECT_EQ(Outcome(read), "5");
    EXPECT_EQ(g_pGlobal->FindMapSlot(Id("gm"))->flags, static_cast<std::uint32_t>(eRValueFlag_Default));
    g_pGlobal->AddString("gm", "text", eRValueFlag_Default);
    EXPECT_EQ(Outcome(read), "\"text\"");
    g_pGlobal->RemoveMember(Id("gm"));
    EXPECT_EQ(Outcome(read), Fmt("Variable <unknown_object>.gm(%d, -2147483648) not set before reading it.", Id("gm")));
    EXPECT_EQ(Outcome(write), "0");
    EXPECT_EQ(Outcome(read), "5");
}

TEST_F(Vars, RememberedSelfMembersAcrossObjectsAndInstances) {
    TestWorld world;
    CObject* managed = world.Type(0, "obj_m");
    managed->m_flags |= eObjectFlag_Managed;
    CInstance* a = world.Make(0, 100001);
    CInstance* b = world.Make(0, 100002);
    CInstance* c = world.Make(0, 100003);
    // hp alone, hp among many members (another map size, so another bucket), hp first then removed.
    SetMember(AsObject(a), "hp", 1);
    for (int i = 0; i < 40; ++i) SetMember(AsObject(b), Fmt("g%d", i).c_str(), i);
    SetMember(AsObject(b), "hp", 2);
    SetMember(AsObject(c), "hp", 4);
    TestCode read("push.v $hp$ kind=self\nret.v", "gml_Object_obj_m_Step_0", 0, nullptr, 0);
    TestCode add("push.v $hp$ kind=self\npush.e 10\nadd.i.v\npop.v.v $hp$ kind=self\n"
                 "push.v $hp$ kind=self\nret.v",
                 "gml_Object_obj_m_Step_1", 0, nullptr, 0);
    // with (obj_m) s += hp
    TestCode sum("push.e 0\nconv.i.v\npop.v.v $s$ kind=local\npush.i 0\npushenv done\n"
                 "body:\npush.v $s$ kind=local\npush.v $hp$ kind=self\nadd.v.v\npop.v.v $s$ kind=local\n"
                 "done:\npopenv body\npush.v $s$ kind=local\nret.v",
                 "gml_Object_obj_m_Step_2", 0, nullptr, 0);
    const std::string unset = Fmt("Variable obj_m.hp(%d, %d) not set before reading it.", Id("hp"),
                                  static_cast<int>(ARRAY_INDEX_NONE));
    EXPECT_EQ(Outcome(read, a), "1");
    EXPECT_EQ(Outcome(read, b), "2");
    EXPECT_EQ(Outcome(read, c), "4");
    EXPECT_EQ(Outcome(read, a), "1");
    EXPECT_EQ(Outcome(sum), "7");
    EXPECT_EQ(Outcome(sum), "7");
    EXPECT_EQ(Outcome(add, a), "11");
    EXPECT_EQ(Outcome(add, b), "12");
    EXPECT_EQ(Outcome(add, a), "21");
    EXPECT_EQ(Member(AsObject(c), "hp"), 4);
    EXPECT_EQ(Outcome(sum), "37");
    AsObject(c)->RemoveMember(Id("hp"));
    EXPECT_EQ(Outcome(read, c), unset);
    EXPECT_EQ(Outcome(read, a), "21");
    // An instance without hp whose map holds another member in the bucket hp has in a's map.
    const CMemberMap* map = AsObject(a)->m_members;
    const auto position = map->Find(Id("hp")) - map->m_elements;
    CInstance* d = world.Make(0, 100004);
    for (int i = 0; i < 64; ++i) {
        SetMember(AsObject(d), Fmt("p%d", i).c_str(), i);
        const CMemberMap* other = AsObject(d)->m_members;
        if (other->m_curSize == map->m_curSize && other->m_elements[position].hash != 0) break;
        AsObject(d)->RemoveMember(Id(Fmt("p%d", i).c_str()));
    }
    ASSERT_NE(AsObject(d)->m_members->m_elements[position].hash, 0u);
    EXPECT_EQ(Outcome(read, d), unset);
    EXPECT_EQ(Outcome(read, a), "21");

    // The same instruction on a struct's member named like a builtin variable and then on an
    // instance, where the name is the builtin.
    TestCode builtinX("push.v $x$ kind=self\nret.v", "gml_Object_obj_m_Step_3", 0, nullptr, 0);
    SetMember(g_struct, "x", 8);
    EXPECT_EQ(Outcome(builtinX, AsInstance(g_struct)), "8");
    a->SetPosition(30, 40);
    EXPECT_EQ(Outcome(builtinX, a), "30");
    EXPECT_EQ(Outcome(builtinX, AsInstance(g_struct)), "8");

    // The rollback guard still stops a write the instruction made before the game ran.
    TestCode set("push.e 1\nconv.i.v\npop.v.v $hp$ kind=self\npush.e 0\nconv.i.v\nret.v", "gml_Object_obj_m_Step_4", 0,
                 nullptr, 0);
    EXPECT_EQ(Outcome(set, a), "0");
    EXPECT_EQ(Outcome(set, a), "0");
    g_RollbackGate.multiplayerActive = true;
    g_RollbackGate.lockCount = 1;
    EXPECT_EQ(Outcome(set, a), "Writing to variable 'hp' in managed object 'obj_m' which is read-only. No error");
    g_RollbackGate = SRollbackGate{};
}

TEST_F(Vars, GlobalsAndTheGlobalScope) {
    EXPECT_EQ(RunNumber("push.e 3\nconv.i.v\npop.v.v $g1$ kind=global\npush.g.v $g1$\nret.v"), 3);
    EXPECT_EQ(RunNumber("push.e 4\nconv.i.v\npop.v.v $gs$ kind=globalscope\npush.v $gs$ kind=global\nret.v"), 4);
    EXPECT_EQ(g_pGlobal->FindMapSlot(Id("gs"))->flags, static_cast<std::uint32_t>(eRValueFlag_Default));
    TestCode del("pop.v.~ $gs$ kind=globalscope\nret.v", "delete", 0, nullptr, 0);
    Result r;
    Exec(del, &r);
    EXPECT_EQ(RValue_Kind(r.value), eRValueKind_bool);
    EXPECT_EQ(r.value.val, 1);
    EXPECT_EQ(RValue_Kind(*g_pGlobal->FindMapSlot(Id("gs"))), eRValueKind_unset);
    // An unset global named like a builtin function reads as that function.
    TestCode fn("push.v $sum$ kind=global\nret.v", "fn", 0, nullptr, 0);
    Result f;
    Exec(fn, &f);
    ASSERT_EQ(RValue_Kind(f.value), eRValueKind_object);
    ASSERT_EQ(f.value.pObj->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_EQ(static_cast<CScriptRef*>(f.value.pObj)->m_nativeFunction, Sum);
}

TEST_F(Vars, DeclaredGlobalSeenFromAnotherCodeObject) {
    TestWorld world;
    world.Type(0, "obj_a");
    CInstance* self = world.Make(0, 100001);
    Variable_SetGlobalVar(Id("points"));
    TestCode writer("push.e 42\nconv.i.v\npop.v.v $points$ kind=builtin\nexit.i", "gml_Script_writer", 0, nullptr, 0);
    TestCode reader("push.v $points$ kind=global\nret.v", "gml_Script_reader", 0, nullptr, 0);
    TestCode builtinReader("push.v $points$ kind=builtin\nret.v", "gml_Script_reader2", 0, nullptr, 0);
    Result w, r1, r2;
    Exec(writer, &w, self, self);
    Exec(reader, &r1);
    Exec(builtinReader, &r2, self, self);
    EXPECT_EQ(r1.value.val, 42);
    EXPECT_EQ(r2.value.val, 42);
    EXPECT_EQ(self->FindMapSlot(Id("points")), nullptr);
}

TEST_F(Vars, Statics) {
    TestCode statics("push.e 9\nconv.i.v\npop.v.v $st$ kind=static\npush.v $st$ kind=static\nret.v",
                     "gml_Object_obj_a_Step_0", 0, nullptr, 0);
    statics.InstallStrings();
    Result s;
    Exec(statics, &s);
    EXPECT_EQ(s.value.val, 9);
    ASSERT_NE(statics.code->statics, nullptr);
    EXPECT_EQ(statics.code->statics->FindMapSlot(Id("st"))->val, 9);
}

TEST_F(Vars, ComputedMembers) {
    g_struct->AddReal("hp", 7, eRValueFlag_Default);
    EXPECT_EQ(RunNumber("push.s \"hp\"\nconv.s.v\ncall.i make_struct argc=0\npushv.v kind=-10\nret.v"), 7);
    RunNumber("push.e 5\nconv.i.v\npush.s \"hp\"\nconv.s.v\ncall.i make_struct argc=0\npopv.v.v kind=-10\nexit.i");
    EXPECT_EQ(Member(g_struct, "hp"), 5);
    RValue_CreateArray(&g_array);
    for (int i = 0; i < 3; ++i) {
        RValue element = RValue_Number(10 * (i + 1));
        Array_SetElement(&g_array, &element, nullptr, i);
    }
    EXPECT_EQ(RunNumber("push.e 1\nconv.i.v\ncall.i make_array argc=0\npushv.v kind=-10\nret.v"), 20);
}

TEST_F(Vars, SwapFormOfPop) {
    EXPECT_EQ(RunNumber("push.e 1\nconv.i.v\npush.e 2\nconv.i.v\npop.e.v 4\nret.v"), 1);
}

// ---------------------------------------------------------------- arrays

TEST_F(Vars, MultiDimensionalAccessThroughReferences) {
    TestWorld world;
    world.Type(0, "obj_a");
    CInstance* self = world.Make(0, 100001);
    for (const char* kind : {"self", "local", "global"}) {
        const std::string write2 = Fmt(
            "push.e 7\nconv.i.v\npush.e 1\npush.v $grid$ kind=%s ref=0xB0000000\npush.e 2\npopaf\n", kind);
        const std::string write3 = Fmt(
            "push.e 8\nconv.i.v\npush.e 0\npush.v $grid$ kind=%s ref=0xB0000000\npush.e 3\npushac\npush.e 1\npopaf\n",
            kind);
        const std::string read2 = Fmt("push.e 1\npush.v $grid$ kind=%s ref=0x30000000\npush.e 2\npushaf\n", kind);
        const std::string read3 = Fmt(
            "push.e 0\npush.v $grid$ kind=%s ref=0x30000000\npush.e 3\npushaf\npush.e 1\npushaf\n", kind);
        EXPECT_EQ(RunNumber(write2 + write3 + read2 + "ret.v", self, self), 7) << kind;
        EXPECT_EQ(RunNumber(write2 + write3 + read3 + "ret.v", self, self), 8) << kind;
    }
    // The grown rows hold zeros; an index past the end is a range error.
    const int grid = Id("grid");
    RValue* cell = self->FindMapSlot(grid);
    ASSERT_EQ(RValue_Kind(*cell), eRValueKind_array);
    EXPECT_EQ(cell->pArray->m_length, 2);
    EXPECT_EQ(cell->pArray->m_elements[1].pArray->m_length, 3);
    EXPECT_EQ(cell->pArray->m_elements[1].pArray->m_elements[0].val, 0);
    EXPECT_EQ(ErrorOf("push.e 5\npush.v $grid$ kind=self ref=0x20000000\nret.v", self, self),
              Fmt("Push :: Execution Error - Variable Index [5] out of range [2] - -1.grid(%d,5)", grid));
    EXPECT_EQ(ErrorOf("push.e 1\npush.v $grid$ kind=self ref=0x30000000\npush.e 9\npushaf\nret.v", self, self),
              "Variable Index [9] out of range [3]");
    EXPECT_EQ(ErrorOf("push.e -1\nconv.i.v\npush.e -1\npop.v.v $grid$ kind=self ref=0x20000000\nexit.i", self, self),
              Fmt("Pop :: Execution Error - Variable Index [-1] out of range [2] - -1.grid(%d,-1)", grid));
}

// "a[i]" with a and i locals runs as one handler (the index read, its conversion and the element
// read or store), and "s += a[i]" as another. Each program runs as it stands, with a branch
// between each index read and its conversion (nothing fused), and after a "push.l" has made
// the locals an object (the fused handlers' slow paths): all three give the same outcome.
std::string Unfused(const std::string& source) {
    std::string out;
    int n = 0;
    std::size_t from = 0;
    for (std::size_t at; (at = source.find("conv.v.i\n", from)) != std::string::npos; from = at + 9) {
        const std::string label = Fmt("unfused%d", n++);
        out += source.substr(from, at - from) + "b " + label + "\n" + label + ":\nconv.v.i\n";
    }
    return out + source.substr(from);
}

TEST_F(Vars, ElementsIndexedByALocalAlikeFusedAndNot) {
    EnsureBuiltin("new_array", NewArray, 0);
    const std::string toObject = "push.e 0\nconv.i.v\npop.v.v $zz$ kind=local\npush.l.v $zz$\npopz.v\n";
    const std::string store = "push.v $i$ kind=local\nconv.v.i\npop.v.v $a$ kind=local ref=0x20000000\n";
    const std::string read = "push.v $i$ kind=local\nconv.v.i\npush.v $a$ kind=local ref=0x20000000\n";
    const std::string addTo = "push.v $s$ kind=local\n" + read + "add.v.v\npop.v.v $s$ kind=local\n";
    auto setI = [](const std::string& value) { return value + "pop.v.v $i$ kind=local\n"; };
    const std::string number = "conv.i.v\n";
    // a = [10, 20, 30], s = 0
    const std::string abc = "call.i new_array argc=0\npop.v.v $a$ kind=local\n" + setI("push.e 0\n" + number) +
                            "push.e 10\nconv.i.v\n" + store + setI("push.e 1\n" + number) + "push.e 20\nconv.i.v\n" +
                            store + setI("push.e 2\n" + number) + "push.e 30\nconv.i.v\n" + store +
                            "push.e 0\nconv.i.v\npop.v.v $s$ kind=local\n";
    // a[i] = i * 2 for i < 20 (growing through the storage steps), then s += a[i] for each.
    const std::string loop = "call.i new_array argc=0\npop.v.v $a$ kind=local\n" + setI("push.e 0\n" + number) +
                             "fill:\npush.v $i$ kind=local\npush.i 20\nset.i.v variant=1\nbf filled\n"
                             "push.v $i$ kind=local\npush.e 2\nmul.i.v\n" + store +
                             "push.v $i$ kind=local\npush.e 1\nadd.i.v\npop.v.v $i$ kind=local\nb fill\nfilled:\n"
                             "push.e 0\nconv.i.v\npop.v.v $s$ kind=local\n" + setI("push.e 0\n" + number) +
                             "sum:\npush.v $i$ kind=local\npush.i 20\nset.i.v variant=1\nbf done\n" + addTo +
                             "push.v $i$ kind=local\npush.e 1\nadd.i.v\npop.v.v $i$ kind=local\nb sum\ndone:\n"
                             "push.v $s$ kind=local\nret.v";
    struct Case {
        std::string source;
        const char* outcome;  // its start; null: only the three runs must agree
    } cases[] = {
        {loop, "number 380"},
        {abc + "push.v $a$ kind=local\nret.v", "kind 2"},
        // Over an element in range, then read back both ways.
        {abc + setI("push.e 1\n" + number) + "push.e 7\nconv.i.v\n" + store + addTo + "push.v $s$ kind=local\n" +
             read + "add.v.v\nret.v",
         "number 14"},
        // Past the end: the gap reads 0.
        {abc + setI("push.e 5\n" + number) + "push.e 4\nconv.i.v\n" + store + setI("push.e 4\n" + number) + addTo +
             setI("push.e 5\n" + number) + addTo + "push.v $s$ kind=local\nret.v",
         "number 4"},
        // Indexes that are not whole numbers in range, or not numbers at all.
        {abc + setI("push.d 1.7\nconv.d.v\n") + read + "ret.v", "number 20"},
        {abc + setI("push.d -0.5\nconv.d.v\n") + read + "ret.v", "number 10"},
        {abc + setI("push.d -0.5\nconv.d.v\n") + "push.e 4\nconv.i.v\n" + store + addTo + "push.v $s$ kind=local\nret.v",
         "number 4"},
        {abc + setI("push.s \"2\"\nconv.s.v\n") + addTo + "push.v $s$ kind=local\nret.v", "number 30"},
        {abc + setI("push.e 1\nconv.i.b\nconv.b.v\n") + read + "ret.v", "number 20"},
        {abc + setI("push.e -1\n" + number) + read + "ret.v", "error: Push :: Execution Error - Variable Index [-1]"},
        {abc + setI("push.e -1\n" + number) + "push.e 4\nconv.i.v\n" + store + "push.e 0\nconv.i.v\nret.v", nullptr},
        {abc + setI("push.e 3\n" + number) + read + "ret.v", "error: Push :: Execution Error - Variable Index [3]"},
        // The largest index cannot grow the array (its length would overflow): treated as a
        // negative one is.
        {abc + setI("push.i 2147483647\n" + number) + "push.e 4\nconv.i.v\n" + store + "push.e 0\nconv.i.v\nret.v",
         nullptr},
        {abc + setI("push.i 2147483647\n" + number) + read + "ret.v", "error: Push :: Execution Error - Variable Index [2147483647]"},
        {abc + setI("push.e 3\n" + number) + addTo + "push.v $s$ kind=local\nret.v", "error: "},
        {abc + setI("call.i make_undefined argc=0\n") + read + "ret.v", "error: DoConv :1: illegal undefined/null use"},
        {abc + setI("call.i make_undefined argc=0\n") + "push.e 4\nconv.i.v\n" + store + "push.e 0\nconv.i.v\nret.v",
         "error: DoConv :1: illegal undefined/null use"},
        // Strings in and out of elements, s a string, i the sum itself.
        {abc + setI("push.e 1\n" + number) + "push.s \"x\"\nconv.s.v\n" + store +
             "push.s \"p\"\nconv.s.v\npop.v.v $s$ kind=local\n" + addTo + "push.v $s$ kind=local\nret.v",
         "string 'px'"},
        {abc + setI("push.e 1\n" + number) + "push.s \"x\"\nconv.s.v\n" + store + "push.e 5\nconv.i.v\n" + store +
             addTo + "push.v $s$ kind=local\nret.v",
         "number 5"},
        {abc + setI("push.e 2\n" + number) + "push.s \"y\"\nconv.s.v\n" + store + read + "ret.v", "string 'y'"},
        {abc + setI("push.e 1\n" + number) +
             "push.v $i$ kind=local\n" + read + "add.v.v\npop.v.v $i$ kind=local\npush.v $i$ kind=local\nret.v",
         "number 21"},
        {abc + "push.s \"t\"\nconv.s.v\npop.v.v $s$ kind=local\n" + setI("push.e 0\n" + number) + "call.i make_undefined argc=0\n" +
             store + addTo + "push.v $s$ kind=local\nret.v",
         nullptr},
        // A number s and an element that is no number: the addition's own rules.
        {abc + setI("push.e 2\n" + number) + "call.i make_undefined argc=0\n" + store + addTo +
             "push.v $s$ kind=local\nret.v",
         "error: "},
        {abc + setI("push.e 2\n" + number) + "push.s \"z\"\nconv.s.v\n" + store + addTo +
             "push.v $s$ kind=local\nret.v",
         "error: "},
        {abc + setI("push.e 2\n" + number) + "push.e 1\nconv.i.b\nconv.b.v\n" + store + addTo +
             "push.v $s$ kind=local\nret.v",
         nullptr},
        // An array element holding an array, and locals that are no arrays.
        {abc + setI("push.e 0\n" + number) + "call.i new_array argc=0\n" + store + read + "ret.v", "kind 2"},
        {setI("push.e 0\n" + number) + "push.e 5\nconv.i.v\npop.v.v $a$ kind=local\n" + read + "ret.v", "error: "},
        {setI("push.e 0\n" + number) + "push.e 5\nconv.i.v\npop.v.v $a$ kind=local\npush.e 3\nconv.i.v\n" + store +
             read + "ret.v",
         nullptr},
        {setI("push.e 0\n" + number) + "push.e 3\nconv.i.v\n" + store + read + "ret.v", "number 3"},
        // a[i] = x op k, with x a local: each operator and constant form, x not a number, and
        // the store's own edges (past the end, a negative index, no array).
        {abc + setI("push.e 1\n" + number) + "push.v $i$ kind=local\npush.i 100000\nadd.i.v\n" + store + read + "ret.v",
         "number 100001"},
        {abc + setI("push.e 2\n" + number) + "push.v $i$ kind=local\npush.e 5\nsub.i.v\n" + store + read + "ret.v",
         "number -3"},
        {abc + setI("push.e 1\n" + number) + "push.v $i$ kind=local\npush.e 4\ndiv.i.v\n" + store + read + "ret.v",
         "number 0.25"},
        {abc + setI("push.e 4\n" + number) + "push.v $s$ kind=local\npush.e 3\nmul.i.v\n" + store + read + "ret.v",
         "number 0"},
        {abc + "push.e 1\nconv.i.b\nconv.b.v\npop.v.v $s$ kind=local\n" + setI("push.e 0\n" + number) +
             "push.v $s$ kind=local\npush.e 3\nmul.i.v\n" + store + read + "ret.v",
         "number 3"},
        {abc + "push.s \"q\"\nconv.s.v\npop.v.v $s$ kind=local\n" + setI("push.e 0\n" + number) +
             "push.v $s$ kind=local\npush.e 3\nsub.i.v\n" + store + read + "ret.v",
         "error: "},
        {abc + setI("push.e -1\n" + number) + "push.v $s$ kind=local\npush.e 3\nmul.i.v\n" + store +
             "push.e 0\nconv.i.v\nret.v",
         nullptr},
        {setI("push.e 0\n" + number) + "push.e 5\nconv.i.v\npop.v.v $a$ kind=local\npush.v $i$ kind=local\npush.e 3\n"
             "add.i.v\n" + store + read + "ret.v",
         nullptr},
    };
    for (const Case& c : cases) {
        const std::string fused = Outcome(c.source);
        if (c.outcome) {
            EXPECT_EQ(fused.substr(0, std::strlen(c.outcome)), c.outcome) << c.source;
        }
        EXPECT_EQ(Outcome(Unfused(c.source)), fused) << c.source;
        EXPECT_EQ(Outcome(toObject + c.source), fused) << c.source;
    }
}

// A program with "|" marking the places between two instructions: there a branch to the next
// one (apart, which no fused form spans) or nothing.
std::string SplitAtBars(const std::string& source, bool apart) {
    std::string out;
    int n = 0;
    for (char c : source) {
        if (c != '|') {
            out += c;
        } else if (apart) {
            out += Fmt("\nb apart%d\napart%d:\n", n, n);
            ++n;
        } else {
            out += '\n';
        }
    }
    return out;
}

struct FusedCase {
    std::string source;  // with "|" between instructions (SplitAtBars)
    const char* outcome;  // how Outcome's text starts
};

// Each program gives its outcome, the same apart, and the same after a "push.l" has made the
// frame's locals an object (the slow paths).
void ExpectAlikeFusedAndNot(const std::vector<FusedCase>& cases) {
    const std::string toObject = "push.e 0\nconv.i.v\npop.v.v $zz$ kind=local\npush.l.v $zz$\npopz.v\n";
    for (const FusedCase& c : cases) {
        const std::string fused = Outcome(SplitAtBars(c.source, false));
        EXPECT_EQ(fused.substr(0, std::strlen(c.outcome)), c.outcome) << c.source;
        EXPECT_EQ(Outcome(SplitAtBars(c.source, true)), fused) << c.source;
        EXPECT_EQ(Outcome(toObject + SplitAtBars(c.source, false)), fused) << c.source;
    }
}

// "x op k op k2" with x a local, and "s = a op b" into a local, each run as one handler: every
// program gives what its instructions give one by one (a branch between each two, "|" marking
// where), and again after a "push.l" has made the locals an object (the slow paths).
TEST_F(Vars, LocalArithmeticChainsAndStoresAlikeFusedAndNot) {
    auto setX = [](const std::string& value) { return value + "pop.v.v $x$ kind=local\n"; };
    const std::string x7 = setX("push.e 7\nconv.i.v\n");
    const std::string chainOf = "push.v $x$ kind=local|";  // then "push k|op|push.e k2|op2"
    const std::string ret = "\nret.v";
    const std::string sum = "pop.v.v $s$ kind=local\npush.v $s$ kind=local\nret.v";
    const std::string ab = "push.e 5\nconv.i.v\npop.v.v $a$ kind=local\npush.e 3\nconv.i.v\npop.v.v $b$ kind=local\n";
    const std::string aPlusB = "push.v $a$ kind=local\npush.v $b$ kind=local\nadd.v.v|";
    ExpectAlikeFusedAndNot({
        // Every first and second operation, both constant forms.
        {x7 + chainOf + "push.e 3|mul.i.v|push.e 5|mod.i.v" + ret, "number 1"},
        {x7 + chainOf + "push.e 3|mul.i.v|push.e -5|mod.i.v" + ret, "number 1"},
        {x7 + chainOf + "push.e 2|add.i.v|push.e 4|div.i.v" + ret, "number 2.25"},
        {x7 + chainOf + "push.e 2|sub.i.v|push.e 3|mul.i.v" + ret, "number 15"},
        {x7 + chainOf + "push.e 2|div.i.v|push.e 1|add.i.v" + ret, "number 4.5"},
        {x7 + chainOf + "push.i 100000|mul.i.v|push.e 9|sub.i.v" + ret, "number 699991"},
        {setX("push.e -7\nconv.i.v\n") + chainOf + "push.e 1|sub.i.v|push.e 3|mod.i.v" + ret, "number -2"},
        {setX("push.d 2.5\nconv.d.v\n") + chainOf + "push.e 2|mul.i.v|push.e 2|mod.i.v" + ret, "number 1"},
        {setX("push.i 2147483647\nconv.i.v\n") + chainOf + "push.e 2|mul.i.v|push.e 7|mod.i.v" + ret, "number 2"},
        {x7 + chainOf + "push.e 0|div.i.v|push.e 1|add.i.v" + ret, "number inf"},
        // A zero remainder keeps the dividend's sign; a divisor of -1; past the int32 range.
        {setX("push.e -6\nconv.i.v\n") + chainOf + "push.e 1|mul.i.v|push.e 3|mod.i.v" + ret, "number -0"},
        {x7 + chainOf + "push.e 1|mul.i.v|push.e -1|mod.i.v" + ret, "number 0"},
        {setX("push.i -2147483648\nconv.i.v\n") + chainOf + "push.e 1|mul.i.v|push.e 7|mod.i.v" + ret, "number -2"},
        {setX("push.i 2147483647\nconv.i.v\n") + chainOf + "push.e 1|add.i.v|push.e 7|mod.i.v" + ret, "number 2"},
        // A modulus by 0 is the operation's error; so is x not a number; a bool is one.
        {x7 + chainOf + "push.e 3|mul.i.v|push.e 0|mod.i.v" + ret, "error: "},
        {setX("push.s \"q\"\nconv.s.v\n") + chainOf + "push.e 3|mul.i.v|push.e 5|mod.i.v" + ret, "error: "},
        {setX("call.i make_undefined argc=0\n") + chainOf + "push.e 3|add.i.v|push.e 5|mul.i.v" + ret, "error: "},
        {setX("push.e 1\nconv.i.b\nconv.b.v\n") + chainOf + "push.e 3|add.i.v|push.e 5|mul.i.v" + ret, "number 20"},
        // The chain's value stored into x itself, and taken by a further operation.
        {x7 + chainOf + "push.e 3|mul.i.v|push.e 5|mod.i.v\npop.v.v $x$ kind=local\npush.v $x$ kind=local" + ret,
         "number 1"},
        {x7 + chainOf + "push.e 3|mul.i.v|push.e 5|mod.i.v\npush.e 2\nconv.i.v\nmul.v.v" + ret, "number 2"},
        // A sum, difference or product stored: into a new local, over a number, over a string
        // (let go), and of operands that are no numbers (the operation's own rules).
        {ab + aPlusB + sum, "number 8"},
        {ab + "push.v $a$ kind=local\npush.v $b$ kind=local\nsub.v.v|" + sum, "number 2"},
        {ab + "push.v $a$ kind=local\npush.v $b$ kind=local\nmul.v.v|" + sum, "number 15"},
        {ab + "push.e 1\nconv.i.v\npop.v.v $s$ kind=local\n" + aPlusB + sum, "number 8"},
        {ab + "push.s \"old\"\nconv.s.v\npop.v.v $s$ kind=local\n" + aPlusB + sum, "number 8"},
        {ab + aPlusB + "pop.v.v $a$ kind=local\npush.v $a$ kind=local\nret.v", "number 8"},
        {ab + "push.s \"p\"\nconv.s.v\npop.v.v $a$ kind=local\n" + aPlusB + sum, "error: "},
        {ab + "push.s \"p\"\nconv.s.v\npop.v.v $a$ kind=local\npush.s \"q\"\nconv.s.v\npop.v.v $b$ kind=local\n" +
             aPlusB + sum,
         "string 'pq'"},
        {ab + "push.e 1\nconv.i.b\nconv.b.v\npop.v.v $a$ kind=local\n" + aPlusB + sum, "number 4"},
    });
}

// "s op= x op k [op2 k2]" on locals run as one handler: every program gives what its
// instructions give one by one (a branch between each two, "|" marking where), and again after a
// "push.l" has made the locals an object (the slow paths).
TEST_F(Vars, LocalUpdatedByLocalArithmeticAlikeFusedAndNot) {
    auto set = [](const char* local, const std::string& value) { return value + "pop.v.v $" + local + "$ kind=local\n"; };
    const std::string x7 = set("x", "push.e 7\nconv.i.v\n");
    const std::string s10 = set("s", "push.e 10\nconv.i.v\n");
    // s op= (the local y op k ...), then s returned; `into` is the local stored.
    auto update = [](const char* op, const std::string& arith, const char* y = "x", const char* into = "s") {
        return std::string("push.v $s$ kind=local|push.v $") + y + "$ kind=local|" + arith + "|" + op +
               ".v.v|pop.v.v $" + into + "$ kind=local\npush.v $" + into + "$ kind=local\nret.v";
    };
    ExpectAlikeFusedAndNot({
        // Each update, with and without a second constant, both constant forms.
        {x7 + s10 + update("add", "push.e 3|mul.i.v|push.e 5|mod.i.v"), "number 11"},
        {x7 + s10 + update("sub", "push.e 2|add.i.v"), "number 1"},
        {x7 + s10 + update("mul", "push.i 100000|sub.i.v"), "number -999930"},
        {x7 + s10 + update("add", "push.e 2|mul.i.v|push.e 4|div.i.v"), "number 13.5"},
        {x7 + s10 + update("sub", "push.i 70000|add.i.v|push.e 3|sub.i.v"), "number -69994"},
        {x7 + s10 + update("add", "push.e 0|div.i.v"), "number inf"},
        {x7 + s10 + update("add", "push.e 1|mul.i.v|push.e -1|mod.i.v"), "number 10"},
        // s read in its own update.
        {s10 + update("add", "push.e 3|mul.i.v|push.e 7|mod.i.v", "s"), "number 12"},
        // Another local stored: the plain sum, not an update of s.
        {x7 + s10 + update("add", "push.e 3|mul.i.v|push.e 5|mod.i.v", "x", "t"), "number 11"},
        // s or x no number: the operations' own rules and errors; a bool s is a number there.
        {x7 + set("s", "push.s \"a\"\nconv.s.v\n") + update("add", "push.e 3|mul.i.v"), "error: "},
        {x7 + update("add", "push.e 3|mul.i.v"), "error: "},
        {s10 + set("x", "push.s \"q\"\nconv.s.v\n") + update("add", "push.e 3|mul.i.v|push.e 5|mod.i.v"), "error: "},
        {x7 + set("s", "push.e 1\nconv.i.b\nconv.b.v\n") + update("add", "push.e 1|mul.i.v"), "number 8"},
    });
}

// A builtin call whose arguments are local reads and small constants, and "s op= f(...)" and
// "x = f(...)" on locals around one, run as one handler: every program gives what its instructions give one by
// one, and again after a "push.l" has made the locals an object (the slow paths).
TEST_F(Vars, BuiltinCallsOfLocalsAndConstantsAlikeFusedAndNot) {
    auto set = [](const char* local, const std::string& value) { return value + "pop.v.v $" + local + "$ kind=local\n"; };
    const std::string x7 = set("x", "push.e 7\nconv.i.v\n"), y5 = set("y", "push.e 5\nconv.i.v\n");
    const std::string s10 = set("s", "push.e 10\nconv.i.v\n");
    const std::string stringA = set("a", "push.s \"a\"\nconv.s.v\n"), stringB = set("b", "push.s \"b\"\nconv.s.v\n");
    const std::string boolT = set("t", "push.e 1\nconv.i.b\nconv.b.v\n");
    const std::string one = "push.e 1|conv.i.v|";
    auto local = [](const char* name) { return std::string("push.v $") + name + "$ kind=local|"; };
    const std::string ret = "\nret.v";
    auto store = [](const char* into) {
        return std::string("pop.v.v $") + into + "$ kind=local\npush.v $" + into + "$ kind=local\nret.v";
    };
    // s op= <arguments> f, then s returned; `into` is the local stored.
    auto update = [&](const std::string& items, const char* call, const char* op = "add", const char* into = "s") {
        return local("s") + items + call + "|" + op + ".v.v|pop.v.v $" + into + "$ kind=local\npush.v $" + into +
               "$ kind=local\nret.v";
    };
    std::string loop = s10 + set("i", "push.e 0\nconv.i.v\n") +
                       "loop:\npush.v $i$ kind=local\npush.i 300\nset.i.v variant=1\nbf end\n" +
                       local("s") + one + local("i") +
                       "call.i greater argc=2|add.v.v|pop.v.v $s$ kind=local\n"
                       "push.v $i$ kind=local\npush.e 1\nadd.i.v\npop.v.v $i$ kind=local\nb loop\n"
                       "end:\npush.v $s$ kind=local\nret.v";
    ExpectAlikeFusedAndNot({
        // One, two and three arguments, locals and constants in each place.
        {x7 + one + local("x") + "call.i greater argc=2" + ret, "number 7"},
        {x7 + local("x") + "push.e 9|conv.i.v|call.i greater argc=2" + ret, "number 9"},
        {x7 + y5 + local("y") + "push.e -2|conv.i.v|" + local("x") + "call.i sum argc=3" + ret, "number 10"},
        {x7 + y5 + one + local("x") + local("y") + "call.i sum argc=3" + ret, "number 13"},
        {x7 + local("x") + "call.i first_argument argc=1" + ret, "number 7"},
        // Only the arguments passed are read; a builtin that sets nothing gives undefined.
        {x7 + local("x") + "call.i greater argc=1" + ret, "number 7"},
        {one + "call.i no_result argc=1" + ret, "undefined"},
        // Locals that are no plain copy: a string passed on, a string the readers refuse, unset.
        {stringA + local("a") + "call.i first_argument argc=1" + ret, "string 'a'"},
        {stringA + one + local("a") + "call.i greater argc=2" + ret, "error: "},
        // A counted local passed where the other items are plain (the sanitizer's leak check
        // sees one left unreleased), to a builtin that gives nothing and to one that gives a copy.
        {stringA + local("a") + "call.i no_result argc=1" + ret, "undefined"},
        {stringA + x7 + local("x") + local("a") + "call.i no_result argc=2" + ret, "undefined"},
        {stringA + x7 + local("a") + one + local("x") + "call.i first_argument argc=3" + ret, "number 7"},
        {s10 + stringA + update(local("a"), "call.i no_result argc=1"), "error: "},
        {x7 + stringA + local("a") + "call.i no_result argc=1|" + store("x"), "undefined"},
        {stringA + x7 + local("x") + local("a") + "call.i first_argument argc=2|" + store("x"), "string 'a'"},
        {one + local("u") + "call.i greater argc=2" + ret, "error: "},
        // The updates, each operation, and s read as an argument of its own update.
        {s10 + x7 + update(one + local("x"), "call.i greater argc=2"), "number 17"},
        {s10 + x7 + update(one + local("x"), "call.i greater argc=2", "sub"), "number 3"},
        {s10 + x7 + y5 + update(local("y") + local("x"), "call.i greater argc=2", "mul"), "number 70"},
        {s10 + update(one + local("s"), "call.i greater argc=2"), "number 20"},
        {s10 + x7 + update(local("x") + one + one, "call.i sum argc=3"), "number 19"},
        // Another local stored: the plain sum, not an update of s.
        {s10 + x7 + update(one + local("x"), "call.i greater argc=2", "add", "r"), "number 17"},
        // The operation's own rules where s or the result is no number: strings joined, a bool
        // taken as a number, undefined and unset refused, the builtin's own error.
        {set("s", "push.s \"a\"\nconv.s.v\n") + stringB + update(local("b"), "call.i first_argument argc=1"),
         "string 'ab'"},
        {s10 + boolT + update(local("t"), "call.i first_argument argc=1"), "number 11"},
        {s10 + stringB + update(local("b"), "call.i first_argument argc=1"), "error: "},
        {s10 + update(one, "call.i no_result argc=1"), "error: "},
        {x7 + update(one + local("x"), "call.i greater argc=2"), "error: "},
        {s10 + stringA + update(one + local("a"), "call.i greater argc=2"), "error: "},
        // "x = f(...)": a number into a number, a string and undefined into a number, a number
        // over a string (let go), x an argument of its own store.
        {x7 + y5 + one + local("y") + "call.i greater argc=2|" + store("x"), "number 5"},
        {x7 + stringA + local("a") + "call.i first_argument argc=1|" + store("x"), "string 'a'"},
        {x7 + one + "call.i no_result argc=1|" + store("x"), "undefined"},
        {stringA + x7 + local("x") + "call.i first_argument argc=1|" + store("a"), "number 7"},
        {x7 + "push.e 9|conv.i.v|" + local("x") + "call.i greater argc=2|" + store("x"), "number 9"},
        {stringA + local("a") + "call.i greater argc=1|" + store("x"), "error: "},
        // In a loop past the budget of entries run in a row.
        {loop, "number 44861"},
    });
}

// Every builtin call runs with no collector owner named (an empty owner is pushed over an object
// owner; over an empty stack or an empty owner the top already reads empty) and leaves the owner
// stack as deep as it found it, with its entries as they were, fused or not, raising or not, with
// plain or counted arguments; a routine's own owner is its own while it holds it.
TEST_F(Vars, BuiltinCallsLeaveTheOwnerStackAsTheyFoundIt) {
    static bool emptyOwnerInside;
    static bool ownOwnerHeld;
    static QVObjectBase* const routineOwner = reinterpret_cast<QVObjectBase*>(std::uintptr_t{0x1000});
    EnsureBuiltin("owner_depth", [](RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
        emptyOwnerInside = GC_GetCurrentOwner() == nullptr;
        {
            const CGCOwnerScope own(routineOwner);
            ownOwnerHeld = GC_GetCurrentOwner() == routineOwner;
        }
        emptyOwnerInside = emptyOwnerInside && GC_GetCurrentOwner() == nullptr;
        if (argc > 1) result = RValue_Number(ArgReal(argc, args, 1));  // a string raises here
    }, -1);
    const std::string x7 = "push.e 7\nconv.i.v\npop.v.v $x$ kind=local\n";
    const std::string stringA = "push.s \"a\"\nconv.s.v\npop.v.v $a$ kind=local\n";
    const std::string one = "push.e 1|conv.i.v|";
    // The stacks the calls meet: empty, an object owner on top, an empty owner over an object owner.
    // The owners are never written through: the programs copy no arrays or objects.
    QVObjectBase* const callerOwner = reinterpret_cast<QVObjectBase*>(std::uintptr_t{0x2000});
    const std::vector<std::vector<QVObjectBase*>> stacks = {{}, {callerOwner}, {callerOwner, nullptr}};
    for (const std::string& source : {
             stringA + "push.v $a$ kind=local|call.i owner_depth argc=1\nret.v",
             x7 + one + "push.v $x$ kind=local|call.i owner_depth argc=2\nret.v",
             x7 + "push.e 10\nconv.i.v\npop.v.v $s$ kind=local\npush.v $s$ kind=local|" + one + "push.v $x$ kind=local|call.i owner_depth argc=2|add.v.v|"
                  "pop.v.v $s$ kind=local\npush.v $s$ kind=local\nret.v",
         }) {
        for (const auto& stack : stacks) {
            for (const bool apart : {false, true}) {
                const std::int32_t before = g_GCOwners.m_count;
                for (QVObjectBase* owner : stack) GC_PushOwner(owner);
                emptyOwnerInside = ownOwnerHeld = false;
                Outcome(SplitAtBars(source, apart));
                EXPECT_TRUE(emptyOwnerInside) << source << " over " << stack.size();
                EXPECT_TRUE(ownOwnerHeld) << source << " over " << stack.size();
                ASSERT_EQ(g_GCOwners.m_count, before + std::int32_t(stack.size())) << source;
                for (std::size_t i = 0; i < stack.size(); ++i)
                    EXPECT_EQ(g_GCOwners.m_entries[before + std::int32_t(i)], stack[i]) << source << " entry " << i;
                GC_PopOwners(std::int32_t(stack.size()));
            }
        }
    }
}

// What a builtin call sets around its routine (its name, its arguments' place) and what a routine
// may change (the array owner) are back as they were for the next call, in each fused form and
// apart.
TEST_F(Vars, BuiltinCallsPutBackWhatTheySetForTheNextCall) {
    struct Seen {
        const char* name;
        std::int64_t arrayOwner;
        const std::uint8_t* stackArgs;
    };
    static std::vector<Seen> seen;
    EnsureBuiltin("owner_changer", [](RValue& result, CInstance*, CInstance*, int argc, RValue*) {
        seen.push_back({g_CurrentBuiltinName, g_CurrentArrayOwner, g_VMBuiltinStackArgs});
        g_CurrentArrayOwner = 4242;  // as a builtin that sets the owner does
        result = RValue_Number(argc);
    }, -1);
    const std::string x7 = "push.e 7\nconv.i.v\npop.v.v $x$ kind=local\n";
    const std::string call = "push.e 1|conv.i.v|push.v $x$ kind=local|call.i owner_changer argc=2";
    for (const std::string& source : {
             x7 + call + "\npopz.v\n" + call + "\nret.v",
             x7 + call + "|pop.v.v $x$ kind=local\n" + call + "|pop.v.v $x$ kind=local\npush.v $x$ kind=local\nret.v",
             x7 + "push.v $x$ kind=local|" + call + "|add.v.v|pop.v.v $x$ kind=local\npush.v $x$ kind=local|" + call +
                 "|add.v.v|pop.v.v $x$ kind=local\npush.v $x$ kind=local\nret.v",
         }) {
        for (const bool apart : {false, true}) {
            seen.clear();
            const char* const nameBefore = g_CurrentBuiltinName;
            Outcome(SplitAtBars(source, apart));
            ASSERT_EQ(seen.size(), 2u) << source;
            for (const Seen& s : seen) {
                EXPECT_STREQ(s.name, "owner_changer") << source;
                EXPECT_NE(s.stackArgs, nullptr) << source;
            }
            EXPECT_EQ(seen[1].arrayOwner, seen[0].arrayOwner) << source;
            EXPECT_NE(seen[1].arrayOwner, 4242) << source;
            EXPECT_EQ(g_CurrentBuiltinName, nameBefore) << source;
            EXPECT_EQ(g_VMBuiltinStackArgs, nullptr) << source;
        }
    }
}

// A long run of local reads, each running the next entry itself: past the budget of entries run
// so in a row the loop takes over, and the sum is whole (in cells and in a locals object).
TEST_F(Vars, ALongRunOfLocalReadsOutlastsTheChainOfEntries) {
    constexpr int kReads = 300;  // more than the chain's budget in any build
    std::string source = "push.e 7\nconv.i.v\npop.v.v $x$ kind=local\n";
    for (int i = 0; i < kReads; ++i) source += "push.v $x$ kind=local\n";
    for (int i = 1; i < kReads; ++i) source += "add.v.v\n";
    source += "ret.v";
    const std::string toObject = "push.e 0\nconv.i.v\npop.v.v $zz$ kind=local\npush.l.v $zz$\npopz.v\n";
    EXPECT_EQ(Outcome(source), "number 2100");
    EXPECT_EQ(Outcome(toObject + source), "number 2100");
}

// An array the running code does not own and another holder shares is copied before a fused
// store writes it; the holder keeps its elements.
TEST_F(Vars, FusedElementStoreCopiesASharedArrayFirst) {
    RValue_CreateArray(&g_array);
    for (int i = 0; i < 12; ++i) {
        RValue element = RValue_Number(i);
        Array_SetElement(&g_array, &element, nullptr, i);
    }
    g_array.pArray->m_owner = 424242;
    // A constant, and "a[i] = i + 100" (the value and the store in one handler).
    for (const char* value : {"push.e 99\nconv.i.v", "push.v $i$ kind=local\npush.e 100\nadd.i.v"}) {
        for (int at : {3, 12}) {  // in range, and an append into spare storage
            EXPECT_EQ(RunNumber(Fmt("call.i make_array argc=0\npop.v.v $a$ kind=local\npush.e %d\nconv.i.v\n"
                                    "pop.v.v $i$ kind=local\n%s\npush.v $i$ kind=local\nconv.v.i\n"
                                    "pop.v.v $a$ kind=local ref=0x20000000\npush.v $i$ kind=local\nconv.v.i\n"
                                    "push.v $a$ kind=local ref=0x20000000\nret.v",
                                    at, value)),
                      std::strstr(value, "99") ? 99 : at + 100)
                << value;
            EXPECT_EQ(g_array.pArray->m_length, 12);
            EXPECT_EQ(g_array.pArray->m_elements[3].val, 3);
        }
    }
}

// ---------------------------------------------------------------- arguments

TEST_F(Vars, ArgumentsBeyondTheCountReadUndefinedAndRefuseWrites) {
    RValue args[3] = {RValue_Number(10), RValue_Number(11), RValue_Number(12)};
    // "y" and "vspeed" have the slot ids 1 and 5: argument 1 and 5 of kind -13.
    EXPECT_EQ(RunNumber("push.v $argument1$ kind=builtin\nret.v", nullptr, nullptr, 3, args), 11);
    EXPECT_EQ(RunNumber("push.v $argument2$ kind=-15\nret.v", nullptr, nullptr, 3, args), 12);
    EXPECT_EQ(RunNumber("push.e 1\npush.v $argument$ kind=-15 ref=0x20000000\nret.v", nullptr, nullptr, 3, args), 11);
    EXPECT_EQ(RunNumber("push.v $y$ kind=-13\nret.v", nullptr, nullptr, 3, args), 11);
    EXPECT_EQ(RunNumber("push.v $argument_count$ kind=builtin\nret.v", nullptr, nullptr, 3, args), 3);
    for (const char* source : {"push.v $argument5$ kind=builtin\nret.v", "push.v $argument5$ kind=-15\nret.v",
                               "push.v $vspeed$ kind=-13\nret.v"}) {
        TestCode t(source, "args", 0, nullptr, 0);
        Result r;
        Exec(t, &r, nullptr, nullptr, 3, args);
        EXPECT_EQ(RValue_Kind(r.value), eRValueKind_undefined) << source;
    }
    EXPECT_EQ(ErrorOf("push.e 1\npush.v $argument$ kind=builtin ref=0x20000000\nret.v", nullptr, nullptr, 0, nullptr),
              "illegal access of argument, argument is not provided to script");
    for (const char* name : {"argument5", "vspeed"}) {
        for (const char* kind : {"builtin", "-15", "-13"}) {
            if ((std::string(name) == "vspeed") != (std::string(kind) == "-13")) continue;
            EXPECT_EQ(ErrorOf(Fmt("push.e 1\nconv.i.v\npop.v.v $%s$ kind=%s\nexit.i", name, kind), nullptr, nullptr, 3,
                              args),
                      Fmt("Pop :: Execution Error - Variable set failed %s - read only variable?", name))
                << kind;
        }
    }
    // Writes inside the count reach the caller's array; argument[16] is argument 0.
    RunNumber("push.e 7\nconv.i.v\npop.v.v $argument1$ kind=builtin\nexit.i", nullptr, nullptr, 3, args);
    EXPECT_EQ(args[1].val, 7);
    RunNumber("push.e 8\nconv.i.v\npush.e 16\npop.v.v $argument$ kind=builtin ref=0x20000000\nexit.i", nullptr, nullptr,
              3, args);
    EXPECT_EQ(args[0].val, 8);
    RunNumber("push.e 9\nconv.i.v\npop.v.v $y$ kind=-13\nexit.i", nullptr, nullptr, 3, args);
    EXPECT_EQ(args[1].val, 9);
}

// ---------------------------------------------------------------- access layer

TEST_F(Vars, DeclaredGlobalFlagsGrowToCoverTheId) {
    EXPECT_EQ(Variable_GlobalVarFlagCount(), 10000);
    Variable_SetGlobalVar(VARIABLE_ID_BASE + 25000);
    EXPECT_TRUE(Variable_IsGlobalVar(VARIABLE_ID_BASE + 25000));
    EXPECT_FALSE(Variable_IsGlobalVar(VARIABLE_ID_BASE + 24999));
    EXPECT_GT(Variable_GlobalVarFlagCount(), 25000);
    EXPECT_EQ(Variable_GlobalVarFlagCount() % 1000, 0);
    Variable_SetGlobalVar(5);  // builtin ids are never globals
    EXPECT_FALSE(Variable_IsGlobalVar(5));
    EXPECT_FALSE(Variable_IsGlobalVar(VARIABLE_ID_BASE + 999999));
}

TEST_F(Vars, RollbackGuard) {
    EXPECT_FALSE(g_RollbackGate.multiplayerActive);
    EXPECT_EQ(g_RollbackGate.lockCount, 0);
    EXPECT_STREQ(g_RollbackGate.reason, "No error");
    TestWorld world;
    CObject* managed = world.Type(0, "obj_m");
    managed->m_flags |= eObjectFlag_Managed;
    world.Type(1, "obj_free");
    CInstance* m = world.Make(0, 100001);
    CInstance* f = world.Make(1, 100002);
    EXPECT_TRUE(m->m_Instflags & eInstanceFlag_Managed);
    g_RollbackGate.multiplayerActive = true;
    g_RollbackGate.lockCount = 1;
    EXPECT_EQ(ErrorOf("push.e 1\nconv.i.v\npop.v.v $hp$ kind=self\nexit.i", m, m),
              "Writing to variable 'hp' in managed object 'obj_m' which is read-only. No error");
    g_RollbackGate.lockCount = 0;
    RValue ref;
    RValue_SetRaw(ref, eRValueKind_ref, static_cast<std::int64_t>(0x7FF8000000000000ull | 100002u));
    try {
        Variable_SetValue(m, Id("hp"), ARRAY_INDEX_NONE, &ref);
        ADD_FAILURE() << "no error";
    } catch (const QVZELException& e) {
        EXPECT_EQ(ReadException(e.value).message,
                  "Writing reference to unmanaged object 'obj_free' to variable 'hp' in managed object 'obj_m'.");
    }
    EXPECT_EQ(m->FindMapSlot(Id("hp")), nullptr);
    // Unmanaged instances are written as always; a failed store in a read-only phase says so.
    RValue v = RValue_Number(3);
    EXPECT_TRUE(Variable_SetValue(f, Id("hp"), ARRAY_INDEX_NONE, &v));
    g_RollbackGate.lockCount = 1;
    RValue args[1] = {RValue_Number(0)};
    EXPECT_EQ(ErrorOf("push.e 1\nconv.i.v\npop.v.v $argument5$ kind=builtin\nexit.i", f, f, 1, args),
              "Pop :: Execution Error - Variable set failed argument5. No error");
}

TEST_F(Vars, ObjectNamesForMessages) {
    QVObjectBase* s = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
    struct Case {
        const char* className;
        const char* name;
    } cases[] = {{"___struct___12", "struct"}, {"zel_Script_Player", "Player"}, {"Object", "Object"}, {nullptr, "<unknown_object>"}};
    for (const Case& c : cases) {
        s->m_className = c.className;
        g_VariableInstanceNotFound = false;
        EXPECT_STREQ(Variable_GetObjectName(AsInstance(s), nullptr, -1), c.name);
        EXPECT_EQ(g_VariableInstanceNotFound, c.className == nullptr);
    }
    EXPECT_STREQ(Variable_GetObjectName(nullptr, nullptr, -4), "<unknown_object>");
}

// The saved game's load reads the block whole, then applies it.
bool LoadGlobals(IBuffer* buffer) {
    SSavedGlobals saved;
    if (!Variable_Global_Read(buffer, &saved)) return false;
    Variable_Global_Apply(saved);
    return true;
}

TEST_F(Vars, SavedGlobalBlock) {
    Variable_SetGameGlobalCount(2);
    *g_pGlobal->GetOrCreateSlot(0) = RValue_Number(4);
    *g_pGlobal->GetOrCreateSlot(1) = RValue_Number(5);
    Variable_SetGlobalVar(VARIABLE_ID_BASE + 3);
    IBuffer buffer(0, buffer_grow, 1);
    Variable_Global_Serialise(&buffer);
    *g_pGlobal->GetOrCreateSlot(0) = RValue_Number(0);
    Variable_InitGlobalVarFlags();
    buffer.Seek(buffer_seek_start, 0);
    ASSERT_TRUE(LoadGlobals(&buffer));
    EXPECT_EQ(g_pGlobal->GetOrCreateSlot(0)->val, 4);
    EXPECT_TRUE(Variable_IsGlobalVar(VARIABLE_ID_BASE + 3));
    // Another game's block, or a cut-off one, changes nothing.
    Variable_SetGameGlobalCount(3);
    *g_pGlobal->GetOrCreateSlot(0) = RValue_Number(1);
    buffer.Seek(buffer_seek_start, 0);
    try {
        LoadGlobals(&buffer);
        ADD_FAILURE() << "no error";
    } catch (const QVZELException& e) {
        EXPECT_EQ(ReadException(e.value).message, "Save game format has changed");
    }
    EXPECT_EQ(g_pGlobal->GetOrCreateSlot(0)->val, 1);
    Variable_SetGameGlobalCount(2);
    IBuffer cut(0, buffer_grow, 1);
    cut.Write(buffer_s32, SBufferValue::Int32(2));
    cut.Seek(buffer_seek_start, 0);
    EXPECT_THROW(LoadGlobals(&cut), QVZELException);
    EXPECT_EQ(g_pGlobal->GetOrCreateSlot(0)->val, 1);
}

}  // namespace
