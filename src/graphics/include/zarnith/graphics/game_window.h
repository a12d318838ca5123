// The game window's own settings (caption, colour, cursor, full-screen request, size and
// position, size limits) carried to the window through the back end, and the 32 view ports
// through which window pixels are mapped into room coordinates, letterbox bars removed. With no
// window the settings are kept and reported and nothing fails. Main thread only.
#pragma once

#include <cstdint>
#include <string>

constexpr int kViewPorts = 32;

struct SViewPort {
    bool inUse = false;        // describes a visible view of the current frame
    float viewX = 0, viewY = 0, viewW = 0, viewH = 0;   // the view's area in room units
    float portX = 0, portY = 0, portW = 0, portH = 0;   // its port in application-surface pixels
    float angle = 0;           // degrees
    std::int32_t surfaceId = -1;  // the view's target surface; -1 none
    std::int32_t cameraId = -1;
};

struct SGameWindow {
    std::string caption;                 // last caption set
    bool hasCaption = false;             // a caption was set
    std::uint32_t colour = 0xFF000000u;  // always with alpha 0xFF
    std::int32_t cursor = 0;             // last value given to Window_SetCursor, mapped or not
    std::int32_t currentCursor = 0;      // cursor-table index last made current
    bool showCursor = true;              // the game's show-cursor option
    bool fullScreen = false;             // the requested full-screen state
    std::int32_t minWidth = -1, maxWidth = -1;    // client-size limits; 0 or less: none
    std::int32_t minHeight = -1, maxHeight = -1;
    bool rectangleSet = false;           // Window_SetRectangle placed it: the resize keeps it there
    bool keepAspect = false;             // display flag 16: the application surface keeps its shape
    float viewScaleX = 1, viewScaleY = 1;  // application surface over the union of visible ports
    std::int32_t currentView = 0;        // "view_current": the view the room drawing is drawing
    SViewPort ports[kViewPorts];
};
extern SGameWindow g_GameWindow;

// The current room as the mapping sees it: its size and which of its views may take the mouse.
struct SWindowRoom {
    float width = 0, height = 0;
    bool viewVisible[8] = {};
    std::int32_t viewSurface[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

void Window_Init();
void Window_SetCaption(const char* text);
const char* Window_GetCaption();
void Window_SetColour(std::uint32_t colour);
std::uint32_t Window_GetColour();
// Cursor-table index of a cursor value; -1 for values that map to no cursor.
int Window_CursorIndex(int value);
void Window_SetCursor(int value);
int Window_GetCursor();
void Window_SetFullscreen(bool on);
bool Window_GetFullscreen();
void Window_SetPosition(int x, int y);
void Window_SetSize(int width, int height);
void Window_SetRectangle(int x, int y, int width, int height);
void Window_Center();
// Shows the window, restores it when minimised, raises it and gives it the focus.
void Window_BringToFront();
// Client size: the window's, or with none the size the swap chain was made with.
int Window_GetClientWidth();
int Window_GetClientHeight();
// The client area's top-left corner on the screen (0 without a window).
int Window_GetX();
int Window_GetY();
int Window_GetMouseX();
int Window_GetMouseY();
void Window_SetMousePos(int x, int y);

void Window_SetViewPort(int index, float portX, float portY, float portW, float portH, float viewX, float viewY,
                        float viewW, float viewH, float angle, int surfaceId, int cameraId);
void Window_ClearViewPort(int index);
// Where the application surface lies in the window: left, top, right, bottom.
void Window_GetLetterboxRect(int* left, int* top, int* right, int* bottom);
// The outputs are left as they were (and false answered) when the port is unusable.
bool Window_ToViewCoords(int n, int windowX, int windowY, int* roomX, int* roomY);
void Window_FromViewCoords(int n, float roomX, float roomY, int* portX, int* portY);
// room null: no current room.
void Window_ToRoomCoords(const SWindowRoom* room, int windowX, int windowY, int* roomX, int* roomY);
int Window_GetViewAt(const SWindowRoom* room, int windowX, int windowY);
// Device 0-9 (0 for any other); with no room its window coordinate.
int Window_GetMouseRoomX(const SWindowRoom* room, int device);
int Window_GetMouseRoomY(const SWindowRoom* room, int device);
