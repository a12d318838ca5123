// Whether a game is running and which room change is pending. Game code never switches rooms
// or ends the game directly: it stores a new-room code, which the frame applies once, at its
// end (Run_ApplyNewRoom).
#pragma once

#include <cstdint>
#include <string>

#include "zarnith/rollback_game/engine_step.h"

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
    // The game's score display and counters ("score", "lives", "health", the "show_" flags and
    // "caption_" texts) and the rest a saved game carries with them.
    std::int32_t score = 0;
    std::int32_t lives = -1;
    double health = 100.0;
    bool showScore = true;
    bool showScoreSet = false;  // the game set "show_score" itself
    bool showLives = false;
    bool showHealth = false;
    std::string captionScore = "Score: '";
    std::string captionLives = "Lives: ";
    std::string captionHealth = "Health: ";
    std::int32_t transitionKind = 0;  // "transition_kind"
    std::int32_t cursorSprite = -1;   // "cursor_sprite"
    std::int32_t drawCounter = 0;     // steps that reached the drawing part
};
extern SRunState g_RunState;

// "zel_release_mode": with checks off the grid accessors run without their tests.
void Run_SetReleaseMode(bool checks);

// Module initialiser and the end of each launch.
void Run_InitState();
void Run_FreeState();

// Once the game is loaded, before its code is prepared: a layer-mode game takes the header's
// game speed as the frame timer's rate; the score counters start over and the cursor and
// texture-filtering options are applied.
void Run_ApplyStartOptions();

// Once after the game is prepared: starts the game in its first room (unless a debugger holds
// it), resets the frame-timing marks and announces the main loop.
void Run_Start();
void StartGame();
// Enters the first room (or the one the global initialisers asked for).
void EnterFirstRoom();
// The debugger ended start-up's wait: frames run the game, which enters its first room.
void Run_DebuggerReleased();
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
