// The 96 audio builtins: 95 named audio_* and "MCI_command". With "-noaudio" every one returns at
// once and leaves its result untouched, except audio_system_is_available (true),
// audio_sound_is_playable (false), audio_stop_recording (its message and -1) and MCI_command.
#pragma once

void Audio_InitFunctions();
