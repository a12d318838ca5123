// The video builtins, registered by the platform group of the shell in its order.
#pragma once

#include "zarnith/value/routine.h"

ZARNITH_ROUTINE(F_VideoOpen);
ZARNITH_ROUTINE(F_VideoClose);
ZARNITH_ROUTINE(F_VideoDraw);
ZARNITH_ROUTINE(F_VideoSetVolume);
ZARNITH_ROUTINE(F_VideoPause);
ZARNITH_ROUTINE(F_VideoResume);
ZARNITH_ROUTINE(F_VideoEnableLoop);
ZARNITH_ROUTINE(F_VideoSeekTo);
ZARNITH_ROUTINE(F_VideoGetDuration);
ZARNITH_ROUTINE(F_VideoGetPosition);
ZARNITH_ROUTINE(F_VideoGetStatus);
ZARNITH_ROUTINE(F_VideoGetFormat);
ZARNITH_ROUTINE(F_VideoIsLooping);
ZARNITH_ROUTINE(F_VideoGetVolume);

// Frees the drawing surface and buffer of video_draw (shutdown and tests).
void VideoDraw_Reset();
