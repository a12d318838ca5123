; Step event of the game-over room: after four seconds (240 steps) without Space the game ends.
  push.v $steps$ kind=self
  push.e 1
  add.i.v
  pop.v.v $steps$ kind=self
  push.v $steps$ kind=self
  push.e 240
  conv.i.v
  set.v.v variant=5
  bf done
  push.s "nobody pressed Space"
  conv.s.v
  call.i scr_quit argc=1
  popz.v
done:
  exit.i
