; Draw event of the game's controller: the score and the balls left, in the example's font.
  push.e fnt_main
  conv.i.v
  call.i draw_set_font argc=1
  popz.v
  push.i c_white
  conv.i.v
  call.i draw_set_colour argc=1
  popz.v
  push.e fa_left
  conv.i.v
  call.i draw_set_halign argc=1
  popz.v
  push.s "Score "
  conv.s.v
  push.v $score$ kind=builtin
  call.i string argc=1
  add.v.v
  push.e 6
  conv.i.v
  push.e 8
  conv.i.v
  call.i draw_text argc=3
  popz.v
  push.s "Balls "
  conv.s.v
  push.v $lives$ kind=builtin
  call.i string argc=1
  add.v.v
  push.e 6
  conv.i.v
  push.e 260
  conv.i.v
  call.i draw_text argc=3
  popz.v
  exit.i
