; Draw event of the player: its sprite (an object with a Draw event draws nothing by itself),
; then two lines of white text in the example's font.
  call.i draw_self argc=0
  popz.v
  push.e fnt_main
  conv.i.v
  call.i draw_set_font argc=1
  popz.v
  push.i c_white
  conv.i.v
  call.i draw_set_colour argc=1
  popz.v
  push.s "x "
  conv.s.v
  push.v $x$ kind=self
  call.i string argc=1
  add.v.v
  push.s "  y "
  conv.s.v
  add.v.v
  push.v $y$ kind=self
  call.i string argc=1
  add.v.v
  push.e 8
  conv.i.v
  push.e 8
  conv.i.v
  call.i draw_text argc=3
  popz.v
  push.s "score "
  conv.s.v
  push.v $score$ kind=builtin
  call.i string argc=1
  add.v.v
  push.e 24
  conv.i.v
  push.e 8
  conv.i.v
  call.i draw_text argc=3
  popz.v
  exit.i
