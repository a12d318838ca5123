; Create event of the paddle: where the mouse is now, so that the paddle follows it only once
; it moves.
  push.v $mouse_x$ kind=builtin
  pop.v.v $lastmx$ kind=self
  exit.i
