; Step event of the timer: counts steps and ends the game at the 240th.
  push.v $steps$ kind=self
  push.e 1
  add.i.v
  pop.v.v $steps$ kind=self
  push.v $steps$ kind=self
  push.e 240
  conv.i.v
  set.v.v variant=5
  bf done
  push.s "Bounce demo: 240 steps, the end."
  conv.s.v
  call.i show_debug_message argc=1
  popz.v
  push.e 0
  conv.i.v
  call.i game_end argc=1
  popz.v
done:
  exit.i
