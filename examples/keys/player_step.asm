; Step event of the player: two pixels a step for each arrow key held, then the step count;
; at the 180th step it prints where it stopped and ends the game.
  push.e vk_left
  conv.i.v
  call.i keyboard_check argc=1
  conv.v.b
  bf not_left
  push.v $x$ kind=self
  push.e 2
  sub.i.v
  pop.v.v $x$ kind=self
not_left:
  push.e vk_right
  conv.i.v
  call.i keyboard_check argc=1
  conv.v.b
  bf not_right
  push.v $x$ kind=self
  push.e 2
  add.i.v
  pop.v.v $x$ kind=self
not_right:
  push.e vk_up
  conv.i.v
  call.i keyboard_check argc=1
  conv.v.b
  bf not_up
  push.v $y$ kind=self
  push.e 2
  sub.i.v
  pop.v.v $y$ kind=self
not_up:
  push.e vk_down
  conv.i.v
  call.i keyboard_check argc=1
  conv.v.b
  bf not_down
  push.v $y$ kind=self
  push.e 2
  add.i.v
  pop.v.v $y$ kind=self
not_down:
  push.v $steps$ kind=self
  push.e 1
  add.i.v
  pop.v.v $steps$ kind=self
  push.v $steps$ kind=self
  push.e 180
  conv.i.v
  set.v.v variant=5
  bf done
  push.s "Keys example: the player stopped at x "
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
done:
  exit.i
