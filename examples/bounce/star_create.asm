; Create event of a star: hspeed = -1.5, vspeed = 2.25.
push.d -1.5
conv.d.v
pop.v.v $hspeed$ kind=self
push.d 2.25
conv.d.v
pop.v.v $vspeed$ kind=self
exit.i
