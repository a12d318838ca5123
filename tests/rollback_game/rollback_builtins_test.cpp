// The rollback builtins through the interpreter's call path: their order and counts, the six
// variables, their errors as one table, and creating a sync test or a single-player game.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../library/library_test_support.h"
#include "../world/vm/vm_test_support.h"
#include "zarnith/value/array.h"
#include "zarnith/builtins/files/file_builtins.h"
#include "zarnith/library/math_builtins.h"
#include "zarnith/objects/rollback_gate.h"
#include "zarnith/rollback/rollback_types.h"
#include "zarnith/rollback_game/input_definitions.h"
#include "zarnith/rollback_game/rollback_game.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/object.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/value/function_registry.h"

using namespace libtest;

namespace {

// Drives the rollback builtins the way a game does: tests build calls as text with Call, evaluate
// them, and then inspect returned values, raised errors or the globals g_RollbackGame,
// g_RollbackGate and g_MathState. Builtin variables are read through their getters instead. Tests
// that need a started game pass a hand-made running event to Rollback_OnEvent after
// rollback_create_game. Those globals outlive a test, so TearDown puts them back, and the error
// table does the same between its cases.
class RollbackBuiltins : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Registers only when the lookup fails, so a function table that already holds the
        // builtins does not receive them a second time.
        if (Function_FindBuiltin("rollback_create_game") < 0) RollbackFunctions_Register();
        // Hands over the address of the member, not a snapshot: a test that later assigns
        // m_arguments changes what parameter lookups see without calling this again.
        Parameter_SetArguments(&m_arguments);
    }
    void TearDown() override {
        // The reset comes first, while g_RollbackGame still holds its session; the assignment
        // after it then returns the remaining fields to their defaults.
        Rollback_Reset();
        g_RollbackGame = SRollbackGame{};
        g_RollbackGate = SRollbackGate{};
        Sprite_ClearAll();  // the players' avatars
        g_MathState = SMathState{};
        // The argument list is a member of the fixture, so the pointer must be dropped before the
        // fixture is destroyed.
        Parameter_SetArguments(nullptr);
        LibraryTest::TearDown();
    }
    // Calls the getter from the builtin table with no instance and no array index. An unknown name
    // fails the expectation and returns an unset value, so the table is not indexed with a
    // negative number.
    static RValue Variable(const char* name) {
        RValue value = RValue_Unset();
        const std::int32_t index = BuiltIn_Find(name);
        EXPECT_GE(index, 0) << name;
        if (index >= 0) g_BuiltinVariables[index].getter(nullptr, ARRAY_INDEX_NONE, &value);
        return value;
    }
    // Hides LibraryTest::TextOf inside this fixture, which is why the tests qualify that name when
    // they want the text of an evaluated call. The text is copied before the value is released.
    static std::string TextOf(const char* name) {
        RValue v = Variable(name);
        std::string text = RValue_GetString(&v);
        RValue_MakeUndefined(&v);
        return text;
    }
    static std::string Member(const RValue& object, const char* name) {
        const RValue* v = object.pObj ? object.pObj->FindMapSlot(Variable_FindOrAdd(name)) : nullptr;
        if (!v) return "<none>";
        if (RValue_Kind(*v) == eRValueKind_string) return RValue_GetString(v);
        return std::to_string(static_cast<long long>(v->val));
    }
    std::vector<std::string> m_arguments{"zarnith"};
};

// Starting from -1 and demanding a strictly greater index catches a missing builtin as well as a
// wrong order. Other functions may sit between two entries. The counts are what the table records,
// not a limit on a call: other tests pass rollback_create_game two arguments although its count is
// 1.
TEST_F(RollbackBuiltins, RegisteredInOrderWithTheirCounts) {
    const std::pair<const char*, int> expected[] = {
        {"rollback_use_manual_start", 0},
        {"rollback_chat", 2},
        {"rollback_use_player_prefs", 1},
        {"rollback_set_player_prefs", 1},
        {"rollback_get_player_prefs", 1},
        {"rollback_define_player", 1},
        {"rollback_define_input", 1},
        {"rollback_define_mock_input", 1},
        {"rollback_define_input_frame_delay", 1},
        {"rollback_define_extra_network_latency", 1},
        {"rollback_create_game", 1},
        {"rollback_join_game", 1},
        {"rollback_start_game", 1},
        {"rollback_leave_game", 1},
        {"rollback_get_input", 1},
        {"rollback_get_info", 1},
        {"rollback_use_random_input", 1},
        {"rollback_display_events", 1},
        {"rollback_sync_on_frame", 1},
    };
    int previous = -1;
    for (auto [name, count] : expected) {
        const int index = Function_FindBuiltin(name);
        ASSERT_GT(index, previous) << name;
        EXPECT_EQ(Function_GetArgCount(index), count) << name;
        previous = index;
    }
}

TEST_F(RollbackBuiltins, VariablesBeforeAndDuringAGame) {
    // The registrar has to be in place before BuiltIn_Init, which makes the rollback variables
    // findable. The last two lines of the test repeat the pair with null registrars to undo this.
    BuiltIn_SetModuleRegistrars(nullptr, RollbackVariables_Register);
    BuiltIn_Init();
    EXPECT_EQ(Variable("rollback_confirmed_frame").v64, -1);
    // No session event yet: an object value without an object, read as a game reads it.
    const std::string paramRead = "push.v $rollback_event_param$ kind=builtin";
    EXPECT_EQ(LibraryTest::TextOf(Call("string", {paramRead})), "null");
    EXPECT_EQ(Show(Call("typeof", {paramRead})), "string 'struct'");
    EXPECT_EQ(RValue_Kind(Variable("rollback_game_running")), eRValueKind_bool);
    EXPECT_EQ(TextOf("rollback_api_server"), "https://api.rollback.invalid");
    m_arguments = {"zarnith", "api_envx=1", "api_env=H"};
    // A key matches every parameter that begins with it.
    EXPECT_EQ(TextOf("rollback_api_server"), "https://1");
    m_arguments = {"zarnith", "api_env=H"};
    EXPECT_EQ(TextOf("rollback_api_server"), "https://H");

    Eval(Call("rollback_create_game", {Num(1), Bool(false)}));
    rollback::RollbackEvent running{};
    running.code = rollback::kEventRunning;
    // This single call sets rollback_game_running and also fills the event id and parameter; no
    // frame is stepped, so the current frame is still 0.
    Rollback_OnEvent(running);
    EXPECT_EQ(Variable("rollback_game_running").val, 1);
    EXPECT_EQ(Variable("rollback_event_id").v64, 0);
    const RValue param = Variable("rollback_event_param");
    EXPECT_EQ(Member(param, "num_players"), "1");
    EXPECT_EQ(Member(param, "player_id"), "0");
    EXPECT_EQ(Variable("rollback_current_frame").v64, 0);
    // The reset must also drop the event parameter, which goes back to the objectless value seen
    // before the game.
    Rollback_Reset();
    EXPECT_EQ(LibraryTest::TextOf(Call("string", {paramRead})), "null");
    EXPECT_EQ(Show(Call("typeof", {paramRead})), "string 'struct'");
    BuiltIn_SetModuleRegistrars(nullptr, nullptr);
    BuiltIn_Init();
}

TEST_F(RollbackBuiltins, ErrorsAsOneTable) {
    struct Case {
        const char* what;
        std::vector<std::string> before;  // calls that set the scene
        // Evaluated after the scene is set; its error must equal the expected text exactly.
        std::string call;
        const char* error;
    };
    // With the second argument left out, two players get a local sync test, so creation succeeds
    // here. Passing false for it asks for online play, which the table expects to be refused.
    const std::string create2 = Call("rollback_create_game", {Num(2)});
    const Case cases[] = {
        {"input before the game", {}, Call("rollback_get_input", {Num(0)}),
         "Do not read player input before the game has started. Call to rollback_get_input()."},
        {"info before the game", {}, Call("rollback_get_info", {Num(0)}),
         "Do not read player info before the game has started. Call to rollback_get_info()."},
        {"set prefs unasked", {}, Call("rollback_set_player_prefs", {Num(1)}),
         "rollback_use_player_prefs must be called before rollback_set_player_prefs."},
        {"get prefs unasked", {}, Call("rollback_get_player_prefs", {}),
         "rollback_use_player_prefs must be called before rollback_get_player_prefs."},
        {"five players", {}, Call("rollback_create_game", {Num(5)}),
         "rollback_create_game, number of players set to 5 but must be in the range 1 to 4."},
        {"online play", {}, Call("rollback_create_game", {Num(2), Bool(false)}),
         "Multiplayer rollback is only supported in the skyvane target."},
        {"inputs after creation", {create2}, Call("rollback_define_input", {kArray}),
         "rollback_define_input must be called before rollback_create_game and rollback_join_game."},
        {"mock after creation", {create2}, Call("rollback_define_mock_input", {Num(1), kArray}),
         "rollback_define_mock_input must be called before rollback_create_game and rollback_join_game."},
        {"manual start after creation", {create2}, Call("rollback_use_manual_start", {}),
         "rollback_use_manual_start must be called before rollback_create_game and rollback_join_game."},
        {"prefs after creation", {create2}, Call("rollback_use_player_prefs", {}),
         "rollback_use_player_prefs must be called before rollback_create_game and rollback_join_game."},
        {"another player object", {create2}, Call("rollback_define_player", {Num(3)}),
         "rollback_define_player must be called before rollback_create_game and rollback_join_game."},
        {"seed in a game", {create2}, Call("random_set_seed", {Num(3)}),
         "The random number seed is set to be read-only"},
    };
    for (const Case& c : cases) {
        for (const std::string& call : c.before) Eval(call);
        EXPECT_EQ(ErrorOf(c.call), c.error) << c.what;
        // Without this cleanup a case would inherit the created game and the locked seed of the
        // one before it, and rows that expect no game would raise a different error.
        Rollback_Reset();
        g_RollbackGame = SRollbackGame{};
        g_MathState = SMathState{};
    }
    // Refusals without an error.
    EXPECT_EQ(Show(Call("rollback_sync_on_frame", {})), "bool 0");
    EXPECT_EQ(Show(Call("rollback_join_game", {})), "bool 0");
    // A refused join still leaves marks: it returns false and makes no session, yet the session
    // counts as created and the seed is locked. The loop's last cleanup guarantees that these come
    // from the join alone.
    EXPECT_TRUE(g_RollbackGame.sessionCreated);
    EXPECT_TRUE(g_MathState.seedLocked);
    EXPECT_EQ(g_RollbackGame.session, nullptr);
}

TEST_F(RollbackBuiltins, SyncTestOfTwoAndSinglePlayer) {
    Eval(Call("rollback_create_game", {Num(2)}));
    EXPECT_EQ(g_RollbackGame.mode, eRollbackMode_SyncTest);
    // Stops the test here when there is no session, since the rest depends on one.
    ASSERT_NE(g_RollbackGame.session, nullptr);
    EXPECT_TRUE(g_RollbackGate.multiplayerActive);
    EXPECT_TRUE(g_RollbackGate.rollbackActive);
    EXPECT_TRUE(g_MathState.seedLocked);
    EXPECT_EQ(Input_InputSize(), 2);  // the default keys
    rollback::RollbackEvent running{};
    // rollback_get_info raises an error until the game has started, so the running event has to
    // come before it.
    running.code = rollback::kEventRunning;
    Rollback_OnEvent(running);
    const RValue& guest = Eval(Call("rollback_get_info", {Num(1)}));
    EXPECT_EQ(Member(guest, "player_name"), "player 1");
    EXPECT_EQ(Member(guest, "player_type"), "Guest");
    // Two players have the ids 0 and 1, which makes 2 the first id out of range.
    EXPECT_EQ(ErrorOf(Call("rollback_get_info", {Num(2)})), "Info player_id 2 is out of range.");
    // The instance calling has no player_id.
    EXPECT_EQ(ErrorOf(Call("rollback_get_input", {})),
              "Could not find player_id on this instance, you need to pass it in to rollback_get_input().");
    Eval(Call("rollback_leave_game", {}));
    EXPECT_FALSE(g_RollbackGate.multiplayerActive);
    EXPECT_TRUE(g_RollbackGame.endRequested);
    // Leaving works in two stages: the call clears multiplayerActive and requests the end, and the
    // next step carries it out, dropping the session, rollbackActive and the mode.
    Rollback_StepFrame(Run_GetStepContext());  // the reset
    EXPECT_EQ(g_RollbackGame.session, nullptr);
    EXPECT_FALSE(g_RollbackGate.rollbackActive);
    EXPECT_EQ(g_RollbackGame.mode, eRollbackMode_None);

    // A single-player game: the destruction of managed instances stays immediate.
    Eval(Call("rollback_use_player_prefs", {Num(7)}));
    // The preferences had to be given before this call, because rollback_use_player_prefs is
    // refused once a game is created. That it was accepted again also shows that the step above
    // cleared the first game's created state.
    Eval(Call("rollback_create_game", {Num(1), Bool(false)}));
    EXPECT_EQ(g_RollbackGame.mode, eRollbackMode_SinglePlayer);
    EXPECT_FALSE(g_RollbackGate.rollbackActive);
    Rollback_OnEvent(running);
    const RValue& info = Eval(Call("rollback_get_info", {Num(0)}));
    EXPECT_EQ(Member(info, "player_name"), "player 0");
    EXPECT_EQ(Member(info, "player_type"), "User");
    // The session hands the default preferences back as the player's.
    EXPECT_EQ(NumberOf(Call("rollback_get_player_prefs", {Num(0)})), 7);
    // An id without a player yields undefined here, whereas rollback_get_info raises an error for
    // one.
    EXPECT_EQ(Show(Call("rollback_get_player_prefs", {Num(3)})), "undefined");
}

// Preferences travel as plain data; what cannot be carried is refused.
TEST_F(RollbackBuiltins, PreferencesArePlainDataOfAtMost800Bytes) {
    SPrefsRecord record;
    RValue text = RValue_Undefined();
    RValue_SetString(&text, std::string(900, 'x').c_str());
    // The 900 characters need 5 further bytes in encoded form, hence 905.
    EXPECT_EQ(RaisedMessage([&] { Rollback_EncodePrefs(&text, &record); }),
              "Player preferences need 905 bytes, more than the 800 a player's preferences hold.");
    // A refused value must not leave the record looking filled.
    EXPECT_FALSE(record.set);
    RValue_MakeUndefined(&text);
    const RValue& pair = Eval(kArray);
    RValue seven = RValue_Number(7);
    RValue array = RValue_Undefined();
    RValue_Copy(&array, &pair);
    // Writes 7 at index 1, so the round trip below has a known element to find in an array of
    // length 2.
    Array_SetElement(&array, &seven, nullptr, 1);
    ASSERT_TRUE(Rollback_EncodePrefs(&array, &record));
    RValue back = RValue_Undefined();
    ASSERT_TRUE(Rollback_DecodePrefs(record, &back));
    ASSERT_EQ(RValue_Kind(back), eRValueKind_array);
    EXPECT_EQ(back.pArray->m_length, 2);
    EXPECT_EQ(back.pArray->m_elements[1].val, 7);
    // Released here because the refusal loop reuses the same variable as its output.
    RValue_MakeUndefined(&back);
    RValue_MakeUndefined(&array);
    // Another player's bytes are plain data or nothing: an array claiming more elements than
    // the bytes hold and a method are both refused with an error.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const Case refused[] = {
        {"long array", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}},
        {"method", {6, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : refused) {
        SPrefsRecord remote;
        // Fills the record by hand, bypassing the encoder, which would not produce such bytes. The
        // copy has no bound of its own, so a new row must fit into the record's data; these hold
        // 13 and 17 bytes.
        remote.set = true;
        remote.size = static_cast<std::uint32_t>(c.bytes.size());
        std::memcpy(remote.data, c.bytes.data(), c.bytes.size());
        // Only the presence of an error is checked, not its wording: an empty message means that
        // nothing was raised.
        EXPECT_NE(RaisedMessage([&] { Rollback_DecodeRemotePrefs(remote, &back); }), "") << c.what;
        RValue_MakeUndefined(&back);
    }
}

}  // namespace
