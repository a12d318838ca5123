; Step event of the game's controller: when the last brick is gone, on to the game-over room.
  push.e obj_brick
  conv.i.v
  call.i instance_number argc=1
  push.e 0
  conv.i.v
  set.v.v variant=3
  bf done
  push.e rm_over
  conv.i.v
  call.i room_goto argc=1
  popz.v
done:
  exit.i
