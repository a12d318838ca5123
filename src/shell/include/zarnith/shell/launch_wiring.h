// Connects the launch to the subsystems that exist: the hooks other modules offer (the
// interpreter's message pump, error context and crash stack, the builtin groups). The
// executable calls it once before Launch_Main; tests that run the real modules call it too.
#pragma once

void Launch_InstallServices();

// Stops every background thread the runtime started (collector thread, job workers); safe to
// call more than once. Shutdown calls it, and so does process exit when something ends the
// process early.
void Launch_StopThreads();
