// The two builtins that let a game print and end before their groups are complete:
// "show_debug_message" (the misc group) and "game_end" (the game group), with their workers.
#pragma once

// Prints a debug message on the debug console: up to 1024 characters as one line; a longer text
// in pieces of 1023 characters without line feeds, then the rest with one.
void DebugMessage_Print(const char* text);

// "game_end": with a code the exit status becomes it; unless the game-end codes are already
// running, prints "###game_end###<code>" and ends the game (Command_GameEnd).
void GameEnd_Request(bool hasExitCode, int exitCode);

// The builtins themselves, and the registrar of the game group (the misc group registers
// "show_debug_message" in its place).
struct RValue;
class CInstance;
void F_ShowDebugMessage(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameEnd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void ShellBuiltins_RegisterGame();
