; Create event of the game's controller: a new game has no points and three balls, and its wall
; of bricks is made here, 8 columns in 4 rows, each row tinted its own colour.
  push.e 0
  conv.i.v
  pop.v.v $score$ kind=builtin
  push.e 3
  conv.i.v
  pop.v.v $lives$ kind=builtin
  push.s "Breakout: a new game"
  conv.s.v
  call.i show_debug_message argc=1
  popz.v
  push.e 0
  conv.i.v
  pop.v.v $row$ kind=self
next_row:
; colour = make_colour_hsv(row * 40, 160, 255)
  push.e 255
  conv.i.v
  push.e 160
  conv.i.v
  push.v $row$ kind=self
  push.e 40
  mul.i.v
  call.i make_colour_hsv argc=3
  pop.v.v $colour$ kind=self
  push.e 0
  conv.i.v
  pop.v.v $column$ kind=self
next_column:
; brick = instance_create_depth(10 + column * 38, 30 + row * 14, 0, obj_brick)
  push.e obj_brick
  conv.i.v
  push.e 0
  conv.i.v
  push.v $row$ kind=self
  push.e 14
  mul.i.v
  push.e 30
  add.i.v
  push.v $column$ kind=self
  push.e 38
  mul.i.v
  push.e 10
  add.i.v
  call.i instance_create_depth argc=4
  pop.v.v $brick$ kind=self
; brick.image_blend = colour: the value first, then the instance, on top (kind stacktop)
  push.v $colour$ kind=self
  push.v $brick$ kind=self
  pop.v.v $image_blend$ kind=stacktop
; column += 1, and again while column < 8
  push.v $column$ kind=self
  push.e 1
  add.i.v
  pop.v.v $column$ kind=self
  push.v $column$ kind=self
  push.e 8
  conv.i.v
  set.v.v variant=1
  bt next_column
  push.v $row$ kind=self
  push.e 1
  add.i.v
  pop.v.v $row$ kind=self
  push.v $row$ kind=self
  push.e 4
  conv.i.v
  set.v.v variant=1
  bt next_row
  exit.i
