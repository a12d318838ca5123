// A room's frame over the recording back end: the draw events in their order with the view being
// drawn, the clears, the application surface (made, resized a frame late, fitted into the
// window), the surface stack check, the GUI space, the cursor sprite and the draw-event shortcut
// of layer rooms. Event code is assembled and logs through the builtins below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "../world/vm/vm_test_support.h"
#include "room_test_cleanup.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/gui_settings.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms_draw/room_draw.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/rooms/views.h"
#include "zarnith/shell/room_flow.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/shell_variables.h"
#include "zarnith/shell/vorn_builtins.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/errors.h"
#include "zarnith/value/function_registry.h"

namespace {

std::vector<std::string> g_log;
int g_surface = -1;        // the surface the push builtins set as target
bool g_unbalance = false;  // "draw_push_armed" pushes only while set

// "subtype:view" of the draw event that ran, with the value handed in ("view_current").
ZARNITH_ROUTINE(NoteDraw) {
    const int view = argc > 0 ? static_cast<int>(args[0].val) : -1;
    g_log.push_back(std::to_string(g_CurrentEvent.number) + ":" + std::to_string(view));
    result = RValue_Undefined();
}

// The viewport, view bounds and view matrix translation as the GUI events see them.
void NoteSpace(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const int* v = g_GraphicsFrame.viewport;
    const float* b = g_GraphicsFrame.viewBounds;
    const SMatrix44& view = g_Recording.matrices[kMatrixView];
    char line[200];
    std::snprintf(line, sizeof line, "space %d %d %d %d | %g %g %g %g | %g %g %g %g", v[0], v[1], v[2], v[3], b[0],
                  b[1], b[2], b[3], view.m[0], view.m[5], view.m[12], view.m[13]);
    g_log.push_back(line);
    result = RValue_Undefined();
}

void PushTarget(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Surface_PushTarget(0, g_surface);
    result = RValue_Undefined();
}

ZARNITH_ROUTINE(PushTargetArmed) {
    if (g_unbalance) PushTarget(result, self, other, argc, args);
    result = RValue_Undefined();
}

void PopTarget(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Surface_PopTarget();
    result = RValue_Undefined();
}

const std::string kNoteView = "push.v $view_current$ kind=builtin\ncall.i draw_note argc=1\npopz.v\n";

struct RoomDraw : ::testing::Test {
    std::vector<std::unique_ptr<TestCode>> codes;
    std::vector<CEvent*> events;

    void SetUp() override {
        ShellVariables_Install();
        StartTestRuntime();
        BuiltIn_Init();
        EnsureBuiltin("draw_note", NoteDraw, 1);
        EnsureBuiltin("draw_space", NoteSpace, 0);
        EnsureBuiltin("draw_push", PushTarget, 0);
        EnsureBuiltin("draw_pop", PopTarget, 0);
        EnsureBuiltin("draw_push_armed", PushTargetArmed, 0);
        if (Function_FindBuiltin("display_set_gui_size") < 0) Vorn_InitFunctions();
        g_ErrorState = SErrorState{};
        Run_InitState();
        g_EventDispatch.newRoomCode = &g_RunState.newRoomCode;
        ClearRecording();
        GR_SetBackbufferSize(640, 480);
        g_ApplicationSurface = SApplicationSurface{};
        g_GUISettings = SGUISettings{};
        g_GameWindow.keepAspect = false;
        g_InstanceSettings.layerMode = false;
        Camera_InstallGraphicsHooks();
        g_log.clear();
        Object_InitTable();
        Room_FreeAll();
        Room_SetLastInstanceID(100000);
    }
    void TearDown() override {
        while (g_Surfaces.depth > 0) Surface_PopTarget();
        Leave();
        Surface_FreeAll();
        g_EventDispatch = SEventDispatchState{};
        g_InstanceSettings.layerMode = false;
        g_ApplicationSurface = SApplicationSurface{};
        g_GUISettings = SGUISettings{};
        g_GameWindow.keepAspect = false;
        Run_InitState();
    }
    // No room, no instances, no object types.
    void Leave() {
        FreeRoomsAndInstances(1);
        Object_FreeAll();
        for (CEvent* e : events) delete e;
        events.clear();
        Object_InitTable();
    }
    // An object type whose draw events (type 8) run the code given for each subtype.
    void Type(int index, const std::vector<std::pair<int, std::string>>& list) {
        auto* t = new CObject(index);
        Object_AddToTable(t);
        for (const auto& [subtype, code] : list) {
            codes.push_back(std::make_unique<TestCode>(code + "exit.i", "gml_test", 0, nullptr, 4));
            auto* e = new CEvent();
            e->m_code = codes.back()->code;
            events.push_back(e);
            t->AddOwnEvent(8, subtype, e);
        }
    }
    // Room 0 with one instance of each object given, entered.
    std::vector<std::int32_t> Enter(const std::vector<int>& objects) {
        Object_LinkParents();
        Object_BuildEventLists();
        Room_Add();
        Room_LoadRoomOrder({0});
        std::vector<std::int32_t> ids;
        for (int o : objects) ids.push_back(Room_GetRoom(0)->AddStoredInstance(0, 0, o));
        StartRoom(0, true);
        g_log.clear();
        return ids;
    }
    // A fresh log over a 640 x 480 window.
    static void ClearRecording() {
        g_Recording.Clear();
        g_Recording.backBufferW = 640, g_Recording.backBufferH = 480;
    }
    // The recorded calls that start with one of the prefixes, in order.
    static std::vector<std::string> Calls(const std::vector<std::string>& prefixes) {
        std::vector<std::string> out;
        for (const std::string& line : g_Recording.calls)
            for (const std::string& p : prefixes)
                if (line.rfind(p, 0) == 0) out.push_back(line);
        return out;
    }
};

std::vector<std::pair<int, std::string>> AllDrawEvents(const std::string& code) {
    std::vector<std::pair<int, std::string>> list;
    for (int subtype : {76, 72, 0, 73, 77, 74, 64, 75}) list.emplace_back(subtype, code);
    return list;
}

TEST_F(RoomDraw, DrawEventsRunInFrameOrderWithTheViewBeingDrawn) {
    struct Case {
        const char* name;
        bool views;
        std::vector<int> visible;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"no views", false, {}, {"76:0", "72:0", "0:0", "73:0", "77:0", "74:0", "64:0", "75:0"}},
        {"views 0 and 2", true, {0, 2},
         {"76:0", "72:0", "0:0", "73:0", "72:2", "0:2", "73:2", "77:7", "74:7", "64:7", "75:7"}},
        {"views enabled, none visible", true, {}, {"76:0", "77:7", "74:7", "64:7", "75:7"}},
    };
    Type(0, AllDrawEvents(kNoteView));
    Enter({0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run_Room->m_enableViews = c.views;
        for (int k = 0; k < 8; ++k) Run_Room->m_views[k].visible = false;
        for (int k : c.visible) Run_Room->m_views[k].visible = true;
        g_log.clear();
        Room_Draw();
        EXPECT_EQ(g_log, c.log);
        EXPECT_EQ(g_GameWindow.currentView, 0);
    }
}

TEST_F(RoomDraw, ClearsOfTheFrame) {
    const std::string window = std::to_string(Window_GetColour()), room = std::to_string(0xFFC0C0C0u);
    struct Case {
        const char* name;
        bool clearDisplay, showColour, appSurface, preDraw;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        // Without a Pre-Draw event the window is cleared after the room went into the surface.
        {"surface, no Pre-Draw", true, true, true, false,
         {"PushRenderTarget", "Clear 7 " + room + " 1 0", "PopRenderTarget", "Clear 7 " + window + " 1 0"}},
        {"surface, Pre-Draw", true, true, true, true,
         {"Clear 7 " + window + " 1 0", "PushRenderTarget", "Clear 7 " + room + " 1 0", "PopRenderTarget"}},
        {"window", true, true, false, false, {"Clear 7 " + window + " 1 0", "Clear 7 " + room + " 1 0"}},
        // Show-colour off: depth and stencil only.
        {"window, no colour", true, false, false, false, {"Clear 7 " + window + " 1 0", "Clear 6 " + room + " 1 0"}},
        {"no clears", false, false, false, false, {}},
    };
    Type(0, {{76, ""}});
    Type(1, {{0, ""}});
    Enter({0, 1});
    // A first frame makes the application surface; the table looks at the frames after it.
    Room_Draw();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run_Room->m_clearDisplayBuffer = c.clearDisplay;
        Run_Room->m_showColour = c.showColour;
        g_ApplicationSurface.enabled = c.appSurface;
        for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext)
            if (i->i_objectindex == 0)
                i->m_Instflags = c.preDraw ? (i->m_Instflags | eInstanceFlag_Visible)
                                           : (i->m_Instflags & ~std::uint32_t(eInstanceFlag_Visible));
        Room_Draw();  // the surface switch takes effect at this frame's start
        ClearRecording();
        Room_Draw();
        EXPECT_EQ(Calls({"Clear", "PushRenderTarget", "PopRenderTarget"}), c.calls);
    }
}

TEST_F(RoomDraw, SurfaceStackMustBeBalancedAfterPostDrawAndGuiTargetsRestoreTheGuiSpace) {
    // A GUI event that sets and resets a target draws on in the GUI space it had; the GUI size
    // is 320 x 240 in a 640 x 480 window.
    Type(0, {{77, "call.i draw_push_armed argc=0\npopz.v\n"},
             {64, "call.i draw_space argc=0\npopz.v\ncall.i draw_push argc=0\npopz.v\n"
                  "call.i draw_space argc=0\npopz.v\ncall.i draw_pop argc=0\npopz.v\n"
                  "call.i draw_space argc=0\npopz.v\n"}});
    Enter({0});
    g_surface = Surface_Create(32, 32);
    ASSERT_GE(g_surface, 0);
    g_ApplicationSurface.enabled = false;
    g_unbalance = true;
    EXPECT_EQ(RaisedMessage([] { Room_Draw(); }),
              "Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
    g_unbalance = false;
    EXPECT_TRUE(g_log.empty());  // the GUI passes were skipped
    Surface_PopTarget();

    g_GUISettings.width = 320, g_GUISettings.height = 240;
    Room_Draw();
    ASSERT_EQ(g_log.size(), 3u);
    EXPECT_EQ(g_log[0], "space 0 0 640 480 | 0 0 320 240 | 2 2 -320 -240");
    EXPECT_EQ(g_log[1], "space 0 0 32 32 | -0.999 -0.999 32.999 32.999 | 1 1 -16 -16") << "inside the surface";
    EXPECT_EQ(g_log[2], g_log[0]);
}

TEST_F(RoomDraw, ApplicationSurfaceResizeWaitsForTheNextFrameAndIsFittedIntoTheWindow) {
    Type(0, {{0, ""}});
    Enter({0});
    Room_Draw();
    const int id = g_ApplicationSurface.id;
    ASSERT_TRUE(Surface_Exists(id));
    EXPECT_EQ(Surface_GetWidth(id), 640);
    // What "surface_resize" asks for the application surface.
    g_ApplicationSurface.requestedWidth = 640, g_ApplicationSurface.requestedHeight = 360;
    g_ApplicationSurface.resizePending = true;
    EXPECT_EQ(Surface_GetHeight(id), 480);
    g_GameWindow.keepAspect = true;
    ClearRecording();
    Room_Draw();
    EXPECT_EQ(g_ApplicationSurface.id, id);
    EXPECT_EQ(Surface_GetHeight(id), 360);
    EXPECT_FALSE(g_ApplicationSurface.resizePending);
    // The last quad on the window before the GUI: the surface's, letterboxed at (0, 60).
    const STexture* texture = Texture_GetBackend(Surface_GetTexture(id));
    const SRecordedDraw* quad = nullptr;
    for (const SRecordedDraw& d : g_Recording.draws)
        if (d.texture == texture) quad = &d;
    ASSERT_NE(quad, nullptr);
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    const std::size_t stride = quad->bytes.size() / static_cast<std::size_t>(quad->count);
    for (int v = 0; v < quad->count; ++v) {
        float xy[2];
        // u, v, colour, then x, y, z.
        std::memcpy(xy, &quad->bytes[static_cast<std::size_t>(v) * stride + 12], sizeof xy);
        minX = std::min(minX, xy[0]), maxX = std::max(maxX, xy[0]);
        minY = std::min(minY, xy[1]), maxY = std::max(maxY, xy[1]);
    }
    EXPECT_EQ(std::vector<float>({minX, minY, maxX, maxY}), std::vector<float>({0, 60, 640, 420}));
}

TEST_F(RoomDraw, GuiSpace) {
    // A GUI size or maximise set during the GUI pass takes effect at once.
    const std::string note = "call.i draw_space argc=0\npopz.v\n";
    const std::string setSize = "push.d 240\nconv.d.v\npush.d 320\nconv.d.v\ncall.i display_set_gui_size argc=2\npopz.v\n";
    const std::string setEmpty = "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ncall.i display_set_gui_size argc=2\npopz.v\n";
    // Scale 2, GUI (0, 0) at window (10, 20).
    const std::string maximise = "push.d 20\nconv.d.v\npush.d 10\nconv.d.v\npush.d 2\nconv.d.v\npush.d 2\nconv.d.v\n"
                                 "call.i display_set_gui_maximise argc=4\npopz.v\n";
    struct Case {
        const char* name;
        bool appSurface;  // a 640 x 360 application surface, kept in its aspect
        std::string set;  // run between two notes of the GUI space
        std::vector<std::string> log;
        float centreX, centreY;  // the window's centre in GUI space afterwards
    };
    const std::string window = "space 0 0 640 480 | 0 0 640 480 | 1 1 -320 -240";
    const Case cases[] = {
        {"window pixels", false, "", {window}, 320, 240},
        {"320 x 240", false, setSize, {window, "space 0 0 640 480 | 0 0 320 240 | 2 2 -320 -240"}, 160, 120},
        // An empty GUI would divide by zero: it keeps the window's scale.
        {"0 x 0", false, setEmpty, {window, window}, 320, 240},
        {"maximised", false, maximise, {window, "space 0 0 640 480 | -5 -10 315 230 | 2 2 -310 -220"}, 155, 110},
        // GUI (0, 0)..(640, 360) fills the letterbox rectangle (0, 60)..(640, 420).
        {"letterboxed surface", true, "", {"space 0 0 640 480 | 0 -60 640 420 | 1 1 -320 -180"}, 320, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Leave();
        Type(0, {{64, note + (c.set.empty() ? "" : c.set + note)}});
        Enter({0});
        g_GUISettings = SGUISettings{};
        g_ApplicationSurface.enabled = c.appSurface;
        g_GameWindow.keepAspect = c.appSurface;
        if (c.appSurface) {
            g_ApplicationSurface.width = 640, g_ApplicationSurface.height = 360;
            Surface_Free(g_ApplicationSurface.id, true);
            g_ApplicationSurface.id = kNoApplicationSurface;
        }
        Room_Draw();
        EXPECT_EQ(g_log, c.log);
        float x = 0, y = 0;
        GUI_TransformPoint(320, 240, &x, &y);
        EXPECT_EQ(x, c.centreX);
        EXPECT_EQ(y, c.centreY);
    }
}

TEST_F(RoomDraw, CursorSpriteFrameFollowsTheStepCounter) {
    Type(0, {{0, ""}});
    Enter({0});
    const int sprite = Sprite_AddEmpty();
    CSprite* s = Sprite_Data(sprite);
    s->m_width = s->m_height = 4;
    s->m_numFrames = s->m_numTextures = 3;
    s->m_textures = new std::int32_t[3];
    for (int k = 0; k < 3; ++k) s->m_textures[k] = Texture_CreateRenderTarget(4, 4, true, false, 0, false);
    for (int step : {0, 1, 4, 5}) {
        SCOPED_TRACE(step);
        ClearRecording();
        Room_Draw(sprite, step);
        GR_D3D_FlushVerts();
        ASSERT_FALSE(g_Recording.draws.empty());
        EXPECT_EQ(g_Recording.draws.back().texture, Texture_GetBackend(s->m_textures[step % 3]));
    }
    Sprite_ClearAll();
}

TEST_F(RoomDraw, DrawEventShortcutLooksPastDestroyedHeads) {
    g_InstanceSettings.layerMode = true;
    Type(0, {{73, kNoteView}});
    Object_LinkParents();
    Object_BuildEventLists();
    Room_Add();
    Room_LoadRoomOrder({0});
    StartRoom(0, true);
    CLayer* layer = CLayerManager::AddLayer(Run_Room, 0, "Instances");
    ASSERT_NE(layer, nullptr);
    struct Case {
        const char* name;
        std::vector<bool> destroyed;  // per instance, in creation order
        std::size_t events;
    };
    const Case cases[] = {
        {"dead head, one live", {true, false}, 1},
        {"dead head, two live", {true, false, false}, 2},
        {"all dead", {true, true}, 0},
        {"single live", {false}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CInstance*> made;
        for (bool dead : c.destroyed) {
            CInstance* i = Run_Room->CreateInstanceOnLayer(0, 0, layer, 0);
            ASSERT_NE(i, nullptr);
            if (dead) i->m_Instflags |= eInstanceFlag_Destroyed;
            made.push_back(i);
        }
        g_log.clear();
        Room_PerformDrawEvent(SDrawRect{0, 0, 640, 480}, 8, 73);
        EXPECT_EQ(g_log.size(), c.events);
        for (CInstance* i : made) i->m_Instflags |= eInstanceFlag_Destroyed;
        Run_Room->RemoveDeadInstances(false);
    }
}

}  // namespace
