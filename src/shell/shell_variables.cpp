/*
 * Connects the built-in variables of game code to the state of the shell, the current room, the
 * window and the input layer. Each variable has a getter that writes its value to out and, unless
 * it is read-only, a setter; kShellAccessors pairs them with the name, ShellVariables_Install
 * hands that table over and ShellVariables_Find searches it. Some setters do more than store a
 * value: room files a request, lives and health can run events, and the view areas and ports have
 * the matrices made again. Only the views and the legacy backgrounds use the array index.
 * Accessors report true, except for a refused room speed.
 */
#include "zarnith/shell/shell_variables.h"

#include <cmath>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <string>

#include "zarnith/containers/ds_handles.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/builtins/graphics/graphics_builtins.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/input/input_state.h"
#include "zarnith/library/library_misc_builtins.h"
#include "zarnith/objects/event.h"
#include "zarnith/rooms/room.h"
#include "zarnith/shell/frame_loop.h"
#include "zarnith/shell/frame_timer.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/program_folders.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/timing.h"
#include "zarnith/sprites/background.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/builtin_variable_values.h"
#include "zarnith/vm/builtin_variables.h"

namespace {

using namespace builtin_value;

// Null means that the value is not a string. The captions and keyboard_lastchar take that as a
// reason to change nothing, while keyboard_string passes the null on.
const char* StringOf(const RValue* v) { return RValue_Kind(*v) == eRValueKind_string ? RValue_GetString(v) : nullptr; }

// --- instance variables over shell state ------------------------------------------------------

bool Get_async_load(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, DS_AsyncLoadMap());
    return true;
}
bool Get_display_aa(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_AdapterInfo.multisampleMask);
    return true;
}
bool Get_delta_time(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, static_cast<double>(g_FrameState.stepDelta));
    return true;
}

// --- game header ------------------------------------------------------------------------------

bool Get_debug_mode(CInstance*, std::int32_t, RValue* out) {
    // Only the lowest bit counts, and it is inverted: a stored 1 reads as 0, while 0 and 2 both
    // read as 1.
    SetNumber(*out, (g_GameHeader.debugDisabled & 1) ? 0 : 1);
    return true;
}
bool Get_game_id(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_GameHeader.gameId);
    return true;
}
bool Get_game_display_name(CInstance*, std::int32_t, RValue* out) {
    RValue_CreateString(out, g_GameHeader.displayName.c_str());
    return true;
}
bool Get_game_project_name(CInstance*, std::int32_t, RValue* out) {
    RValue_CreateString(out, g_GameHeader.projectName.c_str());
    return true;
}
bool Get_program_directory(CInstance*, std::int32_t, RValue* out) {
    const std::string path = GetProgramPath();
    std::string folder = path.empty() ? "" : Program_FolderOf(path);
    // The folder ends in a slash in every case, so game code can append a file name directly. An
    // empty program path gives just "/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    RValue_CreateString(out, folder.c_str());
    return true;
}

// --- run state --------------------------------------------------------------------------------

bool Get_room(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_RunState.currentRoom);
    return true;
}
bool Set_room(CInstance*, std::int32_t, RValue* value) {
    // This only files a request. Reading room straight afterwards still gives the old number,
    // because currentRoom changes when StartRoom runs. A number that names no room raises an error
    // in Command_RoomGoto.
    Command_RoomGoto(RoundedS32(value));
    return true;
}
bool Get_transition_kind(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_RunState.transitionKind);
    return true;
}
// The value written is ignored: the kind goes to 0 whatever game code assigns, and the console
// says so on each write.
bool Set_transition_kind(CInstance*, std::int32_t, RValue*) {
    MAIN_CONSOLE("BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
                 "SV_TransitionKind() .\n");
    g_RunState.transitionKind = 0;
    return true;
}
bool Get_transition_steps(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, 0);
    return true;
}
// Writes are accepted and dropped, in keeping with the getter, which reads 0 at all times.
bool Set_transition_steps(CInstance*, std::int32_t, RValue*) { return true; }
bool Get_score(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_RunState.score);
    return true;
}
bool Set_score(CInstance*, std::int32_t, RValue* value) {
    // The score is kept as a whole number: 10.6 is stored as 11, and a later addition starts from
    // there.
    g_RunState.score = RoundedS32(value);
    return true;
}
bool Get_lives(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_RunState.lives);
    return true;
}
bool Set_lives(CInstance*, std::int32_t, RValue* value) {
    // The old value is kept because the event belongs to the crossing and not to the state: going
    // from 3 to 0 runs it, going from 0 to -1 does not, and neither does setting 0 over the -1 a
    // game starts with. Rounding comes first, so 0.4 counts as 0. The new value is stored before
    // the event, so its handlers read that one and may set lives again.
    const std::int32_t old = g_RunState.lives;
    g_RunState.lives = RoundedS32(value);
    if (old > 0 && g_RunState.lives < 1) Instance_PerformEventAll(eEvent_Other, eOther_NoMoreLives);
    return true;
}
bool Get_health(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_RunState.health);
    return true;
}
bool Set_health(CInstance*, std::int32_t, RValue* value) {
    // Works as for lives, but health is not rounded: a drop from 100 to 0.4 runs nothing, and the
    // next one from 0.4 to 0 or below runs the event once. Further losses below 0 stay silent
    // until health has been above 0 again.
    const double old = g_RunState.health;
    g_RunState.health = Number(value);
    if (old > 0 && g_RunState.health <= 0) Instance_PerformEventAll(eEvent_Other, eOther_NoMoreHealth);
    return true;
}

// The macro makes getters only, which read a flag as 1 or 0. The setters are written out below,
// because the one for show_score does more than the other two.
#define RUN_FLAG(NAME, FIELD)                                             \
    bool Get_##NAME(CInstance*, std::int32_t, RValue* out) {             \
        SetNumber(*out, g_RunState.FIELD ? 1 : 0);                         \
        return true;                                                      \
    }
RUN_FLAG(show_score, showScore)
RUN_FLAG(show_lives, showLives)
RUN_FLAG(show_health, showHealth)
#undef RUN_FLAG
bool Set_show_score(CInstance*, std::int32_t, RValue* value) {
    g_RunState.showScore = Flag(value);
    // Records that game code has written show_score at all, so it becomes true even when the value
    // written is false.
    g_RunState.showScoreSet = true;
    return true;
}
bool Set_show_lives(CInstance*, std::int32_t, RValue* value) {
    g_RunState.showLives = Flag(value);
    return true;
}
bool Set_show_health(CInstance*, std::int32_t, RValue* value) {
    g_RunState.showHealth = Flag(value);
    return true;
}

// Captions hold strings only; any other value leaves the caption as it is.
#define CAPTION(NAME, FIELD)                                              \
    bool Get_##NAME(CInstance*, std::int32_t, RValue* out) {             \
        RValue_CreateString(out, g_RunState.FIELD.c_str());               \
        return true;                                                      \
    }                                                                     \
    bool Set_##NAME(CInstance*, std::int32_t, RValue* value) {           \
        if (const char* text = StringOf(value)) g_RunState.FIELD = text;  \
        return true;                                                      \
    }
CAPTION(caption_score, captionScore)
CAPTION(caption_lives, captionLives)
CAPTION(caption_health, captionHealth)
#undef CAPTION

// --- room speed ---------------------------------------------------------------------------------

// Major-version-2 games run at the frame timer's rate, with or without a room.
bool Get_room_speed(CInstance*, std::int32_t, RValue* out) {
    if (g_GameHeader.majorVersion2)
        SetNumber(*out, g_FrameTimer.GetRate());
    else
        SetNumber(*out, Run_Room ? Run_Room->m_speed : -1);
    return true;
}
bool Set_room_speed(CInstance*, std::int32_t, RValue* value) {
    const double speed = Number(value);
    // The test is made on the rounded value, so 0.3 is refused although it is above 0. With the
    // default rounding mode a half goes to the even neighbour, which refuses 0.5 as well. A
    // refused value leaves the speed as it was.
    if (std::nearbyint(speed) <= 0) {
        Error_Raise("Trying to set the room speed to a value <= 0.");
        return false;
    }
    // The frame timer takes the speed with its fraction, while a room keeps whole numbers only:
    // 30.7 sets a rate of 30.7 in the first case and a room speed of 30 in the second. The timer's
    // rate lasts across rooms; the other belongs to the current room, and without a room the value
    // is dropped.
    if (g_GameHeader.majorVersion2)
        g_FrameTimer.SetRate(speed);
    else if (Run_Room)
        Run_Room->m_speed = ToS32(std::trunc(speed));
    return true;
}

// --- legacy background sizes -------------------------------------------------------------------

// The size of the background a room's legacy background shows (an index outside 0..7, or none,
// is background 0); 0 without a room or when that background does not exist.
double BackgroundSize(std::int32_t arrayIndex, bool width) {
    if (!Run_Room) return 0;
    const SRoomBackground& b = Run_Room->m_backgrounds[arrayIndex >= 0 && arrayIndex < 8 ? arrayIndex : 0];
    // b.index is the number of a background resource, not a position in the room's list, so it is
    // checked before the data is fetched.
    const CBackground* background = Background_Exists(b.index) ? Background_Data(b.index) : nullptr;
    if (!background) return 0;
    return width ? background->GetWidth() : background->GetHeight();
}
bool Get_background_width(CInstance*, std::int32_t arrayIndex, RValue* out) {
    SetNumber(*out, BackgroundSize(arrayIndex, true));
    return true;
}
bool Get_background_height(CInstance*, std::int32_t arrayIndex, RValue* out) {
    SetNumber(*out, BackgroundSize(arrayIndex, false));
    return true;
}

// --- views --------------------------------------------------------------------------------------
// Without a room the getters read -1 (the camera 0) and setters do nothing; an index outside
// 0..7 (or none) is view 0.

CView* View(std::int32_t arrayIndex) {
    if (!Run_Room) return nullptr;
    // The pointer leads into the current room and is good only while that room lives, so the
    // accessors fetch it on each call and do not keep it.
    return &Run_Room->m_views[arrayIndex >= 0 && arrayIndex < 8 ? arrayIndex : 0];
}

bool Get_view_enabled(CInstance*, std::int32_t, RValue* out) {
    // There are three results: 1 or 0 for a room with views on or off, and -1 without a room. Code
    // that tests only for a value other than 0 takes the last one as on.
    SetNumber(*out, Run_Room ? (Run_Room->m_enableViews ? 1 : 0) : -1);
    return true;
}
bool Set_view_enabled(CInstance*, std::int32_t, RValue* value) {
    if (Run_Room) Run_Room->m_enableViews = Flag(value);
    return true;
}
bool Get_view_current(CInstance*, std::int32_t, RValue* out) {
    // The view number comes from the window's state and not from the room, so no room check is
    // needed. There is no setter.
    SetNumber(*out, g_GameWindow.currentView);
    return true;
}
bool Get_view_visible(CInstance*, std::int32_t arrayIndex, RValue* out) {
    const CView* v = View(arrayIndex);
    SetNumber(*out, v ? (v->visible ? 1 : 0) : -1);
    return true;
}
bool Set_view_visible(CInstance*, std::int32_t arrayIndex, RValue* value) {
    if (CView* v = View(arrayIndex)) v->visible = Flag(value);
    return true;
}

// The area and port change what is drawn: the matrices are made again before the next draw.
#define VIEW_AREA(NAME, FIELD)                                            \
    bool Get_##NAME(CInstance*, std::int32_t arrayIndex, RValue* out) {  \
        const CView* v = View(arrayIndex);                                \
        SetNumber(*out, v ? static_cast<double>(v->FIELD) : -1.0);         \
        return true;                                                      \
    }                                                                     \
    bool Set_##NAME(CInstance*, std::int32_t arrayIndex, RValue* value) { \
        if (CView* v = View(arrayIndex)) {                                \
            v->FIELD = static_cast<float>(Number(value));                 \
            GR_MarkMatricesDirty();                                       \
        }                                                                 \
        return true;                                                      \
    }
// The fields are floats while game code works in doubles, so a value may come back slightly
// changed: 16777217 reads as 16777216. Whole numbers up to 16777216 come back exactly.
VIEW_AREA(view_xview, x)
VIEW_AREA(view_yview, y)
VIEW_AREA(view_wview, width)
VIEW_AREA(view_hview, height)
VIEW_AREA(view_angle, angle)
#undef VIEW_AREA

#define VIEW_PORT(NAME, FIELD, DIRTY, ABSENT)                             \
    bool Get_##NAME(CInstance*, std::int32_t arrayIndex, RValue* out) {  \
        const CView* v = View(arrayIndex);                                \
        SetNumber(*out, v ? static_cast<double>(v->FIELD) : (ABSENT));     \
        return true;                                                      \
    }                                                                     \
    bool Set_##NAME(CInstance*, std::int32_t arrayIndex, RValue* value) { \
        if (CView* v = View(arrayIndex)) {                                \
            v->FIELD = RoundedS32(value);                                 \
            if (DIRTY) GR_MarkMatricesDirty();                            \
        }                                                                 \
        return true;                                                      \
    }
VIEW_PORT(view_xport, portX, true, -1)
VIEW_PORT(view_yport, portY, true, -1)
VIEW_PORT(view_wport, portWidth, true, -1)
VIEW_PORT(view_hport, portHeight, true, -1)
VIEW_PORT(view_hborder, hborder, false, -1)
VIEW_PORT(view_vborder, vborder, false, -1)
VIEW_PORT(view_hspeed, hspeed, false, -1)
VIEW_PORT(view_vspeed, vspeed, false, -1)
VIEW_PORT(view_object, object, false, -1)
VIEW_PORT(view_surface_id, surfaceId, false, -1)
VIEW_PORT(view_camera, cameraId, false, 0)
#undef VIEW_PORT

// --- input ----------------------------------------------------------------------------------------

bool Get_mouse_x(CInstance*, std::int32_t, RValue* out) {
    SWindowRoom room;
    // Window_CurrentRoom fills the local record and tells whether it could; if not, a null goes on
    // in its place, so the unfilled record is not read.
    SetNumber(*out, Window_GetMouseRoomX(Window_CurrentRoom(&room) ? &room : nullptr, 0));
    return true;
}
bool Get_mouse_y(CInstance*, std::int32_t, RValue* out) {
    SWindowRoom room;
    SetNumber(*out, Window_GetMouseRoomY(Window_CurrentRoom(&room) ? &room : nullptr, 0));
    return true;
}
bool Get_mouse_button(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, IO_GetMouseButton(0));
    return true;
}
bool Set_mouse_button(CInstance*, std::int32_t, RValue* value) {
    // The value goes to the input layer and nothing is kept here, so the getter reads back
    // whatever that layer holds by then.
    IO_SetMouseButton(RoundedS32(value), 0);
    return true;
}
bool Get_mouse_lastbutton(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, IO_GetMouseLastButton(0));
    return true;
}
bool Set_mouse_lastbutton(CInstance*, std::int32_t, RValue* value) {
    IO_SetMouseLastButton(RoundedS32(value), 0);
    return true;
}
bool Get_keyboard_key(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, IO_GetKeyboardKey());
    return true;
}
bool Set_keyboard_key(CInstance*, std::int32_t, RValue* value) {
    IO_SetKeyboardKey(RoundedS32(value));
    return true;
}
bool Get_keyboard_lastkey(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, IO_GetLastKey());
    return true;
}
bool Set_keyboard_lastkey(CInstance*, std::int32_t, RValue* value) {
    IO_SetLastKey(RoundedS32(value));
    return true;
}

bool Get_keyboard_lastchar(CInstance*, std::int32_t, RValue* out) {
    // The last character is held as a number and turned into text on each read.
    RValue_CreateString(out, IO_CharacterText(static_cast<std::uint32_t>(IO_GetLastChar())).c_str());
    return true;
}
bool Set_keyboard_lastchar(CInstance*, std::int32_t, RValue* value) {
    const char* text = StringOf(value);
    // Only the first byte of the text is taken: "abc" stores 97, the code of "a". The cast to an
    // unsigned byte keeps values above 127 from turning negative where char is signed. An empty
    // string, or a value that is not a string, changes nothing.
    if (text && *text) IO_SetLastChar(static_cast<std::uint8_t>(*text));
    return true;
}
bool Get_keyboard_string(CInstance*, std::int32_t, RValue* out) {
    RValue_CreateString(out, IO_GetKeyboardString().c_str());
    return true;
}
bool Set_keyboard_string(CInstance*, std::int32_t, RValue* value) {
    // Unlike the captions, this does not filter out other kinds of value: for those
    // IO_SetKeyboardString receives a null pointer, so it must go on accepting one.
    IO_SetKeyboardString(StringOf(value));
    return true;
}

// --- drawing --------------------------------------------------------------------------------------

bool Get_cursor_sprite(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_RunState.cursorSprite);
    return true;
}
bool Set_cursor_sprite(CInstance*, std::int32_t, RValue* value) {
    // Run_ApplyStartOptions sets this to -1, so a sprite chosen by game code does not outlast that
    // call.
    g_RunState.cursorSprite = RoundedS32(value);
    return true;
}
bool Get_application_surface(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_ApplicationSurface.id);
    return true;
}
bool Get_font_texture_page_size(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_DrawSettings.fontTexturePageSize);
    return true;
}
bool Set_font_texture_page_size(CInstance*, std::int32_t, RValue* value) {
    // The setter receives a single value, which is read here as element 0 of an argument list.
    g_DrawSettings.fontTexturePageSize = Arg_GetInt32(value, 0);
    return true;
}

// --- time -----------------------------------------------------------------------------------------

bool Get_fps(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_FrameState.fps);
    return true;
}
bool Get_fps_real(CInstance*, std::int32_t, RValue* out) {
    SetNumber(*out, g_FrameState.fpsReal);
    return true;
}
bool Get_current_time(CInstance*, std::int32_t, RValue* out) {
    // The division is done on integers, before the conversion, so the result is whole
    // milliseconds: 1234567 microseconds read as 1234.
    SetNumber(*out, static_cast<double>(Timing_GetMicroseconds() / 1000));
    return true;
}

// The expression is pasted in behind the local variable now and must use that name. The clock is
// read anew for each variable, so two of them read in a row can fall on either side of a change:
// an hour of 10 taken just before 11:00 may be followed by a minute of 0.
#define DATE_FIELD(NAME, EXPRESSION)                                      \
    bool Get_##NAME(CInstance*, std::int32_t, RValue* out) {             \
        const std::tm now = Date_GetNow();                                \
        SetNumber(*out, EXPRESSION);                                       \
        return true;                                                      \
    }
// A std::tm counts years from 1900 and months from 0, so 124 reads as 2024 and 11 as 12. The other
// fields are passed on unchanged, which makes Sunday weekday 0.
DATE_FIELD(current_year, now.tm_year + 1900)
DATE_FIELD(current_month, now.tm_mon + 1)
DATE_FIELD(current_day, now.tm_mday)
DATE_FIELD(current_weekday, now.tm_wday)
DATE_FIELD(current_hour, now.tm_hour)
DATE_FIELD(current_minute, now.tm_min)
DATE_FIELD(current_second, now.tm_sec)
#undef DATE_FIELD

#define RW(name) {#name, Get_##name, Set_##name}
#define RO(name) {#name, Get_##name, nullptr}

const SBuiltinAccessor kShellAccessors[] = {
    RO(async_load), RO(display_aa), RO(delta_time), RO(debug_mode), RW(room), RW(transition_kind),
    RW(transition_steps), RW(score), RW(lives), RW(health), RO(game_id), RO(game_display_name),
    RO(game_project_name), RO(program_directory), RW(room_speed), RO(background_width), RO(background_height), RW(view_enabled), RO(view_current),
    RW(view_visible), RW(view_xview), RW(view_yview), RW(view_wview), RW(view_hview), RW(view_xport),
    RW(view_yport), RW(view_wport), RW(view_hport), RW(view_angle), RW(view_hborder), RW(view_vborder),
    RW(view_hspeed), RW(view_vspeed), RW(view_object), RW(view_surface_id), RW(view_camera), RO(mouse_x),
    RO(mouse_y), RW(mouse_button), RW(mouse_lastbutton), RW(keyboard_key), RW(keyboard_lastkey),
    RW(keyboard_lastchar), RW(keyboard_string), RW(cursor_sprite), RW(show_score), RW(show_lives),
    RW(show_health), RW(caption_score), RW(caption_lives), RW(caption_health), RO(fps), RO(fps_real),
    RO(current_time), RO(current_year), RO(current_month), RO(current_day), RO(current_weekday),
    RO(current_hour), RO(current_minute), RO(current_second), RO(application_surface),
    RW(font_texture_page_size),
};

#undef RW
#undef RO

}  // namespace

void ShellVariables_Install() {
    // The count is worked out from the array, so a new row needs no other change here. The table
    // is constant and lives as long as the program, so the receiver may keep the pointer.
    BuiltIn_SetShellAccessors(kShellAccessors, sizeof(kShellAccessors) / sizeof(kShellAccessors[0]));
}

// Compares the names one by one, with case, and returns a pointer into the table, or null for an
// unknown name. The name itself must not be null, as strcmp reads it. In the row found, a null
// setter marks a read-only variable, so callers must check it before writing.
const SBuiltinAccessor* ShellVariables_Find(const char* name) {
    for (const SBuiltinAccessor& a : kShellAccessors)
        if (std::strcmp(a.name, name) == 0) return &a;
    return nullptr;
}
