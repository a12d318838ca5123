/*
 * Keeps the cameras in a table of owned pointers where a camera's id is its slot, so slots are
 * emptied but not shifted while others are in use. Cameras are made blank, from a room's view
 * record or as a copy of another, and all three ways go through CreateCamera, which picks the
 * slot. Serialise writes the table slot by slot, and DeSerialise reads it into a separate list
 * before replacing the live cameras. The search start set for CreateCamera survives such a load.
 */
#include "zarnith/rooms/camera.h"

#include <memory>

#include "zarnith/files/saved_reader.h"

CCameraManager g_CM;

CCameraManager::~CCameraManager() { DestroyAll(); }

CCamera* CCameraManager::CreateCamera() {
    // A negative search index counts as 0. Free slots below the index are passed over even when
    // the table has to grow.
    std::size_t slot = m_firstSearch > 0 ? static_cast<std::size_t>(m_firstSearch) : 0;
    while (slot < m_cameras.size() && m_cameras[slot]) ++slot;
    // The start may lie past the end: with 3 slots and a search index of 8, the table grows to 9
    // and slots 3 to 7 stay free.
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
    // The assignment below copies every field including the id, so the new slot is kept here and
    // put back after it. The source pointer stays valid even if CreateCamera grew the table,
    // because the table holds pointers and not cameras.
    const std::int32_t slot = camera->m_id;
    *camera = *source;
    camera->m_id = slot;
    camera->m_roomOwned = true;
    return camera;
}

// Null covers a negative id, one past the table and a free slot alike, so callers need a single
// check.
CCamera* CCameraManager::GetCamera(std::int32_t id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= m_cameras.size()) return nullptr;
    return m_cameras[static_cast<std::size_t>(id)];
}

void CCameraManager::DestroyCamera(std::int32_t id) {
    CCamera* camera = GetCamera(id);
    if (!camera) return;
    // The slot is emptied but the table keeps its size, so other cameras keep their ids and
    // CreateCamera can reuse this one.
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

namespace {

// Six 4 x 4 matrices (projection, view, their product and the three inverses), 16 floats each.
// Cameras keep no matrices until drawing builds them: identities are saved and skipped on load.
constexpr int kSavedMatrixFloats = 6 * 16;
// id, the matrices, nine floats, target, three scripts, two flags.
constexpr std::int64_t kSavedCameraSize = (1 + kSavedMatrixFloats + 9 + 1 + 3 + 2) * 4;

}  // namespace

void CCameraManager::Serialise(IBuffer* b) const {
    Saved_WriteI32(b, static_cast<std::int32_t>(m_cameras.size()));
    for (const CCamera* c : m_cameras) {
        // A free slot is saved as this flag alone, which keeps the later slots at their places.
        Saved_WriteFlag(b, c != nullptr);
        if (!c) continue;
        Saved_WriteI32(b, c->m_id);
        // Writes a 1 at places 0, 5, 10 and 15 of each block of 16, which is the diagonal. Float
        // 21, for example, is place 5 of the second matrix and gets a 1.
        for (int i = 0; i < kSavedMatrixFloats; ++i) Saved_WriteF32(b, i % 16 % 5 == 0 ? 1.0f : 0.0f);
        for (float v : {c->m_viewX, c->m_viewY, c->m_viewWidth, c->m_viewHeight, c->m_speedX, c->m_speedY, c->m_borderX,
                        c->m_borderY, c->m_angle})
            Saved_WriteF32(b, v);
        Saved_WriteI32(b, c->m_target);
        for (int script = 0; script < 3; ++script) Saved_WriteI32(b, -1);
        Saved_WriteFlag(b, true);   // 2D
        Saved_WriteFlag(b, true);   // its matrices are still to be built
    }
}

bool CCameraManager::DeSerialise(IBuffer* b) {
    CSavedReader r(b, "saved camera section");
    const std::int32_t count = r.Count("camera slots", 4);
    // Owns the cameras read so far, so leaving early on a failure frees them and the live table
    // stays as it was.
    std::vector<std::unique_ptr<CCamera>> read(static_cast<std::size_t>(count));
    for (std::int32_t slot = 0; slot < count && r.Ok(); ++slot) {
        if (!r.Flag()) continue;
        if (r.Left() < kSavedCameraSize - 4) {
            r.Fail("a camera does not fit the saved camera section");
            break;
        }
        auto camera = std::make_unique<CCamera>();
        const std::int32_t id = r.I32();
        // The values are dropped, but they must be read to reach the fields behind them.
        for (int i = 0; i < kSavedMatrixFloats; ++i) r.F32();
        for (float* f : {&camera->m_viewX, &camera->m_viewY, &camera->m_viewWidth, &camera->m_viewHeight,
                         &camera->m_speedX, &camera->m_speedY, &camera->m_borderX, &camera->m_borderY, &camera->m_angle})
            *f = r.F32();
        camera->m_target = r.I32();
        for (int script = 0; script < 3; ++script) r.I32();
        r.I32();
        r.I32();
        // The stored id, not the loop position, chooses the slot, so it must lie inside the table.
        // If two records carry the same id, the later one replaces the earlier.
        if (id < 0 || id >= count) {
            r.Fail("camera id " + std::to_string(id) + " is outside the saved camera section");
            break;
        }
        camera->m_id = id;
        read[static_cast<std::size_t>(id)] = std::move(camera);
    }
    if (!r.Ok()) return false;
    // DestroyAll resets the search index to 0, so it is kept here and restored.
    const std::int32_t firstSearch = m_firstSearch;
    DestroyAll();
    m_firstSearch = firstSearch;
    m_cameras.resize(read.size(), nullptr);
    // The table already has its full size, so nothing can throw between giving up ownership and
    // storing the pointer.
    for (std::size_t i = 0; i < read.size(); ++i) m_cameras[i] = read[i].release();
    return true;
}
