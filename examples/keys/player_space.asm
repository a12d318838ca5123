; Key Press event of Space: ten points and the beep (priority 1, not looped).
  push.v $score$ kind=builtin
  push.e 10
  add.i.v
  pop.v.v $score$ kind=builtin
  push.e 0
  conv.i.v
  push.e 1
  conv.i.v
  push.e snd_beep
  conv.i.v
  call.i audio_play_sound argc=3
  popz.v
  push.s "Space at x "
  conv.s.v
  push.v $x$ kind=self
  call.i string argc=1
  add.v.v
  push.s ", y "
  conv.s.v
  add.v.v
  push.v $y$ kind=self
  call.i string argc=1
  add.v.v
  call.i show_debug_message argc=1
  popz.v
  exit.i
