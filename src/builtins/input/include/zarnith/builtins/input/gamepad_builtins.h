// The gamepad builtin group and the controller database's start-up.
#pragma once

// Registers the 29 gamepad names in their fixed order ("gamepad_set_colour" and
// "gamepad_set_color" share one routine), then loads the database: the built-in lines,
// "gamecontrollerdb.txt" (save area, else bundle), the lines of "SDL_GAMECONTROLLERCONFIG",
// and finally the XInput library.
void GamepadMapping_LoadDefaults();
