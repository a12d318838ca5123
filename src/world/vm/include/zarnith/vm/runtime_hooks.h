// What the game data tells the interpreter at load time.
#pragma once

// The game's largest number of locals (from the game data), the size of new locals objects.
void VM_SetMaxLocals(int count);
