// Window and display builtins: thin calls into the game window's settings and the back end's
// display. Several exist only so games written for other platforms run, and do nothing.
#include <algorithm>
#include <iterator>
#include <vector>

#include "builtin_support.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/builtins/graphics/graphics_builtins.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/rooms/room.h"

namespace {


ZARNITH_ROUTINE(F_DisplayGetWidth) { SetNumber(result, GR_D3D_GetDisplayWidth()); }
ZARNITH_ROUTINE(F_DisplayGetHeight) { SetNumber(result, GR_D3D_GetDisplayHeight()); }

// The back end's rate is passed on as a float, so a fractional rate keeps its fraction. A rate of
// zero or below is replaced by 60, which keeps scripts that divide by the frequency from dividing
// by zero.
ZARNITH_ROUTINE(F_DisplayGetFrequency) {
    const float rate = GR_D3D_GetRefreshRate();
    SetNumber(result, rate > 0 ? rate : 60.0f);
}

// These three bodies are shared by many rows in the tables below. Changing one changes every
// builtin mapped to it, so a name that gains real behaviour needs its own routine.
ZARNITH_ROUTINE(F_Zero) { SetNumber(result, 0); }
ZARNITH_ROUTINE(F_One) { SetNumber(result, 1); }
// Leaves the result exactly as the caller prepared it, unlike F_Zero, which writes a number.
ZARNITH_ROUTINE(F_Nothing) {}

ZARNITH_ROUTINE(F_DisplayReset) {
    // Only the low byte of the argument is kept: 8 stays 8, 260 becomes 4, and -1 becomes 255.
    GR_D3D_SetAntialias(ArgInt(argc, args, 0) & 0xFF);
    GR_D3D_SetVSync(ArgBool(argc, args, 1));
    // Written after both settings, so code that acts on the countdown finds the new values already
    // in place.
    g_GraphicsFrame.windowChangeCountdown = 1;
}

ZARNITH_ROUTINE(F_DisplayMouseGetX) { SetNumber(result, GR_D3D_GetCursorX()); }
ZARNITH_ROUTINE(F_DisplayMouseGetY) { SetNumber(result, GR_D3D_GetCursorY()); }
ZARNITH_ROUTINE(F_DisplayMouseSet) { GR_D3D_SetCursorPos(ArgInt(argc, args, 0), ArgInt(argc, args, 1)); }

ZARNITH_ROUTINE(F_WindowSetCaption) { Window_SetCaption(ArgText(argc, args, 0, "")); }

ZARNITH_ROUTINE(F_WindowGetCaption) {
    // Puts the result into a known state before the string setter works on it.
    RValue_MakeUndefined(&result);
    RValue_SetString(&result, Window_GetCaption());
}

// The signed argument is reinterpreted as 32 unsigned bits, so -1 arrives as 0xFFFFFFFF.
ZARNITH_ROUTINE(F_WindowSetColour) { Window_SetColour(std::uint32_t(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_WindowGetColour) { SetNumber(result, Window_GetColour()); }
ZARNITH_ROUTINE(F_WindowSetCursor) { Window_SetCursor(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_WindowGetCursor) { SetNumber(result, Window_GetCursor()); }
ZARNITH_ROUTINE(F_WindowSetFullscreen) { Window_SetFullscreen(ArgBool(argc, args, 0)); }
ZARNITH_ROUTINE(F_WindowGetFullscreen) { SetNumber(result, Window_GetFullscreen() ? 1 : 0); }
ZARNITH_ROUTINE(F_WindowSetPosition) { Window_SetPosition(ArgInt(argc, args, 0), ArgInt(argc, args, 1)); }
ZARNITH_ROUTINE(F_WindowSetSize) { Window_SetSize(ArgInt(argc, args, 0), ArgInt(argc, args, 1)); }
ZARNITH_ROUTINE(F_WindowSetRectangle) {
    Window_SetRectangle(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2), ArgInt(argc, args, 3));
}
ZARNITH_ROUTINE(F_WindowCenter) { Window_Center(); }
// The four limit setters store the number as given in the shared window state. They request no
// resize themselves, so a limit matters only where that state is read.
ZARNITH_ROUTINE(F_WindowSetMinWidth) { g_GameWindow.minWidth = ArgInt(argc, args, 0); }
ZARNITH_ROUTINE(F_WindowSetMaxWidth) { g_GameWindow.maxWidth = ArgInt(argc, args, 0); }
ZARNITH_ROUTINE(F_WindowSetMinHeight) { g_GameWindow.minHeight = ArgInt(argc, args, 0); }
ZARNITH_ROUTINE(F_WindowSetMaxHeight) { g_GameWindow.maxHeight = ArgInt(argc, args, 0); }
ZARNITH_ROUTINE(F_WindowGetX) { SetNumber(result, Window_GetX()); }
ZARNITH_ROUTINE(F_WindowGetY) { SetNumber(result, Window_GetY()); }
ZARNITH_ROUTINE(F_WindowGetWidth) { SetNumber(result, Window_GetClientWidth()); }
ZARNITH_ROUTINE(F_WindowGetHeight) { SetNumber(result, Window_GetClientHeight()); }

// Returns eight numbers per display: the part of the queried rectangle that lies on it, then the
// display's own rectangle, both as left, top, right, bottom. With displays 0,0,1920,1080 and
// 1920,0,3840,1080, the query 100,100,2000,500 gives 100,100,1920,500 followed by the first
// display, then 1920,100,2000,500 followed by the second.
ZARNITH_ROUTINE(F_WindowGetVisibleRects) {
    const double x1 = ArgReal(argc, args, 0), y1 = ArgReal(argc, args, 1);
    const double x2 = ArgReal(argc, args, 2), y2 = ArgReal(argc, args, 3);
    constexpr int kMaxDisplays = 16;
    int rects[kMaxDisplays * 4];
    // The capacity is passed in rectangles, not ints. The buffer holds four ints for each, so the
    // two sizes must change together.
    const int n = GR_D3D_GetDisplayRects(rects, kMaxDisplays);
    // The zero fill is what a display outside the query reports in its first four slots. Three
    // displays give 24 values. With none, the vector is empty and the loop, which would index it,
    // doesn't run.
    std::vector<double> values(std::size_t(n) * 8, 0.0);
    for (int k = 0; k < n; ++k) {
        const double left = rects[k * 4], top = rects[k * 4 + 1], right = rects[k * 4 + 2], bottom = rects[k * 4 + 3];
        // Stays valid through the iteration because the vector is sized up front and never grows.
        double* e = &values[std::size_t(k) * 8];
        e[4] = left, e[5] = top, e[6] = right, e[7] = bottom;
        // The comparisons are strict, so rectangles that merely touch don't count as overlapping.
        // A query ending at x2 = 1920 leaves zeros for a display whose left edge is 1920.
        if (x2 > left && right > x1 && y2 > top && bottom > y1) {
            e[0] = std::max(x1, left), e[1] = std::max(y1, top);
            e[2] = std::min(right, x2), e[3] = std::min(bottom, y2);
        }
    }
    // Displays without overlap still take their eight slots, so a script gets the display count by
    // dividing the array length by 8.
    gpubuiltins::SetNumberArray(result, values.data(), int(values.size()));
}

ZARNITH_ROUTINE(F_WindowMouseGetX) { SetNumber(result, Window_GetMouseX()); }
ZARNITH_ROUTINE(F_WindowMouseGetY) { SetNumber(result, Window_GetMouseY()); }
ZARNITH_ROUTINE(F_WindowMouseSet) { Window_SetMousePos(ArgInt(argc, args, 0), ArgInt(argc, args, 1)); }

// An unusable view port leaves the position at 0.
void ViewMouse(RValue& result, std::int32_t argc, RValue* args, bool wantY) {
    int x = 0, y = 0;
    // Argument 0 selects the view. One call converts both axes, and wantY then picks which to
    // return.
    Window_ToViewCoords(ArgInt(argc, args, 0), Window_GetMouseX(), Window_GetMouseY(), &x, &y);
    SetNumber(result, wantY ? y : x);
}

// The X and Y builtins each read the mouse and convert afresh, so a script asking for both makes
// two separate conversions.
ZARNITH_ROUTINE(F_WindowViewMouseGetX) { ViewMouse(result, argc, args, false); }
ZARNITH_ROUTINE(F_WindowViewMouseGetY) { ViewMouse(result, argc, args, true); }

ZARNITH_ROUTINE(F_WindowViewsMouseGetX) {
    SWindowRoom room;
    // The room description lives on this stack frame and is passed on only if Window_CurrentRoom
    // reports success. Otherwise a null pointer tells the callee there is no room, and the
    // unfilled struct is never read.
    SetNumber(result, Window_GetMouseRoomX(Window_CurrentRoom(&room) ? &room : nullptr, 0));
}

ZARNITH_ROUTINE(F_WindowViewsMouseGetY) {
    SWindowRoom room;
    SetNumber(result, Window_GetMouseRoomY(Window_CurrentRoom(&room) ? &room : nullptr, 0));
}

const SFunctionRow kDisplayBuiltins[] = {
    {"display_get_width", F_DisplayGetWidth, 0, "→ pixels"},
    {"display_get_height", F_DisplayGetHeight, 0, "→ pixels"},
    {"display_get_frequency", F_DisplayGetFrequency, 0, "→ hertz"},
    {"display_get_orientation", F_Zero, 0, "→ 0"},
    {"display_reset", F_DisplayReset, 1, "antialias, vsync"},
    {"display_mouse_get_x", F_DisplayMouseGetX, 0, "→ screen x"},
    {"display_mouse_get_y", F_DisplayMouseGetY, 0, "→ screen y"},
    {"display_mouse_set", F_DisplayMouseSet, 2, "x, y"},
};

// Kept apart from the other display rows because Window_InitFunctions registers these, just ahead
// of the window rows.
const SFunctionRow kDisplayLateBuiltins[] = {
    {"display_set_ui_visibility", F_Zero, 1, "flags"},
    {"display_set_windows_alternate_sync", F_Zero, 1, "enable"},
};

// Both spellings of colour map to the same routine. Stubbed setters do nothing and stubbed getters
// return a constant, so a script can't read back what it set: window_get_visible still gives 1
// after window_set_visible is called with false.
const SFunctionRow kWindowBuiltins[] = {
    {"window_set_caption", F_WindowSetCaption, 1, "text"},
    {"window_get_caption", F_WindowGetCaption, 0, "→ string"},
    {"window_set_color", F_WindowSetColour, 1, "colour"},
    {"window_set_colour", F_WindowSetColour, 1, "colour"},
    {"window_get_color", F_WindowGetColour, 0, "→ colour"},
    {"window_get_colour", F_WindowGetColour, 0, "→ colour"},
    {"window_set_cursor", F_WindowSetCursor, 1, "cursor"},
    {"window_get_cursor", F_WindowGetCursor, 0, "→ cursor"},
    {"window_set_fullscreen", F_WindowSetFullscreen, 1, "full"},
    {"window_get_fullscreen", F_WindowGetFullscreen, 0, "→ true or false"},
    {"window_set_position", F_WindowSetPosition, 2, "x, y"},
    {"window_set_size", F_WindowSetSize, 2, "width, height"},
    {"window_set_rectangle", F_WindowSetRectangle, 4, "x, y, width, height"},
    {"window_center", F_WindowCenter, 0, ""},
    {"window_set_min_width", F_WindowSetMinWidth, 1, "width"},
    {"window_set_max_width", F_WindowSetMaxWidth, 1, "width"},
    {"window_set_min_height", F_WindowSetMinHeight, 1, "height"},
    {"window_set_max_height", F_WindowSetMaxHeight, 1, "height"},
    {"window_get_x", F_WindowGetX, 0, "→ screen x"},
    {"window_get_y", F_WindowGetY, 0, "→ screen y"},
    {"window_get_width", F_WindowGetWidth, 0, "→ pixels"},
    {"window_get_height", F_WindowGetHeight, 0, "→ pixels"},
    {"window_get_visible", F_One, 0, "→ 1"},
    {"window_get_visible_rects", F_WindowGetVisibleRects, 4, "x1, y1, x2, y2 → array"},
    {"window_mouse_get_x", F_WindowMouseGetX, 0, "→ x in the window"},
    {"window_mouse_get_y", F_WindowMouseGetY, 0, "→ y in the window"},
    {"window_mouse_set", F_WindowMouseSet, 2, "x, y"},
    {"window_view_mouse_get_x", F_WindowViewMouseGetX, 1, "view → room x"},
    {"window_view_mouse_get_y", F_WindowViewMouseGetY, 1, "view → room y"},
    {"window_views_mouse_get_x", F_WindowViewsMouseGetX, 0, "→ room x"},
    {"window_views_mouse_get_y", F_WindowViewsMouseGetY, 0, "→ room y"},
    {"window_set_visible", F_Nothing, 1, "visible"},
    {"window_set_showborder", F_Nothing, 1, "show"},
    {"window_set_showicons", F_Nothing, 1, "show"},
    {"window_set_stayontop", F_Nothing, 1, "stay"},
    {"window_set_sizeable", F_Nothing, 1, "sizeable"},
    {"window_get_showborder", F_Zero, 0, ""},
    {"window_get_showicons", F_Zero, 0, ""},
    {"window_get_stayontop", F_Zero, 0, ""},
    {"window_get_sizeable", F_Zero, 0, ""},
    {"window_default", F_Nothing, 0, ""},
    {"window_view_mouse_set", F_Nothing, 3, "3 arguments, not read"},
    {"window_views_mouse_set", F_Nothing, 2, "2 arguments, not read"},
};

}  // namespace

void Display_InitFunctions() { Function_AddTable(kDisplayBuiltins); }

// Registers two tables, so calling Display_InitFunctions alone leaves out the two late display
// names as well as all the window ones.
void Window_InitFunctions() {
    Function_AddTable(kDisplayLateBuiltins);
    Function_AddTable(kWindowBuiltins);
}
