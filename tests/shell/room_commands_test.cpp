// Room and game requests: what code they leave for the frame, with errors raised and muted.
#include <gtest/gtest.h>

#include <string>

#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"

namespace {

// Checks which room code each request leaves in the run state and whether it raises. Every test
// starts from three rooms and a cleared run and error state. Request plants the current room, the
// pending code and the mute flag, runs one command and hands back the outcome, which the table
// test compares row by row.
struct RoomCommands : ::testing::Test {
    void SetUp() override {
        VM_Init();
        // The names may already be set up by an earlier test in the same process, so they are
        // initialised only once.
        if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
        Error_InstallHandler();
        g_ErrorState = SErrorState{};
        Run_InitState();
        Room_FreeAll();
        for (int k = 0; k < 3; ++k) Room_Add();
        // The order differs from the indices: room 2 is first and room 1 last, so "next" from 2
        // gives 0 and "next" from 1 has nowhere to go.
        Room_LoadRoomOrder({2, 0, 1});
    }
    void TearDown() override {
        Room_FreeAll();
        g_ErrorState = SErrorState{};
        Run_InitState();
    }
    // Runs the request from `current` with the code `pending`; the code left, and whether it
    // raised.
    template <typename F>
    std::pair<std::int32_t, bool> Request(std::int32_t current, std::int32_t pending, bool muted, F&& request) {
        g_RunState.currentRoom = current;
        g_RunState.newRoomCode = pending;
        g_ErrorState.muted = muted;
        bool raised = false;
        try {
            request();
        } catch (const QVZELException&) {
            raised = true;
        }
        g_ErrorState.muted = false;
        // The code is read after a raise too, so a row can show that a failed goto to room 7 left
        // the pending 0 in place.
        return {g_RunState.newRoomCode, raised};
    }
};

TEST_F(RoomCommands, RequestsLeaveTheCodeForTheFrame) {
    struct Case {
        const char* what;
        std::int32_t current, pending;
        bool muted;
        // A plain function pointer takes both the commands themselves and lambdas without
        // captures.
        void (*request)();
        std::int32_t code;
        bool raised;
    };
    const Case cases[] = {
        {"goto", 2, -1, false, [] { Command_RoomGoto(1); }, 1, false},
        {"the last request wins", 2, 0, false, [] { Command_RoomGoto(1); }, 1, false},
        // The check comes first: a caught error leaves the previous request alone.
        {"goto an unknown room", 2, 0, false, [] { Command_RoomGoto(7); }, 0, true},
        {"goto an unknown room, muted", 2, -1, true, [] { Command_RoomGoto(-3); }, -400, false},
        {"goto while the game ends", 2, -100, false, [] { Command_RoomGoto(1); }, -100, false},
        {"goto after an abort", 2, -400, false, [] { Command_RoomGoto(1); }, -400, false},
        {"restart", 0, -1, false, Command_RoomRestart, 0, false},
        {"next along the order", 2, -1, false, Command_RoomGotoNext, 0, false},
        {"next after the last", 1, -1, false, Command_RoomGotoNext, -1, true},
        {"next after the last, muted", 1, -1, true, Command_RoomGotoNext, -400, false},
        {"previous along the order", 1, -1, false, Command_RoomGotoPrevious, 0, false},
        {"previous before the first", 2, -1, true, Command_RoomGotoPrevious, -400, false},
        {"game restart", 1, -1, false, Command_GameRestart, -200, false},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        auto [code, raised] = Request(c.current, c.pending, c.muted, c.request);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(raised, c.raised) << c.what;
        // The notice depends on the code pending beforehand, not the one left: -100 and -400 print
        // it, while a muted error going from -1 to -400 does not.
        EXPECT_EQ(out.find("Unable to change room when exiting the game\n") != std::string::npos, c.pending <= -100)
            << c.what;
    }
}

}  // namespace
