; Draw event of the game-over room: the title, the score and what the keys do, centred.
  push.e fnt_main
  conv.i.v
  call.i draw_set_font argc=1
  popz.v
  push.i c_white
  conv.i.v
  call.i draw_set_colour argc=1
  popz.v
  push.e fa_center
  conv.i.v
  call.i draw_set_halign argc=1
  popz.v
  push.v $title$ kind=self
  push.e 90
  conv.i.v
  push.e 160
  conv.i.v
  call.i draw_text argc=3
  popz.v
  push.s "Score "
  conv.s.v
  push.v $score$ kind=builtin
  call.i string argc=1
  add.v.v
  push.e 110
  conv.i.v
  push.e 160
  conv.i.v
  call.i draw_text argc=3
  popz.v
  push.s "Space: play again    Escape: quit"
  conv.s.v
  push.e 140
  conv.i.v
  push.e 160
  conv.i.v
  call.i draw_text argc=3
  popz.v
  exit.i
