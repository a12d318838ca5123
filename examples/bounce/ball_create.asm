; Create event of a ball: hspeed = 2.5, vspeed = 1.5 (the motion pass moves it).
push.d 2.5
conv.d.v
pop.v.v $hspeed$ kind=self
push.d 1.5
conv.d.v
pop.v.v $vspeed$ kind=self
exit.i
