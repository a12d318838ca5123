; The global initialiser of the demo: two debug messages, then the game ends with status 0.
; (Comments hold no double quotes: the assembler reads a ; after the last quote as a comment.)
push.s "Hello from the Zarnith demo!"
conv.s.v
call.i show_debug_message argc=1
popz.v
push.d 42
conv.d.v
call.i show_debug_message argc=1
popz.v
push.e 0
conv.i.v
call.i game_end argc=1
popz.v
exit.i
