// Whether a game is running and which room change is pending. Game code never switches rooms
// or ends the game directly: it stores a new-room code, which the frame applies once, at its
// end (Run_ApplyNewRoom).
#pragma once

#include <cstdint>
#include <string>

enum eNewRoomCode : int {
    eNewRoom_None = -1,
    eNewRoom_EndGame = -100,
    eNewRoom_Restart = -200,
    eNewRoom_Abort = -400,  // end after an error or a quit request
};

struct SRunState {
    bool running = false;             // the main loop runs while it is set
    bool waitingForDebugger = false;  // frames run no game step while set
    bool quitReceived = false;
    std::int32_t newRoomCode = eNewRoom_None;
    std::int32_t currentRoom = -1;    // the builtin variable "room"
    bool drawEventEnabled = true;     // "draw_enable_drawevent"
    bool gameEndRunning = false;      // the game-end codes are running
    bool gameEndCodesDone = false;    // they run at most once per game
    bool debuggerRestart = false;     // the debugger is restarting the game
    std::int32_t asyncRequestCounter = 0;  // id the next asynchronous request receives
    // The classic game values.
    std::int32_t score = 0;           // "score"
    std::int32_t lives = -1;          // "lives"; falling below 1 runs the no-more-lives event
    double health = 100.0;            // "health"; falling to 0 runs the no-more-health event
    bool showScore = true;            // "show_score"
    bool showLives = false;           // "show_lives"
    bool showHealth = false;          // "show_health"
    bool scoreShowSet = false;        // the game itself set "show_score"
    std::string captionScore = "Score: '";  // "caption_score"
    std::string captionLives = "Lives: ";   // "caption_lives"
    std::string captionHealth = "Health: "; // "caption_health"
    std::int32_t transitionKind = 0;  // "transition_kind"; transitions are not drawn, so it stays 0
};
extern SRunState g_RunState;

// "zel_release_mode": with checks off the grid accessors run without their tests.
void Run_SetReleaseMode(bool checks);

// Module initialiser and the end of each launch.
void Run_InitState();
void Run_FreeState();

// Once after the game is prepared: starts the game in its first room (unless a debugger holds
// it), resets the frame-timing marks and announces the main loop.
void Run_Start();
void StartGame();
void EndGame();

// Applies the pending code once per frame; true when the main loop must stop (-100, -400).
// A negative code that means nothing (only a damaged saved game can hold one) is dropped.
bool Run_ApplyNewRoom();

// The "game_end" command: runs the game's game-end codes (once per game), then stores -100.
void Command_GameEnd();

// Room requests (room_commands.cpp). Refused while the game is ending (a console line); an
// unknown room, or a step past either end of the room order, raises an error and, when errors
// are muted, ends the game.
void Command_RoomGoto(std::int32_t room);
void Command_RoomRestart();
void Command_RoomGotoNext();
void Command_RoomGotoPrevious();
// Stores -200 and tells the remote debugger.
void Command_GameRestart();
