; Key Press event of Escape in the game-over room: scr_quit with the reason Escape pressed.
  push.s "Escape pressed"
  conv.s.v
  call.i scr_quit argc=1
  popz.v
  exit.i
