#include "zarnith/rollback_game/game_state.h"
