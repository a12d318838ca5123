// Builtins of application platforms this runtime does not serve (Windows 8 and UWP tiles, app
// bars, sharing): registered so that games calling them still run; each prints that it is not
// supported and returns 0.
#pragma once

void Win8Stubs_InitFunctions();
