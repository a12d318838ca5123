; Step event of the paddle: five pixels a step for each arrow key held; when the mouse has moved,
; the paddle goes where it is instead. x = clamp(x, 24, 296) keeps it inside the room.
  push.e vk_left
  conv.i.v
  call.i keyboard_check argc=1
  conv.v.b
  bf not_left
  push.v $x$ kind=self
  push.e 5
  sub.i.v
  pop.v.v $x$ kind=self
not_left:
  push.e vk_right
  conv.i.v
  call.i keyboard_check argc=1
  conv.v.b
  bf not_right
  push.v $x$ kind=self
  push.e 5
  add.i.v
  pop.v.v $x$ kind=self
not_right:
  push.v $mouse_x$ kind=builtin
  push.v $lastmx$ kind=self
  set.v.v variant=4
  bf still
  push.v $mouse_x$ kind=builtin
  pop.v.v $x$ kind=self
still:
  push.v $mouse_x$ kind=builtin
  pop.v.v $lastmx$ kind=self
  push.e 296
  conv.i.v
  push.e 24
  conv.i.v
  push.v $x$ kind=self
  call.i clamp argc=3
  pop.v.v $x$ kind=self
  exit.i
