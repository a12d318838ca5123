// Cameras, addressed by id (their slot in the one camera manager). Each room view names its
// camera in layer mode. So far only what loading rooms needs: the 2D description of a camera,
// the slots and making a camera from a room's view record; the matrices, scripts and the
// camera builtins come with room drawing.
#pragma once

#include <cstdint>
#include <vector>

class IBuffer;

class CCamera {
public:
    float m_viewX = 0, m_viewY = 0, m_viewWidth = 0, m_viewHeight = 0;  // room units
    float m_speedX = 0, m_speedY = 0;    // follow speed limits
    float m_borderX = 0, m_borderY = 0;  // follow borders
    float m_angle = 0;
    std::int32_t m_target = -1;  // object index, instance id, or -1 for none
    std::int32_t m_id = -1;      // slot in the manager, -1 while not placed
    bool m_roomOwned = false;    // made for a room's live copy, which ends it
};

// The values of one ROOM view record, in stored order.
struct SRoomViewRecord {
    std::int32_t visible, x, y, width, height, portX, portY, portWidth, portHeight, hborder, vborder, hspeed,
        vspeed, object;
};

class CCameraManager {
public:
    ~CCameraManager();
    // A new camera in the first free slot from the search index on.
    CCamera* CreateCamera();
    // A camera made from a room's view record (null record: null).
    CCamera* CreateCameraFromView(const SRoomViewRecord* view);
    // A new camera with the settings of the camera with that id (null when there is none),
    // owned by the room whose live copy asked for it.
    CCamera* CloneCamera(std::int32_t id);
    CCamera* GetCamera(std::int32_t id) const;
    void DestroyCamera(std::int32_t id);
    void DestroyAll();
    // Where the search for free slots starts (ROOM loading sets it past the views' cameras).
    void SetFirstSearchIndex(std::int32_t index) { m_firstSearch = index; }
    std::int32_t LastHit() const { return m_lastHit; }
    // The camera section of saved games: the slot count, then each slot's camera. DeSerialise
    // replaces every camera only once the whole section has been read; false with nothing
    // changed when it does not fit the bytes left or names a slot beyond its count.
    void Serialise(IBuffer* buffer) const;
    bool DeSerialise(IBuffer* buffer);

private:
    std::vector<CCamera*> m_cameras;  // owned; null for a free slot; a camera's id is its slot
    std::int32_t m_firstSearch = 0;   // where CreateCamera starts looking
    std::int32_t m_lastHit = -1;      // slot found by the last lookup or creation
};

extern CCameraManager g_CM;
