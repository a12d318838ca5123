; scr_play(sound): plays the sound once (priority 1, not looped). argument0 is its argument.
  push.e 0
  conv.i.v
  push.e 1
  conv.i.v
  push.v $argument0$ kind=builtin
  call.i audio_play_sound argc=3
  popz.v
  exit.i
