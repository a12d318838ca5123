// What the layer manager's files share inside the rooms library.
#pragma once

#include "zarnith/rooms/layers.h"

// Links a layer into the room's list after `after` (null: at the head); the id map is the
// caller's.
void LayerList_LinkAfter(CRoom* room, CLayer* after, CLayer* layer);
// A tile block from its pool, with its pool values.
STileBlock* LayerPools_NewTileBlock();
