// The builtins whose work is the shell's: "show_debug_message" (the misc group), and "game_end",
// "sleep" and the scheduler resolution, which the game group registers in its order.
#pragma once

// Prints a debug message on the debug console: up to 1024 characters as one line; a longer text
// in pieces of 1023 characters without line feeds, then the rest with one.
void DebugMessage_Print(const char* text);

// "game_end": with a code the exit status becomes it; unless the game-end codes are already
// running, prints "###game_end###<code>" and ends the game (Command_GameEnd).
void GameEnd_Request(bool hasExitCode, int exitCode);

// The builtins themselves, and the registrar of the game group with the shell's routines (the
// misc group registers "show_debug_message" in its place).
struct RValue;
class CInstance;
void F_ShowDebugMessage(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameEnd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// "sleep" (milliseconds, not precise), "scheduler_resolution_set" and "scheduler_resolution_get".
void F_Sleep(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SchedulerResolutionSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_SchedulerResolutionGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void ShellBuiltins_RegisterGame();
// The graphics group, with the display-timing builtins over the frame timing.
void ShellBuiltins_RegisterGraphic();
