// The video builtins, registered by the platform group of the shell in its order.
#pragma once

#include "zarnith/value/routine.h"

#define VIDEO_ROUTINE(name) void name(RValue& result, CInstance*, CInstance*, std::int32_t argc, RValue* args)

VIDEO_ROUTINE(F_VideoOpen);
VIDEO_ROUTINE(F_VideoClose);
VIDEO_ROUTINE(F_VideoDraw);
VIDEO_ROUTINE(F_VideoSetVolume);
VIDEO_ROUTINE(F_VideoPause);
VIDEO_ROUTINE(F_VideoResume);
VIDEO_ROUTINE(F_VideoEnableLoop);
VIDEO_ROUTINE(F_VideoSeekTo);
VIDEO_ROUTINE(F_VideoGetDuration);
VIDEO_ROUTINE(F_VideoGetPosition);
VIDEO_ROUTINE(F_VideoGetStatus);
VIDEO_ROUTINE(F_VideoGetFormat);
VIDEO_ROUTINE(F_VideoIsLooping);
VIDEO_ROUTINE(F_VideoGetVolume);

// Frees the drawing surface and buffer of video_draw (shutdown and tests).
void VideoDraw_Reset();
