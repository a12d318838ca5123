; Key Press event of Space in the game-over room: a new game.
  push.e rm_play
  conv.i.v
  call.i room_goto argc=1
  popz.v
  exit.i
