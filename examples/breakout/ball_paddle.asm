; Collision event with the paddle (other is the paddle): a ball going down goes up again, and
; sideways by where it met the paddle, dx = (x - other.x) / 8.
  push.v $dy$ kind=self
  push.e 0
  conv.i.v
  set.v.v variant=6
  bf done
  push.v $dy$ kind=self
  call.i abs argc=1
  neg.v.v
  pop.v.v $dy$ kind=self
  push.v $x$ kind=self
  push.v $x$ kind=other
  sub.v.v
  push.e 8
  div.i.v
  pop.v.v $dx$ kind=self
  push.e snd_bounce
  conv.i.v
  call.i scr_play argc=1
  popz.v
done:
  exit.i
