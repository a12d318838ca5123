; Collision event with a brick (other is the brick): the brick breaks, for ten points and a
; sound. The ball turns once a step however many bricks it meets: up or down when it came from
; below or above the brick, else sideways.
  push.v $hit$ kind=self
  conv.v.b
  bt turned
  push.e 1
  conv.i.v
  pop.v.v $hit$ kind=self
; from below: yprevious - 3 > other.bbox_bottom
  push.v $yprevious$ kind=self
  push.e 3
  sub.i.v
  push.v $bbox_bottom$ kind=other
  set.v.v variant=6
  bt vertical
; from above: yprevious + 3 <= other.bbox_top
  push.v $yprevious$ kind=self
  push.e 3
  add.i.v
  push.v $bbox_top$ kind=other
  set.v.v variant=2
  bt vertical
  push.v $dx$ kind=self
  neg.v.v
  pop.v.v $dx$ kind=self
  b turned
vertical:
  push.v $dy$ kind=self
  neg.v.v
  pop.v.v $dy$ kind=self
turned:
  push.v $score$ kind=builtin
  push.e 10
  add.i.v
  pop.v.v $score$ kind=builtin
  push.e snd_hit
  conv.i.v
  call.i scr_play argc=1
  popz.v
; with (other) instance_destroy(): the body runs with the brick as self
  push.e -2
  pushenv end_with
with_body:
  call.i instance_destroy argc=0
  popz.v
end_with:
  popenv with_body
  exit.i
