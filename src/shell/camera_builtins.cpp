// Scripts' handle on cameras (by id) and on the current room's eight views. Camera functions
// answer -1 for a wrong argument count or an id that names no camera; the view functions go
// through the accessors of the view variables so a call and the variable always agree.
#include "zarnith/shell/camera_builtins.h"

#include <cstdint>
#include <cstring>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/builtins/graphics/matrix_arrays.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/shell/shell_variables.h"
#include "zarnith/value/array.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/builtin_variables.h"

namespace {

// The result becomes -1; the camera named by the first argument, or null (with the message
// raised when the count is not `count`).
CCamera* CameraArg(RValue& result, std::int32_t argc, RValue* args, std::int32_t count, const char* name) {
    // Written before the checks, so a caller that gets null can simply return with -1 in place.
    // The setters below write no result of their own, so this -1 is still there after they
    // succeed.
    SetNumber(result, -1);
    // The count has to match exactly: extra arguments are refused just as missing ones are.
    if (argc != count) {
        Error_Raise("%s() - wrong number of arguments", name);
        return nullptr;
    }
    return g_CM.GetCamera(ArgInt(argc, args, 0));
}

ZARNITH_ROUTINE(F_CameraCreate) {
    SetNumber(result, -1);
    // Checked before anything is created, so a call with stray arguments leaves no new camera
    // behind.
    if (argc != 0) return Error_Raise("camera_create() - doesn't take any arguments");
    SetNumber(result, g_CM.CreateCamera()->GetID());
}

ZARNITH_ROUTINE(F_CameraCreateView) {
    SetNumber(result, -1);
    if (argc < 4) return Error_Raise("camera_create_view() - must have at least 4 arguments");
    CCamera* camera = g_CM.CreateCamera();
    // Writing the fields directly is enough here, because BuildViewAround below builds the view
    // once all of them are in place.
    camera->m_viewX = ArgFloat(argc, args, 0);
    camera->m_viewY = ArgFloat(argc, args, 1);
    camera->m_viewWidth = ArgFloat(argc, args, 2);
    camera->m_viewHeight = ArgFloat(argc, args, 3);
    // The optional arguments start here. With only four given, the target and both speeds become
    // -1, the fallback passed in their calls.
    camera->m_angle = ArgFloat(argc, args, 4);
    camera->m_target = ArgInt(argc, args, 5, -1);
    camera->m_speedX = ArgFloat(argc, args, 6, -1.0f);
    camera->m_speedY = ArgFloat(argc, args, 7, -1.0f);
    camera->m_borderX = ArgFloat(argc, args, 8);
    camera->m_borderY = ArgFloat(argc, args, 9);
    // Scripts give the corner of the view, but this call is handed its centre, so half the size is
    // added: x 100 with width 640 gives a centre x of 420. Position and size must be stored before
    // this line.
    camera->BuildViewAround(camera->m_viewX + camera->m_viewWidth / 2, camera->m_viewY + camera->m_viewHeight / 2);
    SetNumber(result, camera->GetID());
}

ZARNITH_ROUTINE(F_CameraDestroy) {
    // The id comes from the camera just found, so the manager is not asked to destroy an id that
    // names nothing.
    if (CCamera* camera = CameraArg(result, argc, args, 1, "camera_destroy")) g_CM.DestroyCamera(camera->GetID());
}

ZARNITH_ROUTINE(F_CameraApply) {
    if (CCamera* camera = CameraArg(result, argc, args, 1, "camera_apply")) camera->Apply();
}

ZARNITH_ROUTINE(F_CameraGetActive) {
    const CCamera* active = g_CM.GetActiveCamera();
    SetNumber(result, active ? active->GetID() : -1);
}

// The stored id is looked up again on each call, so a default whose camera no longer exists reads
// as -1 and not as a stale id.
ZARNITH_ROUTINE(F_CameraGetDefault) { SetNumber(result, g_CM.GetCamera(g_DefaultCameraId) ? g_DefaultCameraId : -1); }

ZARNITH_ROUTINE(F_CameraSetDefault) {
    if (argc < 1) return;
    const std::int32_t id = ArgInt(argc, args, 0);
    // An id that names no camera is ignored without a message, and the earlier default stays in
    // force.
    if (g_CM.GetCamera(id)) g_DefaultCameraId = id;
}

// The matrix setters: a 16-element array, stored over freshly built matrices when stale.
void SetMatrixFromArray(RValue& result, std::int32_t argc, RValue* args, const char* name, bool view) {
    CCamera* camera = CameraArg(result, argc, args, 2, name);
    if (!camera) return;
    // pArray means something only when the value is an array, so the kind is tested before it is
    // read. A value of another kind becomes null here and gets the same message as an array that
    // is not there.
    RefDynamicArrayOfRValue* array = RValue_Kind(args[1]) == eRValueKind_array ? args[1].pArray : nullptr;
    if (!array) return Error_Raise("%s() - array invalid (has it been created properly?)", name);
    // This comes before ReadMatrix, which is therefore handed only arrays of exactly 16 elements,
    // one for each cell of the 4 by 4 matrix.
    if (array->m_length != 16) return Error_Raise("%s() - must be 16 entries in array", name);
    SMatrix44 m;
    gpubuiltins::ReadMatrix(array, &m);
    // The rebuild has to come before the store. If the camera were still dirty afterwards, the
    // next matrix getter would rebuild it and the script's matrix would be lost. It also brings
    // the other matrix up to date: a script that sets only the view keeps a projection that fits
    // the camera's fields.
    if (camera->IsDirty()) camera->BuildMatrices();
    if (view)
        camera->SetViewMat(m);
    else
        camera->SetProjMat(m);
}
// The last argument picks the matrix: true stores the view, false the projection.
ZARNITH_ROUTINE(F_CameraSetViewMat) { SetMatrixFromArray(result, argc, args, "camera_set_view_mat", true); }
ZARNITH_ROUTINE(F_CameraSetProjMat) { SetMatrixFromArray(result, argc, args, "camera_set_proj_mat", false); }

ZARNITH_ROUTINE(F_CameraSetUpdateScript) {
    // The script goes over as a whole value, by address, and its kind is not checked here. The
    // begin and end script setters work the same way.
    if (CCamera* camera = CameraArg(result, argc, args, 2, "camera_set_update_script")) camera->SetUpdateScript(&args[1]);
}
ZARNITH_ROUTINE(F_CameraSetBeginScript) {
    if (CCamera* camera = CameraArg(result, argc, args, 2, "camera_set_begin_script")) camera->SetBeginScript(&args[1]);
}
ZARNITH_ROUTINE(F_CameraSetEndScript) {
    if (CCamera* camera = CameraArg(result, argc, args, 2, "camera_set_end_script")) camera->SetEndScript(&args[1]);
}

ZARNITH_ROUTINE(F_CameraSetViewPos) {
    if (CCamera* camera = CameraArg(result, argc, args, 3, "camera_set_view_pos")) {
        // Position and size shape the matrices, so they are changed through the camera's setters
        // and not by writing m_viewX and its neighbours directly. Keep it that way when adding a
        // function that alters the view rectangle.
        camera->SetViewX(ArgFloat(argc, args, 1));
        camera->SetViewY(ArgFloat(argc, args, 2));
    }
}
ZARNITH_ROUTINE(F_CameraSetViewSize) {
    if (CCamera* camera = CameraArg(result, argc, args, 3, "camera_set_view_size")) {
        camera->SetViewWidth(ArgFloat(argc, args, 1));
        camera->SetViewHeight(ArgFloat(argc, args, 2));
    }
}
// Speeds, borders and the target are read by the next update; the matrices stay valid.
ZARNITH_ROUTINE(F_CameraSetViewSpeed) {
    if (CCamera* camera = CameraArg(result, argc, args, 3, "camera_set_view_speed")) {
        camera->m_speedX = ArgFloat(argc, args, 1);
        camera->m_speedY = ArgFloat(argc, args, 2);
    }
}
ZARNITH_ROUTINE(F_CameraSetViewBorder) {
    if (CCamera* camera = CameraArg(result, argc, args, 3, "camera_set_view_border")) {
        camera->m_borderX = ArgFloat(argc, args, 1);
        camera->m_borderY = ArgFloat(argc, args, 2);
    }
}
ZARNITH_ROUTINE(F_CameraSetViewAngle) {
    // The angle is part of the view as well, so it takes the setter, as position and size do.
    if (CCamera* camera = CameraArg(result, argc, args, 2, "camera_set_view_angle")) camera->SetViewAngle(ArgFloat(argc, args, 1));
}
ZARNITH_ROUTINE(F_CameraSetViewTarget) {
    // The id is stored as it comes, with no test that an instance or object has it. A negative one
    // means no target.
    if (CCamera* camera = CameraArg(result, argc, args, 2, "camera_set_view_target")) camera->m_target = ArgInt(argc, args, 1);
}

ZARNITH_ROUTINE(F_CameraGetViewMat) {
    if (CCamera* camera = CameraArg(result, argc, args, 1, "camera_get_view_mat")) {
        // A dirty camera is rebuilt before the read; without this the script could get a matrix
        // older than the camera's fields.
        if (camera->IsDirty()) camera->BuildMatrices();
        gpubuiltins::SetMatrix(result, camera->m_view);
    }
}
ZARNITH_ROUTINE(F_CameraGetProjMat) {
    if (CCamera* camera = CameraArg(result, argc, args, 1, "camera_get_proj_mat")) {
        if (camera->IsDirty()) camera->BuildMatrices();
        // This comes from DeviceProjection() and not from a plain field like m_view above, so do
        // not count on it matching, element for element, the array given to camera_set_proj_mat.
        gpubuiltins::SetMatrix(result, camera->DeviceProjection());
    }
}

// A script field is a full value and may hold something other than a number, so it is copied with
// RValue_Copy. The copy replaces the -1 that CameraArg left in the result.
#define SCRIPT_GETTER(NAME, FIELD, TEXT)                                                                \
    ZARNITH_ROUTINE(NAME) {                                                                                     \
        if (CCamera* camera = CameraArg(result, argc, args, 1, TEXT)) RValue_Copy(&result, &camera->FIELD); \
    }
// The text serves only the error message. The name scripts call comes from kCameraBuiltins, so a
// rename has to touch both places.
SCRIPT_GETTER(F_CameraGetUpdateScript, m_updateScript, "camera_get_update_script")
SCRIPT_GETTER(F_CameraGetBeginScript, m_beginScript, "camera_get_begin_script")
SCRIPT_GETTER(F_CameraGetEndScript, m_endScript, "camera_get_end_script")
#undef SCRIPT_GETTER

#define NUMBER_GETTER(NAME, FIELD, TEXT)                                                          \
    ZARNITH_ROUTINE(NAME) {                                                                               \
        if (CCamera* camera = CameraArg(result, argc, args, 1, TEXT)) SetNumber(result, camera->FIELD); \
    }
NUMBER_GETTER(F_CameraGetViewX, m_viewX, "camera_get_view_x")
NUMBER_GETTER(F_CameraGetViewY, m_viewY, "camera_get_view_y")
NUMBER_GETTER(F_CameraGetViewWidth, m_viewWidth, "camera_get_view_width")
NUMBER_GETTER(F_CameraGetViewHeight, m_viewHeight, "camera_get_view_height")
NUMBER_GETTER(F_CameraGetViewSpeedX, m_speedX, "camera_get_view_speed_x")
NUMBER_GETTER(F_CameraGetViewSpeedY, m_speedY, "camera_get_view_speed_y")
NUMBER_GETTER(F_CameraGetViewBorderX, m_borderX, "camera_get_view_border_x")
NUMBER_GETTER(F_CameraGetViewBorderY, m_borderY, "camera_get_view_border_y")
NUMBER_GETTER(F_CameraGetViewAngle, m_angle, "camera_get_view_angle")
#undef NUMBER_GETTER

// An instance or object target comes back as a reference value; "none" as the number.
ZARNITH_ROUTINE(F_CameraGetViewTarget) {
    CCamera* camera = CameraArg(result, argc, args, 1, "camera_get_view_target");
    // Without a camera the -1 from CameraArg stands. A script therefore cannot tell an unknown
    // camera from one whose target is -1.
    if (!camera || camera->m_target < 0) {
        if (camera) SetNumber(result, camera->m_target);
        return;
    }
    // The low 32 bits carry the target and the high 32 bits a fixed pattern: target 5 gives
    // 0x7FF8000000000005. The cast to an unsigned 32-bit value keeps the target out of the high
    // half.
    RValue_SetRaw(result, eRValueKind_ref,
                  static_cast<std::int64_t>((0x7FF80000ull << 32) | static_cast<std::uint32_t>(camera->m_target)));
}

// --- views ----------------------------------------------------------------------------------------

// The accessor of a view variable; the shell's table is installed before any builtin runs.
const SBuiltinAccessor& ViewAccessor(const char* name) {
    // The lookup runs on each call and no pointer is kept, so a changed table takes effect at
    // once.
    const SBuiltinAccessor* accessor = ShellVariables_Find(name);
    if (!accessor) Error_Raise("%s is not available yet", name);
    return *accessor;
}
// The accessors map an index outside 0..7 to view 0 themselves.
std::int32_t ViewIndex(std::int32_t argc, RValue* args) { return ArgInt(argc, args, 0); }

void GetView(RValue& result, std::int32_t argc, RValue* args, const char* variable) {
    // The getter writes into a local that starts as 0, so one that leaves it untouched yields 0
    // and not an unset value.
    RValue value = RValue_Number(0);
    ViewAccessor(variable).getter(nullptr, ViewIndex(argc, args), &value);
    // Resetting the result first means the assignment below replaces an undefined value and not
    // one that may still hold something.
    RValue_MakeUndefined(&result);
    result = value;
}
void SetView(std::int32_t argc, RValue* args, const char* variable) {
    // A call without a value does nothing: the variable keeps what it had and no message is
    // raised.
    if (argc > 1) ViewAccessor(variable).setter(nullptr, ViewIndex(argc, args), &args[1]);
}

// VARIABLE is looked up by its text when a script calls the function, so a misspelt name still
// compiles and shows up only at that call.
#define VIEW_FUNCTIONS(GET, SET, VARIABLE)                                         \
    ZARNITH_ROUTINE(GET) { GetView(result, argc, args, VARIABLE); }                        \
    ZARNITH_ROUTINE(SET) { \
        SetView(argc, args, VARIABLE);                                             \
    }
// These setters leave the matrices alone. The port setters further down mark them dirty on each
// call, even when the value argument is missing.
VIEW_FUNCTIONS(F_ViewGetCamera, F_ViewSetCamera, "view_camera")
VIEW_FUNCTIONS(F_ViewGetVisible, F_ViewSetVisible, "view_visible")
VIEW_FUNCTIONS(F_ViewGetSurfaceId, F_ViewSetSurfaceId, "view_surface_id")
#undef VIEW_FUNCTIONS

// A port change moves what the window shows, room or not.
#define PORT_FUNCTIONS(GET, SET, VARIABLE)                                         \
    ZARNITH_ROUTINE(GET) { GetView(result, argc, args, VARIABLE); }                        \
    ZARNITH_ROUTINE(SET) { \
        SetView(argc, args, VARIABLE);                                             \
        GR_MarkMatricesDirty();                                                    \
    }
PORT_FUNCTIONS(F_ViewGetXport, F_ViewSetXport, "view_xport")
PORT_FUNCTIONS(F_ViewGetYport, F_ViewSetYport, "view_yport")
PORT_FUNCTIONS(F_ViewGetWport, F_ViewSetWport, "view_wport")
PORT_FUNCTIONS(F_ViewGetHport, F_ViewSetHport, "view_hport")
#undef PORT_FUNCTIONS

#undef ROUTINE


const SFunctionRow kCameraBuiltins[] = {
    {"camera_create", F_CameraCreate, 0, "→ camera id"},
    {"camera_create_view", F_CameraCreateView, -1,
     "x, y, width, height, [angle], [target], [speed x], [speed y], [border x], [border y] → camera id"},
    {"camera_destroy", F_CameraDestroy, 1, "camera"},
    {"camera_apply", F_CameraApply, 1, "camera"},
    {"camera_get_active", F_CameraGetActive, 0, "→ camera id"},
    {"camera_get_default", F_CameraGetDefault, 0, "→ camera id"},
    {"camera_set_default", F_CameraSetDefault, 1, "camera"},
    {"camera_set_view_mat", F_CameraSetViewMat, 2, "camera, array"},
    {"camera_set_proj_mat", F_CameraSetProjMat, 2, "camera, array"},
    {"camera_set_update_script", F_CameraSetUpdateScript, 2, "camera, script"},
    {"camera_set_begin_script", F_CameraSetBeginScript, 2, "camera, script"},
    {"camera_set_end_script", F_CameraSetEndScript, 2, "camera, script"},
    {"camera_set_view_pos", F_CameraSetViewPos, 3, "camera, x, y"},
    {"camera_set_view_size", F_CameraSetViewSize, 3, "camera, width, height"},
    {"camera_set_view_speed", F_CameraSetViewSpeed, 3, "camera, speed x, speed y"},
    {"camera_set_view_border", F_CameraSetViewBorder, 3, "camera, border x, border y"},
    {"camera_set_view_angle", F_CameraSetViewAngle, 2, "camera, angle"},
    {"camera_set_view_target", F_CameraSetViewTarget, 2, "camera, target"},
    {"camera_get_view_mat", F_CameraGetViewMat, 1, "camera → array"},
    {"camera_get_proj_mat", F_CameraGetProjMat, 1, "camera → array"},
    {"camera_get_update_script", F_CameraGetUpdateScript, 1, "camera → script"},
    {"camera_get_begin_script", F_CameraGetBeginScript, 1, "camera → script"},
    {"camera_get_end_script", F_CameraGetEndScript, 1, "camera → script"},
    {"camera_get_view_x", F_CameraGetViewX, 1, "camera → x"},
    {"camera_get_view_y", F_CameraGetViewY, 1, "camera → y"},
    {"camera_get_view_width", F_CameraGetViewWidth, 1, "camera → width"},
    {"camera_get_view_height", F_CameraGetViewHeight, 1, "camera → height"},
    {"camera_get_view_speed_x", F_CameraGetViewSpeedX, 1, "camera → speed"},
    {"camera_get_view_speed_y", F_CameraGetViewSpeedY, 1, "camera → speed"},
    {"camera_get_view_border_x", F_CameraGetViewBorderX, 1, "camera → border"},
    {"camera_get_view_border_y", F_CameraGetViewBorderY, 1, "camera → border"},
    {"camera_get_view_angle", F_CameraGetViewAngle, 1, "camera → angle"},
    {"camera_get_view_target", F_CameraGetViewTarget, 1, "camera → instance or object"},
    {"view_get_camera", F_ViewGetCamera, 1, "view → camera id"},
    {"view_get_visible", F_ViewGetVisible, 1, "view → true or false"},
    {"view_get_xport", F_ViewGetXport, 1, "view → x"},
    {"view_get_yport", F_ViewGetYport, 1, "view → y"},
    {"view_get_wport", F_ViewGetWport, 1, "view → width"},
    {"view_get_hport", F_ViewGetHport, 1, "view → height"},
    {"view_get_surface_id", F_ViewGetSurfaceId, 1, "view → surface id"},
    {"view_set_camera", F_ViewSetCamera, 2, "view, camera"},
    {"view_set_visible", F_ViewSetVisible, 2, "view, value"},
    {"view_set_xport", F_ViewSetXport, 2, "view, value"},
    {"view_set_yport", F_ViewSetYport, 2, "view, value"},
    {"view_set_wport", F_ViewSetWport, 2, "view, value"},
    {"view_set_hport", F_ViewSetHport, 2, "view, value"},
    {"view_set_surface_id", F_ViewSetSurfaceId, 2, "view, surface"},
};

}  // namespace

// Hands the whole table to the function registry in one call. camera_create_view is the only row
// with a count of -1: it takes four or more arguments and checks the minimum itself.
void Camera_InitFunctions() {
    Function_AddTable(kCameraBuiltins);
}
