; Create event of the player: steps = 0 (its own variable) and score = 0 (the game's).
push.e 0
conv.i.v
pop.v.v $steps$ kind=self
push.e 0
conv.i.v
pop.v.v $score$ kind=builtin
exit.i
