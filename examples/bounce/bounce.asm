; Step event of balls and stars: a speed turns round when the sprite meets a room edge,
; that is when x < 0 or x > room_width - 16 (and the same for y).
  push.v $x$ kind=self
  push.e 0
  conv.i.v
  set.v.v variant=1
  bt flip_h
  push.v $x$ kind=self
  push.v $room_width$ kind=builtin
  push.e 16
  conv.i.v
  sub.v.v
  set.v.v variant=6
  bf check_v
flip_h:
  push.v $hspeed$ kind=self
  neg.v.v
  pop.v.v $hspeed$ kind=self
check_v:
  push.v $y$ kind=self
  push.e 0
  conv.i.v
  set.v.v variant=1
  bt flip_v
  push.v $y$ kind=self
  push.v $room_height$ kind=builtin
  push.e 16
  conv.i.v
  sub.v.v
  set.v.v variant=6
  bf done
flip_v:
  push.v $vspeed$ kind=self
  neg.v.v
  pop.v.v $vspeed$ kind=self
done:
  exit.i
