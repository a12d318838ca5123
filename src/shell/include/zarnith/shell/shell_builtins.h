// The builtins whose work is the shell's: "show_debug_message" (the misc group), "game_end", the
// room and game commands, "sleep" and the scheduler resolution (the game group), the display
// timing and the draw-event switch (the graphics group); and the registrars of those two groups.
#pragma once

#include "zarnith/value/routine.h"

// Prints a debug message on the debug console: up to 1024 characters as one line; a longer text
// in pieces of 1023 characters without line feeds, then the rest with one.
void DebugMessage_Print(const char* text);

// "game_end": with a code the exit status becomes it; unless the game-end codes are already
// running, prints "###game_end###<code>" and ends the game (Command_GameEnd).
void GameEnd_Request(bool hasExitCode, int exitCode);

// The builtins themselves (the misc group registers "show_debug_message" in its place).
struct RValue;
class CInstance;
ZARNITH_ROUTINE(F_ShowDebugMessage);
ZARNITH_ROUTINE(F_GameEnd);
// "sleep" (milliseconds, not precise), "scheduler_resolution_set" and "scheduler_resolution_get".
ZARNITH_ROUTINE(F_Sleep);
ZARNITH_ROUTINE(F_SchedulerResolutionSet);
ZARNITH_ROUTINE(F_SchedulerResolutionGet);
// The game group's 99 names in their order: the objects library's runs and the shell's rows.
void GameFunctions_Register();
// The graphics group's names in their order: the graphics library's families and the shell's
// display-timing builtins over the frame timing and draw-event switch.
void GraphicsFunctions_Register();
