// The game builtin group: finding, creating, changing, moving and testing instances, motion
// planning, room and game commands, and plain geometry. Families whose work is not built yet
// are registered in their place and raise a runtime error saying so.
#pragma once

// Registers the group in its fixed order. "game_end" belongs to the shell, which registers it
// with the same group.
void GameFunctions_Register();
