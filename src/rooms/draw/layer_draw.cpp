// The layer walk of a room's Draw event and the drawing of each layer element kind.
#include "zarnith/rooms/room_draw.h"

void Room_DrawLayers(const SDrawRect&) {}
