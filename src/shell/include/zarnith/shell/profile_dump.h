// The profiler's start with the main loop and its text dump ("-profiledump file seconds"): the
// shell knows the names of code and builtins, the save area and the command line.
#pragma once

#include <string>

// Starts the profiler unless the game header disables debugging: with "-profiledump" it is
// enabled at once and dumps to its file; otherwise it waits for the debugger.
void Profile_Start();
// Writes the dump file now; a file that cannot be opened is reported and skipped.
void Profile_Dump();
// At program end: one last dump when dumping to a file, then the profiler's tables are freed.
void Profile_Finish();
// The dump's text as Profile_Dump writes it.
std::string Profile_DumpText();
