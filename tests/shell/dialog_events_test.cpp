// Asynchronous dialogs end to end: the builtins queue requests through the interpreter's call
// path, a scripted provider answers, the message pump collects the answer and the drain runs the
// Dialog event of an instance, which notes the map it sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../library/library_test_support.h"
#include "../world/vm/vm_test_support.h"
#include "noting_types.h"
#include "room_test_cleanup.h"
#include "scripted_dialogs.h"
#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/builtins/input/interaction_builtins.h"
#include "zarnith/interaction/dialogs.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/room_flow.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/gc.h"
#include "zarnith/vm/errors.h"

namespace {

// Takes asynchronous dialog requests from the builtin call to the Dialog event, with scripted
// answers in place of a person. A builtin's request is opened through ScriptedDialogs, Ok or
// Cancel supplies the answer, InputQuery_Poll collects it, and Async_ProcessQueue runs the event
// of the one instance in room 0. That event calls dialog_note, which appends a line to g_seen
// describing the map it was given. The tests compare these lines, so g_seen must be emptied before
// each scenario that counts them.
std::vector<std::string> g_seen;

// "key=value" for each member of the Dialog map the event sees.
void NoteDialog(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The map is found through the current async-load handle. If there is none, each lookup below
    // is skipped and an empty line is recorded, which still shows that the event ran.
    CDS_Map* map = DS_GetMap(DS_AsyncLoadMap());
    std::string line;
    // The fixed name order makes the line independent of the map's own order. Absent keys are left
    // out, while a key holding an empty text still appears, as "result=".
    for (const char* name : {"id", "result", "value", "status", "username", "password"}) {
        RValue key;
        RValue_CreateString(&key, name);
        if (const SDSMapEntry* entry = map ? map->Find(&key) : nullptr) {
            const RValue& v = entry->m_value;
            const char* text = RValue_GetString(&v);
            // Values without a text are cut to int, so a real 2.5 would be noted as 2.
            line += std::string(line.empty() ? "" : " ") + name + "=" +
                    (text ? std::string(text) : std::to_string(static_cast<int>(NumberOf(&v))));
        }
        // Lets go of this pass's key string before the next name gets its own.
        RValue_MakeUndefined(&key);
    }
    g_seen.push_back(line);
    result = RValue_Undefined();
}

struct DialogEvents : ::testing::Test {
    NotingTypes types{"call.i dialog_note argc=0\npopz.v\n"};
    ScriptedDialogs dialogs;

    void SetUp() override {
        StartTestRuntime();
        EnsureBuiltin("dialog_note", NoteDialog, 0);
        if (Function_FindBuiltin("show_message_async") < 0) Interaction_InitFunctions(false);
        g_ErrorState = SErrorState{};
        Run_InitState();
        g_GCSettings.m_enabled = false;
        g_seen.clear();
        InputQuery_Reset();
        Object_InitTable();
        Room_FreeAll();
        Room_SetLastInstanceID(100000);
        // Object 0 gets its Dialog handler and the event lists are built before the room starts,
        // so the stored instance of room 0 comes to life with the event already in place.
        types.Add(0, {{eEvent_Other, kDialogEventSubtype, ""}});
        Object_LinkParents();
        Object_BuildEventLists();
        Room_Add();
        Room_LoadRoomOrder({0});
        Room_GetRoom(0)->AddStoredInstance(0, 0, 0);
        StartRoom(0, true);
    }
    void TearDown() override {
        // Events a test left queued are drained while the room and its instance still exist, since
        // draining can run the Dialog event.
        Async_ProcessQueue();
        InputQuery_Reset();
        FreeRoomsAndInstances(1);
        Object_FreeAll();
        Run_InitState();
        g_GCSettings = SGCSettings{};
    }
    static double Request(const std::string& builtin, const std::vector<std::string>& args) {
        return libtest::Number(builtin, args);
    }
    // One message pump and one drain.
    static void Frame() {
        // Polling first lets an answer given before Frame reach the event within that same call.
        // Drained first, it would wait in the queue until the next Frame.
        InputQuery_Poll();
        Async_ProcessQueue();
    }
};

using libtest::Num;
using libtest::Str;

TEST_F(DialogEvents, OneDialogAtATimeInRequestOrder) {
    const double first = Request("show_message_async", {Str("one")});
    const double second = Request("show_message_async", {Str("two")});
    ASSERT_EQ(dialogs.opened.size(), 1u);
    EXPECT_EQ(dialogs.opened[0].prompt, "one");
    EXPECT_FALSE(dialogs.openedModal[0]);
    Frame();  // not answered yet
    EXPECT_TRUE(g_seen.empty());
    dialogs.Ok();
    InputQuery_Poll();
    EXPECT_EQ(dialogs.opened.size(), 1u);  // answered, but its event has not run
    Async_ProcessQueue();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0], "id=" + std::to_string(int(first)) + " status=1");
    // The drain that ran the first event also brought up the second dialog, with no new request or
    // poll in between.
    ASSERT_EQ(dialogs.opened.size(), 2u);
    EXPECT_EQ(dialogs.opened[1].prompt, "two");
    dialogs.Ok();
    Frame();
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1], "id=" + std::to_string(int(second)) + " status=1");
}

TEST_F(DialogEvents, TextQueriesQuestionsAndLogins) {
    // The expected texts omit the id, which is known only once the request is made. For "12abc"
    // the result keeps the whole text while value takes the leading 12. A login confirmed with an
    // empty user name is reported like a cancelled one: status 0 and both fields blank.
    const struct {
        const char* builtin;
        std::vector<std::string> args;
        bool ok;
        const char* text;
        const char* password;
        std::string expected;
    } cases[] = {
        {"get_integer_async", {Str("N?"), Num(1)}, true, "12abc", "", "result=12abc value=12 status=1"},
        {"get_integer_async", {Str("N?"), Num(1)}, false, "", "", "result= value=0 status=0"},
        {"get_string_async", {Str("Name?"), Str("x")}, true, "Ann", "", "result=Ann value=0 status=1"},
        {"show_question_async", {Str("Sure?")}, true, "", "", "result=1 value=1 status=1"},
        {"show_question_async", {Str("Sure?")}, false, "", "", "result= value=0 status=0"},
        {"get_login_async", {Str("abc"), Str("")}, true, "abc", "p#ss#", "status=4 username=abc password=p#ss#"},
        {"get_login_async", {Str("abc"), Str("pw")}, false, "", "", "status=0 username= password="},
        {"get_login_async", {Str(""), Str("")}, true, "", "pw", "status=0 username= password="},
    };
    for (const auto& c : cases) {
        g_seen.clear();
        const int id = static_cast<int>(Request(c.builtin, c.args));
        if (c.ok) dialogs.Ok(c.text, c.password);
        else dialogs.Cancel();
        Frame();
        ASSERT_EQ(g_seen.size(), 1u) << c.builtin;
        EXPECT_EQ(g_seen[0], "id=" + std::to_string(id) + " " + c.expected) << c.builtin;
    }
    EXPECT_EQ(dialogs.opened.back().kind, platform::dialogs::eDialogKind::Login);
    EXPECT_EQ(dialogs.opened.back().text, "");
}

TEST_F(DialogEvents, WithoutADialogTheDefaultsAnswerAtOnce) {
    // No answer is scripted here: the default 2.5 comes back as the text 2.50 with value 2, and
    // status 1 as if confirmed.
    dialogs.available = false;
    const int id = static_cast<int>(Request("get_string_async", {Str("Name?"), Num(2.5)}));
    Frame();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0], "id=" + std::to_string(id) + " result=2.50 value=2 status=1");
}

TEST_F(DialogEvents, AModalDialogLeavesTheAsynchronousOneOpen) {
    Request("get_string_async", {Str("Async?"), Str("")});
    // The answer is scripted before the call because get_string returns the text itself. It goes
    // to the modal dialog, so the Frame that follows notes nothing for the asynchronous one.
    dialogs.Ok("modal answer");
    EXPECT_EQ(libtest::Text("get_string", {Str("Modal?"), Str("")}), "modal answer");
    Frame();
    EXPECT_TRUE(g_seen.empty());
    dialogs.Ok("async answer");
    Frame();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_NE(g_seen[0].find("result=async answer"), std::string::npos);
}

TEST_F(DialogEvents, AQuitClosesTheDialogOnScreen) {
    Request("show_message_async", {Str("one")});
    // The dialog is closed by this call itself, with no Frame needed.
    InputQuery_QuitArrived();
    EXPECT_EQ(dialogs.closed, 1);
}

}  // namespace
