// The game's game-end codes (the ZNEN list), run with the global object as self and other. The
// global initialisers (the GLOB list) run as the last part of preparing the scripts
// (Script_Prepare).
#pragma once

// Runs each game-end code once, in order.
void GameEndCodes_Run();
