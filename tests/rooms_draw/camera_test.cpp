// Cameras: the matrix builders and their inverses, what applying hands the device, following an
// instance, the view-area cache and the saved camera section with damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zarnith/files/buffer.h"
#include "zarnith/graphics/camera_hooks.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/objects/instance.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/views.h"
#include "zarnith/value/conversions.h"

namespace {

void Map(const SMatrix44& m, float x, float y, float out[2]) {
    const float w = x * m.m[3] + y * m.m[7] + m.m[15];
    out[0] = (x * m.m[0] + y * m.m[4] + m.m[12]) / w;
    out[1] = (x * m.m[1] + y * m.m[5] + m.m[13]) / w;
}

void ExpectIdentity(const SMatrix44& m, float tolerance) {
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(m.m[k], k % 5 == 0 ? 1.0f : 0.0f, tolerance) << "element " << k;
}

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_CM.Clear();
        g_ViewAreaCache.Reset();
        g_Recording.Clear();
        Run_Room = nullptr;
    }
    void TearDown() override {
        Run_Room = nullptr;
        g_CM.Clear();
    }
};

TEST_F(CameraTest, BuildersGiveInvertibleMatricesThatShowTheRectangle) {
    CCamera* c = g_CM.CreateCamera();
    c->m_viewX = 100, c->m_viewY = 50, c->m_viewWidth = 320, c->m_viewHeight = 240;
    for (bool perspective : {false, true}) {
        SCOPED_TRACE(perspective ? "perspective" : "orthographic");
        if (perspective)
            c->BuildPerspectiveViewAround(260, 170);
        else
            c->BuildMatrices();
        EXPECT_EQ(c->Is2D(), !perspective);
        SMatrix44 product;
        Matrix_Multiply(&product, c->m_viewProj, c->m_invViewProj);
        ExpectIdentity(product, 2e-2f);  // single precision with the eye 16000 away
        // The centre lies on the axis; the right edge at +1 horizontally; the inverse takes the
        // corners back to the room.
        float p[2];
        Map(c->m_viewProj, 260, 170, p);
        EXPECT_NEAR(p[0], 0, 1e-4);
        EXPECT_NEAR(p[1], 0, 1e-4);
        Map(c->m_viewProj, 420, 170, p);
        EXPECT_NEAR(std::fabs(p[0]), 1, 1e-4);
        EXPECT_NEAR(std::fabs(p[1]), 0, 1e-4);
        Map(c->m_viewProj, 100, 50, p);
        float back[2];
        Map(c->m_invViewProj, p[0], p[1], back);
        if (!perspective) {
            EXPECT_NEAR(back[0], 100, 1e-2);
            EXPECT_NEAR(back[1], 50, 1e-2);
        }
    }
    // Once the projection has a perspective term, rebuilding keeps to the perspective form.
    c->SetViewX(0);
    c->BuildMatrices();
    EXPECT_NE(c->m_proj.m[11], 0.0f);
    EXPECT_FALSE(c->IsDirty());
}

TEST_F(CameraTest, ApplyHandsTheDeviceItsMatricesWithYNegatedAndSetsTheViewArea) {
    // A new camera, not dirty: identity matrices, the projection's y column negated.
    CCamera* fresh = g_CM.CreateCamera();
    fresh->Apply();
    ExpectIdentity(g_Recording.matrices[kMatrixView], 0);
    const float* p = g_Recording.matrices[kMatrixProjection].m;
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[5], -1.0f);
    EXPECT_EQ(p[10], 1.0f);

    CCamera* c = g_CM.CreateCamera();
    c->SetViewX(100), c->SetViewY(50), c->SetViewWidth(320), c->SetViewHeight(240), c->SetViewAngle(90);
    c->Apply();  // dirty: built first
    const float* area = g_GraphicsFrame.viewRect;
    EXPECT_NEAR(area[0], 100, 1e-2);
    EXPECT_NEAR(area[1], 50, 1e-2);
    EXPECT_NEAR(area[2], 320, 1e-2);
    EXPECT_NEAR(area[3], 240, 1e-2);
    EXPECT_NEAR(area[4], 270, 1e-2);  // read back from the matrices, turning the other way
    EXPECT_NEAR(g_Recording.matrices[kMatrixProjection].m[5], -c->m_proj.m[5], 1e-7);

    // A perspective camera shows the whole room.
    CRoom room;
    room.m_width = 800, room.m_height = 600;
    Run_Room = &room;
    c->BuildPerspectiveViewAround(0, 0);
    c->Apply();
    EXPECT_EQ(std::vector<float>(area, area + 5), (std::vector<float>{0, 0, 800, 600, 0}));
}

TEST(ViewFollow, OneAxis) {
    struct Case {
        const char* what;
        float at, view, size, border, speed, room, expected;
    };
    const Case cases[] = {
        {"inside the borders: stays", 200, 100, 320, 32, -1, 1000, 100},
        {"past the right border", 420, 100, 320, 32, -1, 1000, 132},
        {"past the left border", 110, 100, 320, 32, -1, 1000, 78},
        {"a border of half the view centres", 500, 0, 320, 160, -1, 1000, 340},
        {"kept inside the room on the left", 10, 100, 320, 32, -1, 1000, 0},
        {"kept inside the room on the right", 990, 100, 320, 32, -1, 1000, 680},
        {"a view wider than the room goes negative", 100, 0, 640, 32, -1, 320, -320},
        {"speed 4 moves 4 towards a far target", 400, 0, 320, 32, 4, 1000, 4},
        {"speed 0 freezes", 900, 50, 320, 32, 0, 1000, 50},
        {"no room: no clamp on the right", 2000, 0, 320, 32, -1, -1, 1712},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(View_FollowAxis(c.at, c.view, c.size, c.border, c.speed, c.room), c.expected) << c.what;
}

TEST_F(CameraTest, UpdateFollowsALiveInstanceUnlessAnUpdateScriptIsSet) {
    CRoom room;
    room.m_width = 2000, room.m_height = 2000;
    Run_Room = &room;
    auto* instance = new CInstance(1000.7f, 900.2f, 100001, -1, false);
    g_InstanceIdMap.Insert(100001, instance);
    CCamera* c = g_CM.CreateCamera();
    c->m_viewWidth = 320, c->m_viewHeight = 240, c->m_borderX = 200, c->m_borderY = 200, c->m_speedX = c->m_speedY = -1;
    c->m_target = 100001;
    c->Update();
    EXPECT_FLOAT_EQ(c->m_viewX, 840);  // floor(1000.7) - 160: centred
    EXPECT_FLOAT_EQ(c->m_viewY, 780);
    float p[2];
    Map(c->m_viewProj, 1000, 900, p);  // the matrices follow the rectangle
    EXPECT_NEAR(p[0], 0, 1e-4);

    // A destroyed instance is not followed.
    instance->m_Instflags |= eInstanceFlag_Destroyed;
    instance->i_x = 100;
    c->Update();
    EXPECT_FLOAT_EQ(c->m_viewX, 840);
    instance->m_Instflags &= ~eInstanceFlag_Destroyed;

    // An update script (here one that cannot run: there is no hidden instance) stops following.
    const RValue script = RValue_Number(3);
    c->SetUpdateScript(&script);
    c->Update();
    EXPECT_FLOAT_EQ(c->m_viewX, 840);

    g_InstanceIdMap.Delete(100001);
    delete instance;
}

TEST_F(CameraTest, LegacyViewsFollowAndRegisterTheirPorts) {
    CRoom room;
    room.m_width = 320, room.m_height = 2000;
    room.m_enableViews = true;
    CView& v = room.m_views[0];
    v.visible = true, v.x = 0, v.y = 0, v.width = 640, v.height = 480;
    v.portX = 0, v.portY = 0, v.portWidth = 800, v.portHeight = 600;
    v.object = 100002;
    Run_Room = &room;
    auto* instance = new CInstance(100, 100, 100002, -1, false);
    g_InstanceIdMap.Insert(100002, instance);
    Room_UpdateViews();
    EXPECT_FLOAT_EQ(v.x, -320);  // wider than the room
    EXPECT_TRUE(g_GameWindow.ports[0].inUse);
    EXPECT_FLOAT_EQ(g_GameWindow.ports[0].viewX, -320);
    EXPECT_FALSE(g_GameWindow.ports[1].inUse);
    // The recording back end's back buffer is 1024 x 768.
    EXPECT_FLOAT_EQ(g_GameWindow.viewScaleX, 1024.0f / 800.0f);
    g_InstanceIdMap.Delete(100002);
    delete instance;
}

TEST_F(CameraTest, DrawingAreaFollowsThePortsOrTheRoomWithinTheBackBuffer) {
    CRoom room;
    room.m_width = 2000, room.m_height = 2000;
    Run_Room = &room;
    int w = 0, h = 0;
    Room_ResizeApplicationSurface();
    GR_GetBackbufferSize(&w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    room.m_enableViews = true;
    room.m_views[0].visible = true;
    room.m_views[0].portWidth = 800, room.m_views[0].portHeight = 600;
    Room_ResizeApplicationSurface();
    GR_GetBackbufferSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
}

// Surfaces save the active camera's area and matrices when they push a target, draw into the
// target with a view area of its size, and give the camera back what they saved.
TEST_F(CameraTest, GraphicsHooksSaveAndRestoreTheActiveCamera) {
    const bool layerMode = g_InstanceSettings.layerMode;
    g_InstanceSettings.layerMode = true;
    Camera_InstallGraphicsHooks();
    ASSERT_TRUE(g_CameraHooks.useCameras());
    const std::int32_t id = Camera_CreateDefault();
    g_DefaultCameraId = id;
    Camera_SetCurrentViewArea(10, 20, 200, 100, 0);

    float saved[5];
    SMatrix44 view, projection;
    ASSERT_TRUE(g_CameraHooks.getActiveView(saved, &view, &projection));
    EXPECT_EQ(std::vector<float>(saved, saved + 5), (std::vector<float>{10, 20, 200, 100, 0}));

    g_CameraHooks.setCurrentViewArea(0, 0, 64, 32, 0);
    float now[5];
    SMatrix44 v2, p2;
    ASSERT_TRUE(g_CameraHooks.getActiveView(now, &v2, &p2));
    EXPECT_EQ(std::vector<float>(now, now + 5), (std::vector<float>{0, 0, 64, 32, 0}));

    g_CameraHooks.restoreView(saved, &view, &projection);
    ASSERT_TRUE(g_CameraHooks.getActiveView(now, &v2, &p2));
    EXPECT_EQ(std::vector<float>(now, now + 5), (std::vector<float>{10, 20, 200, 100, 0}));
    EXPECT_EQ(std::memcmp(&v2, &view, sizeof view), 0);

    SMatrix44 viewProj, inverse;
    ASSERT_TRUE(g_CameraHooks.getMatrices(id, &viewProj, &inverse));
    float centre[2];
    Map(inverse, 0, 0, centre);  // the middle of the port is the middle of the area
    EXPECT_NEAR(centre[0], 110, 1e-3);
    EXPECT_NEAR(centre[1], 70, 1e-3);
    EXPECT_FALSE(g_CameraHooks.getMatrices(id + 50, &viewProj, &inverse));

    // Sprite culling asks whether the active camera looks in perspective.
    EXPECT_FALSE(g_CameraHooks.activeCameraIsPerspective());
    SMatrix44 perspective;
    Matrix_BuildPerspective(&perspective, 200, 100, 1, 1000);
    g_CM.GetActiveCamera()->SetProjMat(perspective);
    EXPECT_TRUE(g_CameraHooks.activeCameraIsPerspective());

    g_InstanceSettings.layerMode = layerMode;
    g_CameraHooks = SCameraHooks{};
}

TEST_F(CameraTest, ViewAreaCacheReusesMatricesAndReplacesTheOldest) {
    CCamera* first = g_CM.CreateCamera();
    CCamera* second = g_CM.CreateCamera();
    g_GraphicsFrame.frameCounter = 10;
    Camera_SetViewArea(0, 0, 256, 128, 0, first);
    // A camera with a different projection gets the cached one for the same rectangle.
    second->m_viewWidth = 5;
    second->BuildMatrices();
    Camera_SetViewArea(0, 0, 256, 128, 0, second);
    EXPECT_EQ(std::vector<float>(second->m_proj.m, second->m_proj.m + 16),
              std::vector<float>(first->m_proj.m, first->m_proj.m + 16));
    EXPECT_FLOAT_EQ(second->m_viewWidth, 256);
    EXPECT_EQ(g_ViewAreaCache.Stamp(0), 10);
    EXPECT_EQ(g_ViewAreaCache.Stamp(1), -1);  // one entry for both

    // Sixteen more rectangles in later frames: the seventeenth replaces the oldest entry.
    for (int k = 1; k <= 16; ++k) {
        g_GraphicsFrame.frameCounter = 10 + k;
        Camera_SetViewArea(0, 0, 100.0f + k, 100, 0, first);
    }
    EXPECT_EQ(g_ViewAreaCache.Stamp(0), 26);
    EXPECT_EQ(g_ViewAreaCache.Stamp(1), 11);
    EXPECT_EQ(nullptr, g_ViewAreaCache.Find(0, 0, 256, 128, 0, 27));
    // Within 1e-5 is the same rectangle.
    EXPECT_NE(nullptr, g_ViewAreaCache.Find(0, 0, 101.000001f, 100, 0, 27));
    g_GraphicsFrame.frameCounter = 0;
}

TEST_F(CameraTest, SlotsGrowAndLookupsForgetDestroyedCameras) {
    CCamera* a = g_CM.CreateCamera();
    CCamera* b = g_CM.CreateCamera();
    CCamera* c = g_CM.CreateCamera();
    EXPECT_EQ(a->GetID(), 0);
    EXPECT_EQ(b->GetID(), 1);
    EXPECT_EQ(c->GetID(), 2);
    EXPECT_EQ(g_CM.Capacity(), 4);
    g_CM.SetActiveCamera(1);
    g_CM.DestroyCamera(1);
    EXPECT_EQ(g_CM.GetActiveCamera(), nullptr);
    EXPECT_EQ(g_CM.GetCamera(1), nullptr);
    EXPECT_EQ(g_CM.CreateCamera()->GetID(), 1);  // the freed slot again
    // Placed past the capacity: twice the capacity when that is enough, else id + 16.
    g_CM.AddCamera(new CCamera, 5);
    EXPECT_EQ(g_CM.Capacity(), 8);
    auto* far = new CCamera;
    g_CM.AddCamera(far, 40);
    EXPECT_EQ(g_CM.Capacity(), 56);
    EXPECT_EQ(g_CM.GetCamera(40), far);
    g_CM.SetFirstSearchIndex(3);
    EXPECT_EQ(g_CM.CreateCamera()->GetID(), 3);
}

TEST_F(CameraTest, ClearFreesTheHiddenInstance) {
    g_CM.RoomStart();
    ASSERT_NE(g_CM.HiddenInstance(), nullptr);
    g_CM.Clear();
    EXPECT_EQ(g_CM.HiddenInstance(), nullptr);
}

// --- saved cameras ----------------------------------------------------------------------------

std::vector<std::uint8_t> Bytes(IBuffer* b) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(b->UsedSize()));
    b->Seek(buffer_seek_start, 0);
    b->ReadBytes(out.data(), static_cast<std::int64_t>(out.size()), 1);
    return out;
}

std::unique_ptr<IBuffer> BufferOf(const std::vector<std::uint8_t>& bytes) {
    auto b = std::make_unique<Buffer_Standard>(0, buffer_grow, 1);
    for (std::uint8_t v : bytes) b->Write(buffer_u8, SBufferValue::Int32(v));
    b->Seek(buffer_seek_start, 0);
    return b;
}

void PutS32(std::vector<std::uint8_t>* bytes, std::size_t at, std::int32_t v) { std::memcpy(bytes->data() + at, &v, 4); }

TEST_F(CameraTest, SavedCamerasComeBackAtTheirIdsAndDamagedSectionsAreRefused) {
    g_CM.CreateCamera();
    g_CM.CreateCamera();
    CCamera* c = g_CM.CreateCamera();
    g_CM.DestroyCamera(1);
    c->m_viewX = 10, c->m_viewY = 20, c->m_viewWidth = 320, c->m_viewHeight = 240;
    c->m_speedX = 4, c->m_borderY = 16, c->m_angle = 30, c->m_target = 100005;
    c->BuildMatrices();
    const RValue seven = RValue_Number(7);
    c->SetBeginScript(&seven);
    Buffer_Standard out(0, buffer_grow, 1);
    ASSERT_TRUE(g_CM.Serialise(&out));
    const std::vector<std::uint8_t> saved = Bytes(&out);
    // Capacity 4: slot 0 at 4, slot 1 (empty) at 456, slot 2 at 460 (its id at 464), slot 3 at 912.
    ASSERT_EQ(saved.size(), 916u);

    const SMatrix44 view = c->m_view;
    g_CM.DestroyCamera(2);
    g_CM.CreateCamera()->m_viewX = 99;  // takes slot 1
    auto in = BufferOf(saved);
    std::string error;
    ASSERT_TRUE(g_CM.DeSerialise(in.get(), &error)) << error;
    EXPECT_EQ(g_CM.GetCamera(1), nullptr);
    CCamera* back = g_CM.GetCamera(2);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetID(), 2);
    EXPECT_FLOAT_EQ(back->m_viewWidth, 320);
    EXPECT_FLOAT_EQ(back->m_speedX, 4);
    EXPECT_FLOAT_EQ(back->m_borderY, 16);
    EXPECT_EQ(back->m_target, 100005);
    EXPECT_EQ(RValue_ToInt32(&back->m_beginScript), 7);
    EXPECT_EQ(RValue_ToInt32(&back->m_endScript), -1);
    EXPECT_EQ(std::vector<float>(back->m_view.m, back->m_view.m + 16), std::vector<float>(view.m, view.m + 16));

    struct Damage {
        const char* what;
        std::size_t at;  // where the word goes; a cut keeps `at` bytes
        std::int32_t value;
        bool cut;
        const char* says;
    };
    const Damage damages[] = {
        {"a slot count past the bytes", 0, 1000000, false, "count of 1000000 camera slots"},
        {"a negative slot count", 0, -1, false, "count of -1 camera slots"},
        {"an id beyond the slots", 464, 4, false, "camera id of 4"},
        {"an id taken twice", 464, 0, false, "camera id of 0"},
        {"a huge id", 464, 0x7FFFFFFF, false, "camera id of 2147483647"},
        {"a section cut inside a camera", 700, 0, true, "ends early"},
        {"a section cut before a present word", 912, 0, true, "ends early"},
    };
    for (const Damage& d : damages) {
        std::vector<std::uint8_t> bytes = saved;
        if (d.cut)
            bytes.resize(d.at);
        else
            PutS32(&bytes, d.at, d.value);
        auto damaged = BufferOf(bytes);
        error.clear();
        EXPECT_FALSE(g_CM.DeSerialise(damaged.get(), &error)) << d.what;
        EXPECT_NE(error.find(d.says), std::string::npos) << d.what << ": " << error;
        // Nothing lost: the cameras are those before the read.
        EXPECT_EQ(g_CM.GetCamera(2), back) << d.what;
        EXPECT_NE(g_CM.GetCamera(0), nullptr) << d.what;
    }

    // Read into a single slot, the cameras grow the slots as placing them does: slot 2 of 1
    // makes 18.
    g_CM.Clear();
    auto again = BufferOf(saved);
    ASSERT_TRUE(g_CM.DeSerialise(again.get(), &error)) << error;
    EXPECT_EQ(g_CM.Capacity(), 18);
    EXPECT_NE(g_CM.GetCamera(2), nullptr);
}

}  // namespace
