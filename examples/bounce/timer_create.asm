; Create event of the timer: steps = 0.
push.e 0
conv.i.v
pop.v.v $steps$ kind=self
exit.i
