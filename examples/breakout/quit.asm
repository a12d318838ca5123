; scr_quit(reason): prints Breakout: REASON, score N and ends the game.
  push.s "Breakout: "
  conv.s.v
  push.v $argument0$ kind=builtin
  add.v.v
  push.s ", score "
  conv.s.v
  add.v.v
  push.v $score$ kind=builtin
  call.i string argc=1
  add.v.v
  call.i show_debug_message argc=1
  popz.v
  push.e 0
  conv.i.v
  call.i game_end argc=1
  popz.v
  exit.i
