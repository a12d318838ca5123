; Step event of the ball: it moves, turns at the walls with a sound, and when it falls past the
; paddle a ball is lost: the next one waits above the paddle, or after the last the game is over.
  push.e 0
  conv.i.v
  pop.v.v $hit$ kind=self
  push.v $wait$ kind=self
  push.e 0
  conv.i.v
  set.v.v variant=6
  bf moving
  push.v $wait$ kind=self
  push.e 1
  sub.i.v
  pop.v.v $wait$ kind=self
  exit.i
moving:
  push.v $x$ kind=self
  push.v $dx$ kind=self
  add.v.v
  pop.v.v $x$ kind=self
  push.v $y$ kind=self
  push.v $dy$ kind=self
  add.v.v
  pop.v.v $y$ kind=self
; the left wall: x < 3 turns it right, dx = abs(dx)
  push.v $x$ kind=self
  push.e 3
  conv.i.v
  set.v.v variant=1
  bf not_left
  push.v $dx$ kind=self
  call.i abs argc=1
  pop.v.v $dx$ kind=self
  push.e snd_bounce
  conv.i.v
  call.i scr_play argc=1
  popz.v
not_left:
; the right wall: x > 317 turns it left, dx = -abs(dx)
  push.v $x$ kind=self
  push.e 317
  conv.i.v
  set.v.v variant=6
  bf not_right
  push.v $dx$ kind=self
  call.i abs argc=1
  neg.v.v
  pop.v.v $dx$ kind=self
  push.e snd_bounce
  conv.i.v
  call.i scr_play argc=1
  popz.v
not_right:
; the top: y < 3 turns it down
  push.v $y$ kind=self
  push.e 3
  conv.i.v
  set.v.v variant=1
  bf not_top
  push.v $dy$ kind=self
  call.i abs argc=1
  pop.v.v $dy$ kind=self
  push.e snd_bounce
  conv.i.v
  call.i scr_play argc=1
  popz.v
not_top:
; below the room: y > 248 loses the ball
  push.v $y$ kind=self
  push.e 248
  conv.i.v
  set.v.v variant=6
  bf done
  push.e snd_lost
  conv.i.v
  call.i scr_play argc=1
  popz.v
  push.v $lives$ kind=builtin
  push.e 1
  sub.i.v
  pop.v.v $lives$ kind=builtin
  push.v $lives$ kind=builtin
  push.e 0
  conv.i.v
  set.v.v variant=6
  bt serve
  push.e rm_over
  conv.i.v
  call.i room_goto argc=1
  popz.v
  exit.i
serve:
  push.e 160
  conv.i.v
  pop.v.v $x$ kind=self
  push.e 180
  conv.i.v
  pop.v.v $y$ kind=self
  push.e 2
  conv.i.v
  pop.v.v $dx$ kind=self
  push.e -3
  conv.i.v
  pop.v.v $dy$ kind=self
  push.e 30
  conv.i.v
  pop.v.v $wait$ kind=self
done:
  exit.i
