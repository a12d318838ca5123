#include "zarnith/rooms/camera.h"

CCameraManager g_CM;

CCameraManager::~CCameraManager() { DestroyAll(); }

CCamera* CCameraManager::CreateCamera() {
    std::size_t slot = m_firstSearch > 0 ? static_cast<std::size_t>(m_firstSearch) : 0;
    while (slot < m_cameras.size() && m_cameras[slot]) ++slot;
    if (slot >= m_cameras.size()) m_cameras.resize(slot + 1, nullptr);
    auto* camera = new CCamera;
    camera->m_id = static_cast<std::int32_t>(slot);
    m_cameras[slot] = camera;
    m_lastHit = camera->m_id;
    return camera;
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
    return camera;
}

CCamera* CCameraManager::CloneCamera(std::int32_t id) {
    const CCamera* source = GetCamera(id);
    if (!source) return nullptr;
    CCamera* camera = CreateCamera();
    const std::int32_t slot = camera->m_id;
    *camera = *source;
    camera->m_id = slot;
    camera->m_roomOwned = true;
    return camera;
}

CCamera* CCameraManager::GetCamera(std::int32_t id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= m_cameras.size()) return nullptr;
    return m_cameras[static_cast<std::size_t>(id)];
}

void CCameraManager::DestroyCamera(std::int32_t id) {
    CCamera* camera = GetCamera(id);
    if (!camera) return;
    m_cameras[static_cast<std::size_t>(id)] = nullptr;
    delete camera;
}

void CCameraManager::DestroyAll() {
    for (CCamera*& camera : m_cameras) {
        delete camera;
        camera = nullptr;
    }
    m_cameras.clear();
    m_firstSearch = 0;
    m_lastHit = -1;
}
