// Drawing a frame of the current room: the draw passes, the views, the layers and their
// element kinds, the application surface on the window and the GUI space.
#pragma once

#include <cstdint>

class CInstance;
class CLayer;
class CBackground;
struct CLayerTilemapElement;

// A world rectangle being drawn; it is also the graphics core's view bounds while drawn.
struct SDrawRect {
    float left = 0, top = 0, right = 0, bottom = 0;
};

// Draws one frame of the current room (nothing without one).
void Room_Draw();
// Clear, Draw Begin, the room's content, Draw End for one drawing rectangle.
void Room_DrawView(const SDrawRect& rect);
// One draw event (type 8, the given subtype) through the layers or the legacy instance order.
void Room_PerformDrawEvent(const SDrawRect& rect, int type, int subtype);
// The same for Pre-Draw, clearing with the window colour before the first event when asked;
// true when it cleared.
bool Room_PerformPreDrawEvent(const SDrawRect& rect, int type, int subtype, bool clearFirst);

// Visible, not destroyed, deactivated or pending rollback destroy.
bool Room_InstanceDrawable(const CInstance* inst);
// The Draw event when the instance's object has one, else its sprite's default draw.
void Room_DrawInstance(CInstance* inst);

// The layer walk of the Draw event.
void Room_DrawLayers(const SDrawRect& rect);
// Draws one tilemap; with a layer, position and depth come from the element, layer and the
// current drawing depth, without one ("draw_tilemap") from the arguments.
void TilemapElement_Draw(const SDrawRect& rect, CLayer* layer, CLayerTilemapElement* element,
                         float x, float y, float depth);
// "draw_tile": one cell value with the draw colour and alpha.
void Tileset_DrawTile(const SDrawRect& rect, CBackground* tileset, std::uint32_t cell, int frame,
                      float x, float y, float depth);
