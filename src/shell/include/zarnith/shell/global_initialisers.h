// The game's global initialisers (the GLOB list) and game-end codes (the ZNEN list), run with
// the global object as self and other. Running the global initialisers is the last part of
// preparing the scripts; until the script table exists the launch runs them through here.
#pragma once

// Runs each global initialiser once, in order, stopping when one ends the game. Always true.
bool GlobalInit_Run();
// Deletes the code objects made for them (shutdown).
void GlobalInit_Free();
// Runs each game-end code once, in order.
void GameEndCodes_Run();
