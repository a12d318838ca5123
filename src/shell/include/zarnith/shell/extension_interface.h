// The table of runtime services handed to native extension libraries, and the preparation of
// the game's extensions with it.
#pragma once

#include "zarnith/vm/extension.h"

// Fills the table's entries in their fixed order; entry 31 stays null.
void ExtensionInterface_Fill(QVTarvelInterface& table);
// Extension_Prepare with the filled table, the "-ext" switch and the callbacks of
// "RegisterCallbacks" functions.
bool Extension_PrepareFromShell();
