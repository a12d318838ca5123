; Create event of the game-over room's controller: the title, and a line for whoever watches
; the output.
  push.e 0
  conv.i.v
  pop.v.v $steps$ kind=self
  push.v $lives$ kind=builtin
  push.e 0
  conv.i.v
  set.v.v variant=6
  bt cleared
  push.s "Game over"
  b titled
cleared:
  push.s "All bricks cleared"
titled:
  conv.s.v
  pop.v.v $title$ kind=self
  push.s "Breakout: "
  conv.s.v
  push.v $title$ kind=self
  add.v.v
  push.s ", score "
  conv.s.v
  add.v.v
  push.v $score$ kind=builtin
  call.i string argc=1
  add.v.v
  call.i show_debug_message argc=1
  popz.v
  exit.i
