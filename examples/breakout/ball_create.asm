; Create event of the ball: it waits half a second (30 steps), then moves up and to the right,
; dx and dy pixels a step.
  push.e 30
  conv.i.v
  pop.v.v $wait$ kind=self
  push.e 2
  conv.i.v
  pop.v.v $dx$ kind=self
  push.e -3
  conv.i.v
  pop.v.v $dy$ kind=self
  exit.i
