// The builtin variables over the shell's state, run as assembled programs: run state with its
// events, room speed under both header versions, views, input and captions.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../world/vm/vm_test_support.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/input/input_state.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/shell/frame_timer.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/shell_variables.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"

namespace {

// Declared apart from its definition because GCC does not take the attribute on a definition in
// this position. It makes the compiler check the arguments against the format.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
    // Longer output is cut by vsnprintf. The longest program built here holds a text of 1,030
    // characters, well within the buffer.
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

std::vector<std::string> g_events;  // "type.number id" of every event that ran
void Note(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    g_events.push_back(std::to_string(g_CurrentEvent.type) + "." + std::to_string(g_CurrentEvent.number) + " " +
                       std::to_string(self->i_id));
    result = RValue_Undefined();
}

struct ShellVariables : ::testing::Test {
    std::vector<std::unique_ptr<TestCode>> codes;
    std::vector<CEvent*> events;

    void SetUp() override {
        // The shell's accessors are installed before the runtime starts, the same order the
        // accessor test uses when it installs them and then calls BuiltIn_Init.
        ShellVariables_Install();
        StartTestRuntime();
        EnsureBuiltin("shell_vars_note", Note, 0);
        g_ErrorState = SErrorState{};
        Run_InitState();
        Header_Reset();
        IO_ResetState();
        g_events.clear();
    }
    void TearDown() override {
        // The events hold bare pointers to code owned by the codes list, which is destroyed with
        // the fixture after this. A TestWorld is local to the test body and is already gone by
        // now.
        for (CEvent* e : events) delete e;
        Run_InitState();
        Header_Reset();
        g_FrameTimer.SetRate(0);
    }
    // Runs a program through the builtin target and gives what it returned (a number).
    double Run(const std::string& source) {
        TestCode t(source, "gml_Script_vars", 0, nullptr, 0);
        t.InstallStrings();
        RValue r = RValue_Unset();
        VM_Exec(t.code, nullptr, nullptr, &r, nullptr, 0, nullptr);
        // The number is copied out before the value is released. For programs that end in exit.i
        // it means nothing, and their callers ignore it.
        const double value = r.val;
        RValue_MakeUndefined(&r);
        return value;
    }
    void Put(const char* name, double value) {
        // Seventeen significant digits carry a double through text and back unchanged, so the
        // variable receives exactly the value given.
        Run(Fmt("push.d %.17g\nconv.d.v\npop.v.v $%s$ kind=builtin\nexit.i", value, name));
    }
    // The index is pushed before the value, and the value stays a double instead of being
    // converted first. The variable is given as its table index joined with fixed high bits, not
    // by name as in Put.
    void PutAt(const char* name, int index, double value) {
        Run(Fmt("push.e %d\npush.d %.17g\npop.i.d %u kind=builtin\nexit.i", index, value,
                0x20000000u | static_cast<unsigned>(BuiltIn_Find(name))));
    }
    // The text is pasted between the quotes unescaped, so it must not contain a quote or a line
    // break.
    void PutText(const char* name, const char* text) {
        Run(Fmt("push.s \"%s\"\nconv.s.v\npop.v.v $%s$ kind=builtin\nexit.i", text, name));
    }
    double Get(const char* name) { return Run(Fmt("push.v $%s$ kind=builtin\nret.v", name)); }
    std::string Text(const char* name) {
        TestCode t(Fmt("push.v $%s$ kind=builtin\nret.v", name), "gml_Script_text", 0, nullptr, 0);
        RValue r = RValue_Unset();
        VM_Exec(t.code, nullptr, nullptr, &r, nullptr, 0, nullptr);
        const char* text = RValue_GetString(&r);
        // The text is copied while the value still holds it. A null pointer becomes a visible
        // marker, since building a std::string from null is undefined and an empty result would
        // look like an empty string.
        std::string result = text ? text : "<not a string>";
        RValue_MakeUndefined(&r);
        return result;
    }
    std::string ErrorOf(const std::string& source) {
        return RaisedMessage([&] { Run(source); });
    }
    // An object type whose event (Other, subtype) notes itself.
    void NotingEvent(CObject* type, int subtype) {
        codes.push_back(
            std::make_unique<TestCode>("call.i shell_vars_note argc=0\npopz.v\nexit.i", "gml_test", 0, nullptr, 4));
        // The fixture owns both the code and the event. Call this before Object_BuildEventLists,
        // as the lives test does, so that the event is there when the lists are built.
        auto* e = new CEvent();
        e->m_code = codes.back()->code;
        events.push_back(e);
        type->AddOwnEvent(eEvent_Other, subtype, e);
    }
};

TEST_F(ShellVariables, EveryShellVariableHasItsAccessor) {
    // Without the shell's list a variable reads through the table's fallback; with it none does.
    BuiltIn_SetShellAccessors(nullptr, 0);
    BuiltIn_Init();
    // With no shell list installed, score's getter is the fallback itself. It is kept here because
    // the table is filled again below.
    const TGetVarRoutine fallback = g_BuiltinVariables[BuiltIn_Find("score")].getter;
    ShellVariables_Install();
    BuiltIn_Init();
    for (std::int32_t i = 0; i < g_BuiltinVariableCount; ++i) {
        const std::string name = g_BuiltinVariables[i].name;
        // rfind from position 0 matches only at the start of the name, so this is a prefix test.
        if (name.rfind("os_", 0) == 0 || name.rfind("browser_", 0) == 0) continue;  // the platform group's
        EXPECT_NE(g_BuiltinVariables[i].getter, fallback) << name;
    }
    EXPECT_FALSE(g_BuiltinVariables[BuiltIn_Find("fps")].settable);
    EXPECT_TRUE(g_BuiltinVariables[BuiltIn_Find("score")].settable);
}

TEST_F(ShellVariables, LivesAndHealthRunTheirEventsWhenTheyRunOut) {
    TestWorld world;
    CObject* type = world.Type(0, "obj_player");
    NotingEvent(type, eOther_NoMoreLives);
    NotingEvent(type, eOther_NoMoreHealth);
    Object_LinkParents();
    Object_BuildEventLists();
    world.Make(0, 100001);

    // An event is expected only when a value above zero drops to zero or below. Lives from 1 to 0
    // gives 7.6, from 0 to -1 nothing because they had already run out, and from 3 to 1.4 nothing
    // because 1 is left.
    struct Case {
        const char* name;
        double from, to;
        std::vector<std::string> events;
    } cases[] = {
        {"lives", 1, 0, {"7.6 100001"}},   {"lives", 0, -1, {}}, {"lives", 3, 1.4, {}},
        {"health", 10, 0, {"7.9 100001"}}, {"health", 0.5, 0.25, {}}, {"health", -1, -2, {}},
    };
    for (const Case& c : cases) {
        Put(c.name, c.from);
        // Setting the starting value can run an event too, as when health goes from 0.25 in one
        // case to -1 for the next, so the list is emptied before the step under test.
        g_events.clear();
        Put(c.name, c.to);
        EXPECT_EQ(g_events, c.events) << c.name << " " << c.from << " -> " << c.to;
    }
    EXPECT_EQ(g_RunState.lives, 1);  // 1.4 rounded
    // Health is neither rounded nor held at zero: the last case's -2 is read back as it was set.
    EXPECT_EQ(Get("health"), -2);
    Put("score", 2.5);  // ties to even
    EXPECT_EQ(Get("score"), 2);
}

TEST_F(ShellVariables, RoomSpeedFollowsTheHeaderVersion) {
    TestWorld world;
    // 0.4 is refused although it is above zero, while 0.6 below is accepted, which fits a check on
    // the rounded value.
    EXPECT_EQ(ErrorOf("push.d 0.4\nconv.d.v\npop.v.v $room_speed$ kind=builtin\nexit.i"),
              "Trying to set the room speed to a value <= 0.");
    // The refused value leaves the room's speed as it was.
    EXPECT_EQ(world.room->m_speed, 30);
    // Older games: 0.6 passes the check and the room's speed is truncated to 0.
    Put("room_speed", 0.6);
    EXPECT_EQ(world.room->m_speed, 0);
    Put("room_speed", 45.9);
    EXPECT_EQ(Get("room_speed"), 45);
    // Newer games run at the frame timer's rate, room or not.
    g_GameHeader.majorVersion2 = true;
    Put("room_speed", 50.5);
    EXPECT_EQ(g_FrameTimer.GetFixedRate(), 50.5);
    // The room keeps the 45 from before: under the newer header the write goes to the timer alone.
    EXPECT_EQ(world.room->m_speed, 45);
    Room_SetCurrent(nullptr);
    EXPECT_EQ(Get("room_speed"), 50.5);
}

TEST_F(ShellVariables, ViewsInputAndCaptions) {
    {
        // The block ends the world before the reads below, which show what view variables give
        // when there is no room: -1 for the position and 0 for the camera.
        TestWorld world;
        PutAt("view_xview", 9, 12.5);  // outside 0..7: view 0
        EXPECT_EQ(world.room->m_views[0].x, 12.5f);
        PutAt("view_wport", 2, 100.5);
        EXPECT_EQ(world.room->m_views[2].portWidth, 100);
        // The number is taken as a truth value, and 0.6 counts as true.
        Put("view_enabled", 0.6);
        EXPECT_TRUE(world.room->m_enableViews);
    }
    EXPECT_EQ(Get("view_xview"), -1);
    EXPECT_EQ(Get("view_camera"), 0);

    // Buttons 1-5 and keys 0-255 are stored; other values leave what was there.
    Put("mouse_button", 3);
    Put("mouse_button", 0);
    EXPECT_EQ(Get("mouse_button"), 3);
    Put("keyboard_key", 65);
    Put("keyboard_key", 300);
    EXPECT_EQ(Get("keyboard_key"), 65);
    PutText("keyboard_lastchar", "xyz");
    // Only the first character of a longer text is kept.
    EXPECT_EQ(Text("keyboard_lastchar"), "x");
    PutText("keyboard_string", "typed");
    EXPECT_EQ(Text("keyboard_string"), "typed");
    Put("keyboard_string", 5);  // not a string: emptied
    EXPECT_EQ(Text("keyboard_string"), "");
    const std::string longText(1030, 'a');
    PutText("keyboard_string", longText.c_str());
    // The text is cut to 1,024 characters; the last 6 of the 1,030 are dropped.
    EXPECT_EQ(Text("keyboard_string").size(), 1024u);

    EXPECT_EQ(Text("caption_score"), "Score: '");
    PutText("caption_lives", "Ships: ");
    EXPECT_EQ(Text("caption_lives"), "Ships: ");

    // Transitions are not drawn: any kind is refused with a console line.
    ::testing::internal::CaptureStdout();
    Put("transition_kind", 5);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("BUG: Room transitions don't function well - setting to 0"), std::string::npos);
    EXPECT_EQ(Get("transition_kind"), 0);

    EXPECT_EQ(Get("application_surface"), static_cast<double>(kNoApplicationSurface));
    const std::string program = Text("program_directory");
    // This must stop the test, since back() on an empty string is undefined.
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.back(), '/');
    EXPECT_EQ(Text("game_display_name"), "Made with Zarnith");
    EXPECT_EQ(Get("debug_mode"), 1);
}

}  // namespace
