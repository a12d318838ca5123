/*
 * Keeps the cameras in a table where a camera's id is its slot, and turns each view rectangle and
 * angle into view and projection matrices. CCamera::Update lets a script move the camera or else
 * follows an instance, then rebuilds the matrices. CCameraManager owns the cameras and the hidden
 * instance their scripts run on, creating that instance at room start and dropping it at room end.
 * Lookups go through m_lastHit and m_viewCameras, so both must be corrected whenever a camera
 * goes. The last part writes the table to a saved game and reads it back.
 */
#include "zarnith/rooms/camera.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "zarnith/files/buffer.h"
#include "zarnith/files/saved_reader.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/gc.h"
#include "zarnith/vm/script.h"

CCameraManager g_CM;
// The camera BindViewCameras puts in the first shortcut; -1 finds none.
std::int32_t g_DefaultCameraId = -1;

namespace {

constexpr float kPi = 3.1415927f;
// An instance with any of these bits set is passed over by Camera_FindFollowed.
constexpr std::uint32_t kNotFollowable = eInstanceFlag_Destroyed | eInstanceFlag_Deactivated | 0x100000u;

void Identity(SMatrix44* m) {
    *m = SMatrix44{};
    m->m[0] = m->m[5] = m->m[10] = m->m[15] = 1.0f;
}

bool IsObject(const RValue& v) { return (v.kind & RVALUE_KIND_MASK) == eRValueKind_object; }
// A null object pointer is not a function, so the kind is read only after that check.
bool IsFunction(const RValue& v) { return IsObject(v) && v.pObj && v.pObj->m_kind == OBJECT_KIND_SCRIPTREF; }

bool IsNumber(const RValue& v) {
    switch (v.kind & RVALUE_KIND_MASK) {
        case eRValueKind_number:
        case eRValueKind_int32:
        case eRValueKind_int64:
        case eRValueKind_bool: return true;
        default: return false;
    }
}

// The up vector of a camera turned by `angle` degrees in the screen plane.
void UpVector(float angle, float up[3]) {
    // Angle 0 gives (0, 1, 0) and 90 gives (-1, 0, 0), so a positive angle tilts the up vector
    // toward negative x.
    const float a = -angle * (kPi / 180.0f);
    up[0] = std::sin(a), up[1] = std::cos(a), up[2] = 0.0f;
}

// A saved script field: its index, or -1 for a function (which cannot be saved).
std::int32_t SavedScript(const RValue& v) { return IsObject(v) ? -1 : RValue_ToInt32(&v); }

}  // namespace

// --- the camera -----------------------------------------------------------------------------

void Camera_GCProxy::MarkNativeRecord() {
    if (!m_camera) return;
    RValue_MarkObject(&m_camera->m_beginScript);
    RValue_MarkObject(&m_camera->m_endScript);
    RValue_MarkObject(&m_camera->m_updateScript);
}

void CCamera::Init() {
    for (SMatrix44* m : {&m_proj, &m_view, &m_viewProj, &m_invProj, &m_invView, &m_invViewProj}) Identity(m);
    m_viewX = m_viewY = m_viewWidth = m_viewHeight = 0;
    m_speedX = m_speedY = m_borderX = m_borderY = m_angle = 0;
    // -1 means nobody is followed; m_id stays -1 until the manager gives the camera a slot.
    m_target = -1;
    m_id = -1;
    // A new camera holds nothing to release.
    m_beginScript = m_endScript = m_updateScript = RValue_Number(-1);
    m_is2D = true;
    m_dirty = m_roomOwned = m_keep = false;
}

CCamera::~CCamera() { ReleaseScripts(); }

void CCamera::ReleaseScripts() {
    // The proxy no longer keeps anything; unrooted, the collector frees it.
    if (m_pGCProxy) {
        // The proxy can outlive the camera until the collector frees it. With this pointer null,
        // MarkNativeRecord does nothing instead of reading a deleted camera.
        m_pGCProxy->m_camera = nullptr;
        ObjectContainer_Remove(m_pGCProxy);
        m_pGCProxy = nullptr;
    }
    RValue_MakeUndefined(&m_beginScript);
    RValue_MakeUndefined(&m_endScript);
    RValue_MakeUndefined(&m_updateScript);
}

namespace {

// Derives the other four matrices and m_is2D from m_view and m_proj, so it must run after either
// changes. The result tells only whether the combined matrix could be inverted; the two single
// inverses are not reported.
bool Recompute(CCamera* c) {
    c->m_invView = c->m_view;
    Matrix_Invert(&c->m_invView);
    c->m_invProj = c->m_proj;
    Matrix_Invert(&c->m_invProj);
    Matrix_Multiply(&c->m_viewProj, c->m_view, c->m_proj);
    c->m_invViewProj = c->m_viewProj;
    const bool inverted = Matrix_Invert(&c->m_invViewProj);
    const float* p = c->m_proj.m;
    const float* v = c->m_view.m;
    // The comparisons are exact: even a tiny rounding residue in one of these elements makes the
    // camera count as not 2D.
    c->m_is2D = p[1] == 0 && p[2] == 0 && p[4] == 0 && p[6] == 0 && p[8] == 0 && p[9] == 0 && p[11] == 0 &&
                v[2] == 0 && v[6] == 0;
    return inverted;
}

}  // namespace

bool CCamera::SetViewMat(const SMatrix44& view) {
    m_view = view;
    return Recompute(this);
}

bool CCamera::SetProjMat(const SMatrix44& projection) {
    m_proj = projection;
    return Recompute(this);
}

// The eye stands 16000 in front of the plane z = 0 with a depth range of 32000, so depths from
// -16000 to 16000 are covered.
void CCamera::BuildViewAround(float cx, float cy) {
    const float eye[3] = {cx, cy, -16000.0f}, at[3] = {cx, cy, 0.0f};
    float up[3];
    UpVector(m_angle, up);
    Matrix_BuildLookAt(&m_view, eye, at, up);
    Matrix_BuildOrtho(&m_proj, m_viewWidth, m_viewHeight, 0.0f, 32000.0f);
    Recompute(this);
    m_dirty = false;
}

// The eye distance follows the view width: a 640 by 480 view puts the eye at z = -640 and passes 1
// and -0.75 as the projection's size. The width must not be 0, as the height is divided by it.
void CCamera::BuildPerspectiveViewAround(float cx, float cy) {
    const float eye[3] = {cx, cy, -m_viewWidth}, at[3] = {cx, cy, 0.0f};
    float up[3];
    UpVector(m_angle, up);
    Matrix_BuildLookAt(&m_view, eye, at, up);
    Matrix_BuildPerspective(&m_proj, 1.0f, -(m_viewHeight / m_viewWidth), 1.0f, 32000.0f);
    Recompute(this);
    m_dirty = false;
}

void CCamera::BuildMatrices() {
    // The rectangle is stored by its corner but the builders take its centre: a 640 by 480 view at
    // (100, 50) is built around (420, 290).
    const float cx = m_viewX + m_viewWidth / 2, cy = m_viewY + m_viewHeight / 2;
    if (IsPerspective())
        BuildPerspectiveViewAround(cx, cy);
    else
        BuildViewAround(cx, cy);
}

CInstance* Camera_FindFollowed(std::int32_t target) {
    if (target < 0) return nullptr;
    // Numbers from 100000 up are instance ids, and those below are object indices. An object
    // stands for the first instance in its list that can be followed.
    if (target >= 100000) {
        CInstance* i = Instance_FindByID(target);
        return i && !(i->m_Instflags & kNotFollowable) ? i : nullptr;
    }
    const CObject* object = Object_Find(target);
    if (!object) return nullptr;
    for (const SInstanceListNode* n = object->m_allInstances.m_pFirst; n && n->m_pInstance; n = n->m_pNext)
        if (!(n->m_pInstance->m_Instflags & kNotFollowable)) return n->m_pInstance;
    return nullptr;
}

// Moves the view along one axis only as far as needed to keep `at` a border away from the edges.
// View 0, size 640, border 100 and at 600 give 600 + 100 - 640 = 60. If the two borders fill the
// view, it is centred instead: border 320 gives 600 - 320 = 280.
float View_FollowAxis(float at, float view, float size, float border, float speed, float roomSize) {
    float v;
    if (2 * border >= size)
        v = at - size / 2;
    else if (at - border < view)
        v = at - border;
    else if (at + border > view + size)
        v = at + border - size;
    else
        v = view;
    v = std::max(v, 0.0f);
    // A negative roomSize means no upper limit. This comes after the limit at 0 and wins over it:
    // a view of 640 in a room of 500 ends at -140.
    if (roomSize >= 0 && v + size > roomSize) v = roomSize - size;
    // A negative speed means no limit. With speed 4 a wanted move from 0 to 60 stops at 4. Being
    // last, it holds even when the view is still on its way back into the room.
    if (speed >= 0) v = std::clamp(v, view - speed, view + speed);
    return v;
}

void CCamera::Update() {
    // When the update script has run, the camera belongs to it for this frame and following is
    // skipped; matrices are rebuilt only if something marked them dirty.
    if (RunUpdateScript()) {
        if (m_dirty) BuildMatrices();
        return;
    }
    if (CInstance* i = Camera_FindFollowed(m_target)) {
        if (i->m_Instflags & eInstanceFlag_BBoxDirty) i->ComputeBoundingBox(true);
        // Whole positions keep the view from moving by fractions of a pixel; floor rounds down
        // below zero too, so -0.3 becomes -1.
        const float ix = std::floor(i->i_x), iy = std::floor(i->i_y);
        // Without a current room, -1 switches off the room limit in View_FollowAxis.
        const float roomW = Run_Room ? static_cast<float>(Run_Room->m_width) : -1.0f;
        const float roomH = Run_Room ? static_cast<float>(Run_Room->m_height) : -1.0f;
        m_viewX = View_FollowAxis(ix, m_viewX, m_viewWidth, m_borderX, m_speedX, roomW);
        m_viewY = View_FollowAxis(iy, m_viewY, m_viewHeight, m_borderY, m_speedY, roomH);
        BuildMatrices();
    }
    // BuildMatrices clears m_dirty, so this does nothing after following and serves the camera
    // that has no target.
    if (m_dirty) BuildMatrices();
}

// Returns false only for the number -1, which stands for no script. Any other value counts as
// handled, and Update relies on that kind of answer to decide whether to follow.
bool CCamera::RunScript(const RValue& script) {
    CInstance* hidden = g_CM.HiddenInstance();
    // event_object names the camera while its script runs.
    struct SRestore {
        // Restoring in a destructor covers each return below, so the caller's event object comes
        // back whichever way the function is left.
        std::int32_t object;
        ~SRestore() { g_CurrentEvent.object = object; }
    } restore{g_CurrentEvent.object};
    g_CurrentEvent.object = m_id;
    RValue result = RValue_Undefined();
    if (IsObject(script)) {
        JS_CallValue(hidden, &result, &script, 0, nullptr);
        RValue_MakeUndefined(&result);
        return true;
    }
    const std::int32_t index = RValue_ToInt32(&script);
    if (index == -1) return false;
    // The hidden instance exists only between RoomStart and RoomEnd. Outside that time a numbered
    // script is not run, yet the result is still true.
    if (hidden) {
        Script_Perform(index, hidden, hidden, 0, &result, nullptr);
        RValue_MakeUndefined(&result);
    }
    return true;
}

// Accepts numbers, booleans among them, and script functions; other kinds, such as undefined or
// another object, raise an error.
void Script_ValidateReference(const RValue* value, const char* name) {
    if (!IsNumber(*value) && !IsFunction(*value)) Error_Raise("%s :: invalid script reference", name);
}

void CCamera::StoreScript(RValue* field, const RValue* value, const char* name) {
    // With errors muted the raise returns and the value is stored all the same.
    Script_ValidateReference(value, name);
    // Only objects need the collector, so a camera with numbered scripts has no proxy. Once made,
    // it serves all three fields and stays until ReleaseScripts, even if a field goes back to a
    // number.
    if (IsObject(*value) && !m_pGCProxy) m_pGCProxy = new Camera_GCProxy(this);
    CGCOwnerScope owner(m_pGCProxy);
    RValue_Copy(field, value);
}

void CCamera::SetBeginScript(const RValue* value, const char* name) { StoreScript(&m_beginScript, value, name); }
void CCamera::SetEndScript(const RValue* value, const char* name) { StoreScript(&m_endScript, value, name); }
void CCamera::SetUpdateScript(const RValue* value, const char* name) { StoreScript(&m_updateScript, value, name); }

// Takes over what the other camera shows but not its id, target, borders, speeds or scripts. The
// derived matrices are copied as well, so nothing needs recomputing and m_dirty can be cleared.
void CCamera::CopyView(const CCamera& other) {
    m_proj = other.m_proj, m_view = other.m_view, m_viewProj = other.m_viewProj;
    m_invProj = other.m_invProj, m_invView = other.m_invView, m_invViewProj = other.m_invViewProj;
    m_is2D = other.m_is2D;
    m_viewX = other.m_viewX, m_viewY = other.m_viewY;
    m_viewWidth = other.m_viewWidth, m_viewHeight = other.m_viewHeight;
    m_angle = other.m_angle;
    m_dirty = false;
}

// --- the manager ----------------------------------------------------------------------------

CCameraManager::CCameraManager() : m_cameras(1, nullptr) {}

CCameraManager::~CCameraManager() {
    for (CCamera*& camera : m_cameras) {
        delete camera;
        camera = nullptr;
    }
}

// Never shrinks the table, so ids in use stay valid.
void CCameraManager::Grow(std::size_t capacity) {
    if (capacity > m_cameras.size()) m_cameras.resize(capacity, nullptr);
}

// Slots below m_firstSearch are not handed out. A full table of 4 grows to 8 and gives slot 4;
// with m_firstSearch at 10 it grows to 11 and gives slot 10.
std::int32_t CCameraManager::FreeSlot() {
    std::size_t slot = m_firstSearch > 0 ? static_cast<std::size_t>(m_firstSearch) : 0;
    while (slot < m_cameras.size() && m_cameras[slot]) ++slot;
    if (slot >= m_cameras.size()) {
        const std::size_t old = m_cameras.size();
        Grow(std::max(old * 2, slot + 1));
        slot = std::max(old, slot);
    }
    return static_cast<std::int32_t>(slot);
}

CCamera* CCameraManager::CreateCamera() {
    auto* camera = new CCamera;
    const std::int32_t slot = FreeSlot();
    camera->m_id = slot;
    m_cameras[static_cast<std::size_t>(slot)] = camera;
    m_lastHit = slot;
    return camera;
}

// The manager takes ownership. A camera already in the slot is destroyed, and a negative id means
// any free slot.
void CCameraManager::AddCamera(CCamera* camera, std::int32_t id) {
    if (!camera) return;
    if (id < 0) id = FreeSlot();
    const auto slot = static_cast<std::size_t>(id);
    // Doubles the table when that is enough and otherwise leaves room past the id: for id 20 a
    // table of 16 becomes 32, while a table of 1 becomes 36.
    if (slot >= m_cameras.size()) Grow(m_cameras.size() * 2 > slot ? m_cameras.size() * 2 : slot + 16);
    if (m_cameras[slot]) DestroyCamera(id);
    camera->m_id = id;
    m_cameras[slot] = camera;
    m_lastHit = id;
}

CCamera* CCameraManager::CreateCameraFromView(const SRoomViewRecord* view) {
    if (!view) return nullptr;
    CCamera* camera = CreateCamera();
    camera->m_viewX = static_cast<float>(view->x);
    camera->m_viewY = static_cast<float>(view->y);
    camera->m_viewWidth = static_cast<float>(view->width);
    camera->m_viewHeight = static_cast<float>(view->height);
    camera->m_borderX = static_cast<float>(view->hborder);
    camera->m_borderY = static_cast<float>(view->vborder);
    camera->m_speedX = static_cast<float>(view->hspeed);
    camera->m_speedY = static_cast<float>(view->vspeed);
    camera->m_target = view->object;
    camera->m_angle = 0;
    // Calls the flat builder directly, so a camera made from a room view starts orthographic.
    camera->BuildViewAround(camera->m_viewX + camera->m_viewWidth / 2, camera->m_viewY + camera->m_viewHeight / 2);
    return camera;
}

CCamera* CCameraManager::CloneCamera(std::int32_t id) {
    const CCamera* source = GetCamera(id);
    if (!source) return nullptr;
    // The table may grow here, but it holds pointers, so `source` stays valid.
    CCamera* camera = CreateCamera();
    camera->m_viewX = source->m_viewX, camera->m_viewY = source->m_viewY;
    camera->m_viewWidth = source->m_viewWidth, camera->m_viewHeight = source->m_viewHeight;
    camera->m_speedX = source->m_speedX, camera->m_speedY = source->m_speedY;
    camera->m_borderX = source->m_borderX, camera->m_borderY = source->m_borderY;
    camera->m_angle = source->m_angle;
    camera->m_target = source->m_target;
    // The setters are used instead of plain copies so that the clone gets its own proxy for
    // function scripts.
    camera->SetBeginScript(&source->m_beginScript);
    camera->SetEndScript(&source->m_endScript);
    camera->SetUpdateScript(&source->m_updateScript);
    camera->SetViewMat(source->m_view);
    // The first Recompute mixed the new view with the clone's initial projection; this second one
    // leaves the derived matrices right.
    camera->SetProjMat(source->m_proj);
    // The clone goes away at room end whatever the source was, unless m_keep is copied as true.
    camera->m_roomOwned = true;
    camera->m_keep = source->m_keep;
    return camera;
}

// Tries the last hit, then the view shortcuts, then the table. The first two read m_id through
// stored pointers, so a deleted camera must not be left in either.
CCamera* CCameraManager::GetCamera(std::int32_t id) {
    if (m_lastHit >= 0 && static_cast<std::size_t>(m_lastHit) < m_cameras.size()) {
        CCamera* c = m_cameras[static_cast<std::size_t>(m_lastHit)];
        if (c && c->m_id == id) return c;
    }
    for (CCamera* c : m_viewCameras)
        if (c && c->m_id == id) return c;
    if (id < 0 || static_cast<std::size_t>(id) >= m_cameras.size()) return nullptr;
    CCamera* c = m_cameras[static_cast<std::size_t>(id)];
    // Only a find in the table moves m_lastHit; a shortcut is quick enough already.
    if (c) m_lastHit = id;
    return c;
}

std::int32_t CCameraManager::FindIndex(std::int32_t id) {
    const CCamera* c = GetCamera(id);
    return c ? c->m_id : -1;
}

CCamera* CCameraManager::SetActiveCamera(std::int32_t id) {
    // An unknown id leaves no active camera, not the previous one.
    m_activeCamera = GetCamera(id);
    return m_activeCamera;
}

void CCameraManager::DestroyCamera(std::int32_t id) {
    CCamera* camera = id == -1 ? nullptr : GetCamera(id);
    if (!camera) return;
    if (m_activeCamera == camera) m_activeCamera = nullptr;
    // Without a current room BindViewCameras leaves the shortcuts alone: none may keep it.
    for (CCamera*& c : m_viewCameras)
        if (c == camera) c = nullptr;
    // The slot and m_lastHit are emptied before BindViewCameras runs, so a room view that still
    // names this id finds nothing rather than the deleted camera.
    m_cameras[static_cast<std::size_t>(camera->m_id)] = nullptr;
    if (m_lastHit == camera->m_id) m_lastHit = -1;
    delete camera;
    BindViewCameras();
}

void CCameraManager::BindViewCameras() {
    const CRoom* room = Run_Room;
    if (!room) return;
    // GetCamera searches this same array, so it is emptied first and the finds are gathered in a
    // local array. Entry 0 is the default camera and 1 to 8 are the room's views.
    std::fill(std::begin(m_viewCameras), std::end(m_viewCameras), nullptr);
    CCamera* shortcuts[9];
    shortcuts[0] = GetCamera(g_DefaultCameraId);
    for (int i = 0; i < 8; ++i) shortcuts[1 + i] = room->m_views[i].cameraId == -1 ? nullptr : GetCamera(room->m_views[i].cameraId);
    std::copy(shortcuts, shortcuts + 9, m_viewCameras);
}

// With `free` false the instance is only unrooted, and the collector frees it once nothing refers
// to it.
void CCameraManager::ReleaseHiddenInstance(bool free) {
    CInstance* instance = m_hiddenInstance;
    if (!instance) return;
    m_hiddenInstance = nullptr;
    ObjectContainer_Remove(instance);
    if (free) {
        delete instance;
        return;
    }
    // Left to the collector, it may be swept after the object types are gone: it must not
    // point at its type any longer (it was never in the type's lists).
    instance->LeaveObjectLists();
}

void CCameraManager::RoomStart() {
    if (!m_hiddenInstance) {
        // Of the runtime's internal type, in no room list and not in the id table.
        m_hiddenInstance = new CInstance(0, 0, 0, g_ObjectState.internalIndex, false);
        // Rooted here, because no room list would keep it from being collected.
        ObjectContainer_Add(m_hiddenInstance);
    }
    BindViewCameras();
}

void CCameraManager::RoomEnd() {
    // A script may still hold the instance as a value: with the collector running it decides.
    ReleaseHiddenInstance(!g_GCSettings.m_enabled);
    const std::size_t from = m_firstSearch > 0 ? static_cast<std::size_t>(m_firstSearch) : 0;
    // Slots below m_firstSearch are left alone, even if room-owned. DestroyCamera empties a slot
    // without resizing the table, so the index stays good.
    for (std::size_t slot = from; slot < m_cameras.size(); ++slot) {
        const CCamera* c = m_cameras[slot];
        if (c && c->m_roomOwned && !c->m_keep) DestroyCamera(c->m_id);
    }
    std::fill(std::begin(m_viewCameras), std::end(m_viewCameras), nullptr);
}

// Deletes directly instead of through DestroyCamera, which would bind the views again for each
// camera. All pointers to cameras are therefore reset by hand, and the table returns to one empty
// slot.
void CCameraManager::Clear() {
    for (CCamera*& camera : m_cameras) {
        delete camera;
        camera = nullptr;
    }
    m_cameras.assign(1, nullptr);
    std::fill(std::begin(m_viewCameras), std::end(m_viewCameras), nullptr);
    m_activeCamera = nullptr;
    ReleaseHiddenInstance(true);
    m_firstSearch = 0;
    m_lastHit = -1;
}

// --- saved games ----------------------------------------------------------------------------

namespace {

// The bytes of one camera after its present word: id, six matrices of 16 floats, nine view floats,
// target, three scripts and two flags, 448 in all. It must change together with Serialise.
constexpr std::int64_t kSavedCameraBytes = 4 + 96 * 4 + 9 * 4 + 4 + 3 * 4 + 2 * 4;


}  // namespace

// Writes the slot count, then for each slot a present word and, if it is 1, the camera.
// DeSerialise reads the fields in this same order. Functions are saved as -1, so such a script is
// gone after loading; m_roomOwned and m_keep are not written.
bool CCameraManager::Serialise(IBuffer* buffer) {
    if (!buffer) return false;
    Saved_WriteI32(buffer, Capacity());
    for (const CCamera* c : m_cameras) {
        Saved_WriteI32(buffer, c ? 1 : 0);
        if (!c) continue;
        Saved_WriteI32(buffer, c->m_id);
        for (const SMatrix44* m : {&c->m_proj, &c->m_view, &c->m_viewProj, &c->m_invProj, &c->m_invView, &c->m_invViewProj})
            for (float f : m->m) Saved_WriteF32(buffer, f);
        for (float f : {c->m_viewX, c->m_viewY, c->m_viewWidth, c->m_viewHeight, c->m_speedX, c->m_speedY,
                        c->m_borderX, c->m_borderY, c->m_angle})
            Saved_WriteF32(buffer, f);
        Saved_WriteI32(buffer, c->m_target);
        Saved_WriteI32(buffer, SavedScript(c->m_beginScript));
        Saved_WriteI32(buffer, SavedScript(c->m_endScript));
        Saved_WriteI32(buffer, SavedScript(c->m_updateScript));
        Saved_WriteI32(buffer, c->m_is2D ? 1 : 0);
        Saved_WriteI32(buffer, c->m_dirty ? 1 : 0);
    }
    return true;
}

// Reads the whole section into temporary cameras first. On any failure these are freed, the reason
// goes to `error` if given, and the current cameras stay as they were.
bool CCameraManager::DeSerialise(IBuffer* buffer, std::string* error) {
    if (!buffer) return false;
    CSavedReader r(buffer, "saved camera section");
    // Every slot takes at least its present word.
    const std::int32_t count = r.Count("camera slots", 4);
    std::vector<std::unique_ptr<CCamera>> read;
    std::vector<bool> taken(static_cast<std::size_t>(count), false);
    for (std::int32_t slot = 0; slot < count && r.Ok(); ++slot) {
        if (!r.Flag()) continue;
        // Checked once for the whole camera, so a section cut short is refused before any of its
        // fields are read.
        if (r.Left() < kSavedCameraBytes) {
            r.Fail("the saved camera section ends early");
            break;
        }
        auto c = std::make_unique<CCamera>();
        const std::int32_t id = r.I32();
        // A camera's id is its slot: one of the saved slots, each taken once.
        if (id < 0 || id >= count || taken[static_cast<std::size_t>(id)]) {
            r.Fail("a saved camera id of " + std::to_string(id) + " is not a free slot of " + std::to_string(count));
            break;
        }
        taken[static_cast<std::size_t>(id)] = true;
        c->m_id = id;
        for (SMatrix44* m : {&c->m_proj, &c->m_view, &c->m_viewProj, &c->m_invProj, &c->m_invView, &c->m_invViewProj})
            for (float& f : m->m) f = r.F32();
        for (float* f : {&c->m_viewX, &c->m_viewY, &c->m_viewWidth, &c->m_viewHeight, &c->m_speedX, &c->m_speedY,
                         &c->m_borderX, &c->m_borderY, &c->m_angle})
            *f = r.F32();
        c->m_target = r.I32();
        // Scripts come back as plain numbers, so a loaded camera needs no proxy.
        for (RValue* s : {&c->m_beginScript, &c->m_endScript, &c->m_updateScript}) *s = RValue_Number(r.I32());
        c->m_is2D = r.Flag();
        c->m_dirty = r.Flag();
        read.push_back(std::move(c));
    }
    if (!r.Ok()) {
        if (error) *error = r.Error();
        return false;
    }
    // Only now, with everything read, do the old cameras go. Slots are emptied but the table keeps
    // its size, and AddCamera enlarges it if a saved id lies beyond.
    for (std::size_t slot = 0; slot < m_cameras.size(); ++slot)
        if (m_cameras[slot]) DestroyCamera(static_cast<std::int32_t>(slot));
    for (auto& c : read) {
        // Read before release(), which leaves the pointer null.
        const std::int32_t id = c->m_id;
        AddCamera(c.release(), id);
    }
    // The shortcuts were emptied with the old cameras, so they are looked up again once all the
    // loaded ones are in place.
    BindViewCameras();
    return true;
}
