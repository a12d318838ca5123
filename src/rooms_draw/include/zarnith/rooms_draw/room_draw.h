// Drawing a frame of the current room: the draw passes, the views, the layers and their
// element kinds, the application surface on the window and the GUI space.
#pragma once

#include <algorithm>
#include <cstdint>

class CInstance;
class CLayer;
class CBackground;
struct CLayerTilemapElement;
struct RValue;
struct SMatrix44;
struct STexture;

// A world rectangle being drawn; it is also the graphics core's view bounds while drawn.
struct SDrawRect {
    float left = 0, top = 0, right = 0, bottom = 0;

    // Whether the area from (x, y) spanning (w, h) meets this rectangle, edges included; w and h
    // may be negative (tiles drawn with negative scales).
    bool Meets(float x, float y, float w, float h) const {
        const float x2 = x + w, y2 = y + h;
        return std::max(x, x2) >= left && std::min(x, x2) <= right && std::max(y, y2) >= top &&
               std::min(y, y2) <= bottom;
    }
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
// The sprite's default draw alone (an instance whose object has no Draw event).
void Room_DrawInstanceSprite(CInstance* inst);

// The layer walk of the Draw event.
void Room_DrawLayers(const SDrawRect& rect);
// Draws one tilemap; with a layer, position and depth come from the element, layer and the
// current drawing depth, without one ("draw_tilemap") from the arguments.
void TilemapElement_Draw(const SDrawRect& rect, CLayer* layer, CLayerTilemapElement* element,
                         float x, float y, float depth);
// "draw_tile": one cell value with the draw colour and alpha.
void Tileset_DrawTile(const SDrawRect& rect, CBackground* tileset, std::uint32_t cell, int frame,
                      float x, float y, float depth);

// What the frame's drawing keeps between its steps and what the graphics core and the display
// builtins ask of it while it runs. Main thread only.
struct SRoomDrawState {
    bool gui = false;                 // the GUI passes are running
    STexture* viewTarget = nullptr;   // back-end texture of the view surface being drawn into
    float portScaleX = 1, portScaleY = 1;  // the view-port scale the view preparation computed
};
extern SRoomDrawState g_RoomDraw;

// Room_Draw with the cursor sprite ("cursor_sprite", -1 none) drawn last at the mouse, its frame
// the step counter; Room_Draw() draws no cursor.
void Room_Draw(std::int32_t cursorSprite, std::int32_t stepCounter);
// A layer's begin or end script (a script index, -1 none, or a method) with event_object,
// event_type and event_number naming the layer and the pass.
void Layer_RunScript(std::int32_t layerId, const RValue& script, int type, int subtype);
// What every pass does around a layer's content: effect begin, shader, begin script; and the
// end script, shader reset, effect end.
void Layer_DrawBegin(CLayer* layer, int type, int subtype);
void Layer_DrawEnd(CLayer* layer, int type, int subtype);

// The application surface fitted into (x, y, width, height) of the window, letterboxed or
// pillarboxed when keeping its aspect; with resetStates the states a scripted frame may have
// left (culling, depth test, lighting, fog, blending, alpha test, stencil) are off for the copy.
void AppSurface_DrawToWindow(int surface, int x, int y, int width, int height, bool keepAspect, bool resetStates);
// The GUI view matrix and the x/y part of its inverse, with its scale and offset.
void GUI_BuildMatrices(SMatrix44* view, SMatrix44* inverse, float* sx, float* sy, float* tx, float* ty);
// Viewport and projection of the window, the GUI view matrix, its inverse kept for the mouse
// conversions and the GUI bounds as view bounds.
void GUI_SetUp();
// The view matrix, inverse and GUI bounds again after a GUI size change during the GUI passes.
void GUI_ComputeVisibleBounds();
// A pop of the last surface target during the GUI passes: the GUI set-up again.
void GUI_RestoreAfterSurface();
