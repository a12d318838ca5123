// Cameras, addressed by id (their slot in the one camera manager). In layer mode each room view
// names its camera; room drawing makes a view's camera active and applies it. A camera keeps a
// view and a projection matrix with their products and inverses (row vectors, VP = V . P) and
// the 2D description they are built from: a rectangle, an angle and a followed instance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/graphics/math/matrix.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/rvalue.h"

class CCamera;
class CInstance;
class IBuffer;

// Keeps a camera's function-valued scripts reachable for the collector.
class Camera_GCProxy : public CGCProxy {
public:
    explicit Camera_GCProxy(CCamera* camera) : m_camera(camera) {}
    CCamera* m_camera;  // null once the camera is destroyed

protected:
    void MarkNativeRecord() override;
};

class CCamera {
public:
    CCamera() { Init(); }
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    // Identity matrices, zero rectangle, no target, no scripts, 2D.
    void Init();

    // Store the matrix and recompute the products, inverses and the 2D flag; false when VP
    // could not be inverted.
    bool SetViewMat(const SMatrix44& view);
    bool SetProjMat(const SMatrix44& projection);
    void BuildViewAround(float cx, float cy);
    // The eye stands one view width from z = 0, so the rectangle fills the view there.
    void BuildPerspectiveViewAround(float cx, float cy);
    // The construction matching the current projection, around the rectangle's centre.
    void BuildMatrices();
    // Makes the matrices the drawing matrices and the camera's rectangle the view area.
    void Apply();
    // Once per frame per enabled view: the update script, else following the target.
    void Update();
    bool RunBeginScript() { return RunScript(m_beginScript); }
    bool RunEndScript() { return RunScript(m_endScript); }
    bool RunUpdateScript() { return RunScript(m_updateScript); }
    // A number or a function; anything else raises "<name> :: invalid script reference".
    void SetBeginScript(const RValue* value, const char* name = "camera_set_begin_script");
    void SetEndScript(const RValue* value, const char* name = "camera_set_end_script");
    void SetUpdateScript(const RValue* value, const char* name = "camera_set_update_script");
    // The six matrices and the rectangle and angle of another camera.
    void CopyView(const CCamera& other);

    bool Is2D() const { return m_is2D; }
    bool IsDirty() const { return m_dirty; }
    bool IsPerspective() const { return m_proj.m[11] != 0.0f; }
    // The projection as the device gets it: y pointing down the screen.
    SMatrix44 DeviceProjection() const {
        SMatrix44 projection = m_proj;
        for (int k : {1, 5, 9, 13}) projection.m[k] = -projection.m[k];
        return projection;
    }
    std::int32_t GetID() const { return m_id; }
    void SetViewX(float v) { m_viewX = v, m_dirty = true; }
    void SetViewY(float v) { m_viewY = v, m_dirty = true; }
    void SetViewWidth(float v) { m_viewWidth = v, m_dirty = true; }
    void SetViewHeight(float v) { m_viewHeight = v, m_dirty = true; }
    void SetViewAngle(float v) { m_angle = v, m_dirty = true; }

    Camera_GCProxy* m_pGCProxy = nullptr;  // made with the first function-valued script
    SMatrix44 m_proj, m_view, m_viewProj;  // P, V and VP = V . P
    SMatrix44 m_invProj, m_invView, m_invViewProj;
    float m_viewX = 0, m_viewY = 0, m_viewWidth = 0, m_viewHeight = 0;  // room units
    float m_speedX = 0, m_speedY = 0;    // most a following view moves per update; negative: no limit
    float m_borderX = 0, m_borderY = 0;  // margin kept between the followed instance and the edges
    float m_angle = 0;                   // degrees
    std::int32_t m_target = -1;  // object index, instance id from 100000, or -1 for none
    std::int32_t m_id = -1;      // slot in the manager, -1 while not placed
    RValue m_beginScript, m_endScript, m_updateScript;  // script index, function, or -1 for none
    bool m_is2D = true;        // no perspective term and no rotation out of the screen plane
    bool m_dirty = false;      // rectangle or angle changed: the matrices are stale
    bool m_roomOwned = false;  // made for a room's live copy, which ends it
    bool m_keep = false;       // a view camera of a persistent room: survives room end

private:
    void ReleaseScripts();
    bool RunScript(const RValue& script);
    void StoreScript(RValue* field, const RValue* value, const char* name);
};

// Raises "<name> :: invalid script reference" unless the value is a number or a function.
void Script_ValidateReference(const RValue* value, const char* name);

// The values of one ROOM view record, in stored order.
struct SRoomViewRecord {
    std::int32_t visible, x, y, width, height, portX, portY, portWidth, portHeight, hborder, vborder, hspeed,
        vspeed, object;
};

class CCameraManager {
public:
    CCameraManager();
    ~CCameraManager();
    // A new camera in the first free slot from the search index on; grows when none is free.
    CCamera* CreateCamera();
    // A camera made from a room's view record (null record: null).
    CCamera* CreateCameraFromView(const SRoomViewRecord* view);
    // Places a camera made elsewhere at slot id (-1: the first free slot), destroying the one
    // there; the manager owns it from then on.
    void AddCamera(CCamera* camera, std::int32_t id);
    // A new camera with the settings of the camera with that id (null when there is none),
    // owned by the room whose live copy asked for it.
    CCamera* CloneCamera(std::int32_t id);
    CCamera* GetCamera(std::int32_t id);
    std::int32_t FindIndex(std::int32_t id);
    CCamera* SetActiveCamera(std::int32_t id);
    CCamera* GetActiveCamera() const { return m_activeCamera; }
    void DestroyCamera(std::int32_t id);
    // Shortcut [0] the default camera, [1 + i] the camera of view i of the current room.
    void BindViewCameras();
    void RoomStart();
    void RoomEnd();
    // Every camera destroyed and every slot emptied, the hidden instance freed.
    void Clear();
    CInstance* HiddenInstance() const { return m_hiddenInstance; }
    std::int32_t Capacity() const { return static_cast<std::int32_t>(m_cameras.size()); }

    // The camera section of a saved game. Reading checks every count and id against the bytes
    // there and replaces the cameras only when the whole section is sound; otherwise false,
    // the reason in `error` and the cameras as they were.
    bool Serialise(IBuffer* buffer);
    bool DeSerialise(IBuffer* buffer, std::string* error = nullptr);

    // Where the search for free slots starts (ROOM loading sets it past the views' cameras).
    void SetFirstSearchIndex(std::int32_t index) { m_firstSearch = index; }
    std::int32_t LastHit() const { return m_lastHit; }

private:
    void Grow(std::size_t capacity);
    std::int32_t FreeSlot();
    void ReleaseHiddenInstance(bool free);

    CCamera* m_activeCamera = nullptr;      // the camera being drawn with
    CInstance* m_hiddenInstance = nullptr;  // self and other of camera scripts; rooted while held
    std::vector<CCamera*> m_cameras;        // owned; null for a free slot; size is the capacity
    CCamera* m_viewCameras[9] = {};         // lookup shortcuts: default camera, then views 0-7
    std::int32_t m_firstSearch = 0;         // where CreateCamera starts looking
    std::int32_t m_lastHit = -1;            // slot found by the last lookup or creation
};

extern CCameraManager g_CM;
// The default camera (Camera_CreateDefault), -1 when none was made.
extern std::int32_t g_DefaultCameraId;

// The followed instance: the first live instance of an object (descendants included) below
// 100000, else the live instance with that id; null for a negative target or none live.
CInstance* Camera_FindFollowed(std::int32_t target);
// One axis of following: the new view position for an instance at `at` (floored), a view at
// `view` of `size`, the border and speed limit (negative: none) and the room's extent (a
// negative extent: no room). A view wider than the room ends left of 0.
float View_FollowAxis(float at, float view, float size, float border, float speed, float roomSize);
